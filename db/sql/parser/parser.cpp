/*
 * Each public Parser method builds a fresh Grammar over the text and runs one of its entry points,
 * so no lexer position or depth carries over between parses. A Grammar keeps the lexer, the
 * current token and a nesting depth. Accept and Expect advance through tokens, and the Fail
 * methods throw errors that carry the source position and the offending text. Nesting guards add
 * to and remove from the depth counter to cap recursion. Name, TableName, Alias, ColumnName and
 * SmallInteger each read one name or number and step past it.
 */
#include "db/sql/parser/parser.h"

#include <limits>
#include <utility>

#include "db/engine_error.h"
#include "db/sql/parser/number_literal.h"
#include "db/sql/parser/parser_internal.h"

namespace db::sql {

// ---------------------------------------------------------------------------------------
// Parser

std::vector<std::unique_ptr<SqlCommand>> Parser::ParseStatementList(
    std::u16string_view text) const {
  return Grammar(text, options_).StatementList();
}

std::unique_ptr<SearchCondition> Parser::ParseSearchCondition(std::u16string_view text,
                                                              TextEnd end) const {
  return Grammar(text, options_).WholeCondition(end);
}

std::unique_ptr<Expression> Parser::ParseExpression(std::u16string_view text, TextEnd end) const {
  return Grammar(text, options_).WholeExpression(end);
}

// ---------------------------------------------------------------------------------------
// Grammar: entry points

Grammar::Grammar(std::u16string_view text, const ParserOptions& options)
    : lexer_(text, options.locale_decimal_point), functions_(options.functions) {}

std::vector<std::unique_ptr<SqlCommand>> Grammar::StatementList() {
  // Each entry point must call Next first to load the first token before At or token() are used.
  // Empty text still reaches Statement through the do-while, where the query branch fails
  // expecting SELECT.
  Next();
  std::vector<std::unique_ptr<SqlCommand>> commands;
  do {
    commands.push_back(Statement());
  } while (!At(TokenKind::kEndOfStatement));
  return commands;
}

std::unique_ptr<SearchCondition> Grammar::WholeCondition(TextEnd end) {
  Next();
  std::unique_ptr<SearchCondition> condition = Condition();
  // Under any other TextEnd, tokens after the condition are left unread and raise no error.
  if (end == TextEnd::kEndOfStatement && !At(TokenKind::kEndOfStatement))
    FailExpected(TokenKind::kEndOfStatement);
  return condition;
}

std::unique_ptr<Expression> Grammar::WholeExpression(TextEnd end) {
  Next();
  std::unique_ptr<Expression> expression = ValueExpression();
  if (end == TextEnd::kEndOfStatement && !At(TokenKind::kEndOfStatement))
    FailExpected(TokenKind::kEndOfStatement);
  return expression;
}

// ---------------------------------------------------------------------------------------
// Nesting

Grammar::Nesting::Nesting(Grammar& grammar) : grammar_(grammar) { Deepen(); }

// Removes every level this guard added, including those added by later Deepen calls in a join
// chain, so the depth is restored even when a Fail throws through the guard.
Grammar::Nesting::~Nesting() { grammar_.depth_ -= levels_; }

void Grammar::Nesting::Deepen() {
  // The check comes before the increment, so the depth never exceeds kMaxNesting.
  if (grammar_.depth_ >= kMaxNesting) grammar_.Fail(kErrExpressionTooComplex);
  ++grammar_.depth_;
  ++levels_;
}

// ---------------------------------------------------------------------------------------
// Tokens and errors

bool Grammar::Accept(TokenKind kind) {
  if (!At(kind)) return false;
  Next();
  return true;
}

void Grammar::Expect(TokenKind kind) {
  if (!At(kind)) FailExpected(kind);
  Next();
}

bool Grammar::AtWord(std::u16string_view word) const {
  // Only identifier tokens match, compared by their raw text with ASCII case ignored.
  return At(TokenKind::kIdentifier) && EqualsIgnoringAsciiCase(token().raw, word);
}

void Grammar::Fail(int number) const { FailAt(number, token()); }

void Grammar::FailAt(int number, const Token& at) const {
  throw ParserError(number, SourcePosition::Locate(lexer_.text(), at.start), at.Text());
}

void Grammar::FailExpected(TokenKind expected) const { FailExpectedAt(expected, token()); }

void Grammar::FailExpectedAt(TokenKind expected, const Token& at) const {
  // The end of the text has no text of its own; the message names it instead.
  const std::u16string text = at.Text();
  // When the end of the statement is reached, the kind's name replaces the empty found text in the
  // message.
  throw UnexpectedTokenError(std::u16string(TokenKindName(expected)),
                             SourcePosition::Locate(lexer_.text(), at.start), text,
                             at.kind == TokenKind::kEndOfStatement
                                 ? TokenKindName(TokenKind::kEndOfStatement)
                                 : std::u16string_view(text));
}

// ---------------------------------------------------------------------------------------
// Names and numbers

std::u16string Grammar::Name() {
  if (!token().IsName()) FailExpected(TokenKind::kIdentifier);
  std::u16string name = token().Text();
  Next();
  return name;
}

std::u16string Grammar::TableName() {
  // A bad table name reports kErrInvalidTableName instead of an unexpected-token error.
  if (!token().IsName()) Fail(kErrInvalidTableName);
  std::u16string name = token().Text();
  Next();
  return name;
}

std::u16string Grammar::Alias() {
  std::u16string alias = Name();
  // Dotted parts are kept whole, so "a.b" yields the alias "a.b".
  while (Accept(TokenKind::kDot)) {
    alias += u'.';
    alias += Name();
  }
  return alias;
}

std::u16string Grammar::ColumnName() {
  std::u16string name = Name();
  // A qualifier is dropped, so "t.c" yields just "c".
  if (Accept(TokenKind::kDot)) name = Name();
  return name;
}

std::vector<std::u16string> Grammar::ColumnNameList() {
  Expect(TokenKind::kLeftParenthesis);
  std::vector<std::u16string> columns;
  do {
    columns.push_back(ColumnName());
  } while (Accept(TokenKind::kComma));
  Expect(TokenKind::kRightParenthesis);
  return columns;
}

std::u16string Grammar::NumberText() const {
  std::u16string text(token().raw);
  // With a locale decimal point, commas in the raw number become dots before ReadNumberLiteral
  // parses it, so "1,5" becomes "1.5".
  if (lexer_.locale_decimal_point())
    for (char16_t& c : text)
      if (c == u',') c = u'.';
  return text;
}

int Grammar::SmallInteger() {
  if (!At(TokenKind::kNumber)) FailExpected(TokenKind::kNumber);
  const NumberLiteral literal = ReadNumberLiteral(NumberText());
  // A lexing error, a non-integer literal, or a value above the int maximum is each a syntax
  // error, reported at the number token.
  if (literal.error != 0 || literal.kind != LiteralKind::kInteger ||
      literal.value.integer() > std::numeric_limits<int>::max())
    Fail(kErrSyntax);
  const int value = static_cast<int>(literal.value.integer());
  // The token advances only after the checks, so any failure above points at the number itself.
  Next();
  return value;
}

}  // namespace db::sql
