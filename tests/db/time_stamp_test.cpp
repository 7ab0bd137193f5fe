/*
 * Tests the date and timestamp arithmetic: validating and packing calendar dates, converting
 * packed dates to and from day numbers, and comparing, subtracting and adding TimeStamps. It also
 * converts between TimeStamps and platform::DateTime values. Failures come back as empty
 * optionals, except in CompareTimeStamps, which throws an EngineError that ErrorOf turns into its
 * number. Day numbers put 1.1.0001 at 367, and an exhaustive four-century loop checks that both
 * conversions are inverse and consecutive.
 */
#include "db/time_stamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "db/engine_error.h"

namespace db {
namespace {

// Runs the action and returns the EngineError number it throws, or 0 when it returns normally;
// other exception types pass through. When description is given, it receives the error's
// description.
int ErrorOf(const std::function<void()>& action, std::string* description = nullptr) {
  try {
    action();
  } catch (const EngineError& error) {
    if (description != nullptr) *description = error.description();
    return error.number();
  }
  return 0;
}

// The optional is dereferenced unchecked, so this helper is only called with valid dates.
std::int32_t Packed(int year, int month, int day) { return *PackDate(year, month, day); }

// Milliseconds after midnight; for example, Ms(13, 0) is 13*3600000 = 46800000.
constexpr std::int32_t Ms(int h, int m, int s = 0, int ms = 0) {
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

TEST(DateTest, Validation) {
  struct Case {
    int year, month, day;
    bool valid;
  };
  const Case cases[] = {
      {2000, 2, 29, true},  {1900, 2, 29, false}, {2005, 4, 31, false}, {2024, 2, 29, true},
      {1, 1, 1, true},      {9999, 12, 31, true}, {0, 12, 31, false},   {10000, 1, 1, false},
      {2026, 13, 1, false}, {2026, 0, 1, false},  {2026, 1, 0, false},  {2026, 1, 32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.day << "." << c.month << "." << c.year);
    EXPECT_EQ(PackDate(c.year, c.month, c.day).has_value(), c.valid);
  }
  // The packing is year*512 + month*32 + day: the day takes the low 5 bits and the month the next
  // 4. So 1.1.0001 is 512 + 32 + 1 = 545, and UnpackDate reverses it.
  EXPECT_EQ(Packed(1, 1, 1), 545);
  EXPECT_EQ(Packed(2026, 2, 15), 2026 * 512 + 2 * 32 + 15);
  EXPECT_EQ(UnpackDate(545), (CalendarDate{1, 1, 1}));
}

TEST(DateTest, DayNumbers) {
  struct Case {
    int year, month, day;
    std::int32_t day_number;
  };
  // Day 367 is 1.1.0001, and year 1 runs to 731, so 2.1.0002 is 732. Both directions map 0 to 0
  // for the empty date, while 366 has no date and gives nullopt.
  const Case cases[] = {
      {1, 1, 1, 367},        {1, 12, 31, 731},       {2, 1, 1, 732},
      {4, 2, 29, 1521},      {1899, 12, 30, 693960}, {1970, 1, 1, 719529},
      {2000, 2, 29, 730545}, {2026, 2, 15, 740028},  {3000, 1, 1, 1095729},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day_number);
    EXPECT_EQ(DayNumberFromPacked(Packed(c.year, c.month, c.day)), c.day_number);
    EXPECT_EQ(PackedFromDayNumber(c.day_number), Packed(c.year, c.month, c.day));
  }
  EXPECT_EQ(DayNumberFromPacked(0), 0);
  EXPECT_EQ(PackedFromDayNumber(0), 0);
  EXPECT_EQ(PackedFromDayNumber(366), std::nullopt);
  // Adding 31 to the packed 1.1.2026 carries out of the day bits: 2026*512 + 32 + 32 reads as
  // month 2, day 0, which is no date.
  EXPECT_EQ(DayNumberFromPacked(Packed(2026, 1, 1) + 31), std::nullopt);  // 31.01 + 31
  // Every day of four centuries, both ways and one apart.
  std::int32_t expected = *DayNumberFromPacked(Packed(1800, 1, 1));
  // expected starts at the day number of 1.1.1800 and rises by one per calendar day. Every packed
  // date from 1800 to 2199 must therefore map to the next consecutive number and back. ASSERT
  // stops at the first mismatch.
  for (int year = 1800; year < 2200; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= DaysInMonth(year, month); ++day, ++expected) {
        const std::int32_t packed = Packed(year, month, day);
        ASSERT_EQ(DayNumberFromPacked(packed), expected) << packed;
        ASSERT_EQ(PackedFromDayNumber(expected), packed) << expected;
      }
    }
  }
}

TEST(TimeStampTest, ComparisonAndArithmetic) {
  const TimeStamp a{Packed(2026, 2, 15), Ms(12, 0)};
  const TimeStamp b{Packed(2026, 2, 16), Ms(1, 0)};
  // Dates are compared first and times second, so 01:00 on the 16th is after 12:00 on the 15th.
  EXPECT_EQ(CompareTimeStamps(a, b), -1);
  EXPECT_EQ(CompareTimeStamps(b, a), 1);
  EXPECT_EQ(CompareTimeStamps(a, a), 0);
  EXPECT_EQ(CompareTimeStamps({Packed(2026, 2, 15), 1}, a), -1);
  std::string message;
  // 86400000 ms is one past the last millisecond of a day. Like a negative time, it raises error
  // 123 with a message naming the function instead of comparing.
  EXPECT_EQ(ErrorOf([&] { CompareTimeStamps(a, {Packed(2026, 2, 15), 86400000}); }, &message), 123);
  EXPECT_EQ(message, "Invalid time stamp in CompareTimeStamps");
  EXPECT_EQ(ErrorOf([&] { CompareTimeStamps({0, -1}, a); }), 123);

  // The result is first minus second, in milliseconds: from 15.02 12:00 to 16.02 01:00 is 13
  // hours. An invalid time gives nullopt here, not an error.
  EXPECT_EQ(TimeStampDifference(b, a), 13LL * 3600000);
  EXPECT_EQ(TimeStampDifference(a, b), -13LL * 3600000);
  EXPECT_EQ(TimeStampDifference(a, {Packed(2026, 2, 15), -5}), std::nullopt);

  struct Case {
    double amount;
    TimeUnit unit;
    Rounding rounding;
    TimeStamp expected;
  };
  // Amounts are rounded to whole milliseconds by the chosen mode: 1.5 ms is 2 when nearest and 1
  // when down, 1.2 goes up to 2, and -1.2 goes down to -2, so kDown moves toward negative
  // infinity. Half a day from 12:00 reaches midnight of the 16th. Going back 46 days from 15.02
  // crosses January to 31.12.2025.
  const Case cases[] = {
      {1.5, TimeUnit::kMillisecond, Rounding::kNearest, {a.date, Ms(12, 0) + 2}},
      {1.5, TimeUnit::kMillisecond, Rounding::kDown, {a.date, Ms(12, 0) + 1}},
      {1.2, TimeUnit::kMillisecond, Rounding::kUp, {a.date, Ms(12, 0) + 2}},
      {-1.2, TimeUnit::kMillisecond, Rounding::kDown, {a.date, Ms(12, 0) - 2}},
      {13, TimeUnit::kHour, Rounding::kNearest, b},
      {0.5, TimeUnit::kDay, Rounding::kNearest, {Packed(2026, 2, 16), 0}},
      {-46, TimeUnit::kDay, Rounding::kNearest, {Packed(2025, 12, 31), Ms(12, 0)}},
      {90, TimeUnit::kSecond, Rounding::kNearest, {a.date, Ms(12, 1, 30)}},
      {2, TimeUnit::kMinute, Rounding::kNearest, {a.date, Ms(12, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(AddToTimeStamp(a, c.amount, c.unit, c.rounding), c.expected);
  }
  // One millisecond before 1.1.0001 leaves the date range, so the result is nullopt.
  EXPECT_EQ(AddToTimeStamp({Packed(1, 1, 1), 0}, -1, TimeUnit::kMillisecond, Rounding::kNearest),
            std::nullopt);
}

TEST(TimeStampTest, SystemDateTimes) {
  // Adds EncodeDate's whole days to EncodeTime's day fraction, dereferencing both optionals, so
  // only valid components are passed.
  const auto date_time = [](int y, int m, int d, int h, int n, int s, int ms) {
    return platform::DateTime{platform::EncodeDate(y, m, d)->days +
                              *platform::EncodeTime(h, n, s, ms)};
  };
  EXPECT_EQ(TimeStampFromDateTime(date_time(2026, 2, 15, 12, 34, 56, 600)),
            (TimeStamp{Packed(2026, 2, 15), Ms(12, 34, 56, 600)}));
  // With the second argument true, milliseconds round to the nearest second: 600 goes up to 57 s
  // and 499 goes down. 23:59:59.700 carries into midnight of the next day.
  EXPECT_EQ(TimeStampFromDateTime(date_time(2026, 2, 15, 12, 34, 56, 600), true),
            (TimeStamp{Packed(2026, 2, 15), Ms(12, 34, 57)}));
  EXPECT_EQ(TimeStampFromDateTime(date_time(2026, 2, 15, 12, 34, 56, 499), true),
            (TimeStamp{Packed(2026, 2, 15), Ms(12, 34, 56)}));
  EXPECT_EQ(TimeStampFromDateTime(date_time(2026, 2, 15, 23, 59, 59, 700), true),
            (TimeStamp{Packed(2026, 2, 16), 0}));
  // Day 0 on the platform scale is 30.12.1899 at midnight.
  EXPECT_EQ(TimeStampFromDateTime(platform::DateTime{0}), (TimeStamp{Packed(1899, 12, 30), 0}));

  const std::optional<platform::DateTime> back =
      DateTimeFromTimeStamp({Packed(2026, 2, 15), Ms(6, 0)});
  ASSERT_TRUE(back);
  EXPECT_DOUBLE_EQ(back->days, date_time(2026, 2, 15, 6, 0, 0, 0).days);
  // The empty date counts as the first day the system's timestamps know.
  EXPECT_DOUBLE_EQ(DateTimeFromTimeStamp({0, 0})->days, platform::EncodeDate(1, 1, 1)->days);
}

}  // namespace
}  // namespace db
