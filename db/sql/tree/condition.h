// Search conditions of the statement tree: an OR chain of AND chains of boolean factors, the
// factors (comparisons, BETWEEN, IN, LIKE, HAS, IS NULL, a parenthesised condition), the
// factors that hold a subquery (EXISTS, IN, ALL, ANY, SOME, a single-value comparison) or a
// full-text search (CONTAINS), and the CASE operation, which is a factor of expressions but
// made of conditions.
//
// Nodes are records with public fields; see expression.h.
//
// Invariants:
//  1. A SearchCondition has at least one term and a BooleanTerm at least one factor.
//  2. A BooleanFactor's fields follow its operator: kCondition has only condition; IS NULL
//     and IS NOT NULL only left; kIn (value list) left and values; kBetween left, right
//     (the first bound) and upper (the second); the comparisons left and right; LIKE
//     optionally an escape. SubQueryComparison (EXISTS, IN, the quantified and single-value
//     comparisons) has a query and no right side; EXISTS has no left side either.
//     FulltextPredicate has only text and table.
//  3. A CaseOperation has as many values as conditions, or one more (the ELSE value).
//
// Thread safety: see node.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sql/tree/expression.h"
#include "db/sql/tree/node.h"

namespace db::sql {

class SearchCondition;
class TableExpression;

// The operator of a boolean factor; the numbers are the dialect's operator codes.
enum class PredicateOperator : std::uint8_t {
  kCondition = 0,  // a parenthesised search condition
  kIsNull = 1,
  kIsNotNull = 2,
  kEqual = 3,
  kEqualNullsEqual = 4,  // "=" in which two NULLs are equal; grouping and joins only
  kNotEqual = 5,
  kLess = 6,
  kLessEqual = 7,
  kGreater = 8,
  kGreaterEqual = 9,
  kIn = 10,
  kBetween = 11,
  kLike = 12,
  kHas = 13,
  kContains = 14,
  kExists = 16,
};

class BooleanFactor : public NodeOf<BooleanFactor> {
 public:
  bool negated = false;  // NOT
  PredicateOperator op = PredicateOperator::kCondition;
  Owned<Expression> left;
  Owned<Expression> right;                // BETWEEN: the first bound written
  Owned<Expression> upper;                // BETWEEN: the second bound written
  std::vector<Owned<Expression>> values;  // IN with a value list
  Owned<SearchCondition> condition;       // kCondition
  std::optional<char16_t> escape;         // LIKE … ESCAPE 'c'

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const BooleanFactor&, const BooleanFactor&) = default;

 protected:
  void PrintOperator(std::u16string& out) const;
};

// How a comparison uses the rows of its subquery.
enum class Quantifier : std::uint8_t {
  kNone,    // EXISTS, IN
  kAll,     // holds for all rows
  kAny,     // holds for at least one row
  kSome,    // as kAny
  kSingle,  // x op (SELECT …): compares with the subquery's one value
};

class SubQueryComparison final : public NodeOf<SubQueryComparison, BooleanFactor> {
 public:
  Owned<TableExpression> query;
  Quantifier quantifier = Quantifier::kNone;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const SubQueryComparison&, const SubQueryComparison&) = default;
};

// CONTAINS ( text IN * ) or CONTAINS ( text IN table.* ).
class FulltextPredicate final : public NodeOf<FulltextPredicate, BooleanFactor> {
 public:
  Owned<Expression> text;  // a string constant or a parameter
  std::u16string table;    // empty for "*"

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const FulltextPredicate&, const FulltextPredicate&) = default;
};

// Boolean factors joined by AND.
class BooleanTerm final : public NodeOf<BooleanTerm> {
 public:
  std::vector<Owned<BooleanFactor>> factors;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const BooleanTerm&, const BooleanTerm&) = default;
};

// Boolean terms joined by OR.
class SearchCondition final : public NodeOf<SearchCondition> {
 public:
  std::vector<BooleanTerm> terms;

  // The one factor of a condition of one term of one factor; else nullptr.
  BooleanFactor* SingleFactor() const;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const SearchCondition&, const SearchCondition&) = default;
};

// CASE WHEN condition THEN value … [ ELSE value ] END. The form CASE x WHEN v THEN … is kept
// as the conditions x = v.
class CaseOperation final : public NodeOf<CaseOperation, Factor> {
 public:
  std::vector<Owned<SearchCondition>> conditions;
  std::vector<Owned<Expression>> values;  // one more than conditions with ELSE

  bool has_else() const { return values.size() > conditions.size(); }

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const CaseOperation&, const CaseOperation&) = default;
};

}  // namespace db::sql
