// Values of the date and time kinds built from their fields, for tests that write expected
// values down.
#pragma once

#include <cstdint>

#include "db/time_stamp.h"
#include "db/value.h"

namespace db {

inline Value DateOf(int year, int month, int day) {
  return Value::Date(DayNumber(CalendarDate{year, month, day}));
}

inline Value TimeOf(int hour, int minute, int second = 0, int millisecond = 0) {
  return Value::Time(std::int64_t{((hour * 60 + minute) * 60 + second) * 1000 + millisecond} *
                     kTicksPerMillisecond);
}

inline Value StampOf(int year, int month, int day, int hour, int minute, int second = 0,
                     int millisecond = 0) {
  return Value::DateTime(TimeStamp{*PackDate(year, month, day),
                                   ((hour * 60 + minute) * 60 + second) * 1000 + millisecond});
}

}  // namespace db
