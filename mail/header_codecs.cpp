/*
 * Reads and writes mail header values. DecodeEncodedWords finds encoded words and hands each to
 * DecodeWord, which picks the base64, uuencode or quoted-printable decoder. Date values are split
 * into fields by a small state machine and turned into local date-times through the platform date
 * routines; FormatHeaderDate reverses this with the offset in force at that instant. The remaining
 * functions prepare values for writing: file names, boundaries, folded lines and quoted lists.
 */
#include "mail/header_codecs.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "mail/encodings.h"
#include "platform/mime_types.h"
#include "platform/random.h"

namespace mail {
namespace {

// Each name with its comma fills four characters, so a position divided by four is the index:
// find("Mar") is 8, month 3.
constexpr std::string_view kMonthNames = "Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec,";
constexpr std::string_view kDayNames = "Sun,Mon,Tue,Wed,Thu,Fri,Sat,";

// A whole number as the header date reads it: optional sign and decimal digits; 0 for
// anything else, including a number too large for 32 bits.
int ToInt(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// B text is cut at its first zero byte; U text may throw DecodeError for the caller; for Q each
// "_" becomes a blank first, so "a_b=5F" gives "a b_".
std::string DecodeWord(char encoding, std::string_view text) {
  switch (encoding) {
    case 'B': {
      std::string bytes = Base64Decode(text);
      if (const auto zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
      return bytes;
    }
    case 'U':
      return UuDecodeLine(text);
    default: {
      std::string copy(text);
      for (char& c : copy)
        if (c == '_') c = ' ';
      return QuotedPrintableDecode(copy);
    }
  }
}

}  // namespace

// Every byte up to 32 counts as blank, control characters included; the cast keeps bytes of 128
// and above, which are negative as signed char.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// Scans for "=?", the "?" ending the charset and the "?=" ending the word; text between words is
// copied, and when any of the three is missing the loop stops and the rest is copied unchanged.
std::string DecodeEncodedWords(std::string_view value) {
  const std::string_view text = Trim(value);
  std::string out;
  out.reserve(text.size());
  // Searching goes on after each replaced word, so decoded bytes are never read as a word
  // again and the work stays linear in the value's length.
  std::size_t copied = 0;  // text before this is in out
  std::size_t search = 0;
  for (;;) {
    const std::size_t start = text.find("=?", search);
    if (start == std::string_view::npos) break;
    const std::size_t charset_end = text.find('?', start + 2);
    if (charset_end == std::string_view::npos) break;
    // E.g. "=?x?q?=41?=": the first "?=" is at index 5, but the "?" at 9 has "=" after it, so end
    // moves to 9 and the encoded text is "=41".
    std::size_t end = text.find("?=", charset_end + 1);
    if (end == std::string_view::npos) break;
    // A quoted-printable text may begin with "=": then the first "?=" is not the end.
    if (const std::size_t next = text.find('?', end + 1);
        next != std::string_view::npos && next + 1 < text.size() && text[next + 1] == '=')
      end = next;
    char encoding = 'Q';
    std::size_t text_start = charset_end + 1;
    if (charset_end + 2 < text.size() && text[charset_end + 2] == '?') {
      // & ~0x20 makes a lower-case letter upper, so "b" counts as "B"; an unknown letter is still
      // skipped with its question mark and read as Q.
      const char letter = static_cast<char>(text[charset_end + 1] & ~0x20);
      if (letter == 'B' || letter == 'Q' || letter == 'U') encoding = letter;
      text_start = charset_end + 3;
    }
    const std::string_view encoded =
        text_start < end ? text.substr(text_start, end - text_start) : std::string_view();
    // Set before decoding, so a word that fails is passed over rather than found again.
    search = end + 2;
    std::string decoded;
    try {
      decoded = DecodeWord(encoding, encoded);
    } catch (const DecodeError&) {
      continue;  // not uuencode after all: the word stays as it is
    }
    // copied moves only past words that decoded, so a failed word is later copied with the text
    // around it.
    out.append(text, copied, start - copied);
    out += decoded;
    copied = search;
  }
  out.append(text, copied);
  return out;
}

// Squeezes double blanks, then walks the text once: " ", "/" and ":" advance the state and
// characters fill fields 1 to 7 (day, month, year, hour, minute, second, zone); a leading weekday
// sits in state 0 and is dropped.
platform::DateTime ParseHeaderDate(std::string_view input) {
  std::string text(Trim(input));
  if (const auto pos = text.find("  "); pos != std::string::npos) {
    // One pass: every double blank found from left to right becomes one blank.
    std::string once;
    once.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      once += text[i];
      if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') ++i;
    }
    text = std::move(once);
  }
  std::string fields[9];
  // A value starting with a digit has no weekday, so the day field fills from its first character.
  int state = !text.empty() && IsDigit(text[0]) ? 1 : 0;
  for (const char c : text) {
    if (c == ' ' || c == '/' || c == ':') {
      // A blank right after the minute jumps to the zone, so a time without seconds still finds
      // its zone; separators beyond the zone go to state 8, which stores nothing.
      state = (c == ' ' && state == 5) ? 7 : state + 1;
      if (state > 8) state = 8;
    } else if (state >= 1 && state <= 7) {
      fields[state] += c;
    }
  }
  const std::string& month_field = fields[2];
  if (month_field.empty()) return platform::Now();
  int month;
  if (!IsDigit(month_field[0])) {
    const auto pos = kMonthNames.find(month_field);
    // Names match case-sensitively; an unknown name gives month 1.
    month = pos == std::string_view::npos ? 1 : static_cast<int>(pos / 4) + 1;
  } else {
    month = ToInt(month_field);
  }
  const int day = ToInt(fields[1]);
  int year = ToInt(fields[3]);
  const int hour = ToInt(fields[4]);
  const int minute = ToInt(fields[5]);
  const int second = ToInt(fields[6]);
  std::string zone = fields[7];
  // Only EST is named; other zone names fail the five-character test below and leave the offset 0.
  if (const auto est = zone.find("EST"); est != std::string::npos) zone.replace(est, 3, "-0500");

  long zone_seconds = 0;
  const std::string_view trimmed_zone = Trim(zone);
  // E.g. "+0130" gives 1 hour 30 minutes, zone_seconds 5400; "-0500" gives -18000. Any first
  // character other than "-" counts as positive.
  if (zone != "GMT" && trimmed_zone.size() == 5) {
    const int sign = zone[0] == '-' ? -1 : 1;
    const int zone_hours = ToInt(std::string_view(zone).substr(1, 2));
    const int zone_minutes = ToInt(std::string_view(zone).substr(3, 2));
    if (zone_hours < 0 || zone_hours >= 24 || zone_minutes < 0 || zone_minutes >= 60) return {};
    zone_seconds = sign * (zone_hours * 3600L + zone_minutes * 60L);
  }
  // 0 to 49 become 2000 to 2049, 50 to 99 become 1950 to 1999.
  if (year >= 0 && year < 100) year += year < 50 ? 2000 : 1900;
  if (year == 0 || month == 0) return {};
  const auto date = platform::EncodeDate(year, month, day);
  if (!date) return {};
  // The instant in UTC, then local time by the offset in force at that instant.
  const long long utc = (static_cast<long long>(date->days) - 25569) * 86400 +
                        static_cast<long long>(hour) * 3600 + static_cast<long long>(minute) * 60 +
                        second - zone_seconds;
  const platform::DateTime local = platform::FromUnixTime(utc);
  // A year outside 1 to 9999 after the shift to local time counts as unreadable.
  if (const int local_year = platform::Decode(local).year; local_year < 1 || local_year > 9999)
    return {};
  return local;
}

std::string FormatHeaderDate(platform::DateTime local) {
  const platform::DateParts p = platform::Decode(local);
  const long offset = platform::UtcOffsetAt(platform::ToUnixTime(local));
  // Day of week: 30.12.1899 was a Saturday.
  const auto day_number = static_cast<long long>(std::floor(local.days));
  // Day 0 gives (0 + 6) % 7 = 6, "Sat"; the second modulo keeps earlier days in 0..6, e.g. day -1
  // gives 5, "Fri".
  const int weekday = static_cast<int>(((day_number + 6) % 7 + 7) % 7);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3s, %02d %.3s %04d %02d:%02d:%02d ",
                kDayNames.data() + weekday * 4, p.day, kMonthNames.data() + (p.month - 1) * 4,
                p.year, p.hour, p.minute, p.second);
  std::string out = buffer;
  if (offset == 0) {
    out += "GMT";
  } else {
    // The offset is in seconds: -18000 gives 300 minutes and "-0500", 5400 gives "+0130".
    const long minutes = std::labs(offset) / 60;
    std::snprintf(buffer, sizeof buffer, "%c%02ld%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    out += buffer;
  }
  return out;
}

std::string ContentTypeForFileName(std::string_view file_name) {
  return platform::MimeTypes::System().ContentTypeForFileName(file_name);
}

std::string ExtensionForContentType(std::string_view content_type) {
  return platform::MimeTypes::System().ExtensionForContentType(content_type);
}

std::string CleanFileName(std::string_view name) {
  // Trimming comes before the 254-byte cut; bytes of 128 and above stay, e.g. "a:b?.txt" becomes
  // "a_b_.txt".
  std::string out(Trim(name).substr(0, 254));
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || std::string_view(":\\/*?\"<>|'").find(c) != std::string_view::npos) c = '_';
  }
  return out;
}

std::string GenerateBoundary() {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "boundary%08X", platform::Random32());
  return buffer;
}

// Splits the text into lines and folds each: while more than 72 characters remain, it breaks at
// the last blank, "," or ";" outside quotes among the first 72 and at or after the value start,
// then goes on with a TAB-led continuation. A piece without such a place is written whole, even
// past 72.
std::string FoldHeader(std::string_view text) {
  constexpr std::size_t kMaxLine = 72;
  // All line breaks become CR LF; trailing ones go.
  std::vector<std::string> lines;
  {
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\r' || c == '\n') {
        // CR LF is one break, a lone CR or LF one each, so "a\r\rb" keeps an empty line between,
        // written as a bare CR LF.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        lines.push_back(std::move(current));
        current.clear();
      } else {
        current += c;
      }
    }
    lines.push_back(std::move(current));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  }
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const std::string& line : lines) {
    // The part still to emit is a TAB (after a split) followed by line[from...]; it is read
    // in place, so a very long line costs linear time.
    bool continued = false;
    std::size_t from = 0;
    for (;;) {
      const std::size_t size = line.size() - from + (continued ? 1 : 0);
      auto at = [&](std::size_t i) {
        return continued ? (i == 0 ? '\t' : line[from + i - 1]) : line[from + i];
      };
      auto emit = [&](std::size_t count) {  // the first count characters
        if (count == 0) return;
        if (continued) {
          out += '\t';
          out.append(line, from, count - 1);
        } else {
          out.append(line, from, count);
        }
      };
      if (size <= kMaxLine) {
        emit(size);
        break;
      }
      // First index (0-based) at which the value starts: after the first ": ", or 35 for a
      // continuation line.
      std::size_t value_start = 35;
      // A continuation, or an input line that itself starts with TAB, may split only from index
      // 35; without ": " a first line may split from index 1.
      if (at(0) != '\t') {
        value_start = 1;
        for (std::size_t i = 0; i + 1 < size; ++i) {
          if (at(i) == ':' && at(i + 1) == ' ') {
            value_start = i + 2;
            break;
          }
        }
      }
      std::size_t split = std::string::npos;
      char quote = 0;
      // Quote state restarts with each piece and the last qualifying position wins; in "To: a, b"
      // the blank at index 3 lies before value_start 4.
      for (std::size_t i = 0; i < kMaxLine; ++i) {
        const char c = at(i);
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if ((c == ' ' || c == ',' || c == ';') && i >= value_start) {
          split = i;
        }
      }
      if (split == std::string::npos) {
        emit(size);
        break;
      }
      // A blank is dropped; a "," or ";" stays on the emitted line.
      emit(at(split) == ' ' ? split : split + 1);
      out += "\r\n";
      // On a continuation at(i) is line[from + i - 1], hence the 1: with from 61 and split 40,
      // at(40) is line[100] and from becomes 101.
      from += split + 1 - (continued ? 1 : 0);
      continued = true;
    }
    out += "\r\n";
  }
  return out;
}

// Quotes items holding a byte up to 32, a comma, a double quote or DEL: {"a b", "c"} gives "\"a
// b\",c". A lone empty item is written "\"\"" to differ from an empty list; among others it is
// written as nothing, so {"a", ""} gives "a,".
std::string CommaList(const std::vector<std::string>& items) {
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& item = items[i];
    bool quote = false;
    for (const char c : item)
      if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"' || c == 127) quote = true;
    if (!quote) {
      out += item;
      continue;
    }
    out += '"';
    for (const char c : item) {
      out += c;
      if (c == '"') out += '"';
    }
    out += '"';
  }
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  // One block of the final size: growing by doubling would hold up to twice a large body.
  std::size_t size = lines.empty() ? 0 : 2 * (lines.size() - 1);
  for (const std::string& line : lines) size += line.size();
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  return out;
}

}  // namespace mail
