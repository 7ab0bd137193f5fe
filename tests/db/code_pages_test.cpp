#include "db/code_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace db {
namespace {

// Code page 850 from 0x80 to 0xFF, as its characters.
constexpr char kCp850Upper[] =
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜø£Ø×ƒáíóúñÑªº¿®¬½¼¡«»░▒▓│┤ÁÂÀ©╣║╗╝¢¥┐"
    "└┴┬├─┼ãÃ╚╔╩╦╠═╬¤ðÐÊËÈıÍÎÏ┘┌█▄¦Ì▀ÓßÔÒõÕµþÞÚÛÙýÝ¯´\u00AD±‗¾¶§÷¸°¨·¹³²■\u00A0";

TEST(CodePageTest, EveryOemByteReadsAsItsCharacter) {
  const std::u16string upper = Utf8ToUtf16(kCp850Upper);
  ASSERT_EQ(upper.size(), 128u);
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const auto oem = static_cast<std::uint8_t>(c);
    const std::uint8_t ansi = OemToAnsi(oem);
    if (c == 0x0F || c == 0x14 || c == 0x15) continue;  // below
    if (c == 0xFF) {
      EXPECT_EQ(ansi, 0xFF);
      continue;
    }
    if (c < 0x80) {
      EXPECT_EQ(ansi, oem);
      EXPECT_EQ(AnsiToOem(ansi), oem);
      continue;
    }
    const std::string in_ansi =
        Utf16ToAnsi(std::u16string(1, upper[static_cast<std::size_t>(c - 0x80)]));
    if (in_ansi != "?") {
      // A character both code pages have: read as itself and written back to the same byte.
      EXPECT_EQ(ansi, static_cast<std::uint8_t>(in_ansi[0]));
      EXPECT_EQ(AnsiToOem(ansi), oem);
    } else {
      // Box drawing and the few others: a plain look-alike.
      EXPECT_NE(std::string("+-=|#i_").find(static_cast<char>(ansi)), std::string::npos);
    }
  }
  EXPECT_EQ(OemToAnsi(0x0F), 0xA4);  // ¤
  EXPECT_EQ(OemToAnsi(0x14), 0xB6);  // ¶
  EXPECT_EQ(OemToAnsi(0x15), 0xA7);  // §
  EXPECT_EQ(AnsiToOem(0xA4), 0xCF);
  EXPECT_EQ(AnsiToOem(0xB6), 0xF4);
  EXPECT_EQ(AnsiToOem(0xA7), 0xF5);
  EXPECT_EQ(OemToAnsi(0xC4), '-');
  EXPECT_EQ(OemToAnsi(0xCD), '=');
  EXPECT_EQ(OemToAnsi(0xBA), '|');
  EXPECT_EQ(OemToAnsi(0xC5), '+');
  EXPECT_EQ(OemToAnsi(0xDB), '#');
  EXPECT_EQ(OemToAnsi(0xD5), 'i');
  EXPECT_EQ(OemToAnsi(0xF2), '_');
}

TEST(CodePageTest, AnsiCharactersCodePage850Lacks) {
  struct Case {
    std::uint8_t ansi;
    std::uint8_t oem;
  };
  const Case cases[] = {
      {0x80, 'E'},  {0x84, '"'}, {0x8A, 'S'}, {0x8C, 'O'}, {0x91, '\''}, {0x96, '-'},
      {0x99, 'T'},  {0x9F, 'Y'}, {0x81, '_'}, {0x8D, '_'}, {0xA0, ' '},  {0x83, 0x9F},  // ƒ
      {0xFF, 0x98},                                                                     // ÿ
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ansi);
    EXPECT_EQ(AnsiToOem(c.ansi), c.oem);
  }
  // Every byte of the ANSI side reaches code page 850 and comes back as itself or its look-alike.
  int kept = 0;
  for (int c = 0; c < 256; ++c) {
    const auto ansi = static_cast<std::uint8_t>(c);
    if (OemToAnsi(AnsiToOem(ansi)) == ansi) ++kept;
  }
  // All of 0x80-0x9F but ƒ, the no-break space, and the three control codes that read back
  // as ¤, ¶ and § are lost on the way.
  EXPECT_EQ(kept, 256 - 31 - 1 - 3);
  EXPECT_EQ(OemToAnsi(AnsiToOem(std::string("\xC4rger \xFC"
                                            "ber \xDF"))),
            "\xC4rger \xFC"
            "ber \xDF");
}

TEST(CodePageTest, UnicodeConversions) {
  EXPECT_EQ(AnsiToUtf16("\x80\xE4"), u"€ä");
  EXPECT_EQ(Utf16ToAnsi(u"€äΩ"), "\x80\xE4?");
  EXPECT_EQ(Utf16ToAnsi(u"a\U0001F600b"), "a?b");  // one "?" for a surrogate pair
  EXPECT_EQ(AnsiToUtf8("Stra\xDF"
                       "e"),
            "Straße");
  EXPECT_EQ(Utf8ToAnsi("Straße €"),
            "Stra\xDF"
            "e \x80");
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");          // cut sequence
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})), "\uFFFD");
  for (int c = 0; c < 256; ++c) {
    const std::string ansi(1, static_cast<char>(c));
    ASSERT_EQ(Utf16ToAnsi(AnsiToUtf16(ansi)), ansi) << c;
    ASSERT_EQ(Utf8ToAnsi(AnsiToUtf8(ansi)), ansi) << c;
  }
}

}  // namespace
}  // namespace db
