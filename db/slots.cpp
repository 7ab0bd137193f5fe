/*
 * Converts between typed Values and the fixed-width byte slots that a column or key part takes
 * inside a record or key buffer, and builds, cuts and orders index keys from those slots. Every
 * codec first checks the slot against its SlotFormat (type, data width, level, optional null byte
 * right after the data) and reads a clear null byte as null. Numbers are stored little-endian, and
 * texts as a length prefix plus bytes; level-1 text goes through the OEM conversion. The text
 * entry points parse text into a Value and pass it to WriteSlotValue, so the range and type checks
 * sit in one place. Key code lays out each KeyDescription part with KeyLayout and joins the parts'
 * slots; BuildSearchKey fills missing parts for a bound, and KeyOrder compares keys part by part
 * through CompareSlots.
 */
#include "db/slots.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "db/code_pages.h"
#include "db/coding.h"
#include "db/engine_error.h"
#include "db/text_forms.h"
#include "db/time_stamp.h"
#include "db/values_internal.h"

namespace db {
namespace {

using values_internal::kGuidData1Offset;
using values_internal::kGuidData2Offset;
using values_internal::kGuidData3Offset;
using values_internal::kGuidData4Offset;
using values_internal::Sign;

// Engine error numbers raised here.
constexpr int kErrorOutOfRange = 43;
// Each error is raised through ThrowEngineError, most with the offending text or number as the
// argument.
constexpr int kErrorTypeMismatch = 44;
constexpr int kErrorBadNumber = 46;
constexpr int kErrorBadKey = 98;
constexpr int kErrorException = 123;
constexpr int kErrorBadDate = 137;
constexpr int kErrorBadTime = 140;
constexpr int kErrorBadTimeStamp = 158;
constexpr int kErrorNotOfType = 162;

// The greatest time accepted by WriteSlotValue, in milliseconds; Ranged lets this value itself
// through.
constexpr std::int64_t kMsPerDay = kMillisecondsPerDay;

// Field offsets of the slots of more than one field (layouts in slots.h).
constexpr std::size_t kTimeStampDateOffset = 0;
// A TimeStamp slot holds the packed date in bytes 0-3 and the milliseconds of the day in bytes
// 4-7. A WideString slot holds a 2-byte count followed by that many UTF-16 code units.
constexpr std::size_t kTimeStampTimeOffset = 4;
constexpr std::size_t kWideTextOffset = 2;
// A 6-byte Float slot keeps a biased exponent in byte 0 and the sign bit plus a 39-bit fraction in
// bytes 1-5.
constexpr std::size_t kReal48ExponentOffset = 0;
constexpr std::size_t kReal48FractionOffset = 1;
constexpr int kReal48Bias = 129;

// ---------------------------------------------------------------------------------------
// Little-endian access inside a slot

std::int16_t LoadInt16(std::span<const std::uint8_t> bytes, std::size_t at = 0) {
  // The unsigned little-endian value is narrowed to the signed type, so high bits come back as
  // negative numbers: the bytes FF FF read as -1.
  return static_cast<std::int16_t>(LoadLittle(bytes, at, 2));
}
std::int32_t LoadInt32(std::span<const std::uint8_t> bytes, std::size_t at = 0) {
  return static_cast<std::int32_t>(LoadLittle(bytes, at, 4));
}
std::int64_t LoadInt64(std::span<const std::uint8_t> bytes, std::size_t at = 0) {
  return static_cast<std::int64_t>(LoadLittle(bytes, at, 8));
}

// ---------------------------------------------------------------------------------------
// Small text helpers

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Only spaces and tabs count as blanks; other control characters stay in the text.
  return text;
}

// Each byte becomes one UTF-16 code unit of the same value. It is used for texts built here from
// digits and GUID characters, while stored ANSI text goes through AnsiToUtf16.
std::u16string AsciiToUtf16(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

// ---------------------------------------------------------------------------------------
// Slots

void CheckSlot(const SlotFormat& format, std::size_t size) {
  // The slot must hold the data plus the optional null byte. A negative data width can come from a
  // key part shorter than its null byte, and it is refused here too, with error 123.
  if (size < static_cast<std::size_t>(format.width()) || format.data_width < 0)
    ThrowEngineError(kErrorException, "Record buffer too small for its column");
}

// Capacity and prefix width of a String slot.
int StringPrefix(int data_width) { return data_width <= 256 ? 1 : 2; }
// A String slot of data_width 21 has a 1-byte prefix and room for 20 bytes; one of data_width 300
// has a 2-byte prefix and room for 298. Widths too small for the prefix give capacity 0.
int StringCapacity(int data_width) { return std::max(0, data_width - StringPrefix(data_width)); }
// A WideString slot of data_width 42 holds up to 20 code units after its 2-byte count.
int WideCapacity(int data_width) { return std::max(0, (data_width - 2) / 2); }

// The stored bytes of a Char or String slot, without copying; level-1 text (OEM) needs
// ReadAnsiText's conversion instead.
std::string_view StoredAnsiText(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  // The view points into the caller's slot, so it lives only as long as the record buffer does.
  const char* bytes = reinterpret_cast<const char*>(slot.data());
  // A Char slot is one byte, and a zero byte reads as the empty text.
  if (format.type == ColumnType::kChar) {
    return format.data_width >= 1 && slot[0] != 0 ? std::string_view(bytes, 1) : std::string_view();
  }
  // A stored length larger than the capacity is cut to the capacity, so a damaged prefix cannot
  // read past the slot.
  const int prefix = StringPrefix(format.data_width);
  if (format.data_width < prefix) return {};
  const auto stored = static_cast<int>(LoadLittle(slot, 0, prefix));
  const int length = std::min(stored, StringCapacity(format.data_width));
  return std::string_view(bytes + prefix, static_cast<std::size_t>(length));
}

// The stored bytes of a String or Char slot, converted to Windows-1252.
std::string ReadAnsiText(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  std::string bytes(StoredAnsiText(format, slot));
  // Level-1 files keep text in code page 850; every other level stores the Windows-1252 bytes
  // unchanged.
  return format.level == 1 ? OemToAnsi(bytes) : bytes;
}

std::u16string ReadWideText(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  if (format.data_width < 2) return {};
  // A negative or oversized stored count is clamped, which keeps the loop within the slot.
  const int length = std::clamp<int>(LoadInt16(slot), 0, WideCapacity(format.data_width));
  std::u16string text(static_cast<std::size_t>(length), u'\0');
  for (int i = 0; i < length; ++i)
    text[static_cast<std::size_t>(i)] = static_cast<char16_t>(
        LoadLittle(slot, kWideTextOffset + 2 * static_cast<std::size_t>(i), 2));
  return text;
}

void WriteAnsiText(const SlotFormat& format, std::span<std::uint8_t> slot, std::string_view ansi) {
  // The text is converted before it is cut, so a level-1 slot receives OEM bytes, at most the
  // capacity of them.
  std::string bytes = format.level == 1 ? AnsiToOem(ansi) : std::string(ansi);
  auto data = slot.first(static_cast<std::size_t>(format.data_width));
  // Clearing the data first leaves the bytes after a shorter text at zero. The null byte is left
  // untouched, and callers set it afterwards.
  std::fill(data.begin(), data.end(), 0);
  if (format.type == ColumnType::kChar) {
    // For Char only the first byte of the text is kept; an empty text leaves the zero byte, which
    // reads back as empty.
    if (!data.empty() && !bytes.empty()) data[0] = static_cast<std::uint8_t>(bytes[0]);
    return;
  }
  const int prefix = StringPrefix(format.data_width);
  if (format.data_width < prefix) return;
  // Longer texts are silently cut to the capacity; no error is raised for them.
  const std::size_t length =
      std::min(bytes.size(), static_cast<std::size_t>(StringCapacity(format.data_width)));
  StoreLittle(data, 0, length, prefix);
  std::memcpy(data.data() + prefix, bytes.data(), length);
}

void WriteWideText(const SlotFormat& format, std::span<std::uint8_t> slot,
                   std::u16string_view text) {
  // A text longer than WideCapacity is cut in the same way. A slot narrower than 2 bytes ends up
  // all zero.
  auto data = slot.first(static_cast<std::size_t>(format.data_width));
  std::fill(data.begin(), data.end(), 0);
  if (format.data_width < 2) return;
  const std::size_t length =
      std::min(text.size(), static_cast<std::size_t>(WideCapacity(format.data_width)));
  StoreLittle(data, 0, length, 2);
  for (std::size_t i = 0; i < length; ++i) StoreLittle(data, kWideTextOffset + 2 * i, text[i], 2);
}

// These are the text types whose key parts may be prefixes shorter than the column; KeyPartFormat
// narrows all of them except Char.
bool IsTextType(ColumnType type) {
  return type == ColumnType::kChar || type == ColumnType::kString ||
         type == ColumnType::kWideString;
}

// For these types a zero stored value also counts as null in SlotIsNull, even when the null byte
// is set.
bool UsesEmptyValueAsNull(ColumnType type) {
  return type == ColumnType::kDate || type == ColumnType::kMemo || type == ColumnType::kEnum ||
         type == ColumnType::kLink || type == ColumnType::kBlob || type == ColumnType::kWideMemo;
}

// A format without a null indicator never reports null by this test.
bool NullByteClear(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  return format.null_indicator && slot[static_cast<std::size_t>(format.data_width)] == 0;
}

// A 2-byte Time slot stores whole minutes, so 90 becomes 5,400,000 milliseconds. Wider slots store
// milliseconds directly.
std::int32_t ReadTimeMilliseconds(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  if (format.data_width == 2) return LoadInt16(slot) * 60000;
  return LoadInt32(slot);
}

TimeStamp ReadTimeStamp(std::span<const std::uint8_t> slot) {
  return TimeStamp{LoadInt32(slot, kTimeStampDateOffset), LoadInt32(slot, kTimeStampTimeOffset)};
}

// The 16 bytes are copied as stored; the GUID offsets in values_internal say which bytes belong to
// which field.
Guid ReadGuid(std::span<const std::uint8_t> slot) {
  Guid guid{};
  std::copy_n(slot.begin(), guid.size(), guid.begin());
  return guid;
}

// The error argument reads like "Real->SmallInt", the value's kind followed by the column's type.
[[noreturn]] void Mismatch(ValueKind kind, ColumnType type) {
  ThrowEngineError(kErrorTypeMismatch, std::string(ValueKindName(kind)) + "->" +
                                           ColumnTypeName(static_cast<int>(type)));
}

// Error 162 for a slot that holds no value of its own; the argument is the column's name,
// or the type's when the slot belongs to no column.
[[noreturn]] void NotOfType(std::string_view name, ColumnType type) {
  ThrowEngineError(kErrorNotOfType,
                   name.empty() ? ColumnTypeName(static_cast<int>(type)) : AnsiToUtf8(name));
}

// An Integer or Real value as a whole number; 43 when a Real does not fit.
std::int64_t WholeNumber(const Value& value, ColumnType type) {
  // Integers pass through unchecked; each caller applies its own range with Ranged.
  if (value.kind() == ValueKind::kInteger) return value.integer();
  if (value.kind() != ValueKind::kReal) Mismatch(value.kind(), type);
  // Rounding follows the current rounding mode, which by default is round-half-to-even, so 2.5
  // becomes 2 and 3.5 becomes 4. Non-finite values and values beyond the 64-bit range raise 43
  // rather than overflowing the cast.
  const double rounded = std::nearbyint(value.real());
  if (!std::isfinite(rounded) || rounded < -9.2233720368547758e18 ||
      rounded >= 9.2233720368547758e18)
    ThrowEngineError(kErrorOutOfRange);
  return static_cast<std::int64_t>(rounded);
}

// Both ends are inclusive. A value of 40000 for a SmallInt fails with error 43 and the argument
// "40000".
std::int64_t Ranged(std::int64_t value, std::int64_t low, std::int64_t high) {
  if (value < low || value > high) ThrowEngineError(kErrorOutOfRange, std::to_string(value));
  return value;
}

Value ReadSlotValue(const SlotFormat& format, std::span<const std::uint8_t> slot,
                    std::string_view name) {
  // The null byte is tested before the type, so a null slot of any type, even a Memo, reads as an
  // empty Value without raising 162.
  CheckSlot(format, slot.size());
  if (NullByteClear(format, slot)) return Value();
  switch (format.type) {
    case ColumnType::kChar:
    case ColumnType::kString:
      return Value::String(AnsiToUtf16(ReadAnsiText(format, slot)));
    case ColumnType::kWideString:
      return Value::String(ReadWideText(format, slot));
    case ColumnType::kSmallInt:
      return Value::Integer(LoadInt16(slot));
    case ColumnType::kByte:
      return Value::Integer(slot[0]);
    case ColumnType::kBoolean:
      return Value::Integer(slot[0] != 0 ? 1 : 0);
    // Ordinal 0 is the empty Enum and reads as null, like Link id 0 below.
    case ColumnType::kEnum:
      return slot[0] == 0 ? Value() : Value::Integer(slot[0]);
    case ColumnType::kLongInt:
    case ColumnType::kRecordId:
      return Value::Integer(LoadInt32(slot));
    // A Link stores the 32-bit id of the linked record; an id of 0 means no link.
    case ColumnType::kLink: {
      const std::int32_t id = LoadInt32(slot);
      return id == 0 ? Value() : Value::Integer(id);
    }
    case ColumnType::kHugeInt:
      return Value::Integer(LoadInt64(slot));
    case ColumnType::kFloat: {
      // Width 6 selects the Real48 layout; any other width is read as an 8-byte IEEE double.
      if (format.data_width == 6)
        return Value::Real(Real48ToDouble(std::span<const std::uint8_t, 6>(slot.first<6>())));
      const std::uint64_t bits = LoadLittle(slot, 0, 8);
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return Value::Real(value);
    }
    // A Date slot holds a packed date, which is turned into a day number for the Value. kEmptyDate
    // reads as null, and a packed value with no day number raises 137 with its text.
    case ColumnType::kDate: {
      const std::int32_t packed = LoadInt32(slot);
      if (packed == kEmptyDate) return Value();
      const std::optional<std::int32_t> day = DayNumberFromPacked(packed);
      if (!day) ThrowEngineError(kErrorBadDate, DateText(packed));
      return Value::Date(*day);
    }
    // Values carry time in ticks, so the stored milliseconds are scaled by kTicksPerMillisecond.
    case ColumnType::kTime:
      return Value::Time(ReadTimeMilliseconds(format, slot) * kTicksPerMillisecond);
    case ColumnType::kTimeStamp:
      return Value::DateTime(ReadTimeStamp(slot));
    // A GUID is handed out as its text form rather than its 16 bytes.
    case ColumnType::kGuid:
      return Value::String(AsciiToUtf16(GuidText(ReadGuid(slot))));
    // This covers Memo, Blob and the other types that hold a reference or nothing at all; their
    // slots are read with ReadReference or SlotText.
    default:
      NotOfType(name, format.type);
  }
}

void WriteSlotValue(const SlotFormat& format, std::span<std::uint8_t> slot, const Value& value,
                    std::string_view name) {
  CheckSlot(format, slot.size());
  const ColumnType type = format.type;
  // These types are refused before the null test, so even writing null to them raises 162.
  if (type == ColumnType::kMemo || type == ColumnType::kBlob || type == ColumnType::kWideMemo ||
      type == ColumnType::kRelation || type == ColumnType::kDirect || type == ColumnType::kHLine)
    NotOfType(name, type);
  auto data = slot.first(static_cast<std::size_t>(format.data_width));
  // Null clears the data and the null byte together, so the slot reads back as null; for Enum,
  // Link and Date the zero data also counts as empty in SlotIsNull.
  if (value.is_null()) {
    std::fill(slot.begin(), slot.begin() + format.width(), 0);
    return;
  }
  switch (type) {
    case ColumnType::kChar:
    case ColumnType::kString:
      if (value.kind() != ValueKind::kString) Mismatch(value.kind(), type);
      // UTF-16 text is first narrowed to Windows-1252; WriteAnsiText then applies the level-1
      // conversion and the cut to capacity.
      WriteAnsiText(format, slot, Utf16ToAnsi(value.string()));
      break;
    case ColumnType::kWideString:
      if (value.kind() != ValueKind::kString) Mismatch(value.kind(), type);
      WriteWideText(format, slot, value.string());
      break;
    case ColumnType::kSmallInt:
      StoreLittle(data, 0,
                  static_cast<std::uint64_t>(Ranged(WholeNumber(value, type), -32768, 32767)), 2);
      break;
    case ColumnType::kByte:
      data[0] = static_cast<std::uint8_t>(Ranged(WholeNumber(value, type), 0, 255));
      break;
    // Any nonzero whole number is stored as 1, so 5 and -1 both become true.
    case ColumnType::kBoolean:
      data[0] = WholeNumber(value, type) != 0 ? 1 : 0;
      break;
    // 0 is accepted and stores the empty Enum, which reads back as null.
    case ColumnType::kEnum:
      data[0] = static_cast<std::uint8_t>(Ranged(WholeNumber(value, type), 0, kMaxEnumValues));
      break;
    case ColumnType::kLongInt:
    case ColumnType::kRecordId:
    case ColumnType::kLink:
      StoreLittle(data, 0,
                  static_cast<std::uint64_t>(Ranged(WholeNumber(value, type),
                                                    std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max())),
                  4);
      break;
    case ColumnType::kHugeInt:
      // Every value WholeNumber returns fits, so no range check is needed here.
      StoreLittle(data, 0, static_cast<std::uint64_t>(WholeNumber(value, type)), 8);
      break;
    case ColumnType::kFloat: {
      double number;
      if (value.kind() == ValueKind::kInteger) {
        number = static_cast<double>(value.integer());
      } else if (value.kind() == ValueKind::kReal) {
        number = value.real();
      } else {
        Mismatch(value.kind(), type);
      }
      // DoubleToReal48 reports false for non-finite values and for exponents too large for its
      // byte, and this becomes error 43 with the number's text. Values too small for it are stored
      // as zero.
      if (format.data_width == 6) {
        if (!DoubleToReal48(number, std::span<std::uint8_t, 6>(data.first<6>())))
          ThrowEngineError(kErrorOutOfRange, RealText(number));
      } else {
        std::uint64_t bits;
        std::memcpy(&bits, &number, sizeof bits);
        StoreLittle(data, 0, bits, 8);
      }
      break;
    }
    // A Date value is converted from its day number to a packed date; 43 is raised when the
    // packing has no form for it.
    case ColumnType::kDate: {
      std::int32_t packed;
      if (value.kind() == ValueKind::kDate) {
        const std::optional<std::int32_t> converted = PackedFromDayNumber(value.day_number());
        if (!converted) ThrowEngineError(kErrorOutOfRange, std::to_string(value.day_number()));
        packed = *converted;
      } else if (value.kind() == ValueKind::kDateTime) {
        packed = value.date_time().date;
      } else {
        Mismatch(value.kind(), type);
      }
      StoreLittle(data, 0, static_cast<std::uint32_t>(packed), 4);
      break;
    }
    case ColumnType::kTime: {
      if (value.kind() != ValueKind::kTime) Mismatch(value.kind(), type);
      // Ticks are cut to whole milliseconds, and the range check comes before the narrow store.
      const std::int64_t ms = value.time_ticks() / kTicksPerMillisecond;
      Ranged(ms, 0, kMsPerDay);
      // A 2-byte slot keeps whole minutes, so 90,500 ms is stored as 1 and its seconds are lost.
      if (format.data_width == 2) {
        StoreLittle(data, 0, static_cast<std::uint64_t>(ms / 60000), 2);
      } else {
        StoreLittle(data, 0, static_cast<std::uint64_t>(ms), 4);
      }
      break;
    }
    // A plain Date becomes midnight of that day.
    case ColumnType::kTimeStamp: {
      TimeStamp stamp;
      if (value.kind() == ValueKind::kDateTime) {
        stamp = value.date_time();
      } else if (value.kind() == ValueKind::kDate) {
        const std::optional<TimeStamp> converted = TimeStampFromDayNumber(value.day_number(), 0);
        if (!converted) ThrowEngineError(kErrorOutOfRange, std::to_string(value.day_number()));
        stamp = *converted;
      } else {
        Mismatch(value.kind(), type);
      }
      StoreLittle(data, kTimeStampDateOffset, static_cast<std::uint32_t>(stamp.date), 4);
      StoreLittle(data, kTimeStampTimeOffset, static_cast<std::uint32_t>(stamp.milliseconds), 4);
      break;
    }
    case ColumnType::kGuid: {
      if (value.kind() != ValueKind::kString) Mismatch(value.kind(), type);
      // The text is parsed into its 16 bytes; unparsable text raises 46 with the original text.
      const std::optional<Guid> guid = ParseGuid(Utf16ToAnsi(value.string()));
      if (!guid) ThrowEngineError(kErrorBadNumber, Utf16ToUtf8(value.string()));
      std::copy(guid->begin(), guid->end(), data.begin());
      break;
    }
    default:
      NotOfType(name, type);
  }
  // The null byte is set only after the value was stored without error, so a failed write never
  // marks the slot as holding a value.
  if (format.null_indicator) slot[static_cast<std::size_t>(format.data_width)] = 1;
}

// Text into a slot. key_text accepts the words key texts use for Boolean true.
void WriteSlotFromText(const SlotFormat& format, std::span<std::uint8_t> slot,
                       std::u16string_view text, const EnumColumnDef* enum_column,
                       std::string_view name, bool key_text) {
  // key_text changes only the Boolean parsing; everything else is shared with WriteSlotText.
  const ColumnType type = format.type;
  // Wide text goes in untrimmed, exactly as given.
  if (type == ColumnType::kWideString) {
    WriteSlotValue(format, slot, Value::String(std::u16string(text)), name);
    return;
  }
  const std::string ansi = Utf16ToAnsi(text);
  // Char and String skip the Value step and store the untrimmed text. The null byte is set, so an
  // empty text becomes a present empty string, not null.
  if (type == ColumnType::kChar || type == ColumnType::kString) {
    CheckSlot(format, slot.size());
    WriteAnsiText(format, slot, ansi);
    if (format.null_indicator) slot[static_cast<std::size_t>(format.data_width)] = 1;
    return;
  }
  // For the other types blanks around the text are ignored, and a blank-only text leaves value
  // empty, so WriteSlotValue stores null.
  const std::string_view trimmed = TrimBlanks(ansi);
  const auto fail = [&](int number) { ThrowEngineError(number, Utf16ToUtf8(text)); };
  Value value;
  if (!trimmed.empty()) {
    switch (type) {
      case ColumnType::kSmallInt:
      case ColumnType::kByte:
      case ColumnType::kLongInt:
      case ColumnType::kRecordId:
      case ColumnType::kLink:
      case ColumnType::kHugeInt: {
        const std::optional<std::int64_t> number = ParseInteger(trimmed);
        if (!number) fail(kErrorBadNumber);
        value = Value::Integer(*number);
        break;
      }
      case ColumnType::kBoolean: {
        bool truth = ParseBoolean(trimmed);
        // In key texts a first character among J, j, Y, y, T, t and 1 also counts as true; "Yes"
        // is therefore true even if ParseBoolean rejects it.
        if (key_text && !truth)
          truth = std::string_view("JjYyTt1").find(trimmed[0]) != std::string_view::npos;
        value = Value::Integer(truth ? 1 : 0);
        break;
      }
      case ColumnType::kEnum: {
        int ordinal = 0;
        // With the column's definition, the untrimmed text is matched against the value names.
        if (enum_column != nullptr) {
          ordinal = enum_column->OrdinalOf(ansi);
        } else if (ansi.size() == 1 && ansi[0] >= 1 && ansi[0] <= kMaxEnumValues) {
          ordinal = ansi[0];
        } else if (std::optional<std::int64_t> number = ParseInteger(trimmed)) {
          ordinal = static_cast<int>(Ranged(*number, 0, kMaxEnumValues));
        }
        value = Value::Integer(ordinal);
        break;
      }
      case ColumnType::kFloat: {
        const std::optional<double> number = ParseReal(trimmed);
        if (!number) fail(kErrorBadNumber);
        value = Value::Real(*number);
        break;
      }
      // The parsed packed date is wrapped as a DateTime so WriteSlotValue stores it without a
      // second conversion through day numbers.
      case ColumnType::kDate: {
        const std::optional<std::int32_t> packed = ParseDate(trimmed);
        if (!packed) fail(kErrorBadDate);
        value = Value::DateTime(TimeStamp{*packed, 0});
        break;
      }
      case ColumnType::kTime: {
        const std::optional<std::int32_t> ms = ParseTime(trimmed);
        if (!ms) fail(kErrorBadTime);
        value = Value::Time(*ms * kTicksPerMillisecond);
        break;
      }
      case ColumnType::kTimeStamp: {
        const std::optional<TimeStamp> stamp = ParseTimeStamp(trimmed);
        if (!stamp) fail(kErrorBadTimeStamp);
        value = Value::DateTime(*stamp);
        break;
      }
      // The GUID text is checked here so the error carries the user's text; WriteSlotValue parses
      // it again to get the bytes.
      case ColumnType::kGuid:
        if (!ParseGuid(trimmed)) fail(kErrorBadNumber);
        value = Value::String(AsciiToUtf16(trimmed));
        break;
      default:
        NotOfType(name, type);
    }
  }
  // Types with no text form have already raised 162 in the switch when the text was not blank; a
  // blank text reaches this call as null, and WriteSlotValue still refuses Memo and the other
  // reference types.
  WriteSlotValue(format, slot, value, name);
}

// ---------------------------------------------------------------------------------------
// Key texts

std::u16string GreatestKeyText(const SlotFormat& format) {
  // These are the texts a search key part takes when an upper bound, or a lower bound of a
  // descending part, leaves it out. Text parts are filled to capacity with the character given
  // here.
  switch (format.type) {
    case ColumnType::kChar:
      return std::u16string(1, char16_t{254});
    case ColumnType::kString:
      return std::u16string(static_cast<std::size_t>(StringCapacity(format.data_width)),
                            char16_t{254});
    case ColumnType::kWideString:
      return std::u16string(static_cast<std::size_t>(WideCapacity(format.data_width)),
                            char16_t{0xFFFF});
    case ColumnType::kSmallInt:
      return u"32767";
    case ColumnType::kFloat:
      return u"9999999999999999";
    case ColumnType::kByte:
      return u"255";
    case ColumnType::kBoolean:
      return u"J";
    case ColumnType::kDate:
    case ColumnType::kTimeStamp:
      return u"1.1.3000";
    case ColumnType::kEnum:
      return std::u16string(1, char16_t{15});
    case ColumnType::kRecordId:
    case ColumnType::kLink:
    case ColumnType::kLongInt:
      return u"2147483647";
    case ColumnType::kTime:
      return u"23:59";
    case ColumnType::kHugeInt:
      return u"9223372036854775807";
    case ColumnType::kGuid:
      return u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}";
    default:
      return {};
  }
}

// Types not listed give the empty text. For non-text types WriteSlotFromText stores that as null,
// and CompareSlots orders null before any value.
std::u16string LeastKeyText(const SlotFormat& format) {
  switch (format.type) {
    case ColumnType::kSmallInt:
      return u"-32768";
    case ColumnType::kFloat:
      return u"-9999999999999999";
    case ColumnType::kLongInt:
      return u"-2147483648";
    case ColumnType::kHugeInt:
      return u"-9223372036854775808";
    default:
      return {};
  }
}

// The parts of a key text, at most max_parts.
std::vector<std::u16string_view> SplitKeyText(std::u16string_view text, char16_t separator,
                                              std::size_t max_parts) {
  // Each part skips leading spaces. A part that starts with "(" runs to the next ")", so it may
  // contain the separator, and anything between the ")" and the next separator is dropped.
  std::vector<std::u16string_view> parts;
  std::size_t pos = 0;
  // An empty text gives no parts. With "(a,b),c" and separator "," the parts are "a,b" and "c". A
  // trailing separator, as in "x,", adds an empty part, which is then written as given instead of
  // being filled for the bound.
  while (parts.size() < max_parts && pos <= text.size() && !text.empty()) {
    while (pos < text.size() && text[pos] == u' ') ++pos;
    std::size_t next_separator;
    if (pos < text.size() && text[pos] == u'(') {
      const std::size_t close = text.find(u')', pos + 1);
      // An unclosed parenthesis takes the rest of the text as the last part.
      if (close == std::u16string_view::npos) {
        parts.push_back(text.substr(pos + 1));
        break;
      }
      parts.push_back(text.substr(pos + 1, close - pos - 1));
      next_separator = text.find(separator, close + 1);
    } else {
      next_separator = text.find(separator, pos);
      parts.push_back(text.substr(pos, next_separator == std::u16string_view::npos
                                           ? std::u16string_view::npos
                                           : next_separator - pos));
    }
    // Parsing stops after the last separator, or once max_parts are taken; anything left in the
    // text is ignored.
    if (next_separator == std::u16string_view::npos) break;
    pos = next_separator + 1;
  }
  return parts;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Real48

double Real48ToDouble(std::span<const std::uint8_t, 6> bytes) {
  // An exponent byte of 0 stands for zero, whatever the other bytes hold.
  const int exponent = bytes[kReal48ExponentOffset];
  if (exponent == 0) return 0.0;
  // The top bit of the 40 stored bits is the sign; the low 39 bits are the fraction after an
  // implied leading 1.
  const std::uint64_t stored = LoadLittle(bytes, kReal48FractionOffset, 5);
  const std::uint64_t fraction = stored & ((std::uint64_t{1} << 39) - 1);
  // The bytes 129,0,0,0,0,0 decode as (1 + 0) * 2^(129-129) = 1.0.
  const double magnitude =
      std::ldexp(1.0 + std::ldexp(static_cast<double>(fraction), -39), exponent - kReal48Bias);
  return (stored >> 39) != 0 ? -magnitude : magnitude;
}

// The value is built in a local array and copied only on success, so bytes stay unchanged when
// false is returned.
bool DoubleToReal48(double value, std::span<std::uint8_t, 6> bytes) {
  if (!std::isfinite(value)) return false;
  std::uint8_t out[6] = {};
  if (value != 0.0) {
    int exponent = 0;
    // 1.0 gives fraction 0.5 with exponent 1, so the mantissa is 0 and the biased exponent 1-1+129
    // = 129, matching the decoding above.
    const double fraction = std::frexp(std::fabs(value), &exponent);  // in [0.5, 1)
    auto mantissa = static_cast<std::uint64_t>(std::nearbyint(std::ldexp(2 * fraction - 1, 39)));
    int biased = exponent - 1 + kReal48Bias;  // 2 * fraction is in [1, 2)
    // Rounding can carry the mantissa up to 2^39, as when the fraction lies just below 1; the
    // value then becomes the next power of two, with mantissa 0 and an exponent one higher.
    if (mantissa == (std::uint64_t{1} << 39)) {
      mantissa = 0;
      ++biased;
    }
    // An exponent beyond one byte cannot be stored, and the caller raises 43.
    if (biased > 255) return false;
    // A biased exponent below 1 falls outside the range; out stays all zero, so the value is
    // stored as 0.0.
    if (biased >= 1) {
      if (value < 0) mantissa |= std::uint64_t{1} << 39;
      out[kReal48ExponentOffset] = static_cast<std::uint8_t>(biased);
      StoreLittle(out, kReal48FractionOffset, mantissa, 5);
    }
  }
  std::copy(std::begin(out), std::end(out), bytes.begin());
  return true;
}

// ---------------------------------------------------------------------------------------
// Slot codecs

Value ReadSlot(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  // Without a column name, error 162 names the type instead.
  return ReadSlotValue(format, slot, {});
}

void WriteSlot(const SlotFormat& format, std::span<std::uint8_t> slot, const Value& value) {
  WriteSlotValue(format, slot, value, {});
}

// A clear null byte means null. For Date, Memo, Enum, Link, Blob and WideMemo, stored zero bytes
// also mean null even when the null byte is set.
bool SlotIsNull(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  CheckSlot(format, slot.size());
  if (NullByteClear(format, slot)) return true;
  if (!UsesEmptyValueAsNull(format.type)) return false;
  // Only the first bytes are tested: one byte for a 1-byte Enum, four for the 4-byte types.
  return LoadLittle(slot, 0, std::min(format.data_width, 4)) == 0;
}

// Reference slots such as Memo and Blob hold a 32-bit number, read and written here without any
// SlotFormat.
std::int32_t ReadReference(std::span<const std::uint8_t> slot) {
  if (slot.size() < 4) ThrowEngineError(kErrorException, "Record buffer too small for its column");
  return LoadInt32(slot);
}

void WriteReference(std::span<std::uint8_t> slot, std::int32_t reference) {
  if (slot.size() < 4) ThrowEngineError(kErrorException, "Record buffer too small for its column");
  StoreLittle(slot, 0, static_cast<std::uint32_t>(reference), 4);
}

// Only cheap checks of the stored bytes for damage are made, such as a String length within
// capacity or a non-negative Link id; types without a check always pass.
bool SlotIsPlausible(const SlotFormat& format, std::span<const std::uint8_t> slot) {
  CheckSlot(format, slot.size());
  switch (format.type) {
    case ColumnType::kString: {
      const int prefix = StringPrefix(format.data_width);
      if (format.data_width < prefix) return false;
      return static_cast<int>(LoadLittle(slot, 0, prefix)) <= StringCapacity(format.data_width);
    }
    case ColumnType::kWideString:
      return format.data_width >= 2 && LoadInt16(slot) >= 0 &&
             LoadInt16(slot) <= WideCapacity(format.data_width);
    case ColumnType::kEnum:
      return slot[0] <= kMaxEnumValues;
    case ColumnType::kRecordId:
    case ColumnType::kLink:
      return LoadInt32(slot) >= 0;
    case ColumnType::kTime:
      return ReadTimeMilliseconds(format, slot) >= 0;
    case ColumnType::kTimeStamp:
      return LoadInt32(slot, kTimeStampDateOffset) >= 0 &&
             LoadInt32(slot, kTimeStampTimeOffset) >= 0;
    default:
      return true;
  }
}

// Null sorts before every value and equals null. Text uses the collation with options; numbers,
// dates and references compare by value.
int CompareSlots(const SlotFormat& format, std::span<const std::uint8_t> a,
                 std::span<const std::uint8_t> b, const Collation& collation,
                 std::uint32_t options) {
  CheckSlot(format, a.size());
  CheckSlot(format, b.size());
  const bool a_null = NullByteClear(format, a);
  const bool b_null = NullByteClear(format, b);
  // Two null slots are equal; otherwise the null one is the smaller.
  if (a_null || b_null) return a_null == b_null ? 0 : (a_null ? -1 : 1);
  switch (format.type) {
    case ColumnType::kChar:
    case ColumnType::kString: {
      // Level-1 text never goes through a language driver.
      if (format.level == 1)
        return CompareAnsi(ReadAnsiText(format, a), ReadAnsiText(format, b), options);
      return collation.Compare(StoredAnsiText(format, a), StoredAnsiText(format, b), options);
    }
    case ColumnType::kWideString:
      return collation.Compare(ReadWideText(format, a), ReadWideText(format, b), options);
    case ColumnType::kSmallInt:
      return Sign(LoadInt16(a), LoadInt16(b));
    case ColumnType::kByte:
    case ColumnType::kBoolean:
    case ColumnType::kEnum:
      return Sign(a[0], b[0]);
    case ColumnType::kDate:
    case ColumnType::kMemo:
    case ColumnType::kRecordId:
    case ColumnType::kLink:
    case ColumnType::kBlob:
    case ColumnType::kLongInt:
    case ColumnType::kWideMemo:
      return Sign(LoadInt32(a), LoadInt32(b));
    case ColumnType::kHugeInt:
      return Sign(LoadInt64(a), LoadInt64(b));
    case ColumnType::kFloat:
      // Float decodes both sides, which covers both the Real48 and the double layouts.
      return Sign(ReadSlot(format, a).real(), ReadSlot(format, b).real());
    case ColumnType::kTime:
      return Sign(ReadTimeMilliseconds(format, a), ReadTimeMilliseconds(format, b));
    case ColumnType::kTimeStamp:
      return CompareTimeStamps(ReadTimeStamp(a), ReadTimeStamp(b));
    // GUIDs order the way their text forms would, not by raw bytes, since the first three fields
    // are stored little-endian.
    case ColumnType::kGuid: {
      // The order of the registry texts: Data1, Data2, Data3 as numbers, then Data4.
      for (const auto& [at, count] :
           {std::pair{kGuidData1Offset, 4}, std::pair{kGuidData2Offset, 2},
            std::pair{kGuidData3Offset, 2}}) {
        const int order = Sign(LoadLittle(a, at, count), LoadLittle(b, at, count));
        if (order != 0) return order;
      }
      const int order = std::memcmp(a.data() + kGuidData4Offset, b.data() + kGuidData4Offset, 8);
      return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    // Types with no order here, such as Relation, compare equal.
    default:
      return 0;
  }
}

// This is the text a user sees for the slot. Null and empty values give the empty text, and Memo
// and Blob show only a marker word when their reference is nonzero.
std::u16string SlotText(const SlotFormat& format, std::span<const std::uint8_t> slot,
                        const EnumColumnDef* enum_column) {
  CheckSlot(format, slot.size());
  if (NullByteClear(format, slot)) return {};
  switch (format.type) {
    case ColumnType::kChar:
    case ColumnType::kString:
      return AnsiToUtf16(ReadAnsiText(format, slot));
    case ColumnType::kWideString:
      return ReadWideText(format, slot);
    case ColumnType::kBoolean:
      return AsciiToUtf16(BooleanText(slot[0] != 0));
    case ColumnType::kEnum:
      if (slot[0] == 0) return {};
      if (enum_column != nullptr) return AnsiToUtf16(enum_column->ValueName(slot[0]));
      return AsciiToUtf16(std::to_string(slot[0]));
    case ColumnType::kMemo:
    case ColumnType::kWideMemo:
      return LoadInt32(slot) != 0 ? u"Memo" : u"";
    case ColumnType::kBlob:
      return LoadInt32(slot) != 0 ? u"Blob" : u"";
    case ColumnType::kLink:
      if (LoadInt32(slot) == 0) return {};
      return AsciiToUtf16(std::to_string(LoadInt32(slot)));
    case ColumnType::kSmallInt:
    case ColumnType::kByte:
    case ColumnType::kLongInt:
    case ColumnType::kRecordId:
    case ColumnType::kHugeInt:
      return AsciiToUtf16(std::to_string(ReadSlot(format, slot).integer()));
    case ColumnType::kFloat:
      return AsciiToUtf16(RealText(ReadSlot(format, slot).real()));
    case ColumnType::kDate:
      return AsciiToUtf16(DateText(LoadInt32(slot)));
    case ColumnType::kTime:
      // Time text is written with the column's time_precision.
      return AsciiToUtf16(TimeText(ReadTimeMilliseconds(format, slot), format.time_precision));
    case ColumnType::kTimeStamp:
      return AsciiToUtf16(TimeStampText(ReadTimeStamp(slot)));
    case ColumnType::kGuid:
      return AsciiToUtf16(GuidText(ReadGuid(slot)));
    default:
      return {};
  }
}

// This is the plain entry for user text, without the key-text Boolean words.
void WriteSlotText(const SlotFormat& format, std::span<std::uint8_t> slot, std::u16string_view text,
                   const EnumColumnDef* enum_column) {
  WriteSlotFromText(format, slot, text, enum_column, {}, false);
}

namespace {

// The column's offset and width must lie within the record; otherwise error 123 names the column.
std::span<const std::uint8_t> ColumnSlot(const ColumnDef& column,
                                         std::span<const std::uint8_t> record) {
  const auto end = static_cast<std::size_t>(column.offset() + column.width());
  if (column.offset() < 0 || end > record.size())
    ThrowEngineError(kErrorException,
                     "Record buffer too small for column " + AnsiToUtf8(column.name()));
  return record.subspan(static_cast<std::size_t>(column.offset()),
                        static_cast<std::size_t>(column.width()));
}

// The writable overload shares the const bounds check, then forms the same subspan over mutable
// bytes.
std::span<std::uint8_t> ColumnSlot(const ColumnDef& column, std::span<std::uint8_t> record) {
  const std::span<const std::uint8_t> checked =
      ColumnSlot(column, std::span<const std::uint8_t>(record));
  return record.subspan(static_cast<std::size_t>(column.offset()), checked.size());
}

// Enum columns are taken to be EnumColumnDef objects, so their value names can be used; other
// types give nullptr.
const EnumColumnDef* AsEnum(const ColumnDef& column) {
  return column.type() == ColumnType::kEnum ? static_cast<const EnumColumnDef*>(&column) : nullptr;
}

}  // namespace

// These four entry points take the slot by the column's offset and width, and pass the column name
// for error 162.
Value ReadColumn(const ColumnDef& column, std::span<const std::uint8_t> record) {
  return ReadSlotValue(column.slot_format(), ColumnSlot(column, record), column.name());
}

void WriteColumn(const ColumnDef& column, std::span<std::uint8_t> record, const Value& value) {
  WriteSlotValue(column.slot_format(), ColumnSlot(column, record), value, column.name());
}

std::u16string ColumnText(const ColumnDef& column, std::span<const std::uint8_t> record) {
  return SlotText(column.slot_format(), ColumnSlot(column, record), AsEnum(column));
}

void WriteColumnText(const ColumnDef& column, std::span<std::uint8_t> record,
                     std::u16string_view text) {
  WriteSlotFromText(column.slot_format(), ColumnSlot(column, record), text, AsEnum(column),
                    column.name(), false);
}

// ---------------------------------------------------------------------------------------
// Key texts

SlotFormat KeyPartFormat(const KeyPart& part, const ColumnDef& column) {
  // Text key parts other than Char may be prefixes: a String column indexed with part.length 11
  // and a null byte gets data_width 10, so its capacity is 9.
  SlotFormat format = column.slot_format();
  if (IsTextType(column.type()) && column.type() != ColumnType::kChar)
    format.data_width = part.length - (format.null_indicator ? 1 : 0);
  return format;
}

namespace {

struct KeyPartLayout {
  SlotFormat format;
  bool descending = false;
  const ColumnDef* column = nullptr;  // nullptr for an expression key
};

// The layout gives one SlotFormat per part, in key order, and KeyLayout is what BuildSearchKey,
// BuildRecordKey and KeyOrder all start from.
std::vector<KeyPartLayout> KeyLayout(const KeyDescription& key, const ColumnDefs& columns) {
  std::vector<KeyPartLayout> layout;
  // An expression key is one part of the key's own type and width, with no column behind it.
  if (key.is_expression()) {
    if (key.expression_width <= 0) ThrowEngineError(kErrorBadKey, AnsiToUtf8(key.expression));
    SlotFormat format;
    format.type = key.expression_type;
    format.data_width = key.expression_width;
    format.level = columns.level();
    // Width 2 marks a minute-based Time part, given precision 2; other widths use 4.
    format.time_precision = key.expression_width == 2 ? 2 : 4;
    layout.push_back({format, false, nullptr});
    return layout;
  }
  for (const KeyPart& part : key.parts) {
    const ColumnDef* column = columns.column(part.column);
    if (column == nullptr) ThrowEngineError(kErrorBadKey, KeyDescriptionText(key, columns));
    const SlotFormat format = KeyPartFormat(part, *column);
    // A part whose length disagrees with its column's layout raises 98 with the key's description
    // text.
    if (format.width() != part.length || format.data_width < 0)
      ThrowEngineError(kErrorBadKey, KeyDescriptionText(key, columns));
    layout.push_back({format, part.descending, column});
  }
  return layout;
}

}  // namespace

// The text is split into parts, each part's text is written into a slot of its width, and the
// slots are joined in key order.
std::vector<std::uint8_t> BuildSearchKey(const KeyDescription& key, const ColumnDefs& columns,
                                         std::u16string_view text, char16_t separator,
                                         KeyBound bound, const LinkResolver& resolve_link) {
  const std::vector<KeyPartLayout> layout = KeyLayout(key, columns);
  // Parts beyond the key's part count are never split off.
  const std::vector<std::u16string_view> given = SplitKeyText(text, separator, layout.size());
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const KeyPartLayout& part = layout[i];
    std::u16string part_text;
    if (i < given.size()) {
      part_text = given[i];
    } else {
      // An upper bound on an ascending part, or a lower bound on a descending one, takes the
      // greatest text; the other two cases take the least.
      const bool greatest = (bound == KeyBound::kUpper) != part.descending;
      part_text = greatest ? GreatestKeyText(part.format) : LeastKeyText(part.format);
    }
    std::vector<std::uint8_t> slot(static_cast<std::size_t>(part.format.width()));
    const std::string_view name = part.column != nullptr ? std::string_view(part.column->name())
                                                         : std::string_view(key.expression);
    const std::string ansi = Utf16ToAnsi(part_text);
    // A Link part given by name rather than by number is turned into an id by resolve_link.
    // Without a resolver this raises 46.
    if (part.format.type == ColumnType::kLink && part.column != nullptr &&
        !TrimBlanks(ansi).empty() && !ParseInteger(TrimBlanks(ansi))) {
      if (!resolve_link) ThrowEngineError(kErrorBadNumber, Utf16ToUtf8(part_text));
      const std::int32_t id =
          resolve_link(static_cast<const LinkColumnDef&>(*part.column), part_text);
      WriteSlotValue(part.format, slot, Value::Integer(id), name);
    } else {
      const EnumColumnDef* enum_column = part.column != nullptr ? AsEnum(*part.column) : nullptr;
      // key_text is true here, so key searches accept the extra words for Boolean true.
      WriteSlotFromText(part.format, slot, part_text, enum_column, name, true);
    }
    bytes.insert(bytes.end(), slot.begin(), slot.end());
  }
  return bytes;
}

// Expression keys need evaluation outside this file and raise 98 here.
std::vector<std::uint8_t> BuildRecordKey(const KeyDescription& key, const ColumnDefs& columns,
                                         std::span<const std::uint8_t> record) {
  if (key.is_expression()) ThrowEngineError(kErrorBadKey, AnsiToUtf8(key.expression));
  std::vector<std::uint8_t> bytes;
  for (const KeyPartLayout& part : KeyLayout(key, columns)) {
    const std::span<const std::uint8_t> slot = ColumnSlot(*part.column, record);
    const SlotFormat stored = part.column->slot_format();
    // A part as wide as its column copies the stored bytes, null byte included.
    if (part.format.width() == stored.width()) {
      bytes.insert(bytes.end(), slot.begin(), slot.end());
      continue;
    }
    // A text prefix: the stored bytes cut to the part, no conversion on the way.
    std::vector<std::uint8_t> cut(static_cast<std::size_t>(part.format.width()), 0);
    // A wide prefix re-stores the text cut to the part's capacity, which writes the shorter count.
    if (part.format.type == ColumnType::kWideString) {
      WriteWideText(part.format, cut, ReadWideText(stored, slot));
    } else {
      // Marking both formats with the highest level skips the OEM conversion, so a level-1 prefix
      // holds the same bytes as the record.
      SlotFormat raw = stored;
      raw.level = kMaxTableLevel;  // the bytes as they are, whatever the code page
      SlotFormat raw_part = part.format;
      raw_part.level = kMaxTableLevel;
      WriteAnsiText(raw_part, cut, ReadAnsiText(raw, slot));
    }
    // The part's null byte mirrors the column's, normalized to 0 or 1.
    if (part.format.null_indicator)
      cut.back() = slot[static_cast<std::size_t>(stored.data_width)] != 0 ? 1 : 0;
    bytes.insert(bytes.end(), cut.begin(), cut.end());
  }
  return bytes;
}

// A KeyOrder is built on every call; callers that compare many keys can keep one instead.
int CompareKeys(const KeyDescription& key, const ColumnDefs& columns,
                std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                const Collation& collation) {
  return KeyOrder(key, columns).Compare(a, b, collation);
}

// The part formats are worked out once here, so each Compare only walks the buffers.
KeyOrder::KeyOrder(const KeyDescription& key, const ColumnDefs& columns) {
  for (const KeyPartLayout& part : KeyLayout(key, columns))
    parts_.push_back({part.format, part.descending});
}

// Keys are compared part by part from the front; the first part that differs decides.
int KeyOrder::Compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                      const Collation& collation) const {
  std::size_t at = 0;
  for (const Part& part : parts_) {
    const auto width = static_cast<std::size_t>(part.format.width());
    // Both buffers must hold every part, or error 123 is raised; bytes after the last part are
    // ignored.
    if (at + width > a.size() || at + width > b.size())
      ThrowEngineError(kErrorException, "Key buffer shorter than its description");
    const int order =
        CompareSlots(part.format, a.subspan(at, width), b.subspan(at, width), collation);
    // A descending part reverses the order, so 5 sorts before 3 in it.
    if (order != 0) return part.descending ? -order : order;
    at += width;
  }
  return 0;
}

}  // namespace db
