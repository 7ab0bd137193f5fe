/*
 * Tests the registry a session keeps in two system tables. Once CreateSystemTables has run,
 * creating, renaming, restructuring, registering and deleting a table each update the registered
 * table row and its column rows, and ListTables reports what was registered rather than the files
 * present. A second test disconnects and reconnects to see that the system tables and the
 * registered tables are opened on connect, and that a registered table without files leaves an
 * error but does not fail the connect. Each fixture test runs twice, on a directory database and
 * on a single-file database, chosen by the bool parameter.
 */
#include "db/engine/system_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/engine/local_session.h"
#include "db/engine_error.h"
#include "tests/support/scratch_database.h"
#include "tests/support/scratch_directory.h"

namespace db::engine {
namespace {

using test_support::ScratchDirectory;

// Builds a column definition whose type_code is the enum's integer value, which is what
// RegisteredColumn::type_code is later compared against; size is 0 unless the caller gives one.
NewColumn Column(std::string name, ColumnType type, int size = 0) {
  NewColumn column;
  column.name = std::move(name);
  column.type_code = static_cast<int>(type);
  column.size = size;
  return column;
}

// Wraps the columns into a TableDefinition and leaves every other field, such as level, at its
// default.
TableDefinition Definition(std::vector<NewColumn> columns) {
  TableDefinition definition;
  definition.columns = std::move(columns);
  return definition;
}

// Reduces registered columns to (name, type code) pairs in their stored order, so a whole column
// list can be checked with one EXPECT_EQ.
std::vector<std::pair<std::string, int>> Pairs(const std::vector<RegisteredColumn>& columns) {
  std::vector<std::pair<std::string, int>> pairs;
  for (const RegisteredColumn& column : columns) pairs.emplace_back(column.name, column.type_code);
  return pairs;
}

// The bool parameter is handed to ScratchDatabase as the database kind; the name generator at the
// end maps true to SingleFile and false to Directory.
class SystemTablesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    location_ = test_support::ScratchDatabase(scratch_, GetParam());
    // Every test starts connected under this password; new tables are expected to be registered
    // with it, and the reconnects below use it again.
    ASSERT_EQ(session_.Connect(location_, {}, "geheim"), 0);
  }

  // The tests rely on no particular order from ListTables; sorting makes the comparisons
  // independent of it.
  std::vector<std::string> SortedTables() {
    std::vector<std::string> tables = session_.ListTables();
    std::sort(tables.begin(), tables.end());
    return tables;
  }

  ScratchDirectory scratch_;
  std::string location_;
  // Declared after scratch_ and location_, so it is destroyed before them, since members are
  // destroyed in reverse order.
  LocalSession session_{1};
};

TEST_P(SystemTablesTest, CreateRenameRestructureDeleteKeepTheRowsInStep) {
  // This table exists before the system tables, so CreateSystemTables does not register it, as the
  // empty ListTables below shows.
  ASSERT_EQ(session_.CreateTable("vorher", Definition({Column("A", ColumnType::kByte)})), 0);
  ASSERT_EQ(session_.CreateSystemTables(), 0);
  EXPECT_TRUE(session_.has_system_tables());
  // A second call answers the negated error number because the system table files already exist.
  EXPECT_EQ(session_.CreateSystemTables(), -kErrTableFileExists);
  // Tables from before keep opening: the session password stands in for none.
  const int before = session_.OpenTable("vorher");
  EXPECT_GT(before, 0) << session_.services().last_error().Message();
  ASSERT_EQ(session_.CloseTable(before), 0);
  // A managed database lists what it registered, not what lies in its files.
  EXPECT_TRUE(session_.ListTables().empty());

  // Columns are registered in definition order with their type codes; kRecordId comes back as 9
  // and kString as 1 in the check below.
  ASSERT_EQ(session_.CreateTable("kunden", Definition({Column("Nr", ColumnType::kRecordId),
                                                       Column("Name", ColumnType::kString, 30)})),
            0);
  // A name beginning with '~' is created but not registered, so only kunden is listed.
  ASSERT_EQ(session_.CreateTable("~temp", Definition({Column("A", ColumnType::kByte)})), 0);
  EXPECT_EQ(SortedTables(), (std::vector<std::string>{"kunden"}));
  SystemTables system(session_);
  // The lookup ignores case: 'KUNDEN' finds the rows registered for 'kunden'.
  EXPECT_EQ(Pairs(system.ColumnsOf("KUNDEN")),
            (std::vector<std::pair<std::string, int>>{{"Nr", 9}, {"Name", 1}}));
  const std::vector<RegisteredTable> tables = system.Tables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].file_name, session_.ResolveTableFileName("kunden"));
  EXPECT_EQ(tables[0].password, u"geheim") << "new tables take the session's password";

  // Success is any answer above -1; afterwards both the table row's file name and the column rows
  // follow the new name, so the old name finds no columns.
  ASSERT_GT(session_.RenameTable("kunden", "kundschaft"), -1);
  EXPECT_EQ(SortedTables(), (std::vector<std::string>{"kundschaft"}));
  EXPECT_EQ(system.Tables()[0].file_name, session_.ResolveTableFileName("kundschaft"));
  EXPECT_EQ(system.ColumnsOf("kunden").size(), 0u);

  int relation = session_.OpenTable("kundschaft");
  ASSERT_GT(relation, 0);
  RestructureRequest request;
  request.definition.level = 0;
  // The new structure drops Nr and adds Ort, so the registry must end up with exactly Name and
  // Ort.
  request.definition.columns = {Column("Name", ColumnType::kString, 30),
                                Column("Ort", ColumnType::kString, 20)};
  request.password = u"geheim";
  // The answer is the relation number of the restructured table, and later calls use it instead of
  // the old one.
  relation = session_.RestructureTable(relation, request);
  ASSERT_GT(relation, 0) << session_.services().last_error().Message();
  EXPECT_EQ(Pairs(system.ColumnsOf("kundschaft")),
            (std::vector<std::pair<std::string, int>>{{"Name", 1}, {"Ort", 1}}));
  EXPECT_EQ(SortedTables(), (std::vector<std::string>{"kundschaft"}));

  // Registering again replaces the rows instead of piling them up.
  ASSERT_EQ(session_.RegisterTable(relation), 0);
  // A second registration in a row: the counts below stay at one table and two columns.
  ASSERT_EQ(session_.RegisterTable(relation), 0);
  EXPECT_EQ(system.Tables().size(), 1u);
  EXPECT_EQ(system.ColumnsOf("kundschaft").size(), 2u);

  // Deleting removes both the table row and its column rows.
  ASSERT_EQ(session_.DeleteTable("kundschaft"), 0);
  EXPECT_TRUE(session_.ListTables().empty());
  EXPECT_TRUE(system.ColumnsOf("kundschaft").empty());
}

TEST_P(SystemTablesTest, ConnectOpensSystemAndRegisteredTables) {
  ASSERT_EQ(session_.CreateSystemTables(), 0);
  ASSERT_EQ(session_.CreateTable("kunden", Definition({Column("Name", ColumnType::kString)})), 0);
  ASSERT_EQ(session_.CreateTable("orte", Definition({Column("Ort", ColumnType::kString)})), 0);
  // orte is created and deleted before the reconnect, so it must not be opened again.
  ASSERT_EQ(session_.DeleteTable("orte"), 0);

  session_.Disconnect();
  // After reconnecting, the two system tables are relations 1 and 2 and kunden comes after them; a
  // relation count of 3 means nothing else was opened.
  ASSERT_EQ(session_.Connect(location_, {}, "geheim"), 0);
  EXPECT_TRUE(session_.has_system_tables());
  EXPECT_EQ(session_.FindTable(kSystemTablesName), 1);
  EXPECT_EQ(session_.FindTable(kSystemColumnsName), 2);
  EXPECT_GT(session_.FindTable("kunden"), 2);
  EXPECT_EQ(session_.FindTable("orte"), 0);
  EXPECT_EQ(session_.relation_count(), 3u);

  // A registered table whose files are gone does not keep the database shut.
  SystemTables(session_).AddTable({"fehlt", session_.ResolveTableFileName("fehlt"), u""}, {});
  session_.Disconnect();
  // Connect still answers 0: the failed open shows only in last_error, and fehlt stays listed
  // because the list comes from the registry.
  ASSERT_EQ(session_.Connect(location_, {}, "geheim"), 0);
  EXPECT_GT(session_.FindTable("kunden"), 0);
  EXPECT_NE(session_.services().last_error().number(), 0);
  EXPECT_EQ(SortedTables(), (std::vector<std::string>{"fehlt", "kunden"}));
}

TEST(SystemTableNameTest, RecognisesBothNamesInAnyCase) {
  // Both system names are recognised in any case, and a name with a '.dat' suffix is accepted.
  for (const char* name : {"sys_UserTables", "SYS_USERCOLUMNS", "sys_usertables.dat"}) {
    EXPECT_TRUE(IsSystemTableName(name)) << name;
  }
  // Near misses are rejected: a name one letter short, an ordinary name, and a system name behind
  // a '~' prefix.
  for (const char* name : {"sys_UserTable", "kunden", "~sys_UserTables"}) {
    EXPECT_FALSE(IsSystemTableName(name)) << name;
  }
}

// Runs each fixture test once with false and once with true; the lambda gives the two runs
// readable names.
INSTANTIATE_TEST_SUITE_P(Databases, SystemTablesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "SingleFile" : "Directory";
                         });

}  // namespace
}  // namespace db::engine
