// The lexer of the SQL dialect: reads the tokens of a UTF-16 SQL text one at a time, with one
// token of look-ahead (the current token) and one level of saved state, which is all the
// backtracking the parser does: it saves, looks a few tokens ahead, and restores.
//
// Tokens (see db/sql/dialect.h for the kinds):
//   - Whitespace (space, tab, line feed, carriage return) separates tokens; "//" starts a
//     comment up to the next line feed, "/*" one up to the next "*/" or the end.
//   - An identifier-start letter begins a word: a reserved word (any letter case) or an
//     identifier, kept as written.
//   - A digit begins a number: it and every following digit, "_", "." and ":" (and "," with
//     the locale decimal point).
//   - 'text' is a string, "name" and [name] a quoted name; a doubled quote inside stands for
//     one, "]" always closes; a quote never closed ends at the end of the text. $name is a
//     quoted name made of the identifier characters after the "$".
//   - ":" and a name is a parameter; ":" not followed by an identifier-start letter is error
//     45 naming that character.
//   - Symbols: ( ) , ; * . + - = / ! != < <= <> > >= | and "||", which is "+" with the text
//     "||". A lone "|" is the symbol "|", which no grammar rule accepts.
//   - Any other character ("?" included: parameters are always named) is error 45 naming it.
//
// Invariants:
//  1. The current token's text views the SQL text the lexer was given, which must outlive the
//     lexer and every token read from it.
//  2. Restore returns the lexer to exactly the state of the last Save.
//  3. Every call of Next consumes at least one character or reaches the end.
//
// Thread safety: one lexer belongs to one parse on one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "db/sql/dialect.h"

namespace db::sql {

struct Token {
  TokenKind kind = TokenKind::kEndOfStatement;
  std::size_t start = 0;    // 0-based index of the token's first character
  std::u16string_view raw;  // the text: without quotes, "$" or ":"; doubled quotes kept
  char16_t doubled = 0;     // the quote character that appears doubled in raw; 0 for none

  // The token's text with doubled quotes made single.
  std::u16string Text() const;
  // Strings, quoted names and identifiers: what the grammar calls a name.
  bool IsName() const {
    return kind == TokenKind::kIdentifier || kind == TokenKind::kQuotedName ||
           kind == TokenKind::kString;
  }
};

class Lexer {
 public:
  // locale_decimal_point: numbers may contain "," (a cursor filter's numbers).
  Lexer(std::u16string_view text, bool locale_decimal_point);

  std::u16string_view text() const { return text_; }
  const Token& token() const { return token_; }
  bool locale_decimal_point() const { return locale_decimal_point_; }

  // Reads the next token into token(). Raises ParserError 45 for a character that starts no
  // token.
  void Next();

  // Keeps the position and the current token; Restore returns to them.
  void Save();
  void Restore();

 private:
  [[noreturn]] void FailAtCharacter(std::size_t index) const;
  void SkipWhitespaceAndComments();
  void ReadQuoted(TokenKind kind, char16_t close);
  void ReadSymbol(TokenKind kind, std::size_t length);

  std::u16string_view text_;
  bool locale_decimal_point_;
  std::size_t position_ = 0;  // index of the next character to read
  Token token_;
  std::size_t saved_position_ = 0;
  Token saved_token_;
};

}  // namespace db::sql
