// A tiny TCP server for tests: it listens on 127.0.0.1 (an ephemeral port), accepts one
// connection per script and plays the script's steps against it on its own thread, so a
// test can make a server do what no real one can be made to do: split answers into pieces,
// fall silent, talk forever, hang up halfway.
//
// Every wait of the server is bounded (kStepLimit) and gives up at once when the server is
// destroyed, so a test that goes wrong fails instead of hanging. The lines the client sent
// (read by ReadLine steps, without their CR LF) are kept for the test to compare.
//
// Thread safety: build it and call ReceivedLines from the test thread; the script runs on
// the server's own thread until it ends or the server is destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mail {

struct ServerStep {
  enum class Kind { kSend, kReadLine, kPause, kSendEndless, kSilence, kHangUp };
  Kind kind;
  std::string data;                    // kSend, kSendEndless: the bytes (the prefix)
  std::size_t piece = 0;               // kSend: bytes per write; 0 = all at once
  std::chrono::milliseconds pause{0};  // kSend: between pieces; kPause: how long
  std::size_t limit = 0;               // kSendEndless: stop after this many bytes
};

using ServerScript = std::vector<ServerStep>;

inline ServerStep Send(std::string data) { return {ServerStep::Kind::kSend, std::move(data)}; }
// Sends data piece bytes at a time with a pause between the pieces, so that they arrive as
// separate reads.
inline ServerStep SendInPieces(std::string data, std::size_t piece,
                               std::chrono::milliseconds pause) {
  return {ServerStep::Kind::kSend, std::move(data), piece, pause};
}
// Reads one line the client sent and keeps it; the script ends when none comes.
inline ServerStep ReadLine() { return {ServerStep::Kind::kReadLine, {}}; }
inline ServerStep Pause(std::chrono::milliseconds how_long) {
  return {ServerStep::Kind::kPause, {}, 0, how_long};
}
// Sends prefix, then 'a's without any line break until the client hangs up or limit bytes
// went out.
inline ServerStep SendEndless(std::string prefix, std::size_t limit = 32u << 20) {
  return {ServerStep::Kind::kSendEndless, std::move(prefix), 0, {}, limit};
}
// Says nothing until the client hangs up.
inline ServerStep Silence() { return {ServerStep::Kind::kSilence, {}}; }
// Ends the script at once: the client sees the connection closed, even in the middle of an
// answer.
inline ServerStep HangUp() { return {ServerStep::Kind::kHangUp, {}}; }
// Reads one command and answers it.
inline ServerScript Answer(std::string answer) { return {ReadLine(), Send(std::move(answer))}; }

inline ServerScript operator+(ServerScript script, const ServerScript& more) {
  script.insert(script.end(), more.begin(), more.end());
  return script;
}

class ScriptedServer {
 public:
  // How long any one step may wait for the client.
  static constexpr std::chrono::seconds kStepLimit{15};

  explicit ScriptedServer(ServerScript script)
      : ScriptedServer(std::vector<ServerScript>{std::move(script)}) {}

  // One script per connection, accepted one after the other.
  explicit ScriptedServer(std::vector<ServerScript> scripts) : scripts_(std::move(scripts)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (listen_fd_ >= 0) ::close(listen_fd_);
      throw std::runtime_error("scripted server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  ~ScriptedServer() {
    stop_ = true;
    Join();
    ::close(listen_fd_);
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }

  // Waits for the scripts to end (the client must have hung up or be done talking) and
  // returns the lines the client sent.
  const std::vector<std::string>& ReceivedLines() {
    Join();
    return lines_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits until fd has one of events; false on stop, deadline or a poll failure.
  bool WaitFor(int fd, short events, Clock::time_point deadline) const {
    while (!stop_ && Clock::now() < deadline) {
      pollfd entry{fd, events, 0};
      const int ready = ::poll(&entry, 1, 50);
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
    return false;
  }

  void Run() {
    for (const ServerScript& script : scripts_) {
      if (!WaitFor(listen_fd_, POLLIN, Clock::now() + kStepLimit)) return;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      input_.clear();
      for (const ServerStep& step : script)
        if (!Play(fd, step)) break;
      // A FIN rather than a reset: the client reads everything that was sent.
      ::shutdown(fd, SHUT_WR);
      Drain(fd);
      ::close(fd);
    }
  }

  bool Play(int fd, const ServerStep& step) {
    switch (step.kind) {
      case ServerStep::Kind::kSend:
        return SendPieces(fd, step.data, step.piece == 0 ? step.data.size() : step.piece,
                          step.pause);
      case ServerStep::Kind::kReadLine:
        return ReadOneLine(fd);
      case ServerStep::Kind::kPause:
        Sleep(step.pause);
        return !stop_;
      case ServerStep::Kind::kSendEndless:
        SendEndlessly(fd, step.data, step.limit);
        return false;
      case ServerStep::Kind::kSilence:
        Drain(fd);
        return false;
      case ServerStep::Kind::kHangUp:
        return false;  // Run closes the connection
    }
    return false;
  }

  void Sleep(std::chrono::milliseconds how_long) const {
    const auto until = Clock::now() + how_long;
    while (!stop_ && Clock::now() < until)
      std::this_thread::sleep_for(
          std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
  }

  bool SendAll(int fd, std::string_view data) const {
    const auto deadline = Clock::now() + kStepLimit;
    while (!data.empty()) {
      if (!WaitFor(fd, POLLOUT, deadline)) return false;
      const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  bool SendPieces(int fd, std::string_view data, std::size_t piece,
                  std::chrono::milliseconds pause) const {
    for (std::size_t at = 0; at < data.size(); at += piece) {
      if (at > 0) Sleep(pause);
      if (!SendAll(fd, data.substr(at, piece))) return false;
    }
    return true;
  }

  void SendEndlessly(int fd, const std::string& prefix, std::size_t limit) const {
    if (!SendAll(fd, prefix)) return;
    const std::string block(64 * 1024, 'a');
    for (std::size_t sent = prefix.size(); sent < limit; sent += block.size())
      if (!SendAll(fd, block)) return;
  }

  bool ReadOneLine(int fd) {
    const auto deadline = Clock::now() + kStepLimit;
    for (;;) {
      if (const auto end = input_.find("\r\n"); end != std::string::npos) {
        lines_.push_back(input_.substr(0, end));
        input_.erase(0, end + 2);
        return true;
      }
      if (input_.size() > (64u << 20) || !WaitFor(fd, POLLIN, deadline)) return false;
      char buffer[65536];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) return false;
      input_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Discards whatever comes until the client hangs up.
  void Drain(int fd) const {
    const auto deadline = Clock::now() + kStepLimit;
    char buffer[65536];
    while (WaitFor(fd, POLLIN, deadline)) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
  }

  const std::vector<ServerScript> scripts_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::string input_;               // bytes read but not yet taken as a line
  std::vector<std::string> lines_;  // written by the server thread until it ends
  std::thread thread_;
};

}  // namespace mail
