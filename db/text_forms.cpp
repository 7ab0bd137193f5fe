/*
 * Formats and parses the text forms of dates, times, timestamps, Enum names, Booleans, GUIDs and
 * numbers, holding no state between calls. The parsers walk the text with a position index that
 * ReadDigits advances, and accept a text only when it is consumed to its end; the resulting
 * numbers go to PackDate or the day-number helpers to be packed. ParseTimeStamp is built from
 * ParseDate and ParseTime, and the display forms mirror the canonical ones with other layouts. The
 * GUID forms read and write the first three groups through LoadLittle and StoreLittle at the
 * offsets from values_internal, and the last eight bytes one by one.
 */
#include "db/text_forms.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <span>

#include "db/coding.h"
#include "db/values_internal.h"

namespace db {
namespace {

using values_internal::kGuidData1Offset;
using values_internal::kGuidData2Offset;
using values_internal::kGuidData3Offset;
using values_internal::kGuidData4Offset;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to max_digits digits at pos; nullopt when there is none.
std::optional<int> ReadDigits(std::string_view text, std::size_t& pos, int max_digits,
                              int* digits_read = nullptr) {
  // Reads at most max_digits digits and stops at the first non-digit, leaving pos just after the
  // last digit read. With max_digits of 4 the value stays below 10000. Example: "2024-05" from pos
  // 0 gives 2024 with pos 4.
  int value = 0;
  int digits = 0;
  while (pos < text.size() && digits < max_digits && IsDigit(text[pos])) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  // Reported even when no digit was read; ParseDate uses the count to tell a two-digit year from a
  // longer one.
  if (digits_read != nullptr) *digits_read = digits;
  if (digits == 0) return std::nullopt;
  return value;
}

std::string Format2(int value) {
  char buffer[16];
  // Pads to two digits but never cuts: 123 prints as "123".
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

}  // namespace

std::string DateText(std::int32_t packed) {
  if (packed == kEmptyDate) return {};
  const CalendarDate date = UnpackDate(packed);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", date.day, date.month, date.year);
  return buffer;
}

std::optional<std::int32_t> ParseDate(std::string_view text) {
  // An empty text is the empty date, not a failure.
  if (text.empty()) return kEmptyDate;
  char separator = '-';
  // The separator is chosen by presence, '.' before '/', and '-' otherwise. A text without any
  // separator, such as "20240501", then fails for lack of a '-' after the first number.
  if (text.find('.') != std::string_view::npos) {
    separator = '.';
  } else if (text.find('/') != std::string_view::npos) {
    separator = '/';
  }
  int numbers[3];
  int digits[3];
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      // Every later field must follow exactly one separator of the chosen kind, so "01.05/2024"
      // fails at the '/'.
      if (pos >= text.size() || text[pos] != separator) return std::nullopt;
      ++pos;
    }
    const std::optional<int> number = ReadDigits(text, pos, 4, &digits[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  if (pos != text.size()) return std::nullopt;
  // day.month.year, month/day/year, year-month-day
  int year_index = 2;
  int month_index = 1;
  int day_index = 0;
  if (separator == '/') {
    month_index = 0;
    day_index = 1;
  } else if (separator == '-') {
    year_index = 0;
    day_index = 2;
  }
  int year = numbers[year_index];
  // Only one- and two-digit years are widened: "1.5.24" gives 2024 and "1.5.85" gives 1985, while
  // "1.5.024" has three digits and stays year 24.
  if (digits[year_index] <= 2) year += year < 30 ? 2000 : 1900;
  // The numbers are not range-checked here; PackDate's result is returned as it is.
  return PackDate(year, numbers[month_index], numbers[day_index]);
}

std::string TimeText(std::int32_t milliseconds, int precision) {
  // Negative milliseconds print as zero, and a precision outside 1 to 4 is clamped into that
  // range.
  const std::int32_t ms = std::max(milliseconds, 0);
  precision = std::clamp(precision, 1, 4);
  // Hours do not wrap at 24: 90061000 ms prints as "25:01:01.000" at precision 4.
  std::string text = Format2(ms / 3600000);
  if (precision >= 2) text.append(":").append(Format2(ms / 60000 % 60));
  if (precision >= 3) text.append(":").append(Format2(ms / 1000 % 60));
  if (precision >= 4) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, ".%03d", ms % 1000);
    text += buffer;
  }
  return text;
}

std::optional<std::int32_t> ParseTime(std::string_view text) {
  std::size_t pos = 0;
  // Takes at most two hour digits, so in "123" the '3' is left over and then fails the check for a
  // blank before AM or PM.
  const std::optional<int> hours = ReadDigits(text, pos, 2);
  if (!hours) return std::nullopt;
  int minutes = 0, seconds = 0, fraction = 0;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    const std::optional<int> value = ReadDigits(text, pos, 2);
    if (!value) return std::nullopt;
    minutes = *value;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      const std::optional<int> second_value = ReadDigits(text, pos, 2);
      if (!second_value) return std::nullopt;
      seconds = *second_value;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        // The fraction is a whole count of milliseconds, not a decimal fraction: "10:00:00.5"
        // gives 36000005, that is 5 ms and not 500.
        const std::optional<int> fraction_value = ReadDigits(text, pos, 3);
        if (!fraction_value) return std::nullopt;
        fraction = *fraction_value;
      }
    }
  }
  int hour = *hours;
  if (pos < text.size()) {
    // A 12-hour time: a blank, then AM or PM.
    if (text[pos] != ' ') return std::nullopt;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    const std::string_view suffix = text.substr(pos);
    if (suffix.size() != 2 || (suffix[1] != 'M' && suffix[1] != 'm')) return std::nullopt;
    const bool pm = suffix[0] == 'P' || suffix[0] == 'p';
    if (!pm && suffix[0] != 'A' && suffix[0] != 'a') return std::nullopt;
    if (hour < 1 || hour > 12) return std::nullopt;
    // The 12-hour conversion: 12 AM becomes hour 0, 12 PM becomes 12, and 1 PM becomes 13. The
    // range checks below run on the converted hour.
    if (hour == 12) hour = 0;
    if (pm) hour += 12;
  }
  // Hour 24 passes only as exactly 24:00:00, which gives 86400000; ParseTimeStamp rolls that value
  // into the next day.
  const bool midnight_end = hour == 24 && minutes == 0 && seconds == 0 && fraction == 0;
  if ((hour > 23 && !midnight_end) || minutes > 59 || seconds > 59) return std::nullopt;
  return ((hour * 60 + minutes) * 60 + seconds) * 1000 + fraction;
}

std::string TimeStampText(TimeStamp value, int precision) {
  // An empty date together with a time of zero prints as empty text.
  if (value.date == kEmptyDate && value.milliseconds == 0) return {};
  return DateText(value.date) + "_" + TimeText(value.milliseconds, precision);
}

std::optional<TimeStamp> ParseTimeStamp(std::string_view text) {
  if (text.empty()) return TimeStamp{};
  // The system's date-time form wins; the process forms are tried only when it fails.
  if (std::optional<platform::DateTime> system = platform::ParseDateTime(text))
    return TimeStampFromDateTime(*system);
  // The '_' split is preferred; only without one does the first blank split, as in "01.05.2024
  // 10:00".
  std::size_t split = text.find('_');
  if (split == std::string_view::npos) split = text.find(' ');
  const std::string_view first = text.substr(0, split);
  if (first.find(':') != std::string_view::npos) {
    // A text that starts with its time is a time of 30 December 1899.
    const std::optional<std::int32_t> ms = ParseTime(text);
    // A lone 24:00:00 is rejected because there is no date to roll it into.
    if (!ms || *ms >= kMillisecondsPerDay) return std::nullopt;
    return TimeStamp{*PackDate(1899, 12, 30), *ms};
  }
  const std::optional<std::int32_t> date = ParseDate(first);
  if (!date) return std::nullopt;
  if (split == std::string_view::npos) return TimeStamp{*date, 0};
  const std::optional<std::int32_t> ms = ParseTime(text.substr(split + 1));
  if (!ms) return std::nullopt;
  if (*ms >= kMillisecondsPerDay) {
    // 24:00:00 is the first moment of the next day.
    const std::optional<std::int32_t> day = DayNumberFromPacked(*date);
    // A date whose day number cannot be found, or is 0, is rejected rather than rolled forward.
    if (!day || *day == 0) return std::nullopt;
    return TimeStampFromDayNumber(*day, *ms);
  }
  return TimeStamp{*date, *ms};
}

std::string DisplayDateText(std::int32_t packed) {
  if (packed == kEmptyDate) return {};
  const CalendarDate date = UnpackDate(packed);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
  return buffer;
}

std::string DisplayTimeText(std::int32_t milliseconds, int precision) {
  const std::int32_t ms = std::max(milliseconds, 0);
  precision = std::clamp(precision, 1, 4);
  // The hour is printed without padding: 9 hours and 5 minutes give "9:05".
  std::string text = std::to_string(ms / 3600000);
  if (precision >= 2) text.append(":").append(Format2(ms / 60000 % 60));
  if (precision >= 3) text.append(":").append(Format2(ms / 1000 % 60));
  if (precision >= 4) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, ".%03d", ms % 1000);
    text += buffer;
  }
  return text;
}

std::string DisplayTimeStampText(TimeStamp value, int precision) {
  // Unlike TimeStampText, there is no empty case: the texts are always joined with a blank.
  return DisplayDateText(value.date) + " " + DisplayTimeText(value.milliseconds, precision);
}

std::string EnumText(std::string_view value_list, std::int64_t ordinal) {
  std::size_t start = 0;
  // Names are counted from 1. Example: for "a, b" with ordinal 2, the first name ends at index 1
  // and start becomes 2; the second runs to the end, and " b" trims to "b". An ordinal of 0 or
  // past the last name ends the loop and gives empty text.
  for (std::int64_t number = 1; start <= value_list.size(); ++number) {
    std::size_t end = value_list.find(',', start);
    if (end == std::string_view::npos) end = value_list.size();
    if (number == ordinal) {
      std::string_view name = value_list.substr(start, end - start);
      while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
      while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
      return std::string(name);
    }
    // After the last name, start is one past the end, which ends the loop.
    start = end + 1;
  }
  return {};
}

std::string BooleanText(bool value) { return value ? "True" : "False"; }

bool ParseBoolean(std::string_view text) {
  // Exactly four letters in any case; "true " or "yes" gives false.
  return text.size() == 4 && (text[0] == 'T' || text[0] == 't') &&
         (text[1] == 'R' || text[1] == 'r') && (text[2] == 'U' || text[2] == 'u') &&
         (text[3] == 'E' || text[3] == 'e');
}

std::string GuidText(const Guid& value) {
  const std::span<const std::uint8_t> bytes(value);
  char buffer[40];
  // The first three groups are loaded as little-endian integers, so they print with the most
  // significant digit first; the last eight bytes print in the order they are stored.
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(LoadLittle(bytes, kGuidData1Offset, 4)),
                static_cast<unsigned>(LoadLittle(bytes, kGuidData2Offset, 2)),
                static_cast<unsigned>(LoadLittle(bytes, kGuidData3Offset, 2)), value[8], value[9],
                value[10], value[11], value[12], value[13], value[14], value[15]);
  return buffer;
}

std::optional<Guid> ParseGuid(std::string_view text) {
  // {8-4-4-4-12}: the hex digit positions and the values they fill.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  // Collects only the 32 hex digits, so the groups start at the fixed offsets 0, 8, 12 and 16.
  std::string digits;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash_position = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash_position) {
      if (text[i] != '-') return std::nullopt;
    } else {
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
      digits += text[i];
    }
  }
  auto hex = [&](std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    // Every character here has already passed isxdigit, and base-16 from_chars takes both letter
    // cases.
    std::from_chars(digits.data() + at, digits.data() + at + count, value, 16);
    return value;
  };
  Guid guid{};
  const std::span<std::uint8_t> bytes(guid);
  // Stored little-endian at the same offsets that GuidText loads from.
  StoreLittle(bytes, kGuidData1Offset, hex(0, 8), 4);
  StoreLittle(bytes, kGuidData2Offset, hex(8, 4), 2);
  StoreLittle(bytes, kGuidData3Offset, hex(12, 4), 2);
  for (std::size_t i = 0; i < 8; ++i)
    guid[kGuidData4Offset + i] = static_cast<std::uint8_t>(hex(16 + 2 * i, 2));
  return guid;
}

std::string RealText(double value) {
  char buffer[40];
  // %.15G switches to exponent form for large or small magnitudes: 1e20 gives "1E+20", and 0.1
  // gives "0.1", which becomes "0,1" below.
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  std::string text = buffer;
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::optional<double> ParseReal(std::string_view text) {
  std::string normalized;
  std::size_t pos = 0;
  // A leading '+' is dropped rather than copied, because from_chars does not accept it.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    if (text[pos] == '-') normalized += '-';
    ++pos;
  }
  bool digits = false;
  bool separator = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (IsDigit(c)) {
      digits = true;
      normalized += c;
    } else if ((c == '.' || c == ',') && !separator) {
      separator = true;
      normalized += '.';
    } else {
      break;
    }
  }
  // At least one digit is required: ",5" gives 0.5, while "-" alone is rejected.
  if (!digits) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    normalized += 'e';
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) normalized += text[pos++];
    const std::size_t exponent_start = pos;
    while (pos < text.size() && IsDigit(text[pos])) normalized += text[pos++];
    if (pos == exponent_start) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  double value = 0;
  const auto result =
      std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
  // Out-of-range values such as "1e400" come back from from_chars as an error and are rejected,
  // and so is any non-finite result.
  if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  // Allows one leading '+', which from_chars would not take; "++5" is rejected.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, and values outside the int64 range fail.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace db
