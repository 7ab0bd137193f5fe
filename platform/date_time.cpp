/*
 * Converts a DateTime day count to and from calendar fields, Unix seconds and the fixed text
 * formats. Calendar math runs on whole day numbers counted from the Unix epoch, shifted by
 * kUnixEpochDays; the time of day is the fraction. Decode is the single path from a value to its
 * fields, and it serves the Format functions and ToUnixTime. The local offset comes from
 * localtime_r and mktime.
 */
#include "platform/date_time.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace platform {
namespace {

constexpr double kMsPerDay = 86400000.0;
// Days from 30.12.1899 to 01.01.1970.
constexpr std::int64_t kUnixEpochDays = 25569;

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1..12, which EncodeDate checks first. A year divisible by 400 gets 29 in February;
// one divisible by 100 but not by 400 gets 28.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Milliseconds since 30.12.1899 00:00, rounded, so 23:59:59.9996 becomes the next day.
std::int64_t TotalMilliseconds(DateTime value) {
  return static_cast<std::int64_t>(std::llround(value.days * kMsPerDay));
}

}  // namespace

// Days since 01.01.1970 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is shifted to start in March so that the leap day falls last. Trace for the epoch day
  // (year 1970, month 1, day 1): y 1969, era 4, yoe 369, doy 306, doe 135,080. Then 4 × 146,097 +
  // 135,080 − 719,468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, with the same March-based year; z = 0 yields year 1970, month 1, day
// 1.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

std::optional<DateTime> EncodeDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return std::nullopt;
  // Example: the epoch day is 0 from DaysFromCivil plus 25,569, so it is stored as 25569.0.
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
      kUnixEpochDays;
  return DateTime{static_cast<double>(days)};
}

std::optional<double> EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 ||
      millisecond < 0 || millisecond >= 1000)
    return std::nullopt;
  // Example: 12:00:00 gives 43,200 / 86,400 = 0.5, and 500 ms adds 500 / 86,400,000.
  return ((hour * 60 + minute) * 60 + second) / 86400.0 + millisecond / kMsPerDay;
}

DateParts Decode(DateTime value) {
  const std::int64_t ms = TotalMilliseconds(value);
  std::int64_t days = ms / 86400000;
  std::int64_t rest = ms % 86400000;
  // Division truncates toward zero, so negative values are floored here. Example: −0.25 days is
  // −21,600,000 ms, which becomes day −1 with a rest of 64,800,000, that is 18:00 on the day
  // before day 0.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  DateParts parts;
  CivilFromDays(days - kUnixEpochDays, parts.year, parts.month, parts.day);
  parts.millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  parts.second = static_cast<int>(rest % 60);
  rest /= 60;
  parts.minute = static_cast<int>(rest % 60);
  parts.hour = static_cast<int>(rest / 60);
  return parts;
}

DateTime FromUnixTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // When the instant cannot be placed, the result is day 0. Sub-second parts are not carried,
  // because only whole seconds are passed in.
  if (localtime_r(&t, &local) == nullptr) return DateTime{};
  const std::int64_t days =
      DaysFromCivil(static_cast<std::int64_t>(local.tm_year) + 1900,
                    static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday)) +
      kUnixEpochDays;
  return DateTime{static_cast<double>(days) +
                  ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) / 86400.0};
}

std::int64_t ToUnixTime(DateTime local) {
  const DateParts p = Decode(local);
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  // −1 lets mktime decide whether daylight saving applies at that local time.
  tm.tm_isdst = -1;
  const std::time_t t = mktime(&tm);
  // Milliseconds of the value are dropped; only whole seconds are returned.
  if (t != static_cast<std::time_t>(-1)) return static_cast<std::int64_t>(t);
  // Outside what the C library can place: take the time as UTC.
  const std::int64_t days =
      DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day));
  return days * 86400 + (p.hour * 60 + p.minute) * 60 + p.second;
}

long UtcOffsetAt(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  // tm_gmtoff gives seconds east of UTC as localtime_r computed it for that instant.
  return local.tm_gmtoff;
}

long CurrentUtcOffset() { return UtcOffsetAt(static_cast<std::int64_t>(std::time(nullptr))); }

DateTime Now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  const std::int64_t seconds = ms / 1000;
  DateTime value = FromUnixTime(seconds);
  // Milliseconds are added back as a fraction of a day, because FromUnixTime takes whole seconds.
  value.days += static_cast<double>(ms % 1000) / kMsPerDay;
  return value;
}

std::string FormatDate(DateTime value) {
  const DateParts p = Decode(value);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", p.day, p.month, p.year);
  return buffer;
}

std::string FormatTime(DateTime value) {
  const DateParts p = Decode(value);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  return buffer;
}

std::string FormatDateTime(DateTime value) {
  const DateParts p = Decode(value);
  // Only an exact 00:00:00.000 drops the time; 00:00:00.001 still prints "00:00:00" after the
  // date.
  if (p.hour == 0 && p.minute == 0 && p.second == 0 && p.millisecond == 0) return FormatDate(value);
  return FormatDate(value) + ' ' + FormatTime(value);
}

std::optional<DateTime> ParseDateTime(std::string_view text) {
  // Fields left unread stay 0, so "h:n" yields second 0.
  int fields[6] = {0, 0, 0, 0, 0, 0};
  int count = 0;
  std::size_t i = 0;
  std::size_t digits = 0;  // of the last number read
  auto read_number = [&](int& out) {
    const char* begin = text.data() + i;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), out);
    // from_chars accepts a leading minus but no plus or blank, so a negative number is refused
    // here; a number too large for int fails through ec.
    if (ec != std::errc() || end == begin || out < 0) return false;
    digits = static_cast<std::size_t>(end - begin);
    i += digits;
    return true;
  };
  for (; count < 3; ++count) {
    if (count > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    if (!read_number(fields[count])) return std::nullopt;
  }
  // digits belongs to the year, the last field read. So "24" is short, while "024" has three
  // digits and stays year 24.
  const bool short_year = digits <= 2;
  if (i < text.size()) {
    if (text[i] != ' ') return std::nullopt;
    ++i;
    // The hour needs no separator before it; minute and second each need a colon.
    for (; count < 6 && i < text.size(); ++count) {
      if (count > 3) {
        if (text[i] != ':') return std::nullopt;
        ++i;
      }
      if (!read_number(fields[count])) return std::nullopt;
    }
    // Trailing text, a blank with nothing after it, or an hour without minutes are all refused.
    if (i < text.size() || count < 5) return std::nullopt;
  }
  int year = fields[2];
  // Example: 49 becomes 2049 and 50 becomes 1950.
  if (short_year) year += year < 50 ? 2000 : 1900;
  const auto date = EncodeDate(year, fields[1], fields[0]);
  // Range checks happen here and in EncodeDate, so "24:00" or day 31 of a 30-day month yields
  // nullopt.
  const auto time = EncodeTime(fields[3], fields[4], fields[5]);
  if (!date || !time) return std::nullopt;
  return DateTime{date->days + *time};
}

}  // namespace platform
