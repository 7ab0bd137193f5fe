// Helpers the .cpp files of the value layer share (time_stamp, text_forms, slots): the field
// offsets of a Guid's bytes and a three-way comparison. Only those files include it; nothing
// here is part of the value layer's interface. Little-endian access is db/coding.h's.
#pragma once

#include <cstddef>

namespace db::values_internal {

// Field offsets of a Guid's binary layout (table in db/slots.h).
inline constexpr std::size_t kGuidData1Offset = 0;
inline constexpr std::size_t kGuidData2Offset = 4;
inline constexpr std::size_t kGuidData3Offset = 6;
inline constexpr std::size_t kGuidData4Offset = 8;

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace db::values_internal
