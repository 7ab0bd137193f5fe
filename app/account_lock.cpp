/*
 * Opens the account's lock file, creating it when missing, and tries an exclusive lock on its
 * first byte without waiting; the open file then moves into the returned AccountLock.
 */
#include "app/account_lock.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace app {

std::optional<AccountLock> AccountLock::TryTake(const std::string& path) {
  platform::File file;
  if (const int error =
          file.Open(path, platform::FileAccess::kReadWrite, platform::FileCreation::kOpenOrCreate))
    throw std::runtime_error("Cannot open " + path + ": " + std::strerror(error));
  const int error = file.TryLock(platform::LockKind::kExclusive, 0, 1);
  // Both codes mean another process holds the byte, so the account is skipped rather than failed.
  if (error == EAGAIN || error == EACCES) return std::nullopt;
  if (error != 0) throw std::runtime_error("Cannot lock " + path + ": " + std::strerror(error));
  return AccountLock(std::move(file));
}

}  // namespace app
