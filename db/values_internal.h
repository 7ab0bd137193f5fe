// Helpers the .cpp files of the value layer share (time_stamp, text_forms, slots): the field
// offsets of a Guid's bytes, little-endian access inside a slot, and a three-way comparison.
// Only those files include it; nothing here is part of the value layer's interface.
//
// Invariant: LoadLittle and StoreLittle touch exactly the bytes at, ..., at + count - 1; the
// caller has checked that they lie inside the span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace db::values_internal {

// Field offsets of a Guid's binary layout (table in db/slots.h).
inline constexpr std::size_t kGuidData1Offset = 0;
inline constexpr std::size_t kGuidData2Offset = 4;
inline constexpr std::size_t kGuidData3Offset = 6;
inline constexpr std::size_t kGuidData4Offset = 8;

inline std::uint64_t LoadLittle(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

inline void StoreLittle(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value,
                        int count) {
  for (int i = 0; i < count; ++i) {
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace db::values_internal
