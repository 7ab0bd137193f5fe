/*
 * Runs one command/response exchange at a time over the socket. SendAll writes the command and
 * retries while the socket would block. Replies reach OnRead through socket callbacks set up in
 * the constructor. Wait runs the event loop in slices, re-arming the silence timer and checking
 * the overall bound each pass. Every bad ending goes through EndWithError or OnPeerClosed, which
 * clear waiting_. Those ending paths, OnRead and the hooks all share one state: waiting_, buffer_,
 * kind_, terminator_ and timer_. The hooks can read that state while they run.
 */
#include "mail/socket_talk.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace mail {

namespace {
// How long the loop sleeps at most between checks of the wait's condition.
constexpr auto kPollSlice = std::chrono::milliseconds(200);
// A command the socket does not take is offered again after this pause.
constexpr auto kWouldBlockPause = std::chrono::milliseconds(10);
}  // namespace

// The socket hooks capture this, so they stay valid only while this object lives at its address;
// copying is deleted.
SocketTalk::SocketTalk(platform::EventLoop& loop) : loop_(loop), socket_(loop) {
  socket_.on_read = [this](std::string_view chunk) { OnRead(chunk); };
  socket_.on_error = [this](platform::SocketError kind, const std::string& reason) {
    OnSocketError(kind, reason);
  };
  socket_.on_disconnect = [this] { OnPeerClosed(); };
}

void SocketTalk::EnableTimer() {
  // Zero means no timer; EventLoop ids start at 1, so 0 is never a real id.
  if (timer_ != 0) return;  // keeps running when already enabled
  // The loop has already erased a fired timer, so timer_ is cleared first; the DisableTimer inside
  // EndWithError then finds 0 and stops nothing.
  timer_ = loop_.StartTimer(std::chrono::seconds(timeout), [this] {
    timer_ = 0;
    OnTimeout();
  });
}

void SocketTalk::DisableTimer() {
  if (timer_ == 0) return;
  loop_.StopTimer(timer_);
  timer_ = 0;
}

void SocketTalk::StartClock() { started_ = platform::EventLoop::Clock::now(); }

// The timer is stopped and started again because EnableTimer alone would keep an older timer
// running. With the terminator cleared, OnRead completes the wait on the first chunk.
void SocketTalk::StartWait(int kind) {
  StartClock();
  terminator_.clear();
  buffer_.clear();
  last_error_.clear();
  DisableTimer();
  EnableTimer();
  expected_size = 0;
  last_result_ = kResultNone;
  kind_ = kind;
  waiting_ = true;
  succeeded = false;
}

void SocketTalk::Send(std::string_view command, std::string_view terminator, int kind) {
  StartClock();
  terminator_ = terminator;
  kind_ = kind;
  buffer_.clear();
  if (expected_size > 0) {
    // A response of known size is received into one block: growing it step by step would
    // hold the old and the new block at once, up to three times its size.
    const std::size_t room = expected_size + expected_size / 32 + 4096;
    buffer_.reserve(max_response > 0 ? std::min(room, max_response) : room);
  }
  last_error_.clear();
  last_result_ = kResultNone;
  waiting_ = true;
  succeeded = false;
  // Between pieces, RunOnce(0) lets replies and socket errors be handled. The loop stops once
  // waiting_ drops, as after an error or an early answer. The silence timer runs only while a
  // piece is being written.
  if (packet_size > 0 && command.size() > packet_size) {
    const std::size_t total = command.size();
    if (on_progress) on_progress(total, 0);
    std::size_t sent = 0;
    while (sent < total && waiting_) {
      const std::size_t piece = std::min(packet_size, total - sent);
      loop_.RunOnce(std::chrono::milliseconds(0));
      EnableTimer();
      const bool ok = SendAll(command.substr(sent, piece));
      DisableTimer();
      if (!ok) break;
      sent += piece;
      if (on_progress) on_progress(total, sent);
    }
    if (on_progress && sent == total) on_progress(total, total);
  } else {
    SendAll(command);
  }
  // The piecewise sending applies to this one command only; the owner sets packet_size again for
  // the next.
  packet_size = 0;
}

bool SocketTalk::SendAll(std::string_view data) {
  // The time limit counts from this call, so in the piecewise path each piece gets its own full
  // timeout.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  while (!data.empty()) {
    std::size_t written = 0;
    switch (socket_.Send(data, written)) {
      case platform::SendResult::kSent:
        data.remove_prefix(written);
        break;
      case platform::SendResult::kWouldBlock:
        if (std::chrono::steady_clock::now() >= give_up) {
          EndWithError(static_cast<int>(platform::SocketError::kSend), "send timed out");
          return false;
        }
        std::this_thread::sleep_for(kWouldBlockPause);
        break;
      case platform::SendResult::kError:
        // The socket reported it through OnSocketError, unless it was never open.
        if (waiting_) EndWithError(static_cast<int>(platform::SocketError::kSend), "not connected");
        return false;
    }
  }
  return true;
}

void SocketTalk::CheckOverallBound() {
  if (min_rate == 0 || !waiting_) return;
  // Example: timeout 60, min_rate 1000, allowance 5,000 and 12,500 bytes received give 12 s + 500
  // ms, so the bound is 72.5 s. The message reports 72. Splitting the byte count into whole
  // seconds and a remainder keeps millisecond precision without multiplying the full count by
  // 1000.
  const std::size_t bytes = std::max(answer_allowance, buffer_.size());
  const auto bound =
      std::chrono::seconds(timeout) +
      std::chrono::milliseconds(bytes / min_rate * 1000 + bytes % min_rate * 1000 / min_rate);
  if (platform::EventLoop::Clock::now() - started_ < bound) return;
  const auto seconds = std::chrono::floor<std::chrono::seconds>(bound).count();
  EndWithError(kResultTimeout, "answer took longer than " + std::to_string(seconds) + " seconds");
}

std::string SocketTalk::TakeBuffer(std::size_t keep) {
  // After the move, buffer_ is rebuilt from the start of taken; with keep 0 it ends up empty, and
  // a keep past the size keeps all.
  std::string taken = std::move(buffer_);
  buffer_.assign(taken, 0, std::min(keep, taken.size()));
  return taken;
}

void SocketTalk::Wait() {
  // The plain path of Send starts no timer, so the first pass here starts the silence time; later
  // passes change nothing while it runs. A hook that sets succeeded also ends the loop.
  while (waiting_ && !succeeded) {
    EnableTimer();
    loop_.RunOnce(kPollSlice);
    CheckOverallBound();
  }
  DisableTimer();
}

// The connection stays open and the buffer and LastError keep their contents.
void SocketTalk::Cancel() {
  DisableTimer();
  last_result_ = kResultNone;
  kind_ = 0;
  terminator_.clear();
  expected_size = 0;
  waiting_ = false;
  succeeded = false;
}

bool SocketTalk::StartTls(const platform::TlsOptions& tls) {
  // StartWait keeps the current kind and clears the buffer and the last error. on_connect is
  // swapped for a hook that sets the local done, and the old hook is put back before returning. An
  // error or timeout ends the loop through EndWithError.
  StartWait(kind_);
  bool done = false;
  auto previous = std::move(socket_.on_connect);
  socket_.on_connect = [&] { done = true; };
  socket_.StartTls(tls);
  while (!done && waiting_) {
    EnableTimer();
    loop_.RunOnce(kPollSlice);
    if (!done) CheckOverallBound();
  }
  socket_.on_connect = std::move(previous);
  DisableTimer();
  if (!done) {
    KeepErrorAsResponse();
    socket_.Close();
    return false;
  }
  Cancel();
  return true;
}

// on_data gets succeeded by reference, so it can end Wait before the terminator arrives. The timer
// is stopped for every chunk and restarted while the answer is incomplete, so each chunk restarts
// the silence time.
void SocketTalk::OnRead(std::string_view chunk) {
  buffer_.append(chunk);
  last_result_ = kResultNone;
  DisableTimer();
  if (on_data) on_data(*this, kind_, succeeded, chunk);
  if (expected_size > 0 && on_progress) on_progress(expected_size, buffer_.size());
  // The cap applies only during a wait; data arriving outside one is just buffered.
  if (max_response > 0 && buffer_.size() > max_response && waiting_) {
    EndWithError(static_cast<int>(platform::SocketError::kReceive),
                 "response longer than " + std::to_string(max_response) + " bytes");
    return;
  }
  // The whole buffer is tested, so a terminator split across two chunks still matches.
  if (!terminator_.empty() && !std::string_view(buffer_).ends_with(terminator_)) {
    EnableTimer();
    return;
  }
  last_result_ = kResultNone;
  expected_size = 0;
  terminator_.clear();
  waiting_ = false;
  // The wait is already over when on_response runs, and kind_ is cleared only afterwards, so the
  // hook still receives the kind.
  if (on_response) on_response(*this, kind_, succeeded, buffer_);
  kind_ = 0;
}

// The state is cleared before on_error runs, so the hook sees a finished wait. kind_ is reset
// after the call so the hook gets it as an argument.
void SocketTalk::EndWithError(int result, const std::string& reason) {
  DisableTimer();
  socket_.Close();
  last_result_ = result;
  last_error_ = reason;
  expected_size = 0;
  terminator_.clear();
  waiting_ = false;
  succeeded = false;
  if (on_error) on_error(*this, kind_, result);
  kind_ = 0;
}

void SocketTalk::OnTimeout() {
  EndWithError(kResultTimeout, "no answer for " + std::to_string(timeout) + " seconds");
}

void SocketTalk::OnSocketError(platform::SocketError kind, const std::string& reason) {
  EndWithError(static_cast<int>(kind), reason);
}

// on_disconnect runs before the state is reset, so it still sees Waiting() as it was. Unlike
// EndWithError, this leaves LastResult and the socket untouched.
void SocketTalk::OnPeerClosed() {
  if (waiting_) last_error_ = "connection lost";
  if (on_disconnect) on_disconnect(*this);
  DisableTimer();
  waiting_ = false;
  kind_ = 0;
  terminator_.clear();
  expected_size = 0;
  packet_size = 0;
}

}  // namespace mail
