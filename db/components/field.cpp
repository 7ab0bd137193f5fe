/*
 * Field reads and writes one column of its dataset's current row through DataSet::ReadFieldValue
 * and WriteFieldValue, converting between the FieldValue variant the dataset stores and the type
 * the caller asks for. Getters branch on which alternative the variant holds, while setters branch
 * on the field's kind from its FieldDef and convert the argument to the alternative that kind
 * stores. A text that does not parse raises DatabaseError through NotValid. A Field holds only a
 * dataset pointer and a column index, so every call looks up the definition and value afresh.
 */
#include "db/components/field.h"

#include <cmath>

#include "db/components/data_set.h"
#include "db/components/error.h"
#include "db/components/value_text.h"
#include "db/text_forms.h"
#include "db/time_stamp.h"

namespace db::components {
namespace {

// Kinds whose value is kept as a std::string; blob and GUID count as text here, so SetAsInteger on
// a blob field writes the decimal digits.
bool IsTextKind(FieldKind kind) {
  return kind == FieldKind::kText || kind == FieldKind::kWideText || kind == FieldKind::kMemo ||
         kind == FieldKind::kBlob || kind == FieldKind::kGuid;
}

// Kinds kept as std::int64_t; AutoInc is included, so setters round floats and map booleans to 1
// or 0 for it too.
bool IsIntegerKind(FieldKind kind) {
  return kind == FieldKind::kSmallInt || kind == FieldKind::kInteger ||
         kind == FieldKind::kLargeInt || kind == FieldKind::kAutoInc;
}

// Kinds kept as platform::DateTime; a number written to one of them becomes a day count.
bool IsDateKind(FieldKind kind) {
  return kind == FieldKind::kDate || kind == FieldKind::kTime || kind == FieldKind::kDateTime;
}

// Marked noreturn so callers can use it as the failing branch of a parse check; the message reads
// e.g. "'abc' is not a valid integer value".
[[noreturn]] void NotValid(std::string_view text, const char* what) {
  throw DatabaseError("'" + std::string(text) + "' is not a valid " + what);
}

}  // namespace

// at() throws std::out_of_range if the index no longer names a column of the dataset's
// definitions.
const FieldDef& Field::Def() const { return data_set_->FieldDefs().at(index_); }

bool Field::IsNull() const { return data_set_->FieldIsNull(index_); }

// The conversion follows the held alternative, not the field's kind; the kind matters only for
// picking the date-time format. NULL (monostate) falls through to the empty text.
std::string Field::AsString() const {
  const FieldValue value = data_set_->ReadFieldValue(index_);
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  if (const auto* real = std::get_if<double>(&value)) return FloatText(*real);
  if (const auto* flag = std::get_if<bool>(&value)) return BooleanText(*flag);
  // kDate prints only the date part and kTime only the time; any other kind holding a date-time
  // prints both.
  if (const auto* date = std::get_if<platform::DateTime>(&value)) {
    switch (Kind()) {
      case FieldKind::kDate:
        return platform::FormatDate(*date);
      case FieldKind::kTime:
        return platform::FormatTime(*date);
      default:
        return platform::FormatDateTime(*date);
    }
  }
  return {};
}

std::int64_t Field::AsInteger() const {
  const FieldValue value = data_set_->ReadFieldValue(index_);
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  if (const auto* real = std::get_if<double>(&value)) return std::llround(*real);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? 1 : 0;
  if (const auto* text = std::get_if<std::string>(&value)) {
    const std::optional<std::int64_t> parsed = ParseInteger(*text);
    if (!parsed) NotValid(*text, "integer value");
    return *parsed;
  }
  if (const auto* date = std::get_if<platform::DateTime>(&value)) {
    // days carries the time as a fraction; floor keeps the whole day even before day zero, so
    // -0.25 gives -1 rather than 0.
    return static_cast<std::int64_t>(std::floor(date->days));
  }
  // NULL reads as 0.
  return 0;
}

double Field::AsFloat() const {
  const FieldValue value = data_set_->ReadFieldValue(index_);
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return static_cast<double>(*integer);
  }
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? 1 : 0;
  if (const auto* text = std::get_if<std::string>(&value)) {
    const std::optional<double> parsed = ParseReal(*text);
    if (!parsed) NotValid(*text, "floating point value");
    return *parsed;
  }
  // A date-time reads as its day count with the time fraction, e.g. noon of day 10 reads 10.5.
  if (const auto* date = std::get_if<platform::DateTime>(&value)) return date->days;
  return 0;
}

platform::DateTime Field::AsDateTime() const {
  const FieldValue value = data_set_->ReadFieldValue(index_);
  if (const auto* date = std::get_if<platform::DateTime>(&value)) return *date;
  // A double is taken as a day count; an integer or boolean value is not converted and reaches the
  // throw below.
  if (const auto* real = std::get_if<double>(&value)) return platform::DateTime{*real};
  if (const auto* text = std::get_if<std::string>(&value)) {
    const std::optional<platform::DateTime> parsed = platform::ParseDateTime(*text);
    if (!parsed) NotValid(*text, "date and time");
    return *parsed;
  }
  // NULL reads as the zero DateTime.
  if (std::holds_alternative<std::monostate>(value)) return platform::DateTime{};
  throw DatabaseError("Field '" + Name() + "' holds no date and time");
}

bool Field::AsBoolean() const {
  const FieldValue value = data_set_->ReadFieldValue(index_);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer != 0;
  if (const auto* text = std::get_if<std::string>(&value)) {
    // Case-insensitive, so "TRUE" and "true" both match; the empty text reads false and any other
    // text raises.
    if (EqualIgnoringCase(*text, "True")) return true;
    if (EqualIgnoringCase(*text, "False") || text->empty()) return false;
    NotValid(*text, "boolean value");
  }
  // NULL reaches here and reads false.
  return false;
}

// Text kinds store the value unchanged, even when empty; for every other kind an empty text clears
// the field to NULL before any parsing, so "" never raises.
void Field::SetAsString(std::string_view value) {
  const FieldKind kind = Kind();
  if (IsTextKind(kind)) {
    data_set_->WriteFieldValue(index_, std::string(value));
    return;
  }
  if (value.empty()) {
    Clear();
    return;
  }
  // Each branch parses before writing, so a text that raises leaves the stored value as it was.
  if (IsIntegerKind(kind)) {
    const std::optional<std::int64_t> parsed = ParseInteger(value);
    if (!parsed) NotValid(value, "integer value");
    data_set_->WriteFieldValue(index_, *parsed);
  } else if (kind == FieldKind::kFloat) {
    const std::optional<double> parsed = ParseReal(value);
    if (!parsed) NotValid(value, "floating point value");
    data_set_->WriteFieldValue(index_, *parsed);
  } else if (kind == FieldKind::kBoolean) {
    // Only True or False in any case is accepted here; unlike AsBoolean there is no empty-text
    // case because empty was cleared above.
    if (EqualIgnoringCase(value, "True")) {
      data_set_->WriteFieldValue(index_, true);
    } else if (EqualIgnoringCase(value, "False")) {
      data_set_->WriteFieldValue(index_, false);
    } else {
      NotValid(value, "boolean value");
    }
  } else if (kind == FieldKind::kTime) {
    // ParseTime yields milliseconds since midnight and a whole day or more is rejected; the value
    // is stored as a day fraction, so half of kMillisecondsPerDay becomes 0.5.
    const std::optional<std::int32_t> milliseconds = ParseTime(value);
    if (!milliseconds || *milliseconds >= kMillisecondsPerDay) NotValid(value, "time");
    data_set_->WriteFieldValue(
        index_, platform::DateTime{static_cast<double>(*milliseconds) / kMillisecondsPerDay});
  } else {
    // The remaining kinds, date and date-time, take a full date-time text.
    const std::optional<platform::DateTime> parsed = platform::ParseDateTime(value);
    if (!parsed) NotValid(value, "date and time");
    data_set_->WriteFieldValue(index_, *parsed);
  }
}

void Field::SetAsInteger(std::int64_t value) {
  const FieldKind kind = Kind();
  if (IsTextKind(kind)) {
    data_set_->WriteFieldValue(index_, std::to_string(value));
  } else if (kind == FieldKind::kFloat) {
    data_set_->WriteFieldValue(index_, static_cast<double>(value));
  } else if (kind == FieldKind::kBoolean) {
    data_set_->WriteFieldValue(index_, value != 0);
  } else if (IsDateKind(kind)) {
    // An integer becomes a day count at midnight: 3 gives day 3 with fraction 0.
    data_set_->WriteFieldValue(index_, platform::DateTime{static_cast<double>(value)});
  } else {
    data_set_->WriteFieldValue(index_, value);
  }
}

void Field::SetAsFloat(double value) {
  const FieldKind kind = Kind();
  if (IsTextKind(kind)) {
    data_set_->WriteFieldValue(index_, FloatText(value));
  } else if (IsIntegerKind(kind)) {
    // Integer kinds get the float rounded halves away from zero, so 2.5 is stored as 3.
    data_set_->WriteFieldValue(index_, static_cast<std::int64_t>(std::llround(value)));
  } else if (kind == FieldKind::kBoolean) {
    data_set_->WriteFieldValue(index_, value != 0);
  } else if (IsDateKind(kind)) {
    data_set_->WriteFieldValue(index_, platform::DateTime{value});
  } else {
    data_set_->WriteFieldValue(index_, value);
  }
}

// Text kinds always get the full date-and-time form whatever the field holds; the float kind gets
// the day count; every other kind is handed the DateTime alternative as it is.
void Field::SetAsDateTime(platform::DateTime value) {
  const FieldKind kind = Kind();
  if (IsTextKind(kind)) {
    data_set_->WriteFieldValue(index_, platform::FormatDateTime(value));
  } else if (kind == FieldKind::kFloat) {
    data_set_->WriteFieldValue(index_, value.days);
  } else {
    data_set_->WriteFieldValue(index_, value);
  }
}

void Field::SetAsBoolean(bool value) {
  const FieldKind kind = Kind();
  if (IsTextKind(kind)) {
    data_set_->WriteFieldValue(index_, BooleanText(value));
  } else if (IsIntegerKind(kind)) {
    // Integer kinds store 1 or 0; other non-text kinds get the bool alternative.
    data_set_->WriteFieldValue(index_, std::int64_t{value ? 1 : 0});
  } else {
    data_set_->WriteFieldValue(index_, value);
  }
}

// monostate is the NULL alternative, which the getters read back as empty text, 0, false or the
// zero date.
void Field::Clear() { data_set_->WriteFieldValue(index_, std::monostate()); }

}  // namespace db::components
