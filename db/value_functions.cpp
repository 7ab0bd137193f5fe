/*
 * Evaluates the expression functions named in a fixed library table, parses text into a chosen
 * kind and converts values between kinds. FindValueFunction looks a name up, case-insensitive for
 * ASCII letters. CallValueFunction indexes its arguments without checking how many there are, so
 * the caller must match them to the entry's counts. Conversions read numbers as day numbers for
 * dates and timestamps and as minutes for times. Failures raise engine errors: out of range, wrong
 * kind, or text that is no value of the kind.
 */
#include "db/value_functions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/text_forms.h"
#include "db/value_rules.h"
#include "platform/date_time.h"

namespace db {
namespace {

using VF = ValueFunction;
using K = ValueKind;

// 60,000 ms × 10,000 = 600,000,000 ticks.
constexpr std::int64_t kTicksPerMinute = 60'000 * kTicksPerMillisecond;
constexpr std::int64_t kMinutesPerDay = 24 * 60;
// Widened before multiplying, since 864,000,000,000 ticks do not fit in 32 bits.
constexpr std::int64_t kTicksPerDay = std::int64_t{kMillisecondsPerDay} * kTicksPerMillisecond;
// Day 367, 1 January of year 1, was a Monday.
constexpr std::int64_t kFirstMonday = 367;

// Each entry gives the name, the function, two argument counts (equal in every entry) and the
// result kind. Lookup scans it in order.
constexpr std::array<ValueFunctionEntry, 31> kLibrary = {{
    {u"Ceil", VF::kCeil, 1, 1, K::kInteger},
    {u"Floor", VF::kFloor, 1, 1, K::kInteger},
    {u"Int", VF::kInt, 1, 1, K::kInteger},
    {u"Frac", VF::kFrac, 1, 1, K::kReal},
    {u"Sqrt", VF::kSqrt, 1, 1, K::kReal},
    {u"Log", VF::kLog, 1, 1, K::kReal},
    {u"Exp", VF::kExp, 1, 1, K::kReal},
    {u"Sin", VF::kSin, 1, 1, K::kReal},
    {u"Cos", VF::kCos, 1, 1, K::kReal},
    {u"ArcTan", VF::kArcTan, 1, 1, K::kReal},
    {u"Year", VF::kYear, 1, 1, K::kInteger},
    {u"Month", VF::kMonth, 1, 1, K::kInteger},
    {u"Day", VF::kDay, 1, 1, K::kInteger},
    {u"Hour", VF::kHour, 1, 1, K::kInteger},
    {u"Minute", VF::kMinute, 1, 1, K::kInteger},
    {u"Second", VF::kSecond, 1, 1, K::kInteger},
    {u"Millisecond", VF::kMillisecond, 1, 1, K::kInteger},
    {u"Week", VF::kWeek, 1, 1, K::kInteger},
    {u"WeekDayNo", VF::kWeekDayNo, 1, 1, K::kInteger},
    {u"DayOfWeek", VF::kDayOfWeek, 1, 1, K::kInteger},
    {u"MakeDate", VF::kMakeDate, 3, 3, K::kDate},
    {u"MakeTime", VF::kMakeTime, 3, 3, K::kTime},
    {u"MakeDateTime", VF::kMakeDateTime, 6, 6, K::kDateTime},
    {u"CombineDateTime", VF::kCombineDateTime, 2, 2, K::kDateTime},
    {u"Length", VF::kLength, 1, 1, K::kInteger},
    {u"LTrim", VF::kLTrim, 1, 1, K::kString},
    {u"RTrim", VF::kRTrim, 1, 1, K::kString},
    {u"LeftStr", VF::kLeftStr, 2, 2, K::kString},
    {u"RightStr", VF::kRightStr, 2, 2, K::kString},
    {u"Today", VF::kToday, 0, 0, K::kDate},
    {u"Now", VF::kNow, 0, 0, K::kTime},
}};

[[noreturn]] void OutOfRange() { ThrowEngineError(kErrOutOfRange); }

// Only a to z are folded, so "now" finds "Now" but any non-ASCII letter must match exactly.
bool SameAsciiWord(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char16_t c) {
      return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool IsNumber(const Value& value) {
  return value.kind() == K::kInteger || value.kind() == K::kReal;
}

double AsDouble(const Value& value) {
  return value.kind() == K::kReal ? value.real() : static_cast<double>(value.integer());
}

// Day 0 gives the empty date 0. Days 1 to 366 and days past year 9999 raise out of range.
std::int32_t PackedOf(std::int32_t day_number) {
  const std::optional<std::int32_t> packed = PackedFromDayNumber(day_number);
  if (!packed) OutOfRange();
  return *packed;
}

std::int32_t DayNumberOfPacked(std::int32_t packed) {
  const std::optional<std::int32_t> day = DayNumberFromPacked(packed);
  if (!day) OutOfRange();
  return *day;
}

// A DateTime with the empty date gives day 0.
std::int32_t DayNumberOf(const Value& value) {
  if (value.kind() == K::kDate) return value.day_number();
  if (value.kind() == K::kDateTime) return DayNumberOfPacked(value.date_time().date);
  ThrowKindMismatch(value.kind(), K::kDate);
}

// A Date of day 0 unpacks as {0, 0, 0}, so Year of an empty date is 0.
CalendarDate DateOf(const Value& value) {
  if (value.kind() == K::kDate) return UnpackDate(PackedOf(value.day_number()));
  if (value.kind() == K::kDateTime) return UnpackDate(value.date_time().date);
  ThrowKindMismatch(value.kind(), K::kDate);
}

std::int64_t MillisecondsOf(const Value& value) {
  // Integer division truncates, so 12,345 ticks count as 1 ms.
  if (value.kind() == K::kTime) return value.time_ticks() / kTicksPerMillisecond;
  if (value.kind() == K::kDateTime) return value.date_time().milliseconds;
  ThrowKindMismatch(value.kind(), K::kTime);
}

Value WholeResult(VF function, const Value& value) {
  if (value.kind() == K::kInteger) return value;
  if (value.kind() != K::kReal) ThrowKindMismatch(value.kind(), K::kReal);
  const double x = value.real();
  // Int truncates toward zero: -2.5 gives -2 under Int, -3 under Floor and -2 under Ceil.
  const double whole = function == VF::kCeil    ? std::ceil(x)
                       : function == VF::kFloor ? std::floor(x)
                                                : std::trunc(x);
  return Value::Integer(RoundToInteger(whole));
}

Value WeekResult(VF function, const Value& value) {
  const std::int64_t day = DayNumberOf(value);
  // 0 for Monday. The second modulo keeps the result in 0 to 6 for days below 367, where C++'s
  // remainder is negative.
  const std::int64_t monday_based = ((day - kFirstMonday) % 7 + 7) % 7;
  if (function == VF::kWeekDayNo) return Value::Integer(monday_based + 1);
  // Counts Sunday as 1: Monday (0) gives WeekDayNo 1 and DayOfWeek 2, while Sunday (6) gives
  // WeekDayNo 7 and DayOfWeek 1.
  if (function == VF::kDayOfWeek) return Value::Integer((monday_based + 1) % 7 + 1);
  // The ISO week is the week of its Thursday, counted in the Thursday's year.
  const std::int64_t thursday = day - monday_based + 3;
  // Keeps the narrowing cast in range; PackedOf refuses Thursdays from day 1 to 366. For example,
  // Monday day 367 has Thursday 370, in week (370 − 367) / 7 + 1 = 1.
  if (thursday < 1 || thursday > std::numeric_limits<std::int32_t>::max()) OutOfRange();
  const CalendarDate thursday_date = UnpackDate(PackedOf(static_cast<std::int32_t>(thursday)));
  const CalendarDate first{thursday_date.year, 1, 1};
  return Value::Integer((thursday - DayNumber(first)) / 7 + 1);
}

std::int32_t TimeOfDay(std::int64_t hour, std::int64_t minute, std::int64_t second,
                       std::int64_t millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    OutOfRange();
  // 23:59:59.999 gives 86,399,999, the largest time of day.
  return static_cast<std::int32_t>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond);
}

std::int32_t PackedDate(std::int64_t year, std::int64_t month, std::int64_t day) {
  const auto field = [](std::int64_t x) {
    // Clamping keeps the narrowing to int defined. The limits -1 and 100,000 are no valid year,
    // month or day, so clamped values still fail PackDate.
    return static_cast<int>(std::clamp<std::int64_t>(x, -1, 100'000));
  };
  const std::optional<std::int32_t> packed = PackDate(field(year), field(month), field(day));
  if (!packed) OutOfRange();
  return *packed;
}

// The lower-case counterparts of the ranges Utf16ToUpper maps.
char16_t Utf16ToLower(char16_t c) {
  auto plus = [c](int n) { return static_cast<char16_t>(c + n); };
  // ASCII and Latin-1: upper-case letters sit 32 below their lower-case ones, except 0xD7.
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? plus(32) : c;
  if (c < 0x100) return c >= 0xC0 && c <= 0xDE && c != 0xD7 ? plus(32) : c;
  // The one upper-case letter in this range whose lower-case form lies in Latin-1.
  if (c == 0x0178) return 0xFF;
  // Ranges of pairs whose upper-case letter has the even code.
  if ((c >= 0x0100 && c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177))
    return c % 2 == 0 ? plus(1) : c;
  // Ranges of pairs whose upper-case letter has the odd code.
  if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E)) return c % 2 == 1 ? plus(1) : c;
  if (c >= 0x0391 && c <= 0x03AB && c != 0x03A2) return plus(32);
  if (c == 0x0386) return 0x03AC;
  if (c >= 0x0388 && c <= 0x038A) return plus(37);
  if (c == 0x038C) return 0x03CC;
  if (c == 0x038E || c == 0x038F) return plus(63);
  if (c >= 0x0410 && c <= 0x042F) return plus(32);
  if (c >= 0x0400 && c <= 0x040F) return plus(80);
  if ((c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) ||
      (c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF))
    return c % 2 == 0 ? plus(1) : c;
  if (c >= 0xFF21 && c <= 0xFF3A) return plus(32);
  return c;
}

// Text forms of the parsers are Windows-1252; a character beyond it can be part of no form.
std::optional<std::string> ParserText(std::u16string_view text) {
  // Utf16ToAnsi is reached only with text whose every character fits in one byte.
  for (const char16_t c : text)
    if (c > 0xFF) return std::nullopt;
  return Utf16ToAnsi(text);
}

// A number of days (a Real's fraction the time of day) as a timestamp.
TimeStamp StampOfDays(const Value& days) {
  if (days.kind() == K::kInteger) {
    // An Integer is a day number taken as midnight. 0 is refused here, though it is the empty date
    // elsewhere.
    if (days.integer() < 1 || days.integer() > std::numeric_limits<std::int32_t>::max())
      OutOfRange();
    return TimeStamp{PackedOf(static_cast<std::int32_t>(days.integer())), 0};
  }
  const double x = days.real();
  if (!std::isfinite(x) || x < 1 || x >= std::numeric_limits<std::int32_t>::max()) OutOfRange();
  const double whole = std::floor(x);
  // Day 367.75 gives day 367 at 64,800,000 ms (18:00).
  std::int64_t ms = std::llround((x - whole) * kMillisecondsPerDay);
  std::int64_t day = static_cast<std::int64_t>(whole);
  // A fraction within half a millisecond of 1 rounds to a full day and carries into the next day.
  if (ms >= kMillisecondsPerDay) {
    ms -= kMillisecondsPerDay;
    ++day;
  }
  if (day > std::numeric_limits<std::int32_t>::max()) OutOfRange();
  return TimeStamp{PackedOf(static_cast<std::int32_t>(day)), static_cast<std::int32_t>(ms)};
}

Value TimeOfMinutes(const Value& minutes) {
  const double x = AsDouble(minutes);
  if (!std::isfinite(x)) OutOfRange();
  // Wraps the minutes into one day: -90 gives 1,350 (22:30) and 1,500 gives 60 (01:00).
  const double wrapped = std::fmod(x, static_cast<double>(kMinutesPerDay));
  const double positive = wrapped < 0 ? wrapped + kMinutesPerDay : wrapped;
  std::int64_t ticks = std::llround(positive * static_cast<double>(kTicksPerMinute));
  // Rounding just below 1,440 minutes can give a full day, which wraps to midnight.
  if (ticks >= kTicksPerDay) ticks -= kTicksPerDay;
  return Value::Time(ticks);
}

Value FromDateTime(TimeStamp stamp, ValueKind kind) {
  switch (kind) {
    case K::kDate:
      // An empty date becomes NULL rather than day 0.
      return stamp.date == kEmptyDate ? Value() : Value::Date(DayNumberOfPacked(stamp.date));
    case K::kTime:
      return Value::Time(std::int64_t{stamp.milliseconds} * kTicksPerMillisecond);
    case K::kInteger:
      // The time of day is dropped; the empty date gives 0.
      return Value::Integer(DayNumberOfPacked(stamp.date));
    default:
      // Day 367 at noon gives 367.5.
      return Value::Real(DayNumberOfPacked(stamp.date) +
                         static_cast<double>(stamp.milliseconds) / kMillisecondsPerDay);
  }
}

}  // namespace

const ValueFunctionEntry* FindValueFunction(std::u16string_view name) {
  for (const ValueFunctionEntry& entry : kLibrary)
    if (SameAsciiWord(entry.name, name)) return &entry;
  // nullptr tells the caller the name is unknown.
  return nullptr;
}

// An empty clock falls back to the system time.
TimeStamp ReadClock(const Clock& clock) { return clock ? clock() : SystemNow(); }

TimeStamp SystemNow() {
  const std::optional<TimeStamp> now = TimeStampFromDateTime(platform::Now());
  // Raised when the system time lies outside the years 1 to 9999.
  if (!now) OutOfRange();
  return *now;
}

std::optional<double> RealFunction(ValueFunction function, double x) {
  double result = 0;
  switch (function) {
    case VF::kFrac:
      // Keeps the sign: -2.75 gives -0.75.
      result = x - std::trunc(x);
      break;
    case VF::kSqrt:
      if (x < 0) return std::nullopt;
      result = std::sqrt(x);
      break;
    case VF::kLog:
      if (x <= 0) return std::nullopt;
      result = std::log(x);
      break;
    case VF::kExp:
      result = std::exp(x);
      break;
    case VF::kSin:
      result = std::sin(x);
      break;
    case VF::kCos:
      result = std::cos(x);
      break;
    // Serves ArcTan and any other function that reaches it.
    default:
      result = std::atan(x);
      break;
  }
  // Overflow such as Exp(1000) is refused along with the domain errors above.
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

std::int64_t WholeNumber(const Value& value) {
  if (value.kind() == K::kInteger) return value.integer();
  if (value.kind() == K::kReal) return RoundToInteger(value.real());
  ThrowKindMismatch(value.kind(), K::kInteger);
}

Value MakeDateValue(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Packing first validates the fields and raises out of range for an invalid date such as
  // 2023-02-29.
  return Value::Date(DayNumber(UnpackDate(PackedDate(year, month, day))));
}

Value MakeTimeValue(std::int64_t hour, std::int64_t minute, std::int64_t second,
                    std::int64_t millisecond) {
  return Value::Time(std::int64_t{TimeOfDay(hour, minute, second, millisecond)} *
                     kTicksPerMillisecond);
}

Value MakeDateTimeValue(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                        std::int64_t minute, std::int64_t second, std::int64_t millisecond) {
  const std::int32_t packed = PackedDate(year, month, day);
  return Value::DateTime(TimeStamp{packed, TimeOfDay(hour, minute, second, millisecond)});
}

std::u16string TrimText(std::u16string_view text, std::u16string_view trim_characters, bool leading,
                        bool trailing) {
  if (trim_characters.empty()) return std::u16string(text);
  // When every character is trimmed, npos is clamped to the size and the whole text is removed.
  if (leading) text.remove_prefix(std::min(text.find_first_not_of(trim_characters), text.size()));
  if (trailing) {
    const std::size_t last = text.find_last_not_of(trim_characters);
    // With leading trim only, "  ab " becomes "ab "; with neither flag the text is returned whole.
    text = last == std::u16string_view::npos ? std::u16string_view() : text.substr(0, last + 1);
  }
  return std::u16string(text);
}

std::u16string_view LeftText(std::u16string_view text, std::int64_t count) {
  // A negative count gives an empty result and one past the length gives the whole text.
  const auto n = std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(text.size()));
  return text.substr(0, static_cast<std::size_t>(n));
}

std::u16string_view RightText(std::u16string_view text, std::int64_t count) {
  const auto n = std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(text.size()));
  return text.substr(text.size() - static_cast<std::size_t>(n));
}

std::u16string UpperText(std::u16string_view text) {
  std::u16string result(text);
  for (char16_t& c : result) c = Utf16ToUpper(c);
  return result;
}

std::u16string LowerText(std::u16string_view text) {
  std::u16string result(text);
  for (char16_t& c : result) c = Utf16ToLower(c);
  return result;
}

Value CallValueFunction(ValueFunction function, std::span<const Value> arguments,
                        const Clock& now) {
  // Functions with no arguments or several are handled first; the rest read arguments[0] only.
  switch (function) {
    case VF::kToday:
      // Today and Now each read the clock once, so the two can disagree when called separately.
      return Value::Date(DayNumberOfPacked(ReadClock(now).date));
    case VF::kNow:
      return Value::Time(std::int64_t{ReadClock(now).milliseconds} * kTicksPerMillisecond);
    case VF::kMakeDate:
      return MakeDateValue(WholeNumber(arguments[0]), WholeNumber(arguments[1]),
                           WholeNumber(arguments[2]));
    case VF::kMakeTime:
      return MakeTimeValue(WholeNumber(arguments[0]), WholeNumber(arguments[1]),
                           WholeNumber(arguments[2]), 0);
    case VF::kMakeDateTime:
      return MakeDateTimeValue(WholeNumber(arguments[0]), WholeNumber(arguments[1]),
                               WholeNumber(arguments[2]), WholeNumber(arguments[3]),
                               WholeNumber(arguments[4]), WholeNumber(arguments[5]), 0);
    case VF::kCombineDateTime:
      // The date comes from a Date or DateTime and the time from a Time or DateTime. An empty date
      // stays empty, since PackedOf(0) gives 0.
      return Value::DateTime(TimeStamp{PackedOf(DayNumberOf(arguments[0])),
                                       static_cast<std::int32_t>(MillisecondsOf(arguments[1]))});
    case VF::kLeftStr:
    case VF::kRightStr: {
      // Any kind is cut as its display text, so LeftStr of a number cuts its digits.
      const std::u16string text = DisplayText(arguments[0]);
      const std::int64_t count = WholeNumber(arguments[1]);
      return Value::String(std::u16string(function == VF::kLeftStr ? LeftText(text, count)
                                                                   : RightText(text, count)));
    }
    default:
      break;
  }
  const Value& value = arguments[0];
  switch (function) {
    case VF::kCeil:
    case VF::kFloor:
    case VF::kInt:
      return WholeResult(function, value);
    case VF::kFrac:
    case VF::kSqrt:
    case VF::kLog:
    case VF::kExp:
    case VF::kSin:
    case VF::kCos:
    case VF::kArcTan: {
      if (!IsNumber(value)) ThrowKindMismatch(value.kind(), K::kReal);
      const std::optional<double> result = RealFunction(function, AsDouble(value));
      if (!result) OutOfRange();
      return Value::Real(*result);
    }
    case VF::kYear:
      return Value::Integer(DateOf(value).year);
    case VF::kMonth:
      return Value::Integer(DateOf(value).month);
    case VF::kDay:
      return Value::Integer(DateOf(value).day);
    case VF::kHour:
      // 45,296,789 ms gives hour 12, minute 34, second 56 and millisecond 789.
      return Value::Integer(MillisecondsOf(value) / 3'600'000);
    case VF::kMinute:
      return Value::Integer(MillisecondsOf(value) / 60'000 % 60);
    case VF::kSecond:
      return Value::Integer(MillisecondsOf(value) / 1000 % 60);
    case VF::kMillisecond:
      return Value::Integer(MillisecondsOf(value) % 1000);
    case VF::kWeek:
    case VF::kWeekDayNo:
    case VF::kDayOfWeek:
      return WeekResult(function, value);
    case VF::kLength:
      return Value::Integer(static_cast<std::int64_t>(DisplayText(value).size()));
    default:
      // Serves LTrim and RTrim. Each sets only its own side's flag, and only spaces are trimmed.
      return Value::String(
          TrimText(DisplayText(value), u" ", function == VF::kLTrim, function == VF::kRTrim));
  }
}

std::optional<Value> ParseValue(std::u16string_view text, ValueKind kind) {
  // A String target keeps the text verbatim. A NULL target accepts nothing.
  if (kind == K::kString) return Value::String(std::u16string(text));
  if (kind == K::kNull) return std::nullopt;
  const std::optional<std::string> ascii = ParserText(text);
  if (!ascii) return std::nullopt;
  switch (kind) {
    case K::kInteger: {
      const std::optional<std::int64_t> integer = ParseInteger(*ascii);
      if (!integer) return std::nullopt;
      return Value::Integer(*integer);
    }
    case K::kReal: {
      const std::optional<double> real = ParseReal(*ascii);
      if (!real) return std::nullopt;
      return Value::Real(*real);
    }
    case K::kDate: {
      const std::optional<std::int32_t> packed = ParseDate(*ascii);
      if (!packed) return std::nullopt;
      // Text that ParseDate reads as the empty date yields NULL rather than a Date.
      if (*packed == kEmptyDate) return Value();
      const std::optional<std::int32_t> day = DayNumberFromPacked(*packed);
      if (!day) return std::nullopt;
      return Value::Date(*day);
    }
    case K::kTime: {
      const std::optional<std::int32_t> ms = ParseTime(*ascii);
      if (!ms) return std::nullopt;
      return Value::Time(std::int64_t{*ms} * kTicksPerMillisecond);
    }
    default: {
      // Empty text is NULL for a timestamp before the parser sees it. A parsed stamp must also
      // carry a real date.
      if (text.empty()) return Value();
      const std::optional<TimeStamp> stamp = ParseTimeStamp(*ascii);
      if (!stamp || !IsValidPackedDate(stamp->date)) return std::nullopt;
      return Value::DateTime(*stamp);
    }
  }
}

void ThrowNotOfKind(std::u16string_view text, ValueKind kind) {
  // Integer and Real targets share the invalid-number error; the text goes into the message as
  // UTF-8.
  const int number = kind == K::kDate       ? kErrInvalidDate
                     : kind == K::kTime     ? kErrInvalidTime
                     : kind == K::kDateTime ? kErrInvalidTimestamp
                                            : kErrInvalidNumber;
  ThrowEngineError(number, Utf16ToUtf8(text));
}

bool CanConvertKind(ValueKind from, ValueKind to) {
  if (from == to || from == K::kNull || to == K::kNull || from == K::kString || to == K::kString)
    return true;
  // Only conversions between Date and Time are refused.
  return !((from == K::kDate && to == K::kTime) || (from == K::kTime && to == K::kDate));
}

Value ConvertToKind(const Value& value, ValueKind kind) {
  const ValueKind from = value.kind();
  // A NULL passes through to any kind. A NULL target returns the value itself, not NULL.
  if (from == kind || from == K::kNull || kind == K::kNull) return value;
  if (!CanConvertKind(from, kind)) ThrowKindMismatch(from, kind);
  if (kind == K::kString) return Value::String(DisplayText(value));
  switch (from) {
    case K::kString:
      if (std::optional<Value> parsed = ParseValue(value.string(), kind)) return *std::move(parsed);
      ThrowNotOfKind(value.string(), kind);
    case K::kInteger:
    case K::kReal:
      switch (kind) {
        case K::kInteger:
          // Reached from Real only, since Integer to Integer returned early.
          return Value::Integer(RoundToInteger(value.real()));
        case K::kReal:
          return Value::Real(static_cast<double>(value.integer()));
        case K::kTime:
          // A number is minutes since midnight here, but a day number for Date and DateTime below.
          return TimeOfMinutes(value);
        case K::kDate:
          return Value::Date(DayNumberOfPacked(StampOfDays(value).date));
        default:
          return Value::DateTime(StampOfDays(value));
      }
    case K::kTime: {
      const std::int64_t ticks = value.time_ticks();
      // 01:30 gives Integer 90 (whole minutes, truncated) or Real 90.0.
      if (kind == K::kInteger) return Value::Integer(ticks / kTicksPerMinute);
      if (kind == K::kReal)
        return Value::Real(static_cast<double>(ticks) / static_cast<double>(kTicksPerMinute));
      // The time becomes a timestamp on the empty date.
      return Value::DateTime(TimeStamp{
          kEmptyDate, static_cast<std::int32_t>(ticks % kTicksPerDay / kTicksPerMillisecond)});
    }
    case K::kDate:
      // A Date becomes its midnight; as a number it is its day number.
      if (kind == K::kDateTime) return Value::DateTime(TimeStamp{PackedOf(value.day_number()), 0});
      if (kind == K::kInteger) return Value::Integer(value.day_number());
      return Value::Real(value.day_number());
    default:
      // Only a DateTime is left here.
      return FromDateTime(value.date_time(), kind);
  }
}

}  // namespace db
