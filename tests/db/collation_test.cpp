#include "db/collation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/code_pages.h"

namespace db {
namespace {

TEST(CompareTest, BuiltInRules) {
  struct Case {
    const char* a;  // UTF-8 in the test, compared as Windows-1252
    const char* b;
    std::uint32_t options;
    int expected;
  };
  const Case cases[] = {
      {"strasse", "Straße", 0, 0},  // ß is two s and no accent
      {"Straße", "STRASSE", 0, 0},
      {"Müller", "Muller", 0, 1},  // equal but for the accent: the accented one is greater
      {"Muller", "Müller", 0, -1},
      {"Müller", "Mueller", 0, 1},    // ü is u, then l against e
      {"Müller", "Mullerin", 0, -1},  // a real difference beats the accent
      {"abc", "ABC", 0, 0},
      {"abc", "ABC", kCompareCaseSensitive, 1},
      {"a^b", "a b", 0, 0},  // the caret is a blank
      {"ab", "abc", 0, -1},
      {"", "a", 0, -1},
      {"", "", 0, 0},
      {"Äb", "Ab", 0, 1},
      {"Äx", "Áx", 0, 0},    // first marks at one position cancel out
      {"Äbé", "Ábe", 0, 1},  // and the search goes on to the next mark
      {"Äbe", "Ábé", 0, -1},
      {"éa", "eá", 0, 1},  // the earlier mark is greater
      {"Äa", "Ab", 0, -1},
      {"Œuvre", "Ouvre", 0, 1},
      {"šal", "Sal", 0, 1},
      {"ÿ", "Y", 0, 1},
      {"Ž", "Z", 0, 1},  // Ž has no base letter: its code decides
      {"ß", "ss", 0, 0},
      {"ß", "s", 0, 1},
      {"ß", "st", 0, -1},
      {"Mustermann", "Must*", kComparePrefix, 0},
      {"Mustermann", "must*", kComparePrefix, 0},
      {"Mustermann", "must*", kComparePrefix | kCompareCaseSensitive, -1},
      {"Mu", "Must*", kComparePrefix, -1},
      {"Mustermann", "Must*", 0, 1},
      {"Mustermann", "Must", kComparePrefix, 1},
      {"Mustermann", "*", kComparePrefix, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b << " / " << c.options);
    const std::string a = Utf8ToAnsi(c.a);
    const std::string b = Utf8ToAnsi(c.b);
    EXPECT_EQ(CompareAnsi(a, b, c.options), c.expected);
    EXPECT_EQ(CompareWide(AnsiToUtf16(a), AnsiToUtf16(b), c.options), c.expected);
    // Level-1 text compares the same, as far as code page 850 can hold the strings.
    if (OemToAnsi(AnsiToOem(a)) == a && OemToAnsi(AnsiToOem(b)) == b) {
      EXPECT_EQ(CompareOem(AnsiToOem(a), AnsiToOem(b), c.options), c.expected);
    }
  }
}

TEST(CompareTest, IsAnOrder) {
  const char* words[] = {"",    "a",      "A",      "Ä",       "ä",       "ab",     "Ab",
                         "ÄB",  "Muller", "Müller", "Mueller", "Strasse", "Straße", "straße",
                         "St^", "St ",    "Œ",      "O",       "Ö",       "Ø",      "z",
                         "ß",   "ss",     "SS",     "é",       "è",       "e"};
  for (const char* left : words) {
    for (const char* right : words) {
      const std::string a = Utf8ToAnsi(left);
      const std::string b = Utf8ToAnsi(right);
      for (std::uint32_t options : {0u, kCompareCaseSensitive}) {
        ASSERT_EQ(CompareAnsi(a, b, options), -CompareAnsi(b, a, options))
            << left << " / " << right;
      }
    }
  }
}

TEST(CompareTest, WideUpperCasingBeyondLatin1) {
  EXPECT_EQ(CompareWide(u"ąę", u"ĄĘ"), 0);
  EXPECT_EQ(CompareWide(u"αβγ", u"ΑΒΓ"), 0);
  EXPECT_EQ(CompareWide(u"жизнь", u"ЖИЗНЬ"), 0);
  EXPECT_EQ(CompareWide(u"ąę", u"ĄĘ", kCompareCaseSensitive), 1);
  EXPECT_EQ(CompareWide(u"Šx", u"Sx"), 1);  // the same accented letters as in Windows-1252
  EXPECT_EQ(CompareWide(u"€", u"a"), 1);
}

}  // namespace
}  // namespace db
