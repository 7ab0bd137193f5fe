#include "db/key_description.h"

#include <set>

#include "db/relation_internal.h"

namespace db {

using namespace relation_internal;

namespace {

// Texts whose key part may be a prefix, its length written in characters; a Char column's
// part, like every other, is written as its byte length.
bool IsPrefixableText(ColumnType type) {
  return type == ColumnType::kString || type == ColumnType::kWideString;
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

// Longest name a key part can give: a column name of kMaxNameLength characters, each up to
// four bytes.
constexpr std::size_t kMaxNameBytes = 4 * kMaxNameLength;

// One way to read a part: the part and where the next one starts (npos at the text's end).
struct PartReading {
  KeyPart part;
  std::size_t next = std::string_view::npos;
};

// Reads the key parts of a list. At levels 4 and 5 a column name may hold ",", ":" and
// blanks, so a part's name is not simply the text up to the next separator: every
// separator within a name's length ends a candidate name, and a candidate is taken only
// when the rest of the list can be read after it. Which part starts can be read is found
// from the end of the text backwards, so no candidate is tried twice.
class KeyPartsReader {
 public:
  KeyPartsReader(std::string_view text, const ColumnDefs& columns, bool exact_names,
                 const Collation* collation)
      : text_(text), columns_(columns), exact_names_(exact_names), collation_(collation) {}

  std::optional<std::vector<KeyPart>> Read() {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == ',') starts.push_back(i + 1);
    }
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
      if (Choose(*it)) readable_.insert(*it);
    }
    std::vector<KeyPart> parts;
    std::size_t start = 0;
    while (true) {
      const std::optional<PartReading> reading = Choose(start);
      if (!reading) return std::nullopt;
      parts.push_back(reading->part);
      if (reading->next == std::string_view::npos) return parts;
      start = reading->next;
    }
  }

 private:
  // The reading of the part at start with the longest name whose rest is readable. A
  // leading "-" marks a descending part; only when no part reads that way is it taken as
  // the first character of a name written without "$".
  std::optional<PartReading> Choose(std::size_t start) const {
    const std::size_t first = SkipBlanks(start);
    if (first < text_.size() && text_[first] == '-') {
      if (std::optional<PartReading> reading = ChooseName(SkipBlanks(first + 1), true)) {
        return reading;
      }
    }
    return ChooseName(first, false);
  }

  std::size_t SkipBlanks(std::size_t position) const {
    while (position < text_.size() && (text_[position] == ' ' || text_[position] == '\t')) {
      ++position;
    }
    return position;
  }

  std::optional<PartReading> ChooseName(std::size_t name_start, bool descending) const {
    if (name_start < text_.size() && text_[name_start] == '$') ++name_start;
    std::vector<std::size_t> ends;
    for (std::size_t i = name_start; i <= text_.size() && i - name_start <= kMaxNameBytes; ++i) {
      if (i == text_.size() || text_[i] == ',' || text_[i] == ':') ends.push_back(i);
    }
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
      std::optional<PartReading> reading = ReadPart(name_start, *it, descending);
      if (reading && (reading->next == std::string_view::npos || readable_.count(reading->next)))
        return reading;
    }
    return std::nullopt;
  }

  // The part whose name lies between name_start and end, followed by an optional ":" and
  // length up to the next ",".
  std::optional<PartReading> ReadPart(std::size_t name_start, std::size_t end,
                                      bool descending) const {
    const std::string_view name = Trim(text_.substr(name_start, end - name_start));
    if (name.empty()) return std::nullopt;
    PartReading reading;
    reading.part.descending = descending;
    reading.part.column = columns_.ColumnNumber(name, exact_names_, collation_);
    if (reading.part.column == 0) {
      if (std::optional<int> number = ParseCount(name)) reading.part.column = *number;
    }
    const ColumnDef* column = columns_.column(reading.part.column);
    if (column == nullptr || HasNoKeyValue(column->type())) return std::nullopt;

    std::size_t rest = end;
    std::optional<int> length;
    if (rest < text_.size() && text_[rest] == ':') {
      const std::size_t comma = text_.find(',', rest);
      const std::size_t length_end = comma == std::string_view::npos ? text_.size() : comma;
      length = ParseCount(Trim(text_.substr(rest + 1, length_end - rest - 1)));
      if (!length) return std::nullopt;
      rest = length_end;
    }
    reading.next = rest < text_.size() ? rest + 1 : std::string_view::npos;

    reading.part.length = column->width();
    if (!length) return reading;
    if (!IsPrefixableText(column->type())) {
      if (*length != column->width()) return std::nullopt;
      return reading;
    }
    const int max_chars = TextLengthFromDataWidth(column->type(), column->data_width());
    if (*length < 1 || *length > max_chars) return std::nullopt;
    reading.part.length = DataWidth(column->type(), *length, column->level()) +
                          (column->has_null_indicator() ? 1 : 0);
    return reading;
  }

  std::string_view text_;
  const ColumnDefs& columns_;
  bool exact_names_;
  const Collation* collation_;
  std::set<std::size_t> readable_;  // part starts from which the rest of the list reads
};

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
  std::optional<std::vector<KeyPart>> parts =
      KeyPartsReader(text, columns, exact_names, collation).Read();
  if (!parts) return std::nullopt;
  key.parts = std::move(*parts);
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
