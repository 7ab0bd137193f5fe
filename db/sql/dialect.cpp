#include "db/sql/dialect.h"

#include <algorithm>
#include <array>

namespace db::sql {
namespace {

char16_t AsciiUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// Orders texts as their A-Z upper-cased forms; the tables below are sorted this way.
bool LessIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = AsciiUpper(a[i]);
    const char16_t y = AsciiUpper(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Binary search over a table sorted by its upper-case names.
template <typename Entry, std::size_t N>
const Entry* FindInSorted(const std::array<Entry, N>& table, std::u16string_view name) {
  const auto it = std::lower_bound(table.begin(), table.end(), name,
                                   [](const Entry& entry, std::u16string_view key) {
                                     return LessIgnoringAsciiCase(entry.name, key);
                                   });
  if (it == table.end() || !EqualsIgnoringAsciiCase(it->name, name)) return nullptr;
  return &*it;
}

template <typename Entry, std::size_t N>
constexpr bool IsSorted(const std::array<Entry, N>& table) {
  for (std::size_t i = 1; i < N; ++i)
    if (!(table[i - 1].name < table[i].name)) return false;
  return true;
}

struct WordEntry {
  std::u16string_view name;
  TokenKind kind;
};

// The reserved words, in the dialect's order (which is alphabetical but for ENCRYPTION/ELSE
// and DIV/DISTINCT); sorted separately below for the lookup.
constexpr std::array<WordEntry, kReservedWordCount> kReservedWords = {{
    {u"ACTION", TokenKind::kAction},
    {u"ADD", TokenKind::kAdd},
    {u"ALL", TokenKind::kAll},
    {u"ALTER", TokenKind::kAlter},
    {u"AND", TokenKind::kAnd},
    {u"ANY", TokenKind::kAny},
    {u"AS", TokenKind::kAs},
    {u"ASC", TokenKind::kAsc},
    {u"ASCENDING", TokenKind::kAsc},
    {u"AT", TokenKind::kAt},
    {u"BETWEEN", TokenKind::kBetween},
    {u"BOTH", TokenKind::kBoth},
    {u"BY", TokenKind::kBy},
    {u"CASCADE", TokenKind::kCascade},
    {u"CASE", TokenKind::kCase},
    {u"CHECK", TokenKind::kCheck},
    {u"COLUMN", TokenKind::kColumn},
    {u"CONSTRAINT", TokenKind::kConstraint},
    {u"CONTAINING", TokenKind::kContaining},
    {u"CONTAINS", TokenKind::kContains},
    {u"CORRESPONDING", TokenKind::kCorresponding},
    {u"CREATE", TokenKind::kCreate},
    {u"DAT", TokenKind::kDat},
    {u"DEFAULT", TokenKind::kDefault},
    {u"DELETE", TokenKind::kDelete},
    {u"DESC", TokenKind::kDesc},
    {u"DESCENDING", TokenKind::kDesc},
    {u"DICTIONARY", TokenKind::kDictionary},
    {u"DIV", TokenKind::kDiv},
    {u"DISTINCT", TokenKind::kDistinct},
    {u"DROP", TokenKind::kDrop},
    {u"ENCRYPTION", TokenKind::kEncryption},
    {u"ELSE", TokenKind::kElse},
    {u"END", TokenKind::kEnd},
    {u"EXCEPT", TokenKind::kExcept},
    {u"EXISTS", TokenKind::kExists},
    {u"FALSE", TokenKind::kFalse},
    {u"FOR", TokenKind::kFor},
    {u"FOREIGN", TokenKind::kForeign},
    {u"FROM", TokenKind::kFrom},
    {u"FULL", TokenKind::kFull},
    {u"FULLTEXTINDEX", TokenKind::kFulltextIndex},
    {u"GROUP", TokenKind::kGroup},
    {u"HAS", TokenKind::kHas},
    {u"HAVING", TokenKind::kHaving},
    {u"IN", TokenKind::kIn},
    {u"INDEX", TokenKind::kIndex},
    {u"INNER", TokenKind::kInner},
    {u"INSERT", TokenKind::kInsert},
    {u"INTERSECT", TokenKind::kIntersect},
    {u"INTO", TokenKind::kInto},
    {u"IS", TokenKind::kIs},
    {u"JOIN", TokenKind::kJoin},
    {u"KEY", TokenKind::kKey},
    {u"LANGUAGE", TokenKind::kLanguage},
    {u"LEADING", TokenKind::kLeading},
    {u"LEFT", TokenKind::kLeft},
    {u"LEVEL", TokenKind::kLevel},
    {u"LIKE", TokenKind::kLike},
    {u"MOD", TokenKind::kMod},
    {u"MODIFY", TokenKind::kModify},
    {u"NO", TokenKind::kNo},
    {u"NOT", TokenKind::kNot},
    {u"NULL", TokenKind::kNull},
    {u"NUMERIC", TokenKind::kNull},
    {u"ON", TokenKind::kOn},
    {u"OR", TokenKind::kOr},
    {u"ORDER", TokenKind::kOrder},
    {u"OUTER", TokenKind::kOuter},
    {u"PASSWORD", TokenKind::kPassword},
    {u"PRECISION", TokenKind::kPrecision},
    {u"PRIMARY", TokenKind::kPrimary},
    {u"RASTER", TokenKind::kRaster},
    {u"REFERENCES", TokenKind::kReferences},
    {u"RENAME", TokenKind::kRename},
    {u"RIGHT", TokenKind::kRight},
    {u"SELECT", TokenKind::kSelect},
    {u"SET", TokenKind::kSet},
    {u"SOME", TokenKind::kSome},
    {u"STEP", TokenKind::kStep},
    {u"TABLE", TokenKind::kTable},
    {u"THEN", TokenKind::kThen},
    {u"TO", TokenKind::kTo},
    {u"TOP", TokenKind::kTop},
    {u"TRAILING", TokenKind::kTrailing},
    {u"TRUE", TokenKind::kTrue},
    {u"UNION", TokenKind::kUnion},
    {u"UNIQUE", TokenKind::kUnique},
    {u"UPDATE", TokenKind::kUpdate},
    {u"VALUES", TokenKind::kValues},
    {u"WHEN", TokenKind::kWhen},
    {u"WHERE", TokenKind::kWhere},
}};

constexpr std::array<WordEntry, kReservedWordCount> SortedWords() {
  std::array<WordEntry, kReservedWordCount> sorted = kReservedWords;
  std::sort(sorted.begin(), sorted.end(),
            [](const WordEntry& a, const WordEntry& b) { return a.name < b.name; });
  return sorted;
}
constexpr std::array<WordEntry, kReservedWordCount> kSortedReservedWords = SortedWords();

constexpr std::array<std::u16string_view, 6> kClassNames = {
    u"<identifier>", u"<column or table name>", u"<string>",
    u"<number>",     u"<end of statement>",     u"<data type>"};

constexpr std::array<std::u16string_view, 18> kSymbolNames = {u"(", u")",  u",", u";",  u"*", u".",
                                                              u"=", u"!=", u"+", u"-",  u"/", u"!",
                                                              u">", u">=", u"<", u"<=", u"|", u":"};

struct TypeEntry {
  std::u16string_view name;
  SqlType type;
};

constexpr std::array<TypeEntry, 24> kTypeNames = {{
    {u"AUTOINC", SqlType::kAutoInc},
    {u"BIGINT", SqlType::kBigInt},
    {u"BOOLEAN", SqlType::kBoolean},
    {u"BYTE", SqlType::kByte},
    {u"CHAR", SqlType::kChar},
    {u"DATE", SqlType::kDate},
    {u"DECIMAL", SqlType::kFloat},
    {u"DOUBLE", SqlType::kFloat},
    {u"ENUM", SqlType::kEnum},
    {u"FLOAT", SqlType::kFloat},
    {u"GUID", SqlType::kGuid},
    {u"INTEGER", SqlType::kInteger},
    {u"LINK", SqlType::kLink},
    {u"LONGVARBINARY", SqlType::kLongVarBinary},
    {u"LONGVARCHAR", SqlType::kLongVarChar},
    {u"LONGVARWCHAR", SqlType::kLongVarWChar},
    {u"REAL", SqlType::kFloat},
    {u"RELATION", SqlType::kRelation},
    {u"SMALLINT", SqlType::kSmallInt},
    {u"TIME", SqlType::kTime},
    {u"TIMESTAMP", SqlType::kTimeStamp},
    {u"VARCHAR", SqlType::kVarChar},
    {u"VARWCHAR", SqlType::kVarWChar},
    {u"WCHAR", SqlType::kWChar},
}};
static_assert(IsSorted(kTypeNames));

struct TypeInfo {
  std::u16string_view name;
  ColumnType column_type;
};

// Indexed by SqlType.
constexpr std::array<TypeInfo, 21> kTypeInfo = {{
    {u"AUTOINC", ColumnType::kRecordId},  {u"BIGINT", ColumnType::kHugeInt},
    {u"BOOLEAN", ColumnType::kBoolean},   {u"BYTE", ColumnType::kByte},
    {u"CHAR", ColumnType::kString},       {u"DATE", ColumnType::kDate},
    {u"FLOAT", ColumnType::kFloat},       {u"ENUM", ColumnType::kEnum},
    {u"GUID", ColumnType::kGuid},         {u"INTEGER", ColumnType::kLongInt},
    {u"LINK", ColumnType::kLink},         {u"LONGVARBINARY", ColumnType::kBlob},
    {u"LONGVARCHAR", ColumnType::kMemo},  {u"LONGVARWCHAR", ColumnType::kWideMemo},
    {u"RELATION", ColumnType::kRelation}, {u"SMALLINT", ColumnType::kSmallInt},
    {u"TIME", ColumnType::kTime},         {u"TIMESTAMP", ColumnType::kTimeStamp},
    {u"VARCHAR", ColumnType::kString},    {u"VARWCHAR", ColumnType::kWideString},
    {u"WCHAR", ColumnType::kWideString},
}};

using F = SqlFunction;
using S = FunctionSyntax;

constexpr std::array<FunctionName, 35> kFunctionNames = {{
    {u"ARCTAN", S::kPlain, F::kArcTan, 1},
    {u"AVG", S::kPlain, F::kAvg, 1},
    {u"CAST", S::kCast, F::kMax, 0},
    {u"CEILING", S::kPlain, F::kCeiling, 1},
    {u"CHAR_LENGTH", S::kPlain, F::kCharLength, 1},
    {u"COS", S::kPlain, F::kCos, 1},
    {u"COUNT", S::kCount, F::kCount, 1},
    {u"CURRENT_DATE", S::kPlain, F::kCurrentDate, 0},
    {u"CURRENT_TIME", S::kPlain, F::kCurrentTime, 0},
    {u"CURRENT_TIMESTAMP", S::kPlain, F::kCurrentTimestamp, 0},
    {u"EXP", S::kPlain, F::kExp, 1},
    {u"EXTRACT", S::kExtract, F::kExtractYear, 1},
    {u"FIRST", S::kPlain, F::kFirst, 1},
    {u"FLOOR", S::kPlain, F::kFloor, 1},
    {u"FRAC", S::kPlain, F::kFrac, 1},
    {u"FULLTEXTRANK", S::kPlain, F::kFullTextRank, 2},
    {u"INT", S::kPlain, F::kInt, 1},
    {u"LAST", S::kPlain, F::kLast, 1},
    {u"LEN", S::kPlain, F::kLen, 1},
    {u"LOG", S::kPlain, F::kLog, 1},
    {u"LOWER", S::kPlain, F::kLower, 1},
    {u"MAKEDATETIMEX", S::kPlain, F::kMakeDateTimeX, 7},
    {u"MAKEDATEX", S::kPlain, F::kMakeDateX, 3},
    {u"MAKETIMEX", S::kPlain, F::kMakeTimeX, 4},
    {u"MAX", S::kPlain, F::kMax, 1},
    {u"MAXN", S::kPlain, F::kMaxN, 2},
    {u"MIN", S::kPlain, F::kMin, 1},
    {u"MINN", S::kPlain, F::kMinN, 2},
    {u"PICK", S::kPick, F::kPick, 1},
    {u"SIN", S::kPlain, F::kSin, 1},
    {u"SQRT", S::kPlain, F::kSqrt, 1},
    {u"SUBSTRING", S::kSubstring, F::kSubstring, 2},
    {u"SUM", S::kPlain, F::kSum, 1},
    {u"TRIM", S::kTrim, F::kTrimBoth, 1},
    {u"UPPER", S::kPlain, F::kUpper, 1},
}};
static_assert(IsSorted(kFunctionNames));

struct PartEntry {
  std::u16string_view name;
  SqlFunction function;
};

constexpr std::array<PartEntry, 10> kExtractParts = {{
    {u"DAY", F::kExtractDay},
    {u"HOUR", F::kExtractHour},
    {u"MILLISECOND", F::kExtractMillisecond},
    {u"MINUTE", F::kExtractMinute},
    {u"MONTH", F::kExtractMonth},
    {u"SECOND", F::kExtractSecond},
    {u"WEEK", F::kExtractWeek},
    {u"WEEKDAY", F::kExtractWeekday},
    {u"WEEKDAYNAME", F::kExtractWeekdayName},
    {u"YEAR", F::kExtractYear},
}};
static_assert(IsSorted(kExtractParts));

using storage::EncryptionKind;

struct EncryptionEntry {
  std::u16string_view name;
  EncryptionKind method;
};

// In the dialect's order; the first name of a method is the one printed.
constexpr std::array<EncryptionEntry, 8> kEncryptionNames = {{
    {u"Default", EncryptionKind::kDefault},
    {u"None", EncryptionKind::kNone},
    {u"Protection", EncryptionKind::kProtection},
    {u"Classic", EncryptionKind::kClassic},
    {u"Fast", EncryptionKind::kClassic},
    {u"Blowfish", EncryptionKind::kBlowfish},
    {u"AES", EncryptionKind::kRijndael},
    {u"Rijndael", EncryptionKind::kRijndael},
}};

}  // namespace

bool IsSqlWhitespace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

bool IsIdentifierStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'Ä' || c == u'Ö' ||
         c == u'Ü' || c == u'ä' || c == u'ö' || c == u'ü';
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsIdentifierPart(char16_t c) {
  return IsIdentifierStart(c) || IsDigit(c) || c == u'ß' || c == u'-' || c == u'_';
}

bool IsNumberPart(char16_t c) { return IsDigit(c) || c == u'_' || c == u'.' || c == u':'; }

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

std::u16string_view TokenKindName(TokenKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  if (index < static_cast<std::size_t>(TokenKind::kIdentifier)) {
    for (const WordEntry& word : kReservedWords)
      if (word.kind == kind) return word.name;
  }
  const std::size_t first_class = static_cast<std::size_t>(TokenKind::kIdentifier);
  const std::size_t first_symbol = static_cast<std::size_t>(TokenKind::kLeftParenthesis);
  if (index < first_symbol) return kClassNames[index - first_class];
  return kSymbolNames[index - first_symbol];
}

bool IsReservedWordKind(TokenKind kind) { return kind < TokenKind::kIdentifier; }

std::optional<TokenKind> FindReservedWord(std::u16string_view text) {
  // The longest reserved words (CORRESPONDING, FULLTEXTINDEX) have 13 letters.
  if (text.size() < 2 || text.size() > 13) return std::nullopt;
  const WordEntry* entry = FindInSorted(kSortedReservedWords, text);
  if (entry == nullptr) return std::nullopt;
  return entry->kind;
}

std::optional<SqlType> FindSqlType(std::u16string_view name) {
  const TypeEntry* entry = FindInSorted(kTypeNames, name);
  if (entry == nullptr) return std::nullopt;
  return entry->type;
}

std::u16string_view SqlTypeName(SqlType type) {
  return kTypeInfo[static_cast<std::size_t>(type)].name;
}

ColumnType ColumnTypeOf(SqlType type) {
  return kTypeInfo[static_cast<std::size_t>(type)].column_type;
}

const FunctionName* FindFunctionName(std::u16string_view name) {
  return FindInSorted(kFunctionNames, name);
}

std::u16string_view SqlFunctionName(SqlFunction function) {
  if (function >= F::kExtractYear && function <= F::kExtractWeek) return u"EXTRACT";
  if (function == F::kTrimLeading || function == F::kTrimTrailing) return u"TRIM";
  for (const FunctionName& entry : kFunctionNames)
    if (entry.syntax != S::kCast && entry.function == function) return entry.name;
  return {};
}

bool IsAggregate(SqlFunction function) {
  switch (function) {
    case F::kMax:
    case F::kMin:
    case F::kMaxN:
    case F::kMinN:
    case F::kFirst:
    case F::kLast:
    case F::kAvg:
    case F::kSum:
    case F::kCount:
    case F::kPick:
      return true;
    default:
      return false;
  }
}

std::optional<SqlFunction> FindExtractPart(std::u16string_view part) {
  const PartEntry* entry = FindInSorted(kExtractParts, part);
  if (entry == nullptr) return std::nullopt;
  return entry->function;
}

std::u16string_view ExtractPartName(SqlFunction function) {
  for (const PartEntry& entry : kExtractParts)
    if (entry.function == function) return entry.name;
  return {};
}

std::optional<storage::EncryptionKind> FindEncryptionName(std::u16string_view name) {
  for (const EncryptionEntry& entry : kEncryptionNames)
    if (EqualsIgnoringAsciiCase(entry.name, name)) return entry.method;
  return std::nullopt;
}

std::u16string_view EncryptionName(storage::EncryptionKind method) {
  for (const EncryptionEntry& entry : kEncryptionNames)
    if (entry.method == method) return entry.name;
  return {};
}

}  // namespace db::sql
