// Rows of values as byte strings, for what passes through the session's sorter (sort keys of
// ORDER BY, grouping keys, rows of DISTINCT) and for the keys that remove duplicates; and the
// order of result rows: NULL before every value, values by the shared value rules, strings by
// the built-in comparison without options (letter case folded), as the engine's indexes
// order them.
//
// A value is one kind byte followed by its payload: nothing for NULL, 8 bytes for an Integer,
// a Real and a Time, 4 for a Date, 4 + 4 for a DateTime, a 4-byte count of UTF-16 units and
// the units for a String; all little-endian.
//
// Invariants:
//  1. DecodeRow(EncodeRow(values)) == values.
//  2. CompareRows is a strict weak order on rows of comparable kinds; kinds that do not
//     compare raise 44 as the value rules do.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/value.h"
#include "db/value_rules.h"

namespace db::sql {

void AppendValue(std::string& out, const Value& value);
std::string EncodeRow(std::span<const Value> values);
// Reads count values from the front of bytes; the rest is left for the caller.
std::vector<Value> DecodeRow(std::string_view bytes, std::size_t count);
void AppendInt32(std::string& out, std::int32_t value);
std::int32_t ReadInt32(std::string_view bytes, std::size_t offset);

// The order of result rows for one value: negative, 0 or positive.
int CompareForOrder(const Value& a, const Value& b);
// Rows by their values in turn; descending[i] reverses the i-th (missing entries ascend).
int CompareRows(std::span<const Value> a, std::span<const Value> b,
                const std::vector<bool>& descending = {});
// CompareRows of two encoded rows of count values, without decoding them into values
// (what the sorter's comparisons run on).
int CompareEncodedRows(std::string_view a, std::string_view b, std::size_t count,
                       const std::vector<bool>& descending = {});
// Whether two rows are duplicates of each other in the order's sense.
inline bool SameRow(std::span<const Value> a, std::span<const Value> b) {
  return CompareRows(a, b) == 0;
}

}  // namespace db::sql
