// The POP3 client: greeting, USER/PASS login with the listing, UIDL, RETR, DELE and QUIT,
// over plain TCP, STLS or implicit TLS (port 995).
//
// Operations return success flags and never raise for network trouble or negative answers;
// LastResponse() keeps what the server sent for the last command (or why the connection
// failed). Only a listing that cannot be read raises ProtocolError from Login.
//
// Conversation states:
//   disconnected -> Connect (greeting "+OK") -> connected
//   connected -> Login (PASS "+OK", then LIST) -> logged in
//   connected or logged in -> Quit or server disconnect -> disconnected
//
// Invariants:
//   1. message_count() is -1 unless a LIST was read since the last connect.
//   2. message_sizes() has message_count() + 1 entries (entry 0 is 0) when the count is
//      above 0, and no entries otherwise; every command's message number is checked
//      against it.
//
// Thread safety: used by one thread; waiting runs that thread's event loop.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail/mail_message.h"
#include "mail/socket_talk.h"

namespace mail {

class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Command kinds of the conversation.
enum Pop3Command : int {
  kPop3Greeting = 1,
  kPop3User = 2,
  kPop3Pass = 3,
  kPop3List = 5,
  kPop3Retr = 6,
  kPop3Dele = 7,
  kPop3Uidl = 8,
  kPop3Quit = 14,
  kPop3Capa = 15,
  kPop3Stls = 16,
};

// A listing naming more messages than this is taken as a bad response.
inline constexpr std::int64_t kMaxPop3Messages = 10'000'000;
// Single-line answers longer than this end the wait as an error.
inline constexpr std::size_t kMaxPop3LineResponse = 1 << 20;
// No message is taken beyond this, whatever size the server listed for it.
inline constexpr std::size_t kMaxPop3Message = std::size_t{1} << 29;

using MessageSize = std::vector<std::int32_t>;

class Pop3Client {
 public:
  explicit Pop3Client(platform::EventLoop& loop = platform::EventLoop::ForThisThread());
  ~Pop3Client();
  Pop3Client(const Pop3Client&) = delete;
  Pop3Client& operator=(const Pop3Client&) = delete;

  bool Connect();
  bool Login();
  // The unique id of message n; empty when refused.
  std::string GetUidl(int n);
  // Retrieves message n into MessageSource and, when set, the attached message.
  bool Retrieve(int n);
  bool DeleteMessage(int n);
  bool Quit();

  const std::string& LastResponse() const { return talk_.Buffer(); }
  int MessageCount() const { return message_count_; }
  const MessageSize& MessageSizes() const { return message_sizes_; }
  const std::string& MessageSource() const { return message_source_; }
  bool Connected() const { return connected_; }
  bool LoggedIn() const { return logged_in_; }
  // Whether the conversation runs over TLS.
  bool Secure() const { return talk_.Socket().Secure(); }

  int TimeOut() const { return talk_.timeout; }
  void SetTimeOut(int seconds) { talk_.timeout = seconds; }
  void SetOnProgress(ProgressEvent handler) { talk_.on_progress = std::move(handler); }

  std::string user_name;
  std::string password;
  int port = 110;
  std::string host;
  MailMessage* mail_message = nullptr;
  bool delete_on_retrieve = false;
  // Extra trusted certificates for TLS; taken from VIVEDUVOR_CA_FILE at construction.
  std::string ca_file;

 private:
  bool Command(const std::string& command, int kind, bool multi_line, std::size_t cap);
  bool NegotiateTls();
  void ParseListing();
  bool Ready() const;
  bool ValidNumber(int n) const;
  void Disconnected();

  SocketTalk talk_;
  bool connected_ = false;
  bool logged_in_ = false;
  int message_count_ = -1;
  MessageSize message_sizes_;
  std::string message_source_;
};

}  // namespace mail
