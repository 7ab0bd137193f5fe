// The POP3 client: greeting, USER/PASS login with the listing, UIDL, RETR, DELE and QUIT,
// over plain TCP, STLS or implicit TLS (port 995).
//
// Operations return success flags and never raise for network trouble or negative answers;
// LastResponse() keeps what the server sent for the last command (or why the connection
// failed), LastError() why the last command got no usable answer. Only a listing that
// cannot be read raises ProtocolError from Login.
//
// Every command's wait is bounded three ways: Timeout seconds of silence; a cap on the
// answer's size (kMaxPop3LineResponse for single-line answers, 64 MiB for LIST, 1 MiB +
// 8 KiB per message (at most 64 MiB) for the UIDL listing, for RETR four times the listed
// size + 1 MiB but never more than max_message_size + kRetrSlack); and an overall time of
// Timeout + max(expected, received bytes) / kPop3MinRate seconds, where expected is
// kPop3LineAllowance for single-line answers and LIST, the listed size plus
// kPop3LineAllowance for RETR, and kPop3UidlLineAllowance per message plus
// kPop3LineAllowance for the UIDL listing. A wait that ends any of these ways, or by a
// socket error or a lost connection, ends the connection (invariant 3).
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
//   3. A command whose wait ended without a complete answer (timeout, overall bound, cap,
//      socket error, lost connection) leaves the client disconnected (Connected() false,
//      MessageCount() -1) with the socket closed, so nothing the server sends afterwards is
//      ever taken as an answer. A negative answer keeps the connection only when nothing
//      followed its line.
//   4. LastError() is empty after a command that got a complete answer, positive or
//      negative.
//
// Thread safety: used by one thread; waiting runs that thread's event loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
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
// The per-message cap unless VIVEDUVOR_MAX_MESSAGE_BYTES or max_message_size says otherwise.
inline constexpr std::size_t kDefaultMaxMessageBytes = std::size_t{100} << 20;
// What a RETR answer may hold beyond max_message_size: its "+OK" line, its final "." and
// the dots byte-stuffing doubled.
inline constexpr std::size_t kRetrSlack = 64 * 1024;
// The average rate, in bytes per second, at which an answer must keep coming once Timeout
// has passed (the overall bound).
inline constexpr std::size_t kPop3MinRate = 1024;
// Bytes the overall bound allows for a single-line answer, and for a LIST whose size no one
// announced.
inline constexpr std::size_t kPop3LineAllowance = 1024;
// Bytes the overall bound allows per message of the UIDL listing ("n" blank, a unique id of
// at most 70 characters, CR LF).
inline constexpr std::size_t kPop3UidlLineAllowance = 80;
// A UIDL listing line longer than this is ignored; the whole listing may hold 1 MiB plus
// this much per message, and never more than kMaxUidlListing.
inline constexpr std::size_t kMaxUidlLine = 8 * 1024;
inline constexpr std::size_t kMaxUidlListing = std::size_t{64} << 20;
// Server answers shown to people (errors, status lines) are cut to this many bytes.
inline constexpr std::size_t kShortResponseBytes = 1024;

using MessageSize = std::vector<std::int32_t>;

// text when it has at most limit bytes; otherwise its first bytes up to limit, cut before a
// UTF-8 character that would not fit whole, followed by " [... N more bytes]".
std::string ShortResponse(std::string_view text, std::size_t limit = kShortResponseBytes);

struct Pop3Listing {
  int count = 0;
  MessageSize sizes;
};

// Reads a LIST answer (the "+OK" line, "n size" lines, the final "."): the count is the
// number of the last listed message; sizes has count + 1 entries (entry 0 is 0) when the
// count is above 0. A size that is not a number counts as 0, one beyond INT32_MAX as
// INT32_MAX. Throws ProtocolError when a message number is not a whole number from 0 to the
// count (or the count is above kMaxPop3Messages).
Pop3Listing ParseListResponse(std::string_view response);

// Reads a UIDL listing (the "+OK" line, "n uid" lines, the final ".") of a mailbox of count
// messages: entry n of the result (count + 1 entries, entry 0 empty) is the unique id of
// message n, blanks and control characters trimmed at both ends. Lines whose number is not a
// whole number from 1 to count, lines longer than kMaxUidlLine, and repeats of a number
// already seen are ignored; messages without a line keep an empty entry.
std::vector<std::string> ParseUidlListing(std::string_view response, int count);

// Turns a complete RETR answer into the message it carries, in place: the "+OK" line and
// the final "." line go, and so does the "." that byte-stuffing put before every line that
// begins with "."; every line keeps its CR LF. The text only shrinks, so no second copy of
// the message is made.
void RetrResponseToMessage(std::string& response);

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
  // The unique ids of all messages with one "UIDL" command: uids gets MessageCount() + 1
  // entries as ParseUidlListing gives them (entry 0 and messages missing from the listing
  // empty). With no messages nothing is sent and uids is {""}. False (uids empty) when the
  // server refused the command (the connection stays open: ask GetUidl(n) per message
  // instead), when no listing was read, or when the connection failed (Connected() false).
  bool GetUidlList(std::vector<std::string>& uids);
  // Retrieves message n into MessageSource and, when set, the attached message. A message
  // whose listed size exceeds max_message_size is refused without a command (the connection
  // stays usable). After a successful retrieval LastResponse() is the answer's "+OK" line.
  bool Retrieve(int n);
  bool DeleteMessage(int n);
  bool Quit();

  const std::string& LastResponse() const { return talk_.Buffer(); }
  // Why the last operation failed without a usable answer: "no answer for N seconds",
  // "answer took longer than N seconds", "response longer than N bytes", "message N is
  // larger than the limit of M bytes", the socket's reason, "connection lost", or that
  // nothing could be sent. Empty after a complete answer, positive or negative.
  const std::string& LastError() const { return last_error_; }
  int MessageCount() const { return message_count_; }
  const MessageSize& MessageSizes() const { return message_sizes_; }
  const std::string& MessageSource() const { return message_source_; }
  // Frees the text of the last retrieved message once the caller has what it needs of it,
  // so a large message is not held twice (its parsed form is in the attached message).
  void ReleaseMessageSource() { std::string().swap(message_source_); }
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
  // The largest message Retrieve takes; from VIVEDUVOR_MAX_MESSAGE_BYTES at construction
  // (a positive whole number; anything else keeps kDefaultMaxMessageBytes).
  std::size_t max_message_size = kDefaultMaxMessageBytes;

 private:
  // Sends command and waits for its answer, whose size the cap bounds and whose expected
  // size (allowance) feeds the overall time bound. Keeps invariants 3 and 4.
  bool Command(const std::string& command, int kind, bool multi_line, std::size_t cap,
               std::size_t allowance);
  bool NegotiateTls();
  void ParseListing();
  // Whether a command (about message n) may be sent; sets LastError if not.
  bool CanSend();
  bool CanSend(int n);
  bool ValidNumber(int n) const;
  void Disconnected();

  SocketTalk talk_;
  std::string last_error_;
  bool connected_ = false;
  bool logged_in_ = false;
  int message_count_ = -1;
  MessageSize message_sizes_;
  std::string message_source_;
};

}  // namespace mail
