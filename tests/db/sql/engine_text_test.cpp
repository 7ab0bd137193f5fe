/*
 * Tests EngineText, which writes a parsed SQL condition or expression in the engine's own
 * expression language, and AppendEngineString, which quotes string constants for it. Condition
 * parses SQL and EngineTextOf translates it. EngineValue compiles engine text against Scope's
 * fixed columns and evaluates it on an all-NULL record, so constants can be read back. The tests
 * check each translation's text and whether the engine compiles it, and the errors for what cannot
 * be said. They also check that quoted strings and prepared constants read back as the same
 * values. SameRecordsTest checks that a cursor with the translated text selects the same records
 * as the SQL evaluator with the condition.
 */
#include "db/sql/engine_text/engine_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/engine/condition.h"
#include "db/engine/cursor.h"
#include "db/engine/local_session.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "db/sql/binder/record_context.h"
#include "db/sql/evaluator/prepared.h"
#include "db/sql/parser/parser.h"
#include "db/time_stamp.h"
#include "tests/support/error_of.h"
#include "tests/support/scratch_directory.h"

namespace db::sql {
namespace {

// Parses the whole text as one search condition, ending at the end of the statement.
std::unique_ptr<SearchCondition> Condition(std::string_view sql) {
  return Parser().ParseSearchCondition(Utf8ToUtf16(sql), TextEnd::kEndOfStatement);
}

// Translation failures are thrown as EngineError, which the Errors test catches around this call.
std::string EngineTextOf(std::string_view sql, const EngineTextOptions& options = {}) {
  return Utf16ToUtf8(EngineText(*Condition(sql), options));
}

// The columns the translated conditions name, as the engine's language sees them.
class Scope : public engine::ConditionScope {
 public:
  // A linear search of a fixed list, where a column's number is its position plus one; Preis, for
  // example, is column 3. 't.Name' is listed as a name of its own so that qualified text compiles;
  // any name not in the list is unknown.
  std::optional<engine::ScopeColumn> FindColumn(std::u16string_view name) const override {
    static const std::pair<std::u16string_view, ColumnType> kColumns[] = {
        {u"Name", ColumnType::kString},  {u"Anzahl", ColumnType::kLongInt},
        {u"Preis", ColumnType::kFloat},  {u"Datum", ColumnType::kDate},
        {u"Zeit", ColumnType::kTime},    {u"Stempel", ColumnType::kTimeStamp},
        {u"Flag", ColumnType::kBoolean}, {u"t.Name", ColumnType::kString}};
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
      if (kColumns[i].first == name) return engine::ScopeColumn{i + 1, kColumns[i].second};
    return std::nullopt;
  }
  // No column is found by number and no variable by name.
  std::optional<engine::ScopeColumn> FindColumnNumber(int) const override { return std::nullopt; }
  std::optional<Value> FindVariable(std::u16string_view) const override { return std::nullopt; }
};

// A record whose every column is NULL: enough to evaluate constants.
class NoRecord : public engine::ConditionRecord {
 public:
  // Every column reads as NULL, so only expressions built from constants evaluate to anything
  // else.
  Value ColumnValue(int) const override { return Value(); }
};

// Compile throws on text it cannot read, which the Translations test relies on through ErrorOf.
// The result is evaluated with a default evaluation context.
Value EngineValue(std::u16string_view text) {
  return engine::CompiledExpression::Compile(text, Scope())
      ->Evaluate(NoRecord(), engine::EvaluationContext{});
}

// ---------------------------------------------------------------------------------------
// Every translation: the SQL condition, its engine-language text, and whether the engine's
// language compiles that text (the functions it lacks, and the aggregates, do not).

struct Translation {
  const char* sql;
  const char* engine;
  // Defaults to true; only the MAKETIMEX and MAKEDATETIMEX entries set it false.
  bool compiles = true;
};

// Rules the table traces. Columns go into braces, and double-quoted names lose their quotes. A
// string with a single quote is double-quoted, and one with both kinds is split into pieces joined
// with +. Times gain seconds and milliseconds, and timestamps join date and time with '_'. ||
// becomes +, BETWEEN becomes VON...BIS, and IN becomes a bracketed list. LIKE's % and _ become *
// and ?, while an escaped % stays literal. IS NULL becomes IsUndef, '= NULL' becomes NOT of the
// operand, and '<> NULL' the bare operand. EXISTS becomes Exists(1). CASE becomes nested
// Choice(Sel(...)) calls that end in NULL when there is no ELSE.
const Translation kTranslations[] = {
    // Operands and quoting
    {"Name = 'Meier'", "{Name} = 'Meier'"},
    {"Name = 'O''Brien'", "{Name} = \"O'Brien\""},
    {"Name = 'a''b\"c'", "{Name} = \"a'b\"+'\"c'"},
    {"Name <> ''", "{Name} <> ''"},
    {"t.Name = 'x'", "{t.Name} = 'x'"},
    {"\"Name\" = 'x'", "{Name} = 'x'"},
    {"Anzahl > -5", "{Anzahl} > -5"},
    {"Preis <= 3.25", "{Preis} <= 3.25"},
    {"Preis > 2.0", "{Preis} > 2.0"},
    {"Datum >= 01.02.2005", "{Datum} >= 01.02.2005"},
    {"Zeit < 12:30", "{Zeit} < 12:30:00.000"},
    {"Stempel > 31.12.2004_12:30", "{Stempel} > 31.12.2004_12:30:00.000"},
    {"Datum = DATE '2005-02-01'", "{Datum} = 01.02.2005"},
    {"Zeit = TIME '7:05'", "{Zeit} = 07:05:00.000"},
    {"Stempel = TIMESTAMP '1.2.2005 7:05'", "{Stempel} = 01.02.2005_07:05:00.000"},
    {"Flag = TRUE", "{Flag} = True"},
    {"Flag <> FALSE", "{Flag} <> False"},
    // Conditions
    {"Anzahl = 1 AND (Preis > 2 OR NOT Name = 'x')",
     "{Anzahl} = 1 AND ({Preis} > 2 OR NOT {Name} = 'x')"},
    {"Anzahl * 2 + 1 > Preis / 4 - (Anzahl - 1)",
     "{Anzahl} * 2 + 1 > {Preis} / 4 - ({Anzahl} - 1)"},
    {"Name || 'x' = 'Mx'", "{Name} + 'x' = 'Mx'"},
    {"Anzahl BETWEEN 1 AND 3", "{Anzahl} VON 1 BIS 3"},
    {"Anzahl NOT BETWEEN 1 AND 3", "NOT {Anzahl} VON 1 BIS 3"},
    {"Anzahl IN (1, 2, 3)", "{Anzahl} in [1, 2, 3]"},
    {"Preis NOT IN (1.5, 2)", "NOT {Preis} in [1.5, 2]"},
    {"Name LIKE 'Me%_r'", "{Name} LIKE 'Me*?r'"},
    {"Name NOT LIKE '%''%'", "NOT {Name} LIKE \"*'*\""},
    {"Name LIKE 'a!%b%' ESCAPE '!'", "{Name} LIKE 'a%b*'"},
    {"Name LIKE Name", "{Name} LIKE {Name}"},
    {"Name HAS 'ei'", "{Name} HAS 'ei'"},
    {"Name IS NULL", "IsUndef({Name})"},
    {"Name IS NOT NULL", "NOT IsUndef ({Name})"},
    {"NOT Name IS NULL", "NOT IsUndef({Name})"},
    {"EXISTS (SELECT * FROM t)", "Exists(1)"},
    {"NOT EXISTS (SELECT * FROM t)", "NOT Exists(1)"},
    {"Name = NULL", "NOT {Name}"},
    {"NULL = Anzahl + 1", "NOT {Anzahl} + 1"},
    {"Name <> NULL", "{Name}"},
    {"CASE WHEN Anzahl > 1 THEN 'a' WHEN Anzahl > 0 THEN 'b' END = 'a'",
     "Choice(Sel({Anzahl} > 1), 'a', Choice(Sel({Anzahl} > 0), 'b', NULL)) = 'a'"},
    {"CASE Anzahl WHEN 1 THEN 'a' ELSE 'c' END = 'c'", "Choice(Sel({Anzahl} = 1), 'a', 'c') = 'c'"},
    {"-CASE WHEN Flag = TRUE THEN 1 ELSE 2 END < 0", "-Choice(Sel({Flag} = True), 1, 2) < 0"},
    // Functions
    {"EXTRACT(YEAR FROM Datum) = 2005 AND EXTRACT(MONTH FROM Datum) = 2 AND "
     "EXTRACT(DAY FROM Datum) = 1",
     "Year({Datum}) = 2005 AND Month({Datum}) = 2 AND DAY({Datum}) = 1"},
    {"EXTRACT(WEEKDAY FROM Datum) = EXTRACT(WEEK FROM Datum)",
     "WeekDayNo({Datum}) = Week({Datum})"},
    {"EXTRACT(HOUR FROM Stempel) + EXTRACT(MINUTE FROM Zeit) + EXTRACT(SECOND FROM Zeit) + "
     "EXTRACT(MILLISECOND FROM Zeit) > 0",
     "Hour({Stempel}) + Minute({Zeit}) + Second({Zeit}) + Millisecond({Zeit}) > 0"},
    {"CEILING(Preis) > FLOOR(Preis) + INT(Preis) + FRAC(Preis)",
     "Ceil({Preis}) > Floor({Preis}) + Int({Preis}) + Frac({Preis})"},
    {"SQRT(Preis) + LOG(Preis) + EXP(Preis) + SIN(Preis) + COS(Preis) + ARCTAN(Preis) > 1",
     "Sqrt({Preis}) + Log({Preis}) + Exp({Preis}) + Sin({Preis}) + Cos({Preis}) + "
     "ArcTan({Preis}) > 1"},
    {"SUBSTRING(Name FROM 2 FOR 3) = 'eie'",
     "LeftStr(RightStr({Name}, Length({Name}) - 2 + 1), 3) = 'eie'"},
    {"SUBSTRING(Name FROM Anzahl) = 'r'", "RightStr({Name}, Length({Name}) - {Anzahl} + 1) = 'r'"},
    {"TRIM(Name) = 'x' OR TRIM(LEADING FROM Name) = 'x' OR TRIM(TRAILING ' ' FROM Name) = 'x'",
     "LTrim(RTrim({Name})) = 'x' OR LTrim({Name}) = 'x' OR RTrim({Name}) = 'x'"},
    {"LEN(Name) = CHAR_LENGTH(Name)", "Length({Name}) = Length({Name})"},
    {"Datum <= CURRENT_DATE AND Zeit <= CURRENT_TIME AND Stempel <= CURRENT_TIMESTAMP",
     "{Datum} <= Today AND {Zeit} <= Now AND {Stempel} <= CombineDateTime(Today, Now)"},
    {"MAKEDATEX(2005, 2, 1) = Datum", "MakeDate(2005, 2, 1) = {Datum}"},
    {"MAKETIMEX(7, 5, 0, 0) = Zeit", "MakeTime(7, 5, 0, 0) = {Zeit}", false},
    {"MAKEDATETIMEX(2005, 2, 1, 7, 5, 0, 0) = Stempel",
     "MakeDateTime(2005, 2, 1, 7, 5, 0, 0) = {Stempel}", false},
    {"EXTRACT(WEEKDAYNAME FROM Datum) = 1", "DayOfWeek({Datum}) = 1"},
};

// Each entry's text must match exactly and then compile against Scope. ErrorOf returns 0 when
// nothing is thrown, and that result must agree with the entry's compiles flag.
TEST(EngineTextTest, Translations) {
  for (const Translation& entry : kTranslations) {
    SCOPED_TRACE(entry.sql);
    const std::string text = EngineTextOf(entry.sql);
    EXPECT_EQ(text, entry.engine);
    const int error =
        ErrorOf([&] { engine::CompiledExpression::Compile(Utf8ToUtf16(text), Scope()); });
    EXPECT_EQ(error == 0, entry.compiles) << "error " << error;
  }
}

// Unary minus and plus, and the parentheses around a sum, are written as given.
TEST(EngineTextTest, Expressions) {
  EXPECT_EQ(Utf16ToUtf8(EngineText(
                *Parser().ParseExpression(u"-(Anzahl + 1) * +2", TextEnd::kEndOfStatement))),
            "-({Anzahl} + 1) * +2");
}

// unqualified_columns drops the table prefix. With exists_placeholder off, EXISTS has no
// translation and raises kErrText instead of becoming Exists(1).
TEST(EngineTextTest, Options) {
  EXPECT_EQ(EngineTextOf("t.Name = 'x' AND Anzahl = 1", {.unqualified_columns = true}),
            "{Name} = 'x' AND {Anzahl} = 1");
  EXPECT_EQ(
      ErrorOf([] { EngineTextOf("EXISTS (SELECT * FROM t)", {.exists_placeholder = false}); }),
      kErrText);
}

// What the engine's language cannot say, and the comparisons with NULL it has no form for.
TEST(EngineTextTest, Errors) {
  // Each statement with the error number it must raise and, where not nullptr, the exact
  // description, which quotes the SQL part that cannot be written. With ESCAPE, a pattern holding
  // * or ?, or a pattern that is not a constant, is refused. Ordering comparisons with NULL give
  // kErrTypeMismatch, and an unbound :p gives kErrNoValue. Date, time and timestamp texts that are
  // not valid give their own errors.
  const struct {
    const char* sql;
    int error;
    const char* text;
  } kErrors[] = {
      {"Anzahl DIV 2 = 1", kErrText,
       "Anzahl DIV 2 cannot be written in the engine's expression language"},
      {"Anzahl MOD 2 = 1", kErrText, nullptr},
      {"UPPER(Name) = 'X'", kErrText,
       "UPPER(Name) cannot be written in the engine's expression "
       "language"},
      {"LOWER(Name) = 'x'", kErrText, nullptr},
      {"CAST(Anzahl AS VARCHAR(5)) = '1'", kErrText, nullptr},
      {"TRIM(BOTH 'x' FROM Name) = 'a'", kErrText, nullptr},
      {"Anzahl IN (SELECT Anzahl FROM t)", kErrText, nullptr},
      {"Anzahl > ALL (SELECT Anzahl FROM t)", kErrText, nullptr},
      {"Anzahl = (SELECT MAX(Anzahl) FROM t)", kErrText, nullptr},
      {"CONTAINS('x' IN *)", kErrText, nullptr},
      {"COUNT(*) > 1", kErrText, "COUNT(*) cannot be written in the engine's expression language"},
      {"MAX(Anzahl) + SUM(Preis) > 1", kErrText, nullptr},
      {"FULLTEXTRANK('x', 1) > 0", kErrText,
       "FULLTEXTRANK('x', 1) cannot be written in the engine's expression language"},
      {"Name LIKE 'a*%' ESCAPE '!'", kErrText, nullptr},
      {"Name LIKE 'a!?' ESCAPE '!'", kErrText, nullptr},
      {"Name LIKE Name ESCAPE '!'", kErrText, nullptr},
      {"Anzahl < NULL", kErrTypeMismatch, "NULL <"},
      {"NULL >= Anzahl", kErrTypeMismatch, "NULL >="},
      {"Anzahl = :p", kErrNoValue, ":p"},
      {"Datum = DATE '31.04.2005'", kErrInvalidDate, "31.04.2005"},
      {"Zeit = TIME '25:00'", kErrInvalidTime, "25:00"},
      {"Stempel = TIMESTAMP 'x'", kErrInvalidTimestamp, "x"},
  };
  // Each entry must throw; reaching ADD_FAILURE means the translation succeeded.
  for (const auto& entry : kErrors) {
    SCOPED_TRACE(entry.sql);
    try {
      EngineTextOf(entry.sql);
      ADD_FAILURE() << "no error";
    } catch (const EngineError& error) {
      EXPECT_EQ(error.number(), entry.error);
      if (entry.text != nullptr) {
        EXPECT_EQ(error.description(), entry.text);
      }
    }
  }
}

// A string constant reads back as the same text, whatever quotes it holds.
TEST(EngineTextTest, QuotingReadsBack) {
  // The quoting rule the table traces. Text without a single quote goes in single quotes, and text
  // with one but no double quote goes in double quotes. Text with both is cut into runs, each in
  // the quote kind it lacks, joined by +. For it's followed by "x", the run up to and including
  // the space is double-quoted, and "x" follows in single quotes.
  const struct {
    std::u16string_view text;
    std::u16string_view quoted;
  } kQuotes[] = {
      {u"", u"''"},
      {u"abc", u"'abc'"},
      {u"it's", u"\"it's\""},
      {u"say \"hi\"", u"'say \"hi\"'"},
      {u"it's \"x\"", u"\"it's \"+'\"x\"'"},
      {u"\"a'", u"'\"a'+\"'\""},
      {u"'\"'\"", u"\"'\"+'\"'+\"'\"+'\"'"},
      {u"a''b\"\"c", u"\"a''b\"+'\"\"c'"},
  };
  for (const auto& entry : kQuotes) {
    SCOPED_TRACE(Utf16ToUtf8(entry.text));
    std::u16string quoted;
    AppendEngineString(quoted, entry.text);
    EXPECT_EQ(quoted, entry.quoted);
    // Compiling the quoted text and evaluating it must give back exactly the original string.
    EXPECT_EQ(EngineValue(quoted), Value::String(std::u16string(entry.text)));
  }
}

// A prepared constant prints its converted value by its type, and the engine's language
// reads that text back as the same value.
TEST(EngineTextTest, PreparedConstants) {
  const std::int32_t day = *DayNumberFromPacked(*PackDate(2005, 2, 1));
  // Worked time: 12:34:56.042 is 12 * 3,600,000 + 34 * 60,000 + 56 * 1,000 + 42 = 45,296,042
  // milliseconds. The timestamp pairs a packed date with these milliseconds, while a time value
  // counts ticks, hence the factor kTicksPerMillisecond below.
  const TimeStamp stamp{*PackDate(2004, 12, 31), 45'296'042};
  // Each constant with its literal kind, text, converted value and result type, the text
  // EngineText must print and, where the engine reads that text as something else, the value it
  // reads. Floats always get a decimal point and never an exponent. 1E21 prints as 1, 21 zeros and
  // .0, and 5E-324 prints as 0., 323 zeros and 5. Booleans print as True, and enums print their
  // value, so gruen with value 2 prints 2. GUID text is single-quoted.
  const struct {
    LiteralKind literal;
    const char16_t* text;
    std::optional<Value> value;
    std::optional<ColumnType> type;
    std::u16string engine;
    std::optional<Value> reads_as;  // when not the value itself
  } kConstants[] = {
      {LiteralKind::kString, u"01.02.2005", Value::Date(day), ColumnType::kDate, u"01.02.2005",
       std::nullopt},
      {LiteralKind::kString, u"12:34:56.042", Value::Time(45'296'042 * kTicksPerMillisecond),
       ColumnType::kTime, u"12:34:56.042", std::nullopt},
      {LiteralKind::kString, u"x", Value::DateTime(stamp), ColumnType::kTimeStamp,
       u"31.12.2004_12:34:56.042", std::nullopt},
      {LiteralKind::kString, u"3", Value::Real(3), ColumnType::kFloat, u"3.0", std::nullopt},
      {LiteralKind::kFloat, u"0.1", Value::Real(0.1), ColumnType::kFloat, u"0.1", std::nullopt},
      {LiteralKind::kFloat, u"1E21", Value::Real(1e21), ColumnType::kFloat,
       u"1" + std::u16string(21, u'0') + u".0", std::nullopt},
      {LiteralKind::kFloat, u"5E-324", Value::Real(5e-324), ColumnType::kFloat,
       u"0." + std::u16string(323, u'0') + u"5", std::nullopt},
      {LiteralKind::kString, u"-2.5", Value::Real(-2.5), ColumnType::kFloat, u"-2.5", std::nullopt},
      {LiteralKind::kString, u"True", Value::Integer(1), ColumnType::kBoolean, u"True",
       std::nullopt},
      {LiteralKind::kString, u"gruen", Value::Integer(2), ColumnType::kEnum, u"2", std::nullopt},
      {LiteralKind::kInteger, u"7", Value::Integer(7), ColumnType::kHugeInt, u"7", std::nullopt},
      {LiteralKind::kString, u"x'y", Value::String(u"x'y"), ColumnType::kChar, u"\"x'y\"",
       std::nullopt},
      {LiteralKind::kString, u"{0}", Value::String(u"{0}"), ColumnType::kGuid, u"'{0}'",
       std::nullopt},
      // An empty text is no value unless the type is String or WideString.
      {LiteralKind::kString, u"", Value::String(u""), ColumnType::kString, u"''", std::nullopt},
      {LiteralKind::kString, u"", Value::String(u""), ColumnType::kWideString, u"''", std::nullopt},
      {LiteralKind::kString, u"", Value(), ColumnType::kDate, u"null", std::nullopt},
      {LiteralKind::kString, u"", Value::String(u""), ColumnType::kChar, u"null", Value()},
      {LiteralKind::kString, u"", Value::String(u""), ColumnType::kMemo, u"null", Value()},
      {LiteralKind::kNull, u"NULL", Value(), std::nullopt, u"null", std::nullopt},
  };
  for (const auto& entry : kConstants) {
    SCOPED_TRACE(Utf16ToUtf8(entry.engine));
    // The result type is set after construction and decides how the value prints. The constant is
    // then wrapped alone in an Expression.
    ConstantFactor constant(entry.literal, entry.text, entry.value);
    constant.result_type = entry.type;
    const std::u16string text = EngineText(Expression(MakeOwned<ConstantFactor>(constant)));
    EXPECT_EQ(text, entry.engine);
    // reads_as applies to the empty Char and Memo entries. Their printed null reads back as NULL
    // rather than the empty string they hold.
    EXPECT_EQ(EngineValue(text), entry.reads_as.value_or(*entry.value));
  }
}

// Parameters are bound by pointing a ParameterFactor at an optional Value, whose address is all
// that is stored, so both values must outlive the EngineText call. factors[0] is the LIKE and
// factors[1] the comparison, each with its parameter on the right. The printed pattern Me% becomes
// 'Me*', and the integer prints as 4.
TEST(EngineTextTest, BoundParameterPrintsItsValue) {
  const std::optional<Value> slot = Value::String(u"Me%");
  std::unique_ptr<SearchCondition> condition = Condition("Name LIKE :muster AND Anzahl = :n");
  const std::optional<Value> number = Value::Integer(4);
  BooleanTerm& term = condition->terms[0];
  dynamic_cast<ParameterFactor&>(*term.factors[0]->right->SingleFactor()).value = &slot;
  dynamic_cast<ParameterFactor&>(*term.factors[1]->right->SingleFactor()).value = &number;
  EXPECT_EQ(EngineText(*condition), u"{Name} LIKE 'Me*' AND {Anzahl} = 4");
}

// ---------------------------------------------------------------------------------------
// The engine's language selects the same records with the text of a prepared condition as
// the SQL evaluator does with the condition itself, NULLs and letter case included.

class SameRecordsTest : public ::testing::Test {
 protected:
  // Builds posten with eight columns and six records, numbered 1 to 6 in order. Values go to
  // columns 2 to 8, leaving Id to InitRecord. Record 4 is NULL everywhere, record 5 holds both
  // quote kinds and record 6 an empty Name, so NULL handling, quoting and empty strings are
  // compared too.
  void SetUp() override {
    ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
    engine::TableDefinition definition;
    definition.columns = {{"Id", 9, 1, 0, "", ""},
                          {"Name", 1, 20, kColumnAcceptsNull, "", ""},
                          {"Anzahl", 16, 0, kColumnAcceptsNull, "", ""},
                          {"Preis", 3, 2, kColumnAcceptsNull, "", ""},
                          {"Datum", 6, 0, 0, "", ""},
                          {"Zeit", 13, 4, kColumnAcceptsNull, "", ""},
                          {"Stempel", 17, 0, kColumnAcceptsNull, "", ""},
                          {"Flag", 5, 0, kColumnAcceptsNull, "", ""}};
    ASSERT_EQ(session_.CreateTable("posten", definition), 0);
    relation_ = session_.OpenTable("posten");
    ASSERT_GT(relation_, 0);
    table_ = session_.TableAt(relation_);
    const auto date = [](int y, int m, int d) {
      return Value::Date(*DayNumberFromPacked(*PackDate(y, m, d)));
    };
    // Time values count ticks: time(9, 30) is 570 minutes, or 34,200,000 milliseconds, times
    // kTicksPerMillisecond. A timestamp holds its time part in plain milliseconds, so stamp(...,
    // 9) carries 32,400,000.
    const auto time = [](int h, int n) {
      return Value::Time((h * 60 + n) * 60'000 * kTicksPerMillisecond);
    };
    const auto stamp = [](int y, int m, int d, int h) {
      return Value::DateTime({*PackDate(y, m, d), h * 3'600'000});
    };
    const std::vector<std::vector<Value>> rows = {
        {Value::String(u"Meier"), Value::Integer(1), Value::Real(2.5), date(2005, 2, 1),
         time(9, 30), stamp(2005, 2, 1, 9), Value::Integer(1)},
        {Value::String(u"meier"), Value::Integer(3), Value::Real(1.75), date(2005, 3, 7),
         time(12, 0), stamp(2005, 3, 7, 12), Value::Integer(0)},
        {Value::String(u"Mueller"), Value::Integer(5), Value::Real(3.0), date(2004, 12, 31),
         time(18, 45), stamp(2004, 12, 31, 18), Value()},
        {Value(), Value(), Value(), Value(), Value(), Value(), Value()},
        {Value::String(u"O'Brien \"Bob\""), Value::Integer(4), Value::Real(-1.5), date(2006, 1, 9),
         time(0, 5), stamp(2006, 1, 9, 0), Value::Integer(1)},
        {Value::String(u""), Value::Integer(0), Value::Real(0), date(2005, 3, 1), time(23, 59),
         stamp(2005, 3, 1, 23), Value::Integer(0)},
    };
    for (const std::vector<Value>& row : rows) {
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table_->record_size()));
      table_->InitRecord(buffer);
      for (std::size_t i = 0; i < row.size(); ++i)
        WriteColumn(*table_->Column(static_cast<int>(i) + 2), buffer, row[i]);
      table_->AddRecord(buffer);
    }
  }

  // The records the SQL evaluator lets through, and the engine-language text of the bound
  // condition.
  std::vector<std::int32_t> SqlRecords(std::string_view sql, std::u16string& engine_text) {
    // Prepare binds the condition to the table's columns through the context before EngineText is
    // taken, so the text belongs to the bound condition. unqualified_columns keeps table prefixes
    // out of the cursor's text. Each record from 1 to RecordCount is read and set into the context
    // before Qualifies is asked.
    std::unique_ptr<SearchCondition> condition = Condition(sql);
    RecordContext context(table_->columns(), u"posten");
    PrepareOptions options;
    options.context = &context;
    const PreparedCondition prepared = PreparedCondition::Prepare(*condition, options);
    engine_text = EngineText(*condition, {.unqualified_columns = true});
    std::vector<std::int32_t> records;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table_->record_size()));
    for (std::int32_t record = 1; record <= table_->RecordCount(); ++record) {
      table_->ReadRecord(record, buffer);
      context.SetRecord(buffer);
      if (prepared.Qualifies(context)) records.push_back(record);
    }
    return records;
  }

  // The records a cursor selects with an engine-language condition, comparing letter case
  // as SQL's WHERE does.
  std::vector<std::int32_t> EngineRecords(std::u16string_view text) {
    // Only SelectMode::kAdd is passed, without kSelectCaseInsensitive, so records 1 and 2 differ
    // here just as they do in SQL. A negative result is reported with the session's last error.
    engine::Cursor cursor(session_, relation_, "c");
    EXPECT_GE(cursor.Select(text, static_cast<std::uint32_t>(engine::SelectMode::kAdd)), 0)
        << session_.services().last_error().Message();
    std::vector<std::int32_t> records = cursor.selection().LiveEntries();
    std::sort(records.begin(), records.end());
    return records;
  }

  test_support::ScratchDirectory scratch_;
  engine::LocalSession session_{1};
  int relation_ = 0;
  engine::Table* table_ = nullptr;
};

// Each condition runs through the SQL evaluator first, which also yields the translated text, and
// then through a cursor with that text. For instance, the equality on Name selects only record 1,
// and Name IS NULL selects only record 4.
TEST_F(SameRecordsTest, EngineTextSelectsWhatSqlSelects) {
  const char* const kConditions[] = {
      "Name = 'Meier'",
      "Name <> 'Meier'",
      "Name > 'M' AND Name < 'n'",
      "Name = ''",
      "Name = 'O''Brien \"Bob\"'",
      "Name LIKE 'M%r'",
      "Name LIKE '%e_'",
      "Name NOT LIKE 'M%'",
      "Name LIKE ''",
      "Name HAS 'ei'",
      "Name IS NULL",
      "Name IS NOT NULL AND NOT Anzahl IS NULL",
      "Anzahl BETWEEN 2 AND 4",
      "Anzahl NOT BETWEEN 2 AND 4",
      "Anzahl IN (1, 3, 5)",
      "NOT Anzahl IN (1, 3)",
      "Anzahl * 2 + 1 > 6",
      "Preis / 2 >= 1.25",
      "Anzahl - Preis < 0",
      "-Preis > 1",
      "Datum >= '01.03.2005'",
      "Datum < 01.03.2005",
      "Datum - 1 >= 28.02.2005",
      "Zeit > '12:00'",
      "Zeit <= 09:30",
      "Stempel BETWEEN '1.1.2005' AND '31.12.2005 23:59'",
      "Stempel > TIMESTAMP '7.3.2005 11:00'",
      "Flag = TRUE",
      "Flag <> FALSE AND Anzahl > 1",
      "(Anzahl > 2 OR Preis < 2) AND NOT Name = 'x'",
      "NOT (Anzahl > 2 OR Preis < 2)",
      ("CASE WHEN Anzahl > 3 THEN 'gross' WHEN Anzahl > 1 THEN 'mittel' ELSE 'klein' END = "
       "'mittel'"),
      "CASE WHEN Anzahl > 3 THEN 'gross' END IS NULL",
      "EXTRACT(YEAR FROM Datum) = 2005 AND EXTRACT(MONTH FROM Datum) = 3",
      "EXTRACT(DAY FROM Datum) < 5",
      "EXTRACT(WEEKDAY FROM Datum) = 1",
      "EXTRACT(HOUR FROM Stempel) >= 12",
      "SUBSTRING(Name FROM 2 FOR 3) = 'eie'",
      "SUBSTRING(Name FROM 3) = 'ier'",
      "TRIM(Name) = 'Meier'",
      "LEN(Name) > 5",
      "CEILING(Preis) = 3",
      "FLOOR(Preis) = 1",
      "Name || 'x' = 'Meierx'",
      "Datum < CURRENT_DATE",
  };
  for (const char* sql : kConditions) {
    SCOPED_TRACE(sql);
    std::u16string text;
    const std::vector<std::int32_t> expected = SqlRecords(sql, text);
    // The second trace shows the engine text beside the SQL when the record lists differ.
    SCOPED_TRACE(Utf16ToUtf8(text));
    EXPECT_EQ(EngineRecords(text), expected);
  }
}

}  // namespace
}  // namespace db::sql
