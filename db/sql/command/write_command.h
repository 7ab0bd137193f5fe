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
// table without one) through the target's record (WriteTarget below): the table's own
// operations for a new record, an edit under the record's lock, and a delete, with no
// accessor's navigation in between, since the command visits the rows it found and no
// others. Results: the affected row count, or a negative code with the cause recorded as
// the session's last error:
//   INSERT VALUES   1, or the negated engine error (the new record is cancelled);
//   INSERT query    the copied row count, or the negated engine error of the row that
//                   failed (cancelled, the rows before it stay); -10 (error 50) for a
//                   listed column the target lacks;
//   UPDATE          the updated row count; -31 when a record cannot be edited, -25 when an
//                   assignment or post fails;
//   DELETE          the former row count of the target; -60 when a delete fails.
// A command that fails part-way leaves the rows it changed before the failure as they are:
// making a statement all or nothing is the statement's work (savepoints, local_session.h).
//
// Callers: the statement, on the session's thread. The environment and the tables it opened
// must outlive the command.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/engine/table.h"
#include "db/engine/table_expressions.h"
#include "db/sql/binder/record_context.h"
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

// The target table of a write command and the one record the command builds or edits: a
// record buffer with its pending Memo, Blob and WideMemo values, seen as an expression
// context, so that a value expression reads the record as assigned so far (UPDATE t SET
// a = b, b = a gives both columns the old b).
//
// Invariants:
//  1. buffer_ and kept_ are the table's record size; edit_record_ > 0 exactly while the
//     target holds the record lock of an edit.
//  2. The context stands on buffer_ for the target's whole life.
class WriteTarget {
 public:
  // Opens the table through the environment (raises its errors, 58 when it does not exist).
  WriteTarget(QueryEnvironment& environment, const std::u16string& table_name);
  ~WriteTarget();
  WriteTarget(const WriteTarget&) = delete;
  WriteTarget& operator=(const WriteTarget&) = delete;

  int relation() const { return relation_; }
  engine::Table& table() const { return table_; }
  const std::u16string& name() const { return name_; }
  engine::LocalSession& session() const { return session_; }
  const RecordContext& context() const { return context_; }
  // How value expressions headed for the target are prepared: bound to its record, with
  // the statement's parameters and variables.
  const PrepareOptions& value_options() const { return value_options_; }
  // The column of that name; raises 50 with the name when the table has none.
  ContextColumn FindColumn(const std::u16string& name) const;
  // The column a plain column reference of a column list or SET list names.
  ContextColumn ColumnOf(const Expression& reference) const;
  int column_count() const;
  // Column number (1 to column_count()) as binding sees it.
  ContextColumn Column(int number) const;

  void StartNew();
  // Adds the new record; raises the table's error (the record stays to be cancelled).
  std::int32_t PostNew();
  void CancelNew();
  // Locks and reads record; raises when it cannot be locked or read.
  void StartEdit(std::int32_t record);
  void PostEdit();
  // Gives the record lock of an edit back (also after a failed post).
  void EndEdit();
  // Assigns a value to a column of the record: converted by the column's type (a string
  // by the column's text form), Memo, Blob and WideMemo values as pending values.
  void Assign(int column, const Value& value);

  // Records error as the session's last error and answers its negated number.
  int Fail(const EngineError& error) const;

 private:
  engine::LocalSession& session_;
  const int relation_;
  engine::Table& table_;
  const std::u16string name_;
  engine::LargeValueReader large_values_;
  RecordContext context_;
  PrepareOptions value_options_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> kept_;
  engine::PendingValues pending_;
  std::int32_t edit_record_ = 0;
};

// The hidden query SELECT * FROM table WHERE condition, prepared over a copy of the
// condition that tree receives (it must live as long as the query).
std::unique_ptr<Query> PrepareHiddenQuery(const std::u16string& table,
                                          const SearchCondition& condition,
                                          QueryEnvironment& environment,
                                          Owned<TableExpression>& tree);

// command: an SqlInsertCommand, SqlUpdateCommand or SqlDeleteCommand; it must outlive the
// prepared command.
std::unique_ptr<WriteCommand> PrepareWriteCommand(SqlCommand& command,
                                                  QueryEnvironment& environment);

}  // namespace db::sql
