/*
 * Prepares and runs UPDATE. The constructor binds and compiles each SET value against its column
 * and, with a WHERE, prepares the hidden query whose key-set result names the records to edit.
 * Execute holds a TableLock on the target, collects the record numbers and edits each through
 * UpdateRecord, stopping at the first failure.
 */
#include "db/sql/command/update_command.h"

#include "db/engine/access_path.h"
#include "db/engine_error.h"

namespace db::sql {

UpdateCommand::UpdateCommand(SqlUpdateCommand& command, QueryEnvironment& environment)
    : target_(environment, command.table) {
  values_.reserve(command.set_values.size());
  for (std::size_t i = 0; i < command.set_columns.size(); ++i) {
    const ContextColumn column = target_.ColumnOf(*command.set_columns[i]);
    columns_.push_back(column.number);
    Expression& value = *command.set_values[i];
    Bind(value, target_.value_options(), column);
    values_.push_back(PreparedExpression::Compile(value, target_.value_options()));
  }
  if (command.where) {
    hidden_ = PrepareHiddenQuery(command.table, *command.where, environment, hidden_tree_);
    // Execute reads each found row's first entry as a record number, so the hidden query must
    // produce a key set; anything else raises the SQL query error naming UPDATE.
    found_ = dynamic_cast<KeySetResult*>(&hidden_->result());
    if (found_ == nullptr) ThrowEngineError(kErrSqlQuery, "UPDATE");
  }
}

void UpdateCommand::CollectRelations(std::set<int>& relations) const {
  if (hidden_ != nullptr) hidden_->CollectRelations(relations);
}

int UpdateCommand::UpdateRecord(std::int32_t record) {
  try {
    target_.StartEdit(record);
  } catch (const EngineError& error) {
    // StartEdit can fail after the lock is taken. EndEdit gives back whatever lock is held and
    // does nothing when no edit started.
    target_.EndEdit();
    target_.Fail(error);
    return kWriteEditRefused;
  }
  try {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      target_.Assign(columns_[i], values_[i].Evaluate(target_.context()));
    }
    target_.PostEdit();
  } catch (const EngineError& error) {
    target_.EndEdit();
    target_.Fail(error);
    return kWriteRecordFailed;
  }
  target_.EndEdit();
  return 0;
}

int UpdateCommand::Execute() {
  int updated = 0;
  try {
    engine::TableLock lock(target_.table(), true);
    if (found_ != nullptr) {
      hidden_->Execute();
      const std::int64_t count = found_->RowCount();
      records_.clear();
      // The record numbers are copied out before the key set is cleared below.
      for (std::int64_t row = 1; row <= count; ++row) records_.push_back(found_->Entry(row)[0]);
      // Left filled, the key set would follow every later delete of the table.
      found_->Clear();
      for (const std::int32_t record : records_) {
        if (const int failed = UpdateRecord(record); failed < 0) return failed;
        ++updated;
      }
    } else {
      // Without WHERE the record count is read once, and records 1 to that count are edited.
      const std::int32_t count = target_.table().RecordCount();
      for (std::int32_t record = 1; record <= count; ++record) {
        if (const int failed = UpdateRecord(record); failed < 0) return failed;
        ++updated;
      }
    }
  } catch (const EngineError& error) {
    return target_.Fail(error);
  }
  return updated;
}

}  // namespace db::sql
