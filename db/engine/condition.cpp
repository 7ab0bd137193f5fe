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

namespace {

std::u16string Ascii(std::string_view text) { return AnsiToUtf16(text); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Evaluation

namespace {

Value FromTruth(Truth truth) {
  if (truth == Truth::kUnknown) return Value();
  return Value::Integer(truth == Truth::kTrue ? 1 : 0);
}

Truth Negate(Truth truth) {
  if (truth == Truth::kUnknown) return truth;
  return truth == Truth::kTrue ? Truth::kFalse : Truth::kTrue;
}

Truth FromBool(bool value) { return value ? Truth::kTrue : Truth::kFalse; }

bool HoldsSomething(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kNull:
      return false;
    case ValueKind::kInteger:
      return value.integer() != 0;
    case ValueKind::kReal:
      return value.real() != 0;
    case ValueKind::kString:
      return !value.string().empty();
    default:
      return true;
  }
}

[[noreturn]] void Mismatch(const Value& a, const Value& b, std::string_view joiner) {
  std::string text(ValueKindName(a.kind()));
  text += joiner;
  text += ValueKindName(b.kind());
  ThrowEngineError(kErrTypeMismatch, std::move(text));
}

bool IsNumber(const Value& value) {
  return value.kind() == ValueKind::kInteger || value.kind() == ValueKind::kReal;
}

double AsDouble(const Value& value) {
  return value.kind() == ValueKind::kReal ? value.real() : static_cast<double>(value.integer());
}

std::int64_t RoundToInteger(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) Fail(kErrOutOfRange);
  return std::llround(value);
}

TimeStamp AsTimeStamp(const Value& value) {
  if (value.kind() == ValueKind::kDateTime) return value.date_time();
  const std::optional<std::int32_t> packed = PackedFromDayNumber(value.day_number());
  if (!packed) Fail(kErrOutOfRange);
  return TimeStamp{*packed, 0};
}

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Both values hold something.
int CompareValues(const Value& a, const Value& b, const EvaluationContext& context) {
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (ka == ValueKind::kString && kb == ValueKind::kString) {
    return context.collation != nullptr
               ? context.collation->Compare(a.string(), b.string(), context.string_options)
               : CompareWide(a.string(), b.string(), context.string_options);
  }
  const bool a_int = ka == ValueKind::kInteger || ka == ValueKind::kDate;
  const bool b_int = kb == ValueKind::kInteger || kb == ValueKind::kDate;
  if ((a_int || ka == ValueKind::kReal) && (b_int || kb == ValueKind::kReal)) {
    auto whole = [](const Value& v) -> std::int64_t {
      return v.kind() == ValueKind::kDate ? v.day_number() : v.integer();
    };
    if (a_int && b_int) return Order(whole(a), whole(b));
    const double da = ka == ValueKind::kReal ? a.real() : static_cast<double>(whole(a));
    const double db = kb == ValueKind::kReal ? b.real() : static_cast<double>(whole(b));
    return Order(da, db);
  }
  if (ka == ValueKind::kTime && kb == ValueKind::kTime)
    return Order(a.time_ticks(), b.time_ticks());
  const bool a_stamp = ka == ValueKind::kDateTime || ka == ValueKind::kDate;
  const bool b_stamp = kb == ValueKind::kDateTime || kb == ValueKind::kDate;
  if (a_stamp && b_stamp) return CompareTimeStamps(AsTimeStamp(a), AsTimeStamp(b));
  Mismatch(a, b, "<->");
}

Truth CompareTruth(CompareOp op, int order) {
  switch (op) {
    case CompareOp::kEq:
      return FromBool(order == 0);
    case CompareOp::kNe:
      return FromBool(order != 0);
    case CompareOp::kLt:
      return FromBool(order < 0);
    case CompareOp::kLe:
      return FromBool(order <= 0);
    case CompareOp::kGt:
      return FromBool(order > 0);
    case CompareOp::kGe:
      return FromBool(order >= 0);
  }
  return Truth::kUnknown;
}

std::int32_t PackedOf(std::int32_t day_number) {
  const std::optional<std::int32_t> packed = PackedFromDayNumber(day_number);
  if (!packed) Fail(kErrOutOfRange);
  return *packed;
}

// The display text of a value, as LIKE, HAS and SIMILAR read it; NULL reads as empty.
std::u16string DisplayText(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kNull:
      return {};
    case ValueKind::kInteger:
      return Ascii(std::to_string(value.integer()));
    case ValueKind::kReal:
      return Ascii(RealText(value.real()));
    case ValueKind::kString:
      return value.string();
    case ValueKind::kTime:
      return Ascii(
          DisplayTimeText(static_cast<std::int32_t>(value.time_ticks() / kTicksPerMillisecond), 4));
    case ValueKind::kDate:
      return Ascii(DisplayDateText(PackedOf(value.day_number())));
    case ValueKind::kDateTime:
      return Ascii(DisplayTimeStampText(value.date_time()));
  }
  return {};
}

bool SameChar(char16_t a, char16_t b, bool case_sensitive) {
  if (case_sensitive) return a == b;
  return Utf16ToUpper(a) == Utf16ToUpper(b);
}

// "*" matches any run, "?" any one character. Iterative, with one back-tracking point.
bool Matches(std::u16string_view subject, std::u16string_view pattern, bool case_sensitive) {
  if (pattern.empty()) return true;
  std::size_t s = 0;
  std::size_t p = 0;
  std::size_t star = std::u16string_view::npos;
  std::size_t resume = 0;
  while (s < subject.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = s;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || SameChar(pattern[p], subject[s], case_sensitive))) {
      ++p;
      ++s;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) c = Utf16ToUpper(c);
  return text;
}

TimeStamp CurrentTime(const EvaluationContext& context) {
  if (context.now) return *context.now;
  const std::optional<TimeStamp> now = TimeStampFromDateTime(platform::Now());
  if (!now) Fail(kErrOutOfRange);
  return *now;
}

Value Arithmetic(const Value& a, const Value& b, char16_t op) {
  if (a.is_null() || b.is_null()) return Value();
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (ka == ValueKind::kString && kb == ValueKind::kString && op == u'+')
    return Value::String(a.string() + b.string());
  if (IsNumber(a) && IsNumber(b)) {
    if (op == u'/') {
      if (AsDouble(b) == 0) Fail(kErrDivisionByZero);
      return Value::Real(AsDouble(a) / AsDouble(b));
    }
    if (ka == ValueKind::kInteger && kb == ValueKind::kInteger) {
      std::int64_t result = 0;
      const bool overflow = op == u'+' ? __builtin_add_overflow(a.integer(), b.integer(), &result)
                            : op == u'-'
                                ? __builtin_sub_overflow(a.integer(), b.integer(), &result)
                                : __builtin_mul_overflow(a.integer(), b.integer(), &result);
      if (overflow) Fail(kErrOutOfRange);
      return Value::Integer(result);
    }
    const double x = AsDouble(a);
    const double y = AsDouble(b);
    return Value::Real(op == u'+' ? x + y : op == u'-' ? x - y : x * y);
  }
  if (op == u'+' || op == u'-') {
    const double sign = op == u'+' ? 1 : -1;
    if (ka == ValueKind::kDate && IsNumber(b)) {
      const std::int64_t day = std::int64_t{a.day_number()} +
                               static_cast<std::int64_t>(sign) * RoundToInteger(AsDouble(b));
      if (day < 1 || !PackedFromDayNumber(static_cast<std::int32_t>(day))) Fail(kErrOutOfRange);
      return Value::Date(static_cast<std::int32_t>(day));
    }
    if (ka == ValueKind::kDate && kb == ValueKind::kDate && op == u'-')
      return Value::Integer(std::int64_t{a.day_number()} - b.day_number());
    if (ka == ValueKind::kDateTime && IsNumber(b)) {
      const double amount = sign * AsDouble(b);
      if (!std::isfinite(amount) || std::fabs(amount) > 4e6) Fail(kErrOutOfRange);
      const std::optional<TimeStamp> moved =
          AddToTimeStamp(a.date_time(), amount, TimeUnit::kDay, Rounding::kNearest);
      if (!moved) Fail(kErrOutOfRange);
      return Value::DateTime(*moved);
    }
    if (ka == ValueKind::kTime && IsNumber(b)) {
      constexpr std::int64_t kTicksPerMinute = 60'000 * kTicksPerMillisecond;
      constexpr std::int64_t kTicksPerDay =
          std::int64_t{kMillisecondsPerDay} * kTicksPerMillisecond;
      const double minutes = sign * AsDouble(b);
      if (!std::isfinite(minutes) || std::fabs(minutes) > 1e9) Fail(kErrOutOfRange);
      std::int64_t ticks =
          a.time_ticks() % kTicksPerDay +
          static_cast<std::int64_t>(std::llround(minutes * kTicksPerMinute)) % kTicksPerDay;
      ticks %= kTicksPerDay;
      if (ticks < 0) ticks += kTicksPerDay;
      return Value::Time(ticks);
    }
    if (ka == ValueKind::kTime && kb == ValueKind::kTime && op == u'-')
      return Value::Real(static_cast<double>(a.time_ticks() - b.time_ticks()) / 600'000'000.0);
  }
  Mismatch(a, b, "->");
}

}  // namespace

namespace {

class Evaluator {
 public:
  Evaluator(const std::vector<Node>& nodes, const ConditionRecord& record,
            const EvaluationContext& context)
      : nodes_(nodes), record_(record), context_(context) {}

  Truth Test(std::uint32_t index) const {
    const Node& node = nodes_[index];
    switch (node.kind) {
      case NodeKind::kNot:
        return Negate(Test(node.args[0]));
      case NodeKind::kAnd: {
        Truth result = Truth::kTrue;
        for (const std::uint32_t arg : node.args) {
          const Truth truth = Test(arg);
          if (truth == Truth::kFalse) return truth;
          if (truth == Truth::kUnknown) result = truth;
        }
        return result;
      }
      case NodeKind::kOr: {
        Truth result = Truth::kFalse;
        for (const std::uint32_t arg : node.args) {
          const Truth truth = Test(arg);
          if (truth == Truth::kTrue) return truth;
          if (truth == Truth::kUnknown) result = truth;
        }
        return result;
      }
      case NodeKind::kCompare: {
        const Value left = Evaluate(node.args[0]);
        const Value right = Evaluate(node.args[1]);
        if (left.is_null() || right.is_null()) return Truth::kUnknown;
        return CompareTruth(node.compare, CompareValues(left, right, context_));
      }
      case NodeKind::kRange: {
        const Value value = Evaluate(node.args[0]);
        const Value upper = Evaluate(node.args[2]);
        if (value.is_null() || upper.is_null()) return Truth::kUnknown;
        if (CompareValues(value, upper, context_) > 0) return Truth::kFalse;
        const Value lower = Evaluate(node.args[1]);
        if (lower.is_null()) return Truth::kUnknown;
        return FromBool(CompareValues(value, lower, context_) >= 0);
      }
      case NodeKind::kIn: {
        const Value value = Evaluate(node.args[0]);
        Truth result = Truth::kFalse;
        for (std::size_t i = 1; i < node.args.size(); ++i) {
          const Value item = Evaluate(node.args[i]);
          if (value.is_null() || item.is_null()) {
            result = Truth::kUnknown;
          } else if (CompareValues(value, item, context_) == 0) {
            return Truth::kTrue;
          }
        }
        return result;
      }
      case NodeKind::kLike:
        return FromBool(Matches(DisplayText(Evaluate(node.args[0])),
                                DisplayText(Evaluate(node.args[1])),
                                (context_.string_options & kCompareCaseSensitive) != 0));
      case NodeKind::kHas:
        return FromBool(
            DisplayText(Evaluate(node.args[0])).find(DisplayText(Evaluate(node.args[1]))) !=
            std::u16string::npos);
      case NodeKind::kSimilar:
        return FromBool(Upper(DisplayText(Evaluate(node.args[0])))
                            .find(Upper(DisplayText(Evaluate(node.args[1])))) !=
                        std::u16string::npos);
      default:
        return FromBool(HoldsSomething(Evaluate(index)));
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
          result = Arithmetic(result, Evaluate(node.args[i]), node.ops[i]);
        return result;
      }
      case NodeKind::kNegate: {
        const Value value = Evaluate(node.args[0]);
        if (value.is_null()) return value;
        if (value.kind() == ValueKind::kReal) return Value::Real(-value.real());
        if (value.kind() != ValueKind::kInteger) Fail(kErrOperatorNotAllowed, u"-");
        if (value.integer() == std::numeric_limits<std::int64_t>::min()) Fail(kErrOutOfRange);
        return Value::Integer(-value.integer());
      }
      case NodeKind::kFunction:
        return Call(node);
      default:
        return FromTruth(Test(index));
    }
  }

 private:
  std::int64_t IntegerArg(const Node& node, std::size_t i) const {
    const Value value = Evaluate(node.args[i]);
    if (value.kind() == ValueKind::kInteger) return value.integer();
    if (value.kind() == ValueKind::kReal) return RoundToInteger(value.real());
    Mismatch(value, Value::Integer(0), "->");
  }

  std::optional<CalendarDate> DateOf(const Value& value) const {
    if (value.kind() == ValueKind::kDate) return UnpackDate(PackedOf(value.day_number()));
    if (value.kind() == ValueKind::kDateTime) return UnpackDate(value.date_time().date);
    return std::nullopt;
  }

  std::int64_t MillisecondsOf(const Value& value) const {
    if (value.kind() == ValueKind::kTime) return value.time_ticks() / kTicksPerMillisecond;
    if (value.kind() == ValueKind::kDateTime) return value.date_time().milliseconds;
    Mismatch(value, Value::Time(0), "->");
  }

  std::int32_t DayNumberOf(const Value& value) const {
    if (value.kind() == ValueKind::kDate) return value.day_number();
    if (value.kind() == ValueKind::kDateTime) {
      const std::optional<std::int32_t> day = DayNumberFromPacked(value.date_time().date);
      if (!day) Fail(kErrOutOfRange);
      return *day;
    }
    Mismatch(value, Value::Date(0), "->");
  }

  Value Math(const Value& value, Function function) const {
    if (!IsNumber(value)) Mismatch(value, Value::Real(0), "->");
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
        TimeStamp stamp =
            AsTimeStamp(date.kind() == ValueKind::kDate ? date : Value::Date(DayNumberOf(date)));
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
        if (!date) Mismatch(value, Value::Date(0), "->");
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

CompareOp Mirror(CompareOp op) {
  switch (op) {
    case CompareOp::kLt:
      return CompareOp::kGt;
    case CompareOp::kLe:
      return CompareOp::kGe;
    case CompareOp::kGt:
      return CompareOp::kLt;
    case CompareOp::kGe:
      return CompareOp::kLe;
    default:
      return op;
  }
}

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
      out.push_back({right.column, Mirror(node.compare), left.value});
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
