// The relations a query delivers its rows in: the columns of a result, and the interface every
// result offers its reader (the statement, an INSERT fed by a query, the hidden query of an
// UPDATE or DELETE, a subquery's predicate). A SELECT's result is a key set (key_set.h):
// record numbers, values computed when a row is read (or, sorted and read-only, carried).
// Grouped, DISTINCT and set-operation results are rows of values held by a RowTable
// ("GroupResultSet", "SetOpResult").
//
// Invariants:
//  1. Every row read has exactly one value per column.
//  2. Rows are numbered 1 to RowCount(), in the result's order.
//
// Thread safety: a result belongs to its query's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/column_types.h"
#include "db/value.h"

namespace db::sql {

struct ResultColumn {
  std::u16string name;
  ColumnType type = ColumnType::kSmallInt;
  int size = 0;  // string length or precision where the type has one
  // An Enum's value names joined by ",", when the column is a table's Enum column: its values
  // are ordinals, and only the names make them readable.
  std::string type_text;
};

// The names of the temporary relations of a query.
inline constexpr char kSimpleResultSetName[] = "SimpleResultSet";
inline constexpr char kGroupResultSetName[] = "GroupResultSet";
inline constexpr char kSetOpResultName[] = "SetOpResult";
inline constexpr char kKeySetResultName[] = "KeySetResult";

class QueryResult {
 public:
  virtual ~QueryResult() = default;

  virtual const std::string& name() const = 0;
  virtual const std::vector<ResultColumn>& columns() const = 0;
  virtual std::int64_t RowCount() const = 0;
  // The values of row n (1-based); n outside the rows raises kErrRecordNotFound.
  virtual std::vector<Value> ReadRow(std::int64_t row) = 0;
};

// Rows of values in the order they were written.
class RowTable final : public QueryResult {
 public:
  RowTable(std::string name, std::vector<ResultColumn> columns)
      : name_(std::move(name)), columns_(std::move(columns)) {}

  const std::string& name() const override { return name_; }
  const std::vector<ResultColumn>& columns() const override { return columns_; }
  std::int64_t RowCount() const override { return static_cast<std::int64_t>(rows_.size()); }
  std::vector<Value> ReadRow(std::int64_t row) override;

  void Clear() { rows_.clear(); }
  void Append(std::vector<Value> row) { rows_.push_back(std::move(row)); }
  std::vector<std::vector<Value>>& rows() { return rows_; }

 private:
  std::string name_;
  std::vector<ResultColumn> columns_;
  std::vector<std::vector<Value>> rows_;
};

}  // namespace db::sql
