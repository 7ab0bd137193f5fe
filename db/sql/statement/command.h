// The executable commands of a statement: one per parsed command, wrapping its tree with the
// prepared state the statement builds for it. A query wraps PrepareQuery/Query, INSERT,
// UPDATE and DELETE wrap PrepareWriteCommand/WriteCommand, the table-definition commands
// run CREATE TABLE, CREATE INDEX, DROP and ALTER TABLE when executed.
//
// The statement drives every command through the same steps (statement.h):
//   OpenTables  opens the tables the command names; raises the open's EngineError
//   Bind        binds names, builds the result and the plan; raises EngineError
//   CollectTables  the tables to lock while the statement executes
//   Execute     one run: affected rows (0 and up) or a negative code, the cause recorded
//               as the session's last error
//   Release     drops the prepared state (the tables stay open until the statement's
//               environment closes them)
//
// Lifecycle (prepared()): parsed -> prepared by Bind, back to parsed by Release. Execute is
// called only while prepared.
//
// Thread safety: the statement's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "db/engine/local_session.h"
#include "db/sql/plan/query.h"
#include "db/sql/statement/statement.h"
#include "db/sql/tree/command.h"

namespace db::sql {

// The tables one execution locks, by relation number, and the names of the tables the
// table-definition commands change (never locked by the statement).
struct StatementTables {
  std::set<int> write;
  std::set<int> read;
  std::set<std::u16string> definition;
};

class Command {
 public:
  virtual ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  CommandKind kind() const { return kind_; }
  SqlCommand& tree() const { return *tree_; }
  bool prepared() const { return prepared_; }
  // The affected row count of the last execution; 0 for queries, table definitions and
  // before the first execution.
  std::int64_t affected_rows() const { return affected_rows_; }
  // The prepared query of a query command; nullptr for other commands and while unprepared.
  virtual Query* query() const { return nullptr; }

  // ---- The statement's steps
  virtual void OpenTables(QueryEnvironment& environment);
  virtual void Bind(QueryEnvironment& environment) = 0;
  virtual void CollectTables(StatementTables& tables) const = 0;
  // Whether an execution may change more than one record, so that the statement must be
  // able to undo it as a whole.
  virtual bool needs_savepoint() const { return false; }
  int Execute();
  virtual void Release() = 0;

 protected:
  Command(CommandKind kind, std::unique_ptr<SqlCommand> tree, engine::LocalSession& session);

  // One run without the bookkeeping; raising EngineError is a failure.
  virtual int Run() = 0;
  void set_prepared(bool prepared) { prepared_ = prepared; }
  engine::LocalSession& session() const { return session_; }

 private:
  CommandKind kind_;
  std::unique_ptr<SqlCommand> tree_;
  engine::LocalSession& session_;
  bool prepared_ = false;
  std::int64_t affected_rows_ = 0;
};

// The executable command of a parsed command.
std::unique_ptr<Command> MakeCommand(std::unique_ptr<SqlCommand> tree,
                                     engine::LocalSession& session);

}  // namespace db::sql
