// A non-blocking TCP client connection on the thread's event loop, optionally over TLS.
//
// Events arrive through the callbacks from inside EventLoop::RunOnce: on_connect when the
// connection (and, for implicit TLS, the handshake) is up, on_read with every chunk read,
// on_disconnect when the peer closes, on_error with the kind of failure. Host names resolve
// through getaddrinfo; every address found (IPv6 and IPv4) is tried in turn.
//
// TLS verifies the server's certificate against the system's trust store (plus an optional
// CA file) and the host name or address it was opened with.
//
// States and transitions:
//   kClosed -> Open -> kConnecting -> (TCP up) -> kOpen, or kHandshaking -> kOpen (TLS)
//   kOpen -> StartTls -> kHandshaking -> kOpen
//   any -> Close, error or peer close -> kClosed
//
// Thread safety: used by the thread whose event loop it was made with. Callbacks may call
// Close or Send, but must not destroy the client.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"

namespace platform {

// The kinds of socket failure (values as stored in result codes).
enum class SocketError : int {
  kGeneral = 0,
  kSend = 1,
  kReceive = 2,
  kConnect = 3,
  kDisconnect = 4,
  kAccept = 5,
};

enum class SendResult { kSent, kWouldBlock, kError };

struct TlsOptions {
  std::string ca_file;  // extra trusted certificates (PEM); empty for none
};

class TcpClient {
 public:
  enum class State { kClosed, kConnecting, kHandshaking, kOpen };

  explicit TcpClient(EventLoop& loop);
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  std::function<void()> on_connect;
  std::function<void(std::string_view chunk)> on_read;
  std::function<void()> on_disconnect;
  std::function<void(SocketError kind, const std::string& reason)> on_error;

  // Starts connecting; with implicit_tls the TLS handshake follows at once.
  void Open(const std::string& host, int port, bool implicit_tls, const TlsOptions& tls);
  // Starts a TLS handshake on the open connection; on_connect is called again when it
  // completes, on_error(kConnect) when it fails (the reason says why).
  void StartTls(const TlsOptions& tls);
  void Close();

  State state() const { return state_; }
  bool Active() const { return state_ != State::kClosed; }
  bool Secure() const { return ssl_ != nullptr && state_ == State::kOpen; }

  // Sends as much of data as the connection takes now; written tells how much.
  SendResult Send(std::string_view data, std::size_t& written);

 private:
  struct SslDeleter {
    void operator()(void* ssl) const;
  };

  void ConnectNext();
  void OnEvent(short revents);
  void FinishConnect();
  void BeginHandshake(const TlsOptions& tls);
  void ContinueHandshake();
  void ReadAvailable();
  void Fail(SocketError kind, const std::string& reason);
  void Watch(short events);

  EventLoop& loop_;
  State state_ = State::kClosed;
  int fd_ = -1;
  EventLoop::Id watch_ = 0;
  std::string host_;
  std::vector<std::vector<unsigned char>> addresses_;  // sockaddr bytes still to try
  std::string last_connect_error_;
  bool tls_after_connect_ = false;
  TlsOptions tls_options_;
  std::unique_ptr<void, SslDeleter> ssl_;  // SSL*
};

}  // namespace platform
