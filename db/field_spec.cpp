/*
 * Translates columns to and from the FieldSpec description record: DescribeColumn fills one from a
 * column definition and its number, and NewColumnFromFieldSpec turns such a record into a
 * NewColumn.
 */
#include "db/field_spec.h"

#include "db/relation_internal.h"

namespace db {

using namespace relation_internal;

// ---------------------------------------------------------------------------------------
// Column description record

FieldSpec DescribeColumn(const ColumnDef& column, int number) {
  FieldSpec described;
  described.number = static_cast<std::int16_t>(number);
  SetFieldSpecText(described.name, column.name());
  // Only the low eight bits of the column flags fit the record's byte; any higher bits are
  // dropped.
  described.flags = static_cast<std::uint8_t>(column.flags() & 0xFF);
  SetFieldSpecText(described.expression, column.expression());
  SetFieldSpecText(described.type_text, column.TypeText());
  // A char column is described as a string column of size 1 instead of by its own type and size
  // parameter.
  const bool is_char = column.type() == ColumnType::kChar;
  described.type = static_cast<std::int16_t>(is_char ? ColumnType::kString : column.type());
  described.size = is_char ? 1 : column.SizeParameter();
  described.offset = static_cast<std::int16_t>(column.offset());
  described.width = static_cast<std::int16_t>(column.width());
  return described;
}

NewColumn NewColumnFromFieldSpec(const FieldSpec& record) {
  NewColumn column;
  column.name = std::string(FieldSpecText(record.name));
  column.type_code = record.type;
  column.size = record.size;
  column.flags = record.flags;
  column.expression = std::string(FieldSpecText(record.expression));
  column.type_text = std::string(FieldSpecText(record.type_text));
  return column;
}

}  // namespace db
