/*
 * Resolves a table name to an open relation for a table-definition command. It reuses the relation
 * when the session's FindTable already has one, and otherwise opens the table file, setting
 * opened_here_ so that the destructor closes only what this target opened.
 */
#include "db/sql/command/stored_table_target.h"

#include "db/code_pages.h"
#include "db/engine_error.h"

namespace db::sql {

StoredTableTarget::StoredTableTarget(engine::LocalSession& session, const std::u16string& name)
    : session_(session), name_(Utf16ToAnsi(name)) {
  relation_ = session_.FindTable(name_);
  if (relation_ > 0) return;
  if (!session_.TableFileExists(name_)) {
    session_.Fail(EngineError(kErrInvalidTableName, AnsiToUtf8(name_)));
    relation_ = 0;
    return;
  }
  const int relation = session_.OpenTable(name_);
  if (relation <= 0) return;
  relation_ = relation;
  opened_here_ = true;
}

StoredTableTarget::~StoredTableTarget() {
  if (opened_here_ && relation_ > 0) session_.CloseTable(relation_);
}

}  // namespace db::sql
