// The SQL parser: turns SQL text into statement and expression trees (db/sql/tree). It is a
// recursive-descent parser with one token of look-ahead over the lexer (lexer.h), with three
// entry points:
//   - ParseStatementList: the text of a statement, which may hold several statements
//     separated by ";"; one command tree per statement, in text order.
//   - ParseSearchCondition: a condition written in SQL (the engine's SQL conditions and
//     checks, cursor filters).
//   - ParseExpression: a value written in SQL (the engine's SQL calculations).
//
// The parser only builds trees; it needs no session. Names are resolved, types and constants
// converted and trees evaluated when a later stage prepares them against a database context.
// What the parser needs from outside, the functions of the engine's built-in library and the
// user-defined aggregates that SQL may call, comes through an optional FunctionCatalog.
//
// Failures raise ParserError (parser_error.h); a failed parse returns nothing and leaks
// nothing. Deeply nested texts are refused with error 60 ("The expression too long or
// contains too many nested levels") once kMaxNesting levels of conditions, expressions,
// queries or joins are open, so parsing, printing and walking a tree never exhaust the stack;
// so is a text whose CASE operands would be copied into more than kMaxCopiedNodes nodes.
// Parsing takes time linear in the length of the text.
//
// Choices where the dialect leaves room (each one explained where it is made):
//   - x op ( … ) reads a subquery when the first token after the opening parentheses is
//     SELECT or TABLE, and an expression that starts with "(" otherwise (so x = (1 + 2) * 3
//     works). A subquery without ALL, ANY or SOME is kept as a comparison with the
//     subquery's single value.
//   - LIKE pattern ESCAPE 'c' (ESCAPE is a word of this construct, not a reserved word): c,
//     one character, makes the next pattern character literal.
//   - A sort item is a name or a number, optionally followed by "." and another; any other
//     token is "<identifier>" expected.
//   - ON ( c ) and ON c give the same tree: the parentheses around a whole ON condition are
//     dropped, as its printed form always has them.
//   - A qualifier that names a table file loses its directory and a ".dat" extension in any
//     letter case, only at its end.
//
// Thread safety: a Parser holds only its options; its entry points are const and may run on
// any number of threads at once if the catalog allows concurrent lookups.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "db/sql/parser/parser_error.h"
#include "db/sql/tree/tree.h"

namespace db::sql {

inline constexpr int kMaxNesting = 128;
// The nodes the parse of one text may copy to spell out CASE x WHEN v as x = v.
inline constexpr std::size_t kMaxCopiedNodes = 100'000;

// A function of the engine's built-in library as SQL may call it.
struct LibraryFunction {
  int min_arguments = 0;
  int max_arguments = 0;
  // The function takes one identifier, which the tree keeps as a string constant.
  bool identifier_argument = false;
};

// The functions beyond the dialect's own that an identifier may name, looked up after the
// SQL function names and before column references.
class FunctionCatalog {
 public:
  virtual ~FunctionCatalog() = default;
  virtual std::optional<LibraryFunction> FindLibraryFunction(std::u16string_view name) const = 0;
  // The argument count of a user-defined aggregate.
  virtual std::optional<int> FindUserAggregate(std::u16string_view name) const = 0;
};

struct ParserOptions {
  // Numbers may also contain "," as decimal separator (cursor filters only).
  bool locale_decimal_point = false;
  const FunctionCatalog* functions = nullptr;  // not owned; must outlive the parser
};

// What may follow a condition or expression.
enum class TextEnd : std::uint8_t {
  kAnything,        // the rest is not examined (the engine's SQL condition object)
  kEndOfStatement,  // nothing but the end of the text (cursor filters)
};

class Parser {
 public:
  explicit Parser(ParserOptions options = {}) : options_(options) {}

  std::vector<std::unique_ptr<SqlCommand>> ParseStatementList(std::u16string_view text) const;
  std::unique_ptr<SearchCondition> ParseSearchCondition(std::u16string_view text,
                                                        TextEnd end) const;
  std::unique_ptr<Expression> ParseExpression(std::u16string_view text, TextEnd end) const;

 private:
  ParserOptions options_;
};

}  // namespace db::sql
