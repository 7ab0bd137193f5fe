/*
 * Classifies byte text as UTF-8 or Windows-1252 and converts it to UTF-8 or UTF-16, and converts
 * UTF-16 back to UTF-8. IsValidUtf8 decides which reading applies to the whole text;
 * Cp1252CodePoint and AppendUtf8 build the fallback; NextCodePoint decodes only text that
 * IsValidUtf8 has already accepted.
 */
#include "platform/text_encoding.h"

#include <cstring>

namespace platform {
namespace {

// Code points of Windows-1252 bytes 0x80 to 0x9F; 0 where the code page defines none.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes the UTF-8 sequence at text[i] of a text known to be valid.
std::uint32_t NextCodePoint(std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // The lead byte alone gives the length, so this relies on the text being valid: a stray
  // continuation byte would be read as a four-byte lead.
  std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  // Drops the length marker bits; a three-byte lead such as 0xE2 keeps 0xE2 & (0x7F >> 3) = 0x02.
  std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k)
    code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return code;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Mail text is mostly ASCII: skip it eight bytes at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      // Any byte with its top bit set ends the fast path; that byte is then checked one at a time
      // below.
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + length > text.size()) return false;
    std::uint32_t code = c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and UTF-16
    // surrogates.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // For example, 0x20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::uint32_t Cp1252CodePoint(unsigned char c) {
  // Bytes below 0x80 and from 0xA0 up equal their code point; so do the five undefined bytes, so
  // 0x81 gives U+0081.
  if (c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80] != 0) return kCp1252High[c - 0x80];
  return c;
}

std::string TextToUtf8(std::string_view text) {
  // One invalid byte anywhere makes the whole text Windows-1252, not just that byte.
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (const char c : text) AppendUtf8(out, Cp1252CodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::u16string TextToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  if (!IsValidUtf8(text)) {
    for (const char c : text)
      out += static_cast<char16_t>(Cp1252CodePoint(static_cast<unsigned char>(c)));
    return out;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += static_cast<char16_t>(text[i++]);
      continue;
    }
    const std::uint32_t code = NextCodePoint(text, i);
    if (code < 0x10000) {
      out += static_cast<char16_t>(code);
    } else {
      // For example, U+1F600 minus 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t code = text[i];
    // Only a high surrogate directly followed by a low one forms a pair; any other surrogate unit
    // becomes U+FFFD.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    AppendUtf8(out, code);
  }
  return out;
}

}  // namespace platform
