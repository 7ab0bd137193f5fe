// The thread's event loop: poll() over watched file descriptors plus one-shot timers.
//
// Whoever waits for the network runs RunOnce in a loop until its condition holds; socket
// events and timers are delivered from inside RunOnce, on the calling thread.
//
// Invariants:
//   1. Callbacks run only inside RunOnce, on the loop's thread.
//   2. A watch or timer removed (even from inside a callback) is never called afterwards.
//
// Thread safety: one loop per thread (ForThisThread); a loop is used by its thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>

namespace platform {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = std::uint64_t;
  using FdCallback = std::function<void(short revents)>;
  using TimerCallback = std::function<void()>;

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  static EventLoop& ForThisThread();

  // Calls callback with poll()'s revents whenever fd is ready for events (POLLIN/POLLOUT).
  Id WatchFd(int fd, short events, FdCallback callback);
  void SetEvents(Id id, short events);
  void Unwatch(Id id);

  // Calls callback once, after delay.
  Id StartTimer(Clock::duration delay, TimerCallback callback);
  void StopTimer(Id id);

  // Waits at most max_wait for a ready descriptor or a due timer and runs their callbacks.
  void RunOnce(Clock::duration max_wait);

 private:
  struct Watch {
    int fd;
    short events;
    FdCallback callback;
  };
  struct Timer {
    Clock::time_point due;
    TimerCallback callback;
  };

  Id next_id_ = 1;
  std::map<Id, Watch> watches_;
  std::unordered_map<Id, Timer> timers_;
};

}  // namespace platform
