/*
 * Implements MemoryContext. Tables sit in a vector by position, and each table stores its rows one
 * after another in a single values vector. SetCurrentRow points current_values into that vector,
 * so ColumnValue reads a column by pointer offset. AddRow drops that pointer because appending may
 * move the storage. Table and column names compare by CompareWide, so a qualifier matches either
 * the table name or its correlation name.
 */
#include "db/sql/binder/memory_context.h"

#include <cassert>
#include <utility>

#include "db/collation.h"

namespace db::sql {
namespace {

bool SameName(std::u16string_view a, std::u16string_view b) { return CompareWide(a, b) == 0; }

}  // namespace

int MemoryContext::AddTable(std::u16string name, std::vector<Column> columns,
                            std::u16string correlation) {
  Table table;
  // The name is copied into the correlation before the next line moves it away. With the opposite
  // order, an empty correlation would take an emptied name.
  table.correlation = correlation.empty() ? name : std::move(correlation);
  table.name = std::move(name);
  table.columns = std::move(columns);
  tables_.push_back(std::move(table));
  // The new table was appended last, so its position is the last index.
  return TableCount() - 1;
}

void MemoryContext::AddRow(int position, std::vector<Value> row) {
  Table& table = tables_.at(static_cast<std::size_t>(position));
  assert(row.size() == table.columns.size());
  for (Value& value : row) table.values.push_back(std::move(value));
  // Appending can reallocate values, which would leave current_values dangling. The table is
  // therefore reset to stand on no row.
  table.current = -1;
  table.current_values = nullptr;
}

int MemoryContext::RowCount(int position) const {
  const Table& table = tables_.at(static_cast<std::size_t>(position));
  // The row count is the value count divided by the column count, so 6 values over 3 columns give
  // 2 rows. A table without columns answers 0 rather than dividing by zero.
  return table.columns.empty() ? 0 : static_cast<int>(table.values.size() / table.columns.size());
}

void MemoryContext::SetCurrentRow(int position, int row) {
  assert(row >= -1 && row < RowCount(position));
  Table& table = tables_.at(static_cast<std::size_t>(position));
  table.current = row;
  // The offset is row times column count, so row 1 of a 3-column table starts at values[3].
  table.current_values =
      row < 0 ? nullptr
              : table.values.data() + static_cast<std::size_t>(row) * table.columns.size();
}

bool MemoryContext::TableHasName(int position, std::u16string_view qualifier) const {
  const Table& table = tables_.at(static_cast<std::size_t>(position));
  return SameName(table.name, qualifier) || SameName(table.correlation, qualifier);
}

std::optional<ContextColumn> MemoryContext::FindColumn(int position,
                                                       std::u16string_view name) const {
  const Table& table = tables_.at(static_cast<std::size_t>(position));
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const Column& column = table.columns[i];
    if (SameName(column.name, name))
      return ContextColumn{static_cast<int>(i) + 1, column.type, column.nullable, nullptr};
  }
  return std::nullopt;
}

const Value& MemoryContext::ColumnValue(int position, int number, Value& scratch) const {
  const Value* row = tables_[static_cast<std::size_t>(position)].current_values;
  // With no current row, every column reads NULL through the caller's scratch.
  if (row == nullptr) {
    scratch = Value();
    return scratch;
  }
  // The number is 1-based as FindColumn answers it, so column 1 reads row[0].
  return row[number - 1];
}

}  // namespace db::sql
