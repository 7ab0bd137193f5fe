// The command nodes of the statement tree for queries and the data-changing statements:
// the command base, the query (SELECT, set operations, TABLE), INSERT, UPDATE and DELETE.
// The table-definition commands are in definition_command.h.
//
// Nodes are records with public fields; see expression.h. The executable commands wrap
// these trees; what they attach when they prepare (context, result relation, hidden
// queries) lives with them.
//
// Invariants:
//  1. A query's table is empty; every other command names its target table.
//  2. INSERT: every column is a plain column reference; with a column list there are at
//     most as many values as columns; a query source and a value list exclude each other.
//  3. UPDATE: set_columns and set_values have the same length, and every set column is a
//     plain column reference.
//
// Thread safety: see node.h.
#pragma once

#include <string>
#include <vector>

#include "db/sql/tree/condition.h"
#include "db/sql/tree/expression.h"
#include "db/sql/tree/node.h"
#include "db/sql/tree/query.h"

namespace db::sql {

class SqlCommand : public SyntaxNode {
 public:
  std::u16string table;  // the target table; empty for queries
  bool bound = false;    // binding: set once the command's conditions are bound

  // The names of the tables the command uses, each in double quotes, separated by ",": the
  // target table, then every table a FROM list or TABLE names, each name once (letter case
  // ignored), in the order written.
  std::u16string TableListText() const;

  friend bool operator==(const SqlCommand&, const SqlCommand&) = default;
};

class SqlQuery final : public NodeOf<SqlQuery, SqlCommand> {
 public:
  Owned<TableExpression> expression;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const SqlQuery&, const SqlQuery&) = default;
};

// INSERT INTO table [ ( columns ) ] ( VALUES ( values ) | query )
class SqlInsertCommand final : public NodeOf<SqlInsertCommand, SqlCommand> {
 public:
  std::vector<Owned<Expression>> columns;  // empty when no column list was given
  std::vector<Owned<Expression>> values;
  Owned<TableExpression> source;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const SqlInsertCommand&, const SqlInsertCommand&) = default;
};

// UPDATE table SET column = value { , column = value } [ WHERE condition ]
class SqlUpdateCommand final : public NodeOf<SqlUpdateCommand, SqlCommand> {
 public:
  std::vector<Owned<Expression>> set_columns;
  std::vector<Owned<Expression>> set_values;
  Owned<SearchCondition> where;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const SqlUpdateCommand&, const SqlUpdateCommand&) = default;
};

// DELETE FROM table [ WHERE condition ]
class SqlDeleteCommand final : public NodeOf<SqlDeleteCommand, SqlCommand> {
 public:
  Owned<SearchCondition> where;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const SqlDeleteCommand&, const SqlDeleteCommand&) = default;
};

}  // namespace db::sql
