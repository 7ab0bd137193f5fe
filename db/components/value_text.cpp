/*
 * Turns field values into text for the engine. The case comparison covers ASCII letters only.
 * Numbers use printf's %.15g, and dates are padded pieces of platform::Decode. ConditionPart picks
 * the literal by the field's declared type and falls back on PlainText whenever the value's
 * variant doesn't fit that type.
 */
#include "db/components/value_text.h"

#include <cmath>
#include <cstdio>

#include "db/text_forms.h"
#include "db/time_stamp.h"

namespace db::components {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    // Each quote is doubled, so O'Brien becomes 'O''Brien'.
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

std::string Padded(int value, int digits) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < digits) {
    // Zeros go in front only: 7 with 2 digits gives "07", while a longer number such as 12345 with
    // 4 digits is not cut.
    text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
  }
  return text;
}

std::string ClockText(const platform::DateParts& parts) {
  return Padded(parts.hour, 2) + ":" + Padded(parts.minute, 2) + ":" + Padded(parts.second, 2) +
         "." + Padded(parts.millisecond, 3);
}

// The milliseconds since midnight of a date-time value's time of day.
std::int32_t MillisecondsOfDay(platform::DateTime value) {
  // floor keeps the fraction in [0, 1) for negative days too: -1.25 gives 0.75.
  const double fraction = value.days - std::floor(value.days);
  const auto milliseconds = static_cast<std::int32_t>(std::llround(fraction * kMillisecondsPerDay));
  // A fraction so close to 1 that it rounds up to a whole day is held at the last millisecond of
  // the day.
  return std::min(milliseconds, kMillisecondsPerDay - 1);
}

std::string PlainText(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  if (const auto* real = std::get_if<double>(&value)) return FloatText(*real);
  if (const auto* flag = std::get_if<bool>(&value)) return BooleanText(*flag);
  if (const auto* date = std::get_if<platform::DateTime>(&value)) {
    return platform::FormatDateTime(*date);
  }
  // A NULL (monostate) or any other alternative gives an empty text.
  return {};
}

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string FloatText(double value) {
  char text[32];
  // %.15g uses the shortest of fixed and exponent forms: 2.5 gives "2.5" and 1e20 gives "1e+20";
  // 32 bytes hold any such double.
  std::snprintf(text, sizeof(text), "%.15g", value);
  return text;
}

std::string WholeDateText(platform::DateTime value) {
  const platform::DateParts parts = platform::Decode(value);
  return Padded(parts.day, 2) + "." + Padded(parts.month, 2) + "." + Padded(parts.year, 4);
}

std::string ParamDateTimeText(platform::DateTime value) {
  const platform::DateParts parts = platform::Decode(value);
  // Unlike WholeDateText, day and month are not padded here; only the year is, to 4 digits.
  return std::to_string(parts.day) + "." + std::to_string(parts.month) + "." +
         Padded(parts.year, 4) + "_" + ClockText(parts);
}

std::string ParamTimeText(platform::DateTime value) {
  // Only the day's fraction is decoded, so the date part never shows.
  return ClockText(platform::Decode(platform::DateTime{value.days - std::floor(value.days)}));
}

std::string ConditionPart(const FieldDef& def, const FieldValue& value, bool partial_key) {
  if (std::holds_alternative<std::monostate>(value)) return "not $" + def.name;
  std::string literal;
  const auto* date = std::get_if<platform::DateTime>(&value);
  switch (def.data_type) {
    case DataType::kString:
    case DataType::kWideString:
    case DataType::kGuid:
      // The "*" is appended before quoting, so a partial key "Sm" gives '$Name='Sm*''; a "*"
      // inside the value itself is not escaped.
      literal = Quoted(PlainText(value) + (partial_key ? "*" : ""));
      break;
    case DataType::kFloat:
      literal = PlainText(value);
      break;
    case DataType::kBoolean:
      if (const auto* flag = std::get_if<bool>(&value)) {
        literal = BooleanText(*flag);
      } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        // An integer stands for a boolean as well: 0 is False and any other value is True.
        literal = BooleanText(*integer != 0);
      } else {
        literal = PlainText(value);
      }
      break;
    case DataType::kDate:
      literal = date != nullptr ? WholeDateText(*date) : PlainText(value);
      break;
    case DataType::kTime:
      literal = date != nullptr
                    ? TimeText(MillisecondsOfDay(*date), def.precision > 0 ? def.precision : 4)
                    : PlainText(value);
      break;
    case DataType::kDateTime:
      literal = date != nullptr ? WholeDateText(*date) + "_" + TimeText(MillisecondsOfDay(*date), 4)
                                : PlainText(value);
      break;
    default:
      literal = PlainText(value);
      break;
  }
  // For example, a float column Qty with 2.5 gives "$Qty=2.5".
  return "$" + def.name + "=" + literal;
}

}  // namespace db::components
