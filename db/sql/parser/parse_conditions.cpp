// Search conditions, predicates, value expressions, function calls and CASE.

#include <utility>

#include "db/engine_error.h"
#include "db/sql/parser/number_literal.h"
#include "db/sql/parser/parser_internal.h"

namespace db::sql {
namespace {

// Wraps one constant in an Expression of its own, for places that hold whole expressions, such as
// function arguments; value stays empty when none is given.
std::unique_ptr<Expression> ConstantExpression(LiteralKind kind, std::u16string text,
                                               std::optional<db::Value> value = std::nullopt) {
  return std::make_unique<Expression>(
      MakeOwned<ConstantFactor>(kind, std::move(text), std::move(value)));
}

// The qualifier of a column reference may name a table file: its directory (up to the last
// backslash or colon) and a ".dat" extension at its end are dropped.
std::u16string TableQualifier(std::u16string name) {
  // find_last_of takes the last of either separator, so C:\data\orders.dat keeps orders.dat and
  // then loses its extension.
  const std::size_t separator = name.find_last_of(u"\\:");
  if (separator != std::u16string::npos) name.erase(0, separator + 1);
  // The extension test ignores ASCII case, so .DAT is removed too; a name shorter than four
  // characters is left as it is.
  if (name.size() >= 4 &&
      EqualsIgnoringAsciiCase(std::u16string_view(name).substr(name.size() - 4), u".dat"))
    name.resize(name.size() - 4);
  return name;
}

// Counts every node the walk visits; Case uses the count to weigh the copies it makes of an
// operand.
std::size_t CountNodes(SyntaxNode& tree) {
  class Counter : public SyntaxNodeVisitor {
   public:
    void VisitNode(SyntaxNode&) override { ++count; }
    std::size_t count = 0;
  } counter;
  tree.Walk(counter);
  return counter.count;
}

// The factor that replaces a comparison once its right side turns out to be a subquery.
std::unique_ptr<SubQueryComparison> SubQueryOf(BooleanFactor& factor, Quantifier quantifier) {
  auto comparison = std::make_unique<SubQueryComparison>();
  // The new comparison takes over the negation, operator and left side; factor keeps no left
  // expression, and the caller drops it.
  comparison->negated = factor.negated;
  comparison->op = factor.op;
  comparison->left = std::move(factor.left);
  comparison->quantifier = quantifier;
  return comparison;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Conditions

// search-condition := boolean-term { OR boolean-term }
std::unique_ptr<SearchCondition> Grammar::Condition() {
  // The guard lives until the whole condition is read, so it spans every recursive call made for
  // nested conditions.
  Nesting nesting(*this);
  auto condition = std::make_unique<SearchCondition>();
  // At least one term is read; OR binds more loosely than AND because each term gathers its own
  // chain of ANDs.
  do {
    condition->terms.push_back(ConditionTerm());
  } while (Accept(TokenKind::kOr));
  return condition;
}

// boolean-term := boolean-factor { AND boolean-factor }
BooleanTerm Grammar::ConditionTerm() {
  BooleanTerm term;
  do {
    term.factors.push_back(ConditionFactor());
  } while (Accept(TokenKind::kAnd));
  return term;
}

// boolean-factor := [ NOT ] ( ( condition ) | CONTAINS … | EXISTS ( query )
//                   | expression [ NOT ] predicate ); each NOT toggles the negation. A
// factor that starts with "(" is always a parenthesised condition.
std::unique_ptr<BooleanFactor> Grammar::ConditionFactor() {
  const bool negated = Accept(TokenKind::kNot);
  if (Accept(TokenKind::kLeftParenthesis)) {
    auto factor = std::make_unique<BooleanFactor>();
    factor->negated = negated;
    factor->condition = Condition();
    Expect(TokenKind::kRightParenthesis);
    return factor;
  }
  if (At(TokenKind::kContains)) return Contains(negated);
  if (Accept(TokenKind::kExists)) {
    auto factor = std::make_unique<SubQueryComparison>();
    factor->negated = negated;
    // EXISTS has no left side; only the query is stored.
    factor->op = PredicateOperator::kExists;
    Expect(TokenKind::kLeftParenthesis);
    factor->query = QueryExpression();
    Expect(TokenKind::kRightParenthesis);
    return factor;
  }
  std::unique_ptr<Expression> left = ValueExpression();
  const bool not_predicate = Accept(TokenKind::kNot);
  // The leading NOT and the one before the predicate combine by inequality: NOT x NOT LIKE y is
  // not negated, NOT x LIKE y is.
  return Predicate(std::move(left), negated != not_predicate);
}

std::unique_ptr<BooleanFactor> Grammar::Predicate(std::unique_ptr<Expression> left, bool negated) {
  auto factor = std::make_unique<BooleanFactor>();
  factor->negated = negated;
  factor->left = std::move(left);
  switch (token().kind) {
    case TokenKind::kBetween:
      Next();
      factor->op = PredicateOperator::kBetween;
      factor->right = ValueExpression();
      // This AND belongs to BETWEEN. ValueExpression stops before it because AND is no expression
      // operator, so ConditionTerm never sees it.
      Expect(TokenKind::kAnd);
      factor->upper = ValueExpression();
      return factor;
    case TokenKind::kIn:
      Next();
      factor->op = PredicateOperator::kIn;
      Expect(TokenKind::kLeftParenthesis);
      // Only SELECT right after the "(" makes the list a subquery.
      if (At(TokenKind::kSelect)) {
        // The IN factor becomes a subquery comparison without a quantifier, and the factor built
        // so far is dropped.
        std::unique_ptr<SubQueryComparison> comparison = SubQueryOf(*factor, Quantifier::kNone);
        comparison->query = QueryExpression();
        Expect(TokenKind::kRightParenthesis);
        return comparison;
      }
      // At least one value is required, so an empty list () fails inside ValueExpression.
      do {
        factor->values.push_back(ValueExpression());
      } while (Accept(TokenKind::kComma));
      Expect(TokenKind::kRightParenthesis);
      return factor;
    case TokenKind::kIs:
      Next();
      // IS NOT NULL becomes an operator of its own, separate from the factor's negation flag.
      factor->op =
          Accept(TokenKind::kNot) ? PredicateOperator::kIsNotNull : PredicateOperator::kIsNull;
      Expect(TokenKind::kNull);
      return factor;
    case TokenKind::kEqual:
      factor->op = PredicateOperator::kEqual;
      break;
    case TokenKind::kNotEqual:
      factor->op = PredicateOperator::kNotEqual;
      break;
    case TokenKind::kLess:
      factor->op = PredicateOperator::kLess;
      break;
    case TokenKind::kLessEqual:
      factor->op = PredicateOperator::kLessEqual;
      break;
    case TokenKind::kGreater:
      factor->op = PredicateOperator::kGreater;
      break;
    case TokenKind::kGreaterEqual:
      factor->op = PredicateOperator::kGreaterEqual;
      break;
    case TokenKind::kLike:
      factor->op = PredicateOperator::kLike;
      break;
    case TokenKind::kHas:
      factor->op = PredicateOperator::kHas;
      break;
    default:
      // Any other token after the left expression is reported as if "=" had been expected.
      FailExpected(TokenKind::kEqual);
  }
  // Steps over the comparison operator chosen above; LIKE and HAS continue here like the
  // comparisons.
  Next();
  // ALL, ANY or SOME after the operator must be followed by a parenthesised subquery.
  if (At(TokenKind::kAll) || At(TokenKind::kAny) || At(TokenKind::kSome)) {
    const Quantifier quantifier = At(TokenKind::kAll)   ? Quantifier::kAll
                                  : At(TokenKind::kAny) ? Quantifier::kAny
                                                        : Quantifier::kSome;
    Next();
    std::unique_ptr<SubQueryComparison> comparison = SubQueryOf(*factor, quantifier);
    Expect(TokenKind::kLeftParenthesis);
    comparison->query = QueryExpression();
    Expect(TokenKind::kRightParenthesis);
    return comparison;
  }
  // A "(" here may open a subquery or an expression, which only a look-ahead can decide.
  if (At(TokenKind::kLeftParenthesis)) return ComparisonWithParenthesis(std::move(factor));
  factor->right = ValueExpression();
  // Escape acts only on LIKE and returns at once for every other operator.
  Escape(*factor);
  return factor;
}

// x op ( … ): a subquery when the first token after the opening parentheses is SELECT or
// TABLE (no expression starts with either, and every query does), else an expression that
// starts with "(", so x = (1 + 2) * 3 reads whole. The lexer's saved state lets the parser
// look past the parentheses and come back.
std::unique_ptr<BooleanFactor> Grammar::ComparisonWithParenthesis(
    std::unique_ptr<BooleanFactor> factor) {
  lexer_.Save();
  while (At(TokenKind::kLeftParenthesis)) Next();
  const bool subquery = At(TokenKind::kSelect) || At(TokenKind::kTable);
  // Restore puts back the token and position from before the look-ahead, so either branch starts
  // at the first "(".
  lexer_.Restore();
  if (!subquery) {
    factor->right = ValueExpression();
    Escape(*factor);
    return factor;
  }
  // Consumes the first "(" so that QueryExpression starts inside it and the matching ")" is
  // expected after the query.
  Next();
  // kSingle marks a comparison with a bare subquery, as in x = (SELECT …).
  std::unique_ptr<SubQueryComparison> comparison = SubQueryOf(*factor, Quantifier::kSingle);
  comparison->query = QueryExpression();
  Expect(TokenKind::kRightParenthesis);
  return comparison;
}

// LIKE pattern ESCAPE 'c': the one character c makes the pattern character after it
// literal, the wildcards included. ESCAPE is read as a word here, not reserved.
void Grammar::Escape(BooleanFactor& factor) {
  // ESCAPE is matched as a word, so after any predicate other than LIKE it is left for the caller.
  if (factor.op != PredicateOperator::kLike || !AtWord(u"ESCAPE")) return;
  Next();
  if (!At(TokenKind::kString)) FailExpected(TokenKind::kString);
  const std::u16string text = token().Text();
  // The escape must be one UTF-16 unit after doubled quotes are halved: '''' gives one quote and
  // is accepted, while '' or 'ab' is an error.
  if (text.size() != 1) Fail(kErrTokenNotAllowed);
  factor.escape = text.front();
  Next();
}

// CONTAINS ( ( parameter | string ) IN ( * | name . * ) )
std::unique_ptr<BooleanFactor> Grammar::Contains(bool negated) {
  Expect(TokenKind::kContains);
  Expect(TokenKind::kLeftParenthesis);
  auto factor = std::make_unique<FulltextPredicate>();
  factor->negated = negated;
  factor->op = PredicateOperator::kContains;
  // The text to search for is a parameter or a string literal; either token is consumed after the
  // branch.
  if (At(TokenKind::kParameter))
    factor->text = std::make_unique<Expression>(MakeOwned<ParameterFactor>(token().Text()));
  else if (At(TokenKind::kString))
    factor->text = ConstantExpression(LiteralKind::kString, token().Text());
  else
    FailExpected(TokenKind::kString);
  Next();
  Expect(TokenKind::kIn);
  // With "*" the table name stays empty; otherwise it is read from name . *.
  if (!Accept(TokenKind::kStar)) {
    factor->table = Name();
    Expect(TokenKind::kDot);
    Expect(TokenKind::kStar);
  }
  Expect(TokenKind::kRightParenthesis);
  return factor;
}

// ---------------------------------------------------------------------------------------
// Expressions

// expression := term { ( + | - ) term }
std::unique_ptr<Expression> Grammar::ValueExpression() {
  Nesting nesting(*this);
  auto expression = std::make_unique<Expression>();
  expression->first = ValueTerm();
  // Operators are collected left to right in rest without building a tree: 1 - 2 + 3 gives first 1
  // and rest [(subtract, 2), (add, 3)]. "||" arrives here as kPlus.
  while (At(TokenKind::kPlus) || At(TokenKind::kMinus)) {
    const AdditiveOperator op =
        At(TokenKind::kPlus) ? AdditiveOperator::kAdd : AdditiveOperator::kSubtract;
    Next();
    expression->rest.push_back({op, ValueTerm()});
  }
  return expression;
}

// term := factor { ( * | / | DIV | MOD ) factor }
Term Grammar::ValueTerm() {
  // The term starts from its first factor and grows the same left-to-right way, so * and / are
  // grouped before + and -.
  Term term(ValueFactor());
  while (true) {
    MultiplicativeOperator op;
    switch (token().kind) {
      case TokenKind::kStar:
        op = MultiplicativeOperator::kMultiply;
        break;
      case TokenKind::kSlash:
        op = MultiplicativeOperator::kDivide;
        break;
      case TokenKind::kDiv:
        op = MultiplicativeOperator::kDiv;
        break;
      case TokenKind::kMod:
        op = MultiplicativeOperator::kMod;
        break;
      default:
        // The first token that is no multiplicative operator ends the term and is not consumed.
        return term;
    }
    Next();
    term.rest.push_back({op, ValueFactor()});
  }
}

// factor := [ + | - ] ( CASE … | ( expression ) | TRUE | FALSE | NULL | number | string
//           | parameter | typed-literal | function-call | column-reference )
std::unique_ptr<Factor> Grammar::ValueFactor() {
  Sign sign = Sign::kNone;
  // Only one sign is read, so in - -1 the second minus reaches the switch and fails there.
  if (Accept(TokenKind::kPlus))
    sign = Sign::kPlus;
  else if (Accept(TokenKind::kMinus))
    sign = Sign::kMinus;
  std::unique_ptr<Factor> factor;
  switch (token().kind) {
    case TokenKind::kCase:
      factor = Case();
      break;
    case TokenKind::kLeftParenthesis:
      Next();
      factor = std::make_unique<ParenthesisedFactor>(ValueExpression());
      Expect(TokenKind::kRightParenthesis);
      break;
    case TokenKind::kTrue:
      // TRUE and FALSE are stored with the integers 1 and 0, and NULL with an empty value.
      factor = std::make_unique<ConstantFactor>(LiteralKind::kTrue, u"TRUE", db::Value::Integer(1));
      Next();
      break;
    case TokenKind::kFalse:
      factor =
          std::make_unique<ConstantFactor>(LiteralKind::kFalse, u"FALSE", db::Value::Integer(0));
      Next();
      break;
    case TokenKind::kNull:
      factor = std::make_unique<ConstantFactor>(LiteralKind::kNull, u"NULL", db::Value());
      Next();
      break;
    case TokenKind::kNumber:
      factor = NumberConstant();
      break;
    case TokenKind::kString:
      // A string keeps its text with doubled quotes halved and gets no value.
      factor = std::make_unique<ConstantFactor>(LiteralKind::kString, token().Text());
      Next();
      break;
    case TokenKind::kParameter:
      factor = std::make_unique<ParameterFactor>(token().Text());
      Next();
      break;
    case TokenKind::kIdentifier:
      factor = IdentifierFactor();
      break;
    case TokenKind::kQuotedName:
      // A quoted name is always a column, never a function or a typed literal.
      factor = ColumnReference(true);
      break;
    default:
      FailExpected(TokenKind::kIdentifier);
  }
  // The sign applies to whatever factor was read, a parenthesised one included.
  factor->sign = sign;
  return factor;
}

// An identifier is, in this order, a typed literal (DATE, TIME or TIMESTAMP and a string),
// an SQL function, a function of the engine's library, a user-defined aggregate, or a column.
std::unique_ptr<Factor> Grammar::IdentifierFactor() {
  const std::u16string_view word = token().raw;
  std::optional<LiteralKind> typed;
  // The three words are compared ignoring ASCII case. Once one matches, a string must follow, so
  // DATE without a string is an error and never a column named DATE.
  if (EqualsIgnoringAsciiCase(word, u"DATE"))
    typed = LiteralKind::kTypedDate;
  else if (EqualsIgnoringAsciiCase(word, u"TIME"))
    typed = LiteralKind::kTypedTime;
  else if (EqualsIgnoringAsciiCase(word, u"TIMESTAMP"))
    typed = LiteralKind::kTypedTimeStamp;
  if (typed) {
    Next();
    if (!At(TokenKind::kString)) FailExpected(TokenKind::kString);
    auto constant = std::make_unique<ConstantFactor>(*typed, token().Text());
    Next();
    return constant;
  }
  // SQL functions come before library functions, and those before user aggregates; an unquoted
  // column with one of their names is read as the function.
  if (const FunctionName* entry = FindFunctionName(word)) return SqlFunctionCall(*entry);
  // Without a function provider only SQL functions, typed literals and columns are recognised.
  if (functions_ != nullptr) {
    if (const std::optional<LibraryFunction> entry = functions_->FindLibraryFunction(word))
      return CoreFunctionCall(*entry);
    if (const std::optional<int> count = functions_->FindUserAggregate(word))
      return UserAggregateCall(*count);
  }
  return ColumnReference(false);
}

// column-reference := name [ . name ]
std::unique_ptr<Factor> Grammar::ColumnReference(bool quoted) {
  std::u16string first = token().Text();
  Next();
  // A single name gets an empty qualifier.
  if (!Accept(TokenKind::kDot))
    return std::make_unique<ColumnFactor>(u"", std::move(first), quoted);
  std::u16string column = Name();
  // Only the qualifier goes through TableQualifier; the column name is kept as read.
  return std::make_unique<ColumnFactor>(TableQualifier(std::move(first)), std::move(column),
                                        quoted);
}

std::unique_ptr<Factor> Grammar::NumberConstant() {
  // The text that ReadNumberLiteral classifies is also stored in the constant, next to the
  // converted value.
  std::u16string text = NumberText();
  NumberLiteral literal = ReadNumberLiteral(text);
  // The literal's own engine error is raised, for example the one for an invalid date.
  if (literal.error != 0) Fail(literal.error);
  auto constant =
      std::make_unique<ConstantFactor>(literal.kind, std::move(text), std::move(literal.value));
  Next();
  return constant;
}

// case := CASE ( WHEN condition THEN expression { WHEN condition THEN expression }
//              | expression WHEN expression THEN expression { … } ) [ ELSE expression ] END
std::unique_ptr<Factor> Grammar::Case() {
  Expect(TokenKind::kCase);
  auto operation = std::make_unique<CaseOperation>();
  if (At(TokenKind::kWhen)) {
    while (Accept(TokenKind::kWhen)) {
      operation->conditions.push_back(Condition());
      Expect(TokenKind::kThen);
      operation->values.push_back(ValueExpression());
    }
  } else {
    // CASE x WHEN v …: each WHEN value becomes the condition x = v, on a copy of x. The
    // copies of one text are bounded, so a short text cannot make an enormous tree.
    const std::unique_ptr<Expression> operand = ValueExpression();
    // The operand is counted once because each WHEN copies all of it.
    const std::size_t operand_nodes = CountNodes(*operand);
    Expect(TokenKind::kWhen);
    do {
      // copied_nodes_ is not reset here, so it sums over every simple CASE read. An operand of 5
      // nodes with 4 WHEN arms adds 20, and passing kMaxCopiedNodes fails.
      copied_nodes_ += operand_nodes;
      if (copied_nodes_ > kMaxCopiedNodes) Fail(kErrExpressionTooComplex);
      auto factor = std::make_unique<BooleanFactor>();
      factor->op = PredicateOperator::kEqual;
      // Each condition receives its own copy; operand itself stays owned here and is freed when
      // Case returns.
      factor->left = std::make_unique<Expression>(*operand);
      factor->right = ValueExpression();
      auto condition = std::make_unique<SearchCondition>();
      condition->terms.emplace_back();
      condition->terms.back().factors.push_back(std::move(factor));
      operation->conditions.push_back(std::move(condition));
      Expect(TokenKind::kThen);
      operation->values.push_back(ValueExpression());
    } while (Accept(TokenKind::kWhen));
  }
  // With ELSE, values holds one entry more than conditions.
  if (Accept(TokenKind::kElse)) operation->values.push_back(ValueExpression());
  Expect(TokenKind::kEnd);
  return operation;
}

// ---------------------------------------------------------------------------------------
// Function calls

void Grammar::Arguments(Function& function, int count) {
  // Exactly count arguments are read, separated by commas; with a count of 0 none are read.
  for (int i = 0; i < count; ++i) {
    if (i > 0) Expect(TokenKind::kComma);
    function.arguments.push_back(ValueExpression());
  }
}

std::unique_ptr<Factor> Grammar::SqlFunctionCall(const FunctionName& entry) {
  // Steps over the function name that entry was found by.
  Next();
  switch (entry.syntax) {
    case FunctionSyntax::kPlain: {
      auto function = std::make_unique<StdFunction>(entry.function);
      // A function without arguments is written without parentheses.
      if (entry.argument_count == 0) return function;
      Expect(TokenKind::kLeftParenthesis);
      Arguments(*function, entry.argument_count);
      Expect(TokenKind::kRightParenthesis);
      return function;
    }
    case FunctionSyntax::kCount: {
      auto function = std::make_unique<StdFunction>(SqlFunction::kCount);
      Expect(TokenKind::kLeftParenthesis);
      // COUNT(*) is stored as COUNT of the constant 1.
      if (Accept(TokenKind::kStar))
        function->arguments.push_back(
            ConstantExpression(LiteralKind::kInteger, u"1", db::Value::Integer(1)));
      else
        function->arguments.push_back(ValueExpression());
      Expect(TokenKind::kRightParenthesis);
      return function;
    }
    case FunctionSyntax::kCast: {
      auto function = std::make_unique<CastFunction>();
      Expect(TokenKind::kLeftParenthesis);
      function->arguments.push_back(ValueExpression());
      Expect(TokenKind::kAs);
      function->target = Type();
      Expect(TokenKind::kRightParenthesis);
      return function;
    }
    case FunctionSyntax::kExtract: {
      Expect(TokenKind::kLeftParenthesis);
      const std::optional<SqlFunction> part =
          At(TokenKind::kIdentifier) ? FindExtractPart(token().raw) : std::nullopt;
      if (!part) Fail(kErrUnknownIdentifier);
      Next();
      // The chosen part becomes the function itself; no separate EXTRACT node is made.
      auto function = std::make_unique<StdFunction>(*part);
      Expect(TokenKind::kFrom);
      function->arguments.push_back(ValueExpression());
      Expect(TokenKind::kRightParenthesis);
      return function;
    }
    case FunctionSyntax::kPick: {
      auto function = std::make_unique<PickFunction>();
      Expect(TokenKind::kLeftParenthesis);
      function->arguments.push_back(ValueExpression());
      Expect(TokenKind::kFrom);
      function->condition = Condition();
      Expect(TokenKind::kRightParenthesis);
      return function;
    }
    case FunctionSyntax::kSubstring: {
      auto function = std::make_unique<StdFunction>(SqlFunction::kSubstring);
      Expect(TokenKind::kLeftParenthesis);
      function->arguments.push_back(ValueExpression());
      Expect(TokenKind::kFrom);
      function->arguments.push_back(ValueExpression());
      // FOR is optional, so SUBSTRING gets two or three arguments.
      if (Accept(TokenKind::kFor)) function->arguments.push_back(ValueExpression());
      Expect(TokenKind::kRightParenthesis);
      return function;
    }
    case FunctionSyntax::kTrim:
      break;
  }
  // TRIM ( [ ( BOTH | LEADING | TRAILING ) [ string ] FROM ] expression ): the character
  // defaults to a blank and the mode to BOTH.
  Expect(TokenKind::kLeftParenthesis);
  SqlFunction mode = SqlFunction::kTrimBoth;
  std::u16string character = u" ";
  if (At(TokenKind::kBoth) || At(TokenKind::kLeading) || At(TokenKind::kTrailing)) {
    mode = At(TokenKind::kBoth)      ? SqlFunction::kTrimBoth
           : At(TokenKind::kLeading) ? SqlFunction::kTrimLeading
                                     : SqlFunction::kTrimTrailing;
    Next();
    // The string is optional even after a mode, so TRIM(LEADING FROM x) trims blanks.
    if (At(TokenKind::kString)) {
      character = token().Text();
      Next();
    }
    Expect(TokenKind::kFrom);
  }
  auto function = std::make_unique<StdFunction>(mode);
  function->arguments.push_back(ValueExpression());
  // The trim character is always the second argument, after the expression, whichever order it was
  // written in.
  function->arguments.push_back(ConstantExpression(LiteralKind::kString, std::move(character)));
  Expect(TokenKind::kRightParenthesis);
  return function;
}

// A library function takes from its minimum to its maximum number of arguments; one without
// arguments is written without parentheses.
std::unique_ptr<Factor> Grammar::CoreFunctionCall(const LibraryFunction& entry) {
  auto function = std::make_unique<CoreFunction>();
  function->name = token().Text();
  function->identifier_argument = entry.identifier_argument;
  Next();
  // Without "(", or when the function takes no arguments, the call ends after the name, and this
  // is allowed only when no argument is required. A "(" after a zero-argument function is left
  // unread.
  if (!At(TokenKind::kLeftParenthesis) || entry.max_arguments == 0) {
    if (entry.min_arguments > 0) FailExpected(TokenKind::kLeftParenthesis);
    return function;
  }
  Next();
  // A function that takes an identifier argument gets exactly one, stored as a string constant
  // holding the word.
  if (entry.identifier_argument) {
    if (!At(TokenKind::kIdentifier)) FailExpected(TokenKind::kIdentifier);
    function->arguments.push_back(ConstantExpression(LiteralKind::kString, token().Text()));
    Next();
  } else if (!At(TokenKind::kRightParenthesis)) {
    do {
      function->arguments.push_back(ValueExpression());
    } while (static_cast<int>(function->arguments.size()) < entry.max_arguments &&
             Accept(TokenKind::kComma));
  }
  // The count is checked before the ")", so f(1) for a minimum of two reports too few arguments.
  if (static_cast<int>(function->arguments.size()) < entry.min_arguments) Fail(kErrTooFewArguments);
  Expect(TokenKind::kRightParenthesis);
  return function;
}

// A user aggregate has a fixed argument count, and its parentheses are required even when that
// count is zero.
std::unique_ptr<Factor> Grammar::UserAggregateCall(int argument_count) {
  auto function = std::make_unique<UserAggregate>();
  function->name = token().Text();
  Next();
  Expect(TokenKind::kLeftParenthesis);
  Arguments(*function, argument_count);
  Expect(TokenKind::kRightParenthesis);
  return function;
}

}  // namespace db::sql
