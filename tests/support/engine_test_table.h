// The table of the engine's table, crash and power-loss tests: its columns and definition,
// its rows as the tests compare them, and random adds, changes and deletes on it.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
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

// Those columns, Num unique.
inline db::engine::TableDefinition TestTableDefinition() {
  db::engine::TableDefinition definition;
  definition.columns = {{"Id", 9, 1, 0, "", ""},
                        {"Name", 1, 20, 0, "", ""},
                        {"Num", 16, 0, 0, "", ""},
                        {"Note", 7, 0, 0, "", ""},
                        {"Data", 11, 0, 0, "", ""}};
  definition.candidate_keys = {{"", db::CandidateKeyKind::kUnique, {"$Num"}}};
  return definition;
}

// What a row holds besides its RecordId, as the tests compare it.
struct Row {
  std::u16string name;
  std::string note;
  std::vector<std::uint8_t> data;
  friend bool operator==(const Row&, const Row&) = default;
};
using Model = std::map<std::int64_t, Row>;  // by Num

inline void PrintTo(const Row& row, std::ostream* out) {
  *out << std::string(row.name.begin(), row.name.end()) << "/" << row.note.size() << "/"
       << row.data.size();
}

// The rows with their notes, for messages that show what differs.
inline std::string Describe(const Model& model) {
  std::string text;
  for (const auto& [num, row] : model) {
    text += std::to_string(num) + ":" + std::string(row.name.begin(), row.name.end()) + "/" +
            row.note + "/" + std::to_string(row.data.size()) + " ";
  }
  return text;
}

// The memo and blob values of a row, to store with it.
inline db::engine::PendingValues Large(const Row& row) {
  return {{table_columns::kNote, std::vector<std::uint8_t>(row.note.begin(), row.note.end())},
          {table_columns::kData, row.data}};
}

// Every row of the table, read under its read lock.
inline Model Contents(db::engine::Table& table) {
  using namespace table_columns;
  Model model;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
  table.Lock(false);
  for (std::int32_t record = 1; record <= table.RecordCount(); ++record) {
    table.ReadRecord(record, buffer);
    const std::vector<std::uint8_t> note = table.ReadLargeValue(kNote, buffer);
    model[db::ReadColumn(*table.Column(kNum), buffer).integer()] = {
        db::ReadColumn(*table.Column(kName), buffer).string(),
        std::string(note.begin(), note.end()), table.ReadLargeValue(kData, buffer)};
  }
  table.Unlock(false);
  return model;
}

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
