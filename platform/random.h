// The process's random numbers: one generator, seeded once from the clock.
//
// Thread safety: Random32 may be called from any thread.
#pragma once

#include <cstdint>

namespace platform {

std::uint32_t Random32();

}  // namespace platform
