/*
 * Encodes each value as a kind byte followed by a payload in host byte order; a string's payload
 * is a 32-bit length in UTF-16 units, then the units. The code decodes values back and orders rows
 * either from decoded values or straight from their bytes. Every read goes through ReadRaw, which
 * raises kErrReadFile with "sort entry" on a short buffer; unknown kind bytes raise the same
 * error. Both row comparers put null first and negate the order of columns marked descending.
 */
#include "db/sql/result/row_codec.h"

#include <algorithm>
#include <cstring>

#include "db/engine_error.h"

namespace db::sql {

namespace {

// Copying through a byte buffer writes T with no alignment demand on out's storage.
template <typename T>
void AppendRaw(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// offset advances only after the bounds check passes, so a throw leaves it unchanged.
template <typename T>
T ReadRaw(std::string_view bytes, std::size_t& offset) {
  if (offset + sizeof(T) > bytes.size()) ThrowEngineError(kErrReadFile, "sort entry");
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  offset += sizeof(T);
  return value;
}

// Both the decoded and the encoded comparisons use this one comparison, so strings order the same
// either way.
const StringComparison kOrderStrings{};

}  // namespace

void AppendInt32(std::string& out, std::int32_t value) { AppendRaw(out, value); }

// offset is taken by value, so the caller's position does not move.
std::int32_t ReadInt32(std::string_view bytes, std::size_t offset) {
  return ReadRaw<std::int32_t>(bytes, offset);
}

// The kind byte is the ValueKind cast to char, so decoding depends on the same enum values. A
// DateTime is written as date, then milliseconds.
void AppendValue(std::string& out, const Value& value) {
  out.push_back(static_cast<char>(value.kind()));
  switch (value.kind()) {
    case ValueKind::kNull:
      break;
    case ValueKind::kInteger:
      AppendRaw(out, value.integer());
      break;
    case ValueKind::kReal:
      AppendRaw(out, value.real());
      break;
    case ValueKind::kString: {
      const std::u16string& text = value.string();
      AppendRaw(out, static_cast<std::uint32_t>(text.size()));
      out.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
      break;
    }
    case ValueKind::kTime:
      AppendRaw(out, value.time_ticks());
      break;
    case ValueKind::kDate:
      AppendRaw(out, value.day_number());
      break;
    case ValueKind::kDateTime:
      AppendRaw(out, value.date_time().date);
      AppendRaw(out, value.date_time().milliseconds);
      break;
  }
}

std::string EncodeRow(std::span<const Value> values) {
  std::string out;
  for (const Value& value : values) AppendValue(out, value);
  return out;
}

// count must equal the number of values encoded; any bytes after them are ignored. A string of
// length 3 needs 6 more bytes, or kErrReadFile is raised.
std::vector<Value> DecodeRow(std::string_view bytes, std::size_t count) {
  std::vector<Value> values;
  values.reserve(count);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto kind = static_cast<ValueKind>(ReadRaw<std::uint8_t>(bytes, offset));
    switch (kind) {
      case ValueKind::kNull:
        values.emplace_back();
        break;
      case ValueKind::kInteger:
        values.push_back(Value::Integer(ReadRaw<std::int64_t>(bytes, offset)));
        break;
      case ValueKind::kReal:
        values.push_back(Value::Real(ReadRaw<double>(bytes, offset)));
        break;
      case ValueKind::kString: {
        const auto length = ReadRaw<std::uint32_t>(bytes, offset);
        if (offset + std::size_t{length} * sizeof(char16_t) > bytes.size())
          ThrowEngineError(kErrReadFile, "sort entry");
        std::u16string text(length, u'\0');
        std::memcpy(text.data(), bytes.data() + offset, std::size_t{length} * sizeof(char16_t));
        offset += std::size_t{length} * sizeof(char16_t);
        values.push_back(Value::String(std::move(text)));
        break;
      }
      case ValueKind::kTime:
        values.push_back(Value::Time(ReadRaw<std::int64_t>(bytes, offset)));
        break;
      case ValueKind::kDate:
        values.push_back(Value::Date(ReadRaw<std::int32_t>(bytes, offset)));
        break;
      case ValueKind::kDateTime: {
        TimeStamp stamp;
        stamp.date = ReadRaw<std::int32_t>(bytes, offset);
        stamp.milliseconds = ReadRaw<std::int32_t>(bytes, offset);
        values.push_back(Value::DateTime(stamp));
        break;
      }
      default:
        ThrowEngineError(kErrReadFile, "sort entry");
    }
  }
  return values;
}

// Null orders before any value: null against 5 gives 0 - 1 = -1, and two nulls give 0.
int CompareForOrder(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null())
    return static_cast<int>(b.is_null()) - static_cast<int>(a.is_null());
  return CompareValues(a, b, kOrderStrings);
}

namespace {

// One encoded value, read in place; a string's units are copied into scratch, whose
// capacity is kept between calls.
struct EncodedValue {
  ValueKind kind = ValueKind::kNull;
  std::int64_t integer = 0;
  double real = 0;
  TimeStamp stamp;
};

// Time shares the int64 field with Integer, and a Date's int32 widens into it. String units go
// into text, so the result means something only together with that text.
EncodedValue ReadEncoded(std::string_view bytes, std::size_t& offset, std::u16string& text) {
  EncodedValue value;
  value.kind = static_cast<ValueKind>(ReadRaw<std::uint8_t>(bytes, offset));
  switch (value.kind) {
    case ValueKind::kNull:
      break;
    case ValueKind::kInteger:
    case ValueKind::kTime:
      value.integer = ReadRaw<std::int64_t>(bytes, offset);
      break;
    case ValueKind::kReal:
      value.real = ReadRaw<double>(bytes, offset);
      break;
    case ValueKind::kDate:
      value.integer = ReadRaw<std::int32_t>(bytes, offset);
      break;
    case ValueKind::kDateTime:
      value.stamp.date = ReadRaw<std::int32_t>(bytes, offset);
      value.stamp.milliseconds = ReadRaw<std::int32_t>(bytes, offset);
      break;
    case ValueKind::kString: {
      const auto length = ReadRaw<std::uint32_t>(bytes, offset);
      const std::size_t size = std::size_t{length} * sizeof(char16_t);
      if (offset + size > bytes.size()) ThrowEngineError(kErrReadFile, "sort entry");
      text.resize(length);
      std::memcpy(text.data(), bytes.data() + offset, size);
      offset += size;
      break;
    }
    default:
      ThrowEngineError(kErrReadFile, "sort entry");
  }
  return value;
}

// A Null kind, or any kind with no case, gives an empty Value.
Value ToValue(const EncodedValue& value, const std::u16string& text) {
  switch (value.kind) {
    case ValueKind::kInteger:
      return Value::Integer(value.integer);
    case ValueKind::kReal:
      return Value::Real(value.real);
    case ValueKind::kString:
      return Value::String(text);
    case ValueKind::kTime:
      return Value::Time(value.integer);
    case ValueKind::kDate:
      return Value::Date(static_cast<std::int32_t>(value.integer));
    case ValueKind::kDateTime:
      return Value::DateTime(value.stamp);
    case ValueKind::kNull:
      break;
  }
  return Value();
}

// Integers, times, dates and strings of the same kind compare directly, with the string order
// clamped to -1, 0 or 1. Mixed kinds, reals and date-times fall back to CompareForOrder on rebuilt
// Values.
int CompareEncoded(const EncodedValue& a, const std::u16string& a_text, const EncodedValue& b,
                   const std::u16string& b_text) {
  if (a.kind == ValueKind::kNull || b.kind == ValueKind::kNull) {
    return static_cast<int>(b.kind == ValueKind::kNull) -
           static_cast<int>(a.kind == ValueKind::kNull);
  }
  if (a.kind == b.kind) {
    switch (a.kind) {
      case ValueKind::kInteger:
      case ValueKind::kTime:
      case ValueKind::kDate:
        return (a.integer > b.integer) - (a.integer < b.integer);
      case ValueKind::kString: {
        const int order = kOrderStrings.Compare(a_text, b_text);
        return (order > 0) - (order < 0);
      }
      default:
        break;
    }
  }
  return CompareForOrder(ToValue(a, a_text), ToValue(b, b_text));
}

}  // namespace

// The thread-local scratch keeps string capacity between calls without being shared across
// threads. Each branch reads a whole value from both rows, so both offsets stay at the next
// column. Columns beyond descending's size sort ascending: with descending {true}, column 0 is
// negated and column 1 is not.
int CompareEncodedRows(std::string_view a, std::string_view b, std::size_t count,
                       const std::vector<bool>& descending) {
  thread_local std::u16string a_text;
  thread_local std::u16string b_text;
  std::size_t a_offset = 0;
  std::size_t b_offset = 0;
  constexpr auto kInteger = static_cast<char>(ValueKind::kInteger);
  for (std::size_t i = 0; i < count; ++i) {
    int order = 0;
    // Two integers, the most common sort and grouping key, compare without the general
    // decoding.
    if (a_offset < a.size() && b_offset < b.size() && a[a_offset] == kInteger &&
        b[b_offset] == kInteger) {
      ++a_offset;
      ++b_offset;
      const auto left = ReadRaw<std::int64_t>(a, a_offset);
      const auto right = ReadRaw<std::int64_t>(b, b_offset);
      order = (left > right) - (left < right);
    } else {
      const EncodedValue left = ReadEncoded(a, a_offset, a_text);
      const EncodedValue right = ReadEncoded(b, b_offset, b_text);
      order = CompareEncoded(left, a_text, right, b_text);
    }
    if (order != 0) return i < descending.size() && descending[i] ? -order : order;
  }
  return 0;
}

// Only the shorter row's columns are compared, so a row that is a prefix of the other compares
// equal.
int CompareRows(std::span<const Value> a, std::span<const Value> b,
                const std::vector<bool>& descending) {
  const std::size_t count = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < count; ++i) {
    const int order = CompareForOrder(a[i], b[i]);
    if (order != 0) return i < descending.size() && descending[i] ? -order : order;
  }
  return 0;
}

}  // namespace db::sql
