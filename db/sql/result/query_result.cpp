/*
 * Returns a copy of a RowTable's stored row, checked against its 1-based range.
 */
#include "db/sql/result/query_result.h"

#include <string>

#include "db/engine_error.h"

namespace db::sql {

std::vector<Value> RowTable::ReadRow(std::int64_t row) {
  if (row < 1 || row > RowCount()) ThrowEngineError(kErrRecordNotFound, std::to_string(row));
  return rows_[static_cast<std::size_t>(row - 1)];
}

}  // namespace db::sql
