/*
 * Checks the slot codec: how each column type writes a Value into its fixed-width slot bytes and
 * reads it back, how it judges corrupt bytes, how it converts to and from display text, and how it
 * builds and compares index keys. Most tests get a SlotFormat from a one-column definition, encode
 * into a buffer and compare either the hex dump or the value read back. Failures are checked by
 * the EngineError number and description that ErrorOf captures. Key tests parse a key description
 * against a ColumnDefs set. They then build keys either from comma-separated text, with a lower or
 * upper bound filling parts left out, or from a stored record.
 */
#include "db/slots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/engine_error.h"

namespace db {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs action and returns the number of the EngineError it throws, or 0 when it returns normally.
// When description is given, it receives the error's description. Exceptions of any other type are
// not caught and fail the test.
int ErrorOf(const std::function<void()>& action, std::string* description = nullptr) {
  try {
    action();
  } catch (const EngineError& error) {
    if (description != nullptr) *description = error.description();
    return error.number();
  }
  return 0;
}

// Formats bytes as uppercase two-digit hex separated by single spaces, e.g. {0x0A, 0xFF} gives "0A
// FF". An empty vector gives "".
std::string Hex(const Bytes& bytes) {
  std::string text;
  // Room for a space, two hex digits and the terminating NUL; the separator is left out only
  // before the first byte.
  char buffer[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%s%02X", text.empty() ? "" : " ", b);
    text += buffer;
  }
  return text;
}

// Builds a single column named "C" of the given type, size, flags and level and returns its slot
// format. The level selects the encoding: in the cases below, level 1 Char and String use the OEM
// page, level 2 String uses ANSI and level 2 Float is eight bytes while level 1 Float is Real48.
SlotFormat FormatOf(ColumnType type, int size, int level, std::uint32_t flags = 0) {
  return CreateColumnDef(static_cast<int>(type), "C", size, flags, level)->slot_format();
}

// Returns a slot of exactly format.width() bytes as written by WriteSlot.
Bytes Encode(const SlotFormat& format, const Value& value) {
  Bytes slot(static_cast<std::size_t>(format.width()), 0xCC);  // every byte must be written
  WriteSlot(format, slot, value);
  return slot;
}

// Returns the packed form of a calendar day; the dereference relies on PackDate succeeding for the
// valid dates these tests pass.
std::int32_t Packed(int year, int month, int day) { return *PackDate(year, month, day); }

// --- Slot encodings, byte for byte ---

TEST(SlotEncodingTest, EveryTypeLaysOutItsBytes) {
  struct Case {
    const char* what;
    SlotFormat format;
    Value value;
    const char* bytes;
  };
  // With kNull, SmallInt, String, Char, Boolean and Time gain a trailing indicator byte, 01 for a
  // value and 00 for NULL. Enum, Link and Date keep their width and write NULL as zero bytes.
  constexpr std::uint32_t kNull = kColumnAcceptsNull;
  // Worked examples: SmallInt 300 = 0x012C, little-endian "2C 01". String size 5 has a length byte
  // and five characters, padded with 00 and cut to five. Dates are packed as year*512 + month*32 +
  // day, so 15.02.2026 = 1037391 = 0x0FD44F. Time at precision 2 counts minutes, so 12:34 = 754 =
  // 0x02F2. Real48 keeps the exponent in the first byte (0x81 for 1.0) and the sign in the top bit
  // of the last byte. Guid reverses the byte order of its first three groups.
  const Case cases[] = {
      {"Char", FormatOf(ColumnType::kChar, 0, 3), Value::String(u"A"), "41"},
      {"Char OEM", FormatOf(ColumnType::kChar, 0, 1), Value::String(u"Ä"), "8E"},
      {"Char nullable", FormatOf(ColumnType::kChar, 0, 4, kNull), Value::String(u"z"), "7A 01"},
      {"String", FormatOf(ColumnType::kString, 5, 3), Value::String(u"abc"), "03 61 62 63 00 00"},
      {"String cut", FormatOf(ColumnType::kString, 5, 3), Value::String(u"abcdefg"),
       "05 61 62 63 64 65"},
      {"String ANSI", FormatOf(ColumnType::kString, 3, 2), Value::String(u"ü€"), "02 FC 80 00"},
      {"String OEM", FormatOf(ColumnType::kString, 6, 1), Value::String(u"Müller"),
       "06 4D 81 6C 6C 65 72"},
      {"String nullable", FormatOf(ColumnType::kString, 3, 4, kNull), Value::String(u"ab"),
       "02 61 62 00 01"},
      {"String NULL", FormatOf(ColumnType::kString, 3, 4, kNull), Value(), "00 00 00 00 00"},
      {"String NULL without byte", FormatOf(ColumnType::kString, 3, 3), Value(), "00 00 00 00"},
      {"WideString", FormatOf(ColumnType::kWideString, 3, 3), Value::String(u"Aé"),
       "02 00 41 00 E9 00 00 00"},
      {"WideString beyond Latin", FormatOf(ColumnType::kWideString, 1, 4, kNull),
       Value::String(u"€x"), "01 00 AC 20 01"},
      {"SmallInt", FormatOf(ColumnType::kSmallInt, 0, 3), Value::Integer(-2), "FE FF"},
      {"SmallInt 300", FormatOf(ColumnType::kSmallInt, 0, 3), Value::Integer(300), "2C 01"},
      {"SmallInt nullable", FormatOf(ColumnType::kSmallInt, 0, 4, kNull), Value::Integer(5),
       "05 00 01"},
      {"SmallInt NULL", FormatOf(ColumnType::kSmallInt, 0, 4, kNull), Value(), "00 00 00"},
      {"Byte", FormatOf(ColumnType::kByte, 0, 3), Value::Integer(200), "C8"},
      {"Boolean", FormatOf(ColumnType::kBoolean, 0, 3), Value::Integer(1), "01"},
      {"Boolean false", FormatOf(ColumnType::kBoolean, 0, 4, kNull), Value::Integer(0), "00 01"},
      {"Enum", FormatOf(ColumnType::kEnum, 0, 3), Value::Integer(3), "03"},
      {"Enum NULL", FormatOf(ColumnType::kEnum, 0, 4, kNull), Value(), "00"},
      {"LongInt", FormatOf(ColumnType::kLongInt, 0, 3), Value::Integer(0x12345678), "78 56 34 12"},
      {"LongInt -1", FormatOf(ColumnType::kLongInt, 0, 3), Value::Integer(-1), "FF FF FF FF"},
      {"RecordId", FormatOf(ColumnType::kRecordId, 0, 3), Value::Integer(7), "07 00 00 00"},
      {"Link", FormatOf(ColumnType::kLink, 0, 3), Value::Integer(5), "05 00 00 00"},
      {"Link NULL", FormatOf(ColumnType::kLink, 0, 4, kNull), Value(), "00 00 00 00"},
      {"HugeInt", FormatOf(ColumnType::kHugeInt, 0, 3), Value::Integer(0x0102030405060708),
       "08 07 06 05 04 03 02 01"},
      {"Float", FormatOf(ColumnType::kFloat, 2, 2), Value::Real(1.0), "00 00 00 00 00 00 F0 3F"},
      {"Float -2.5", FormatOf(ColumnType::kFloat, 2, 3), Value::Real(-2.5),
       "00 00 00 00 00 00 04 C0"},
      {"Float from Integer", FormatOf(ColumnType::kFloat, 2, 3), Value::Integer(1),
       "00 00 00 00 00 00 F0 3F"},
      {"Real48 1", FormatOf(ColumnType::kFloat, 2, 1), Value::Real(1.0), "81 00 00 00 00 00"},
      {"Real48 -1", FormatOf(ColumnType::kFloat, 2, 1), Value::Real(-1.0), "81 00 00 00 00 80"},
      {"Real48 0.5", FormatOf(ColumnType::kFloat, 2, 1), Value::Real(0.5), "80 00 00 00 00 00"},
      {"Real48 3", FormatOf(ColumnType::kFloat, 2, 1), Value::Real(3.0), "82 00 00 00 00 40"},
      {"Real48 10", FormatOf(ColumnType::kFloat, 2, 1), Value::Real(10.0), "84 00 00 00 00 20"},
      {"Real48 0.1", FormatOf(ColumnType::kFloat, 2, 1), Value::Real(0.1), "7D CD CC CC CC 4C"},
      {"Real48 0", FormatOf(ColumnType::kFloat, 2, 1), Value::Real(0.0), "00 00 00 00 00 00"},
      {"Date 1.1.0001", FormatOf(ColumnType::kDate, 0, 3), Value::Date(367), "21 02 00 00"},
      {"Date 15.02.2026", FormatOf(ColumnType::kDate, 0, 3), Value::Date(740028), "4F D4 0F 00"},
      {"Date NULL", FormatOf(ColumnType::kDate, 0, 4, kNull), Value(), "00 00 00 00"},
      {"Time precision 2", FormatOf(ColumnType::kTime, 2, 3),
       Value::Time((12 * 3600 + 34 * 60) * 1000 * kTicksPerMillisecond), "F2 02"},
      {"Time precision 4", FormatOf(ColumnType::kTime, 4, 3),
       Value::Time(45296000 * kTicksPerMillisecond), "80 29 B3 02"},
      {"Time nullable", FormatOf(ColumnType::kTime, 3, 4, kNull),
       Value::Time(1000 * kTicksPerMillisecond), "E8 03 00 00 01"},
      {"TimeStamp", FormatOf(ColumnType::kTimeStamp, 0, 3),
       Value::DateTime({Packed(2026, 2, 15), 45296000}), "4F D4 0F 00 80 29 B3 02"},
      {"Guid", FormatOf(ColumnType::kGuid, 0, 3),
       Value::String(u"{00112233-4455-6677-8899-AABBCCDDEEFF}"),
       "33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF"},
  };
  // SCOPED_TRACE labels a failure with the case name, and EXPECT_EQ lets the remaining cases run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Hex(Encode(c.format, c.value)), c.bytes);
  }
}

// A String longer than 255 characters needs a two-byte length: size 300 gives data_width 302,
// while size 255 keeps one length byte and width 256. Only the leading bytes are compared because
// the rest is padding.
TEST(SlotEncodingTest, LongStringsTakeATwoByteLength) {
  const SlotFormat format = FormatOf(ColumnType::kString, 300, 4);
  ASSERT_EQ(format.data_width, 302);
  const Bytes slot = Encode(format, Value::String(u"ab"));
  EXPECT_EQ(Hex(Bytes(slot.begin(), slot.begin() + 5)), "02 00 61 62 00");
  EXPECT_EQ(ReadSlot(format, slot), Value::String(u"ab"));
  const SlotFormat short_format = FormatOf(ColumnType::kString, 255, 4);
  ASSERT_EQ(short_format.data_width, 256);
  const Bytes short_slot = Encode(short_format, Value::String(u"ab"));
  EXPECT_EQ(Hex(Bytes(short_slot.begin(), short_slot.begin() + 4)), "02 61 62 00");
}

TEST(SlotEncodingTest, TimeCutsToTheSlotsUnit) {
  // 12:34:56.789 at precision 2 keeps 754 whole minutes; seconds are cut, not rounded.
  const std::int64_t ticks = 45296789 * kTicksPerMillisecond;
  // At precision 2 the slot holds two bytes of whole minutes.
  const SlotFormat minutes = FormatOf(ColumnType::kTime, 2, 3);
  const Bytes slot = Encode(minutes, Value::Time(ticks));
  EXPECT_EQ(slot, (Bytes{0xF2, 0x02}));
  EXPECT_EQ(ReadSlot(minutes, slot), Value::Time(754LL * 60000 * kTicksPerMillisecond));
  // Precision 4 keeps milliseconds, so the 789 ms survive this round trip unchanged.
  const SlotFormat milliseconds = FormatOf(ColumnType::kTime, 4, 3);
  EXPECT_EQ(ReadSlot(milliseconds, Encode(milliseconds, Value::Time(ticks))), Value::Time(ticks));
}

// Each value must read back equal, and SlotIsNull must agree with Value::is_null. "String empty
// not NULL" shows that the indicator byte marks NULL, not the zero length. "Time 24:00" shows that
// exactly one full day is still storable.
TEST(SlotEncodingTest, RoundTrips) {
  struct Case {
    const char* what;
    SlotFormat format;
    Value value;
  };
  constexpr std::uint32_t kNull = kColumnAcceptsNull;
  const Case cases[] = {
      {"String", FormatOf(ColumnType::kString, 10, 3), Value::String(u"Straße ^")},
      {"String empty", FormatOf(ColumnType::kString, 10, 3), Value::String(u"")},
      {"String OEM", FormatOf(ColumnType::kString, 20, 1), Value::String(u"Ärger über Öl ß§")},
      {"String NULL", FormatOf(ColumnType::kString, 10, 4, kNull), Value()},
      {"String empty not NULL", FormatOf(ColumnType::kString, 10, 4, kNull), Value::String(u"")},
      {"WideString", FormatOf(ColumnType::kWideString, 10, 4), Value::String(u"Ωμέγα")},
      {"Char", FormatOf(ColumnType::kChar, 0, 3), Value::String(u"ß")},
      {"SmallInt min", FormatOf(ColumnType::kSmallInt, 0, 3), Value::Integer(-32768)},
      {"SmallInt max", FormatOf(ColumnType::kSmallInt, 0, 3), Value::Integer(32767)},
      {"Byte max", FormatOf(ColumnType::kByte, 0, 3), Value::Integer(255)},
      {"LongInt min", FormatOf(ColumnType::kLongInt, 0, 3), Value::Integer(-2147483648LL)},
      {"HugeInt min", FormatOf(ColumnType::kHugeInt, 0, 3),
       Value::Integer(std::numeric_limits<std::int64_t>::min())},
      {"HugeInt max", FormatOf(ColumnType::kHugeInt, 0, 4, kNull),
       Value::Integer(std::numeric_limits<std::int64_t>::max())},
      {"HugeInt NULL", FormatOf(ColumnType::kHugeInt, 0, 4, kNull), Value()},
      {"Float", FormatOf(ColumnType::kFloat, 2, 2), Value::Real(-1234.5678e-100)},
      {"Real48", FormatOf(ColumnType::kFloat, 2, 1), Value::Real(1234.5)},
      {"Enum 15", FormatOf(ColumnType::kEnum, 0, 3), Value::Integer(15)},
      {"Date", FormatOf(ColumnType::kDate, 0, 3), Value::Date(740028)},
      {"Date last", FormatOf(ColumnType::kDate, 0, 3),
       Value::Date(*DayNumberFromPacked(Packed(9999, 12, 31)))},
      {"Time 24:00", FormatOf(ColumnType::kTime, 3, 4),
       Value::Time(86400000LL * kTicksPerMillisecond)},
      {"Time NULL", FormatOf(ColumnType::kTime, 3, 4, kNull), Value()},
      {"TimeStamp", FormatOf(ColumnType::kTimeStamp, 0, 4),
       Value::DateTime({Packed(1, 1, 1), 86399999})},
      {"TimeStamp NULL", FormatOf(ColumnType::kTimeStamp, 0, 4, kNull), Value()},
      {"Guid", FormatOf(ColumnType::kGuid, 0, 4),
       Value::String(u"{00000000-0000-0000-0000-000000000000}")},
      {"Link", FormatOf(ColumnType::kLink, 0, 4), Value::Integer(2147483647)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes slot = Encode(c.format, c.value);
    EXPECT_EQ(ReadSlot(c.format, slot), c.value);
    EXPECT_EQ(SlotIsNull(c.format, slot), c.value.is_null());
  }
}

// Each round trip through the six bytes may differ from the double by at most 1e-11 of its
// magnitude. Values past the exponent range and NaN make DoubleToReal48 return false, while tiny
// values flush to zero and succeed.
TEST(SlotEncodingTest, Real48KeepsThirtyNineBits) {
  for (double value : {1.0 / 3, -2.0 / 7, 123456.789, 1e-30, 1e38, -6.02214076e23}) {
    SCOPED_TRACE(value);
    std::uint8_t bytes[6];
    ASSERT_TRUE(DoubleToReal48(value, bytes));
    EXPECT_NEAR(Real48ToDouble(bytes), value, std::fabs(value) * 1e-11);
  }
  std::uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(DoubleToReal48(1e39, bytes));  // beyond 2^127
  EXPECT_FALSE(DoubleToReal48(NAN, bytes));
  EXPECT_EQ(bytes[0], 1);                     // unchanged on failure
  ASSERT_TRUE(DoubleToReal48(1e-40, bytes));  // below 2^-128: zero
  EXPECT_EQ(Real48ToDouble(bytes), 0.0);
  // Any six bytes read as some finite number.
  for (int exponent = 0; exponent < 256; ++exponent) {
    // An all-ones mantissa under every exponent byte, including 0, must still decode to a finite
    // double, so stored bytes never yield an infinity or NaN.
    const std::uint8_t any[6] = {static_cast<std::uint8_t>(exponent), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(std::isfinite(Real48ToDouble(any)));
  }
}

// Each write that cannot be stored must throw the listed error. The description is compared only
// where argument is set. For mismatched kinds it has the form "source->target", and for Memo and
// Blob it is the type name.
TEST(SlotEncodingTest, WritesThatCannotBeStored) {
  struct Case {
    const char* what;
    SlotFormat format;
    Value value;
    int error;
    const char* argument;  // nullptr: not checked
  };
  const Case cases[] = {
      {"SmallInt too big", FormatOf(ColumnType::kSmallInt, 0, 3), Value::Integer(40000), 43,
       nullptr},
      {"Byte negative", FormatOf(ColumnType::kByte, 0, 3), Value::Integer(-1), 43, nullptr},
      {"Enum 16", FormatOf(ColumnType::kEnum, 0, 3), Value::Integer(16), 43, nullptr},
      {"LongInt too big", FormatOf(ColumnType::kLongInt, 0, 3), Value::Integer(1LL << 31), 43,
       nullptr},
      {"Real48 overflow", FormatOf(ColumnType::kFloat, 2, 1), Value::Real(1e300), 43, nullptr},
      {"HugeInt from huge Real", FormatOf(ColumnType::kHugeInt, 0, 3), Value::Real(1e19), 43,
       nullptr},
      {"String into SmallInt", FormatOf(ColumnType::kSmallInt, 0, 3), Value::String(u"1"), 44,
       "string->SmallInt"},
      {"Integer into String", FormatOf(ColumnType::kString, 5, 3), Value::Integer(1), 44,
       "HugeInt->string"},
      {"Time into Date", FormatOf(ColumnType::kDate, 0, 3), Value::Time(0), 44, "Time->Date"},
      {"Real into TimeStamp", FormatOf(ColumnType::kTimeStamp, 0, 3), Value::Real(1), 44,
       "Float->TimeStamp"},
      {"Time past midnight", FormatOf(ColumnType::kTime, 4, 3),
       Value::Time((86400001LL) * kTicksPerMillisecond), 43, nullptr},
      {"bad Guid", FormatOf(ColumnType::kGuid, 0, 3), Value::String(u"{nonsense}"), 46, nullptr},
      {"Memo", FormatOf(ColumnType::kMemo, 0, 3), Value::Integer(1), 162, "Memo"},
      {"Blob", FormatOf(ColumnType::kBlob, 0, 3), Value(), 162, "Blob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer starts zero-filled; its contents do not matter because each case is expected to
    // throw.
    Bytes slot(static_cast<std::size_t>(c.format.width()));
    std::string argument;
    EXPECT_EQ(ErrorOf([&] { WriteSlot(c.format, slot, c.value); }, &argument), c.error);
    if (c.argument != nullptr) {
      EXPECT_EQ(argument, c.argument);
    }
  }
  // A Real becomes the nearest whole number.
  const SlotFormat small = FormatOf(ColumnType::kSmallInt, 0, 3);
  EXPECT_EQ(ReadSlot(small, Encode(small, Value::Real(2.6))), Value::Integer(3));
}

// Reading never goes past the slot: a length byte of 200 in a size-3 String is clamped to 3
// characters, yet SlotIsPlausible still reports the slot as corrupt.
TEST(SlotEncodingTest, CorruptBytesReadSafely) {
  const SlotFormat string_format = FormatOf(ColumnType::kString, 3, 3);
  const Bytes long_length = {200, 'a', 'b', 'c'};
  EXPECT_EQ(ReadSlot(string_format, long_length), Value::String(u"abc"));
  EXPECT_FALSE(SlotIsPlausible(string_format, long_length));
  EXPECT_TRUE(SlotIsPlausible(string_format, Bytes{3, 'a', 'b', 'c'}));

  const SlotFormat wide = FormatOf(ColumnType::kWideString, 2, 4);
  // A WideString length of 0xFFFF reads as an empty string rather than a huge one.
  const Bytes negative = {0xFF, 0xFF, 'a', 0, 'b', 0};
  EXPECT_EQ(ReadSlot(wide, negative), Value::String(u""));
  EXPECT_FALSE(SlotIsPlausible(wide, negative));
  // A length of 3 exceeds the declared size of 2, which is enough to be implausible even though
  // the bytes are readable.
  EXPECT_FALSE(SlotIsPlausible(wide, Bytes{3, 0, 'a', 0, 'b', 0}));

  EXPECT_FALSE(SlotIsPlausible(FormatOf(ColumnType::kEnum, 0, 3), Bytes{16}));
  // A RecordId with its sign bit set, a Link of -1 and a precision-2 Time of 65535 minutes, more
  // than a day, all fail the plausibility check.
  EXPECT_FALSE(SlotIsPlausible(FormatOf(ColumnType::kRecordId, 0, 3), Bytes{0, 0, 0, 0x80}));
  EXPECT_FALSE(SlotIsPlausible(FormatOf(ColumnType::kLink, 0, 3), Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(SlotIsPlausible(FormatOf(ColumnType::kTime, 2, 3), Bytes{0xFF, 0xFF}));
  // The high bit in the last byte of the time part makes a TimeStamp implausible; the same bytes
  // with that bit clear pass.
  EXPECT_FALSE(
      SlotIsPlausible(FormatOf(ColumnType::kTimeStamp, 0, 3), Bytes{1, 0, 0, 0, 0, 0, 0, 0x80}));
  EXPECT_TRUE(
      SlotIsPlausible(FormatOf(ColumnType::kTimeStamp, 0, 3), Bytes{1, 0, 0, 0, 0, 0, 0, 0}));

  // A date that is no date is reported, not read.
  std::string argument;
  // Bytes 0x01FF unpack as day 31, month 15, year 0 under the year*512 + month*32 + day packing,
  // so ReadSlot throws 137 with that text instead of returning a value.
  EXPECT_EQ(ErrorOf(
                [&] {
                  ReadSlot(FormatOf(ColumnType::kDate, 0, 3), Bytes{0xFF, 0x01, 0, 0});
                },
                &argument),
            137);
  EXPECT_EQ(argument, "31.15.0000");
  // Any non-zero null-indicator byte means a value.
  const SlotFormat nullable = FormatOf(ColumnType::kSmallInt, 0, 4, kColumnAcceptsNull);
  // The indicator byte here is 7, which counts as a value, so the SmallInt 9 is returned.
  EXPECT_EQ(ReadSlot(nullable, Bytes{9, 0, 7}), Value::Integer(9));
  // A buffer shorter than the slot is an error, not a read past its end.
  EXPECT_EQ(ErrorOf([&] { ReadSlot(nullable, Bytes{9, 0}); }), 123);
}

// Memo and Blob slots store a four-byte little-endian reference. A zero reference counts as NULL
// and shows as "". Any other reference shows only the type name, with WideMemo shown as "Memo".
// ReadSlot refuses these slots with 162 because the slot holds no value itself.
TEST(SlotEncodingTest, MemoAndBlobSlotsHoldReferences) {
  Bytes slot(4);
  WriteReference(slot, 0x01020304);
  EXPECT_EQ(slot, (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(ReadReference(slot), 0x01020304);
  const SlotFormat memo = FormatOf(ColumnType::kMemo, 0, 3);
  EXPECT_FALSE(SlotIsNull(memo, slot));
  EXPECT_EQ(SlotText(memo, slot), u"Memo");
  EXPECT_EQ(SlotText(FormatOf(ColumnType::kBlob, 0, 3), slot), u"Blob");
  EXPECT_EQ(SlotText(FormatOf(ColumnType::kWideMemo, 0, 3), slot), u"Memo");
  const Bytes empty(4);
  EXPECT_TRUE(SlotIsNull(memo, empty));
  EXPECT_EQ(SlotText(memo, empty), u"");
  EXPECT_EQ(ErrorOf([&] { ReadSlot(memo, slot); }), 162);
}

// Text written by WriteSlotText is read back by SlotText in its display form. Only "true" counts
// as true, and enum names resolve through the given enum column, with unknown names showing empty.
// Decimals show with a comma and dates as dd.mm.yyyy, and 12-hour input times are accepted. Guids
// come back uppercase and string blanks are kept.
TEST(TextFormTest, SlotTexts) {
  EnumColumnDef colours("Farbe", ColumnType::kEnum, 1, 0, 4);
  // The type text lists the enum names in order; the byte \xFC must be read as ü, since the name
  // is matched against u"grün" below.
  colours.ApplyTypeText("rot,gr\xFCn");
  struct Case {
    const char* what;
    SlotFormat format;
    const char16_t* text;
    const char16_t* shown;
  };
  const Case cases[] = {
      {"Boolean", FormatOf(ColumnType::kBoolean, 0, 3), u"true", u"True"},
      {"Boolean other word", FormatOf(ColumnType::kBoolean, 0, 3), u"yes", u"False"},
      {"Enum by name", colours.slot_format(), u"grün", u"grün"},
      {"Enum unknown", colours.slot_format(), u"blau", u""},
      {"SmallInt", FormatOf(ColumnType::kSmallInt, 0, 3), u" -12 ", u"-12"},
      {"Float", FormatOf(ColumnType::kFloat, 2, 3), u"2.5", u"2,5"},
      {"Date", FormatOf(ColumnType::kDate, 0, 3), u"1.2.2026", u"01.02.2026"},
      {"Time", FormatOf(ColumnType::kTime, 3, 4), u"9:05 PM", u"21:05:00"},
      {"TimeStamp", FormatOf(ColumnType::kTimeStamp, 0, 4), u"1.2.2026_9:05",
       u"01.02.2026_09:05:00.000"},
      {"Guid", FormatOf(ColumnType::kGuid, 0, 4), u"{00112233-4455-6677-8899-aabbccddeeff}",
       u"{00112233-4455-6677-8899-AABBCCDDEEFF}"},
      {"String", FormatOf(ColumnType::kString, 4, 3), u" ab ", u" ab "},
      {"Empty number is NULL", FormatOf(ColumnType::kSmallInt, 0, 4, kColumnAcceptsNull), u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes slot(static_cast<std::size_t>(c.format.width()));
    // The enum column is passed for every case; the other formats do not need it.
    WriteSlotText(c.format, slot, c.text, &colours);
    EXPECT_EQ(SlotText(c.format, slot, &colours), c.shown);
  }

  struct Bad {
    SlotFormat format;
    const char16_t* text;
    int error;
  };
  const Bad bad[] = {
      {FormatOf(ColumnType::kSmallInt, 0, 3), u"12a", 46},
      {FormatOf(ColumnType::kSmallInt, 0, 3), u"99999", 43},
      {FormatOf(ColumnType::kFloat, 2, 3), u"1..2", 46},
      {FormatOf(ColumnType::kDate, 0, 3), u"31.2.2026", 137},
      {FormatOf(ColumnType::kTime, 2, 3), u"25:00", 140},
      {FormatOf(ColumnType::kTimeStamp, 0, 3), u"31.2.2026_12:00", 158},
      {FormatOf(ColumnType::kGuid, 0, 3), u"{x}", 46},
      {FormatOf(ColumnType::kMemo, 0, 3), u"Text", 162},
  };
  // Each bad text must throw the listed error. Its description echoes the input text in UTF-8,
  // except for the range error 43 and the Memo error 162, which are not compared.
  for (const Bad& c : bad) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    Bytes slot(static_cast<std::size_t>(c.format.width()));
    std::string argument;
    EXPECT_EQ(ErrorOf([&] { WriteSlotText(c.format, slot, c.text); }, &argument), c.error);
    if (c.error != 43 && c.error != 162) {
      EXPECT_EQ(argument, Utf16ToUtf8(c.text));
    }
  }
}

// Columns are numbered from 1 and laid out one after another: Id takes bytes 0-3, and Name (size
// 4, nullable) takes a length byte, four characters and an indicator. Art takes one byte, 11 bytes
// in all. "alt", the second enum name, is stored as 02, so 0 is left for no name.
TEST(ColumnAccessTest, ReadsAndWritesAtTheColumnsOffset) {
  ColumnDefs columns(4);
  columns.Add({"Id", static_cast<int>(ColumnType::kRecordId), 1, 0, {}, {}});
  columns.Add({"Name", static_cast<int>(ColumnType::kString), 4, kColumnAcceptsNull, {}, {}});
  columns.Add({"Art", static_cast<int>(ColumnType::kEnum), 0, 0, {}, "neu,alt"});
  Bytes record(static_cast<std::size_t>(columns.record_size()));
  WriteColumn(*columns.column(1), record, Value::Integer(7));
  WriteColumnText(*columns.column(2), record, u"Kai");
  WriteColumnText(*columns.column(3), record, u"alt");
  EXPECT_EQ(Hex(record), "07 00 00 00 03 4B 61 69 00 01 02");
  EXPECT_EQ(ReadColumn(*columns.column(2), record), Value::String(u"Kai"));
  EXPECT_EQ(ColumnText(*columns.column(3), record), u"alt");
  std::string argument;
  Bytes memo_record(4);
  ColumnDefs memo(4);
  memo.Add({"Notiz", static_cast<int>(ColumnType::kMemo), 0, 0, {}, {}});
  // A Memo column read fails with 162, and the description names the column rather than the type.
  EXPECT_EQ(ErrorOf([&] { ReadColumn(*memo.column(1), memo_record); }, &argument), 162);
  EXPECT_EQ(argument, "Notiz");
  // A 5-byte record is shorter than Art's offset of 10, so the read throws 123 instead of running
  // past the buffer.
  EXPECT_EQ(ErrorOf([&] { ReadColumn(*columns.column(3), Bytes(5)); }), 123);
}

// --- Key texts ---

class KeyTextTest : public ::testing::Test {
 protected:
  // Level 3 columns without kColumnAcceptsNull, so the key parts are bare slots with no indicator
  // bytes.
  KeyTextTest() : columns_(3) {
    columns_.Add({"Name", static_cast<int>(ColumnType::kString), 10, 0, {}, {}});
    columns_.Add({"Datum", static_cast<int>(ColumnType::kDate), 0, 0, {}, {}});
    columns_.Add({"Anzahl", static_cast<int>(ColumnType::kSmallInt), 0, 0, {}, {}});
    columns_.Add({"Kunde", static_cast<int>(ColumnType::kLink), 0, 0, {}, "Kunden"});
  }

  // Parses description against columns_ and builds a search key from text split on ','. Any part
  // that is left out is filled with the extreme that the bound asks for. The key is returned as
  // hex so tests compare whole byte strings.
  std::string Key(const char* description, std::u16string_view text, KeyBound bound,
                  const LinkResolver& resolve = {}) {
    const KeyDescription key = ParseKeyDescription(description, columns_);
    const Bytes bytes = BuildSearchKey(key, columns_, text, u',', bound, resolve);
    return Hex(bytes);
  }

  ColumnDefs columns_;
};

// Each part is encoded like its stored slot, and the parts are joined in the key's column order.
// "Name:3" keeps the first three characters with length 3, and text parts beyond the key's columns
// are ignored.
TEST_F(KeyTextTest, PartsInIndexOrder) {
  EXPECT_EQ(Key("Name, Datum", u"Meier, 15.2.2026", KeyBound::kLower),
            "05 4D 65 69 65 72 00 00 00 00 00 4F D4 0F 00");
  // Leading blanks are skipped, a part in parentheses may hold the separator.
  EXPECT_EQ(Key("Name, Anzahl", u"(Ab, c),  -2", KeyBound::kLower),
            "05 41 62 2C 20 63 00 00 00 00 00 FE FF");
  EXPECT_EQ(Key("Name:3", u"Meier", KeyBound::kLower), "03 4D 65 69");
  EXPECT_EQ(Key("Name", u"Meier, ignored", KeyBound::kLower), "05 4D 65 69 65 72 00 00 00 00 00");
}

TEST_F(KeyTextTest, MissingPartsTakeTheBoundsValue) {
  // Upper bound, ascending: the greatest value; lower bound: the least.
  EXPECT_EQ(Key("Name, Datum", u"Meier", KeyBound::kUpper),
            "05 4D 65 69 65 72 00 00 00 00 00 21 70 17 00");  // 1.1.3000
  EXPECT_EQ(Key("Name, Datum", u"Meier", KeyBound::kLower),
            "05 4D 65 69 65 72 00 00 00 00 00 00 00 00 00");
  // A descending part turns it round.
  EXPECT_EQ(Key("Name, -Datum", u"Meier", KeyBound::kUpper),
            "05 4D 65 69 65 72 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(Key("Name, -Datum", u"Meier", KeyBound::kLower),
            "05 4D 65 69 65 72 00 00 00 00 00 21 70 17 00");
  // Both bounds are filled for a String: the upper bound is the full length 10 with FE in every
  // byte, and the lower bound is all zeros. SmallInt runs from -32768 "00 80" to 32767 "FF 7F",
  // and Link from 0 to 0x7FFFFFFF.
  EXPECT_EQ(Key("Name", u"", KeyBound::kUpper), "0A FE FE FE FE FE FE FE FE FE FE");
  EXPECT_EQ(Key("Name", u"", KeyBound::kLower), "00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(Key("Anzahl", u"", KeyBound::kUpper), "FF 7F");
  EXPECT_EQ(Key("Anzahl", u"", KeyBound::kLower), "00 80");
  EXPECT_EQ(Key("Kunde", u"", KeyBound::kUpper), "FF FF FF 7F");
  EXPECT_EQ(Key("Kunde", u"", KeyBound::kLower), "00 00 00 00");
  // An empty part that is given is an empty value, not a bound.
  EXPECT_EQ(Key("Name, Anzahl", u"Meier,", KeyBound::kUpper),
            "05 4D 65 69 65 72 00 00 00 00 00 00 00");
}

// For each type, an empty text yields the greatest value with kUpper and the least with kLower.
// For the nullable SmallInt at level 4, both bounds carry indicator 01, so the least bound is
// -32768, not NULL.
TEST(KeyTextBoundsTest, GreatestAndLeastOfEveryType) {
  struct Case {
    ColumnType type;
    int size;
    int level;
    const char* greatest;
    const char* least;
  };
  const Case cases[] = {
      {ColumnType::kChar, 0, 3, "FE", "00"},
      {ColumnType::kByte, 0, 3, "FF", "00"},
      {ColumnType::kBoolean, 0, 3, "01", "00"},
      {ColumnType::kEnum, 0, 3, "0F", "00"},
      {ColumnType::kLongInt, 0, 3, "FF FF FF 7F", "00 00 00 80"},
      {ColumnType::kRecordId, 0, 3, "FF FF FF 7F", "00 00 00 00"},
      {ColumnType::kTime, 2, 3, "9F 05", "00 00"},  // 23:59
      {ColumnType::kHugeInt, 0, 3, "FF FF FF FF FF FF FF 7F", "00 00 00 00 00 00 00 80"},
      {ColumnType::kFloat, 2, 3, "00 80 E0 37 79 C3 41 43", "00 80 E0 37 79 C3 41 C3"},
      {ColumnType::kTimeStamp, 0, 3, "21 70 17 00 00 00 00 00", "00 00 00 00 00 00 00 00"},
      {ColumnType::kWideString, 2, 3, "02 00 FF FF FF FF", "00 00 00 00 00 00"},
      {ColumnType::kGuid, 0, 3, "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF",
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {ColumnType::kSmallInt, 0, 4, "FF 7F 01", "00 80 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ColumnTypeName(static_cast<int>(c.type)));
    ColumnDefs columns(c.level);
    // kColumnAcceptsNull is set only for level 4, so the indicator byte appears only in that case.
    columns.Add(
        {"K", static_cast<int>(c.type), c.size, c.level >= 4 ? kColumnAcceptsNull : 0u, {}, {}});
    const KeyDescription key = ParseKeyDescription("K", columns);
    EXPECT_EQ(Hex(BuildSearchKey(key, columns, u"", u',', KeyBound::kUpper)), c.greatest);
    EXPECT_EQ(Hex(BuildSearchKey(key, columns, u"", u',', KeyBound::kLower)), c.least);
  }
}

// A non-numeric Link part goes to the resolver with the column and the part's text, and the
// returned number is stored (42 = 0x2A). Parentheses keep a comma inside one part. Numeric text
// such as 17 = 0x11 is used directly without asking, and without a resolver a name fails with 46.
TEST_F(KeyTextTest, LinkPartsByNameGoThroughTheTarget) {
  std::u16string asked;
  const LinkResolver resolve = [&](const LinkColumnDef& column, std::u16string_view text) {
    EXPECT_EQ(column.target(), "Kunden");
    asked = text;
    return 42;
  };
  EXPECT_EQ(Key("Kunde", u"Meier, Hans", KeyBound::kLower, resolve), "2A 00 00 00");
  EXPECT_EQ(asked, u"Meier");
  asked.clear();
  EXPECT_EQ(Key("Kunde", u"(Meier, Hans)", KeyBound::kLower, resolve), "2A 00 00 00");
  EXPECT_EQ(asked, u"Meier, Hans");
  asked.clear();
  EXPECT_EQ(Key("Kunde", u"17", KeyBound::kLower, resolve), "11 00 00 00");
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(ErrorOf([&] { Key("Kunde", u"Meier", KeyBound::kLower); }), 46);
}

// Errors in a part propagate with the same numbers as writes: impossible date 137, not a number
// 46, and out of SmallInt range 43.
TEST_F(KeyTextTest, BadPartsAreReported) {
  EXPECT_EQ(ErrorOf([&] { Key("Datum", u"31.2.2026", KeyBound::kLower); }), 137);
  EXPECT_EQ(ErrorOf([&] { Key("Anzahl", u"viele", KeyBound::kLower); }), 46);
  EXPECT_EQ(ErrorOf([&] { Key("Anzahl", u"40000", KeyBound::kLower); }), 43);
}

// BuildRecordKey copies the stored slot bytes of each key column in key order. The "-" mark does
// not change the bytes, so 258 stays "02 01 00 00", and Name keeps its padding and indicator 01.
// "Name:2" keeps length 2 plus the indicator, and "Wort:1" keeps length 1 and Ω (U+03A9). A NULL
// Name gives length 0, zero characters and indicator 00. Expression keys are refused with 98.
TEST(RecordKeyTest, PartsAreTheStoredSlots) {
  ColumnDefs columns(4);
  columns.Add({"Name", static_cast<int>(ColumnType::kString), 6, kColumnAcceptsNull, {}, {}});
  columns.Add({"Nummer", static_cast<int>(ColumnType::kLongInt), 0, 0, {}, {}});
  columns.Add({"Wort", static_cast<int>(ColumnType::kWideString), 4, 0, {}, {}});
  Bytes record(static_cast<std::size_t>(columns.record_size()));
  WriteColumn(*columns.column(1), record, Value::String(u"Meier"));
  WriteColumn(*columns.column(2), record, Value::Integer(258));
  WriteColumn(*columns.column(3), record, Value::String(u"Ωx"));
  const KeyDescription whole = ParseKeyDescription("-Nummer, Name", columns);
  EXPECT_EQ(Hex(BuildRecordKey(whole, columns, record)), "02 01 00 00 05 4D 65 69 65 72 00 01");
  const KeyDescription prefix = ParseKeyDescription("Name:2, Wort:1", columns);
  EXPECT_EQ(Hex(BuildRecordKey(prefix, columns, record)), "02 4D 65 01 01 00 A9 03");
  WriteColumn(*columns.column(1), record, Value());
  EXPECT_EQ(Hex(BuildRecordKey(prefix, columns, record)), "00 00 00 00 01 00 A9 03");
  KeyDescription expression;
  expression.expression = "Upper($Name)";
  EXPECT_EQ(ErrorOf([&] { BuildRecordKey(expression, columns, record); }), 98);
}

// CompareKeys compares part by part through the collation, and the default collation ignores case,
// so "meier" equals "Meier". Anzahl is descending, so 1 against 2 gives 1. "Maier" sorts before
// "Meier", which decides the result before Anzahl is reached.
TEST_F(KeyTextTest, KeysCompareLikeTheirIndex) {
  const KeyDescription key = ParseKeyDescription("Name, -Anzahl", columns_);
  const Collation collation;
  const auto build = [&](std::u16string_view text) {
    return BuildSearchKey(key, columns_, text, u',', KeyBound::kLower);
  };
  EXPECT_EQ(CompareKeys(key, columns_, build(u"meier,1"), build(u"Meier,1"), collation), 0);
  EXPECT_EQ(CompareKeys(key, columns_, build(u"Meier,1"), build(u"Meier,2"), collation), 1);
  EXPECT_EQ(CompareKeys(key, columns_, build(u"Maier,1"), build(u"Meier,2"), collation), -1);
}

// NULL sorts before any value and equals NULL, and SmallInt compares as a signed number, so -5
// comes before 5.
TEST(CompareSlotsTest, NullFirstThenValues) {
  const Collation collation;
  const SlotFormat small = FormatOf(ColumnType::kSmallInt, 0, 4, kColumnAcceptsNull);
  const Bytes null_slot = Encode(small, Value());
  const Bytes minus = Encode(small, Value::Integer(-5));
  const Bytes plus = Encode(small, Value::Integer(5));
  EXPECT_EQ(CompareSlots(small, null_slot, minus, collation), -1);
  EXPECT_EQ(CompareSlots(small, minus, plus, collation), -1);
  EXPECT_EQ(CompareSlots(small, null_slot, null_slot, collation), 0);

  const SlotFormat guid = FormatOf(ColumnType::kGuid, 0, 3);
  // Registry-text order: Data1 compares as a number although it is stored little-endian.
  EXPECT_EQ(CompareSlots(
                guid, Encode(guid, Value::String(u"{00000001-0000-0000-0000-000000000000}")),
                Encode(guid, Value::String(u"{00000100-0000-0000-0000-000000000000}")), collation),
            -1);
  const SlotFormat stamp = FormatOf(ColumnType::kTimeStamp, 0, 3);
  // The time part 0x7FFFFFFF is past a day, so CompareSlots throws 123 instead of ordering the
  // slots.
  const Bytes bad = {0x21, 0x02, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(ErrorOf([&] { CompareSlots(stamp, bad, bad, collation); }), 123);
  // The default collation sorts "Müller" after "MULLER", and kCompareCaseSensitive puts lowercase
  // "abc" after "ABC".
  const SlotFormat text = FormatOf(ColumnType::kString, 8, 3);
  EXPECT_EQ(CompareSlots(text, Encode(text, Value::String(u"Müller")),
                         Encode(text, Value::String(u"MULLER")), collation),
            1);
  EXPECT_EQ(CompareSlots(text, Encode(text, Value::String(u"abc")),
                         Encode(text, Value::String(u"ABC")), collation, kCompareCaseSensitive),
            1);
}

}  // namespace
}  // namespace db
