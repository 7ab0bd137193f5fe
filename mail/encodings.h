// Content transfer encodings: quoted-printable, base64 and uuencode.
//
// Every function works on 8-bit byte strings and never converts character sets. Decoders
// accept any input: what they cannot read is skipped or kept as it stands, except that an
// invalid uuencode character raises DecodeError("UUCODE message format error").
//
// Thread safety: pure functions.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace mail {

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kUuFormatError[] = "UUCODE message format error";

// "=XY" (upper-case hex) becomes that byte; "=" CR LF, "=" LF CR, "=" CR and "=" LF are soft
// line breaks and vanish; an "=" at the very end vanishes; any other "=" stays as it is.
std::string QuotedPrintableDecode(std::string_view text);

// Encodes "=", bytes of 128 and above and, in header mode, also bytes below 33, double
// quotes and "_". Outside header mode CR and LF pass, and a line that grows past 71 counted
// characters (3 for an encoded byte) gets a soft line break "=" CR LF.
std::string QuotedPrintableEncode(std::string_view text, bool header_mode);

// RFC 2045 alphabet; other characters are skipped. A CR or LF ends a line and drops a group
// left incomplete there, so a group never continues across a line break. A group with "="
// third gives one byte, with "=" fourth two, with "=" first or second none.
std::string Base64Decode(std::string_view text);
void Base64DecodeAppend(std::string_view text, std::string& out);

// RFC 2045 base64 with "=" padding, lines of 76 characters each ending in CR LF.
std::string Base64Encode(std::string_view bytes);

// One line of uuencode: the first character gives the byte count; when it is 45 the next
// 60 characters are read, otherwise all the rest. A short line yields what it holds.
void UuDecodeLineAppend(std::string_view line, std::string& out);
std::string UuDecodeLine(std::string_view line);
// Lines separated by CR LF (or LF); empty lines are skipped.
std::string UuDecodeLines(std::string_view text);

// The first line of text (without its line break) and the rest after the break. A line
// ends at LF, with a CR before it dropped; a text without LF is one line.
std::string_view NextLine(std::string_view& rest);

}  // namespace mail
