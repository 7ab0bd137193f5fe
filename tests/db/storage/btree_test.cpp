/*
 * Tests an index file and the B-tree inside it: the page size it chooses, the exact bytes it
 * writes for several file versions, definitions read back after reopening, entry order, stepping,
 * deleting, and how it reacts to damaged files. Each fixture test builds an IndexFile through
 * MakeIndex on a scratch directory, calls Create, then Insert and Delete. It calls Flush before
 * reading the file's bytes or reopening it. Keys are 8 bytes, the record number followed by the
 * value, yet entries sort by value first and then by record. That is why the models are sets of
 * (value, record) pairs.
 */
#include "db/storage/btree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/collation.h"
#include "db/relation.h"
#include "db/slots.h"
#include "db/storage/file_system.h"
#include "db/storage/index_file.h"
#include "db/storage/page_manager.h"
#include "tests/support/scratch_directory.h"

namespace db::storage {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Orders the column part of a key column by column through the slot comparisons of the
// engine, as the table layer does.
class SlotComparator : public KeyComparator {
 public:
  // Each pair holds a column's slot format and its descending flag, and the pairs follow the order
  // of the columns within the key.
  explicit SlotComparator(std::vector<std::pair<SlotFormat, bool>> columns)
      : columns_(std::move(columns)) {}
  // Walks the columns in order and moves the offset on by each format's width. The first slot
  // comparison that is not zero decides, negated for a descending column: a raw result of 1 on a
  // descending column returns -1. Equal columns give 0. The length argument is ignored.
  int CompareColumns(const std::uint8_t* a, const std::uint8_t* b, int) const override {
    int offset = 0;
    for (const auto& [format, descending] : columns_) {
      const auto width = static_cast<std::size_t>(format.width());
      const int c = CompareSlots(format, {a + offset, width}, {b + offset, width}, collation_);
      if (c != 0) return descending ? -c : c;
      offset += format.width();
    }
    return 0;
  }

 private:
  std::vector<std::pair<SlotFormat, bool>> columns_;
  // Default-constructed and used unchanged for every comparison.
  Collation collation_;
};

// The 4-byte data width matches the 4-byte value that Key writes after the record number.
SlotFormat LongIntFormat() {
  SlotFormat format;
  format.type = ColumnType::kLongInt;
  format.data_width = 4;
  return format;
}

// One key column: column 1, not descending, width 4, with the LongInt type byte. The optional flag
// makes the definition unique.
IndexDefinition LongIntDefinition(bool unique = false) {
  IndexDefinition definition;
  definition.columns.push_back({1, false, 4, static_cast<std::uint8_t>(ColumnType::kLongInt)});
  definition.unique = unique;
  return definition;
}

// Little-endian, low byte first. The cast to unsigned keeps negative values intact: -5 is written
// as FB FF FF FF.
void Put32(std::uint8_t* p, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Casting the top byte to unsigned before shifting it by 24 keeps a byte of 0x80 or more from
// shifting into the sign bit of an int.
std::int32_t Get32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                   static_cast<std::uint32_t>(p[3]) << 24);
}
// Unsigned 16-bit little-endian read in the range 0..65535, so a flagged value such as 0x8001
// comes back as 32769.
int Get16(const Bytes& bytes, std::size_t at) { return bytes[at] | bytes[at + 1] << 8; }
// The same read, taken at a byte offset into the whole file image.
std::int32_t Get32(const Bytes& bytes, std::size_t at) { return Get32(bytes.data() + at); }

// Key of an index on one LongInt column: record number, then the value.
Bytes Key(std::int32_t record, std::int32_t value) {
  // For example, Key(7, 30) gives 07 00 00 00 1E 00 00 00.
  Bytes key(8);
  Put32(key.data(), record);
  Put32(key.data() + 4, value);
  return key;
}

// Every index the fixture makes shares one file system, one page manager and one single-column
// ascending comparator.
class BTreeTest : public ::testing::Test {
 protected:
  // Two IndexFile objects made on the same name share manager_. StepsFollowChangesOfAnotherSession
  // depends on this.
  std::unique_ptr<IndexFile> MakeIndex(const std::string& name, int version,
                                       IndexFileCallbacks callbacks = {}) {
    return std::make_unique<IndexFile>(file_system_, name, version, 1, comparator_,
                                       std::move(callbacks), manager_);
  }

  test_support::ScratchDirectory scratch_;
  // Rooted at the scratch path, so the names given to MakeIndex are the names that ReadBytes and
  // WriteFile reach.
  OSFileSystem file_system_{scratch_.path()};
  PageManager manager_;
  // One ascending LongInt column, matching LongIntDefinition.
  SlotComparator comparator_{{{LongIntFormat(), false}}};
};

// ---- Page sizes

struct PageSizeCase {
  int version;
  int key_length;
  // The number of entries the index is sized for.
  std::int64_t capacity;
  int page_size;
};

// With 10 million entries, version 3 gives an 8-byte key 16384-byte pages but a 260-byte key
// 32768-byte pages. Version 4 gives only 4096 bytes for 1000 entries.
TEST(ChooseIndexPageSizeTest, FollowsTheDepthLimits) {
  const PageSizeCase cases[] = {
      {3, 8, 10'000'000, 16'384},
      {3, 260, 10'000'000, 32'768},
      {5, 12, 10'000'000, 16'384},
      {4, 8, 1'000, 4'096},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BTree::ChooseIndexPageSize(c.version, c.key_length, c.capacity), c.page_size)
        << "version " << c.version << " key length " << c.key_length;
  }
}

TEST_F(BTreeTest, ExpressionIndexAtLevelThreeGetsTheLargestPageInItsHeader) {
  // An expression and no columns.
  IndexDefinition definition;
  definition.expression = "Upper($Name)";
  auto index = MakeIndex("expr.ind", 3);
  index->Create(definition);
  ASSERT_EQ(index->Flush(), 0);
  const Bytes bytes = scratch_.ReadBytes("expr.ind");
  // The file holds at least one whole 32768-byte page.
  ASSERT_GE(bytes.size(), 32'768u);
  // Bytes 0 and 2 hold the page size and key length. An expression index at version 3 gets key
  // length 260 and the largest page.
  EXPECT_EQ(Get16(bytes, 0), 32'768);
  EXPECT_EQ(Get16(bytes, 2), 260);
  // Closing and reopening the same object reads the definition back from the header.
  index->Close();
  ASSERT_EQ(index->Open(), 0);
  EXPECT_EQ(index->definition(), definition);
}

// ---- Byte layouts, written down from the layout tables

TEST_F(BTreeTest, VersionThreeHeaderAndLeafFollowTheLayout) {
  auto index = MakeIndex("v3.ind", 3);
  // Unique, with 1024-byte pages.
  index->Create(LongIntDefinition(true), IndexFile::kDefaultCapacity, 1024);
  ASSERT_EQ(index->Insert(Key(7, 30)), 0);
  ASSERT_EQ(index->Insert(Key(8, 10)), 0);
  ASSERT_EQ(index->Flush(), 0);
  const Bytes bytes = scratch_.ReadBytes("v3.ind");
  ASSERT_EQ(bytes.size(), 8192u);                          // pages 0 and 1, in one storage page
  EXPECT_EQ(Get16(bytes, 0), 1024);                        // page size
  EXPECT_EQ(Get16(bytes, 2), 8);                           // key length
  EXPECT_EQ(Get16(bytes, 4), 10);                          // entry size
  EXPECT_EQ(Get16(bytes, 6), 1);                           // height
  EXPECT_EQ(Get16(bytes, 8), 1);                           // highest page
  // The entry size is 10: an 8-byte key plus a 2-byte child. A node spends 4 bytes on child 0 and
  // the count, so (1024 - 4) / 10 = 102 entries fit, and n = 51.
  EXPECT_EQ(Get16(bytes, 10), (1024 - 4) / 10 / 2);        // n
  EXPECT_EQ(Get16(bytes, 12), 2 * ((1024 - 4) / 10 / 2));  // 2n
  // Key definition: column 1, width 4, LongInt; then the end mark.
  EXPECT_EQ(Get16(bytes, 14), 1);
  // The width is 16-bit, but the type at byte 18 is a single byte, so the end mark starts at 19.
  EXPECT_EQ(Get16(bytes, 16), 4);
  // The type byte that LongIntDefinition stored.
  EXPECT_EQ(bytes[18], 16);
  EXPECT_EQ(Get16(bytes, 19), 0);
  // Entry 10 marks the unique index.
  EXPECT_EQ(Get16(bytes, 14 + 45), 0);
  // Each column entry takes 5 bytes (column 2, width 2, type 1), so entry 10 starts at 14 + 9 × 5
  // = 14 + 45. A zero column and zero width with type 0xFF mark uniqueness. That slot is why a
  // unique index at this version is limited to nine columns.
  EXPECT_EQ(Get16(bytes, 14 + 47), 0);
  EXPECT_EQ(bytes[14 + 49], 0xFF);
  EXPECT_EQ(bytes[14 + 50], 1);          // distinct
  // Both inserts counted.
  EXPECT_EQ(Get32(bytes, 14 + 51), 2);   // entries
  EXPECT_EQ(Get16(bytes, 14 + 55), 8);   // key length
  // The last two bytes of the header page, 0 while no page is free.
  EXPECT_EQ(Get16(bytes, 1024 - 2), 0);  // free list
  // Page 1: child 0, count, then entries (child, record number, value) in key order.
  const std::size_t node = 1024;
  // A leaf keeps child 0 at 0 and a 16-bit count at 2. Entries start at 4 and are 10 bytes apart.
  EXPECT_EQ(Get16(bytes, node), 0);
  EXPECT_EQ(Get16(bytes, node + 2), 2);
  EXPECT_EQ(Get16(bytes, node + 4), 0);
  // Key(8, 10) comes first although its record is higher, because value 10 sorts before 30.
  EXPECT_EQ(Get32(bytes, node + 6), 8);
  EXPECT_EQ(Get32(bytes, node + 10), 10);
  EXPECT_EQ(Get16(bytes, node + 14), 0);
  EXPECT_EQ(Get32(bytes, node + 16), 7);
  EXPECT_EQ(Get32(bytes, node + 20), 30);
}

TEST_F(BTreeTest, VersionFiveHeaderAndLeafFollowTheLayout) {
  // Version 5 uses 32-bit page numbers, page size and children.
  auto index = MakeIndex("v5.ind", 5);
  IndexDefinition definition = LongIntDefinition();
  definition.columns[0].descending = true;
  index->Create(definition, IndexFile::kDefaultCapacity, 512);
  ASSERT_EQ(index->Insert(Key(3, -5)), 0);
  ASSERT_EQ(index->Flush(), 0);
  const Bytes bytes = scratch_.ReadBytes("v5.ind");
  // A fixed 32-bit mark, compared unsigned so that the check does not depend on the sign.
  EXPECT_EQ(static_cast<std::uint32_t>(Get32(bytes, 0)), 0x00E537AFu);
  EXPECT_EQ(Get16(bytes, 4), 5);
  EXPECT_EQ(Get32(bytes, 6), 512);
  EXPECT_EQ(Get16(bytes, 10), 8);
  // An entry is the 8-byte key plus a 4-byte child, 12 bytes.
  EXPECT_EQ(Get16(bytes, 12), 12);
  EXPECT_EQ(Get16(bytes, 14), 1);
  EXPECT_EQ(Get32(bytes, 16), 1);
  // A node spends 6 bytes on its 32-bit child 0 and 16-bit count, so (512 - 6) / 12 = 42 entries
  // fit and n = 21.
  EXPECT_EQ(Get16(bytes, 20), (512 - 6) / 12 / 2);
  EXPECT_EQ(Get16(bytes, 22), 2 * ((512 - 6) / 12 / 2));
  EXPECT_EQ(Get32(bytes, 24), 0);
  // The description read from byte 30 takes 16 bytes: 11 fixed (entries 4, distinct, expression
  // and unique flags 1 each, column count 2, key length 2) plus 5 for its one column.
  EXPECT_EQ(Get16(bytes, 28), 11 + 5);
  const std::size_t d = 30;
  EXPECT_EQ(Get32(bytes, d + 0), 1);       // entries
  EXPECT_EQ(bytes[d + 4], 1);              // distinct
  EXPECT_EQ(bytes[d + 5], 0);              // expression
  EXPECT_EQ(bytes[d + 6], 0);              // unique
  EXPECT_EQ(Get16(bytes, d + 7), 1);       // columns
  // The high bit marks the column descending. The low bits give column 1.
  EXPECT_EQ(Get16(bytes, d + 9), 0x8001);  // column 1, descending
  EXPECT_EQ(Get16(bytes, d + 11), 4);
  EXPECT_EQ(bytes[d + 13], 16);
  EXPECT_EQ(Get16(bytes, d + 14), 8);  // key length
  const std::size_t node = 512;
  // Leaf: 32-bit child 0, 16-bit count at +4, then 12-byte entries of child, record and value.
  EXPECT_EQ(Get32(bytes, node), 0);
  EXPECT_EQ(Get16(bytes, node + 4), 1);
  EXPECT_EQ(Get32(bytes, node + 6), 0);
  EXPECT_EQ(Get32(bytes, node + 10), 3);
  // Read back signed, so the negative value survives.
  EXPECT_EQ(Get32(bytes, node + 14), -5);
}

// ---- Descriptions

TEST_F(BTreeTest, DescriptionsSurviveReopening) {
  // Nine SmallInt columns of width 2, every second one descending, unique.
  IndexDefinition nine_unique;
  for (int i = 1; i <= 9; ++i) {
    nine_unique.columns.push_back(
        {i, i % 2 == 0, 2, static_cast<std::uint8_t>(ColumnType::kSmallInt)});
  }
  nine_unique.unique = true;
  IndexDefinition wide_expression;
  // The expression carries a byte above ASCII and is expected back byte for byte.
  wide_expression.expression = "Lower($Name) + \xE4";
  wide_expression.expression_type = static_cast<std::uint8_t>(ColumnType::kWideString);
  wide_expression.expression_width = 82;
  IndexDefinition unique_expression;
  unique_expression.expression = "Jahr($Datum)";
  unique_expression.unique = true;
  // Each case pairs a file version with a definition: the nine-column unique index at versions 1
  // and 5, the expressions at 3 and 4.
  const std::pair<int, IndexDefinition> cases[] = {
      {1, nine_unique}, {3, unique_expression}, {4, wide_expression}, {5, nine_unique}};
  // A fresh file per case, d1.ind through d4.ind.
  int file = 0;
  for (const auto& [version, definition] : cases) {
    std::string name = "d";
    name += std::to_string(++file) + ".ind";
    auto index = MakeIndex(name, version);
    index->Create(definition);
    ASSERT_EQ(index->Flush(), 0);
    index->Close();
    auto reopened = MakeIndex(name, version);
    ASSERT_EQ(reopened->Open(), 0) << name;
    EXPECT_EQ(reopened->definition(), definition) << name;
    // The key length stored in the file equals the one the definition computes for that version.
    EXPECT_EQ(reopened->key_length(), definition.KeyLength(version));
  }
}

// At version 3, eleven columns exceed the ten column slots. Ten unique columns are refused too,
// because the tenth slot holds the unique mark.
TEST_F(BTreeTest, TooManyKeyColumnsAreRefused) {
  IndexDefinition eleven;
  for (int i = 1; i <= 11; ++i) eleven.columns.push_back({i, false, 4, 16});
  IndexDefinition ten_unique = eleven;
  ten_unique.columns.resize(10);
  ten_unique.unique = true;
  for (const IndexDefinition& definition : {eleven, ten_unique}) {
    auto index = MakeIndex("many.ind", 3);
    try {
      index->Create(definition);
      // Reached only if Create did not throw.
      ADD_FAILURE() << "created";
    } catch (const EngineError& error) {
      EXPECT_EQ(error.number(), kErrTooManyIndexLevels);
    }
  }
  // Version 4 accepts the eleven columns that version 3 refuses.
  auto wide = MakeIndex("many.ind", 4);
  EXPECT_NO_THROW(wide->Create(eleven));
}

// ---- Entries

TEST_F(BTreeTest, SameKeyTwiceKeepsOneEntry) {
  auto index = MakeIndex("same.ind", 4);
  index->Create(LongIntDefinition(true));
  EXPECT_EQ(index->Insert(Key(1, 5)), 0);
  // Inserting an identical full key returns 1 and adds nothing, so the count and the distinct flag
  // stay.
  EXPECT_EQ(index->Insert(Key(1, 5)), 1);
  EXPECT_EQ(index->entry_count(), 1);
  EXPECT_TRUE(index->distinct());
}

// Keys with equal column values but different records are both kept. This clears distinct even on
// a unique definition, and UniquenessViolated reports it.
TEST_F(BTreeTest, EqualColumnsOrderByRecordAndClearTheDistinctFlag) {
  auto index = MakeIndex("dup.ind", 3);
  index->Create(LongIntDefinition(true));
  ASSERT_EQ(index->Insert(Key(9, 4)), 0);
  ASSERT_EQ(index->Insert(Key(2, 8)), 0);
  EXPECT_FALSE(index->UniquenessViolated());
  ASSERT_EQ(index->Insert(Key(5, 4)), 0);
  EXPECT_FALSE(index->distinct());
  EXPECT_TRUE(index->UniquenessViolated());
  Bytes out(8);
  ASSERT_EQ(index->First(out), 0);
  // Value 4 is held by records 9 and 5, and record 5 sorts first.
  EXPECT_EQ(out, Key(5, 4));
  // The same buffer serves as position and result.
  ASSERT_EQ(index->Next(out, out), 0);
  EXPECT_EQ(out, Key(9, 4));
  BTreeCount count;
  ASSERT_EQ(index->CountEntries(count), 0);
  EXPECT_EQ(count.entries, 3);
  // Three entries carry two values, 4 and 8.
  EXPECT_EQ(count.distinct_values, 2);
  ASSERT_EQ(index->Flush(), 0);
  index->Close();
  ASSERT_EQ(index->Open(), 0);
  // The violation and the count survive Flush and reopening.
  EXPECT_TRUE(index->UniquenessViolated());
  EXPECT_EQ(index->entry_count(), 3);
  ASSERT_EQ(index->Clear(), 0);
  EXPECT_TRUE(index->distinct());
  // After Clear, First finds nothing and returns 1.
  EXPECT_EQ(index->First(out), 1);
}

// Values i * 7 % 1009 repeat past i = 1009: i = 1 and i = 1010 both give 7. Those entries differ
// only by record.
TEST_F(BTreeTest, DeletingEverythingLeavesAnEmptyRootAndReusesTheFreePages) {
  auto index = MakeIndex("empty.ind", 3);
  index->Create(LongIntDefinition(), IndexFile::kDefaultCapacity, 256);
  BTree& tree = index->tree();
  for (int i = 1; i <= 2000; ++i) ASSERT_EQ(index->Insert(Key(i, i * 7 % 1009)), 0);
  const std::int32_t highest = tree.highest_page();
  // A height above 2 makes sure that inner levels are built and later emptied.
  ASSERT_GT(tree.height(), 2);
  for (int i = 1; i <= 2000; ++i) ASSERT_EQ(index->Delete(Key(i, i * 7 % 1009)), 0) << i;
  EXPECT_EQ(tree.height(), 1);
  // Deleting returns no pages to the file. Every page except the root ends up on the free list,
  // hence highest - 1 free pages.
  EXPECT_EQ(tree.highest_page(), highest);
  BTreeStructure structure;
  ASSERT_EQ(tree.Check(structure), BTreeResult::kOk);
  EXPECT_EQ(structure.entries, 0);
  EXPECT_EQ(structure.tree_pages, 1);
  EXPECT_EQ(structure.free_pages, highest - 1);
  for (int i = 1; i <= 2000; ++i) ASSERT_EQ(index->Insert(Key(i, i * 7 % 1009)), 0);
  // Inserting the same keys again takes pages from the free list, so the highest page does not
  // grow.
  EXPECT_EQ(tree.highest_page(), highest);
  ASSERT_EQ(tree.Check(structure), BTreeResult::kOk);
  EXPECT_EQ(structure.entries, 2000);
}

// The stored values are 2, 4, ..., 600. Below 101 lie 2..100, which makes 50 entries. Key(150,
// 300) has the 149 entries below it plus itself, which makes 150, so the key's own entry is
// counted.
TEST_F(BTreeTest, EstimatePositionCountsEntriesUpToTheKey) {
  auto index = MakeIndex("pos.ind", 5);
  index->Create(LongIntDefinition(), IndexFile::kDefaultCapacity, 256);
  for (int i = 1; i <= 300; ++i) ASSERT_EQ(index->Insert(Key(i, 2 * i)), 0);
  std::int64_t position = -1;
  ASSERT_EQ(index->EstimatePosition(Key(0, 101), position), 0);
  EXPECT_EQ(position, 50);
  ASSERT_EQ(index->EstimatePosition(Key(150, 300), position), 0);
  EXPECT_EQ(position, 150);
}

// Randomised inserts and deletes against an ordered model, reopened between rounds.
struct ModelCase {
  int version;
  int page_size;
};

TEST_F(BTreeTest, RandomOperationsMatchAnOrderedModel) {
  const ModelCase cases[] = {{1, 256}, {2, 512}, {3, 256}, {3, 1024}, {4, 256}, {5, 2048}};
  // A fixed seed makes every run repeat the same operations.
  std::mt19937 random(20240531);
  int file = 0;
  for (const ModelCase& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " page " + std::to_string(c.page_size));
    std::string name = "model";
    name += std::to_string(++file) + ".ind";
    std::set<std::pair<std::int32_t, std::int32_t>> model;  // (value, record)
    std::unique_ptr<IndexFile> index = MakeIndex(name, c.version);
    index->Create(LongIntDefinition(), IndexFile::kDefaultCapacity, c.page_size);
    // 1001 values against 30000 records: values repeat often, while exact key repeats are rare but
    // possible. Both Insert results get exercised.
    std::uniform_int_distribution<std::int32_t> value_of(-500, 500);
    std::uniform_int_distribution<std::int32_t> record_of(1, 30'000);
    Bytes out(8);
    // Counted from the whole file at each reopening, so it includes pages dropped at earlier
    // reopenings.
    std::int32_t forgotten = 0;  // free pages versions 1 and 2 dropped on reopening
    for (int round = 0; round < 4; ++round) {
      // Grow in the even rounds, shrink in the odd ones.
      const int insert_per_mille = round % 2 == 0 ? 700 : 300;
      for (int step = 0; step < 12'000; ++step) {
        const std::int32_t value = value_of(random);
        const std::int32_t record = record_of(random);
        // An insert happens when the draw falls below the per-mille share: 700 in growing rounds,
        // 300 in shrinking ones.
        const bool insert = static_cast<int>(random() % 1000) < insert_per_mille;
        if (insert) {
          // When the pair already exists, emplace reports no insertion and Insert must return 1.
          const bool fresh = model.emplace(value, record).second;
          ASSERT_EQ(index->Insert(Key(record, value)), fresh ? 0 : 1);
        } else {
          auto it = model.lower_bound({value, record});
          // The exact random key is deleted when nothing lies at or after it, and otherwise one
          // time in four. It may be absent, in which case Delete returns 1.
          if (it == model.end() || random() % 4 == 0) {
            ASSERT_EQ(index->Delete(Key(record, value)), model.erase({value, record}) ? 0 : 1);
          } else {
            // Otherwise the nearest stored entry at or after the draw is deleted. It exists, so
            // Delete must succeed.
            ASSERT_EQ(index->Delete(Key(it->second, it->first)), 0);
            model.erase(it);
          }
        }
        // Every 16th step probes a random key. FindAtLeast must give the lower_bound entry, or 1
        // past the end. Prior must give the entry just before it, or 1 when the probe is below
        // every entry.
        if (step % 16 == 0) {
          const auto probe = std::make_pair(value_of(random), record_of(random));
          const auto it = model.lower_bound(probe);
          const int found = index->FindAtLeast(Key(probe.second, probe.first), out);
          ASSERT_EQ(found, it == model.end() ? 1 : 0);
          if (it != model.end()) {
            ASSERT_EQ(out, Key(it->second, it->first));
          }
          const int prior = index->Prior(Key(probe.second, probe.first), out);
          ASSERT_EQ(prior, it == model.begin() ? 1 : 0);
          if (it != model.begin()) {
            ASSERT_EQ(out, Key(std::prev(it)->second, std::prev(it)->first));
          }
        }
      }
      ASSERT_EQ(index->entry_count(), static_cast<std::int64_t>(model.size()));
      BTreeStructure structure;
      ASSERT_EQ(index->tree().Check(structure), BTreeResult::kOk);
      ASSERT_EQ(structure.entries, static_cast<std::int64_t>(model.size()));
      // Every page up to the highest must be in the tree, on the free list, or among the forgotten
      // pages.
      ASSERT_EQ(structure.tree_pages + structure.free_pages + forgotten,
                index->tree().highest_page())
          << "pages lost";
      // Walk the whole tree forwards against the model.
      auto it = model.begin();
      // A forward walk from First must meet the model's entries in order and end with 1 exactly at
      // the model's end.
      int result = index->First(out);
      while (result == 0) {
        ASSERT_NE(it, model.end());
        ASSERT_EQ(out, Key(it->second, it->first));
        ++it;
        result = index->Next(out, out);
      }
      ASSERT_EQ(result, 1);
      ASSERT_EQ(it, model.end());
      if (!model.empty()) {
        ASSERT_EQ(index->Last(out), 0);
        ASSERT_EQ(out, Key(model.rbegin()->second, model.rbegin()->first));
      }
      // Flush before the assignment replaces the object, so that the reopened index reads
      // everything written this round.
      ASSERT_EQ(index->Flush(), 0);
      index = MakeIndex(name, c.version);
      ASSERT_EQ(index->Open(), 0);
      ASSERT_EQ(index->tree().Check(structure), BTreeResult::kOk);
      ASSERT_EQ(structure.entries, static_cast<std::int64_t>(model.size()));
      const std::int32_t reachable = structure.tree_pages + structure.free_pages;
      // From version 3 on, the free list survives reopening, so every page is reachable.
      if (c.version >= 3) {
        ASSERT_EQ(reachable, index->tree().highest_page());
      } else {
        // Versions 1 and 2 forget their free pages on reopening.
        ASSERT_EQ(structure.free_pages, 0);
        ASSERT_LE(reachable, index->tree().highest_page());
        // The gap between highest page and reachable pages carries into the next round's page
        // check.
        forgotten = index->tree().highest_page() - reachable;
      }
    }
  }
}

// ---- Stepping while the tree changes

// The successor of (value, record) in the model, as Next must answer it.
int ExpectedNext(const std::set<std::pair<std::int32_t, std::int32_t>>& model,
                 std::pair<std::int32_t, std::int32_t> at, Bytes& expected) {
  // upper_bound gives the first entry strictly after at, even when at itself has been deleted.
  // expected is left untouched on 1.
  const auto it = model.upper_bound(at);
  if (it == model.end()) return 1;
  expected = Key(it->second, it->first);
  return 0;
}

// Between two steps of a walk the tree splits and merges nodes around the entry the walk
// stands on (and elsewhere); every step still answers the successor in the changed tree.
TEST_F(BTreeTest, StepsFollowSplitsAndMergesBetweenThem) {
  for (const int version : {3, 5}) {
    SCOPED_TRACE("version " + std::to_string(version));
    auto index = MakeIndex("steps" + std::to_string(version) + ".ind", version);
    index->Create(LongIntDefinition(), IndexFile::kDefaultCapacity, 256);
    std::set<std::pair<std::int32_t, std::int32_t>> model;  // (value, record)
    // Values 0, 4, ..., 11996 for records 1..3000. The gaps leave room for inserts between
    // entries.
    for (std::int32_t i = 0; i < 3000; ++i) {
      ASSERT_EQ(index->Insert(Key(i + 1, 4 * i)), 0);
      model.emplace(4 * i, i + 1);
    }
    std::mt19937 random(77);
    Bytes out(8);
    Bytes expected(8);
    ASSERT_EQ(index->First(out), 0);
    // The value sits in bytes 4..7 and the record in bytes 0..3.
    std::pair<std::int32_t, std::int32_t> at{Get32(out.data() + 4), Get32(out.data())};
    // New records start above every existing one and keep growing. An insert with the walk's value
    // therefore sorts after the walk's entry.
    std::int32_t next_record = 10'000;
    int steps = 0;
    for (;;) {
      // Near the walk: new entries just after it (splitting its leaf), or entries after it
      // and before it deleted (merging); sometimes the entry it stands on itself.
      // The changes stop after a while, so that the walk reaches the end.
      const int change = steps < 2000 ? static_cast<int>(random() % 6) : 5;
      if (change <= 1) {
        for (int k = 0; k < 8; ++k) {
          // Values from at.first to at.first + 39 with fresh records. Each insert is new and lands
          // after the walk.
          const std::int32_t value = at.first + static_cast<std::int32_t>(random() % 40);
          ASSERT_EQ(index->Insert(Key(++next_record, value)), 0);
          model.emplace(value, next_record);
        }
      } else if (change <= 3) {
        for (int k = 0; k < 8; ++k) {
          // Looks for the first entry from 40 below to 39 above the walk's value. The walk's own
          // entry is skipped so that only change 4 removes it.
          auto it =
              model.lower_bound({at.first + static_cast<std::int32_t>(random() % 80) - 40, 0});
          if (it == model.end() || *it == at) continue;
          ASSERT_EQ(index->Delete(Key(it->second, it->first)), 0);
          model.erase(it);
        }
      } else if (change == 4 && model.count(at) != 0) {
        ASSERT_EQ(index->Delete(Key(at.second, at.first)), 0);
        model.erase(at);
      }
      // Next gets the walk's key even when no entry holds it any longer.
      const Bytes from = Key(at.second, at.first);
      const int result = index->Next(from, out);
      ASSERT_EQ(result, ExpectedNext(model, at, expected)) << "step " << steps;
      if (result != 0) break;
      ASSERT_EQ(out, expected) << "step " << steps;
      at = {Get32(out.data() + 4), Get32(out.data())};
      ++steps;
    }
    // More than 2000 steps means the walk went through the whole phase of changes before reaching
    // the end.
    EXPECT_GT(steps, 2000);
    BTreeStructure structure;
    ASSERT_EQ(index->tree().Check(structure), BTreeResult::kOk);
    EXPECT_EQ(structure.entries, static_cast<std::int64_t>(model.size()));
  }
}

// Another session changes the file between two steps of a walk (in the same process: the
// tiles are shared); once the walker's tree is refreshed, as the table layer does when the
// lock file tells of the change, the walk goes on in the changed tree.
TEST_F(BTreeTest, StepsFollowChangesOfAnotherSession) {
  // Walker and other share manager_, so pages that other writes are visible to walker once it
  // refreshes.
  auto walker = MakeIndex("shared.ind", 5);
  walker->Create(LongIntDefinition(), IndexFile::kDefaultCapacity, 256);
  std::set<std::pair<std::int32_t, std::int32_t>> model;
  // Values 0, 10, ..., 4990 for records 1..500.
  for (std::int32_t i = 0; i < 500; ++i) {
    ASSERT_EQ(walker->Insert(Key(i + 1, 10 * i)), 0);
    model.emplace(10 * i, i + 1);
  }
  ASSERT_EQ(walker->Flush(), 0);
  auto other = MakeIndex("shared.ind", 5);
  ASSERT_EQ(other->Open(), 0);
  Bytes out(8);
  Bytes expected(8);
  ASSERT_EQ(walker->First(out), 0);
  std::pair<std::int32_t, std::int32_t> at{Get32(out.data() + 4), Get32(out.data())};
  std::int32_t next_record = 1000;
  for (int step = 0;; ++step) {
    // Every third step among the first 300.
    if (step % 3 == 0 && step < 300) {
      // Entries right after the walk's and the next one deleted: the walk's leaf splits,
      // and the tree may grow a level.
      for (int k = 1; k <= 20; ++k) {
        // k % 9 gives values from at.first to at.first + 8. Values repeat at k = 9 and 18 but take
        // new, larger records, so every insert sorts after the walk.
        ASSERT_EQ(other->Insert(Key(++next_record, at.first + k % 9)), 0);
        model.emplace(at.first + k % 9, next_record);
      }
      // Deletes the walk's current successor, which is usually one of the entries just inserted.
      const auto after = model.upper_bound(at);
      if (after != model.end()) {
        ASSERT_EQ(other->Delete(Key(after->second, after->first)), 0);
        model.erase(after);
      }
      // Other flushes before walker refreshes its tree and discards what it holds, so the next
      // step reads the changed file.
      ASSERT_EQ(other->Flush(), 0);
      ASSERT_EQ(walker->tree().Refresh(), BTreeResult::kOk);
      ASSERT_EQ(walker->Discard(), 0);
    }
    const int result = walker->Next(Key(at.second, at.first), out);
    ASSERT_EQ(result, ExpectedNext(model, at, expected)) << "step " << step;
    if (result != 0) break;
    ASSERT_EQ(out, expected) << "step " << step;
    at = {Get32(out.data() + 4), Get32(out.data())};
  }
  BTreeStructure structure;
  ASSERT_EQ(walker->tree().Check(structure), BTreeResult::kOk);
  EXPECT_EQ(structure.entries, static_cast<std::int64_t>(model.size()));
}

// ---- Damage

TEST_F(BTreeTest, DamagedHeadersAreRefused) {
  // Each case damages a file written at one version and reopens it at open_version.
  struct Damage {
    const char* what;
    int version;
    int open_version;
    std::size_t offset;  // bytes written at offset (little-endian 16-bit value)
    int value;
    std::size_t truncate_to;  // 0: keep the length
  };
  // The offsets follow the layout tests: height at 6 (v3) or 14 (v5), page size at 0, entry size
  // at 4, n at 20 (v5), highest page at 8, free list in the header page's last two bytes, and key
  // length at 30 + 14 (v5).
  const Damage damages[] = {
      {"magic", 4, 4, 0, 0x1234, 0},
      {"other level", 4, 5, 0, -1, 0},
      {"height beyond 31 levels", 3, 3, 6, 32, 0},
      {"height beyond 31 levels, wide", 5, 5, 14, 40, 0},
      {"page size", 3, 3, 0, 300, 0},
      {"entry size", 3, 3, 4, 11, 0},
      {"minimum entries", 5, 5, 20, 3, 0},
      {"highest page beyond the file", 3, 3, 8, 200, 0},
      {"free list beyond the highest page", 3, 3, 1024 - 2, 900, 0},
      {"empty file", 3, 3, 0, -1, 1},
      {"description key length", 5, 5, 30 + 14, 9, 0},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    auto index = MakeIndex("bad.ind", d.version);
    index->Create(LongIntDefinition(), IndexFile::kDefaultCapacity, 1024);
    for (int i = 1; i <= 200; ++i) ASSERT_EQ(index->Insert(Key(i, i)), 0);
    ASSERT_EQ(index->Flush(), 0);
    index->Close();
    Bytes bytes = scratch_.ReadBytes("bad.ind");
    // A value of -1 leaves the bytes alone. "other level" only opens a version 4 file as version
    // 5.
    if (d.value >= 0) {
      bytes[d.offset] = static_cast<std::uint8_t>(d.value);
      bytes[d.offset + 1] = static_cast<std::uint8_t>(d.value >> 8);
    }
    // Any nonzero truncate_to empties the file completely.
    if (d.truncate_to != 0) bytes.clear();
    scratch_.WriteFile("bad.ind", bytes);
    std::vector<int> reported;
    IndexFileCallbacks callbacks;
    callbacks.report_error = [&](int number, const std::string&) { reported.push_back(number); };
    auto reopened = MakeIndex("bad.ind", d.open_version, callbacks);
    // Open returns -2 and marks the file damaged, with exactly one kErrIndexCorrupt report. Later
    // calls such as First then return -2 too.
    EXPECT_EQ(reopened->Open(), -2);
    EXPECT_EQ(reopened->state(), IndexFileState::kDamaged);
    EXPECT_EQ(reported, std::vector<int>{kErrIndexCorrupt});
    Bytes out(8);
    EXPECT_EQ(reopened->First(out), -2);
  }
}

TEST_F(BTreeTest, DamagedNodesReportDamageInsteadOfLooping) {
  struct Damage {
    const char* what;
    // The header takes page 0, so with 256-byte pages the root starts at byte 256.
    std::size_t offset;  // within page 1 (the root)
    int value;
  };
  const Damage damages[] = {
      {"child pointing at the root", 0, 1},
      {"child beyond the highest page", 0, 30'000},
      {"entry count beyond 2n", 2, 500},
      {"empty inner root", 2, 0},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    auto index = MakeIndex("node.ind", 3);
    index->Create(LongIntDefinition(), IndexFile::kDefaultCapacity, 256);
    // 400 entries make the root an inner node.
    for (int i = 1; i <= 400; ++i) ASSERT_EQ(index->Insert(Key(i, i)), 0);
    ASSERT_EQ(index->Flush(), 0);
    index->Close();
    Bytes bytes = scratch_.ReadBytes("node.ind");
    bytes[256 + d.offset] = static_cast<std::uint8_t>(d.value);
    bytes[256 + d.offset + 1] = static_cast<std::uint8_t>(d.value >> 8);
    scratch_.WriteFile("node.ind", bytes);
    std::vector<int> reported;
    IndexFileCallbacks callbacks;
    callbacks.report_error = [&](int number, const std::string&) { reported.push_back(number); };
    auto reopened = MakeIndex("node.ind", 3, callbacks);
    // The header is intact, so Open succeeds. The damage surfaces only once CountEntries reads the
    // root.
    ASSERT_EQ(reopened->Open(), 0);
    BTreeCount count;
    // The error comes back negated, reported once, and the state turns damaged.
    EXPECT_EQ(reopened->CountEntries(count), -kErrReadIndex);
    EXPECT_EQ(reported, std::vector<int>{kErrReadIndex});
    EXPECT_EQ(reopened->state(), IndexFileState::kDamaged);
  }
}

// Version 4 here uses the 32-bit node layout seen at version 5: child 0 at 0, count at 4, 12-byte
// entries with the child first.
TEST_F(BTreeTest, ChildCycleEndsInDamage) {
  auto index = MakeIndex("cycle.ind", 4);
  index->Create(LongIntDefinition(), IndexFile::kDefaultCapacity, 256);
  for (int i = 1; i <= 3000; ++i) ASSERT_EQ(index->Insert(Key(i, i)), 0);
  BTree& tree = index->tree();
  ASSERT_GE(tree.height(), 3);
  ASSERT_EQ(index->Flush(), 0);
  const int height = tree.height();
  index->Close();
  // Every inner pointer of the root's first child points back at that child, and the stored
  // height is raised to the limit: a walk must stop on its page budget.
  Bytes bytes = scratch_.ReadBytes("cycle.ind");
  // The root's child 0, read from the start of page 1.
  const std::int32_t child = Get32(bytes, 256);
  const std::size_t node = static_cast<std::size_t>(child) * 256;
  const int count = Get16(bytes, node + 4);
  Put32(bytes.data() + node, child);
  for (int i = 1; i <= count; ++i) Put32(bytes.data() + node + 6 + (i - 1) * 12, child);
  // The low byte of the height at header offset 14 is set to 31, the highest value accepted, since
  // 32 is refused above.
  bytes[14] = 31;
  scratch_.WriteFile("cycle.ind", bytes);
  auto reopened = MakeIndex("cycle.ind", 4);
  ASSERT_EQ(reopened->Open(), 0);
  BTreeStructure structure;
  // Check and EstimatePosition both stop with kDamaged instead of following the cycle.
  EXPECT_EQ(reopened->tree().Check(structure), BTreeResult::kError);
  EXPECT_EQ(reopened->tree().error(), BTreeError::kDamaged);
  std::int64_t position = 0;
  EXPECT_EQ(reopened->tree().EstimatePosition(Key(3000, 3000), position), BTreeResult::kError);
  // Confirms that 31 really raised the stored height above the real one.
  EXPECT_NE(height, 31);
}

TEST_F(BTreeTest, CallbacksBracketEveryOperation) {
  std::vector<std::string> calls;
  IndexFileCallbacks callbacks;
  // Records each bracket, noting whether it was opened for writing.
  callbacks.begin_access = [&](bool write) { calls.push_back(write ? "begin write" : "begin"); };
  callbacks.end_access = [&] { calls.push_back("end"); };
  auto index = MakeIndex("calls.ind", 5, callbacks);
  index->Create(LongIntDefinition());
  Bytes out(8);
  // With no entries, First answers without opening a bracket, and Create opens none either.
  EXPECT_EQ(index->First(out), 1);  // no entries: answered at once
  ASSERT_EQ(index->Insert(Key(1, 1)), 0);
  ASSERT_EQ(index->First(out), 0);
  ASSERT_EQ(index->Delete(Key(1, 1)), 0);
  // Insert and Delete each take a write bracket and First a read bracket, each closed by exactly
  // one end.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"begin write", "end", "begin", "end", "begin write", "end"}));
}

}  // namespace
}  // namespace db::storage
