// The functions the engine computes over values, shared by its two expression languages:
// the library functions of the condition language (db/engine/condition.h), which SQL calls
// by the same names, and the pieces SQL's own functions are made of (trimming, parts of a
// text, dates and times from their fields, case conversion), together with the conversion
// of a value to another kind. One implementation serves both languages, so a function means
// the same in a cursor filter as in a statement.
//
// The library (names in any letter case of A-Z; arguments that are not NULL):
//   Ceil(x), Floor(x), Int(x)   the whole number above, below, toward zero (Integer)
//   Frac(x)                     x - Int(x) (Real)
//   Sqrt, Log, Exp, Sin, Cos, ArcTan   on x as a Real (Real); 43 where the result is no
//                               finite number (Sqrt and Log outside their domain)
//   Year, Month, Day            of a Date or DateTime (Integer)
//   Hour, Minute, Second, Millisecond  of a Time or DateTime (Integer)
//   Week                        ISO 8601 week of a Date or DateTime (Integer)
//   WeekDayNo, DayOfWeek        the weekday, Monday 1 / Sunday 1 (Integer)
//   MakeDate(y, m, d)           a Date; 43 for no valid date
//   MakeTime(h, n, s)           a Time; 43 for fields out of range
//   MakeDateTime(y, m, d, h, n, s)  a DateTime; 43 as both
//   CombineDateTime(d, t)       the date of a Date or DateTime with the time of a Time or
//                               DateTime (DateTime)
//   Length(s)                   characters of the display text (Integer)
//   LTrim(s), RTrim(s)          the display text without leading / trailing blanks
//   LeftStr(s, n), RightStr(s, n)  the first / last n characters of the display text
//   Today                       the current date (Date); Now the current time of day (Time)
// Whole-number arguments may be Reals (rounded); any other kind raises 44 "<kind>->Integer".
// Date parts of a kind that holds no date raise 44 "<kind>->Date", time parts 44
// "<kind>->Time", numeric functions 44 "<kind>->Real".
//
// Invariants:
//  1. Every function of the library gives a value of its entry's result kind.
//  2. Failures raise EngineError only (43, 44).
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/time_stamp.h"
#include "db/value.h"

namespace db {

// ---------------------------------------------------------------------------------------
// The library

enum class ValueFunction : std::uint8_t {
  kCeil,
  kFloor,
  kInt,
  kFrac,
  kSqrt,
  kLog,
  kExp,
  kSin,
  kCos,
  kArcTan,
  kYear,
  kMonth,
  kDay,
  kHour,
  kMinute,
  kSecond,
  kMillisecond,
  kWeek,
  kWeekDayNo,
  kDayOfWeek,
  kMakeDate,
  kMakeTime,
  kMakeDateTime,
  kCombineDateTime,
  kLength,
  kLTrim,
  kRTrim,
  kLeftStr,
  kRightStr,
  kToday,
  kNow,
};

// No library function takes more arguments.
inline constexpr int kMaxValueFunctionArguments = 6;

struct ValueFunctionEntry {
  std::u16string_view name;  // as the library spells it
  ValueFunction function;
  int min_arguments;
  int max_arguments;
  ValueKind result;
};

// The entry of a library function, nullptr for a name that is none.
const ValueFunctionEntry* FindValueFunction(std::u16string_view name);

// The current moment; an empty function reads the system clock (SystemNow).
using Clock = std::function<TimeStamp()>;
// The system's local date and time; 43 when the clock lies outside the years 1 to 9999.
TimeStamp SystemNow();
// The clock's moment, SystemNow for an empty clock.
TimeStamp ReadClock(const Clock& clock);

// The function over arguments of which none is NULL, as many as its entry allows. now is
// read only by Today and Now.
Value CallValueFunction(ValueFunction function, std::span<const Value> arguments,
                        const Clock& now = {});

// ---------------------------------------------------------------------------------------
// Pieces

// Sqrt, Log, Exp, Sin, Cos, ArcTan, Frac of x; nullopt where the result is no finite number.
std::optional<double> RealFunction(ValueFunction function, double x);
// A whole-number argument: an Integer, or a Real rounded; 44 "<kind>->Integer" otherwise.
std::int64_t WholeNumber(const Value& value);

// The date and time values from their fields; 43 for fields out of range (hours 0 to 23,
// minutes and seconds 0 to 59, milliseconds 0 to 999, a date of the years 1 to 9999).
Value MakeDateValue(std::int64_t year, std::int64_t month, std::int64_t day);
Value MakeTimeValue(std::int64_t hour, std::int64_t minute, std::int64_t second,
                    std::int64_t millisecond);
Value MakeDateTimeValue(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                        std::int64_t minute, std::int64_t second, std::int64_t millisecond);

// The text without the characters of trim_characters at its start (leading) and / or end
// (trailing).
std::u16string TrimText(std::u16string_view text, std::u16string_view trim_characters, bool leading,
                        bool trailing);
// The first / last count characters (all when count exceeds the length, none below 1).
std::u16string_view LeftText(std::u16string_view text, std::int64_t count);
std::u16string_view RightText(std::u16string_view text, std::int64_t count);

// Letters converted to upper / lower case (UTF-16, the letters of the Latin, Greek and
// Cyrillic blocks).
std::u16string UpperText(std::u16string_view text);
std::u16string LowerText(std::u16string_view text);

// ---------------------------------------------------------------------------------------
// Conversion between kinds

// A text read as a value of the kind by the engine's parsers (db/text_forms.h): Integer,
// Real, Date (an empty text is NULL), Time, DateTime (an empty text is NULL), String the
// text itself. nullopt when the text is not of the kind's form (and for NULL).
std::optional<Value> ParseValue(std::u16string_view text, ValueKind kind);
// Raises the error of a text that is not of the kind's form, with "\"text\"": 137 Date,
// 140 Time, 158 DateTime, 46 otherwise.
[[noreturn]] void ThrowNotOfKind(std::u16string_view text, ValueKind kind);

// Whether ConvertToKind can give the kind for some value of the kind: every kind converts
// to String and from String; numbers, Date, DateTime and Time convert among each other
// except Date with Time.
bool CanConvertKind(ValueKind from, ValueKind to);
// The value as a value of the kind; NULL stays NULL. A value of the kind is itself.
//   to String     the display text (db/value_rules.h DisplayText)
//   from String   by ParseValue; ThrowNotOfKind for a text not of the form
//   Real <-> Integer          a Real rounded to the nearest whole number (43 beyond 64 bits)
//   Date, DateTime -> number  the day number (a DateTime's fraction of the day for a Real)
//   number -> Date, DateTime  a day number (a Real's fraction as the time of day); 43 for
//                             no date of the years 1 to 9999
//   Date <-> DateTime         midnight of the date / the timestamp's date
//   Time <-> number           minutes since midnight (a number wraps around midnight)
//   Time -> DateTime          the time on the empty date; DateTime -> Time its time of day
// Date with Time raises 44 "<kind>-><kind>" (the value rules' kind names).
Value ConvertToKind(const Value& value, ValueKind kind);

}  // namespace db
