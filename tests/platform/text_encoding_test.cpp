// Text of unknown encoding to Unicode, and the status lines of a tool without a window.
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/status_reporter.h"

namespace platform {
namespace {

using namespace std::string_literals;

TEST(TextEncodingTest, Utf8StaysAndEverythingElseIsWindows1252) {
  struct Case {
    std::string text;
    bool valid_utf8;
    std::string utf8;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii, longer than eight bytes", true, "plain ascii, longer than eight bytes"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       true,
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"Gr\xFC\xDF"
       "e",
       false,
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      // A byte above 0x7F just after an eight-byte run of ASCII.
      {"12345678\xFC", false, "12345678\xC3\xBC"},
      {"\x80 \x9F \x81", false, "\xE2\x82\xAC \xC5\xB8 \xC2\x81"},  // 0x81 keeps its own value
      {"\xC0\xAF", false, "\xC3\x80\xC2\xAF"},                      // overlong
      {"\xED\xA0\x80", false, "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},      // a surrogate
      {"\xF0\x9F\x93\xA7 mail", true, "\xF0\x9F\x93\xA7 mail"},
      {"cut \xE2\x82", false, "cut \xC3\xA2\xE2\x80\x9A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidUtf8(c.text), c.valid_utf8);
    EXPECT_EQ(TextToUtf8(c.text), c.utf8);
    EXPECT_EQ(Utf16ToUtf8(TextToUtf16(c.text)), c.utf8);
  }
  EXPECT_EQ(TextToUtf16("\xF0\x9F\x93\xA7"), u"\U0001F4E7");
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");  // unpaired surrogate
}

TEST(StatusReporterTest, EveryLineIsPrefixedAndEmptyHintsWriteNothing) {
  std::ostringstream out;
  StatusReporter status("tool", out);
  status.SetHint("");
  status.SetHint("Emailfehler bei host\rLetzte Meldung: -ERR a\r\nb\n");
  status.ShowMessage("done");
  EXPECT_EQ(out.str(),
            "tool: Emailfehler bei host\ntool: Letzte Meldung: -ERR a\ntool: b\ntool: done\n");
  EXPECT_EQ(status.Hint(), "Emailfehler bei host\rLetzte Meldung: -ERR a\r\nb\n");
}

}  // namespace
}  // namespace platform
