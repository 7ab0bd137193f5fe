// Query expressions of the statement tree: set operations over terms, the primitives they
// combine (TABLE name, a query in parentheses, a SELECT), the SELECT with its select list,
// FROM list of table references and joins, and its clauses, and the sort specifications of
// ORDER BY and CREATE INDEX.
//
// Nodes are records with public fields; see expression.h.
//
// Set operations nest to the right, as written: a UNION b EXCEPT c is a UNION (b EXCEPT c),
// and INTERSECT binds tighter than UNION and EXCEPT. Joins nest to the left: in a JOIN b ON c
// JOIN d ON e, a and b are joined first.
//
// Invariants:
//  1. A TableExpression has a set operator exactly when it has a rest; likewise a TableTerm
//     has a next term exactly when it is an INTERSECT.
//  2. A TableSimplePrimitive names a table (TABLE name) or holds a query in parentheses,
//     never both.
//  3. A SelectElement of kind kAllColumns has neither table nor expression, kAllOfTable a
//     table and no expression, kExpression an expression and no table.
//  4. A TableReference is joined (left, right, ON condition and a join kind 1 to 4) or names
//     a table (with its correlation name: the alias, else the table name), never both.
//  5. SELECT's top is 0 (none) or positive.
//
// Thread safety: see node.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sql/tree/condition.h"
#include "db/sql/tree/expression.h"
#include "db/sql/tree/node.h"

namespace db::sql {

class TableTerm;
class TablePrimitive;

enum class SetOperator : std::uint8_t { kNone, kUnion, kExcept };

// The CORRESPONDING part of a set operation: absent, CORRESPONDING alone (an empty list), or
// CORRESPONDING BY the listed columns.
using CorrespondingColumns = std::optional<std::vector<std::u16string>>;

// A term [ ( UNION | EXCEPT ) [ ALL ] [ CORRESPONDING … ] rest ].
class TableExpression final : public NodeOf<TableExpression> {
 public:
  Owned<TableTerm> term;
  SetOperator op = SetOperator::kNone;
  bool all = false;
  CorrespondingColumns corresponding;
  Owned<TableExpression> rest;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const TableExpression&, const TableExpression&) = default;
};

// A primitive [ INTERSECT [ ALL ] [ CORRESPONDING … ] next ].
class TableTerm final : public NodeOf<TableTerm> {
 public:
  Owned<TablePrimitive> primitive;
  bool all = false;
  CorrespondingColumns corresponding;
  Owned<TableTerm> next;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const TableTerm&, const TableTerm&) = default;
};

// The base of the primitives of a query expression.
class TablePrimitive : public SyntaxNode {
 public:
  // TABLE name: the table; after preparation splits a subquery off: the name of the
  // sub-command's result. Empty for a SELECT and a query in parentheses.
  std::u16string name;

  friend bool operator==(const TablePrimitive&, const TablePrimitive&) = default;
};

// TABLE name, or ( query-expression ).
class TableSimplePrimitive final : public NodeOf<TableSimplePrimitive, TablePrimitive> {
 public:
  Owned<TableExpression> query;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const TableSimplePrimitive&, const TableSimplePrimitive&) = default;
};

enum class SelectElementKind : std::uint8_t {
  kAllColumns,  // *
  kAllOfTable,  // table.*
  kExpression,  // expression [ [ AS ] alias ]
};

class SelectElement final : public NodeOf<SelectElement> {
 public:
  SelectElementKind kind = SelectElementKind::kAllColumns;
  std::u16string table;
  Owned<Expression> expression;
  std::u16string alias;  // parts of a dotted alias joined with "."; empty when none

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const SelectElement&, const SelectElement&) = default;
};

// The join kinds; 0 is the cross product of comma-separated FROM entries.
enum class JoinKind : std::uint8_t { kCross = 0, kInner = 1, kLeft = 2, kRight = 3, kFull = 4 };

class TableReference final : public NodeOf<TableReference> {
 public:
  std::u16string table;
  std::u16string correlation;  // the alias, else the table name
  bool joined = false;
  JoinKind join = JoinKind::kCross;
  Owned<TableReference> left;
  Owned<TableReference> right;
  Owned<SearchCondition> on;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const TableReference&, const TableReference&) = default;
};

// A column of ORDER BY or CREATE INDEX: a column name, optionally qualified ("t.c"), or a
// column number, as written.
class SortSpecification final : public NodeOf<SortSpecification> {
 public:
  std::u16string column;
  bool ascending = true;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const SortSpecification&, const SortSpecification&) = default;
};

class SelectExpression final : public NodeOf<SelectExpression, TablePrimitive> {
 public:
  std::int64_t top = 0;
  bool distinct = false;
  std::vector<SelectElement> elements;
  std::vector<TableReference> from;
  Owned<SearchCondition> where;
  std::vector<Owned<Expression>> group_by;
  Owned<Expression> raster_from;  // RASTER FROM … TO … STEP …: all three or none
  Owned<Expression> raster_to;
  Owned<Expression> raster_step;
  Owned<SearchCondition> having;
  std::vector<SortSpecification> order_by;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const SelectExpression&, const SelectExpression&) = default;
};

}  // namespace db::sql
