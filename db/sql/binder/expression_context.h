// The tables an SQL expression or condition is bound against and evaluated on: the tables
// of a query by their position in the context (0, 1, … in FROM order), each with its column
// definitions for binding and its current record for evaluation.
//
// Implementations: the query machinery's database context (its accessors' current
// records), RecordContext (one record buffer of a stored table: level-5 SQL defaults and
// checks, SQL cursor filters) and MemoryContext (rows held in memory: tests, fuzzing,
// benchmarks).
//
// Binding resolves a column name over the tables in position order:
//   - qualified ("t.c"): the table whose TableHasName answers for t, then its column c;
//   - unqualified: the one table that has a column of that name.
// The context decides how names compare (the session's exact-names option, its
// collation), and which names a table answers to: its own name, its correlation name, and
// for an alias relation of a query also the name of the table it stands for, so that a
// name found in the session maps to the context table whose column has the same origin.
//
// Invariants:
//  1. FindColumn answers a column number n with 1 <= n, and ColumnValue(position, n) reads
//     that column for as long as the context's table at that position stays the same.
//  2. ColumnValue's result refers to the context's own storage or to scratch; it stays
//     valid until the context moves to another record or scratch changes.
//
// Thread safety: a context belongs to the thread that evaluates with it.
#pragma once

#include <optional>
#include <string_view>

#include "db/column_defs.h"
#include "db/column_types.h"
#include "db/value.h"

namespace db::sql {

// A column as binding sees it.
struct ContextColumn {
  int number = 0;  // 1-based
  ColumnType type = ColumnType::kString;
  bool nullable = true;
  // The column's definition where the context has one (stored tables): an Enum column's
  // value names convert constants compared with it. nullptr otherwise.
  const ColumnDef* definition = nullptr;
};

class ExpressionContext {
 public:
  virtual ~ExpressionContext() = default;

  virtual int TableCount() const = 0;
  // Whether a qualified reference "qualifier.column" may mean the table at position.
  virtual bool TableHasName(int position, std::u16string_view qualifier) const = 0;
  virtual std::optional<ContextColumn> FindColumn(int position, std::u16string_view name) const = 0;
  // The value of a column of the current record of the table at position: NULL when the
  // table stands on no record (the inner side of an outer join without a match). Either a
  // reference into the context's own rows or the value decoded into scratch.
  virtual const Value& ColumnValue(int position, int number, Value& scratch) const = 0;
};

}  // namespace db::sql
