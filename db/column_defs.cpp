/*
 * Builds the column list of one relation. CreateColumnDef picks the definition class and data
 * width for a type code. ColumnDefs::Add checks a NewColumn request, creates its definition
 * through CreateColumnDef, applies its type text and its range or expression, and only then places
 * it at the running record offset. Every check, including the ones raised inside CreateColumnDef
 * and ApplyTypeText, happens before any member of the list changes, so a failed Add leaves the
 * list as it was. In debug builds CheckInvariants recomputes offsets, flags and counts before and
 * after each Add.
 */
#include "db/column_defs.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "db/relation_internal.h"
#include "db/values.h"

namespace db {

using namespace relation_internal;

namespace {

// Needs exactly two parts separated by ";", each of which parses as a real after trimming: "1; 10"
// gives minimum 1 and maximum 10, while "1;2;3" or "a;5" give nullopt. The column stays 0 here,
// and Add sets it once the new column's number is known.
std::optional<RangeConstraint> ParseRange(std::string_view text) {
  const std::vector<std::string_view> bounds = Split(text, ';');
  if (bounds.size() != 2) return std::nullopt;
  const std::optional<double> minimum = ParseReal(Trim(bounds[0]));
  const std::optional<double> maximum = ParseReal(Trim(bounds[1]));
  if (!minimum || !maximum) return std::nullopt;
  return RangeConstraint{0, *minimum, *maximum};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Column definitions

ColumnDef::ColumnDef(std::string name, ColumnType type, int data_width, std::uint32_t flags,
                     int level)
    : name_(std::move(name)),
      type_(type),
      level_(level),
      flags_(NormalizeColumnFlags(type, flags, level)),
      data_width_(data_width) {}

// The base format has time precision 0; TimeColumnDef overrides this to carry its precision.
SlotFormat ColumnDef::slot_format() const {
  return SlotFormat{type_, data_width_, has_null_indicator(), level_, 0};
}

// Types without a type text ignore it; the Enum, RecordId and Link classes override this.
void ColumnDef::ApplyTypeText(std::string_view) {}

// The width depends only on the level (6 bytes at level 1, 8 above), so size serves only as the
// digit precision: 20 becomes 15 and -3 becomes 0.
NumberColumnDef::NumberColumnDef(std::string name, std::uint32_t flags, int level, int precision)
    : ColumnDef(std::move(name), ColumnType::kFloat, DataWidth(ColumnType::kFloat, 0, level), flags,
                level),
      precision_(std::clamp(precision, 0, 15)) {}

// EffectivePrecision is applied both for the width and for the stored precision so the two agree.
// Precision 0 at level 4 becomes 3 and takes 4 bytes; precision 2 takes 2 bytes.
TimeColumnDef::TimeColumnDef(std::string name, std::uint32_t flags, int level, int precision)
    : ColumnDef(std::move(name), ColumnType::kTime,
                DataWidth(ColumnType::kTime, EffectivePrecision(precision, level), level), flags,
                level),
      precision_(EffectivePrecision(precision, level)) {}

// For example, 0 at level 3 gives 2, 7 gives 2 and -1 gives 2, while 1 to 4 are kept.
int TimeColumnDef::EffectivePrecision(int precision, int level) {
  if (precision == 0) return level >= 4 ? 3 : 2;
  if (precision < 1 || precision > 4) return 2;
  return precision;
}

SlotFormat TimeColumnDef::slot_format() const {
  SlotFormat format = ColumnDef::slot_format();
  format.time_precision = precision_;
  return format;
}

// The single-character test comes first, so a one-character value name whose code lies in 1 to
// kMaxEnumValues is read as an ordinal and is never looked up by name. That bound is
// kMaxEnumValues, not the number of values defined.
int EnumColumnDef::OrdinalOf(std::string_view text) const {
  if (text.size() == 1) {
    const auto code = static_cast<unsigned char>(text.front());
    if (code >= 1 && code <= kMaxEnumValues) return code;
  }
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (values_[i] == text) return static_cast<int>(i) + 1;
  }
  return 0;
}

// The view points into values_ and stays valid only until ApplyTypeText replaces the list.
std::string_view EnumColumnDef::ValueName(int ordinal) const {
  if (ordinal < 1 || ordinal > static_cast<int>(values_.size())) return {};
  return values_[static_cast<std::size_t>(ordinal) - 1];
}

// Joins the names with bare commas, the form ApplyTypeText reads back: {"Red","Blue"} gives
// "Red,Blue".
std::string EnumColumnDef::TypeText() const {
  std::string text;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) text += ',';
    text += values_[i];
  }
  return text;
}

// The names are collected in a local vector and assigned only at the end, so a Fail keeps the
// previous list. Blank text gives an empty list.
void EnumColumnDef::ApplyTypeText(std::string_view text) {
  std::vector<std::string> values;
  if (!Trim(text).empty()) {
    for (std::string_view value : Split(text, ',')) {
      value = Trim(value);
      if (value.size() > kMaxEnumValueLength) Fail(kErrorNotAtLevel, name());
      values.emplace_back(value);
    }
  }
  if (values.size() > kMaxEnumValues) Fail(kErrorNotAtLevel, name());
  values_ = std::move(values);
}

// A negative start value becomes 1 with no indication; 0 is kept and keeps the indication.
RecordIdColumnDef::RecordIdColumnDef(std::string name, std::uint32_t flags, int level,
                                     int start_value)
    : ColumnDef(std::move(name), ColumnType::kRecordId, DataWidth(ColumnType::kRecordId, 0, level),
                flags, level),
      start_value_(start_value < 0 ? 1 : start_value),
      has_indication_(start_value >= 0) {}

// The text is dropped when the column was created without an indication.
void RecordIdColumnDef::ApplyTypeText(std::string_view text) {
  if (has_indication_) indication_ = std::string(Trim(text));
}

// The ".dat" suffix is removed without regard to case: " Orders.DAT " gives "Orders". The error
// reports the untrimmed text.
void LinkColumnDef::ApplyTypeText(std::string_view text) {
  std::string_view target = Trim(text);
  if (EndsWithNoCase(target, ".dat")) target.remove_suffix(4);
  if (target.empty() || target.size() > kMaxLinkTargetLength) Fail(kErrorBadTableName, text);
  target_ = std::string(target);
}

// CheckTableLevel throws before any code is looked at. The size is read per type, and types in the
// default branch ignore it.
std::unique_ptr<ColumnDef> CreateColumnDef(int type_code, std::string name, int size,
                                           std::uint32_t flags, int level) {
  CheckTableLevel(level);
  if (FindColumnType(type_code) == nullptr) return nullptr;
  const auto type = static_cast<ColumnType>(type_code);
  switch (type) {
    case ColumnType::kDirect:
    case ColumnType::kHLine:
      return nullptr;
    case ColumnType::kChar:
      return std::make_unique<StringColumnDef>(std::move(name), type, 1, flags, level);
    case ColumnType::kString:
    case ColumnType::kWideString: {
      // The cap keeps the width arithmetic bounded. The record-size check in Add still rejects a
      // column that does not fit.
      const int length = size <= 0 ? kDefaultStringLength : std::min(size, kMaxRecordSize);
      return std::make_unique<StringColumnDef>(std::move(name), type,
                                               DataWidth(type, length, level), flags, level);
    }
    case ColumnType::kFloat:
      return std::make_unique<NumberColumnDef>(std::move(name), flags, level, size);
    case ColumnType::kTime:
      return std::make_unique<TimeColumnDef>(std::move(name), flags, level, size);
    case ColumnType::kEnum:
      return std::make_unique<EnumColumnDef>(std::move(name), type, 1, flags, level);
    case ColumnType::kRecordId:
      return std::make_unique<RecordIdColumnDef>(std::move(name), flags, level, size);
    case ColumnType::kLink:
    case ColumnType::kRelation:
      return std::make_unique<LinkColumnDef>(std::move(name), type, DataWidth(type, 0, level),
                                             flags, level);
    default:
      return std::make_unique<ColumnDef>(std::move(name), type, DataWidth(type, 0, level), flags,
                                         level);
  }
}

ColumnDefs::ColumnDefs(int level) : level_(level) { CheckTableLevel(level); }

// Numbers are 1-based, so column 1 is columns_[0].
const ColumnDef* ColumnDefs::column(int number) const {
  if (number < 1 || number > count()) return nullptr;
  return columns_[static_cast<std::size_t>(number) - 1].get();
}

bool ColumnDefs::has_memo() const {
  return std::any_of(columns_.begin(), columns_.end(),
                     [](const auto& c) { return c->type() == ColumnType::kMemo; });
}

bool ColumnDefs::has_blob() const {
  return std::any_of(columns_.begin(), columns_.end(), [](const auto& c) {
    return c->type() == ColumnType::kBlob || c->type() == ColumnType::kWideMemo;
  });
}

int ColumnDefs::Add(const NewColumn& wanted) {
  CheckInvariants();
  // count() above kMaxColumns - 1 means the list is already full.
  if (count() > kMaxColumns - 1) Fail(kErrorTooManyColumns, wanted.name);
  const ColumnTypeInfo* info = FindColumnType(wanted.type_code);
  // A lowest level of 0 marks the <Direct> and <HLine> entries of the type table, so these codes
  // are rejected as unknown.
  if (info == nullptr || info->lowest_level == 0)
    ThrowEngineError(kErrorUnknownType, std::to_string(wanted.type_code));
  const auto type = static_cast<ColumnType>(wanted.type_code);

  // This check runs before CreateColumnDef caps the length. A 300-character String fails at level
  // 3 but passes at level 4.
  if (type == ColumnType::kString || type == ColumnType::kWideString) {
    const int length = wanted.size <= 0 ? kDefaultStringLength : wanted.size;
    if ((level_ <= 3 && length > 255) || length > kMaxRecordSize)
      Fail(kErrorNotAtLevel, wanted.name);
  }
  // For example, LongInt has lowest level 3 and fails in a level-2 table.
  if (info->lowest_level > level_) Fail(kErrorNotAtLevel, wanted.name);
  // Only Link columns without kColumnNoLinkIndex use up one of the kMaxIndexedLinks slots.
  if (type == ColumnType::kLink && (wanted.flags & kColumnNoLinkIndex) == 0 &&
      indexed_links_ >= kMaxIndexedLinks)
    Fail(kErrorTooManyLinks, wanted.name);

  const bool is_range = (wanted.flags & kColumnRange) != 0;
  // Range texts are checked later by ParseRange instead. At level 3 and below, a default
  // expression (one without kColumnComputed) fails.
  if (!wanted.expression.empty() && !is_range) {
    if ((wanted.flags & kColumnComputed) == 0 && level_ <= 3) Fail(kErrorNotAtLevel, wanted.name);
    if (type == ColumnType::kMemo || type == ColumnType::kBlob || type == ColumnType::kRelation ||
        type == ColumnType::kWideMemo)
      Fail(kErrorNotAtLevel, wanted.name);
  }

  if (!IsValidColumnName(wanted.name, level_)) Fail(kErrorBadIdentifier, wanted.name);
  // The comparison is the built-in one without options, which upper-cases, so "Name" and "NAME"
  // collide.
  if (ColumnNumber(wanted.name) != 0) Fail(kErrorDuplicateName, wanted.name);

  std::unique_ptr<ColumnDef> column =
      CreateColumnDef(wanted.type_code, wanted.name, wanted.size, wanted.flags, level_);
  // width() includes the null-indicator byte that the normalized flags may have added.
  if (record_size_ + column->width() > kMaxRecordSize) Fail(kErrorTooManyColumns, wanted.name);
  // This can Fail, for example on a bad Link target or an overlong Enum list, and it still runs
  // before any state changes.
  column->ApplyTypeText(wanted.type_text);
  if (type == ColumnType::kRecordId && record_id_column_ != 0)
    Fail(kErrorTwoRecordIds, wanted.name);

  std::optional<RangeConstraint> range;
  if (is_range) {
    range = ParseRange(wanted.expression);
    if (!range) Fail(kErrorBadRange, wanted.name);
    column->expression_ = wanted.expression;
  } else {
    std::string_view expression = wanted.expression;
    // At level 4 and below a leading "@" is dropped ("@Today" is stored as "Today"); level 5 keeps
    // it.
    if (level_ <= 4 && !expression.empty() && expression.front() == '@')
      expression.remove_prefix(1);
    column->expression_ = std::string(expression);
  }

  // Every check has passed: from here on nothing fails.
  column->offset_ = record_size_;
  record_size_ += column->width();
  columns_.push_back(std::move(column));
  const int number = count();
  if (type == ColumnType::kRecordId) record_id_column_ = number;
  // The stored column's normalized flags are tested, the same way CheckInvariants counts links.
  if (type == ColumnType::kLink && (columns_.back()->flags() & kColumnNoLinkIndex) == 0)
    ++indexed_links_;
  if (range) {
    range->column = number;
    ranges_.push_back(*range);
  }
  CheckInvariants();
  return number;
}

// A linear scan that returns the first match as a 1-based number.
int ColumnDefs::ColumnNumber(std::string_view name, bool exact, const Collation* collation) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const std::string& candidate = columns_[i]->name();
    const bool equal = exact                  ? candidate == name
                       : collation != nullptr ? collation->Compare(candidate, name) == 0
                                              : CompareAnsi(candidate, name) == 0;
    if (equal) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Flags must be fixed points of NormalizeColumnFlags. Offsets, the RecordId count and the
// indexed-link count are all recomputed from the columns.
void ColumnDefs::CheckInvariants() const {
#ifndef NDEBUG
  int offset = 0;
  int record_ids = 0;
  int links = 0;
  for (const auto& column : columns_) {
    assert(column->offset() == offset);
    assert(column->flags() ==
           NormalizeColumnFlags(column->type(), column->flags(), column->level()));
    offset += column->width();
    if (column->type() == ColumnType::kRecordId) ++record_ids;
    if (column->type() == ColumnType::kLink && (column->flags() & kColumnNoLinkIndex) == 0) ++links;
  }
  assert(offset == record_size_ && record_size_ <= kMaxRecordSize);
  assert(record_ids <= 1 && links == indexed_links_ && links <= kMaxIndexedLinks);
  assert(count() <= kMaxColumns);
#endif
}

}  // namespace db
