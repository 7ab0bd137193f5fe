/*
 * Runs one poll pass at a time. RunOnce works out how long to block from max_wait and the earliest
 * timer, then polls a snapshot of the watches. It calls the callbacks of ready watches, then fires
 * each due timer once, removing the timer before calling it. Watches and timers draw ids from one
 * counter starting at 1.
 */
#include "platform/event_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform {

EventLoop& EventLoop::ForThisThread() {
  // thread_local gives each thread its own loop, created on first use.
  thread_local EventLoop loop;
  return loop;
}

EventLoop::Id EventLoop::WatchFd(int fd, short events, FdCallback callback) {
  // The counter is shared with timers, so ids never collide and 0 is never issued.
  const Id id = next_id_++;
  watches_.emplace(id, Watch{fd, events, std::move(callback)});
  return id;
}

void EventLoop::SetEvents(Id id, short events) {
  if (const auto it = watches_.find(id); it != watches_.end()) it->second.events = events;
}

void EventLoop::Unwatch(Id id) { watches_.erase(id); }

EventLoop::Id EventLoop::StartTimer(Clock::duration delay, TimerCallback callback) {
  const Id id = next_id_++;
  timers_.emplace(id, Timer{Clock::now() + delay, std::move(callback)});
  return id;
}

void EventLoop::StopTimer(Id id) { timers_.erase(id); }

void EventLoop::RunOnce(Clock::duration max_wait) {
  Clock::time_point deadline = Clock::now() + max_wait;
  // Example: max_wait 200 ms with a timer due in 50 ms limits the poll to about 50 ms.
  for (const auto& [id, timer] : timers_) deadline = std::min(deadline, timer.due);

  std::vector<pollfd> fds;
  std::vector<Id> ids;
  fds.reserve(watches_.size());
  for (const auto& [id, watch] : watches_) {
    fds.push_back({watch.fd, watch.events, 0});
    ids.push_back(id);
  }
  // Rounding up keeps poll from waking just before a timer is due; a deadline already past gives
  // 0.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  const int timeout_ms =
      static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  if (ready > 0) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // Looked up again: an earlier callback may have removed this watch.
      const auto it = watches_.find(ids[i]);
      if (it == watches_.end()) continue;
      // A copy keeps the callback alive even if it unwatches its own fd.
      FdCallback callback = it->second.callback;
      callback(fds[i].revents);
    }
  }
  const Clock::time_point now = Clock::now();
  std::vector<Id> due;
  for (const auto& [id, timer] : timers_)
    if (timer.due <= now) due.push_back(id);
  // Ids only grow, so timers due in one pass fire in the order they were started.
  std::sort(due.begin(), due.end());
  for (const Id id : due) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    TimerCallback callback = std::move(it->second.callback);
    // Erasing before the call lets the callback start new timers or stop its own id with no
    // effect.
    timers_.erase(it);
    callback();
  }
}

}  // namespace platform
