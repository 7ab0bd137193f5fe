/*
 * Drives the condition engine end to end: each text is compiled against TestScope, then run
 * against TestRecord under a context with a fixed clock and chosen string options. TestScope
 * resolves column names, column numbers and one session variable, and TestRecord supplies one
 * fixed row. Compile must come first, and Test, Evaluate and RateIndex are called on the program
 * it returns. Table tests check three-valued results of Test, values from Evaluate, and the error
 * number raised at compile time or during evaluation. Further tests check type-mismatch
 * descriptions, index ratings and the column list a program reports.
 */
#include "db/engine/condition.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/time_stamp.h"

namespace db::engine {
namespace {

// A small table: name (String), uid (String), anzahl (LongInt), preis (Float), datum (Date),
// zeit (Time), stempel (TimeStamp), aktiv (Boolean), leer (String, NULL), "Fach Name"
// (String); one session variable "Grenze" = 10.
class TestScope : public ConditionScope {
 public:
  // A name matches only when its length is equal and CompareWide returns 0. The column number
  // returned is the array position plus 1, so the first column is number 1.
  std::optional<ScopeColumn> FindColumn(std::u16string_view name) const override {
    for (std::size_t i = 0; i < kColumns.size(); ++i)
      if (name.size() == kColumns[i].name.size() && CompareWide(name, kColumns[i].name) == 0)
        return ScopeColumn{static_cast<int>(i) + 1, kColumns[i].type};
    return std::nullopt;
  }
  // Backs the $3 form. Numbers outside 1..10 give no column, which the error table expects to
  // surface as kErrUnknownIdentifier for $99.
  std::optional<ScopeColumn> FindColumnNumber(int number) const override {
    if (number < 1 || number > static_cast<int>(kColumns.size())) return std::nullopt;
    return ScopeColumn{number, kColumns[static_cast<std::size_t>(number) - 1].type};
  }
  // Only "Grenze" is known, holding the integer 10; any other name gives no variable.
  std::optional<Value> FindVariable(std::u16string_view name) const override {
    if (CompareWide(name, u"Grenze") == 0) return Value::Integer(10);
    return std::nullopt;
  }

  struct Column {
    std::u16string_view name;
    ColumnType type;
  };
  static constexpr std::array<Column, 10> kColumns = {{
      {u"name", ColumnType::kString},
      {u"uid", ColumnType::kString},
      {u"anzahl", ColumnType::kLongInt},
      {u"preis", ColumnType::kFloat},
      {u"datum", ColumnType::kDate},
      {u"zeit", ColumnType::kTime},
      {u"stempel", ColumnType::kTimeStamp},
      {u"aktiv", ColumnType::kBoolean},
      {u"leer", ColumnType::kString},
      {u"Fach Name", ColumnType::kString},
  }};
};

std::int32_t Day(int year, int month, int day) { return DayNumber(CalendarDate{year, month, day}); }

class TestRecord : public ConditionRecord {
 public:
  // Returns the row in column-number order. Column 9 and any unknown number yield the empty Value,
  // which the conditions treat as NULL.
  Value ColumnValue(int number) const override {
    switch (number) {
      case 1:
        return Value::String(u"Müller");
      case 2:
        return Value::String(u"PC1_emailablage");
      case 3:
        return Value::Integer(7);
      case 4:
        return Value::Real(2.5);
      case 5:
        return Value::Date(Day(2005, 2, 1));
      case 6:
        // 12:30 is 45,000,000 milliseconds after midnight, scaled to ticks. Column 7 holds the
        // same date as column 5 and the same millisecond count, so the date, time and stamp
        // columns agree.
        return Value::Time(std::int64_t{(12 * 3600 + 30 * 60) * 1000} * kTicksPerMillisecond);
      case 7:
        return Value::DateTime(TimeStamp{*PackDate(2005, 2, 1), (12 * 3600 + 30 * 60) * 1000});
      case 8:
        return Value::Integer(1);
      case 9:
        return Value();
      case 10:
        return Value::String(u"Posteingang");
      default:
        return Value();
    }
  }
};

// Fixes now so that Today and Now give repeatable results. options defaults to case-sensitive
// comparison.
EvaluationContext Context(std::uint32_t options = kCompareCaseSensitive) {
  EvaluationContext context;
  context.string_options = options;
  context.now = TimeStamp{*PackDate(2026, 12, 15), 8 * 3600 * 1000};
  return context;
}

struct TruthCase {
  std::u16string_view text;
  std::uint32_t options;
  Truth expected;
};

constexpr std::uint32_t kCs = kCompareCaseSensitive;
// Case-insensitive comparison is simply the absence of the kCompareCaseSensitive bit. A trailing
// '*' matches as a prefix only when kComparePrefix is also set, as the 'PC1*' rows show.
constexpr std::uint32_t kCi = 0;

// A comparison involving the NULL column leer yields kUnknown. That result passes through NOT, and
// through and/or unless the other side already decides the outcome. Case-insensitive matching does
// not fold accents, so 'Muller' fails against the stored name.
const TruthCase kTruthCases[] = {
    // Locate conditions.
    {u"$uid='PC1_emailablage'", kCs, Truth::kTrue},
    {u"$uid='pc1_emailablage'", kCs, Truth::kFalse},
    {u"$uid='pc1_emailablage'", kCi, Truth::kTrue},
    {u"$uid='PC1*'", kCs | kComparePrefix, Truth::kTrue},
    {u"$uid='PC1*'", kCs, Truth::kFalse},
    {u"$uid='pc1*'", kCi | kComparePrefix, Truth::kTrue},
    {u"$uid='PC1_emailablage' and $anzahl=7", kCs, Truth::kTrue},
    {u"$uid='PC1_emailablage' and $anzahl=8", kCs, Truth::kFalse},
    {u"not $leer", kCs, Truth::kTrue},
    {u"not $name", kCs, Truth::kFalse},
    {u"$datum=01.02.2005", kCs, Truth::kTrue},
    {u"$datum='01.02.2005'", kCs, Truth::kTrue},
    {u"$zeit=12:30:00.000", kCs, Truth::kTrue},
    {u"$stempel=01.02.2005_12:30:00.000", kCs, Truth::kTrue},
    {u"$preis=2,5", kCs, Truth::kTrue},
    {u"$preis=2.5", kCs, Truth::kTrue},
    {u"$aktiv=True", kCs, Truth::kTrue},
    {u"$aktiv", kCs, Truth::kTrue},
    {u"$name='Muller'", kCi, Truth::kFalse},
    // Texts printed for SQL trees.
    {u"{anzahl} VON 1 BIS 7", kCs, Truth::kTrue},
    {u"{anzahl} VON 8 BIS 9", kCs, Truth::kFalse},
    {u"{anzahl} in [1, 7, 9]", kCs, Truth::kTrue},
    {u"{anzahl} in [1, 2]", kCs, Truth::kFalse},
    {u"{leer} in [1, 2]", kCs, Truth::kUnknown},
    {u"{name} LIKE 'M*r'", kCs, Truth::kTrue},
    {u"{name} LIKE 'm?ller'", kCs, Truth::kFalse},
    {u"{name} LIKE 'm?ller'", kCi, Truth::kTrue},
    {u"{name} LIKE ''", kCs, Truth::kTrue},
    {u"'abc' LIKE 'a?c'", kCs, Truth::kTrue},
    {u"'abbc' LIKE 'a?c'", kCs, Truth::kFalse},
    {u"IsUndef({leer})", kCs, Truth::kTrue},
    {u"NOT IsUndef ({leer})", kCs, Truth::kFalse},
    {u"NOT {leer}", kCs, Truth::kTrue},
    {u"Exists(1)", kCs, Truth::kTrue},
    {u"{Fach Name} <> 'Postausgang'", kCs, Truth::kTrue},
    {u"{leer} <> 'Postausgang'", kCs, Truth::kUnknown},
    {u"NOT ({leer} = 'x')", kCs, Truth::kUnknown},
    {u"{leer} = 'x' or {anzahl} = 7", kCs, Truth::kTrue},
    {u"{leer} = 'x' and {anzahl} = 8", kCs, Truth::kFalse},
    {u"{leer} = 'x' and {anzahl} = 7", kCs, Truth::kUnknown},
    {u"Year({datum}) = 2005 and Month({datum}) = 2 and DAY({datum}) = 1", kCs, Truth::kTrue},
    {u"Hour({zeit}) = 12 and Minute({zeit}) = 30 and Second({zeit}) = 0", kCs, Truth::kTrue},
    {u"WeekDayNo({datum}) = 2 and DayOfWeek({datum}) = 3 and Week({datum}) = 5", kCs, Truth::kTrue},
    {u"MakeDate(2005, 2, 1) = {datum}", kCs, Truth::kTrue},
    {u"CombineDateTime({datum}, MakeTime(12, 30, 0)) = {stempel}", kCs, Truth::kTrue},
    {u"LTrim(RTrim('  ab  ')) = 'ab'", kCs, Truth::kTrue},
    {u"Length({name}) = 6", kCs, Truth::kTrue},
    {u"LeftStr(RightStr({name}, Length({name}) - 2 + 1), 3) = 'üll'", kCs, Truth::kTrue},
    {u"Ceil(2.1) = 3 and Floor(2.9) = 2 and Int(-2.5) = -2", kCs, Truth::kTrue},
    {u"Choice(Sel({anzahl} = 7), 'a', 'b') = 'a'", kCs, Truth::kTrue},
    {u"Choice(Sel({anzahl} = 8), 'a', Choice(Sel(1 = 2), 'b', NULL)) = 'b'", kCs, Truth::kUnknown},
    {u"Today = 15.12.2026", kCs, Truth::kTrue},
    {u"{datum} + 1 = 02.02.2005 and {datum} - 31.01.2005 = 1", kCs, Truth::kTrue},
    // The value rules: a number beside a Time counts minutes since midnight, beside a
    // TimeStamp days; a Time beside a TimeStamp lies on the empty date.
    {u"{zeit} = 750 and {zeit} > 749,5 and {zeit} < 751", kCs, Truth::kTrue},
    {u"{stempel} > {zeit} and {stempel} > {datum} and {stempel} < {datum} + 1", kCs, Truth::kTrue},
    // Language forms.
    {u"$anzahl > $Grenze", kCs, Truth::kFalse},
    {u"$3 = 7", kCs, Truth::kTrue},
    {u"anzahl = 7", kCs, Truth::kTrue},
    {u"$anzahl <= 7 & $anzahl >= 7 & $anzahl # 8 & $anzahl >< 8", kCs, Truth::kTrue},
    {u"$anzahl = 8 \\ ~ $anzahl = 8", kCs, Truth::kTrue},
    {u"$anzahl = 7 UND $anzahl > 1 ODER nicht $aktiv", kCs, Truth::kTrue},
    {u"$name wie 'M*' und $name hat 'ülle' und $name ähnlich 'MÜL'", kCs, Truth::kTrue},
    {u"$name ? 'M*' , $name | 'ülle'", kCs, Truth::kTrue},
    {u"$anzahl von 1 bis 10", kCs, Truth::kTrue},
    {u"$anzahl from 1 upto 10", kCs, Truth::kTrue},
    {u"$anzahl = 7 .. this is ignored", kCs, Truth::kTrue},
    {u"(1 + 2) * 3 = 9 and 8 / 4 / 2 = 1 and 10 - 3 - 2 = 5 and -(2) = -2", kCs, Truth::kTrue},
    {u"'ab' + 'cd' = \"abcd\" and 'it''s' = \"it's\"", kCs, Truth::kTrue},
};

TEST(ConditionTest, DecidesTheTableOfConditions) {
  TestScope scope;
  TestRecord record;
  for (const TruthCase& c : kTruthCases) {
    // The text is converted to UTF-8 so that a failing row names its condition in the test output.
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    try {
      // A compile error in any row is reported with its message, and the loop carries on with the
      // next row.
      const auto program = CompiledExpression::Compile(c.text, scope);
      EXPECT_EQ(program->Test(record, Context(c.options)), c.expected);
    } catch (const EngineError& error) {
      ADD_FAILURE() << error.Message();
    }
  }
}

struct ValueCase {
  std::u16string_view text;
  Value expected;
};

// Evaluate returns a Value rather than a Truth. A true comparison yields Integer 1, a comparison
// against the NULL column gives the empty Value, and so does a Choice index beyond its arguments.
// {zeit} - 12:00 gives the Real 30, the minutes between the two times. {zeit} + 60 adds 60 minutes
// to reach 13:30.
TEST(ConditionTest, EvaluatesExpressions) {
  const ValueCase cases[] = {
      {u"1 + 2 * 3", Value::Integer(7)},
      {u"7 / 2", Value::Real(3.5)},
      {u"$anzahl = 7", Value::Integer(1)},
      {u"$leer = 7", Value()},
      {u"'a' + $name", Value::String(u"aMüller")},
      {u"Choice(2, 'x', 'y')", Value::String(u"y")},
      {u"Choice(3, 'x', 'y')", Value()},
      {u"Sel(1 = 2, 2 = 2)", Value::Integer(2)},
      {u"Now", Value::Time(std::int64_t{8 * 3600 * 1000} * kTicksPerMillisecond)},
      {u"{zeit} - 12:00", Value::Real(30)},
      {u"{zeit} + 60",
       Value::Time(std::int64_t{(13 * 3600 + 30 * 60) * 1000} * kTicksPerMillisecond)},
      {u"$leer + 1", Value()},
  };
  TestScope scope;
  TestRecord record;
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    try {
      EXPECT_EQ(CompiledExpression::Compile(c.text, scope)->Evaluate(record, Context()),
                c.expected);
    } catch (const EngineError& error) {
      ADD_FAILURE() << error.Message();
    }
  }
}

struct ErrorCase {
  std::u16string_view text;
  int error;
};

// Compiles without evaluating and returns the thrown error number, or 0 when Compile raises
// nothing.
int CompileError(std::u16string_view text) {
  TestScope scope;
  try {
    CompiledExpression::Compile(text, scope);
  } catch (const EngineError& error) {
    return error.number();
  }
  return 0;
}

TEST(ConditionTest, RejectsBadTextsWithTheEngineError) {
  // Input that stops early gives kErrExpressionIncomplete, while unclosed brackets, quotes and
  // lists give kErrExpected. Literals are checked against the column type at compile time, so an
  // impossible day or a string that cannot become a number already fails here.
  const ErrorCase cases[] = {
      {u"", kErrExpressionIncomplete},
      {u"   ..", kErrExpressionIncomplete},
      {u"$anzahl =", kErrExpressionIncomplete},
      {u"$anzahl = 7 and", kErrExpressionIncomplete},
      {u"$nix = 1", kErrUnknownIdentifier},
      {u"{nix} = 1", kErrUnknownIdentifier},
      {u"$99 = 1", kErrUnknownIdentifier},
      {u"Unbekannt(1)", kErrUnknownIdentifier},
      {u"$anzahl = = 1", kErrTokenNotAllowed},
      {u"$anzahl := 1", kErrTokenNotAllowed},
      {u"$anzahl = 1 )", kErrTokenNotAllowed},
      {u"@x", kErrTokenNotAllowed},
      {u"$ = 1", kErrTokenNotAllowed},
      {u"%", kErrTokenNotAllowed},
      {u"ähm = 1", kErrTokenNotAllowed},
      {u"($anzahl = 1", kErrExpected},
      {u"'offen", kErrExpected},
      {u"{offen", kErrExpected},
      {u"$anzahl in [1, 2", kErrExpected},
      {u"$anzahl von 1", kErrExpected},
      {u"$datum = 31.04.2005", kErrInvalidDate},
      {u"$datum = 'kein Datum'", kErrInvalidDate},
      {u"$zeit = 25:00", kErrInvalidTime},
      {u"$stempel = 31.04.2005_12:00", kErrInvalidTimestamp},
      {u"$anzahl = 99999999999999999999", kErrInvalidNumber},
      {u"$anzahl = 'sieben'", kErrInvalidNumber},
      {u"MakeDate(1, 2)", kErrTooFewArguments},
      {u"Length(1, 2)", kErrTokenNotAllowed},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    EXPECT_EQ(CompileError(c.text), c.error);
  }
}

// The limit is on nesting depth. 10000 opening parentheses, nots or unary minuses are rejected
// with kErrExpressionTooComplex, yet a flat chain of 10000 operators compiles and returns 0.
TEST(ConditionTest, BoundsNesting) {
  EXPECT_EQ(CompileError(std::u16string(10000, u'(') + u"1"), kErrExpressionTooComplex);
  std::u16string nots;
  for (int i = 0; i < 10000; ++i) nots += u"not ";
  EXPECT_EQ(CompileError(nots + u"1"), kErrExpressionTooComplex);
  EXPECT_EQ(CompileError(std::u16string(10000, u'-') + u"1"), kErrExpressionTooComplex);
  std::u16string chain = u"1";
  for (int i = 0; i < 10000; ++i) chain += u" + 1 and 1";
  EXPECT_EQ(CompileError(chain), 0);
}

TEST(ConditionTest, EvaluationErrors) {
  const ErrorCase cases[] = {
      {u"1 / 0", kErrDivisionByZero},
      {u"'ab' + 1", kErrTypeMismatch},
      {u"$name > 1", kErrTypeMismatch},
      {u"9223372036854775807 + 1", kErrOutOfRange},
      {u"Sqrt(-1)", kErrOutOfRange},
      {u"{datum} = {zeit}", kErrTypeMismatch},
      {u"1000000000000000000000000000000.0 * 1000000000000000000000000000000.0 * "
       u"1000000000000000000000000000000.0 * 1000000000000000000000000000000.0 * "
       u"1000000000000000000000000000000.0 * 1000000000000000000000000000000.0 * "
       u"1000000000000000000000000000000.0 * 1000000000000000000000000000000.0 * "
       u"1000000000000000000000000000000.0 * 1000000000000000000000000000000.0 * "
       u"1000000000000000000000000000000.0",
       kErrOutOfRange},
  };
  TestScope scope;
  TestRecord record;
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    // Compile sits outside the try, so each of these texts must compile. The expected errors come
    // only from Evaluate, and number stays 0 if nothing is thrown.
    const auto program = CompiledExpression::Compile(c.text, scope);
    int number = 0;
    try {
      program->Evaluate(record, Context());
    } catch (const EngineError& error) {
      number = error.number();
    }
    EXPECT_EQ(number, c.error);
  }
}

// description() names the value kinds involved. Arithmetic and function arguments report 'A->B',
// and the comparison reports 'A<->B'.
TEST(ConditionTest, TypeMismatchesNameTheValueKinds) {
  const struct {
    std::u16string_view text;
    std::string_view argument;
  } cases[] = {
      {u"'ab' + 1", "String->Integer"},
      {u"$name > 1", "String<->Integer"},
      {u"{datum} * 2", "Date->Integer"},
      {u"Year('x')", "String->Date"},
  };
  TestScope scope;
  TestRecord record;
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    std::string argument;
    try {
      CompiledExpression::Compile(c.text, scope)->Evaluate(record, Context());
    } catch (const EngineError& error) {
      EXPECT_EQ(error.number(), kErrTypeMismatch);
      argument = error.description();
    }
    // argument stays empty when nothing is thrown, so a missing error also fails this check.
    EXPECT_EQ(argument, c.argument);
  }
}

struct RatingCase {
  std::u16string_view text;
  std::vector<int> key;
  std::uint32_t options;
  int score;
  std::size_t equal_parts;
  bool has_range;
  bool prefix;
};

// key lists column numbers in index order. In these cases each equality on a leading key column
// adds 2 to the score, and one range on the next column adds 1. A key whose first column is
// unconstrained scores 0, as do or, not and <>. 'PC1*' counts as a prefix range only under
// kComparePrefix; otherwise it is a plain equality.
TEST(ConditionTest, RatesIndexes) {
  const RatingCase cases[] = {
      {u"$uid='x' and $anzahl=7", {2, 3}, 0, 4, 2, false, false},
      {u"$uid='x' and $anzahl=7", {3}, 0, 2, 1, false, false},
      {u"$uid='x'", {3, 2}, 0, 0, 0, false, false},
      {u"$anzahl > 3 and $anzahl <= 9", {3}, 0, 1, 0, true, false},
      {u"$uid = 'x' and 3 < $anzahl", {2, 3}, 0, 3, 1, true, false},
      {u"{anzahl} VON 1 BIS 7", {3}, 0, 1, 0, true, false},
      {u"$uid='PC1*'", {2}, kComparePrefix, 1, 0, true, true},
      {u"$uid='PC1*'", {2}, 0, 2, 1, false, false},
      {u"$uid='x' or $anzahl=7", {2}, 0, 0, 0, false, false},
      {u"not $uid='x'", {2}, 0, 0, 0, false, false},
      {u"$anzahl <> 7", {3}, 0, 0, 0, false, false},
  };
  TestScope scope;
  for (const RatingCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    const IndexRating rating =
        CompiledExpression::Compile(c.text, scope)->RateIndex(c.key, c.options);
    EXPECT_EQ(rating.score, c.score);
    EXPECT_EQ(rating.equal_values.size(), c.equal_parts);
    EXPECT_EQ(rating.has_range, c.has_range);
    EXPECT_EQ(rating.prefix, c.prefix);
  }
  // Each bound keeps its literal and whether it is included: > 3 gives an exclusive lower bound of
  // 3, and <= 9 an inclusive upper bound of 9. For a prefix, the lower bound is the text before
  // the '*'.
  const IndexRating range = CompiledExpression::Compile(u"$anzahl > 3 and $anzahl <= 9", scope)
                                ->RateIndex(std::vector<int>{3}, 0);
  EXPECT_EQ(range.lower, Value::Integer(3));
  EXPECT_FALSE(range.lower_inclusive);
  EXPECT_EQ(range.upper, Value::Integer(9));
  EXPECT_TRUE(range.upper_inclusive);
  const IndexRating prefix = CompiledExpression::Compile(u"$uid='PC1*'", scope)
                                 ->RateIndex(std::vector<int>{2}, kComparePrefix);
  EXPECT_EQ(prefix.lower, Value::String(u"PC1"));
}

TEST(ConditionTest, ProgramListsItsColumnsAndIsShared) {
  TestScope scope;
  // columns() lists each column once in ascending order. Naming anzahl and writing $3 both refer
  // to column 3.
  const auto program = CompiledExpression::Compile(u"$anzahl = 1 or $uid = 'a' or $3 = 2", scope);
  EXPECT_EQ(program->columns(), (std::vector<int>{2, 3}));
  TestRecord record;
  // TestCondition compiles and tests in one call, taking the same scope, record and context as the
  // separate steps.
  EXPECT_EQ(TestCondition(u"$anzahl = 7", scope, record, Context()), Truth::kTrue);
}

}  // namespace
}  // namespace db::engine
