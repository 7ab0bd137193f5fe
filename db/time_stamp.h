// Dates, times and timestamps as the engine counts them: packed dates, day numbers,
// milliseconds since midnight and the TimeStamp of a packed date and a time; their
// validation, comparison and arithmetic, and the conversion to and from the system's
// date-time value. Their text forms are in db/text_forms.h.
//
// Callers: the slot codecs, the text forms, the engine core and the SQL engine.
//
// Invariants:
//  1. Only the years 1 to 9999 hold dates: whatever makes a date or timestamp from other
//     values answers nullopt outside them.
//  2. The milliseconds of a TimeStamp lie in 0 to 86,399,999; the arithmetic and conversions
//     answer nullopt for one outside, CompareTimeStamps raises 123.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/date_time.h"

namespace db {

// ---------------------------------------------------------------------------------------
// Dates: packed (year x 512 + month x 32 + day, 0 empty) and day numbers (1 January of year
// 1 is day 367, 0 empty)

inline constexpr std::int32_t kEmptyDate = 0;
inline constexpr std::int32_t kFirstPackedDate = 545;  // 1 January of year 1

struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1 to 12
// Validates year 1 to 9999, month 1 to 12, day 1 to the month's length.
std::optional<std::int32_t> PackDate(int year, int month, int day);
// The fields as packed, unchecked.
CalendarDate UnpackDate(std::int32_t packed);
bool IsValidPackedDate(std::int32_t packed);  // a real date; the empty date is not
// Day number of a valid calendar date.
std::int32_t DayNumber(const CalendarDate& date);
// 0 for the empty date, nullopt for a packed value that is no date.
std::optional<std::int32_t> DayNumberFromPacked(std::int32_t packed);
// 0 for day 0, nullopt outside the years 1 to 9999.
std::optional<std::int32_t> PackedFromDayNumber(std::int32_t day_number);

// ---------------------------------------------------------------------------------------
// Times: milliseconds since midnight in slots and timestamps; 100-nanosecond ticks in
// expression values

inline constexpr std::int32_t kMillisecondsPerDay = 86'400'000;
inline constexpr std::int64_t kTicksPerMillisecond = 10'000;

// A timestamp in the engine's form.
struct TimeStamp {
  std::int32_t date = 0;          // packed
  std::int32_t milliseconds = 0;  // since midnight, 0 to 86,399,999
  friend bool operator==(const TimeStamp&, const TimeStamp&) = default;
};

// Orders by date, then time. A millisecond part outside 0 to 86,399,999 raises engine error
// 123 "Invalid time stamp in CompareTimeStamps".
int CompareTimeStamps(TimeStamp a, TimeStamp b);
// Timestamps from and to (day number, milliseconds); nullopt for what is no timestamp.
std::optional<TimeStamp> TimeStampFromDayNumber(std::int32_t day_number, std::int64_t milliseconds);
std::optional<std::int64_t> TimeStampTotalMilliseconds(TimeStamp value);  // since day 0
// a - b in milliseconds; nullopt when either is no timestamp.
std::optional<std::int64_t> TimeStampDifference(TimeStamp a, TimeStamp b);

enum class TimeUnit : std::uint8_t { kMillisecond, kSecond, kMinute, kHour, kDay };
enum class Rounding : std::uint8_t { kNearest, kUp, kDown };
// value plus amount units; the sum is brought to whole milliseconds by the rounding mode.
std::optional<TimeStamp> AddToTimeStamp(TimeStamp value, double amount, TimeUnit unit,
                                        Rounding rounding);

// The system's date-time value (days since 30.12.1899) and the engine's form. With
// round_to_seconds the milliseconds become (ms + 500) / 1000 x 1000, carrying into the
// next day.
std::optional<TimeStamp> TimeStampFromDateTime(platform::DateTime value,
                                               bool round_to_seconds = false);
std::optional<platform::DateTime> DateTimeFromTimeStamp(TimeStamp value);

}  // namespace db
