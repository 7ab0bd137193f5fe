// DELETE FROM table [ WHERE condition ]: deletes every record of the table, or every record
// the hidden query SELECT * FROM table WHERE condition finds, from the last one found to the
// first. Each delete moves the table's last record into the gap; the command follows those
// moves, its own and those of cascades, so every record found is deleted exactly once.
//
// Invariants:
//  1. While an execution deletes, slot_of_[r] is the index in doomed_ of record r, or -1.
//
// Thread safety: the session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "db/sql/command/write_command.h"
#include "db/sql/result/key_set.h"

namespace db::sql {

class DeleteCommand final : public WriteCommand {
 public:
  // Raises the hidden query's errors.
  DeleteCommand(SqlDeleteCommand& command, QueryEnvironment& environment);
  ~DeleteCommand() override;

  int Execute() override;
  int target_relation() const override { return target_.relation(); }
  void CollectRelations(std::set<int>& relations) const override;
  bool single_record() const override { return false; }

 private:
  void FollowMove(std::int32_t deleted, std::int32_t moved_from);

  WriteTarget target_;
  Owned<TableExpression> hidden_tree_;
  std::unique_ptr<Query> hidden_;
  KeySetResult* found_ = nullptr;
  int move_listener_ = 0;
  bool deleting_ = false;
  // The records still to delete (0: gone already), by key-set order, and where each is.
  std::vector<std::int32_t> doomed_;
  std::vector<std::int32_t> slot_of_;
};

}  // namespace db::sql
