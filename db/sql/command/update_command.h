// UPDATE table SET column = value { , column = value } [ WHERE condition ]: edits every
// record of the table, or every record the hidden query SELECT * FROM table WHERE condition
// finds, in the order found. The assignments run in the order written, each writing its
// column before the next value is computed, so a later value reads the earlier ones of the
// same row.
//
// Invariants:
//  1. columns_.size() == values_.size().
//
// Thread safety: the session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "db/sql/command/write_command.h"
#include "db/sql/evaluator/prepared.h"
#include "db/sql/result/key_set.h"

namespace db::sql {

class UpdateCommand final : public WriteCommand {
 public:
  // Raises 50 for an unknown column, the binder's and the hidden query's errors.
  UpdateCommand(SqlUpdateCommand& command, QueryEnvironment& environment);

  int Execute() override;
  int target_relation() const override { return target_.relation(); }
  void CollectRelations(std::set<int>& relations) const override;
  bool single_record() const override { return false; }

 private:
  // Edits one record: 0, or the command's failure result.
  int UpdateRecord(std::int32_t record);

  WriteTarget target_;
  std::vector<int> columns_;
  std::vector<PreparedExpression> values_;
  Owned<TableExpression> hidden_tree_;
  std::unique_ptr<Query> hidden_;
  KeySetResult* found_ = nullptr;
  // The records found by the current execution.
  std::vector<std::int32_t> records_;
};

}  // namespace db::sql
