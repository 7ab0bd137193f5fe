/*
 * Builds the parser's error objects and their texts. Locate turns an offset in the SQL text into a
 * row, a column and that row's source line. The public ParserError constructor composes "SQL
 * syntax error at row R, column C: " plus the engine message of its number. UnexpectedTokenError
 * goes through the protected constructor with its own "expected … found" message and the expected
 * name as the recorded argument. Record passes number, token, argument, line and column to the
 * session's last-error record.
 */
#include "db/sql/parser/parser_error.h"

#include <utility>

#include "db/code_pages.h"

namespace db::sql {
namespace {

// Built by appending: one chain of operator+ makes g++ 12 warn about overlapping copies.
std::string ParserMessage(int number, const SourcePosition& position, std::u16string_view token) {
  std::string message = "SQL syntax error at row ";
  message += std::to_string(position.row);
  message += ", column ";
  message += std::to_string(position.column);
  message += ": ";
  message += EngineErrorMessage(number, Utf16ToUtf8(token));
  return message;
}

std::string UnexpectedMessage(std::u16string_view expected, const SourcePosition& position,
                              std::u16string_view found) {
  std::string message = "\"";
  message += Utf16ToUtf8(expected);
  message += "\" expected at row ";
  message += std::to_string(position.row);
  message += ", column ";
  message += std::to_string(position.column);
  message += ".\r\n\"";
  message += Utf16ToUtf8(found);
  message += "\" found";
  return message;
}

}  // namespace

SourcePosition SourcePosition::Locate(std::u16string_view text, std::size_t offset) {
  SourcePosition position;
  std::size_t line_start = 0;
  // The scan stops at the offset or at the end of the text, whichever comes first, so an offset
  // past the end counts every line feed. For "a\nbc" and offset 3, one line feed at index 1 gives
  // row 2 and line_start 2, so the column is 3 - 2 + 1 = 2 and the line is "bc".
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == u'\n') {
      ++position.row;
      line_start = i + 1;
    }
  }
  position.column = static_cast<int>(offset - line_start) + 1;
  std::size_t line_end = line_start;
  while (line_end < text.size() && text[line_end] != u'\r' && text[line_end] != u'\n') ++line_end;
  position.line = std::u16string(text.substr(line_start, line_end - line_start));
  return position;
}

ParserError::ParserError(int number, SourcePosition position, std::u16string token)
    : ParserError(number, position, token, ParserMessage(number, position, token),
                  Utf16ToUtf8(token)) {}

ParserError::ParserError(int number, SourcePosition position, std::u16string token,
                         std::string message, std::string argument)
    : EngineError(number, Utf16ToUtf8(token)),
      position_(std::move(position)),
      token_(std::move(token)),
      message_(std::move(message)),
      argument_(std::move(argument)) {}

void ParserError::Record(LastError& record, bool force) const {
  record.RecordSyntaxError(number(), description(), argument_, Utf16ToUtf8(line()), column(),
                           force);
}

UnexpectedTokenError::UnexpectedTokenError(std::u16string expected, SourcePosition position,
                                           std::u16string token, std::u16string_view found)
    : ParserError(kErrExpected, position, std::move(token),
                  UnexpectedMessage(expected, position, found), Utf16ToUtf8(expected)),
      expected_(std::move(expected)) {}

}  // namespace db::sql
