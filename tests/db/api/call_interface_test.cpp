/*
 * Exercises the handle-based C call interface of the database engine. Sessions are created from a
 * location and connected, then hand out relation, cursor and statement handles; each kind of
 * handle answers its own negative code when it is stale or out of range. The ApiTest fixture runs
 * each parameterized test once on a directory database and once on a single-file one, connecting
 * one session in SetUp and freeing it in TearDown. Its helpers build and run statements and create
 * the three-row kunden table that the cursor tests navigate. The plain TEST cases need no database
 * and check slot limits, refusals and result texts.
 */
#include "db/api/call_interface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/api_last_error.h"
#include "tests/support/scratch_database.h"
#include "tests/support/scratch_directory.h"

namespace {

using Call = std::function<std::int32_t(std::int16_t)>;

// Pairs a label for failure messages with a call that takes only the handle under test, so one
// loop can feed the same bad handles to many API functions.
struct HandleCase {
  const char* name;
  Call call;
};

// VdbResultCodeText cuts the text to the buffer size and still terminates it, as the five-byte
// case in ResultCodeTexts shows, so the fixed buffer is enough.
std::string ResultText(std::int16_t code) {
  char text[200];
  VdbResultCodeText(code, text, sizeof(text));
  return text;
}

// One connected session on a scratch database; freed at the end of the test.
class ApiTest : public ::testing::TestWithParam<bool> {
 protected:
  // GetParam picks the database kind; the ASSERTs stop the test before any helper uses a session
  // that failed to create or connect.
  void SetUp() override {
    location_ = test_support::ScratchDatabase(scratch_, GetParam());
    session_ = VdbSessionCreate(location_.c_str());
    ASSERT_GT(session_, 0);
    ASSERT_EQ(VdbSessionConnect(session_, location_.c_str(), u"", u"", 0), 0);
  }
  // Expects 0 even after a test has disconnected session_, as
  // DisconnectEndsTheSessionsCursorsAndStatements does, because disconnecting leaves the session
  // slot in place.
  void TearDown() override { EXPECT_EQ(VdbSessionFree(session_), 0); }

  // Creates a statement, sets its text and prepares it, but does not execute it; the caller owns
  // the handle and must free it. Failures are reported with the session's last error but do not
  // stop the test.
  std::int16_t Statement(const char16_t* text) {
    const std::int16_t statement = VdbStatementCreate(session_);
    EXPECT_GT(statement, 0);
    EXPECT_EQ(VdbStatementSetText(statement, text), 0) << test_support::ApiLastError(session_);
    EXPECT_EQ(VdbStatementPrepare(statement), 0);
    return statement;
  }
  // Execute may answer a row count, so any nonnegative answer passes; the statement is freed at
  // once.
  void Run(const char16_t* text) {
    const std::int16_t statement = Statement(text);
    EXPECT_GE(VdbStatementExecute(statement), 0) << test_support::ApiLastError(session_);
    EXPECT_EQ(VdbStatementFree(statement), 0);
  }
  // The table kunden with three rows, open; its relation handle.
  std::int16_t Kunden() {
    // Insert order fixes record numbers: Berta is record 1, Anton 2, Carla 3, and the autoinc ids
    // follow the same order, which the cursor tests rely on.
    Run(u"CREATE TABLE kunden (id AUTOINC, name CHAR(20), num INTEGER)");
    Run(u"INSERT INTO kunden (name, num) VALUES ('Berta', 2)");
    Run(u"INSERT INTO kunden (name, num) VALUES ('Anton', 1)");
    Run(u"INSERT INTO kunden (name, num) VALUES ('Carla', 3)");
    std::int16_t relation = VdbRelationFind(session_, u"kunden");
    // CREATE TABLE may leave the new table open in the session, so the handle is looked up first
    // and the table opened only when Find gives none; opening an already open table answers -1, as
    // ProtectedTableOpensWithItsPasswordOnly shows.
    if (relation <= 0) relation = VdbRelationOpen(session_, u"kunden", u"", 0x0B, 0);
    EXPECT_GT(relation, 0) << test_support::ApiLastError(session_);
    return relation;
  }
  std::string Text(std::int16_t cursor, std::int16_t column) {
    char text[100];
    // The buffer holds 99 characters and a terminator; longer values come back cut while length
    // still reports the full size.
    const std::int32_t length = VdbCursorGetText(cursor, column, text, sizeof(text));
    EXPECT_GE(length, 0);
    return text;
  }

  // As the first member it is destroyed last, after TearDown has freed the session that uses its
  // location.
  test_support::ScratchDirectory scratch_;
  std::string location_;
  std::int16_t session_ = 0;
};

// Turns the bool parameter into readable suffixes, so each test appears once as Directory and once
// as SingleFile.
INSTANTIATE_TEST_SUITE_P(Kinds, ApiTest, ::testing::Values(false, true),
                         [](const auto& kind) { return kind.param ? "SingleFile" : "Directory"; });

TEST(CallInterfaceTest, SessionTableHoldsOneHundredAndReusesFreedSlots) {
  std::vector<std::int16_t> sessions;
  // Handles are slot numbers from 1; create does not check that the location exists, so /nowhere
  // still yields a session, and a missing database only fails at connect.
  for (int i = 0; i < 100; ++i) sessions.push_back(VdbSessionCreate("/nowhere"));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(sessions[static_cast<std::size_t>(i)], i + 1);
  // The 101st create finds no free slot and answers -53, the same code a remote location gets in
  // the next test.
  EXPECT_EQ(VdbSessionCreate("/nowhere"), -53);
  // A second free of the same slot answers -105, the invalid-session code; the next create takes
  // the freed slot 37 rather than a new one.
  EXPECT_EQ(VdbSessionFree(37), 0);
  EXPECT_EQ(VdbSessionFree(37), -105);
  EXPECT_EQ(VdbSessionCreate("/nowhere"), 37);
  for (std::int16_t session : sessions) EXPECT_EQ(VdbSessionFree(session), 0);
}

TEST(CallInterfaceTest, RemoteLocationsAndCursorsAreRefused) {
  EXPECT_EQ(VdbSessionCreate("server;pipe"), -53);
  // 256 lies past the 255 cursor slots tested below and is refused with the cursor code -101
  // without any session.
  EXPECT_EQ(VdbCursorFirst(256), -101);
  EXPECT_EQ(VdbCursorClose(1000), -101);
}

TEST(CallInterfaceTest, ConnectToMissingLocationIsDatabaseNotFound) {
  test_support::ScratchDirectory scratch;
  // The parent directory is missing too, yet create succeeds; only connect answers -58, Database
  // not found.
  const std::string missing = scratch.Join("missing/db.vdb");
  const std::int16_t session = VdbSessionCreate(missing.c_str());
  ASSERT_GT(session, 0);
  EXPECT_EQ(VdbSessionConnect(session, missing.c_str(), u"", u"", 0), -58);
  EXPECT_EQ(VdbSessionFree(session), 0);
}

TEST(CallInterfaceTest, ResultCodeTexts) {
  EXPECT_EQ(ResultText(-58), "Database not found");
  EXPECT_EQ(ResultText(-105), "The session handle is invalid");
  // Codes with no text of their own, -999 and also -103, both map to Unknown error.
  EXPECT_EQ(ResultText(-999), "Unknown error");
  EXPECT_EQ(ResultText(-103), "Unknown error");
  char cut[5];
  // A five-byte buffer gets four characters and the terminator, and the call still answers 0
  // rather than a length.
  EXPECT_EQ(VdbResultCodeText(-58, cut, sizeof(cut)), 0);
  EXPECT_STREQ(cut, "Data");
  EXPECT_EQ(VdbEngineVersion(), 7010);
}

TEST(CallInterfaceTest, InvalidHandlesAnswerTheirKindsCode) {
  // The expected code follows the kind of the argument, not the operation: session-taking calls
  // answer -105, relation calls -17, cursor calls -101 and statement calls -104, so
  // StatementCreate, which takes a session, answers -105.
  const std::vector<std::pair<HandleCase, std::int32_t>> cases = {
      {{"SessionGetDatabaseType", [](std::int16_t h) { return VdbSessionGetDatabaseType(h); }},
       -105},
      {{"SessionConnect", [](std::int16_t h) { return VdbSessionConnect(h, "/", u"", u"", 0); }},
       -105},
      {{"SessionListTables", [](std::int16_t h) { return VdbSessionListTables(h, nullptr, 0); }},
       -105},
      {{"SessionDisconnect", [](std::int16_t h) { return VdbSessionDisconnect(h); }}, -105},
      {{"RelationOpen", [](std::int16_t h) { return VdbRelationOpen(h, u"t", u"", 0, 0); }}, -105},
      {{"StatementCreate", [](std::int16_t h) { return VdbStatementCreate(h); }}, -105},
      {{"RelationRecordCount", [](std::int16_t h) { return VdbRelationRecordCount(h); }}, -17},
      {{"CursorOpen", [](std::int16_t h) { return VdbCursorOpen(h, "c"); }}, -17},
      {{"CursorFirst", [](std::int16_t h) { return VdbCursorFirst(h); }}, -101},
      {{"CursorGetText", [](std::int16_t h) { return VdbCursorGetText(h, 1, nullptr, 0); }}, -101},
      {{"CursorClose", [](std::int16_t h) { return VdbCursorClose(h); }}, -101},
      {{"StatementSetText", [](std::int16_t h) { return VdbStatementSetText(h, u"x"); }}, -104},
      {{"StatementExecute", [](std::int16_t h) { return VdbStatementExecute(h); }}, -104},
      {{"StatementFree", [](std::int16_t h) { return VdbStatementFree(h); }}, -104},
  };
  for (const auto& [operation, expected] : cases) {
    // 0 and -3 are out of range for every kind, while 99 is in range but has not been created in
    // this test.
    for (std::int16_t handle : {std::int16_t{0}, std::int16_t{-3}, std::int16_t{99}}) {
      EXPECT_EQ(operation.call(handle), expected) << operation.name << " " << handle;
    }
  }
}

TEST_P(ApiTest, ConnectSequenceOfTheDatabaseComponent) {
  const std::int16_t session = VdbSessionCreate(location_.c_str());
  ASSERT_GT(session, 0);
  // The component's sequence: GetDefaults fills the struct, selected fields are edited, and Setup
  // takes it back, so untouched fields keep their defaults.
  VdbSessionSettings settings;
  ASSERT_EQ(VdbSessionGetDefaults(session, &settings), 0);
  EXPECT_STREQ(settings.first_text, "AUTO");
  EXPECT_STREQ(settings.private_directory, "");
  EXPECT_STREQ(settings.connection_name, "Undefined");
  EXPECT_LT(settings.connection_id[3], 0x80);
  // Clears first_text and names a private directory that does not exist yet; Setup creates it, as
  // the next check shows.
  settings.first_text[0] = '\0';
  const std::string private_dir = scratch_.Join("private");
  std::strcpy(settings.private_directory, private_dir.c_str());
  std::strcpy(settings.connection_name, "Viveduvor");
  ASSERT_EQ(VdbSessionSetup(session, &settings), 0);
  EXPECT_TRUE(std::filesystem::is_directory(private_dir));
  ASSERT_EQ(
      VdbSessionSetPasswordCallback(
          session, [](std::int16_t, const char16_t*, char16_t*) -> std::int16_t { return 1; }),
      0);
  ASSERT_EQ(VdbSessionSetBlockSizes(session, 4096, 512), 0);
  ASSERT_EQ(VdbSessionConnect(session, location_.c_str(), u"", u"", 0x4), 0);
  // Seeded with -1 so the checks prove that GetInfo wrote both values.
  std::int16_t has_system_tables = -1;
  std::int16_t encryption = -1;
  ASSERT_EQ(VdbSessionGetInfo(session, &has_system_tables, &encryption), 0);
  EXPECT_EQ(has_system_tables, 0);
  EXPECT_EQ(encryption, 1);
  EXPECT_EQ(VdbSessionSetOptions(session, 0, 0), 0);
  EXPECT_EQ(VdbSessionSetLogLevel(session, 0), 0);
  // The type follows the fixture parameter: 1 for a single-file database, 0 for a directory.
  EXPECT_EQ(VdbSessionGetDatabaseType(session), GetParam() ? 1 : 0);
  // This session is separate from session_, so disconnecting and freeing it leaves the fixture's
  // session connected.
  EXPECT_EQ(VdbSessionDisconnect(session), 0);
  EXPECT_EQ(VdbSessionFree(session), 0);
}

TEST_P(ApiTest, TablesAreFoundOpenedListedAndTheLastErrorStays) {
  const std::int16_t relation = Kunden();
  EXPECT_EQ(relation, VdbRelationFind(session_, u"kunden"));
  // A relation handle carries its session: (session - 1) * 256 plus the table slot. For example
  // session 2, slot 3 gives 259, and 259 / 256 + 1 = 2.
  EXPECT_EQ(relation / 256 + 1, session_);
  EXPECT_EQ(VdbRelationRecordCount(relation), 3);
  EXPECT_EQ(VdbSessionTableExists(session_, "kunden"), 1);
  EXPECT_EQ(VdbSessionTableExists(session_, "lieferanten"), 0);
  // Sizing call: with no buffer, the length of the name list comes back; the second call gets one
  // more byte for the terminator and answers the same length.
  const std::int32_t length = VdbSessionListTables(session_, nullptr, 0);
  std::vector<char> names(static_cast<std::size_t>(length) + 1);
  EXPECT_EQ(VdbSessionListTables(session_, names.data(), length + 1), length);
  EXPECT_NE(std::string(names.data()).find("kunden"), std::string::npos);
  char name[64];
  // With 1 as the last argument the name comes back with its .dat file extension.
  EXPECT_EQ(VdbRelationName(relation, name, sizeof(name), 1), 0);
  EXPECT_STREQ(name, "kunden.dat");

  // Opening a missing table answers -1 and records, in the session, an error number and a message
  // naming the table.
  EXPECT_EQ(VdbRelationOpen(session_, u"lieferanten", u"", 0x0B, 0), -1);
  std::int16_t number = 0;
  const std::string message = test_support::ApiLastError(session_, &number);
  EXPECT_GT(number, 0);
  EXPECT_NE(message.find("lieferanten"), std::string::npos) << message;
  // A successful call in between does not clear the recorded error: the later read returns the
  // same message and number.
  EXPECT_EQ(VdbRelationRecordCount(relation), 3);
  std::int16_t later = 0;
  EXPECT_EQ(test_support::ApiLastError(session_, &later), message);
  EXPECT_EQ(later, number);
}

TEST_P(ApiTest, ProtectedTableOpensWithItsPasswordOnly) {
  Run(u"CREATE TABLE geheim LEVEL 5 ENCRYPTION aes PASSWORD 'geheim1' (a INTEGER)");
  // CREATE TABLE may leave the table open; closing all tables makes the following opens go through
  // the password check.
  if (const std::int16_t open = VdbRelationFind(session_, u"geheim"); open > 0) {
    ASSERT_EQ(VdbSessionCloseTables(session_), 0);
  }
  // A wrong password answers -12; the right one opens the table, and a second open of the now open
  // table answers -1.
  EXPECT_EQ(VdbRelationOpen(session_, u"geheim", u"falsch9", 0x0B, 0), -12);
  const std::int16_t relation = VdbRelationOpen(session_, u"geheim", u"geheim1", 0x0B, 0);
  EXPECT_GT(relation, 0) << test_support::ApiLastError(session_);
  EXPECT_EQ(VdbRelationOpen(session_, u"geheim", u"geheim1", 0x0B, 0), -1);
}

TEST_P(ApiTest, RelationHandlesOutsideTheTableOrOfClosedTablesAreInvalid) {
  const std::int16_t relation = Kunden();
  // Closing all tables makes the handle from Kunden stale, so it joins 0 and 25409 as handles
  // every relation call must refuse with -17.
  ASSERT_EQ(VdbSessionCloseTables(session_), 0);
  const std::vector<HandleCase> operations = {
      {"CheckCount", [](std::int16_t h) { return VdbRelationCheckCount(h); }},
      {"ForeignKeyCount", [](std::int16_t h) { return VdbRelationForeignKeyCount(h); }},
      {"FullTextCount", [](std::int16_t h) { return VdbRelationFullTextCount(h); }},
      {"TableInfo",
       [](std::int16_t h) {
         VdbTableInfo info;
         return VdbRelationTableInfo(h, &info);
       }},
      {"IndexNames", [](std::int16_t h) { return VdbRelationIndexNames(h, nullptr, 0); }},
      {"IndexKey", [](std::int16_t h) { return VdbRelationIndexKey(h, "x", nullptr, 0, 0, 0); }},
      {"Name", [](std::int16_t h) { return VdbRelationName(h, nullptr, 0, 0); }},
      {"FileName", [](std::int16_t h) { return VdbRelationFileName(h, "x", nullptr, 0); }},
      {"LinkInfo",
       [](std::int16_t h) { return VdbRelationLinkInfo(h, 1, nullptr, 0, nullptr, 0); }},
      {"RecordCount", [](std::int16_t h) { return VdbRelationRecordCount(h); }},
      {"ColumnsTo", [](std::int16_t h) { return VdbRelationColumnsTo(h, 1, nullptr, 0); }},
      {"CursorOpen", [](std::int16_t h) { return VdbCursorOpen(h, "c"); }},
  };
  for (const HandleCase& operation : operations) {
    // By the encoding checked in TablesAreFoundOpenedListedAndTheLastErrorStays, 25409 is 99 * 256
    // + 65, which names session 100, slot 65, a session this fixture never connected.
    for (std::int16_t handle : {std::int16_t{0}, std::int16_t{25409}, relation}) {
      EXPECT_EQ(operation.call(handle), -17) << operation.name << " " << handle;
    }
  }
}

TEST_P(ApiTest, CursorNavigatesAndEditsRecords) {
  // Kunden runs first, so the cursor sees three rows in insert order: Berta, Anton, Carla.
  const std::int16_t cursor = VdbCursorOpen(Kunden(), "Kunden_Access");
  ASSERT_GT(cursor, 0);
  EXPECT_EQ(VdbCursorColumnCount(cursor), 3);
  VdbFieldSpec spec;
  ASSERT_EQ(VdbCursorColumnSpec(cursor, 2, &spec), 0);
  EXPECT_STREQ(spec.name, "name");
  // Columns count from 1; with three columns, 4 answers -10, the same code GetText gives below for
  // column 9.
  EXPECT_EQ(VdbCursorColumnSpec(cursor, 4, &spec), -10);
  EXPECT_EQ(VdbCursorRecordCount(cursor), 3);

  // First answers 1 and GotoRecord answers the record number it reached. MoveBy answers 0, or -11
  // when the step runs past the last row: from Carla at 3, one more step is out, as is record 9.
  EXPECT_EQ(VdbCursorFirst(cursor), 1);
  EXPECT_EQ(Text(cursor, 2), "Berta");
  EXPECT_EQ(VdbCursorMoveBy(cursor, 2), 0);
  EXPECT_EQ(Text(cursor, 2), "Carla");
  EXPECT_EQ(VdbCursorMoveBy(cursor, 1), -11);
  EXPECT_EQ(VdbCursorGotoRecord(cursor, 2), 2);
  EXPECT_EQ(Text(cursor, 2), "Anton");
  EXPECT_EQ(VdbCursorGotoRecord(cursor, 9), -11);
  EXPECT_EQ(VdbCursorGetText(cursor, 9, nullptr, 0), -10);
  // Setting a field outside New or Edit answers -57; a length of -1 takes the text up to its
  // terminator, as the later Bertha edit shows.
  EXPECT_EQ(VdbCursorSetText(cursor, 2, "Dora", -1), -57);

  // Fields set after New only reach the table with PostNew; a second PostNew with no insert
  // pending answers -57, like SetText above.
  ASSERT_EQ(VdbCursorNew(cursor), 0);
  EXPECT_EQ(VdbCursorSetText(cursor, 2, "Dora", 4), 0);
  EXPECT_EQ(VdbCursorSetWideText(cursor, 3, u"4", 1), 0);
  ASSERT_EQ(VdbCursorPostNew(cursor), 0);
  EXPECT_EQ(VdbCursorPostNew(cursor), -57);
  // Three rows existed, so the autoinc column gave the new row id 4.
  EXPECT_EQ(VdbCursorAutoIncValue(cursor), 4);
  EXPECT_EQ(VdbCursorRecordCount(cursor), 4);

  EXPECT_EQ(VdbCursorGotoRecord(cursor, 1), 1);
  ASSERT_EQ(VdbCursorEdit(cursor), 0);
  EXPECT_EQ(VdbCursorSetText(cursor, 2, "Bertha", -1), 0);
  ASSERT_EQ(VdbCursorPostEdit(cursor), 0);
  char16_t wide[20];
  // Both reads answer the full length, 6 for Bertha, even when the four-byte narrow buffer holds
  // only Ber and its terminator.
  EXPECT_EQ(VdbCursorGetWideText(cursor, 2, wide, 20), 6);
  EXPECT_EQ(std::u16string(wide), u"Bertha");
  char cut[4];
  EXPECT_EQ(VdbCursorGetText(cursor, 2, cut, sizeof(cut)), 6);
  EXPECT_STREQ(cut, "Ber");

  // Deletes the current record, Bertha at record 1, leaving three rows.
  EXPECT_EQ(VdbCursorDelete(cursor), 0);
  EXPECT_EQ(VdbCursorRecordCount(cursor), 3);
  EXPECT_EQ(VdbCursorLast(cursor), 1);
  // An unknown index name answers -16, as IndexKey does in the next test.
  EXPECT_EQ(VdbCursorSetIndex(cursor, "nosuch"), -16);
  EXPECT_EQ(VdbCursorClose(cursor), 0);
  // After Close the slot is free, and the old handle answers the cursor code -101.
  EXPECT_EQ(VdbCursorFirst(cursor), -101);
}

TEST_P(ApiTest, CursorSelectionsIndexesAndCallbackExceptions) {
  const std::int16_t relation = Kunden();
  // Uses Statement rather than Run so that Execute's answer can be checked to be exactly 0.
  const std::int16_t statement = Statement(u"CREATE INDEX byname ON kunden (name)");
  EXPECT_EQ(VdbStatementExecute(statement), 0) << test_support::ApiLastError(session_);
  EXPECT_EQ(VdbStatementFree(statement), 0);
  char key[64];
  // The key of byname is its column list, here just name; an unknown index answers -16.
  EXPECT_EQ(VdbRelationIndexKey(relation, "byname", key, sizeof(key), 1, 0), 0);
  EXPECT_STREQ(key, "name");
  EXPECT_EQ(VdbRelationIndexKey(relation, "nosuch", key, sizeof(key), 1, 0), -16);

  const std::int16_t cursor = VdbCursorOpen(relation, "c");
  ASSERT_GT(cursor, 0);
  // Access through byname orders the rows by name, so Anton, not Berta, comes first.
  EXPECT_EQ(VdbCursorSetAccess(cursor, "byname", 0), 0);
  EXPECT_EQ(VdbCursorFirst(cursor), 1);
  EXPECT_EQ(Text(cursor, 2), "Anton");
  // SetFilter answers the number of matching rows, 2 for Berta (num 2) and Carla (num 3);
  // RecordCount only shrinks to that number after SetFilterActive.
  EXPECT_EQ(VdbCursorSetFilter(cursor, u"num > 1", 1), 2) << test_support::ApiLastError(session_);
  EXPECT_EQ(VdbCursorSetFilterActive(cursor, 1), 0);
  EXPECT_EQ(VdbCursorRecordCount(cursor), 2);
  // A leading minus sorts descending, so Carla leads; an unknown column answers -18, and a cut-off
  // filter expression answers -44.
  EXPECT_EQ(VdbCursorSortSelection(cursor, "-name"), 0) << test_support::ApiLastError(session_);
  EXPECT_EQ(VdbCursorFirst(cursor), 1);
  EXPECT_EQ(Text(cursor, 2), "Carla");
  EXPECT_EQ(VdbCursorSortSelection(cursor, "nosuch"), -18);
  EXPECT_EQ(VdbCursorSetFilter(cursor, u"num >", 1), -44);

  // A callback that throws: the call answers -102 with error 123 carrying the message.
  const VdbProgressCallback throwing = [](std::int32_t, std::int32_t) -> std::int32_t {
    throw std::runtime_error("progress failed");
  };
  EXPECT_EQ(VdbCursorSelect(cursor, u"num > 0", 1, throwing), -102);
  std::int16_t number = 0;
  EXPECT_EQ(test_support::ApiLastError(session_, &number), "Exception: progress failed");
  EXPECT_EQ(number, 123);
  EXPECT_EQ(VdbCursorWordFilter(cursor, "x", u"y", 1), -32);
  EXPECT_EQ(VdbCursorClose(cursor), 0);
}

TEST_P(ApiTest, RelationTableRowsOfACurrentRecord) {
  Run(u"CREATE TABLE produkt (id AUTOINC, name CHAR(10))");
  Run(u"CREATE TABLE kauf (id AUTOINC, gekauft RELATION(produkt))");
  // One kauf row gives the cursor below a current record whose relation rows can be edited.
  Run(u"INSERT INTO kauf (id) VALUES (1)");
  // CREATE TABLE made the relation table of kauf.gekauft, "produkt.rel": owner id, target id.
  Run(u"CREATE TABLE plain (a INTEGER)");
  const std::int16_t relation = VdbRelationOpen(session_, u"kauf", u"", 0x0B, 0);
  ASSERT_GT(relation, 0) << test_support::ApiLastError(session_);
  const std::int16_t produkt = VdbRelationOpen(session_, u"produkt", u"", 0x0B, 0);
  ASSERT_GT(produkt, 0);
  // Seeded with x so that the second call proves the buffer is overwritten with an empty list
  // rather than left alone.
  char columns[32] = "x";
  // ColumnsTo takes the target's table slot, the low byte of its relation handle, and lists the
  // columns of kauf pointing at that table; kauf has none pointing at itself.
  EXPECT_EQ(VdbRelationColumnsTo(relation, produkt % 256, columns, sizeof(columns)), 0);
  EXPECT_STREQ(columns, "gekauft");
  EXPECT_EQ(VdbRelationColumnsTo(relation, relation % 256, columns, sizeof(columns)), 0);
  EXPECT_STREQ(columns, "");
  const std::int16_t cursor = VdbCursorOpen(relation, "c");
  ASSERT_EQ(VdbCursorFirst(cursor), 1);
  EXPECT_EQ(VdbCursorLinkedTable(cursor, nullptr, "nosuch"), -10);
  // Column names match regardless of case. The answer is a cursor over the relation rows of the
  // current kauf record, empty at first; an unknown column answers -10.
  const std::int16_t pairs = VdbCursorLinkedTable(cursor, nullptr, "GEKAUFT");
  ASSERT_GT(pairs, 0) << test_support::ApiLastError(session_);
  EXPECT_EQ(VdbCursorRecordCount(pairs), 0);
  // Read from the end state, the last two arguments pair an old and a new target id: (0,5) and
  // (0,7) add rows, (5,6) turns 5 into 6, and (7,0) removes 7, leaving one row with 6. (9,0) names
  // no row and answers -11.
  EXPECT_EQ(VdbCursorRelationSet(pairs, 1, 0, 5), 0) << test_support::ApiLastError(session_);
  EXPECT_EQ(VdbCursorRelationSet(pairs, 1, 0, 7), 0);
  EXPECT_EQ(VdbCursorRelationSet(pairs, 1, 5, 6), 0);
  EXPECT_EQ(VdbCursorRelationSet(pairs, 1, 9, 0), -11);
  EXPECT_EQ(VdbCursorRelationSet(pairs, 1, 7, 0), 0);
  EXPECT_EQ(VdbCursorFirst(pairs), 1);
  EXPECT_EQ(Text(pairs, 2), "6");
  EXPECT_EQ(VdbCursorMoveBy(pairs, 1), -11);

  const std::int16_t plain = VdbCursorOpen(VdbRelationOpen(session_, u"plain", u"", 0x0B, 0), "p");
  ASSERT_GT(plain, 0);
  // A column that is not a RELATION column answers -22.
  EXPECT_EQ(VdbCursorLinkedTable(plain, nullptr, "a"), -22);
  for (std::int16_t handle : {pairs, cursor, plain}) EXPECT_EQ(VdbCursorClose(handle), 0);
}

TEST_P(ApiTest, CursorSlotsRunOutAtTwoHundredFiftyFiveAndFreedSlotsAreReused) {
  const std::int16_t relation = Kunden();
  std::vector<std::int16_t> cursors;
  // Cursor slots run from 1 to 255 in the session; the 256th open answers -2, and closing 17 makes
  // 17 the handle of the next open.
  for (int i = 0; i < 255; ++i) cursors.push_back(VdbCursorOpen(relation, "c"));
  for (int i = 0; i < 255; ++i) ASSERT_EQ(cursors[static_cast<std::size_t>(i)], i + 1);
  EXPECT_EQ(VdbCursorOpen(relation, "c"), -2);
  EXPECT_EQ(VdbCursorClose(17), 0);
  EXPECT_EQ(VdbCursorOpen(relation, "c"), 17);
  for (std::int16_t cursor : cursors) EXPECT_EQ(VdbCursorClose(cursor), 0);
}

TEST_P(ApiTest, StatementRunsWithParametersAndReportsSyntaxErrors) {
  Kunden();
  const std::int16_t statement = VdbStatementCreate(session_);
  ASSERT_GT(statement, 0);
  // SetText itself reports the syntax error with -59; the newline in the text puts the second
  // WHERE on row 2, which ErrorPos reports.
  EXPECT_EQ(VdbStatementSetText(statement, u"SELECT *\nFROM kunden WHERE WHERE"), -59);
  std::int32_t row = 0;
  std::int32_t column = 0;
  EXPECT_EQ(VdbStatementErrorPos(statement, &row, &column), 0);
  EXPECT_EQ(row, 2);
  EXPECT_GT(column, 1);
  std::int16_t number = 0;
  EXPECT_FALSE(test_support::ApiLastError(session_, &number).empty());
  EXPECT_GT(number, 0);
  // After the failed SetText the statement has nothing to run, so Execute answers -46.
  EXPECT_EQ(VdbStatementExecute(statement), -46);

  ASSERT_EQ(VdbStatementSetText(statement, u"UPDATE kunden SET num = :n WHERE name = :name"), 0);
  // Declaring the same parameter twice answers -71; name is never declared, yet SetParam accepts
  // it after Prepare.
  EXPECT_EQ(VdbStatementDeclareParam(statement, u"n", 0), 0);
  EXPECT_EQ(VdbStatementDeclareParam(statement, u"n", 0), -71);
  ASSERT_EQ(VdbStatementPrepare(statement), 0) << test_support::ApiLastError(session_);
  EXPECT_EQ(VdbStatementSetParam(statement, u"n", u"42", 2), 0);
  EXPECT_EQ(VdbStatementSetParam(statement, u"name", u"Anton", 5), 0);
  // An unknown parameter answers -43 and leaves error 50, whose message starts with Unknown
  // identifier.
  EXPECT_EQ(VdbStatementSetParam(statement, u"nosuch", u"1", 1), -43);
  EXPECT_EQ(test_support::ApiLastError(session_, &number).rfind("Unknown identifier", 0), 0u);
  EXPECT_EQ(number, 50);
  // Execute answers the number of rows changed: only Anton's row matches.
  EXPECT_EQ(VdbStatementExecute(statement), 1);
  // An UPDATE has no result set, so OpenResult answers 0 rather than a cursor handle.
  EXPECT_EQ(VdbStatementOpenResult(statement), 0);
  EXPECT_EQ(VdbStatementUnprepare(statement), 0);
  EXPECT_EQ(VdbStatementClearParams(statement), 0);

  const std::int16_t query = Statement(u"SELECT name FROM kunden WHERE num = 42");
  EXPECT_EQ(VdbStatementExecute(query), 0);
  // The updated row is the only one with num 42; the result is a cursor handle, closed like any
  // other.
  const std::int16_t result = VdbStatementOpenResult(query);
  EXPECT_GT(result, 0) << test_support::ApiLastError(session_);
  EXPECT_EQ(VdbCursorRecordCount(result), 1);
  EXPECT_EQ(VdbCursorClose(result), 0);

  // The freed slot is reused: the old handle answers -104, and the next create hands back the same
  // number.
  EXPECT_EQ(VdbStatementFree(statement), 0);
  EXPECT_EQ(VdbStatementPrepare(statement), -104);
  EXPECT_EQ(VdbStatementCreate(session_), statement);
  EXPECT_EQ(VdbStatementFree(statement), 0);
  EXPECT_EQ(VdbStatementFree(query), 0);
}

TEST_P(ApiTest, DisconnectEndsTheSessionsCursorsAndStatements) {
  const std::int16_t cursor = VdbCursorOpen(Kunden(), "c");
  const std::int16_t statement = Statement(u"SELECT * FROM kunden");
  ASSERT_GT(cursor, 0);
  // Disconnect invalidates every cursor and statement handle of the session at once, and Find then
  // answers 0, while the session slot itself stays for TearDown to free.
  EXPECT_EQ(VdbSessionDisconnect(session_), 0);
  EXPECT_EQ(VdbCursorFirst(cursor), -101);
  EXPECT_EQ(VdbStatementExecute(statement), -104);
  EXPECT_EQ(VdbRelationFind(session_, u"kunden"), 0);
}

}  // namespace
