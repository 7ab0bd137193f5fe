// Which files a table's flushes fsync with secure flushing: a file that nothing was written
// to since its last fsync is not synced, and a directory whose entries were made durable
// is not synced again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/engine/table.h"
#include "db/slots.h"
#include "db/storage/file_system.h"
#include "platform/file.h"
#include "tests/support/engine_test_table.h"
#include "tests/support/scratch_directory.h"

namespace db::engine {
namespace {

using namespace test_support::table_columns;
using test_support::Large;
using test_support::Row;

// The fsyncs that the thread which installed it made, of files by their last name and of
// directories under "<directory>": background threads commit on their own schedule.
class SyncCounts : public platform::FileChangeObserver {
 public:
  SyncCounts() { platform::SetFileChangeObserver(this); }
  ~SyncCounts() override { platform::SetFileChangeObserver(nullptr); }
  SyncCounts(const SyncCounts&) = delete;
  SyncCounts& operator=(const SyncCounts&) = delete;

  std::map<std::string, int> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(syncs_, {});
  }

  void Opened(int fd, const std::string& path, bool) override {
    std::lock_guard lock(mutex_);
    names_[fd] = std::filesystem::path(path).filename().string();
  }
  void Closing(int) override {}
  void Written(int, std::uint64_t, const void*, std::size_t) override {}
  void Truncated(int, std::uint64_t) override {}
  void Synced(int fd) override {
    std::lock_guard lock(mutex_);
    if (std::this_thread::get_id() == thread_) ++syncs_[names_[fd]];
  }
  void Deleted(const std::string&) override {}
  void Renamed(const std::string&, const std::string&) override {}
  void DirectorySynced(const std::string&) override {
    std::lock_guard lock(mutex_);
    if (std::this_thread::get_id() == thread_) ++syncs_["<directory>"];
  }

 private:
  const std::thread::id thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::map<int, std::string> names_;
  std::map<std::string, int> syncs_;
};

void Add(Table& table, std::int64_t num, const Row& row) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
  table.InitRecord(buffer);
  WriteColumn(*table.Column(kName), buffer, Value::String(row.name));
  WriteColumn(*table.Column(kNum), buffer, Value::Integer(num));
  table.AddRecord(buffer, Large(row));
}

struct FlushCase {
  const char* name;
  // Runs on table "t" (index "ByName" on Name, four rows, its redo log left from the last
  // change as a session leaves it until the table is idle).
  std::function<void(Table&)> action;
  // The fsyncs of the action by file, none left out.
  std::map<std::string, int> syncs;
};

class TableFlushTest : public ::testing::TestWithParam<FlushCase> {
 protected:
  test_support::ScratchDirectory scratch_;
};

TEST_P(TableFlushTest, SyncsOnlyWhatTheChangeNeeds) {
  const FlushCase& test = GetParam();
  SyncCounts counts;
  storage::OSFileSystem file_system(scratch_.path());
  Table::Create(file_system, "t.dat", test_support::TestTableDefinition());
  TableOptions options;
  options.secure_flush = true;
  TableHooks hooks;
  hooks.lock_released = [](Table&) {};
  Table table(file_system, "t.dat", options, hooks);
  table.Open();
  table.CreateIndex({"ByName", "Name", false});
  for (std::int64_t num = 1; num <= 4; ++num) {
    Add(table, num, {u"r", std::string(300, 'n'), std::vector<std::uint8_t>(900, 1)});
  }
  counts.Take();
  test.action(table);
  EXPECT_EQ(counts.Take(), test.syncs);
}

const FlushCase kFlushCases[] = {
    {"ReadAndCloseSyncNothing",
     [](Table& table) {
       table.ReleaseIdleLock(std::chrono::milliseconds(0));
       test_support::Contents(table);
       table.Close();
     },
     {}},
    // The files the change wrote, the log for its entries and once emptied; no directory,
    // memo or blob file.
    {"ChangeWithoutValuesLeavesMemoAndBlobFiles",
     [](Table& table) {
       Add(table, 10, {u"zehn", "", {}});
     },
     {{"t!ByName.ind", 1},
      {"t!sys_Inr.ind", 1},
      {"t!sys_Unique0.ind", 1},
      {"t.dat", 2},
      {"t.tra", 2}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, TableFlushTest, ::testing::ValuesIn(kFlushCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace db::engine
