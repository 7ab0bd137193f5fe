// The data-changing commands INSERT, UPDATE and DELETE, prepared against a statement's query
// environment and executed as often as the statement runs.
//
//   std::unique_ptr<WriteCommand> command = PrepareWriteCommand(tree, environment);
//   int rows = command->Execute();   // again for every execution, with the current parameters
//
// Preparation opens the target table for writing through the environment, binds the value
// expressions to the target's columns (a string constant is converted by its column's
// type) and prepares the hidden query: SELECT * FROM target WHERE condition for UPDATE and
// DELETE with a WHERE, the source query of INSERT ... query. It raises EngineError: 57 when
// a VALUES list does not fit its column list, 50 for an unknown column, the binder's and the
// query's errors.
//
// Execution re-runs the hidden query and changes the rows it found (or every row of the
// table without one) through the target's accessor. Results: the affected row count, or a
// negative code with the cause recorded as the session's last error:
//   INSERT VALUES   1, or the negated engine error (the new record is cancelled);
//   INSERT query    the copied row count; -10 (error 50) for a listed column the target
//                   lacks;
//   UPDATE          the updated row count; -31 when a record cannot be edited, -25 when an
//                   assignment or post fails;
//   DELETE          the former row count of the target; -60 when a delete fails.
// A command that fails part-way leaves the rows it changed before the failure as they are:
// making a statement all or nothing is the statement's work (savepoints, local_session.h).
//
// Callers: the statement, on the session's thread. The environment and the tables it opened
// must outlive the command.
#pragma once

#include <memory>
#include <set>

#include "db/sql/plan/query.h"
#include "db/sql/tree/command.h"

namespace db::sql {

inline constexpr int kWriteColumnUnknown = -10;
inline constexpr int kWriteRecordFailed = -25;
inline constexpr int kWriteEditRefused = -31;
inline constexpr int kWriteDeleteFailed = -60;

class WriteCommand {
 public:
  virtual ~WriteCommand() = default;

  virtual int Execute() = 0;
  // The relation number of the target table.
  virtual int target_relation() const = 0;
  // Adds the relation numbers the hidden query reads (the target's own number included
  // when the query reads it).
  virtual void CollectRelations(std::set<int>& relations) const = 0;
  // Whether one execution changes at most one record, so that it is all or nothing by
  // itself (INSERT VALUES).
  virtual bool single_record() const = 0;
};

// command: an SqlInsertCommand, SqlUpdateCommand or SqlDeleteCommand; it must outlive the
// prepared command.
std::unique_ptr<WriteCommand> PrepareWriteCommand(SqlCommand& command,
                                                  QueryEnvironment& environment);

}  // namespace db::sql
