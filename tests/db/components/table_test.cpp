/*
 * Tests Table against the engine through the shared components fixture, and runs each TEST_P for
 * both false and true. Before Open, a Table is bound to the database name "kelmorvex", a table
 * name and an optional index name. The tests then walk the table, locate keys exactly, ignoring
 * case or by prefix, filter it, switch its index, and append, edit, cancel, post and delete rows.
 * Other tests cover read-only opening, both by setting and by file modes, and the errors for
 * unknown indexes, tables and table names. NormalizeIndexName is checked alone without a database.
 */
#include "db/components/table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/components/error.h"
#include "db/components/query.h"
#include "tests/db/components/components_fixture.h"

namespace db::components {
namespace {

using test_support::MessageOf;

// Adds a single table_ and helpers to open it and read one column from it.
class TableTest : public test_support::ComponentsTest {
 protected:
  // The settings table as the tool keeps it: level 3, ordered by "listersetup_key.ind".
  void Settings() {
    // Two keys differ only in letter case, so exact and case-insensitive locates can be told
    // apart; level 3 is why the index name gains ".ind".
    Run("CREATE TABLE listersetup LEVEL 3 (\"key\" CHAR(60), \"value\" CHAR(250))");
    Run("CREATE INDEX listersetup_key ON listersetup (\"key\")");
    Run("INSERT INTO listersetup (\"key\", \"value\") VALUES ('zeta', 'last')");
    Run("INSERT INTO listersetup (\"key\", \"value\") VALUES ('pc1_emailablage', 'lower')");
    Run("INSERT INTO listersetup (\"key\", \"value\") VALUES ('PC1_emailablage', 'C:\\x\\')");
    Run("INSERT INTO listersetup (\"key\", \"value\") VALUES ('alpha', 'first')");
  }

  // Sets the names and then opens the fixture's one table_; an empty index leaves the physical
  // order. The tests Close it before opening again.
  Table& OpenTable(const std::string& name, const std::string& index = "") {
    table_.SetDatabaseName("kelmorvex");
    table_.SetTableName(name);
    table_.SetIndexName(index);
    table_.Open();
    return table_;
  }

  // Walks from First until Eof, so the table is left at its end with its current row changed.
  std::vector<std::string> Column(const std::string& name) {
    std::vector<std::string> values;
    for (table_.First(); !table_.Eof(); table_.Next()) {
      values.push_back(table_.FieldByName(name).AsString());
    }
    return values;
  }

  Table table_{"Table1"};
};

// Each TEST_P runs for false and true; one test below skips true because that variant stores all
// tables in one file.
INSTANTIATE_TEST_SUITE_P(Kinds, TableTest, ::testing::Values(false, true), test_support::KindName);

// At levels 1 and 3 the ".ind" suffix is added or kept, at levels 4 and 5 it is stripped whatever
// its letter case, and an empty name stays empty.
TEST(TableIndexNameTest, NormalisedByTableLevel) {
  struct Case {
    const char* name;
    int level;
    const char* expected;
  };
  const Case cases[] = {
      {"listersetup_key", 3, "listersetup_key.ind"},
      {"listersetup_key.ind", 3, "listersetup_key.ind"},
      {"byname", 1, "byname.ind"},
      {"byname.ind", 4, "byname"},
      {"byname.IND", 5, "byname"},
      {"byname", 5, "byname"},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Table::NormalizeIndexName(c.name, c.level), c.expected) << c.name << " " << c.level;
  }
}

// With the filter options set before Open, the table opens on alpha in index order. A Locate
// without options matches exactly and, when it fails, leaves the row unchanged. Only options
// passed to Locate ignore case, and the field is found as "KEY" too. partial_key matches by
// prefix.
TEST_P(TableTest, SettingsTableLocatesKeysExactlyAndIgnoringCase) {
  Settings();
  table_.SetFiltered(true);
  table_.SetFilterOptions({.case_insensitive = true});
  OpenTable("listersetup.dat", "listersetup_key");
  EXPECT_EQ(table_.RecordCount(), 4);
  EXPECT_EQ(table_.FieldByName("key").AsString(), "alpha");

  ASSERT_TRUE(table_.Locate("key", {std::string("PC1_emailablage")}));
  EXPECT_EQ(table_.FieldByName("value").AsString(), "C:\\x\\");
  ASSERT_TRUE(table_.Locate("key", {std::string("pc1_emailablage")}));
  EXPECT_EQ(table_.FieldByName("value").AsString(), "lower");
  EXPECT_FALSE(table_.Locate("key", {std::string("PC1_EMAILABLAGE")}));
  EXPECT_EQ(table_.FieldByName("value").AsString(), "lower");
  ASSERT_TRUE(table_.Locate("KEY", {std::string("PC1_EMAILABLAGE")}, {.case_insensitive = true}));
  // Either of the two keys that differ only in case may be found, so only the part after the first
  // letter is checked.
  EXPECT_EQ(table_.FieldByName("key").AsString().substr(1), "c1_emailablage");
  ASSERT_TRUE(table_.Locate("key", {std::string("ze")}, {.partial_key = true}));
  EXPECT_EQ(table_.FieldByName("value").AsString(), "last");
  EXPECT_FALSE(table_.Locate("key", {std::string("ze")}));
  EXPECT_EQ(MessageOf([&] { table_.Locate("schluessel", {std::string("x")}); }),
            "Field 'schluessel' not found");
}

// Opens in physical order and then switches to byname.ind: Berta stays current and Next follows
// name order. An unknown index throws the same message whether set on an open table or at Open,
// and the failed Open leaves the table inactive.
TEST_P(TableTest, IndexSelectionOrdersRowsAndKeepsTheCurrentRow) {
  Kunden();
  Run("CREATE INDEX byname ON kunden (name)");
  OpenTable("kunden");
  EXPECT_EQ(Column("name"), (std::vector<std::string>{"Berta", "Anton", "Carla"}));
  ASSERT_TRUE(table_.Locate("name", {std::string("Berta")}));
  table_.SetIndexName("byname.ind");
  EXPECT_EQ(table_.FieldByName("name").AsString(), "Berta");
  table_.Next();
  EXPECT_EQ(table_.FieldByName("name").AsString(), "Carla");
  EXPECT_EQ(Column("name"), (std::vector<std::string>{"Anton", "Berta", "Carla"}));
  try {
    table_.SetIndexName("nosuch");
    FAIL() << "an unknown index was selected";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "The index nosuch does not exist");
  }
  table_.Close();
  EXPECT_EQ(MessageOf([&] { OpenTable("kunden", "nosuch"); }), "The index nosuch does not exist");
  EXPECT_FALSE(table_.Active());
}

// Last moves to the last row and sets Eof, and Prior walks back until Bof. On an empty table both
// flags hold, fields read as NULL, and Delete throws.
TEST_P(TableTest, NavigationReachesBothEnds) {
  Kunden();
  OpenTable("kunden");
  EXPECT_TRUE(table_.Bof());
  EXPECT_FALSE(table_.Eof());
  table_.Last();
  EXPECT_TRUE(table_.Eof());
  EXPECT_EQ(table_.FieldByName("name").AsString(), "Carla");
  std::vector<std::string> backwards;
  for (; !table_.Bof(); table_.Prior()) backwards.push_back(table_.FieldByName("name").AsString());
  EXPECT_EQ(backwards, (std::vector<std::string>{"Carla", "Anton", "Berta"}));
  table_.Close();

  Run("CREATE TABLE leer (a INTEGER)");
  OpenTable("leer");
  EXPECT_TRUE(table_.Bof() && table_.Eof());
  EXPECT_EQ(table_.RecordCount(), 0);
  EXPECT_TRUE(table_.FieldByName("a").IsNull());
  EXPECT_EQ(MessageOf([&] { table_.Delete(); }),
            "Cannot perform this operation on an empty dataset");
}

// A filter takes effect as soon as it is set on a filtered table and compares strings with case
// until case_insensitive is set. An empty filter or SetFiltered(false) shows all three rows again.
TEST_P(TableTest, FilterShowsMatchingRowsUntilSwitchedOff) {
  Kunden();
  OpenTable("kunden");
  table_.SetFilter("num > 1");
  table_.SetFiltered(true);
  EXPECT_EQ(table_.RecordCount(), 2);
  EXPECT_EQ(Column("name"), (std::vector<std::string>{"Berta", "Carla"}));
  table_.SetFilter("name = 'anton'");
  EXPECT_EQ(table_.RecordCount(), 0);
  table_.SetFilterOptions({.case_insensitive = true});
  EXPECT_EQ(Column("name"), (std::vector<std::string>{"Anton"}));
  table_.SetFiltered(false);
  EXPECT_EQ(table_.RecordCount(), 3);
  EXPECT_EQ(Column("name").size(), 3u);
  table_.SetFiltered(true);
  table_.SetFilter("");
  EXPECT_EQ(table_.RecordCount(), 3);
}

// Append enters kInsert and Post returns to kBrowse, filling id 4 after the three rows. An Edit
// that is cancelled restores num 1, while SetAsString("11") is converted and, as the reopen shows,
// written.
TEST_P(TableTest, AppendEditCancelPostAndDelete) {
  Kunden();
  OpenTable("kunden");
  EXPECT_TRUE(table_.CanModify());
  table_.Append();
  EXPECT_EQ(table_.State(), DataSetState::kInsert);
  table_.FieldByName("name").SetAsString("Dora");
  table_.FieldByName("num").SetAsInteger(4);
  table_.Post();
  EXPECT_EQ(table_.State(), DataSetState::kBrowse);
  EXPECT_EQ(table_.FieldByName("id").AsInteger(), 4);
  EXPECT_EQ(table_.FieldByName("name").AsString(), "Dora");
  EXPECT_EQ(table_.RecordCount(), 4);

  // An appended row that is cancelled leaves nothing behind and the former row current.
  table_.Append();
  table_.FieldByName("name").SetAsString("Emil");
  table_.Cancel();
  EXPECT_EQ(table_.RecordCount(), 4);
  EXPECT_EQ(table_.FieldByName("name").AsString(), "Dora");

  ASSERT_TRUE(table_.Locate("name", {std::string("Anton")}));
  table_.Edit();
  table_.FieldByName("num").SetAsInteger(10);
  table_.Cancel();
  EXPECT_EQ(table_.FieldByName("num").AsInteger(), 1);
  table_.Edit();
  table_.FieldByName("num").SetAsString("11");
  table_.Post();
  table_.Close();
  OpenTable("kunden");
  ASSERT_TRUE(table_.Locate("name", {std::string("Anton")}));
  EXPECT_EQ(table_.FieldByName("num").AsInteger(), 11);

  table_.Delete();
  EXPECT_EQ(table_.RecordCount(), 3);
  EXPECT_FALSE(table_.Locate("name", {std::string("Anton")}));
  // Once Delete has returned to browsing, setting a field throws; inside Edit, text that is no
  // integer throws a conversion message.
  EXPECT_EQ(MessageOf([&] { table_.FieldByName("num").SetAsInteger(1); }),
            "Dataset not in edit or insert mode");
  table_.Edit();
  EXPECT_EQ(MessageOf([&] { table_.FieldByName("num").SetAsString("elf"); }),
            "'elf' is not a valid integer value");
  table_.Cancel();
}

// SetReadOnly before Open makes CanModify false; Delete and Append throw the German read-only
// message, and all three rows remain.
TEST_P(TableTest, ReadOnlyTableRefusesChanges) {
  Kunden();
  table_.SetReadOnly(true);
  OpenTable("kunden");
  EXPECT_FALSE(table_.CanModify());
  const std::string refused = "Eine Datenmenge, die nur zum Lesen ist, kann nicht geändert werden";
  EXPECT_EQ(MessageOf([&] { table_.Delete(); }), refused);
  EXPECT_EQ(MessageOf([&] { table_.Append(); }), refused);
  EXPECT_EQ(table_.RecordCount(), 3);
}

// Skipped for the superuser and for the true variant, whose tables share one file. With the
// database closed, every file whose name starts with "kunden" becomes owner-read-only. Open must
// still succeed without a message but refuse changes. The modes are restored right after Open,
// before any check.
TEST_P(TableTest, TableWhoseFilesCannotBeWrittenOpensReadOnly) {
  if (::geteuid() == 0) GTEST_SKIP() << "file modes do not bind the superuser";
  if (GetParam()) GTEST_SKIP() << "a single-file database keeps its tables inside one file";
  Kunden();
  database_.Close();
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(scratch_.path())) {
    if (entry.path().filename().string().rfind("kunden", 0) == 0) files.push_back(entry.path());
  }
  for (const fs::path& file : files) fs::permissions(file, fs::perms::owner_read);
  const std::string message = MessageOf([&] { OpenTable("kunden"); });
  for (const fs::path& file : files) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(message, "");
  EXPECT_TRUE(table_.Active());
  EXPECT_FALSE(table_.CanModify());
  EXPECT_EQ(table_.RecordCount(), 3);
}

TEST_P(TableTest, MissingTableAndMissingTableName) {
  {
    // Without a database name the table connects a database of its own at the empty
    // location, which is the current directory: here a directory of the test's own.
    const test_support::ScratchDirectory working;
    // Open throws for the missing table name only after connecting that own database, so Find("")
    // returns it. The test then closes it and restores the former working directory before the
    // scope ends.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(working.path());
    EXPECT_EQ(MessageOf([&] { table_.Open(); }), "No table name defined for \"Table1\".");
    Database* own = Database::Find("");
    EXPECT_NE(own, nullptr);
    if (own != nullptr) {
      EXPECT_EQ(own->Location(), "");
      own->Close();
    }
    std::filesystem::current_path(before);
  }
  EXPECT_FALSE(table_.Active());
  // A table that was never created fails with a message starting with its name, and the table
  // stays inactive.
  const std::string message = MessageOf([&] { OpenTable("lieferanten"); });
  EXPECT_EQ(message.rfind("Opening table \"lieferanten\": ", 0), 0u) << message;
  EXPECT_FALSE(table_.Active());
}

}  // namespace
}  // namespace db::components
