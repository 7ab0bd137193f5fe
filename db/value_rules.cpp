/*
 * Implements the engine's rules for values: three-valued truth, the mapping between value kinds
 * and column types, ordering across kinds, arithmetic, display text and LIKE and substring
 * matching. Compare and SameValue deal with NULL first and then call CompareValues, which rejects
 * kinds that do not compare and sends each pair of kinds to its own helper. Arithmetic first asks
 * ArithmeticResultKind whether the operands fit together, then hands off to NumberArithmetic,
 * MoveByNumber or a direct subtraction. Every failure goes through ThrowEngineError. No state is
 * kept between calls.
 */
#include "db/value_rules.h"

#include <cmath>
#include <limits>
#include <utility>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/text_forms.h"
#include "db/time_stamp.h"
#include "db/values_internal.h"

namespace db {
namespace {

using values_internal::Sign;

// Tick constants built from kTicksPerMillisecond, so Time values and DateTime milliseconds convert
// by one scale.
constexpr std::int64_t kTicksPerMinute = 60'000 * kTicksPerMillisecond;
constexpr std::int64_t kTicksPerDay = std::int64_t{kMillisecondsPerDay} * kTicksPerMillisecond;

bool IsNumberKind(ValueKind kind) {
  return kind == ValueKind::kInteger || kind == ValueKind::kReal;
}

// Kinds that compare as 64-bit integers.
bool IsWholeKind(ValueKind kind) { return kind == ValueKind::kInteger || kind == ValueKind::kDate; }

// Only an Integer or Real may reach here; any other kind is read as an Integer.
double AsDouble(const Value& value) {
  return value.kind() == ValueKind::kReal ? value.real() : static_cast<double>(value.integer());
}

// Integer and Date compare exactly as 64-bit whole numbers, a Date by its day number, so Integer 5
// equals the Date of day 5.
std::int64_t AsWhole(const Value& value) {
  return value.kind() == ValueKind::kDate ? value.day_number() : value.integer();
}

// All range failures share kErrOutOfRange.
[[noreturn]] void OutOfRange() { ThrowEngineError(kErrOutOfRange); }

// A total order of doubles: NaN (only the bytes of a damaged Float slot hold one) equals
// NaN and lies below every number, so sorting by CompareValues stays well-defined.
int CompareDoubles(double x, double y) {
  // Both NaN gives 0; only x NaN gives -1; only y NaN gives 1.
  const bool x_nan = std::isnan(x);
  const bool y_nan = std::isnan(y);
  if (x_nan || y_nan) return x_nan == y_nan ? 0 : (x_nan ? -1 : 1);
  return Sign(x, y);
}

// Raises out of range when the day number has no packed date.
std::int32_t PackedOf(std::int32_t day_number) {
  const std::optional<std::int32_t> packed = PackedFromDayNumber(day_number);
  if (!packed) OutOfRange();
  return *packed;
}

// The reverse of PackedOf, with the same failure.
std::int32_t DayNumberOf(TimeStamp stamp) {
  const std::optional<std::int32_t> day = DayNumberFromPacked(stamp.date);
  if (!day) OutOfRange();
  return *day;
}

// A Date or DateTime as a timestamp; a Time on the empty date.
TimeStamp AsTimeStamp(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kDateTime:
      return value.date_time();
    case ValueKind::kDate:
      return TimeStamp{PackedOf(value.day_number()), 0};
    default:
      // The Time is reduced modulo one day before it is converted to milliseconds, so it fits in
      // the stamp's int32 milliseconds.
      return TimeStamp{kEmptyDate, static_cast<std::int32_t>(value.time_ticks() % kTicksPerDay /
                                                             kTicksPerMillisecond)};
  }
}

// A DateTime against a number of days (the day number plus the day's fraction).
int CompareStampWithDays(TimeStamp stamp, const Value& days) {
  // Example: days = 738000.5 splits into whole 738000 and half a day of milliseconds, so a stamp
  // at noon on day 738000 compares equal.
  const std::int64_t day = DayNumberOf(stamp);
  if (days.kind() == ValueKind::kInteger) {
    if (const int order = Sign(day, days.integer()); order != 0) return order;
    // An Integer names midnight of its day, so any milliseconds past midnight put the stamp above
    // it.
    return stamp.milliseconds > 0 ? 1 : 0;
  }
  const double x = days.real();
  // Infinite or NaN days compare as if the stamp were 0: the stamp is below +inf and above -inf
  // and NaN.
  if (!std::isfinite(x)) return CompareDoubles(0, x);
  const double whole = std::floor(x);
  if (const int order = Sign(static_cast<double>(day), whole); order != 0) return order;
  return Sign(static_cast<double>(stamp.milliseconds), (x - whole) * kMillisecondsPerDay);
}

// A Time against a number of minutes since midnight.
int CompareTimeWithMinutes(std::int64_t ticks, const Value& minutes) {
  // Integer division truncates the ticks to whole minutes, so 10:30:45 equals the Integer 630.
  if (minutes.kind() == ValueKind::kInteger)
    return Sign(ticks / kTicksPerMinute, minutes.integer());
  return CompareDoubles(static_cast<double>(ticks) / static_cast<double>(kTicksPerMinute),
                        minutes.real());
}

Value CheckedReal(double value) {
  // Arithmetic on Reals never gives an infinite or NaN value; it raises instead.
  if (!std::isfinite(value)) OutOfRange();
  return Value::Real(value);
}

// All Integer operations are checked for 64-bit overflow before a result is made.
Value IntegerArithmetic(ArithmeticOp op, std::int64_t x, std::int64_t y) {
  std::int64_t result = 0;
  switch (op) {
    case ArithmeticOp::kAdd:
      if (__builtin_add_overflow(x, y, &result)) OutOfRange();
      return Value::Integer(result);
    case ArithmeticOp::kSubtract:
      if (__builtin_sub_overflow(x, y, &result)) OutOfRange();
      return Value::Integer(result);
    case ArithmeticOp::kMultiply:
      if (__builtin_mul_overflow(x, y, &result)) OutOfRange();
      return Value::Integer(result);
    case ArithmeticOp::kDivide:
      if (y == 0) ThrowEngineError(kErrDivisionByZero);
      // Divide always gives a Real: 7 / 2 is 3.5.
      return Value::Real(static_cast<double>(x) / static_cast<double>(y));
    case ArithmeticOp::kDiv:
      if (y == 0) ThrowEngineError(kErrDivisionByZero);
      // Div truncates toward zero (-7 div 2 is -3); min / -1 is the one quotient that overflows.
      if (x == std::numeric_limits<std::int64_t>::min() && y == -1) OutOfRange();
      return Value::Integer(x / y);
    case ArithmeticOp::kMod:
      if (y == 0) ThrowEngineError(kErrDivisionByZero);
      // x % -1 is always 0, and computing min % -1 would overflow, so it is answered directly.
      return Value::Integer(y == -1 ? 0 : x % y);
  }
  // Only reached for an op value outside the enum.
  OutOfRange();
}

Value NumberArithmetic(ArithmeticOp op, const Value& a, const Value& b) {
  if (a.kind() == ValueKind::kInteger && b.kind() == ValueKind::kInteger)
    return IntegerArithmetic(op, a.integer(), b.integer());
  // Div with any Real operand rounds both first: 7.6 div 2 becomes 8 div 2, giving 4.
  if (op == ArithmeticOp::kDiv)
    return IntegerArithmetic(op, RoundToInteger(AsDouble(a)), RoundToInteger(AsDouble(b)));
  const double x = AsDouble(a);
  const double y = AsDouble(b);
  switch (op) {
    case ArithmeticOp::kAdd:
      return CheckedReal(x + y);
    case ArithmeticOp::kSubtract:
      return CheckedReal(x - y);
    case ArithmeticOp::kMultiply:
      return CheckedReal(x * y);
    case ArithmeticOp::kDivide:
      if (y == 0) ThrowEngineError(kErrDivisionByZero);
      return CheckedReal(x / y);
    // Only kMod reaches here, since kDiv returned above; fmod keeps x's sign, so -7.5 mod 2 is
    // -1.5.
    default:
      if (y == 0) ThrowEngineError(kErrDivisionByZero);
      return CheckedReal(std::fmod(x, y));
  }
}

// Date, DateTime or Time moved by a number (days, days or minutes; sign -1 subtracts).
Value MoveByNumber(const Value& a, const Value& number, double sign) {
  switch (a.kind()) {
    case ValueKind::kDate: {
      // A Date moves by whole days; the number is rounded first, so Date + 1.6 adds 2 days.
      const std::int64_t day = std::int64_t{a.day_number()} +
                               static_cast<std::int64_t>(sign) * RoundToInteger(AsDouble(number));
      // The day must be positive, fit int32 and have a packed date.
      if (day < 1 || day > std::numeric_limits<std::int32_t>::max() ||
          !PackedFromDayNumber(static_cast<std::int32_t>(day)))
        OutOfRange();
      return Value::Date(static_cast<std::int32_t>(day));
    }
    case ValueKind::kDateTime: {
      // DateTime moves by fractional days; the 4e6-day bound keeps the amount finite and limited
      // before AddToTimeStamp.
      const double amount = sign * AsDouble(number);
      if (!std::isfinite(amount) || std::fabs(amount) > 4e6) OutOfRange();
      const std::optional<TimeStamp> moved =
          AddToTimeStamp(a.date_time(), amount, TimeUnit::kDay, Rounding::kNearest);
      if (!moved) OutOfRange();
      return Value::DateTime(*moved);
    }
    default: {
      const double minutes = sign * AsDouble(number);
      // Bounds the minutes before llround; each term is reduced modulo a day so their sum cannot
      // overflow.
      if (!std::isfinite(minutes) || std::fabs(minutes) > 1e9) OutOfRange();
      std::int64_t ticks =
          a.time_ticks() % kTicksPerDay +
          static_cast<std::int64_t>(std::llround(minutes * kTicksPerMinute)) % kTicksPerDay;
      ticks %= kTicksPerDay;
      // Wraps around midnight in both directions: 23:30 + 60 gives 00:30, and 00:10 - 20 gives
      // 23:50.
      if (ticks < 0) ticks += kTicksPerDay;
      return Value::Time(ticks);
    }
  }
}

bool SameChar(char16_t a, char16_t b, bool case_sensitive) {
  if (a == b) return true;
  // When case does not matter, characters are compared by Utf16ToUpper, one UTF-16 unit at a time.
  return !case_sensitive && Utf16ToUpper(a) == Utf16ToUpper(b);
}

// Uppercases per code unit, so the length stays the same and positions found in the result hold
// for the input too.
std::u16string Upper(std::u16string_view text) {
  std::u16string upper(text);
  for (char16_t& c : upper) c = Utf16ToUpper(c);
  return upper;
}

// The display text of a value, without a copy for a String.
class TextOf {
 public:
  // Only non-String values are formatted into owned_; a String is viewed without copying.
  explicit TextOf(const Value& value) {
    if (value.kind() == ValueKind::kString) {
      view_ = value.string();
    } else {
      owned_ = DisplayText(value);
      view_ = owned_;
    }
  }
  // Copying is deleted because view_ may point into owned_, and a copy would point into the other
  // object's buffer.
  TextOf(const TextOf&) = delete;
  TextOf& operator=(const TextOf&) = delete;

  std::u16string_view view() const { return view_; }

 private:
  std::u16string owned_;
  std::u16string_view view_;
};

// LIKE of a pattern with the wildcards many and one; with kEscapes, the character after
// escape is matched as itself. After the last many-wildcard met, star is where the pattern
// goes on and resume the subject position its run ends at so far. Only the last one needs
// retrying: any match of the earlier part stays a match when the last run grows.
template <bool kEscapes>
bool MatchPattern(std::u16string_view subject, std::u16string_view pattern, char16_t many,
                  char16_t one, char16_t escape, bool case_sensitive) {
  // s and p walk the subject and the pattern; star stays npos until the first many-wildcard is
  // seen.
  std::size_t s = 0;
  std::size_t p = 0;
  std::size_t star = std::u16string_view::npos;
  std::size_t resume = 0;
  while (s < subject.size()) {
    if (p < pattern.size()) {
      char16_t c = pattern[p];
      std::size_t width = 1;
      bool literal = false;
      if constexpr (kEscapes) {
        if (c == escape) {
          literal = true;
          // An escape at the very end of the pattern has nothing after it and matches itself.
          if (p + 1 < pattern.size()) {
            c = pattern[p + 1];
            width = 2;
          }
        }
      }
      if (!literal && c == many) {
        // The many-wildcard first matches nothing; resume records where its run ends.
        star = ++p;
        resume = s;
        continue;
      }
      if ((!literal && c == one) || SameChar(c, subject[s], case_sensitive)) {
        p += width;
        ++s;
        continue;
      }
    }
    // On a mismatch, backtrack: the last many-wildcard swallows one more subject character, and
    // the pattern resumes after it. Trace "abc" against "a%c": after 'a', the wildcard sets star=2
    // and resume=1; 'c' against 'b' fails, so s becomes 2, and then 'c' matches.
    if (star == std::u16string_view::npos) return false;
    p = star;
    s = ++resume;
  }
  // Once the subject is used up, whatever is left of the pattern must be only unescaped
  // many-wildcards, which match nothing.
  for (; p < pattern.size(); ++p) {
    if ((kEscapes && pattern[p] == escape) || pattern[p] != many) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Truth

Truth Not(Truth truth) {
  // Kleene logic: Unknown stays Unknown.
  switch (truth) {
    case Truth::kTrue:
      return Truth::kFalse;
    case Truth::kFalse:
      return Truth::kTrue;
    case Truth::kUnknown:
      break;
  }
  return Truth::kUnknown;
}

Truth And(Truth a, Truth b) {
  // False decides And even against Unknown, as True decides Or.
  if (a == Truth::kFalse || b == Truth::kFalse) return Truth::kFalse;
  if (a == Truth::kUnknown || b == Truth::kUnknown) return Truth::kUnknown;
  return Truth::kTrue;
}

Truth Or(Truth a, Truth b) {
  if (a == Truth::kTrue || b == Truth::kTrue) return Truth::kTrue;
  if (a == Truth::kUnknown || b == Truth::kUnknown) return Truth::kUnknown;
  return Truth::kFalse;
}

Value TruthValue(Truth truth) {
  // Unknown becomes NULL; True and False become the Integers 1 and 0.
  if (truth == Truth::kUnknown) return Value();
  return Value::Integer(truth == Truth::kTrue ? 1 : 0);
}

bool HoldsSomething(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kNull:
      return false;
    case ValueKind::kInteger:
      return value.integer() != 0;
    case ValueKind::kReal:
      // -0.0 holds nothing, but NaN holds something, because NaN != 0.
      return value.real() != 0;
    case ValueKind::kString:
      return !value.string().empty();
    default:
      // Every Date, Time or DateTime holds something, whatever its value.
      return true;
  }
}

// ---------------------------------------------------------------------------------------
// Kinds and column types

std::string_view OperandKindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kNull:
      return "NULL";
    case ValueKind::kInteger:
      return "Integer";
    case ValueKind::kReal:
      return "Real";
    case ValueKind::kString:
      return "String";
    case ValueKind::kTime:
      return "Time";
    case ValueKind::kDate:
      return "Date";
    case ValueKind::kDateTime:
      return "DateTime";
  }
  // Only for a value outside the enum.
  return "NULL";
}

std::optional<ValueKind> ValueKindOfType(ColumnType type) {
  const ColumnTypeInfo* info = FindColumnType(static_cast<int>(type));
  // An unknown type, or one whose lowest_level is 0, has no value kind.
  if (info == nullptr || info->lowest_level == 0) return std::nullopt;
  switch (info->family) {
    case TypeFamily::kText:
    // Text and Blob columns both read as String.
    case TypeFamily::kBlob:
      return ValueKind::kString;
    case TypeFamily::kInteger:
      return ValueKind::kInteger;
    case TypeFamily::kFloat:
      return ValueKind::kReal;
    case TypeFamily::kDate:
      return ValueKind::kDate;
    case TypeFamily::kTime:
      return ValueKind::kTime;
    case TypeFamily::kTimeStamp:
      return ValueKind::kDateTime;
    case TypeFamily::kNone:
      break;
  }
  return std::nullopt;
}

// The column type a value of each kind is stored as; NULL has none.
std::optional<ColumnType> ColumnTypeOfKind(ValueKind kind) {
  switch (kind) {
    case ValueKind::kInteger:
      return ColumnType::kHugeInt;
    case ValueKind::kReal:
      return ColumnType::kFloat;
    case ValueKind::kString:
      return ColumnType::kWideString;
    case ValueKind::kTime:
      return ColumnType::kTime;
    case ValueKind::kDate:
      return ColumnType::kDate;
    case ValueKind::kDateTime:
      return ColumnType::kTimeStamp;
    case ValueKind::kNull:
      break;
  }
  return std::nullopt;
}

void ThrowKindMismatch(ValueKind a, ValueKind b, std::string_view joiner) {
  // Builds messages such as "Integer<->String" from the kind names and the joiner.
  std::string text(OperandKindName(a));
  text += joiner;
  text += OperandKindName(b);
  ThrowEngineError(kErrTypeMismatch, std::move(text));
}

std::int64_t RoundToInteger(double value) {
  // The bound stays below 2^63, so llround always fits; halves round away from zero, so 2.5 gives
  // 3 and -2.5 gives -3.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) OutOfRange();
  return std::llround(value);
}

// ---------------------------------------------------------------------------------------
// Comparison

bool Comparable(ValueKind a, ValueKind b) {
  // Kinds are comparable when neither is NULL, both or neither is a String, and they are not Date
  // with Time.
  if (a == ValueKind::kNull || b == ValueKind::kNull) return false;
  if ((a == ValueKind::kString) != (b == ValueKind::kString)) return false;
  return !((a == ValueKind::kDate && b == ValueKind::kTime) ||
           (a == ValueKind::kTime && b == ValueKind::kDate));
}

int CompareValues(const Value& a, const Value& b, const StringComparison& strings) {
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (!Comparable(ka, kb)) ThrowKindMismatch(ka, kb, "<->");
  if (ka == ValueKind::kString) return strings.Compare(a.string(), b.string());
  // Exact 64-bit comparison first, so large Integers do not lose precision through doubles.
  if (IsWholeKind(ka) && IsWholeKind(kb)) return Sign(AsWhole(a), AsWhole(b));
  const bool a_plain = IsWholeKind(ka) || ka == ValueKind::kReal;
  const bool b_plain = IsWholeKind(kb) || kb == ValueKind::kReal;
  // Any pair of Integer, Date and Real compares as doubles; NaN is ordered by CompareDoubles.
  if (a_plain && b_plain) {
    const double x = ka == ValueKind::kReal ? a.real() : static_cast<double>(AsWhole(a));
    const double y = kb == ValueKind::kReal ? b.real() : static_cast<double>(AsWhole(b));
    return CompareDoubles(x, y);
  }
  if (ka == ValueKind::kDateTime || kb == ValueKind::kDateTime) {
    // A DateTime against a number counts days; the sign is flipped when the number is on the left.
    if (IsNumberKind(kb)) return CompareStampWithDays(a.date_time(), b);
    if (IsNumberKind(ka)) return -CompareStampWithDays(b.date_time(), a);
    // Otherwise the DateTime meets a Date, a DateTime or a Time, and a Time is placed on the empty
    // date.
    return CompareTimeStamps(AsTimeStamp(a), AsTimeStamp(b));
  }
  // A Time with a Time or a number.
  if (ka == ValueKind::kTime && kb == ValueKind::kTime) return Sign(a.time_ticks(), b.time_ticks());
  // By this point the kinds left are a Time with a Time or a number, since Date with Time was
  // rejected.
  if (ka == ValueKind::kTime) return CompareTimeWithMinutes(a.time_ticks(), b);
  return -CompareTimeWithMinutes(b.time_ticks(), a);
}

Truth OrderSatisfies(CompareOp op, int order) {
  switch (op) {
    case CompareOp::kEq:
      return TruthOf(order == 0);
    case CompareOp::kNe:
      return TruthOf(order != 0);
    case CompareOp::kLt:
      return TruthOf(order < 0);
    case CompareOp::kLe:
      return TruthOf(order <= 0);
    case CompareOp::kGt:
      return TruthOf(order > 0);
    case CompareOp::kGe:
      return TruthOf(order >= 0);
  }
  // Only for an op value outside the enum.
  return Truth::kUnknown;
}

Truth Compare(CompareOp op, const Value& a, const Value& b, const StringComparison& strings) {
  // NULL is checked first, so a NULL operand gives Unknown and never raises a kind mismatch.
  if (a.is_null() || b.is_null()) return Truth::kUnknown;
  return OrderSatisfies(op, CompareValues(a, b, strings));
}

bool SameValue(const Value& a, const Value& b, const StringComparison& strings) {
  // Unlike Compare, two NULLs are the same value here, and a NULL is never the same as a non-NULL.
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  return CompareValues(a, b, strings) == 0;
}

// The op that keeps its meaning when the operands swap: a < b exactly when b > a.
CompareOp Mirrored(CompareOp op) {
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

// The negated op: for non-NULL operands, Not(Compare(op)) equals Compare(Complement(op)).
CompareOp Complement(CompareOp op) {
  switch (op) {
    case CompareOp::kEq:
      return CompareOp::kNe;
    case CompareOp::kNe:
      return CompareOp::kEq;
    case CompareOp::kLt:
      return CompareOp::kGe;
    case CompareOp::kLe:
      return CompareOp::kGt;
    case CompareOp::kGt:
      return CompareOp::kLe;
    case CompareOp::kGe:
      return CompareOp::kLt;
  }
  return op;
}

// ---------------------------------------------------------------------------------------
// Arithmetic

std::optional<ValueKind> ArithmeticResultKind(ArithmeticOp op, ValueKind a, ValueKind b) {
  // NULL decides the result before any kind check, so String * NULL gives NULL instead of raising.
  if (a == ValueKind::kNull || b == ValueKind::kNull) return ValueKind::kNull;
  const bool add_or_subtract = op == ArithmeticOp::kAdd || op == ArithmeticOp::kSubtract;
  if (IsNumberKind(a) && IsNumberKind(b)) {
    if (op == ArithmeticOp::kDivide) return ValueKind::kReal;
    if (op == ArithmeticOp::kDiv) return ValueKind::kInteger;
    return a == ValueKind::kInteger && b == ValueKind::kInteger ? ValueKind::kInteger
                                                                : ValueKind::kReal;
  }
  // The only operation on Strings is concatenation with +.
  if (a == ValueKind::kString && b == ValueKind::kString && op == ArithmeticOp::kAdd)
    return ValueKind::kString;
  if (!add_or_subtract) return std::nullopt;
  // The moved value must be on the left: Date + 1 works, but 1 + Date does not.
  if ((a == ValueKind::kDate || a == ValueKind::kDateTime || a == ValueKind::kTime) &&
      IsNumberKind(b))
    return a;
  // Date - Date gives days (Integer) and Time - Time gives minutes (Real); DateTime - DateTime has
  // no kind.
  if (op == ArithmeticOp::kSubtract && a == b) {
    if (a == ValueKind::kDate) return ValueKind::kInteger;
    if (a == ValueKind::kTime) return ValueKind::kReal;
  }
  return std::nullopt;
}

Value Arithmetic(ArithmeticOp op, const Value& a, const Value& b) {
  const std::optional<ValueKind> kind = ArithmeticResultKind(op, a.kind(), b.kind());
  if (!kind) ThrowKindMismatch(a.kind(), b.kind());
  if (*kind == ValueKind::kNull) return Value();
  // The branches below rely on ArithmeticResultKind having allowed only these pairs.
  if (IsNumberKind(a.kind()) && IsNumberKind(b.kind())) return NumberArithmetic(op, a, b);
  if (a.kind() == ValueKind::kString) return Value::String(a.string() + b.string());
  if (IsNumberKind(b.kind())) return MoveByNumber(a, b, op == ArithmeticOp::kAdd ? 1.0 : -1.0);
  if (a.kind() == ValueKind::kDate)
    return Value::Integer(std::int64_t{a.day_number()} - b.day_number());
  // Time - Time in minutes: 10:30 - 10:00 gives 30.0, and a later minus an earlier time can be
  // negative.
  return Value::Real(static_cast<double>(a.time_ticks() - b.time_ticks()) /
                     static_cast<double>(kTicksPerMinute));
}

Value Negate(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kNull:
      return value;
    case ValueKind::kReal:
      return Value::Real(-value.real());
    case ValueKind::kInteger:
      // The smallest Integer has no positive counterpart.
      if (value.integer() == std::numeric_limits<std::int64_t>::min()) OutOfRange();
      return Value::Integer(-value.integer());
    default:
      // Strings, dates and times cannot be negated.
      ThrowEngineError(kErrOperatorNotAllowed, "-");
  }
}

// ---------------------------------------------------------------------------------------
// Text

std::u16string DisplayText(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kNull:
      // NULL displays as the empty text.
      return {};
    case ValueKind::kInteger:
      return AnsiToUtf16(std::to_string(value.integer()));
    case ValueKind::kReal:
      return AnsiToUtf16(RealText(value.real()));
    case ValueKind::kString:
      return value.string();
    case ValueKind::kTime:
      return AnsiToUtf16(
          DisplayTimeText(static_cast<std::int32_t>(value.time_ticks() / kTicksPerMillisecond), 4));
    case ValueKind::kDate:
      return AnsiToUtf16(DisplayDateText(PackedOf(value.day_number())));
    case ValueKind::kDateTime:
      return AnsiToUtf16(DisplayTimeStampText(value.date_time()));
  }
  return {};
}

bool LikeMatches(std::u16string_view subject, std::u16string_view pattern,
                 const LikeOptions& options) {
  // An empty pattern matches every subject, even a non-empty one.
  if (pattern.empty()) return true;
  const bool sql = options.wildcards == Wildcards::kSql;
  const char16_t many = sql ? u'%' : u'*';
  const char16_t one = sql ? u'_' : u'?';
  if (options.escape) {
    return MatchPattern<true>(subject, pattern, many, one, *options.escape, options.case_sensitive);
  }
  return MatchPattern<false>(subject, pattern, many, one, 0, options.case_sensitive);
}

bool Like(const Value& subject, const Value& pattern, const LikeOptions& options) {
  // Both sides are matched by their display text, so the Integer 123 matches "12%".
  const TextOf text(subject);
  const TextOf mask(pattern);
  return LikeMatches(text.view(), mask.view(), options);
}

bool HasText(const Value& subject, const Value& part, bool case_sensitive) {
  const TextOf text(subject);
  const TextOf wanted(part);
  // An empty part is always found, at position 0.
  if (case_sensitive) return text.view().find(wanted.view()) != std::u16string_view::npos;
  // Without case, both texts are uppercased per code unit and then searched.
  return Upper(text.view()).find(Upper(wanted.view())) != std::u16string::npos;
}

}  // namespace db
