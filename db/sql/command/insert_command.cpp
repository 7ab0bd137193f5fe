/*
 * Prepares and runs INSERT. The constructor maps the column list to target column numbers, then
 * either prepares the source query or binds and compiles each VALUES expression. Execute
 * dispatches on whether a source query exists. Both paths build each record through WriteTarget's
 * StartNew, Assign and PostNew while holding a TableLock on the target, and cancel the record when
 * an assignment or the post throws.
 */
#include "db/sql/command/insert_command.h"

#include "db/code_pages.h"
#include "db/engine/access_path.h"
#include "db/engine_error.h"

namespace db::sql {

InsertCommand::InsertCommand(SqlInsertCommand& command, QueryEnvironment& environment)
    : target_(environment, command.table) {
  const std::size_t listed = command.columns.size();
  if (command.source) {
    source_ = PrepareQuery(*command.source, environment);
    const std::size_t width = source_->columns().size();
    // More listed columns than the query returns raises 57. Fewer is allowed, and the extra query
    // columns are left uncopied.
    if (listed > width) ThrowEngineError(kErrColumnCountMismatch);
    for (std::size_t i = 0; i < listed; ++i) {
      const auto* column = dynamic_cast<const ColumnFactor*>(command.columns[i]->SingleFactor());
      const std::optional<ContextColumn> found =
          column != nullptr ? target_.context().FindColumn(0, column->column) : std::nullopt;
      if (!found) {
        // Only the first unknown name of a plain column reference is kept, and the error waits
        // until ExecuteQuery runs.
        if (unknown_column_.empty() && column != nullptr) unknown_column_ = column->column;
        continue;
      }
      columns_.push_back(found->number);
    }
    if (listed == 0) {
      // Without a list, as many leading columns are copied as both sides have: a 5-column query
      // into a 3-column table fills columns 1 to 3.
      const int count = std::min(static_cast<int>(width), target_.column_count());
      for (int i = 1; i <= count; ++i) columns_.push_back(i);
    }
    return;
  }
  const std::size_t count = command.values.size();
  // For example, 2 values with no list into a 4-column table pass and fill columns 1 and 2, while
  // 3 values against a list of 2 raise 57.
  if (count == 0 || (listed > 0 && listed != count) ||
      (listed == 0 && count > static_cast<std::size_t>(target_.column_count()))) {
    ThrowEngineError(kErrColumnCountMismatch);
  }
  values_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ContextColumn column;
    if (listed > 0) {
      column = target_.ColumnOf(*command.columns[i]);
    } else {
      column = target_.Column(static_cast<int>(i) + 1);
    }
    columns_.push_back(column.number);
    Expression& value = *command.values[i];
    // Bound before compiling so that a constant is read by its column's type.
    Bind(value, target_.value_options(), column);
    values_.push_back(PreparedExpression::Compile(value, target_.value_options()));
  }
}

void InsertCommand::CollectRelations(std::set<int>& relations) const {
  if (source_ != nullptr) source_->CollectRelations(relations);
}

int InsertCommand::Execute() { return source_ != nullptr ? ExecuteQuery() : ExecuteValues(); }

int InsertCommand::ExecuteValues() {
  try {
    engine::TableLock lock(target_.table(), true);
    target_.StartNew();
    try {
      for (std::size_t i = 0; i < values_.size(); ++i) {
        target_.Assign(columns_[i], values_[i].Evaluate(target_.context()));
      }
      target_.PostNew();
    } catch (const EngineError&) {
      target_.CancelNew();
      throw;
    }
  } catch (const EngineError& error) {
    return target_.Fail(error);
  }
  return 1;
}

int InsertCommand::ExecuteQuery() {
  if (!unknown_column_.empty()) {
    target_.Fail(EngineError(kErrUnknownIdentifier, Utf16ToUtf8(unknown_column_)));
    return kWriteColumnUnknown;
  }
  std::int64_t copied = 0;
  try {
    // The source query runs before the target lock is taken; its rows, numbered from 1, are then
    // copied under the lock.
    source_->Execute();
    QueryResult& rows = source_->result();
    engine::TableLock lock(target_.table(), true);
    const std::int64_t count = rows.RowCount();
    for (std::int64_t row = 1; row <= count; ++row) {
      const std::vector<Value> values = rows.ReadRow(row);
      target_.StartNew();
      try {
        for (std::size_t i = 0; i < columns_.size(); ++i) target_.Assign(columns_[i], values[i]);
        target_.PostNew();
      } catch (const EngineError&) {
        target_.CancelNew();
        throw;
      }
      ++copied;
    }
  } catch (const EngineError& error) {
    return target_.Fail(error);
  }
  return static_cast<int>(copied);
}

}  // namespace db::sql
