/*
 * Exercises foreign keys and checks on the tables of one local session. The fixture connects a
 * session to a scratch directory and builds a parent "p" and a child "c", or a self-referencing
 * "tree", from one column layout. Helpers add, change and delete records by Code, finding a record
 * by scanning Rows in record order. Each test opens tables by name, compares the Code/Ref pairs of
 * every record with the expected lists, and requires the table check to report nothing. Cases
 * cover keys that fail to resolve at create or open, restrict and cascade on delete and key
 * update, and failed adds that must leave no trace.
 */
#include "db/engine/referential.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/engine/local_session.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "tests/support/error_of.h"
#include "tests/support/scratch_directory.h"

namespace db::engine {
namespace {

using Buffer = std::vector<std::uint8_t>;

// Parent "p" and child "c" both hold Id, Code (LongInt) and Name; the child's Ref names a
// parent Code.
constexpr int kCode = 2;
constexpr int kName = 3;
// Ref is only present in the child layout, so the helpers test ColumnCount() >= kRef before
// reading or writing it; on the parent the column is skipped.
constexpr int kRef = 4;

class ReferentialTest : public ::testing::Test {
 protected:
  // scratch_ is declared before session_, so it is constructed first and its path already exists
  // when the session connects here.
  ReferentialTest() : session_(1) { EXPECT_EQ(session_.Connect(scratch_.path(), {}), 0); }

  // Code is the primary key through "$Code", and that key is what a foreign key naming "$Code"
  // resolves to. Ref accepts null, so a child can have no parent.
  static TableDefinition Definition(bool with_ref) {
    TableDefinition definition;
    definition.columns = {
        {"Id", 9, 1, 0, "", ""}, {"Code", 16, 0, 0, "", ""}, {"Name", 1, 20, 0, "", ""}};
    if (with_ref) definition.columns.push_back({"Ref", 16, 0, kColumnAcceptsNull, "", ""});
    definition.candidate_keys = {{"", CandidateKeyKind::kPrimary, {"$Code"}}};
    return definition;
  }

  // The parent is opened before the child is created because CreateTable refuses a foreign key to
  // a table that is not open (see ForeignKeyToATableThatIsNotOpenIsRefusedAtCreate).
  void CreateParentAndChild(std::uint8_t update_action, std::uint8_t delete_action,
                            std::string parent_columns = "$Code") {
    ASSERT_EQ(session_.CreateTable("p", Definition(false)), 0);
    Open("p");
    TableDefinition child = Definition(true);
    child.foreign_keys = {{"fk", {"$Ref"}, "p", {parent_columns}, update_action, delete_action}};
    ASSERT_EQ(session_.CreateTable("c", child), 0);
  }

  // The tables made anew with parents 1 and 2 and children 10 and 12 of parent 1, 11 of
  // parent 2.
  void CreateFamilies(std::uint8_t update_action, std::uint8_t delete_action) {
    // The results are ignored: on the first case neither table exists yet, and on later cases both
    // are dropped so each case starts from the same three children.
    session_.DeleteTable("c");
    session_.DeleteTable("p");
    CreateParentAndChild(update_action, delete_action);
    Table& parent = Open("p");
    Table& child = Open("c");
    Add(parent, 1);
    Add(parent, 2);
    Add(child, 10, 1);
    Add(child, 11, 2);
    Add(child, 12, 1);
  }

  Table& Open(const std::string& name) {
    // FindTable gives 0 for a table that is not open; only then is the table opened, so calling
    // Open twice reuses the open relation.
    int relation = session_.FindTable(name);
    if (relation == 0) relation = session_.OpenTable(name);
    EXPECT_GT(relation, 0) << session_.services().last_error().argument();
    return *session_.TableAt(relation);
  }

  // An empty ref writes a null Value, which the restrict check accepts without a parent row.
  // Answers whatever AddRecord returns.
  static std::int32_t Add(Table& table, std::int64_t code, std::optional<std::int64_t> ref = {}) {
    Buffer buffer(static_cast<std::size_t>(table.record_size()));
    table.InitRecord(buffer);
    WriteColumn(*table.Column(kCode), buffer, Value::Integer(code));
    WriteColumn(*table.Column(kName), buffer, Value::String(u"n"));
    if (table.ColumnCount() >= kRef) {
      WriteColumn(*table.Column(kRef), buffer, ref ? Value::Integer(*ref) : Value());
    }
    return table.AddRecord(buffer);
  }

  // The Code and Ref values of every record, in record order.
  static std::vector<std::pair<std::int64_t, std::int64_t>> Rows(Table& table) {
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    Buffer buffer(static_cast<std::size_t>(table.record_size()));
    for (std::int32_t record = 1; record <= table.RecordCount(); ++record) {
      table.ReadRecord(record, buffer);
      const Value ref =
          table.ColumnCount() >= kRef ? ReadColumn(*table.Column(kRef), buffer) : Value();
      // A null Ref is reported as -1, so expected lists use -1 both for parent rows and for
      // children without a parent.
      rows.emplace_back(ReadColumn(*table.Column(kCode), buffer).integer(),
                        ref.is_null() ? -1 : ref.integer());
    }
    return rows;
  }

  // The record number is the position in Rows plus one, because Rows reads records 1 through
  // RecordCount in order; 0 means no record has that code.
  static std::int32_t RecordOf(Table& table, std::int64_t code) {
    const auto rows = Rows(table);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].first == code) return static_cast<std::int32_t>(i) + 1;
    }
    return 0;
  }

  static void ChangeCode(Table& table, std::int64_t from, std::int64_t to) {
    const std::int32_t record = RecordOf(table, from);
    Buffer old(static_cast<std::size_t>(table.record_size()));
    table.ReadRecord(record, old);
    Buffer buffer = old;
    WriteColumn(*table.Column(kCode), buffer, Value::Integer(to));
    // Both the changed image and the image read before the change are passed on, so a key change
    // in the parent can be checked against its children.
    table.ChangeRecord(record, buffer, old);
  }

  static void Delete(Table& table, std::int64_t code) {
    const std::int32_t record = RecordOf(table, code);
    Buffer buffer(static_cast<std::size_t>(table.record_size()));
    table.ReadRecord(record, buffer);
    table.DeleteRecord(record, buffer);
  }

  // Any finding at all fails the test, naming the table and the object reported.
  static void ExpectClean(Table& table) {
    for (const TableCheckFinding& finding : table.Check()) {
      ADD_FAILURE() << table.name() << " " << finding.object << ": " << finding.message;
    }
  }

  test_support::ScratchDirectory scratch_;
  LocalSession session_;
};

TEST_F(ReferentialTest, OpeningTheChildOpensItsParent) {
  CreateParentAndChild(kForeignKeyRestrict, kForeignKeyRestrict);
  Table& child = Open("c");
  EXPECT_NE(session_.FindTable("p"), 0);
  // A non-negative result means an index exists on the child's Ref columns once the child is open.
  EXPECT_GE(FindIndexOnColumns(child, {"$Ref"}), 0);
}

struct ResolveCase {
  const char* label;
  std::string parent_table;
  std::string parent_columns;
  int error;
};

TEST_F(ReferentialTest, UnresolvableForeignKeyRefusesOpen) {
  const ResolveCase cases[] = {
      {"no parent table", "gone", "$Code", kErrParentTableNotFound},
      {"no parent index", "p", "$Name", kErrIndexNotFound},
  };
  ASSERT_EQ(session_.CreateTable("p", Definition(false)), 0);
  ASSERT_EQ(session_.CreateTable("gone", Definition(false)), 0);
  Open("p");
  Open("gone");
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.label);
    TableDefinition child = Definition(true);
    child.foreign_keys = {{"fk", {"$Ref"}, c.parent_table, {c.parent_columns}, 0, 0}};
    // The table name carries the error code, so each case creates its own child table.
    const std::string name = std::string("c") + std::to_string(c.error);
    ASSERT_EQ(session_.CreateTable(name, child), 0);
    // The parent has to be open when the child is created, so "gone" is dropped only afterwards,
    // leaving the open as the one step that fails.
    if (c.parent_table == "gone") {
      ASSERT_EQ(session_.DeleteTable("gone"), 0);
    }
    // The error comes back negated, and the failed open leaves the child unopened.
    EXPECT_EQ(session_.OpenTable(name), -c.error);
    EXPECT_EQ(session_.FindTable(name), 0);
  }
}

TEST_F(ReferentialTest, ChildNeedsAParentRowAndAFailedAddLeavesNoTrace) {
  CreateParentAndChild(kForeignKeyRestrict, kForeignKeyRestrict);
  Table& parent = Open("p");
  Table& child = Open("c");
  Add(parent, 1);
  Add(child, 10, 1);
  Add(child, 11);  // a NULL reference needs no parent
  EXPECT_EQ(ErrorOf([&] { Add(child, 12, 2); }), kErrNoParentRow);
  EXPECT_EQ(child.RecordCount(), 2);
  // Every index of the child must still hold exactly the two records that were added, so the
  // refused add left no index entry behind.
  for (int slot = child.FirstIndexSlot(); slot <= child.LastIndexSlot(); ++slot) {
    if (child.Index(slot) != nullptr) {
      EXPECT_EQ(child.IndexOrder(slot).size(), 2u);
    }
  }
  ExpectClean(child);
}

TEST_F(ReferentialTest, ForeignKeyToATableThatIsNotOpenIsRefusedAtCreate) {
  ASSERT_EQ(session_.CreateTable("p", Definition(false)), 0);
  TableDefinition child = Definition(true);
  child.foreign_keys = {{"fk", {"$Ref"}, "p", {"$Code"}, 0, 0}};
  EXPECT_EQ(session_.CreateTable("c", child), -kErrTableNotFound);
  EXPECT_EQ(session_.services().last_error().argument(), "p");
}

TEST_F(ReferentialTest, ParentThatIsNotOpenIsOpenedForTheCheck) {
  CreateParentAndChild(kForeignKeyRestrict, kForeignKeyRestrict);
  Add(Open("p"), 1);
  Table& child = Open("c");
  ASSERT_EQ(session_.CloseTable(session_.FindTable("p")), 0);
  // The parent was closed, so this add has to reopen it to find parent row 1.
  Add(child, 10, 1);
  EXPECT_NE(session_.FindTable("p"), 0);
  EXPECT_EQ(child.RecordCount(), 1);
}

struct ActionCase {
  const char* label;
  std::uint8_t action;
  int error;
  std::vector<std::pair<std::int64_t, std::int64_t>> parent_after;
  std::vector<std::pair<std::int64_t, std::int64_t>> child_after;
};

TEST_F(ReferentialTest, DeleteRestrictsOrCascades) {
  // Deleting parent 1 under restrict fails and changes nothing. Under cascade it removes parent 1
  // with children 10 and 12, leaving parent 2 and child 11.
  const ActionCase cases[] = {
      {"restrict",
       kForeignKeyRestrict,
       kErrIntegrityViolation,
       {{1, -1}, {2, -1}},
       {{10, 1}, {11, 2}, {12, 1}}},
      {"cascade", kForeignKeyCascade, 0, {{2, -1}}, {{11, 2}}},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.label);
    CreateFamilies(kForeignKeyRestrict, c.action);
    Table& parent = Open("p");
    Table& child = Open("c");
    EXPECT_EQ(ErrorOf([&] { Delete(parent, 1); }), c.error);
    EXPECT_EQ(Rows(parent), c.parent_after);
    EXPECT_EQ(Rows(child), c.child_after);
    ExpectClean(parent);
    ExpectClean(child);
  }
}

TEST_F(ReferentialTest, KeyUpdateRestrictsOrCascades) {
  // Under cascade, changing Code 1 to 5 rewrites the Ref of children 10 and 12 to 5. Record order
  // is unchanged.
  const ActionCase cases[] = {
      {"restrict",
       kForeignKeyRestrict,
       kErrIntegrityViolation,
       {{1, -1}, {2, -1}},
       {{10, 1}, {11, 2}, {12, 1}}},
      {"cascade", kForeignKeyCascade, 0, {{5, -1}, {2, -1}}, {{10, 5}, {11, 2}, {12, 5}}},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.label);
    CreateFamilies(c.action, kForeignKeyRestrict);
    Table& parent = Open("p");
    Table& child = Open("c");
    EXPECT_EQ(ErrorOf([&] { ChangeCode(parent, 1, 5); }), c.error);
    EXPECT_EQ(Rows(parent), c.parent_after);
    EXPECT_EQ(Rows(child), c.child_after);
    ExpectClean(parent);
    ExpectClean(child);
  }
}

// Only Name changes here, so the referenced key keeps its value and the restrict rule does not
// refuse the change even though child 10 points at this row.
TEST_F(ReferentialTest, ChangeThatKeepsTheKeyIsNotRestricted) {
  CreateParentAndChild(kForeignKeyRestrict, kForeignKeyRestrict);
  Table& parent = Open("p");
  Table& child = Open("c");
  Add(parent, 1);
  Add(child, 10, 1);
  Buffer old(static_cast<std::size_t>(parent.record_size()));
  parent.ReadRecord(1, old);
  Buffer buffer = old;
  WriteColumn(*parent.Column(kName), buffer, Value::String(u"renamed"));
  parent.ChangeRecord(1, buffer, old);
  parent.ReadRecord(1, buffer);
  EXPECT_EQ(ReadColumn(*parent.Column(kName), buffer), Value::String(u"renamed"));
}

TEST_F(ReferentialTest, SelfReferencingCascadeDeletesTheWholeSubtree) {
  TableDefinition tree = Definition(true);
  tree.foreign_keys = {{"up", {"$Ref"}, "tree", {"$Code"}, kForeignKeyCascade, kForeignKeyCascade}};
  ASSERT_EQ(session_.CreateTable("tree", tree), 0);
  Table& table = Open("tree");
  // The rows form two chains, 1 to 2 to 3 to 4 and 5 to 6, each row's Ref naming its parent's
  // Code.
  Add(table, 1);
  Add(table, 2, 1);
  Add(table, 3, 2);
  Add(table, 4, 3);
  Add(table, 5);
  Add(table, 6, 5);
  // Changing Code 1 to 7 cascades to record 2 (index 1 of Rows), whose Ref becomes 7.
  ChangeCode(table, 1, 7);
  EXPECT_EQ(Rows(table)[1], (std::pair<std::int64_t, std::int64_t>{2, 7}));
  // Deleting 2 cascades through 3 and 4, leaving codes 7, 6 and 5 in record order.
  Delete(table, 2);
  EXPECT_EQ(Rows(table),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{7, -1}, {6, 5}, {5, -1}}));
  ExpectClean(table);
}

TEST_F(ReferentialTest, SessionTablesEvaluateTheirChecks) {
  TableDefinition definition = Definition(false);
  definition.checks = {{"positive", "Code > 0"}};
  ASSERT_EQ(session_.CreateTable("p", definition), 0);
  Table& table = Open("p");
  Add(table, 1);
  // The check "Code > 0" refuses Code 0, and the refused add leaves the single earlier record.
  EXPECT_EQ(ErrorOf([&] { Add(table, 0); }), kErrConstraintViolated);
  EXPECT_EQ(table.RecordCount(), 1);
  ExpectClean(table);
}

}  // namespace
}  // namespace db::engine
