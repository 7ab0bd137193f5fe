/*
 * Checks the text forms of dates, times, timestamps, booleans, GUIDs and numbers against their
 * parsers. DateText and TimeText give the dotted system form, and the Display variants give the
 * year-first, unpadded-hour form. Each Parse function returns an empty optional for text it
 * rejects. Dates are the packed integers PackDate makes, with 0 as the empty date whose text is
 * empty, and times are milliseconds after midnight. The table-driven loops use SCOPED_TRACE so
 * that a failure names its input text.
 */
#include "db/text_forms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace db {
namespace {

// The optional from PackDate is dereferenced without a check, so this helper is only called with
// valid calendar dates.
std::int32_t Packed(int year, int month, int day) { return *PackDate(year, month, day); }

// Milliseconds after midnight. For example, Ms(9, 5, 3, 42) is ((9*60+5)*60+3)*1000+42 = 32703042.
constexpr std::int32_t Ms(int h, int m, int s = 0, int ms = 0) {
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

TEST(DateTest, TextForms) {
  // 545 is the packed 01.01.0001 (1*512 + 1*32 + 1), the first valid date. 0 is the empty date and
  // prints as empty text in both forms.
  EXPECT_EQ(DateText(545), "01.01.0001");
  EXPECT_EQ(DateText(Packed(2026, 2, 15)), "15.02.2026");
  EXPECT_EQ(DateText(0), "");
  EXPECT_EQ(DisplayDateText(Packed(2026, 2, 5)), "2026-02-05");
  EXPECT_EQ(DisplayDateText(0), "");
}

TEST(DateTest, Parsing) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> packed;
  };
  // Two-digit years pivot at 30: 30..99 land in the 1900s and 0..29 in the 2000s. Three or four
  // digits are taken literally, and year 0 is rejected. The dotted form is day first, the slash
  // form month first and the dash form year first. Empty text parses to the empty date 0 instead
  // of failing, while a leading space or a trailing character fails.
  const Case cases[] = {
      {"29.02.2000", Packed(2000, 2, 29)},
      {"29.02.1900", std::nullopt},
      {"31.04.2005", std::nullopt},
      {"1/2/03", Packed(2003, 1, 2)},
      {"29.2.99", std::nullopt},  // 1999 is no leap year
      {"1.1.30", Packed(1930, 1, 1)},
      {"1.1.29", Packed(2029, 1, 1)},
      {"1.1.0", Packed(2000, 1, 1)},
      {"1.1.030", Packed(30, 1, 1)},  // three digits are a year as written
      {"1.1.0000", std::nullopt},
      {"2024-02-29", Packed(2024, 2, 29)},
      {"2023-02-29", std::nullopt},
      {"01.01.0001", 545},
      {"31.12.9999", Packed(9999, 12, 31)},
      {"1.1.10000", std::nullopt},  // a fifth digit is left over
      {"1.1.2000x", std::nullopt},
      {"1.1", std::nullopt},
      {"1..2000", std::nullopt},
      {"13/13/2000", std::nullopt},
      {"a.b.c", std::nullopt},
      {" 1.1.2000", std::nullopt},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDate(c.text), c.packed);
  }
}

// The second argument is how many fields are written: 1 gives the hour, 2 adds minutes, 3 seconds
// and 4 three-digit milliseconds. DisplayTimeText differs only in dropping the hour's leading
// zero.
TEST(TimeTest, TextByPrecision) {
  EXPECT_EQ(TimeText(Ms(9, 5, 3, 42), 1), "09");
  EXPECT_EQ(TimeText(Ms(9, 5, 3, 42), 2), "09:05");
  EXPECT_EQ(TimeText(Ms(9, 5, 3, 42), 3), "09:05:03");
  EXPECT_EQ(TimeText(Ms(9, 5, 3, 42), 4), "09:05:03.042");
  EXPECT_EQ(DisplayTimeText(Ms(9, 5, 3, 42), 4), "9:05:03.042");
  EXPECT_EQ(DisplayTimeText(Ms(9, 5, 3, 42), 3), "9:05:03");
  EXPECT_EQ(DisplayTimeText(Ms(19, 5, 3, 42), 2), "19:05");
  EXPECT_EQ(DisplayTimeText(Ms(9, 5), 1), "9");
}

TEST(TimeTest, Parsing) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> ms;
  };
  // 24 is accepted only as exactly 24:00:00. With AM or PM, in either case, the hour must be
  // 1..12; 12 AM is midnight and 12 PM is noon. A fraction after the seconds is a whole count of
  // milliseconds, so more than three digits fail. A lone number is the hour, but three digits
  // fail.
  const Case cases[] = {
      {"12:34:56", Ms(12, 34, 56)},
      {"1:2:3.45", Ms(1, 2, 3, 45)},  // the fraction is a whole number of milliseconds
      {"23:59:59.999", Ms(23, 59, 59, 999)},
      {"12", Ms(12, 0)},
      {"12:30", Ms(12, 30)},
      {"11:30 PM", Ms(23, 30)},
      {"12:15 AM", Ms(0, 15)},
      {"12:00 pm", Ms(12, 0)},
      {"1:00 am", Ms(1, 0)},
      {"13:00 PM", std::nullopt},
      {"0:30 AM", std::nullopt},
      {"24:00:00", Ms(24, 0)},
      {"24:00:01", std::nullopt},
      {"24:01", std::nullopt},
      {"12:60", std::nullopt},
      {"12:00:60", std::nullopt},
      {"123", std::nullopt},
      {"12:00:00.1000", std::nullopt},
      {"12:00 XM", std::nullopt},
      {"12:00x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseTime(c.text), c.ms);
  }
}

TEST(TimeStampTest, TextAndParsing) {
  // A TimeStamp pairs a packed date with milliseconds after midnight, here 12:34:56.789.
  const TimeStamp stamp{Packed(2026, 2, 15), Ms(12, 34, 56, 789)};
  EXPECT_EQ(TimeStampText(stamp), "15.02.2026_12:34:56.789");
  EXPECT_EQ(TimeStampText(stamp, 2), "15.02.2026_12:34");
  EXPECT_EQ(DisplayTimeStampText(stamp), "2026-02-15 12:34:56.789");
  // A default TimeStamp has the empty date 0 and prints as empty text.
  EXPECT_EQ(TimeStampText({}), "");

  struct Case {
    const char* text;
    std::optional<TimeStamp> stamp;
  };
  // Date and time may be joined by an underscore or a space, and either form of date is read. A
  // date alone gets time 0, and a time alone gets the date 30.12.1899. 24:00:00 rolls over to
  // midnight of the next day. An impossible date or hour 25 makes the whole stamp fail.
  const Case cases[] = {
      {"15.02.2026_12:34:56.789", stamp},
      {"15.02.2026 12:34", TimeStamp{Packed(2026, 2, 15), Ms(12, 34)}},  // system form
      {"15.02.26 11:30 PM", TimeStamp{Packed(2026, 2, 15), Ms(23, 30)}},
      {"15.02.2026", TimeStamp{Packed(2026, 2, 15), 0}},
      {"2026-02-15_08:00", TimeStamp{Packed(2026, 2, 15), Ms(8, 0)}},
      {"12:00", TimeStamp{Packed(1899, 12, 30), Ms(12, 0)}},
      {"11:30 PM", TimeStamp{Packed(1899, 12, 30), Ms(23, 30)}},
      {"15.02.2026_24:00:00", TimeStamp{Packed(2026, 2, 16), 0}},
      {"31.02.2026_12:00", std::nullopt},
      {"15.02.2026_25:00", std::nullopt},
      {"x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseTimeStamp(c.text), c.stamp);
  }
}

// Booleans parse without regard to case but reject surrounding spaces. GUIDs need braces and
// 8-4-4-4-12 hex groups, and they print in upper case. Reals print with a decimal comma. Parsing a
// real accepts comma or point, a sign and an exponent, but rejects a second separator, inf and a
// bare exponent. An integer too large for its type fails.
TEST(TextFormTest, BooleansGuidsAndNumbers) {
  EXPECT_EQ(BooleanText(true), "True");
  EXPECT_EQ(BooleanText(false), "False");
  EXPECT_TRUE(ParseBoolean("TRUE"));
  EXPECT_TRUE(ParseBoolean("true"));
  EXPECT_FALSE(ParseBoolean("yes"));
  EXPECT_FALSE(ParseBoolean("True "));

  EXPECT_EQ(GuidText(Guid{}), "{00000000-0000-0000-0000-000000000000}");
  const std::optional<Guid> guid = ParseGuid("{00112233-4455-6677-8899-aabbccddeeff}");
  ASSERT_TRUE(guid);
  EXPECT_EQ(GuidText(*guid), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  for (const char* bad :
       {"00112233-4455-6677-8899-AABBCCDDEEFF", "{00112233-4455-6677-8899-AABBCCDDEEF}",
        "{0011223344556677-8899-AABBCCDDEEFF0}", "{00112233-4455-6677-8899-AABBCCDDEEFG}"})
    EXPECT_FALSE(ParseGuid(bad)) << bad;

  EXPECT_EQ(RealText(1.5), "1,5");
  EXPECT_EQ(RealText(-0.25), "-0,25");
  EXPECT_EQ(ParseReal("1,5"), 1.5);
  EXPECT_EQ(ParseReal("-2.5e3"), -2500.0);
  EXPECT_EQ(ParseReal("+7"), 7.0);
  EXPECT_FALSE(ParseReal("1,5,0"));
  EXPECT_FALSE(ParseReal("inf"));
  EXPECT_FALSE(ParseReal("1e"));
  EXPECT_FALSE(ParseReal(""));
  EXPECT_EQ(ParseInteger("-42"), -42);
  EXPECT_EQ(ParseInteger("+42"), 42);
  EXPECT_FALSE(ParseInteger("4 2"));
  EXPECT_FALSE(ParseInteger("99999999999999999999"));
}

}  // namespace
}  // namespace db
