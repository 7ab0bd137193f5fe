/*
 * Tests the value rules shared by expression evaluation: three-valued truth, NULL propagation,
 * arithmetic and its result kinds, ordering across kinds, LIKE and HAS matching, display texts,
 * and the mapping between column types and value kinds. Errors are EngineErrors, which RaisedBy
 * captures as number and description so that each table row names its expected error beside its
 * inputs. Several tests cross-check two functions over every pair from OneOfEachKind.
 * ArithmeticResultKind must predict the kind Arithmetic returns, or a type mismatch. Comparable
 * must predict whether CompareValues throws.
 */
#include "db/value_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/time_stamp.h"
#include "tests/support/date_time_values.h"

namespace db {
namespace {

// The day number of a calendar date, the scale on which dates and timestamps compare with integers
// and reals.
std::int32_t Day(int year, int month, int day) { return DayNumber(CalendarDate{year, month, day}); }

// One value of every kind, none of them zero, so no operation divides by zero.
std::vector<Value> OneOfEachKind() {
  // The seven kinds in order: null, integer, real, string, time, date and timestamp. They serve as
  // both operands in the pairwise loops, giving 49 pairs per operator.
  return {Value(),        Value::Integer(3),  Value::Real(1.5),          Value::String(u"ab"),
          TimeOf(12, 30), DateOf(2005, 2, 1), StampOf(2005, 2, 1, 12, 0)};
}

// kDivide always yields a real, kDiv cuts toward zero after rounding real operands, and kMod keeps
// the dividend's sign.
constexpr ArithmeticOp kAllOps[] = {ArithmeticOp::kAdd,      ArithmeticOp::kSubtract,
                                    ArithmeticOp::kMultiply, ArithmeticOp::kDivide,
                                    ArithmeticOp::kDiv,      ArithmeticOp::kMod};
// Each comparison operator, paired with each order of -1, 0 and 1 in the complement test.
constexpr CompareOp kAllComparisons[] = {CompareOp::kEq, CompareOp::kNe, CompareOp::kLt,
                                         CompareOp::kLe, CompareOp::kGt, CompareOp::kGe};

// The engine error a call raises (number and argument), or {0, ""}.
struct Raised {
  // Stays 0 when the call returned normally.
  int number = 0;
  // The error's description. For type mismatches it holds the kind pair, such as String->Integer,
  // and for a disallowed operator it holds the operator.
  std::string argument;
};

template <typename F>
Raised RaisedBy(F&& call) {
  // Only EngineError is caught, and the call's result is dropped, so checks on the result have to
  // sit inside the lambda.
  try {
    call();
  } catch (const EngineError& error) {
    return {error.number(), error.description()};
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Truth

TEST(ValueRulesTest, ThreeValuedLogic) {
  // The table is Kleene's logic: False decides AND and True decides OR, and otherwise any Unknown
  // makes the result Unknown.
  constexpr Truth F = Truth::kFalse;
  constexpr Truth T = Truth::kTrue;
  constexpr Truth U = Truth::kUnknown;
  const struct {
    Truth a, b, a_and_b, a_or_b;
  } cases[] = {
      {F, F, F, F}, {F, T, F, T}, {F, U, F, U}, {T, F, F, T}, {T, T, T, T},
      {T, U, U, T}, {U, F, F, U}, {U, T, U, T}, {U, U, U, U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.a) << " " << int(c.b));
    EXPECT_EQ(And(c.a, c.b), c.a_and_b);
    EXPECT_EQ(Or(c.a, c.b), c.a_or_b);
    // De Morgan holds in three-valued logic as well.
    EXPECT_EQ(Not(And(c.a, c.b)), Or(Not(c.a), Not(c.b)));
  }
  EXPECT_EQ(Not(T), F);
  EXPECT_EQ(Not(F), T);
  EXPECT_EQ(Not(U), U);
  // TruthValue maps truth to Integer 1 or 0, and unknown to null.
  EXPECT_EQ(TruthValue(T), Value::Integer(1));
  EXPECT_EQ(TruthValue(F), Value::Integer(0));
  EXPECT_EQ(TruthValue(U), Value());
  // HoldsSomething is false for null, zero numbers and empty text, and true for non-empty text and
  // dates.
  EXPECT_FALSE(HoldsSomething(Value()));
  EXPECT_FALSE(HoldsSomething(Value::Integer(0)));
  EXPECT_FALSE(HoldsSomething(Value::Real(0)));
  EXPECT_FALSE(HoldsSomething(Value::String(u"")));
  EXPECT_TRUE(HoldsSomething(Value::String(u"x")));
  EXPECT_TRUE(HoldsSomething(DateOf(2005, 2, 1)));
}

// ---------------------------------------------------------------------------------------
// NULL

TEST(ValueRulesTest, NullPropagates) {
  const StringComparison strings;
  // OneOfEachKind includes null itself. So two nulls are checked as well: arithmetic still gives
  // null and comparisons Unknown. SameValue is true only when both are null, and Comparable is
  // false even then.
  for (const Value& other : OneOfEachKind()) {
    SCOPED_TRACE(OperandKindName(other.kind()));
    for (const ArithmeticOp op : kAllOps) {
      EXPECT_EQ(Arithmetic(op, Value(), other), Value());
      EXPECT_EQ(Arithmetic(op, other, Value()), Value());
      EXPECT_EQ(ArithmeticResultKind(op, ValueKind::kNull, other.kind()), ValueKind::kNull);
    }
    for (const CompareOp op : kAllComparisons) {
      EXPECT_EQ(Compare(op, Value(), other, strings), Truth::kUnknown);
      EXPECT_EQ(Compare(op, other, Value(), strings), Truth::kUnknown);
    }
    EXPECT_EQ(SameValue(Value(), other, strings), other.is_null());
    EXPECT_FALSE(Comparable(ValueKind::kNull, other.kind()));
  }
  EXPECT_EQ(Negate(Value()), Value());
  // LIKE and HAS never give unknown: NULL reads as the empty text.
  EXPECT_TRUE(Like(Value(), Value::String(u""), {}));
  EXPECT_TRUE(Like(Value(), Value::String(u"%"), {}));
  // Null reads as empty text, and _ needs exactly one character, so this fails while % matched.
  EXPECT_FALSE(Like(Value(), Value::String(u"_"), {}));
  // A null pattern reads as empty text, which matches any subject, as the empty-pattern row of the
  // LIKE table shows.
  EXPECT_TRUE(Like(Value::String(u"x"), Value(), {}));
  // HasText asks whether the second text occurs in the first. Empty text occurs in any text, even
  // in null read as empty.
  EXPECT_TRUE(HasText(Value(), Value()));
  EXPECT_FALSE(HasText(Value(), Value::String(u"a")));
}

// ---------------------------------------------------------------------------------------
// Arithmetic

struct ArithmeticCase {
  const char* name;
  ArithmeticOp op;
  Value a;
  Value b;
  // Compared only when error is 0.
  Value expected;  // when error is 0
  // The expected EngineError number; 0 means Arithmetic must return expected.
  int error = 0;
  // The expected description, checked only when not empty.
  std::string argument = {};
};

TEST(ValueRulesTest, Arithmetic) {
  using Op = ArithmeticOp;
  // kMax + 1, kMax * 2 and kMin DIV -1 all overflow int64 and must raise kErrOutOfRange instead of
  // wrapping. kMin MOD -1 is defined as 0.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // -7 DIV 2 is -3. Reals are rounded before DIV: 7.6 becomes 8, giving 4, and a divisor of 0.4
  // rounds to 0 and divides by zero. -7 MOD 3 is -1, and 7.5 MOD 2 stays real at 1.5. Dates take
  // whole days with reals rounded, so 1.3.2005 minus 1.6 is minus 2 days, giving 27.2. Date minus
  // date counts days: 365 across 2004-2005. Timestamps take fractional days. Times take minutes
  // and wrap at midnight, and time minus time gives real minutes: 12:30 - 12:00:30 = 29.5.
  const ArithmeticCase cases[] = {
      {"integer sum", Op::kAdd, Value::Integer(1), Value::Integer(2), Value::Integer(3)},
      {"mixed sum", Op::kAdd, Value::Integer(1), Value::Real(0.5), Value::Real(1.5)},
      {"integer product", Op::kMultiply, Value::Integer(6), Value::Integer(7), Value::Integer(42)},
      {"slash is real", Op::kDivide, Value::Integer(7), Value::Integer(2), Value::Real(3.5)},
      {"DIV truncates", Op::kDiv, Value::Integer(-7), Value::Integer(2), Value::Integer(-3)},
      {"DIV rounds reals first", Op::kDiv, Value::Real(7.6), Value::Integer(2), Value::Integer(4)},
      {"MOD follows the dividend", Op::kMod, Value::Integer(-7), Value::Integer(3),
       Value::Integer(-1)},
      {"MOD of reals", Op::kMod, Value::Real(7.5), Value::Integer(2), Value::Real(1.5)},
      {"lowest MOD -1", Op::kMod, Value::Integer(kMin), Value::Integer(-1), Value::Integer(0)},
      {"slash by zero", Op::kDivide, Value::Integer(1), Value::Integer(0), {}, kErrDivisionByZero},
      {"slash by 0.0", Op::kDivide, Value::Real(1), Value::Real(0), {}, kErrDivisionByZero},
      {"DIV by zero", Op::kDiv, Value::Integer(1), Value::Integer(0), {}, kErrDivisionByZero},
      {"DIV by a real that rounds to 0",
       Op::kDiv,
       Value::Integer(1),
       Value::Real(0.4),
       {},
       kErrDivisionByZero},
      {"MOD by zero", Op::kMod, Value::Integer(1), Value::Integer(0), {}, kErrDivisionByZero},
      {"integer overflow", Op::kAdd, Value::Integer(kMax), Value::Integer(1), {}, kErrOutOfRange},
      {"product overflow",
       Op::kMultiply,
       Value::Integer(kMax),
       Value::Integer(2),
       {},
       kErrOutOfRange},
      {"lowest DIV -1", Op::kDiv, Value::Integer(kMin), Value::Integer(-1), {}, kErrOutOfRange},
      {"real overflow", Op::kMultiply, Value::Real(1e308), Value::Integer(10), {}, kErrOutOfRange},
      {"concatenation", Op::kAdd, Value::String(u"ab"), Value::String(u"cd"),
       Value::String(u"abcd")},
      {"text plus number",
       Op::kAdd,
       Value::String(u"ab"),
       Value::Integer(1),
       {},
       kErrTypeMismatch,
       "String->Integer"},
      {"texts subtracted",
       Op::kSubtract,
       Value::String(u"ab"),
       Value::String(u"b"),
       {},
       kErrTypeMismatch,
       "String->String"},
      {"number plus text",
       Op::kAdd,
       Value::Real(1),
       Value::String(u"ab"),
       {},
       kErrTypeMismatch,
       "Real->String"},
      {"date plus days", Op::kAdd, DateOf(2004, 12, 31), Value::Integer(60), DateOf(2005, 3, 1)},
      {"date minus rounded days", Op::kSubtract, DateOf(2005, 3, 1), Value::Real(1.6),
       DateOf(2005, 2, 27)},
      {"days between dates", Op::kSubtract, DateOf(2005, 3, 1), DateOf(2004, 3, 1),
       Value::Integer(365)},
      {"beyond year 9999", Op::kAdd, DateOf(9999, 12, 31), Value::Integer(1), {}, kErrOutOfRange},
      {"before year 1", Op::kSubtract, DateOf(1, 1, 1), Value::Integer(1), {}, kErrOutOfRange},
      {"dates added",
       Op::kAdd,
       DateOf(2005, 1, 1),
       DateOf(2005, 1, 1),
       {},
       kErrTypeMismatch,
       "Date->Date"},
      {"date times two",
       Op::kMultiply,
       DateOf(2005, 1, 1),
       Value::Integer(2),
       {},
       kErrTypeMismatch,
       "Date->Integer"},
      {"date plus time",
       Op::kAdd,
       DateOf(2005, 1, 1),
       TimeOf(1, 0),
       {},
       kErrTypeMismatch,
       "Date->Time"},
      {"days before a date",
       Op::kAdd,
       Value::Integer(1),
       DateOf(2005, 1, 1),
       {},
       kErrTypeMismatch,
       "Integer->Date"},
      {"timestamp plus half a day", Op::kAdd, StampOf(2005, 2, 1, 18, 0), Value::Real(0.5),
       StampOf(2005, 2, 2, 6, 0)},
      {"timestamp minus a day and a quarter", Op::kSubtract, StampOf(2005, 3, 1, 12, 0),
       Value::Real(1.25), StampOf(2005, 2, 28, 6, 0)},
      {"timestamps subtracted",
       Op::kSubtract,
       StampOf(2005, 3, 1, 12, 0),
       StampOf(2005, 3, 1, 11, 0),
       {},
       kErrTypeMismatch,
       "DateTime->DateTime"},
      {"time plus minutes", Op::kAdd, TimeOf(12, 30), Value::Integer(90), TimeOf(14, 0)},
      {"time wraps at midnight", Op::kAdd, TimeOf(23, 30), Value::Integer(60), TimeOf(0, 30)},
      {"time wraps backwards", Op::kSubtract, TimeOf(0, 10), Value::Integer(30), TimeOf(23, 40)},
      {"time plus a fraction", Op::kAdd, TimeOf(12, 0), Value::Real(0.5), TimeOf(12, 0, 30)},
      {"minutes between times", Op::kSubtract, TimeOf(12, 30), TimeOf(12, 0, 30),
       Value::Real(29.5)},
      {"time divided",
       Op::kDivide,
       TimeOf(12, 0),
       Value::Integer(2),
       {},
       kErrTypeMismatch,
       "Time->Integer"},
  };
  for (const ArithmeticCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The result check runs inside the lambda, so c.expected is compared only when Arithmetic
    // returns; error rows leave it empty.
    const Raised raised = RaisedBy([&] {
      const Value result = Arithmetic(c.op, c.a, c.b);
      EXPECT_EQ(result, c.expected);
    });
    EXPECT_EQ(raised.number, c.error);
    if (!c.argument.empty()) {
      EXPECT_EQ(raised.argument, c.argument);
    }
  }
}

TEST(ValueRulesTest, ChainsComputeFromLeftToRight) {
  // a - b - c is (a - b) - c; 8 / 4 / 2 is 1.
  EXPECT_EQ(Arithmetic(ArithmeticOp::kSubtract,
                       Arithmetic(ArithmeticOp::kSubtract, Value::Integer(10), Value::Integer(3)),
                       Value::Integer(2)),
            Value::Integer(5));
  // Slash always gives a real, so 8 / 4 is Real(2) and the chain ends at Real(1), not Integer(1).
  EXPECT_EQ(Arithmetic(ArithmeticOp::kDivide,
                       Arithmetic(ArithmeticOp::kDivide, Value::Integer(8), Value::Integer(4)),
                       Value::Integer(2)),
            Value::Real(1));
}

// The kind typing decides before evaluation is the kind evaluation gives, for every operator
// and every pair of kinds.
TEST(ValueRulesTest, ResultKindsAgreeWithArithmetic) {
  // For every operator and ordered pair of kinds: a nullopt from ArithmeticResultKind must match a
  // type mismatch from Arithmetic, and any other answer must equal the result's kind. The ASSERT
  // inside the lambda leaves only the lambda.
  for (const ArithmeticOp op : kAllOps) {
    for (const Value& a : OneOfEachKind()) {
      for (const Value& b : OneOfEachKind()) {
        SCOPED_TRACE(testing::Message() << int(op) << " " << OperandKindName(a.kind()) << " "
                                        << OperandKindName(b.kind()));
        const std::optional<ValueKind> kind = ArithmeticResultKind(op, a.kind(), b.kind());
        const Raised raised = RaisedBy([&] {
          const Value result = Arithmetic(op, a, b);
          ASSERT_TRUE(kind.has_value());
          EXPECT_EQ(result.kind(), *kind);
        });
        // The values are small and non-zero, so any pair that types must evaluate without any
        // error at all.
        EXPECT_EQ(raised.number, kind ? 0 : kErrTypeMismatch);
      }
    }
  }
}

TEST(ValueRulesTest, Negation) {
  EXPECT_EQ(Negate(Value::Integer(5)), Value::Integer(-5));
  EXPECT_EQ(Negate(Value::Real(2.5)), Value::Real(-2.5));
  // The lowest int64 has no positive counterpart, so negating it raises out-of-range. Texts and
  // dates cannot be negated and raise kErrOperatorNotAllowed with "-" as the argument.
  EXPECT_EQ(
      RaisedBy([] { Negate(Value::Integer(std::numeric_limits<std::int64_t>::min())); }).number,
      kErrOutOfRange);
  const Raised text = RaisedBy([] { Negate(Value::String(u"a")); });
  EXPECT_EQ(text.number, kErrOperatorNotAllowed);
  EXPECT_EQ(text.argument, "-");
  EXPECT_EQ(RaisedBy([] { Negate(DateOf(2005, 1, 1)); }).number, kErrOperatorNotAllowed);
}

// ---------------------------------------------------------------------------------------
// Comparison

struct ComparisonCase {
  const char* name;
  Value a;
  Value b;
  // -1, 0 or 1, in the form CompareValues returns.
  int order;  // when error is 0
  // Option bits of the StringComparison. The default compares case-sensitively, and 0 ignores case
  // and folds accents.
  std::uint32_t options = kCompareCaseSensitive;
  // The expected EngineError number; 0 means CompareValues must return order.
  int error = 0;
  std::string argument = {};
};

TEST(ValueRulesTest, ComparesAcrossKinds) {
  // Integers and reals compare with dates as day numbers, and with times as minutes. Against an
  // integer only whole minutes count, so 12:30:30 equals 750; against a real it equals 750.5. A
  // timestamp equals its date only at midnight, and noon equals day + 0.5. A time sorts before any
  // timestamp with a date. With kComparePrefix, a trailing * on the right makes a prefix test;
  // without it, * is a plain character.
  const std::int32_t day = Day(2005, 2, 1);
  const ComparisonCase cases[] = {
      {"integers", Value::Integer(1), Value::Integer(2), -1},
      {"integer and real", Value::Integer(2), Value::Real(2.0), 0},
      {"real between integers", Value::Real(2.5), Value::Integer(3), -1},
      {"date and its day number", DateOf(2005, 2, 1), Value::Integer(day), 0},
      {"date and a real day", DateOf(2005, 2, 1), Value::Real(day + 0.5), -1},
      {"dates", DateOf(2005, 2, 1), DateOf(2004, 2, 1), 1},
      {"times", TimeOf(12, 30), TimeOf(12, 30, 1), -1},
      {"time in whole minutes", TimeOf(12, 30, 30), Value::Integer(750), 0},
      {"time in minutes", TimeOf(12, 30, 30), Value::Real(750.5), 0},
      {"time before a minute", TimeOf(12, 30, 30), Value::Integer(751), -1},
      {"timestamp and its date", StampOf(2005, 2, 1, 12, 0), DateOf(2005, 2, 1), 1},
      {"timestamp at midnight and its date", StampOf(2005, 2, 1, 0, 0), DateOf(2005, 2, 1), 0},
      {"timestamp and its day number", StampOf(2005, 2, 1, 0, 0), Value::Integer(day), 0},
      {"timestamp and a later day", StampOf(2005, 2, 1, 23, 59), Value::Integer(day + 1), -1},
      {"timestamp and a real day", StampOf(2005, 2, 1, 12, 0), Value::Real(day + 0.5), 0},
      {"timestamp and a time", StampOf(2005, 2, 1, 0, 0), TimeOf(23, 0), 1},
      {"timestamps", StampOf(2005, 2, 1, 12, 0, 0, 1), StampOf(2005, 2, 1, 12, 0), 1},
      {"texts by case", Value::String(u"abc"), Value::String(u"ABC"), 1},
      {"texts without case", Value::String(u"abc"), Value::String(u"ABC"), 0, 0},
      {"collation folds accents", Value::String(u"strasse"), Value::String(u"Straße"), 0, 0},
      {"prefix test", Value::String(u"PC1_emailablage"), Value::String(u"PC1*"), 0,
       kCompareCaseSensitive | kComparePrefix},
      {"star without prefix option", Value::String(u"PC1_emailablage"), Value::String(u"PC1*"), 1},
      {"text and number", Value::String(u"1"), Value::Integer(1), 0, kCompareCaseSensitive,
       kErrTypeMismatch, "String<->Integer"},
      {"date and time", DateOf(2005, 2, 1), TimeOf(1, 0), 0, kCompareCaseSensitive,
       kErrTypeMismatch, "Date<->Time"},
      {"real and text", Value::Real(1), Value::String(u"1"), 0, kCompareCaseSensitive,
       kErrTypeMismatch, "Real<->String"},
  };
  for (const ComparisonCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StringComparison strings{nullptr, c.options};
    const Raised raised = RaisedBy([&] { EXPECT_EQ(CompareValues(c.a, c.b, strings), c.order); });
    EXPECT_EQ(raised.number, c.error);
    if (!c.argument.empty()) {
      EXPECT_EQ(raised.argument, c.argument);
    }
    // Comparable must say yes exactly for the rows where CompareValues did not throw.
    EXPECT_EQ(Comparable(c.a.kind(), c.b.kind()), c.error == 0);
    // The other way round (the prefix option reads only its right-hand side).
    if (c.error == 0 && (c.options & kComparePrefix) == 0) {
      // Swapping the operands must negate the order, which relies on CompareValues returning
      // exactly -1, 0 or 1.
      EXPECT_EQ(CompareValues(c.b, c.a, strings), -c.order);
    }
  }
}

TEST(ValueRulesTest, ComparableAgreesWithCompareValues) {
  const StringComparison strings;
  for (const Value& a : OneOfEachKind()) {
    for (const Value& b : OneOfEachKind()) {
      // Only the 36 non-null pairs are checked; each must throw a type mismatch exactly when
      // Comparable says no.
      if (a.is_null() || b.is_null()) continue;
      SCOPED_TRACE(testing::Message()
                   << OperandKindName(a.kind()) << " " << OperandKindName(b.kind()));
      const Raised raised = RaisedBy([&] { CompareValues(a, b, strings); });
      EXPECT_EQ(raised.number, Comparable(a.kind(), b.kind()) ? 0 : kErrTypeMismatch);
    }
  }
}

TEST(ValueRulesTest, NotANumberHasAPlaceInTheOrder) {
  const StringComparison strings;
  // NaN gets a fixed place: equal to itself and below numbers, timestamps and times. This keeps
  // the ordering total.
  const Value nan = Value::Real(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(CompareValues(nan, nan, strings), 0);
  EXPECT_EQ(CompareValues(nan, Value::Integer(-5), strings), -1);
  EXPECT_EQ(CompareValues(Value::Integer(-5), nan, strings), 1);
  EXPECT_EQ(CompareValues(StampOf(2005, 2, 1, 0, 0), nan, strings), 1);
  EXPECT_EQ(CompareValues(TimeOf(1, 0), nan, strings), 1);
}

TEST(ValueRulesTest, OperatorsAndTheirComplements) {
  const StringComparison strings;
  // Complement(op) must hold exactly where op fails (< against >=). Mirrored(op) must give the
  // same answer on the negated order, that is with the operands swapped (< against >).
  for (const CompareOp op : kAllComparisons) {
    for (const int order : {-1, 0, 1}) {
      SCOPED_TRACE(testing::Message() << int(op) << " " << order);
      EXPECT_EQ(OrderSatisfies(Complement(op), order), Not(OrderSatisfies(op, order)));
      EXPECT_EQ(OrderSatisfies(Mirrored(op), -order), OrderSatisfies(op, order));
    }
  }
  // Integer 2 and Real 2 are equal, so <= holds, <> fails and SameValue treats them as one value.
  // Two nulls are the same value even though comparing them gives Unknown.
  EXPECT_EQ(Compare(CompareOp::kLe, Value::Integer(2), Value::Real(2), strings), Truth::kTrue);
  EXPECT_EQ(Compare(CompareOp::kNe, Value::Integer(2), Value::Real(2), strings), Truth::kFalse);
  EXPECT_TRUE(SameValue(Value(), Value(), strings));
  EXPECT_TRUE(SameValue(Value::Integer(2), Value::Real(2), strings));
  EXPECT_FALSE(SameValue(Value::Integer(2), Value(), strings));
}

// ---------------------------------------------------------------------------------------
// LIKE and HAS

struct LikeCase {
  std::u16string_view subject;
  std::u16string_view pattern;
  bool expected;
  // kSql uses % and _, and kEngine uses * and ?; the characters of the set not chosen are plain.
  Wildcards wildcards = Wildcards::kSql;
  bool case_sensitive = true;
  // When set, this character makes the next pattern character literal, whether a wildcard, itself
  // or a plain letter. At the end of the pattern it matches itself, as the "ab!" row shows.
  std::optional<char16_t> escape = std::nullopt;
};

TEST(ValueRulesTest, LikeWithBothWildcardSetsAndEscapes) {
  constexpr Wildcards kEngine = Wildcards::kEngine;
  constexpr Wildcards kSql = Wildcards::kSql;
  // % may match nothing, so "ab%%" matches "ab", while "ab%_" needs one more character. The long
  // runs of a against "%a%a%a%a%b" check that a pattern with several % settles both when it
  // matches and when the last b is missing.
  const LikeCase cases[] = {
      {u"Mueller.x", u"Mueller%", true},
      {u"mueller.x", u"Mueller%", false},
      {u"mueller.x", u"Mueller%", true, kSql, false},
      {u"MÜLLER", u"müller", true, kSql, false},
      {u"anything", u"", true},
      {u"", u"", true},
      {u"", u"%", true},
      {u"", u"_", false},
      {u"abc", u"a_c", true},
      {u"abbc", u"a_c", false},
      {u"ab", u"ab%%", true},
      {u"ab", u"ab%_", false},
      {u"axbxc", u"%b%c", true},
      {u"abcb", u"%b", true},
      {u"abc", u"%b", false},
      {u"aaaaaaaaaaaaaaaaaaab", u"%a%a%a%a%b", true},
      {u"aaaaaaaaaaaaaaaaaaaa", u"%a%a%a%a%b", false},
      {u"abc", u"abcd", false},
      // The engine language's set; the other set's characters are plain.
      {u"Müller", u"M*r", true, kEngine},
      {u"abc", u"a?c", true, kEngine},
      {u"a%c", u"a%c", true, kEngine},
      {u"abc", u"a%c", false, kEngine},
      {u"a*c", u"a*c", true, kSql},
      {u"abc", u"a*c", false, kSql},
      {u"a?c", u"a?c", true, kSql},
      {u"abc", u"a?c", false, kSql},
      // Escapes: a wildcard, the escape character itself and a plain character.
      {u"100%", u"100!%", true, kSql, true, u'!'},
      {u"1000", u"100!%", false, kSql, true, u'!'},
      {u"a_b", u"a!_b", true, kSql, true, u'!'},
      {u"axb", u"a!_b", false, kSql, true, u'!'},
      {u"a!b", u"a!!b", true, kSql, true, u'!'},
      {u"ab", u"!a!b", true, kSql, true, u'!'},
      {u"ab!", u"ab!", true, kSql, true, u'!'},
      {u"x100%y", u"%100!%%", true, kSql, true, u'!'},
      {u"a*b", u"a!*b", true, kEngine, true, u'!'},
      {u"axb", u"a!*b", false, kEngine, true, u'!'},
      {u"a?b", u"a!?b", true, kEngine, true, u'!'},
      // Without the escape option "!" is a plain character.
      {u"a!b", u"a!b", true},
      // The mail tool's patterns: a value with both sets of wildcards, every one escaped.
      {u"50% *off* a_b?", u"50!% !*off!* a!_b!?", true, kSql, true, u'!'},
      {u"50% *off* a_b?", u"50!% !*off!* a!_b!?", true, kEngine, true, u'!'},
      {u"50x xoffx axbx", u"50!% !*off!* a!_b!?", false, kSql, true, u'!'},
  };
  for (const LikeCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.subject) + " LIKE " + Utf16ToUtf8(c.pattern));
    // The raw LikeMatches on texts and Like on string values must agree on every row.
    const LikeOptions options{c.wildcards, c.case_sensitive, c.escape};
    EXPECT_EQ(LikeMatches(c.subject, c.pattern, options), c.expected);
    EXPECT_EQ(Like(Value::String(std::u16string(c.subject)),
                   Value::String(std::u16string(c.pattern)), options),
              c.expected);
  }
}

TEST(ValueRulesTest, LikeAndHasReadDisplayTexts) {
  // Non-text operands are matched through their display text: 123 as written, a date as 2005-02-01
  // and a real with a decimal comma.
  EXPECT_TRUE(Like(Value::Integer(123), Value::String(u"1%"), {}));
  EXPECT_TRUE(Like(DateOf(2005, 2, 1), Value::String(u"2005-02-%"), {}));
  EXPECT_TRUE(Like(Value::Real(2.5), Value::String(u"2,5"), {}));
  EXPECT_TRUE(HasText(Value::String(u"Posteingang"), Value::String(u"eing")));
  // HasText is case-sensitive unless its third argument is false. Numbers are matched by text too,
  // so 234 occurs in 12345.
  EXPECT_FALSE(HasText(Value::String(u"Posteingang"), Value::String(u"EING")));
  EXPECT_TRUE(HasText(Value::String(u"Posteingang"), Value::String(u"EING"), false));
  EXPECT_TRUE(HasText(Value::String(u"Posteingang"), Value::String(u"")));
  EXPECT_TRUE(HasText(Value::Integer(12345), Value::Integer(234)));
}

TEST(ValueRulesTest, DisplayTexts) {
  // Reals show a decimal comma and dates are year first. Times have an unpadded hour and
  // milliseconds. Timestamps join the date and the full time with a space.
  const struct {
    Value value;
    std::u16string_view text;
  } cases[] = {
      {Value(), u""},
      {Value::Integer(-5), u"-5"},
      {Value::Real(2.5), u"2,5"},
      {Value::String(u"Müller"), u"Müller"},
      {DateOf(2005, 2, 1), u"2005-02-01"},
      {TimeOf(9, 5, 3, 42), u"9:05:03.042"},
      {StampOf(2005, 2, 1, 12, 30), u"2005-02-01 12:30:00.000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayText(c.value), c.text);
  }
  // Packed 5 is year 0, month 0, day 5, which is no date, so its display raises out-of-range.
  EXPECT_EQ(RaisedBy([] { DisplayText(Value::Date(5)); }).number, kErrOutOfRange);
}

// ---------------------------------------------------------------------------------------
// Kinds and column types

TEST(ValueRulesTest, KindsOfColumnTypes) {
  // Every text-like type, including blobs and GUIDs, reads as a string. Every integer-like type,
  // including booleans, enums, record ids and links, reads as an integer. kRelation, kDirect and
  // kHLine have no value kind.
  const struct {
    ColumnType type;
    std::optional<ValueKind> kind;
  } cases[] = {
      {ColumnType::kChar, ValueKind::kString},
      {ColumnType::kString, ValueKind::kString},
      {ColumnType::kWideString, ValueKind::kString},
      {ColumnType::kMemo, ValueKind::kString},
      {ColumnType::kWideMemo, ValueKind::kString},
      {ColumnType::kBlob, ValueKind::kString},
      {ColumnType::kGuid, ValueKind::kString},
      {ColumnType::kSmallInt, ValueKind::kInteger},
      {ColumnType::kByte, ValueKind::kInteger},
      {ColumnType::kBoolean, ValueKind::kInteger},
      {ColumnType::kEnum, ValueKind::kInteger},
      {ColumnType::kRecordId, ValueKind::kInteger},
      {ColumnType::kLink, ValueKind::kInteger},
      {ColumnType::kLongInt, ValueKind::kInteger},
      {ColumnType::kHugeInt, ValueKind::kInteger},
      {ColumnType::kFloat, ValueKind::kReal},
      {ColumnType::kDate, ValueKind::kDate},
      {ColumnType::kTime, ValueKind::kTime},
      {ColumnType::kTimeStamp, ValueKind::kDateTime},
      {ColumnType::kRelation, std::nullopt},
      {ColumnType::kDirect, std::nullopt},
      {ColumnType::kHLine, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(ValueKindOfType(c.type), c.kind);
  }
  // A kind's column type has that kind again.
  for (const Value& value : OneOfEachKind()) {
    // Null has no column type, and every other kind must map to a type whose kind is the same
    // again.
    const std::optional<ColumnType> type = ColumnTypeOfKind(value.kind());
    if (value.is_null()) {
      EXPECT_FALSE(type.has_value());
    } else {
      ASSERT_TRUE(type.has_value());
      EXPECT_EQ(ValueKindOfType(*type), value.kind());
    }
  }
  // Where several types share a kind, the kind maps back to kHugeInt for integers and kWideString
  // for strings.
  EXPECT_EQ(ColumnTypeOfKind(ValueKind::kInteger), ColumnType::kHugeInt);
  EXPECT_EQ(ColumnTypeOfKind(ValueKind::kString), ColumnType::kWideString);
}

}  // namespace
}  // namespace db
