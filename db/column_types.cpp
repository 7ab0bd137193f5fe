/*
 * Describes the column types through a table indexed by type code that gives each type's name,
 * family and lowest table level. It also derives, per type and level, whether a value can be NULL,
 * whether it takes a null-indicator byte, how flags map to the stored 4-bit nibble and back, and
 * the data width in bytes. NormalizeColumnFlags, StoredFlagNibble and FlagsFromStoredNibble must
 * agree on these rules. Validators for identifiers and for table, column and index names follow,
 * and they raise errors through Fail.
 */
#include "db/column_types.h"

#include <iterator>

#include "db/relation_internal.h"

namespace db {

using namespace relation_internal;

namespace {

// An entry's position is its type code, so the order must follow ColumnType. The static_assert
// checks only the count.
constexpr ColumnTypeInfo kColumnTypes[] = {
    {"Char", TypeFamily::kText, 1},        {"string", TypeFamily::kText, 1},
    {"SmallInt", TypeFamily::kInteger, 1}, {"Float", TypeFamily::kFloat, 1},
    {"Byte", TypeFamily::kInteger, 1},     {"Boolean", TypeFamily::kInteger, 1},
    {"Date", TypeFamily::kDate, 1},        {"Memo", TypeFamily::kText, 1},
    {"Enum", TypeFamily::kInteger, 1},     {"RecordId", TypeFamily::kInteger, 1},
    {"Link", TypeFamily::kInteger, 1},     {"Blob", TypeFamily::kBlob, 1},
    {"Relation", TypeFamily::kNone, 1},    {"Time", TypeFamily::kTime, 1},
    {"<Direct>", TypeFamily::kInteger, 0}, {"<HLine>", TypeFamily::kNone, 0},
    {"LongInt", TypeFamily::kInteger, 3},  {"TimeStamp", TypeFamily::kTimeStamp, 3},
    {"WideString", TypeFamily::kText, 3},  {"WideMemo", TypeFamily::kText, 3},
    {"HugeInt", TypeFamily::kInteger, 3},  {"Guid", TypeFamily::kText, 3},
};
static_assert(std::size(kColumnTypes) == kLastTypeCode + 1);

// ASCII letters plus the umlaut and sharp-s constants, in either case.
bool IsIdentifierLetter(unsigned char c) {
  return IsAsciiLetter(c) || c == kUpperAUmlaut || c == kUpperOUmlaut || c == kUpperUUmlaut ||
         c == kSharpS || c == kLowerAUmlaut || c == kLowerOUmlaut || c == kLowerUUmlaut;
}

// After upper-casing: A-Z, Ä, Ö, Ü or ß.
bool IsUpperNameLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || c == kUpperAUmlaut || c == kUpperOUmlaut || c == kUpperUUmlaut ||
         c == kSharpS;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Column types and levels

const ColumnTypeInfo* FindColumnType(int code) {
  if (code < 0 || code > kLastTypeCode) return nullptr;
  return &kColumnTypes[code];
}

// kNullTypeCode is tested first. An unknown code is rendered as its number, so 99 gives "99".
std::string ColumnTypeName(int code) {
  if (code == kNullTypeCode) return "NULL";
  if (const ColumnTypeInfo* info = FindColumnType(code)) return std::string(info->name);
  return std::to_string(code);
}

void CheckTableLevel(int level) {
  if (level < kMinTableLevel || level > kMaxTableLevel)
    ThrowEngineError(kErrorOldLevel, std::to_string(level));
}

LevelLimits LimitsForLevel(int level) {
  if (level >= 4) return {256, 32767, 51};
  return {10, 512, 16};
}

// Char, String and WideString can be NULL only from level 4 on.
bool TypeCanBeNull(ColumnType type, int level) {
  switch (type) {
    case ColumnType::kChar:
    case ColumnType::kString:
    case ColumnType::kWideString:
      return level >= 4;
    case ColumnType::kRecordId:
    case ColumnType::kDirect:
    case ColumnType::kHLine:
      return false;
    default:
      return true;
  }
}

// Date, Memo, Enum, Link, Blob, Relation and WideMemo report no indicator byte even though
// TypeCanBeNull allows NULL for them.
bool TypeTakesNullIndicator(ColumnType type, int level) {
  switch (type) {
    case ColumnType::kDate:
    case ColumnType::kMemo:
    case ColumnType::kEnum:
    case ColumnType::kLink:
    case ColumnType::kBlob:
    case ColumnType::kRelation:
    case ColumnType::kWideMemo:
      return false;
    default:
      return TypeCanBeNull(type, level);
  }
}

// The indicator bit is cleared and recomputed, so a caller's kColumnNullIndicator is never kept as
// given. A String with kColumnAcceptsNull loses it at level 3, while at level 4 it keeps it and
// gains the indicator.
std::uint32_t NormalizeColumnFlags(ColumnType type, std::uint32_t flags, int level) {
  if (!TypeCanBeNull(type, level)) flags &= ~kColumnAcceptsNull;
  flags &= ~kColumnNullIndicator;
  if ((flags & kColumnAcceptsNull) != 0 && TypeTakesNullIndicator(type, level))
    flags |= kColumnNullIndicator;
  if (type != ColumnType::kLink && type != ColumnType::kRecordId) flags &= ~kColumnNoLinkIndex;
  return flags;
}

// Only the low four bits are stored. For Link and RecordId, whose flags never carry an indicator,
// the indicator bit's position stores kColumnNoLinkIndex instead.
std::uint8_t StoredFlagNibble(ColumnType type, std::uint32_t flags) {
  auto nibble = static_cast<std::uint8_t>(flags & 0x0F);
  if (type == ColumnType::kLink || type == ColumnType::kRecordId) {
    nibble = static_cast<std::uint8_t>(nibble & ~kColumnNullIndicator);
    if ((flags & kColumnNoLinkIndex) != 0) nibble |= kColumnNullIndicator;
  }
  return nibble;
}

// This reverses StoredFlagNibble: for other types a set indicator bit implies kColumnAcceptsNull,
// and types that are nullable without an indicator get kColumnAcceptsNull regardless of the
// nibble.
std::uint32_t FlagsFromStoredNibble(ColumnType type, std::uint8_t nibble, int level) {
  std::uint32_t flags = nibble & 0x0Fu;
  if (type == ColumnType::kLink || type == ColumnType::kRecordId) {
    if ((flags & kColumnNullIndicator) != 0)
      flags = (flags & ~kColumnNullIndicator) | kColumnNoLinkIndex;
  } else if ((flags & kColumnNullIndicator) != 0) {
    flags |= kColumnAcceptsNull;
  }
  if (TypeCanBeNull(type, level) && !TypeTakesNullIndicator(type, level))
    flags |= kColumnAcceptsNull;
  return flags;
}

// A String uses one length byte up to 255 characters and two above (80 gives 81, 300 gives 302). A
// WideString uses two bytes per character plus two (80 gives 162).
int DataWidth(ColumnType type, int size, int level) {
  switch (type) {
    case ColumnType::kChar:
    case ColumnType::kByte:
    case ColumnType::kBoolean:
    case ColumnType::kEnum:
      return 1;
    case ColumnType::kString:
      return size <= 255 ? size + 1 : size + 2;
    case ColumnType::kWideString:
      return 2 * size + 2;
    case ColumnType::kSmallInt:
      return 2;
    case ColumnType::kFloat:
      return level == 1 ? 6 : 8;
    case ColumnType::kTime:
      return size <= 2 ? 2 : 4;
    case ColumnType::kDate:
    case ColumnType::kMemo:
    case ColumnType::kRecordId:
    case ColumnType::kLink:
    case ColumnType::kBlob:
    case ColumnType::kLongInt:
    case ColumnType::kWideMemo:
      return 4;
    case ColumnType::kTimeStamp:
    case ColumnType::kHugeInt:
      return 8;
    case ColumnType::kGuid:
      return 16;
    case ColumnType::kRelation:
    case ColumnType::kDirect:
    case ColumnType::kHLine:
      return 0;
  }
  return 0;
}

// This is the inverse of DataWidth. A length of 255 gives 256 bytes and 256 gives 258, so the
// boundary of 257 separates the two encodings.
int TextLengthFromDataWidth(ColumnType type, int data_width) {
  switch (type) {
    case ColumnType::kChar:
      return 1;
    case ColumnType::kString:
      return data_width <= 257 ? data_width - 1 : data_width - 2;
    case ColumnType::kWideString:
      return (data_width - 2) / 2;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------
// Identifiers

bool IsValidIdentifier(std::string_view name) {
  // A letter first, then letters, digits, "-" or "_".
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (!IsIdentifierLetter(static_cast<unsigned char>(name.front()))) return false;
  for (char ch : name.substr(1)) {
    const auto c = static_cast<unsigned char>(ch);
    if (!IsIdentifierLetter(c) && !IsDigit(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// From level 4 on, any name without control characters passes. Below, "2nd" fails because each
// character is upper-cased and tested, and the first must be a letter.
bool IsValidColumnName(std::string_view name, int level) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32) return false;
  }
  if (level >= 4) return true;
  if (!IsUpperNameLetter(AnsiToUpper(static_cast<unsigned char>(name.front())))) return false;
  for (char ch : name.substr(1)) {
    const unsigned char c = AnsiToUpper(static_cast<unsigned char>(ch));
    if (!IsUpperNameLetter(c) && !IsDigit(c) && c != '-' && c != '@' && c != '_') return false;
  }
  return true;
}

// At level 3 and below, a name starting with "~" skips the identifier test; from level 4 on, only
// an empty name fails.
void CheckTableName(std::string_view name, int level) {
  if (name.empty()) Fail(kErrorBadIdentifier, name);
  if (level <= 3 && name.front() != '~' && !IsValidIdentifier(name))
    Fail(kErrorBadIdentifier, name);
}

// Only at level 3 and below is an extension split off and checked. At level 4, "Cust.X1" keeps its
// dot in the stem and so fails IsValidIdentifier. At every level the "sys" and "tmpIdx" prefixes
// are refused without regard to case.
void CheckIndexName(std::string_view name, int level) {
  std::string_view stem = name;
  if (level <= 3) {
    const std::size_t dot = ExtensionDot(name);
    if (dot != std::string_view::npos) {
      stem = name.substr(0, dot);
      for (char ch : name.substr(dot + 1)) {
        const auto c = static_cast<unsigned char>(ch);
        if (!IsAsciiLetter(c) && !IsDigit(c) && c != '$' && c != '_')
          Fail(kErrorBadIndexName, name);
      }
    }
  }
  if (!IsValidIdentifier(stem) || StartsWithNoCase(stem, "sys") || StartsWithNoCase(stem, "tmpIdx"))
    Fail(kErrorBadIndexName, name);
}

}  // namespace db
