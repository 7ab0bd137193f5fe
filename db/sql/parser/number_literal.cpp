/*
 * Classifies a number token's text and converts it to a typed value. It returns either the value
 * with its literal kind or an engine error number, and reports failure only through that number.
 * Dates, times and timestamps all go through the timestamp parser; plain numbers try the integer
 * parser before the real one.
 */
#include "db/sql/parser/number_literal.h"

#include <algorithm>
#include <optional>
#include <string>

#include "db/engine_error.h"
#include "db/text_forms.h"
#include "db/time_stamp.h"

namespace db::sql {
namespace {

NumberLiteral Failure(int error) {
  NumberLiteral literal;
  literal.error = error;
  return literal;
}

NumberLiteral Literal(LiteralKind kind, Value value) {
  NumberLiteral literal;
  literal.kind = kind;
  literal.value = std::move(value);
  return literal;
}

}  // namespace

NumberLiteral ReadNumberLiteral(std::u16string_view text) {
  // The parsers read 8-bit text; a character beyond ASCII makes every one of them fail,
  // which "?" does as well.
  std::string ascii(text.size(), '?');
  std::transform(text.begin(), text.end(), ascii.begin(),
                 [](char16_t c) { return c < 0x80 ? static_cast<char>(c) : '?'; });
  // The number of dots separates dates from the other forms: 31.12.2004 has two.
  const auto dots = std::count(ascii.begin(), ascii.end(), '.');

  if (ascii.find('_') != std::string::npos) {
    const std::optional<TimeStamp> stamp = ParseTimeStamp(ascii);
    if (!stamp) return Failure(kErrInvalidTimestamp);
    return Literal(LiteralKind::kTimeStamp, Value::DateTime(*stamp));
  }
  if (dots == 2) {
    const std::optional<TimeStamp> stamp = ParseTimeStamp(ascii);
    // A stamp that parses but whose packed date yields no day number still fails as an invalid
    // date.
    const std::optional<std::int32_t> day = stamp ? DayNumberFromPacked(stamp->date) : std::nullopt;
    if (!day) return Failure(kErrInvalidDate);
    return Literal(LiteralKind::kDate, Value::Date(*day));
  }
  if (ascii.find(':') != std::string::npos) {
    const std::optional<TimeStamp> stamp = ParseTimeStamp(ascii);
    if (!stamp) return Failure(kErrInvalidTime);
    return Literal(LiteralKind::kTime,
                   Value::Time(std::int64_t{stamp->milliseconds} * kTicksPerMillisecond));
  }
  if (dots > 2) return Failure(kErrExpressionIncomplete);
  // The integer parser is tried first, so a text that both parsers accept becomes kInteger.
  if (const std::optional<std::int64_t> integer = ParseInteger(ascii))
    return Literal(LiteralKind::kInteger, Value::Integer(*integer));
  if (const std::optional<double> real = ParseReal(ascii))
    return Literal(LiteralKind::kFloat, Value::Real(*real));
  return Failure(kErrInvalidNumber);
}

}  // namespace db::sql
