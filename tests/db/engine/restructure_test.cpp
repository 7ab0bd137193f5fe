/*
 * Tests restructuring a table through a LocalSession, once on a single-file database and once on a
 * directory database. The fixture creates "kunden" from a fixed five-column definition and fills
 * it from Row values. It reads every record back as text and looks for old or new data and memo
 * files left under the "~" and "~~" names. The tests cover copying through a column mapping with
 * index changes, value conversion and its errors, and records that break a rule and bring back the
 * old table. They also cover rejected requests, progress with cancelling, key descriptions of
 * carried indexes, and RecoverRestructure on states a crash can leave between renames.
 */
#include "db/engine/restructure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/engine/local_session.h"
#include "db/engine_error.h"
#include "db/key_description.h"
#include "db/slots.h"
#include "tests/support/scratch_database.h"
#include "tests/support/scratch_directory.h"

namespace db::engine {
namespace {

using test_support::ScratchDirectory;

// Builds a NewColumn from a ColumnType by storing the type as its integer code; size and flags
// default to 0.
NewColumn Column(std::string name, ColumnType type, int size = 0, std::uint32_t flags = 0) {
  NewColumn column;
  column.name = std::move(name);
  column.type_code = static_cast<int>(type);
  column.size = size;
  column.flags = flags;
  return column;
}

// Nr (RecordId), Name (String 20), Menge (SmallInt), Notiz (Memo), Code (String 10).
TableDefinition OldDefinition() {
  TableDefinition definition;
  // The tables start at level 4, while every restructure request below asks for level 0.
  definition.level = 4;
  definition.columns = {
      Column("Nr", ColumnType::kRecordId), Column("Name", ColumnType::kString, 20),
      Column("Menge", ColumnType::kSmallInt, 0, kColumnAcceptsNull),
      Column("Notiz", ColumnType::kMemo), Column("Code", ColumnType::kString, 10)};
  return definition;
}

// Texts for the columns Name, Menge, Notiz and Code; Nr is never written, because record ids are
// given when records are added. An empty menge stands for a null value.
struct Row {
  std::string name;
  std::string menge;
  std::string notiz;
  std::string code;
};

class RestructureTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // GetParam chooses the database layout; the suite's name generator calls true "SingleFile" and
    // false "Directory".
    ASSERT_EQ(session_.Connect(test_support::ScratchDatabase(scratch_, GetParam()), {}), 0);
  }

  // The database's file system, used to look for leftover files and to rename files into a crash
  // state.
  storage::FileSystem& files() { return *session_.services().database_file_system(); }

  // Creates kunden with the rows and opens it; record ids 1, 2, ... with id 2 deleted when
  // gap is set, so the AutoInc counter lies beyond the last id.
  int MakeTable(const std::vector<Row>& rows, bool gap = false) {
    EXPECT_EQ(session_.CreateTable("kunden", OldDefinition()), 0);
    const int relation = session_.OpenTable("kunden");
    EXPECT_GT(relation, 0);
    Table& table = *session_.TableAt(relation);
    std::vector<Row> all = rows;
    // Putting "weg" second gives it record id 2, the record deleted below.
    if (gap) all.insert(all.begin() + 1, Row{"weg", "0", "", ""});
    for (const Row& row : all) {
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
      table.InitRecord(buffer);
      // Columns are numbered from 1: 2 is Name, 3 Menge, 4 Notiz, 5 Code.
      WriteColumnText(*table.Column(2), buffer, AnsiToUtf16(row.name));
      if (row.menge.empty()) {
        // An empty Value() writes null, which the old Menge column accepts through
        // kColumnAcceptsNull.
        WriteColumn(*table.Column(3), buffer, Value());
      } else {
        WriteColumnText(*table.Column(3), buffer, AnsiToUtf16(row.menge));
      }
      WriteColumnText(*table.Column(5), buffer, AnsiToUtf16(row.code));
      PendingValues pending;
      // The memo value goes in as pending bytes keyed by column 4, not through the record buffer.
      // An empty notiz gives an empty byte vector.
      pending[4] = std::vector<std::uint8_t>(row.notiz.begin(), row.notiz.end());
      table.AddRecord(buffer, pending);
    }
    if (gap) {
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
      // The record is read into the buffer first, and DeleteRecord is then handed both the number
      // and that buffer.
      table.ReadRecord(2, buffer);
      table.DeleteRecord(2, buffer);
    }
    return relation;
  }

  // Column texts of every record, Memo columns by their text.
  std::vector<std::vector<std::string>> Contents(int relation) {
    Table& table = *session_.TableAt(relation);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
    // Records are read by position, from 1 through RecordCount.
    for (std::int32_t number = 1; number <= table.RecordCount(); ++number) {
      table.ReadRecord(number, buffer);
      std::vector<std::string> row;
      for (int column = 1; column <= table.ColumnCount(); ++column) {
        // Memo text comes from ReadLargeValue as raw bytes; every other column goes through
        // ColumnText and is then converted to ANSI.
        if (table.Column(column)->type() == ColumnType::kMemo) {
          const std::vector<std::uint8_t> bytes = table.ReadLargeValue(column, buffer);
          row.emplace_back(bytes.begin(), bytes.end());
        } else {
          row.push_back(Utf16ToAnsi(ColumnText(*table.Column(column), buffer)));
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  bool LeftoversExist() {
    // Only the data and memo files are checked; leftover index files would not be noticed here.
    for (const char* name : {"~kunden.dat", "~~kunden.dat", "~kunden.mmo", "~~kunden.mmo"}) {
      if (files().FileExists(name)) return true;
    }
    return false;
  }

  ScratchDirectory scratch_;
  LocalSession session_{1};
};

TEST_P(RestructureTest, CopiesValuesThroughTheColumnMapping) {
  // With the gap, Anna gets id 1, "weg" gets 2 and is deleted, and Bert gets 3. So two live
  // records remain, and the AutoInc counter lies past 3.
  int relation = MakeTable({{"Anna", "3", "erste", "17"}, {"Bert", "", "", "42"}}, true);
  ASSERT_EQ(session_.TableAt(relation)->CreateIndex({"ByName", "$Name", false}), 1);
  ASSERT_EQ(session_.TableAt(relation)->CreateIndex({"ByCode", "$Code", false}), 2);
  // Kept so that the test can check later that the restructure did not lower the AutoInc counter.
  const std::int32_t next_id = session_.TableAt(relation)->next_autoinc();
  // Reopened, the indexes are known from their files only.
  ASSERT_EQ(session_.CloseTable(relation), 0);
  relation = session_.OpenTable("kunden");
  ASSERT_GT(relation, 0);

  RestructureRequest request;
  request.definition.level = 0;
  // Name widened and renamed, Menge to LongInt, Code (text) to LongInt, Notiz kept, a new
  // column Land, the old ByCode index dropped with its column's type change by request.
  request.definition.columns = {Column("Nr", ColumnType::kRecordId),
                                Column("Kunde", ColumnType::kString, 40),
                                Column("Menge", ColumnType::kLongInt, 0, kColumnAcceptsNull),
                                Column("Land", ColumnType::kString, 2),
                                Column("Notiz", ColumnType::kMemo),
                                Column("Code", ColumnType::kLongInt)};
  // Each entry names the old column number for the new column at the same position, and 0 means
  // the column has no source. Here Kunde takes Name (2), Menge takes Menge (3), Land starts empty
  // (0), Notiz takes 4 and Code takes 5.
  request.source_columns = {1, 2, 3, 0, 4, 5};
  request.drop_indexes = {"ByCode"};
  request.add_indexes = {{"ByLand", "$Land", false}};
  RestructureResult outcome;
  // The result is the relation number of the new table, or a negative error number. The empty
  // progress callback asks for no reports.
  relation = session_.RestructureTable(relation, request, {}, &outcome);
  ASSERT_GT(relation, 0) << session_.services().last_error().Message();
  EXPECT_FALSE(outcome.cancelled);
  // Only the two live records are copied; the deleted id-2 record is not.
  EXPECT_EQ(outcome.copied, 2);

  Table& table = *session_.TableAt(relation);
  EXPECT_EQ(table.access_flags() & kAccessDefault, kAccessDefault);
  EXPECT_EQ(table.ColumnCount(), 6);
  // Land has no source and reads as empty text. Bert's null Menge stays empty, and the text "17"
  // in Code becomes the LongInt 17.
  EXPECT_EQ(Contents(relation),
            (std::vector<std::vector<std::string>>{{"0", "Anna", "3", "", "erste", "17"},
                                                   {"2", "Bert", "", "", "", "42"}}));
  EXPECT_GE(table.IndexNumber("ByName"), 0);
  EXPECT_LT(table.IndexNumber("ByCode"), 0);
  EXPECT_GE(table.IndexNumber("ByLand"), 0);
  ASSERT_GE(table.IndexNumber("ByName"), 0);
  // The carried ByName index now points at column 2, which is the renamed Kunde. Its key width
  // follows the new column's data_width, not the old width of 20.
  const storage::IndexDefinition& by_name =
      table.index_file(table.IndexNumber("ByName")).definition();
  ASSERT_EQ(by_name.columns.size(), 1u);
  EXPECT_EQ(by_name.columns[0].column, 2);
  EXPECT_EQ(by_name.columns[0].width, table.Column(2)->data_width());
  // The counter may grow but must not fall below the one read before the restructure.
  EXPECT_GE(table.next_autoinc(), next_id);
  // Check returns its findings, so an empty result means it found nothing to report.
  EXPECT_TRUE(table.Check().empty());
  EXPECT_FALSE(LeftoversExist());
}

TEST_P(RestructureTest, ConvertsValuesOrFails) {
  struct Case {
    const char* what;
    NewColumn column;
    int source;
    std::string value;  // the new column's text, or empty when error is set
    int error;
  };
  // Each case maps a single new column to one source: 4 is Notiz, 2 Name, 3 Menge and 5 Code. The
  // value 300 in Menge does not fit a Byte, and a String never converts to a Blob.
  const std::vector<Case> cases = {
      {"Memo to String", Column("X", ColumnType::kString, 40), 4, "erste", 0},
      {"String to Memo", Column("X", ColumnType::kMemo), 2, "Anna", 0},
      {"String cut to a shorter one", Column("X", ColumnType::kString, 2), 2, "An", 0},
      {"SmallInt to String", Column("X", ColumnType::kString, 10), 3, "300", 0},
      {"SmallInt to LongInt", Column("X", ColumnType::kLongInt), 3, "300", 0},
      {"String to LongInt", Column("X", ColumnType::kLongInt), 5, "17", 0},
      {"SmallInt beyond Byte", Column("X", ColumnType::kByte), 3, "", kErrOutOfRange},
      {"String to Blob", Column("X", ColumnType::kBlob), 2, "", kErrTypeMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same single row serves every case: Anna, 300, erste, 17.
    int relation = MakeTable({{"Anna", "300", "erste", "17"}});
    RestructureRequest request;
    request.definition.level = 0;
    request.definition.columns = {c.column};
    request.source_columns = {c.source};
    relation = session_.RestructureTable(relation, request);
    if (c.error != 0) {
      // A failed conversion returns the negative error number and leaves the old five-column table
      // open under its name.
      EXPECT_EQ(relation, -c.error);
      relation = session_.FindTable("kunden");
      ASSERT_GT(relation, 0);
      EXPECT_EQ(session_.TableAt(relation)->ColumnCount(), 5);
    } else {
      ASSERT_GT(relation, 0) << session_.services().last_error().Message();
      EXPECT_EQ(Contents(relation), (std::vector<std::vector<std::string>>{{c.value}}));
    }
    EXPECT_FALSE(LeftoversExist());
    // The table is deleted so that the next case can create "kunden" again.
    ASSERT_EQ(session_.DeleteTable("kunden"), 0);
  }
}

TEST_P(RestructureTest, RuleBrokenByARecordRestoresTheOldTable) {
  struct Case {
    const char* what;
    NewColumn code;
    std::vector<CandidateKeyDef> keys;
    int error;
  };
  // Both rows carry Code "x1", so a primary key on $Code breaks uniqueness. "x1" is also no number
  // for a LongInt Code.
  const std::vector<Case> cases = {
      {"duplicate primary key",
       Column("Code", ColumnType::kString, 10),
       {{"", CandidateKeyKind::kPrimary, {"$Code"}}},
       kErrNotUnique},
      {"text that is no number", Column("Code", ColumnType::kLongInt), {}, kErrInvalidNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int relation = MakeTable({{"Anna", "1", "eins", "x1"}, {"Bert", "2", "zwei", "x1"}});
    const auto before = Contents(relation);
    RestructureRequest request;
    request.definition.level = 0;
    request.definition.columns = {Column("Nr", ColumnType::kRecordId),
                                  Column("Name", ColumnType::kString, 20), c.code};
    request.definition.candidate_keys = c.keys;
    // The error is reported twice, negated as the return value and as the session's last error
    // number.
    EXPECT_EQ(session_.RestructureTable(relation, request), -c.error);
    EXPECT_EQ(session_.services().last_error().number(), c.error);

    relation = session_.FindTable("kunden");
    ASSERT_GT(relation, 0) << "the old table is open again";
    EXPECT_EQ(session_.TableAt(relation)->ColumnCount(), 5);
    // The old table's records are back exactly as they were read before the attempt.
    EXPECT_EQ(Contents(relation), before);
    EXPECT_FALSE(LeftoversExist());
    ASSERT_EQ(session_.DeleteTable("kunden"), 0);
  }
}

TEST_P(RestructureTest, RejectedRequestsTouchNothing) {
  const int relation = MakeTable({{"Anna", "1", "", "1"}});
  RestructureRequest request;
  request.definition.level = 0;
  request.definition.columns = {Column("Name", ColumnType::kString, 20)};
  // The old table has only five columns, so source 9 names no column.
  request.source_columns = {9};
  EXPECT_EQ(session_.RestructureTable(relation, request), -kErrDataFieldNotFound);
  // Two sources for one new column.
  request.source_columns = {2, 3};
  EXPECT_EQ(session_.RestructureTable(relation, request), -kErrColumnCountMismatch);
  request.source_columns.clear();
  // An empty column list is refused at the requested level.
  request.definition.columns = {};
  EXPECT_EQ(session_.RestructureTable(relation, request), -kErrNotSupportedAtLevel);
  // Relation 77 is not an open table.
  EXPECT_EQ(session_.RestructureTable(77, request), -kErrInvalidTableName);
  // None of the rejected calls closed or renumbered the table.
  EXPECT_EQ(session_.FindTable("kunden"), relation);
  EXPECT_EQ(session_.TableAt(relation)->ColumnCount(), 5);
}

TEST_P(RestructureTest, ProgressInHundredthsAndCancel) {
  struct Case {
    int records;
    int cancel_at_call;  // 0: never
  };
  for (const Case& c : {Case{250, 0}, Case{5, 0}, Case{250, 3}, Case{5, 6}}) {
    SCOPED_TRACE(std::to_string(c.records) + " records, cancel at " +
                 std::to_string(c.cancel_at_call));
    std::vector<Row> rows;
    for (int i = 0; i < c.records; ++i) rows.push_back({"N" + std::to_string(i), "1", "", ""});
    int relation = MakeTable(rows);
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    const CopyProgress progress = [&](std::int32_t visited, std::int32_t total) {
      calls.emplace_back(visited, total);
      // A nonzero return asks the copy to cancel. The callback cancels on the call whose count
      // equals cancel_at_call, and never when that is 0.
      return static_cast<int>(calls.size()) == c.cancel_at_call ? 1 : 0;
    };
    RestructureRequest request;
    request.definition.level = 0;
    request.definition.columns = {Column("Name", ColumnType::kString, 30)};
    RestructureResult outcome;
    relation = session_.RestructureTable(relation, request, progress, &outcome);
    // A cancelled restructure still returns a valid relation, which is the old table's.
    ASSERT_GT(relation, 0) << session_.services().last_error().Message();

    // With 250 records the step is 2, giving reports at 0, 2, ..., 248 and then a final (250,
    // 250), 126 calls in all. With 5 records the step is 1, giving (0,5) through (5,5), 6 calls.
    const int step = c.records >= 100 ? c.records / 100 : 1;
    std::vector<std::pair<std::int32_t, std::int32_t>> expected = {{0, c.records}};
    for (int visited = step; visited < c.records; visited += step) {
      expected.emplace_back(visited, c.records);
    }
    expected.emplace_back(c.records, c.records);
    const bool cancels = c.cancel_at_call > 0;
    // A cancel ends the reports at the cancelling call. For 5 records cancelled at call 6, that is
    // the final (5,5) report, and the old table is still kept.
    if (cancels) expected.resize(static_cast<std::size_t>(c.cancel_at_call));
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(outcome.cancelled, cancels);
    // A cancel keeps the old table with its five columns; otherwise the new table has its single
    // column.
    EXPECT_EQ(session_.TableAt(relation)->ColumnCount(), cancels ? 5 : 1);
    EXPECT_EQ(session_.TableAt(relation)->RecordCount(), c.records);
    EXPECT_FALSE(LeftoversExist());
    ASSERT_EQ(session_.DeleteTable("kunden"), 0);
  }
}

// Key parts count a column's null byte; a carried index keeps its parts whole or, for a text
// prefix, its length in characters, whatever the new column's width in bytes.
TEST_P(RestructureTest, CarriedIndexesKeepTheirKeys) {
  struct Case {
    const char* what;
    NewColumn old_column;
    NewColumn new_column;
    const char* old_key;
    const char* new_key;
  };
  const std::vector<Case> cases = {
      {"nullable integer", Column("K", ColumnType::kLongInt, 0, kColumnAcceptsNull),
       Column("K", ColumnType::kLongInt, 0, kColumnAcceptsNull), "-$K", "-$K"},
      {"nullable wide text", Column("K", ColumnType::kWideString, 250, kColumnAcceptsNull),
       Column("K", ColumnType::kWideString, 250, kColumnAcceptsNull), "$K", "$K"},
      {"wide text prefix", Column("K", ColumnType::kWideString, 250, kColumnAcceptsNull),
       Column("K", ColumnType::kWideString, 250, kColumnAcceptsNull), "$K:10", "$K:10"},
      {"text prefix on a wide text", Column("K", ColumnType::kString, 20),
       Column("K", ColumnType::kWideString, 30, kColumnAcceptsNull), "$K:5", "$K:5"},
      {"text prefix longer than the new text", Column("K", ColumnType::kString, 20),
       Column("K", ColumnType::kString, 10, kColumnAcceptsNull), "$K:15", "$K"},
      {"text to integer", Column("K", ColumnType::kString, 20, kColumnAcceptsNull),
       Column("K", ColumnType::kLongInt, 0, kColumnAcceptsNull), "$K", "$K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableDefinition definition;
    definition.level = 4;
    // Here Nr is a nullable LongInt, not a record id, so both records can carry the value 1.
    definition.columns = {Column("Nr", ColumnType::kLongInt, 0, kColumnAcceptsNull), c.old_column};
    ASSERT_EQ(session_.CreateTable("preise", definition), 0);
    int relation = session_.OpenTable("preise");
    ASSERT_GT(relation, 0);
    Table& old_table = *session_.TableAt(relation);
    ASSERT_GE(old_table.CreateIndex({"ByKey", c.old_key, false}), 0);
    // A second index is built on the same key followed by $Nr, so the carried key must keep more
    // than one part.
    ASSERT_GE(old_table.CreateIndex({"ByBoth", std::string(c.old_key) + ", $Nr", true}), 0);
    for (const char* value : {"12", "7"}) {
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(old_table.record_size()));
      old_table.InitRecord(buffer);
      WriteColumnText(*old_table.Column(1), buffer, u"1");
      WriteColumnText(*old_table.Column(2), buffer, AnsiToUtf16(value));
      old_table.AddRecord(buffer, PendingValues{});
    }

    RestructureRequest request;
    request.definition.level = 0;
    request.definition.columns = {Column("Nr", ColumnType::kLongInt, 0, kColumnAcceptsNull),
                                  c.new_column, Column("Neu", ColumnType::kSmallInt)};
    // Neu has no source column.
    request.source_columns = {1, 2, 0};
    relation = session_.RestructureTable(relation, request);
    ASSERT_GT(relation, 0) << session_.services().last_error().Message();

    Table& table = *session_.TableAt(relation);
    for (const char* name : {"ByKey", "ByBoth"}) {
      const int slot = table.IndexNumber(name);
      ASSERT_GE(slot, 0) << name;
      // KeyDescriptionText renders the carried key against the new columns. A 15-character prefix
      // on a 10-character text comes back as the whole column, "$K".
      EXPECT_EQ(
          KeyDescriptionText(table.Index(slot)->key, table.columns()),
          std::string(name) == "ByKey" ? std::string(c.new_key) : std::string(c.new_key) + ", $Nr");
    }
    EXPECT_EQ(Contents(relation),
              (std::vector<std::vector<std::string>>{{"1", "12", "0"}, {"1", "7", "0"}}));
    EXPECT_TRUE(table.Check().empty());
    ASSERT_EQ(session_.DeleteTable("preise"), 0);
  }
}

// The states a crash can leave between the steps of the swap, and what recovery makes of
// them: the old table (five columns) or the new one (two).
TEST_P(RestructureTest, RecoveryAfterACrashKeepsACompleteTable) {
  struct Case {
    const char* state;
    // Each pair renames a file from its first name to its second, in order, to copy the swap as
    // far as that crash state. The old table moves to "~" names and the new one comes in from "~~"
    // names.
    std::vector<std::pair<std::string, std::string>> renames;  // applied in order
    int columns_after;
  };
  const std::vector<Case> cases = {
      {"new table half built", {}, 5},
      {"old memo moved aside", {{"kunden.mmo", "~kunden.mmo"}}, 5},
      {"old moved aside, new half moved in",
       {{"kunden.mmo", "~kunden.mmo"},
        {"kunden!ByName.ind", "~kunden!ByName.ind"},
        {"kunden!sys_Inr.ind", "~kunden!sys_Inr.ind"},
        {"kunden.dat", "~kunden.dat"},
        {"~~kunden!ByName.ind", "kunden!ByName.ind"}},
       2},
      {"swap done, old not yet deleted",
       {{"kunden.mmo", "~kunden.mmo"},
        {"kunden!ByName.ind", "~kunden!ByName.ind"},
        {"kunden!sys_Inr.ind", "~kunden!sys_Inr.ind"},
        {"kunden.dat", "~kunden.dat"},
        {"~~kunden!ByName.ind", "kunden!ByName.ind"},
        {"~~kunden!sys_Inr.ind", "kunden!sys_Inr.ind"},
        {"~~kunden.dat", "kunden.dat"}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const int relation = MakeTable({{"Anna", "1", "eins", "1"}});
    ASSERT_GE(session_.TableAt(relation)->CreateIndex({"ByName", "$Name", false}), 0);
    ASSERT_EQ(session_.CloseTable(relation), 0);
    TableDefinition built;
    built.columns = {Column("Nr", ColumnType::kRecordId), Column("Name", ColumnType::kString, 20)};
    // The half-built new table is made directly under the "~~kunden" name, with ByName and no memo
    // column.
    ASSERT_EQ(session_.CreateTable("~~kunden", built), 0);
    const int build = session_.OpenTable("~~kunden");
    ASSERT_GE(session_.TableAt(build)->CreateIndex({"ByName", "$Name", false}), 0);
    ASSERT_EQ(session_.CloseTable(build), 0);
    for (const auto& [from, to] : c.renames) ASSERT_TRUE(files().RenameFile(from, to)) << from;

    // The first call finds a state to recover and returns true; the second finds nothing more and
    // returns false.
    EXPECT_TRUE(RecoverRestructure(files(), "kunden"));
    EXPECT_FALSE(RecoverRestructure(files(), "kunden"));
    EXPECT_FALSE(LeftoversExist());
    const int reopened = session_.OpenTable("kunden");
    ASSERT_GT(reopened, 0) << session_.services().last_error().Message();
    // Five columns mean the old table was restored, and two mean the new one was completed.
    EXPECT_EQ(session_.TableAt(reopened)->ColumnCount(), c.columns_after);
    EXPECT_TRUE(session_.TableAt(reopened)->Check().empty());
    ASSERT_EQ(session_.DeleteTable("kunden"), 0);
  }
}

// Runs every test twice, and the generator names the runs "SingleFile" for true and "Directory"
// for false.
INSTANTIATE_TEST_SUITE_P(Databases, RestructureTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "SingleFile" : "Directory";
                         });

}  // namespace
}  // namespace db::engine
