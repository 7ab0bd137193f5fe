/*
 * Implements the trust-checked loader and the move-only owner of its handle. OpenTrusted opens the
 * path once, runs each check on that open descriptor through fstat, then loads through the
 * descriptor's /proc/self/fd path. The descriptor closes when OpenTrusted returns, after dlopen
 * has finished. Every refusal goes through Refuse, which fills the optional out-parameters and
 * yields an empty object. Close serves both the destructor and move assignment.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

// Closes a file descriptor when the scope ends.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    // A negative descriptor, as a failed open returns, is held but never closed.
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

DynamicLibrary Refuse(LibraryFailure reason, std::string text, LibraryFailure* failure,
                      std::string* detail) {
  if (failure != nullptr) *failure = reason;
  if (detail != nullptr) *detail = std::move(text);
  return DynamicLibrary();
}

}  // namespace

DynamicLibrary::~DynamicLibrary() { Close(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  // Without this test, Close would drop the very handle about to be taken over.
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
    // Cleared so that a later Close, from the destructor or a move, does nothing.
    handle_ = nullptr;
  }
}

DynamicLibrary DynamicLibrary::OpenTrusted(const std::string& path, LibraryFailure* failure,
                                           std::string* detail) {
  // Reset first, so a success reports kNone and an empty detail.
  if (failure != nullptr) *failure = LibraryFailure::kNone;
  if (detail != nullptr) detail->clear();

  // O_NONBLOCK keeps a FIFO planted under the library's name from stalling the open.
  ScopedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0)
    return Refuse(LibraryFailure::kNotFound, path + ": cannot be opened", failure, detail);

  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return Refuse(LibraryFailure::kNotRegularFile, path + ": not a regular file", failure, detail);
  // Example: a file of mode 0644 owned by a third user is refused despite its mode.
  if (info.st_uid != 0 && info.st_uid != ::geteuid())
    return Refuse(LibraryFailure::kUntrustedOwner,
                  path + ": owned by neither root nor the current user", failure, detail);
  // Example: mode 0664 is refused for its group-write bit, while 0755 passes.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Refuse(LibraryFailure::kWritableByOthers, path + ": writable by group or others",
                  failure, detail);

  // Load the very file that was checked, not whatever the path names by now.
  const std::string checked = "/proc/self/fd/" + std::to_string(file.get());
  void* handle = ::dlopen(checked.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror returns the loader's text for the failed dlopen.
    const char* reason = ::dlerror();
    return Refuse(LibraryFailure::kLoadFailed,
                  path + ": " + (reason != nullptr ? reason : "cannot be loaded"), failure, detail);
  }
  return DynamicLibrary(handle);
}

void* DynamicLibrary::FindSymbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

}  // namespace platform
