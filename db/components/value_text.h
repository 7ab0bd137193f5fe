// The text forms the datasets hand to the engine: literals of Locate conditions, in the
// engine's expression language, and the number and date forms of query parameters.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "db/components/field.h"
#include "platform/date_time.h"

namespace db::components {

// ASCII letters compared without regard to case, as names of fields and databases are.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// 15 significant digits, "." as decimal separator.
std::string FloatText(double value);
// "dd.mm.yyyy".
std::string WholeDateText(platform::DateTime value);
// "d.m.yyyy_hh:nn:ss.zzz".
std::string ParamDateTimeText(platform::DateTime value);
// "hh:nn:ss.zzz".
std::string ParamTimeText(platform::DateTime value);

// One condition of a Locate: "not $name" for NULL, otherwise "$name=" and the value as a
// literal of the column's type: texts quoted with quotes doubled ("*" appended inside the
// quotes for a partial key), floats with 15 digits, booleans "True"/"False", dates
// "dd.mm.yyyy", times "hh:nn:ss.zzz" cut to the column's precision, date-times
// "dd.mm.yyyy_hh:nn:ss.zzz", other values as their text.
std::string ConditionPart(const FieldDef& def, const FieldValue& value, bool partial_key);

}  // namespace db::components
