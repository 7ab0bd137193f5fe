// Local date-time values and the process-wide text formats.
//
// A DateTime counts days since 30.12.1899 00:00 local time; the fraction is the time of day.
// This is the value the business tables store, so its epoch and meaning never change.
// Conversions to and from instants go through the C library's local-time rules, so each
// value uses the UTC offset in force at that very date (daylight saving included).
//
// The text formats are fixed for the whole process, whatever the system's locale says:
// date "dd.mm.yyyy", time "hh:nn:ss", and the date-and-time text "dd.mm.yyyy hh:nn:ss" with
// the time left off at exactly 00:00:00.
//
// Thread safety: all functions are safe to call from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct DateTime {
  double days = 0;  // 0 also means "no date" where a caller says so

  friend bool operator==(DateTime, DateTime) = default;
};

struct DateParts {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Days since 01.01.1970 of a proleptic Gregorian date, and back (Howard Hinnant's
// algorithms; any year).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

// Day number of a calendar date (proleptic Gregorian), nullopt when the date does not exist
// or the year is outside 1..9999.
std::optional<DateTime> EncodeDate(int year, int month, int day);
// Fraction of a day, nullopt unless hour < 24, minute < 60, second < 60, ms < 1000.
std::optional<double> EncodeTime(int hour, int minute, int second, int millisecond = 0);
// The value split into calendar fields, rounded to the millisecond.
DateParts Decode(DateTime value);

// Seconds since the Unix epoch (UTC) and local date-time values, both ways. ToUnixTime
// takes the offset in force at that local time; a time skipped by a daylight-saving
// change is read with the offset before it.
DateTime FromUnixTime(std::int64_t seconds);
std::int64_t ToUnixTime(DateTime local);

// Offset of local time from UTC in seconds (east positive) at an instant; 0 when unknown.
long UtcOffsetAt(std::int64_t unix_seconds);
// The offset in force now.
long CurrentUtcOffset();

DateTime Now();

// "dd.mm.yyyy", "hh:nn:ss", and "dd.mm.yyyy hh:nn:ss" (time left off at 00:00:00).
std::string FormatDate(DateTime value);
std::string FormatTime(DateTime value);
std::string FormatDateTime(DateTime value);

// Reads "d.m.yyyy", optionally followed by a blank and "h:n" or "h:n:s". Two-digit years
// follow the usual window (below 50: 20xx). nullopt for anything else.
std::optional<DateTime> ParseDateTime(std::string_view text);

}  // namespace platform
