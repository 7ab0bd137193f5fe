/*
 * Tests the session-wide services, the local session and the connect-option flags. For services,
 * the tests cover defaults, the connection id and name, the private directory, the transaction
 * state, and the log file with its five generations and error lines. For the local session, they
 * cover connecting to a directory or a compound single-file database, relation numbers from 1 to
 * 254, the idle-release unlock thread, and creating, opening, renaming and deleting tables. They
 * also cover transactions, and variables whose names ignore letter case. Each test works in its
 * own scratch directory, so files written by one test cannot be seen by another.
 */
#include "db/engine/local_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "db/engine/services.h"
#include "db/engine_error.h"
#include "db/storage/compound_file.h"
#include "tests/support/scratch_directory.h"

namespace db::engine {
namespace {

using test_support::ScratchDirectory;

// Builds the log file name the services are expected to write. %.2d pads the generation to two
// digits: connection 42, generation 1 gives "DbLog42_01.txt".
std::string LogName(const Services& services, int generation) {
  char name[64];
  std::snprintf(name, sizeof name, "DbLog%d_%.2d.txt", services.connection_id(), generation);
  return name;
}

TEST(ServicesTest, DefaultsAndConnection) {
  Services services(3);
  EXPECT_EQ(services.session_handle(), 3);
  EXPECT_GT(services.connection_id(), 0);
  EXPECT_EQ(services.connection_name(), std::to_string(services.connection_id()));
  // The private directory always ends in a separator, so file names can be appended directly.
  EXPECT_EQ(services.private_directory().back(), '/');
  EXPECT_EQ(services.log_level(), 0);
  EXPECT_EQ(services.language_driver_name(), "*");
  EXPECT_EQ(services.transaction_state(), TransactionState::kNone);
  EXPECT_EQ(services.index_page_size(), 4096);
  EXPECT_EQ(services.blob_block_size(), 512);

  // An empty name falls back to the id's decimal text.
  services.SetConnection(4711, "");
  EXPECT_EQ(services.connection_id(), 4711);
  EXPECT_EQ(services.connection_name(), "4711");
  // An id of 0 does not stick: a positive id is assigned, while the given name is kept.
  services.SetConnection(0, "Mail");
  EXPECT_GT(services.connection_id(), 0);
  EXPECT_EQ(services.connection_name(), "Mail");
}

TEST(ServicesTest, PrivateDirectoryGetsSeparatorAndIsCreated) {
  ScratchDirectory scratch;
  Services services(1);
  // The missing separator is appended and the directory is created on disk.
  services.SetPrivateDirectory(scratch.Join("private"));
  EXPECT_EQ(services.private_directory(), scratch.Join("private") + "/");
  EXPECT_TRUE(scratch.Exists("private"));
  // A path that already ends in '/' gets no second separator.
  services.SetPrivateDirectory(scratch.path() + "/");
  EXPECT_EQ(services.private_directory(), scratch.path() + "/");
}

TEST(ServicesTest, TransactionStartTwiceRaises183) {
  Services services(1);
  services.StartTransaction();
  EXPECT_EQ(services.transaction_state(), TransactionState::kExplicit);
  // Unlike LocalSession::StartTransaction, Services reports a running transaction by throwing;
  // ADD_FAILURE catches the case where nothing is thrown.
  try {
    services.StartTransaction();
    ADD_FAILURE() << "no error";
  } catch (const EngineError& error) {
    EXPECT_EQ(error.number(), kErrTransactionRunning);
  }
  services.EndTransaction();
  EXPECT_EQ(services.transaction_state(), TransactionState::kNone);
}

// Each time the log level rises from 0, a new generation 01 is opened and older files move up one
// number; at most five are kept. After six opens, open 6 sits in 01 and open 2 in 05, so open 1 is
// gone.
TEST(ServicesTest, LogKeepsFiveGenerations) {
  ScratchDirectory scratch;
  std::int32_t id = 0;
  for (int open = 1; open <= 6; ++open) {
    Services services(1);
    services.SetPrivateDirectory(scratch.path());
    // The first Services picks an id, and later ones reuse it so that all six opens write the same
    // file names.
    if (id == 0) id = services.connection_id();
    services.SetConnection(id, {});
    services.SetLogLevel(1);
    EXPECT_TRUE(services.log_open());
    services.Write(1, "Test", "open " + std::to_string(open));
    services.SetLogLevel(0);
    // Level 0 closes the log, which writes its closing line.
    EXPECT_FALSE(services.log_open());
    for (int generation = 1; generation <= 5; ++generation) {
      EXPECT_EQ(scratch.Exists(LogName(services, generation)), generation <= open)
          << "open " << open << " generation " << generation;
    }
    EXPECT_FALSE(scratch.Exists(LogName(services, 6)));
  }
  // A new Services with the same id is used only to build the file names; at level 0 it opens no
  // log.
  Services services(1);
  services.SetConnection(id, {});
  // After six opens generation 05 holds the second one; the first is gone.
  EXPECT_NE(scratch.ReadFile(LogName(services, 5)).find("open 2"), std::string::npos);
  const std::string newest = scratch.ReadFile(LogName(services, 1));
  EXPECT_NE(newest.find("Engine log file opened"), std::string::npos);
  EXPECT_NE(newest.find("open 6"), std::string::npos);
  EXPECT_NE(newest.find("Engine log file closed"), std::string::npos);
}

// Recording an error always sets the last error number, but an "Error n" line is written only in
// some cases. Table-not-found is written at level 2 but not at level 1; table-in-use is written at
// level 3; record-not-found is not written even at level 4. A written line also carries the
// error's message text.
TEST(ServicesTest, RecordedErrorsWriteErrorLinesAtLevelTwo) {
  ScratchDirectory scratch;
  struct Case {
    int level;
    int number;
    bool written;
  };
  for (const Case& c : {Case{2, kErrTableNotFound, true}, Case{1, kErrTableNotFound, false},
                        Case{4, kErrRecordNotFound, false}, Case{3, kErrTableInUse, true}}) {
    Services services(1);
    services.SetPrivateDirectory(scratch.path());
    services.SetLogLevel(c.level);
    services.last_error().Record(c.number, "kunden");
    EXPECT_EQ(services.last_error().number(), c.number);
    const std::string log = scratch.ReadFile(LogName(services, 1));
    const std::string line = "Error " + std::to_string(c.number);
    EXPECT_EQ(log.find(line) != std::string::npos, c.written) << c.level << " " << c.number;
    if (c.written) {
      EXPECT_NE(log.find(EngineErrorMessage(c.number, "kunden")), std::string::npos);
    }
  }
}

TEST(ServicesTest, LogLevelIsClampedAndUncreatableLogRecordsError3) {
  ScratchDirectory scratch;
  Services services(1);
  services.SetPrivateDirectory(scratch.path());
  // Levels are clamped to the range 0 to 4.
  services.SetLogLevel(9);
  EXPECT_EQ(services.log_level(), 4);
  services.SetLogLevel(-2);
  EXPECT_EQ(services.log_level(), 0);

  scratch.WriteFile("file", "x");
  Services broken(1);
  // The private "directory" is a regular file, so the log cannot be created there.
  broken.SetPrivateDirectory(scratch.Join("file"));
  broken.SetLogLevel(1);
  EXPECT_FALSE(broken.log_open());
  // A failed open drops the level back to 0 and records kErrWriteFile, naming the generation 1
  // file.
  EXPECT_EQ(broken.log_level(), 0);
  EXPECT_EQ(broken.last_error().number(), kErrWriteFile);
  EXPECT_EQ(broken.last_error().argument(), broken.LogFileName(1));
}

class LocalSessionTest : public ::testing::Test {
 protected:
  ScratchDirectory scratch_;
  LocalSession session_{1};
};

// The control file is named after the last path component plus ".vdb". The expected text is 50
// characters, and the length 51 also takes in the literal's terminating zero byte.
TEST_F(LocalSessionTest, DirectoryDatabaseCreatesControlFileOnce) {
  ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
  EXPECT_EQ(session_.state(), SessionState::kConnected);
  EXPECT_EQ(session_.kind(), DatabaseKind::kDirectory);
  EXPECT_TRUE(session_.unlock_thread_running());
  const std::string base = scratch_.path().substr(scratch_.path().find_last_of('/') + 1);
  const std::string control = base + ".vdb";
  EXPECT_EQ(scratch_.ReadFile(control),
            std::string("Database control file for directory-based database", 51));
  EXPECT_EQ(session_.services().library_directory(), scratch_.path());

  // Disconnect returns the session to Created and stops the unlock thread.
  session_.Disconnect();
  EXPECT_EQ(session_.state(), SessionState::kCreated);
  EXPECT_FALSE(session_.unlock_thread_running());
  scratch_.WriteFile(control, "changed");
  // A connect that finds the control file, here given with a trailing separator, leaves its
  // contents alone.
  ASSERT_EQ(session_.Connect(scratch_.path() + "/", {}), 0);
  EXPECT_EQ(scratch_.ReadFile(control), "changed");

  // A read-only connect writes nothing, not even a missing control file.
  session_.Disconnect();
  scratch_.Remove(control);
  ConnectOptions read_only;
  read_only.read_only = true;
  ASSERT_EQ(session_.Connect(scratch_.path(), read_only), 0);
  EXPECT_FALSE(scratch_.Exists(control));
}

TEST_F(LocalSessionTest, TableFileLocationOpensItsDirectory) {
  // The .dat file need not be a compound file; naming a table file opens its directory as a
  // directory database.
  scratch_.WriteFile("kunden.dat", "not a compound file");
  scratch_.WriteFile("emails.REL", "");
  ASSERT_EQ(session_.Connect(scratch_.Join("kunden.dat"), {}), 0);
  EXPECT_EQ(session_.kind(), DatabaseKind::kDirectory);
  EXPECT_EQ(session_.database_directory(), scratch_.path());
  EXPECT_TRUE(session_.TableFileExists("kunden"));
  // Only .dat files count as tables by bare name; "emails.REL" is listed with its extension.
  EXPECT_FALSE(session_.TableFileExists("emails"));
  std::vector<std::string> tables = session_.ListTableFiles();
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, (std::vector<std::string>{"emails.REL", "kunden"}));
  // A bare name gets ".dat" appended; a name with an extension is kept as given.
  EXPECT_EQ(session_.ResolveTableFileName("kunden"), scratch_.Join("kunden.dat"));
  EXPECT_EQ(session_.ResolveTableFileName("links.rel"), scratch_.Join("links.rel"));
  EXPECT_FALSE(session_.has_system_tables());
}

// Both system table files must exist. The second Connect, made without a Disconnect, detects the
// newly written one.
TEST_F(LocalSessionTest, SystemTablesAreDetected) {
  scratch_.WriteFile("sys_UserTables.dat", "");
  ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
  EXPECT_FALSE(session_.has_system_tables());
  scratch_.WriteFile("sys_UserColumns.dat", "");
  ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
  EXPECT_TRUE(session_.has_system_tables());
}

TEST_F(LocalSessionTest, SingleFileDatabase) {
  const std::string file = scratch_.Join("shop.vdf");
  storage::CompoundFileIntf::CreateCompoundFile(file);
  ASSERT_EQ(session_.Connect(file, {}), 0);
  EXPECT_EQ(session_.kind(), DatabaseKind::kSingleFile);
  EXPECT_EQ(session_.database_directory(), scratch_.path());
  // Inside the compound file, table names resolve to paths that start with a backslash rather than
  // to paths in the directory.
  EXPECT_EQ(session_.ResolveTableFileName("kunden"), "\\kunden.dat");
  storage::FileSystem& file_system = *session_.services().database_file_system();
  // Files created through the services' file system land inside the compound file, where
  // TableFileExists finds them.
  const storage::FileHandle handle = file_system.CreateFile("kunden.dat");
  ASSERT_GT(handle, 0);
  file_system.CloseFile(handle);
  EXPECT_TRUE(session_.TableFileExists("kunden"));
  EXPECT_EQ(session_.ListTableFiles(), (std::vector<std::string>{"kunden"}));
  // A single-file database gets no ".vdb" control file beside it.
  EXPECT_FALSE(scratch_.Exists("shop.vdb"));
}

TEST_F(LocalSessionTest, BadLocationsGiveError37) {
  struct Case {
    const char* name;
    std::string location;
  };
  for (const Case& c : {Case{"missing", scratch_.Join("nowhere")},
                        Case{"missing below file", scratch_.Join("nowhere/deeper")}}) {
    // The error number comes back negated. The failed connect leaves the session in Created,
    // records the location as the argument, and starts no unlock thread.
    EXPECT_EQ(session_.Connect(c.location, {}), -kErrFileNotFound) << c.name;
    EXPECT_EQ(session_.services().last_error().number(), kErrFileNotFound) << c.name;
    EXPECT_EQ(session_.services().last_error().argument(), c.location) << c.name;
    EXPECT_EQ(session_.state(), SessionState::kCreated) << c.name;
    EXPECT_FALSE(session_.unlock_thread_running());
  }
}

TEST_F(LocalSessionTest, DamagedCompoundFileGivesError37) {
  const std::string file = scratch_.Join("shop.vdf");
  storage::CompoundFileIntf::CreateCompoundFile(file);
  // Keep the magic, claim an unsupported version.
  std::vector<std::uint8_t> bytes = scratch_.ReadBytes("shop.vdf");
  bytes[4] = 7;
  scratch_.WriteFile("shop.vdf", bytes);
  EXPECT_EQ(session_.Connect(file, {}), -kErrFileNotFound);
  EXPECT_EQ(session_.services().last_error().argument(), file);
  // The refused file is not half-opened: the database kind stays none.
  EXPECT_EQ(session_.kind(), DatabaseKind::kNone);
}

// Numbers are handed out lowest first, from 1 to 254; the 255th request fails with
// kErrTooManyTables.
TEST_F(LocalSessionTest, RelationSlotsRunFrom1To254) {
  ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
  for (int expected = 1; expected <= 254; ++expected) {
    ASSERT_EQ(session_.AcquireRelationNumber(), expected);
  }
  EXPECT_EQ(session_.relation_count(), 254u);
  EXPECT_EQ(session_.AcquireRelationNumber(), -kErrTooManyTables);
  EXPECT_EQ(session_.services().last_error().number(), kErrTooManyTables);
  session_.ReleaseRelationNumber(17);
  // Releasing 0 or 255, both outside the range, changes nothing, as the bit checks below confirm.
  session_.ReleaseRelationNumber(0);
  session_.ReleaseRelationNumber(255);
  EXPECT_FALSE(session_.IsRelationUsed(17));
  // The released 17 is the lowest free number, so it is handed out again.
  EXPECT_EQ(session_.AcquireRelationNumber(), 17);
  EXPECT_FALSE(session_.used_relations().test(0));
  EXPECT_FALSE(session_.used_relations().test(255));
  EXPECT_EQ(session_.RelationHandle(17), 17);
  LocalSession second(3);
  // Session 1 leaves the relation number as it is, while session 3 adds 2 × 256: relation 2
  // becomes 514.
  EXPECT_EQ(second.RelationHandle(2), 2 * 256 + 2);
  session_.Disconnect();
  // Disconnect releases every relation number.
  EXPECT_EQ(session_.relation_count(), 0u);
}

TEST_F(LocalSessionTest, UnlockThreadVisitsOpenRelations) {
  ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
  std::atomic<int> visits_of_relation_1{0};
  std::atomic<bool> other_relation_seen{false};
  // The unlock thread calls this for each used relation, passing kIdleAfter as the idle time.
  session_.SetIdleRelease([&](int relation, std::chrono::milliseconds idle_after) {
    EXPECT_EQ(idle_after, LocalSession::kIdleAfter);
    if (relation == 1) {
      ++visits_of_relation_1;
    } else {
      other_relation_seen = true;
    }
  });
  ASSERT_EQ(session_.AcquireRelationNumber(), 1);
  // Waiting up to 30 seconds for two visits lets a slow machine pass, while two visits show the
  // thread runs repeatedly.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (visits_of_relation_1 < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(visits_of_relation_1, 2);
  // Disconnect stops the thread first, so no later call can set the flag after the check.
  session_.Disconnect();
  EXPECT_FALSE(other_relation_seen);
}

TableDefinition SmallDefinition() {
  TableDefinition definition;
  definition.columns = {{"Id", 9, 0, 0, "", ""}, {"Name", 1, 20, 0, "", ""}};
  return definition;
}

// CreateTable writes kunden.dat but leaves the table closed, so FindTable gives 0 until OpenTable
// hands out relation 1.
TEST_F(LocalSessionTest, TablesCreateOpenFindClose) {
  ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
  ASSERT_EQ(session_.CreateTable("kunden", SmallDefinition()), 0);
  EXPECT_TRUE(scratch_.Exists("kunden.dat"));
  EXPECT_EQ(session_.FindTable("kunden"), 0);

  const int relation = session_.OpenTable("kunden");
  ASSERT_EQ(relation, 1);
  // FindTable ignores letter case and accepts the name with its .dat extension.
  EXPECT_EQ(session_.FindTable("KUNDEN"), relation);
  EXPECT_EQ(session_.FindTable("kunden.dat"), relation);
  ASSERT_NE(session_.TableAt(relation), nullptr);
  EXPECT_EQ(session_.OpenTable("kunden"), -kErrTableAlreadyOpen);
  EXPECT_EQ(session_.services().last_error().number(), kErrTableAlreadyOpen);
  EXPECT_EQ(session_.relation_count(), 1u);
  // An open table cannot be created again; a definition without columns is refused with
  // kErrNotSupportedAtLevel.
  EXPECT_EQ(session_.CreateTable("kunden", SmallDefinition()), -kErrTableAlreadyOpen);
  EXPECT_EQ(session_.CreateTable("leer", TableDefinition{}), -kErrNotSupportedAtLevel);

  // Closing frees the relation number, so a second close fails.
  EXPECT_EQ(session_.CloseTable(relation), 0);
  EXPECT_EQ(session_.FindTable("kunden"), 0);
  EXPECT_FALSE(session_.IsRelationUsed(relation));
  EXPECT_LT(session_.CloseTable(relation), 0);
  EXPECT_LT(session_.OpenTable("fehlt"), 0);
  EXPECT_EQ(session_.relation_count(), 0u);
}

TEST_F(LocalSessionTest, TablesRenameListAndDelete) {
  ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
  ASSERT_EQ(session_.CreateTable("alt", SmallDefinition()), 0);
  ASSERT_EQ(session_.CreateTable("other", SmallDefinition()), 0);
  ASSERT_GT(session_.OpenTable("alt"), 0);

  // The open table can be renamed: it keeps a relation that is found under the new name, and its
  // file is renamed on disk.
  const int renamed = session_.RenameTable("alt", "neu");
  ASSERT_GT(renamed, 0);
  EXPECT_EQ(session_.FindTable("neu"), renamed);
  EXPECT_EQ(session_.FindTable("alt"), 0);
  EXPECT_FALSE(scratch_.Exists("alt.dat"));
  EXPECT_TRUE(scratch_.Exists("neu.dat"));
  // Renaming onto an existing table is refused with kErrTableFileExists.
  EXPECT_EQ(session_.RenameTable("neu", "other"), -kErrTableFileExists);

  std::vector<std::string> tables = session_.ListTables();
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, (std::vector<std::string>{"neu", "other"}));

  // Deleting the open table also closes it, so the relation count drops to 0.
  EXPECT_EQ(session_.DeleteTable("neu"), 0);
  EXPECT_EQ(session_.FindTable("neu"), 0);
  EXPECT_EQ(session_.relation_count(), 0u);
  EXPECT_EQ(session_.ListTables(), (std::vector<std::string>{"other"}));
  EXPECT_LT(session_.DeleteTable("neu"), 0);
}

TEST_F(LocalSessionTest, TablesInsideSingleFileDatabase) {
  const std::string file = scratch_.Join("shop.vdf");
  storage::CompoundFileIntf::CreateCompoundFile(file);
  ASSERT_EQ(session_.Connect(file, {}), 0);
  ASSERT_EQ(session_.CreateTable("kunden", SmallDefinition()), 0);
  EXPECT_TRUE(session_.TableFileExists("kunden"));
  // Creating a table in a single-file database writes nothing into the directory.
  EXPECT_FALSE(scratch_.Exists("kunden.dat"));
  const int relation = session_.OpenTable("kunden");
  ASSERT_GT(relation, 0);
  EXPECT_EQ(session_.FindTable("kunden"), relation);
  EXPECT_EQ(session_.CloseTable(relation), 0);
}

TEST_F(LocalSessionTest, TransactionsAcrossTables) {
  ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
  ASSERT_EQ(session_.CreateTable("a", SmallDefinition()), 0);
  ASSERT_GT(session_.OpenTable("a"), 0);
  EXPECT_EQ(session_.StartTransaction(), 0);
  // The session returns the running-transaction error as a negated code instead of throwing like
  // Services.
  EXPECT_EQ(session_.StartTransaction(), -kErrTransactionRunning);
  EXPECT_EQ(session_.Commit(), 0);
  EXPECT_EQ(session_.services().transaction_state(), TransactionState::kNone);
  EXPECT_EQ(session_.StartTransaction(), 0);
  EXPECT_EQ(session_.Rollback(), 0);
}

TEST_F(LocalSessionTest, UnlockThreadGivesBackIdleWriteLevel) {
  ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
  ASSERT_EQ(session_.CreateTable("shared", SmallDefinition()), 0);
  const int relation = session_.OpenTable("shared");
  ASSERT_GT(relation, 0);
  LocalSession other(2);
  ASSERT_EQ(other.Connect(scratch_.path(), {}), 0);
  const int other_relation = other.OpenTable("shared");
  ASSERT_GT(other_relation, 0);

  // The first session's write level stays in the lock file after its last unlock; only its
  // unlock thread gives it back, so the second session's write lock can be granted.
  session_.TableAt(relation)->Lock(true);
  session_.TableAt(relation)->Unlock(true);
  Table& other_table = *other.TableAt(other_relation);
  other_table.Lock(true);
  // This passes only once the first session's write level has been given back.
  EXPECT_EQ(other_table.lock_level(), LockLevel::kWrite);
  other_table.Unlock(true);
}

TEST_F(LocalSessionTest, VariablesAreSetReadAndClearedByName) {
  EXPECT_FALSE(session_.Variable(u"Grenze").has_value());
  session_.SetVariable(u"Grenze", Value::Integer(10));
  EXPECT_EQ(session_.Variable(u"GRENZE"), Value::Integer(10));  // names fold letter case
  session_.SetVariable(u"grenze", Value::String(u"x"));         // the same variable
  EXPECT_EQ(session_.Variable(u"Grenze"), Value::String(u"x"));
  session_.SetVariable(u"Leer", Value());
  ASSERT_TRUE(session_.Variable(u"leer").has_value());  // a variable may hold NULL
  EXPECT_TRUE(session_.Variable(u"leer")->is_null());

  // The lookup of compile scopes reads the variables as they are when it is asked.
  const VariableLookup lookup = session_.Variables();
  EXPECT_EQ(lookup(u"GRENZE"), Value::String(u"x"));
  // ClearVariable returns true only when a variable was removed.
  EXPECT_TRUE(session_.ClearVariable(u"GRENZE"));
  EXPECT_FALSE(session_.ClearVariable(u"Grenze"));
  EXPECT_FALSE(lookup(u"Grenze").has_value());
  EXPECT_TRUE(lookup(u"Leer").has_value());

  // A reconnect keeps them; ClearVariables drops them all.
  ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
  session_.Disconnect();
  EXPECT_TRUE(session_.Variable(u"Leer").has_value());
  session_.ClearVariables();
  EXPECT_FALSE(lookup(u"Leer").has_value());
}

TEST(ConnectOptionsTest, FromFlags) {
  // The flag word 0x5 sets read_only and secure_flush and nothing else; 0xA sets exclusive and
  // no_lock_file_read_only.
  const ConnectOptions options = ConnectOptions::FromFlags(0x1 | 0x4);
  EXPECT_TRUE(options.read_only);
  EXPECT_FALSE(options.exclusive);
  EXPECT_TRUE(options.secure_flush);
  EXPECT_FALSE(options.no_lock_file_read_only);
  EXPECT_TRUE(ConnectOptions::FromFlags(0xA).exclusive);
  EXPECT_TRUE(ConnectOptions::FromFlags(0xA).no_lock_file_read_only);
}

}  // namespace
}  // namespace db::engine
