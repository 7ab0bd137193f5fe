/*
 * Holds the dialect's fixed vocabularies as constant tables: reserved words, type names, function
 * names, EXTRACT parts and encryption names. Lookups by name for words, types, functions and parts
 * go through a WordIndex, an open-addressing hash table over a table's entries built at compile
 * time. The reverse lookups from a kind back to its name scan the tables in order, so where
 * several names share a kind the first one listed is returned. Names compare case-insensitively
 * for ASCII letters only.
 */
#include "db/sql/dialect.h"

#include <array>
#include <cstdint>

namespace db::sql {
namespace {

// Only a to z are shifted; every other code unit, including non-ASCII letters, passes unchanged,
// so lookups fold ASCII case only.
constexpr char16_t AsciiUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// Word lookups hash the length and three A-Z upper-cased letters of a word into an
// open-addressing table built at compile time; the lexer asks for every word it reads, so
// this must be cheap. Collisions only cost a probe.
constexpr std::uint32_t WordHash(std::u16string_view word) {
  // An empty word hashes to 0, since front() and back() would be undefined on it.
  if (word.empty()) return 0;
  const auto upper = [](char16_t c) { return static_cast<std::uint32_t>(AsciiUpper(c)); };
  // The four products are XORed, with multiplication binding tighter. For SELECT (6 letters) the
  // letters used are S, T and word[3], E. Upper-casing them first makes select and SELECT hash
  // alike, as the case-insensitive comparison in Find needs.
  return static_cast<std::uint32_t>(word.size()) * 0x9E3779B1u ^ upper(word.front()) * 31u ^
         upper(word.back()) * 131u ^ upper(word[word.size() / 2]) * 7u;
}

template <typename Entry, std::size_t N, std::size_t Slots>
class WordIndex {
  // A power-of-two Slots lets a mask replace the modulo. At least twice N slots keep the table at
  // most half full, so every probe run ends at a free slot. N below 256 lets index + 1 fit in a
  // byte.
  static_assert((Slots & (Slots - 1)) == 0 && Slots >= 2 * N && N < 256);

 public:
  constexpr explicit WordIndex(const std::array<Entry, N>& entries) : entries_(entries), slots_{} {
    for (std::size_t i = 0; i < N; ++i) {
      // Linear probing: a taken slot passes the entry on to the next one, wrapping at Slots.
      std::size_t slot = WordHash(entries[i].name) & (Slots - 1);
      while (slots_[slot] != 0) slot = (slot + 1) & (Slots - 1);
      slots_[slot] = static_cast<std::uint8_t>(i + 1);
    }
  }

  const Entry* Find(std::u16string_view word) const {
    for (std::size_t slot = WordHash(word) & (Slots - 1); slots_[slot] != 0;
         slot = (slot + 1) & (Slots - 1)) {
      // A hash match proves nothing, so each occupied slot's entry is compared by name; the search
      // ends unmatched at the first free slot.
      const Entry& entry = entries_[slots_[slot] - 1];
      if (EqualsIgnoringAsciiCase(entry.name, word)) return &entry;
    }
    return nullptr;
  }

 private:
  // Refers to the constant array the index was built from, which must outlive the index; the
  // namespace-scope constexpr tables here do.
  const std::array<Entry, N>& entries_;
  std::array<std::uint8_t, Slots> slots_;  // entry index + 1; 0 is a free slot
};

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

// With 256 slots the static_assert requires kReservedWordCount to be at most 128. ASCENDING and
// DESCENDING share kAsc and kDesc with ASC and DESC.
constexpr WordIndex<WordEntry, kReservedWordCount, 256> kReservedWordIndex(kReservedWords);

// Indexed by a kind minus TokenKind::kIdentifier, so the order must follow the order of the token
// classes in TokenKind.
constexpr std::array<std::u16string_view, 6> kClassNames = {
    u"<identifier>", u"<column or table name>", u"<string>",
    u"<number>",     u"<end of statement>",     u"<data type>"};

// Indexed by a kind minus TokenKind::kLeftParenthesis, in TokenKind's symbol order.
constexpr std::array<std::u16string_view, 18> kSymbolNames = {u"(", u")",  u",", u";",  u"*", u".",
                                                              u"=", u"!=", u"+", u"-",  u"/", u"!",
                                                              u">", u">=", u"<", u"<=", u"|", u":"};

struct TypeEntry {
  std::u16string_view name;
  SqlType type;
};

// DECIMAL, DOUBLE and REAL map to the same type as FLOAT, which is why 24 names lead to the 21
// entries of kTypeInfo.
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
constexpr WordIndex<TypeEntry, 24, 64> kTypeNameIndex(kTypeNames);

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

// CAST shares kMax with MAX, and SqlFunctionName skips entries of cast syntax so that kMax prints
// as MAX. EXTRACT is listed under kExtractYear and TRIM under kTrimBoth, and the other parts and
// trim forms are named in SqlFunctionName.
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
constexpr WordIndex<FunctionName, 35, 128> kFunctionNameIndex(kFunctionNames);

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
constexpr WordIndex<PartEntry, 10, 32> kExtractPartIndex(kExtractParts);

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

// Differing lengths fail at once; otherwise code units compare after ASCII upper-casing, so a
// non-ASCII letter and its capital differ.
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// Reserved words occupy the kinds below kIdentifier, the word classes the kinds from kIdentifier
// up to kLeftParenthesis, and the symbols those from kLeftParenthesis on.
std::u16string_view TokenKindName(TokenKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  if (index < static_cast<std::size_t>(TokenKind::kIdentifier)) {
    // Returns the first entry of the kind, so kAsc prints as ASC rather than ASCENDING.
    for (const WordEntry& word : kReservedWords)
      if (word.kind == kind) return word.name;
  }
  const std::size_t first_class = static_cast<std::size_t>(TokenKind::kIdentifier);
  const std::size_t first_symbol = static_cast<std::size_t>(TokenKind::kLeftParenthesis);
  if (index < first_symbol) return kClassNames[index - first_class];
  return kSymbolNames[index - first_symbol];
}

// Relies on the reserved-word kinds being numbered before kIdentifier.
bool IsReservedWordKind(TokenKind kind) { return kind < TokenKind::kIdentifier; }

std::optional<TokenKind> FindReservedWord(std::u16string_view text) {
  // The longest reserved words (CORRESPONDING, FULLTEXTINDEX) have 13 letters.
  if (text.size() < 2 || text.size() > 13) return std::nullopt;
  const WordEntry* entry = kReservedWordIndex.Find(text);
  if (entry == nullptr) return std::nullopt;
  return entry->kind;
}

std::optional<SqlType> FindSqlType(std::u16string_view name) {
  const TypeEntry* entry = kTypeNameIndex.Find(name);
  if (entry == nullptr) return std::nullopt;
  return entry->type;
}

std::u16string_view SqlTypeName(SqlType type) {
  // Indexes kTypeInfo by the enum's value, so kTypeInfo's order must follow SqlType; kFloat prints
  // as FLOAT whichever synonym was written.
  return kTypeInfo[static_cast<std::size_t>(type)].name;
}

ColumnType ColumnTypeOf(SqlType type) {
  // CHAR and VARCHAR both give kString, and WCHAR and VARWCHAR both give kWideString.
  return kTypeInfo[static_cast<std::size_t>(type)].column_type;
}

const FunctionName* FindFunctionName(std::u16string_view name) {
  return kFunctionNameIndex.Find(name);
}

std::u16string_view SqlFunctionName(SqlFunction function) {
  // Every extract function in the range from kExtractYear to kExtractWeek prints as EXTRACT, since
  // only kExtractYear appears in kFunctionNames.
  if (function >= F::kExtractYear && function <= F::kExtractWeek) return u"EXTRACT";
  // Only kTrimBoth has an entry, so the other TRIM forms are caught here.
  if (function == F::kTrimLeading || function == F::kTrimTrailing) return u"TRIM";
  for (const FunctionName& entry : kFunctionNames)
    if (entry.syntax != S::kCast && entry.function == function) return entry.name;
  // A function with no name yields an empty view.
  return {};
}

bool IsAggregate(SqlFunction function) {
  // Ten functions count as aggregates, including FIRST, LAST, PICK, MAXN and MINN; any other
  // returns false.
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
  // Part names compare case-insensitively, so year finds kExtractYear.
  const PartEntry* entry = kExtractPartIndex.Find(part);
  if (entry == nullptr) return std::nullopt;
  return entry->function;
}

std::u16string_view ExtractPartName(SqlFunction function) {
  for (const PartEntry& entry : kExtractParts)
    if (entry.function == function) return entry.name;
  return {};
}

std::optional<storage::EncryptionKind> FindEncryptionName(std::u16string_view name) {
  // The eight names are scanned in order, case-insensitively: fast gives kClassic and aes gives
  // kRijndael.
  for (const EncryptionEntry& entry : kEncryptionNames)
    if (EqualsIgnoringAsciiCase(entry.name, name)) return entry.method;
  return std::nullopt;
}

std::u16string_view EncryptionName(storage::EncryptionKind method) {
  // The first matching name wins, so kClassic prints as Classic and kRijndael as AES.
  for (const EncryptionEntry& entry : kEncryptionNames)
    if (entry.method == method) return entry.name;
  return {};
}

}  // namespace db::sql
