/*
 * Keeps one slot per own FROM table, holding the table, its relation number, its alias and
 * correlation names, a column scope, a large-value reader and a record buffer. It answers the
 * binder and the evaluator by position; a position at or past own_count() goes to the enclosing
 * context, shifted down by own_count(). SetRecord reads a record into its slot's buffer, and
 * ColumnValue decodes from that buffer. TableHasName notes the position it matched, so the next
 * FindColumn at that position is treated as qualified. Each enclosing column found through this
 * context is added once to outer_references_.
 */
#include "db/sql/plan/query_context.h"

#include <algorithm>

#include "db/code_pages.h"
#include "db/collation.h"

namespace db::sql {

QueryContext::QueryContext(engine::LocalSession& session, const ExpressionContext* outer)
    : session_(session), outer_(outer) {}

int QueryContext::AddTable(engine::Table& table, int relation, std::u16string alias_name,
                           std::u16string correlation) {
  Slot slot;
  slot.table = &table;
  slot.relation = relation;
  slot.alias_name = std::move(alias_name);
  slot.correlation = std::move(correlation);
  // The scope matches column names as the session's services set with exact_names(), and it looks
  // up no variables.
  slot.scope = std::make_unique<engine::TableScope>(
      table.columns(), engine::VariableLookup{},
      engine::ColumnNameMatching{session_.services().exact_names(), nullptr});
  // The reader captures the table by reference, so it is only valid while that table is.
  slot.large_values = [&table](int column, std::span<const std::uint8_t> record) {
    return table.ReadLargeValue(column, record);
  };
  // The buffer is sized to the table's record size so that ReadRecord can fill it whole.
  slot.buffer.assign(static_cast<std::size_t>(table.record_size()), 0);
  tables_.push_back(std::move(slot));
  // own_count() already counts the new slot, so the first table gets position 0 and the second
  // gets 1.
  return own_count() - 1;
}

void QueryContext::SetRecord(int position, std::int32_t record) {
  Slot& slot = tables_[Index(position)];
  slot.record = record;
  // A record of 0 or less leaves the old bytes in the buffer, but ColumnValue never decodes them
  // because it checks record <= 0 first.
  if (record > 0) slot.table->ReadRecord(record, slot.buffer);
}

void QueryContext::CurrentRecords(std::vector<std::int32_t>& records) const {
  for (const Slot& slot : tables_) records.push_back(slot.record);
}

void QueryContext::SetRecords(std::span<const std::int32_t> records) {
  // Extra records past the own tables are ignored, and positions past a shorter span keep their
  // current records.
  for (std::size_t i = 0; i < records.size() && i < tables_.size(); ++i) {
    SetRecord(static_cast<int>(i), records[i]);
  }
}

int QueryContext::UniqueOwnPositionOf(std::u16string_view column) const {
  int found = -1;
  for (int i = 0; i < own_count(); ++i) {
    if (!tables_[Index(i)].scope->FindColumn(column)) continue;
    // A second table with the column makes the name ambiguous, so the result is -1 rather than the
    // first match.
    if (found >= 0) return -1;
    found = i;
  }
  return found;
}

int QueryContext::TableCount() const {
  return own_count() + (outer_ != nullptr ? outer_->TableCount() : 0);
}

bool QueryContext::TableHasName(int position, std::u16string_view qualifier) const {
  bool has = false;
  if (position < own_count()) {
    const Slot& slot = tables_[Index(position)];
    // A table given a correlation name is no longer known by its own name (so that
    // "FROM t i WHERE i.c = t.c" in a subquery reaches the enclosing t).
    has = CompareWide(slot.alias_name, qualifier) == 0 ||
          CompareWide(slot.correlation, qualifier) == 0;
  } else if (outer_ != nullptr) {
    // Positions past the own tables are renumbered for the enclosing context: with 2 own tables,
    // position 3 is the enclosing position 1.
    has = outer_->TableHasName(position - own_count(), qualifier);
  }
  // This is set on every call and cleared on a miss, so only the most recent matched qualifier
  // counts.
  qualified_position_ = has ? position : -1;
  return has;
}

std::optional<ContextColumn> QueryContext::FindOwnColumn(int position,
                                                         std::u16string_view name) const {
  const Slot& slot = tables_[Index(position)];
  const std::optional<engine::ScopeColumn> found = slot.scope->FindColumn(name);
  if (!found) return std::nullopt;
  const ColumnDef* definition = slot.table->Column(found->number);
  return ContextColumn{found->number, found->type, definition->accepts_null(), definition};
}

std::optional<ContextColumn> QueryContext::FindColumn(int position,
                                                      std::u16string_view name) const {
  // The flag is used once: it is cleared before the lookup, so a later unqualified lookup at the
  // same position is not taken as qualified.
  const bool qualified = position == qualified_position_;
  qualified_position_ = -1;
  return FindColumnAs(position, name, qualified);
}

std::optional<ContextColumn> QueryContext::FindColumnAs(int position, std::u16string_view name,
                                                        bool qualified) const {
  if (position < own_count()) return FindOwnColumn(position, name);
  if (outer_ == nullptr) return std::nullopt;
  // An unqualified name that any own table has shadows the enclosing column, so the lookup fails
  // here and binds to the inner table instead.
  if (!qualified) {
    for (int i = 0; i < own_count(); ++i) {
      if (FindOwnColumn(i, name)) return std::nullopt;
    }
  }
  const int outer_position = position - own_count();
  // An enclosing query's context sees a qualified lookup as qualified too.
  const auto* enclosing = dynamic_cast<const QueryContext*>(outer_);
  // The qualified flag passes through only to a QueryContext; any other enclosing context gets a
  // plain FindColumn.
  std::optional<ContextColumn> found =
      enclosing != nullptr ? enclosing->FindColumnAs(outer_position, name, qualified)
                           : outer_->FindColumn(outer_position, name);
  if (found) {
    // The reference is kept in enclosing-context coordinates and only once, however often the
    // column is bound.
    const OuterReference reference{outer_position, found->number};
    if (std::find(outer_references_.begin(), outer_references_.end(), reference) ==
        outer_references_.end())
      outer_references_.push_back(reference);
  }
  return found;
}

const Value& QueryContext::ColumnValue(int position, int number, Value& scratch) const {
  if (position >= own_count()) {
    return outer_->ColumnValue(position - own_count(), number, scratch);
  }
  const Slot& slot = tables_[Index(position)];
  // A position standing on no record reads NULL for every column.
  if (slot.record <= 0) {
    scratch = Value();
  } else {
    scratch = engine::RecordView(slot.table->columns(), slot.buffer, &slot.large_values)
                  .ColumnValue(number);
  }
  return scratch;
}

}  // namespace db::sql
