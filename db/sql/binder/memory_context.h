// An ExpressionContext over rows held in memory: tables of named, typed columns whose rows
// are Values. Tests, the fuzz target and the benchmarks bind and evaluate against it.
//
// Names compare by the built-in string comparison without options (letter case and
// accents folded), as a session without the exact-names option does.
//
// Invariants:
//  1. Every row of a table has one value per column.
//  2. A table's current row is -1 (no record: every column reads NULL) or a row index, and
//     current_values points at that row's values (nullptr for -1). Adding rows to a table
//     makes it stand on no row.
//
// Thread safety: one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/sql/binder/expression_context.h"

namespace db::sql {

class MemoryContext : public ExpressionContext {
 public:
  struct Column {
    std::u16string name;
    ColumnType type = ColumnType::kString;
    bool nullable = true;
  };

  // Adds a table at the next position and answers that position. The correlation name is
  // the table name unless given.
  int AddTable(std::u16string name, std::vector<Column> columns, std::u16string correlation = {});
  // Appends a row; row holds one value per column.
  void AddRow(int position, std::vector<Value> row);
  int RowCount(int position) const;
  // Makes row the table's current row (-1: none).
  void SetCurrentRow(int position, int row);

  int TableCount() const override { return static_cast<int>(tables_.size()); }
  bool TableHasName(int position, std::u16string_view qualifier) const override;
  std::optional<ContextColumn> FindColumn(int position, std::u16string_view name) const override;
  const Value& ColumnValue(int position, int number, Value& scratch) const override;

 private:
  struct Table {
    std::u16string name;
    std::u16string correlation;
    std::vector<Column> columns;
    std::vector<Value> values;  // the rows one after another
    int current = -1;
    const Value* current_values = nullptr;  // the current row's first value; nullptr for none
  };

  std::vector<Table> tables_;
};

}  // namespace db::sql
