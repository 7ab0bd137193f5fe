/*
 * Converts bytes to and from the quoted-printable, base64 and uuencode transfer forms. Base64
 * decoding rests on two compile-time tables. The first maps each byte to its 6-bit value, or to a
 * marker for padding, a line break or anything else. The second holds those values already shifted
 * for each place of a four-character group, so a whole group is built by OR and checked with one
 * bit test. The Append forms write into the caller's string, and NextLine consumes a view one line
 * at a time for the uuencode reader.
 */
#include "mail/encodings.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace mail {
namespace {

// Each character's index is its 6-bit value: the encoder indexes this directly and
// MakeBase64Values builds the inverse.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Upper case only, matching HexValue, so every "=XY" the encoder writes is one the decoder reads
// back.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Base64 values: 0..63, kPad for "=", kBreak for CR and LF, kSkip for anything else.
constexpr std::uint8_t kPad = 0x40;
// Every marker is 64 or more, so v < 64 alone identifies a digit.
constexpr std::uint8_t kBreak = 0x41;
constexpr std::uint8_t kSkip = 0x80;

// Every byte starts as kSkip; the 64 alphabet characters then get their index and "=", CR and LF
// their markers.
constexpr std::array<std::uint8_t, 256> MakeBase64Values() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kSkip;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] =
      static_cast<std::uint8_t>(i);
  table['='] = kPad;
  table['\r'] = kBreak;
  table['\n'] = kBreak;
  return table;
}
constexpr auto kBase64Values = MakeBase64Values();

// Shifted values for the four places of a group; any character that is not a plain digit
// sets bit 24, so one test finds a group that needs the careful path.
struct Base64Quad {
  std::array<std::uint32_t, 256> place[4];
};
constexpr Base64Quad MakeBase64Quad() {
  Base64Quad quad{};
  for (int c = 0; c < 256; ++c) {
    const std::uint32_t v = kBase64Values[static_cast<std::size_t>(c)];
    for (int k = 0; k < 4; ++k)
      quad.place[k][static_cast<std::size_t>(c)] = v < 64 ? v << (18 - 6 * k) : 1u << 24;
  }
  return quad;
}
constexpr Base64Quad kBase64Quad = MakeBase64Quad();

// Only upper-case hex counts, so "=3d" is not read as an escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Uuencode value of a character, -1 when invalid.
int UuValue(char c) {
  // Backtick and blank both stand for 0, '!' to '_' for 1 to 63; 'M' gives 45, the count of a full
  // line.
  if (c == '`' || c == ' ') return 0;
  if (c >= '!' && c <= '_') return c - 32;
  return -1;
}

}  // namespace

// Copies each run up to the next "=" (found with memchr) in one append, then decides by the
// characters after it; e.g. "a=3Db=\r\nc" gives "a=bc".
std::string QuotedPrintableDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    const void* hit = std::memchr(text.data() + pos, '=', n - pos);
    const std::size_t eq = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : n;
    out.append(text.data() + pos, eq - pos);
    if (eq == n) break;
    const std::size_t after = n - eq - 1;  // characters after the "="
    if (after >= 2) {
      const int hi = HexValue(text[eq + 1]);
      const int lo = HexValue(text[eq + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        pos = eq + 3;
      } else if ((text[eq + 1] == '\r' && text[eq + 2] == '\n') ||
                 (text[eq + 1] == '\n' && text[eq + 2] == '\r')) {
        // CR LF or LF CR after "=" is one soft break: both are consumed and nothing is written.
        pos = eq + 3;
      } else if (text[eq + 1] == '\r' || text[eq + 1] == '\n') {
        pos = eq + 2;
      } else {
        // For "=3d" or "=G1" the "=" is written and scanning resumes right after it, so the next
        // two characters are copied as text.
        out += '=';
        pos = eq + 1;
      }
    } else if (after == 1) {
      // With one character left, the "=" and that character are copied unchanged, whatever it is.
      out.append(text.data() + eq, 2);
      pos = n;
    } else {
      pos = n;  // a final "=" vanishes
    }
  }
  return out;
}

// Keeps a counted line length, 3 for each "=XY" and 1 for other bytes, and only CR resets it;
// outside header mode 80 plain letters get "=" CR LF after the 72nd, when the count first exceeds
// 71.
std::string QuotedPrintableEncode(std::string_view text, bool header_mode) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  int line_length = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool encode = c >= 128 || c == '=' ||
                        (header_mode && (c < 33 || c == '"' || c == '_'));
    if (encode) {
      out += '=';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
      line_length += 3;
    } else {
      out += ch;
      ++line_length;
    }
    if (c == '\r') line_length = 0;
    // The test follows the byte just written, so an encoded byte taking the count from 71 to 74
    // gets the break after it.
    if (!header_mode && line_length > 71) {
      out += "=\r\n";
      line_length = 0;
    }
  }
  return out;
}

// Sizes out once for the most the input could give, writes through a raw pointer and cuts back at
// the end; e.g. 8 input characters make room for 6 + 4 bytes.
void Base64DecodeAppend(std::string_view text, std::string& out) {
  const std::size_t start_size = out.size();
  // Room for whole groups plus the four bytes the fast path stores for three.
  out.resize(start_size + text.size() / 4 * 3 + 4);
  // out is not resized again until the end, so this pointer stays valid.
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + start_size);
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = src + text.size();
  std::uint8_t group[4];
  // Characters of the group in progress on the careful path; the fast path runs only when this is
  // 0, so a group is never split between paths.
  int have = 0;
  while (src < end) {
    if (have == 0) {
      // Whole groups of plain digits, the common case inside a line.
      while (end - src >= 4) {
        const std::uint32_t v = kBase64Quad.place[0][src[0]] | kBase64Quad.place[1][src[1]] |
                                kBase64Quad.place[2][src[2]] | kBase64Quad.place[3][src[3]];
        if (v & (1u << 24)) break;
        dst[0] = static_cast<unsigned char>(v >> 16);
        dst[1] = static_cast<unsigned char>(v >> 8);
        dst[2] = static_cast<unsigned char>(v);
        dst += 3;
        src += 4;
      }
      // Leaving here matters because the careful path reads *src without checking end.
      if (src == end) break;
    }
    const std::uint8_t v = kBase64Values[*src++];
    // Blanks, tabs and other non-alphabet bytes are ignored without disturbing the group in
    // progress.
    if (v == kSkip) continue;
    if (v == kBreak) {
      have = 0;
      continue;
    }
    group[have++] = v;
    if (have < 4) continue;
    have = 0;
    // The first "=" sets the count: third gives 1 byte, fourth 2, first or second none; characters
    // after it start a new group.
    int bytes = 3;
    for (int k = 0; k < 4; ++k) {
      if (group[k] == kPad) {
        bytes = k > 0 ? k - 1 : 0;
        break;
      }
    }
    // & 63 turns kPad (64) into 0, so padding adds no bits.
    const std::uint32_t a = group[0] & 63, b = group[1] & 63, c = group[2] & 63,
                        d = group[3] & 63;
    const std::uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
    // E.g. "TQ==": T is 19, Q is 16, bits is 0x4D0000, bytes is 1 and the byte written is 0x4D,
    // "M".
    for (int k = 0; k < bytes; ++k) *dst++ = static_cast<unsigned char>(bits >> (16 - 8 * k));
  }
  out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(dst) - out.data()));
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  Base64DecodeAppend(text, out);
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  constexpr std::size_t kLineLength = 76;
  // Four characters per three bytes, rounded up: 5 bytes give 8; the reservation adds a CR LF for
  // each line.
  const std::size_t encoded = (bytes.size() + 2) / 3 * 4;
  std::string out;
  out.reserve(encoded + (encoded / kLineLength + 1) * 2);
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t line = 0;
  auto put = [&](char c) {
    out += c;
    if (++line == kLineLength) {
      out += "\r\n";
      line = 0;
    }
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (src[i] << 16) | (src[i + 1] << 8) | src[i + 2];
    put(kBase64Alphabet[v >> 18]);
    put(kBase64Alphabet[(v >> 12) & 63]);
    put(kBase64Alphabet[(v >> 6) & 63]);
    put(kBase64Alphabet[v & 63]);
  }
  // Leftover bytes are zero-filled: the single byte 0x4D gives "TQ==", two bytes give three digits
  // and one "=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = (src[i] << 16) | (rest == 2 ? src[i + 1] << 8 : 0);
    put(kBase64Alphabet[v >> 18]);
    put(kBase64Alphabet[(v >> 12) & 63]);
    put(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    put('=');
  }
  // Ends a partial last line; a line that reached 76 already has its break, and empty input gives
  // an empty string.
  if (line > 0) out += "\r\n";
  return out;
}

// Each body character adds 6 bits and every 8 gathered give one byte until count is reached; e.g.
// "#" (count 3) and four characters give 24 bits, 3 bytes. An invalid character throws
// DecodeError, leaving in out the bytes appended before it.
void UuDecodeLineAppend(std::string_view line, std::string& out) {
  if (line.empty()) return;
  const int count = UuValue(line[0]);
  if (count < 0) throw DecodeError(kUuFormatError);
  std::string_view body = line.substr(1);
  // 45 bytes take 60 characters; anything after them is ignored.
  if (count == 45 && body.size() > 60) body = body.substr(0, 60);
  std::uint32_t bits = 0;
  int bit_count = 0;
  int written = 0;
  for (const char c : body) {
    const int v = UuValue(c);
    if (v < 0) throw DecodeError(kUuFormatError);
    // Bits pushed out of the top are never read again: each byte comes from just above the
    // bit_count pending bits.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      // Bits past count, such as the filler of a last group, are read and dropped.
      if (written < count) {
        out += static_cast<char>((bits >> bit_count) & 0xFF);
        ++written;
      }
    }
  }
}

std::string UuDecodeLine(std::string_view line) {
  std::string out;
  UuDecodeLineAppend(line, out);
  return out;
}

std::string UuDecodeLines(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    // NextLine shortens text each pass, so the loop ends after the last line; a DecodeError from
    // any line propagates.
    const std::string_view line = NextLine(text);
    if (!line.empty()) UuDecodeLineAppend(line, out);
  }
  return out;
}

// E.g. "ab\r\ncd" returns "ab" and leaves "cd"; "ab\n" leaves an empty rest; text without LF is
// returned whole and rest becomes empty.
std::string_view NextLine(std::string_view& rest) {
  const auto lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace mail
