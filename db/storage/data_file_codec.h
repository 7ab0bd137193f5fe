// A writer of little-endian fields for building data-file headers (the layouts are in
// data_file_format.h; single numbers are read and written with db/coding.h), and the small
// text helpers the header and record code share. Internal to the data file.
//
// ByteWriter appends fields to a growing buffer; with oem set (level-1 files) short and
// ansi texts are converted from Windows-1252 to code page 850 on the way.
//
// Thread safety: none needed; a writer is a local value.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/coding.h"
#include "db/engine_error.h"
#include "db/relation.h"
#include "db/values.h"

namespace db::storage::codec {

class ByteWriter {
 public:
  explicit ByteWriter(bool oem) : oem_(oem) {}

  std::size_t size() const { return bytes_.size(); }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

  void U8(std::uint8_t value) { bytes_.push_back(value); }
  void U16(std::uint16_t value) { StoreU16(Grow(2), value); }
  void I16(std::int16_t value) { U16(static_cast<std::uint16_t>(value)); }
  void U32(std::uint32_t value) { StoreU32(Grow(4), value); }
  void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
  void F64(double value) { StoreF64(Grow(8), value); }
  void Real48(double value) {
    std::uint8_t bytes[6] = {};
    DoubleToReal48(value, std::span<std::uint8_t, 6>(bytes, 6));
    Raw(std::span<const std::uint8_t>(bytes, 6));
  }
  void Zeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  void Raw(std::span<const std::uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }
  // A short text of capacity n: length byte, the text cut to n, zero filler.
  void ShortText(std::string_view text, int capacity) {
    ShortTextRaw(oem_ ? AnsiToOem(text) : std::string(text), capacity);
  }
  void ShortTextRaw(std::string_view text, int capacity) {
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity));
    U8(static_cast<std::uint8_t>(n));
    Raw(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), n));
    Zeros(static_cast<std::size_t>(capacity) - n);
  }
  void AnsiText(std::string_view text) {
    const std::string stored = oem_ ? AnsiToOem(text) : std::string(text);
    const std::size_t n = std::min<std::size_t>(stored.size(), 0x7FFF);
    I16(static_cast<std::int16_t>(n));
    Raw(std::span(reinterpret_cast<const std::uint8_t*>(stored.data()), n));
  }
  void WideText(std::u16string_view text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 0x7FFF);
    I16(static_cast<std::int16_t>(n));
    for (std::size_t i = 0; i < n; ++i) U16(text[i]);
  }

 private:
  // Appends count bytes and answers where they begin.
  std::uint8_t* Grow(std::size_t count) {
    bytes_.resize(bytes_.size() + count);
    return bytes_.data() + bytes_.size() - count;
  }

  bool oem_;
  std::vector<std::uint8_t> bytes_;
};

// ---------------------------------------------------------------------------------------
// Text and header helpers shared by the header and record code of DataFile1.

inline bool IsLink(ColumnType type) {
  return type == ColumnType::kLink || type == ColumnType::kRelation;
}

inline std::u16string ToWide(std::string_view ansi) { return AnsiToUtf16(ansi); }

inline std::string FromWide(std::u16string_view wide) { return Utf16ToAnsi(wide); }

inline std::string StripAt(std::string_view text) {
  if (!text.empty() && text.front() == '@') text.remove_prefix(1);
  return std::string(text);
}

inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AnsiToUpper(static_cast<std::uint8_t>(a[i])) !=
        AnsiToUpper(static_cast<std::uint8_t>(b[i]))) {
      return false;
    }
  }
  return true;
}

inline std::vector<std::string> SplitList(std::string_view text, char separator) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  }
  return items;
}

[[noreturn]] inline void Corrupt() { ThrowEngineError(kErrCorruptHeader); }

}  // namespace db::storage::codec
