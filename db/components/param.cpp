/*
 * Param keeps one query parameter's type, NULL flag and value; each SetAs* sets all three
 * together, so after a setter the type and the variant alternative agree. EngineText turns the
 * value into the UTF-16 text the engine takes, TypeCode maps the type to the column type code used
 * when declaring the parameter, and NamesInSql scans an SQL text for ":name" placeholders.
 */
#include "db/components/param.h"

#include "db/code_pages.h"
#include "db/column_types.h"
#include "db/components/error.h"
#include "db/components/value_text.h"

namespace db::components {
namespace {

// Letters, digits, underscore and every byte of 0x80 or above count, so a name with multi-byte
// UTF-8 characters is taken whole.
bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// The setters follow one pattern: set the type, clear the NULL flag, store the value.
void Param::SetAsString(std::string value) {
  type_ = ParamType::kString;
  null_ = false;
  data_ = std::move(value);
}

void Param::SetAsInteger(std::int64_t value) {
  type_ = ParamType::kInteger;
  null_ = false;
  data_ = value;
}

void Param::SetAsLargeInt(std::int64_t value) {
  type_ = ParamType::kLargeInt;
  null_ = false;
  data_ = value;
}

void Param::SetAsFloat(double value) {
  type_ = ParamType::kFloat;
  null_ = false;
  data_ = value;
}

void Param::SetAsBoolean(bool value) {
  type_ = ParamType::kBoolean;
  null_ = false;
  data_ = value;
}

void Param::SetAsDate(platform::DateTime value) {
  type_ = ParamType::kDate;
  null_ = false;
  data_ = value;
}

void Param::SetAsTime(platform::DateTime value) {
  type_ = ParamType::kTime;
  null_ = false;
  data_ = value;
}

void Param::SetAsDateTime(platform::DateTime value) {
  type_ = ParamType::kDateTime;
  null_ = false;
  data_ = value;
}

void Param::SetAsMemo(std::string value) {
  type_ = ParamType::kMemo;
  null_ = false;
  data_ = std::move(value);
}

void Param::SetAsBlob(std::string bytes) {
  type_ = ParamType::kBlob;
  null_ = false;
  data_ = std::move(bytes);
}

// The type is kept, so TypeCode still declares the column type for a NULL parameter.
void Param::Clear() {
  null_ = true;
  data_ = std::monostate();
}

std::optional<std::u16string> Param::EngineText() const {
  // NULL is checked before the type, so a cleared parameter of unknown type gives nullopt instead
  // of raising.
  if (null_) return std::nullopt;
  switch (type_) {
    case ParamType::kString:
    case ParamType::kMemo:
      return Utf8ToUtf16(std::get<std::string>(data_));
    case ParamType::kInteger:
    case ParamType::kLargeInt:
      return AnsiToUtf16(std::to_string(std::get<std::int64_t>(data_)));
    case ParamType::kFloat:
      return AnsiToUtf16(FloatText(std::get<double>(data_)));
    case ParamType::kBoolean:
      return std::get<bool>(data_) ? u"true" : u"false";
    case ParamType::kDate:
      return AnsiToUtf16(WholeDateText(std::get<platform::DateTime>(data_)));
    case ParamType::kTime:
      return AnsiToUtf16(ParamTimeText(std::get<platform::DateTime>(data_)));
    case ParamType::kDateTime:
      return AnsiToUtf16(ParamDateTimeText(std::get<platform::DateTime>(data_)));
    case ParamType::kBlob: {
      // Byte for byte: each byte is one UTF-16 code unit.
      const std::string& bytes = std::get<std::string>(data_);
      // Each byte is zero-extended rather than decoded as UTF-8: byte 0xE9 becomes U+00E9, and the
      // length equals the byte count.
      std::u16string text;
      text.reserve(bytes.size());
      for (char c : bytes) text += static_cast<char16_t>(static_cast<unsigned char>(c));
      return text;
    }
    case ParamType::kUnknown:
      break;
  }
  throw DatabaseError("Unknown SQL parameter type.");
}

std::int16_t Param::TypeCode() const {
  ColumnType type;
  switch (type_) {
    case ParamType::kString:
      type = ColumnType::kString;
      break;
    case ParamType::kInteger:
      type = ColumnType::kLongInt;
      break;
    case ParamType::kLargeInt:
      type = ColumnType::kHugeInt;
      break;
    case ParamType::kFloat:
      type = ColumnType::kFloat;
      break;
    case ParamType::kBoolean:
      type = ColumnType::kBoolean;
      break;
    case ParamType::kDate:
      type = ColumnType::kDate;
      break;
    case ParamType::kTime:
      type = ColumnType::kTime;
      break;
    case ParamType::kDateTime:
      type = ColumnType::kTimeStamp;
      break;
    case ParamType::kMemo:
      type = ColumnType::kMemo;
      break;
    case ParamType::kBlob:
      type = ColumnType::kBlob;
      break;
    default:
      // kUnknown declares no column type and returns 0 without a cast.
      return 0;
  }
  return static_cast<std::int16_t>(type);
}

std::vector<std::string> Param::NamesInSql(std::string_view sql) {
  std::vector<std::string> names;
  std::size_t i = 0;
  // One left-to-right scan in which every branch advances i, so the loop always ends.
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // Quoted text or name; a doubled quote stays inside.
      ++i;
      while (i < sql.size()) {
        // A doubled quote is skipped as a pair, so 'it''s :x' holds no parameter; an unclosed
        // quote runs i to the end.
        if (sql[i] == c) {
          if (i + 1 < sql.size() && sql[i + 1] == c) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      // Steps past the closing quote.
      ++i;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      while (i < sql.size() && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      // An unclosed block comment skips the rest of the text.
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      // "::" is skipped as a pair, so a cast like "a::int" yields no parameter named int.
      i += 2;
    } else if (c == ':' && i + 1 < sql.size() && IsNameCharacter(sql[i + 1]) &&
               (i == 0 || !IsNameCharacter(sql[i - 1]))) {
      // The colon must be followed by a name character and not preceded by one, so "a:b" is no
      // parameter but " :b" is.
      std::size_t end = i + 1;
      while (end < sql.size() && IsNameCharacter(sql[end])) ++end;
      std::string name(sql.substr(i + 1, end - i - 1));
      bool known = false;
      // Case-insensitive, keeping the first spelling: ":Id" then ":ID" gives the single name "Id".
      for (const std::string& seen : names) known = known || EqualIgnoringCase(seen, name);
      if (!known) names.push_back(std::move(name));
      i = end;
    } else {
      ++i;
    }
  }
  return names;
}

}  // namespace db::components
