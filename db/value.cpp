/*
 * Builds each Value from a default NULL by assigning one variant alternative. Ticks and Day wrap
 * the plain-integer kinds so Time and Date stay distinct from Integer and from each other. The
 * alternatives follow ValueKind's order, which kind() relies on. The accessors read through
 * std::get, so asking for the wrong kind throws std::bad_variant_access.
 */
#include "db/value.h"

#include <utility>

namespace db {

std::string_view ValueKindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kNull:
      return "NULL";
    case ValueKind::kInteger:
      return "HugeInt";
    case ValueKind::kReal:
      return "Float";
    case ValueKind::kString:
      return "string";
    case ValueKind::kTime:
      return "Time";
    case ValueKind::kDate:
      return "Date";
    case ValueKind::kDateTime:
      return "TimeStamp";
  }
  // Reached only for a kind value outside the enumerators.
  return "NULL";
}

Value Value::Integer(std::int64_t value) {
  Value v;
  v.data_ = value;
  return v;
}

Value Value::Real(double value) {
  Value v;
  v.data_ = value;
  return v;
}

Value Value::String(std::u16string value) {
  Value v;
  v.data_ = std::move(value);
  return v;
}

Value Value::Time(std::int64_t ticks) {
  Value v;
  v.data_ = Ticks{ticks};
  return v;
}

Value Value::Date(std::int32_t day_number) {
  Value v;
  v.data_ = Day{day_number};
  return v;
}

Value Value::DateTime(TimeStamp value) {
  Value v;
  v.data_ = value;
  return v;
}

std::int64_t Value::integer() const { return std::get<std::int64_t>(data_); }
double Value::real() const { return std::get<double>(data_); }
const std::u16string& Value::string() const { return std::get<std::u16string>(data_); }
std::int64_t Value::time_ticks() const { return std::get<Ticks>(data_).value; }
std::int32_t Value::day_number() const { return std::get<Day>(data_).value; }
TimeStamp Value::date_time() const { return std::get<TimeStamp>(data_); }

}  // namespace db
