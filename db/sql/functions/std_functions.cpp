/*
 * Gives the SQL standard functions their argument counts, result types and values.
 * StdFunctionResultType works at preparation from column types alone and raises for numeric
 * functions over non-numbers. EvaluateStdFunction works per row on non-NULL Values and mostly
 * forwards to the shared value functions and text helpers. It adapts SQL-specific shapes such as
 * EXTRACT parts, SUBSTRING positions, TRIM sides and the LIKE prefix bounds. Aggregates and
 * FULLTEXTRANK reach NotSupported in the evaluator.
 */
#include <array>
#include <cassert>
#include <cmath>
#include <string>

#include "db/code_pages.h"
#include "db/collation.h"
#include "db/engine_error.h"
#include "db/sql/functions/sql_functions.h"

namespace db::sql {
namespace {

using F = SqlFunction;
using K = ValueKind;

// EXTRACT(WEEKDAYNAME ...), by WEEKDAY's number (Monday 1).
constexpr std::array<std::u16string_view, 7> kWeekdayNames = {
    u"Montag", u"Dienstag", u"Mittwoch", u"Donnerstag", u"Freitag", u"Samstag", u"Sonntag"};

[[noreturn]] void NotSupported(SqlFunction function) {
  ThrowEngineError(kErrText, Utf16ToUtf8(SqlFunctionName(function)) + " is not supported");
}

// An untyped argument counts as a number, so the preparation checks let it through.
bool IsNumberType(std::optional<ColumnType> type) {
  if (!type) return true;
  const std::optional<ValueKind> kind = ValueKindOfType(*type);
  return kind == K::kInteger || kind == K::kReal;
}

// 44 "<type>->Float" for an argument type that is no number.
void CheckNumberArgument(std::optional<ColumnType> type) {
  // *type is read only when the test fails, and IsNumberType is true for nullopt, so type always
  // holds there. A Date argument gives "<Date display name>-><Float display name>".
  if (!IsNumberType(type))
    ThrowEngineError(kErrTypeMismatch, ColumnTypeName(static_cast<int>(*type)) + "->" +
                                           ColumnTypeName(static_cast<int>(ColumnType::kFloat)));
}

// The test is the same as CheckNumberArgument's, but this error carries no type text.
void CheckAggregateNumber(std::optional<ColumnType> type) {
  if (!IsNumberType(type)) ThrowEngineError(kErrAggregateNotNumeric);
}

// The value function of an EXTRACT part.
ValueFunction ExtractFunction(SqlFunction function) {
  // WEEKDAYNAME reads WeekDayNo and is named afterwards; the default serves kExtractWeek, the only
  // EXTRACT part without its own case.
  switch (function) {
    case F::kExtractYear:
      return ValueFunction::kYear;
    case F::kExtractMonth:
      return ValueFunction::kMonth;
    case F::kExtractDay:
      return ValueFunction::kDay;
    case F::kExtractWeekday:
    case F::kExtractWeekdayName:
      return ValueFunction::kWeekDayNo;
    case F::kExtractHour:
      return ValueFunction::kHour;
    case F::kExtractMillisecond:
      return ValueFunction::kMillisecond;
    case F::kExtractMinute:
      return ValueFunction::kMinute;
    case F::kExtractSecond:
      return ValueFunction::kSecond;
    default:
      return ValueFunction::kWeek;
  }
}

// The hour, minute, second and millisecond parts still compute on the empty date, so a Time
// argument yields its hour.
bool IsDatePart(SqlFunction function) {
  return function != F::kExtractHour && function != F::kExtractMillisecond &&
         function != F::kExtractMinute && function != F::kExtractSecond;
}

Value Extract(SqlFunction function, const Value& argument) {
  const Value stamp = ConvertToKind(argument, K::kDateTime);
  // A NULL conversion, or a date part of the empty date, gives NULL.
  if (stamp.is_null() || (IsDatePart(function) && stamp.date_time().date == kEmptyDate))
    return Value();
  const Value part = CallValueFunction(ExtractFunction(function), std::span(&stamp, 1));
  if (function != F::kExtractWeekdayName) return part;
  // WeekDayNo counts Monday as 1, so part 1 indexes entry 0, "Montag", and part 7 gives "Sonntag".
  return Value::String(std::u16string(kWeekdayNames[static_cast<std::size_t>(part.integer() - 1)]));
}

// The prefix of a LIKE pattern before its first wildcard; escaped characters stand for
// themselves.
std::u16string LikePrefix(std::u16string_view pattern, std::optional<char16_t> escape) {
  std::u16string prefix;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    // The escape takes the next unit literally: with escape "\" the pattern "a\%b%" gives "a%b".
    // An escape in the last position goes through the ordinary checks.
    if (escape && c == *escape && i + 1 < pattern.size()) {
      prefix += pattern[++i];
    } else if (c == u'%' || c == u'_') {
      break;
    } else {
      prefix += c;
    }
  }
  return prefix;
}

Value LikeBound(SqlFunction function, std::span<const Value> arguments) {
  std::optional<char16_t> escape;
  // Only the first unit of the escape text counts; an empty escape text means no escape.
  if (arguments.size() > 1) {
    const std::u16string escape_text = DisplayText(arguments[1]);
    if (!escape_text.empty()) escape = escape_text.front();
  }
  std::u16string bound = LikePrefix(DisplayText(arguments[0]), escape);
  if (function == F::kLikeUpperBound) bound += kHighestCollatingText;
  return Value::String(std::move(bound));
}

Value Substring(std::span<const Value> arguments) {
  const std::u16string text = DisplayText(arguments[0]);
  // Positions below 1 count as 1. RightText keeps size-start+1 units, so "abcdef" with start 3
  // keeps 4, "cdef"; a length of 2 then gives "cd".
  const std::int64_t start = std::max<std::int64_t>(WholeNumber(arguments[1]), 1);
  std::u16string_view rest = RightText(text, static_cast<std::int64_t>(text.size()) - start + 1);
  if (arguments.size() > 2) rest = LeftText(rest, WholeNumber(arguments[2]));
  return Value::String(std::u16string(rest));
}

Value Trim(SqlFunction function, std::span<const Value> arguments) {
  // Without a second argument a single blank is trimmed. The third TrimText flag is false only for
  // TRAILING and the fourth only for LEADING, so BOTH sets both.
  const std::u16string characters = arguments.size() > 1 ? DisplayText(arguments[1]) : u" ";
  return Value::String(TrimText(DisplayText(arguments[0]), characters, function != F::kTrimTrailing,
                                function != F::kTrimLeading));
}

// CEILING and FLOOR keep their argument's kind.
Value WholeOfKind(ValueFunction function, const Value& argument) {
  // The shared result is converted back to the argument's kind, so CEILING of an Integer stays an
  // Integer, which matches the type StdFunctionResultType reports.
  const Value whole = CallValueFunction(function, std::span(&argument, 1));
  return ConvertToKind(whole, argument.kind());
}

// LOG and EXP give NULL where the other numeric functions fail.
Value RealOrNull(ValueFunction function, const Value& argument) {
  // Non-numbers raise the kind mismatch to Real, and integers widen to double. A nullopt from
  // RealFunction, such as LOG of 0, becomes NULL instead of an error.
  if (argument.kind() != K::kInteger && argument.kind() != K::kReal)
    ThrowKindMismatch(argument.kind(), K::kReal);
  const double x =
      argument.kind() == K::kReal ? argument.real() : static_cast<double>(argument.integer());
  const std::optional<double> result = RealFunction(function, x);
  return result ? Value::Real(*result) : Value();
}

}  // namespace

// SUBSTRING, TRIM and the LIKE bounds are the exceptions to fixed counts. Each EXTRACT part takes
// exactly one argument; every other function uses its dialect argument_count as both bounds.
std::pair<std::size_t, std::size_t> StdFunctionArgumentCounts(SqlFunction function) {
  switch (function) {
    case F::kSubstring:
      return {2, 3};
    case F::kTrimBoth:
    case F::kTrimLeading:
    case F::kTrimTrailing:
    case F::kLikeLowerBound:
    case F::kLikeUpperBound:
      return {1, 2};
    default: {
      if (!ExtractPartName(function).empty()) return {1, 1};
      const FunctionName* name = FindFunctionName(SqlFunctionName(function));
      const auto count = static_cast<std::size_t>(name->argument_count);
      return {count, count};
    }
  }
}

std::optional<ColumnType> StdFunctionResultType(
    SqlFunction function, std::span<const std::optional<ColumnType>> argument_types) {
  // nullopt when there are no arguments, as for CURRENT_DATE; every typed rule below reads only
  // this first type.
  const std::optional<ColumnType> first =
      argument_types.empty() ? std::nullopt : argument_types.front();
  switch (function) {
    case F::kMax:
    case F::kMin:
    case F::kMaxN:
    case F::kMinN:
    case F::kFirst:
    case F::kLast:
    case F::kPick:
      // The result keeps the first argument's type, untyped included, so it may be nullopt.
      return first;
    case F::kCeiling:
    case F::kFloor:
      CheckNumberArgument(first);
      return first;
    case F::kAvg:
      CheckAggregateNumber(first);
      return ColumnType::kFloat;
    case F::kSum:
      CheckAggregateNumber(first);
      // An untyped argument passes the check but yields no type. A Real-kind type gives Float and
      // any other number HugeInt, so SUM of a SmallInt is HugeInt.
      if (!first) return std::nullopt;
      return ValueKindOfType(*first) == K::kReal ? ColumnType::kFloat : ColumnType::kHugeInt;
    case F::kLog:
    case F::kSin:
    case F::kCos:
    case F::kArcTan:
    case F::kExp:
    case F::kFrac:
    case F::kSqrt:
      CheckNumberArgument(first);
      return ColumnType::kFloat;
    case F::kInt:
      CheckNumberArgument(first);
      return ColumnType::kHugeInt;
    case F::kCount:
    case F::kLen:
    case F::kCharLength:
      return ColumnType::kLongInt;
    case F::kExtractWeekdayName:
    case F::kUpper:
    case F::kLower:
    case F::kSubstring:
    case F::kTrimBoth:
    case F::kTrimLeading:
    case F::kTrimTrailing:
      return ColumnType::kString;
    case F::kMakeDateX:
    case F::kCurrentDate:
      return ColumnType::kDate;
    case F::kMakeTimeX:
    case F::kCurrentTime:
      return ColumnType::kTime;
    case F::kMakeDateTimeX:
    case F::kCurrentTimestamp:
      return ColumnType::kTimeStamp;
    case F::kLikeLowerBound:
    case F::kLikeUpperBound:
      return ColumnType::kWideString;
    case F::kFullTextRank:
      // NotSupported never returns, so FULLTEXTRANK cannot fall into the default.
      NotSupported(function);
    default:
      return ColumnType::kLongInt;  // the other EXTRACT parts
  }
}

Value EvaluateStdFunction(SqlFunction function, std::span<const Value> arguments,
                          const FunctionEnvironment& environment) {
  // This is checked only in debug builds; the cases below index arguments as if the count lay in
  // these bounds.
  assert(arguments.size() >= StdFunctionArgumentCounts(function).first &&
         arguments.size() <= StdFunctionArgumentCounts(function).second);
  switch (function) {
    case F::kCeiling:
      return WholeOfKind(ValueFunction::kCeil, arguments[0]);
    case F::kFloor:
      return WholeOfKind(ValueFunction::kFloor, arguments[0]);
    case F::kInt:
      // Unlike LOG and EXP, these functions do not turn a failure into NULL.
      return CallValueFunction(ValueFunction::kInt, arguments);
    case F::kFrac:
      return CallValueFunction(ValueFunction::kFrac, arguments);
    case F::kSqrt:
      return CallValueFunction(ValueFunction::kSqrt, arguments);
    case F::kSin:
      return CallValueFunction(ValueFunction::kSin, arguments);
    case F::kCos:
      return CallValueFunction(ValueFunction::kCos, arguments);
    case F::kArcTan:
      return CallValueFunction(ValueFunction::kArcTan, arguments);
    case F::kLog:
      return RealOrNull(ValueFunction::kLog, arguments[0]);
    case F::kExp:
      return RealOrNull(ValueFunction::kExp, arguments[0]);
    case F::kUpper:
      // These work on the display text, so a number or a date is turned into text first.
      return Value::String(UpperText(DisplayText(arguments[0])));
    case F::kLower:
      return Value::String(LowerText(DisplayText(arguments[0])));
    case F::kExtractYear:
    case F::kExtractMonth:
    case F::kExtractDay:
    case F::kExtractWeekday:
    case F::kExtractWeekdayName:
    case F::kExtractHour:
    case F::kExtractMillisecond:
    case F::kExtractMinute:
    case F::kExtractSecond:
    case F::kExtractWeek:
      return Extract(function, arguments[0]);
    case F::kSubstring:
      return Substring(arguments);
    case F::kTrimBoth:
    case F::kTrimLeading:
    case F::kTrimTrailing:
      return Trim(function, arguments);
    case F::kLen:
    case F::kCharLength:
      return CallValueFunction(ValueFunction::kLength, arguments);
    case F::kMakeDateX:
      // Each field is reduced to a whole number first, and MakeDateValue and its siblings check
      // the ranges.
      return MakeDateValue(WholeNumber(arguments[0]), WholeNumber(arguments[1]),
                           WholeNumber(arguments[2]));
    case F::kMakeTimeX:
      return MakeTimeValue(WholeNumber(arguments[0]), WholeNumber(arguments[1]),
                           WholeNumber(arguments[2]), WholeNumber(arguments[3]));
    case F::kMakeDateTimeX:
      return MakeDateTimeValue(WholeNumber(arguments[0]), WholeNumber(arguments[1]),
                               WholeNumber(arguments[2]), WholeNumber(arguments[3]),
                               WholeNumber(arguments[4]), WholeNumber(arguments[5]),
                               WholeNumber(arguments[6]));
    case F::kLikeLowerBound:
    case F::kLikeUpperBound:
      return LikeBound(function, arguments);
    case F::kCurrentDate:
      // The dates and times come from the environment's now, so one statement that passes one
      // clock sees the same moment in all three.
      return CallValueFunction(ValueFunction::kToday, {}, environment.now);
    case F::kCurrentTime:
      return CallValueFunction(ValueFunction::kNow, {}, environment.now);
    case F::kCurrentTimestamp:
      return Value::DateTime(ReadClock(environment.now));
    default:
      // FULLTEXTRANK, and aggregates, which AggregateResult reads.
      NotSupported(function);
  }
}

}  // namespace db::sql
