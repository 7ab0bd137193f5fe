#include "db/engine/access_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/local_session.h"
#include "db/slots.h"
#include "tests/support/scratch_directory.h"

namespace db::engine {
namespace {

constexpr int kName = 2;

// Six records; by name the index order is A(3) B(5) C(2) D(6) E(1) F(4).
constexpr const char16_t* kNames[] = {u"E", u"C", u"A", u"F", u"B", u"D"};

using Records = std::vector<std::int32_t>;

// The paths used without an accessor, as the SQL planner's relation nodes use them.
class AccessPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
    TableDefinition definition;
    definition.columns = {{"Id", 9, 1, 0, "", ""}, {"Name", 1, 20, 0, "", ""}};
    ASSERT_EQ(session_.CreateTable("kunden", definition), 0);
    const int relation = session_.OpenTable("kunden");
    ASSERT_GT(relation, 0);
    table_ = session_.TableAt(relation);
    name_slot_ = table_->CreateIndex({"ByName", "$Name", false});
    for (const char16_t* name : kNames) {
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table_->record_size()));
      table_->InitRecord(buffer);
      WriteColumn(*table_->Column(kName), buffer, Value::String(name));
      table_->AddRecord(buffer, PendingValues{});
    }
  }

  // The entry key a bound on the name index stands for.
  std::vector<std::uint8_t> NameKey(std::u16string_view text, KeyBound bound) {
    std::vector<std::uint8_t> key(kIndexEntryRecordSize, 0);
    const auto columns =
        BuildSearchKey(table_->Index(name_slot_)->key, table_->columns(), text, u',', bound);
    key.insert(key.end(), columns.begin(), columns.end());
    return key;
  }

  static Records Forward(const AccessPath& path) {
    Records records;
    PathPosition at;
    for (bool found = path.First(at); found; found = path.Next(at)) {
      EXPECT_TRUE(path.Consistent(at));
      EXPECT_TRUE(path.Contains(at));
      records.push_back(at.record);
    }
    return records;
  }

  static Records Backward(const AccessPath& path) {
    Records records;
    PathPosition at;
    for (bool found = path.Last(at); found; found = path.Prior(at)) records.push_back(at.record);
    return records;
  }

  test_support::ScratchDirectory scratch_;
  LocalSession session_{1};
  Table* table_ = nullptr;
  int name_slot_ = -1;
};

TEST_F(AccessPathTest, EveryPathWalksItsOrderBothWaysAndSeeksPlaces) {
  BookmarkList selection;
  for (const std::int32_t record : {4, 6, 2}) selection.Add(record);
  selection.Add(5);
  selection.Remove(5);  // a removed slot is skipped
  const PhysicalPath physical(*table_);
  const PhysicalPath physical_range(*table_, 2, 4);
  const SelectionPath selected(*table_, selection);
  const IndexPath by_name(*table_, name_slot_);
  const IndexPath b_to_d(*table_, name_slot_, NameKey(u"B", KeyBound::kLower),
                         NameKey(u"D", KeyBound::kUpper));
  const struct {
    const char* name;
    const AccessPath& path;
    Records order;
    std::int32_t count;
  } cases[] = {
      // A record-number range bounds the walk but not the count (nor the places).
      {"physical", physical, {1, 2, 3, 4, 5, 6}, 6},
      {"physical range", physical_range, {2, 3, 4}, 6},
      {"selection", selected, {4, 6, 2}, 3},
      {"index", by_name, {3, 5, 2, 6, 1, 4}, 6},
      {"index range", b_to_d, {5, 2, 6}, 3},
  };
  TableLock lock(*table_, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Forward(c.path), c.order);
    EXPECT_EQ(Backward(c.path), Records(c.order.rbegin(), c.order.rend()));
    EXPECT_EQ(c.path.Count(), c.count);
    if (c.path.mode() == AccessMode::kPhysical) continue;
    for (std::size_t n = 1; n <= c.order.size(); ++n) {
      PathPosition at;
      ASSERT_TRUE(c.path.Seek(static_cast<std::int32_t>(n), at));
      EXPECT_EQ(at.record, c.order[n - 1]);
      EXPECT_EQ(at.sequence, static_cast<std::int32_t>(n));
      EXPECT_EQ(c.path.Rank(at), static_cast<std::int32_t>(n));
    }
  }
  // Places beyond the order: the last entry of an index, nothing in a selection.
  PathPosition at;
  ASSERT_TRUE(b_to_d.Seek(99, at));
  EXPECT_EQ(at.record, 6);
  EXPECT_FALSE(selected.Seek(4, at));
  EXPECT_EQ(at.record, 6);  // unchanged
}

TEST_F(AccessPathTest, OnePathServesManyPositions) {
  TableLock lock(*table_, false);
  const IndexPath by_name(*table_, name_slot_);
  PathPosition first;
  PathPosition last;
  ASSERT_TRUE(by_name.First(first));
  ASSERT_TRUE(by_name.Last(last));
  ASSERT_TRUE(by_name.Next(first));
  ASSERT_TRUE(by_name.Prior(last));
  EXPECT_EQ(first.record, 5);  // B
  EXPECT_EQ(last.record, 1);   // E
  // A record reached by number gets its key, and the walk goes on from there.
  PathPosition located;
  located.record = 2;  // C
  by_name.Locate(located);
  EXPECT_TRUE(by_name.Consistent(located));
  ASSERT_TRUE(by_name.Next(located));
  EXPECT_EQ(located.record, 6);  // D
  // Outside a range a record is no member of the order.
  const IndexPath a_to_b(*table_, name_slot_, {}, NameKey(u"B", KeyBound::kUpper));
  a_to_b.Locate(located);
  EXPECT_FALSE(a_to_b.Contains(located));
  EXPECT_FALSE(a_to_b.Next(located));
}

TEST_F(AccessPathTest, PositionsFollowRecordMoves) {
  const IndexPath by_name(*table_, name_slot_);
  const PhysicalPath physical(*table_);
  PathPosition on_c;  // record 2, deleted below
  PathPosition on_d;  // record 6, the last record, moved into position 2
  PathPosition on_a;  // record 3, neither
  PathPosition on_2;  // physical order on record 2
  {
    TableLock lock(*table_, false);
    ASSERT_TRUE(by_name.Seek(3, on_c));
    ASSERT_TRUE(by_name.Seek(4, on_d));
    ASSERT_TRUE(by_name.First(on_a));
    ASSERT_TRUE(physical.Seek(2, on_2));
  }
  ASSERT_EQ(on_c.record, 2);
  ASSERT_EQ(on_d.record, 6);
  table_->DeleteRecord(2, {});
  TableLock lock(*table_, false);
  for (PathPosition* at : {&on_c, &on_d, &on_a}) {
    ASSERT_TRUE(by_name.FollowMove(*at, 2, 6));
    EXPECT_TRUE(by_name.Consistent(*at));
  }
  EXPECT_EQ(on_c.record, 2);  // on to the next of the order, D, now record 2
  EXPECT_EQ(on_d.record, 2);  // D under its new number
  EXPECT_EQ(on_a.record, 3);
  EXPECT_EQ(on_a.sequence, kSequenceNotComputed);
  ASSERT_TRUE(physical.FollowMove(on_2, 2, 6));
  EXPECT_EQ(on_2.record, 2);  // stays, now on D
  EXPECT_EQ(Forward(by_name), (Records{3, 5, 2, 1, 4}));
}

TEST_F(AccessPathTest, UsableIndexSlots) {
  EXPECT_TRUE(IndexPath::Usable(*table_, name_slot_));
  EXPECT_FALSE(IndexPath::Usable(*table_, 40));
  EXPECT_FALSE(IndexPath::Usable(*table_, -1));
}

}  // namespace
}  // namespace db::engine
