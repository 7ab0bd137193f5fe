/*
 * Returns values from one Mersenne Twister shared by the process, seeded on the first call from
 * the wall clock XORed with the steady clock, with a mutex serialising the draws.
 */
#include "platform/random.h"

#include <chrono>
#include <mutex>
#include <random>

namespace platform {

std::uint32_t Random32() {
  static std::mutex mutex;
  static std::mt19937 generator(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count() ^
      std::chrono::steady_clock::now().time_since_epoch().count()));
  std::lock_guard lock(mutex);
  return static_cast<std::uint32_t>(generator());
}

}  // namespace platform
