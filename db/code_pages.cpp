#include "db/code_pages.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace db {
namespace {

// Code page 850, all 256 positions, as Unicode code points. 0x00-0x1F and 0x7F are the
// control codes.
constexpr char16_t kCp850[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,  // 00
    0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,  // 08
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,  // 10
    0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80 Ç ü é â ä à å ç
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88 ê ë è ï î ì Ä Å
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90 É æ Æ ô ö ò û ù
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98 ÿ Ö Ü ø £ Ø × ƒ
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0 á í ó ú ñ Ñ ª º
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8 ¿ ® ¬ ½ ¼ ¡ « »
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0 ░ ▒ ▓ │ ┤ Á Â À
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8 © ╣ ║ ╗ ╝ ¢ ¥ ┐
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0 └ ┴ ┬ ├ ─ ┼ ã Ã
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8 ╚ ╔ ╩ ╦ ╠ ═ ╬ ¤
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0 ð Ð Ê Ë È ı Í Î
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8 Ï ┘ ┌ █ ▄ ¦ Ì ▀
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0 Ó ß Ô Ò õ Õ µ þ
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8 Þ Ú Û Ù ý Ý ¯ ´
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0 SHY ± ‗ ¾ ¶ § ÷ ¸
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8 ° ¨ · ¹ ³ ² ■ NBSP
};

// Windows-1252 0x80-0x9F as Unicode; the five unassigned codes stand for themselves.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char16_t AnsiCodePoint(std::uint8_t c) {
  return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
}

// The Windows-1252 byte of a code point, -1 when it has none.
constexpr int AnsiOfCodePoint(std::uint32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF))
    return static_cast<int>(code_point);
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == code_point) return 0x80 + i;
  }
  return -1;
}

// What a code page 850 character that Windows-1252 lacks reads as.
constexpr std::uint8_t AnsiLookAlike(char16_t code_point) {
  switch (code_point) {
    case 0x2502:  // │
    case 0x2551:  // ║
      return '|';
    case 0x2500:  // ─
      return '-';
    case 0x2550:  // ═
      return '=';
    case 0x2591:
    case 0x2592:
    case 0x2593:
    case 0x2588:
    case 0x2584:
    case 0x2580:
    case 0x25A0:
      return '#';
    case 0x0131:  // ı
      return 'i';
    case 0x2017:  // ‗
      return '_';
    default:
      return code_point >= 0x2500 && code_point < 0x2580 ? '+' : '_';
  }
}

// What a Windows-1252 character that code page 850 lacks is written as: € ‚ „ … † ‡ ˆ ‰ Š ‹
// Œ Ž ‘ ’ “ ” • – — ˜ ™ š › œ ž Ÿ, and the no-break space, whose code page 850 position
// reads back as 0xFF. Anything else becomes "_".
struct LookAlike {
  std::uint8_t ansi;
  std::uint8_t oem;
};
constexpr LookAlike kOemLookAlikes[] = {
    {0x80, 'E'}, {0x82, ','}, {0x84, '"'},  {0x85, '.'}, {0x86, '+'}, {0x87, '+'},  {0x88, '^'},
    {0x89, '%'}, {0x8A, 'S'}, {0x8B, '<'},  {0x8C, 'O'}, {0x8E, 'Z'}, {0x91, '\''}, {0x92, '\''},
    {0x93, '"'}, {0x94, '"'}, {0x95, 0xFA}, {0x96, '-'}, {0x97, '-'}, {0x98, '~'},  {0x99, 'T'},
    {0x9A, 's'}, {0x9B, '>'}, {0x9C, 'o'},  {0x9E, 'z'}, {0x9F, 'Y'}, {0xA0, ' '},
};

constexpr std::uint8_t OemLookAlike(std::uint8_t ansi) {
  for (const LookAlike& entry : kOemLookAlikes) {
    if (entry.ansi == ansi) return entry.oem;
  }
  return '_';
}

struct ByteTable {
  std::uint8_t to[256];
};

constexpr ByteTable MakeOemToAnsi() {
  ByteTable table{};
  for (int c = 0; c < 256; ++c) {
    const char16_t code_point = kCp850[c];
    const int ansi = AnsiOfCodePoint(code_point);
    table.to[c] = ansi >= 0 ? static_cast<std::uint8_t>(ansi) : AnsiLookAlike(code_point);
  }
  // The control codes that DOS screens showed as these three signs.
  table.to[0x0F] = 0xA4;  // ¤
  table.to[0x14] = 0xB6;  // ¶
  table.to[0x15] = 0xA7;  // §
  table.to[0xFF] = 0xFF;
  return table;
}

constexpr ByteTable MakeAnsiToOem() {
  ByteTable table{};
  for (int c = 0; c < 256; ++c) {
    const char16_t code_point = AnsiCodePoint(static_cast<std::uint8_t>(c));
    int oem = -1;
    for (int o = 0; o < 255 && oem < 0; ++o) {  // 0xFF is kept, never a target
      if (kCp850[o] == code_point) oem = o;
    }
    table.to[c] =
        oem >= 0 ? static_cast<std::uint8_t>(oem) : OemLookAlike(static_cast<std::uint8_t>(c));
  }
  return table;
}

constexpr ByteTable kOemToAnsi = MakeOemToAnsi();
constexpr ByteTable kAnsiToOem = MakeAnsiToOem();

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at pos; malformed input yields U+FFFD and skips one byte.
std::uint32_t NextUtf8(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<std::uint8_t>(text[pos]);
  int length = 0;
  std::uint32_t cp = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1Fu, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0Fu, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07u, minimum = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + static_cast<std::size_t>(length) > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[pos + static_cast<std::size_t>(i)]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (next & 0x3Fu);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(length);
  return cp;
}

}  // namespace

std::uint8_t OemToAnsi(std::uint8_t c) { return kOemToAnsi.to[c]; }
std::uint8_t AnsiToOem(std::uint8_t c) { return kAnsiToOem.to[c]; }

std::string OemToAnsi(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(kOemToAnsi.to[static_cast<std::uint8_t>(c)]);
  return out;
}

std::string AnsiToOem(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(kAnsiToOem.to[static_cast<std::uint8_t>(c)]);
  return out;
}

std::u16string AnsiToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out += AnsiCodePoint(static_cast<std::uint8_t>(c));
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      ++i;  // one "?" for the whole pair
    const int ansi = AnsiOfCodePoint(c);
    out += ansi >= 0 ? static_cast<char>(ansi) : '?';
  }
  return out;
}

std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendUtf8(out, AnsiCodePoint(static_cast<std::uint8_t>(c)));
  return out;
}

std::string Utf8ToAnsi(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const int ansi = AnsiOfCodePoint(NextUtf8(text, pos));
    out += ansi >= 0 ? static_cast<char>(ansi) : '?';
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::uint32_t cp = NextUtf8(text, pos);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::uint8_t AnsiToUpper(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 32);
  switch (c) {
    case 0x9A:
      return 0x8A;  // š
    case 0x9C:
      return 0x8C;  // œ
    case 0x9E:
      return 0x8E;  // ž
    case 0xFF:
      return 0x9F;  // ÿ
    default:
      break;
  }
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<std::uint8_t>(c - 32);
  return c;
}

// Simple upper-case mapping of the Latin, Greek and Cyrillic letters.
char16_t Utf16ToUpper(char16_t c) {
  auto minus = [c](int n) { return static_cast<char16_t>(c - n); };
  if (c < 0x80) return c >= 'a' && c <= 'z' ? minus(32) : c;
  if (c < 0x100) {
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return minus(32);
    if (c == 0xFF) return 0x0178;
    if (c == 0xB5) return 0x039C;
    return c;
  }
  if (c == 0x0131) return u'I';
  if (c == 0x017F) return u'S';
  if ((c >= 0x0100 && c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177))
    return c % 2 == 1 ? minus(1) : c;
  if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E))
    return c % 2 == 0 ? minus(1) : c;
  if (c >= 0x03B1 && c <= 0x03CB) return c == 0x03C2 ? char16_t{0x03A3} : minus(32);
  if (c == 0x03AC) return 0x0386;
  if (c >= 0x03AD && c <= 0x03AF) return minus(37);
  if (c == 0x03CC) return 0x038C;
  if (c == 0x03CD || c == 0x03CE) return minus(63);
  if (c >= 0x0430 && c <= 0x044F) return minus(32);
  if (c >= 0x0450 && c <= 0x045F) return minus(80);
  if ((c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) ||
      (c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF))
    return c % 2 == 1 ? minus(1) : c;
  if (c >= 0xFF41 && c <= 0xFF5A) return minus(32);
  return c;
}

}  // namespace db
