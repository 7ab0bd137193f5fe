/*
 * Lets expressions bind and read the columns of one stored table. Names resolve through the table
 * scope, and only at position 0. Values are read from the current record buffer through a
 * RecordView into the caller's scratch Value, or come back as an empty Value when no record is
 * set.
 */
#include "db/sql/binder/record_context.h"

#include <utility>

#include "db/collation.h"

namespace db::sql {

// Members initialize in declaration order, so table_name_ already holds the moved-in name when
// correlation_ falls back to it.
RecordContext::RecordContext(const ColumnDefs& columns, std::u16string table_name,
                             engine::ColumnNameMatching names,
                             const engine::LargeValueReader* large_values,
                             std::u16string correlation)
    : columns_(columns),
      scope_(columns, {}, names),
      table_name_(std::move(table_name)),
      correlation_(correlation.empty() ? table_name_ : std::move(correlation)),
      large_values_(large_values) {}

bool RecordContext::TableHasName(int position, std::u16string_view qualifier) const {
  return position == 0 &&
         (CompareWide(table_name_, qualifier) == 0 || CompareWide(correlation_, qualifier) == 0);
}

std::optional<ContextColumn> RecordContext::FindColumn(int position,
                                                       std::u16string_view name) const {
  if (position != 0) return std::nullopt;
  const std::optional<engine::ScopeColumn> found = scope_.FindColumn(name);
  if (!found) return std::nullopt;
  const ColumnDef* definition = columns_.column(found->number);
  // The scope gives the column number and type; nullability and the definition come from the
  // matching ColumnDef.
  return ContextColumn{found->number, found->type, definition->accepts_null(), definition};
}

const Value& RecordContext::ColumnValue(int, int number, Value& scratch) const {
  if (record_.empty()) {
    scratch = Value();
  } else {
    // The result lives in the caller's scratch, so the returned reference stays valid as long as
    // that scratch does.
    scratch = engine::RecordView(columns_, record_, large_values_).ColumnValue(number);
  }
  return scratch;
}

}  // namespace db::sql
