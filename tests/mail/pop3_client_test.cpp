// The POP3 client's text rules on byte buffers: short forms of server answers, the UIDL
// listing, the LIST answer and the RETR answer turned into a message.
#include "mail/pop3_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/event_loop.h"

namespace mail {
namespace {

using Uids = std::vector<std::string>;

// The cases show the rule: text within the limit is kept whole; otherwise it is cut at the limit
// and the number of dropped bytes is appended. If a valid UTF-8 character would be split, the cut
// moves back to its first byte. With "ab" and a four-byte emoji, a limit of 5 falls inside the
// emoji (bytes 2 to 5), so the cut is at 2 and 6 bytes are reported.
TEST(ShortResponseTest, KeepsShortTextsAndMarksWhatItCuts) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const std::string smile = "\xF0\x9F\x98\x80";  // four bytes
  const Case cases[] = {
      {"", 5, ""},
      {"abc", 5, "abc"},
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcde [... 1 more bytes]"},
      {"abcdef", 0, " [... 6 more bytes]"},
      // "é" is two bytes: it fits whole or not at all.
      {"abcd\xC3\xA9", 6, "abcd\xC3\xA9"},
      {"abcd\xC3\xA9x", 5, "abcd [... 3 more bytes]"},
      {"ab" + smile + "cd", 3, "ab [... 6 more bytes]"},
      {"ab" + smile + "cd", 5, "ab [... 6 more bytes]"},
      {"ab" + smile + "cd", 6, "ab" + smile + " [... 2 more bytes]"},
      // Bytes that are not UTF-8 are cut at the limit.
      {std::string(6, '\x80'), 3, std::string(3, '\x80') + " [... 3 more bytes]"},
      {"Gr\xFC\xDF"
       "e!",
       3, "Gr\xFC [... 3 more bytes]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.limit));
    EXPECT_EQ(ShortResponse(c.text, c.limit), c.expected);
  }
  // The input is 2,000,004 ASCII bytes, so nothing moves the cut back. Reporting 1,998,980 more
  // bytes means the default limit kShortResponseBytes keeps 1024 bytes.
  const std::string endless = "+OK " + std::string(2'000'000, 'a');
  const std::string cut = ShortResponse(endless);
  EXPECT_EQ(cut, endless.substr(0, kShortResponseBytes) + " [... 1998980 more bytes]");
}

// The result has count + 1 entries, indexed by message number, with entry 0 never filled. Lines
// are skipped when their number is missing, out of 1..count or overflowing, or when the id is
// empty. An id is trimmed of spaces, tabs and control bytes. A repeated number keeps its first id.
// Parsing stops at the "." line, and a final line with no terminator is still taken.
TEST(ParseUidlListingTest, TakesEachNumberedLineOnce) {
  struct Case {
    const char* what;
    std::string response;
    int count;
    Uids expected;
  };
  const Case cases[] = {
      {"plain", "+OK\r\n1 aaa\r\n2 bbb\r\n3 ccc\r\n.\r\n", 3, {"", "aaa", "bbb", "ccc"}},
      {"gaps and order",
       "+OK unique-id listing follows\r\n3 ccc\r\n1 aaa\r\n.\r\n",
       3,
       {"", "aaa", "", "ccc"}},
      {"no messages", "+OK\r\n.\r\n", 0, {""}},
      {"garbage lines",
       "+OK\r\nx bbb\r\n0 zero\r\n4 beyond\r\n-1 negative\r\n\r\n3\r\n"
       "99999999999999999999 huge\r\n2 \t padded id\t \x01\r\n1 aaa\r\n1 again\r\n.\r\n",
       3,
       {"", "aaa", "padded id", ""}},
      {"bare line feeds", "+OK\n1 aaa\n2 bbb\n.\n", 2, {"", "aaa", "bbb"}},
      {"text after the end", "+OK\r\n1 aaa\r\n.\r\n2 bbb\r\n.\r\n", 2, {"", "aaa", ""}},
      {"no end line", "+OK\r\n1 aaa\r\n2 bb", 2, {"", "aaa", "bb"}},
      {"empty", "", 2, {"", "", ""}},
      {"count below zero", "+OK\r\n1 aaa\r\n.\r\n", -1, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseUidlListing(c.response, c.count), c.expected);
  }
}

// Over-long lines are dropped, not truncated. "3 " plus kMaxUidlLine - 2 bytes is exactly
// kMaxUidlLine and is kept, while "2 " plus kMaxUidlLine bytes is two bytes over and yields an
// empty entry.
TEST(ParseUidlListingTest, KeepsLongIdsWholeUpToTheLineLimit) {
  const std::string long_uid(5000, 'u');
  const std::string too_long(kMaxUidlLine, 'v');  // with "2 " the line passes the limit
  const std::string at_limit(kMaxUidlLine - 2, 'w');
  EXPECT_EQ(
      ParseUidlListing(
          "+OK\r\n1 " + long_uid + "\r\n2 " + too_long + "\r\n3 " + at_limit + "\r\n.\r\n", 3),
      (Uids{"", long_uid, "", at_limit}));
}

// Sizes above INT32_MAX are clamped to it. The negative size and the unused slot 0 both stay 0.
TEST(ParseListResponseTest, SizesBeyondTheirTypeAreTheLargestSize) {
  const Pop3Listing listing = ParseListResponse(
      "+OK\r\n1 2147483647\r\n2 2147483648\r\n3 99999999999999999999\r\n"
      "4 -7\r\n.\r\n");
  EXPECT_EQ(listing.count, 4);
  EXPECT_EQ(listing.sizes, (MessageSize{0, INT32_MAX, INT32_MAX, INT32_MAX, 0}));
}

// A malformed multi-megabyte line must not be copied whole into the exception text. Only a
// shortened form plus a small amount of fixed wording is allowed.
TEST(ParseListResponseTest, ErrorTextOfAnEndlessLineIsShort) {
  const std::string line(5'000'000, '7');
  try {
    ParseListResponse("+OK\r\n" + line + "x 1\r\n.\r\n");
    FAIL() << "no ProtocolError";
  } catch (const ProtocolError& e) {
    EXPECT_LT(std::string(e.what()).size(), kShortResponseBytes + 100);
  }
}

// The conversion works in place. It drops the status line and the final "." line, removes one
// leading dot from each stuffed line, and keeps a lone CR or LF inside a line. A response with no
// line break becomes empty.
TEST(RetrResponseToMessageTest, DropsTheFramingAndTheStuffedDots) {
  struct Case {
    std::string response;
    std::string message;
  };
  const Case cases[] = {
      {"+OK\r\n.\r\n", ""},
      {"+OK 12 octets\r\nA\r\n\r\nB\r\n.\r\n", "A\r\n\r\nB\r\n"},
      {"+OK\r\n..lead\r\n..\r\n...\r\na . b\r\n.\r\n", ".lead\r\n.\r\n..\r\na . b\r\n"},
      {"+OK\r\nx\ry\nz\r\n.\r\n", "x\ry\nz\r\n"},
      {"+OK", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    std::string text = c.response;
    RetrResponseToMessage(text);
    EXPECT_EQ(text, c.message);
  }
}

// Only a plain, positive decimal number that fits is used. A sign, a suffix, zero or overflow each
// fall back to the default.
TEST(Pop3ClientTest, MessageCapComesFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: not set
    std::size_t cap;
  };
  const Case cases[] = {
      {nullptr, kDefaultMaxMessageBytes},
      {"12345", 12345},
      {"1073741824", std::size_t{1} << 30},
      {"", kDefaultMaxMessageBytes},
      {"0", kDefaultMaxMessageBytes},
      {"-5", kDefaultMaxMessageBytes},
      {"+5", kDefaultMaxMessageBytes},
      {"12 MB", kDefaultMaxMessageBytes},
      {"99999999999999999999999", kDefaultMaxMessageBytes},
  };
  platform::EventLoop loop;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(not set)" : c.value);
    if (c.value == nullptr) {
      ::unsetenv("VIVEDUVOR_MAX_MESSAGE_BYTES");
    } else {
      ::setenv("VIVEDUVOR_MAX_MESSAGE_BYTES", c.value, 1);
    }
    // Each construction reads the variable again, so each case needs a new client.
    EXPECT_EQ(Pop3Client(loop).max_message_size, c.cap);
  }
  ::unsetenv("VIVEDUVOR_MAX_MESSAGE_BYTES");
}

}  // namespace
}  // namespace mail
