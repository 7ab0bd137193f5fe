// A command/response conversation over one TCP connection.
//
// Send a command and Wait until its response is complete: the received text ends with the
// terminator (or, with an empty terminator, the first chunk arrived), the server reported
// an error through a hook, the connection failed or dropped, the response grew past its
// cap, nothing arrived for Timeout seconds (each chunk restarts that time), or the whole
// wait passed its overall bound. Waiting runs the thread's event loop, so other events keep
// being served meanwhile.
//
// The overall bound keeps a server that trickles its answer (each chunk restarting the
// timeout) from holding a wait open forever: with min_rate above 0, a wait ends as a
// timeout once it has lasted
//     timeout + max(answer_allowance, bytes received so far) / min_rate  seconds,
// that is, after the first Timeout seconds the answer must keep coming at min_rate on
// average. The owner sets answer_allowance to what it expects the answer to hold.
//
// Conversation states:
//   idle (waiting off) -> Send / StartWait -> waiting
//   waiting -> response complete | error | timeout | disconnect | cap exceeded -> idle
//
// Invariants:
//   1. A wait that ends without its complete response (timeout, overall bound, cap, socket
//      error) closes the connection: whatever the server sends later would otherwise be
//      read as the answer to the next command.
//   2. LastError is empty unless the last wait ended in one of those ways or the
//      connection dropped while waiting.
//
// Thread safety: used by the thread that owns it; hooks run on that thread inside Wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/event_loop.h"
#include "platform/tcp_client.h"

namespace mail {

// LastResult values.
inline constexpr int kResultNone = 7;
inline constexpr int kResultTimeout = 6;

class SocketTalk {
 public:
  using DataHook = std::function<void(SocketTalk&, int kind, bool& success, std::string_view)>;
  using ErrorHook = std::function<void(SocketTalk&, int kind, int result)>;
  using DisconnectHook = std::function<void(SocketTalk&)>;
  using ProgressHook = std::function<void(std::size_t total, std::size_t current)>;

  explicit SocketTalk(platform::EventLoop& loop = platform::EventLoop::ForThisThread());
  SocketTalk(const SocketTalk&) = delete;
  SocketTalk& operator=(const SocketTalk&) = delete;

  platform::TcpClient& Socket() { return socket_; }
  const platform::TcpClient& Socket() const { return socket_; }

  // Prepares for a response that no command triggers (a greeting).
  void StartWait(int kind);
  // Sends command and prepares for the response that ends with terminator.
  void Send(std::string_view command, std::string_view terminator, int kind);
  // Runs the event loop until the response is complete or the wait ended otherwise.
  void Wait();
  // Ends the wait at once, without success.
  void Cancel();
  // Runs a TLS handshake on the open connection, waiting as for a response. On failure the
  // reason is the buffer's text and the connection is closed.
  bool StartTls(const platform::TlsOptions& tls);

  int timeout = 60;                  // seconds of silence that end a wait
  std::size_t expected_size = 0;     // for progress and the buffer's room; 0 = none
  std::size_t packet_size = 0;       // send in pieces of this size when above 0
  std::size_t max_response = 0;      // a longer response ends the wait as an error; 0 = none
  std::size_t min_rate = 0;          // bytes per second for the overall bound; 0 = no bound
  std::size_t answer_allowance = 0;  // bytes the overall bound allows for in any case
  bool succeeded = false;            // set by the owner's hooks

  const std::string& Buffer() const { return buffer_; }
  const std::string& Terminator() const { return terminator_; }
  int LastResult() const { return last_result_; }
  int Kind() const { return kind_; }
  bool Waiting() const { return waiting_; }
  // Why the last wait ended badly (socket error text, timeout, overall bound, cap, lost
  // connection); empty otherwise.
  const std::string& LastError() const { return last_error_; }
  // Hands the buffer over without copying it and keeps only its first keep bytes as the
  // buffer.
  std::string TakeBuffer(std::size_t keep);
  // When nothing was received, makes LastError the buffer's text.
  void KeepErrorAsResponse() {
    if (buffer_.empty()) buffer_ = last_error_;
  }

  DataHook on_data;
  DataHook on_response;
  ErrorHook on_error;
  DisconnectHook on_disconnect;
  ProgressHook on_progress;

 private:
  void OnRead(std::string_view chunk);
  void OnSocketError(platform::SocketError kind, const std::string& reason);
  void OnPeerClosed();
  void OnTimeout();
  // Ends the wait as a timeout once it passed its overall bound.
  void CheckOverallBound();
  void EndWithError(int result, const std::string& reason);
  void StartClock();
  void EnableTimer();
  void DisableTimer();
  bool SendAll(std::string_view data);

  platform::EventLoop& loop_;
  platform::TcpClient socket_;
  std::string buffer_;
  std::string terminator_;
  std::string last_error_;
  int last_result_ = kResultNone;
  int kind_ = 0;
  bool waiting_ = false;
  platform::EventLoop::Clock::time_point started_;  // when the current wait began
  platform::EventLoop::Id timer_ = 0;
};

}  // namespace mail
