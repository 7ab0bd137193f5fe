/*
 * Implements the value layer beneath the evaluators: codecs between column-slot bytes and Value,
 * the packed-date and day-number calendar, text forms and parsers, code page 850, Windows-1252,
 * UTF-8 and UTF-16 conversion, built-in and driver string comparison, Real48, and index keys.
 * Record access passes ColumnSlot's bounds check into ReadSlotValue, WriteSlotValue or
 * WriteSlotFromText, which dispatch on the ColumnType, honour the null-indicator byte after the
 * data and convert level-1 text through the code page tables. KeyLayout describes a key's parts;
 * BuildSearchKey fills them from text, BuildRecordKey from a record, and CompareKeys orders them
 * through CompareSlots and a Collation.
 */
#include "db/values.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "db/engine_error.h"

namespace db {
namespace {

// Engine error numbers raised here.
constexpr int kErrorOutOfRange = 43;
constexpr int kErrorTypeMismatch = 44;
constexpr int kErrorBadNumber = 46;
constexpr int kErrorBadKey = 98;
constexpr int kErrorException = 123;
constexpr int kErrorBadDate = 137;
constexpr int kErrorBadDriver = 138;
constexpr int kErrorBadTime = 140;
constexpr int kErrorOtherDriver = 147;
constexpr int kErrorBadTimeStamp = 158;
constexpr int kErrorDriverTest = 159;
constexpr int kErrorNotOfType = 162;

// Milliseconds per day as a 64-bit constant, used wherever day numbers and milliseconds are
// combined in 64-bit arithmetic.
constexpr std::int64_t kMsPerDay = kMillisecondsPerDay;
// Day number of 30.12.1899, day 0 of the system's date-time values.
constexpr std::int32_t kDateTimeEpochDayNumber = 693960;
// The system's timestamp counts days from 1 January of year 1 as day 1.
constexpr std::int32_t kSystemTimeStampOffset = 366;
// 693594 plus kSystemTimeStampOffset (366) equals kDateTimeEpochDayNumber (693960), so both
// constants name the same day in their two counts.
constexpr std::int32_t kSystemTimeStampEpoch = 693594;  // 30.12.1899 in that count
// Days from 1 January of year 1 to 1 January 1970.
constexpr std::int64_t kDaysYearOneToUnix = 719162;
// Day number of 1 January of year 1: DayNumber gives 365·1 + 0 − 0 + 0 + 1 + 0 + 0 + 1 = 367.
// PackedFromDayNumber rejects every smaller day number except 0, the empty date.
constexpr std::int32_t kFirstDayNumber = 367;

// Field offsets of the slots of more than one field (layouts in values.h).
constexpr std::size_t kTimeStampDateOffset = 0;
// A TimeStamp slot holds the packed date in bytes 0–3 and the milliseconds since midnight in bytes
// 4–7, both little-endian.
constexpr std::size_t kTimeStampTimeOffset = 4;
// A Guid slot keeps Data1, Data2 and Data3 little-endian at 0, 4 and 6 and the eight Data4 bytes
// in order from 8; GuidText, ParseGuid and CompareSlots all read these offsets.
constexpr std::size_t kGuidData1Offset = 0;
constexpr std::size_t kGuidData2Offset = 4;
constexpr std::size_t kGuidData3Offset = 6;
constexpr std::size_t kGuidData4Offset = 8;
// A WideString slot starts with a 2-byte code unit count; the UTF-16 code units follow from byte
// 2, two bytes each.
constexpr std::size_t kWideTextOffset = 2;
// A Real48 holds its biased exponent in byte 0 and, in bytes 1–5 little-endian, 39 fraction bits
// with the sign in bit 39; an exponent byte of 0 means zero.
constexpr std::size_t kReal48ExponentOffset = 0;
constexpr std::size_t kReal48FractionOffset = 1;
constexpr int kReal48Bias = 129;

// ---------------------------------------------------------------------------------------
// Little-endian access inside a slot

std::uint64_t LoadLittle(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
  // Assembles count bytes starting at at, least significant first: it walks from the last byte
  // down while shifting left, so bytes {0x34, 0x12} give 0x1234. The caller keeps at + count
  // inside the span.
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// Writes the low count bytes of value, least significant first; higher bits are dropped, so 0x1234
// with count 1 stores only 0x34.
void StoreLittle(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) {
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

// The narrowing cast keeps the low bits as a signed value, so stored bytes FF FF read as −1 and 00
// 80 as −32768; LoadInt32 and LoadInt64 work the same way at 4 and 8 bytes.
std::int16_t LoadInt16(std::span<const std::uint8_t> bytes, std::size_t at = 0) {
  return static_cast<std::int16_t>(LoadLittle(bytes, at, 2));
}
std::int32_t LoadInt32(std::span<const std::uint8_t> bytes, std::size_t at = 0) {
  return static_cast<std::int32_t>(LoadLittle(bytes, at, 4));
}
std::int64_t LoadInt64(std::span<const std::uint8_t> bytes, std::size_t at = 0) {
  return static_cast<std::int64_t>(LoadLittle(bytes, at, 8));
}

// Three-way order through operator< alone; for doubles a NaN on either side gives 0, since neither
// side is less.
template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// ---------------------------------------------------------------------------------------
// Calendar

constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Turns a count of days since 1 January 1970 (negative before it) into a proleptic Gregorian year,
// month and day. It shifts to a year that starts in March so the leap day ends each year, splits
// the count into 400-year eras of 146097 days with floor division for negative counts, then finds
// the year of the era, the day of that year and the month.
void CivilFromUnixDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// Integer division rounded toward negative infinity, unlike C++ truncation: FloorDiv(-1, 86400000)
// is -1, not 0, so one millisecond before day 0 lands on day -1 at 86,399,999 ms.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// ---------------------------------------------------------------------------------------
// Small text helpers

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Only spaces and tabs are removed; an all-blank text becomes empty, which WriteSlotFromText
  // turns into NULL for non-text types.
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to max_digits digits at pos; nullopt when there is none.
std::optional<int> ReadDigits(std::string_view text, std::size_t& pos, int max_digits,
                              int* digits_read = nullptr) {
  // Reads greedily up to max_digits, so "20240305" with max 4 gives 2024 and leaves pos at 4; when
  // no digit is found pos is unchanged and digits_read is 0.
  int value = 0;
  int digits = 0;
  while (pos < text.size() && digits < max_digits && IsDigit(text[pos])) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits_read != nullptr) *digits_read = digits;
  if (digits == 0) return std::nullopt;
  return value;
}

// Zero-pads to at least two digits: 7 gives "07", while 123 stays "123", so hours of 100 or more
// keep all their digits.
std::string Format2(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

// Each byte becomes the code unit of the same value; every caller in this file passes text made of
// ASCII digits, letters and signs, for which that is the UTF-16 form.
std::u16string AsciiToUtf16(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

// ---------------------------------------------------------------------------------------
// Code pages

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

// Windows-1252 bytes equal their Latin-1 code points except 0x80–0x9F, which go through
// kCp1252High; byte 0x41 stays U+0041.
constexpr char16_t AnsiCodePoint(std::uint8_t c) {
  return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
}

// The Windows-1252 byte of a code point, -1 when it has none.
constexpr int AnsiOfCodePoint(std::uint32_t code_point) {
  // Code points below 0x80 and from 0xA0 to 0xFF are their own byte; others are searched among the
  // 32 entries for 0x80–0x9F, and a code point found nowhere, such as U+0100, gives -1.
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
  // A Windows-1252 byte and the code page 850 byte written in its place.
  std::uint8_t ansi;
  std::uint8_t oem;
};
constexpr LookAlike kOemLookAlikes[] = {
    {0x80, 'E'}, {0x82, ','}, {0x84, '"'},  {0x85, '.'}, {0x86, '+'}, {0x87, '+'},  {0x88, '^'},
    {0x89, '%'}, {0x8A, 'S'}, {0x8B, '<'},  {0x8C, 'O'}, {0x8E, 'Z'}, {0x91, '\''}, {0x92, '\''},
    {0x93, '"'}, {0x94, '"'}, {0x95, 0xFA}, {0x96, '-'}, {0x97, '-'}, {0x98, '~'},  {0x99, 'T'},
    {0x9A, 's'}, {0x9B, '>'}, {0x9C, 'o'},  {0x9E, 'z'}, {0x9F, 'Y'}, {0xA0, ' '},
};

// Linear search of kOemLookAlikes; a byte not listed becomes '_'. Called only from MakeAnsiToOem.
constexpr std::uint8_t OemLookAlike(std::uint8_t ansi) {
  for (const LookAlike& entry : kOemLookAlikes) {
    if (entry.ansi == ansi) return entry.oem;
  }
  return '_';
}

// A 256-entry byte-to-byte map, indexed by the source byte.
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
  // Byte 0xFF is pinned to Windows-1252 0xFF instead of the byte its table entry U+00A0 would
  // give.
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

// Both maps are evaluated at compile time, so nothing is initialized or locked at run time.
constexpr ByteTable kOemToAnsi = MakeOemToAnsi();
constexpr ByteTable kAnsiToOem = MakeAnsiToOem();

// Encodes one code point in 1 to 4 bytes by range: U+00E9 becomes C3 A9 and U+20AC becomes E2 82
// AC. Callers here pass code points up to U+10FFFF.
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
  // The lead byte fixes the sequence length, its payload bits and the smallest code point that
  // length may encode; pos must be below text.size().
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
  // A sequence cut off by the end of the text yields U+FFFD and resumes one byte later, so the
  // remaining bytes are decoded on their own.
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
  // Overlong forms (C0 80 decodes to 0, below the minimum 0x80), values above U+10FFFF and
  // surrogate halves are rejected the same way, advancing a single byte.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(length);
  return cp;
}

// ---------------------------------------------------------------------------------------
// Built-in comparison

// Windows-1252 letters with a diacritic and their base letters.
constexpr ByteTable MakeBaseLetters() {
  // Identity map except for the Windows-1252 letters with a diacritic, which map to their
  // unaccented base letter in the same case; bytes 0xD7, 0xDF and 0xF7 keep their own codes.
  // CompareBuiltin uses it so that accents only break ties.
  ByteTable table{};
  for (int c = 0; c < 256; ++c) table.to[c] = static_cast<std::uint8_t>(c);
  table.to[0x8A] = 'S';
  table.to[0x8C] = 'O';
  table.to[0x9A] = 's';
  table.to[0x9C] = 'o';
  table.to[0x9F] = 'Y';
  for (int c = 0xC0; c <= 0xC6; ++c) table.to[c] = 'A';
  table.to[0xC7] = 'C';
  for (int c = 0xC8; c <= 0xCB; ++c) table.to[c] = 'E';
  for (int c = 0xCC; c <= 0xCF; ++c) table.to[c] = 'I';
  table.to[0xD0] = 'D';
  table.to[0xD1] = 'N';
  for (int c = 0xD2; c <= 0xD6; ++c) table.to[c] = 'O';
  table.to[0xD8] = 'O';
  for (int c = 0xD9; c <= 0xDC; ++c) table.to[c] = 'U';
  table.to[0xDD] = 'Y';
  for (int c = 0xE0; c <= 0xE6; ++c) table.to[c] = 'a';
  table.to[0xE7] = 'c';
  for (int c = 0xE8; c <= 0xEB; ++c) table.to[c] = 'e';
  for (int c = 0xEC; c <= 0xEF; ++c) table.to[c] = 'i';
  table.to[0xF0] = 'd';
  table.to[0xF1] = 'n';
  for (int c = 0xF2; c <= 0xF6; ++c) table.to[c] = 'o';
  table.to[0xF8] = 'o';
  for (int c = 0xF9; c <= 0xFC; ++c) table.to[c] = 'u';
  table.to[0xFD] = 'y';
  table.to[0xFF] = 'y';
  return table;
}

constexpr ByteTable kBaseLetters = MakeBaseLetters();
// 0xDF is ß both as a Windows-1252 byte and as a UTF-16 code unit, so one constant serves both
// readers.
constexpr unsigned kSharpS = 0xDF;

// Character policy for comparing Windows-1252 bytes: raw code, base letter and upper case, all
// through this file's tables.
struct AnsiTraits {
  static unsigned Code(char c) { return static_cast<unsigned char>(c); }
  static unsigned Base(unsigned c) { return kBaseLetters.to[c]; }
  static unsigned Upper(unsigned c) { return AnsiToUpper(static_cast<std::uint8_t>(c)); }
};

// The same policy for UTF-16 code units; Latin-1 letters share codes with Windows-1252, and the
// five letters Windows-1252 keeps in 0x80–0x9F are matched by their Unicode code points instead.
struct WideTraits {
  static unsigned Code(char16_t c) { return c; }
  // The same letters as in Windows-1252, found by what they are, not by their code.
  static unsigned Base(unsigned c) {
    if (c >= 0xC0 && c <= 0xFF) return kBaseLetters.to[c];
    switch (c) {
      case 0x0160:
        return 'S';
      case 0x0152:
        return 'O';
      case 0x0161:
        return 's';
      case 0x0153:
        return 'o';
      case 0x0178:
        return 'Y';
      default:
        return c;
    }
  }
  static unsigned Upper(unsigned c) { return Utf16ToUpper(static_cast<char16_t>(c)); }
};

// One side of a comparison: walks the string and hands out mapped characters, a "ß" as two.
template <typename Traits, typename Char>
class MappedReader {
 public:
  // pos_ indexes text_; pending_s_ is set while the second 's' of a 'ß' is still owed, and pos_
  // keeps pointing at the 'ß' until it is handed out.
  explicit MappedReader(std::basic_string_view<Char> text) : text_(text) {}

  // The reader is done only when no second 's' is pending and every character has been read.
  bool at_end() const { return !pending_s_ && pos_ == text_.size(); }
  // While a second 's' is pending there is no raw character, so CompareBuiltin must take the
  // mapped path for that step.
  bool has_raw() const { return !pending_s_; }
  unsigned raw() const { return Traits::Code(text_[pos_]); }
  void SkipRaw() { ++pos_; }

  // The next character mapped; marked is set when an accented letter had to be mapped.
  unsigned NextMapped(bool fold_case, bool& marked) {
    // Hands out '^' as a blank, 'ß' as 's' twice (advancing only after the second), and any other
    // character as its base letter, then upper-cases when fold_case is set. marked is set only
    // when the base letter differs from the raw character, so 'é' marks but 'e' and 'ß' do not.
    marked = false;
    unsigned c;
    if (pending_s_) {
      pending_s_ = false;
      ++pos_;
      c = 's';
    } else {
      const unsigned raw_char = raw();
      if (raw_char == '^') {
        c = ' ';
        ++pos_;
      } else if (raw_char == kSharpS) {
        c = 's';
        pending_s_ = true;
      } else {
        c = Traits::Base(raw_char);
        marked = c != raw_char;
        ++pos_;
      }
    }
    return fold_case ? Traits::Upper(c) : c;
  }

 private:
  std::basic_string_view<Char> text_;
  std::size_t pos_ = 0;
  bool pending_s_ = false;
};

template <typename Traits, typename Char>
int CompareBuiltin(std::basic_string_view<Char> a, std::basic_string_view<Char> b,
                   std::uint32_t options) {
  // With kComparePrefix, a trailing '*' of b is dropped and a is cut to b's remaining length in
  // code units, so "Millers" against "Mill*" compares "Mill" with "Mill" and gives 0.
  if ((options & kComparePrefix) != 0 && !b.empty() && b.back() == Char('*')) {
    b.remove_suffix(1);
    if (a.size() > b.size()) a = a.substr(0, b.size());
  }
  // Case is folded unless kCompareCaseSensitive is set: with folding "ABC" equals "abc"; without
  // it 'A' (65) sorts before 'a' (97).
  const bool fold_case = (options & kCompareCaseSensitive) == 0;
  MappedReader<Traits, Char> left(a);
  MappedReader<Traits, Char> right(b);
  // position counts mapped steps (a 'ß' takes two); left_mark and right_mark hold the step of each
  // side's first accented letter, -1 while there is none.
  long position = 0;
  long left_mark = -1;
  long right_mark = -1;
  while (!left.at_end() && !right.at_end()) {
    // Identical raw characters are passed over unmapped, so equal accented letters never set a
    // mark.
    if (left.has_raw() && right.has_raw() && left.raw() == right.raw()) {
      left.SkipRaw();
      right.SkipRaw();
      ++position;
      continue;
    }
    bool left_marked = false;
    bool right_marked = false;
    const unsigned l = left.NextMapped(fold_case, left_marked);
    const unsigned r = right.NextMapped(fold_case, right_marked);
    const bool first_left = left_marked && left_mark < 0;
    const bool first_right = right_marked && right_mark < 0;
    // Two first marks at one position cancel out.
    if (!(first_left && first_right)) {
      if (first_left) left_mark = position;
      if (first_right) right_mark = position;
    }
    // The first difference between mapped characters decides outright, before any accent is
    // considered.
    if (l != r) return l < r ? -1 : 1;
    ++position;
  }
  // When one side runs out first, the longer side sorts after it, as "abcd" after "abc".
  if (!left.at_end()) return 1;
  if (!right.at_end()) return -1;
  // Texts equal after mapping are ordered by accents: one without any accented letter sorts first,
  // and otherwise the one whose first accent comes later. "resume" against "résumé" marks only the
  // right side, at step 1, and returns -1.
  if (left_mark < 0 && right_mark < 0) return 0;
  if (right_mark < 0) return 1;
  if (left_mark < 0) return -1;
  return left_mark < right_mark ? 1 : (left_mark > right_mark ? -1 : 0);
}

// Driver functions take 32-bit lengths; lengths beyond INT32_MAX are capped at it.
std::int32_t ClampLength(std::size_t length) {
  return static_cast<std::int32_t>(
      std::min<std::size_t>(length, std::numeric_limits<std::int32_t>::max()));
}

int SignOf(std::int32_t value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// ---------------------------------------------------------------------------------------
// Slots

void CheckSlot(const SlotFormat& format, std::size_t size) {
  // Every codec first checks that the slot spans the format's full width() and that data_width is
  // not negative, raising 123 otherwise.
  if (size < static_cast<std::size_t>(format.width()) || format.data_width < 0)
    ThrowEngineError(kErrorException, "Record buffer too small for its column");
}

// Capacity and prefix width of a String slot.
int StringPrefix(int data_width) { return data_width <= 256 ? 1 : 2; }
int StringCapacity(int data_width) { return std::max(0, data_width - StringPrefix(data_width)); }
// A wide slot spends 2 bytes on the count and 2 per code unit: data_width 42 holds 20 code units,
// and a width below 2 holds none.
int WideCapacity(int data_width) { return std::max(0, (data_width - 2) / 2); }

// The stored bytes of a String or Char slot, converted to Windows-1252.
std::string ReadAnsiText(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  std::string bytes;
  // A Char slot holds one byte, and a 0 byte reads as the empty text.
  if (format.type == ColumnType::kChar) {
    if (format.data_width >= 1 && slot[0] != 0) bytes.assign(1, static_cast<char>(slot[0]));
  } else {
    const int prefix = StringPrefix(format.data_width);
    if (format.data_width < prefix) return bytes;
    const auto stored = static_cast<int>(LoadLittle(slot, 0, prefix));
    // A stored length beyond the capacity is clamped to it, so a damaged prefix never reads past
    // the data bytes.
    const int length = std::min(stored, StringCapacity(format.data_width));
    bytes.assign(reinterpret_cast<const char*>(slot.data()) + prefix,
                 static_cast<std::size_t>(length));
  }
  // Level-1 slots store code page 850 bytes, which are converted here; every other level stores
  // Windows-1252 as it is.
  return format.level == 1 ? OemToAnsi(bytes) : bytes;
}

std::u16string ReadWideText(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  if (format.data_width < 2) return {};
  // Negative or oversized stored counts are clamped into 0..capacity before any code unit is read.
  const int length = std::clamp<int>(LoadInt16(slot), 0, WideCapacity(format.data_width));
  std::u16string text(static_cast<std::size_t>(length), u'\0');
  for (int i = 0; i < length; ++i)
    text[static_cast<std::size_t>(i)] = static_cast<char16_t>(
        LoadLittle(slot, kWideTextOffset + 2 * static_cast<std::size_t>(i), 2));
  return text;
}

void WriteAnsiText(const SlotFormat& format, std::span<std::uint8_t> slot, std::string_view ansi) {
  // The reverse of ReadAnsiText: level-1 text is converted to code page 850 before it is stored.
  std::string bytes = format.level == 1 ? AnsiToOem(ansi) : std::string(ansi);
  auto data = slot.first(static_cast<std::size_t>(format.data_width));
  // The whole data area is zeroed first, so bytes past the text are 0 and equal texts always leave
  // equal slot bytes.
  std::fill(data.begin(), data.end(), 0);
  if (format.type == ColumnType::kChar) {
    if (!data.empty() && !bytes.empty()) data[0] = static_cast<std::uint8_t>(bytes[0]);
    return;
  }
  const int prefix = StringPrefix(format.data_width);
  if (format.data_width < prefix) return;
  const std::size_t length =
      std::min(bytes.size(), static_cast<std::size_t>(StringCapacity(format.data_width)));
  // Text longer than the capacity is cut and the prefix records the stored count: 25 characters
  // into data_width 21 keep the first 20.
  StoreLittle(data, 0, length, prefix);
  std::memcpy(data.data() + prefix, bytes.data(), length);
}

void WriteWideText(const SlotFormat& format, std::span<std::uint8_t> slot,
                   std::u16string_view text) {
  auto data = slot.first(static_cast<std::size_t>(format.data_width));
  std::fill(data.begin(), data.end(), 0);
  if (format.data_width < 2) return;
  const std::size_t length =
      std::min(text.size(), static_cast<std::size_t>(WideCapacity(format.data_width)));
  StoreLittle(data, 0, length, 2);
  for (std::size_t i = 0; i < length; ++i) StoreLittle(data, kWideTextOffset + 2 * i, text[i], 2);
}

bool IsTextType(ColumnType type) {
  return type == ColumnType::kChar || type == ColumnType::kString ||
         type == ColumnType::kWideString;
}

// For these types a stored number of 0 also counts as NULL in SlotIsNull, with or without a null
// indicator.
bool UsesEmptyValueAsNull(ColumnType type) {
  return type == ColumnType::kDate || type == ColumnType::kMemo || type == ColumnType::kEnum ||
         type == ColumnType::kLink || type == ColumnType::kBlob || type == ColumnType::kWideMemo;
}

// The null indicator is the byte right after the data bytes; 0 there means NULL, and a format
// without an indicator is never NULL by this test.
bool NullByteClear(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  return format.null_indicator && slot[static_cast<std::size_t>(format.data_width)] == 0;
}

std::int32_t ReadTimeMilliseconds(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  // A 2-byte Time stores minutes, a 4-byte one milliseconds: a stored 825 reads as 825 · 60000 =
  // 49,500,000 ms, 13:45.
  if (format.data_width == 2) return LoadInt16(slot) * 60000;
  return LoadInt32(slot);
}

TimeStamp ReadTimeStamp(std::span<const std::uint8_t> slot) {
  return TimeStamp{LoadInt32(slot, kTimeStampDateOffset), LoadInt32(slot, kTimeStampTimeOffset)};
}

Guid ReadGuid(std::span<const std::uint8_t> slot) {
  Guid guid{};
  std::copy_n(slot.begin(), guid.size(), guid.begin());
  return guid;
}

// Raises 44 with the value kind's column-type name, "->" and the target column type's name, e.g.
// "string->" followed by that name.
[[noreturn]] void Mismatch(ValueKind kind, ColumnType type) {
  ThrowEngineError(kErrorTypeMismatch, std::string(ValueKindName(kind)) + "->" +
                                           ColumnTypeName(static_cast<int>(type)));
}

// Error 162 for a slot that holds no value of its own; the argument is the column's name,
// or the type's when the slot belongs to no column.
[[noreturn]] void NotOfType(std::string_view name, ColumnType type) {
  ThrowEngineError(kErrorNotOfType,
                   name.empty() ? ColumnTypeName(static_cast<int>(type)) : AnsiToUtf8(name));
}

// An Integer or Real value as a whole number; 43 when a Real does not fit.
std::int64_t WholeNumber(const Value& value, ColumnType type) {
  // Integers pass unchanged; a Real is rounded, and any other kind raises 44 naming the target
  // column type.
  if (value.kind() == ValueKind::kInteger) return value.integer();
  if (value.kind() != ValueKind::kReal) Mismatch(value.kind(), type);
  // nearbyint follows the current rounding mode, by default nearest with ties to even, so 2.5
  // becomes 2 and 3.5 becomes 4. The bounds are ±2^63: a result at or above 2^63, below -2^63, or
  // not finite raises 43.
  const double rounded = std::nearbyint(value.real());
  if (!std::isfinite(rounded) || rounded < -9.2233720368547758e18 ||
      rounded >= 9.2233720368547758e18)
    ThrowEngineError(kErrorOutOfRange);
  return static_cast<std::int64_t>(rounded);
}

// Raises 43 with the number as text when value lies outside [low, high]; both bounds themselves
// are allowed.
std::int64_t Ranged(std::int64_t value, std::int64_t low, std::int64_t high) {
  if (value < low || value > high) ThrowEngineError(kErrorOutOfRange, std::to_string(value));
  return value;
}

Value ReadSlotValue(const SlotFormat& format, std::span<const std::uint8_t> slot,
                    std::string_view name) {
  CheckSlot(format, slot.size());
  // A clear indicator means NULL before the type is looked at; types with no Value form reach the
  // default and raise 162 with the column's or type's name.
  if (NullByteClear(format, slot)) return Value();
  switch (format.type) {
    case ColumnType::kChar:
    case ColumnType::kString:
      return Value::String(AnsiToUtf16(ReadAnsiText(format, slot)));
    case ColumnType::kWideString:
      return Value::String(ReadWideText(format, slot));
    case ColumnType::kSmallInt:
      return Value::Integer(LoadInt16(slot));
    case ColumnType::kByte:
      return Value::Integer(slot[0]);
    case ColumnType::kBoolean:
      return Value::Integer(slot[0] != 0 ? 1 : 0);
    case ColumnType::kEnum:
      // Enum ordinal 0 and Link id 0 both read as NULL, so those stored zeros never appear as
      // Integer 0.
      return slot[0] == 0 ? Value() : Value::Integer(slot[0]);
    case ColumnType::kLongInt:
    case ColumnType::kRecordId:
      return Value::Integer(LoadInt32(slot));
    case ColumnType::kLink: {
      const std::int32_t id = LoadInt32(slot);
      return id == 0 ? Value() : Value::Integer(id);
    }
    case ColumnType::kHugeInt:
      return Value::Integer(LoadInt64(slot));
    case ColumnType::kFloat: {
      // A 6-byte Float is a Real48; otherwise the 8 little-endian bytes are copied bit for bit
      // into a double.
      if (format.data_width == 6)
        return Value::Real(Real48ToDouble(std::span<const std::uint8_t, 6>(slot.first<6>())));
      const std::uint64_t bits = LoadLittle(slot, 0, 8);
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return Value::Real(value);
    }
    case ColumnType::kDate: {
      // The empty date reads as NULL; a packed value that is no calendar date raises 137 with its
      // dd.mm.yyyy text.
      const std::int32_t packed = LoadInt32(slot);
      if (packed == kEmptyDate) return Value();
      const std::optional<std::int32_t> day = DayNumberFromPacked(packed);
      if (!day) ThrowEngineError(kErrorBadDate, DateText(packed));
      return Value::Date(*day);
    }
    case ColumnType::kTime:
      // Stored milliseconds become ticks; the 2-byte form is first turned from minutes into
      // milliseconds.
      return Value::Time(ReadTimeMilliseconds(format, slot) * kTicksPerMillisecond);
    case ColumnType::kTimeStamp:
      return Value::DateTime(ReadTimeStamp(slot));
    case ColumnType::kGuid:
      return Value::String(AsciiToUtf16(GuidText(ReadGuid(slot))));
    default:
      NotOfType(name, format.type);
  }
}

void WriteSlotValue(const SlotFormat& format, std::span<std::uint8_t> slot, const Value& value,
                    std::string_view name) {
  CheckSlot(format, slot.size());
  const ColumnType type = format.type;
  // Memo, Blob, WideMemo, Relation, Direct and HLine slots take no Value, NULL included; they
  // raise 162 before anything is written.
  if (type == ColumnType::kMemo || type == ColumnType::kBlob || type == ColumnType::kWideMemo ||
      type == ColumnType::kRelation || type == ColumnType::kDirect || type == ColumnType::kHLine)
    NotOfType(name, type);
  auto data = slot.first(static_cast<std::size_t>(format.data_width));
  // NULL zeroes the full width, data and indicator alike, so a NULL slot's bytes are all 0.
  if (value.is_null()) {
    std::fill(slot.begin(), slot.begin() + format.width(), 0);
    return;
  }
  switch (type) {
    case ColumnType::kChar:
    case ColumnType::kString:
      if (value.kind() != ValueKind::kString) Mismatch(value.kind(), type);
      WriteAnsiText(format, slot, Utf16ToAnsi(value.string()));
      break;
    case ColumnType::kWideString:
      if (value.kind() != ValueKind::kString) Mismatch(value.kind(), type);
      WriteWideText(format, slot, value.string());
      break;
    case ColumnType::kSmallInt:
      StoreLittle(data, 0,
                  static_cast<std::uint64_t>(Ranged(WholeNumber(value, type), -32768, 32767)), 2);
      break;
    case ColumnType::kByte:
      data[0] = static_cast<std::uint8_t>(Ranged(WholeNumber(value, type), 0, 255));
      break;
    case ColumnType::kBoolean:
      // Any nonzero whole number stores as 1; a Real is rounded first, so 0.4 stores 0 and 0.6
      // stores 1.
      data[0] = WholeNumber(value, type) != 0 ? 1 : 0;
      break;
    case ColumnType::kEnum:
      data[0] = static_cast<std::uint8_t>(Ranged(WholeNumber(value, type), 0, kMaxEnumValues));
      break;
    case ColumnType::kLongInt:
    case ColumnType::kRecordId:
    case ColumnType::kLink:
      StoreLittle(data, 0,
                  static_cast<std::uint64_t>(Ranged(WholeNumber(value, type),
                                                    std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max())),
                  4);
      break;
    case ColumnType::kHugeInt:
      StoreLittle(data, 0, static_cast<std::uint64_t>(WholeNumber(value, type)), 8);
      break;
    case ColumnType::kFloat: {
      double number;
      if (value.kind() == ValueKind::kInteger) {
        number = static_cast<double>(value.integer());
      } else if (value.kind() == ValueKind::kReal) {
        number = value.real();
      } else {
        Mismatch(value.kind(), type);
      }
      if (format.data_width == 6) {
        if (!DoubleToReal48(number, std::span<std::uint8_t, 6>(data.first<6>())))
          ThrowEngineError(kErrorOutOfRange, RealText(number));
      } else {
        std::uint64_t bits;
        std::memcpy(&bits, &number, sizeof bits);
        StoreLittle(data, 0, bits, 8);
      }
      break;
    }
    // A Date is packed from its day number (43 when it is no date of the years 1 to 9999); a
    // DateTime keeps only its packed date and drops the time.
    case ColumnType::kDate: {
      std::int32_t packed;
      if (value.kind() == ValueKind::kDate) {
        const std::optional<std::int32_t> converted = PackedFromDayNumber(value.day_number());
        if (!converted) ThrowEngineError(kErrorOutOfRange, std::to_string(value.day_number()));
        packed = *converted;
      } else if (value.kind() == ValueKind::kDateTime) {
        packed = value.date_time().date;
      } else {
        Mismatch(value.kind(), type);
      }
      StoreLittle(data, 0, static_cast<std::uint32_t>(packed), 4);
      break;
    }
    case ColumnType::kTime: {
      if (value.kind() != ValueKind::kTime) Mismatch(value.kind(), type);
      // Ticks become whole milliseconds; 0 up to a full day is accepted, so 24:00 fits. A 2-byte
      // slot keeps whole minutes only: 13:45:30, 49,530,000 ms, stores 825.
      const std::int64_t ms = value.time_ticks() / kTicksPerMillisecond;
      Ranged(ms, 0, kMsPerDay);
      if (format.data_width == 2) {
        StoreLittle(data, 0, static_cast<std::uint64_t>(ms / 60000), 2);
      } else {
        StoreLittle(data, 0, static_cast<std::uint64_t>(ms), 4);
      }
      break;
    }
    case ColumnType::kTimeStamp: {
      TimeStamp stamp;
      if (value.kind() == ValueKind::kDateTime) {
        stamp = value.date_time();
      } else if (value.kind() == ValueKind::kDate) {
        // A Date becomes a timestamp at midnight of that day.
        const std::optional<TimeStamp> converted = TimeStampFromDayNumber(value.day_number(), 0);
        if (!converted) ThrowEngineError(kErrorOutOfRange, std::to_string(value.day_number()));
        stamp = *converted;
      } else {
        Mismatch(value.kind(), type);
      }
      StoreLittle(data, kTimeStampDateOffset, static_cast<std::uint32_t>(stamp.date), 4);
      StoreLittle(data, kTimeStampTimeOffset, static_cast<std::uint32_t>(stamp.milliseconds), 4);
      break;
    }
    case ColumnType::kGuid: {
      if (value.kind() != ValueKind::kString) Mismatch(value.kind(), type);
      const std::optional<Guid> guid = ParseGuid(Utf16ToAnsi(value.string()));
      if (!guid) ThrowEngineError(kErrorBadNumber, Utf16ToUtf8(value.string()));
      std::copy(guid->begin(), guid->end(), data.begin());
      break;
    }
    default:
      NotOfType(name, type);
  }
  // Each check above raises before a byte of the slot is written, so a failed write leaves the
  // slot as it was; only a completed write marks it non-NULL.
  if (format.null_indicator) slot[static_cast<std::size_t>(format.data_width)] = 1;
}

// Text into a slot. key_text accepts the words key texts use for Boolean true.
void WriteSlotFromText(const SlotFormat& format, std::span<std::uint8_t> slot,
                       std::u16string_view text, const EnumColumnDef* enum_column,
                       std::string_view name, bool key_text) {
  const ColumnType type = format.type;
  // WideString text is stored unchanged through WriteSlotValue; every other type is first reduced
  // to Windows-1252, with '?' for characters it lacks.
  if (type == ColumnType::kWideString) {
    WriteSlotValue(format, slot, Value::String(std::u16string(text)), name);
    return;
  }
  const std::string ansi = Utf16ToAnsi(text);
  // Char and String take the text untrimmed and mark the slot non-NULL even for an empty text,
  // unlike the types below.
  if (type == ColumnType::kChar || type == ColumnType::kString) {
    CheckSlot(format, slot.size());
    WriteAnsiText(format, slot, ansi);
    if (format.null_indicator) slot[static_cast<std::size_t>(format.data_width)] = 1;
    return;
  }
  // Leading and trailing blanks are ignored; a text that is empty after trimming leaves value
  // NULL, which zeroes the slot.
  const std::string_view trimmed = TrimBlanks(ansi);
  // Parse failures raise the type's error number (46, 137, 140 or 158) with the original text.
  const auto fail = [&](int number) { ThrowEngineError(number, Utf16ToUtf8(text)); };
  Value value;
  if (!trimmed.empty()) {
    switch (type) {
      case ColumnType::kSmallInt:
      case ColumnType::kByte:
      case ColumnType::kLongInt:
      case ColumnType::kRecordId:
      case ColumnType::kLink:
      case ColumnType::kHugeInt: {
        const std::optional<std::int64_t> number = ParseInteger(trimmed);
        if (!number) fail(kErrorBadNumber);
        value = Value::Integer(*number);
        break;
      }
      case ColumnType::kBoolean: {
        bool truth = ParseBoolean(trimmed);
        // ParseBoolean takes only "true" in any case; a key text also counts as true when its
        // first character is one of J, j, Y, y, T, t or 1. Any other text is false, never an
        // error.
        if (key_text && !truth)
          truth = std::string_view("JjYyTt1").find(trimmed[0]) != std::string_view::npos;
        value = Value::Integer(truth ? 1 : 0);
        break;
      }
      case ColumnType::kEnum: {
        // With an enum definition the ordinal comes from its names; without one, a single byte
        // from 1 to kMaxEnumValues is itself the ordinal, a decimal number is range-checked (43
        // outside 0..kMaxEnumValues), and any other text gives 0.
        int ordinal = 0;
        if (enum_column != nullptr) {
          ordinal = enum_column->OrdinalOf(ansi);
        } else if (ansi.size() == 1 && ansi[0] >= 1 && ansi[0] <= kMaxEnumValues) {
          ordinal = ansi[0];
        } else if (std::optional<std::int64_t> number = ParseInteger(trimmed)) {
          ordinal = static_cast<int>(Ranged(*number, 0, kMaxEnumValues));
        }
        value = Value::Integer(ordinal);
        break;
      }
      case ColumnType::kFloat: {
        const std::optional<double> number = ParseReal(trimmed);
        if (!number) fail(kErrorBadNumber);
        value = Value::Real(*number);
        break;
      }
      case ColumnType::kDate: {
        const std::optional<std::int32_t> packed = ParseDate(trimmed);
        if (!packed) fail(kErrorBadDate);
        // A date is passed on as a DateTime at midnight; the Date branch of WriteSlotValue then
        // keeps only its packed date.
        value = Value::DateTime(TimeStamp{*packed, 0});
        break;
      }
      case ColumnType::kTime: {
        const std::optional<std::int32_t> ms = ParseTime(trimmed);
        if (!ms) fail(kErrorBadTime);
        value = Value::Time(*ms * kTicksPerMillisecond);
        break;
      }
      case ColumnType::kTimeStamp: {
        const std::optional<TimeStamp> stamp = ParseTimeStamp(trimmed);
        if (!stamp) fail(kErrorBadTimeStamp);
        value = Value::DateTime(*stamp);
        break;
      }
      // The text is validated here and stored as a String, which WriteSlotValue parses again into
      // the 16 bytes.
      case ColumnType::kGuid:
        if (!ParseGuid(trimmed)) fail(kErrorBadNumber);
        value = Value::String(AsciiToUtf16(trimmed));
        break;
      default:
        NotOfType(name, type);
    }
  }
  // NULL when the text was blank; otherwise the parsed value is range-checked and stored as
  // WriteSlotValue does.
  WriteSlotValue(format, slot, value, name);
}

// ---------------------------------------------------------------------------------------
// Key texts

std::u16string GreatestKeyText(const SlotFormat& format) {
  // The text BuildSearchKey puts into a missing key part when the bound needs the top of the
  // range: a fixed high text per type, or for text types a full-capacity run of one high character
  // (254, or 0xFFFF for wide text). Types without an entry give the empty text.
  switch (format.type) {
    case ColumnType::kChar:
      return std::u16string(1, char16_t{254});
    case ColumnType::kString:
      return std::u16string(static_cast<std::size_t>(StringCapacity(format.data_width)),
                            char16_t{254});
    case ColumnType::kWideString:
      return std::u16string(static_cast<std::size_t>(WideCapacity(format.data_width)),
                            char16_t{0xFFFF});
    case ColumnType::kSmallInt:
      return u"32767";
    case ColumnType::kFloat:
      return u"9999999999999999";
    case ColumnType::kByte:
      return u"255";
    case ColumnType::kBoolean:
      return u"J";
    case ColumnType::kDate:
    case ColumnType::kTimeStamp:
      return u"1.1.3000";
    case ColumnType::kEnum:
      return std::u16string(1, char16_t{15});
    case ColumnType::kRecordId:
    case ColumnType::kLink:
    case ColumnType::kLongInt:
      return u"2147483647";
    case ColumnType::kTime:
      return u"23:59";
    case ColumnType::kHugeInt:
      return u"9223372036854775807";
    case ColumnType::kGuid:
      return u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}";
    default:
      return {};
  }
}

std::u16string LeastKeyText(const SlotFormat& format) {
  // The bottom-of-range counterpart, given only for the signed number types; for the other number,
  // date and time types the empty text writes a zeroed NULL slot, and for Char and String an empty
  // non-NULL text.
  switch (format.type) {
    case ColumnType::kSmallInt:
      return u"-32768";
    case ColumnType::kFloat:
      return u"-9999999999999999";
    case ColumnType::kLongInt:
      return u"-2147483648";
    case ColumnType::kHugeInt:
      return u"-9223372036854775808";
    default:
      return {};
  }
}

// The parts of a key text, at most max_parts.
std::vector<std::u16string_view> SplitKeyText(std::u16string_view text, char16_t separator,
                                              std::size_t max_parts) {
  // Splits off at most max_parts parts, skipping the leading blanks of each; text after the last
  // wanted part is dropped. With ';' as separator, "Smith;(A;B);3" gives "Smith", "A;B" and "3",
  // and an empty text gives no parts.
  std::vector<std::u16string_view> parts;
  std::size_t pos = 0;
  while (parts.size() < max_parts && pos <= text.size() && !text.empty()) {
    while (pos < text.size() && text[pos] == u' ') ++pos;
    std::size_t next_separator;
    // A part that starts with '(' runs to the next ')', so it may hold the separator; text between
    // ')' and the next separator is ignored, and an unclosed '(' takes the rest of the text.
    if (pos < text.size() && text[pos] == u'(') {
      const std::size_t close = text.find(u')', pos + 1);
      if (close == std::u16string_view::npos) {
        parts.push_back(text.substr(pos + 1));
        break;
      }
      parts.push_back(text.substr(pos + 1, close - pos - 1));
      next_separator = text.find(separator, close + 1);
    } else {
      next_separator = text.find(separator, pos);
      parts.push_back(text.substr(pos, next_separator == std::u16string_view::npos
                                           ? std::u16string_view::npos
                                           : next_separator - pos));
    }
    if (next_separator == std::u16string_view::npos) break;
    pos = next_separator + 1;
  }
  return parts;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Dates

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1–12 has 0 days, which makes PackDate reject every day of it.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<std::int32_t> PackDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return std::nullopt;
  // Packs the day into bits 0–4, the month into bits 5–8 and the year above: 15 March 2024 is
  // 2024·512 + 3·32 + 15 = 1,036,399. With month below 16 and day below 32, packed numbers sort in
  // calendar order.
  return year * 512 + month * 32 + day;
}

CalendarDate UnpackDate(std::int32_t packed) {
  // Undoes PackDate for valid values: 1,036,399 / 512 = 2024, (1,036,399 / 32) % 16 = 3 and
  // 1,036,399 % 32 = 15.
  return CalendarDate{packed / 512, (packed / 32) % 16, packed % 32};
}

bool IsValidPackedDate(std::int32_t packed) {
  const CalendarDate date = UnpackDate(packed);
  // A packed value is a date only when it survives the round trip, which rejects fields such as
  // day 0, 30 February or year 0.
  return PackDate(date.year, date.month, date.day) == packed;
}

std::int32_t DayNumber(const CalendarDate& date) {
  if (date.month < 1 || date.month > 12) return 0;
  const int y = date.year;
  const int leap_day = date.month > 2 && IsLeapYear(y) ? 1 : 0;
  // Starts from 365·y plus the leap days of the years before y plus 1, then adds the days of the
  // earlier months, a leap day after February in a leap year, and the day of the month; 1 January
  // of year 1 gives 365 + 1 + 1 = 367. A month outside 1–12 gives 0.
  return 365 * y + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400 + 1 +
         kDaysBeforeMonth[date.month - 1] + leap_day + date.day;
}

std::optional<std::int32_t> DayNumberFromPacked(std::int32_t packed) {
  // The empty date maps to day 0, and PackedFromDayNumber maps 0 back; any other invalid packed
  // value gives nullopt.
  if (packed == kEmptyDate) return 0;
  if (!IsValidPackedDate(packed)) return std::nullopt;
  return DayNumber(UnpackDate(packed));
}

std::optional<std::int32_t> PackedFromDayNumber(std::int32_t day_number) {
  if (day_number == 0) return kEmptyDate;
  if (day_number < kFirstDayNumber) return std::nullopt;
  int year, month, day;
  // Day 367 becomes −719162 days from 1970, which is 1 January of year 1; PackDate rejects results
  // past year 9999.
  CivilFromUnixDays(static_cast<std::int64_t>(day_number) - kFirstDayNumber - kDaysYearOneToUnix,
                    year, month, day);
  return PackDate(year, month, day);
}

// ---------------------------------------------------------------------------------------
// Times and timestamps

int CompareTimeStamps(TimeStamp a, TimeStamp b) {
  if (a.milliseconds < 0 || a.milliseconds >= kMillisecondsPerDay || b.milliseconds < 0 ||
      b.milliseconds >= kMillisecondsPerDay)
    ThrowEngineError(kErrorException, "Invalid time stamp in CompareTimeStamps");
  // Packed dates compare as plain numbers because PackDate's layout keeps calendar order; a time
  // outside [0, a day) on either side raises 123 first.
  if (a.date != b.date) return Sign(a.date, b.date);
  return Sign(a.milliseconds, b.milliseconds);
}

std::optional<TimeStamp> TimeStampFromDayNumber(std::int32_t day_number,
                                                std::int64_t milliseconds) {
  // Adds milliseconds to a day number with carry in both directions: day 740000 with 86,400,005 ms
  // gives day 740001 at 5 ms, and with -1 ms gives day 739999 at 86,399,999 ms. A result on day 0
  // yields the empty date with its time.
  const std::int64_t total = static_cast<std::int64_t>(day_number) * kMsPerDay + milliseconds;
  const std::int64_t day = FloorDiv(total, kMsPerDay);
  if (day < 0 || day > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  const std::optional<std::int32_t> packed = PackedFromDayNumber(static_cast<std::int32_t>(day));
  if (!packed) return std::nullopt;
  return TimeStamp{*packed, static_cast<std::int32_t>(total - day * kMsPerDay)};
}

std::optional<std::int64_t> TimeStampTotalMilliseconds(TimeStamp value) {
  if (value.milliseconds < 0 || value.milliseconds >= kMillisecondsPerDay) return std::nullopt;
  const std::optional<std::int32_t> day = DayNumberFromPacked(value.date);
  if (!day) return std::nullopt;
  // A timestamp as one count of milliseconds from day 0; a bad time or date gives nullopt, which
  // TimeStampDifference and AddToTimeStamp pass on.
  return static_cast<std::int64_t>(*day) * kMsPerDay + value.milliseconds;
}

std::optional<std::int64_t> TimeStampDifference(TimeStamp a, TimeStamp b) {
  const std::optional<std::int64_t> left = TimeStampTotalMilliseconds(a);
  const std::optional<std::int64_t> right = TimeStampTotalMilliseconds(b);
  if (!left || !right) return std::nullopt;
  return *left - *right;
}

std::optional<TimeStamp> AddToTimeStamp(TimeStamp value, double amount, TimeUnit unit,
                                        Rounding rounding) {
  // Millisecond factors indexed by the TimeUnit value, so their order must follow that enum's
  // order.
  static constexpr double kUnitMs[] = {1.0, 1000.0, 60000.0, 3600000.0, 86400000.0};
  const std::optional<std::int64_t> total = TimeStampTotalMilliseconds(value);
  if (!total) return std::nullopt;
  // The amount is scaled to milliseconds and rounded as asked; any Rounding other than kUp and
  // kDown rounds halves away from zero. With the hour factor, adding 1 to 31.01.2024 23:30 adds
  // 3,600,000 ms and lands on 01.02.2024 00:30.
  const double delta = amount * kUnitMs[static_cast<int>(unit)];
  double whole;
  switch (rounding) {
    case Rounding::kUp:
      whole = std::ceil(delta);
      break;
    case Rounding::kDown:
      whole = std::floor(delta);
      break;
    default:
      whole = std::round(delta);
      break;
  }
  // More than the whole calendar is never a timestamp.
  if (!std::isfinite(whole) || std::fabs(whole) > 4e14) return std::nullopt;
  const std::int64_t sum = *total + static_cast<std::int64_t>(whole);
  const std::int64_t day = FloorDiv(sum, kMsPerDay);
  // Results before 1 January of year 1 are rejected here, results after year 9999 by PackDate
  // inside TimeStampFromDayNumber.
  if (day < kFirstDayNumber) return std::nullopt;
  return TimeStampFromDayNumber(static_cast<std::int32_t>(day), sum - day * kMsPerDay);
}

std::optional<TimeStamp> TimeStampFromDateTime(platform::DateTime value, bool round_to_seconds) {
  // The platform value counts days, fractions included, from 30.12.1899; it is rounded to whole
  // milliseconds and bounded before the int64 conversion. A value of 1.5 gives day 1 at 43,200,000
  // ms, engine day 693961, which is 31.12.1899 12:00.
  const double ms_double = std::round(value.days * static_cast<double>(kMsPerDay));
  if (!std::isfinite(ms_double) || std::fabs(ms_double) > 1e15) return std::nullopt;
  auto total = static_cast<std::int64_t>(ms_double);
  std::int64_t day = FloorDiv(total, kMsPerDay);
  std::int64_t ms = total - day * kMsPerDay;
  // Rounds halves up to a whole second: 23:59:59.600 becomes 86,400,000 ms, which
  // TimeStampFromDayNumber carries into 00:00:00 of the next day.
  if (round_to_seconds) ms = (ms + 500) / 1000 * 1000;
  day += kDateTimeEpochDayNumber;
  if (day < kFirstDayNumber || day > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return TimeStampFromDayNumber(static_cast<std::int32_t>(day), ms);
}

std::optional<platform::DateTime> DateTimeFromTimeStamp(TimeStamp value) {
  if (value.milliseconds < 0 || value.milliseconds >= kMillisecondsPerDay) return std::nullopt;
  const std::optional<std::int32_t> day = DayNumberFromPacked(value.date);
  if (!day) return std::nullopt;
  // The engine day less 366 is the system's count from day 1, held at 1 or more, so the empty date
  // (day 0) yields day 1 of that count; subtracting 693594 then measures from 30.12.1899, the
  // inverse of TimeStampFromDateTime.
  const std::int32_t system_day = std::max(*day - kSystemTimeStampOffset, 1);
  return platform::DateTime{static_cast<double>(system_day - kSystemTimeStampEpoch) +
                            value.milliseconds / static_cast<double>(kMsPerDay)};
}

// ---------------------------------------------------------------------------------------
// Text forms

std::string DateText(std::int32_t packed) {
  if (packed == kEmptyDate) return {};
  const CalendarDate date = UnpackDate(packed);
  char buffer[40];
  // Zero-padded "dd.mm.yyyy": 1,036,399 gives "15.03.2024", and the empty date gives the empty
  // text.
  std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", date.day, date.month, date.year);
  return buffer;
}

std::optional<std::int32_t> ParseDate(std::string_view text) {
  if (text.empty()) return kEmptyDate;
  // The separator is '.' when the text has one, else '/', else '-'; a text that mixes separators
  // then fails to match.
  char separator = '-';
  if (text.find('.') != std::string_view::npos) {
    separator = '.';
  } else if (text.find('/') != std::string_view::npos) {
    separator = '/';
  }
  int numbers[3];
  int digits[3];
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != separator) return std::nullopt;
      ++pos;
    }
    const std::optional<int> number = ReadDigits(text, pos, 4, &digits[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  if (pos != text.size()) return std::nullopt;
  // day.month.year, month/day/year, year-month-day
  int year_index = 2;
  int month_index = 1;
  int day_index = 0;
  if (separator == '/') {
    month_index = 0;
    day_index = 1;
  } else if (separator == '-') {
    year_index = 0;
    day_index = 2;
  }
  int year = numbers[year_index];
  // Years of one or two digits fall in 2000–2029 below 30 and in 1900–1999 otherwise: "5.3.24" is
  // 5 March 2024, "3/5/99" is 5 March 1999 (month first), and "2024-03-05" is read year first.
  if (digits[year_index] <= 2) year += year < 30 ? 2000 : 1900;
  return PackDate(year, numbers[month_index], numbers[day_index]);
}

std::string TimeText(std::int32_t milliseconds, int precision) {
  // Negative times print as zero; precision keeps hours, minutes, seconds and milliseconds in that
  // order, clamped to 1–4 fields, so 49,530,000 ms at precision 3 prints "13:45:30".
  const std::int32_t ms = std::max(milliseconds, 0);
  precision = std::clamp(precision, 1, 4);
  std::string text = Format2(ms / 3600000);
  if (precision >= 2) text += ":" + Format2(ms / 60000 % 60);
  if (precision >= 3) text += ":" + Format2(ms / 1000 % 60);
  if (precision >= 4) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, ".%03d", ms % 1000);
    text += buffer;
  }
  return text;
}

std::optional<std::int32_t> ParseTime(std::string_view text) {
  std::size_t pos = 0;
  // Accepts hours, then optional ":minutes", ":seconds" and up to three fraction digits after '.',
  // each field of one or two digits, then optionally blanks and AM or PM in any case.
  const std::optional<int> hours = ReadDigits(text, pos, 2);
  if (!hours) return std::nullopt;
  int minutes = 0, seconds = 0, fraction = 0;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    const std::optional<int> value = ReadDigits(text, pos, 2);
    if (!value) return std::nullopt;
    minutes = *value;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      const std::optional<int> second_value = ReadDigits(text, pos, 2);
      if (!second_value) return std::nullopt;
      seconds = *second_value;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::optional<int> fraction_value = ReadDigits(text, pos, 3);
        if (!fraction_value) return std::nullopt;
        fraction = *fraction_value;
      }
    }
  }
  int hour = *hours;
  if (pos < text.size()) {
    // A 12-hour time: a blank, then AM or PM.
    if (text[pos] != ' ') return std::nullopt;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    const std::string_view suffix = text.substr(pos);
    if (suffix.size() != 2 || (suffix[1] != 'M' && suffix[1] != 'm')) return std::nullopt;
    const bool pm = suffix[0] == 'P' || suffix[0] == 'p';
    if (!pm && suffix[0] != 'A' && suffix[0] != 'a') return std::nullopt;
    if (hour < 1 || hour > 12) return std::nullopt;
    // 12 AM becomes hour 0, 12 PM stays 12 and other PM hours gain 12: "7:05 PM" is (19·60 +
    // 5)·60·1000 = 68,700,000 ms.
    if (hour == 12) hour = 0;
    if (pm) hour += 12;
  }
  // 24:00 with no seconds or fraction is allowed and yields 86,400,000 ms, a full day;
  // ParseTimeStamp turns it into the start of the next day.
  const bool midnight_end = hour == 24 && minutes == 0 && seconds == 0 && fraction == 0;
  if ((hour > 23 && !midnight_end) || minutes > 59 || seconds > 59) return std::nullopt;
  return ((hour * 60 + minutes) * 60 + seconds) * 1000 + fraction;
}

std::string TimeStampText(TimeStamp value, int precision) {
  // A timestamp with the empty date and no time prints as the empty text; otherwise date and time
  // are joined by '_', the separator ParseTimeStamp looks for first.
  if (value.date == kEmptyDate && value.milliseconds == 0) return {};
  return DateText(value.date) + "_" + TimeText(value.milliseconds, precision);
}

std::optional<TimeStamp> ParseTimeStamp(std::string_view text) {
  if (text.empty()) return TimeStamp{};
  // The platform's date-time parser gets the first try; only texts it rejects go through the rules
  // below.
  if (std::optional<platform::DateTime> system = platform::ParseDateTime(text))
    return TimeStampFromDateTime(*system);
  // Date and time are split at '_' when present, else at the first blank.
  std::size_t split = text.find('_');
  if (split == std::string_view::npos) split = text.find(' ');
  const std::string_view first = text.substr(0, split);
  if (first.find(':') != std::string_view::npos) {
    // A text that starts with its time is a time of 30 December 1899.
    const std::optional<std::int32_t> ms = ParseTime(text);
    if (!ms || *ms >= kMillisecondsPerDay) return std::nullopt;
    return TimeStamp{*PackDate(1899, 12, 30), *ms};
  }
  const std::optional<std::int32_t> date = ParseDate(first);
  if (!date) return std::nullopt;
  if (split == std::string_view::npos) return TimeStamp{*date, 0};
  const std::optional<std::int32_t> ms = ParseTime(text.substr(split + 1));
  if (!ms) return std::nullopt;
  if (*ms >= kMillisecondsPerDay) {
    // 24:00:00 is the first moment of the next day.
    const std::optional<std::int32_t> day = DayNumberFromPacked(*date);
    // The empty date cannot carry 24:00 into a next day and is rejected.
    if (!day || *day == 0) return std::nullopt;
    return TimeStampFromDayNumber(*day, *ms);
  }
  return TimeStamp{*date, *ms};
}

std::string DisplayDateText(std::int32_t packed) {
  if (packed == kEmptyDate) return {};
  const CalendarDate date = UnpackDate(packed);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
  return buffer;
}

// Same fields as TimeText, but the hours are not zero-padded: 7:05 at precision 2 prints "7:05",
// and 49,530,000 ms at precision 4 prints "13:45:30.000".
std::string DisplayTimeText(std::int32_t milliseconds, int precision) {
  const std::int32_t ms = std::max(milliseconds, 0);
  precision = std::clamp(precision, 1, 4);
  std::string text = std::to_string(ms / 3600000);
  if (precision >= 2) text += ":" + Format2(ms / 60000 % 60);
  if (precision >= 3) text += ":" + Format2(ms / 1000 % 60);
  if (precision >= 4) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, ".%03d", ms % 1000);
    text += buffer;
  }
  return text;
}

std::string DisplayTimeStampText(TimeStamp value, int precision) {
  // The ISO date and the display time joined by a blank, e.g. "2024-03-15 13:45:30.000" at
  // precision 4.
  return DisplayDateText(value.date) + " " + DisplayTimeText(value.milliseconds, precision);
}

std::string BooleanText(bool value) { return value ? "True" : "False"; }

bool ParseBoolean(std::string_view text) {
  // Only "true" in any letter case is true; every other text, including "1" or "yes", is false
  // rather than an error.
  return text.size() == 4 && (text[0] == 'T' || text[0] == 't') &&
         (text[1] == 'R' || text[1] == 'r') && (text[2] == 'U' || text[2] == 'u') &&
         (text[3] == 'E' || text[3] == 'e');
}

std::string GuidText(const Guid& value) {
  const std::span<const std::uint8_t> bytes(value);
  char buffer[40];
  // The three little-endian fields print as fixed-width upper-case hex numbers and the Data4 bytes
  // in stored order, inside braces: 38 characters in all.
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(LoadLittle(bytes, kGuidData1Offset, 4)),
                static_cast<unsigned>(LoadLittle(bytes, kGuidData2Offset, 2)),
                static_cast<unsigned>(LoadLittle(bytes, kGuidData3Offset, 2)), value[8], value[9],
                value[10], value[11], value[12], value[13], value[14], value[15]);
  return buffer;
}

std::optional<Guid> ParseGuid(std::string_view text) {
  // {8-4-4-4-12}: the hex digit positions and the values they fill.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  // Requires exactly 38 characters with braces at both ends, dashes at positions 9, 14, 19 and 24
  // and hex digits elsewhere; the 32 digits are collected without the dashes.
  std::string digits;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash_position = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash_position) {
      if (text[i] != '-') return std::nullopt;
    } else {
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
      digits += text[i];
    }
  }
  auto hex = [&](std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    // The digits were validated above and count is at most 8, so from_chars consumes them all and
    // the value fits 64 bits.
    std::from_chars(digits.data() + at, digits.data() + at + count, value, 16);
    return value;
  };
  Guid guid{};
  const std::span<std::uint8_t> bytes(guid);
  StoreLittle(bytes, kGuidData1Offset, hex(0, 8), 4);
  StoreLittle(bytes, kGuidData2Offset, hex(8, 4), 2);
  StoreLittle(bytes, kGuidData3Offset, hex(12, 4), 2);
  for (std::size_t i = 0; i < 8; ++i)
    guid[kGuidData4Offset + i] = static_cast<std::uint8_t>(hex(16 + 2 * i, 2));
  return guid;
}

std::string RealText(double value) {
  char buffer[40];
  // Up to 15 significant digits in %G form with ',' as decimal separator: 0.5 gives "0,5" and 1e20
  // gives "1E+20".
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  std::string text = buffer;
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::optional<double> ParseReal(std::string_view text) {
  std::string normalized;
  std::size_t pos = 0;
  // The leading sign is handled here because from_chars takes no '+'; the digits may contain one
  // '.' or ',' as decimal separator, normalized to '.'.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    if (text[pos] == '-') normalized += '-';
    ++pos;
  }
  bool digits = false;
  bool separator = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (IsDigit(c)) {
      digits = true;
      normalized += c;
    } else if ((c == '.' || c == ',') && !separator) {
      separator = true;
      normalized += '.';
    } else {
      break;
    }
  }
  if (!digits) return std::nullopt;
  // An 'e' or 'E' must be followed by digits, optionally signed: "-1,5e3" becomes "-1.5e3" and
  // parses as -1500. Trailing text, no digits, or an overflowing or infinite result give nullopt.
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    normalized += 'e';
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) normalized += text[pos++];
    const std::size_t exponent_start = pos;
    while (pos < text.size() && IsDigit(text[pos])) normalized += text[pos++];
    if (pos == exponent_start) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  double value = 0;
  const auto result =
      std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
  if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  // One leading '+' is dropped because from_chars rejects it; "++5", blanks, trailing characters
  // and values beyond 64 bits give nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------------------------------
// Character sets

std::uint8_t OemToAnsi(std::uint8_t c) { return kOemToAnsi.to[c]; }
std::uint8_t AnsiToOem(std::uint8_t c) { return kAnsiToOem.to[c]; }

// Byte for byte through the compile-time table, so the length never changes.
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
    // A valid surrogate pair is consumed whole and becomes one '?', as does any code point
    // Windows-1252 lacks.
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
    // Malformed UTF-8 decodes as U+FFFD, which Windows-1252 lacks, so it becomes '?' as well.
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
    // Code points above U+FFFF become a surrogate pair: U+1F600 gives D83D DE00.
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
      // An unpaired surrogate is written as U+FFFD (EF BF BD), so the output is always valid
      // UTF-8.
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
  // Latin-1 lower-case letters lie 32 above their capitals, except byte 0xF7; bytes not covered,
  // 0xDF among them, are returned unchanged.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<std::uint8_t>(c - 32);
  return c;
}

// Simple upper-case mapping of the Latin, Greek and Cyrillic letters.
char16_t Utf16ToUpper(char16_t c) {
  auto minus = [c](int n) { return static_cast<char16_t>(c - n); };
  // Folds by ranges rather than tables: ASCII and Latin-1 by subtracting 32, Latin Extended-A and
  // similar blocks by pairs in which one parity is lower case (U+0101 gives U+0100, U+013A gives
  // U+0139), Greek and Cyrillic by fixed offsets; anything outside these ranges is returned
  // unchanged.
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
  // Cyrillic U+0430–U+044F lie 32 above their capitals (U+0436 gives U+0416), U+0450–U+045F lie 80
  // above theirs.
  if (c >= 0x0450 && c <= 0x045F) return minus(80);
  if ((c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) ||
      (c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF))
    return c % 2 == 1 ? minus(1) : c;
  if (c >= 0xFF41 && c <= 0xFF5A) return minus(32);
  return c;
}

// ---------------------------------------------------------------------------------------
// String comparison

int CompareAnsi(std::string_view a, std::string_view b, std::uint32_t options) {
  return CompareBuiltin<AnsiTraits, char>(a, b, options);
}

int CompareWide(std::u16string_view a, std::u16string_view b, std::uint32_t options) {
  return CompareBuiltin<WideTraits, char16_t>(a, b, options);
}

int CompareOem(std::string_view a, std::string_view b, std::uint32_t options) {
  // Both code page 850 texts are converted to Windows-1252 and compared by the built-in rules.
  return CompareAnsi(OemToAnsi(a), OemToAnsi(b), options);
}

LanguageDriver::LanguageDriver(std::string name, platform::DynamicLibrary library)
    : name_(std::move(name)), library_(std::move(library)) {}

std::unique_ptr<LanguageDriver> LanguageDriver::Load(const std::string& directory,
                                                     const std::string& name) {
  // The name becomes part of a file name in directory and nothing else.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    ThrowEngineError(kErrorBadDriver, AnsiToUtf8(name));
  // The driver file is the directory, a '/' inserted only when the directory does not end in one,
  // then the driver file prefix and the name.
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path += '/';
  path += DB_LANG_DRIVER_FILE_PREFIX + name;

  // A file that does not open raises 138, as do a missing one of the three exported functions and
  // a version below DB_LANG_DRIVER_MIN_VERSION.
  platform::DynamicLibrary library = platform::DynamicLibrary::OpenTrusted(path);
  if (!library.is_open()) ThrowEngineError(kErrorBadDriver, AnsiToUtf8(name));
  const auto get_version = library.FindFunction<DbLangGetVersionFunction>("GetVersion");
  const auto compare_l = library.FindFunction<DbLangCompareStrLFunction>("CompareStrL");
  const auto compare_w = library.FindFunction<DbLangCompareStrWFunction>("CompareStrW");
  if (get_version == nullptr || compare_l == nullptr || compare_w == nullptr)
    ThrowEngineError(kErrorBadDriver, AnsiToUtf8(name));
  const std::int32_t version = get_version();
  if (version < DB_LANG_DRIVER_MIN_VERSION) ThrowEngineError(kErrorBadDriver, AnsiToUtf8(name));
  // A probe comparing "a" with "b" must return -1 or more from both functions, else 159; a driver
  // is returned only after every check has passed.
  if (compare_l("a", 1, "b", 1, 0) < -1 || compare_w(u"a", 1, u"b", 1, 0) < -1)
    ThrowEngineError(kErrorDriverTest, AnsiToUtf8(name));

  std::unique_ptr<LanguageDriver> driver(new LanguageDriver(name, std::move(library)));
  driver->version_ = version;
  driver->compare_l_ = compare_l;
  driver->compare_w_ = compare_w;
  return driver;
}

int LanguageDriver::Compare(std::string_view a, std::string_view b, std::uint32_t options) const {
  // Only the case and prefix options reach the driver, lengths are capped at INT32_MAX, and any
  // negative or positive result is reduced to -1 or 1.
  return SignOf(compare_l_(a.data(), ClampLength(a.size()), b.data(), ClampLength(b.size()),
                           options & (kCompareCaseSensitive | kComparePrefix)));
}

int LanguageDriver::Compare(std::u16string_view a, std::u16string_view b,
                            std::uint32_t options) const {
  return SignOf(compare_w_(a.data(), ClampLength(a.size()), b.data(), ClampLength(b.size()),
                           options & (kCompareCaseSensitive | kComparePrefix)));
}

Collation::Collation() = default;
Collation::~Collation() = default;
Collation::Collation(Collation&&) noexcept = default;
Collation& Collation::operator=(Collation&&) noexcept = default;

void Collation::UseDriver(const std::string& directory, std::string_view name) {
  // An empty name or "*" keeps the built-in comparison. A Collation loads at most one driver:
  // asking again for the same name keeps it, and a different name raises 147.
  if (name.empty() || name == "*") return;
  if (driver_ != nullptr) {
    if (driver_->name() != name) ThrowEngineError(kErrorOtherDriver, AnsiToUtf8(name));
    return;
  }
  driver_ = LanguageDriver::Load(directory, std::string(name));
}

int Collation::Compare(std::string_view a, std::string_view b, std::uint32_t options) const {
  // Without a driver the built-in Windows-1252 rules apply here and the UTF-16 rules in the
  // overload below.
  return driver_ != nullptr ? driver_->Compare(a, b, options) : CompareAnsi(a, b, options);
}

int Collation::Compare(std::u16string_view a, std::u16string_view b, std::uint32_t options) const {
  return driver_ != nullptr ? driver_->Compare(a, b, options) : CompareWide(a, b, options);
}

// ---------------------------------------------------------------------------------------
// Values

std::string_view ValueKindName(ValueKind kind) {
  // The column-type names each kind is stored as, used in codec messages; a value outside the
  // listed cases also gives "NULL".
  switch (kind) {
    case ValueKind::kNull:
      return "NULL";
    case ValueKind::kInteger:
      return "HugeInt";
    case ValueKind::kReal:
      return "Float";
    case ValueKind::kString:
      return "string";
    case ValueKind::kTime:
      return "Time";
    case ValueKind::kDate:
      return "Date";
    case ValueKind::kDateTime:
      return "TimeStamp";
  }
  return "NULL";
}

// Each factory starts from a default Value and sets the variant's alternative; Time and Date wrap
// their numbers in Ticks and Day so they remain alternatives apart from plain integers.
Value Value::Integer(std::int64_t value) {
  Value v;
  v.data_ = value;
  return v;
}

Value Value::Real(double value) {
  Value v;
  v.data_ = value;
  return v;
}

Value Value::String(std::u16string value) {
  Value v;
  v.data_ = std::move(value);
  return v;
}

Value Value::Time(std::int64_t ticks) {
  Value v;
  v.data_ = Ticks{ticks};
  return v;
}

Value Value::Date(std::int32_t day_number) {
  Value v;
  v.data_ = Day{day_number};
  return v;
}

Value Value::DateTime(TimeStamp value) {
  Value v;
  v.data_ = value;
  return v;
}

// Each accessor uses std::get, which throws std::bad_variant_access when the value holds another
// alternative.
std::int64_t Value::integer() const { return std::get<std::int64_t>(data_); }
double Value::real() const { return std::get<double>(data_); }
const std::u16string& Value::string() const { return std::get<std::u16string>(data_); }
std::int64_t Value::time_ticks() const { return std::get<Ticks>(data_).value; }
std::int32_t Value::day_number() const { return std::get<Day>(data_).value; }
TimeStamp Value::date_time() const { return std::get<TimeStamp>(data_); }

// ---------------------------------------------------------------------------------------
// Real48

double Real48ToDouble(std::span<const std::uint8_t, 6> bytes) {
  // The value is (1 + fraction / 2^39) · 2^(exponent − 129), negated when bit 39 of the stored 40
  // bits is set; exponent byte 0 gives 0.0 whatever the other bytes hold. Bytes 129, 0, 0, 0, 0, 0
  // decode to 1.0.
  const int exponent = bytes[kReal48ExponentOffset];
  if (exponent == 0) return 0.0;
  const std::uint64_t stored = LoadLittle(bytes, kReal48FractionOffset, 5);
  const std::uint64_t fraction = stored & ((std::uint64_t{1} << 39) - 1);
  const double magnitude =
      std::ldexp(1.0 + std::ldexp(static_cast<double>(fraction), -39), exponent - kReal48Bias);
  return (stored >> 39) != 0 ? -magnitude : magnitude;
}

bool DoubleToReal48(double value, std::span<std::uint8_t, 6> bytes) {
  if (!std::isfinite(value)) return false;
  std::uint8_t out[6] = {};
  if (value != 0.0) {
    int exponent = 0;
    // frexp gives f in [0.5, 1); 2f − 1 scaled by 2^39 and rounded is the fraction. For 1.0, f is
    // 0.5 with exponent 1, so the fraction is 0 and the biased exponent 1 − 1 + 129 = 129.
    const double fraction = std::frexp(std::fabs(value), &exponent);  // in [0.5, 1)
    auto mantissa = static_cast<std::uint64_t>(std::nearbyint(std::ldexp(2 * fraction - 1, 39)));
    int biased = exponent - 1 + kReal48Bias;  // 2 * fraction is in [1, 2)
    // Rounding can reach 2^39 when 2f rounds up to 2; the fraction then restarts at 0 one exponent
    // higher.
    if (mantissa == (std::uint64_t{1} << 39)) {
      mantissa = 0;
      ++biased;
    }
    // A biased exponent above 255 does not fit; WriteSlotValue turns the false result into 43.
    if (biased > 255) return false;
    // Magnitudes too small for exponent byte 1 leave out all zero, so they are stored as 0 and the
    // call still succeeds.
    if (biased >= 1) {
      if (value < 0) mantissa |= std::uint64_t{1} << 39;
      out[kReal48ExponentOffset] = static_cast<std::uint8_t>(biased);
      StoreLittle(out, kReal48FractionOffset, mantissa, 5);
    }
  }
  std::copy(std::begin(out), std::end(out), bytes.begin());
  return true;
}

// ---------------------------------------------------------------------------------------
// Slot codecs

Value ReadSlot(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  return ReadSlotValue(format, slot, {});
}

void WriteSlot(const SlotFormat& format, std::span<std::uint8_t> slot, const Value& value) {
  WriteSlotValue(format, slot, value, {});
}

// NULL by the indicator, or for Date, Memo, Enum, Link, Blob and WideMemo by a stored 0 in the
// first min(data_width, 4) bytes.
bool SlotIsNull(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  CheckSlot(format, slot.size());
  if (NullByteClear(format, slot)) return true;
  if (!UsesEmptyValueAsNull(format.type)) return false;
  return LoadLittle(slot, 0, std::min(format.data_width, 4)) == 0;
}

// A 4-byte little-endian reference at the start of the slot; a slot shorter than 4 bytes raises
// 123.
std::int32_t ReadReference(std::span<const std::uint8_t> slot) {
  if (slot.size() < 4) ThrowEngineError(kErrorException, "Record buffer too small for its column");
  return LoadInt32(slot);
}

void WriteReference(std::span<std::uint8_t> slot, std::int32_t reference) {
  if (slot.size() < 4) ThrowEngineError(kErrorException, "Record buffer too small for its column");
  StoreLittle(slot, 0, static_cast<std::uint32_t>(reference), 4);
}

// A cheap check of stored bytes: lengths within capacity, enum ordinals up to kMaxEnumValues, and
// no negative ids, times or timestamp fields. Types not listed always pass.
bool SlotIsPlausible(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  CheckSlot(format, slot.size());
  switch (format.type) {
    case ColumnType::kString: {
      const int prefix = StringPrefix(format.data_width);
      if (format.data_width < prefix) return false;
      return static_cast<int>(LoadLittle(slot, 0, prefix)) <= StringCapacity(format.data_width);
    }
    case ColumnType::kWideString:
      return format.data_width >= 2 && LoadInt16(slot) >= 0 &&
             LoadInt16(slot) <= WideCapacity(format.data_width);
    case ColumnType::kEnum:
      return slot[0] <= kMaxEnumValues;
    case ColumnType::kRecordId:
    case ColumnType::kLink:
      return LoadInt32(slot) >= 0;
    case ColumnType::kTime:
      return ReadTimeMilliseconds(format, slot) >= 0;
    case ColumnType::kTimeStamp:
      return LoadInt32(slot, kTimeStampDateOffset) >= 0 &&
             LoadInt32(slot, kTimeStampTimeOffset) >= 0;
    default:
      return true;
  }
}

int CompareSlots(const SlotFormat& format, std::span<const std::uint8_t> a,
                 std::span<const std::uint8_t> b, const Collation& collation,
                 std::uint32_t options) {
  CheckSlot(format, a.size());
  CheckSlot(format, b.size());
  const bool a_null = NullByteClear(format, a);
  const bool b_null = NullByteClear(format, b);
  // NULL sorts before every value, and two NULLs are equal.
  if (a_null || b_null) return a_null == b_null ? 0 : (a_null ? -1 : 1);
  switch (format.type) {
    case ColumnType::kChar:
    case ColumnType::kString: {
      const std::string left = ReadAnsiText(format, a);
      const std::string right = ReadAnsiText(format, b);
      // Level-1 text never goes through a language driver.
      return format.level == 1 ? CompareAnsi(left, right, options)
                               : collation.Compare(left, right, options);
    }
    case ColumnType::kWideString:
      return collation.Compare(ReadWideText(format, a), ReadWideText(format, b), options);
    case ColumnType::kSmallInt:
      return Sign(LoadInt16(a), LoadInt16(b));
    case ColumnType::kByte:
    case ColumnType::kBoolean:
    case ColumnType::kEnum:
      return Sign(a[0], b[0]);
    case ColumnType::kDate:
    case ColumnType::kMemo:
    case ColumnType::kRecordId:
    case ColumnType::kLink:
    case ColumnType::kBlob:
    case ColumnType::kLongInt:
    case ColumnType::kWideMemo:
      // Dates compare as packed numbers, which keeps calendar order; Memo, Blob and WideMemo
      // compare by their stored 4-byte numbers, not by their content.
      return Sign(LoadInt32(a), LoadInt32(b));
    case ColumnType::kHugeInt:
      return Sign(LoadInt64(a), LoadInt64(b));
    case ColumnType::kFloat:
      // Float goes through ReadSlot, so 6-byte Real48 and 8-byte doubles both compare by value.
      return Sign(ReadSlot(format, a).real(), ReadSlot(format, b).real());
    case ColumnType::kTime:
      return Sign(ReadTimeMilliseconds(format, a), ReadTimeMilliseconds(format, b));
    case ColumnType::kTimeStamp:
      // Raises 123 when either stored time lies outside [0, a day).
      return CompareTimeStamps(ReadTimeStamp(a), ReadTimeStamp(b));
    case ColumnType::kGuid: {
      // The order of the registry texts: Data1, Data2, Data3 as numbers, then Data4.
      for (const auto& [at, count] :
           {std::pair{kGuidData1Offset, 4}, std::pair{kGuidData2Offset, 2},
            std::pair{kGuidData3Offset, 2}}) {
        const int order = Sign(LoadLittle(a, at, count), LoadLittle(b, at, count));
        if (order != 0) return order;
      }
      // Data1–3 compared as numbers and then Data4 byte by byte give the same order as comparing
      // GuidText texts, since those are fixed-width upper-case hex.
      const int order = std::memcmp(a.data() + kGuidData4Offset, b.data() + kGuidData4Offset, 8);
      return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    default:
      // Types without a case here compare as equal.
      return 0;
  }
}

// The editing text of a slot in the forms WriteSlotFromText parses: dd.mm.yyyy dates, ','
// decimals, "True" or "False"; NULL, Enum 0 and Link 0 give the empty text.
std::u16string SlotText(const SlotFormat& format, std::span<const std::uint8_t> slot,
                        const EnumColumnDef* enum_column) {
  CheckSlot(format, slot.size());
  if (NullByteClear(format, slot)) return {};
  switch (format.type) {
    case ColumnType::kChar:
    case ColumnType::kString:
      return AnsiToUtf16(ReadAnsiText(format, slot));
    case ColumnType::kWideString:
      return ReadWideText(format, slot);
    case ColumnType::kBoolean:
      return AsciiToUtf16(BooleanText(slot[0] != 0));
    case ColumnType::kEnum:
      if (slot[0] == 0) return {};
      if (enum_column != nullptr) return AnsiToUtf16(enum_column->ValueName(slot[0]));
      return AsciiToUtf16(std::to_string(slot[0]));
    case ColumnType::kMemo:
    case ColumnType::kWideMemo:
      // Memo, WideMemo and Blob show only a marker word when their reference is nonzero, never
      // their content.
      return LoadInt32(slot) != 0 ? u"Memo" : u"";
    case ColumnType::kBlob:
      return LoadInt32(slot) != 0 ? u"Blob" : u"";
    case ColumnType::kLink:
      if (LoadInt32(slot) == 0) return {};
      return AsciiToUtf16(std::to_string(LoadInt32(slot)));
    case ColumnType::kSmallInt:
    case ColumnType::kByte:
    case ColumnType::kLongInt:
    case ColumnType::kRecordId:
    case ColumnType::kHugeInt:
      return AsciiToUtf16(std::to_string(ReadSlot(format, slot).integer()));
    case ColumnType::kFloat:
      return AsciiToUtf16(RealText(ReadSlot(format, slot).real()));
    case ColumnType::kDate:
      return AsciiToUtf16(DateText(LoadInt32(slot)));
    case ColumnType::kTime:
      return AsciiToUtf16(TimeText(ReadTimeMilliseconds(format, slot), format.time_precision));
    case ColumnType::kTimeStamp:
      return AsciiToUtf16(TimeStampText(ReadTimeStamp(slot)));
    case ColumnType::kGuid:
      return AsciiToUtf16(GuidText(ReadGuid(slot)));
    default:
      return {};
  }
}

void WriteSlotText(const SlotFormat& format, std::span<std::uint8_t> slot, std::u16string_view text,
                   const EnumColumnDef* enum_column) {
  WriteSlotFromText(format, slot, text, enum_column, {}, false);
}

namespace {

std::span<const std::uint8_t> ColumnSlot(const ColumnDef& column,
                                         std::span<const std::uint8_t> record) {
  // Cuts the column's bytes out of the record, raising 123 with the column's name when the offset
  // is negative or the slot reaches past the record.
  const auto end = static_cast<std::size_t>(column.offset() + column.width());
  if (column.offset() < 0 || end > record.size())
    ThrowEngineError(kErrorException,
                     "Record buffer too small for column " + AnsiToUtf8(column.name()));
  return record.subspan(static_cast<std::size_t>(column.offset()),
                        static_cast<std::size_t>(column.width()));
}

std::span<std::uint8_t> ColumnSlot(const ColumnDef& column, std::span<std::uint8_t> record) {
  const std::span<const std::uint8_t> checked =
      ColumnSlot(column, std::span<const std::uint8_t>(record));
  // The writable view reuses the const overload's check, then takes the same range from the
  // mutable record.
  return record.subspan(static_cast<std::size_t>(column.offset()), checked.size());
}

const EnumColumnDef* AsEnum(const ColumnDef& column) {
  // A column whose type is Enum must be an EnumColumnDef for this cast; other columns give
  // nullptr, and enum texts are then handled without names.
  return column.type() == ColumnType::kEnum ? static_cast<const EnumColumnDef*>(&column) : nullptr;
}

}  // namespace

Value ReadColumn(const ColumnDef& column, std::span<const std::uint8_t> record) {
  return ReadSlotValue(column.slot_format(), ColumnSlot(column, record), column.name());
}

void WriteColumn(const ColumnDef& column, std::span<std::uint8_t> record, const Value& value) {
  WriteSlotValue(column.slot_format(), ColumnSlot(column, record), value, column.name());
}

std::u16string ColumnText(const ColumnDef& column, std::span<const std::uint8_t> record) {
  return SlotText(column.slot_format(), ColumnSlot(column, record), AsEnum(column));
}

void WriteColumnText(const ColumnDef& column, std::span<std::uint8_t> record,
                     std::u16string_view text) {
  WriteSlotFromText(column.slot_format(), ColumnSlot(column, record), text, AsEnum(column),
                    column.name(), false);
}

// ---------------------------------------------------------------------------------------
// Key texts

SlotFormat KeyPartFormat(const KeyPart& part, const ColumnDef& column) {
  // Text columns other than Char may be indexed by a prefix: the data width becomes the key part's
  // length less the indicator byte, so a 10-byte part of a String with an indicator keeps 9 data
  // bytes, 8 characters.
  SlotFormat format = column.slot_format();
  if (IsTextType(column.type()) && column.type() != ColumnType::kChar)
    format.data_width = part.length - (format.null_indicator ? 1 : 0);
  return format;
}

namespace {

struct KeyPartLayout {
  SlotFormat format;
  bool descending = false;
  const ColumnDef* column = nullptr;  // nullptr for an expression key
};

// An expression key has one part built from its declared type and width; a column key has one part
// per column, each checked to exist and to match its declared length, else 98 with the key's text.
std::vector<KeyPartLayout> KeyLayout(const KeyDescription& key, const ColumnDefs& columns) {
  std::vector<KeyPartLayout> layout;
  if (key.is_expression()) {
    if (key.expression_width <= 0) ThrowEngineError(kErrorBadKey, AnsiToUtf8(key.expression));
    SlotFormat format;
    format.type = key.expression_type;
    format.data_width = key.expression_width;
    format.level = columns.level();
    // Width 2 gets precision 2, hours and minutes, matching the 2-byte Time form that holds
    // minutes; other widths show milliseconds.
    format.time_precision = key.expression_width == 2 ? 2 : 4;
    layout.push_back({format, false, nullptr});
    return layout;
  }
  for (const KeyPart& part : key.parts) {
    const ColumnDef* column = columns.column(part.column);
    if (column == nullptr) ThrowEngineError(kErrorBadKey, KeyDescriptionText(key, columns));
    const SlotFormat format = KeyPartFormat(part, *column);
    if (format.width() != part.length || format.data_width < 0)
      ThrowEngineError(kErrorBadKey, KeyDescriptionText(key, columns));
    layout.push_back({format, part.descending, column});
  }
  return layout;
}

}  // namespace

std::vector<std::uint8_t> BuildSearchKey(const KeyDescription& key, const ColumnDefs& columns,
                                         std::u16string_view text, char16_t separator,
                                         KeyBound bound, const LinkResolver& resolve_link) {
  // Text parts fill the key parts in order, each written as WriteSlotFromText would with key_text
  // set, and the slots are concatenated.
  const std::vector<KeyPartLayout> layout = KeyLayout(key, columns);
  const std::vector<std::u16string_view> given = SplitKeyText(text, separator, layout.size());
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const KeyPartLayout& part = layout[i];
    std::u16string part_text;
    if (i < given.size()) {
      part_text = given[i];
    } else {
      // A missing part takes the greatest text for an upper bound on an ascending part or a lower
      // bound on a descending one, and the least text otherwise.
      const bool greatest = (bound == KeyBound::kUpper) != part.descending;
      part_text = greatest ? GreatestKeyText(part.format) : LeastKeyText(part.format);
    }
    std::vector<std::uint8_t> slot(static_cast<std::size_t>(part.format.width()));
    const std::string_view name = part.column != nullptr ? std::string_view(part.column->name())
                                                         : std::string_view(key.expression);
    const std::string ansi = Utf16ToAnsi(part_text);
    // Link parts whose trimmed text is not a number are resolved to a record id through
    // resolve_link (46 when none is given); such a column must be a LinkColumnDef.
    if (part.format.type == ColumnType::kLink && part.column != nullptr &&
        !TrimBlanks(ansi).empty() && !ParseInteger(TrimBlanks(ansi))) {
      if (!resolve_link) ThrowEngineError(kErrorBadNumber, Utf16ToUtf8(part_text));
      const std::int32_t id =
          resolve_link(static_cast<const LinkColumnDef&>(*part.column), part_text);
      WriteSlotValue(part.format, slot, Value::Integer(id), name);
    } else {
      const EnumColumnDef* enum_column = part.column != nullptr ? AsEnum(*part.column) : nullptr;
      WriteSlotFromText(part.format, slot, part_text, enum_column, name, true);
    }
    bytes.insert(bytes.end(), slot.begin(), slot.end());
  }
  return bytes;
}

std::vector<std::uint8_t> BuildRecordKey(const KeyDescription& key, const ColumnDefs& columns,
                                         std::span<const std::uint8_t> record) {
  // Only column keys have a stored form in the record; an expression key raises 98.
  if (key.is_expression()) ThrowEngineError(kErrorBadKey, AnsiToUtf8(key.expression));
  std::vector<std::uint8_t> bytes;
  for (const KeyPartLayout& part : KeyLayout(key, columns)) {
    const std::span<const std::uint8_t> slot = ColumnSlot(*part.column, record);
    const SlotFormat stored = part.column->slot_format();
    // A part as wide as its column is copied byte for byte, null indicator included.
    if (part.format.width() == stored.width()) {
      bytes.insert(bytes.end(), slot.begin(), slot.end());
      continue;
    }
    // A text prefix: the stored bytes cut to the part, no conversion on the way.
    std::vector<std::uint8_t> cut(static_cast<std::size_t>(part.format.width()), 0);
    if (part.format.type == ColumnType::kWideString) {
      WriteWideText(part.format, cut, ReadWideText(stored, slot));
    } else {
      SlotFormat raw = stored;
      // With a level other than 1, neither ReadAnsiText nor WriteAnsiText converts code pages, so
      // the stored bytes are cut to the prefix as they are.
      raw.level = kMaxTableLevel;  // the bytes as they are, whatever the code page
      SlotFormat raw_part = part.format;
      raw_part.level = kMaxTableLevel;
      WriteAnsiText(raw_part, cut, ReadAnsiText(raw, slot));
    }
    // The cut part keeps the column's null flag, as 0 or 1, in its last byte.
    if (part.format.null_indicator)
      cut.back() = slot[static_cast<std::size_t>(stored.data_width)] != 0 ? 1 : 0;
    bytes.insert(bytes.end(), cut.begin(), cut.end());
  }
  return bytes;
}

int CompareKeys(const KeyDescription& key, const ColumnDefs& columns,
                std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                const Collation& collation) {
  // Parts are compared in order at successive offsets; the first unequal part decides, negated for
  // a descending part, and a buffer shorter than the layout raises 123.
  std::size_t at = 0;
  for (const KeyPartLayout& part : KeyLayout(key, columns)) {
    const auto width = static_cast<std::size_t>(part.format.width());
    if (at + width > a.size() || at + width > b.size())
      ThrowEngineError(kErrorException, "Key buffer shorter than its description");
    const int order =
        CompareSlots(part.format, a.subspan(at, width), b.subspan(at, width), collation);
    if (order != 0) return part.descending ? -order : order;
    at += width;
  }
  return 0;
}

}  // namespace db
