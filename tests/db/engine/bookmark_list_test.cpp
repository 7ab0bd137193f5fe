/*
 * Checks BookmarkList, a list of record numbers in which removal zeroes a slot instead of shifting
 * later ones, trailing zero slots are dropped from used_count, and live_count counts only nonzero
 * slots. A parameterized suite replays short scripts of list operations and compares every slot
 * afterwards. Separate tests cover capacity growth, navigation over live slots, insert, copy,
 * replace and bit filling, comparator sorting, and out-of-range errors.
 */
#include "db/engine/bookmark_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/engine_error.h"

namespace db::engine {
namespace {

using Slots = std::vector<RecordNumber>;

// Reads every used slot through At, zero slots included, so the expectations show where removals
// left holes.
Slots AllSlots(const BookmarkList& list) {
  Slots slots;
  for (int i = 0; i < static_cast<int>(list.used_count()); ++i) slots.push_back(list.At(i));
  return slots;
}

// Each step: 'a' add, 'r' remove, 't' toggle, 's' sort, 'c' compact, 'x' clear.
struct Step {
  char op;
  RecordNumber record;
};

// slots is the whole expected contents with zeros included, and live is the expected count of
// nonzero slots.
struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
  Slots slots;
  std::size_t live;
};

class BookmarkListSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(BookmarkListSequenceTest, LeavesExpectedSlots) {
  const SequenceCase& c = GetParam();
  BookmarkList list;
  for (const Step& step : c.steps) {
    switch (step.op) {
      case 'a':
        list.Add(step.record);
        break;
      case 'r':
        list.Remove(step.record);
        break;
      case 't':
        list.Toggle(step.record);
        break;
      case 's':
        list.Sort();
        break;
      case 'c':
        list.Compact();
        break;
      case 'x':
        list.Clear();
        break;
      default:
        FAIL() << "unknown step";
    }
  }
  EXPECT_EQ(AllSlots(list), c.slots);
  EXPECT_EQ(list.live_count(), c.live);
  EXPECT_EQ(list.used_count(), c.slots.size());
}

// The lambda turns each case's name into the test name, so the names must be unique gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Sequences, BookmarkListSequenceTest,
    ::testing::Values(
        SequenceCase{"InsertionOrder", {{'a', 5}, {'a', 2}, {'a', 9}}, {5, 2, 9}, 3},
        SequenceCase{
            "RemoveInMiddleZeroesSlot", {{'a', 5}, {'a', 2}, {'a', 9}, {'r', 2}}, {5, 0, 9}, 2},
        SequenceCase{"RemoveLastDropsTrailingZeros",
                     {{'a', 5}, {'a', 2}, {'a', 9}, {'r', 2}, {'r', 9}},
                     {5},
                     1},
        SequenceCase{"RemoveEverythingEmpties", {{'a', 5}, {'a', 2}, {'r', 5}, {'r', 2}}, {}, 0},
        SequenceCase{"RemoveAbsentChangesNothing", {{'a', 5}, {'r', 7}}, {5}, 1},
        SequenceCase{"RemoveTakesFirstDuplicate", {{'a', 4}, {'a', 4}, {'r', 4}}, {0, 4}, 1},
        SequenceCase{"ToggleAddsAbsent", {{'a', 1}, {'t', 3}}, {1, 3}, 2},
        SequenceCase{"ToggleTwiceZeroesSlotAndKeepsCount",
                     {{'a', 1}, {'a', 2}, {'t', 7}, {'a', 3}, {'t', 7}},
                     {1, 2, 0, 3},
                     3},
        SequenceCase{"ToggleTwiceAtEndDropsSlot", {{'a', 1}, {'t', 7}, {'t', 7}}, {1}, 1},
        SequenceCase{"SortAfterRemovalsKeepsOnlyLive",
                     {{'a', 8}, {'a', 3}, {'a', 6}, {'a', 1}, {'r', 3}, {'r', 1}, {'s', 0}},
                     {6, 8},
                     2},
        SequenceCase{"SortAscending", {{'a', 30}, {'a', 10}, {'a', 20}, {'s', 0}}, {10, 20, 30}, 3},
        SequenceCase{
            "CompactKeepsOrder", {{'a', 9}, {'a', 4}, {'a', 7}, {'r', 4}, {'c', 0}}, {9, 7}, 2},
        SequenceCase{"ClearEmpties", {{'a', 9}, {'a', 4}, {'x', 0}}, {}, 0}),
    [](const ::testing::TestParamInfo<SequenceCase>& case_info) { return case_info.param.name; });

// Requests under 1024 get 1024, larger ones such as 3000 are kept, and an Add past capacity
// doubles it: 4097 adds step through 1024, 2048, 4096 and 8192.
TEST(BookmarkListTest, CapacityStartsAt1024AndDoubles) {
  struct Case {
    std::size_t requested;
    std::size_t adds;
    std::size_t capacity;
  };
  for (const Case& c : {Case{0, 0, 1024}, Case{10, 0, 1024}, Case{1024, 1024, 1024},
                        Case{1024, 1025, 2048}, Case{3000, 0, 3000}, Case{0, 4097, 8192}}) {
    BookmarkList list(c.requested);
    for (std::size_t i = 0; i < c.adds; ++i) list.Add(static_cast<RecordNumber>(i + 1));
    EXPECT_EQ(list.capacity(), c.capacity) << c.requested << " " << c.adds;
    EXPECT_EQ(list.live_count(), c.adds);
  }
}

// After the removals the slots are {0, 5, 0, 7}. Navigation returns slot indices or -1, and
// out-of-range starting points are clamped. Ordinal ranks live entries from 1 and gives 0 for
// absent ones. Find gives -1 both for removed records and for 0.
TEST(BookmarkListTest, LiveNavigationSkipsRemovedSlots) {
  BookmarkList list;
  for (RecordNumber r : {4, 5, 6, 7}) list.Add(r);
  list.Remove(4);
  list.Remove(6);
  EXPECT_EQ(list.FirstLive(), 1);
  EXPECT_EQ(list.LastLive(), 3);
  EXPECT_EQ(list.NextLive(1), 3);
  EXPECT_EQ(list.NextLive(3), -1);
  EXPECT_EQ(list.PriorLive(3), 1);
  EXPECT_EQ(list.PriorLive(1), -1);
  EXPECT_EQ(list.NextLive(-5), 1);
  EXPECT_EQ(list.PriorLive(100), 3);
  EXPECT_EQ(list.Ordinal(5), 1);
  EXPECT_EQ(list.Ordinal(7), 2);
  EXPECT_EQ(list.Ordinal(6), 0);
  EXPECT_EQ(list.Find(7), 3);
  EXPECT_EQ(list.Find(4), -1);
  EXPECT_EQ(list.Find(0), -1);

  BookmarkList empty;
  EXPECT_EQ(empty.FirstLive(), -1);
  EXPECT_EQ(empty.LastLive(), -1);
}

TEST(BookmarkListTest, InsertCopyFillAndReplace) {
  BookmarkList list;
  list.Add(1);
  list.Add(3);
  // Insert puts the record before the given index, and an index equal to used_count appends, as
  // Insert(4, 8) does.
  list.Insert(1, 2);
  list.Insert(0, 9);
  list.Insert(4, 8);
  EXPECT_EQ(AllSlots(list), (Slots{9, 1, 2, 3, 8}));

  list.Remove(2);
  BookmarkList copy;
  copy.Add(77);
  // The earlier 77 is gone and the hole left by Remove(2) is not copied, so CopyFrom replaces the
  // contents and compacts them.
  copy.CopyFrom(list);
  EXPECT_EQ(AllSlots(copy), (Slots{9, 1, 3, 8}));
  EXPECT_EQ(copy.live_count(), 4u);

  list.Replace(1, 5);
  // Replacing with 0 acts as a removal, and the zeroed last slot is trailing, so it is dropped.
  list.Replace(8, 0);
  EXPECT_EQ(AllSlots(list), (Slots{9, 5, 0, 3}));
  EXPECT_EQ(list.live_count(), 3u);

  BookmarkList bits;
  const std::vector<std::uint8_t> bytes = {0b00000101, 0b10000000, 0xFF};
  // Bit n, read low bit first, yields record n+1. Only the first 16 bits count, so the third byte
  // adds nothing.
  bits.FillFromBits(bytes, 16);
  EXPECT_EQ(AllSlots(bits), (Slots{1, 3, 16}));
}

TEST(BookmarkListTest, SortWithComparatorIsStableAndDropsRemoved) {
  BookmarkList list;
  for (RecordNumber r : {21, 12, 31, 11, 22}) list.Add(r);
  list.Remove(31);
  // Equal last digits keep insertion order (21 before 11, 12 before 22), and the removed 31 is
  // dropped.
  list.Sort([](RecordNumber a, RecordNumber b) { return a % 10 < b % 10; });
  EXPECT_EQ(AllSlots(list), (Slots{21, 11, 12, 22}));
}

TEST(BookmarkListTest, BadInputRaisesOutOfRange) {
  BookmarkList list;
  list.Add(1);
  // Passes only on an EngineError carrying kErrOutOfRange. Returning normally is a failure, and
  // other exceptions escape the test.
  const auto expect_out_of_range = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const EngineError& error) {
      EXPECT_EQ(error.number(), kErrOutOfRange);
    }
  };
  expect_out_of_range([&] { list.Add(0); });
  expect_out_of_range([&] { list.Add(-3); });
  expect_out_of_range([&] { list.Toggle(0); });
  expect_out_of_range([&] { list.Insert(2, 5); });
  expect_out_of_range([&] { list.Insert(-1, 5); });
  expect_out_of_range([&] { list.At(1); });
  expect_out_of_range([&] { list.At(-1); });
  // No rejected call changed the list, and Remove(0) returns false rather than throwing.
  EXPECT_EQ(AllSlots(list), (Slots{1}));
  EXPECT_FALSE(list.Remove(0));
}

}  // namespace
}  // namespace db::engine
