/*
 * Turns literal text into a Value according to a target column type. ConvertLiteral dispatches per
 * type: Booleans use fixed word lists, Enums use ordinals or the column's names, GUIDs go through
 * the GUID parser, and numeric and temporal kinds go through ParseLiteral. ParseLiteral tries the
 * engine's strict parser first. Only when lenient is set and that parse fails does it rewrite the
 * text with the Lenient helpers and parse once more.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/sql/functions/sql_functions.h"
#include "db/text_forms.h"

namespace db::sql {
namespace {

// Words match whole and in any letter case after trimming, so " ja " is true but "Yess" matches
// nothing; the true words are tried first.
constexpr std::array<std::u16string_view, 7> kTrueWords = {u"True", u"Wahr", u"J", u"Ja",
                                                           u"Yes",  u"Y",    u"1"};
constexpr std::array<std::u16string_view, 6> kFalseWords = {u"False", u"Falsch", u"N",
                                                            u"Nein",  u"No",     u"0"};

// Only U+0020 blanks are trimmed, not tabs; an empty or all-blank text gives an empty view.
std::u16string_view TrimBlanks(std::u16string_view text) {
  const std::size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

// Texts of different lengths never match; otherwise each unit is compared after Utf16ToUpper.
bool SameWordIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return Utf16ToUpper(x) == Utf16ToUpper(y); });
}

// Lenient numbers: thousands separators. When both "." and "," occur, the last one is the
// decimal separator; a separator that occurs more than once separates thousands.
std::u16string LenientNumber(std::u16string_view text) {
  const std::size_t dots = static_cast<std::size_t>(std::count(text.begin(), text.end(), u'.'));
  const std::size_t commas = static_cast<std::size_t>(std::count(text.begin(), text.end(), u','));
  char16_t thousands = 0;
  // "1.234.567,5": the last "." is at 5 and the last "," at 9, so "." separates thousands, giving
  // "1234567,5". A lone "1,5" keeps thousands 0 and passes through unchanged.
  if (dots > 0 && commas > 0) {
    thousands = text.find_last_of(u'.') > text.find_last_of(u',') ? u',' : u'.';
  } else if (dots > 1) {
    thousands = u'.';
  } else if (commas > 1) {
    thousands = u',';
  }
  std::u16string result;
  for (const char16_t c : text)
    if (c != thousands) result += c;
  return result;
}

// Lenient dates: a four-digit first part is the year, whatever the separator
// ("2004/12/31", "2004.12.31").
std::u16string LenientDate(std::u16string_view text) {
  // Only the first "." or "/" is tested; at index 4 all of its occurrences become "-", so
  // "2004/12/31" gives "2004-12-31", while "31.12.2004" stays unchanged.
  const std::size_t separator = text.find_first_of(u"./");
  if (separator != 4) return std::u16string(text);
  std::u16string result(text);
  std::replace(result.begin(), result.end(), text[separator], u'-');
  return result;
}

// Lenient times: "." between the fields when there is no ":" ("12.30", "12.30.15").
std::u16string LenientTime(std::u16string_view text) {
  std::u16string result(text);
  // Text that already has ":" is returned as is; otherwise at most the first two "." become ":",
  // so "12.30.15" gives "12:30:15".
  if (result.find(u':') != std::u16string::npos) return result;
  const std::size_t first = result.find(u'.');
  if (first == std::u16string::npos) return result;
  result[first] = u':';
  const std::size_t second = result.find(u'.', first + 1);
  if (second != std::u16string::npos) result[second] = u':';
  return result;
}

// Lenient timestamps: the date and the time separated by "T", "_" or blanks, each part
// read leniently.
std::u16string LenientTimeStamp(std::u16string_view text) {
  // Without "T", "_" or a blank, the whole text is read as a date. "2004/12/31  12.30" gives
  // "2004-12-31_12:30"; the extra blanks are trimmed from the time part.
  const std::size_t split = text.find_first_of(u"T_ ");
  if (split == std::u16string_view::npos) return LenientDate(text);
  const std::u16string_view date = text.substr(0, split);
  const std::u16string_view time = TrimBlanks(text.substr(split + 1));
  return LenientDate(date) + u'_' + LenientTime(time);
}

std::u16string LenientForm(std::u16string_view text, ValueKind kind) {
  text = TrimBlanks(text);
  switch (kind) {
    case ValueKind::kReal:
      return LenientNumber(text);
    case ValueKind::kDate:
      return LenientDate(text);
    case ValueKind::kTime:
      return LenientTime(text);
    case ValueKind::kDateTime:
      return LenientTimeStamp(text);
    default:
      return std::u16string(text);
  }
}

Value ParseLiteral(std::u16string_view text, ValueKind kind, bool lenient) {
  // The strict parse of the untouched text comes first, so leniency only adds forms and never
  // changes how a strict form is read.
  if (std::optional<Value> value = ParseValue(text, kind)) return *std::move(value);
  if (lenient)
    if (std::optional<Value> value = ParseValue(LenientForm(text, kind), kind))
      return *std::move(value);
  // The error reports the original text, not the rewritten one.
  ThrowNotOfKind(text, kind);
}

[[noreturn]] void ThrowNotConvertible(std::u16string_view text, std::string_view type_name) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "literal" + string here.
  std::string argument = "\"";
  argument += Utf16ToUtf8(text);
  argument += "\"->";
  argument += type_name;
  ThrowEngineError(kErrTypeMismatch, std::move(argument));
}

Value EnumValue(std::u16string_view text, const ConversionOptions& options) {
  const std::vector<std::string>* names = options.enum_values;
  // Without a name list, ordinals may run up to kMaxEnumValues.
  const std::int64_t count =
      names != nullptr ? static_cast<std::int64_t>(names->size()) : std::int64_t{kMaxEnumValues};
  if (const std::optional<Value> number = ParseValue(TrimBlanks(text), ValueKind::kInteger)) {
    // Text that parses as an integer is never looked up by name: "3" with two names raises, even
    // if a name were "3".
    if (number->integer() >= 1 && number->integer() <= count) return *number;
  } else if (names != nullptr) {
    // Names are converted from Windows-1252 for each comparison against the untrimmed text. The
    // first equal name wins: "green" in {"Red","Green"} gives 1+1 = 2.
    for (std::size_t i = 0; i < names->size(); ++i)
      if (SameWordIgnoringCase(AnsiToUtf16((*names)[i]), text))
        return Value::Integer(static_cast<std::int64_t>(i) + 1);
  }
  ThrowEngineError(kErrUnknownIdentifier, Utf16ToUtf8(text));
}

// The Boolean a true or false word names, nullopt for other texts.
std::optional<bool> BooleanWord(std::u16string_view text) {
  text = TrimBlanks(text);
  for (const std::u16string_view word : kTrueWords)
    if (SameWordIgnoringCase(word, text)) return true;
  for (const std::u16string_view word : kFalseWords)
    if (SameWordIgnoringCase(word, text)) return false;
  return std::nullopt;
}

}  // namespace

Value ConvertLiteral(std::u16string_view text, ColumnType type, const ConversionOptions& options) {
  switch (type) {
    case ColumnType::kRelation:
      return Value();
    case ColumnType::kBoolean: {
      const std::optional<bool> truth = BooleanWord(text);
      if (!truth) ThrowNotConvertible(text, "Boolean");
      // A Boolean is stored as the integer 1 or 0.
      return Value::Integer(*truth ? 1 : 0);
    }
    case ColumnType::kEnum:
      return EnumValue(text, options);
    case ColumnType::kGuid: {
      const std::optional<Guid> guid = ParseGuid(Utf16ToAnsi(TrimBlanks(text)));
      if (!guid) ThrowNotConvertible(text, "Guid");
      // The result is GuidText's form of the parsed GUID, not the text as entered.
      return Value::String(AnsiToUtf16(GuidText(*guid)));
    }
    case ColumnType::kSmallInt:
    case ColumnType::kByte:
    case ColumnType::kLongInt:
    case ColumnType::kHugeInt:
    case ColumnType::kRecordId:
    case ColumnType::kLink:
      // Integer types never get the lenient rewrite: leniency only trims blanks, and ParseLiteral
      // is told not to retry.
      return ParseLiteral(options.lenient ? TrimBlanks(text) : text, ValueKind::kInteger, false);
    case ColumnType::kFloat:
      return ParseLiteral(text, ValueKind::kReal, options.lenient);
    case ColumnType::kDate:
      return ParseLiteral(text, ValueKind::kDate, options.lenient);
    case ColumnType::kTime:
      return ParseLiteral(text, ValueKind::kTime, options.lenient);
    case ColumnType::kTimeStamp:
      return ParseLiteral(text, ValueKind::kDateTime, options.lenient);
    default:
      return Value::String(std::u16string(text));
  }
}

}  // namespace db::sql
