/*
 * Turns engine values into the shell's three text forms: cells of the aligned table, JSON values
 * and literals of the dialect. CanonicalText holds the per-kind text that CellText returns
 * directly and JsonValue wraps as a JSON string, while the column type matters only through
 * IsBoolean, which tells a Boolean from an Integer. SqlLiteral has its own switch because literals
 * differ: reals in fixed notation, strings quoted, times always given the precision argument 4,
 * the lowest integer as an expression.
 */
#include "tools/db_shell/value_text.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

#include "db/code_pages.h"
#include "db/text_forms.h"
#include "db/time_stamp.h"
#include "tools/message_json.h"

namespace tools::db_shell {
namespace {

// to_chars without a precision gives the shortest digits that read back to the same double. The
// 400 bytes hold the fixed form of the largest double, about 309 digits before the point.
std::string RealDigits(double value, std::chars_format format) {
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

// Milliseconds shown only when there are some.
std::string TimeOfDay(std::int32_t milliseconds) {
  // For example, 45296789 ms leaves 789, so the argument is 4; 45296000 ms leaves 0, so it is 3.
  return db::TimeText(milliseconds, milliseconds % 1000 != 0 ? 4 : 3);
}

std::string DateOf(std::int32_t day_number) {
  // A day number with no packed date is printed as the bare number.
  const std::optional<std::int32_t> packed = db::PackedFromDayNumber(day_number);
  return packed ? db::DateText(*packed) : std::to_string(day_number);
}

// The canonical text of the kinds that have one; numbers and NULL are the callers' business.
std::string CanonicalText(const db::Value& value) {
  switch (value.kind()) {
    case db::ValueKind::kNull:
      return {};
    case db::ValueKind::kInteger:
      return std::to_string(value.integer());
    case db::ValueKind::kReal:
      return RealDigits(value.real(), std::chars_format::general);
    case db::ValueKind::kString:
      return db::Utf16ToUtf8(value.string());
    case db::ValueKind::kTime:
      // Ticks are cut down to whole milliseconds, so any finer part is dropped.
      return TimeOfDay(static_cast<std::int32_t>(value.time_ticks() / db::kTicksPerMillisecond));
    case db::ValueKind::kDate:
      return DateOf(value.day_number());
    case db::ValueKind::kDateTime:
      return db::DateText(value.date_time().date) + "_" + TimeOfDay(value.date_time().milliseconds);
  }
  return {};
}

// An Integer counts as a Boolean only in a Boolean column; in an Integer column it stays a number.
bool IsBoolean(const db::Value& value, db::ColumnType type) {
  return type == db::ColumnType::kBoolean && value.kind() == db::ValueKind::kInteger;
}

}  // namespace

std::string CellText(const db::Value& value, db::ColumnType type) {
  if (value.is_null()) return "NULL";
  if (IsBoolean(value, type)) return db::BooleanText(value.integer() != 0);
  return CanonicalText(value);
}

std::string JsonValue(const db::Value& value, db::ColumnType type) {
  if (value.is_null()) return "null";
  if (IsBoolean(value, type)) return value.integer() != 0 ? "true" : "false";
  if (value.kind() == db::ValueKind::kInteger) return std::to_string(value.integer());
  if (value.kind() == db::ValueKind::kReal) {
    const double real = value.real();
    // real != real holds only for NaN; JSON has no NaN or infinity, so all three become null.
    if (real != real || real == std::numeric_limits<double>::infinity() ||
        real == -std::numeric_limits<double>::infinity())
      return "null";
    return RealDigits(real, std::chars_format::general);
  }
  // Strings, dates, times and timestamps all end up as JSON strings of their canonical text.
  return JsonString(CanonicalText(value));
}

std::string SqlLiteral(const db::Value& value, db::ColumnType type) {
  switch (value.kind()) {
    case db::ValueKind::kNull:
      return "NULL";
    case db::ValueKind::kInteger:
      if (IsBoolean(value, type)) return value.integer() != 0 ? "TRUE" : "FALSE";
      // The lowest integer has no positive counterpart to negate.
      if (value.integer() == std::numeric_limits<std::int64_t>::min())
        return "(-9223372036854775807 - 1)";
      return std::to_string(value.integer());
    case db::ValueKind::kReal:
      // The dialect's number literals have no exponent.
      return RealDigits(value.real(), std::chars_format::fixed);
    case db::ValueKind::kString: {
      std::string literal = "'";
      for (const char c : db::Utf16ToUtf8(value.string())) {
        // Each quote is doubled: O'Neil becomes 'O''Neil'.
        literal += c;
        if (c == '\'') literal += '\'';
      }
      return literal + "'";
    }
    case db::ValueKind::kTime:
      return db::TimeText(static_cast<std::int32_t>(value.time_ticks() / db::kTicksPerMillisecond),
                          4);
    case db::ValueKind::kDate:
      return DateOf(value.day_number());
    case db::ValueKind::kDateTime:
      return db::TimeStampText(value.date_time(), 4);
  }
  return "NULL";
}

std::size_t DisplayWidth(const std::string& utf8) {
  std::size_t width = 0;
  for (const char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  return width;
}

}  // namespace tools::db_shell
