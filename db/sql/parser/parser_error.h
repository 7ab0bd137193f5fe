// The errors the SQL parser raises: ParserError for any syntax error (with the engine error
// number that says what is wrong) and its UnexpectedTokenError (number 56) for a token the
// grammar does not allow where a particular one was required.
//
// Both are engine errors: number() is the engine error number and description() the
// offending token's text (UTF-8), so code that only knows EngineError still records the
// right number and text. A caller that keeps syntax errors apart (a statement's set-text, a
// cursor filter) catches ParserError first and records it with Record.
//
// Position: the row is 1 plus the number of line feeds before the offending token (or, for
// errors of the lexer, the offending character); the column is 1 plus the number of
// characters between the last line feed before it and it; the line is the text after that
// line feed up to the next carriage return or line feed.
//
// Messages (what()):
//   ParserError           "SQL syntax error at row R, column C: " + the engine message of
//                         the number with the token inserted
//   UnexpectedTokenError  "\"E\" expected at row R, column C.\r\n\"T\" found", E the display
//                         name of the expected token, T the token found (its display name
//                         when it is the end of the statement, whose text is empty)
//
// Thread safety: ordinary values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "db/engine_error.h"

namespace db::sql {

// Where an error is in the SQL text.
struct SourcePosition {
  int row = 1;
  int column = 1;
  std::u16string line;

  // The position of the character at offset in text.
  static SourcePosition Locate(std::u16string_view text, std::size_t offset);
};

class ParserError : public EngineError {
 public:
  ParserError(int number, SourcePosition position, std::u16string token);

  int row() const { return position_.row; }
  int column() const { return position_.column; }
  const std::u16string& token() const { return token_; }
  const std::u16string& line() const { return position_.line; }

  const char* what() const noexcept override { return message_.c_str(); }

  // Records the error as the session's last error: number, token, source line and column;
  // the message argument is the token, or for error 56 the display name of the token that
  // was required.
  void Record(LastError& record, bool force = false) const;

 protected:
  ParserError(int number, SourcePosition position, std::u16string token, std::string message,
              std::string argument);

 private:
  SourcePosition position_;
  std::u16string token_;
  std::string message_;
  std::string argument_;
};

class UnexpectedTokenError : public ParserError {
 public:
  UnexpectedTokenError(std::u16string expected, SourcePosition position, std::u16string token,
                       std::u16string_view found);

  // The display name of the token that was required.
  const std::u16string& expected() const { return expected_; }

 private:
  std::u16string expected_;
};

}  // namespace db::sql
