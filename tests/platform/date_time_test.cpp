/*
 * Tests the DateTime helpers, where a DateTime holds days since 30.12.1899 as a double with the
 * time of day as its fraction. EncodeDate and EncodeTime build the two parts and return nothing
 * for dates or times that don't exist. Decode splits a value back into DateParts, rounded to the
 * millisecond. FormatDate, FormatTime, FormatDateTime and ParseDateTime convert to and from
 * dd.mm.yyyy hh:mm:ss text. The local-time tests set a time zone with ScopedTimeZone and check UTC
 * offsets and conversions between Unix seconds and local values around summer time changes.
 */
#include "platform/date_time.h"
#include "tests/support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace platform {
namespace {

using test_support::kCet;
using test_support::ScopedTimeZone;

// Adds the day count and the day fraction; both optionals are dereferenced unchecked, so callers
// must pass valid fields.
DateTime Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
               int millisecond = 0) {
  return DateTime{EncodeDate(year, month, day)->days +
                  *EncodeTime(hour, minute, second, millisecond)};
}

// --- Encoding and decoding ---

TEST(EncodeDateTest, AcceptsOnlyExistingDates) {
  // Leap years follow the Gregorian rule: 1900 and 2100 fail because they divide by 100, while
  // 2000 and 2400 pass because they divide by 400. Years must lie in 1 to 9999.
  const struct {
    int year, month, day;
    bool valid;
  } cases[] = {
      {2024, 2, 29, true},  {2023, 2, 29, false}, {2000, 2, 29, true}, {1900, 2, 29, false},
      {2100, 2, 29, false}, {2400, 2, 29, true},  {2026, 4, 30, true}, {2026, 4, 31, false},
      {2026, 12, 31, true}, {2026, 13, 1, false}, {2026, 0, 1, false}, {2026, 1, 0, false},
      {2026, 1, 32, false}, {2026, 1, -1, false}, {1, 1, 1, true},     {0, 12, 31, false},
      {9999, 12, 31, true}, {10000, 1, 1, false}, {-1, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.day << "." << c.month << "." << c.year);
    EXPECT_EQ(EncodeDate(c.year, c.month, c.day).has_value(), c.valid);
  }
}

// Worked: 1900 is no leap year, so 1.3.1900 is the 2 days to 1.1.1900, plus 31 for January and 28
// for February, giving 61. Days before the epoch count negative.
TEST(EncodeDateTest, CountsDaysFromTheThirtiethOfDecember1899) {
  const struct {
    int year, month, day;
    double days;
  } cases[] = {
      {1899, 12, 30, 0},   {1899, 12, 31, 1},  {1899, 12, 29, -1},
      {1900, 1, 1, 2},     {1900, 3, 1, 61},   {1970, 1, 1, 25569},
      {2026, 1, 1, 46023}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.day << "." << c.month << "." << c.year);
    const auto date = EncodeDate(c.year, c.month, c.day);
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(date->days, c.days);
  }
}

// Fraction = (hours·3600 + minutes·60 + seconds + milliseconds/1000) / 86400; for example,
// 23:59:59.999 is 86,399.999 s. Every field must be within its range, so 24:00 is rejected.
TEST(EncodeTimeTest, GivesTheFractionOfADay) {
  const struct {
    int hour, minute, second, millisecond;
    std::optional<double> fraction;
  } cases[] = {
      {0, 0, 0, 0, 0.0},           {12, 0, 0, 0, 0.5},
      {6, 0, 0, 0, 0.25},          {18, 0, 0, 0, 0.75},
      {0, 0, 0, 500, 0.5 / 86400}, {23, 59, 59, 999, (86400 - 0.001) / 86400},
      {24, 0, 0, 0, std::nullopt}, {0, 60, 0, 0, std::nullopt},
      {0, 0, 60, 0, std::nullopt}, {0, 0, 0, 1000, std::nullopt},
      {-1, 0, 0, 0, std::nullopt}, {0, -1, 0, 0, std::nullopt},
      {0, 0, -1, 0, std::nullopt}, {0, 0, 0, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.hour << ":" << c.minute << ":" << c.second << "." << c.millisecond);
    const auto fraction = EncodeTime(c.hour, c.minute, c.second, c.millisecond);
    ASSERT_EQ(fraction.has_value(), c.fraction.has_value());
    if (fraction) {
      EXPECT_DOUBLE_EQ(*fraction, *c.fraction);
    }
  }
}

// Each case survives Local followed by Decode, including dates before the epoch and both ends of
// the year range.
TEST(DecodeTest, GivesBackTheEncodedFields) {
  const DateParts cases[] = {
      {1899, 12, 30, 0, 0, 0, 0},      {1899, 12, 29, 0, 0, 0, 0},     {1, 1, 1, 0, 0, 0, 0},
      {9999, 12, 31, 23, 59, 59, 999}, {2024, 2, 29, 12, 30, 45, 123}, {2026, 1, 1, 0, 0, 0, 1},
      {2026, 12, 31, 23, 59, 59, 0},   {1900, 2, 28, 6, 7, 8, 9},      {2000, 2, 29, 18, 0, 0, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.day << "." << c.month << "." << c.year << " " << c.hour
                                    << ":" << c.minute << ":" << c.second << "." << c.millisecond);
    const DateParts p =
        Decode(Local(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond));
    EXPECT_EQ(p.year, c.year);
    EXPECT_EQ(p.month, c.month);
    EXPECT_EQ(p.day, c.day);
    EXPECT_EQ(p.hour, c.hour);
    EXPECT_EQ(p.minute, c.minute);
    EXPECT_EQ(p.second, c.second);
    EXPECT_EQ(p.millisecond, c.millisecond);
  }
}

TEST(DecodeTest, RoundsToTheMillisecond) {
  // Less than half a millisecond before midnight is already the next day.
  const DateParts next_day = Decode(DateTime{1.0 - 0.0004 / 86400});
  // Day, month and year all move to 31.12.1899, so the rounding carries into the date instead of
  // producing 24:00 on the previous day.
  EXPECT_EQ(next_day.day, 31);
  EXPECT_EQ(next_day.month, 12);
  EXPECT_EQ(next_day.year, 1899);
  EXPECT_EQ(next_day.hour, 0);
  EXPECT_EQ(next_day.millisecond, 0);

  // 0.4 ms past noon rounds down to exactly 12:00:00.000.
  const DateParts same = Decode(DateTime{0.5 + 0.0004 / 86400});
  EXPECT_EQ(same.hour, 12);
  EXPECT_EQ(same.second, 0);
  EXPECT_EQ(same.millisecond, 0);
}

// --- Text formats ---

TEST(FormatTest, UsesTheFixedTextFormats) {
  // No format prints milliseconds; a value 1 ms after midnight keeps its time, printed as
  // 00:00:00.
  const struct {
    DateTime value;
    std::string date, time, date_time;
  } cases[] = {
      {Local(2026, 3, 5, 7, 8, 9), "05.03.2026", "07:08:09", "05.03.2026 07:08:09"},
      {Local(2026, 12, 14, 13, 30, 16), "14.12.2026", "13:30:16", "14.12.2026 13:30:16"},
      // The time is left off only at exactly midnight.
      {Local(2026, 3, 5), "05.03.2026", "00:00:00", "05.03.2026"},
      {Local(2026, 3, 5, 0, 0, 1), "05.03.2026", "00:00:01", "05.03.2026 00:00:01"},
      {Local(2026, 3, 5, 0, 0, 0, 1), "05.03.2026", "00:00:00", "05.03.2026 00:00:00"},
      {DateTime{0}, "30.12.1899", "00:00:00", "30.12.1899"},
      {Local(1, 1, 1), "01.01.0001", "00:00:00", "01.01.0001"},
      {Local(9999, 12, 31, 23, 59, 59), "31.12.9999", "23:59:59", "31.12.9999 23:59:59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date_time);
    EXPECT_EQ(FormatDate(c.value), c.date);
    EXPECT_EQ(FormatTime(c.value), c.time);
    EXPECT_EQ(FormatDateTime(c.value), c.date_time);
  }
}

// Two-digit years 00 to 49 map to 2000 to 2049, and 50 to 99 map to 1900 to 1999. Day, month and
// time fields may have one digit, and seconds may be left out.
TEST(ParseDateTimeTest, ReadsDateWithOptionalTime) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"14.12.2026", "14.12.2026"},
      {"14.12.2026 13:30", "14.12.2026 13:30:00"},
      {"14.12.2026 13:30:16", "14.12.2026 13:30:16"},
      {"1.2.2026", "01.02.2026"},
      {"5.3.2026 7:8:9", "05.03.2026 07:08:09"},
      {"29.02.2024 23:59:59", "29.02.2024 23:59:59"},
      {"14.12.2026 00:00:00", "14.12.2026"},
      // Two-digit years.
      {"01.01.70", "01.01.1970"},
      {"01.01.49", "01.01.2049"},
      {"01.01.50", "01.01.1950"},
      {"31.12.99 12:00", "31.12.1999 12:00:00"},
      // Years written with four digits are taken as written, so every formatted date
      // reads back.
      {"01.01.0001", "01.01.0001"},
      {"31.12.0049", "31.12.0049"},
      {"15.06.0099", "15.06.0099"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseDateTime(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(FormatDateTime(*parsed), c.expected);
  }
}

// Refused: padding or a second space, signs, trailing text, a T separator, an hour alone,
// out-of-range fields, a day that doesn't exist and a day too long to fit an int.
TEST(ParseDateTimeTest, RejectsOtherForms) {
  const std::string inputs[] = {
      "",
      "14.12",
      "14.12.",
      "14-12-2026",
      "2026-12-14",
      "14.12.2026x",
      "14.12.2026 ",
      "14.12.2026 13",
      "14.12.2026 13:",
      "14.12.2026 13:30 ",
      "14.12.2026  13:30",
      "14.12.2026 13:30:16:10",
      "14.12.2026T13:30",
      "32.01.2026",
      "29.02.2023",
      "14.13.2026",
      "0.12.2026",
      "14.12.2026 24:00",
      "14.12.2026 13:60",
      "14.12.2026 13:30:60",
      "-1.12.2026",
      "+1.12.2026",
      " 14.12.2026",
      "a.b.c",
      "99999999999.12.2026",
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(ParseDateTime(input).has_value());
  }
}

TEST(ParseDateTimeTest, ReadsWhatFormatDateTimeWrites) {
  const DateTime values[] = {Local(2026, 12, 14, 13, 30, 16), Local(2026, 1, 1),
                             Local(1999, 12, 31, 23, 59, 59), Local(2400, 2, 29, 0, 0, 1)};
  for (const DateTime value : values) {
    const std::string text = FormatDateTime(value);
    SCOPED_TRACE(text);
    const auto parsed = ParseDateTime(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(FormatDateTime(*parsed), text);
    // 1e-9 days is about 86 microseconds, enough for rounding through text that holds whole
    // seconds.
    EXPECT_NEAR(parsed->days, value.days, 1e-9);
  }
}

// --- Instants and local time ---

class LocalTimeTest : public ::testing::Test {
 protected:
  // zone_ is built before each test body and lives for the whole test, so every LocalTimeTest runs
  // in the kCet zone.
  ScopedTimeZone zone_{kCet};
};

TEST_F(LocalTimeTest, ConvertsWithTheOffsetInForceAtThatInstant) {
  const struct {
    std::int64_t unix_seconds;
    std::string local;
    long offset;
  } cases[] = {
      {0, "01.01.1970 01:00:00", 3600},
      {-86400, "31.12.1969 01:00:00", 3600},
      {1767268800, "01.01.2026 13:00:00", 3600},  // 01.01.2026 12:00 UTC
      {1782907200, "01.07.2026 14:00:00", 7200},  // 01.07.2026 12:00 UTC
      // Summer time starts at 01:00 UTC on 29.03.2026 and ends at 01:00 UTC on 25.10.2026.
      {1774745999, "29.03.2026 01:59:59", 3600},
      {1774746000, "29.03.2026 03:00:00", 7200},
      {1792889999, "25.10.2026 02:59:59", 7200},
      {1792890000, "25.10.2026 02:00:00", 3600},
      {-2209161600, "30.12.1899 01:00:00", 3600},  // 30.12.1899 00:00 UTC
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    // The offset is given in seconds east of UTC, as the 3600 and 7200 cases show.
    EXPECT_EQ(UtcOffsetAt(c.unix_seconds), c.offset);
    const DateTime local = FromUnixTime(c.unix_seconds);
    EXPECT_EQ(FormatDateTime(local), c.local);
    // The hour repeated when summer time ends is ambiguous in local time.
    if (c.unix_seconds != 1792889999 && c.unix_seconds != 1792890000) {
      EXPECT_EQ(ToUnixTime(local), c.unix_seconds);
    }
  }
}

TEST_F(LocalTimeTest, SkippedLocalTimeUsesTheOffsetBeforeTheChange) {
  // 02:30 on 29.03.2026 does not exist in local time; read with +0100 it is 01:30 UTC.
  EXPECT_EQ(ToUnixTime(Local(2026, 3, 29, 2, 30, 0)), 1774747800);
}

// Each block holds its own ScopedTimeZone, so the second rule applies only after the first object
// is gone. These are POSIX TZ strings; the second is five hours west of UTC, with daylight time
// from the second Sunday in March to the first Sunday in November.
TEST(UtcOffsetTest, FollowsTheTimeZoneRule) {
  {
    const ScopedTimeZone zone("UTC0");
    EXPECT_EQ(UtcOffsetAt(1782907200), 0);
    EXPECT_EQ(CurrentUtcOffset(), 0);
    EXPECT_EQ(FormatDateTime(FromUnixTime(1782907200)), "01.07.2026 12:00:00");
  }
  {
    const ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(UtcOffsetAt(1767268800), -5 * 3600);
    EXPECT_EQ(UtcOffsetAt(1782907200), -4 * 3600);
    EXPECT_EQ(FormatDateTime(FromUnixTime(1767268800)), "01.01.2026 07:00:00");
    // 08:00 local on 1 July falls in daylight time at UTC-4, which is 12:00 UTC.
    EXPECT_EQ(ToUnixTime(Local(2026, 7, 1, 8, 0, 0)), 1782907200);
  }
}

}  // namespace
}  // namespace platform
