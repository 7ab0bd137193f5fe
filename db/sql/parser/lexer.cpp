/*
 * Turns a UTF-16 SQL text into tokens on demand. Next skips blanks and comments and records where
 * the token starts, then dispatches on its first character to ReadSymbol, ReadQuoted or an inline
 * scan for parameters, $names, numbers and words. Each reader sets the token's kind and raw view
 * and moves position_ past what it consumed, so the next call resumes there. Save and Restore copy
 * position_ and token_ as a pair, giving the parser one level of backtracking. A character that
 * begins no token ends lexing with a ParserError that names it.
 */
#include "db/sql/parser/lexer.h"

#include "db/engine_error.h"
#include "db/sql/parser/parser_error.h"

namespace db::sql {

std::u16string Token::Text() const {
  // Without a doubled quote the raw view already is the text, so it is copied as it stands.
  if (doubled == 0) return std::u16string(raw);
  std::u16string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    text += raw[i];
    // After a quote character is copied, the index skips its twin: raw a''b with doubled ' gives
    // a'b. ReadQuoted leaves every quote inside raw as one of a pair, so the skip always lands on
    // the second of the two.
    if (raw[i] == doubled) ++i;
  }
  return text;
}

// text_ is a view, so the lexer holds no copy of the SQL text; locale_decimal_point only changes
// where a number ends.
Lexer::Lexer(std::u16string_view text, bool locale_decimal_point)
    : text_(text), locale_decimal_point_(locale_decimal_point) {}

// There is a single snapshot, so a second Save replaces the first.
void Lexer::Save() {
  saved_position_ = position_;
  saved_token_ = token_;
}

void Lexer::Restore() {
  position_ = saved_position_;
  token_ = saved_token_;
}

void Lexer::FailAtCharacter(std::size_t index) const {
  std::size_t length = 1;
  // A character outside the basic plane is named whole, not by half of its surrogate pair.
  if (index + 1 < text_.size() && text_[index] >= 0xD800 && text_[index] <= 0xDBFF &&
      text_[index + 1] >= 0xDC00 && text_[index + 1] <= 0xDFFF)
    length = 2;
  // The position is located from the index within the whole text, and the message carries the one
  // or two code units found there.
  throw ParserError(kErrTokenNotAllowed, SourcePosition::Locate(text_, index),
                    std::u16string(text_.substr(index, length)));
}

void Lexer::SkipWhitespaceAndComments() {
  const std::size_t size = text_.size();
  while (position_ < size) {
    const char16_t c = text_[position_];
    if (IsSqlWhitespace(c)) {
      ++position_;
    } else if (c == u'/' && position_ + 1 < size && text_[position_ + 1] == u'/') {
      // A line comment stops at the line feed without consuming it; the feed is whitespace and is
      // skipped on the next pass. Without a feed the comment runs to the end.
      const std::size_t end = text_.find(u'\n', position_ + 2);
      position_ = end == std::u16string_view::npos ? size : end;
    } else if (c == u'/' && position_ + 1 < size && text_[position_ + 1] == u'*') {
      const std::size_t end = text_.find(u"*/", position_ + 2);
      position_ = end == std::u16string_view::npos ? size : end + 2;
    } else {
      return;
    }
  }
}

void Lexer::ReadQuoted(TokenKind kind, char16_t close) {
  // content is the index just after the opening quote; the scan looks for the closing character
  // from there.
  const std::size_t content = position_ + 1;
  std::size_t i = content;
  token_.kind = kind;
  token_.doubled = 0;
  while (i < text_.size()) {
    if (text_[i] == close) {
      // "]" always closes; a doubled quote stands for one.
      if (close != u']' && i + 1 < text_.size() && text_[i + 1] == close) {
        // The quote is recorded so that Text() can halve the pairs later, while raw keeps both
        // characters.
        token_.doubled = close;
        i += 2;
        continue;
      }
      token_.raw = text_.substr(content, i - content);
      position_ = i + 1;
      return;
    }
    ++i;
  }
  // Without a closing quote the token takes everything to the end, and the next call of Next
  // yields end of statement.
  token_.raw = text_.substr(content);
  position_ = text_.size();
}

void Lexer::ReadSymbol(TokenKind kind, std::size_t length) {
  token_.kind = kind;
  token_.raw = text_.substr(position_, length);
  position_ += length;
}

void Lexer::Next() {
  SkipWhitespaceAndComments();
  // start is set after skipping, so it is the token's first character, or the text's size at end
  // of statement.
  token_.start = position_;
  // Only ReadQuoted sets doubled, so it is cleared here; otherwise a token read another way would
  // keep the previous token's value.
  token_.doubled = 0;
  const std::size_t size = text_.size();
  if (position_ >= size) {
    token_.kind = TokenKind::kEndOfStatement;
    token_.raw = {};
    return;
  }
  const char16_t c = text_[position_];
  // When c is the last character, next is NUL, which matches none of the second characters tested
  // below, so two-character symbols need no bounds check.
  const char16_t next = position_ + 1 < size ? text_[position_ + 1] : u'\0';
  switch (c) {
    case u'(':
      return ReadSymbol(TokenKind::kLeftParenthesis, 1);
    case u')':
      return ReadSymbol(TokenKind::kRightParenthesis, 1);
    case u',':
      return ReadSymbol(TokenKind::kComma, 1);
    case u';':
      return ReadSymbol(TokenKind::kSemicolon, 1);
    case u'*':
      return ReadSymbol(TokenKind::kStar, 1);
    case u'.':
      return ReadSymbol(TokenKind::kDot, 1);
    case u'+':
      return ReadSymbol(TokenKind::kPlus, 1);
    case u'-':
      return ReadSymbol(TokenKind::kMinus, 1);
    case u'=':
      return ReadSymbol(TokenKind::kEqual, 1);
    case u'/':
      return ReadSymbol(TokenKind::kSlash, 1);
    case u'<':
      if (next == u'=') return ReadSymbol(TokenKind::kLessEqual, 2);
      if (next == u'>') return ReadSymbol(TokenKind::kNotEqual, 2);
      return ReadSymbol(TokenKind::kLess, 1);
    case u'>':
      if (next == u'=') return ReadSymbol(TokenKind::kGreaterEqual, 2);
      return ReadSymbol(TokenKind::kGreater, 1);
    case u'!':
      if (next == u'=') return ReadSymbol(TokenKind::kNotEqual, 2);
      return ReadSymbol(TokenKind::kBang, 1);
    case u'|':
      // "||" gets the kind kPlus but the raw text "||", so the grammar treats it like "+" while
      // the token still shows what was written.
      if (next == u'|') return ReadSymbol(TokenKind::kPlus, 2);
      return ReadSymbol(TokenKind::kBar, 1);
    case u'\'':
      return ReadQuoted(TokenKind::kString, u'\'');
    case u'"':
      return ReadQuoted(TokenKind::kQuotedName, u'"');
    case u'[':
      return ReadQuoted(TokenKind::kQuotedName, u']');
    case u'$': {
      std::size_t end = position_ + 1;
      while (end < size && IsIdentifierPart(text_[end])) ++end;
      token_.kind = TokenKind::kQuotedName;
      // raw leaves out the "$": $abc gives abc, and a lone "$" gives an empty quoted name.
      token_.raw = text_.substr(position_ + 1, end - position_ - 1);
      position_ = end;
      return;
    }
    case u':': {
      if (!IsIdentifierStart(next))
        FailAtCharacter(position_ + 1 < size ? position_ + 1 : position_);
      // end starts past the identifier-start character already checked, so :x gives raw x.
      std::size_t end = position_ + 2;
      while (end < size && IsIdentifierPart(text_[end])) ++end;
      token_.kind = TokenKind::kParameter;
      token_.raw = text_.substr(position_ + 1, end - position_ - 1);
      position_ = end;
      return;
    }
    default:
      break;
  }
  // With the locale point, 1,5 is one number token because a digit follows the comma, while in 1,
  // 2 the blank after the comma ends the number at 1.
  if (IsDigit(c)) {
    std::size_t end = position_ + 1;
    // A locale decimal comma is one only before a digit; otherwise it separates list items.
    while (end < size &&
           (IsNumberPart(text_[end]) || (locale_decimal_point_ && text_[end] == u',' &&
                                         end + 1 < size && IsDigit(text_[end + 1]))))
      ++end;
    token_.kind = TokenKind::kNumber;
    token_.raw = text_.substr(position_, end - position_);
    position_ = end;
    return;
  }
  if (IsIdentifierStart(c)) {
    std::size_t end = position_ + 1;
    while (end < size && IsIdentifierPart(text_[end])) ++end;
    token_.raw = text_.substr(position_, end - position_);
    // The reserved-word lookup uses the raw text; a word it does not find becomes an identifier,
    // kept as written.
    token_.kind = FindReservedWord(token_.raw).value_or(TokenKind::kIdentifier);
    position_ = end;
    return;
  }
  // FailAtCharacter never returns, so no token is left half-read.
  FailAtCharacter(position_);
}

}  // namespace db::sql
