// The records a cursor shows, for tests that compare a cursor's order with the expected one.
#pragma once

#include <cstdint>
#include <vector>

#include "db/engine/cursor.h"

namespace db::engine {

// The record numbers of the cursor's access order, from First to the end; the cursor then
// stands behind its last record.
inline std::vector<std::int32_t> ShownRecords(Cursor& cursor) {
  std::vector<std::int32_t> records;
  Accessor& accessor = cursor.accessor();
  for (int result = accessor.First(); result == 0; result = accessor.Next()) {
    records.push_back(accessor.current_record());
  }
  return records;
}

}  // namespace db::engine
