#include "db/relation.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <utility>

#include "db/engine_error.h"
#include "db/values.h"

namespace db {
namespace {

// Engine error numbers raised here.
constexpr int kErrorKeyTooLong = 11;
constexpr int kErrorIndexOpen = 23;
constexpr int kErrorBadTableName = 58;
constexpr int kErrorTooManyColumns = 59;
constexpr int kErrorTooManyKeyParts = 61;
constexpr int kErrorTooManyIndexes = 67;
constexpr int kErrorBadRange = 70;
constexpr int kErrorDuplicateName = 71;
constexpr int kErrorTooManyLinks = 73;
constexpr int kErrorTwoRecordIds = 76;
constexpr int kErrorBadKey = 98;
constexpr int kErrorOldLevel = 124;
constexpr int kErrorNotAtLevel = 117;
constexpr int kErrorUnknownType = 144;
constexpr int kErrorNoIndexRight = 149;
constexpr int kErrorBadIdentifier = 173;
constexpr int kErrorBadIndexName = 176;
constexpr int kIndexNotFound = -6;

// Windows-1252 codes of the letters identifiers may use beyond A-Z.
constexpr unsigned char kUpperAUmlaut = 0xC4;
constexpr unsigned char kUpperOUmlaut = 0xD6;
constexpr unsigned char kUpperUUmlaut = 0xDC;
constexpr unsigned char kSharpS = 0xDF;
constexpr unsigned char kLowerAUmlaut = 0xE4;
constexpr unsigned char kLowerOUmlaut = 0xF6;
constexpr unsigned char kLowerUUmlaut = 0xFC;

[[noreturn]] void Fail(int number, std::string_view ansi_argument) {
  ThrowEngineError(number, AnsiToUtf8(ansi_argument));
}

constexpr ColumnTypeInfo kColumnTypes[] = {
    {"Char", TypeFamily::kText, 1},        {"string", TypeFamily::kText, 1},
    {"SmallInt", TypeFamily::kInteger, 1}, {"Float", TypeFamily::kFloat, 1},
    {"Byte", TypeFamily::kInteger, 1},     {"Boolean", TypeFamily::kInteger, 1},
    {"Date", TypeFamily::kDate, 1},        {"Memo", TypeFamily::kText, 1},
    {"Enum", TypeFamily::kInteger, 1},     {"RecordId", TypeFamily::kInteger, 1},
    {"Link", TypeFamily::kInteger, 1},     {"Blob", TypeFamily::kBlob, 1},
    {"Relation", TypeFamily::kNone, 1},    {"Time", TypeFamily::kTime, 1},
    {"<Direct>", TypeFamily::kInteger, 0}, {"<HLine>", TypeFamily::kNone, 0},
    {"LongInt", TypeFamily::kInteger, 3},  {"TimeStamp", TypeFamily::kTimeStamp, 3},
    {"WideString", TypeFamily::kText, 3},  {"WideMemo", TypeFamily::kText, 3},
    {"HugeInt", TypeFamily::kInteger, 3},  {"Guid", TypeFamily::kText, 3},
};
static_assert(std::size(kColumnTypes) == kLastTypeCode + 1);

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool IsIdentifierLetter(unsigned char c) {
  return IsAsciiLetter(c) || c == kUpperAUmlaut || c == kUpperOUmlaut || c == kUpperUUmlaut ||
         c == kSharpS || c == kLowerAUmlaut || c == kLowerOUmlaut || c == kLowerUUmlaut;
}

// After upper-casing: A-Z, Ä, Ö, Ü or ß.
bool IsUpperNameLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || c == kUpperAUmlaut || c == kUpperOUmlaut || c == kUpperUUmlaut ||
         c == kSharpS;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AnsiToUpper(static_cast<unsigned char>(text[i])) !=
        AnsiToUpper(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The position of the extension's dot in a file name, npos when there is none.
std::size_t ExtensionDot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.find_last_of("/\\");
  if (dot == std::string_view::npos) return dot;
  if (slash != std::string_view::npos && slash > dot) return std::string_view::npos;
  return dot;
}

bool IsTextType(ColumnType type) {
  return type == ColumnType::kChar || type == ColumnType::kString ||
         type == ColumnType::kWideString;
}

bool HasNoKeyValue(ColumnType type) {
  return type == ColumnType::kMemo || type == ColumnType::kBlob || type == ColumnType::kWideMemo ||
         type == ColumnType::kRelation || type == ColumnType::kDirect || type == ColumnType::kHLine;
}

std::optional<int> ParseCount(std::string_view text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!IsDigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string FormatNumbered(const char* format, std::string_view text, int number) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, format, static_cast<int>(text.size()), text.data(), number);
  return buffer;
}

// Key description text without the checks of the level's limits; nullopt when the text
// does not describe a key of these columns.
std::optional<KeyDescription> TryParseKey(std::string_view text, const ColumnDefs& columns,
                                          bool exact_names, const Collation* collation) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  KeyDescription key;
  if (text.front() == '(') {
    if (text.size() < 2 || text.back() != ')') return std::nullopt;
    const std::string_view inner = Trim(text.substr(1, text.size() - 2));
    if (inner.empty()) return std::nullopt;
    key.expression = std::string(inner);
    if (columns.level() <= 3) {
      // Below level 4 an expression key is always a 256-byte text.
      key.expression_type = ColumnType::kString;
      key.expression_width = 256;
    }
    return key;
  }
  for (std::string_view part_text : Split(text, ',')) {
    part_text = Trim(part_text);
    KeyPart part;
    if (!part_text.empty() && part_text.front() == '-') {
      part.descending = true;
      part_text = Trim(part_text.substr(1));
    }
    if (!part_text.empty() && part_text.front() == '$') part_text.remove_prefix(1);
    std::optional<int> chars;
    const std::size_t colon = part_text.rfind(':');
    if (colon != std::string_view::npos) {
      chars = ParseCount(Trim(part_text.substr(colon + 1)));
      if (!chars) return std::nullopt;
      part_text = Trim(part_text.substr(0, colon));
    }
    if (part_text.empty()) return std::nullopt;
    part.column = columns.ColumnNumber(part_text, exact_names, collation);
    if (part.column == 0) {
      if (std::optional<int> number = ParseCount(part_text)) part.column = *number;
    }
    const ColumnDef* column = columns.column(part.column);
    if (column == nullptr || HasNoKeyValue(column->type())) return std::nullopt;
    part.length = column->width();
    if (chars) {
      if (IsTextType(column->type())) {
        const int max_chars = TextLengthFromDataWidth(column->type(), column->data_width());
        if (*chars < 1 || *chars > max_chars) return std::nullopt;
        part.length = DataWidth(column->type(), *chars, column->level()) +
                      (column->has_null_indicator() ? 1 : 0);
      } else if (*chars != column->width()) {
        return std::nullopt;
      }
    }
    key.parts.push_back(part);
  }
  return key;
}

void CheckKeyLimits(const KeyDescription& key, int level, std::string_view text) {
  const LevelLimits limits = LimitsForLevel(level);
  if (static_cast<int>(key.parts.size()) > limits.max_key_parts) Fail(kErrorTooManyKeyParts, text);
  if (key.KeyLength() > limits.max_key_length) Fail(kErrorKeyTooLong, text);
}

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
// Column types and levels

const ColumnTypeInfo* FindColumnType(int code) {
  if (code < 0 || code > kLastTypeCode) return nullptr;
  return &kColumnTypes[code];
}

std::string ColumnTypeName(int code) {
  if (code == kNullTypeCode) return "NULL";
  if (const ColumnTypeInfo* info = FindColumnType(code)) return std::string(info->name);
  return std::to_string(code);
}

void CheckTableLevel(int level) {
  if (level < kMinTableLevel || level > kMaxTableLevel)
    ThrowEngineError(kErrorOldLevel, std::to_string(level));
}

LevelLimits LimitsForLevel(int level) {
  if (level >= 4) return {256, 32767, 51};
  return {10, 512, 16};
}

bool TypeCanBeNull(ColumnType type, int level) {
  switch (type) {
    case ColumnType::kChar:
    case ColumnType::kString:
    case ColumnType::kWideString:
      return level >= 4;
    case ColumnType::kRecordId:
    case ColumnType::kDirect:
    case ColumnType::kHLine:
      return false;
    default:
      return true;
  }
}

bool TypeTakesNullIndicator(ColumnType type, int level) {
  switch (type) {
    case ColumnType::kDate:
    case ColumnType::kMemo:
    case ColumnType::kEnum:
    case ColumnType::kLink:
    case ColumnType::kBlob:
    case ColumnType::kRelation:
    case ColumnType::kWideMemo:
      return false;
    default:
      return TypeCanBeNull(type, level);
  }
}

std::uint32_t NormalizeColumnFlags(ColumnType type, std::uint32_t flags, int level) {
  if (!TypeCanBeNull(type, level)) flags &= ~kColumnAcceptsNull;
  flags &= ~kColumnNullIndicator;
  if ((flags & kColumnAcceptsNull) != 0 && TypeTakesNullIndicator(type, level))
    flags |= kColumnNullIndicator;
  if (type != ColumnType::kLink && type != ColumnType::kRecordId) flags &= ~kColumnNoLinkIndex;
  return flags;
}

std::uint8_t StoredFlagNibble(ColumnType type, std::uint32_t flags) {
  auto nibble = static_cast<std::uint8_t>(flags & 0x0F);
  if (type == ColumnType::kLink || type == ColumnType::kRecordId) {
    nibble = static_cast<std::uint8_t>(nibble & ~kColumnNullIndicator);
    if ((flags & kColumnNoLinkIndex) != 0) nibble |= kColumnNullIndicator;
  }
  return nibble;
}

std::uint32_t FlagsFromStoredNibble(ColumnType type, std::uint8_t nibble, int level) {
  std::uint32_t flags = nibble & 0x0Fu;
  if (type == ColumnType::kLink || type == ColumnType::kRecordId) {
    if ((flags & kColumnNullIndicator) != 0)
      flags = (flags & ~kColumnNullIndicator) | kColumnNoLinkIndex;
  } else if ((flags & kColumnNullIndicator) != 0) {
    flags |= kColumnAcceptsNull;
  }
  if (TypeCanBeNull(type, level) && !TypeTakesNullIndicator(type, level))
    flags |= kColumnAcceptsNull;
  return flags;
}

int DataWidth(ColumnType type, int size, int level) {
  switch (type) {
    case ColumnType::kChar:
    case ColumnType::kByte:
    case ColumnType::kBoolean:
    case ColumnType::kEnum:
      return 1;
    case ColumnType::kString:
      return size <= 255 ? size + 1 : size + 2;
    case ColumnType::kWideString:
      return 2 * size + 2;
    case ColumnType::kSmallInt:
      return 2;
    case ColumnType::kFloat:
      return level == 1 ? 6 : 8;
    case ColumnType::kTime:
      return size <= 2 ? 2 : 4;
    case ColumnType::kDate:
    case ColumnType::kMemo:
    case ColumnType::kRecordId:
    case ColumnType::kLink:
    case ColumnType::kBlob:
    case ColumnType::kLongInt:
    case ColumnType::kWideMemo:
      return 4;
    case ColumnType::kTimeStamp:
    case ColumnType::kHugeInt:
      return 8;
    case ColumnType::kGuid:
      return 16;
    case ColumnType::kRelation:
    case ColumnType::kDirect:
    case ColumnType::kHLine:
      return 0;
  }
  return 0;
}

int TextLengthFromDataWidth(ColumnType type, int data_width) {
  switch (type) {
    case ColumnType::kChar:
      return 1;
    case ColumnType::kString:
      return data_width <= 257 ? data_width - 1 : data_width - 2;
    case ColumnType::kWideString:
      return (data_width - 2) / 2;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------
// Identifiers

bool IsValidIdentifier(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (!IsIdentifierLetter(static_cast<unsigned char>(name.front()))) return false;
  for (char ch : name.substr(1)) {
    const auto c = static_cast<unsigned char>(ch);
    if (!IsIdentifierLetter(c) && !IsDigit(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool IsValidColumnName(std::string_view name, int level) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32) return false;
  }
  if (level >= 4) return true;
  if (!IsUpperNameLetter(AnsiToUpper(static_cast<unsigned char>(name.front())))) return false;
  for (char ch : name.substr(1)) {
    const unsigned char c = AnsiToUpper(static_cast<unsigned char>(ch));
    if (!IsUpperNameLetter(c) && !IsDigit(c) && c != '-' && c != '@' && c != '_') return false;
  }
  return true;
}

void CheckTableName(std::string_view name, int level) {
  if (name.empty()) Fail(kErrorBadIdentifier, name);
  if (level <= 3 && name.front() != '~' && !IsValidIdentifier(name))
    Fail(kErrorBadIdentifier, name);
}

void CheckIndexName(std::string_view name, int level) {
  std::string_view stem = name;
  if (level <= 3) {
    const std::size_t dot = ExtensionDot(name);
    if (dot != std::string_view::npos) {
      stem = name.substr(0, dot);
      for (char ch : name.substr(dot + 1)) {
        const auto c = static_cast<unsigned char>(ch);
        if (!IsAsciiLetter(c) && !IsDigit(c) && c != '$' && c != '_')
          Fail(kErrorBadIndexName, name);
      }
    }
  }
  if (!IsValidIdentifier(stem) || StartsWithNoCase(stem, "sys") || StartsWithNoCase(stem, "tmpIdx"))
    Fail(kErrorBadIndexName, name);
}

// ---------------------------------------------------------------------------------------
// Column definitions

ColumnDef::ColumnDef(std::string name, ColumnType type, int data_width, std::uint32_t flags,
                     int level)
    : name_(std::move(name)),
      type_(type),
      level_(level),
      flags_(NormalizeColumnFlags(type, flags, level)),
      data_width_(data_width) {}

SlotFormat ColumnDef::slot_format() const {
  return SlotFormat{type_, data_width_, has_null_indicator(), level_, 0};
}

void ColumnDef::ApplyTypeText(std::string_view) {}

NumberColumnDef::NumberColumnDef(std::string name, std::uint32_t flags, int level, int precision)
    : ColumnDef(std::move(name), ColumnType::kFloat, DataWidth(ColumnType::kFloat, 0, level), flags,
                level),
      precision_(std::clamp(precision, 0, 15)) {}

TimeColumnDef::TimeColumnDef(std::string name, std::uint32_t flags, int level, int precision)
    : ColumnDef(std::move(name), ColumnType::kTime,
                DataWidth(ColumnType::kTime, EffectivePrecision(precision, level), level), flags,
                level),
      precision_(EffectivePrecision(precision, level)) {}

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

std::string_view EnumColumnDef::ValueName(int ordinal) const {
  if (ordinal < 1 || ordinal > static_cast<int>(values_.size())) return {};
  return values_[static_cast<std::size_t>(ordinal) - 1];
}

std::string EnumColumnDef::TypeText() const {
  std::string text;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) text += ',';
    text += values_[i];
  }
  return text;
}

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

RecordIdColumnDef::RecordIdColumnDef(std::string name, std::uint32_t flags, int level,
                                     int start_value)
    : ColumnDef(std::move(name), ColumnType::kRecordId, DataWidth(ColumnType::kRecordId, 0, level),
                flags, level),
      start_value_(start_value < 0 ? 1 : start_value),
      has_indication_(start_value >= 0) {}

void RecordIdColumnDef::ApplyTypeText(std::string_view text) {
  if (has_indication_) indication_ = std::string(Trim(text));
}

void LinkColumnDef::ApplyTypeText(std::string_view text) {
  std::string_view target = Trim(text);
  if (EndsWithNoCase(target, ".dat")) target.remove_suffix(4);
  if (target.empty() || target.size() > kMaxLinkTargetLength) Fail(kErrorBadTableName, text);
  target_ = std::string(target);
}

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
  if (count() > kMaxColumns - 1) Fail(kErrorTooManyColumns, wanted.name);
  const ColumnTypeInfo* info = FindColumnType(wanted.type_code);
  if (info == nullptr || info->lowest_level == 0)
    ThrowEngineError(kErrorUnknownType, std::to_string(wanted.type_code));
  const auto type = static_cast<ColumnType>(wanted.type_code);

  if (type == ColumnType::kString || type == ColumnType::kWideString) {
    const int length = wanted.size <= 0 ? kDefaultStringLength : wanted.size;
    if ((level_ <= 3 && length > 255) || length > kMaxRecordSize)
      Fail(kErrorNotAtLevel, wanted.name);
  }
  if (info->lowest_level > level_) Fail(kErrorNotAtLevel, wanted.name);
  if (type == ColumnType::kLink && (wanted.flags & kColumnNoLinkIndex) == 0 &&
      indexed_links_ >= kMaxIndexedLinks)
    Fail(kErrorTooManyLinks, wanted.name);

  const bool is_range = (wanted.flags & kColumnRange) != 0;
  if (!wanted.expression.empty() && !is_range) {
    if ((wanted.flags & kColumnComputed) == 0 && level_ <= 3) Fail(kErrorNotAtLevel, wanted.name);
    if (type == ColumnType::kMemo || type == ColumnType::kBlob || type == ColumnType::kRelation ||
        type == ColumnType::kWideMemo)
      Fail(kErrorNotAtLevel, wanted.name);
  }

  if (!IsValidColumnName(wanted.name, level_)) Fail(kErrorBadIdentifier, wanted.name);
  if (ColumnNumber(wanted.name) != 0) Fail(kErrorDuplicateName, wanted.name);

  std::unique_ptr<ColumnDef> column =
      CreateColumnDef(wanted.type_code, wanted.name, wanted.size, wanted.flags, level_);
  if (record_size_ + column->width() > kMaxRecordSize) Fail(kErrorTooManyColumns, wanted.name);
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
  if (type == ColumnType::kLink && (columns_.back()->flags() & kColumnNoLinkIndex) == 0)
    ++indexed_links_;
  if (range) {
    range->column = number;
    ranges_.push_back(*range);
  }
  CheckInvariants();
  return number;
}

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

// ---------------------------------------------------------------------------------------
// Key descriptions

int KeyDescription::KeyLength() const {
  if (is_expression()) return expression_width;
  int length = 0;
  for (const KeyPart& part : parts) length += part.length;
  return length;
}

std::string KeyDescriptionText(const KeyDescription& key, const ColumnDefs& columns,
                               const KeyTextOptions& options) {
  if (key.is_expression()) return "(" + key.expression + ")";
  std::string text;
  for (const KeyPart& part : key.parts) {
    if (!text.empty()) text += ", ";
    if (part.descending) text += '-';
    if (!options.plain_names) text += '$';
    const ColumnDef* column = columns.column(part.column);
    if (options.numbers) {
      text += std::to_string(part.column);
    } else {
      text += column != nullptr ? column->name() : std::string("?");
    }
    if (column != nullptr && (options.always_length || part.length != column->width())) {
      const int data = part.length - (column->has_null_indicator() ? 1 : 0);
      const int length =
          column->type() == ColumnType::kString || column->type() == ColumnType::kWideString
              ? TextLengthFromDataWidth(column->type(), data)
              : part.length;
      text += ':' + std::to_string(length);
    }
  }
  return text;
}

KeyDescription ParseKeyDescription(std::string_view text, const ColumnDefs& columns,
                                   bool exact_names, const Collation* collation) {
  std::optional<KeyDescription> key = TryParseKey(text, columns, exact_names, collation);
  if (!key) Fail(kErrorBadKey, text);
  CheckKeyLimits(*key, columns.level(), text);
  return std::move(*key);
}

// ---------------------------------------------------------------------------------------
// Index definitions and names

IndexKind IndexKindOfName(std::string_view name, int level) {
  if (level >= 4) {
    if (name == "sys_Inr") return IndexKind::kRecordId;
    if (name == "sys_Id") return IndexKind::kIndication;
    if (name.size() == 7 && name.substr(0, 6) == "sys_In" && name[6] >= '1' && name[6] <= '9')
      return IndexKind::kLink;
    if (name.substr(0, 4) == "sys_") return IndexKind::kIntegrity;
    if (name.substr(0, 3) == "tmp") return IndexKind::kTemporary;
    return IndexKind::kUser;
  }
  const std::size_t dot = ExtensionDot(name);
  if (dot == std::string_view::npos) return IndexKind::kUser;
  const std::string_view extension = name.substr(dot + 1);
  if (EqualsNoCase(extension, "inr")) return IndexKind::kRecordId;
  if (EqualsNoCase(extension, "id")) return IndexKind::kIndication;
  if (extension.size() == 3 && StartsWithNoCase(extension, "in") && extension[2] >= '1' &&
      extension[2] <= '9')
    return IndexKind::kLink;
  if (extension.size() == 3 && extension[0] == '$' &&
      IsDigit(static_cast<unsigned char>(extension[1])) &&
      IsDigit(static_cast<unsigned char>(extension[2])))
    return IndexKind::kTemporary;
  return IndexKind::kUser;
}

std::string ShortTableName(std::string_view table, int level) {
  if (level == 1) return std::string(table.substr(0, 8));
  if (level <= 3) return std::string(table.substr(0, kMaxNameLength));
  return std::string(table);
}

std::string SystemIndexName(IndexKind kind, std::string_view table, int level, int link_number) {
  const bool long_names = level >= 4;
  const std::string base = long_names ? std::string() : ShortTableName(table, level);
  switch (kind) {
    case IndexKind::kRecordId:
      return long_names ? "sys_Inr" : base + ".inr";
    case IndexKind::kIndication:
      return long_names ? "sys_Id" : base + ".id";
    case IndexKind::kLink:
      assert(link_number >= 1 && link_number <= kMaxIndexedLinks);
      return (long_names ? "sys_In" : base + ".in") + std::to_string(link_number);
    default:
      assert(false && "not a system index kind");
      return {};
  }
}

std::string TemporaryIndexName(std::string_view table, int number, int level) {
  char buffer[16];
  if (level >= 4) {
    std::snprintf(buffer, sizeof buffer, "tmp%.3d", number);
    return buffer;
  }
  return FormatNumbered("%.*s.$%.2d", ShortTableName(table, level), number);
}

std::string UniqueKeyIndexName(int ordinal) { return "sys_Unique" + std::to_string(ordinal); }

std::string ForeignKeyIndexName(std::string_view name) { return "sys_FK" + std::string(name); }

std::string ForeignKeyHelperIndexName(std::string_view name) { return "IR_" + std::string(name); }

std::string WithDefaultIndexExtension(std::string_view name, int level) {
  if (level <= 3 && ExtensionDot(name) == std::string_view::npos) return std::string(name) + ".ind";
  return std::string(name);
}

std::string IndexFileName(std::string_view table, std::string_view index_name, int level) {
  if (level >= 4) return std::string(table) + "!" + std::string(index_name) + ".ind";
  return WithDefaultIndexExtension(index_name, level);
}

IndexSlots::IndexSlots(int level) : level_(level) {
  CheckTableLevel(level);
  slots_.resize(static_cast<std::size_t>(LimitsForLevel(level).max_index_slots));
}

const IndexDef* IndexSlots::at(int slot) const {
  if (slot < 0 || slot >= capacity() || !slots_[static_cast<std::size_t>(slot)]) return nullptr;
  return &*slots_[static_cast<std::size_t>(slot)];
}

int IndexSlots::FirstUsed() const {
  for (int i = 0; i < capacity(); ++i) {
    if (at(i) != nullptr) return i;
  }
  return -1;
}

int IndexSlots::LastUsed() const {
  for (int i = capacity() - 1; i >= 0; --i) {
    if (at(i) != nullptr) return i;
  }
  return -1;
}

int IndexSlots::FirstFree() const {
  for (int i = 0; i < capacity(); ++i) {
    if (at(i) == nullptr) return i;
  }
  return -1;
}

std::vector<int> IndexSlots::TemporarySlots() const {
  std::vector<int> found;
  for (int i = 0; i < capacity(); ++i) {
    if (const IndexDef* index = at(i); index != nullptr && index->kind == IndexKind::kTemporary)
      found.push_back(i);
  }
  return found;
}

int IndexSlots::Find(std::string_view name) const {
  const std::string wanted = WithDefaultIndexExtension(name, level_);
  for (int i = 0; i < capacity(); ++i) {
    if (const IndexDef* index = at(i); index != nullptr && EqualsNoCase(index->name, wanted))
      return i;
  }
  return kIndexNotFound;
}

int IndexSlots::Add(IndexDef definition) {
  const int slot = FirstFree();
  if (slot < 0) Fail(kErrorTooManyIndexes, definition.name);
  slots_[static_cast<std::size_t>(slot)] = std::move(definition);
  return slot;
}

void IndexSlots::Remove(int slot) {
  if (slot >= 0 && slot < capacity()) slots_[static_cast<std::size_t>(slot)].reset();
}

void IndexSlots::Replace(int slot, IndexDef definition) {
  if (slot >= 0 && slot < capacity() && slots_[static_cast<std::size_t>(slot)].has_value()) {
    slots_[static_cast<std::size_t>(slot)] = std::move(definition);
  }
}

PreparedIndex PrepareIndexFromText(const IndexRequest& request, const ColumnDefs& columns,
                                   const IndexSlots& slots, std::uint16_t access_flags,
                                   bool exact_names, const Collation* collation) {
  const int level = columns.level();
  std::optional<KeyDescription> key =
      TryParseKey(request.key_text, columns, exact_names, collation);
  if (key) CheckKeyLimits(*key, level, request.key_text);

  PreparedIndex prepared;
  prepared.definition.name = WithDefaultIndexExtension(request.name, level);
  prepared.definition.kind = IndexKindOfName(prepared.definition.name, level);
  prepared.definition.unique = request.unique;

  if (prepared.definition.kind != IndexKind::kTemporary && (access_flags & kAccessCreateIndex) == 0)
    Fail(kErrorNoIndexRight, request.name);
  if (slots.FirstFree() < 0) {
    if (slots.TemporarySlots().empty()) Fail(kErrorTooManyIndexes, request.name);
    prepared.drop_temporaries_first = true;
  }
  CheckIndexName(prepared.definition.name, level);
  if (!key) Fail(kErrorBadKey, request.key_text);
  if (slots.Find(prepared.definition.name) >= 0) Fail(kErrorIndexOpen, prepared.definition.name);
  prepared.definition.key = std::move(*key);
  return prepared;
}

// ---------------------------------------------------------------------------------------
// Integrity definitions

std::vector<std::string> KeepColumnList(std::string_view text) {
  std::vector<std::string> kept;
  for (std::string_view name : Split(text, ',')) {
    name = Trim(name);
    if (name.empty()) continue;
    std::string item;
    if (name.front() != '$') item += '$';
    item += name;
    kept.push_back(std::move(item));
  }
  return kept;
}

std::string ColumnListText(const std::vector<std::string>& kept) {
  std::string text;
  for (const std::string& name : kept) {
    if (!text.empty()) text += ',';
    text += !name.empty() && name.front() == '$' ? name.substr(1) : name;
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// Files of a stored table

std::string TableNameFromFileName(std::string_view file_name) {
  const std::size_t slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  if (EndsWithNoCase(file_name, ".dat")) file_name.remove_suffix(4);
  return std::string(file_name);
}

std::string DataFileName(std::string_view table, bool relation_table) {
  return std::string(table) + (relation_table ? ".rel" : ".dat");
}

std::string LinkedTableFileName(std::string_view target, ColumnType type, int level) {
  if (type == ColumnType::kRelation)
    return std::string(level == 1 ? target.substr(0, 8) : target) + ".rel";
  return std::string(target) + ".dat";
}

std::vector<TableFile> TableFileSet(std::string_view table, const ColumnDefs& columns,
                                    std::span<const std::string> index_names,
                                    std::span<const std::string> full_text_names,
                                    bool relation_table) {
  const std::string base(table);
  std::vector<TableFile> files;
  files.push_back({TableFileKind::kData, DataFileName(table, relation_table)});
  if (columns.has_memo()) files.push_back({TableFileKind::kMemo, base + ".mmo"});
  if (columns.has_blob()) files.push_back({TableFileKind::kBlob, base + ".blb"});
  for (const std::string& index : index_names)
    files.push_back({TableFileKind::kIndex, IndexFileName(table, index, columns.level())});
  for (const std::string& name : full_text_names)
    files.push_back({TableFileKind::kFullTextIndex, base + "!" + name + ".ift"});
  for (int i = 1; i <= columns.count(); ++i) {
    const ColumnDef* column = columns.column(i);
    if (column->type() != ColumnType::kRelation) continue;
    const auto& link = static_cast<const LinkColumnDef&>(*column);
    files.push_back({TableFileKind::kRelationTable,
                     LinkedTableFileName(link.target(), ColumnType::kRelation, columns.level())});
  }
  return files;
}

// ---------------------------------------------------------------------------------------
// Relations

Relation::Relation(std::string name, ColumnDefs columns)
    : name_(std::move(name)), columns_(std::move(columns)), indexes_(columns_.level()) {}

Relation::~Relation() = default;

// ---------------------------------------------------------------------------------------
// Column description record

FieldSpec DescribeColumn(const ColumnDef& column, int number) {
  FieldSpec described;
  described.number = static_cast<std::int16_t>(number);
  SetFieldSpecText(described.name, column.name());
  described.flags = static_cast<std::uint8_t>(column.flags() & 0xFF);
  SetFieldSpecText(described.expression, column.expression());
  SetFieldSpecText(described.type_text, column.TypeText());
  const bool is_char = column.type() == ColumnType::kChar;
  described.type = static_cast<std::int16_t>(is_char ? ColumnType::kString : column.type());
  described.size = is_char ? 1 : column.SizeParameter();
  described.offset = static_cast<std::int16_t>(column.offset());
  described.width = static_cast<std::int16_t>(column.width());
  return described;
}

NewColumn NewColumnFromFieldSpec(const FieldSpec& record) {
  NewColumn column;
  column.name = std::string(FieldSpecText(record.name));
  column.type_code = record.type;
  column.size = record.size;
  column.flags = record.flags;
  column.expression = std::string(FieldSpecText(record.expression));
  column.type_text = std::string(FieldSpecText(record.type_text));
  return column;
}

}  // namespace db
