// Column types with their codes, families and widths, table levels with their limits,
// column flags with the null-indicator rule, and the identifier rules of table, column and
// index names: the vocabulary every relation definition (column_defs.h, key_description.h,
// index_names.h, relation.h) is built from.
//
// Texts: names are Windows-1252 byte strings, the engine's "ANSI" text, as the files of
// levels 2 to 4 store them; error arguments are converted to UTF-8.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace db {

// ---------------------------------------------------------------------------------------
// Column types

// The 16-bit type code of a column, as stored in every file format.
enum class ColumnType : std::int16_t {
  kChar = 0,
  kString = 1,
  kSmallInt = 2,
  kFloat = 3,
  kByte = 4,
  kBoolean = 5,
  kDate = 6,
  kMemo = 7,
  kEnum = 8,
  kRecordId = 9,  // the AutoInc column
  kLink = 10,
  kBlob = 11,
  kRelation = 12,
  kTime = 13,
  kDirect = 14,  // never stored
  kHLine = 15,   // never stored
  kLongInt = 16,
  kTimeStamp = 17,
  kWideString = 18,
  kWideMemo = 19,
  kHugeInt = 20,
  kGuid = 21,
};

// The code that stands for "no type" (a NULL value) in messages.
inline constexpr int kNullTypeCode = -1;
inline constexpr int kLastTypeCode = 21;

// The kind of value a column's values become in expressions; columns of one family are
// compatible for joins and for copying values while restructuring.
enum class TypeFamily : std::uint8_t {
  kNone,
  kText,
  kInteger,
  kFloat,
  kDate,
  kTime,
  kTimeStamp,
  kBlob,
};

struct ColumnTypeInfo {
  std::string_view name;  // display name, as in "Type mismatch: %s"
  TypeFamily family;
  int lowest_level;  // first table level that stores the type; 0 for never stored
};

// The entry of a type code, nullptr outside 0 to 21.
const ColumnTypeInfo* FindColumnType(int code);
// The display name of a type code: "NULL" for -1, the code in decimal when unknown.
std::string ColumnTypeName(int code);

// ---------------------------------------------------------------------------------------
// Table levels

inline constexpr int kMinTableLevel = 1;
inline constexpr int kMaxTableLevel = 5;

// Raises engine error 124 for a level outside 1 to 5.
void CheckTableLevel(int level);

struct LevelLimits {
  int max_key_parts;    // key parts per index
  int max_key_length;   // key length in bytes
  int max_index_slots;  // index slots per table, system indexes included
};
LevelLimits LimitsForLevel(int level);

inline constexpr int kMaxColumns = 1000;
inline constexpr int kMaxRecordSize = 32767;
inline constexpr int kMaxIndexedLinks = 9;
inline constexpr int kMaxNameLength = 40;
inline constexpr int kMaxLinkTargetLength = 255;
inline constexpr int kMaxEnumValues = 15;
inline constexpr int kMaxEnumValueLength = 255;
inline constexpr int kDefaultStringLength = 80;

// ---------------------------------------------------------------------------------------
// Column flags (32 bits in memory and at levels 4 and 5; levels 1 to 3 store the low four)

inline constexpr std::uint32_t kColumnComputed = 1u << 0;  // clear with an expression: default
inline constexpr std::uint32_t kColumnRange = 1u << 1;     // the text is "minimum;maximum"
inline constexpr std::uint32_t kColumnComputedOnCreate = 1u << 2;
inline constexpr std::uint32_t kColumnNullIndicator = 1u << 3;
inline constexpr std::uint32_t kColumnAcceptsNull = 1u << 5;
// Bit 6 means one thing on a Link column and another on the RecordId column.
inline constexpr std::uint32_t kColumnNoLinkIndex = 1u << 6;       // Link: no "sys_In" index
inline constexpr std::uint32_t kColumnUniqueIndication = 1u << 6;  // RecordId: "sys_Id" unique

// Whether a column of the type can hold NULL at the level, and whether it marks NULL with a
// null-indicator byte (the types that cannot use the empty value instead).
bool TypeCanBeNull(ColumnType type, int level);
bool TypeTakesNullIndicator(ColumnType type, int level);

// The flags a column of the type really gets: kColumnAcceptsNull dropped where the type
// cannot be NULL, kColumnNullIndicator set exactly when NULL needs the byte.
std::uint32_t NormalizeColumnFlags(ColumnType type, std::uint32_t flags, int level);

// The four-bit flag form of levels 1 to 3. On RecordId and Link columns bit 6 travels as
// bit 3; reading adds kColumnAcceptsNull where the stored bits imply it.
std::uint8_t StoredFlagNibble(ColumnType type, std::uint32_t flags);
std::uint32_t FlagsFromStoredNibble(ColumnType type, std::uint8_t nibble, int level);

// Bytes a value of the type takes in a record before the null-indicator byte. size is the
// length in characters for String and WideString and the precision (1 to 4) for Time;
// other types ignore it. 0 for Relation, Direct and HLine.
int DataWidth(ColumnType type, int size, int level);
// The length in characters of a text column from its data width (Char: 1).
int TextLengthFromDataWidth(ColumnType type, int data_width);

// ---------------------------------------------------------------------------------------
// Identifiers

// 1 to 40 characters; the first A-Z, a-z, Ä, Ö, Ü, ß, ä, ö, ü, the others also "-", 0-9, "_".
bool IsValidIdentifier(std::string_view name);
// Column names: 1 to 40 characters, all codes 32 and above; at levels 1 to 3 also the first,
// upper-cased, A-Z or one of Ä, Ö, Ü, ß and the others, upper-cased, also "-", 0-9, "@", "_".
bool IsValidColumnName(std::string_view name, int level);
// Raises 173 when a table name at levels 1 to 3 is neither an identifier nor begins with "~".
void CheckTableName(std::string_view name, int level);
// Raises 176 unless the name (at levels 1 to 3 without its extension) is an identifier not
// beginning with "sys" or "tmpIdx" in any letter case.
void CheckIndexName(std::string_view name, int level);

}  // namespace db
