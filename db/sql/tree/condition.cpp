/*
 * Implements child walks and SQL printing for the search-condition nodes: boolean factors with
 * their subquery and full-text forms, AND terms, OR conditions and CASE. A factor's PrintSql
 * chooses its layout from the operator, and the derived factors reuse PrintOperator for the
 * symbol. Terms and conditions join their parts with AND and OR through AppendList.
 */
#include "db/sql/tree/condition.h"

#include "db/sql/tree/sql_text.h"
#include "db/sql/tree/tree.h"

namespace db::sql {

// ---------------------------------------------------------------------------------------
// BooleanFactor

void BooleanFactor::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  // Only fields that are set get visited, in field order, so the same walk works for every
  // operator shape.
  if (left) visit(*left);
  if (right) visit(*right);
  if (upper) visit(*upper);
  for (Owned<Expression>& value : values) visit(*value);
  if (condition) visit(*condition);
}

void BooleanFactor::PrintOperator(std::u16string& out) const {
  switch (op) {
    case PredicateOperator::kEqual:
    // Both operators print as "=", so the text does not distinguish them.
    case PredicateOperator::kEqualNullsEqual:
      out += u"=";
      return;
    case PredicateOperator::kNotEqual:
      out += u"<>";
      return;
    case PredicateOperator::kLess:
      out += u"<";
      return;
    case PredicateOperator::kLessEqual:
      out += u"<=";
      return;
    case PredicateOperator::kGreater:
      out += u">";
      return;
    case PredicateOperator::kGreaterEqual:
      out += u">=";
      return;
    case PredicateOperator::kLike:
      out += u"LIKE";
      return;
    case PredicateOperator::kHas:
      out += u"HAS";
      return;
    case PredicateOperator::kIn:
      out += u"IN";
      return;
    // These operators have their keywords written by PrintSql or by a derived node, so nothing is
    // appended here.
    case PredicateOperator::kCondition:
    case PredicateOperator::kIsNull:
    case PredicateOperator::kIsNotNull:
    case PredicateOperator::kBetween:
    case PredicateOperator::kContains:
    case PredicateOperator::kExists:
      return;
  }
}

void BooleanFactor::PrintSql(std::u16string& out) const {
  // NOT is placed before the whole predicate, so a negated kIsNull prints "NOT x IS NULL".
  if (negated) out += u"NOT ";
  switch (op) {
    case PredicateOperator::kCondition:
      out += u'(';
      condition->PrintSql(out);
      out += u')';
      return;
    case PredicateOperator::kIsNull:
      left->PrintSql(out);
      out += u" IS NULL";
      return;
    case PredicateOperator::kIsNotNull:
      left->PrintSql(out);
      out += u" IS NOT NULL";
      return;
    case PredicateOperator::kIn:
      left->PrintSql(out);
      out += u" IN (";
      AppendList(out, values, u", ");
      out += u')';
      return;
    // right is the first bound and upper the second, as written: x BETWEEN 1 AND 9.
    case PredicateOperator::kBetween:
      left->PrintSql(out);
      out += u" BETWEEN ";
      right->PrintSql(out);
      out += u" AND ";
      upper->PrintSql(out);
      return;
    // This branch handles comparisons, LIKE and HAS as "left op right", e.g. "a <> b". An escape,
    // which only LIKE sets, is printed as a one-character string literal.
    default:
      left->PrintSql(out);
      out += u' ';
      PrintOperator(out);
      out += u' ';
      right->PrintSql(out);
      if (escape) {
        out += u" ESCAPE ";
        AppendStringLiteral(out, std::u16string_view(&*escape, 1));
      }
      return;
  }
}

// ---------------------------------------------------------------------------------------
// SubQueryComparison

void SubQueryComparison::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  // The base factor's fields are visited first, then the subquery.
  BooleanFactor::ForEachChild(visit);
  if (query) visit(*query);
}

void SubQueryComparison::PrintSql(std::u16string& out) const {
  if (negated) out += u"NOT ";
  // EXISTS has no left side, so only the query is printed.
  if (op == PredicateOperator::kExists) {
    out += u"Exists(";
    query->PrintSql(out);
    out += u") ";
    return;
  }
  left->PrintSql(out);
  out += u' ';
  PrintOperator(out);
  // kNone and kSingle add no keyword, giving "x IN (…)" and "x = (…)" respectively; ALL, ANY and
  // SOME come right after the operator.
  switch (quantifier) {
    case Quantifier::kAll:
      out += u" ALL";
      break;
    case Quantifier::kAny:
      out += u" ANY";
      break;
    case Quantifier::kSome:
      out += u" SOME";
      break;
    case Quantifier::kNone:
    case Quantifier::kSingle:
      break;
  }
  out += u" (";
  query->PrintSql(out);
  out += op == PredicateOperator::kIn ? u") " : u")";
}

// ---------------------------------------------------------------------------------------
// FulltextPredicate

void FulltextPredicate::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  if (text) visit(*text);
}

void FulltextPredicate::PrintSql(std::u16string& out) const {
  if (negated) out += u"NOT ";
  out += u"CONTAINS(";
  text->PrintSql(out);
  out += u" IN ";
  // An empty table stands for every table, printed as "*"; otherwise the output is the name
  // followed by ".*".
  if (table.empty()) {
    out += u'*';
  } else {
    AppendName(out, table);
    out += u".*";
  }
  out += u')';
}

// ---------------------------------------------------------------------------------------
// BooleanTerm, SearchCondition

void BooleanTerm::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  for (Owned<BooleanFactor>& factor : factors) visit(*factor);
}

void BooleanTerm::PrintSql(std::u16string& out) const { AppendList(out, factors, u" AND "); }

BooleanFactor* SearchCondition::SingleFactor() const {
  // For "a = 1" this answers the factor; for "a = 1 AND b = 2" or "a = 1 OR b = 2" it answers
  // nullptr.
  if (terms.size() != 1 || terms.front().factors.size() != 1) return nullptr;
  return terms.front().factors.front().get();
}

void SearchCondition::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  for (BooleanTerm& term : terms) visit(term);
}

void SearchCondition::PrintSql(std::u16string& out) const { AppendList(out, terms, u" OR "); }

// ---------------------------------------------------------------------------------------
// CaseOperation

void CaseOperation::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  // Each WHEN condition is visited before its value; an index past the conditions is the ELSE
  // value and is visited alone.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i < conditions.size()) visit(*conditions[i]);
    visit(*values[i]);
  }
}

void CaseOperation::PrintSql(std::u16string& out) const {
  PrintSign(out);
  out += u"CASE";
  // The WHEN pairs are counted from conditions; the extra ELSE value, if any, is values.back().
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    out += u" WHEN ";
    conditions[i]->PrintSql(out);
    out += u" THEN ";
    values[i]->PrintSql(out);
  }
  if (has_else()) {
    out += u" ELSE ";
    values.back()->PrintSql(out);
  }
  out += u" END";
}

}  // namespace db::sql
