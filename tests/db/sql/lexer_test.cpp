/*
 * Pins down how the SQL lexer splits text into tokens and how the number-literal reader classifies
 * what the lexer treats as a number. Lex drives a Lexer from the first token to the end token and
 * flattens each token to its kind and UTF-8 text, so cases compare whole token lists, printed
 * through PrintTo on failure. Further tests cover the reserved word table, Save and Restore, the
 * position a ParserError reports for rejected characters, and ReadNumberLiteral's kinds, values
 * and error numbers.
 */
#include "db/sql/parser/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/sql/dialect.h"
#include "db/sql/parser/number_literal.h"
#include "db/sql/parser/parser_error.h"
#include "db/time_stamp.h"

namespace db::sql {
namespace {

// Defaulted equality lets EXPECT_EQ compare whole vectors of tokens.
struct Lexed {
  TokenKind kind;
  std::string text;
  friend bool operator==(const Lexed&, const Lexed&) = default;
};

// gtest finds this overload by argument-dependent lookup and uses it to show tokens as kind name
// and text in failure messages.
void PrintTo(const Lexed& token, std::ostream* out) {
  *out << "{" << Utf16ToUtf8(TokenKindName(token.kind)) << " \"" << token.text << "\"}";
}

// The end token itself is not collected, so a text holding only blanks or comments yields an empty
// list; text stays alive for the whole loop over the lexer.
std::vector<Lexed> Lex(std::string_view sql, bool locale_decimal_point = false) {
  const std::u16string text = Utf8ToUtf16(sql);
  Lexer lexer(text, locale_decimal_point);
  std::vector<Lexed> tokens;
  // Next is called once before the first token is read, and again after each collected token.
  for (lexer.Next(); lexer.token().kind != TokenKind::kEndOfStatement; lexer.Next())
    tokens.push_back({lexer.token().kind, Utf16ToUtf8(lexer.token().Text())});
  return tokens;
}

using K = TokenKind;

struct LexCase {
  const char* sql;
  std::vector<Lexed> tokens;
};

TEST(LexerTest, ReadsEveryKindOfToken) {
  // Notes: a hyphen joined to letters stays inside the identifier, but a free-standing one is
  // kMinus; "||" lexes as kPlus; "1,5" is three tokens in the default mode; an unclosed string,
  // bracket name or block comment runs to the end of text without an error.
  const std::vector<LexCase> cases = {
      // Words: reserved in any case, identifiers as written; a hyphen belongs to the name.
      {"select Select SELECT",
       {{K::kSelect, "select"}, {K::kSelect, "Select"}, {K::kSelect, "SELECT"}}},
      {"a-b a - b a-",
       {{K::kIdentifier, "a-b"},
        {K::kIdentifier, "a"},
        {K::kMinus, "-"},
        {K::kIdentifier, "b"},
        {K::kIdentifier, "a-"}}},
      {"Größe ärger Ü_1",
       {{K::kIdentifier, "Größe"}, {K::kIdentifier, "ärger"}, {K::kIdentifier, "Ü_1"}}},
      // The shared kinds.
      {"ascending descending numeric",
       {{K::kAsc, "ascending"}, {K::kDesc, "descending"}, {K::kNull, "numeric"}}},
      // Data type and function names and ESCAPE are identifiers.
      {"INTEGER COUNT ESCAPE date",
       {{K::kIdentifier, "INTEGER"},
        {K::kIdentifier, "COUNT"},
        {K::kIdentifier, "ESCAPE"},
        {K::kIdentifier, "date"}}},
      // Strings and quoted names: doubled quotes, "]" always closes, $ names.
      {"'it''s' \"a \"\"b\"\"\" [x\"\"y] $from $",
       {{K::kString, "it's"},
        {K::kQuotedName, "a \"b\""},
        {K::kQuotedName, "x\"\"y"},
        {K::kQuotedName, "from"},
        {K::kQuotedName, ""}}},
      {"'never closed", {{K::kString, "never closed"}}},
      {"[open", {{K::kQuotedName, "open"}}},
      // Parameters keep their name without the colon.
      {":v :Kunde-Nr", {{K::kParameter, "v"}, {K::kParameter, "Kunde-Nr"}}},
      // Numbers take digits, "_", "." and ":".
      {"12 1.5 31.12.2004 12:30 31.12.2004_12:30 1.2.3.4",
       {{K::kNumber, "12"},
        {K::kNumber, "1.5"},
        {K::kNumber, "31.12.2004"},
        {K::kNumber, "12:30"},
        {K::kNumber, "31.12.2004_12:30"},
        {K::kNumber, "1.2.3.4"}}},
      {"1,5", {{K::kNumber, "1"}, {K::kComma, ","}, {K::kNumber, "5"}}},
      // Symbols.
      {"( ) , ; * . = + - / ! != <> < <= > >= | ||",
       {{K::kLeftParenthesis, "("},
        {K::kRightParenthesis, ")"},
        {K::kComma, ","},
        {K::kSemicolon, ";"},
        {K::kStar, "*"},
        {K::kDot, "."},
        {K::kEqual, "="},
        {K::kPlus, "+"},
        {K::kMinus, "-"},
        {K::kSlash, "/"},
        {K::kBang, "!"},
        {K::kNotEqual, "!="},
        {K::kNotEqual, "<>"},
        {K::kLess, "<"},
        {K::kLessEqual, "<="},
        {K::kGreater, ">"},
        {K::kGreaterEqual, ">="},
        {K::kBar, "|"},
        {K::kPlus, "||"}}},
      {"a<>b", {{K::kIdentifier, "a"}, {K::kNotEqual, "<>"}, {K::kIdentifier, "b"}}},
      // Comments and whitespace.
      {"a // to the end\r\n\tb /* x\n y */ c /* never closed",
       {{K::kIdentifier, "a"}, {K::kIdentifier, "b"}, {K::kIdentifier, "c"}}},
      {"a/b", {{K::kIdentifier, "a"}, {K::kSlash, "/"}, {K::kIdentifier, "b"}}},
  };
  for (const LexCase& test : cases) EXPECT_EQ(Lex(test.sql), test.tokens) << test.sql;
}

TEST(LexerTest, LocaleDecimalPointLetsNumbersHoldCommas) {
  // With the flag on, a comma between digits belongs to the number, so "1,5" is one token instead
  // of number, comma, number as in the default table.
  EXPECT_EQ(Lex("1,5 x", true), (std::vector<Lexed>{{K::kNumber, "1,5"}, {K::kIdentifier, "x"}}));
}

TEST(LexerTest, EveryReservedWordHasItsKindAndNameInMessages) {
  const std::vector<const char*> words = {
      "ACTION",     "ADD",        "ALL",           "ALTER",      "AND",       "ANY",
      "AS",         "ASC",        "ASCENDING",     "AT",         "BETWEEN",   "BOTH",
      "BY",         "CASCADE",    "CASE",          "CHECK",      "COLUMN",    "CONSTRAINT",
      "CONTAINING", "CONTAINS",   "CORRESPONDING", "CREATE",     "DAT",       "DEFAULT",
      "DELETE",     "DESC",       "DESCENDING",    "DICTIONARY", "DIV",       "DISTINCT",
      "DROP",       "ENCRYPTION", "ELSE",          "END",        "EXCEPT",    "EXISTS",
      "FALSE",      "FOR",        "FOREIGN",       "FROM",       "FULL",      "FULLTEXTINDEX",
      "GROUP",      "HAS",        "HAVING",        "IN",         "INDEX",     "INNER",
      "INSERT",     "INTERSECT",  "INTO",          "IS",         "JOIN",      "KEY",
      "LANGUAGE",   "LEADING",    "LEFT",          "LEVEL",      "LIKE",      "MOD",
      "MODIFY",     "NO",         "NOT",           "NULL",       "NUMERIC",   "ON",
      "OR",         "ORDER",      "OUTER",         "PASSWORD",   "PRECISION", "PRIMARY",
      "RASTER",     "REFERENCES", "RENAME",        "RIGHT",      "SELECT",    "SET",
      "SOME",       "STEP",       "TABLE",         "THEN",       "TO",        "TOP",
      "TRAILING",   "TRUE",       "UNION",         "UNIQUE",     "UPDATE",    "VALUES",
      "WHEN",       "WHERE"};
  // Tying the list to kReservedWordCount makes adding a reserved word without listing it here
  // fail.
  ASSERT_EQ(words.size(), static_cast<std::size_t>(kReservedWordCount));
  for (const char* word : words) {
    const std::u16string text = Utf8ToUtf16(word);
    std::u16string lower = text;
    // OR with 0x20 lower-cases ASCII letters only; every listed word is upper-case ASCII, so this
    // gives the lower-case spelling used to check that lookup ignores case.
    for (char16_t& c : lower) c = static_cast<char16_t>(c | 0x20);
    const std::optional<TokenKind> kind = FindReservedWord(text);
    ASSERT_TRUE(kind.has_value()) << word;
    EXPECT_EQ(FindReservedWord(lower), kind) << word;
    EXPECT_TRUE(IsReservedWordKind(*kind));
    const std::string shown = Utf16ToUtf8(TokenKindName(*kind));
    const std::string_view spelled = word;
    // ASCENDING, DESCENDING and NUMERIC share the kinds of ASC, DESC and NULL, so messages name
    // them by those words.
    if (spelled == "ASCENDING")
      EXPECT_EQ(shown, "ASC");
    else if (spelled == "DESCENDING")
      EXPECT_EQ(shown, "DESC");
    else if (spelled == "NUMERIC")
      EXPECT_EQ(shown, "NULL");
    else
      EXPECT_EQ(shown, spelled);
  }
  // Words that only resemble reserved ones, with extra letters or joined together, and function or
  // type names stay unreserved.
  for (const char* word : {"ESCAPE", "VIEW", "SELECTED", "ORDERBY", "A", "CURRENT_DATE"})
    EXPECT_FALSE(FindReservedWord(Utf8ToUtf16(word)).has_value()) << word;
  EXPECT_EQ(Utf16ToUtf8(TokenKindName(K::kQuotedName)), "<column or table name>");
  EXPECT_EQ(Utf16ToUtf8(TokenKindName(K::kParameter)), ":");
  EXPECT_EQ(Utf16ToUtf8(TokenKindName(K::kNotEqual)), "!=");
}

// Save is taken at "a"; two Next calls reach "*"; after Restore the token is "a" again, and the
// following Next yields ".", which shows the read position was restored along with the current
// token.
TEST(LexerTest, RestoreReturnsToTheSavedToken) {
  const std::u16string text = u"a . * b";
  Lexer lexer(text, false);
  lexer.Next();
  lexer.Save();
  lexer.Next();
  lexer.Next();
  EXPECT_EQ(lexer.token().kind, TokenKind::kStar);
  lexer.Restore();
  EXPECT_EQ(lexer.token().Text(), u"a");
  lexer.Next();
  EXPECT_EQ(lexer.token().kind, TokenKind::kDot);
}

struct LexErrorCase {
  const char* sql;
  int row;
  int column;
  const char* token;
  const char* line;
};

// Expects kErrTokenNotAllowed with a 1-based row and column and the offending line: a CR LF pair
// ends one line, ":" is accepted but a following digit is rejected at its own column, "ß" appears
// inside "Größe" yet is refused at the start of a name, and "]" is refused outside a bracket name.
TEST(LexerTest, UnknownCharactersAreError45AtTheirPosition) {
  const std::vector<LexErrorCase> cases = {
      {"a = ?", 1, 5, "?", "a = ?"},
      {"a\nb = :1", 2, 6, "1", "b = :1"},
      {"x :", 1, 3, ":", "x :"},
      {"a\r\n  # b", 2, 3, "#", "  # b"},
      {"a \xF0\x9F\x98\x80", 1, 3, "\xF0\x9F\x98\x80", "a \xF0\x9F\x98\x80"},
      {"a \xC2\xA0", 1, 3, "\xC2\xA0", "a \xC2\xA0"},
      {"ßx", 1, 1, "ß", "ßx"},
      {"a ] b", 1, 3, "]", "a ] b"},
  };
  for (const LexErrorCase& test : cases) {
    const std::u16string text = Utf8ToUtf16(test.sql);
    Lexer lexer(text, false);
    try {
      for (lexer.Next(); lexer.token().kind != TokenKind::kEndOfStatement; lexer.Next()) {
      }
      // Reaching the end token without a ParserError fails the case.
      ADD_FAILURE() << test.sql << ": no error";
    } catch (const ParserError& error) {
      EXPECT_EQ(error.number(), kErrTokenNotAllowed) << test.sql;
      EXPECT_EQ(error.row(), test.row) << test.sql;
      EXPECT_EQ(error.column(), test.column) << test.sql;
      EXPECT_EQ(Utf16ToUtf8(error.token()), test.token) << test.sql;
      EXPECT_EQ(Utf16ToUtf8(error.line()), test.line) << test.sql;
    }
  }
}

// Converts a calendar date to the day number that Value::Date holds.
std::int32_t Day(int year, int month, int day) { return DayNumber(CalendarDate{year, month, day}); }

// 12:30 is 12.5 × 3,600,000 = 45,000,000 ms and 8:05:03.250 is 28,800,000 + 300,000 + 3,250 =
// 29,103,250 ms, each scaled by kTicksPerMillisecond for Value::Time; one past the int64 maximum
// falls back to Float; dates are day first, so 1.2.2005 is 1 February.
TEST(NumberLiteralTest, ClassifiesByTheCharactersItHolds) {
  struct Case {
    const char* text;
    LiteralKind kind;
    Value value;
  };
  const std::vector<Case> cases = {
      {"12", LiteralKind::kInteger, Value::Integer(12)},
      {"007", LiteralKind::kInteger, Value::Integer(7)},
      {"9223372036854775807", LiteralKind::kInteger, Value::Integer(9223372036854775807)},
      {"9223372036854775808", LiteralKind::kFloat, Value::Real(9223372036854775808.0)},
      {"1.5", LiteralKind::kFloat, Value::Real(1.5)},
      {"1.", LiteralKind::kFloat, Value::Real(1.0)},
      {"31.12.2004", LiteralKind::kDate, Value::Date(Day(2004, 12, 31))},
      {"1.2.2005", LiteralKind::kDate, Value::Date(Day(2005, 2, 1))},
      {"12:30", LiteralKind::kTime, Value::Time(std::int64_t{45'000'000} * kTicksPerMillisecond)},
      {"8:05:03.250", LiteralKind::kTime,
       Value::Time(std::int64_t{29'103'250} * kTicksPerMillisecond)},
      {"31.12.2004_12:30", LiteralKind::kTimeStamp,
       Value::DateTime(TimeStamp{*PackDate(2004, 12, 31), 45'000'000})},
  };
  for (const Case& test : cases) {
    const NumberLiteral literal = ReadNumberLiteral(Utf8ToUtf16(test.text));
    EXPECT_EQ(literal.error, 0) << test.text;
    EXPECT_EQ(literal.kind, test.kind) << test.text;
    EXPECT_EQ(literal.value, test.value) << test.text;
  }
}

// Four dot-separated parts give kErrExpressionIncomplete rather than a date error, a "_" with
// nothing after it gives the timestamp error, and an empty text or trailing letters give
// kErrInvalidNumber.
TEST(NumberLiteralTest, TextsThatAreNoLiteralGiveTheirError) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"1.2.3.4", kErrExpressionIncomplete},
      {"31.13.2004", kErrInvalidDate},
      {"25:00", kErrInvalidTime},
      {"1:2:3:4", kErrInvalidTime},
      {"1_", kErrInvalidTimestamp},
      {"31.12.2004_25:00", kErrInvalidTimestamp},
      {"1.5:3", kErrInvalidTime},
      {"12abc", kErrInvalidNumber},
      {"", kErrInvalidNumber},
      {"1ü", kErrInvalidNumber},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(ReadNumberLiteral(Utf8ToUtf16(text)).error, error) << text;
}

}  // namespace
}  // namespace db::sql
