// The stored table a table-definition command works on (CREATE INDEX, DROP): open in the
// session for the command's run. A table the session already had open stays open
// afterwards; one the target opened is closed again when the target goes.
//
// Callers: the table-definition commands, on the session's thread.
//
// Invariants:
//  1. relation() > 0 exactly when the table is open; then table() is its stored table.
#pragma once

#include <string>

#include "db/engine/local_session.h"

namespace db::sql {

class StoredTableTarget {
 public:
  // Opens the table of that name unless the session has it open already. A table that
  // cannot be opened leaves relation() at 0; the session has recorded why.
  StoredTableTarget(engine::LocalSession& session, const std::u16string& name);
  ~StoredTableTarget();
  StoredTableTarget(const StoredTableTarget&) = delete;
  StoredTableTarget& operator=(const StoredTableTarget&) = delete;

  int relation() const { return relation_; }
  engine::Table& table() const { return *session_.TableAt(relation_); }
  const std::string& name() const { return name_; }
  // Forgets the table without closing it, for a command that deleted it.
  void Forget() { relation_ = 0; }

 private:
  engine::LocalSession& session_;
  std::string name_;  // Windows-1252, as the session names tables
  int relation_ = 0;
  bool opened_here_ = false;
};

}  // namespace db::sql
