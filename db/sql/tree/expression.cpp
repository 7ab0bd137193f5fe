/*
 * Prints expression nodes back as SQL and lets a visitor reach their children. Expression and Term
 * are chains: a first operand followed by (operator, operand) pairs, printed left to right with
 * each operator between its neighbours, so the printed operator order matches the tree. Each
 * Factor subclass prints its sign first through PrintSign, then its body. SingleFactor and
 * PlainColumn recognise the chain that holds just one factor, so an expression like that can be
 * handled as the factor itself.
 */
#include "db/sql/tree/expression.h"

#include <utility>

#include "db/sql/tree/sql_text.h"
#include "db/sql/tree/tree.h"

namespace db::sql {

// ---------------------------------------------------------------------------------------
// Term

Term::Term(Owned<Factor> first_factor) : first(std::move(first_factor)) {}

void Term::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  // Relies on the invariant that every Term has a first factor; first is dereferenced without a
  // check.
  visit(*first);
  for (Operand& operand : rest) visit(*operand.factor);
}

void Term::PrintSql(std::u16string& out) const {
  first->PrintSql(out);
  for (const Operand& operand : rest) {
    // Operators print with a blank on each side, DIV and MOD as words: a * b MOD c prints "a * b
    // MOD c".
    switch (operand.op) {
      case MultiplicativeOperator::kMultiply:
        out += u" * ";
        break;
      case MultiplicativeOperator::kDivide:
        out += u" / ";
        break;
      case MultiplicativeOperator::kDiv:
        out += u" DIV ";
        break;
      case MultiplicativeOperator::kMod:
        out += u" MOD ";
        break;
    }
    operand.factor->PrintSql(out);
  }
}

// ---------------------------------------------------------------------------------------
// Expression

Expression::Expression(Owned<Factor> factor) : first(std::move(factor)) {}

Factor* Expression::SingleFactor() const {
  // The expression is one factor only when both chains are empty: no further term, and no further
  // factor in the first term. For a + b or a * b this returns nullptr.
  if (!rest.empty() || !first.rest.empty()) return nullptr;
  return first.first.get();
}

ColumnFactor* Expression::PlainColumn() const {
  auto* column = dynamic_cast<ColumnFactor*>(SingleFactor());
  // The dynamic_cast yields nullptr for any non-column factor and for a nullptr argument; a signed
  // column such as -a is rejected as well.
  if (column == nullptr || column->sign != Sign::kNone) return nullptr;
  return column;
}

void Expression::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  // first and each rest operand's term are Terms held by value, so they are visited directly,
  // without dereferencing.
  visit(first);
  for (Operand& operand : rest) visit(operand.term);
}

void Expression::PrintSql(std::u16string& out) const {
  first.PrintSql(out);
  for (const Operand& operand : rest) {
    // Only kAdd and kSubtract exist, so anything other than kAdd prints as " - "; a "||" parsed as
    // kAdd prints back as " + ".
    out += operand.op == AdditiveOperator::kAdd ? u" + " : u" - ";
    operand.term.PrintSql(out);
  }
}

// ---------------------------------------------------------------------------------------
// Factors

void Factor::PrintSign(std::u16string& out) const {
  // kNone prints nothing; otherwise the sign goes right before the factor's body, as in "-(a + b)"
  // or "-:p".
  if (sign == Sign::kMinus) out += u'-';
  if (sign == Sign::kPlus) out += u'+';
}

ConstantFactor::ConstantFactor(LiteralKind literal_kind, std::u16string literal_text,
                               std::optional<Value> literal_value)
    : literal(literal_kind), text(std::move(literal_text)), value(std::move(literal_value)) {}

void ConstantFactor::ForEachChild(const std::function<void(SyntaxNode&)>&) {}

void ConstantFactor::PrintSql(std::u16string& out) const {
  PrintSign(out);
  // String and typed literals are quoted again through AppendStringLiteral; every other kind
  // prints its stored text as it stands.
  switch (literal) {
    case LiteralKind::kString:
      AppendStringLiteral(out, text);
      return;
    case LiteralKind::kTypedDate:
      out += u"DATE ";
      AppendStringLiteral(out, text);
      return;
    case LiteralKind::kTypedTime:
      out += u"TIME ";
      AppendStringLiteral(out, text);
      return;
    case LiteralKind::kTypedTimeStamp:
      out += u"TIMESTAMP ";
      AppendStringLiteral(out, text);
      return;
    case LiteralKind::kInteger:
    case LiteralKind::kFloat:
    case LiteralKind::kDate:
    case LiteralKind::kTime:
    case LiteralKind::kTimeStamp:
    case LiteralKind::kTrue:
    case LiteralKind::kFalse:
    case LiteralKind::kNull:
      out += text;
      return;
  }
}

ColumnFactor::ColumnFactor(std::u16string table_name, std::u16string column_name, bool quoted_name)
    : table(std::move(table_name)), column(std::move(column_name)), quoted(quoted_name) {}

std::u16string ColumnFactor::ReferenceText() const {
  // The names are joined raw, without the quoting that PrintSql applies.
  if (table.empty()) return column;
  return table + u'.' + column;
}

void ColumnFactor::ForEachChild(const std::function<void(SyntaxNode&)>&) {}

void ColumnFactor::PrintSql(std::u16string& out) const {
  PrintSign(out);
  if (table.empty()) {
    // quoted applies to the first name written: the column when unqualified, else the table; a
    // column after the dot always goes through AppendName.
    AppendColumnName(out, column, quoted);
    return;
  }
  AppendColumnName(out, table, quoted);
  out += u'.';
  AppendName(out, column);
}

ParameterFactor::ParameterFactor(std::u16string parameter_name) : name(std::move(parameter_name)) {}

void ParameterFactor::ForEachChild(const std::function<void(SyntaxNode&)>&) {}

void ParameterFactor::PrintSql(std::u16string& out) const {
  PrintSign(out);
  // Prints ":" and then the stored name, with no quoting.
  out += u':';
  out += name;
}

ParenthesisedFactor::ParenthesisedFactor(Owned<Expression> inner) : expression(std::move(inner)) {}

void ParenthesisedFactor::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  visit(*expression);
}

void ParenthesisedFactor::PrintSql(std::u16string& out) const {
  PrintSign(out);
  out += u'(';
  expression->PrintSql(out);
  out += u')';
}

}  // namespace db::sql
