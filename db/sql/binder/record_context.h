// An ExpressionContext of one table record: the record buffer of a stored table, seen
// through the engine's record adapter (RecordView) and bound through the engine's scope of
// the table's columns (TableScope, with the session's name options). The table's level-5 SQL
// defaults, computed columns and checks and a cursor's SQL filter are bound and evaluated
// against it.
//
// Invariants:
//  1. The context has exactly one table, at position 0, which answers to its table name and
//     its correlation name.
//  2. The record buffer given last must stay in place while the context evaluates.
//
// Thread safety: one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "db/engine/table_expressions.h"
#include "db/sql/binder/expression_context.h"

namespace db::sql {

class RecordContext : public ExpressionContext {
 public:
  // columns (and large_values, when given) must outlive the context. The correlation name
  // is the table name unless given.
  RecordContext(const ColumnDefs& columns, std::u16string table_name,
                engine::ColumnNameMatching names = {},
                const engine::LargeValueReader* large_values = nullptr,
                std::u16string correlation = {});

  // The record to evaluate on: a buffer of the table's record size. An empty span is no
  // record (every column reads NULL).
  void SetRecord(std::span<const std::uint8_t> record) { record_ = record; }

  int TableCount() const override { return 1; }
  bool TableHasName(int position, std::u16string_view qualifier) const override;
  std::optional<ContextColumn> FindColumn(int position, std::u16string_view name) const override;
  const Value& ColumnValue(int position, int number, Value& scratch) const override;

 private:
  const ColumnDefs& columns_;
  engine::TableScope scope_;
  std::u16string table_name_;
  std::u16string correlation_;
  const engine::LargeValueReader* large_values_;
  std::span<const std::uint8_t> record_;
};

}  // namespace db::sql
