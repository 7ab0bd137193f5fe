/*
 * Tests for the SQL evaluator. Each test builds an in-memory context, mostly TwoTables, then
 * prepares an expression or search condition against it. It checks the value, column type,
 * three-valued truth, engine error or deciding position that results. The helper Prepared takes
 * the context and, optionally, flags, parameters and a subquery runner, then evaluates or decides
 * text. Other tests call Parser, PrepareOptions and PreparedCondition or PreparedExpression
 * directly when they must edit the parsed tree, swap the function catalog or step through rows
 * with SetCurrentRow. Aggregates are reset, accumulated row by row, then evaluated, in that order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/sql/evaluator/prepared.h"
#include "db/sql/evaluator/subquery_runner.h"
#include "db/value_rules.h"
#include "tests/db/sql/sql_test_context.h"

namespace db::sql {
namespace {

using testing::DateValue;
using testing::ErrorOf;
using testing::Prepared;
using testing::StampValue;
using testing::TimeValue;
using testing::TwoTables;

// One row of the value table: the text to evaluate, the value it must give and the column type
// Evaluate must report.
struct ValueCase {
  const char16_t* text;
  Value value;
  // Empty only for the bare NULL literal, which reports no type at all.
  std::optional<ColumnType> type;
};

TEST(EvaluatorTest, ExpressionsGiveTheirValueAndType) {
  const MemoryContext context = TwoTables();
  // Integer arithmetic reports kHugeInt while a bare or negated column keeps kLongInt, and '/'
  // gives kFloat even for the exact 8 / 4 / 2 = 1. From these cases, d holds 31.12.2004, so d + 1
  // crosses into 01.01.2005 and d - 31 gives 30.11.2004. Subtracting two dates yields a day count.
  // Time arithmetic counts minutes: tm is 12:00, so tm + 720 wraps to 00:00 and tm - 11:30 is 30.
  // A NULL operand in SUBSTRING gives NULL with no division-by-zero error.
  const std::vector<ValueCase> cases = {
      {u"1 + 2", Value::Integer(3), ColumnType::kHugeInt},
      {u"a - b - c", Value::Integer(5), ColumnType::kHugeInt},
      {u"8 / 4 / 2", Value::Real(1), ColumnType::kFloat},
      {u"2 + 3 * 4", Value::Integer(14), ColumnType::kHugeInt},
      {u"7 DIV 2", Value::Integer(3), ColumnType::kHugeInt},
      {u"7 MOD 3", Value::Integer(1), ColumnType::kHugeInt},
      {u"i * 2 + r", Value::Real(12.5), ColumnType::kFloat},
      {u"-i", Value::Integer(-5), ColumnType::kLongInt},
      {u"i", Value::Integer(5), ColumnType::kLongInt},
      {u"'ab' + 'cd'", Value::String(u"abcd"), ColumnType::kWideString},
      {u"'ab' || s", Value::String(u"ababc"), ColumnType::kWideString},
      {u"d + 1", DateValue("01.01.2005"), ColumnType::kDate},
      {u"d - 31", DateValue("30.11.2004"), ColumnType::kDate},
      {u"d - DATE '30.12.2004'", Value::Integer(1), ColumnType::kHugeInt},
      {u"tm + 30", TimeValue("12:30"), ColumnType::kTime},
      {u"tm + 720", TimeValue("00:00"), ColumnType::kTime},
      {u"tm - TIME '11:30'", Value::Real(30), ColumnType::kFloat},
      {u"ts + 0.25", StampValue("31.12.2004_12:00"), ColumnType::kTimeStamp},
      {u"n + 1", Value(), ColumnType::kHugeInt},
      {u"NULL", Value(), std::nullopt},
      {u"(i + 1) * 2", Value::Integer(12), ColumnType::kHugeInt},
      {u"CASE WHEN 1 = 2 THEN 'a' END", Value(), ColumnType::kWideString},
      {u"CASE WHEN i > 4 THEN 'big' ELSE 'small' END", Value::String(u"big"),
       ColumnType::kWideString},
      {u"CASE WHEN n = 1 THEN 1 WHEN i = 5 THEN 2 ELSE 3 END", Value::Integer(2),
       ColumnType::kHugeInt},
      {u"UPPER(s)", Value::String(u"ABC"), ColumnType::kString},
      {u"UPPER(NULL)", Value(), ColumnType::kString},
      {u"SUBSTRING('abcdef' FROM 2 FOR 3)", Value::String(u"bcd"), ColumnType::kString},
      {u"SUBSTRING(n FROM 1 / 0)", Value(), ColumnType::kString},
      {u"EXTRACT(YEAR FROM d)", Value::Integer(2004), ColumnType::kLongInt},
      {u"CAST(2 AS BOOLEAN)", Value::Integer(1), ColumnType::kBoolean},
      {u"CAST(i AS VARCHAR(10)) + 'x'", Value::String(u"5x"), ColumnType::kWideString},
      {u"f + 1", Value::Integer(2), ColumnType::kHugeInt},
  };
  for (const ValueCase& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.text));
    // Each case gets its own Prepared, so nothing from an earlier expression carries into the
    // next.
    Prepared prepared(context);
    // Starts empty, so the NULL case passes only if Evaluate leaves or sets the type empty.
    std::optional<ColumnType> type;
    EXPECT_EQ(prepared.Evaluate(test.text, context, &type), test.value);
    EXPECT_EQ(type, test.type);
  }
}

struct TruthCase {
  const char16_t* text;
  Truth truth;
  // All flags off by default, which is the plain WHERE behaviour the unflagged cases expect.
  PrepareFlags flags = {};
};

// The four PrepareFlags booleans are positional. The second makes text comparison
// case-insensitive, and the third lets a trailing * in an equality match as a prefix ('abc' =
// 'ab*'). The fourth makes LIKE use * and ? as its wildcards, so % then matches only itself. The
// first is false in all three.
constexpr PrepareFlags kCaseInsensitive{false, true, false, false};
constexpr PrepareFlags kEngineWildcards{false, false, false, true};
constexpr PrepareFlags kPrefix{false, false, true, false};

TEST(EvaluatorTest, ConditionsAreThreeValued) {
  const MemoryContext context = TwoTables();
  // Comparisons with NULL are unknown, and NOT keeps them unknown. AND and OR stop once the left
  // side decides, so a 1 / 0 on the right raises nothing. In i BETWEEN 1 / 0 AND 3, the upper
  // bound fails first because 5 > 3, so the division is never reached. In IN, a NULL item before
  // the matching 5 does not block the match, but a NULL with no match gives unknown. LIKE and HAS
  // read a NULL operand as empty text and are never unknown.
  const std::vector<TruthCase> cases = {
      // Comparisons and NULL.
      {u"i = 5", Truth::kTrue},
      {u"i <> 5", Truth::kFalse},
      {u"fach <> 'Postausgang'", Truth::kUnknown},
      {u"NOT (i = NULL)", Truth::kUnknown},
      {u"n = n", Truth::kUnknown},
      {u"r < i", Truth::kTrue},
      {u"r > 2.25", Truth::kTrue},
      {u"r >= 2.5", Truth::kTrue},
      {u"r < 2", Truth::kFalse},
      {u"i <= 5", Truth::kTrue},
      {u"n <= 5", Truth::kUnknown},
      {u"NOT n <= 5", Truth::kUnknown},
      {u"NOT i > 4", Truth::kFalse},
      {u"s = 'ABC'", Truth::kFalse},
      {u"s = 'ABC'", Truth::kTrue, kCaseInsensitive},
      {u"s = 'ab*'", Truth::kFalse},
      {u"s = 'ab*'", Truth::kTrue, kPrefix},
      // The date text on a Date column is a date, on a String column a text.
      {u"d > '01.02.2005'", Truth::kFalse},
      {u"d < '01.02.2005'", Truth::kTrue},
      {u"'01.02.2005' > d", Truth::kTrue},
      {u"text > '01.02.2005'", Truth::kTrue},
      {u"ts > 31.12.2004", Truth::kTrue},
      {u"ts BETWEEN d AND d + 1", Truth::kTrue},
      // AND, OR, NOT.
      {u"n = 1 OR i = 5", Truth::kTrue},
      {u"n = 1 OR i = 6", Truth::kUnknown},
      {u"n = 1 AND i = 6", Truth::kFalse},
      {u"n = 1 AND i = 5", Truth::kUnknown},
      {u"NOT (n = 1 OR i = 6)", Truth::kUnknown},
      {u"NOT (n = 1 AND i = 6)", Truth::kTrue},
      {u"NOT i = 6", Truth::kTrue},
      {u"i = 6 AND 1 / 0 = 1", Truth::kFalse},
      {u"i = 5 OR 1 / 0 = 1", Truth::kTrue},
      // BETWEEN reads the upper bound first and the lower one only when that holds.
      {u"i BETWEEN 1 AND 3", Truth::kFalse},
      {u"i BETWEEN 1 / 0 AND 3", Truth::kFalse},
      {u"i BETWEEN 5 AND 5", Truth::kTrue},
      {u"i BETWEEN 6 AND 9", Truth::kFalse},
      {u"i BETWEEN n AND 9", Truth::kUnknown},
      {u"i NOT BETWEEN 1 AND 3", Truth::kTrue},
      // IN stops at the first equal item.
      {u"i IN (1, 5, 1 / 0)", Truth::kTrue},
      {u"i IN (1, NULL)", Truth::kUnknown},
      {u"i IN (NULL, 5)", Truth::kTrue},
      {u"i NOT IN (1, 2)", Truth::kTrue},
      // IS NULL, HAS, equality with NULLs equal.
      {u"n IS NULL", Truth::kTrue},
      {u"i IS NULL", Truth::kFalse},
      {u"n IS NOT NULL", Truth::kFalse},
      {u"s HAS 'b'", Truth::kTrue},
      {u"s HAS 'B'", Truth::kFalse},
      {u"n HAS ''", Truth::kTrue},
      // LIKE: case-sensitive in WHERE, never unknown, both wildcard sets, escapes.
      {u"email LIKE 'Mueller%'", Truth::kFalse},
      {u"email LIKE 'Mueller%'", Truth::kTrue, kCaseInsensitive},
      {u"email LIKE 'mueller%'", Truth::kTrue},
      {u"s LIKE ''", Truth::kTrue},
      {u"n LIKE ''", Truth::kTrue},
      {u"n LIKE 'a%'", Truth::kFalse},
      {u"NOT n LIKE 'a%'", Truth::kTrue},
      {u"'abc' LIKE 'a_c'", Truth::kTrue},
      {u"'abbc' LIKE 'a_c'", Truth::kFalse},
      {u"'abc' LIKE 'a*'", Truth::kFalse},
      {u"'abc' LIKE 'a*'", Truth::kTrue, kEngineWildcards},
      {u"'abc' LIKE 'a%'", Truth::kFalse, kEngineWildcards},
      {u"'a%' LIKE 'a%'", Truth::kTrue, kEngineWildcards},
      {u"'50%' LIKE '50!%' ESCAPE '!'", Truth::kTrue},
      {u"'50x' LIKE '50!%' ESCAPE '!'", Truth::kFalse},
      {u"'a_b!' LIKE 'a!_b!!' ESCAPE '!'", Truth::kTrue},
      {u"'a*b?%' LIKE 'a!*b!?%' ESCAPE '!'", Truth::kTrue, kEngineWildcards},
      {u"'axbyc' LIKE 'a!*b!?%' ESCAPE '!'", Truth::kFalse, kEngineWildcards},
      {u"'a*b?c' LIKE 'a!*b!?*' ESCAPE '!'", Truth::kTrue, kEngineWildcards},
      // Equality in which two NULLs are equal has no SQL form; it is reached through CASE
      // values in grouping only, so it is tested with the program below.
  };
  for (const TruthCase& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.text));
    // The case's flags are given at preparation, so the same text can decide differently per flag
    // set.
    Prepared prepared(context, test.flags);
    EXPECT_EQ(prepared.Decide(test.text, context).truth, test.truth);
  }
}

// The kEqualNullsEqual operator has no SQL syntax, so each case parses ordinary equality and then
// overwrites the operator on its single predicate. Two NULLs then compare true, and NULL against 5
// compares false rather than unknown.
TEST(EvaluatorTest, EqualityWithNullsEqualHoldsForTwoNulls) {
  const MemoryContext context = TwoTables();
  const struct {
    const char16_t* text;
    Truth truth;
  } cases[] = {{u"n = n", Truth::kTrue}, {u"n = i", Truth::kFalse}, {u"i = 5", Truth::kTrue}};
  for (const auto& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.text));
    auto condition = Parser().ParseSearchCondition(test.text, TextEnd::kEndOfStatement);
    condition->SingleFactor()->op = PredicateOperator::kEqualNullsEqual;
    PrepareOptions options;
    options.context = &context;
    EXPECT_EQ(PreparedCondition::Prepare(*condition, options).Decide(context).truth, test.truth);
  }
}

TEST(EvaluatorTest, FailuresRaiseTheirEngineError) {
  const MemoryContext context = TwoTables();
  ParameterList parameters;
  // Declared but never given a value, so reading :unset raises error 161 instead of yielding NULL.
  parameters.Declare(u"unset", 0);
  const struct {
    const char16_t* text;
    int number;
    const char* message;
  } cases[] = {
      {u"'ab' + 1", 44, "Type mismatch: String->Integer"},
      {u"s * 2", 44, "Type mismatch: String->Integer"},
      {u"1 / 0", 178, "Division by zero"},
      {u"i MOD 0", 178, "Division by zero"},
      {u"9223372036854775807 + 1", 43, "The value is outside the allowed range"},
      {u":unset + 1", 161, "The expression does not evaluate to a value"},
      {u"unknown_column", 50, "Unknown identifier \"unknown_column\""},
      {u"CASE WHEN i = 5 THEN 'x' + i END", 44, "Type mismatch: String->Integer"},
      {u"-s", 42, "Operator not allowed for operand: -"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.text));
    Prepared prepared(context, {}, &parameters);
    // ErrorOf runs the lambda and returns the number and message of the engine error it raises.
    const auto [number, message] = ErrorOf([&] { prepared.Evaluate(test.text, context); });
    EXPECT_EQ(number, test.number);
    EXPECT_EQ(message, test.message);
  }
}

// A parameter that was never declared raises kErrNoValue with a description that is just its name
// with the colon, rather than the full message.
TEST(EvaluatorTest, AnUnsetParameterNamesItselfWithAColon) {
  const MemoryContext context = TwoTables();
  ParameterList parameters;
  Prepared prepared(context, {}, &parameters);
  try {
    prepared.Evaluate(u"i + :missing", context);
    FAIL() << "no error";
  } catch (const EngineError& error) {
    EXPECT_EQ(error.number(), kErrNoValue);
    EXPECT_EQ(error.description(), ":missing");
  }
}

// Deciding positions over the two tables: the largest position a deciding member read.
TEST(EvaluatorTest, DecidingPositionsNameTheRecordsAResultDependsOn) {
  const MemoryContext context = TwoTables();
  const struct {
    const char16_t* text;
    Truth truth;
    int position;
  } cases[] = {
      {u"t.i = 6", Truth::kFalse, 0},
      {u"u.k = 3", Truth::kFalse, 1},
      {u"t.i = u.k", Truth::kFalse, 1},
      {u"u.k = 2 AND t.i = 6", Truth::kFalse, 0},
      {u"t.i = 6 AND u.k = 2", Truth::kFalse, 0},
      {u"t.i = 5 AND u.k = 3", Truth::kFalse, 1},
      {u"t.i = 6 OR u.k = 3", Truth::kFalse, 1},
      {u"t.i = 5 OR u.k = 3", Truth::kTrue, 0},
      {u"t.i = 5 AND u.k = 2", Truth::kTrue, 1},
      {u"1 = 2", Truth::kFalse, kNoPosition},
      {u"t.i BETWEEN u.k + 10 AND 3", Truth::kFalse, 0},
      {u"NOT (t.i = 6 OR u.k = 3)", Truth::kTrue, 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.text));
    Prepared prepared(context);
    const Decision decision = prepared.Decide(test.text, context);
    EXPECT_EQ(decision.truth, test.truth);
    EXPECT_EQ(decision.position, test.position);
  }
  Prepared prepared(context);
  // Starts at 99 so the check proves Evaluate wrote the position through its fourth argument.
  int position = 99;
  prepared.Evaluate(u"u.k + t.i", context, nullptr, &position);
  EXPECT_EQ(position, 1);
  auto condition = Parser().ParseSearchCondition(u"t.i = 5 AND u.k = 3", TextEnd::kAnything);
  PrepareOptions options;
  options.context = &context;
  const PreparedCondition where = PreparedCondition::Prepare(*condition, options);
  int rejecting = 99;
  // Qualifies reports the rejecting position. t.i = 5 holds and u.k = 3 fails, so the rejection
  // comes from u, position 1.
  EXPECT_FALSE(where.Qualifies(context, &rejecting));
  EXPECT_EQ(rejecting, 1);
}

TEST(EvaluatorTest, AConditionEvaluatesEveryRowItIsPositionedOn) {
  MemoryContext context;
  context.AddTable(u"t", {{u"x", ColumnType::kLongInt}, {u"name", ColumnType::kString}});
  // Six rows: x runs 0 to 5 except row 3, which holds NULL, and name is "even" on even rows. x >=
  // 2 with an 'e' prefix therefore keeps rows 2 and 4 only.
  for (int i = 0; i < 6; ++i)
    context.AddRow(0,
                   {i == 3 ? Value() : Value::Integer(i), Value::String(i % 2 ? u"odd" : u"even")});
  auto condition =
      Parser().ParseSearchCondition(u"x >= 2 AND name LIKE 'e%'", TextEnd::kEndOfStatement);
  PrepareOptions options;
  options.context = &context;
  const PreparedCondition where = PreparedCondition::Prepare(*condition, options);
  std::vector<int> rows;
  for (int row = 0; row < context.RowCount(0); ++row) {
    // The condition reads whatever row the context is positioned on, so the row must be set before
    // each Qualifies.
    context.SetCurrentRow(0, row);
    if (where.Qualifies(context)) rows.push_back(row);
  }
  EXPECT_EQ(rows, (std::vector<int>{2, 4}));
  // On no record x is NULL (unknown) and name the empty text (false).
  context.SetCurrentRow(0, -1);
  EXPECT_EQ(where.Decide(context).truth, Truth::kFalse);
}

TEST(EvaluatorTest, ParametersAreReadAtEveryEvaluation) {
  const MemoryContext context = TwoTables();
  ParameterList parameters;
  Prepared prepared(context, {}, &parameters);
  auto condition = Parser().ParseSearchCondition(u"d = :datum", TextEnd::kEndOfStatement);
  // The options come from the helper, so the condition sees the same parameter list whose values
  // are changed below.
  PrepareOptions options = prepared.options();
  const PreparedCondition where = PreparedCondition::Prepare(*condition, options);
  // Once :datum is prepared against the Date column d, SetText stores the text as a date, as the
  // next check shows. The short form 1.1.2005 is read as a date too.
  parameters.SetText(u"datum", u"31.12.2004");
  EXPECT_EQ(*parameters.Find(u"datum")->value, DateValue("31.12.2004"));
  EXPECT_EQ(where.Decide(context).truth, Truth::kTrue);
  parameters.SetText(u"datum", u"1.1.2005");
  EXPECT_EQ(where.Decide(context).truth, Truth::kFalse);
  // An explicit NULL value makes the equality unknown, not false.
  parameters.SetValue(u"datum", Value());
  EXPECT_EQ(where.Decide(context).truth, Truth::kUnknown);
}

// A scripted subquery runner: answers are given, calls are counted.
class FakeRunner : public SubqueryRunner {
 public:
  // Counts the call, keeps the factor it was asked about and answers with the scripted has_row.
  bool HasRow(const SubQueryComparison& factor, const ExpressionContext&) override {
    ++calls;
    last = &factor;
    return has_row;
  }
  // Counts the call and answers with the scripted single value, which may be NULL.
  Value SingleValue(const SubQueryComparison&, const ExpressionContext&) override {
    ++calls;
    return single;
  }
  bool has_row = false;
  Value single;
  int calls = 0;
  // The factor given to the most recent HasRow, or null if HasRow was never called.
  const SubQueryComparison* last = nullptr;
};

TEST(EvaluatorTest, SubqueryFactorsAskTheRunner) {
  const MemoryContext context = TwoTables();
  const struct {
    const char16_t* text;
    bool has_row;
    Value single;
    Truth truth;
  } cases[] = {
      {u"EXISTS (SELECT * FROM u)", true, Value(), Truth::kTrue},
      {u"NOT EXISTS (SELECT * FROM u)", true, Value(), Truth::kFalse},
      {u"i IN (SELECT k FROM u)", false, Value(), Truth::kFalse},
      {u"i NOT IN (SELECT k FROM u)", false, Value(), Truth::kTrue},
      {u"i > ALL (SELECT k FROM u)", true, Value(), Truth::kFalse},
      {u"i > ALL (SELECT k FROM u)", false, Value(), Truth::kTrue},
      {u"i > ANY (SELECT k FROM u)", true, Value(), Truth::kTrue},
      {u"i = (SELECT k FROM u)", false, Value::Integer(5), Truth::kTrue},
      {u"i = (SELECT k FROM u)", false, Value(), Truth::kUnknown},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.text));
    FakeRunner runner;
    runner.has_row = test.has_row;
    runner.single = test.single;
    Prepared prepared(context, {}, nullptr, &runner);
    const Decision decision = prepared.Decide(test.text, context);
    EXPECT_EQ(decision.truth, test.truth);
    // Every subquery factor is expected to report position 1 and to ask the runner exactly once.
    EXPECT_EQ(decision.position, 1);
    EXPECT_EQ(runner.calls, 1);
  }
}

TEST(EvaluatorTest, AggregatesAccumulateTheRowsTheyAreGiven) {
  MemoryContext context;
  context.AddTable(u"t", {{u"x", ColumnType::kLongInt}});
  // x is 1, 2, NULL, 4. SUM skips the NULL and gives 7, and COUNT(*) counts all four rows, so the
  // sum is 11. COUNT(x) gives 3, and MAX - MIN is 4 - 1 = 3. PICK with x > 1 gives 2, and a SUM
  // whose every input is NULL gives NULL.
  for (const Value& x : {Value::Integer(1), Value::Integer(2), Value(), Value::Integer(4)})
    context.AddRow(0, {x});
  const struct {
    const char16_t* text;
    Value value;
  } cases[] = {
      {u"SUM(x) + COUNT(*)", Value::Integer(11)},
      {u"COUNT(x)", Value::Integer(3)},
      {u"MAX(x) - MIN(x)", Value::Integer(3)},
      {u"PICK(x FROM x > 1)", Value::Integer(2)},
      {u"SUM(x * 0 + NULL)", Value()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.text));
    auto expression = Parser().ParseExpression(test.text, TextEnd::kEndOfStatement);
    PrepareOptions options;
    options.context = &context;
    PreparedExpression prepared = PreparedExpression::Prepare(*expression, options);
    // The second pass must match the first, which checks that ResetAggregates clears every total
    // before rows are fed again.
    for (int pass = 0; pass < 2; ++pass) {
      prepared.ResetAggregates();
      for (int row = 0; row < context.RowCount(0); ++row) {
        context.SetCurrentRow(0, row);
        prepared.AccumulateAggregates(context);
      }
      EXPECT_EQ(prepared.Evaluate(context), test.value);
    }
  }
  auto count = Parser().ParseExpression(u"COUNT(x)", TextEnd::kEndOfStatement);
  PrepareOptions options;
  options.context = &context;
  PreparedExpression prepared = PreparedExpression::Prepare(*count, options);
  // No reset and only the row left current by the loop above, row 3 with x = 4, so the count
  // becomes 1.
  prepared.AccumulateAggregates(context);
  EXPECT_EQ(prepared.Evaluate(context), Value::Integer(1));
  // Resetting through the parsed tree zeroes the prepared expression's count too, so the prepared
  // form reads its totals from that tree.
  ResetAggregates(*count);
  EXPECT_EQ(prepared.Evaluate(context), Value::Integer(0));
}

// A catalog that knows one function the library lacks (Round) and two it has.
class AnyFunction : public FunctionCatalog {
 public:
  std::optional<LibraryFunction> FindLibraryFunction(std::u16string_view name) const override {
    // Each known name gets the same LibraryFunction{1, 1}; any other name is reported as not
    // found.
    if (name == u"Year" || name == u"Length" || name == u"Round") return LibraryFunction{1, 1};
    return std::nullopt;
  }
  std::optional<int> FindUserAggregate(std::u16string_view) const override { return std::nullopt; }
};

TEST(EvaluatorTest, LibraryFunctionsAreCalledByName) {
  const MemoryContext context = TwoTables();
  const AnyFunction catalog;
  // The catalog lets the parser accept these names as function calls.
  const Parser parser(ParserOptions{false, &catalog});
  auto condition =
      parser.ParseSearchCondition(u"Year(d) = 2004 AND Length(n) = 1", TextEnd::kEndOfStatement);
  PrepareOptions options;
  options.context = &context;
  // The row's n is NULL, so Length(n) = 1 is unknown, and with Year(d) = 2004 true the AND stays
  // unknown.
  EXPECT_EQ(PreparedCondition::Prepare(*condition, options).Decide(context).truth, Truth::kUnknown);
  condition = parser.ParseSearchCondition(u"Round(r) = 2", TextEnd::kEndOfStatement);
  // Round parses through the catalog but is rejected at binding with error 50, unknown identifier.
  EXPECT_EQ(ErrorOf([&] { Bind(*condition, options); }),
            std::make_pair(50, std::string("Unknown identifier \"Round\"")));
}

TEST(EvaluatorTest, ContainsIsNotSupported) {
  const MemoryContext context = TwoTables();
  Prepared prepared(context);
  // CONTAINS parses, but deciding it raises kErrText with a fixed message.
  const auto [number, message] = ErrorOf([&] { prepared.Decide(u"CONTAINS('x' IN *)", context); });
  EXPECT_EQ(number, kErrText);
  EXPECT_EQ(message, "Full-text search (CONTAINS) is not supported");
}

}  // namespace
}  // namespace db::sql
