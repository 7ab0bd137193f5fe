// The words of the engine's SQL dialect, shared by the parser (which reads them) and the
// statement tree (which prints them back): the character classes of names and numbers, the
// token kinds with their display names, the 92 reserved words, the data type names, the SQL
// function names with their numbers and argument counts, the EXTRACT parts and the
// encryption names.
//
// Callers: db/sql/parser, db/sql/tree, and the later stages that map SQL types to column
// types or function numbers to their meaning.
//
// Invariants:
//  1. A word is reserved exactly when FindReservedWord finds it; data type and function names
//     are ordinary identifiers for the lexer.
//  2. Every word lookup ignores the letter case of A-Z only; every other character must match
//     exactly.
//  3. Each token kind has one display name; the kinds shared by two spellings (ASC and
//     ASCENDING, DESC and DESCENDING, NULL and NUMERIC) display the first spelling.
//
// Thread safety: pure functions over constant tables; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "db/column_types.h"
#include "db/storage/encryption.h"

namespace db::sql {

// ---------------------------------------------------------------------------------------
// Character classes

namespace dialect_internal {

inline constexpr std::uint8_t kWhitespace = 1;
inline constexpr std::uint8_t kIdentifierStart = 2;
inline constexpr std::uint8_t kIdentifierPart = 4;
inline constexpr std::uint8_t kDigit = 8;
inline constexpr std::uint8_t kNumberPart = 16;

// The classes of the ASCII characters; the lexer asks for every character it reads.
inline constexpr std::array<std::uint8_t, 128> kAsciiClasses = [] {
  std::array<std::uint8_t, 128> classes{};
  for (const char c : {' ', '\t', '\n', '\r'}) classes[static_cast<std::size_t>(c)] = kWhitespace;
  for (std::size_t c = 'A'; c <= 'Z'; ++c) {
    classes[c] = kIdentifierStart | kIdentifierPart;
    classes[c + 32] = kIdentifierStart | kIdentifierPart;
  }
  for (std::size_t c = '0'; c <= '9'; ++c) classes[c] = kIdentifierPart | kDigit | kNumberPart;
  classes['-'] = kIdentifierPart;
  classes['_'] = kIdentifierPart | kNumberPart;
  classes['.'] = kNumberPart;
  classes[':'] = kNumberPart;
  return classes;
}();

inline bool HasClass(char16_t c, std::uint8_t character_class) {
  return c < 128 && (kAsciiClasses[c] & character_class) != 0;
}

inline bool IsUmlaut(char16_t c) {
  return c == u'\u00C4' || c == u'\u00D6' || c == u'\u00DC' || c == u'\u00E4' || c == u'\u00F6' ||
         c == u'\u00FC';
}

}  // namespace dialect_internal

// Space, tab, line feed and carriage return.
inline bool IsSqlWhitespace(char16_t c) {
  return dialect_internal::HasClass(c, dialect_internal::kWhitespace);
}
// A-Z, a-z and the six letters Ä Ö Ü ä ö ü; also where a parameter name starts.
inline bool IsIdentifierStart(char16_t c) {
  return c < 128 ? dialect_internal::HasClass(c, dialect_internal::kIdentifierStart)
                 : dialect_internal::IsUmlaut(c);
}
// The identifier-start letters, ß, the digits, "-" and "_": a hyphen inside a name belongs
// to the name, so a-b is one identifier.
inline bool IsIdentifierPart(char16_t c) {
  return c < 128 ? dialect_internal::HasClass(c, dialect_internal::kIdentifierPart)
                 : dialect_internal::IsUmlaut(c) || c == u'\u00DF';
}
inline bool IsDigit(char16_t c) { return dialect_internal::HasClass(c, dialect_internal::kDigit); }
// Digits, "_", "." and ":" (dates, times and timestamps are written as numbers).
inline bool IsNumberPart(char16_t c) {
  return dialect_internal::HasClass(c, dialect_internal::kNumberPart);
}

// Whether a equals b when A-Z and a-z are taken as the same letters.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

// ---------------------------------------------------------------------------------------
// Token kinds: one per reserved word (three shared by two spellings), six token classes and
// eighteen symbols, in the order of the dialect's tables. Stored as a byte.

enum class TokenKind : std::uint8_t {
  kAction,
  kAdd,
  kAll,
  kAlter,
  kAnd,
  kAny,
  kAs,
  kAsc,  // also ASCENDING
  kAt,
  kBetween,
  kBoth,
  kBy,
  kCascade,
  kCase,
  kCheck,
  kColumn,
  kConstraint,
  kContaining,
  kContains,
  kCorresponding,
  kCreate,
  kDat,
  kDefault,
  kDelete,
  kDesc,  // also DESCENDING
  kDictionary,
  kDiv,
  kDistinct,
  kDrop,
  kEncryption,
  kElse,
  kEnd,
  kExcept,
  kExists,
  kFalse,
  kFor,
  kForeign,
  kFrom,
  kFull,
  kFulltextIndex,
  kGroup,
  kHas,
  kHaving,
  kIn,
  kIndex,
  kInner,
  kInsert,
  kIntersect,
  kInto,
  kIs,
  kJoin,
  kKey,
  kLanguage,
  kLeading,
  kLeft,
  kLevel,
  kLike,
  kMod,
  kModify,
  kNo,
  kNot,
  kNull,  // also NUMERIC, which is the NULL literal everywhere
  kOn,
  kOr,
  kOrder,
  kOuter,
  kPassword,
  kPrecision,
  kPrimary,
  kRaster,
  kReferences,
  kRename,
  kRight,
  kSelect,
  kSet,
  kSome,
  kStep,
  kTable,
  kThen,
  kTo,
  kTop,
  kTrailing,
  kTrue,
  kUnion,
  kUnique,
  kUpdate,
  kValues,
  kWhen,
  kWhere,
  // Token classes
  kIdentifier,
  kQuotedName,  // "<column or table name>": "…", […] or $name
  kString,
  kNumber,
  kEndOfStatement,
  kDataType,  // only ever expected, never read
  // Symbols
  kLeftParenthesis,
  kRightParenthesis,
  kComma,
  kSemicolon,
  kStar,
  kDot,
  kEqual,
  kNotEqual,  // "!=" and "<>"
  kPlus,      // also "||"
  kMinus,
  kSlash,
  kBang,
  kGreater,
  kGreaterEqual,
  kLess,
  kLessEqual,
  kBar,
  kParameter,  // ":" and a name
};

inline constexpr int kReservedWordCount = 92;

// The name of a kind in messages: the word, "<identifier>", "<column or table name>",
// "<string>", "<number>", "<end of statement>", "<data type>", or the symbol.
std::u16string_view TokenKindName(TokenKind kind);
bool IsReservedWordKind(TokenKind kind);

// The reserved word spelled by text in any letter case.
std::optional<TokenKind> FindReservedWord(std::u16string_view text);

// ---------------------------------------------------------------------------------------
// Data types

// The SQL types selected by the 24 data type names; DECIMAL, DOUBLE, FLOAT and REAL all
// select kFloat.
enum class SqlType : std::uint8_t {
  kAutoInc,
  kBigInt,
  kBoolean,
  kByte,
  kChar,
  kDate,
  kFloat,
  kEnum,
  kGuid,
  kInteger,
  kLink,
  kLongVarBinary,
  kLongVarChar,
  kLongVarWChar,
  kRelation,
  kSmallInt,
  kTime,
  kTimeStamp,
  kVarChar,
  kVarWChar,
  kWChar,
};

std::optional<SqlType> FindSqlType(std::u16string_view name);
// The name the tree prints: the type's own name, "FLOAT" for the floating-point type.
std::u16string_view SqlTypeName(SqlType type);
// The column type a column or CAST of the SQL type gets.
ColumnType ColumnTypeOf(SqlType type);

// ---------------------------------------------------------------------------------------
// SQL functions

// Function numbers; the numbers are the dialect's own (14, 32 and 36 are unused). 45 and 46
// are internal (the key bounds of a LIKE pattern) and have no name.
enum class SqlFunction : std::uint8_t {
  kMax = 1,
  kMin = 2,
  kMaxN = 3,
  kMinN = 4,
  kFirst = 5,
  kLast = 6,
  kAvg = 7,
  kSum = 8,
  kCeiling = 9,
  kCount = 10,
  kPick = 11,
  kUpper = 12,
  kLower = 13,
  kExtractYear = 15,
  kExtractMonth = 16,
  kExtractDay = 17,
  kExtractWeekday = 18,
  kExtractWeekdayName = 19,
  kExtractHour = 20,
  kExtractMillisecond = 21,
  kExtractMinute = 22,
  kExtractSecond = 23,
  kExtractWeek = 24,
  kFloor = 25,
  kFullTextRank = 26,
  kLog = 27,
  kMakeDateX = 28,
  kMakeDateTimeX = 29,
  kMakeTimeX = 30,
  kSubstring = 31,
  kTrimBoth = 33,
  kTrimLeading = 34,
  kTrimTrailing = 35,
  kLen = 37,
  kSin = 38,
  kCos = 39,
  kArcTan = 40,
  kExp = 41,
  kFrac = 42,
  kInt = 43,
  kSqrt = 44,
  kLikeLowerBound = 45,
  kLikeUpperBound = 46,
  kCharLength = 47,
  kCurrentDate = 48,
  kCurrentTime = 49,
  kCurrentTimestamp = 50,
};

// How a function name is written.
enum class FunctionSyntax : std::uint8_t {
  kPlain,      // "(" exactly argument_count expressions ")"; none and no parentheses for 0
  kCount,      // COUNT "(" ( "*" | expression ) ")"
  kCast,       // CAST "(" expression AS data-type ")"
  kExtract,    // EXTRACT "(" part FROM expression ")"
  kPick,       // PICK "(" expression FROM search-condition ")"
  kSubstring,  // SUBSTRING "(" expression FROM expression [ FOR expression ] ")"
  kTrim,       // TRIM "(" [ ( BOTH | LEADING | TRAILING ) [ string ] FROM ] expression ")"
};

struct FunctionName {
  std::u16string_view name;  // upper case, as printed
  FunctionSyntax syntax;
  SqlFunction function;  // for kCast: unused
  int argument_count;    // for kPlain
};

// The entry of one of the 35 SQL function names, in any letter case.
const FunctionName* FindFunctionName(std::u16string_view name);
// The printed name of a function number: "MAX", "EXTRACT", "TRIM", ...
std::u16string_view SqlFunctionName(SqlFunction function);
// MAX, MIN, MAXN, MINN, FIRST, LAST, AVG, SUM, COUNT and PICK.
bool IsAggregate(SqlFunction function);

// The EXTRACT parts ("year", "month", "day", "weekday", "weekdayname", "week", "hour",
// "minute", "second", "millisecond", any letter case) and their function numbers.
std::optional<SqlFunction> FindExtractPart(std::u16string_view part);
// The part's name as printed, upper case ("YEAR"); empty for a number that is no part.
std::u16string_view ExtractPartName(SqlFunction function);

// ---------------------------------------------------------------------------------------
// Encryption names of the ENCRYPTION table option

// "Default" 0, "None" 1, "Protection" 2, "Classic" and "Fast" 3, "Blowfish" 5, "AES" and
// "Rijndael" 6, in any letter case. "Fast" selects the method of "Classic" (3), as the
// dialect has always done; method 4 has no name here.
std::optional<storage::EncryptionKind> FindEncryptionName(std::u16string_view name);
// The first name of a method ("Classic" for 3, "AES" for 6); empty for method 4.
std::u16string_view EncryptionName(storage::EncryptionKind method);

}  // namespace db::sql
