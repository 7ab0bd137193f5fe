// The database context of a query: one position per table of its FROM list, in FROM order
// (joined references depth-first), each an alias of an open table of the session with the
// record the plan stands on. Expressions bind and evaluate against it (ExpressionContext).
//
// Each position answers to its alias name ("AliasFor" + table name, unique within the
// statement) and its correlation name (the table's name unless FROM gives another). A subquery's
// context has the enclosing query's context behind its own positions: qualified names reach the
// enclosing tables, unqualified names reach them only when no table of the subquery has the column
// (the innermost table wins), and every enclosing column a subquery binds is remembered as
// an outer reference (outer_references()), whose value decides when a correlated subquery
// is recomputed.
//
// Records are read under the table's read lock, which the query holds while it executes or
// a row is read.
//
// Invariants:
//  1. Positions 0 to own_count()-1 are the query's own tables; own_count() to TableCount()-1
//     are the enclosing context's positions, shifted.
//  2. A position stands on a record (record() >= 1, its buffer holding it) or on none
//     (record() == 0: every column reads NULL).
//
// Thread safety: the session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/engine/local_session.h"
#include "db/engine/table.h"
#include "db/engine/table_expressions.h"
#include "db/sql/binder/expression_context.h"

namespace db::sql {

class QueryContext final : public ExpressionContext {
 public:
  // An enclosing column a subquery reads: its position in the enclosing context.
  struct OuterReference {
    int position = 0;
    int column = 0;
    friend bool operator==(const OuterReference&, const OuterReference&) = default;
  };

  // outer: the enclosing query's context, or nullptr.
  QueryContext(engine::LocalSession& session, const ExpressionContext* outer);

  // Adds a table at the next position and answers it.
  int AddTable(engine::Table& table, int relation, std::u16string alias_name,
               std::u16string correlation);

  int own_count() const { return static_cast<int>(tables_.size()); }
  engine::Table& table(int position) const { return *tables_[Index(position)].table; }
  int relation(int position) const { return tables_[Index(position)].relation; }
  const std::u16string& alias_name(int position) const {
    return tables_[Index(position)].alias_name;
  }
  std::int32_t record(int position) const { return tables_[Index(position)].record; }
  const std::vector<OuterReference>& outer_references() const { return outer_references_; }

  // Stands the position on record (read now), or on none for record 0.
  void SetRecord(int position, std::int32_t record);
  // The current records of every own position, in position order.
  void CurrentRecords(std::vector<std::int32_t>& records) const;
  void SetRecords(std::span<const std::int32_t> records);

  // The position whose columns include name, among the own tables (for the requalifying of
  // subquery operands); -1 when none or several.
  int UniqueOwnPositionOf(std::u16string_view column) const;

  int TableCount() const override;
  bool TableHasName(int position, std::u16string_view qualifier) const override;
  std::optional<ContextColumn> FindColumn(int position, std::u16string_view name) const override;
  const Value& ColumnValue(int position, int number, Value& scratch) const override;

 private:
  struct Slot {
    engine::Table* table = nullptr;
    int relation = 0;
    std::u16string alias_name;
    std::u16string correlation;
    std::unique_ptr<engine::TableScope> scope;
    engine::LargeValueReader large_values;
    std::vector<std::uint8_t> buffer;
    std::int32_t record = 0;
  };

  std::size_t Index(int position) const { return static_cast<std::size_t>(position); }
  std::optional<ContextColumn> FindOwnColumn(int position, std::u16string_view name) const;
  std::optional<ContextColumn> FindColumnAs(int position, std::u16string_view name,
                                            bool qualified) const;

  engine::LocalSession& session_;
  const ExpressionContext* outer_;
  std::vector<Slot> tables_;
  // The position TableHasName last answered for: the binder's next FindColumn there is a
  // qualified lookup, which no own table shadows.
  mutable int qualified_position_ = -1;
  mutable std::vector<OuterReference> outer_references_;
};

}  // namespace db::sql
