// One process at a time per mail account: a run takes the account's lock before it looks at
// the mailbox and keeps it until the account's work ends, so two runs on one installation
// never store a message twice; runs given different accounts go on side by side.
//
// The lock is an open-file-description lock on the first byte of a lock file in the
// installation's tmp folder. The operating system drops it when the process ends in any way,
// so a killed run never leaves an account locked. The file itself stays: deleting it would
// let a second run lock a new file while a first still holds the old one.
//
// Thread safety: one thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/file.h"

namespace app {

class AccountLock {
 public:
  // Takes the lock on the file at path (created when missing); nullopt when another run
  // holds it. Raises std::runtime_error naming the file when it cannot be opened or locked.
  static std::optional<AccountLock> TryTake(const std::string& path);

 private:
  explicit AccountLock(platform::File file) : file_(std::move(file)) {}
  platform::File file_;  // closing it gives the lock back
};

}  // namespace app
