#include "db/engine/sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/engine_error.h"
#include "tests/support/error_of.h"
#include "tests/support/scratch_directory.h"

namespace db::engine {
namespace {

// Entries are "key|sequence": the order compares the key only, so equal keys show whether
// the adding order was kept.
bool KeyLess(std::string_view a, std::string_view b) {
  return a.substr(0, a.find('|')) < b.substr(0, b.find('|'));
}

std::vector<std::string> RandomEntries(std::size_t count, std::size_t key_space) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> key(0, key_space - 1);
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back(std::to_string(key(random)) + "|" + std::to_string(i) +
                      std::string(i % 50, 'x'));
  }
  return entries;
}

std::vector<std::string> SortAll(Sorter& sorter, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) sorter.Add(entry);
  sorter.Finish();
  std::vector<std::string> sorted;
  for (std::string entry; sorter.Next(entry);) sorted.push_back(entry);
  return sorted;
}

std::size_t FileCount(const std::string& directory) {
  const auto files = std::filesystem::directory_iterator(directory);
  return static_cast<std::size_t>(std::distance(begin(files), end(files)));
}

class SorterTest : public ::testing::Test {
 protected:
  std::string directory() const { return scratch_.path() + "/"; }

  test_support::ScratchDirectory scratch_;
};

// Whatever the budget (all in memory, a few runs, more runs than one merge pass takes), the
// entries come back in order, equal keys in the order they were added, and no file is left.
TEST_F(SorterTest, SortsStablyInMemoryAndThroughRunFiles) {
  const std::vector<std::string> entries = RandomEntries(20000, 300);
  std::vector<std::string> expected = entries;
  std::stable_sort(expected.begin(), expected.end(), KeyLess);

  const struct {
    std::size_t budget;
    std::size_t min_runs;
  } cases[] = {
      {Sorter::kDefaultMemoryBudget, 0},
      {200'000, 4},
      {4'000, Sorter::kMergeFanIn + 2},  // needs an intermediate merge pass
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget));
    {
      Sorter sorter(directory(), KeyLess, c.budget);
      EXPECT_EQ(SortAll(sorter, entries), expected);
      EXPECT_EQ(sorter.entry_count(), entries.size());
      if (c.min_runs == 0) {
        EXPECT_EQ(sorter.runs_written(), 0U);
      } else {
        EXPECT_GE(sorter.runs_written(), c.min_runs);
      }
    }
    EXPECT_EQ(FileCount(scratch_.path()), 0U);
  }
}

// Prefixes (here the key's first character, which orders as the key does, given to every
// other entry) change nothing in the order, in memory or through runs.
TEST_F(SorterTest, PrefixesKeepTheComparisonsOrder) {
  const std::vector<std::string> entries = RandomEntries(20000, 300);
  std::vector<std::string> expected = entries;
  std::stable_sort(expected.begin(), expected.end(), KeyLess);
  for (const std::size_t budget : {Sorter::kDefaultMemoryBudget, std::size_t{4'000}}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    Sorter sorter(directory(), KeyLess, budget);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i % 2 == 0) {
        sorter.Add(entries[i], static_cast<unsigned char>(entries[i][0]));
      } else {
        sorter.Add(entries[i]);
      }
    }
    sorter.Finish();
    std::vector<std::string> sorted;
    for (std::string entry; sorter.Next(entry);) sorted.push_back(entry);
    EXPECT_EQ(sorted, expected);
  }
}

TEST_F(SorterTest, EntriesLargerThanTheBudgetAndNoEntriesAtAll) {
  {
    Sorter sorter(directory(), KeyLess, 100);
    const std::vector<std::string> entries = {"b|" + std::string(500, 'b'), "a|1",
                                              "c|" + std::string(300, 'c'), "a|2"};
    const std::vector<std::string> sorted = SortAll(sorter, entries);
    EXPECT_EQ(sorted, (std::vector<std::string>{entries[1], entries[3], entries[0], entries[2]}));
  }
  Sorter empty(directory(), KeyLess, 100);
  EXPECT_TRUE(SortAll(empty, {}).empty());
  EXPECT_EQ(FileCount(scratch_.path()), 0U);
}

// A failure half-way (a comparison that raises, a directory that cannot take runs) leaves
// no file behind once the sorter goes.
TEST_F(SorterTest, FailuresLeaveNoFilesBehind) {
  int comparisons = 0;
  {
    Sorter sorter(
        directory(),
        [&](std::string_view a, std::string_view b) {
          if (++comparisons == 50000) ThrowEngineError(kErrTypeMismatch, "String<->Integer");
          return KeyLess(a, b);
        },
        2'000);
    EXPECT_EQ(ErrorOf([&] { SortAll(sorter, RandomEntries(5000, 100)); }), kErrTypeMismatch);
    EXPECT_GT(FileCount(scratch_.path()), 0U);
  }
  EXPECT_EQ(FileCount(scratch_.path()), 0U);

  Sorter nowhere(scratch_.Join("missing/"), KeyLess, 100);
  try {
    SortAll(nowhere, RandomEntries(100, 10));
    ADD_FAILURE() << "the run file was written";
  } catch (const EngineError& error) {
    EXPECT_EQ(error.number(), kErrWriteFile);
    EXPECT_NE(error.Message().find("missing/vsort-"), std::string::npos) << error.Message();
  }
}

}  // namespace
}  // namespace db::engine
