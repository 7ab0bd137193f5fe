/*
 * Tests the built-in value functions and kind conversions. Functions are looked up by name in a
 * table whose entries give argument bounds, a result kind and the function, which
 * CallValueFunction runs with a clock callback. Lookup ignores case, as "Ceil" and "ceil" both
 * resolve, and unknown names give nullptr. Bad ranges raise error 43, wrong kinds raise 44 naming
 * the given and expected kinds, and unparsable texts raise 46, 137, 140 or 158 quoting the text.
 * The conversion cases also check that CanConvertKind refuses exactly those of their kind pairs
 * that raise 44.
 */
#include "db/value_functions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/value_rules.h"
#include "tests/support/date_time_values.h"

namespace db {
namespace {

// "<number> <message>" of the engine error an action raises, empty when it raises none.
template <typename F>
std::string RaisedText(F&& action) {
  // Joins the EngineError's number and Message with a space, the same shape as the expected
  // strings in the tables. Empty text means the action returned normally.
  try {
    action();
  } catch (const EngineError& error) {
    return std::to_string(error.number()) + " " + error.Message();
  }
  return {};
}

// Looks up the name and checks the argument count against the entry's bounds. It then calls the
// function with a clock that always answers now and checks the result's kind against the entry's
// declared result. now defaults to the empty TimeStamp.
Value Call(std::u16string_view name, std::vector<Value> arguments, TimeStamp now = {}) {
  const ValueFunctionEntry* entry = FindValueFunction(name);
  if (entry == nullptr) ADD_FAILURE() << "no function " << Utf16ToUtf8(name);
  EXPECT_GE(static_cast<int>(arguments.size()), entry->min_arguments);
  EXPECT_LE(static_cast<int>(arguments.size()), entry->max_arguments);
  const Value result = CallValueFunction(entry->function, arguments, [now] { return now; });
  EXPECT_EQ(result.kind(), entry->result) << Utf16ToUtf8(name);
  return result;
}

TEST(ValueFunctionsTest, LibraryFunctionsGiveTheirValues) {
  // 31.12.2004 at 13:05; the time is (13*60+5)*60000 = 47100000 ms. Today and Now take their
  // values from it.
  const TimeStamp now{*PackDate(2004, 12, 31), (13 * 60 + 5) * 60'000};
  // Int cuts toward zero (-2.5 gives -2), while Floor and Ceil go down and up; all three return
  // integers. Length counts the characters of the display text, so -120 gives 4. LeftStr and
  // RightStr clamp the count: 10 of 6 characters gives the whole text, and -1 gives empty text.
  // WeekDayNo counts Monday as 1 and DayOfWeek counts Sunday as 1, so the Friday is 5 and 6.
  // MakeDate accepts a real day.
  const struct {
    std::u16string_view name;
    std::vector<Value> arguments;
    Value expected;
  } cases[] = {
      {u"Ceil", {Value::Real(2.1)}, Value::Integer(3)},
      {u"ceil", {Value::Real(-2.1)}, Value::Integer(-2)},
      {u"Floor", {Value::Real(-2.1)}, Value::Integer(-3)},
      {u"Int", {Value::Real(-2.5)}, Value::Integer(-2)},
      {u"Int", {Value::Integer(7)}, Value::Integer(7)},
      {u"Frac", {Value::Real(2.25)}, Value::Real(0.25)},
      {u"Sqrt", {Value::Integer(9)}, Value::Real(3)},
      {u"Log", {Value::Real(1)}, Value::Real(0)},
      {u"Exp", {Value::Integer(0)}, Value::Real(1)},
      {u"Sin", {Value::Integer(0)}, Value::Real(0)},
      {u"Cos", {Value::Integer(0)}, Value::Real(1)},
      {u"ArcTan", {Value::Integer(0)}, Value::Real(0)},
      {u"Year", {DateOf(2004, 12, 31)}, Value::Integer(2004)},
      {u"Month", {StampOf(2004, 12, 31, 10, 0)}, Value::Integer(12)},
      {u"Day", {DateOf(2004, 12, 31)}, Value::Integer(31)},
      {u"Hour", {TimeOf(13, 5, 7, 42)}, Value::Integer(13)},
      {u"Minute", {StampOf(2004, 12, 31, 13, 5)}, Value::Integer(5)},
      {u"Second", {TimeOf(13, 5, 7, 42)}, Value::Integer(7)},
      {u"Millisecond", {TimeOf(13, 5, 7, 42)}, Value::Integer(42)},
      // 31.12.2004 was a Friday in ISO week 53; 1.1.2008 a Tuesday in week 1.
      {u"WeekDayNo", {DateOf(2004, 12, 31)}, Value::Integer(5)},
      {u"DayOfWeek", {DateOf(2004, 12, 31)}, Value::Integer(6)},
      {u"Week", {DateOf(2004, 12, 31)}, Value::Integer(53)},
      {u"Week", {DateOf(2008, 1, 1)}, Value::Integer(1)},
      {u"MakeDate",
       {Value::Integer(2000), Value::Integer(2), Value::Real(29)},
       DateOf(2000, 2, 29)},
      {u"MakeTime",
       {Value::Integer(12), Value::Integer(30), Value::Integer(15)},
       TimeOf(12, 30, 15)},
      {u"MakeDateTime",
       {Value::Integer(2004), Value::Integer(12), Value::Integer(31), Value::Integer(23),
        Value::Integer(59), Value::Integer(58)},
       StampOf(2004, 12, 31, 23, 59, 58)},
      {u"CombineDateTime", {DateOf(2004, 12, 31), TimeOf(12, 30)}, StampOf(2004, 12, 31, 12, 30)},
      {u"Length", {Value::Integer(-120)}, Value::Integer(4)},
      {u"LTrim", {Value::String(u"  a b  ")}, Value::String(u"a b  ")},
      {u"RTrim", {Value::String(u"  a b  ")}, Value::String(u"  a b")},
      {u"LeftStr", {Value::String(u"abcdef"), Value::Integer(2)}, Value::String(u"ab")},
      {u"RightStr", {Value::String(u"abcdef"), Value::Integer(10)}, Value::String(u"abcdef")},
      {u"LeftStr", {Value::String(u"abcdef"), Value::Integer(-1)}, Value::String(u"")},
      {u"Today", {}, DateOf(2004, 12, 31)},
      {u"Now", {}, TimeOf(13, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    EXPECT_EQ(Call(c.name, c.arguments, now), c.expected);
  }
  // Neither name is in the table. Ceiling shows that a longer name is not matched by the prefix
  // Ceil.
  EXPECT_EQ(FindValueFunction(u"IsUndef"), nullptr);
  EXPECT_EQ(FindValueFunction(u"Ceiling"), nullptr);
}

TEST(ValueFunctionsTest, LibraryFailuresRaiseRangeOrTypeErrors) {
  // Range errors come from Sqrt of -1, Log of 0, Exp of 1000, Ceil of a real too large for an
  // integer, 29.02.1999 and hour 24. A type mismatch names the given kind and then the expected
  // one: a String passed to Sin reads String->Real.
  const struct {
    std::u16string_view name;
    std::vector<Value> arguments;
    std::string raised;
  } cases[] = {
      {u"Sqrt", {Value::Integer(-1)}, "43 The value is outside the allowed range"},
      {u"Log", {Value::Integer(0)}, "43 The value is outside the allowed range"},
      {u"Exp", {Value::Integer(1000)}, "43 The value is outside the allowed range"},
      {u"Ceil", {Value::Real(1e300)}, "43 The value is outside the allowed range"},
      {u"MakeDate",
       {Value::Integer(1999), Value::Integer(2), Value::Integer(29)},
       "43 The value is outside the allowed range"},
      {u"MakeTime",
       {Value::Integer(24), Value::Integer(0), Value::Integer(0)},
       "43 The value is outside the allowed range"},
      {u"Sin", {Value::String(u"1")}, "44 Type mismatch: String->Real"},
      {u"Year", {TimeOf(12, 0)}, "44 Type mismatch: Time->Date"},
      {u"Hour", {DateOf(2004, 1, 1)}, "44 Type mismatch: Date->Time"},
      {u"LeftStr", {Value::String(u"ab"), DateOf(2004, 1, 1)}, "44 Type mismatch: Date->Integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    // Call's kind check is never reached here, because each call throws first.
    EXPECT_EQ(RaisedText([&] { Call(c.name, c.arguments); }), c.raised);
  }
}

TEST(ValueFunctionsTest, TextPieces) {
  // The third and fourth arguments pick the left and right ends. Every character from the set is
  // trimmed in any order, so "xy" reduces "xyaxy" to "a", and an empty set trims nothing.
  EXPECT_EQ(TrimText(u"xxaxx", u"x", true, false), u"axx");
  EXPECT_EQ(TrimText(u"xxaxx", u"x", false, true), u"xxa");
  EXPECT_EQ(TrimText(u"xyaxy", u"xy", true, true), u"a");
  EXPECT_EQ(TrimText(u"xxxx", u"x", true, true), u"");
  EXPECT_EQ(TrimText(u" a ", u"", true, true), u" a ");
  // Case mapping is per character: ß stays ß in upper case, while ÿ, Greek and Cyrillic letters
  // map. LowerText does not turn SS back into ß.
  EXPECT_EQ(UpperText(u"straße äöü ÿ αω жё"), u"STRAßE ÄÖÜ Ÿ ΑΩ ЖЁ");
  EXPECT_EQ(LowerText(u"STRASSE ÄÖÜ Ÿ ΑΩ ЖЁ Ł"), u"strasse äöü ÿ αω жё ł");
}

TEST(ValueFunctionsTest, ConvertToKind) {
  // Dates print in display form, and texts parse in the forms of the text-form tests. Real 2.5
  // becomes Integer 3. Dates and integers convert through day numbers, with 367 as 1.1.0001. A
  // real's fraction becomes the time, so 367.5 is noon. A time becomes whole minutes (12:30 is
  // 750), and integer minutes wrap, so -30 is 23:30. A time becomes a DateTime on the empty date 0
  // with 45000000 ms. Empty text and null become null.
  const struct {
    Value value;
    ValueKind kind;
    Value expected;
  } cases[] = {
      {Value::Integer(12), ValueKind::kString, Value::String(u"12")},
      {DateOf(2004, 12, 31), ValueKind::kString, Value::String(u"2004-12-31")},
      {Value::String(u"-17"), ValueKind::kInteger, Value::Integer(-17)},
      {Value::String(u"1,5"), ValueKind::kReal, Value::Real(1.5)},
      {Value::String(u"31.12.2004"), ValueKind::kDate, DateOf(2004, 12, 31)},
      {Value::String(u""), ValueKind::kDate, Value()},
      {Value::String(u"12:30"), ValueKind::kTime, TimeOf(12, 30)},
      {Value::String(u"31.12.2004_12:30"), ValueKind::kDateTime, StampOf(2004, 12, 31, 12, 30)},
      {Value::Real(2.5), ValueKind::kInteger, Value::Integer(3)},
      {Value::Integer(2), ValueKind::kReal, Value::Real(2)},
      {DateOf(1, 1, 1), ValueKind::kInteger, Value::Integer(367)},
      {Value::Integer(367), ValueKind::kDate, DateOf(1, 1, 1)},
      {Value::Real(367.5), ValueKind::kDateTime, StampOf(1, 1, 1, 12, 0)},
      {StampOf(1, 1, 1, 12, 0), ValueKind::kReal, Value::Real(367.5)},
      {DateOf(2004, 12, 31), ValueKind::kDateTime, StampOf(2004, 12, 31, 0, 0)},
      {StampOf(2004, 12, 31, 12, 30), ValueKind::kDate, DateOf(2004, 12, 31)},
      {StampOf(2004, 12, 31, 12, 30), ValueKind::kTime, TimeOf(12, 30)},
      {TimeOf(12, 30), ValueKind::kDateTime, Value::DateTime(TimeStamp{0, 45'000'000})},
      {TimeOf(12, 30), ValueKind::kInteger, Value::Integer(750)},
      {Value::Integer(-30), ValueKind::kTime, TimeOf(23, 30)},
      {Value(), ValueKind::kDate, Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(DisplayText(c.value)) + " to " + std::string(OperandKindName(c.kind)));
    EXPECT_EQ(ConvertToKind(c.value, c.kind), c.expected);
  }
}

TEST(ValueFunctionsTest, ConversionFailures) {
  // Only the 44 errors depend on the kinds alone. The other errors depend on the value, such as a
  // text that does not parse, a real beyond the integer range or a negative day number.
  const struct {
    Value value;
    ValueKind kind;
    std::string raised;
  } cases[] = {
      {Value::String(u"12a"), ValueKind::kInteger, "46 \"12a\" is not a valid number"},
      {Value::String(u"x"), ValueKind::kReal, "46 \"x\" is not a valid number"},
      {Value::String(u"29.02.1900"), ValueKind::kDate, "137 \"29.02.1900\" is not a valid date"},
      {Value::String(u"24:00:01"), ValueKind::kTime, "140 \"24:00:01\" is not a valid time"},
      {Value::String(u"31.02.2004_1:00"), ValueKind::kDateTime,
       "158 \"31.02.2004_1:00\" is not a valid timestamp"},
      {Value::String(u"\u20AC1"), ValueKind::kInteger, "46 \"\u20AC1\" is not a valid number"},
      {DateOf(2004, 1, 1), ValueKind::kTime, "44 Type mismatch: Date->Time"},
      {TimeOf(1, 0), ValueKind::kDate, "44 Type mismatch: Time->Date"},
      {Value::Real(1e30), ValueKind::kInteger, "43 The value is outside the allowed range"},
      {Value::Integer(-5), ValueKind::kDate, "43 The value is outside the allowed range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raised);
    EXPECT_EQ(RaisedText([&] { ConvertToKind(c.value, c.kind); }), c.raised);
    // CanConvertKind must accept the kind pair whenever the failure was not a type mismatch.
    EXPECT_EQ(CanConvertKind(c.value.kind(), c.kind), c.raised.starts_with("44") == false);
  }
}

}  // namespace
}  // namespace db
