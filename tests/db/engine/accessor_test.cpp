/*
 * Tests the engine's Accessor, a cursor over one opened relation of a LocalSession, on a table of
 * six records with the name index ByName. SetUp connects the session to a scratch directory,
 * creates kunden with Id, Name, Num and Note, opens it, and adds records named E C A F B D with
 * Num 10 to 60. The tests walk physical, index and selection order with record and key ranges, and
 * jump by position and by record number. They check how accessors follow deletes made directly or
 * by another session, and cover editing with record locks and AUTOINC values, rights, and index
 * read errors. A move answers 0 on success, kNoRecord past an end, and a negated error number on
 * failure.
 */
#include "db/engine/accessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "db/coding.h"
#include "db/engine/local_session.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "db/storage/btree_format.h"
#include "tests/support/scratch_directory.h"

namespace db::engine {
namespace {

// Column numbers of kunden as passed to Column, SetText and GetText, counted from 1 in definition
// order.
constexpr int kId = 1;
constexpr int kName = 2;
constexpr int kNum = 3;
constexpr int kNote = 4;

// Six records; by name the index order is A(3) B(5) C(2) D(6) E(1) F(4).
constexpr const char16_t* kNames[] = {u"E", u"C", u"A", u"F", u"B", u"D"};

class AccessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
    TableDefinition definition;
    // Id is the column that receives the AUTOINC value, as GetText(kId) shows later; the other
    // numbers in each entry are taken as given.
    definition.columns = {{"Id", 9, 1, 0, "", ""},
                          {"Name", 1, 20, 0, "", ""},
                          {"Num", 16, 0, 0, "", ""},
                          {"Note", 7, 0, 0, "", ""}};
    ASSERT_EQ(session_.CreateTable("kunden", definition), 0);
    relation_ = session_.OpenTable("kunden");
    ASSERT_GT(relation_, 0);
    table_ = session_.TableAt(relation_);
    // The returned slot is what SetAccess and Index take later in the tests.
    name_slot_ = table_->CreateIndex({"ByName", "$Name", false});
    // Record i+1 gets kNames[i] and Num (i+1)*10; for example, record 4 is F with 40.
    for (int i = 0; i < 6; ++i) Add(kNames[i], (i + 1) * 10);
  }

  // Builds one record in a buffer of record_size bytes, initialised before Name and Num are
  // written, and appends it.
  void Add(const std::u16string& name, std::int64_t num) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table_->record_size()));
    table_->InitRecord(buffer);
    WriteColumn(*table_->Column(kName), buffer, Value::String(name));
    WriteColumn(*table_->Column(kNum), buffer, Value::Integer(num));
    table_->AddRecord(buffer, PendingValues{});
  }

  // The entry key a range bound on the name index stands for.
  std::vector<std::uint8_t> NameKey(std::u16string_view text, KeyBound bound) {
    // Four zero bytes go in front of the column part from BuildSearchKey, giving the form of an
    // index entry key that SetRange takes.
    std::vector<std::uint8_t> key(4, 0);
    const auto columns =
        BuildSearchKey(table_->Index(name_slot_)->key, table_->columns(), text, u',', bound);
    key.insert(key.end(), columns.begin(), columns.end());
    return key;
  }

  // Reads Name from the accessor's current record buffer.
  static std::u16string NameOf(const Accessor& accessor) {
    return ColumnText(*accessor.table().Column(kName), accessor.buffer());
  }

  // The records First/Next visit.
  static std::vector<std::int32_t> Walk(Accessor& accessor) {
    std::vector<std::int32_t> records;
    // The walk stops at the first nonzero answer, so an error ends it just as kNoRecord does.
    for (int result = accessor.First(); result == 0; result = accessor.Next()) {
      records.push_back(accessor.current_record());
    }
    return records;
  }

  test_support::ScratchDirectory scratch_;
  LocalSession session_{1};
  int relation_ = 0;
  Table* table_ = nullptr;
  int name_slot_ = -1;
};

// Next past record 6 answers kNoRecord and stays on 6, and MoveBy(-5) from 3 stops on 1 with
// kNoRecord. The range 2 to 4 bounds the walk and Last, but Count still gives 6. GoToRecord(7) and
// GoToRecord(-2) are refused while -1 answers 0; after that, MoveBy(0) answers kNoRecord and Next
// lands on 2, the first record of the range.
TEST_F(AccessorTest, PhysicalOrderWithRecordRange) {
  Accessor accessor(session_, relation_, "test");
  EXPECT_EQ(Walk(accessor), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(accessor.Next(), kNoRecord);
  EXPECT_EQ(accessor.current_record(), 6);
  EXPECT_EQ(accessor.MoveBy(-3), 0);
  EXPECT_EQ(accessor.current_record(), 3);
  EXPECT_EQ(accessor.SequenceNumber(), 3);
  EXPECT_EQ(accessor.MoveBy(-5), kNoRecord);
  EXPECT_EQ(accessor.current_record(), 1);
  EXPECT_EQ(accessor.Count(), 6);

  accessor.SetRecordRange(2, 4);
  EXPECT_EQ(Walk(accessor), (std::vector<std::int32_t>{2, 3, 4}));
  EXPECT_EQ(accessor.Last(), 0);
  EXPECT_EQ(accessor.current_record(), 4);
  EXPECT_EQ(accessor.Count(), 6);  // a record-number range is not counted

  EXPECT_EQ(accessor.GoToRecord(7), kNoRecord);
  EXPECT_EQ(accessor.GoToRecord(-2), kNoRecord);
  EXPECT_EQ(accessor.GoToRecord(-1), 0);
  EXPECT_EQ(accessor.MoveBy(0), kNoRecord);
  EXPECT_EQ(accessor.Next(), 0);
  EXPECT_EQ(accessor.current_record(), 2);
}

// An empty text means no bound. An upper bound still takes its own key, so "" to "C" gives A, B
// and C, and "A" to "A" gives one record. BB to BZ falls between B and C and yields nothing. Count
// must equal the forward walk, and walking back from Last must give the same records.
TEST_F(AccessorTest, IndexRangeCountEqualsWalkBothWays) {
  struct Case {
    std::u16string_view lower;  // empty: no bound
    std::u16string_view upper;
    std::vector<std::int32_t> expected;
  };
  const Case cases[] = {
      {u"", u"", {3, 5, 2, 6, 1, 4}},
      {u"B", u"D", {5, 2, 6}},
      {u"A", u"A", {3}},
      {u"G", u"", {}},
      {u"", u"C", {3, 5, 2}},
      {u"C", u"", {2, 6, 1, 4}},
      {u"BB", u"BZ", {}},
  };
  Accessor accessor(session_, relation_, "test");
  ASSERT_EQ(accessor.SetAccess(AccessMode::kIndex, name_slot_), 0);
  for (const Case& c : cases) {
    accessor.SetRange(
        c.lower.empty() ? std::vector<std::uint8_t>{} : NameKey(c.lower, KeyBound::kLower),
        c.upper.empty() ? std::vector<std::uint8_t>{} : NameKey(c.upper, KeyBound::kUpper));
    const std::vector<std::int32_t> forward = Walk(accessor);
    EXPECT_EQ(forward, c.expected) << "range " << c.lower.size() << c.upper.size();
    EXPECT_EQ(accessor.Count(), static_cast<std::int32_t>(forward.size()));
    std::vector<std::int32_t> backward;
    for (int result = accessor.Last(); result == 0; result = accessor.Prior()) {
      backward.push_back(accessor.current_record());
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, c.expected);
  }
}

// Runs over the whole index and then over B to E, which gives records 5, 2, 6 and 1. Positions
// below 1 clamp to the first record and positions beyond the count clamp to the last, so none of
// these calls fail.
TEST_F(AccessorTest, GoToPositionInIndexOrderFollowsTheWalk) {
  Accessor accessor(session_, relation_, "test");
  ASSERT_EQ(accessor.SetAccess(AccessMode::kIndex, name_slot_), 0);
  for (const bool ranged : {false, true}) {
    if (ranged) accessor.SetRange(NameKey(u"B", KeyBound::kLower), NameKey(u"E", KeyBound::kUpper));
    const std::vector<std::int32_t> order = Walk(accessor);
    const auto count = static_cast<std::int32_t>(order.size());
    // Position 1 and the last position are First and Last.
    EXPECT_EQ(accessor.GoToPosition(1), order.front());
    EXPECT_EQ(accessor.GoToPosition(count), order.back());
    EXPECT_EQ(accessor.GoToPosition(-3), order.front());
    EXPECT_EQ(accessor.GoToPosition(count + 5), order.back());
    // Jumping around uses walks from either end and from the current record.
    for (const std::int32_t n : {3, 2, 4, 1, 3, 3, 2, count - 1}) {
      EXPECT_EQ(accessor.GoToPosition(n), order[static_cast<std::size_t>(n) - 1]) << n;
      EXPECT_EQ(accessor.current_record(), order[static_cast<std::size_t>(n) - 1]);
    }
    // The sequence number computed from the index agrees with the position.
    for (std::int32_t n = 1; n <= count; ++n) {
      ASSERT_EQ(accessor.GoToRecord(order[static_cast<std::size_t>(n) - 1]), 0);
      EXPECT_EQ(accessor.SequenceNumber(), n);
      EXPECT_TRUE(accessor.IsCurrentVisible());
    }
  }
  // A record outside the range is not visible.
  ASSERT_EQ(accessor.GoToRecord(3), 0);  // "A"
  EXPECT_FALSE(accessor.IsCurrentVisible());
}

// The list takes 5, 2, 4 and 6 in that order and 4 is removed, so the walk gives 5, 2, 6 and
// counts 3, and position 4 does not exist. GoToRecord reaches record 1 outside the selection, but
// that record is then not visible.
TEST_F(AccessorTest, SelectionOrder) {
  Accessor accessor(session_, relation_, "test");
  BookmarkList list;
  for (std::int32_t record : {5, 2, 4, 6}) list.Add(record);
  list.Remove(4);
  accessor.SwapSelection(list);
  ASSERT_EQ(accessor.SetAccess(AccessMode::kSelection), 0);
  EXPECT_EQ(Walk(accessor), (std::vector<std::int32_t>{5, 2, 6}));
  EXPECT_EQ(accessor.Count(), 3);
  EXPECT_EQ(accessor.GoToPosition(2), 2);
  EXPECT_EQ(accessor.GoToPosition(4), kNoRecord);
  ASSERT_EQ(accessor.GoToRecord(6), 0);
  EXPECT_EQ(accessor.SequenceNumber(), 3);
  EXPECT_EQ(accessor.Prior(), 0);
  EXPECT_EQ(accessor.current_record(), 2);
  ASSERT_EQ(accessor.GoToRecord(1), 0);
  EXPECT_FALSE(accessor.IsCurrentVisible());
}

// After a delete the accessor stands on the next record of its order, or on the previous one when
// there is none.
TEST_F(AccessorTest, DeleteMovesToNextElsePrevious) {
  Accessor accessor(session_, relation_, "test");
  ASSERT_EQ(accessor.SetAccess(AccessMode::kIndex, name_slot_), 0);
  // The last record of the index order (F, record 4): the accessor goes back to E.
  ASSERT_EQ(accessor.Last(), 0);
  ASSERT_EQ(NameOf(accessor), u"F");
  ASSERT_EQ(accessor.Delete(), 0);
  EXPECT_EQ(table_->RecordCount(), 5);
  EXPECT_EQ(NameOf(accessor), u"E");
  // In the middle (B): the next one, C.
  ASSERT_EQ(accessor.GoToPosition(2), 5);
  ASSERT_EQ(NameOf(accessor), u"B");
  ASSERT_EQ(accessor.Delete(), 0);
  EXPECT_EQ(NameOf(accessor), u"C");
  std::vector<std::u16string> names;
  for (int result = accessor.First(); result == 0; result = accessor.Next()) {
    names.push_back(NameOf(accessor));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"C", u"D", u"E"}));
}

// One delete of record 2 reaches four accessors on the same relation: the table fills the gap with
// its last record, 6, and tells each of them of the move. The physical accessors both end on 2,
// and only on_last's callback reports the move, as to 2 from 6. The selection drops 2 and renames
// 6 as 2, while the index accessor moves to D.
TEST_F(AccessorTest, RecordMovesKeepPositionsAndSelection) {
  Accessor on_deleted(session_, relation_, "on n");
  Accessor on_last(session_, relation_, "on N");
  Accessor selected(session_, relation_, "selection");
  Accessor by_name(session_, relation_, "index");
  std::vector<std::pair<std::int32_t, std::int32_t>> told;
  on_last.SetRecordMovedCallback([&](std::int32_t to, std::int32_t from) {
    told.push_back({to, from});
  });
  ASSERT_EQ(on_deleted.GoToRecord(2), 0);
  ASSERT_EQ(on_last.GoToRecord(6), 0);
  BookmarkList list;
  for (std::int32_t record : {6, 2, 3}) list.Add(record);
  selected.SwapSelection(list);
  ASSERT_EQ(selected.SetAccess(AccessMode::kSelection), 0);
  ASSERT_EQ(selected.GoToRecord(2), 0);
  ASSERT_EQ(by_name.SetAccess(AccessMode::kIndex, name_slot_), 0);
  ASSERT_EQ(by_name.GoToRecord(2), 0);  // "C"

  table_->DeleteRecord(2, {});  // "C" goes, "D" (record 6) becomes record 2

  EXPECT_EQ(on_deleted.current_record(), 2);  // physical: the moved record now stands there
  EXPECT_EQ(on_last.current_record(), 2);
  EXPECT_EQ(told, (std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 6}}));
  EXPECT_EQ(selected.selection().LiveEntries(), (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(selected.current_record(), 3);  // the next one of the selection
  EXPECT_EQ(NameOf(by_name), u"D");         // the next one of the index order
  EXPECT_EQ(by_name.Next(), 0);
  EXPECT_EQ(NameOf(by_name), u"E");

  // The last record itself: physical order lowers to the new count.
  ASSERT_EQ(on_deleted.GoToRecord(5), 0);
  // Deleting record 5, the last one now, moves no record, so the callback stays at one call and
  // the physical accessor drops to record 4.
  table_->DeleteRecord(5, {});
  EXPECT_EQ(on_deleted.current_record(), 4);
  EXPECT_EQ(told.size(), 2u);
  // An empty table resets.
  while (table_->RecordCount() > 0) table_->DeleteRecord(1, {});
  // Every accessor ends with -1 as its current record, and First answers kNoRecord.
  EXPECT_EQ(on_deleted.current_record(), -1);
  EXPECT_EQ(by_name.current_record(), -1);
  EXPECT_EQ(by_name.First(), kNoRecord);
}

// A delete by another session reaches this session's accessors only when they next move under the
// table lock.
TEST_F(AccessorTest, MovesOfAnotherSessionAreFollowedAtTheNextLock) {
  Accessor on_last(session_, relation_, "on N");
  Accessor by_name(session_, relation_, "index");
  ASSERT_EQ(on_last.GoToRecord(6), 0);  // "D"
  ASSERT_EQ(on_last.Edit(), 0);
  ASSERT_EQ(by_name.SetAccess(AccessMode::kIndex, name_slot_), 0);
  ASSERT_EQ(by_name.GoToRecord(2), 0);  // "C"
  {
    // Session 2 connects to the same directory, deletes record 2 while on_last still edits record
    // 6, and disconnects before this session moves again.
    LocalSession other(2);
    ASSERT_EQ(other.Connect(scratch_.path(), {}), 0);
    const int relation = other.OpenTable("kunden");
    ASSERT_GT(relation, 0) << other.services().last_error().Message();
    other.TableAt(relation)->DeleteRecord(2, {});  // "C" goes, "D" becomes record 2
    other.Disconnect();
  }
  // The next move takes the table lock and so learns of the delete first: the accessor
  // on the deleted record goes on to the next one of its order ("D"), then one further.
  ASSERT_EQ(by_name.Next(), 0);
  EXPECT_EQ(NameOf(by_name), u"E");
  // The edit goes on under the record's new number, with its record lock.
  ASSERT_EQ(on_last.SetText(kName, "Dora"), 0);
  ASSERT_EQ(on_last.Post(), 0);
  EXPECT_EQ(on_last.current_record(), 2);
  EXPECT_EQ(NameOf(on_last), u"Dora");
  // Five records remain in physical order 1 to 5, and Post left no record locked.
  EXPECT_EQ(table_->RecordCount(), 5);
  EXPECT_EQ(table_->locked_record(), 0);
  EXPECT_EQ(Walk(on_last), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(AccessorTest, NewPostCancelWithAutoIncGiveBack) {
  Accessor accessor(session_, relation_, "test");
  ASSERT_EQ(accessor.GoToRecord(4), 0);
  // The accessor is only browsing, so SetText is refused with negated kErrNotInEditMode.
  EXPECT_EQ(accessor.SetText(kName, "X"), -kErrNotInEditMode);

  ASSERT_EQ(accessor.NewRecord(), 0);
  EXPECT_EQ(accessor.edit_state(), EditState::kInsert);
  // After six records the next value is 7. Cancel gives it back and returns to record 4, so the
  // next NewRecord takes 7 again.
  EXPECT_EQ(accessor.AutoIncValue(), 7);
  ASSERT_EQ(accessor.Cancel(), 0);
  EXPECT_EQ(accessor.edit_state(), EditState::kBrowse);
  EXPECT_EQ(accessor.current_record(), 4);  // back on the former record
  EXPECT_EQ(NameOf(accessor), u"F");

  ASSERT_EQ(accessor.NewRecord(), 0);
  EXPECT_EQ(accessor.AutoIncValue(), 7);  // given back, handed out again
  // SetText takes one byte per character, so "M\xFCller" reads back wide as Müller; GetText
  // returns Grüße in the same single-byte form.
  ASSERT_EQ(accessor.SetText(kName, "M\xFCller"), 0);
  ASSERT_EQ(accessor.SetText(kNum, "77"), 0);
  ASSERT_EQ(accessor.SetWideText(kNote, u"Grüße"), 0);
  // A non-number for Num and column 99, beyond the four columns, are refused with their own
  // negated errors, and the record still posts.
  EXPECT_EQ(accessor.SetText(kNum, "sieben"), -kErrInvalidNumber);
  EXPECT_EQ(accessor.SetText(99, "x"), -kErrNotADataField);
  ASSERT_EQ(accessor.Post(), 0);
  EXPECT_EQ(accessor.current_record(), 7);
  std::u16string wide;
  ASSERT_EQ(accessor.GetWideText(kName, wide), 0);
  EXPECT_EQ(wide, u"Müller");
  std::string text;
  ASSERT_EQ(accessor.GetText(kNote, text), 0);
  EXPECT_EQ(text,
            "Gr\xFC\xDF"
            "e");
  ASSERT_EQ(accessor.GetText(kId, text), 0);
  EXPECT_EQ(text, "7");

  // A used value is not given back.
  ASSERT_EQ(accessor.NewRecord(), 0);
  EXPECT_EQ(accessor.AutoIncValue(), 8);
  ASSERT_EQ(accessor.Cancel(), 0);
  // Cancel gives 8 back, so the table's next value is 8 again, while 7, used by the posted record,
  // stays taken.
  EXPECT_EQ(table_->next_autoinc(), 8);

  // Edit, cancel restores; edit, post writes.
  ASSERT_EQ(accessor.GoToRecord(1), 0);
  ASSERT_EQ(accessor.Edit(), 0);
  // Edit takes the table's record lock on record 1, and both Cancel and Post release it, leaving
  // locked_record at 0.
  EXPECT_EQ(table_->locked_record(), 1);
  ASSERT_EQ(accessor.SetText(kName, "Z"), 0);
  ASSERT_EQ(accessor.Cancel(), 0);
  EXPECT_EQ(table_->locked_record(), 0);
  EXPECT_EQ(NameOf(accessor), u"E");
  ASSERT_EQ(accessor.Edit(), 0);
  ASSERT_EQ(accessor.SetWideText(kName, u"Zoë"), 0);
  ASSERT_EQ(accessor.Post(), 0);
  EXPECT_EQ(table_->locked_record(), 0);
  Accessor reader(session_, relation_, "reader");
  ASSERT_EQ(reader.GoToRecord(1), 0);
  EXPECT_EQ(NameOf(reader), u"Zoë");
}

// One record lock per table, shared by all accessors. While first edits record 1, second can
// neither edit nor delete any record, and each refusal is also stored as the session's last error.
// Post frees the lock for second, and an open edit also refuses GoToRecord(0).
TEST_F(AccessorTest, TwoAccessorsAndRecordLocks) {
  Accessor first(session_, relation_, "first");
  Accessor second(session_, relation_, "second");
  ASSERT_EQ(first.GoToRecord(1), 0);
  ASSERT_EQ(second.GoToRecord(1), 0);
  ASSERT_EQ(first.Edit(), 0);
  EXPECT_EQ(second.Edit(), -kErrRecordLocked);
  EXPECT_EQ(session_.services().last_error().number(), kErrRecordLocked);
  EXPECT_EQ(second.Delete(), -kErrRecordLocked);
  EXPECT_EQ(table_->RecordCount(), 6);
  ASSERT_EQ(second.GoToRecord(2), 0);
  EXPECT_EQ(second.Edit(), -kErrRecordLocked);  // the table holds one record lock
  ASSERT_EQ(first.Post(), 0);
  EXPECT_EQ(second.Edit(), 0);
  ASSERT_EQ(first.GoToRecord(2), 0);
  EXPECT_EQ(first.Edit(), -kErrRecordLocked);
  EXPECT_EQ(second.Cancel(), 0);
  EXPECT_EQ(first.Edit(), 0);
  EXPECT_EQ(first.GoToRecord(0), kNoRecord);  // no clearing while editing
  EXPECT_EQ(first.Cancel(), 0);
}

// After reopening as OpenTable("kunden", {}, 0), the accessor can still read, but NewRecord and
// Edit are refused with their own errors and the state stays kBrowse.
TEST_F(AccessorTest, RightsAreChecked) {
  ASSERT_EQ(session_.CloseTable(relation_), 0);
  const int relation = session_.OpenTable("kunden", {}, 0);
  ASSERT_GT(relation, 0);
  Accessor accessor(session_, relation, "read only");
  ASSERT_EQ(accessor.First(), 0);
  EXPECT_EQ(accessor.NewRecord(), -kErrPermissionDenied);
  EXPECT_EQ(accessor.Edit(), -kErrNoWritePermission);
  EXPECT_EQ(accessor.edit_state(), EditState::kBrowse);
}

// A damaged index is an ordinary failure of the walk: the accessor answers the engine error
// and records it in the session's last-error record, naming the index.
TEST_F(AccessorTest, IndexReadErrorsAreRecorded) {
  // The table is closed so that its index file can be rewritten on disk.
  ASSERT_EQ(session_.CloseTable(relation_), 0);
  {
    // The root page (page 1) overwritten.
    std::fstream file(scratch_.Join("kunden!ByName.ind"),
                      std::ios::binary | std::ios::in | std::ios::out);
    std::array<std::uint8_t, 4> size{};
    file.seekg(storage::btree_format::kV4PageSize);
    file.read(reinterpret_cast<char*>(size.data()), size.size());
    // The page size is read at offset kV4PageSize and must be at least 4096; page 1 starts one
    // page size into the file.
    const std::uint32_t page_size = LoadU32(size.data());
    ASSERT_GE(page_size, 4096u);
    const std::string garbage(page_size, '\xFF');
    file.seekp(page_size);
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  // Opening still succeeds, because the damage shows only when First reads the index.
  relation_ = session_.OpenTable("kunden");
  ASSERT_GT(relation_, 0) << session_.services().last_error().Message();
  table_ = session_.TableAt(relation_);
  Accessor accessor(session_, relation_, "damaged");
  ASSERT_EQ(accessor.SetAccess(AccessMode::kIndex, name_slot_), 0);
  // The last error is cleared so the checks see only what First records.
  session_.services().last_error().Clear();
  EXPECT_EQ(accessor.First(), -kErrReadIndex);
  EXPECT_EQ(session_.services().last_error().number(), kErrReadIndex);
  EXPECT_EQ(session_.services().last_error().argument(), "ByName");
  EXPECT_EQ(accessor.current_record(), -1);
}

// An unknown relation number makes the constructor throw EngineError. An unknown index slot is
// refused, and the accessor stays in physical mode.
TEST_F(AccessorTest, UnknownRelationOrIndexIsRefused) {
  EXPECT_THROW(Accessor(session_, 200, "none"), EngineError);
  Accessor accessor(session_, relation_, "test");
  EXPECT_EQ(accessor.SetAccess(AccessMode::kIndex, 40), -kErrIndexNotFound);
  EXPECT_EQ(accessor.mode(), AccessMode::kPhysical);
}

}  // namespace
}  // namespace db::engine
