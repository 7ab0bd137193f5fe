/*
 * Tests the Database component on a scratch database of both kinds: opening and its errors, the
 * registry of connected names, properties locked while connected, datasets attached to a
 * connection, table listing, the read-only retry, password prompts and automatic naming. The
 * DatabaseTest cases inherit the fixture's SetUp, so database_ is already connected as "kelmorvex"
 * at location_ when each body starts. The DatabaseComponentTest cases build their own Database and
 * need no connection. Error texts go through MessageOf, which yields the what() of a
 * DatabaseError, or an empty string when the action succeeds.
 */
#include "db/components/database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/components/error.h"
#include "db/components/query.h"
#include "db/components/table.h"
#include "tests/db/components/components_fixture.h"

namespace db::components {
namespace {

using test_support::MessageOf;

// Adds nothing to the fixture; it gives the parameterised suite its own name.
class DatabaseTest : public test_support::ComponentsTest {};

// Each TEST_P runs twice, false for a directory database and true for a single file, with KindName
// turning the parameter into the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Kinds, DatabaseTest, ::testing::Values(false, true),
                         test_support::KindName);

TEST(DatabaseComponentTest, MissingLocationRaisesTheOpeningErrorAndStaysDisconnected) {
  test_support::ScratchDirectory scratch;
  // The subdirectory is never created, so nothing exists at this path.
  const std::string missing = scratch.Join("nowhere/db.vdb");
  Database database("LocalDatabase1");
  database.SetDatabaseName("kelmorvex");
  database.SetLocation(missing);
  try {
    database.Open();
    FAIL() << "connected to a missing location";
  } catch (const Error& error) {
    // Only the prefix is compared, because the message may go on after "Database not found".
    const std::string prefix = "Opening database \"" + missing + "\": Database not found";
    EXPECT_EQ(std::string(error.what()).substr(0, prefix.size()), prefix) << error.what();
    // The same code that the next test raises as "Database not found".
    EXPECT_EQ(error.result_code(), -58);
  }
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.Session(), 0);
  // The retry with read-only and exclusive access failed too: nothing was switched on.
  EXPECT_FALSE(database.ReadOnly());
  EXPECT_FALSE(database.Exclusive());
}

TEST(DatabaseComponentTest, EngineErrorMessageForms) {
  struct Case {
    std::int16_t code;
    std::string message;
    bool engine_error_class;
  };
  // -105 is expected as a plain DatabaseError, and -58 as an Error that carries its result code.
  const std::vector<Case> cases = {
      {-105, "Saving: The session handle is invalid", false},
      {-58, "Saving: Database not found", true},
  };
  for (const Case& c : cases) {
    try {
      // Which catch clause runs tells the class of the raised error: Error is tried first, and
      // only an error that is not an Error falls through to DatabaseError.
      Database::RaiseEngineError(0, "Saving", c.code);
    } catch (const Error& error) {
      EXPECT_TRUE(c.engine_error_class) << c.code;
      EXPECT_EQ(std::string(error.what()), c.message);
      EXPECT_EQ(error.result_code(), c.code);
    } catch (const DatabaseError& error) {
      EXPECT_FALSE(c.engine_error_class) << c.code;
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST_P(DatabaseTest, SecondConnectedDatabaseOfTheSameNameIsRefused) {
  Database second("LocalDatabase2");
  second.SetDatabaseName("kelmorvex");
  second.SetLocation(location_);
  // database_ already holds "kelmorvex", so the second Open is refused. The message names the
  // component, not the database.
  EXPECT_EQ(MessageOf([&] { second.Open(); }), "Duplicate database name: \"LocalDatabase2\"");
  EXPECT_FALSE(second.Connected());
  // The comparison is exact: another letter case is another name.
  second.SetDatabaseName("Kelmorvex");
  // An empty message means Open returned normally.
  EXPECT_EQ(MessageOf([&] { second.Open(); }), "");
  EXPECT_TRUE(second.Connected());
  // A dataset finds its database ignoring letter case: the first entered wins.
  EXPECT_EQ(Database::Find("KELMORVEX"), &database_);
}

TEST_P(DatabaseTest, PropertiesThatCannotChangeWhileConnected) {
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { database_.SetLocation("/elsewhere"); },
       "Cannot change location while database is open"},
      {[&] { database_.SetPrivateDir("/tmp"); },
       "Cannot change private directory while database is open"},
      {[&] { database_.SetDatabaseName("other"); },
       "Cannot change the database name when connected"},
  };
  // Each setter throws while connected, and the checks after the loop show the values were left as
  // they were.
  for (const auto& [change, message] : cases) EXPECT_EQ(MessageOf(change), message);
  EXPECT_EQ(database_.Location(), location_);
  EXPECT_EQ(database_.DatabaseName(), "kelmorvex");
  // Exclusive closes the database before it changes.
  database_.SetExclusive(true);
  EXPECT_FALSE(database_.Connected());
}

TEST_P(DatabaseTest, TypeIsReportedAsTheEngineFoundIt) {
  database_.Close();
  // The parameter picks the real kind of the scratch database, so this asks for the opposite kind.
  // The check below shows that what the engine found replaces the requested type.
  database_.SetDatabaseType(GetParam() ? DatabaseType::kDirectory : DatabaseType::kSingleFile);
  database_.Open();
  EXPECT_EQ(database_.DatabaseType(),
            GetParam() ? DatabaseType::kSingleFile : DatabaseType::kDirectory);
  EXPECT_EQ(database_.Folder(), scratch_.path());
}

TEST_P(DatabaseTest, DisconnectClosesEveryAttachedDataset) {
  Kunden();
  Table table("Kunden1");
  table.SetDatabaseName("kelmorvex");
  table.SetTableName("kunden");
  table.Open();
  Query query("Query1");
  // A different letter case from the Table's, yet both attach to database_: DataSets counts two.
  query.SetDatabaseName("KELMORVEX");
  query.SetSql("SELECT name FROM kunden WHERE num > 1");
  query.Open();
  EXPECT_EQ(database_.DataSets().size(), 2u);
  database_.Close();
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(query.Active());
  EXPECT_TRUE(database_.DataSets().empty());
  EXPECT_FALSE(database_.Connected());
  // Opening again connects the database again.
  table.Open();
  EXPECT_TRUE(database_.Connected());
  // The three rows the fixture's Kunden inserted.
  EXPECT_EQ(table.RecordCount(), 3);
}

TEST_P(DatabaseTest, TableNamesOfADisconnectedDatabaseConnectOnlyForTheCall) {
  Kunden();
  Run("CREATE TABLE emails (id AUTOINC)");
  database_.Close();
  std::vector<std::string> names = database_.GetTableNames();
  // Sorted so the comparison does not depend on the order the engine lists tables in.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"emails", "kunden"}));
  EXPECT_FALSE(database_.Connected());
  // The form with true fills the given vector in place, and here leaves it empty.
  database_.GetTableNames(names, true);
  EXPECT_TRUE(names.empty());
}

TEST_P(DatabaseTest, ReadOnlyDirectoryIsOpenedReadOnlyAndExclusive) {
  // The superuser can write despite the modes, so the fallback would never be needed.
  if (::geteuid() == 0) GTEST_SKIP() << "file modes do not bind the superuser";
  Kunden();
  database_.Close();
  namespace fs = std::filesystem;
  const fs::path folder = scratch_.path();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  // Read-only files in a folder without write permission make a writable open fail, which forces
  // the read-only, exclusive retry.
  for (const fs::path& file : files) fs::permissions(file, fs::perms::owner_read);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string message = MessageOf([&] { database_.Open(); });
  // Permissions are restored before any expectation, so the scratch directory can still delete its
  // files.
  fs::permissions(folder, fs::perms::owner_all);
  for (const fs::path& file : files) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(message, "");
  EXPECT_TRUE(database_.ReadOnly());
  EXPECT_TRUE(database_.Exclusive());
}

TEST_P(DatabaseTest, PasswordHandlerOpensAProtectedTable) {
  Run("CREATE TABLE geheim LEVEL 5 ENCRYPTION aes PASSWORD 'geheim1' (a INTEGER)");
  database_.Close();
  database_.Open();
  std::vector<std::string> asked;
  // First call: size 1, wrong key, retry true. Second call: size 2, right key, retry true (2 <=
  // 2). The open then succeeds, so exactly two calls are made.
  database_.on_password = [&](Database&, const std::string& table, std::u16string& key,
                              bool& retry) {
    asked.push_back(table);
    key = asked.size() == 1 ? u"falsch9" : u"geheim1";
    retry = asked.size() <= 2;
  };
  Table table("Geheim1");
  table.SetDatabaseName("kelmorvex");
  table.SetTableName("geheim");
  table.Open();
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked.front(), "geheim");
  table.Close();
  database_.Close();
  database_.Open();
  // This handler declines at once, so the open must fail.
  database_.on_password = [](Database&, const std::string&, std::u16string&, bool& retry) {
    retry = false;
  };
  const std::string message = MessageOf([&] { table.Open(); });
  // rfind with position 0 tests that the message starts with this prefix.
  EXPECT_EQ(message.rfind("Opening table \"geheim\": ", 0), 0u) << message;
  EXPECT_FALSE(table.Active());
}

TEST(DatabaseComponentTest, AutoDatabaseNameNumbersAndRenamesTheOwnersDatasets) {
  // Only the addresses of these two ints matter: they tell the owners apart.
  const int owner = 0;
  const int other_owner = 0;
  Database elsewhere("Elsewhere", &other_owner);
  elsewhere.SetDatabaseName("werk");
  elsewhere.SetAutoDatabaseName(true);
  Database database("LocalDatabase1", &owner);
  database.SetDatabaseName("kelmorvex");
  Table table("Table1", &owner);
  table.SetDatabaseName("old");
  Table foreign("Table2", &other_owner);
  foreign.SetDatabaseName("old");
  // Enabling the option renames the database to a numbered name and carries the new name to
  // Table1, which shares its owner. Table2 has another owner and keeps "old".
  database.SetAutoDatabaseName(true);
  EXPECT_EQ(database.DatabaseName(), "kelmorvex_2");
  EXPECT_EQ(table.DatabaseName(), "kelmorvex_2");
  EXPECT_EQ(foreign.DatabaseName(), "old");
  Database sibling("LocalDatabase2", &owner);
  // The owner already has one database, so a second database on it cannot enable the option.
  EXPECT_EQ(MessageOf([&] { sibling.SetAutoDatabaseName(true); }),
            "Cannot enable AutoSessionName property with more than one session on a form or "
            "data-module");
}

}  // namespace
}  // namespace db::components
