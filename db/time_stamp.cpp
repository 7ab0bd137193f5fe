/*
 * Converts between packed dates, day numbers and timestamps, and does timestamp arithmetic.
 * Arithmetic goes through day numbers: TimeStampTotalMilliseconds flattens a timestamp into
 * milliseconds since day 0. TimeStampFromDayNumber splits such a total back with a floor division,
 * so negative or more-than-a-day millisecond counts land on the right day. The system date-time
 * conversions shift between that count and the system's day 0.
 */
#include "db/time_stamp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "db/engine_error.h"
#include "db/values_internal.h"
#include "platform/date_time.h"

namespace db {
namespace {

using values_internal::Sign;

// Engine error numbers raised here.
constexpr int kErrorException = 123;

// Widened to 64 bits so day × milliseconds products cannot overflow 32-bit arithmetic.
constexpr std::int64_t kMsPerDay = kMillisecondsPerDay;
// Day number of 30.12.1899, day 0 of the system's date-time values.
constexpr std::int32_t kDateTimeEpochDayNumber = 693960;
// The system's timestamp counts days from 1 January of year 1 as day 1.
constexpr std::int32_t kSystemTimeStampOffset = 366;
constexpr std::int32_t kSystemTimeStampEpoch = 693594;  // 30.12.1899 in that count
// Days from 1 January of year 1 to 1 January 1970.
constexpr std::int64_t kDaysYearOneToUnix = 719162;
// The lowest day number that maps to a real date; only 0, the empty date, lies below it.
constexpr std::int32_t kFirstDayNumber = 367;

// ---------------------------------------------------------------------------------------
// Calendar

constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Rounds toward negative infinity, unlike C++ division. For example, FloorDiv(-1, 86,400,000)
// gives -1 rather than 0, so one millisecond before day 5 becomes day 4 at 86,399,999.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Dates

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The day check is the only place a month's length and leap years are enforced. For example,
// 2024-03-15 packs to 2024×512 + 3×32 + 15 = 1,036,399.
std::optional<std::int32_t> PackDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return std::nullopt;
  return year * 512 + month * 32 + day;
}

// Plain division and remainders undo PackDate: 1,036,399 gives 2024, 32,387 % 16 = 3 and 15.
// Garbage in gives out-of-range fields, not an error.
CalendarDate UnpackDate(std::int32_t packed) {
  return CalendarDate{packed / 512, (packed / 32) % 16, packed % 32};
}

// Rejects any value that does not survive a round trip through PackDate, including 0.
bool IsValidPackedDate(std::int32_t packed) {
  const CalendarDate date = UnpackDate(packed);
  return PackDate(date.year, date.month, date.day) == packed;
}

// Counts whole days before the year from the Gregorian leap rules, then adds the days before the
// month, the leap day and the day. 1 January 1970 gives 365×1970 + 492 − 19 + 4 + 1 + 0 + 0 + 1 =
// 719,529.
std::int32_t DayNumber(const CalendarDate& date) {
  if (date.month < 1 || date.month > 12) return 0;
  const int y = date.year;
  const int leap_day = date.month > 2 && IsLeapYear(y) ? 1 : 0;
  return 365 * y + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400 + 1 +
         kDaysBeforeMonth[date.month - 1] + leap_day + date.day;
}

std::optional<std::int32_t> DayNumberFromPacked(std::int32_t packed) {
  if (packed == kEmptyDate) return 0;
  if (!IsValidPackedDate(packed)) return std::nullopt;
  return DayNumber(UnpackDate(packed));
}

// The argument to CivilFromDays is days since 1 January 1970. For 719,529 that is 719,529 − 367 −
// 719,162 = 0. PackDate then rejects years past 9999.
std::optional<std::int32_t> PackedFromDayNumber(std::int32_t day_number) {
  if (day_number == 0) return kEmptyDate;
  if (day_number < kFirstDayNumber) return std::nullopt;
  int year, month, day;
  platform::CivilFromDays(static_cast<std::int64_t>(day_number) - kFirstDayNumber - kDaysYearOneToUnix,
                    year, month, day);
  return PackDate(year, month, day);
}

// ---------------------------------------------------------------------------------------
// Times and timestamps

int CompareTimeStamps(TimeStamp a, TimeStamp b) {
  if (a.milliseconds < 0 || a.milliseconds >= kMillisecondsPerDay || b.milliseconds < 0 ||
      b.milliseconds >= kMillisecondsPerDay)
    ThrowEngineError(kErrorException, "Invalid time stamp in CompareTimeStamps");
  // The dates decide first; the milliseconds matter only on equal dates.
  if (a.date != b.date) return Sign(a.date, b.date);
  return Sign(a.milliseconds, b.milliseconds);
}

std::optional<TimeStamp> TimeStampFromDayNumber(std::int32_t day_number,
                                                std::int64_t milliseconds) {
  // The milliseconds may be negative or span several days; the total is split back into a day and
  // a remainder.
  const std::int64_t total = static_cast<std::int64_t>(day_number) * kMsPerDay + milliseconds;
  const std::int64_t day = FloorDiv(total, kMsPerDay);
  // Day 0 passes here and becomes the empty date with the remainder as its time; days 1 to 366
  // fail in PackedFromDayNumber.
  if (day < 0 || day > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  const std::optional<std::int32_t> packed = PackedFromDayNumber(static_cast<std::int32_t>(day));
  if (!packed) return std::nullopt;
  return TimeStamp{*packed, static_cast<std::int32_t>(total - day * kMsPerDay)};
}

std::optional<std::int64_t> TimeStampTotalMilliseconds(TimeStamp value) {
  if (value.milliseconds < 0 || value.milliseconds >= kMillisecondsPerDay) return std::nullopt;
  const std::optional<std::int32_t> day = DayNumberFromPacked(value.date);
  if (!day) return std::nullopt;
  return static_cast<std::int64_t>(*day) * kMsPerDay + value.milliseconds;
}

std::optional<std::int64_t> TimeStampDifference(TimeStamp a, TimeStamp b) {
  const std::optional<std::int64_t> left = TimeStampTotalMilliseconds(a);
  const std::optional<std::int64_t> right = TimeStampTotalMilliseconds(b);
  if (!left || !right) return std::nullopt;
  return *left - *right;
}

std::optional<TimeStamp> AddToTimeStamp(TimeStamp value, double amount, TimeUnit unit,
                                        Rounding rounding) {
  // Indexed by TimeUnit's order, so the two must stay in step.
  static constexpr double kUnitMs[] = {1.0, 1000.0, 60000.0, 3600000.0, 86400000.0};
  const std::optional<std::int64_t> total = TimeStampTotalMilliseconds(value);
  if (!total) return std::nullopt;
  const double delta = amount * kUnitMs[static_cast<int>(unit)];
  double whole;
  switch (rounding) {
    case Rounding::kUp:
      whole = std::ceil(delta);
      break;
    case Rounding::kDown:
      whole = std::floor(delta);
      break;
    default:
      whole = std::round(delta);
      break;
  }
  // More than the whole calendar is never a timestamp.
  if (!std::isfinite(whole) || std::fabs(whole) > 4e14) return std::nullopt;
  // The 4e14 bound, about 4.6 million days, keeps this sum and the cast within 64 bits. For
  // example, 23:30 plus 1.5 hours is a delta of 5,400,000 ms; FloorDiv carries it into the next
  // day at 3,600,000 ms (01:00).
  const std::int64_t sum = *total + static_cast<std::int64_t>(whole);
  const std::int64_t day = FloorDiv(sum, kMsPerDay);
  // A result before day 367 is refused, including day 0, so adding never yields the empty date.
  if (day < kFirstDayNumber) return std::nullopt;
  return TimeStampFromDayNumber(static_cast<std::int32_t>(day), sum - day * kMsPerDay);
}

std::optional<TimeStamp> TimeStampFromDateTime(platform::DateTime value, bool round_to_seconds) {
  // Days 1.5 give 129,600,000 ms, that is day 1 at 43,200,000. A negative -0.25 floors to day −1
  // at 64,800,000, 18:00 of the day before.
  const double ms_double = std::round(value.days * static_cast<double>(kMsPerDay));
  if (!std::isfinite(ms_double) || std::fabs(ms_double) > 1e15) return std::nullopt;
  auto total = static_cast<std::int64_t>(ms_double);
  std::int64_t day = FloorDiv(total, kMsPerDay);
  std::int64_t ms = total - day * kMsPerDay;
  // 86,399,600 ms rounds to 86,400,000; TimeStampFromDayNumber then carries it to midnight of the
  // next day.
  if (round_to_seconds) ms = (ms + 500) / 1000 * 1000;
  // Moves from the system's day 0 to the engine's day number: 1.5 becomes day 693,961.
  day += kDateTimeEpochDayNumber;
  if (day < kFirstDayNumber || day > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return TimeStampFromDayNumber(static_cast<std::int32_t>(day), ms);
}

std::optional<platform::DateTime> DateTimeFromTimeStamp(TimeStamp value) {
  if (value.milliseconds < 0 || value.milliseconds >= kMillisecondsPerDay) return std::nullopt;
  const std::optional<std::int32_t> day = DayNumberFromPacked(value.date);
  if (!day) return std::nullopt;
  // The empty date's day 0 is clamped to system day 1. Otherwise the offset maps day 693,960 to
  // system day 693,594, which the epoch turns into 0.0, so 693,961 at noon gives 1.5.
  const std::int32_t system_day = std::max(*day - kSystemTimeStampOffset, 1);
  return platform::DateTime{static_cast<double>(system_day - kSystemTimeStampEpoch) +
                            value.milliseconds / static_cast<double>(kMsPerDay)};
}

}  // namespace db
