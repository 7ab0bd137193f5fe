// The stored relation a cursor on a query's result stands on, and whether rows can be
// changed through it. Decided here once for every reader of a statement's result:
//
//   live       a SELECT of one table whose result columns are that table's columns, in
//              table order and under their own names (SELECT *, TABLE name, or such a
//              list), without grouping or DISTINCT: the relation is the table itself, and
//              the result's rows are its records (records(), in the result's order, ORDER
//              BY and TOP included). The table's access flags hold, so rows can be
//              appended, edited and deleted where the table allows it.
//   temporary  any other result (joins, computed columns, grouped, DISTINCT and set
//              operations): its rows are copied, in the result's order, into a table of
//              their own, opened exclusively, whose access rights are taken away once the
//              rows are in (read-only). The table lives on the session's file system in
//              memory (Services::NewMemoryName), so a result costs no file; only rows
//              beyond the session's sort budget go to a table file in its private
//              directory. The table is deleted when the relation goes.
//
// The relation outlives the statement whose result it shows: a live relation holds a use
// of its table (table_uses.h), so unpreparing or freeing the statement does not close the
// table under the cursor; the use goes with the relation.
//
// Callers: the call interface, on the session's thread. A cursor standing on the relation
// must be destroyed before the relation is.
//
// Invariants:
//  1. relation() is an open table of the session for as long as the relation lives.
//  2. kind() is kTemporary exactly when temporary_name_ is not empty; records() is empty
//     for a temporary relation (its rows are its records in natural order).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/engine/cursor.h"
#include "db/engine/local_session.h"
#include "db/sql/plan/query.h"

namespace db::sql {

enum class ResultRelationKind : std::uint8_t { kLive, kTemporary };

class ResultRelation {
  struct Token {};  // construction only through Open

 public:
  // The relation of query's current result. Raises EngineError (the temporary table's
  // creation, open and writes, the result's reads).
  static std::unique_ptr<ResultRelation> Open(engine::LocalSession& session, Query& query);
  ResultRelation(engine::LocalSession& session, ResultRelationKind kind, Token);
  ~ResultRelation();
  ResultRelation(const ResultRelation&) = delete;
  ResultRelation& operator=(const ResultRelation&) = delete;

  ResultRelationKind kind() const { return kind_; }
  int relation() const { return relation_; }
  const std::vector<std::int32_t>& records() const { return records_; }

  // Puts a cursor on the relation in the result's order: a live relation's cursor shows
  // records() as its selection.
  void Show(engine::Cursor& cursor) const;
  // After a record was appended through the cursor: a live result shows it from now on,
  // after its other rows, and the cursor stays on it.
  void FollowAppend(engine::Cursor& cursor) const;

 private:
  void OpenLive(int relation, const std::vector<std::int32_t>& records);
  void OpenTemporary(QueryResult& result);

  engine::LocalSession& session_;
  const ResultRelationKind kind_;
  int relation_ = 0;
  std::vector<std::int32_t> records_;
  std::set<int> held_;          // live: the table use
  std::string temporary_name_;  // temporary: the table's file name, without extension
};

}  // namespace db::sql
