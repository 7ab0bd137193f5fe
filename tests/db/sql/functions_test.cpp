/*
 * Checks the engine's SQL function layer against fixed expectations through its public entry
 * points: literal conversion by column type, result-type inference and direct evaluation of scalar
 * functions, the reset, accumulate and result cycle of aggregates, CAST checking and conversion,
 * the built-in function catalog, and whole expressions run through parser, preparation and
 * evaluation. Most tests are tables of cases walked in a loop with a trace label, so a failing
 * case names itself without stopping the rest. Values and errors are compared as text built by
 * Shown and RaisedText, so a wrong kind or error number shows up in the failure message. Every
 * evaluation uses one fixed environment, so clock functions and string ordering repeat exactly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/sql/functions/core_function_catalog.h"
#include "db/sql/functions/sql_functions.h"
#include "db/value_rules.h"
#include "tests/db/sql/sql_test_context.h"
#include "tests/support/date_time_values.h"

namespace db::sql {
namespace {

using F = SqlFunction;

Value Int(std::int64_t value) { return Value::Integer(value); }
Value Real(double value) { return Value::Real(value); }
Value Text(std::u16string value) { return Value::String(std::move(value)); }

// "<number> <message>" of the engine error an action raises, empty when it raises none.
template <typename Action>
std::string RaisedText(Action&& action) {
  // Joining number and message into one string lets each case state its expected error as a single
  // literal, and a failure prints both parts together.
  const auto [number, message] = testing::ErrorOf(std::forward<Action>(action));
  return number == 0 ? std::string() : std::to_string(number) + " " + message;
}

// Comparing kind name plus display text makes a case fail when only the kind differs, such as
// Real(3) against Int(3), and gives gtest readable output; any null value prints as the word NULL
// alone.
std::string Shown(const Value& value) {
  return value.is_null()
             ? "NULL"
             : std::string(OperandKindName(value.kind())) + " " + Utf16ToUtf8(DisplayText(value));
}

// The fixed clock reading: 31.12.2004 and (13 * 60 + 5) * 60000 + 7042 = 47,107,042 milliseconds
// into the day, which is 13:05:07.042, the value the CURRENT_TIME and CURRENT_TIMESTAMP cases
// expect.
const TimeStamp kNow{*PackDate(2004, 12, 31), (13 * 60 + 5) * 60'000 + 7'042};

// Case-sensitive comparison is what makes MAX over "b", "C", "a" return "b" in the aggregate
// table, and the now callback returning kNow keeps clock functions independent of the real time.
FunctionEnvironment Environment() {
  FunctionEnvironment environment;
  environment.strings.options = kCompareCaseSensitive;
  environment.now = [] { return kNow; };
  return environment;
}

// Length defaults to 0 when a case gives none; CheckCast, CastResultType and CastValue all take
// the DataType built here.
DataType TypeOf(SqlType sql_type, int length = 0) {
  DataType type;
  type.type = sql_type;
  type.length = length;
  return type;
}

// ---------------------------------------------------------------------------------------
// Literal conversion

TEST(SqlFunctionsTest, LiteralConversionByColumnType) {
  // With enum_values set, a name converts to its 1-based position, so "blau" gives 3, and a digit
  // string within the positions converts to itself, as "2" does.
  const std::vector<std::string> colours = {"rot", "Gr\xfcn", "blau"};
  const struct {
    std::u16string_view text;
    ColumnType type;
    bool lenient;
    Value expected;
  } cases[] = {
      {u"31.12.2004", ColumnType::kString, false, Text(u"31.12.2004")},
      {u"x", ColumnType::kChar, false, Text(u"x")},
      {u"abc", ColumnType::kMemo, false, Text(u"abc")},
      {u"abc", ColumnType::kWideMemo, false, Text(u"abc")},
      {u"abc", ColumnType::kWideString, false, Text(u"abc")},
      {u"\x01\xff", ColumnType::kBlob, false, Text(u"\x01\xff")},
      {u"anything", ColumnType::kRelation, false, Value()},
      {u"{0a1b2c3d-0000-1111-2222-333344445555}", ColumnType::kGuid, false,
       Text(u"{0A1B2C3D-0000-1111-2222-333344445555}")},
      {u"1,5", ColumnType::kFloat, false, Real(1.5)},
      {u"-2.5e3", ColumnType::kFloat, false, Real(-2500)},
      {u"true", ColumnType::kBoolean, false, Int(1)},
      {u" Wahr ", ColumnType::kBoolean, false, Int(1)},
      {u"FALSE", ColumnType::kBoolean, false, Int(0)},
      {u"0", ColumnType::kBoolean, false, Int(0)},
      {u"31.12.2004", ColumnType::kDate, false, DateOf(2004, 12, 31)},
      {u"1/2/03", ColumnType::kDate, false, DateOf(2003, 1, 2)},
      {u"", ColumnType::kDate, false, Value()},
      {u"11:30 PM", ColumnType::kTime, false, TimeOf(23, 30)},
      {u"31.12.2004_12:30:15.250", ColumnType::kTimeStamp, false,
       StampOf(2004, 12, 31, 12, 30, 15, 250)},
      {u"2", ColumnType::kEnum, false, Int(2)},
      {u"gr\u00fcn", ColumnType::kEnum, false, Int(2)},
      {u"blau", ColumnType::kEnum, false, Int(3)},
      {u"-42", ColumnType::kSmallInt, false, Int(-42)},
      {u"9223372036854775807", ColumnType::kHugeInt, false, Int(9223372036854775807)},
      {u"7", ColumnType::kLink, false, Int(7)},
      // Lenient forms: blanks, thousands separators, a year first, "." in times, "T".
      {u" 1.234.567,5 ", ColumnType::kFloat, true, Real(1234567.5)},
      {u"1,234,567.5", ColumnType::kFloat, true, Real(1234567.5)},
      {u"2004/12/31", ColumnType::kDate, true, DateOf(2004, 12, 31)},
      {u"2004.12.31", ColumnType::kDate, true, DateOf(2004, 12, 31)},
      {u"12.30.15", ColumnType::kTime, true, TimeOf(12, 30, 15)},
      {u"2004-12-31T12:30", ColumnType::kTimeStamp, true, StampOf(2004, 12, 31, 12, 30)},
      {u"31.12.2004  12.30", ColumnType::kTimeStamp, true, StampOf(2004, 12, 31, 12, 30)},
      {u" 12 ", ColumnType::kLongInt, true, Int(12)},
  };
  // Each case carries its own lenient flag, because the same text can convert only in lenient
  // mode; "2004/12/31" succeeds here with the flag on, while the failure table expects error 137
  // for it when strict.
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text) + " as " + ColumnTypeName(static_cast<int>(c.type)));
    ConversionOptions options;
    options.lenient = c.lenient;
    options.enum_values = &colours;
    // Shown forms let NULL results, as for the empty Date text and the Relation case, compare
    // equal, and make a result of the wrong kind fail even when its text matches.
    EXPECT_EQ(Shown(ConvertLiteral(c.text, c.type, options)), Shown(c.expected));
  }
}

// Several texts here convert in the table above with the lenient flag on, such as "1.234.567,5",
// so these cases pin down what strict mode refuses; "29.02.1900" fails because 1900 is no leap
// year, and "31.04.2005" fails even when lenient because April has 30 days.
TEST(SqlFunctionsTest, LiteralConversionFailures) {
  // Only two names here, so "0" and "3" fall outside positions 1 to 2 and raise error 50 just like
  // the unknown name "gelb".
  const std::vector<std::string> colours = {"rot", "blau"};
  const struct {
    std::u16string_view text;
    ColumnType type;
    bool lenient;
    std::string raised;
  } cases[] = {
      {u"1x", ColumnType::kFloat, false, "46 \"1x\" is not a valid number"},
      {u"1.234.567,5", ColumnType::kFloat, false, "46 \"1.234.567,5\" is not a valid number"},
      {u"12.5", ColumnType::kLongInt, false, "46 \"12.5\" is not a valid number"},
      {u"99999999999999999999", ColumnType::kHugeInt, false,
       "46 \"99999999999999999999\" is not a valid number"},
      {u"vielleicht", ColumnType::kBoolean, false, "44 Type mismatch: \"vielleicht\"->Boolean"},
      {u"29.02.1900", ColumnType::kDate, false, "137 \"29.02.1900\" is not a valid date"},
      {u"2004/12/31", ColumnType::kDate, false, "137 \"2004/12/31\" is not a valid date"},
      {u"31.04.2005", ColumnType::kDate, true, "137 \"31.04.2005\" is not a valid date"},
      {u"24:00:01", ColumnType::kTime, false, "140 \"24:00:01\" is not a valid time"},
      {u"12.30", ColumnType::kTime, false, "140 \"12.30\" is not a valid time"},
      {u"31.12.2004_25:00", ColumnType::kTimeStamp, true,
       "158 \"31.12.2004_25:00\" is not a valid timestamp"},
      {u"gelb", ColumnType::kEnum, false, "50 Unknown identifier \"gelb\""},
      {u"0", ColumnType::kEnum, false, "50 Unknown identifier \"0\""},
      {u"3", ColumnType::kEnum, false, "50 Unknown identifier \"3\""},
      {u"{1234}", ColumnType::kGuid, false, "44 Type mismatch: \"{1234}\"->Guid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    ConversionOptions options;
    options.lenient = c.lenient;
    options.enum_values = &colours;
    EXPECT_EQ(RaisedText([&] { ConvertLiteral(c.text, c.type, options); }), c.raised);
  }
  // Without value names an Enum takes the ordinals 1 to 15.
  EXPECT_EQ(ConvertLiteral(u"15", ColumnType::kEnum, {}), Int(15));
  // One past the default range of 15 ordinals is refused with the same unknown-identifier error as
  // a bad name.
  EXPECT_EQ(RaisedText([] { ConvertLiteral(u"16", ColumnType::kEnum, {}); }),
            "50 Unknown identifier \"16\"");
}

// ---------------------------------------------------------------------------------------
// SQL functions

TEST(SqlFunctionsTest, ResultTypes) {
  using T = ColumnType;
  // An empty optional stands for an argument of unknown type; the LAST and SUM cases show that
  // such a type passes through to the result instead of raising.
  const std::optional<T> untyped;
  // Patterns the table fixes: MAX, MIN, FIRST, LAST and PICK keep their argument type, MAXN and
  // MINN take the type of their first argument, SUM widens integers to HugeInt but keeps Float,
  // AVG and the math functions give Float, and UPPER and LOWER give String even for a WideString
  // or Date argument.
  const struct {
    SqlFunction function;
    std::vector<std::optional<T>> arguments;
    std::optional<T> expected;
  } cases[] = {
      {F::kMax, {T::kDate}, T::kDate},
      {F::kMin, {T::kString}, T::kString},
      {F::kMaxN, {T::kWideString, T::kFloat}, T::kWideString},
      {F::kMinN, {T::kTime, T::kLongInt}, T::kTime},
      {F::kFirst, {T::kMemo}, T::kMemo},
      {F::kLast, {untyped}, untyped},
      {F::kPick, {T::kSmallInt}, T::kSmallInt},
      {F::kAvg, {T::kSmallInt}, T::kFloat},
      {F::kSum, {T::kByte}, T::kHugeInt},
      {F::kSum, {T::kFloat}, T::kFloat},
      {F::kSum, {untyped}, untyped},
      {F::kCount, {T::kDate}, T::kLongInt},
      {F::kCeiling, {T::kFloat}, T::kFloat},
      {F::kFloor, {T::kLongInt}, T::kLongInt},
      {F::kUpper, {T::kWideString}, T::kString},
      {F::kLower, {T::kDate}, T::kString},
      {F::kExtractYear, {T::kDate}, T::kLongInt},
      {F::kExtractWeekdayName, {T::kTimeStamp}, T::kString},
      {F::kExtractMillisecond, {T::kTime}, T::kLongInt},
      {F::kLog, {T::kLongInt}, T::kFloat},
      {F::kMakeDateX, {T::kLongInt, T::kLongInt, T::kLongInt}, T::kDate},
      {F::kMakeTimeX, {T::kLongInt, T::kLongInt, T::kLongInt, T::kLongInt}, T::kTime},
      {F::kMakeDateTimeX, std::vector<std::optional<T>>(7, T::kLongInt), T::kTimeStamp},
      {F::kSubstring, {T::kString, T::kLongInt}, T::kString},
      {F::kTrimLeading, {T::kString, T::kString}, T::kString},
      {F::kLen, {T::kMemo}, T::kLongInt},
      {F::kCharLength, {T::kString}, T::kLongInt},
      {F::kSqrt, {T::kHugeInt}, T::kFloat},
      {F::kInt, {T::kFloat}, T::kHugeInt},
      {F::kLikeLowerBound, {T::kString}, T::kWideString},
      {F::kLikeUpperBound, {T::kString}, T::kWideString},
      {F::kCurrentDate, {}, T::kDate},
      {F::kCurrentTime, {}, T::kTime},
      {F::kCurrentTimestamp, {}, T::kTimeStamp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(SqlFunctionName(c.function)));
    EXPECT_EQ(StdFunctionResultType(c.function, c.arguments), c.expected);
  }
}

TEST(SqlFunctionsTest, ResultTypeFailures) {
  using T = ColumnType;
  const struct {
    SqlFunction function;
    std::optional<T> argument;
    std::string raised;
  } cases[] = {
      {F::kSum, T::kString, "139 The argument of an aggregate must be a numeric expression"},
      {F::kAvg, T::kDate, "139 The argument of an aggregate must be a numeric expression"},
      {F::kSin, T::kString, "44 Type mismatch: string->Float"},
      {F::kCeiling, T::kTimeStamp, "44 Type mismatch: TimeStamp->Float"},
      {F::kFullTextRank, T::kString, "135 FULLTEXTRANK is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raised);
    // Both slots carry the case's type, so whichever argument a function checks sees it; the
    // expected text is the first failing check, error 139 for an aggregate of a non-number and 44
    // for a math function.
    const std::optional<T> arguments[] = {c.argument, c.argument};
    EXPECT_EQ(RaisedText([&] { StdFunctionResultType(c.function, arguments); }), c.raised);
  }
}

// Evaluates each scalar function on concrete values, then checks that a non-null result has the
// value kind of the type StdFunctionResultType infers from the same arguments, tying the two entry
// points together.
TEST(SqlFunctionsTest, FunctionValues) {
  // Notable expectations: INT truncates toward zero (-2.7 gives -2) while FLOOR rounds down (-2.1
  // gives -3); 31.12.2004 gives weekday 5 and week 53; SUBSTRING counts from 1, yet position 0
  // with length 2 still gives "ab"; the smallest int64, written as -9223372036854775807 - 1
  // because the positive literal does not fit, gives the whole text; LIKE bounds cut the pattern
  // at the first unescaped wildcard, and the upper bound appends U+FFFF.
  const struct {
    SqlFunction function;
    std::vector<Value> arguments;
    Value expected;
  } cases[] = {
      {F::kCeiling, {Real(2.1)}, Real(3)},
      {F::kCeiling, {Int(2)}, Int(2)},
      {F::kFloor, {Real(-2.1)}, Real(-3)},
      {F::kInt, {Real(-2.7)}, Int(-2)},
      {F::kFrac, {Real(2.25)}, Real(0.25)},
      {F::kSqrt, {Int(16)}, Real(4)},
      {F::kSin, {Int(0)}, Real(0)},
      {F::kCos, {Int(0)}, Real(1)},
      {F::kArcTan, {Int(0)}, Real(0)},
      {F::kExp, {Int(0)}, Real(1)},
      {F::kLog, {Real(1)}, Real(0)},
      // LOG and EXP give NULL where they fail.
      {F::kLog, {Int(0)}, Value()},
      {F::kLog, {Int(-3)}, Value()},
      {F::kExp, {Int(1000)}, Value()},
      {F::kUpper, {Text(u"Müller-straße")}, Text(u"MÜLLER-STRAßE")},
      {F::kLower, {Text(u"MÜLLER")}, Text(u"müller")},
      {F::kUpper, {Int(12)}, Text(u"12")},
      {F::kExtractYear, {DateOf(2004, 12, 31)}, Int(2004)},
      {F::kExtractMonth, {StampOf(2004, 12, 31, 10, 0)}, Int(12)},
      {F::kExtractDay, {Text(u"31.12.2004")}, Int(31)},
      {F::kExtractWeekday, {DateOf(2004, 12, 31)}, Int(5)},
      {F::kExtractWeekdayName, {DateOf(2004, 12, 31)}, Text(u"Freitag")},
      {F::kExtractWeekdayName, {DateOf(2005, 1, 2)}, Text(u"Sonntag")},
      {F::kExtractWeek, {DateOf(2004, 12, 31)}, Int(53)},
      {F::kExtractHour, {TimeOf(13, 5, 7, 42)}, Int(13)},
      {F::kExtractMinute, {StampOf(2004, 12, 31, 13, 5)}, Int(5)},
      {F::kExtractSecond, {TimeOf(13, 5, 7, 42)}, Int(7)},
      {F::kExtractMillisecond, {TimeOf(13, 5, 7, 42)}, Int(42)},
      // A Time holds no date: its date parts are NULL.
      {F::kExtractYear, {TimeOf(13, 5)}, Value()},
      {F::kExtractWeekday, {TimeOf(13, 5)}, Value()},
      {F::kExtractHour, {DateOf(2004, 12, 31)}, Int(0)},
      {F::kSubstring, {Text(u"abcdef"), Int(2), Int(3)}, Text(u"bcd")},
      {F::kSubstring, {Text(u"abcdef"), Int(3)}, Text(u"cdef")},
      {F::kSubstring, {Text(u"abcdef"), Int(0), Int(2)}, Text(u"ab")},
      {F::kSubstring, {Text(u"abcdef"), Int(-9223372036854775807 - 1)}, Text(u"abcdef")},
      {F::kSubstring, {Text(u"abcdef"), Int(7)}, Text(u"")},
      {F::kSubstring, {Text(u"abcdef"), Int(2), Int(-1)}, Text(u"")},
      {F::kSubstring, {Int(12345), Real(2), Int(2)}, Text(u"23")},
      {F::kTrimLeading, {Text(u"xxaxx"), Text(u"x")}, Text(u"axx")},
      {F::kTrimTrailing, {Text(u"xxaxx"), Text(u"x")}, Text(u"xxa")},
      {F::kTrimBoth, {Text(u"  a  "), Text(u" ")}, Text(u"a")},
      {F::kTrimBoth, {Text(u"  a  ")}, Text(u"a")},
      {F::kLen, {Text(u"abc")}, Int(3)},
      {F::kCharLength, {Text(u"")}, Int(0)},
      {F::kMakeDateX, {Int(2000), Int(2), Int(29)}, DateOf(2000, 2, 29)},
      {F::kMakeTimeX, {Int(23), Int(59), Int(59), Int(999)}, TimeOf(23, 59, 59, 999)},
      {F::kMakeDateTimeX,
       {Int(2004), Int(12), Int(31), Int(12), Int(30), Int(15), Int(250)},
       StampOf(2004, 12, 31, 12, 30, 15, 250)},
      {F::kLikeLowerBound, {Text(u"Mue%ller_")}, Text(u"Mue")},
      {F::kLikeUpperBound, {Text(u"Mue%ller_")}, Text(u"Mue\uFFFF")},
      {F::kLikeLowerBound, {Text(u"abc")}, Text(u"abc")},
      {F::kLikeLowerBound, {Text(u"%")}, Text(u"")},
      {F::kLikeLowerBound, {Text(u"50!%_x"), Text(u"!")}, Text(u"50%")},
      {F::kLikeUpperBound, {Text(u"a!_b%"), Text(u"!")}, Text(u"a_b\uFFFF")},
      {F::kCurrentDate, {}, DateOf(2004, 12, 31)},
      {F::kCurrentTime, {}, TimeOf(13, 5, 7, 42)},
      {F::kCurrentTimestamp, {}, StampOf(2004, 12, 31, 13, 5, 7, 42)},
  };
  // Built once and kept const; its fixed clock makes the three clock cases deterministic.
  const FunctionEnvironment environment = Environment();
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(SqlFunctionName(c.function)) + " " +
                 std::to_string(static_cast<int>(c.function)));
    const Value result = EvaluateStdFunction(c.function, c.arguments, environment);
    EXPECT_EQ(Shown(result), Shown(c.expected));
    // The value is of its result type's kind.
    std::vector<std::optional<ColumnType>> types;
    // The argument kinds are mapped back to column types so the inferred result type describes the
    // very arguments that were evaluated.
    for (const Value& argument : c.arguments) types.push_back(ColumnTypeOfKind(argument.kind()));
    const std::optional<ColumnType> type = StdFunctionResultType(c.function, types);
    // ASSERT stops the test here because every function in the table must type its arguments, and
    // the dereference below needs a value.
    ASSERT_TRUE(type.has_value());
    // Null results, such as LOG(0), are skipped since they carry no kind to compare.
    if (!result.is_null()) {
      EXPECT_EQ(ValueKindOfType(*type), result.kind());
    }
  }
}

// Each call builds a fresh Environment(). SQRT of a negative number raises range error 43, unlike
// LOG and EXP, which give NULL in the value table; MAKEDATEX(2005, 2, 29) fails because 2005 is no
// leap year, and a millisecond of 1000 is one past 0 to 999.
TEST(SqlFunctionsTest, FunctionFailures) {
  const struct {
    SqlFunction function;
    std::vector<Value> arguments;
    std::string raised;
  } cases[] = {
      {F::kSqrt, {Int(-1)}, "43 The value is outside the allowed range"},
      {F::kLog, {Text(u"e")}, "44 Type mismatch: String->Real"},
      {F::kMakeDateX, {Int(2005), Int(2), Int(29)}, "43 The value is outside the allowed range"},
      {F::kMakeTimeX,
       {Int(12), Int(0), Int(0), Int(1000)},
       "43 The value is outside the allowed range"},
      {F::kExtractYear, {Text(u"kein Datum")}, "158 \"kein Datum\" is not a valid timestamp"},
      {F::kSubstring, {Text(u"abc"), Text(u"1")}, "44 Type mismatch: String->Integer"},
      {F::kFullTextRank, {Text(u"a"), Text(u"b")}, "135 FULLTEXTRANK is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raised);
    EXPECT_EQ(RaisedText([&] { EvaluateStdFunction(c.function, c.arguments, Environment()); }),
              c.raised);
  }
}

// ---------------------------------------------------------------------------------------
// Aggregates

Value Aggregate(SqlFunction function, const std::vector<std::vector<Value>>& rows) {
  // Starting from leftover state proves ResetAggregate clears both fields; without it, SUM of 1
  // and 2 would not come out as 3 and COUNT would not start at 0.
  AggregateState state;
  state.accumulator = Int(99);  // whatever a previous group left
  state.count = 5;
  ResetAggregate(function, state);
  const FunctionEnvironment environment = Environment();
  // Each row is one argument list, one value for most aggregates and a (name, score) pair for MAXN
  // and MINN; the result is read only after all rows are in.
  for (const std::vector<Value>& row : rows) AccumulateAggregate(function, state, row, environment);
  return AggregateResult(function, state);
}

// NULL arguments are skipped: SUM of 1, 2, NULL is 3, AVG is 3 / 2 = 1.5 and COUNT is 2, while
// all-NULL input gives NULL for SUM, AVG, MAX and FIRST but 0 for COUNT, and no rows gives NULL
// for SUM. FIRST, LAST and PICK pass over the NULL rows at both ends of texts, and an Integer plus
// a Real sums to Real 1.5.
TEST(SqlFunctionsTest, Aggregates) {
  const std::vector<std::vector<Value>> numbers = {{Int(1)}, {Int(2)}, {Value()}};
  const std::vector<std::vector<Value>> nulls = {{Value()}, {Value()}};
  const std::vector<std::vector<Value>> texts = {
      {Value()}, {Text(u"b")}, {Text(u"C")}, {Text(u"a")}, {Value()}};
  // (name, score) pairs for MAXN and MINN.
  const std::vector<std::vector<Value>> scores = {{Text(u"x"), Int(2)},
                                                  {Text(u"y"), Value()},
                                                  {Text(u"z"), Int(5)},
                                                  {Value(), Int(1)},
                                                  {Text(u"w"), Int(5)}};
  const struct {
    SqlFunction function;
    const std::vector<std::vector<Value>>& rows;
    Value expected;
  } cases[] = {
      {F::kSum, numbers, Int(3)},
      {F::kSum, nulls, Value()},
      {F::kSum, {}, Value()},
      {F::kSum, {{Int(1)}, {Real(0.5)}}, Real(1.5)},
      {F::kAvg, numbers, Real(1.5)},
      {F::kAvg, nulls, Value()},
      {F::kCount, numbers, Int(2)},
      {F::kCount, nulls, Int(0)},
      {F::kCount, {{Int(1)}, {Int(1)}, {Int(1)}}, Int(3)},  // COUNT(*)
      {F::kMax, numbers, Int(2)},
      {F::kMin, numbers, Int(1)},
      {F::kMax, nulls, Value()},
      {F::kMax, texts, Text(u"b")},  // case-sensitive: "b" > "a" > "C"
      {F::kMin, texts, Text(u"C")},
      {F::kMax, {{DateOf(2004, 1, 1)}, {DateOf(2005, 1, 1)}}, DateOf(2005, 1, 1)},
      {F::kFirst, texts, Text(u"b")},
      {F::kLast, texts, Text(u"a")},
      {F::kFirst, nulls, Value()},
      {F::kPick, texts, Text(u"b")},
      {F::kMaxN, scores, Text(u"z")},  // the first of the rows with the largest score
      {F::kMinN, scores, Value()},     // the row with the smallest score has no name
      {F::kMaxN, {{Text(u"y"), Value()}}, Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(SqlFunctionName(c.function)));
    EXPECT_EQ(Shown(Aggregate(c.function, c.rows)), Shown(c.expected));
  }
}

// SUM and AVG check each value as it is accumulated, so a string or date raises 139 even after a
// numeric row; the largest int64 plus 1 raises range error 43 rather than wrapping, and MAX over
// an Integer and a String raises 44 because the two cannot be compared.
TEST(SqlFunctionsTest, AggregateFailures) {
  EXPECT_EQ(RaisedText([] {
              Aggregate(F::kSum, {{Int(1)}, {Text(u"2")}});
            }),
            "139 The argument of an aggregate must be a numeric expression");
  EXPECT_EQ(RaisedText([] { Aggregate(F::kAvg, {{DateOf(2004, 1, 1)}}); }),
            "139 The argument of an aggregate must be a numeric expression");
  EXPECT_EQ(RaisedText([] {
              Aggregate(F::kSum, {{Int(9223372036854775807)}, {Int(1)}});
            }),
            "43 The value is outside the allowed range");
  EXPECT_EQ(RaisedText([] {
              Aggregate(F::kMax, {{Int(1)}, {Text(u"a")}});
            }),
            "44 Type mismatch: String<->Integer");
}

// ---------------------------------------------------------------------------------------
// CAST

TEST(SqlFunctionsTest, CastChecks) {
  // An empty expected text means CheckCast accepts the cast; the failures show memo, blob and
  // record-id targets refused even from a matching kind, as Blob->Blob, and Date and Time not
  // converting into each other, while Date to TimeStamp is accepted.
  const struct {
    std::optional<ColumnType> argument;
    SqlType target;
    std::string raised;
  } cases[] = {
      {ColumnType::kString, SqlType::kLongVarChar, "44 Type mismatch: string->Memo"},
      {ColumnType::kLongInt, SqlType::kAutoInc, "44 Type mismatch: LongInt->RecordId"},
      {ColumnType::kBlob, SqlType::kLongVarBinary, "44 Type mismatch: Blob->Blob"},
      {std::nullopt, SqlType::kLongVarWChar, "44 Type mismatch: NULL->WideMemo"},
      {ColumnType::kDate, SqlType::kTime, "44 Type mismatch: Date->Time"},
      {ColumnType::kTime, SqlType::kDate, "44 Type mismatch: Time->Date"},
      {ColumnType::kRelation, SqlType::kInteger, "44 Type mismatch: Relation->LongInt"},
      {ColumnType::kDate, SqlType::kTimeStamp, ""},
      {ColumnType::kString, SqlType::kDate, ""},
      {ColumnType::kFloat, SqlType::kBoolean, ""},
      {std::nullopt, SqlType::kVarChar, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(SqlTypeName(c.target)));
    EXPECT_EQ(RaisedText([&] { CheckCast(c.argument, TypeOf(c.target)); }), c.raised);
  }
  // INTEGER maps to LongInt and VARWCHAR to WideString; the length 10 does not affect the column
  // type.
  EXPECT_EQ(CastResultType(TypeOf(SqlType::kInteger)), ColumnType::kLongInt);
  EXPECT_EQ(CastResultType(TypeOf(SqlType::kVarWChar, 10)), ColumnType::kWideString);
}

TEST(SqlFunctionsTest, CastValues) {
  // Notable: BOOLEAN maps any nonzero number, 0.25 included, to 1; INTEGER turns 2.5 into 3, where
  // INT in the function table truncates; BIGINT accepts a leading blank; DATE to VARCHAR writes
  // the year first; CHAR(3) cuts "abcdef" to "abc"; GUID text comes back in upper case.
  const struct {
    Value value;
    DataType target;
    Value expected;
  } cases[] = {
      {Int(2), TypeOf(SqlType::kBoolean), Int(1)},
      {Int(0), TypeOf(SqlType::kBoolean), Int(0)},
      {Real(0.25), TypeOf(SqlType::kBoolean), Int(1)},
      {Text(u"falsch"), TypeOf(SqlType::kBoolean), Int(0)},
      {Value(), TypeOf(SqlType::kBoolean), Value()},
      {Real(2.5), TypeOf(SqlType::kInteger), Int(3)},
      {Text(u" 7"), TypeOf(SqlType::kBigInt), Int(7)},
      {Int(3), TypeOf(SqlType::kFloat), Real(3)},
      {Text(u"31.12.2004"), TypeOf(SqlType::kDate), DateOf(2004, 12, 31)},
      {DateOf(2004, 12, 31), TypeOf(SqlType::kTimeStamp), StampOf(2004, 12, 31, 0, 0)},
      {StampOf(2004, 12, 31, 12, 30), TypeOf(SqlType::kTime), TimeOf(12, 30)},
      {DateOf(2004, 12, 31), TypeOf(SqlType::kVarChar, 20), Text(u"2004-12-31")},
      {Text(u"abcdef"), TypeOf(SqlType::kChar, 3), Text(u"abc")},
      {Text(u"abcdef"), TypeOf(SqlType::kVarWChar), Text(u"abcdef")},
      {Text(u"{0a1b2c3d-0000-1111-2222-333344445555}"), TypeOf(SqlType::kGuid),
       Text(u"{0A1B2C3D-0000-1111-2222-333344445555}")},
      {Int(255), TypeOf(SqlType::kByte), Int(255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.value) + " AS " + Utf16ToUtf8(SqlTypeName(c.target.type)));
    EXPECT_EQ(Shown(CastValue(c.value, c.target)), Shown(c.expected));
  }
  // 256 is one past the 255 the BYTE case accepts, and -32769 is one below the smallest SMALLINT.
  EXPECT_EQ(RaisedText([] { CastValue(Int(256), TypeOf(SqlType::kByte)); }),
            "43 The value is outside the allowed range");
  EXPECT_EQ(RaisedText([] { CastValue(Int(-32769), TypeOf(SqlType::kSmallInt)); }),
            "43 The value is outside the allowed range");
  // Text that is no number fails with 46 for a numeric target but with type mismatch 44 for
  // BOOLEAN, the same split as in literal conversion.
  EXPECT_EQ(RaisedText([] { CastValue(Text(u"x"), TypeOf(SqlType::kInteger)); }),
            "46 \"x\" is not a valid number");
  EXPECT_EQ(RaisedText([] { CastValue(Text(u"x"), TypeOf(SqlType::kBoolean)); }),
            "44 Type mismatch: \"x\"->Boolean");
}

// ---------------------------------------------------------------------------------------
// The built-in library and user-defined aggregates

TEST(SqlFunctionsTest, CoreFunctions) {
  // The lookup ignores case, since "today" and "LeftStr" are found as well; YEAR from the catalog
  // types its result as HugeInt, while EXTRACT(YEAR) gives LongInt.
  const CoreFunctionEntry* year = FindCoreFunction(u"YEAR");
  ASSERT_NE(year, nullptr);
  const std::optional<ColumnType> date[] = {ColumnType::kDate};
  EXPECT_EQ(CoreFunctionResultType(*year, date), ColumnType::kHugeInt);
  const Value argument[] = {DateOf(2004, 12, 31)};
  EXPECT_EQ(EvaluateCoreFunction(*year, argument, Environment()), Int(2004));

  const CoreFunctionEntry* today = FindCoreFunction(u"today");
  ASSERT_NE(today, nullptr);
  // A function without arguments gets an empty argument list for both typing and evaluation; TODAY
  // reads the environment clock and so yields the date of kNow.
  EXPECT_EQ(CoreFunctionResultType(*today, {}), ColumnType::kDate);
  EXPECT_EQ(EvaluateCoreFunction(*today, {}, Environment()), DateOf(2004, 12, 31));

  const CoreFunctionEntry* left = FindCoreFunction(u"LeftStr");
  ASSERT_NE(left, nullptr);
  const std::optional<ColumnType> one[] = {ColumnType::kString};
  const std::optional<ColumnType> three[] = {ColumnType::kString, ColumnType::kLongInt,
                                             ColumnType::kLongInt};
  // One argument raises 177 and three raise 45 naming the function, so LeftStr accepts neither
  // count.
  EXPECT_EQ(RaisedText([&] { CoreFunctionResultType(*left, one); }),
            "177 Not enough arguments given for procedure call");
  EXPECT_EQ(RaisedText([&] { CoreFunctionResultType(*left, three); }),
            "45 The token \"LeftStr\" is not allowed here");

  // Unknown names give nullptr rather than raising, IsUndef included, while an unknown user
  // aggregate raises 132.
  EXPECT_EQ(FindCoreFunction(u"NoSuchFunction"), nullptr);
  EXPECT_EQ(FindCoreFunction(u"IsUndef"), nullptr);
  EXPECT_EQ(RaisedText([] { CheckUserAggregate(u"Median"); }), "132 Unknown class \"Median\"");
}

// ---------------------------------------------------------------------------------------
// Through the parser, the binder and the evaluator

TEST(SqlFunctionsTest, FunctionsInPreparedExpressions) {
  // Runs whole expressions through parsing, preparation against a two-table context and
  // evaluation, then checks both the value and the result type preparation stores on the parsed
  // expression; the sums of LongInt parts come out as HugeInt, matching the function tables.
  const MemoryContext context = testing::TwoTables();
  const struct {
    std::u16string_view text;
    Value expected;
    std::optional<ColumnType> type;
  } cases[] = {
      {u"SUBSTRING('abcdef' FROM 3)", Text(u"cdef"), ColumnType::kString},
      {u"TRIM(LEADING 'x' FROM 'xxaxx')", Text(u"axx"), ColumnType::kString},
      {u"TRIM('  a  ')", Text(u"a"), ColumnType::kString},
      {u"TRIM(TRAILING FROM s || '  ')", Text(u"abc"), ColumnType::kString},
      {u"EXTRACT(YEAR FROM DATE '31.12.2004')", Int(2004), ColumnType::kLongInt},
      {u"EXTRACT(WEEKDAYNAME FROM d)", Text(u"Freitag"), ColumnType::kString},
      {u"EXTRACT(HOUR FROM ts) + EXTRACT(MINUTE FROM tm)", Int(6), ColumnType::kHugeInt},
      {u"CAST(0 AS BOOLEAN)", Int(0), ColumnType::kBoolean},
      {u"CAST(text AS DATE) - d", Int(0), ColumnType::kHugeInt},
      {u"CEILING(r)", Real(3), ColumnType::kFloat},
      {u"LEN(s) + CHAR_LENGTH(email)", Int(12), ColumnType::kHugeInt},
      {u"LOG(0)", Value(), ColumnType::kFloat},
      {u"MAKEDATEX(2004, 12, i * 6 + 1)", DateOf(2004, 12, 31), ColumnType::kDate},
      {u"Year(d) + Month(d)", Int(2016), ColumnType::kHugeInt},
      {u"LeftStr(email, 7)", Text(u"mueller"), ColumnType::kWideString},
  };
  ParserOptions parser_options;
  // The catalog lets the parser accept library calls such as Year and LeftStr; the aggregate test
  // below parses with default options.
  parser_options.functions = &CoreFunctionCatalog();
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    auto expression = Parser(parser_options).ParseExpression(c.text, TextEnd::kEndOfStatement);
    PrepareOptions options;
    options.context = &context;
    // Preparation resolves column names such as s, d and ts against context, which is why the same
    // context is passed to Evaluate.
    const PreparedExpression prepared = PreparedExpression::Prepare(*expression, options);
    EXPECT_EQ(Shown(prepared.Evaluate(context)), Shown(c.expected));
    EXPECT_EQ(expression->result_type, c.type);
  }
  // The failing CAST expects the same error text that CheckCast gives for String to Memo above.
  testing::Prepared prepared(context);
  EXPECT_EQ(RaisedText([&] { prepared.Evaluate(u"CAST(s AS LONGVARCHAR)", context); }),
            "44 Type mismatch: string->Memo");
}

// Builds a four-row table, then runs the aggregate cycle for each expression: ResetAggregates
// once, AccumulateAggregates for each row after making it current, and Evaluate last. AVG(x) skips
// the NULL x, giving (1 + 2 + 2) / 3 = 5/3, while COUNT(*) counts all 4 rows.
TEST(SqlFunctionsTest, AggregatesInPreparedExpressions) {
  MemoryContext context;
  context.AddTable(u"t", {{u"name", ColumnType::kString}, {u"x", ColumnType::kLongInt}});
  const std::pair<Value, Value> rows[] = {
      {Text(u"b"), Int(1)}, {Value(), Int(2)}, {Text(u"c"), Value()}, {Text(u"a"), Int(2)}};
  // Rows go into table 0, the table just added, in this order, which decides what FIRST, LAST,
  // MAXN and MINN see as first.
  for (const auto& [name, x] : rows) context.AddRow(0, {name, x});
  const struct {
    std::u16string_view text;
    Value expected;
  } cases[] = {
      {u"AVG(x)", Real(5.0 / 3)},
      {u"SUM(x * NULL)", Value()},
      {u"COUNT(x * NULL)", Int(0)},
      {u"COUNT(*)", Int(4)},
      {u"FIRST(name) || LAST(name)", Text(u"ba")},
      {u"MAXN(name, x)", Value()},  // the first row with x = 2 has no name
      {u"MINN(name, x)", Text(u"b")},
      {u"PICK(name FROM x IS NULL OR x = 2)", Text(u"c")},
  };
  // PICK over the rows where x is NULL or 2, that is rows 2 to 4, passes over row 2's NULL name
  // and returns "c".
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    auto expression = Parser().ParseExpression(c.text, TextEnd::kEndOfStatement);
    PrepareOptions options;
    options.context = &context;
    PreparedExpression prepared = PreparedExpression::Prepare(*expression, options);
    // Each expression is prepared anew, and the reset starts its accumulation before the first row
    // is made current.
    prepared.ResetAggregates();
    for (int row = 0; row < context.RowCount(0); ++row) {
      context.SetCurrentRow(0, row);
      prepared.AccumulateAggregates(context);
    }
    EXPECT_EQ(Shown(prepared.Evaluate(context)), Shown(c.expected));
  }
}

}  // namespace
}  // namespace db::sql
