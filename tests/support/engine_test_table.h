// The table of the engine's table and crash tests: its columns, and random adds, changes
// and deletes on it.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "db/engine/table.h"
#include "db/slots.h"

namespace test_support {

// The columns by number: Id (AutoInc), Name, Num, Note (memo) and Data (blob).
namespace table_columns {
inline constexpr int kId = 1;
inline constexpr int kName = 2;
inline constexpr int kNum = 3;
inline constexpr int kNote = 4;
inline constexpr int kData = 5;
}  // namespace table_columns

class RandomTableSteps {
 public:
  // Added records get Num values from first_num on.
  RandomTableSteps(unsigned seed, std::int64_t first_num) : random_(seed), next_num_(first_num) {}

  // A number below n.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

  // Adds a record while the table holds fewer than five; otherwise adds, changes or
  // deletes one at random. Every add and change writes memo and blob values.
  void Step(db::engine::Table& table) {
    using namespace table_columns;
    const std::int32_t count = table.RecordCount();
    const int action = count < 5 ? 0 : Pick(3);
    if (action == 0) {
      Buffer buffer(static_cast<std::size_t>(table.record_size()));
      table.InitRecord(buffer);
      db::WriteColumn(*table.Column(kName), buffer, db::Value::String(u"k"));
      db::WriteColumn(*table.Column(kNum), buffer, db::Value::Integer(next_num_++));
      table.AddRecord(buffer, Values('n', {1, 2}));
    } else if (action == 1) {
      const std::int32_t record = 1 + Pick(count);
      Buffer old(static_cast<std::size_t>(table.record_size()));
      table.ReadRecord(record, old);
      Buffer changed = old;
      table.ChangeRecord(record, changed, old, Values('c', Buffer(Pick(3) * 700, 6)));
    } else {
      table.DeleteRecord(1 + Pick(count), {});
    }
  }

 private:
  using Buffer = std::vector<std::uint8_t>;

  db::engine::PendingValues Values(char fill, Buffer data) {
    using namespace table_columns;
    db::engine::PendingValues values;
    values[kNote] =
        Buffer(static_cast<std::size_t>(50 + Pick(900)), static_cast<std::uint8_t>(fill));
    values[kData] = std::move(data);
    return values;
  }

  std::mt19937 random_;
  std::int64_t next_num_;
};

}  // namespace test_support
