#include "mail/pop3_client.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <optional>

#include "mail/header_codecs.h"

namespace mail {
namespace {

constexpr char kCrLf[] = "\r\n";
constexpr char kEndOfList[] = "\r\n.\r\n";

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

}  // namespace

Pop3Client::Pop3Client(platform::EventLoop& loop) : talk_(loop) {
  if (const char* file = std::getenv("VIVEDUVOR_CA_FILE"); file != nullptr) ca_file = file;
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

bool Pop3Client::Ready() const { return connected_ && logged_in_ && talk_.Socket().Active(); }

bool Pop3Client::ValidNumber(int n) const {
  return n >= 1 && static_cast<std::size_t>(n) < message_sizes_.size();
}

bool Pop3Client::Command(const std::string& command, int kind, bool multi_line, std::size_t cap) {
  talk_.max_response = cap;
  talk_.Send(command, multi_line ? kEndOfList : kCrLf, kind);
  talk_.Wait();
  talk_.max_response = 0;
  if (!talk_.Socket().Active()) Disconnected();
  return talk_.succeeded;
}

bool Pop3Client::Connect() {
  if (connected_ || talk_.Socket().Active() || host.empty()) return false;
  const bool implicit_tls = port == 995;
  // getaddrinfo takes dotted digits ("192.168.0.5") as an address and anything else as a
  // host name.
  talk_.max_response = kMaxPop3LineResponse;
  talk_.StartWait(kPop3Greeting);
  talk_.Socket().Open(host, port, implicit_tls, platform::TlsOptions{ca_file});
  talk_.Wait();
  talk_.max_response = 0;
  connected_ = talk_.succeeded;
  if (!connected_) {
    talk_.KeepErrorAsResponse();  // so the caller can show why
    talk_.Socket().Close();
    return false;
  }
  if (!implicit_tls && !NegotiateTls()) {
    talk_.Socket().Close();
    Disconnected();
    return false;
  }
  return true;
}

bool Pop3Client::NegotiateTls() {
  // A server that does not offer STLS is spoken to in plain text.
  if (!Command(std::string("CAPA") + kCrLf, kPop3Capa, true, kMaxPop3LineResponse))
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
  if (!Command(std::string("STLS") + kCrLf, kPop3Stls, false, kMaxPop3LineResponse)) return false;
  return talk_.StartTls(platform::TlsOptions{ca_file});
}

bool Pop3Client::Login() {
  if (!connected_ || !talk_.Socket().Active()) return false;
  if (!Command("USER " + user_name + kCrLf, kPop3User, false, kMaxPop3LineResponse)) return false;
  if (!Command("PASS " + password + kCrLf, kPop3Pass, false, kMaxPop3LineResponse)) return false;
  logged_in_ = true;
  // A listing line is short; this cap allows for the largest count we accept.
  if (Command(std::string("LIST") + kCrLf, kPop3List, true, 64 * 1024 * 1024)) ParseListing();
  return logged_in_;
}

void Pop3Client::ParseListing() {
  std::vector<std::string_view> lines;
  std::string_view rest = talk_.Buffer();
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    lines.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  message_sizes_.clear();
  if (lines.size() < 3) {
    message_count_ = 0;
    return;
  }
  auto number_before_blank = [](std::string_view line) {
    return ToNumber(line.substr(0, line.find(' ')));
  };
  const auto count = number_before_blank(lines[lines.size() - 2]);
  if (!count || *count < 0 || *count > kMaxPop3Messages) {
    message_count_ = -1;
    throw ProtocolError("bad LIST response: " + std::string(lines[lines.size() - 2]));
  }
  message_count_ = static_cast<int>(*count);
  if (message_count_ == 0) return;
  message_sizes_.assign(static_cast<std::size_t>(message_count_) + 1, 0);
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto n = number_before_blank(line);
    if (!n || *n < 0 || *n > message_count_) {
      message_count_ = -1;
      message_sizes_.clear();
      throw ProtocolError("bad LIST response: " + std::string(line));
    }
    if (*n == 0) continue;
    const auto blank = line.find(' ');
    std::int32_t size = 0;
    if (blank != std::string_view::npos) {
      const auto value = ToNumber(line.substr(blank + 1, 99));
      if (value && *value >= 0 && *value <= INT32_MAX) size = static_cast<std::int32_t>(*value);
    }
    message_sizes_[static_cast<std::size_t>(*n)] = size;
  }
  message_sizes_[0] = 0;
}

std::string Pop3Client::GetUidl(int n) {
  if (!Ready() || !ValidNumber(n)) return {};
  const std::string number = std::to_string(n);
  if (!Command("UIDL " + number + kCrLf, kPop3Uidl, false, kMaxPop3LineResponse)) return {};
  const std::string& response = talk_.Buffer();
  const auto at = response.find(number + " ");
  if (at == std::string::npos) return {};
  return std::string(Trim(std::string_view(response).substr(at + number.size() + 1)));
}

bool Pop3Client::Retrieve(int n) {
  message_source_.clear();
  if (!Ready() || !ValidNumber(n)) return false;
  const auto listed = static_cast<std::size_t>(message_sizes_[static_cast<std::size_t>(n)]);
  talk_.expected_size = listed;
  const std::size_t cap = std::min(listed * 4 + (1 << 20), kMaxPop3Message);
  if (!Command("RETR " + std::to_string(n) + kCrLf, kPop3Retr, true, cap)) return false;
  // Drop the "+OK" line and the final ".", undo the byte-stuffing, end every line with
  // CR LF: one pass over the response.
  std::string_view response = talk_.Buffer();
  const auto first_end = response.find("\r\n");
  std::string_view body =
      first_end == std::string_view::npos ? std::string_view() : response.substr(first_end + 2);
  if (body.ends_with(".\r\n")) body.remove_suffix(3);
  message_source_.reserve(body.size());
  while (!body.empty()) {
    const auto end = body.find("\r\n");
    std::string_view line = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 2);
    if (!line.empty() && line[0] == '.') line.remove_prefix(1);
    message_source_.append(line);
    message_source_ += kCrLf;
  }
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
  if (!Ready() || !ValidNumber(n)) return false;
  return Command("DELE " + std::to_string(n) + kCrLf, kPop3Dele, false, kMaxPop3LineResponse);
}

bool Pop3Client::Quit() {
  if (!connected_ || !talk_.Socket().Active()) return false;
  const bool ok = Command(std::string("QUIT") + kCrLf, kPop3Quit, false, kMaxPop3LineResponse);
  if (!ok) return false;
  talk_.Socket().Close();
  connected_ = false;
  logged_in_ = false;
  message_count_ = -1;
  message_sizes_.clear();
  return true;
}

}  // namespace mail
