/*
 * Tests the cursor over a six-record table that has a name index and a unique key on Num. The
 * tests cover how access names and SetIndex choose the walk order, and how Select counts matches
 * or adds, toggles or removes them in the selection bookmark list. They also cover how filters and
 * the attached SQL language rebuild that list, how bookmarks compare, and how deleting a record
 * renumbers both bookmark lists and calls back. SetUp builds the table anew for every test, and
 * each test makes its own cursors on the fixture's session. Failures are checked twice: by the
 * returned result code and by the error number the session's services recorded.
 */
#include "db/engine/cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/engine/local_session.h"
#include "db/engine/sql_language.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "tests/support/cursor_records.h"
#include "tests/support/scratch_directory.h"

namespace db::engine {
namespace {

// Column numbers start at 1 in the order of definition.columns, so Id is 1, Name is 2 and Num is
// 3.
constexpr int kName = 2;
constexpr int kNum = 3;

// Six records; by name the index order is A(3) B(5) C(2) D(6) E(1) F(4); Num is 10 to 60 in
// record order and unique ("sys_Unique0").
constexpr const char16_t* kNames[] = {u"E", u"C", u"A", u"F", u"B", u"D"};

using Records = std::vector<std::int32_t>;

class CursorTest : public ::testing::Test {
 protected:
  // Records get the numbers 1 to 6 in insertion order, and every expectation below rests on that:
  // i = 2 writes "A" with Num 30 as record 3.
  void SetUp() override {
    ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
    TableDefinition definition;
    definition.columns = {
        {"Id", 9, 1, 0, "", ""}, {"Name", 1, 20, 0, "", ""}, {"Num", 16, 0, 0, "", ""}};
    // The key is given no name; the SetAccessByName test reaches its index as "sys_Unique0".
    definition.candidate_keys = {{"", CandidateKeyKind::kUnique, {"$Num"}}};
    ASSERT_EQ(session_.CreateTable("kunden", definition), 0);
    relation_ = session_.OpenTable("kunden");
    ASSERT_GT(relation_, 0);
    table_ = session_.TableAt(relation_);
    // The index exists before the records are added, so AddRecord has to keep it current for every
    // walk by ByName.
    table_->CreateIndex({"ByName", "$Name", false});
    for (int i = 0; i < 6; ++i) {
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table_->record_size()));
      table_->InitRecord(buffer);
      WriteColumn(*table_->Column(kName), buffer, Value::String(kNames[i]));
      WriteColumn(*table_->Column(kNum), buffer, Value::Integer((i + 1) * 10));
      table_->AddRecord(buffer, PendingValues{});
    }
  }

  static Records Walk(Cursor& cursor) { return ShownRecords(cursor); }

  // Select adds matches in walk order, which depends on the access mode, so results are compared
  // as sorted sets.
  static Records Sorted(Records records) {
    std::sort(records.begin(), records.end());
    return records;
  }

  // Clears first so the list holds exactly the given records in the given order; SetIndex and
  // SetFilterActive are expected to reorder it.
  static void Fill(BookmarkList& list, const Records& records) {
    list.Clear();
    for (std::int32_t record : records) list.Add(record);
  }

  // Cursor calls return a result code and record the detailed error number in the session's
  // services, which this reads back.
  int last_error() const { return session_.services().last_error().number(); }

  test_support::ScratchDirectory scratch_;
  LocalSession session_{1};
  int relation_ = 0;
  Table* table_ = nullptr;
};

// The fourth constructor argument is the cursor's handle; the RecordMoves test shows it reported
// to the moved-record callback.
TEST_F(CursorTest, SetAccessByName) {
  Cursor cursor(session_, relation_, "DataSetTable_kunden", 3);
  ASSERT_EQ(cursor.SetAccess("byname", false), 0);  // names compare without letter case
  EXPECT_EQ(Walk(cursor), (Records{3, 5, 2, 6, 1, 4}));

  // "Markierung" without the keep-selection flag and unknown names change nothing.
  EXPECT_EQ(cursor.SetAccess("Markierung", false), kResultInvalidAccess);
  EXPECT_EQ(last_error(), kErrInvalidTableAccess);
  EXPECT_EQ(cursor.SetAccess("Fehlt", true), kResultInvalidAccess);
  // A refused SetAccess leaves the earlier index access and its order in place.
  EXPECT_EQ(cursor.accessor().mode(), AccessMode::kIndex);
  EXPECT_EQ(Walk(cursor), (Records{3, 5, 2, 6, 1, 4}));

  Fill(cursor.selection(), {4, 1});
  // With the keep-selection flag the walk follows the list's own order: 4 before 1, although by
  // name E(1) precedes F(4).
  ASSERT_EQ(cursor.SetAccess("Markierung", true), 0);
  EXPECT_TRUE(cursor.shown());
  EXPECT_EQ(Walk(cursor), (Records{4, 1}));
  ASSERT_EQ(cursor.SetAccess("Nummer", false), 0);
  EXPECT_EQ(Walk(cursor), (Records{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(cursor.selection().LiveEntries(), (Records{4, 1}));  // kept while hidden
  // The unique key's index also yields 1 to 6, because Num grows with the record number from 10 to
  // 60.
  ASSERT_EQ(cursor.SetAccess("sys_Unique0", false), 0);
  EXPECT_EQ(Walk(cursor), (Records{1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(cursor.SetAccess("", false), 0);
  EXPECT_EQ(cursor.accessor().mode(), AccessMode::kPhysical);
}

// Reordering by index: the selection {1, 2, 3} is E, C, A and becomes A(3) C(2) E(1); the saved
// list {6, 4, 5} is D, F, B and becomes B(5) D(6) F(4).
TEST_F(CursorTest, SetIndexSortsBothLists) {
  Cursor cursor(session_, relation_, "c");
  Fill(cursor.selection(), {1, 2, 3});
  Fill(cursor.saved_selection(), {6, 4, 5});
  EXPECT_EQ(cursor.SetIndex("Fehlt"), kResultIndexNotFound);
  EXPECT_EQ(last_error(), kErrIndexNotFound);
  // A refused SetIndex leaves the cursor in physical mode.
  EXPECT_EQ(cursor.accessor().mode(), AccessMode::kPhysical);

  ASSERT_EQ(cursor.SetIndex("ByName"), 0);
  EXPECT_EQ(cursor.sort_specification(), "$Name");
  EXPECT_EQ(cursor.accessor().mode(), AccessMode::kIndex);
  EXPECT_EQ(cursor.selection().LiveEntries(), (Records{3, 2, 1}));
  EXPECT_EQ(cursor.saved_selection().LiveEntries(), (Records{5, 6, 4}));

  // An empty index name goes back to record-number order for both lists.
  ASSERT_EQ(cursor.SetIndex(""), 0);
  EXPECT_EQ(cursor.sort_specification(), "");
  EXPECT_EQ(cursor.selection().LiveEntries(), (Records{1, 2, 3}));
  EXPECT_EQ(cursor.saved_selection().LiveEntries(), (Records{4, 5, 6}));
}

// The low flag values pick the mode, as the case names show: 0 counts without touching the list, 1
// adds without duplicates, 2 toggles, 3 removes. The result is the number of matching records.
// Traced for toggle: $Num <= 30 matches 1, 2 and 3, giving 3; 1 and 3 leave, 2 enters, so {2}
// remains. Without kSelectPrefix, 'A*' is compared literally and matches nothing.
TEST_F(CursorTest, SelectModes) {
  struct Case {
    const char* name;
    Records before;
    std::u16string_view condition;
    std::uint32_t flags;
    int result;
    Records after;  // sorted
  };
  const Case cases[] = {
      {"count", {2}, u"$Num >= 30", 0, 4, {2}},
      {"add to empty", {}, u"$Num >= 30", 1, 4, {3, 4, 5, 6}},
      {"add no twice", {4, 1}, u"$Num >= 30", 1, 4, {1, 3, 4, 5, 6}},
      {"toggle", {1, 3}, u"$Num <= 30", 2, 3, {2}},
      {"remove", {1, 2, 3, 4, 5, 6}, u"$Num > 40", 3, 2, {1, 2, 3, 4}},
      {"no match", {}, u"$Name = 'Q'", 1, 0, {}},
      {"case-sensitive", {}, u"$Name = 'a'", 1, 0, {}},
      {"case-insensitive", {}, u"$Name = 'a'", 1 | kSelectCaseInsensitive, 1, {3}},
      {"no prefix", {}, u"$Name = 'A*'", 1, 0, {}},
      {"prefix", {}, u"$Name = 'A*' or $Name = 'B*'", 1 | kSelectPrefix, 2, {3, 5}},
  };
  for (const Case& c : cases) {
    Cursor cursor(session_, relation_, "c");
    Fill(cursor.selection(), c.before);
    EXPECT_EQ(cursor.Select(c.condition, c.flags), c.result) << c.name;
    EXPECT_EQ(Sorted(cursor.selection().LiveEntries()), c.after) << c.name;
    // Toggle and remove leave no removed slots behind.
    EXPECT_EQ(cursor.selection().used_count(), cursor.selection().live_count()) << c.name;
  }
}

TEST_F(CursorTest, SelectPositionsOnFirstMatchInIndexOrder) {
  Cursor cursor(session_, relation_, "c");
  // The name index serves the condition, so the walk runs in its order: C (record 2) comes
  // before E (record 1).
  EXPECT_EQ(cursor.Select(u"$Name >= 'C'", 4), 1);
  EXPECT_EQ(cursor.accessor().current_record(), 2);
  // With these flags nothing is added; Select only counts and positions the cursor.
  EXPECT_TRUE(cursor.selection().empty());
  // Without a serving index the walk is physical: E (record 1) first.
  EXPECT_EQ(cursor.Select(u"$Name >= 'C' or $Num = 0", 5), 1);
  EXPECT_EQ(cursor.accessor().current_record(), 1);
}

// The division fails on the first record walked, so the walk ends with the generic result. The
// list still holds only {4}: nothing of the add mode took effect.
TEST_F(CursorTest, WalkEndingByAnErrorGives203) {
  Cursor cursor(session_, relation_, "c");
  Fill(cursor.selection(), {4});
  EXPECT_EQ(cursor.Select(u"$Num / 0 > 1", 1), kResultUnspecifiedError);
  EXPECT_EQ(last_error(), kErrDivisionByZero);
  EXPECT_EQ(cursor.selection().LiveEntries(), (Records{4}));
}

TEST_F(CursorTest, BadConditionKeepsSelection) {
  Cursor cursor(session_, relation_, "c");
  Fill(cursor.selection(), {2, 5});
  // The selection is shown, so the walk below also proves that the shown order survives each
  // refusal.
  ASSERT_EQ(cursor.SetFilterActive(true), 0);
  // An incomplete expression, an unknown column and an unterminated string are each refused before
  // any record is walked.
  for (std::u16string_view bad : {u"$Num >", u"$Fehlt = 1", u"$Name = 'offen"}) {
    EXPECT_EQ(cursor.Select(bad, 1), kResultInvalidSearchCondition);
    EXPECT_NE(last_error(), 0);
    EXPECT_EQ(cursor.selection().LiveEntries(), (Records{2, 5}));
    EXPECT_EQ(Walk(cursor), (Records{2, 5}));
  }
  // An SQL filter needs the SQL engine: a clear error, nothing changed.
  EXPECT_EQ(cursor.SetFilter(u"Num > 3", 1), kResultInvalidSearchCondition);
  EXPECT_EQ(last_error(), kErrText);
  EXPECT_NE(session_.services().last_error().Message().find("SQL engine"), std::string::npos);
  EXPECT_EQ(Walk(cursor), (Records{2, 5}));
}

// The walk reads Memo values through the table and resolves names by the session's name
// options, as the table's own expressions do.
TEST_F(CursorTest, SelectReadsMemoValuesAndNamesByTheSessionsOptions) {
  TableDefinition definition;
  // Notiz values are not written into the record buffer; they travel as pending values keyed by
  // column number 2.
  definition.columns = {{"Id", 9, 1, 0, "", ""}, {"Notiz", 7, 0, 0, "", ""}};
  ASSERT_EQ(session_.CreateTable("notizen", definition), 0);
  const int relation = session_.OpenTable("notizen");
  ASSERT_GT(relation, 0);
  Table& table = *session_.TableAt(relation);
  for (const std::string_view text : {"ganz wichtig", "", "nicht wichtig", "egal"}) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
    table.InitRecord(buffer);
    PendingValues memo;
    // The empty text leaves record 2 without a value, which the IsUndef count of 1 relies on.
    if (!text.empty()) memo[2] = std::vector<std::uint8_t>(text.begin(), text.end());
    table.AddRecord(buffer, memo);
  }
  Cursor cursor(session_, relation, "c");
  // "ganz wichtig" and "nicht wichtig" match, that is records 1 and 3; under the default name
  // options the lower-case {notiz} still finds Notiz.
  EXPECT_EQ(cursor.Select(u"{notiz} has 'wichtig'", 1), 2);
  EXPECT_EQ(Sorted(cursor.selection().LiveEntries()), (Records{1, 3}));
  EXPECT_EQ(cursor.Select(u"IsUndef($Notiz)", 0), 1);

  // After this call the lower-case name is refused and only the exact spelling resolves.
  session_.services().SetNameOptions(true, false);
  EXPECT_EQ(cursor.Select(u"{notiz} has 'wichtig'", 0), kResultInvalidSearchCondition);
  EXPECT_EQ(last_error(), kErrUnknownIdentifier);
  EXPECT_EQ(cursor.Select(u"{Notiz} has 'wichtig'", 0), 2);
}

// Traced: before Grenze exists, the condition is refused. With Grenze at 40, Num 50 and 60 match,
// giving 2. Setting GRENZE to 10 replaces the same variable, so 20 to 60 match, giving 5. A
// variable Num is ignored because the column wins: 40, 50 and 60 match, giving 3.
TEST_F(CursorTest, ConditionsReadTheSessionsVariables) {
  Cursor cursor(session_, relation_, "c");
  EXPECT_EQ(cursor.Select(u"$Num > $Grenze", 0), kResultInvalidSearchCondition);
  EXPECT_EQ(last_error(), kErrUnknownIdentifier);
  session_.SetVariable(u"Grenze", Value::Integer(40));
  EXPECT_EQ(cursor.Select(u"$Num > $Grenze", 0), 2);
  session_.SetVariable(u"GRENZE", Value::Integer(10));
  EXPECT_EQ(cursor.Select(u"$Num > $grenze", 0), 5);
  // A column of the name comes first.
  session_.SetVariable(u"Num", Value::Integer(0));
  EXPECT_EQ(cursor.Select(u"$Num > 30", 0), 3);
}

TEST_F(CursorTest, SelectWalksTheShownSelectionAndReportsProgress) {
  Cursor cursor(session_, relation_, "c");
  Fill(cursor.selection(), {6, 1, 2});
  ASSERT_EQ(cursor.SetFilterActive(true), 0);
  // With the filter shown, only the selection {6, 1, 2} is walked: Num 60, 10 and 20 against 15
  // gives records 6 and 2.
  EXPECT_EQ(cursor.Select(u"$Num > 15", 0), 2);  // only 6 and 2 of the selection

  std::vector<std::pair<std::int32_t, std::int32_t>> calls;
  ASSERT_EQ(cursor.SetFilterActive(false), 0);
  // The callback receives the records visited so far and the table's total, 6 here. A non-zero
  // return stops the walk after that record, and the matches found so far are returned.
  const int matches = cursor.Select(u"$Num > 0", 0, [&](std::int32_t visited, std::int32_t total) {
    calls.push_back({visited, total});
    return visited == 3 ? 1 : 0;
  });
  EXPECT_EQ(matches, 3);  // stopped after the third record
  EXPECT_EQ(calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 6}, {2, 6}, {3, 6}}));
}

// Whatever leaves the walk, the table's read lock goes with it: a progress callback that throws
// must not keep the table locked for the session's later writes.
TEST_F(CursorTest, SelectReleasesTheReadLockWhenTheCallbackThrows) {
  Cursor cursor(session_, relation_, "c");
  // Both passes are needed, because walking the whole table and walking the shown selection are
  // separate paths that must each drop the lock.
  for (const bool shown : {false, true}) {
    Fill(cursor.selection(), {1, 2, 3, 4, 5, 6});
    if (shown) {
      ASSERT_EQ(cursor.SetFilterActive(true), 0);
    }
    EXPECT_THROW(cursor.Select(u"$Num > 0", 0,
                               [](std::int32_t, std::int32_t) -> int {
                                 throw std::runtime_error("abgebrochen");
                               }),
                 std::runtime_error);
    // A lock still held here would block the session's later writes on this table.
    EXPECT_EQ(table_->lock_level(), LockLevel::kNone);
  }
  // Num 40, 50 and 60 exceed 30: the cursor still works after the throws.
  EXPECT_EQ(cursor.Select(u"$Num > 30", 0), 3);
  EXPECT_EQ(table_->lock_level(), LockLevel::kNone);
}

TEST_F(CursorTest, FilterActiveSwitchesOrders) {
  Cursor cursor(session_, relation_, "c");
  // Switching the filter off while it is not on is refused.
  EXPECT_EQ(cursor.SetFilterActive(false), kResultInvalidAccess);
  ASSERT_EQ(cursor.SetIndex("ByName"), 0);
  Fill(cursor.selection(), {1, 4, 3});
  ASSERT_EQ(cursor.SetFilterActive(true), 0);
  EXPECT_EQ(cursor.accessor().mode(), AccessMode::kSelection);
  // Switching the filter on sorts the selection by the current index: {1, 4, 3} is E, F, A and
  // becomes {3, 1, 4}. Count then reports the list's size.
  EXPECT_EQ(Walk(cursor), (Records{3, 1, 4}));  // sorted by the index: A E F
  EXPECT_EQ(cursor.accessor().Count(), 3);
  ASSERT_EQ(cursor.SetFilterActive(false), 0);
  // Switching off returns to the index access that was in place before.
  EXPECT_EQ(cursor.accessor().mode(), AccessMode::kIndex);
  EXPECT_EQ(Walk(cursor), (Records{3, 5, 2, 6, 1, 4}));
  EXPECT_EQ(cursor.SetFilterActive(false), kResultInvalidAccess);

  ASSERT_EQ(cursor.SetIndex(""), 0);
  ASSERT_EQ(cursor.SetAccess("Nummer", false), 0);
  ASSERT_EQ(cursor.SetFilterActive(true), 0);
  ASSERT_EQ(cursor.SetFilterActive(false), 0);
  // After "Nummer" access the round trip ends in physical mode, not in index mode.
  EXPECT_EQ(cursor.accessor().mode(), AccessMode::kPhysical);
}

// The result encodes the order of the two bookmarks: 0 means the first comes before the second, 1
// means equal, 2 means after. An empty index name compares plain record numbers when no filter is
// shown.
TEST_F(CursorTest, CompareBookmarks) {
  Cursor cursor(session_, relation_, "c");
  EXPECT_EQ(cursor.CompareBookmarks("", 2, 5), 0);
  EXPECT_EQ(cursor.CompareBookmarks("", 5, 5), 1);
  EXPECT_EQ(cursor.CompareBookmarks("", 5, 2), 2);
  ASSERT_EQ(cursor.SetIndex("ByName"), 0);
  ASSERT_EQ(cursor.accessor().GoToRecord(6), 0);
  EXPECT_EQ(cursor.CompareBookmarks("ByName", 2, 5), 2);  // C after B
  EXPECT_EQ(cursor.CompareBookmarks("ByName", 3, 4), 0);  // A before F
  EXPECT_EQ(cursor.CompareBookmarks("ByName", 4, 4), 1);
  EXPECT_EQ(cursor.CompareBookmarks("ByName", 99, 4), 0);  // unreadable comes first
  // An unknown index is refused without moving the cursor, which stays on record 6.
  EXPECT_EQ(cursor.CompareBookmarks("Fehlt", 1, 2), kResultIndexNotFound);
  EXPECT_EQ(cursor.accessor().current_record(), 6);
  Fill(cursor.selection(), {5, 1, 3});
  ASSERT_EQ(cursor.SetFilterActive(true), 0);  // sorted by name: B(5) E(1) ... A(3) first
  EXPECT_EQ(cursor.selection().LiveEntries(), (Records{3, 5, 1}));
  // With the selection shown, "" no longer compares record numbers: 1 comes after 5 although 1 <
  // 5.
  EXPECT_EQ(cursor.CompareBookmarks("", 1, 5), 2);
  EXPECT_EQ(cursor.CompareBookmarks("", 3, 1), 0);
}

// The callback receives the session, the cursor handle 7, the new record number and the old one.
TEST_F(CursorTest, RecordMovesFixBothListsAndCallBack) {
  Cursor cursor(session_, relation_, "c", 7);
  std::vector<std::vector<std::int32_t>> told;
  cursor.SetRecordMovedCallback([&](int session, int handle, std::int32_t to, std::int32_t from) {
    told.push_back({session, handle, to, from});
  });
  Fill(cursor.selection(), {6, 2, 3});
  Fill(cursor.saved_selection(), {2, 6});
  ASSERT_EQ(cursor.SetAccess("Markierung", true), 0);
  ASSERT_EQ(cursor.accessor().GoToRecord(2), 0);
  ASSERT_EQ(cursor.accessor().Delete(), 0);  // record 6 becomes record 2
  // Record 2 leaves both lists and 6 is renamed 2 in place, so {6, 2, 3} becomes {2, 3} and {2, 6}
  // becomes {2}.
  EXPECT_EQ(cursor.selection().LiveEntries(), (Records{2, 3}));
  EXPECT_EQ(cursor.saved_selection().LiveEntries(), (Records{2}));
  // After the delete the cursor stands on the next shown record, 3.
  EXPECT_EQ(cursor.accessor().current_record(), 3);
  EXPECT_EQ(told, (std::vector<std::vector<std::int32_t>>{{1, 7, 2, 6}}));
  ASSERT_EQ(cursor.SetAccess("Nummer", false), 0);
  // Leaving the selection access keeps the renumbered list.
  EXPECT_EQ(cursor.selection().LiveEntries(), (Records{2, 3}));
}

// The rows are owner and target pairs, and the index orders them by owner, then target. Owner 1
// has rows 3 (target 3), 1 (target 5) and 5 (target 9), so they show in that order and the cursor
// lands on row 3.
TEST_F(CursorTest, OwnerRowsOfARelationTable) {
  TableDefinition definition;
  definition.columns = {{"Owner", 16, 0, 0, "", ""}, {"Target", 16, 0, 0, "", ""}};
  ASSERT_EQ(session_.CreateTable("links", definition), 0);
  const int relation = session_.OpenTable("links");
  ASSERT_GT(relation, 0);
  Table& links = *session_.TableAt(relation);
  links.CreateIndex({"Owner", "$Owner, $Target", false});
  const std::pair<int, int> rows[] = {{1, 5}, {2, 7}, {1, 3}, {3, 1}, {1, 9}, {2, 2}};
  for (const auto& [owner, target] : rows) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(links.record_size()));
    links.InitRecord(buffer);
    WriteColumn(*links.Column(1), buffer, Value::Integer(owner));
    WriteColumn(*links.Column(2), buffer, Value::Integer(target));
    links.AddRecord(buffer, PendingValues{});
  }
  Cursor cursor(session_, relation, "RelTable_Access");
  ASSERT_EQ(cursor.ShowOwnerRows(1), 0);
  EXPECT_EQ(cursor.accessor().current_record(), 3);
  EXPECT_EQ(Walk(cursor), (Records{3, 1, 5}));
  EXPECT_EQ(cursor.accessor().Count(), 3);
  // An owner with no rows gives kNoRecord and an empty count rather than the earlier rows.
  EXPECT_EQ(cursor.ShowOwnerRows(4), kNoRecord);
  EXPECT_EQ(cursor.accessor().Count(), 0);
  ASSERT_EQ(cursor.ShowOwnerRows(2), 0);
  // Owner 2 has row 6 (target 2) before row 2 (target 7).
  EXPECT_EQ(Walk(cursor), (Records{6, 2}));
}

// A stand-in for the SQL engine: a filter's text stands for itself in the engine's language,
// "!" fails as an SQL syntax error would, and it keeps the options it was asked with.
class StandInSqlLanguage : public SqlLanguage {
 public:
  std::shared_ptr<const SqlProgram> CompileExpression(std::u16string_view, const SqlTableScope&,
                                                      int) const override {
    return nullptr;
  }
  std::shared_ptr<const SqlProgram> CompileCondition(std::u16string_view,
                                                     const SqlTableScope&) const override {
    return nullptr;
  }
  std::u16string TranslateFilter(std::u16string_view text, const SqlTableScope& scope,
                                 const SqlFilterOptions& options) const override {
    table_name = scope.table_name;
    asked = options;
    if (text == u"!") throw EngineError(kErrSyntax, "!");
    return std::u16string(text);
  }
  void RecordFailure(const std::exception& error, LastError& record) const override {
    record.RecordSyntaxError(dynamic_cast<const EngineError&>(error).number(), "!", "!", 1);
  }

  // These members are mutable because the overridden methods are const and still have to record
  // their arguments.
  mutable std::u16string table_name;
  mutable SqlFilterOptions asked;
};

TEST_F(CursorTest, SqlFilterThroughTheAttachedLanguage) {
  const auto sql = std::make_shared<StandInSqlLanguage>();
  // The language is attached for the whole process; the end of this test detaches it so other
  // tests see no SQL engine.
  AttachSqlLanguage(sql);
  Cursor cursor(session_, relation_, "c");
  Fill(cursor.selection(), {2, 5});
  ASSERT_EQ(cursor.SetFilterActive(true), 0);

  // The selection is built anew from the whole table, also while it is shown.
  EXPECT_EQ(cursor.SetFilter(u"$Num > 20 and $Num < 60", 1 | kSelectCaseInsensitive), 3);
  EXPECT_EQ(sql->table_name, u"kunden");
  EXPECT_TRUE(sql->asked.case_insensitive);
  EXPECT_FALSE(sql->asked.prefix_comparison);
  EXPECT_EQ(cursor.filter_text(), u"$Num > 20 and $Num < 60");
  EXPECT_EQ(cursor.filter_flags(), 1 | kSelectCaseInsensitive);
  EXPECT_EQ(Walk(cursor), (Records{3, 4, 5}));

  // A failure in the SQL engine or in the engine's compiler changes nothing.
  EXPECT_EQ(cursor.SetFilter(u"!", 1 | kSelectPrefix), kResultInvalidSearchCondition);
  EXPECT_TRUE(sql->asked.prefix_comparison);
  EXPECT_EQ(session_.services().last_error().state(), LastErrorState::kSyntaxError);
  // This translation succeeds, but the engine's compiler then refuses the unknown column, and the
  // former filter text and shown records stay.
  EXPECT_EQ(cursor.SetFilter(u"$Fehlt = 1", 1), kResultInvalidSearchCondition);
  EXPECT_EQ(last_error(), kErrUnknownIdentifier);
  EXPECT_EQ(cursor.filter_text(), u"$Num > 20 and $Num < 60");
  EXPECT_EQ(Walk(cursor), (Records{3, 4, 5}));

  // Without a language, SetFilter fails with kErrText as in BadConditionKeepsSelection.
  AttachSqlLanguage(nullptr);
  EXPECT_EQ(cursor.SetFilter(u"$Num > 20", 1), kResultInvalidSearchCondition);
  EXPECT_EQ(last_error(), kErrText);
}

}  // namespace
}  // namespace db::engine
