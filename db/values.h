// How the engine represents column values: the bytes of every column type inside a record
// slot, packed dates, day numbers, times and timestamps with their text forms and parsers,
// key texts, the built-in string comparison and the loadable language drivers, the code
// page 850 conversion of level-1 tables, and the engine's value type.
//
// Callers: the storage layer (data and index files read slots and compare keys), the engine
// core (tables, cursors) and the SQL engine (expression values).
//
// Texts: 8-bit strings are Windows-1252 ("ANSI"); level-1 files hold code page 850 ("OEM")
// text, converted on every read and write of a slot. Engine String values are UTF-16.
//
// Slot encodings (all numbers little-endian; a column with kColumnNullIndicator has one more
// byte after its data: 1 holds a value, 0 is NULL, and reading takes any non-zero as 1):
//
//   TYPE                    DATA BYTES                MEANING
//   Char                    1                         the character code
//   String, n <= 255        1 + n                     length byte, then the characters
//   String, n >= 256        2 + n                     16-bit length, then the characters
//   WideString              2 + 2n                    16-bit length in characters, UTF-16
//   SmallInt                2                         signed
//   Byte, Boolean, Enum     1                         Boolean 0/1; Enum ordinal 1-15, 0 none
//   LongInt, RecordId, Link 4                         signed (Link: the target's RecordId)
//   Memo, Blob, WideMemo    4                         reference into the memo or blob file
//   HugeInt                 8                         signed
//   Float                   8 (level 1: 6)            IEEE double (level 1: Real48)
//   Date                    4                         packed date, 0 empty
//   Time, precision 1-2     2                         minutes since midnight
//   Time, precision 3-4     4                         milliseconds since midnight
//   TimeStamp               4 + 4                     packed date, then milliseconds
//   Guid                    16                        Data1 (32-bit), Data2, Data3 (16-bit),
//                                                     Data4 (8 bytes)
// Text is cut to the slot's capacity; bytes after it are zero. Date, Memo, Enum, Link, Blob
// and WideMemo hold NULL as their empty value 0.
//
// The slots of more than one field:
//
//   OFFSET  SIZE  MEANING
//   String, data width up to 256
//   0       1     length in bytes
//   1       n     the characters
//   String, data width above 256
//   0       2     length in bytes
//   2       n     the characters
//   WideString
//   0       2     length in characters
//   2       2n    UTF-16 code units
//   TimeStamp
//   0       4     packed date
//   4       4     milliseconds since midnight, 0 to 86,399,999
//   Guid
//   0       4     Data1
//   4       2     Data2
//   6       2     Data3
//   8       8     Data4
//   Real48
//   0       1     exponent biased by 129; 0 means the value 0
//   1       5     the 39-bit fraction of 1.f, least significant byte first; bit 7 of
//                 the last byte is the sign
//
// Invariants:
//  1. Decoding never reads outside the slot: a length beyond the slot's capacity is cut to
//     it, so corrupt bytes give odd values but never a fault (SlotIsPlausible reports them).
//  2. Encoding writes every byte of the slot, so equal values give equal slots.
//  3. The built-in comparisons are total orders consistent with equality of the mapped
//     texts: Compare(a, b) == -Compare(b, a).
//
// Thread safety: free functions are pure. A Collation is set up by its session's thread and
// may then be used for comparisons from any thread; loading a driver is not concurrent.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/lang_driver_abi.h"
#include "db/relation.h"
#include "platform/date_time.h"
#include "platform/dynamic_library.h"

namespace db {

// ---------------------------------------------------------------------------------------
// Dates: packed (year x 512 + month x 32 + day, 0 empty) and day numbers (1 January of year
// 1 is day 367, 0 empty)

inline constexpr std::int32_t kEmptyDate = 0;
inline constexpr std::int32_t kFirstPackedDate = 545;  // 1 January of year 1

struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1 to 12
// Validates year 1 to 9999, month 1 to 12, day 1 to the month's length.
std::optional<std::int32_t> PackDate(int year, int month, int day);
// The fields as packed, unchecked.
CalendarDate UnpackDate(std::int32_t packed);
bool IsValidPackedDate(std::int32_t packed);  // a real date; the empty date is not
// Day number of a valid calendar date.
std::int32_t DayNumber(const CalendarDate& date);
// 0 for the empty date, nullopt for a packed value that is no date.
std::optional<std::int32_t> DayNumberFromPacked(std::int32_t packed);
// 0 for day 0, nullopt outside the years 1 to 9999.
std::optional<std::int32_t> PackedFromDayNumber(std::int32_t day_number);

// ---------------------------------------------------------------------------------------
// Times: milliseconds since midnight in slots and timestamps; 100-nanosecond ticks in
// expression values

inline constexpr std::int32_t kMillisecondsPerDay = 86'400'000;
inline constexpr std::int64_t kTicksPerMillisecond = 10'000;

// A timestamp in the engine's form.
struct TimeStamp {
  std::int32_t date = 0;          // packed
  std::int32_t milliseconds = 0;  // since midnight, 0 to 86,399,999
  friend bool operator==(const TimeStamp&, const TimeStamp&) = default;
};

// Orders by date, then time. A millisecond part outside 0 to 86,399,999 raises engine error
// 123 "Invalid time stamp in CompareTimeStamps".
int CompareTimeStamps(TimeStamp a, TimeStamp b);
// Timestamps from and to (day number, milliseconds); nullopt for what is no timestamp.
std::optional<TimeStamp> TimeStampFromDayNumber(std::int32_t day_number, std::int64_t milliseconds);
std::optional<std::int64_t> TimeStampTotalMilliseconds(TimeStamp value);  // since day 0
// a - b in milliseconds; nullopt when either is no timestamp.
std::optional<std::int64_t> TimeStampDifference(TimeStamp a, TimeStamp b);

enum class TimeUnit : std::uint8_t { kMillisecond, kSecond, kMinute, kHour, kDay };
enum class Rounding : std::uint8_t { kNearest, kUp, kDown };
// value plus amount units; the sum is brought to whole milliseconds by the rounding mode.
std::optional<TimeStamp> AddToTimeStamp(TimeStamp value, double amount, TimeUnit unit,
                                        Rounding rounding);

// The system's date-time value (days since 30.12.1899) and the engine's form. With
// round_to_seconds the milliseconds become (ms + 500) / 1000 x 1000, carrying into the
// next day.
std::optional<TimeStamp> TimeStampFromDateTime(platform::DateTime value,
                                               bool round_to_seconds = false);
std::optional<platform::DateTime> DateTimeFromTimeStamp(TimeStamp value);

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

// ---------------------------------------------------------------------------------------
// Character sets

// Code page 850 and Windows-1252, one character at a time and for whole strings. Control
// codes 0x0F, 0x14 and 0x15 read as "¤", "¶" and "§"; 0xFF stays 0xFF; box-drawing
// characters read as "+", "-", "=", "|" and "#"; characters that code page 850 lacks are
// written as a look-alike or "_".
std::uint8_t OemToAnsi(std::uint8_t c);
std::uint8_t AnsiToOem(std::uint8_t c);
std::string OemToAnsi(std::string_view text);
std::string AnsiToOem(std::string_view text);

// Windows-1252 and UTF-16 / UTF-8. Characters Windows-1252 lacks become "?"; malformed
// UTF-8 reads as U+FFFD.
std::u16string AnsiToUtf16(std::string_view text);
std::string Utf16ToAnsi(std::u16string_view text);
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

std::uint8_t AnsiToUpper(std::uint8_t c);
char16_t Utf16ToUpper(char16_t c);

// ---------------------------------------------------------------------------------------
// String comparison

inline constexpr std::uint32_t kCompareCaseSensitive = DB_LANG_CASE_SENSITIVE;
inline constexpr std::uint32_t kComparePrefix = DB_LANG_PREFIX;

// The built-in comparison: -1, 0 or 1. Differing characters are compared after mapping "^"
// to a blank, "ß" to "ss" and accented letters to their base letter, and (without
// kCompareCaseSensitive) upper-casing; a prefix is less than the longer string; texts equal
// after mapping are ordered by their first accent that had to be mapped (the earlier one is
// greater). With kComparePrefix a trailing "*" of b makes a prefix test.
int CompareAnsi(std::string_view a, std::string_view b, std::uint32_t options = 0);
int CompareWide(std::u16string_view a, std::u16string_view b, std::uint32_t options = 0);
// Level-1 text: both converted to Windows-1252, then CompareAnsi.
int CompareOem(std::string_view a, std::string_view b, std::uint32_t options = 0);

// A loaded language driver (see db/lang_driver_abi.h for the contract).
class LanguageDriver {
 public:
  // Loads "DbLangDriver." + name from directory. Raises 138 with the name when the file is
  // missing, untrusted or not loadable, lacks an export or reports a version below 600; 159
  // when the test comparison of "a" with "b" answers below -1.
  static std::unique_ptr<LanguageDriver> Load(const std::string& directory,
                                              const std::string& name);

  const std::string& name() const { return name_; }
  std::int32_t version() const { return version_; }
  int Compare(std::string_view a, std::string_view b, std::uint32_t options) const;
  int Compare(std::u16string_view a, std::u16string_view b, std::uint32_t options) const;

 private:
  LanguageDriver(std::string name, platform::DynamicLibrary library);

  std::string name_;
  platform::DynamicLibrary library_;
  std::int32_t version_ = 0;
  DbLangCompareStrLFunction compare_l_ = nullptr;
  DbLangCompareStrWFunction compare_w_ = nullptr;
};

// The string comparison of one session: its language driver when one is loaded, else the
// built-in comparison. A session loads at most one driver.
class Collation {
 public:
  Collation();
  ~Collation();
  Collation(Collation&&) noexcept;
  Collation& operator=(Collation&&) noexcept;

  // Makes sure the driver a table names is the session's: "*" and "" need none; the first
  // other name is loaded from directory (errors of LanguageDriver::Load); a different name
  // once a driver is loaded raises 147.
  void UseDriver(const std::string& directory, std::string_view name);
  const LanguageDriver* driver() const { return driver_.get(); }

  int Compare(std::string_view a, std::string_view b, std::uint32_t options = 0) const;
  int Compare(std::u16string_view a, std::u16string_view b, std::uint32_t options = 0) const;

 private:
  std::unique_ptr<LanguageDriver> driver_;
};

// ---------------------------------------------------------------------------------------
// Engine values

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

// ---------------------------------------------------------------------------------------
// Slot codecs

double Real48ToDouble(std::span<const std::uint8_t, 6> bytes);
// False (bytes unchanged) for values beyond the format's range, infinities and NaN; values
// too small for it become 0.
bool DoubleToReal48(double value, std::span<std::uint8_t, 6> bytes);

// A slot is exactly format.width() bytes. ReadSlot gives NULL for a null-indicator byte of 0
// and for the empty value of Date, Enum and Link; Memo, Blob, WideMemo and Relation have no
// value of their own (engine error 162). WriteSlot converts between Integer and Real and
// between Date and DateTime, stores NULL as the null-indicator byte or the empty value (the
// caller decides whether the column may hold NULL), and raises 44 "Type mismatch: <value
// type>-><column type>" for other kinds and 43 for numbers outside the type's range.
Value ReadSlot(const SlotFormat& format, std::span<const std::uint8_t> slot);
void WriteSlot(const SlotFormat& format, std::span<std::uint8_t> slot, const Value& value);
bool SlotIsNull(const SlotFormat& format, std::span<const std::uint8_t> slot);
// The 32-bit reference of a Memo, Blob or WideMemo slot.
std::int32_t ReadReference(std::span<const std::uint8_t> slot);
void WriteReference(std::span<std::uint8_t> slot, std::int32_t reference);
// False for bytes no encoder writes: a text length beyond the capacity, an Enum above 15, a
// negative RecordId, Link, TimeStamp or Time.
bool SlotIsPlausible(const SlotFormat& format, std::span<const std::uint8_t> slot);

// Orders two slots of one format as index keys do: NULL first, texts through the collation
// (level 1 always built-in, after conversion), numbers, dates and times by value.
int CompareSlots(const SlotFormat& format, std::span<const std::uint8_t> a,
                 std::span<const std::uint8_t> b, const Collation& collation,
                 std::uint32_t options = 0);

// The canonical text of a slot: texts as stored, Boolean "True"/"False", Memo and WideMemo
// "Memo" and Blob "Blob" when set, Enum the value name (enum_column given), numbers in
// decimal, dates, times and timestamps canonical, Guid in registry form; NULL empty.
std::u16string SlotText(const SlotFormat& format, std::span<const std::uint8_t> slot,
                        const EnumColumnDef* enum_column = nullptr);
// Stores a text as the slot's value. Raises 46 for a bad number or Guid, 137, 140, 158 for a
// bad date, time or timestamp, 43 for a number outside the type's range, 162 for Memo,
// Blob, WideMemo and Relation. Enum texts are resolved through enum_column.
void WriteSlotText(const SlotFormat& format, std::span<std::uint8_t> slot, std::u16string_view text,
                   const EnumColumnDef* enum_column = nullptr);

// The same for a column of a record buffer (at its offset and width).
Value ReadColumn(const ColumnDef& column, std::span<const std::uint8_t> record);
void WriteColumn(const ColumnDef& column, std::span<std::uint8_t> record, const Value& value);
std::u16string ColumnText(const ColumnDef& column, std::span<const std::uint8_t> record);
void WriteColumnText(const ColumnDef& column, std::span<std::uint8_t> record,
                     std::u16string_view text);

// ---------------------------------------------------------------------------------------
// Key texts

// Which end of a range a search key marks.
enum class KeyBound : std::uint8_t { kLower, kUpper };

// Finds the RecordId of the target record a Link key part names by text (through the
// target's default index); raises an engine error when it cannot.
using LinkResolver =
    std::function<std::int32_t(const LinkColumnDef& column, std::u16string_view text)>;

// Builds the search key of an index from a key text: the parts' values in index order,
// separated by separator, leading blanks of each part skipped, a part optionally in "(" and
// ")". Missing trailing parts get the greatest value of their type for an upper bound on an
// ascending part or a lower bound on a descending one, else the least. Each part takes its
// KeyPart length; a Link part that is not a whole number goes through resolve_link. Text
// parts beyond the key's parts are ignored. Errors as WriteSlotText; 98 for a key whose
// parts do not fit its columns.
std::vector<std::uint8_t> BuildSearchKey(const KeyDescription& key, const ColumnDefs& columns,
                                         std::u16string_view text, char16_t separator,
                                         KeyBound bound, const LinkResolver& resolve_link = {});

// The slot format of one key part: the column's format with the part's length.
SlotFormat KeyPartFormat(const KeyPart& part, const ColumnDef& column);

// The key of a record buffer for a key of columns: each part the column's slot as stored,
// a text part shorter than its column holding the text cut to the part's length. An
// expression key needs the evaluator and raises 98 here.
std::vector<std::uint8_t> BuildRecordKey(const KeyDescription& key, const ColumnDefs& columns,
                                         std::span<const std::uint8_t> record);

// Orders two keys of one description part by part (a descending part reversed).
int CompareKeys(const KeyDescription& key, const ColumnDefs& columns,
                std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                const Collation& collation);

}  // namespace db
