#include "db/storage/redo_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/engine_error.h"
#include "tests/support/scratch_directory.h"

namespace db::storage {
namespace {

using test_support::ScratchDirectory;

constexpr int kRecordSize = 6;

class RedoLogTest : public ::testing::Test {
 protected:
  RedoLog MakeLog() {
    return RedoLog(file_system_, kRecordSize, LockFileNaming::kStandard, "kunden");
  }

  ScratchDirectory dir_;
  OSFileSystem file_system_{dir_.path()};
};

TEST_F(RedoLogTest, ChangesReadBackNewestFirstWithTheirColumnTexts) {
  const std::vector<std::uint8_t> modified = {1, 2, 3, 4, 5, 6};
  const std::vector<std::uint8_t> deleted = {9, 8, 7, 6, 5, 4};
  {
    RedoLog log = MakeLog();
    log.Start();
    log.LogAppended(5);
    const std::vector<RedoColumnText> modified_texts = {
        {3, "alter Text", u""}, {4, "ignored", u"breit \u00e4"}, {0, "not logged", u""}};
    log.LogModified(2, modified, modified_texts);
    const std::vector<RedoColumnText> deleted_texts = {{3, "", u""}};
    log.LogDeleted(7, deleted, deleted_texts);
    log.LogAppended(8);
  }
  RedoLog log = MakeLog();
  ASSERT_TRUE(log.Resume());

  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.entry_kind(), RedoEntryKind::kAppended);
  EXPECT_EQ(log.entry_number(), 8);
  EXPECT_TRUE(log.texts().empty());

  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.entry_kind(), RedoEntryKind::kDeleted);
  EXPECT_EQ(log.entry_number(), 7);
  EXPECT_EQ(std::vector<std::uint8_t>(log.record().begin(), log.record().end()), deleted);
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_EQ(log.texts().at(3), (RedoColumnText{3, "", u""}));

  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.entry_kind(), RedoEntryKind::kModified);
  EXPECT_EQ(log.entry_number(), 2);
  EXPECT_EQ(std::vector<std::uint8_t>(log.record().begin(), log.record().end()), modified);
  ASSERT_EQ(log.texts().size(), 2u);
  EXPECT_EQ(log.texts().at(3), (RedoColumnText{3, "alter Text", u""}));
  EXPECT_EQ(log.texts().at(4), (RedoColumnText{4, "", u"breit \u00e4"}));

  ASSERT_TRUE(log.ReadPrevious());
  EXPECT_EQ(log.entry_kind(), RedoEntryKind::kAppended);
  EXPECT_EQ(log.entry_number(), 5);
  EXPECT_FALSE(log.ReadPrevious());

  log.Remove();
  EXPECT_FALSE(dir_.Exists("kunden.tra"));
}

TEST_F(RedoLogTest, BytesFollowTheLayout) {
  RedoLog log(file_system_, 2, LockFileNaming::kAlternative, "kunden");
  log.Start();
  log.LogAppended(5);
  const std::vector<std::uint8_t> before = {0xAA, 0xBB};
  const std::vector<RedoColumnText> texts = {{3, "", u"\u20ac"}, {4, "hi", u""}};
  log.LogModified(-2, before, texts);
  // Entries wait in memory until the table writes the log out ahead of its own flush.
  EXPECT_EQ(dir_.ReadBytes("kunden.rtr").size(), 8u);
  EXPECT_EQ(log.end(), 8 + 9 + 11 + 11 + 11);
  log.WriteOut();
  const std::vector<std::uint8_t> expected = {
      0xB0, 0xC0, 0xD0, 0xE0, 0,    0,    0,    0,           // header
      0,    5,    0,    0,    0,    5,    0,    0, 0,        // appended 5
      1,    0xFE, 0xFF, 0xFF, 0xFF, 0xAA, 0xBB, 7, 0, 0, 0,  // modified -2
      4,    3,    0,    0,    0,    0xAC, 0x20, 7, 0, 0, 0,  // wide text of column 3
      3,    4,    0,    0,    0,    'h',  'i',  7, 0, 0, 0,  // ansi text of column 4
  };
  EXPECT_EQ(dir_.ReadBytes("kunden.rtr"), expected);
}

TEST_F(RedoLogTest, ResumeRefusesForeignOrMissingLogs) {
  EXPECT_FALSE(MakeLog().Resume());
  dir_.WriteFile("kunden.tra", std::string("\xB0\xC0\xD0\xE1\0\0\0\0", 8));
  EXPECT_FALSE(MakeLog().Resume());
  dir_.WriteFile("kunden.tra", std::string("\xB0\xC0\xD0", 3));
  EXPECT_FALSE(MakeLog().Resume());
  dir_.WriteFile("kunden.tra", std::string("\xB0\xC0\xD0\xE0\0\0\0\0", 8));
  RedoLog empty = MakeLog();
  ASSERT_TRUE(empty.Resume());
  EXPECT_FALSE(empty.ReadPrevious());
}

// Damaged entries raise the read error; none is taken for a record entry. (Each is followed
// by a whole entry: a damaged last entry is taken for a write cut short, see below.)
TEST_F(RedoLogTest, DamagedEntriesRaiseReadError) {
  const std::string header("\xB0\xC0\xD0\xE0\0\0\0\0", 8);
  const std::string whole_entry("\x00\x07\x00\x00\x00\x05\x00\x00\x00", 9);
  const std::string cases[] = {
      header + std::string("\x00\x05\x00\x00\x00\x09\x00\x00\x00", 9),           // length too big
      header + std::string("\x00\x05\x00\x00\x00\x04\x00\x00\x00", 9),           // length too small
      header + std::string("\x07\x05\x00\x00\x00\x05\x00\x00\x00", 9),           // unknown kind
      header + std::string("\x01\x05\x00\x00\x00\x01\x02\x07\x00\x00\x00", 11),  // short image
      header + std::string("\x04\x03\x00\x00\x00\x41\x06\x00\x00\x00", 10),      // odd wide text
      header + std::string("\x03\x00\x00\x00\x00\x05\x00\x00\x00", 9),           // text of column 0
      header + std::string("\x00\x05\x00\x00\x00\xFF\xFF\xFF\xFF", 9),           // negative length
      std::string("\xB0\xC0\xD0\xE0\x01\0\0\0", 8),  // header not ending the walk
  };
  for (const std::string& contents : cases) {
    dir_.WriteFile("kunden.tra", contents + whole_entry);
    RedoLog log = MakeLog();
    ASSERT_TRUE(log.Resume());
    try {
      while (log.ReadPrevious()) {
      }
      ADD_FAILURE() << "no error for " << contents.size() << " bytes";
    } catch (const EngineError& error) {
      EXPECT_EQ(error.number(), kErrReadFile);
      EXPECT_EQ(error.description(), "kunden.tra");
    }
  }
}

// A write cut short leaves a tail that is no whole entry: it is cut off at the last whole
// entry, and a record entry loses its place with the column texts cut off it. Damage before
// a whole tail is still an error.
TEST_F(RedoLogTest, TornTailIsCutAtTheLastWholeEntry) {
  const std::vector<std::uint8_t> image = {1, 2, 3, 4, 5, 6};
  const std::vector<RedoColumnText> texts = {{3, std::string(300, 'a'), u""}, {4, "zwei", u""}};
  std::string whole;
  {
    RedoLog log = MakeLog();
    log.Start();
    log.LogModified(1, image, {});
    for (std::int32_t record = 10; record < 40; ++record) log.LogAppended(record);
    log.LogModified(2, image, texts);
  }
  whole = dir_.ReadFile("kunden.tra");
  const std::size_t first_entry_end = 8 + 5 + 6 + 4;
  const std::size_t appended_end = first_entry_end + 30 * 9;
  const std::size_t record_end = appended_end + 5 + 6 + 4;
  struct Case {
    const char* name;
    std::size_t cut;       // bytes kept of the whole log
    std::size_t expected;  // length after Resume
    int appended_read;     // appended entries the walk then reads
    bool record_read;      // whether the walk reads record 2
  };
  const Case cases[] = {
      {"inside an appended entry", first_entry_end + 9 * 7 + 4, first_entry_end + 9 * 7, 7, false},
      {"inside the record entry", appended_end + 3, appended_end, 30, false},
      {"inside the first text", record_end + 100, appended_end, 30, false},
      {"inside the second text", whole.size() - 2, appended_end, 30, false},
      {"whole", whole.size(), whole.size(), 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.WriteFile("kunden.tra", whole.substr(0, c.cut));
    RedoLog log = MakeLog();
    ASSERT_TRUE(log.Resume());
    EXPECT_EQ(dir_.ReadFile("kunden.tra").size(), c.expected);
    if (c.record_read) {
      ASSERT_TRUE(log.ReadPrevious());
      EXPECT_EQ(log.entry_number(), 2);
      EXPECT_EQ(log.texts().size(), 2u);
    }
    for (int n = 0; n < c.appended_read; ++n) {
      ASSERT_TRUE(log.ReadPrevious());
      EXPECT_EQ(log.entry_kind(), RedoEntryKind::kAppended);
    }
    ASSERT_TRUE(log.ReadPrevious());
    EXPECT_EQ(log.entry_number(), 1);
    EXPECT_FALSE(log.ReadPrevious());
  }

  // A damaged entry before a whole last entry is no torn write.
  std::string damaged = whole;
  damaged[first_entry_end + 9 * 3] = 9;  // an appended entry of an unknown kind
  dir_.WriteFile("kunden.tra", damaged);
  RedoLog log = MakeLog();
  ASSERT_TRUE(log.Resume());
  EXPECT_EQ(dir_.ReadFile("kunden.tra").size(), whole.size());
  EXPECT_THROW(
      {
        while (log.ReadPrevious()) {
        }
      },
      EngineError);
}

// Random tails after a valid header end in the read error or the header, never anywhere else.
TEST_F(RedoLogTest, RandomTailsNeverCrash) {
  std::uint32_t seed = 99;
  for (int round = 0; round < 200; ++round) {
    std::string contents("\xB0\xC0\xD0\xE0\0\0\0\0", 8);
    seed = seed * 1103515245 + 12345;
    const int length = static_cast<int>(seed >> 16) % 64;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      // Small bytes make plausible lengths and kinds more likely.
      contents.push_back(static_cast<char>((seed >> 16) % 12));
    }
    dir_.WriteFile("kunden.tra", contents);
    RedoLog log = MakeLog();
    ASSERT_TRUE(log.Resume());
    try {
      while (log.ReadPrevious()) {
      }
    } catch (const EngineError& error) {
      EXPECT_EQ(error.number(), kErrReadFile);
    }
  }
}

}  // namespace
}  // namespace db::storage
