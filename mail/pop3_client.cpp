#include "mail/pop3_client.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <optional>

#include "mail/header_codecs.h"

namespace mail {
namespace {

constexpr char kCrLf[] = "\r\n";
constexpr char kEndOfList[] = "\r\n.\r\n";
// LIST answers may be this long: a listing line is short, so this allows for the largest
// count a listing may name.
constexpr std::size_t kMaxListResponse = std::size_t{64} << 20;

bool IsPositive(std::string_view response) { return response.substr(0, 3) == "+OK"; }

// A whole number (optional sign, digits), or nothing.
std::optional<std::int64_t> ToNumber(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> NumberBeforeBlank(std::string_view line) {
  return ToNumber(line.substr(0, line.find(' ')));
}

// A listed size: 0 when it is not a whole number of at least 0, INT32_MAX when it is larger
// (so the per-message cap still refuses such a message).
std::int32_t ListedSize(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() ? value : INT32_MAX;
}

// The lines of a response split at CR LF; a last piece without CR LF is a line too.
std::vector<std::string_view> SplitCrLf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find(kCrLf);
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
  }
  return lines;
}

// A positive whole number of digits only, or nothing.
std::optional<std::size_t> ByteCount(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view digits(text);
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value == 0)
    return std::nullopt;
  return value;
}

}  // namespace

std::string ShortResponse(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // A UTF-8 character has at most three continuation bytes; more in a row is not UTF-8, and
  // the cut stays at the limit.
  std::size_t cut = limit;
  while (cut > 0 && limit - cut < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = limit;
  return std::string(text.substr(0, cut)) + " [... " + std::to_string(text.size() - cut) +
         " more bytes]";
}

Pop3Listing ParseListResponse(std::string_view response) {
  const std::vector<std::string_view> lines = SplitCrLf(response);
  Pop3Listing listing;
  if (lines.size() < 3) return listing;
  const auto count = NumberBeforeBlank(lines[lines.size() - 2]);
  if (!count || *count < 0 || *count > kMaxPop3Messages)
    throw ProtocolError("bad LIST response: " + ShortResponse(lines[lines.size() - 2]));
  listing.count = static_cast<int>(*count);
  if (listing.count == 0) return listing;
  listing.sizes.assign(static_cast<std::size_t>(listing.count) + 1, 0);
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto n = NumberBeforeBlank(line);
    if (!n || *n < 0 || *n > listing.count)
      throw ProtocolError("bad LIST response: " + ShortResponse(line));
    if (*n == 0) continue;
    const auto blank = line.find(' ');
    listing.sizes[static_cast<std::size_t>(*n)] =
        blank == std::string_view::npos ? 0 : ListedSize(line.substr(blank + 1, 99));
  }
  listing.sizes[0] = 0;
  return listing;
}

std::vector<std::string> ParseUidlListing(std::string_view response, int count) {
  std::vector<std::string> uids(static_cast<std::size_t>(std::max(count, 0)) + 1);
  // The first line is the "+OK" line; a line "." ends the listing.
  auto next_line = [&response] {
    const auto end = response.find('\n');
    const std::string_view line = response.substr(0, end);
    response = end == std::string_view::npos ? std::string_view() : response.substr(end + 1);
    return line;
  };
  next_line();
  while (!response.empty()) {
    std::string_view raw = next_line();
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    if (raw.size() > kMaxUidlLine) continue;
    const std::string_view line = Trim(raw);
    if (line == ".") break;
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const auto n = ToNumber(line.substr(0, blank));
    if (!n || *n < 1 || *n > count) continue;
    std::string& uid = uids[static_cast<std::size_t>(*n)];
    if (uid.empty()) uid = Trim(line.substr(blank + 1));
  }
  return uids;
}

void RetrResponseToMessage(std::string& response) {
  const auto first_end = response.find(kCrLf);
  if (first_end == std::string::npos) {
    response.clear();
    return;
  }
  std::size_t read = first_end + 2;
  std::size_t end = response.size();
  if (end - read >= 3 && response.compare(end - 3, 3, ".\r\n") == 0) end -= 3;
  std::size_t write = 0;  // always before read: the "+OK" line is gone
  while (read < end) {
    if (response[read] == '.') ++read;
    const auto line_end = response.find(kCrLf, read);
    const std::size_t next =
        line_end == std::string::npos || line_end + 2 > end ? end : line_end + 2;
    std::copy(response.begin() + static_cast<std::ptrdiff_t>(read),
              response.begin() + static_cast<std::ptrdiff_t>(next),
              response.begin() + static_cast<std::ptrdiff_t>(write));
    write += next - read;
    read = next;
  }
  response.resize(write);
}

Pop3Client::Pop3Client(platform::EventLoop& loop) : talk_(loop) {
  if (const char* file = std::getenv("VIVEDUVOR_CA_FILE"); file != nullptr) ca_file = file;
  if (const auto bytes = ByteCount(std::getenv("VIVEDUVOR_MAX_MESSAGE_BYTES")))
    max_message_size = *bytes;
  talk_.min_rate = kPop3MinRate;
  talk_.on_response = [](SocketTalk&, int kind, bool& success, std::string_view response) {
    if (((kind >= kPop3Greeting && kind <= kPop3Uidl) || kind == kPop3Quit || kind == kPop3Capa ||
         kind == kPop3Stls) &&
        IsPositive(response))
      success = true;
  };
  talk_.on_data = [](SocketTalk& talk, int, bool& success, std::string_view) {
    // A negative answer ends even a multi-line wait once its line is complete, but only as
    // the start of the response: a message line that begins a later chunk with "-ERR" is
    // just text.
    const std::string& response = talk.Buffer();
    if (response.starts_with("-ERR") && response.find(kCrLf) != std::string::npos) {
      success = false;
      talk.Cancel();
    }
  };
  talk_.on_error = [](SocketTalk& talk, int, int) { talk.Cancel(); };
  talk_.on_disconnect = [this](SocketTalk&) { Disconnected(); };
}

Pop3Client::~Pop3Client() = default;

void Pop3Client::Disconnected() {
  message_count_ = -1;
  connected_ = false;
  logged_in_ = false;
  message_sizes_.clear();
}

bool Pop3Client::CanSend() {
  if (connected_ && logged_in_ && talk_.Socket().Active()) return true;
  last_error_ = "not connected";
  return false;
}

bool Pop3Client::CanSend(int n) {
  if (!CanSend()) return false;
  if (!ValidNumber(n)) {
    last_error_ = "no message " + std::to_string(n) + " in the listing";
    return false;
  }
  return true;
}

bool Pop3Client::ValidNumber(int n) const {
  return n >= 1 && static_cast<std::size_t>(n) < message_sizes_.size();
}

bool Pop3Client::Command(const std::string& command, int kind, bool multi_line, std::size_t cap,
                         std::size_t allowance) {
  talk_.max_response = cap;
  talk_.answer_allowance = allowance;
  talk_.Send(command, multi_line ? kEndOfList : kCrLf, kind);
  talk_.Wait();
  talk_.max_response = 0;
  last_error_ = talk_.LastError();
  if (!talk_.succeeded && talk_.Socket().Active()) {
    // A negative answer that ended the wait: anything after its line belongs to no command.
    const std::string& response = talk_.Buffer();
    const auto line_end = response.find(kCrLf);
    if (response.starts_with("-ERR") && line_end != std::string::npos &&
        line_end + 2 < response.size()) {
      talk_.Socket().Close();
      last_error_ = "more text after the negative answer";
    }
  }
  // A complete answer may come just before the server hangs up (QUIT does so).
  if (!talk_.Socket().Active()) Disconnected();
  return talk_.succeeded;
}

bool Pop3Client::Connect() {
  if (connected_ || talk_.Socket().Active() || host.empty()) {
    last_error_ = host.empty() ? "no host" : "already connected";
    return false;
  }
  const bool implicit_tls = port == 995;
  // getaddrinfo takes dotted digits ("192.168.0.5") as an address and anything else as a
  // host name.
  talk_.max_response = kMaxPop3LineResponse;
  talk_.answer_allowance = kPop3LineAllowance;
  talk_.StartWait(kPop3Greeting);
  talk_.Socket().Open(host, port, implicit_tls, platform::TlsOptions{ca_file});
  talk_.Wait();
  talk_.max_response = 0;
  connected_ = talk_.succeeded;
  last_error_ = talk_.LastError();
  if (!connected_) {
    talk_.KeepErrorAsResponse();  // so the caller can show why
    talk_.Socket().Close();
    return false;
  }
  if (!implicit_tls && !NegotiateTls()) {
    if (last_error_.empty()) last_error_ = talk_.LastError();
    talk_.Socket().Close();
    Disconnected();
    return false;
  }
  return true;
}

bool Pop3Client::NegotiateTls() {
  // A server that does not offer STLS is spoken to in plain text.
  if (!Command(std::string("CAPA") + kCrLf, kPop3Capa, true, kMaxPop3LineResponse,
               kPop3LineAllowance))
    return talk_.Socket().Active();
  bool offers_stls = false;
  std::string_view rest = talk_.Buffer();
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.size() == 4 && (line[0] | 0x20) == 's' && (line[1] | 0x20) == 't' &&
        (line[2] | 0x20) == 'l' && (line[3] | 0x20) == 's')
      offers_stls = true;
  }
  if (!offers_stls) return true;
  if (!Command(std::string("STLS") + kCrLf, kPop3Stls, false, kMaxPop3LineResponse,
               kPop3LineAllowance))
    return false;
  return talk_.StartTls(platform::TlsOptions{ca_file});
}

bool Pop3Client::Login() {
  if (!connected_ || !talk_.Socket().Active()) {
    last_error_ = "not connected";
    return false;
  }
  if (!Command("USER " + user_name + kCrLf, kPop3User, false, kMaxPop3LineResponse,
               kPop3LineAllowance))
    return false;
  if (!Command("PASS " + password + kCrLf, kPop3Pass, false, kMaxPop3LineResponse,
               kPop3LineAllowance))
    return false;
  logged_in_ = true;
  if (Command(std::string("LIST") + kCrLf, kPop3List, true, kMaxListResponse, kPop3LineAllowance))
    ParseListing();
  return logged_in_;
}

void Pop3Client::ParseListing() {
  message_sizes_.clear();
  try {
    Pop3Listing listing = ParseListResponse(talk_.Buffer());
    message_count_ = listing.count;
    message_sizes_ = std::move(listing.sizes);
  } catch (const ProtocolError&) {
    message_count_ = -1;
    throw;
  }
}

std::string Pop3Client::GetUidl(int n) {
  if (!CanSend(n)) return {};
  const std::string number = std::to_string(n);
  if (!Command("UIDL " + number + kCrLf, kPop3Uidl, false, kMaxPop3LineResponse,
               kPop3LineAllowance))
    return {};
  const std::string& response = talk_.Buffer();
  const auto at = response.find(number + " ");
  if (at == std::string::npos) return {};
  return std::string(Trim(std::string_view(response).substr(at + number.size() + 1)));
}

bool Pop3Client::GetUidlList(std::vector<std::string>& uids) {
  uids.clear();
  if (!CanSend()) return false;
  if (message_count_ < 0) {
    last_error_ = "the messages were not listed";
    return false;
  }
  const auto count = static_cast<std::size_t>(message_count_);
  if (count == 0) {
    last_error_.clear();
    uids.assign(1, {});
    return true;
  }
  const std::size_t cap = std::min((std::size_t{1} << 20) + count * kMaxUidlLine, kMaxUidlListing);
  if (!Command(std::string("UIDL") + kCrLf, kPop3Uidl, true, cap,
               count * kPop3UidlLineAllowance + kPop3LineAllowance))
    return false;
  uids = ParseUidlListing(talk_.Buffer(), message_count_);
  return true;
}

bool Pop3Client::Retrieve(int n) {
  message_source_.clear();
  if (!CanSend(n)) return false;
  const auto listed = static_cast<std::size_t>(message_sizes_[static_cast<std::size_t>(n)]);
  if (listed > max_message_size) {
    last_error_ = "message " + std::to_string(n) + " is larger than the limit of " +
                  std::to_string(max_message_size) + " bytes";
    return false;
  }
  talk_.expected_size = listed;
  // A server may send somewhat more than it listed, but never much more than the cap.
  const std::size_t cap =
      std::min(listed * 4 + (std::size_t{1} << 20), max_message_size + kRetrSlack);
  if (!Command("RETR " + std::to_string(n) + kCrLf, kPop3Retr, true, cap,
               listed + kPop3LineAllowance))
    return false;
  // The answer becomes the message text where it lies; the "+OK" line stays as the last
  // response.
  message_source_ = talk_.TakeBuffer(talk_.Buffer().find(kCrLf) + 2);
  RetrResponseToMessage(message_source_);
  if (mail_message != nullptr) {
    mail_message->Clear();
    // The parser reads a text up to its first zero byte; a stray NUL from the server must
    // not cut off the rest of the message, so the parsed text goes without them.
    if (message_source_.find('\0') == std::string::npos) {
      mail_message->Parse(message_source_, true);
    } else {
      std::string text = message_source_;
      text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
      mail_message->Parse(text, true);
    }
  }
  if (delete_on_retrieve) DeleteMessage(n);
  return true;
}

bool Pop3Client::DeleteMessage(int n) {
  if (!CanSend(n)) return false;
  return Command("DELE " + std::to_string(n) + kCrLf, kPop3Dele, false, kMaxPop3LineResponse,
                 kPop3LineAllowance);
}

bool Pop3Client::Quit() {
  if (!connected_ || !talk_.Socket().Active()) {
    last_error_ = "not connected";
    return false;
  }
  const bool ok = Command(std::string("QUIT") + kCrLf, kPop3Quit, false, kMaxPop3LineResponse,
                          kPop3LineAllowance);
  if (!ok) return false;
  talk_.Socket().Close();
  Disconnected();
  return true;
}

}  // namespace mail
