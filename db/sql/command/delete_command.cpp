/*
 * Deletes all of a table's records, or those found by a hidden key-set query. Execute copies the
 * found record numbers into doomed_ and builds slot_of_ as their reverse index, then deletes from
 * the end of doomed_. The move listener registered at construction calls FollowMove while
 * deleting_ is set, keeping both vectors in step as deletes move records into gaps.
 */
#include "db/sql/command/delete_command.h"

#include <algorithm>

#include "db/code_pages.h"
#include "db/engine/access_path.h"
#include "db/engine_error.h"

namespace db::sql {

DeleteCommand::DeleteCommand(SqlDeleteCommand& command, QueryEnvironment& environment)
    : target_(environment, command.table) {
  if (command.where) {
    hidden_ = PrepareHiddenQuery(command.table, *command.where, environment, hidden_tree_);
    // Only a KeySetResult hidden query is accepted; any other result raises kErrSqlQuery with
    // "DELETE".
    found_ = dynamic_cast<KeySetResult*>(&hidden_->result());
    if (found_ == nullptr) ThrowEngineError(kErrSqlQuery, "DELETE");
  }
  move_listener_ = target_.table().AddMoveListener(
      [this](std::int32_t deleted, std::int32_t moved_from) { FollowMove(deleted, moved_from); });
}

DeleteCommand::~DeleteCommand() { target_.table().RemoveMoveListener(move_listener_); }

void DeleteCommand::CollectRelations(std::set<int>& relations) const {
  if (hidden_ != nullptr) hidden_->CollectRelations(relations);
}

void DeleteCommand::FollowMove(std::int32_t deleted, std::int32_t moved_from) {
  if (!deleting_) return;
  const auto known = [this](std::int32_t record) {
    return record >= 1 && static_cast<std::size_t>(record) < slot_of_.size();
  };
  // The slot becomes 0, so a record already deleted, for instance by a cascade, is skipped later.
  if (known(deleted) && slot_of_[deleted] >= 0) {
    doomed_[static_cast<std::size_t>(slot_of_[deleted])] = 0;
    slot_of_[deleted] = -1;
  }
  // With 9 records and doomed_ {9, 3}: deleting record 3 moves record 9 into it, so doomed_[0]
  // becomes 3 and slot_of_[9] becomes -1, and the next step deletes record 3.
  if (moved_from != deleted && known(moved_from) && known(deleted)) {
    const std::int32_t slot = slot_of_[moved_from];
    if (slot >= 0) doomed_[static_cast<std::size_t>(slot)] = deleted;
    slot_of_[deleted] = slot;
    slot_of_[moved_from] = -1;
  }
}

int DeleteCommand::Execute() {
  std::int64_t count = 0;
  try {
    engine::TableLock lock(target_.table(), true);
    engine::Table& table = target_.table();
    if (found_ == nullptr) {
      count = table.RecordCount();
      // Deleting from the last record down means no record is ever moved into a gap.
      for (std::int32_t record = table.RecordCount(); record >= 1; --record) {
        table.DeleteRecord(record, {});
      }
      return static_cast<int>(count);
    }
    hidden_->Execute();
    count = found_->RowCount();
    doomed_.clear();
    doomed_.reserve(static_cast<std::size_t>(count));
    for (std::int64_t row = 1; row <= count; ++row) doomed_.push_back(found_->Entry(row)[0]);
    // Left filled, the key set would follow every delete by a pass over all its entries;
    // the command follows them itself.
    found_->Clear();
    // Sized RecordCount + 1 so record numbers index it directly; numbers outside that range are
    // ignored by FollowMove.
    slot_of_.assign(static_cast<std::size_t>(table.RecordCount()) + 1, -1);
    for (std::size_t i = 0; i < doomed_.size(); ++i) {
      slot_of_[static_cast<std::size_t>(doomed_[i])] = static_cast<std::int32_t>(i);
    }
    deleting_ = true;
    for (std::size_t i = doomed_.size(); i-- > 0;) {
      if (doomed_[i] != 0) table.DeleteRecord(doomed_[i], {});
    }
    deleting_ = false;
  } catch (const EngineError& error) {
    deleting_ = false;
    // An error that names nothing is told with the table it happened in.
    target_.Fail(error.description().empty()
                     ? EngineError(error.number(), Utf16ToAnsi(target_.name()))
                     : error);
    return kWriteDeleteFailed;
  }
  return static_cast<int>(count);
}

}  // namespace db::sql
