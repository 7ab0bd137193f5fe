// Fuzz target for the POP3 client's readers of server answers.
//
// The input is read as a LIST answer, as a UIDL listing, as a RETR answer turned into a
// message, and cut short for display. ProtocolError from the LIST reader is the one
// expected exception.
//
// Checked promises: a LIST answer read without error has count + 1 sizes (entry 0 is 0),
// none below 0, when its count is above 0, and none otherwise; a UIDL listing has count + 1
// entries, entry 0 empty, none longer than a listing line may be nor starting or ending
// with a blank or control character; a RETR answer that ends with CR LF "." CR LF becomes
// the same message as a plain line-by-line reading gives, and no answer ever grows; a
// short form is the text itself when it fits, else a prefix cut at most three bytes before
// the limit followed by the marker.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mail/pop3_client.h"

namespace {

using fuzz_support::Check;

// The UIDL reader makes one entry per message; this keeps the count from a hostile first
// byte small.
constexpr int kMaxCount = 300;

void CheckList(std::string_view text) {
  try {
    const mail::Pop3Listing listing = mail::ParseListResponse(text);
    Check(listing.count >= 0);
    if (listing.count == 0) {
      Check(listing.sizes.empty());
      return;
    }
    Check(listing.sizes.size() == static_cast<std::size_t>(listing.count) + 1);
    Check(listing.sizes[0] == 0);
    Check(std::all_of(listing.sizes.begin(), listing.sizes.end(),
                      [](std::int32_t size) { return size >= 0; }));
  } catch (const mail::ProtocolError&) {
  }
}

void CheckUidlListing(std::string_view text, int count) {
  const std::vector<std::string> uids = mail::ParseUidlListing(text, count);
  Check(uids.size() == static_cast<std::size_t>(std::max(count, 0)) + 1);
  Check(uids[0].empty());
  for (const std::string& uid : uids) {
    Check(uid.size() <= mail::kMaxUidlLine);
    if (uid.empty()) continue;
    Check(static_cast<unsigned char>(uid.front()) > ' ');
    Check(static_cast<unsigned char>(uid.back()) > ' ');
  }
}

// The message as the answer's lines give it: without the first and the last line, one "."
// taken from the start of every line that has one, each line ended with CR LF.
std::string MessageLineByLine(std::string_view response) {
  std::vector<std::string_view> lines;
  while (!response.empty()) {
    const auto end = response.find("\r\n");
    lines.push_back(response.substr(0, end));
    response = end == std::string_view::npos ? std::string_view() : response.substr(end + 2);
  }
  std::string message;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.empty() && line[0] == '.') line.remove_prefix(1);
    message.append(line);
    message += "\r\n";
  }
  return message;
}

void CheckRetr(std::string_view text) {
  std::string message(text);
  mail::RetrResponseToMessage(message);
  Check(message.size() <= text.size());
  if (text.ends_with("\r\n.\r\n")) Check(message == MessageLineByLine(text));
}

void CheckShort(std::string_view text, std::size_t limit) {
  const std::string cut = mail::ShortResponse(text, limit);
  if (text.size() <= limit) {
    Check(cut == text);
    return;
  }
  const auto marker = cut.rfind(" [... ");
  Check(marker != std::string::npos && marker <= limit && marker + 3 >= limit);
  Check(text.substr(0, marker) == std::string_view(cut).substr(0, marker));
  Check(cut.substr(marker) == " [... " + std::to_string(text.size() - marker) + " more bytes]");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckList(text);
  const int count = text.empty() ? 0 : static_cast<signed char>(text[0]) * kMaxCount / 128;
  CheckUidlListing(text, count);
  CheckRetr(text);
  CheckShort(text, text.empty() ? 0 : static_cast<unsigned char>(text.back()));
  return 0;
}
