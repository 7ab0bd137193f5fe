// Fuzz target for the transfer encodings and header codecs.
//
// The whole input, zero bytes included, goes through the byte codecs (quoted-printable and
// base64 both ways). It is then cut at every zero byte into fields, and each field goes
// through the text codecs: uudecoding, encoded words, header dates, file-name cleaning,
// header folding and line splitting; the fields together form one comma list.
//
// Checked promises: encoding then decoding gives the bytes back (base64, and quoted-
// printable in both modes); a cleaned file name is at most 254 bytes and free of the
// characters a file name cannot hold; every folded line ends with CR LF; a uudecoded line
// never holds more bytes than its length character announces. DecodeError from uudecoding
// is the one expected exception.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mail/encodings.h"
#include "mail/header_codecs.h"
#include "platform/date_time.h"

namespace {

using fuzz_support::Check;

// At most this many fields are taken from one input, so the work stays linear in its size.
constexpr std::size_t kMaxFields = 64;

void CheckByteCodecs(std::string_view bytes) {
  Check(mail::Base64Decode(mail::Base64Encode(bytes)) == bytes);
  Check(mail::QuotedPrintableDecode(mail::QuotedPrintableEncode(bytes, false)) == bytes);
  Check(mail::QuotedPrintableDecode(mail::QuotedPrintableEncode(bytes, true)) == bytes);
  // The input read as encoded text: any bytes decode to something.
  static_cast<void>(mail::Base64Decode(bytes));
  static_cast<void>(mail::QuotedPrintableDecode(bytes));
}

void CheckUuDecode(std::string_view field) {
  try {
    const std::string line = mail::UuDecodeLine(field);
    // The length character is worth at most 63 bytes.
    Check(line.size() <= 63);
  } catch (const mail::DecodeError&) {
  }
  try {
    static_cast<void>(mail::UuDecodeLines(field));
  } catch (const mail::DecodeError&) {
  }
}

void CheckDate(std::string_view field) {
  const platform::DateTime date = mail::ParseHeaderDate(field);
  if (date.days != 0) Check(!mail::FormatHeaderDate(date).empty());
}

void CheckFileName(std::string_view field) {
  const std::string name = mail::CleanFileName(field);
  Check(name.size() <= 254);
  for (const char c : name) {
    Check(static_cast<unsigned char>(c) >= 32);
    Check(std::string_view(":\\/*?\"<>|'").find(c) == std::string_view::npos);
  }
  static_cast<void>(mail::ContentTypeForFileName(field));
  static_cast<void>(mail::ExtensionForContentType(field));
}

void CheckFold(std::string_view field) {
  const std::string folded = mail::FoldHeader(field);
  Check(folded.empty() || folded.size() >= 2);
  Check(folded.empty() || folded.compare(folded.size() - 2, 2, "\r\n") == 0);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (folded[i] == '\r') Check(i + 1 < folded.size() && folded[i + 1] == '\n');
    if (folded[i] == '\n') Check(i > 0 && folded[i - 1] == '\r');
  }
}

void CheckLines(std::string_view field) {
  std::string_view rest = field;
  std::size_t count = 0;
  while (!rest.empty()) {
    const std::size_t before = rest.size();
    const std::string_view line = mail::NextLine(rest);
    Check(line.find('\n') == std::string_view::npos);
    Check(rest.size() < before);
    ++count;
  }
  Check(count <= field.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckByteCodecs(input);

  std::vector<std::string> fields;
  std::string_view rest = input;
  while (fields.size() < kMaxFields) {
    const std::size_t zero = rest.find('\0');
    fields.emplace_back(rest.substr(0, zero));
    if (zero == std::string_view::npos) break;
    rest.remove_prefix(zero + 1);
  }

  for (const std::string& field : fields) {
    CheckUuDecode(field);
    static_cast<void>(mail::DecodeEncodedWords(field));
    CheckDate(field);
    CheckFileName(field);
    CheckFold(field);
    CheckLines(field);
    static_cast<void>(mail::Trim(field));
  }
  static_cast<void>(mail::CommaList(fields));

  const std::string boundary = mail::GenerateBoundary();
  Check(boundary.size() == 16 && boundary.compare(0, 8, "boundary") == 0);
  for (std::size_t i = 8; i < boundary.size(); ++i) {
    const char c = boundary[i];
    Check((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  }
  return 0;
}
