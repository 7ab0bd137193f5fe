// A machine that loses power in the middle of a few committed changes, on a directory
// database and on a single-file database, with secure flushing. The changes are recorded
// once (tests/support/power_loss.h); then, for every cut point, the database is rebuilt as
// the device would hold it after a power cut there, opened (which recovers it), checked and
// compared: the table check finds nothing, every change whose commit had returned before
// the cut is there, the change in progress is there whole or not at all, and the table
// takes a new record with memo and blob values (its free lists are sound).
#include "tests/support/power_loss.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/engine/local_session.h"
#include "db/engine/table.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "db/storage/compound_file.h"
#include "db/storage/memo_file.h"
#include "tests/support/engine_test_table.h"
#include "tests/support/scratch_directory.h"

namespace db::engine {
namespace {

using Buffer = std::vector<std::uint8_t>;
using test_support::PowerLoss;
using test_support::PowerLossRecorder;
using namespace test_support::table_columns;

using test_support::Contents;
using test_support::Describe;
using test_support::Large;
using test_support::Model;
using test_support::Row;

Buffer Bytes(std::size_t size, int seed) {
  Buffer bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

class PowerLossTest : public ::testing::TestWithParam<DatabaseKind> {
 protected:
  // The database inside directory.
  std::string Location(const std::string& directory) const {
    return GetParam() == DatabaseKind::kSingleFile ? directory + "/db.vdf" : directory;
  }

  static Table& OpenTable(LocalSession& session, const std::string& location, bool secure = true) {
    ConnectOptions options;
    options.secure_flush = secure;
    if (session.Connect(location, options) != 0) {
      std::string why;
      if (location.ends_with(".vdf")) {
        try {
          storage::CompoundFileIntf probe(location, false, false);
          probe.Open();
          probe.Close();
        } catch (const EngineError& error) {
          why = error.Message();
        }
      }
      throw EngineError(kErrText,
                        "connect: " + session.services().last_error().Message() + " " + why);
    }
    const int relation = session.OpenTable("t");
    if (relation <= 0) {
      throw EngineError(kErrText, "open: " + session.services().last_error().Message());
    }
    return *session.TableAt(relation);
  }

  static std::int32_t RecordOf(Table& table, std::int64_t num) {
    Buffer buffer(static_cast<std::size_t>(table.record_size()));
    for (std::int32_t record = 1; record <= table.RecordCount(); ++record) {
      table.ReadRecord(record, buffer);
      if (ReadColumn(*table.Column(kNum), buffer).integer() == num) return record;
    }
    throw EngineError(kErrText, "no record " + std::to_string(num));
  }

  // Adds or changes the row of num to row, in table and in model.
  static void Put(Table& table, Model& model, std::int64_t num, const Row& row) {
    Buffer buffer(static_cast<std::size_t>(table.record_size()));
    if (model.count(num) == 0) {
      table.InitRecord(buffer);
      WriteColumn(*table.Column(kName), buffer, Value::String(row.name));
      WriteColumn(*table.Column(kNum), buffer, Value::Integer(num));
      table.AddRecord(buffer, Large(row));
    } else {
      const std::int32_t record = RecordOf(table, num);
      table.ReadRecord(record, buffer);
      Buffer changed = buffer;
      WriteColumn(*table.Column(kName), changed, Value::String(row.name));
      table.ChangeRecord(record, changed, buffer, Large(row));
    }
    model[num] = row;
  }

  static void Remove(Table& table, Model& model, std::int64_t num) {
    table.DeleteRecord(RecordOf(table, num), {});
    model.erase(num);
  }

  // Creates table "t" with three rows; answers them.
  Model CreateDatabase(const std::string& directory) {
    std::filesystem::create_directories(directory);
    if (GetParam() == DatabaseKind::kSingleFile) {
      storage::CompoundFileIntf::CreateCompoundFile(Location(directory));
    }
    LocalSession session(1);
    EXPECT_EQ(session.Connect(Location(directory), {}), 0);
    EXPECT_EQ(session.CreateTable("t", test_support::TestTableDefinition()), 0);
    const int relation = session.OpenTable("t");
    Table& table = *session.TableAt(relation);
    table.CreateIndex({"ByName", "Name", false});
    Model model;
    for (std::int64_t num = 1; num <= 3; ++num) {
      Put(table, model, num,
          {u"r" + std::u16string(1, static_cast<char16_t>(u'0' + num)), std::string(300, 'i'),
           Bytes(1000, static_cast<int>(num))});
    }
    session.Disconnect();
    return model;
  }

  // What recovery from one cut must give: states[m] or states[m + 1] when m changes had
  // returned before the cut.
  void ExpectRecovered(const std::string& directory, std::size_t returned,
                       const std::vector<Model>& states) {
    LocalSession session(1);
    Table& table = OpenTable(session, Location(directory), false);
    std::string damage;
    for (const TableCheckFinding& finding : table.Check()) {
      // Blocks a crash left allocated but unreferenced are lost, not damage.
      if (finding.message != storage::MemoFile::kUnusedNotInFreelist) {
        damage += finding.object + ": " + finding.message + "\n";
      }
    }
    EXPECT_EQ(damage, "");
    const Model found = Contents(table);
    const bool whole = found == states[returned] ||
                       (returned + 1 < states.size() && found == states[returned + 1]);
    EXPECT_TRUE(whole) << "found " << Describe(found) << "\nafter " << returned << " changes "
                       << Describe(states[returned]);
    Model after = found;
    Put(table, after, 99, {u"neu", std::string(2000, 'n'), Bytes(9000, 9)});
    EXPECT_EQ(Contents(table), after);
    session.Disconnect();
  }

  // The cut points are rebuilt in memory where there is a file system there: the recovery
  // of each fsyncs what it restores, and the device's durability is what the recorder
  // models anyway.
  static std::filesystem::path ScratchParent() {
    return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                     : std::filesystem::temp_directory_path();
  }

  test_support::ScratchDirectory scratch_{ScratchParent()};
};

TEST_P(PowerLossTest, EveryCutPointRecoversTheCommittedChanges) {
  const std::string directory = scratch_.Join("db");
  std::vector<Model> states = {CreateDatabase(directory)};
  // returned[i]: the changes recorded when change i + 1 had returned.
  std::vector<std::size_t> returned;
  PowerLossRecorder recorder(directory);
  {
    LocalSession session(1);
    Table& table = OpenTable(session, Location(directory));
    Model model = states.back();
    const std::vector<std::function<void()>> changes = {
        [&] {
          ASSERT_EQ(session.StartTransaction(), 0);
          Put(table, model, 10, {u"zehn", std::string(700, 'a'), Bytes(3000, 1)});
          Put(table, model, 1, {u"eins", std::string(1500, 'b'), Bytes(10, 2)});
          ASSERT_EQ(session.Commit(), 0);
        },
        // Outside a transaction a change is committed when it returns.
        [&] {
          Put(table, model, 2, {u"zwei", std::string(900, 'c'), Bytes(5000, 3)});
        },
        [&] {
          ASSERT_EQ(session.StartTransaction(), 0);
          Remove(table, model, 3);
          Put(table, model, 11, {u"elf", std::string(100, 'd'), Bytes(20000, 4)});
          ASSERT_EQ(session.Commit(), 0);
        },
        [&] { Remove(table, model, 10); },
        [&] {
          ASSERT_EQ(session.StartTransaction(), 0);
          Put(table, model, 11, {u"elf", std::string(2500, 'e'), Bytes(500, 5)});
          Put(table, model, 12, {u"zw\u00f6lf", std::string(10, 'f'), Bytes(12000, 6)});
          ASSERT_EQ(session.Commit(), 0);
        },
    };
    for (const auto& change : changes) {
      change();
      returned.push_back(recorder.cut_count());
      states.push_back(model);
    }
    session.Disconnect();
  }
  recorder.Stop();
  const std::size_t cuts = recorder.cut_count();
  ASSERT_GT(cuts, returned.back());

  std::size_t checked = 0;
  for (const PowerLoss loss : {PowerLoss::kUnsynced, PowerLoss::kArbitrarySubset}) {
    std::size_t done = 0;  // changes returned before the cut
    for (std::size_t cut = 0; cut <= cuts; ++cut) {
      const bool return_point = done < returned.size() && returned[done] == cut;
      while (done < returned.size() && returned[done] <= cut) ++done;
      // Without the subset, only an fsync changes what a cut leaves, and only a change's
      // return what must be there: the cuts between them repeat the one before.
      if (loss == PowerLoss::kUnsynced && cut > 0 && cut < cuts && !return_point &&
          !recorder.EndsWithSync(cut)) {
        continue;
      }
      SCOPED_TRACE((loss == PowerLoss::kUnsynced ? "unsynced lost, cut " : "subset kept, cut ") +
                   std::to_string(cut) + " of " + std::to_string(cuts));
      const std::string target = scratch_.Join("cut" + std::to_string(checked++));
      std::filesystem::create_directories(target);
      std::mt19937 random(static_cast<unsigned>(cut));
      recorder.Restore(cut, loss, random, target);
      try {
        ExpectRecovered(target, done, states);
      } catch (const EngineError& error) {
        ADD_FAILURE() << error.Message();
      }
      std::filesystem::remove_all(target);
      if (HasFailure()) return;
    }
  }
}

std::string KindName(const ::testing::TestParamInfo<DatabaseKind>& kind) {
  return kind.param == DatabaseKind::kDirectory ? "Directory" : "SingleFile";
}

INSTANTIATE_TEST_SUITE_P(Databases, PowerLossTest,
                         ::testing::Values(DatabaseKind::kDirectory, DatabaseKind::kSingleFile),
                         KindName);

}  // namespace
}  // namespace db::engine
