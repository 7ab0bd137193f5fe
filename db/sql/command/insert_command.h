// INSERT INTO table [ ( columns ) ] VALUES ( values ) and INSERT INTO table [ ( columns ) ]
// query: one new record from the values, or one new record per row of the query.
//
// Columns: the listed ones, else the first n columns of the table in table order (n the
// number of values or of the query's columns). VALUES: each value is bound to its column
// (a constant is read by the column's type) and prepared once; every execution evaluates
// them anew. Query: its result is copied row by row, listed column i receiving the row's
// value i; unlisted columns keep their defaults.
//
// Invariants:
//  1. columns_.size() == values_.size() for VALUES; for a query, columns_ holds the
//     target column of each source position that is copied.
//
// Thread safety: the session's thread.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/sql/command/write_command.h"
#include "db/sql/evaluator/prepared.h"

namespace db::sql {

class InsertCommand final : public WriteCommand {
 public:
  // Raises 57 when the values do not fit the columns, 50 for an unknown column of VALUES,
  // the binder's errors and the query's.
  InsertCommand(SqlInsertCommand& command, QueryEnvironment& environment);

  int Execute() override;
  int target_relation() const override { return target_.relation(); }
  void CollectRelations(std::set<int>& relations) const override;
  bool single_record() const override { return source_ == nullptr; }

 private:
  int ExecuteValues();
  int ExecuteQuery();

  WriteTarget target_;
  std::vector<int> columns_;
  std::vector<PreparedExpression> values_;
  std::unique_ptr<Query> source_;
  // A listed column the target lacks: the copy fails with 50 when it runs.
  std::u16string unknown_column_;
};

}  // namespace db::sql
