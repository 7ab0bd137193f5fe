// The engine's value type: NULL, a 64-bit integer, a double, a UTF-16 string, a time in
// 100-nanosecond ticks since midnight, a day number or a TimeStamp. Expressions compute with
// it; the slot codecs (db/slots.h) read and write it.
//
// Callers: every layer from the storage layer up.
//
// Invariants:
//  1. A Value holds exactly one kind, and equal Values are of the same kind.
//
// Thread safety: a plain value type; one thread at a time per Value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "db/time_stamp.h"

namespace db {

enum class ValueKind : std::uint8_t {
  kNull,
  kInteger,   // 64-bit
  kReal,      // double
  kString,    // UTF-16
  kTime,      // 100-nanosecond ticks since midnight
  kDate,      // day number
  kDateTime,  // TimeStamp
};

// The name of a value's type in messages ("NULL", "HugeInt", "Float", "string", "Time",
// "Date", "TimeStamp").
std::string_view ValueKindName(ValueKind kind);

class Value {
 public:
  Value() = default;  // NULL
  static Value Integer(std::int64_t value);
  static Value Real(double value);
  static Value String(std::u16string value);
  static Value Time(std::int64_t ticks);
  static Value Date(std::int32_t day_number);
  static Value DateTime(TimeStamp value);

  ValueKind kind() const { return static_cast<ValueKind>(data_.index()); }
  bool is_null() const { return kind() == ValueKind::kNull; }
  // The accessors expect their kind.
  std::int64_t integer() const;
  double real() const;
  const std::u16string& string() const;
  std::int64_t time_ticks() const;
  std::int32_t day_number() const;
  TimeStamp date_time() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  struct Ticks {
    std::int64_t value;
    friend bool operator==(const Ticks&, const Ticks&) = default;
  };
  struct Day {
    std::int32_t value;
    friend bool operator==(const Day&, const Day&) = default;
  };
  std::variant<std::monostate, std::int64_t, double, std::u16string, Ticks, Day, TimeStamp> data_;
};

}  // namespace db
