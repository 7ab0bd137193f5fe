#include "db/engine/condition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "db/code_pages.h"
#include "db/engine/condition_internal.h"
#include "db/engine_error.h"
#include "db/text_forms.h"
#include "db/time_stamp.h"
#include "platform/date_time.h"

namespace db::engine {

using condition_internal::Fail;

// ---------------------------------------------------------------------------------------
// Evaluation

namespace {

bool IsNumber(const Value& value) {
  return value.kind() == ValueKind::kInteger || value.kind() == ValueKind::kReal;
}

double AsDouble(const Value& value) {
  return value.kind() == ValueKind::kReal ? value.real() : static_cast<double>(value.integer());
}

std::int32_t PackedOf(std::int32_t day_number) {
  const std::optional<std::int32_t> packed = PackedFromDayNumber(day_number);
  if (!packed) Fail(kErrOutOfRange);
  return *packed;
}

TimeStamp CurrentTime(const EvaluationContext& context) {
  if (context.now) return *context.now;
  const std::optional<TimeStamp> now = TimeStampFromDateTime(platform::Now());
  if (!now) Fail(kErrOutOfRange);
  return *now;
}

class Evaluator {
 public:
  Evaluator(const std::vector<Node>& nodes, const ConditionRecord& record,
            const EvaluationContext& context)
      : nodes_(nodes),
        record_(record),
        context_(context),
        strings_{context.collation, context.string_options},
        like_{Wildcards::kEngine, (context.string_options & kCompareCaseSensitive) != 0,
              std::nullopt} {}

  Truth Test(std::uint32_t index) const {
    const Node& node = nodes_[index];
    switch (node.kind) {
      case NodeKind::kNot:
        return Not(Test(node.args[0]));
      case NodeKind::kAnd: {
        Truth result = Truth::kTrue;
        for (const std::uint32_t arg : node.args) {
          result = And(result, Test(arg));
          if (result == Truth::kFalse) break;
        }
        return result;
      }
      case NodeKind::kOr: {
        Truth result = Truth::kFalse;
        for (const std::uint32_t arg : node.args) {
          result = Or(result, Test(arg));
          if (result == Truth::kTrue) break;
        }
        return result;
      }
      case NodeKind::kCompare: {
        const Value left = Evaluate(node.args[0]);
        const Value right = Evaluate(node.args[1]);
        return Compare(node.compare, left, right, strings_);
      }
      case NodeKind::kRange: {
        // The upper bound first: a value above it needs no lower bound.
        const Value value = Evaluate(node.args[0]);
        const Value upper = Evaluate(node.args[2]);
        const Truth below_upper = Compare(CompareOp::kLe, value, upper, strings_);
        if (below_upper != Truth::kTrue) return below_upper;
        return Compare(CompareOp::kGe, value, Evaluate(node.args[1]), strings_);
      }
      case NodeKind::kIn: {
        const Value value = Evaluate(node.args[0]);
        Truth result = Truth::kFalse;
        for (std::size_t i = 1; i < node.args.size() && result != Truth::kTrue; ++i)
          result = Or(result, Compare(CompareOp::kEq, value, Evaluate(node.args[i]), strings_));
        return result;
      }
      case NodeKind::kLike:
      case NodeKind::kHas:
      case NodeKind::kSimilar: {
        const Value subject = Evaluate(node.args[0]);
        const Value pattern = Evaluate(node.args[1]);
        if (node.kind == NodeKind::kLike) return TruthOf(Like(subject, pattern, like_));
        return TruthOf(HasText(subject, pattern, node.kind == NodeKind::kHas));
      }
      default:
        return TruthOf(HoldsSomething(Evaluate(index)));
    }
  }

  Value Evaluate(std::uint32_t index) const {
    const Node& node = nodes_[index];
    switch (node.kind) {
      case NodeKind::kConstant:
        return node.value;
      case NodeKind::kColumn:
        return record_.ColumnValue(node.column);
      case NodeKind::kSum:
      case NodeKind::kProduct: {
        Value result = Evaluate(node.args[0]);
        for (std::size_t i = 1; i < node.args.size(); ++i)
          result = Arithmetic(node.ops[i], result, Evaluate(node.args[i]));
        return result;
      }
      case NodeKind::kNegate:
        return Negate(Evaluate(node.args[0]));
      case NodeKind::kFunction:
        return Call(node);
      default:
        return TruthValue(Test(index));
    }
  }

 private:
  std::int64_t IntegerArg(const Node& node, std::size_t i) const {
    const Value value = Evaluate(node.args[i]);
    if (value.kind() == ValueKind::kInteger) return value.integer();
    if (value.kind() == ValueKind::kReal) return RoundToInteger(value.real());
    ThrowKindMismatch(value.kind(), ValueKind::kInteger);
  }

  std::optional<CalendarDate> DateOf(const Value& value) const {
    if (value.kind() == ValueKind::kDate) return UnpackDate(PackedOf(value.day_number()));
    if (value.kind() == ValueKind::kDateTime) return UnpackDate(value.date_time().date);
    return std::nullopt;
  }

  std::int64_t MillisecondsOf(const Value& value) const {
    if (value.kind() == ValueKind::kTime) return value.time_ticks() / kTicksPerMillisecond;
    if (value.kind() == ValueKind::kDateTime) return value.date_time().milliseconds;
    ThrowKindMismatch(value.kind(), ValueKind::kTime);
  }

  std::int32_t DayNumberOf(const Value& value) const {
    if (value.kind() == ValueKind::kDate) return value.day_number();
    if (value.kind() == ValueKind::kDateTime) {
      const std::optional<std::int32_t> day = DayNumberFromPacked(value.date_time().date);
      if (!day) Fail(kErrOutOfRange);
      return *day;
    }
    ThrowKindMismatch(value.kind(), ValueKind::kDate);
  }

  Value Math(const Value& value, Function function) const {
    if (!IsNumber(value)) ThrowKindMismatch(value.kind(), ValueKind::kReal);
    const double x = AsDouble(value);
    double result = 0;
    switch (function) {
      case Function::kCeil:
        return value.kind() == ValueKind::kInteger ? value
                                                   : Value::Integer(RoundToInteger(std::ceil(x)));
      case Function::kFloor:
        return value.kind() == ValueKind::kInteger ? value
                                                   : Value::Integer(RoundToInteger(std::floor(x)));
      case Function::kInt:
        return value.kind() == ValueKind::kInteger ? value
                                                   : Value::Integer(RoundToInteger(std::trunc(x)));
      case Function::kFrac:
        return Value::Real(x - std::trunc(x));
      case Function::kSqrt:
        if (x < 0) Fail(kErrOutOfRange);
        result = std::sqrt(x);
        break;
      case Function::kLog:
        if (x <= 0) Fail(kErrOutOfRange);
        result = std::log(x);
        break;
      case Function::kExp:
        result = std::exp(x);
        break;
      case Function::kSin:
        result = std::sin(x);
        break;
      case Function::kCos:
        result = std::cos(x);
        break;
      default:
        result = std::atan(x);
        break;
    }
    if (!std::isfinite(result)) Fail(kErrOutOfRange);
    return Value::Real(result);
  }

  Value Call(const Node& node) const {
    const Function function = node.function;
    switch (function) {
      case Function::kIsUndef:
        return Value::Integer(Evaluate(node.args[0]).is_null() ? 1 : 0);
      case Function::kExists:
        return Value::Integer(Evaluate(node.args[0]).is_null() ? 0 : 1);
      case Function::kSel: {
        for (std::size_t i = 0; i < node.args.size(); ++i)
          if (Test(node.args[i]) == Truth::kTrue)
            return Value::Integer(static_cast<std::int64_t>(i) + 1);
        return Value::Integer(static_cast<std::int64_t>(node.args.size()) + 1);
      }
      case Function::kChoice: {
        const Value choice = Evaluate(node.args[0]);
        if (choice.is_null()) return Value();
        const std::int64_t i = IntegerArg(node, 0);
        if (i < 1 || i >= static_cast<std::int64_t>(node.args.size())) return Value();
        return Evaluate(node.args[static_cast<std::size_t>(i)]);
      }
      case Function::kToday: {
        const std::optional<std::int32_t> day = DayNumberFromPacked(CurrentTime(context_).date);
        if (!day) Fail(kErrOutOfRange);
        return Value::Date(*day);
      }
      case Function::kNow:
        return Value::Time(std::int64_t{CurrentTime(context_).milliseconds} * kTicksPerMillisecond);
      case Function::kMakeDate:
      case Function::kMakeDateTime: {
        std::int64_t parts[6] = {};
        for (std::size_t i = 0; i < node.args.size(); ++i) {
          if (Evaluate(node.args[i]).is_null()) return Value();
          parts[i] = std::clamp<std::int64_t>(IntegerArg(node, i), -1, 100'000);
        }
        const std::optional<std::int32_t> packed = PackDate(
            static_cast<int>(parts[0]), static_cast<int>(parts[1]), static_cast<int>(parts[2]));
        if (!packed) Fail(kErrOutOfRange);
        if (function == Function::kMakeDate) return Value::Date(DayNumber(UnpackDate(*packed)));
        if (parts[3] < 0 || parts[3] > 23 || parts[4] < 0 || parts[4] > 59 || parts[5] < 0 ||
            parts[5] > 59)
          Fail(kErrOutOfRange);
        return Value::DateTime(TimeStamp{
            *packed,
            static_cast<std::int32_t>((parts[3] * 3600 + parts[4] * 60 + parts[5]) * 1000)});
      }
      case Function::kMakeTime: {
        std::int64_t parts[3] = {};
        for (std::size_t i = 0; i < 3; ++i) {
          if (Evaluate(node.args[i]).is_null()) return Value();
          parts[i] = IntegerArg(node, i);
        }
        if (parts[0] < 0 || parts[0] > 23 || parts[1] < 0 || parts[1] > 59 || parts[2] < 0 ||
            parts[2] > 59)
          Fail(kErrOutOfRange);
        return Value::Time((parts[0] * 3600 + parts[1] * 60 + parts[2]) * 1000 *
                           kTicksPerMillisecond);
      }
      case Function::kCombineDateTime: {
        const Value date = Evaluate(node.args[0]);
        const Value time = Evaluate(node.args[1]);
        if (date.is_null() || time.is_null()) return Value();
        TimeStamp stamp{PackedOf(DayNumberOf(date)), 0};
        stamp.milliseconds = static_cast<std::int32_t>(MillisecondsOf(time));
        return Value::DateTime(stamp);
      }
      case Function::kLeftStr:
      case Function::kRightStr: {
        const Value text = Evaluate(node.args[0]);
        if (text.is_null() || Evaluate(node.args[1]).is_null()) return Value();
        std::u16string s = DisplayText(text);
        const std::int64_t n =
            std::clamp<std::int64_t>(IntegerArg(node, 1), 0, static_cast<std::int64_t>(s.size()));
        const std::size_t count = static_cast<std::size_t>(n);
        return Value::String(function == Function::kLeftStr ? s.substr(0, count)
                                                            : s.substr(s.size() - count));
      }
      default:
        break;
    }
    const Value value = Evaluate(node.args[0]);
    if (value.is_null()) return value;
    switch (function) {
      case Function::kYear:
      case Function::kMonth:
      case Function::kDay: {
        const std::optional<CalendarDate> date = DateOf(value);
        if (!date) ThrowKindMismatch(value.kind(), ValueKind::kDate);
        return Value::Integer(function == Function::kYear    ? date->year
                              : function == Function::kMonth ? date->month
                                                             : date->day);
      }
      case Function::kHour:
        return Value::Integer(MillisecondsOf(value) / 3'600'000);
      case Function::kMinute:
        return Value::Integer(MillisecondsOf(value) / 60'000 % 60);
      case Function::kSecond:
        return Value::Integer(MillisecondsOf(value) / 1000 % 60);
      case Function::kMillisecond:
        return Value::Integer(MillisecondsOf(value) % 1000);
      case Function::kWeekDayNo:
      case Function::kDayOfWeek:
      case Function::kWeek: {
        // Day 367, 1 January of year 1, was a Monday.
        const std::int64_t day = DayNumberOf(value);
        const std::int64_t monday_based = ((day - 367) % 7 + 7) % 7;
        if (function == Function::kWeekDayNo) return Value::Integer(monday_based + 1);
        if (function == Function::kDayOfWeek) return Value::Integer((monday_based + 1) % 7 + 1);
        const std::int64_t thursday = day - monday_based + 3;
        if (thursday < 1 || thursday > std::numeric_limits<std::int32_t>::max())
          Fail(kErrOutOfRange);
        const std::optional<std::int32_t> packed =
            PackedFromDayNumber(static_cast<std::int32_t>(thursday));
        if (!packed) Fail(kErrOutOfRange);
        const CalendarDate first{UnpackDate(*packed).year, 1, 1};
        return Value::Integer((thursday - DayNumber(first)) / 7 + 1);
      }
      case Function::kLength:
        return Value::Integer(static_cast<std::int64_t>(DisplayText(value).size()));
      case Function::kLTrim:
      case Function::kRTrim: {
        std::u16string s = DisplayText(value);
        if (function == Function::kLTrim) {
          s.erase(0, std::min(s.find_first_not_of(u' '), s.size()));
        } else {
          const std::size_t last = s.find_last_not_of(u' ');
          s.erase(last == std::u16string::npos ? 0 : last + 1);
        }
        return Value::String(std::move(s));
      }
      default:
        return Math(value, function);
    }
  }

  const std::vector<Node>& nodes_;
  const ConditionRecord& record_;
  const EvaluationContext& context_;
  const StringComparison strings_;
  const LikeOptions like_;
};

}  // namespace

Value CompiledExpression::Evaluate(const ConditionRecord& record,
                                   const EvaluationContext& context) const {
  return Evaluator(nodes_, record, context).Evaluate(static_cast<std::uint32_t>(nodes_.size() - 1));
}

Truth CompiledExpression::Test(const ConditionRecord& record,
                               const EvaluationContext& context) const {
  return Evaluator(nodes_, record, context).Test(static_cast<std::uint32_t>(nodes_.size() - 1));
}

// ---------------------------------------------------------------------------------------
// Index rating

namespace {

struct Restriction {
  int column = 0;
  CompareOp op = CompareOp::kEq;
  Value value;
};

void CollectRestrictions(const std::vector<Node>& nodes, std::uint32_t index,
                         std::vector<Restriction>& out) {
  const Node& node = nodes[index];
  if (node.kind == NodeKind::kAnd) {
    for (const std::uint32_t arg : node.args) CollectRestrictions(nodes, arg, out);
    return;
  }
  if (node.kind == NodeKind::kCompare && node.compare != CompareOp::kNe) {
    const Node& left = nodes[node.args[0]];
    const Node& right = nodes[node.args[1]];
    if (left.kind == NodeKind::kColumn && right.kind == NodeKind::kConstant &&
        !right.value.is_null())
      out.push_back({left.column, node.compare, right.value});
    else if (right.kind == NodeKind::kColumn && left.kind == NodeKind::kConstant &&
             !left.value.is_null())
      out.push_back({right.column, Mirrored(node.compare), left.value});
    return;
  }
  if (node.kind == NodeKind::kRange) {
    const Node& value = nodes[node.args[0]];
    const Node& lower = nodes[node.args[1]];
    const Node& upper = nodes[node.args[2]];
    if (value.kind != NodeKind::kColumn) return;
    if (lower.kind == NodeKind::kConstant && !lower.value.is_null())
      out.push_back({value.column, CompareOp::kGe, lower.value});
    if (upper.kind == NodeKind::kConstant && !upper.value.is_null())
      out.push_back({value.column, CompareOp::kLe, upper.value});
  }
}

// A text that ends in "*" is a prefix when the options ask for prefix comparison.
bool IsPrefixText(const Value& value, std::uint32_t options) {
  return (options & kComparePrefix) != 0 && value.kind() == ValueKind::kString &&
         !value.string().empty() && value.string().back() == u'*';
}

}  // namespace

IndexRating CompiledExpression::RateIndex(std::span<const int> key_columns,
                                          std::uint32_t string_options) const {
  std::vector<Restriction> restrictions;
  CollectRestrictions(nodes_, static_cast<std::uint32_t>(nodes_.size() - 1), restrictions);
  IndexRating rating;
  for (const int column : key_columns) {
    bool equal = false;
    for (const Restriction& r : restrictions) {
      if (r.column == column && r.op == CompareOp::kEq && !IsPrefixText(r.value, string_options)) {
        rating.equal_values.push_back(r.value);
        rating.score += 2;
        equal = true;
        break;
      }
    }
    if (equal) continue;
    for (const Restriction& r : restrictions) {
      if (r.column != column) continue;
      if (r.op == CompareOp::kEq) {
        std::u16string prefix = r.value.string();
        prefix.pop_back();
        rating.lower = Value::String(std::move(prefix));
        rating.prefix = true;
        rating.upper.reset();
        rating.has_range = true;
        break;
      }
      if (r.op == CompareOp::kGe || r.op == CompareOp::kGt) {
        if (!rating.lower) {
          rating.lower = r.value;
          rating.lower_inclusive = r.op == CompareOp::kGe;
        }
      } else if (!rating.upper) {
        rating.upper = r.value;
        rating.upper_inclusive = r.op == CompareOp::kLe;
      }
      rating.has_range = true;
    }
    if (rating.has_range) rating.score += 1;
    break;
  }
  return rating;
}

Truth TestCondition(std::u16string_view text, const ConditionScope& scope,
                    const ConditionRecord& record, const EvaluationContext& context) {
  return CompiledExpression::Compile(text, scope)->Test(record, context);
}

}  // namespace db::engine
