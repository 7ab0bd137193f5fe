/*
 * Writes names, literals and integers into SQL text so that the lexer reads them back unchanged. A
 * name is written bare when it is a plain identifier, and otherwise in double quotes. String
 * literals go in single quotes. Inside either kind of quotes, AppendQuoted doubles the quote
 * character.
 */
#include "db/sql/tree/sql_text.h"

#include <string>

#include "db/sql/dialect.h"

namespace db::sql {
namespace {

void AppendQuoted(std::u16string& out, std::u16string_view text, char16_t quote) {
  out += quote;
  for (const char16_t c : text) {
    out += c;
    // Doubling the quote keeps it inside the token: it's becomes 'it''s'.
    if (c == quote) out += quote;
  }
  out += quote;
}

}  // namespace

bool IsPlainIdentifier(std::u16string_view name) {
  if (name.empty() || !IsIdentifierStart(name.front())) return false;
  for (const char16_t c : name)
    if (!IsIdentifierPart(c)) return false;
  // A name made of identifier characters is still not plain if it is a reserved word, so SELECT is
  // quoted.
  return !FindReservedWord(name).has_value();
}

void AppendName(std::u16string& out, std::u16string_view name) {
  if (IsPlainIdentifier(name))
    out += name;
  else
    AppendQuoted(out, name, u'"');
}

void AppendColumnName(std::u16string& out, std::u16string_view name, bool quoted) {
  // Bare, these names could read as a function call or as a DATE, TIME or TIMESTAMP literal, so
  // they are quoted.
  const bool reads_as_other =
      FindFunctionName(name) != nullptr || EqualsIgnoringAsciiCase(name, u"DATE") ||
      EqualsIgnoringAsciiCase(name, u"TIME") || EqualsIgnoringAsciiCase(name, u"TIMESTAMP");
  if (quoted || reads_as_other || !IsPlainIdentifier(name))
    AppendQuoted(out, name, u'"');
  else
    out += name;
}

void AppendStringLiteral(std::u16string& out, std::u16string_view text) {
  AppendQuoted(out, text, u'\'');
}

void AppendDottedName(std::u16string& out, std::u16string_view text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find(u'.', start);
    // With no dot left, substr takes the rest of the text: "a.b" prints a, a dot, then b, each
    // through AppendName.
    AppendName(out, text.substr(start, dot == std::u16string_view::npos ? dot : dot - start));
    if (dot == std::u16string_view::npos) return;
    out += u'.';
    start = dot + 1;
  }
}

void AppendInteger(std::u16string& out, long long number) {
  // to_string yields only ASCII digits and a minus sign, so widening each char to char16_t is
  // exact.
  for (const char c : std::to_string(number)) out += static_cast<char16_t>(c);
}

void AppendNames(std::u16string& out, const std::vector<std::u16string>& names,
                 std::u16string_view separator) {
  bool first = true;
  for (const std::u16string& name : names) {
    // The separator is written only between names, never before the first.
    if (!first) out += separator;
    first = false;
    AppendName(out, name);
  }
}

}  // namespace db::sql
