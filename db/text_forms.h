// The canonical text forms of column values and their parsers: dates, times and timestamps
// in the process formats (dd.mm.yyyy and hh:nn:ss), the display forms of the engine's
// expression language, Booleans, GUIDs and numbers.
//
// Callers: the slot codecs (slot texts and key texts), the engine core, the SQL engine and
// tools that show values.
//
// Invariants:
//  1. Parsers never throw: a text not of their form gives nullopt (ParseBoolean: false).
//  2. The formatters accept any value of their type, also one that is no valid date or time.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/time_stamp.h"

namespace db {

// ---------------------------------------------------------------------------------------
// Canonical text forms and parsers (the process formats dd.mm.yyyy and hh:nn:ss)

// "dd.mm.yyyy"; empty for the empty date.
std::string DateText(std::int32_t packed);
// "d.m.y", "m/d/y" or "y-m-d" (by the first separator found); two-digit years: below 30
// 20xx, else 19xx. An empty text is the empty date. nullopt when invalid.
std::optional<std::int32_t> ParseDate(std::string_view text);

// By precision: 1 "hh", 2 "hh:nn", 3 "hh:nn:ss", 4 "hh:nn:ss.zzz".
std::string TimeText(std::int32_t milliseconds, int precision);
// "h[:n[:s[.f]]]", f a whole number of milliseconds, optionally followed by a blank and
// "AM" or "PM"; up to 23:59:59.999 or exactly 24:00:00. Result in milliseconds.
std::optional<std::int32_t> ParseTime(std::string_view text);

// Date text "_" time text; "dd.mm.yyyy_hh:nn:ss.zzz" at precision 4.
std::string TimeStampText(TimeStamp value, int precision = 4);
// Tried first as the system's date-time text, then split at the first "_" or blank.
std::optional<TimeStamp> ParseTimeStamp(std::string_view text);

// Display forms of the engine's expression language: "yyyy-mm-dd"; the hour without
// leading zero, then ":nn", ":ss", ".zzz" as far as the precision goes; date, blank, time.
std::string DisplayDateText(std::int32_t packed);
std::string DisplayTimeText(std::int32_t milliseconds, int precision);
std::string DisplayTimeStampText(TimeStamp value, int precision = 4);

// An Enum value's text: the name at the 1-based ordinal in a value list as a column's type
// text holds it (names separated by ",", blanks around each dropped); empty for an ordinal
// outside the list.
std::string EnumText(std::string_view value_list, std::int64_t ordinal);

std::string BooleanText(bool value);       // "True", "False"
bool ParseBoolean(std::string_view text);  // "True" in any letter case; all else false

// A GUID in its binary layout.
using Guid = std::array<std::uint8_t, 16>;
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
std::string GuidText(const Guid& value);
// The registry form, hex digits in any case; nullopt otherwise.
std::optional<Guid> ParseGuid(std::string_view text);

// Float as text: up to 15 significant digits, "," as decimal separator.
std::string RealText(double value);
// Decimal number with "." or "," as separator and an optional exponent.
std::optional<double> ParseReal(std::string_view text);
std::optional<std::int64_t> ParseInteger(std::string_view text);

}  // namespace db
