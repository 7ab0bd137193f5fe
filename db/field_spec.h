// The column description record: the plain record exchanged by create-table and by the
// column queries of the call interface, and its conversion from and to column definitions.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/column_defs.h"

namespace db {

// ---------------------------------------------------------------------------------------
// Column description record

// The plain record exchanged by create-table and by the column queries of the call
// interface. Texts are zero-terminated Windows-1252 and cut to fit.
struct FieldSpec {
  std::int16_t number = 0;  // 1-based
  char name[kMaxNameLength + 1] = {};
  std::uint8_t flags = 0;     // low byte of the column flags
  char expression[256] = {};  // at level 5 an older-language expression keeps its "@"
  char type_text[256] = {};   // Enum list, AutoInc indication, Link or Relation target
  std::int16_t type = 0;      // type code; Char is reported as String of size 1
  std::int32_t size = 0;      // string length, Float or Time precision, 1 for AutoInc
  std::int16_t offset = 0;    // byte offset of the value in the record
  std::int16_t width = 0;     // storage width in the record
};

// Copies text into a record field, cut to leave room for the terminating zero.
template <std::size_t N>
void SetFieldSpecText(char (&field)[N], std::string_view text) {
  const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
  for (std::size_t i = 0; i < N; ++i) field[i] = i < length ? text[i] : '\0';
}
// The text of a record field, up to its first zero byte.
template <std::size_t N>
std::string_view FieldSpecText(const char (&field)[N]) {
  std::size_t length = 0;
  while (length < N && field[length] != '\0') ++length;
  return std::string_view(field, length);
}

// The record describing column number of a relation.
FieldSpec DescribeColumn(const ColumnDef& column, int number);
// The column a create-table record asks for.
NewColumn NewColumnFromFieldSpec(const FieldSpec& record);

}  // namespace db
