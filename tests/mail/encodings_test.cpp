#include "mail/encodings.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace mail {
namespace {

using namespace std::string_literals;

struct Case {
  std::string input;
  std::string expected;
};

// Every byte value once, in order.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// --- Quoted-printable decoding ---

TEST(QuotedPrintableDecodeTest, DecodesEscapesAndSoftBreaks) {
  const Case cases[] = {
      {"a=3Db", "a=b"},
      {"Gr=FC=DFe", "Gr\374\337e"},
      {"nul=00byte", "nul\0byte"s},
      // Soft line breaks in all four spellings vanish.
      {"a=\r\nb", "ab"},
      {"a=\n\rb", "ab"},
      {"a=\rb", "ab"},
      {"a=\nb", "ab"},
      // Only upper-case hex digits form an escape.
      {"a=3db", "a=3db"},
      {"=fc", "=fc"},
      // An "=" followed by anything else stays, and the search goes on after it.
      {"a=xyz", "a=xyz"},
      {"a= b", "a= b"},
      {"==41", "=A"},
      // A decoded "=" is not read again as the start of an escape.
      {"=3D41", "=41"},
      // After a soft break the search resumes right at the deletion point.
      {"=\r\n=41", "A"},
      {"=\n=\r\n", ""},
      // A final "=" vanishes; an "=" with one character after it stays with it.
      {"abc=", "abc"},
      {"abc=4", "abc=4"},
      {"abc=\r", "abc=\r"},
      {"abc=\r\n", "abc"},
      {"=", ""},
      {"", ""},
      {"no escapes at all", "no escapes at all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(QuotedPrintableDecode(c.input), c.expected);
  }
}

// --- Quoted-printable encoding ---

TEST(QuotedPrintableEncodeTest, HeaderModeEncodesBlanksQuotesAndUnderscores) {
  const Case cases[] = {
      {"a b", "a=20b"},
      {"a_b", "a=5Fb"},
      {"say \"hi\"", "say=20=22hi=22"},
      {"a=b", "a=3Db"},
      {"\t\r\n", "=09=0D=0A"},
      {"Gr\374\337e", "Gr=FC=DFe"},
      {"\0"s, "=00"},
      {"\x7F\x80\xFF", "\x7F=80=FF"},
      {"plain-text.ok?!", "plain-text.ok?!"},
      // Header mode never inserts soft line breaks: an encoded word is one line.
      {std::string(100, 'x'), std::string(100, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(QuotedPrintableEncode(c.input, /*header_mode=*/true), c.expected);
  }
}

TEST(QuotedPrintableEncodeTest, BodyModeKeepsBlanksAndLineBreaks) {
  const Case cases[] = {
      {"a b_c \"q\"", "a b_c \"q\""},
      {"a=b", "a=3Db"},
      {"Zeile 1\r\nZeile 2\n", "Zeile 1\r\nZeile 2\n"},
      {"Gr\374\337e", "Gr=FC=DFe"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(QuotedPrintableEncode(c.input, /*header_mode=*/false), c.expected);
  }
}

TEST(QuotedPrintableEncodeTest, BodyModeSoftBreakFollowsCountedLineLength) {
  const std::string x70(70, 'x');
  std::string fc24;
  for (int i = 0; i < 24; ++i) fc24 += "=FC";
  const Case cases[] = {
      {std::string(71, 'x'), std::string(71, 'x')},
      {std::string(72, 'x'), std::string(72, 'x') + "=\r\n"},
      {std::string(100, 'x'), std::string(72, 'x') + "=\r\n" + std::string(28, 'x')},
      {std::string(200, 'x'),
       std::string(72, 'x') + "=\r\n" + std::string(72, 'x') + "=\r\n" + std::string(56, 'x')},
      // An encoded byte counts 3: the 24th pushes the count from 69 to 72.
      {std::string(25, '\xFC'), fc24 + "=\r\n=FC"},
      // A CR resets the count, so two lines of 70 need no soft break.
      {x70 + "\r\n" + x70, x70 + "\r\n" + x70},
      // A LF alone does not reset it.
      {x70 + "\nxxxxx", x70 + "\nx=\r\nxxxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(QuotedPrintableEncode(c.input, /*header_mode=*/false), c.expected);
  }
}

TEST(QuotedPrintableEncodeTest, DecodeRestoresWhatEncodeProduced) {
  const std::string all = AllBytes();
  const std::string inputs[] = {
      "",
      all,
      all + all + all,
      std::string(500, '='),
      std::string(300, ' ') + "\r\n" + std::string(300, '\xE4'),
      std::string(71, 'x') + "\n\n\r\r\n",
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    EXPECT_EQ(QuotedPrintableDecode(QuotedPrintableEncode(input, true)), input);
    EXPECT_EQ(QuotedPrintableDecode(QuotedPrintableEncode(input, false)), input);
  }
}

// --- Base64 decoding ---

TEST(Base64DecodeTest, DecodesGroupsAndPadding) {
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"", ""},
      {"QUJDREVG", "ABCDEF"},
      {"AAAA", "\0\0\0"s},
      {"////", "\xFF\xFF\xFF"},
      {"+/+/", "\xFB\xFF\xBF"},
      // Padding in the middle ends only its own group.
      {"QQ==QUJD", "AABC"},
      {"QUI=QUI=", "ABAB"},
      // "=" third gives one byte even when a digit follows it.
      {"QQ=B", "A"},
      // A group that begins with "=" or has it second gives nothing.
      {"====", ""},
      {"=QUJ", ""},
      {"Q=UJ", ""},
      {"QUJD====", "ABC"},
      // A group left incomplete at the end is dropped.
      {"QUJDQQ", "ABC"},
      {"Q", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Base64Decode(c.input), c.expected);
  }
}

TEST(Base64DecodeTest, SkipsCharactersOutsideTheAlphabet) {
  const Case cases[] = {
      {"QU JD", "ABC"}, {" Q\tU*J-D ", "ABC"},   {"Q\200U\377J\0D"s, "ABC"},
      {"!@#$%^&", ""},  {"Q UJDQUJD", "ABCABC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Base64Decode(c.input), c.expected);
  }
}

TEST(Base64DecodeTest, LineBreakDropsAnIncompleteGroup) {
  const Case cases[] = {
      {"QUJD\r\nQUJD\r\n", "ABCABC"}, {"QUJD\nQUJD", "ABCABC"},
      {"QU\r\nQUJD", "ABC"},          {"QU\nJD", ""},
      {"QUJ\rQUJD", "ABC"},           {"Q\n\nQUI=", "AB"},
      {"QUJDRA\r\nRUZH", "ABCEFG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Base64Decode(c.input), c.expected);
  }
}

TEST(Base64DecodeTest, JunkAtAnyPlaceDoesNotDisturbTheGroups) {
  // Whole groups take a fast path; skipped characters at each possible offset make the
  // decoder switch between that path and the careful one.
  std::string bytes;
  for (int i = 0; i < 30; ++i) bytes += static_cast<char>(i * 37 + 11);
  std::string encoded = Base64Encode(bytes);
  ASSERT_EQ(encoded.substr(encoded.size() - 2), "\r\n");
  encoded.resize(encoded.size() - 2);
  for (std::size_t at = 0; at <= encoded.size(); ++at) {
    SCOPED_TRACE(at);
    std::string noisy = encoded;
    noisy.insert(at, " *");
    EXPECT_EQ(Base64Decode(noisy), bytes);
  }
}

TEST(Base64DecodeTest, AppendKeepsWhatTheBufferHeld) {
  std::string out = "head:";
  Base64DecodeAppend("QUJD", out);
  Base64DecodeAppend("QUI=\r\n", out);
  Base64DecodeAppend("", out);
  EXPECT_EQ(out, "head:ABCAB");
}

// --- Base64 encoding ---

TEST(Base64EncodeTest, PadsAndEndsEveryLineWithCrLf) {
  const Case cases[] = {
      {"", ""},
      {"A", "QQ==\r\n"},
      {"AB", "QUI=\r\n"},
      {"ABC", "QUJD\r\n"},
      {"ABCD", "QUJDRA==\r\n"},
      {"\0\0\0"s, "AAAA\r\n"},
      {"\xFB\xFF\xBF", "+/+/\r\n"},
      // 57 bytes fill one line exactly; no empty line follows.
      {std::string(57, '\0'), std::string(76, 'A') + "\r\n"},
      {std::string(58, '\0'), std::string(76, 'A') + "\r\n" + "AA==\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(Base64Encode(c.input), c.expected);
  }
}

TEST(Base64EncodeTest, LongBodyHasFullLinesAndDecodesBack) {
  std::string bytes;
  for (int round = 0; round < 5; ++round) bytes += AllBytes();
  bytes += "tail";
  const std::string encoded = Base64Encode(bytes);

  std::size_t pos = 0;
  std::vector<std::size_t> line_lengths;
  while (pos < encoded.size()) {
    const std::size_t crlf = encoded.find("\r\n", pos);
    ASSERT_NE(crlf, std::string::npos) << "last line without CR LF";
    line_lengths.push_back(crlf - pos);
    pos = crlf + 2;
  }
  ASSERT_FALSE(line_lengths.empty());
  for (std::size_t i = 0; i + 1 < line_lengths.size(); ++i) EXPECT_EQ(line_lengths[i], 76u);
  EXPECT_GT(line_lengths.back(), 0u);
  EXPECT_LE(line_lengths.back(), 76u);
  EXPECT_EQ(encoded.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n"),
            std::string::npos);

  EXPECT_EQ(Base64Decode(encoded), bytes);
  // A body is also decoded one line at a time.
  std::string by_lines;
  std::string_view rest = encoded;
  while (!rest.empty()) Base64DecodeAppend(NextLine(rest), by_lines);
  EXPECT_EQ(by_lines, bytes);
}

TEST(Base64EncodeTest, RoundTripForEveryLengthUpToOneHundred) {
  const std::string all = AllBytes();
  for (std::size_t length = 0; length <= 100; ++length) {
    SCOPED_TRACE(length);
    // A different window of byte values for each length.
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes += all[(i * 7 + length * 13) % 256];
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes);
  }
}

// --- Uudecoding ---

// One uuencoded line of at most 45 bytes, "`" for zero values as most encoders write it.
std::string UuEncodeLine(std::string_view bytes) {
  auto put = [](unsigned v) { return v == 0 ? '`' : static_cast<char>(32 + v); };
  std::string line(1, put(static_cast<unsigned>(bytes.size())));
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = 0;
    for (std::size_t k = 0; k < 3; ++k)
      v = (v << 8) | (i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (int shift = 18; shift >= 0; shift -= 6) line += put((v >> shift) & 63);
  }
  return line;
}

TEST(UuDecodeTest, DecodesLines) {
  const std::string full = "The quick brown fox jumps over the lazy dog..";
  ASSERT_EQ(full.size(), 45u);
  const std::string full_line = UuEncodeLine(full);
  ASSERT_EQ(full_line.size(), 61u);
  ASSERT_EQ(full_line[0], 'M');

  const Case cases[] = {
      {"#0V%T", "Cat"},
      {full_line, full},
      // A 45 line reads 60 characters; whatever follows is not looked at, not even a
      // character that would be invalid.
      {full_line + "XYZ", full},
      {full_line + "abc~", full},
      // The count limits the output even when more characters follow.
      {"!0V%T", "C"},
      {"\"0V%T", "Ca"},
      // A short line yields what it holds, however large its count.
      {"M0V%T", "Cat"},
      {"-0V%T", "Cat"},
      {"#0V%", "Ca"},
      {"#0V", "C"},
      {"M", ""},
      // "`" and blank are both 0, as count and as data.
      {"`0V%T", ""},
      {" 0V%T", ""},
      {"`", ""},
      {"#````", "\0\0\0"s},
      {"#    ", "\0\0\0"s},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(UuDecodeLine(c.input), c.expected);
  }
}

TEST(UuDecodeTest, EncodedLinesOfEveryLengthDecodeBack) {
  const std::string all = AllBytes();
  for (std::size_t length = 0; length <= 45; ++length) {
    SCOPED_TRACE(length);
    const std::string bytes = all.substr(200 - length * 4, length);
    EXPECT_EQ(UuDecodeLine(UuEncodeLine(bytes)), bytes);
  }
  std::string text;
  for (std::size_t i = 0; i < all.size(); i += 45)
    text += UuEncodeLine(std::string_view(all).substr(i, 45)) + "\r\n";
  EXPECT_EQ(UuDecodeLines(text), all);
}

TEST(UuDecodeTest, InvalidCharacterRaisesFormatError) {
  const std::string inputs[] = {
      "#0v%t",  // lower case lies outside the alphabet
      "a0V%T",  // in the count position too
      "~",
      "#0V%T~",  // a shorter line is read to its end
      "#0V%Tabc",
      "#0V\x80T",  // high bytes
      "#0V\0T"s,
      "#0V%T\r",  // a line break is not part of a line
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    try {
      UuDecodeLine(input);
      ADD_FAILURE() << "no DecodeError";
    } catch (const DecodeError& e) {
      EXPECT_STREQ(e.what(), "UUCODE message format error");
    }
  }
}

TEST(UuDecodeTest, LinesSkipEmptyOnesAndAcceptBothBreaks) {
  const Case cases[] = {
      {"#0V%T\r\n#0V%T\r\n", "CatCat"},
      {"#0V%T\n\n\r\n#0V%T", "CatCat"},
      {"#0V%T\r\n`\r\n", "Cat"},
      {"\r\n\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(UuDecodeLines(c.input), c.expected);
  }
  EXPECT_THROW(UuDecodeLines("#0V%T\r\nnot uuencode\r\n"), DecodeError);

  std::string out = "pre:";
  UuDecodeLineAppend("#0V%T", out);
  EXPECT_EQ(out, "pre:Cat");
}

// --- Lines ---

TEST(NextLineTest, SplitsAtLfAndDropsTheCrBeforeIt) {
  const struct {
    std::string text;
    std::string line;
    std::string rest;
  } cases[] = {
      {"", "", ""},     {"a", "a", ""},     {"a\r\nb", "a", "b"},     {"a\nb\r\nc", "a", "b\r\nc"},
      {"a\n", "a", ""}, {"\r\nb", "", "b"}, {"a\rb\nc", "a\rb", "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string_view rest = c.text;
    EXPECT_EQ(NextLine(rest), c.line);
    EXPECT_EQ(rest, c.rest);
  }
}

}  // namespace
}  // namespace mail
