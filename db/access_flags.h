// The access flags of an open table (16 bits): what a session may do with it, as the call
// interface and the session hand them to the table.
//
// Thread safety: constants only.
#pragma once

#include <cstdint>

namespace db {

// Records may be added.
inline constexpr std::uint16_t kAccessAdd = 1u << 0;
// Records may be changed and deleted.
inline constexpr std::uint16_t kAccessChange = 1u << 1;
// Indexes may be created.
inline constexpr std::uint16_t kAccessCreateIndex = 1u << 3;
// The table is open exclusively: no lock file, no other open anywhere.
inline constexpr std::uint16_t kAccessExclusive = 0x100;
// Read-only without a lock file.
inline constexpr std::uint16_t kAccessReadOnlyNoLock = 0x400;
inline constexpr std::uint16_t kAccessDefault = kAccessAdd | kAccessChange | kAccessCreateIndex;

}  // namespace db
