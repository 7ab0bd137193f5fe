#include "mail/header_codecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "tests/support/scoped_time_zone.h"

namespace mail {
namespace {

using test_support::kCet;
using test_support::ScopedTimeZone;

platform::DateTime Local(int year, int month, int day, int hour, int minute, int second) {
  return platform::DateTime{platform::EncodeDate(year, month, day)->days +
                            *platform::EncodeTime(hour, minute, second)};
}

struct Case {
  std::string input;
  std::string expected;
};

// --- Encoded words ---

TEST(DecodeEncodedWordsTest, DecodesWords) {
  const Case cases[] = {
      {"=?iso-8859-1?Q?Gr=FC=DFe_aus?= Berlin", "Gr\374\337e aus Berlin"},
      {"=?utf-8?B?SGFsbG8=?=", "Hallo"},
      {"=?x-unknown?U?#0V%T?=", "Cat"},
      // Encoding letters in lower case.
      {"=?utf-8?b?SGFsbG8=?=", "Hallo"},
      {"=?iso-8859-1?q?a_b?=", "a b"},
      {"=?x?u?#0V%T?=", "Cat"},
      // Any other letter is read as Q.
      {"=?iso-8859-1?X?a_b=41?=", "a bA"},
      // A Q text that begins with "=" is read whole.
      {"=?iso-8859-1?Q?=FCber?=", "\374ber"},
      // B output ends at the first zero byte.
      {"=?x?B?QQBC?=", "A"},
      // An empty text decodes to nothing.
      {"=?x?Q?\?=", ""},
      // Text around words, and blanks at both ends trimmed.
      {"Re: =?utf-8?B?SGFsbG8=?= Welt", "Re: Hallo Welt"},
      {"  =?utf-8?B?SGFsbG8=?=  ", "Hallo"},
      {"Gr\374\337e", "Gr\374\337e"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(DecodeEncodedWords(c.input), c.expected);
  }
}

TEST(DecodeEncodedWordsTest, KeepsBlanksBetweenAdjacentWords) {
  const Case cases[] = {
      {"=?iso-8859-1?Q?a?= =?iso-8859-1?Q?b?=", "a b"},
      {"=?iso-8859-1?Q?a?=  =?utf-8?B?SGFsbG8=?=", "a  Hallo"},
      {"=?a?Q?x?==?a?Q?y?=", "xy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(DecodeEncodedWords(c.input), c.expected);
  }
}

TEST(DecodeEncodedWordsTest, DecodedTextIsNotDecodedAgain) {
  const Case cases[] = {
      // "PT9hP1E/Yj89" is base64 of "=?a?Q?b?=".
      {"=?x?B?PT9hP1E/Yj89?=", "=?a?Q?b?="},
      {"=?x?Q?=3D=3Fa=3FQ=3Fb=3F=3D?=", "=?a?Q?b?="},
      {"=?x?B?PT9hP1E/Yj89?= =?x?Q?c?=", "=?a?Q?b?= c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(DecodeEncodedWords(c.input), c.expected);
  }
}

TEST(DecodeEncodedWordsTest, LeavesMalformedWordsAsTheyAre) {
  const Case cases[] = {
      {"=?iso-8859-1?Q?abc", "=?iso-8859-1?Q?abc"},
      {"=?iso-8859-1", "=?iso-8859-1"},
      {"a =? b", "a =? b"},
      {"=?", "=?"},
      {"=?x?Q?ok?= =?broken", "ok =?broken"},
      // Not uuencode: the word stays, and later words are still decoded.
      {"=?x?U?abc?=", "=?x?U?abc?="},
      {"=?x?U?abc?= =?x?Q?ok?=", "=?x?U?abc?= ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(DecodeEncodedWords(c.input), c.expected);
  }
}

// --- Header dates ---

class HeaderDateTest : public ::testing::Test {
 protected:
  ScopedTimeZone zone_{kCet};
};

TEST_F(HeaderDateTest, ConvertsToLocalTimeWithTheOffsetInForceThen) {
  const Case cases[] = {
      {"Thu, 01 Jan 2026 12:00:00 +0000", "01.01.2026 13:00:00"},
      {"Wed, 01 Jul 2026 12:00:00 +0000", "01.07.2026 14:00:00"},
      {"Mon, 14 Dec 2026 13:30:16 +0100", "14.12.2026 13:30:16"},
      {"Wed, 01 Jul 2026 14:00:00 +0200", "01.07.2026 14:00:00"},
      {"Thu, 01 Jan 2026 12:00:00 -0130", "01.01.2026 14:30:00"},
      {"Thu, 01 Jan 2026 12:00:00 EST", "01.01.2026 18:00:00"},
      {"Thu, 01 Jan 2026 12:00:00 GMT", "01.01.2026 13:00:00"},
      // A zone that is not five characters long counts as UTC.
      {"Thu, 01 Jan 2026 12:00:00 CEST", "01.01.2026 13:00:00"},
      {"Thu, 01 Jan 2026 12:00:00", "01.01.2026 13:00:00"},
      // A comment after the zone is ignored.
      {"Thu, 01 Jan 2026 12:00:00 +0000 (UTC)", "01.01.2026 13:00:00"},
      // Without seconds, without weekday, with numeric month, with extra blanks.
      {"14 Dec 2026 13:30 +0100", "14.12.2026 13:30:00"},
      {"01/02/2026 10:00:00 +0100", "01.02.2026 10:00:00"},
      {"  Thu,  01  Jan 2026  12:00:00 +0000  ", "01.01.2026 13:00:00"},
      {"Wed, 31 Dec 2025 23:30:00 +0000", "01.01.2026 00:30:00"},
      // Either side of the switch to summer time at 01:00 UTC on 29 March 2026.
      {"Sun, 29 Mar 2026 00:59:59 +0000", "29.03.2026 01:59:59"},
      {"Sun, 29 Mar 2026 01:00:00 +0000", "29.03.2026 03:00:00"},
      // Two-digit years.
      {"01 Jan 70 00:00:00 GMT", "01.01.1970 01:00:00"},
      {"01 Jan 49 00:00:00 GMT", "01.01.2049 01:00:00"},
      {"01 Jan 50 00:00:00 GMT", "01.01.1950 01:00:00"},
      {"01 Jan 99 00:00:00 GMT", "01.01.1999 01:00:00"},
      // A month name that is not known, also by letter case, reads as January.
      {"Tue, 5 Foo 2026 10:00:00 GMT", "05.01.2026 11:00:00"},
      {"Tue, 5 dec 2026 10:00:00 GMT", "05.01.2026 11:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(platform::FormatDateTime(ParseHeaderDate(c.input)), c.expected);
  }
}

TEST_F(HeaderDateTest, UnreadableDatesGiveZero) {
  const std::string inputs[] = {
      "Tue, 5 2026",
      "Thu, 01 Jan 2026 12:00:00 +2400",
      "Thu, 01 Jan 2026 12:00:00 -2500",
      "Thu, 00 Jan 2026 12:00:00 GMT",
      "Thu, 31 Feb 2026 12:00:00 GMT",
      "Thu, 01 13 2026 12:00:00 GMT",
      "Thu, 01 Jan -5 12:00:00 GMT",
      "Thu, 99999999999 Jan 2026 12:00:00 GMT",
      // Past the year 9999 once converted to local time.
      "Fri, 31 Dec 9999 23:00:00 -1200",
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_EQ(ParseHeaderDate(input).days, 0.0);
  }
}

TEST_F(HeaderDateTest, MissingMonthGivesTheCurrentTime) {
  for (const std::string input : {"", "Mon", "   ", "Mon,"}) {
    SCOPED_TRACE(input);
    const platform::DateTime parsed = ParseHeaderDate(input);
    EXPECT_NE(parsed.days, 0.0);
    EXPECT_LT(std::fabs(parsed.days - platform::Now().days), 1.0 / 24);
  }
}

TEST_F(HeaderDateTest, FormatsWithTheOffsetOfTheFormattedDate) {
  const struct {
    platform::DateTime local;
    std::string expected;
  } cases[] = {
      {Local(2026, 12, 14, 13, 30, 16), "Mon, 14 Dec 2026 13:30:16 +0100"},
      {Local(2026, 7, 1, 14, 0, 0), "Wed, 01 Jul 2026 14:00:00 +0200"},
      {Local(2026, 12, 13, 0, 0, 0), "Sun, 13 Dec 2026 00:00:00 +0100"},
      {Local(2026, 12, 19, 23, 59, 59), "Sat, 19 Dec 2026 23:59:59 +0100"},
      {Local(2024, 2, 29, 8, 5, 9), "Thu, 29 Feb 2024 08:05:09 +0100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatHeaderDate(c.local), c.expected);
    // What is written reads back as the same local time.
    EXPECT_EQ(platform::FormatDateTime(ParseHeaderDate(FormatHeaderDate(c.local))),
              platform::FormatDateTime(c.local));
  }
}

TEST(HeaderDateFormatTest, ZoneTextFollowsTheLocalOffset) {
  const struct {
    const char* tz;
    platform::DateTime local;
    std::string expected;
  } cases[] = {
      {"UTC0", Local(2026, 12, 14, 13, 30, 16), "Mon, 14 Dec 2026 13:30:16 GMT"},
      {"EST5EDT,M3.2.0,M11.1.0", Local(2026, 12, 14, 13, 30, 16),
       "Mon, 14 Dec 2026 13:30:16 -0500"},
      {"EST5EDT,M3.2.0,M11.1.0", Local(2026, 7, 1, 9, 0, 0), "Wed, 01 Jul 2026 09:00:00 -0400"},
      {"IST-5:30", Local(2026, 1, 1, 12, 0, 0), "Thu, 01 Jan 2026 12:00:00 +0530"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    const ScopedTimeZone zone(c.tz);
    EXPECT_EQ(FormatHeaderDate(c.local), c.expected);
  }
}

// --- Content-type lookups ---

TEST(ContentTypeLookupTest, UsesTheSystemTables) {
  EXPECT_EQ(ContentTypeForFileName("no-extension"), "application/octet-stream");
  EXPECT_EQ(ContentTypeForFileName("file.zz-not-a-registered-extension"),
            "application/octet-stream");
  EXPECT_EQ(ExtensionForContentType("application/x-not-a-registered-type"), "");
  const char* override_path = std::getenv("VIVEDUVOR_MIME_TYPES");
  if ((override_path != nullptr && *override_path != '\0') ||
      !std::filesystem::exists("/etc/mime.types"))
    GTEST_SKIP() << "no system mime.types";
  EXPECT_EQ(ContentTypeForFileName("Bericht.PDF"), "application/pdf");
  EXPECT_EQ(ExtensionForContentType("application/pdf"), ".pdf");
  EXPECT_EQ(ExtensionForContentType("image/jpeg"), ".jpg");
}

// --- File names ---

TEST(CleanFileNameTest, ReplacesForbiddenCharacters) {
  const Case cases[] = {
      {"Re: Bericht?.pdf", "Re_ Bericht_.pdf"},
      {"a:b\\c/d*e?f\"g<h>i|j'k", "a_b_c_d_e_f_g_h_i_j_k"},
      {"a\tb\001c\037d", "a_b_c_d"},
      {"  Rechnung 2026.pdf  ", "Rechnung 2026.pdf"},
      {"Gr\374\337e.txt", "Gr\374\337e.txt"},
      {"", ""},
      // At most 254 characters, counted after trimming, cut before replacing.
      {std::string(300, 'a'), std::string(254, 'a')},
      {"   " + std::string(254, 'a') + "   ", std::string(254, 'a')},
      {std::string(253, 'a') + "??", std::string(253, 'a') + "_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(CleanFileName(c.input), c.expected);
  }
}

// --- Boundaries ---

TEST(GenerateBoundaryTest, IsBoundaryAndEightUpperCaseHexDigits) {
  const std::regex pattern("boundary[0-9A-F]{8}");
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string boundary = GenerateBoundary();
    EXPECT_TRUE(std::regex_match(boundary, pattern)) << boundary;
    seen.insert(boundary);
  }
  EXPECT_GT(seen.size(), 1u);
}

// --- Header folding ---

TEST(FoldHeaderTest, SplitsLongLines) {
  const std::string a30(30, 'a'), b31(31, 'b'), b32(32, 'b'), c10(10, 'c');
  const std::string item = "x@example.de";
  const std::string quoted = "Muster, Max; und so weiter, und so fort bis ans Ende dieser Zeile hi";
  const Case cases[] = {
      // Short lines pass and end with CR LF; a line of exactly 72 is not split.
      {"Subject: Hallo", "Subject: Hallo\r\n"},
      {"Subject: " + std::string(30, 'x') + " " + std::string(32, 'y'),
       "Subject: " + std::string(30, 'x') + " " + std::string(32, 'y') + "\r\n"},
      // At a blank: the blank is dropped and the rest continues after CR LF TAB. The blank
      // at position 72 is the last allowed one, at 73 it is too far.
      {"Subject: " + a30 + " " + b31 + " " + c10,
       "Subject: " + a30 + " " + b31 + "\r\n\t" + c10 + "\r\n"},
      {"Subject: " + a30 + " " + b32 + " " + c10,
       "Subject: " + a30 + "\r\n\t" + b32 + " " + c10 + "\r\n"},
      // At "," or ";" the character stays on the first line.
      {"To: " + item + "," + item + "," + item + "," + item + "," + item + "," + item + "," + item,
       "To: " + item + "," + item + "," + item + "," + item + "," + item + ",\r\n\t" + item + "," +
           item + "\r\n"},
      {"To: " + item + ";" + item + ";" + item + ";" + item + ";" + item + ";" + item + ";" + item,
       "To: " + item + ";" + item + ";" + item + ";" + item + ";" + item + ";\r\n\t" + item + ";" +
           item + "\r\n"},
      // Blanks, commas and semicolons inside quotes are no split points.
      {"To: \"" + quoted + "\" <max@example.de>", "To: \"" + quoted + "\" <max@example.de>\r\n"},
      {"To: abc, \"" + quoted + "\"", "To: abc,\r\n\t\"" + quoted + "\"\r\n"},
      {"Subject: '" + quoted + "'", "Subject: '" + quoted + "'\r\n"},
      // No split point: the line stays whole. The blank of ": " does not count.
      {"Subject: " + std::string(100, 'x'), "Subject: " + std::string(100, 'x') + "\r\n"},
      {std::string(80, 'H') + " value", std::string(80, 'H') + " value\r\n"},
      // A line that begins with TAB may split only from position 36 on.
      {"\t" + std::string(34, 'a') + " " + std::string(70, 'b'),
       "\t" + std::string(34, 'a') + "\r\n\t" + std::string(70, 'b') + "\r\n"},
      {"\t" + std::string(33, 'a') + " " + std::string(70, 'b'),
       "\t" + std::string(33, 'a') + " " + std::string(70, 'b') + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(FoldHeader(c.input), c.expected);
  }
}

TEST(FoldHeaderTest, LongSubjectFoldsIntoShortLinesThatUnfoldBack) {
  std::string subject = "Subject:";
  for (int i = 0; i < 60; ++i) subject += " Wort" + std::to_string(i);
  const std::string folded = FoldHeader(subject);

  ASSERT_GE(folded.size(), 2u);
  EXPECT_EQ(folded.substr(folded.size() - 2), "\r\n");
  std::string unfolded;
  std::size_t pos = 0;
  int lines = 0;
  while (pos < folded.size()) {
    const std::size_t crlf = folded.find("\r\n", pos);
    ASSERT_NE(crlf, std::string::npos);
    const std::string line = folded.substr(pos, crlf - pos);
    EXPECT_LE(line.size(), 72u) << line;
    if (lines > 0) {
      ASSERT_EQ(line[0], '\t') << line;
      unfolded += ' ' + line.substr(1);
    } else {
      unfolded = line;
    }
    ++lines;
    pos = crlf + 2;
  }
  EXPECT_GT(lines, 2);
  EXPECT_EQ(unfolded, subject);
}

TEST(FoldHeaderTest, NormalisesLineBreaks) {
  const Case cases[] = {
      {"From: a@b.de\nSubject: Hi\n", "From: a@b.de\r\nSubject: Hi\r\n"},
      {"A: 1\rB: 2", "A: 1\r\nB: 2\r\n"},
      {"A: 1\r\nB: 2\r\n\r\n\n\r", "A: 1\r\nB: 2\r\n"},
      {"A: 1\n\nB: 2", "A: 1\r\n\r\nB: 2\r\n"},
      {"\r\n\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(FoldHeader(c.input), c.expected);
  }
}

// --- Comma-list form ---

TEST(CommaListTest, QuotesItemsThatNeedIt) {
  const struct {
    std::vector<std::string> items;
    std::string expected;
  } cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a@x.de"}, "a@x.de"},
      {{"a@x.de", "b@y.de", "c.pdf"}, "a@x.de,b@y.de,c.pdf"},
      {{"Max Muster <m@x.de>", "b@y.de"}, "\"Max Muster <m@x.de>\",b@y.de"},
      {{"Muster, Max"}, "\"Muster, Max\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"\""}, "\"\"\"\""},
      {{"tab\there", "line\r\nbreak"}, "\"tab\there\",\"line\r\nbreak\""},
      // Only a list of exactly one empty item is written as two quotes.
      {{"a", ""}, "a,"},
      {{"", ""}, ","},
      {{"Gr\374\337e.txt"}, "Gr\374\337e.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(CommaList(c.items), c.expected);
  }
}

}  // namespace
}  // namespace mail
