/*
 * Wraps an engine cursor as a navigable, editable data set: Open finds or creates the named
 * Database, opens a cursor, reads every column's spec into field_defs_ and positions on the first
 * row, while Close cancels any pending row and resets all state. The current row lives as a raw
 * byte buffer (record_) that fields read and write through slot formats, converting between
 * application FieldValue variants and engine Values. Memo, Blob and WideMemo values bypass the
 * buffer: they are fetched by separate text calls and cached per row, and writes wait in
 * pending_long_values_ until Post. State moves between inactive, browse, edit and insert, and
 * every navigation call first posts a changed row or cancels an unchanged one through
 * LeaveEditing. Locate and the filter hand condition text to the engine as UTF-16.
 */
#include "db/components/data_set.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "db/api/call_interface.h"
#include "db/code_pages.h"
#include "db/coding.h"
#include "db/column_types.h"
#include "db/components/database.h"
#include "db/components/error.h"
#include "db/components/value_text.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "db/text_forms.h"
#include "db/time_stamp.h"

namespace db::components {
namespace {

// CursorGetText is asked with this buffer first, and again with the full length when the
// value is longer.
constexpr std::int32_t kFirstTextBuffer = 4096;
// The accessor name of cursor operations that only label a cursor.
constexpr std::int32_t kMarkMode = 1;
// OR-ed with kPrefixFlag and kCaseInsensitiveFlag to form the mode Locate passes to
// VdbCursorSelect.
constexpr std::int32_t kPositionMode = 5;
// Set in both Locate and ApplyFilter when the caller asks for case-insensitive matching.
constexpr std::uint32_t kCaseInsensitiveFlag = 0x10;
// Set by Locate for partial keys, and by ApplyFilter unless no_partial_compare is set.
constexpr std::uint32_t kPrefixFlag = 0x20;

// Thrown by Append, Edit and Delete when the cursor reported at open that it cannot modify.
constexpr const char* kReadOnlyMessage =
    "Eine Datenmenge, die nur zum Lesen ist, kann nicht geändert werden";

// Sizes the field kinds report where the column gives none.
constexpr std::int32_t kAutoIncSize = 20;
// BuildFieldDefs assigns these to RecordId, Blob, Relation and Guid fields in place of a spec
// size.
constexpr std::int32_t kBlobSize = 255;
constexpr std::int32_t kRelationSize = 8192;
constexpr std::int32_t kGuidSize = 38;

// Pairs an engine column type with the data type and field kind that BuildFieldDefs gives its
// fields.
struct TypeEntry {
  ColumnType type;
  DataType data_type;
  FieldKind kind;
};

// Searched linearly by column type. Byte shares the SmallInt kind, WideMemo the Blob kind, and
// Enum, Link and Relation the text kind; Direct and HLine have no entry, so their fields keep the
// FieldDef defaults.
constexpr TypeEntry kTypes[] = {
    {ColumnType::kChar, DataType::kString, FieldKind::kText},
    {ColumnType::kString, DataType::kString, FieldKind::kText},
    {ColumnType::kLongInt, DataType::kInteger, FieldKind::kInteger},
    {ColumnType::kSmallInt, DataType::kSmallInt, FieldKind::kSmallInt},
    {ColumnType::kFloat, DataType::kFloat, FieldKind::kFloat},
    {ColumnType::kByte, DataType::kByte, FieldKind::kSmallInt},
    {ColumnType::kBoolean, DataType::kBoolean, FieldKind::kBoolean},
    {ColumnType::kDate, DataType::kDate, FieldKind::kDate},
    {ColumnType::kMemo, DataType::kMemo, FieldKind::kMemo},
    {ColumnType::kEnum, DataType::kEnum, FieldKind::kText},
    {ColumnType::kRecordId, DataType::kAutoInc, FieldKind::kAutoInc},
    {ColumnType::kLink, DataType::kLink, FieldKind::kText},
    {ColumnType::kBlob, DataType::kBlob, FieldKind::kBlob},
    {ColumnType::kRelation, DataType::kRelation, FieldKind::kText},
    {ColumnType::kTime, DataType::kTime, FieldKind::kTime},
    {ColumnType::kTimeStamp, DataType::kDateTime, FieldKind::kDateTime},
    {ColumnType::kWideString, DataType::kWideString, FieldKind::kWideText},
    {ColumnType::kWideMemo, DataType::kWideMemo, FieldKind::kBlob},
    {ColumnType::kHugeInt, DataType::kLargeInt, FieldKind::kLargeInt},
    {ColumnType::kGuid, DataType::kGuid, FieldKind::kGuid},
};

// These types are not read from the record buffer; they go through the cursor's text calls and the
// long-value maps.
bool IsLongValue(const FieldDef& def) {
  const auto type = static_cast<ColumnType>(def.type_code);
  return type == ColumnType::kMemo || type == ColumnType::kBlob || type == ColumnType::kWideMemo;
}

// The slot's data width excludes the null-indicator byte: a width of 11 with the indicator gives
// 10 data bytes. Time fields also carry their precision.
SlotFormat FormatOf(const FieldDef& def, int level) {
  SlotFormat format;
  format.type = static_cast<ColumnType>(def.type_code);
  format.null_indicator = def.null_indicator;
  format.data_width = def.width - (def.null_indicator ? 1 : 0);
  format.level = level;
  format.time_precision = format.type == ColumnType::kTime ? def.precision : 0;
  return format;
}

// Strips spaces and tabs from both ends; text made only of these gives an empty string.
std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Splits an Enum specification on commas and trims each name: "Red, Green" gives {"Red", "Green"}.
// Empty text still yields one empty name, and a trailing comma adds an empty last name.
std::vector<std::string> EnumNames(const std::string& specification) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= specification.size()) {
    std::size_t end = specification.find(',', start);
    if (end == std::string::npos) end = specification.size();
    names.push_back(Trimmed(std::string_view(specification).substr(start, end - start)));
    start = end + 1;
  }
  return names;
}

// The engine's value of a field value, for the column it goes into.
Value EngineValue(const FieldDef& def, const FieldValue& value) {
  const auto type = static_cast<ColumnType>(def.type_code);
  // An empty variant becomes the engine's NULL whatever the column type.
  if (std::holds_alternative<std::monostate>(value)) return Value();
  if (const auto* text = std::get_if<std::string>(&value)) {
    // Enum values are stored as 1-based ordinals: with "Red, Green" the text "Green" becomes
    // Integer 2. An exact, case-sensitive match is required, and any other text throws.
    if (type == ColumnType::kEnum) {
      const std::vector<std::string> names = EnumNames(def.specification);
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == *text) return Value::Integer(static_cast<std::int64_t>(i) + 1);
      }
      throw DatabaseError("'" + *text + "' is not a value of field '" + def.name + "'");
    }
    return Value::String(Utf8ToUtf16(*text));
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return Value::Integer(*integer);
  if (const auto* real = std::get_if<double>(&value)) return Value::Real(*real);
  // Booleans travel as the integers 0 and 1; ApplicationValue maps them back only for Boolean
  // columns.
  if (const auto* flag = std::get_if<bool>(&value)) return Value::Integer(*flag ? 1 : 0);
  const platform::DateTime date_time = std::get<platform::DateTime>(value);
  // A Time column keeps only the fraction of the day. A days value of 45000.5 gives half of
  // kMillisecondsPerDay. The clamp stops a fraction just under 1 from rounding up to a full day.
  if (type == ColumnType::kTime) {
    const double fraction = date_time.days - std::floor(date_time.days);
    const auto milliseconds =
        static_cast<std::int64_t>(std::llround(fraction * kMillisecondsPerDay));
    return Value::Time(std::min<std::int64_t>(milliseconds, kMillisecondsPerDay - 1) *
                       kTicksPerMillisecond);
  }
  // Dates and time stamps both go through the packed TimeStamp; a value it cannot represent throws
  // rather than storing a wrong date.
  const std::optional<TimeStamp> stamp = TimeStampFromDateTime(date_time);
  if (!stamp) throw DatabaseError("Invalid date and time for field '" + def.name + "'");
  if (type == ColumnType::kDate) {
    const std::optional<std::int32_t> day = DayNumberFromPacked(stamp->date);
    if (!day) throw DatabaseError("Invalid date for field '" + def.name + "'");
    return Value::Date(*day);
  }
  return Value::DateTime(*stamp);
}

// A field value of the engine's value of a column.
FieldValue ApplicationValue(const FieldDef& def, const Value& value) {
  const auto type = static_cast<ColumnType>(def.type_code);
  switch (value.kind()) {
    case ValueKind::kNull:
      return std::monostate();
    case ValueKind::kInteger:
      if (type == ColumnType::kBoolean) return value.integer() != 0;
      // Turns a 1-based ordinal back into its name; an ordinal of 0 or past the last name falls
      // through and is returned as the plain integer.
      if (type == ColumnType::kEnum) {
        const std::vector<std::string> names = EnumNames(def.specification);
        const std::int64_t ordinal = value.integer();
        if (ordinal >= 1 && static_cast<std::size_t>(ordinal) <= names.size()) {
          return names[static_cast<std::size_t>(ordinal - 1)];
        }
      }
      return value.integer();
    case ValueKind::kReal:
      return value.real();
    case ValueKind::kString:
      return Utf16ToUtf8(value.string());
    case ValueKind::kTime:
      // Ticks are divided by the ticks in a whole day, giving a DateTime that holds only the
      // fraction of a day.
      return platform::DateTime{static_cast<double>(value.time_ticks()) /
                                static_cast<double>(kTicksPerMillisecond * kMillisecondsPerDay)};
    case ValueKind::kDate: {
      // A day number that cannot be packed or converted becomes NULL instead of throwing, so
      // reading a bad stored date does not fail.
      const std::optional<std::int32_t> packed = PackedFromDayNumber(value.day_number());
      if (!packed) return std::monostate();
      const std::optional<platform::DateTime> date = DateTimeFromTimeStamp(TimeStamp{*packed, 0});
      return date ? FieldValue(*date) : FieldValue(std::monostate());
    }
    case ValueKind::kDateTime: {
      const std::optional<platform::DateTime> date = DateTimeFromTimeStamp(value.date_time());
      return date ? FieldValue(*date) : FieldValue(std::monostate());
    }
  }
  // Reached only for a value kind the switch does not list; such values read as NULL.
  return std::monostate();
}

}  // namespace

// Registers with Database at construction so the registry knows every live data set; the
// destructor removes it again.
DataSet::DataSet(std::string component_name, const void* owner)
    : component_name_(std::move(component_name)), owner_(owner) {
  Database::EnterDataSet(*this);
}

DataSet::~DataSet() { Database::RemoveDataSet(*this); }

// The name cannot change while open, because the cursor and the Database attachment belong to the
// old name.
void DataSet::SetDatabaseName(std::string name) {
  if (Active()) throw DatabaseError("Cannot perform this operation on an open dataset");
  database_name_ = std::move(name);
}

// Finds the Database registered under database_name_, creating one when none exists, and opens it
// before each cursor is opened; the pointer is kept for Detach, error sessions and the blob
// folder.
Database& DataSet::RequireDatabase() {
  Database* database = Database::Find(database_name_);
  if (database == nullptr) database = &Database::CreateForDataSet(database_name_);
  database->Open();
  database_ = database;
  return *database;
}

void DataSet::SetActive(bool active) { active ? Open() : Close(); }

void DataSet::Open() {
  if (Active()) return;
  Database& database = RequireDatabase();
  // The cursor, the attachment and the browse state are set before the try block so that Close, on
  // any later failure, finds an active set and undoes all three.
  cursor_ = OpenCursor(database);
  database.Attach(*this);
  state_ = DataSetState::kBrowse;
  try {
    can_modify_ = CursorCanModify();
    level_ = VdbCursorTableLevel(cursor_);
    // An out-of-range level reported by the cursor is treated as the highest level, which then
    // drives slot formats.
    if (level_ < kMinTableLevel || level_ > kMaxTableLevel) level_ = kMaxTableLevel;
    BuildFieldDefs();
    AfterOpenCursor();
    // ApplyFilter ends with First, so both branches leave the set on its first visible row.
    if (filtered_ && !filter_.empty()) {
      ApplyFilter();
    } else {
      First();
    }
  } catch (...) {
    Close();
    throw;
  }
}

void DataSet::Close() {
  if (!Active()) return;
  // A pending row is dropped; the engine's answer changes nothing about closing.
  if (state_ == DataSetState::kInsert) VdbCursorCancelNew(cursor_);
  if (state_ == DataSetState::kEdit) VdbCursorCancelEdit(cursor_);
  BeforeCloseCursor();
  if (database_ != nullptr) database_->Detach(*this);
  VdbCursorClose(cursor_);
  cursor_ = 0;
  database_ = nullptr;
  state_ = DataSetState::kInactive;
  can_modify_ = false;
  field_defs_.clear();
  record_.clear();
  record_size_ = 0;
  bookmark_ = 0;
  bof_ = eof_ = true;
  row_changed_ = false;
  filter_active_ = false;
  long_values_.clear();
  pending_long_values_.clear();
}

// Uses the attached Database's session when there is one and session 0 otherwise.
void DataSet::RaiseEngineError(const std::string& action, std::int16_t code) const {
  Database::RaiseEngineError(database_ != nullptr ? database_->Session() : 0, action, code);
}

void DataSet::CheckActive() const {
  if (!Active()) throw DatabaseError("Cannot perform this operation on a closed dataset");
}

void DataSet::CheckEditing() const {
  if (state_ != DataSetState::kEdit && state_ != DataSetState::kInsert) {
    throw DatabaseError("Dataset not in edit or insert mode");
  }
}

// Rebuilds field_defs_ from the engine's column specs; columns are numbered from 1. record_size_
// ends as the largest offset + width, so one buffer covers every slot.
void DataSet::BuildFieldDefs() {
  const std::int16_t count = VdbCursorColumnCount(cursor_);
  if (count < 0) RaiseEngineError("Reading field definitions of " + component_name_, count);
  field_defs_.clear();
  record_size_ = 0;
  for (std::int16_t column = 1; column <= count; ++column) {
    VdbFieldSpec spec{};
    const std::int16_t result = VdbCursorColumnSpec(cursor_, column, &spec);
    if (result < 0) RaiseEngineError("Reading field definitions of " + component_name_, result);
    FieldDef def;
    def.name = AnsiToUtf8(FieldSpecText(spec.name));
    // A positive column number from the spec wins over the loop position; FieldDef::column is what
    // the text calls use.
    def.column = spec.number > 0 ? spec.number : column;
    def.offset = spec.offset;
    def.width = spec.width;
    def.null_indicator = (spec.flags & kColumnNullIndicator) != 0;
    // A column is required exactly when its flags lack kColumnAcceptsNull.
    def.required = (spec.flags & kColumnAcceptsNull) == 0;
    def.calc_expression = AnsiToUtf8(FieldSpecText(spec.expression));
    ColumnType type = static_cast<ColumnType>(spec.type);
    // The column description reports Char as a String of length 1; its slot has no length byte.
    if (type == ColumnType::kString && spec.size == 1 &&
        def.width - (def.null_indicator ? 1 : 0) == 1) {
      type = ColumnType::kChar;
    }
    def.type_code = static_cast<std::int16_t>(type);
    const auto entry = std::find_if(std::begin(kTypes), std::end(kTypes),
                                    [&](const TypeEntry& e) { return e.type == type; });
    if (entry != std::end(kTypes)) {
      def.data_type = entry->data_type;
      def.kind = entry->kind;
    }
    // Text types keep their character length in size; Float and Time reuse the spec size as
    // precision; other types leave both fields at their defaults.
    switch (type) {
      case ColumnType::kChar:
      case ColumnType::kString:
      case ColumnType::kWideString:
        def.size = spec.size;
        break;
      case ColumnType::kFloat:
      case ColumnType::kTime:
        def.precision = spec.size;
        break;
      case ColumnType::kRecordId:
        def.size = kAutoIncSize;
        break;
      case ColumnType::kBlob:
        def.size = kBlobSize;
        break;
      case ColumnType::kRelation:
        def.size = kRelationSize;
        break;
      case ColumnType::kGuid:
        def.size = kGuidSize;
        break;
      default:
        break;
    }
    // Only these types carry extra type text: the Enum value list that EnumNames splits, and
    // whatever text the other three types report.
    if (type == ColumnType::kEnum || type == ColumnType::kRecordId || type == ColumnType::kLink ||
        type == ColumnType::kRelation) {
      def.specification = AnsiToUtf8(FieldSpecText(spec.type_text));
    }
    record_size_ = std::max(record_size_, def.offset + def.width);
    field_defs_.push_back(std::move(def));
  }
}

// Reloads the whole row buffer from the cursor and takes its record number as the bookmark. Cached
// long values belong to the previous row, so they are dropped.
void DataSet::FetchCurrent() {
  record_.assign(static_cast<std::size_t>(record_size_), 0);
  const std::int16_t result = VdbCursorGetBuffer(cursor_, record_.data(), record_size_);
  if (result < 0) RaiseEngineError("Fetching record", result);
  bookmark_ = VdbCursorRecordNumber(cursor_);
  long_values_.clear();
}

void DataSet::ClearRow() {
  record_.clear();
  bookmark_ = 0;
  long_values_.clear();
}

// The not-found code is the normal end of a move and returns false; any other negative code
// raises; success loads the row.
bool DataSet::MoveCursor(std::int16_t result) {
  if (result == kResultRecordNotFound) return false;
  if (result < 0) RaiseEngineError("Fetching record", result);
  FetchCurrent();
  return true;
}

// Every navigation, Append and Locate passes through here, so moving away from an edited row saves
// it whenever a field or long value was written, and otherwise cancels it.
void DataSet::LeaveEditing() {
  if (state_ != DataSetState::kEdit && state_ != DataSetState::kInsert) return;
  if (row_changed_ || !pending_long_values_.empty()) {
    Post();
  } else {
    Cancel();
  }
}

void DataSet::First() {
  CheckActive();
  LeaveEditing();
  // On the first row bof_ stays true, so a following Prior does nothing. An empty set clears the
  // row and sets both flags.
  if (MoveCursor(VdbCursorFirst(cursor_))) {
    bof_ = true;
    eof_ = false;
  } else {
    ClearRow();
    bof_ = eof_ = true;
  }
}

void DataSet::Last() {
  CheckActive();
  LeaveEditing();
  // On the last row eof_ is set at once, so a following Next does nothing.
  if (MoveCursor(VdbCursorLast(cursor_))) {
    bof_ = false;
    eof_ = true;
  } else {
    ClearRow();
    bof_ = eof_ = true;
  }
}

void DataSet::Next() {
  CheckActive();
  LeaveEditing();
  // Once eof_ is set, Next neither moves nor asks the engine; a failed move sets eof_ and keeps
  // the last row loaded.
  if (eof_) return;
  if (MoveCursor(VdbCursorMoveBy(cursor_, 1))) {
    bof_ = false;
  } else {
    eof_ = true;
  }
}

void DataSet::Prior() {
  CheckActive();
  LeaveEditing();
  if (bof_) return;
  if (MoveCursor(VdbCursorMoveBy(cursor_, -1))) {
    eof_ = false;
  } else {
    bof_ = true;
  }
}

void DataSet::Resync() { First(); }

// Returns false without changing the current row when the record is not found; the int32 engine
// result is narrowed only for the error code.
bool DataSet::GotoBookmark(std::int32_t bookmark) {
  CheckActive();
  LeaveEditing();
  const std::int32_t result = VdbCursorGotoRecord(cursor_, bookmark);
  if (result == kResultRecordNotFound) return false;
  if (result < 0) RaiseEngineError("Fetching record", static_cast<std::int16_t>(result));
  FetchCurrent();
  bof_ = eof_ = false;
  return true;
}

std::int32_t DataSet::RecordCount() const {
  CheckActive();
  const std::int32_t count = VdbCursorRecordCount(cursor_);
  if (count < 0) RaiseEngineError("Counting records", static_cast<std::int16_t>(count));
  return count;
}

Field DataSet::FieldByName(std::string_view name) {
  std::optional<Field> field = FindField(name);
  if (!field) throw DatabaseError("Field '" + std::string(name) + "' not found");
  return *field;
}

std::optional<Field> DataSet::FindField(std::string_view name) {
  for (std::size_t i = 0; i < field_defs_.size(); ++i) {
    // Names are compared ignoring case; the first match wins when two names differ only in case.
    if (EqualIgnoringCase(field_defs_[i].name, name)) return Field(*this, i);
  }
  return std::nullopt;
}

Field DataSet::Fields(std::size_t index) {
  if (index >= field_defs_.size()) {
    throw DatabaseError("Field index out of range: " + std::to_string(index));
  }
  return Field(*this, index);
}

// A pending long value wins: an empty pending string counts as NULL. With no row loaded, or a
// zero-width slot, the field is NULL.
bool DataSet::FieldIsNull(std::size_t index) const {
  const FieldDef& def = field_defs_.at(index);
  if (IsLongValue(def)) {
    if (const auto pending = pending_long_values_.find(index);
        pending != pending_long_values_.end()) {
      return pending->second.empty();
    }
  }
  if (record_.empty() || def.width == 0) return true;
  const std::span<const std::uint8_t> slot(record_.data() + def.offset,
                                           static_cast<std::size_t>(def.width));
  if (IsLongValue(def)) {
    // For long values the last byte of the slot is the null indicator, where 0 means NULL;
    // otherwise a zero reference means NULL.
    if (def.null_indicator && slot[slot.size() - 1] == 0) return true;
    return ReadReference(slot) == 0;
  }
  try {
    // Engine conversion errors surface as DatabaseError, as they do in ReadFieldValue and
    // WriteFieldValue.
    return SlotIsNull(FormatOf(def, level_), slot);
  } catch (const EngineError& error) {
    throw DatabaseError(error.what());
  }
}

FieldValue DataSet::ReadFieldValue(std::size_t index) const {
  CheckActive();
  const FieldDef& def = field_defs_.at(index);
  // Long values are looked up in order: pending write, NULL check, per-row cache, and only then
  // the engine. The cache is cleared by FetchCurrent, ClearRow, Locate and Close.
  if (IsLongValue(def)) {
    if (const auto pending = pending_long_values_.find(index);
        pending != pending_long_values_.end()) {
      return pending->second;
    }
    if (FieldIsNull(index)) return std::monostate();
    if (const auto read = long_values_.find(index); read != long_values_.end()) {
      return read->second;
    }
    std::string value = ReadLongValue(def);
    long_values_[index] = value;
    return value;
  }
  if (record_.empty() || def.width == 0) return std::monostate();
  const std::span<const std::uint8_t> slot(record_.data() + def.offset,
                                           static_cast<std::size_t>(def.width));
  try {
    return ApplicationValue(def, ReadSlot(FormatOf(def, level_), slot));
  } catch (const EngineError& error) {
    throw DatabaseError(error.what());
  }
}

// Asks first with a 4096-unit buffer. A returned length of 4096 or more means the value did not
// fit: 10000 units leads to a second call with 10001. A negative length on either call raises.
std::string DataSet::ReadLongValue(const FieldDef& def) const {
  const auto type = static_cast<ColumnType>(def.type_code);
  if (type == ColumnType::kWideMemo) {
    std::u16string text(static_cast<std::size_t>(kFirstTextBuffer), u'\0');
    std::int32_t length = VdbCursorGetWideText(cursor_, def.column, text.data(), kFirstTextBuffer);
    if (length >= kFirstTextBuffer) {
      text.assign(static_cast<std::size_t>(length) + 1, u'\0');
      length = VdbCursorGetWideText(cursor_, def.column, text.data(), length + 1);
    }
    if (length < 0) RaiseEngineError("Reading blob", static_cast<std::int16_t>(length));
    text.resize(static_cast<std::size_t>(length));
    return Utf16ToUtf8(text);
  }
  std::string bytes(static_cast<std::size_t>(kFirstTextBuffer), '\0');
  std::int32_t length = VdbCursorGetText(cursor_, def.column, bytes.data(), kFirstTextBuffer);
  if (length >= kFirstTextBuffer) {
    bytes.assign(static_cast<std::size_t>(length) + 1, '\0');
    length = VdbCursorGetText(cursor_, def.column, bytes.data(), length + 1);
  }
  if (length < 0) RaiseEngineError("Reading memo", static_cast<std::int16_t>(length));
  bytes.resize(static_cast<std::size_t>(length));
  // Blob bytes stay raw apart from link resolution; Memo text is converted from the engine's ANSI
  // text to UTF-8.
  if (type == ColumnType::kBlob) return ResolveBlobLink(std::move(bytes));
  return AnsiToUtf8(bytes);
}

std::string DataSet::ResolveBlobLink(std::string stored) const {
  // A link to an external file:
  //   OFFSET  SIZE  MEANING
  //   0       1     bit 0 set: the value is a link
  //   1       1     not used here
  //   2       2     length n of the file name, little-endian
  //   4       n     the file name, relative to the database folder
  constexpr std::size_t kHeaderSize = 4;
  // Values shorter than the header, or with bit 0 of the first byte clear, are returned unchanged.
  if (stored.size() < kHeaderSize || (static_cast<std::uint8_t>(stored[0]) & 1) == 0) {
    return stored;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored.data());
  const std::size_t name_length = LoadU16(bytes + 2);
  // A name length running past the stored bytes, or a file that cannot be opened, yields an empty
  // value.
  if (kHeaderSize + name_length > stored.size()) return {};
  const std::string name = stored.substr(kHeaderSize, name_length);
  const std::filesystem::path folder(database_ != nullptr ? database_->Folder() : std::string());
  std::ifstream file(folder / name, std::ios::binary);
  if (!file) return {};
  // The result keeps the header and file name and appends the whole file, so callers see the link
  // bytes followed by the contents.
  std::string value = stored.substr(0, kHeaderSize + name_length);
  value.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return value;
}

void DataSet::WriteFieldValue(std::size_t index, const FieldValue& value) {
  CheckActive();
  CheckEditing();
  const FieldDef& def = field_defs_.at(index);
  // Long values are only recorded here and reach the engine in Post. Any value other than a string
  // is stored as an empty string, which reads back as NULL.
  if (IsLongValue(def)) {
    const std::string* text = std::get_if<std::string>(&value);
    pending_long_values_[index] = text != nullptr ? *text : std::string();
    row_changed_ = true;
    return;
  }
  // Zero-width slots belong to columns that have no bytes in the record, so they cannot be
  // written.
  if (def.width == 0) {
    throw DatabaseError("Field '" + def.name + "' cannot be modified");
  }
  const std::span<std::uint8_t> slot(record_.data() + def.offset,
                                     static_cast<std::size_t>(def.width));
  try {
    // The value is converted and written straight into record_, and the engine sees it only when
    // Post sends the buffer.
    WriteSlot(FormatOf(def, level_), slot, EngineValue(def, value));
  } catch (const EngineError& error) {
    throw DatabaseError(error.what());
  }
  row_changed_ = true;
}

// Called by Post after the row buffer is sent and before the post call. WideMemo goes as UTF-16,
// Memo is converted to ANSI, and Blob bytes go unchanged.
void DataSet::WritePendingLongValues(const std::string& action) {
  for (const auto& [index, value] : pending_long_values_) {
    const FieldDef& def = field_defs_.at(index);
    std::int16_t result = 0;
    if (static_cast<ColumnType>(def.type_code) == ColumnType::kWideMemo) {
      const std::u16string wide = Utf8ToUtf16(value);
      result = VdbCursorSetWideText(cursor_, def.column, wide.data(),
                                    static_cast<std::int32_t>(wide.size()));
    } else {
      const std::string bytes =
          static_cast<ColumnType>(def.type_code) == ColumnType::kMemo ? Utf8ToAnsi(value) : value;
      result = VdbCursorSetText(cursor_, def.column, bytes.data(),
                                static_cast<std::int32_t>(bytes.size()));
    }
    if (result < 0) RaiseEngineError(action, result);
  }
}

void DataSet::Append() {
  CheckActive();
  LeaveEditing();
  if (!can_modify_) throw DatabaseError(kReadOnlyMessage);
  // The new row's buffer, as the engine fills it, becomes record_. bookmark_ is zeroed because the
  // row has no record number until it is posted, and the previous bookmark is kept for Cancel.
  const std::int16_t result = VdbCursorNew(cursor_);
  if (result < 0) RaiseEngineError("Inserting record into dataset " + component_name_, result);
  bookmark_before_insert_ = bookmark_;
  FetchCurrent();
  bookmark_ = 0;
  pending_long_values_.clear();
  row_changed_ = false;
  bof_ = eof_ = false;
  state_ = DataSetState::kInsert;
}

void DataSet::Edit() {
  CheckActive();
  // Calling Edit while already editing or inserting is a no-op.
  if (state_ == DataSetState::kEdit || state_ == DataSetState::kInsert) return;
  if (!can_modify_) throw DatabaseError(kReadOnlyMessage);
  // With no current row, editing starts a new row instead.
  if (record_.empty()) {
    Append();
    return;
  }
  // Repositions on the bookmark because Locate or another move may have left the engine cursor
  // elsewhere; the row is then reloaded so edits start from its stored values.
  const std::int32_t found = VdbCursorGotoRecord(cursor_, bookmark_);
  if (found == kResultRecordNotFound) throw DatabaseError("This record has been deleted");
  if (found < 0) RaiseEngineError("Entering record", static_cast<std::int16_t>(found));
  const std::int16_t result = VdbCursorEdit(cursor_);
  if (result < 0) RaiseEngineError("Entering record", result);
  FetchCurrent();
  pending_long_values_.clear();
  row_changed_ = false;
  state_ = DataSetState::kEdit;
}

void DataSet::Post() {
  CheckActive();
  if (state_ == DataSetState::kEdit) {
    const std::string action = "Writing record to dataset " + component_name_;
    // Only an edit repositions on the bookmark; an insert posts the row the cursor already holds.
    const std::int32_t found = VdbCursorGotoRecord(cursor_, bookmark_);
    if (found == kResultRecordNotFound) throw DatabaseError("This record has been deleted");
    if (found < 0) RaiseEngineError(action, static_cast<std::int16_t>(found));
    std::int16_t result =
        VdbCursorSetBuffer(cursor_, record_.data(), static_cast<std::int32_t>(record_.size()));
    if (result < 0) RaiseEngineError(action, result);
    WritePendingLongValues("Writing blob");
    result = VdbCursorPostEdit(cursor_);
    if (result < 0) RaiseEngineError(action, result);
  } else if (state_ == DataSetState::kInsert) {
    const std::string action = "Appending record to dataset " + component_name_;
    std::int16_t result =
        VdbCursorSetBuffer(cursor_, record_.data(), static_cast<std::int32_t>(record_.size()));
    if (result < 0) RaiseEngineError(action, result);
    WritePendingLongValues("Writing blob");
    result = VdbCursorPostNew(cursor_);
    if (result < 0) RaiseEngineError(action, result);
  } else {
    return;
  }
  // After either post the row is reloaded, so bookmark_ now holds the record number the engine
  // gave it.
  state_ = DataSetState::kBrowse;
  pending_long_values_.clear();
  row_changed_ = false;
  FetchCurrent();
  bof_ = eof_ = false;
}

void DataSet::Cancel() {
  CheckActive();
  if (state_ == DataSetState::kEdit) {
    const std::int16_t result = VdbCursorCancelEdit(cursor_);
    if (result < 0) RaiseEngineError("Cancelling record", result);
    state_ = DataSetState::kBrowse;
    pending_long_values_.clear();
    row_changed_ = false;
    // Returns to the edited row and reloads it through a move of 0; when the row is gone the set
    // falls back to the last row or becomes empty.
    if (!MoveCursor(VdbCursorGotoRecord(cursor_, bookmark_) > 0 ? VdbCursorMoveBy(cursor_, 0)
                                                                : kResultRecordNotFound)) {
      AfterRowRemoved();
    }
  } else if (state_ == DataSetState::kInsert) {
    // The buffer is handed back before cancelling the new row; its result is not checked.
    VdbCursorSetBuffer(cursor_, record_.data(), static_cast<std::int32_t>(record_.size()));
    const std::int16_t result = VdbCursorCancelNew(cursor_);
    if (result < 0) RaiseEngineError("Cancelling record", result);
    state_ = DataSetState::kBrowse;
    pending_long_values_.clear();
    row_changed_ = false;
    // Returns to the row that was current before Append, or to the first row when there was none
    // or it is gone.
    if (bookmark_before_insert_ > 0 && VdbCursorGotoRecord(cursor_, bookmark_before_insert_) > 0) {
      FetchCurrent();
      bof_ = eof_ = false;
    } else {
      First();
    }
  }
}

void DataSet::Delete() {
  CheckActive();
  // Deleting an unposted row only cancels it, and that path needs no modify permission.
  if (state_ == DataSetState::kInsert) {
    Cancel();
    return;
  }
  if (!can_modify_) throw DatabaseError(kReadOnlyMessage);
  // A pending edit is cancelled first, so the stored row is deleted rather than the edited buffer.
  if (state_ == DataSetState::kEdit) Cancel();
  if (record_.empty()) throw DatabaseError("Cannot perform this operation on an empty dataset");
  const std::int32_t found = VdbCursorGotoRecord(cursor_, bookmark_);
  if (found == kResultRecordNotFound) throw DatabaseError("This record has been deleted");
  if (found < 0) RaiseEngineError("Deleting record", static_cast<std::int16_t>(found));
  const std::int16_t result = VdbCursorDelete(cursor_);
  if (result < 0) RaiseEngineError("Deleting record", result);
  // The engine has moved the cursor to the row that follows (or the one that took the deleted
  // row's place); without one, to the last row.
  if (MoveCursor(VdbCursorMoveBy(cursor_, 0))) {
    bof_ = eof_ = false;
  } else {
    AfterRowRemoved();
  }
}

// Used when the current row has disappeared: moves to the last row with eof_ set, or clears the
// row when the set is empty.
void DataSet::AfterRowRemoved() {
  if (MoveCursor(VdbCursorLast(cursor_))) {
    bof_ = false;
    eof_ = true;
  } else {
    ClearRow();
    bof_ = eof_ = true;
  }
}

// key_fields lists names separated by ";", and values are matched to the non-blank names in order;
// values beyond the last name are ignored.
bool DataSet::Locate(std::string_view key_fields, const std::vector<FieldValue>& values,
                     LocateOptions options) {
  CheckActive();
  LeaveEditing();
  long_values_.clear();
  std::string condition;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start <= key_fields.size()) {
    std::size_t end = key_fields.find(';', start);
    if (end == std::string_view::npos) end = key_fields.size();
    const std::string name = Trimmed(key_fields.substr(start, end - start));
    start = end + 1;
    // Blank entries, as in "Name;;City" or a trailing ";", are skipped and take no value.
    if (name.empty()) continue;
    const Field field = FieldByName(name);
    if (number >= values.size()) {
      throw DatabaseError("Locate has no value for field '" + name + "'");
    }
    // "Name; City" with {"Smith", "Berlin"} joins the part for Name and the part for City with "
    // and ".
    if (!condition.empty()) condition += " and ";
    condition += ConditionPart(field.Def(), values[number], options.partial_key);
    ++number;
  }
  // A key list with no names returns false without touching the cursor.
  if (condition.empty()) return false;
  std::uint32_t mode = kPositionMode;
  if (options.partial_key) mode |= kPrefixFlag;
  if (options.case_insensitive) mode |= kCaseInsensitiveFlag;
  const std::u16string text = Utf8ToUtf16(condition);
  const std::int32_t found = VdbCursorSelect(cursor_, text.c_str(), mode, nullptr);
  if (found < 0) {
    RaiseEngineError("Locating in dataset " + component_name_, static_cast<std::int16_t>(found));
  }
  if (found == 0) {
    // The walk may have left the cursor elsewhere; the current row stays.
    if (bookmark_ > 0) VdbCursorGotoRecord(cursor_, bookmark_);
    return false;
  }
  FetchCurrent();
  bof_ = eof_ = false;
  return true;
}

// The new text takes effect at once only while open and filtered; otherwise Open or SetFiltered
// applies it later.
void DataSet::SetFilter(std::string condition) {
  filter_ = std::move(condition);
  if (Active() && filtered_) ApplyFilter();
}

// Setting the same value does nothing; a change while open re-applies the filter, which ends on
// the first row.
void DataSet::SetFiltered(bool filtered) {
  if (filtered == filtered_) return;
  filtered_ = filtered;
  if (Active()) ApplyFilter();
}

// New options are applied only while the set is open and filtered.
void DataSet::SetFilterOptions(components::FilterOptions options) {
  filter_options_ = options;
  if (Active() && filtered_) ApplyFilter();
}

// filter_active_ mirrors the engine's switch, so the filter is switched on once and switched off
// only when it is on. The condition text is replaced on every call.
void DataSet::ApplyFilter() {
  CheckActive();
  LeaveEditing();
  if (filtered_ && !filter_.empty()) {
    std::uint32_t flags = kMarkMode;
    if (filter_options_.case_insensitive) flags |= kCaseInsensitiveFlag;
    // Partial comparison is on by default and is turned off only by no_partial_compare.
    if (!filter_options_.no_partial_compare) flags |= kPrefixFlag;
    const std::u16string text = Utf8ToUtf16(filter_);
    const std::int32_t result = VdbCursorSetFilter(cursor_, text.c_str(), flags);
    if (result < 0) {
      RaiseEngineError("Filtering dataset " + component_name_, static_cast<std::int16_t>(result));
    }
    if (!filter_active_) {
      const std::int16_t on = VdbCursorSetFilterActive(cursor_, 1);
      if (on < 0) RaiseEngineError("Filtering dataset " + component_name_, on);
      filter_active_ = true;
    }
  } else if (filter_active_) {
    const std::int16_t off = VdbCursorSetFilterActive(cursor_, 0);
    if (off < 0) RaiseEngineError("Filtering dataset " + component_name_, off);
    filter_active_ = false;
  }
  // Whether the filter was set or removed, the set always returns to its first row.
  First();
}

}  // namespace db::components
