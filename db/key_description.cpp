#include "db/key_description.h"

#include "db/relation_internal.h"

namespace db {

using namespace relation_internal;

namespace {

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

}  // namespace

namespace relation_internal {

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

}  // namespace relation_internal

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

}  // namespace db
