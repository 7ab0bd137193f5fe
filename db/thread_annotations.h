// Clang's thread-safety annotations, and the mutexes that carry them, for the engine's
// classes that share state between threads (the table and its lock file, the page manager,
// the compound file, the session).
//
// A member written GUARDED_BY(m) may only be read or written while m is held; a function
// written REQUIRES(m) may only be called with m held; ACQUIRE and RELEASE mark the functions
// that take and give back a mutex. A clang build with -Wthread-safety checks them at
// compile time; other compilers see nothing. std::mutex carries no annotations in the
// standard library this project builds with, so the annotated classes use Mutex and
// RecursiveMutex from here, and MutexLock to hold one for a scope.
//
// Thread safety: the mutexes are what makes the rest safe; each is used like the standard
// one it wraps.
#pragma once

#include <mutex>

#if defined(__clang__)
#define VIVEDUVOR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VIVEDUVOR_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VIVEDUVOR_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VIVEDUVOR_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VIVEDUVOR_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VIVEDUVOR_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VIVEDUVOR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VIVEDUVOR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VIVEDUVOR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VIVEDUVOR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VIVEDUVOR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VIVEDUVOR_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) VIVEDUVOR_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VIVEDUVOR_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace db {

class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // The standard mutex underneath, for a condition variable's wait.
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// A mutex the thread holding it may take again.
class CAPABILITY("mutex") RecursiveMutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a mutex from construction to destruction; Unlock and Lock let go of it for a while
// in between (a wait), and the destructor gives it back only when it is held.
template <typename M>
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mutex_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  M& mutex_;
  bool held_ = true;
};

}  // namespace db
