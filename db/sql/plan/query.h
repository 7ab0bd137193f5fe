// The query command's machinery: a query expression (a SELECT, a set operation over
// queries, TABLE name, a query in parentheses) prepared against the session into a Query
// whose Execute recomputes its result relation (db/sql/result).
//
//   QueryEnvironment environment{session, &parameters};
//   std::unique_ptr<Query> query = PrepareQuery(*tree.expression, environment);
//   query->Execute();                        // again for every execution
//   for (n = 1 .. query->result().RowCount()) query->result().ReadRow(n);
//   query.reset(); environment.CloseOpenedTables();
//
// Preparation opens the tables (a table not yet open in the session is opened and closed
// again by CloseOpenedTables), builds the result columns, binds the select list (string
// comparisons without letter case) and the conditions (with it), prepares every subquery
// of WHERE and HAVING as a query of its own over a context that has this query's context
// behind its own tables, and builds the plan. A subquery that reads no column of an
// enclosing query is computed once per execution; a correlated one again whenever one of
// the enclosing columns it reads has changed since it was last computed.
//
// Errors raise EngineError: 50 unknown names (t.*, ORDER BY), 58 unknown tables, 172 a
// non-aggregate element that is no GROUP BY expression, 57 and 44 set operations whose
// columns do not fit, the binder's and the evaluator's errors, the sorter's file errors.
//
// Invariants:
//  1. A query's result relation and plan belong to it and live as long as it does; the
//     tables it reads stay open while it lives.
//  2. relations_used() holds the relation numbers of every table the query and its
//     subqueries read.
//
// Thread safety: the session's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/engine/local_session.h"
#include "db/sql/binder/binder.h"
#include "db/sql/binder/parameter_list.h"
#include "db/sql/plan/query_context.h"
#include "db/sql/result/query_result.h"
#include "db/sql/tree/query.h"

namespace db::sql {

// What the queries of one statement share.
class QueryEnvironment {
 public:
  QueryEnvironment(engine::LocalSession& session, ParameterList* parameters);
  ~QueryEnvironment();
  QueryEnvironment(const QueryEnvironment&) = delete;
  QueryEnvironment& operator=(const QueryEnvironment&) = delete;

  engine::LocalSession& session() const { return session_; }
  ParameterList* parameters() const { return parameters_; }
  VariableSlots variables() { return variables_.Slots(); }

  // The relation number of the open table of that name, opening it when it is not open
  // yet; raises the table's error, 58 when it does not exist.
  int OpenTable(const std::u16string& name);
  // The alias relation name of a FROM entry: "AliasFor" + table name, made unique within the
  // statement; the same for the same entry.
  const std::u16string& AliasName(const TableReference& reference);
  // Closes the tables OpenTable opened; the queries over them must be gone.
  void CloseOpenedTables();

 private:
  engine::LocalSession& session_;
  ParameterList* parameters_;
  SessionVariableSlots variables_;
  std::vector<int> opened_;
  std::map<const TableReference*, std::u16string> aliases_;
};

class Query {
 public:
  virtual ~Query() = default;

  // Recomputes the result. row_limit > 0: the result may stop after that many rows (the
  // caller needs no more, as EXISTS does).
  virtual void Execute(std::int64_t row_limit = 0) = 0;
  virtual QueryResult& result() = 0;
  virtual const std::vector<ResultColumn>& columns() const = 0;
  // Adds the relation numbers the query reads.
  virtual void CollectRelations(std::set<int>& relations) const = 0;
  // The enclosing query's columns the query reads: (position, column number) pairs of the
  // enclosing context.
  virtual void CollectOuterReferences(std::vector<QueryContext::OuterReference>& out) const = 0;
};

// outer: the enclosing query's context for a subquery, nullptr at the top.
std::unique_ptr<Query> PrepareQuery(TableExpression& expression, QueryEnvironment& environment,
                                    const QueryContext* outer = nullptr);

}  // namespace db::sql
