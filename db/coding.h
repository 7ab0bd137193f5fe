// Little-endian numbers in byte buffers: every multi-byte number of every storage file (data,
// index, memo, blob, lock and redo files, the compound file and its journal) and of every
// record slot is stored this way, least significant byte first.
//
// The pointer forms read or write exactly the bytes [p, p + width of the type); the span
// forms exactly the bytes at, ..., at + count - 1 (count 1 to 8). The caller has checked that
// those bytes lie inside its buffer.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

namespace db {

template <typename T>
T LoadLittleEndian(const std::uint8_t* p) {
  using Bits = std::make_unsigned_t<T>;
  Bits value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<Bits>(value << 8 | p[i]);
  return static_cast<T>(value);
}

template <typename T>
void StoreLittleEndian(std::uint8_t* p, T value) {
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    p[i] = static_cast<std::uint8_t>(bits & 0xFF);
    bits = static_cast<decltype(bits)>(bits >> 8);
  }
}

inline std::uint16_t LoadU16(const std::uint8_t* p) { return LoadLittleEndian<std::uint16_t>(p); }
inline std::uint32_t LoadU32(const std::uint8_t* p) { return LoadLittleEndian<std::uint32_t>(p); }
inline std::uint64_t LoadU64(const std::uint8_t* p) { return LoadLittleEndian<std::uint64_t>(p); }
inline std::int16_t LoadI16(const std::uint8_t* p) { return LoadLittleEndian<std::int16_t>(p); }
inline std::int32_t LoadI32(const std::uint8_t* p) { return LoadLittleEndian<std::int32_t>(p); }
inline double LoadF64(const std::uint8_t* p) { return std::bit_cast<double>(LoadU64(p)); }

inline void StoreU16(std::uint8_t* p, std::uint16_t value) { StoreLittleEndian(p, value); }
inline void StoreU32(std::uint8_t* p, std::uint32_t value) { StoreLittleEndian(p, value); }
inline void StoreU64(std::uint8_t* p, std::uint64_t value) { StoreLittleEndian(p, value); }
inline void StoreI16(std::uint8_t* p, std::int16_t value) { StoreLittleEndian(p, value); }
inline void StoreI32(std::uint8_t* p, std::int32_t value) { StoreLittleEndian(p, value); }
inline void StoreF64(std::uint8_t* p, double value) {
  StoreU64(p, std::bit_cast<std::uint64_t>(value));
}

// count bytes (1 to 8) at at as an unsigned number.
inline std::uint64_t LoadLittle(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// The whole 16-bit units of bytes as UTF-16 code units (an odd last byte is left out): the
// form wide texts are kept in.
inline std::u16string LoadUtf16(std::span<const std::uint8_t> bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(LoadU16(&bytes[2 * i]));
  return text;
}

// The low count bytes (1 to 8) of value at at.
inline void StoreLittle(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value,
                        int count) {
  for (int i = 0; i < count; ++i) {
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

}  // namespace db
