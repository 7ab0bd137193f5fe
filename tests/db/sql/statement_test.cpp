// Statements on real tables, in a directory and in a single-file database: text, parameters,
// prepare and execute with their result codes, all-or-nothing commands, ALTER TABLE, and two
// processes changing one table at once.
#include "db/sql/statement/statement.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/engine/accessor.h"
#include "db/engine/local_session.h"
#include "db/sql/statement/command.h"
#include "tests/db/sql/query_test_support.h"
#include "tests/support/scratch_database.h"

namespace db::sql {
namespace {

using Rows = std::vector<std::string>;
using query_test::RowText;

// Each test runs once per parameter value. ScratchDatabase receives that value, and
// DatabaseKindName labels true as SingleFile and false as Directory. Every test starts on an empty
// table t with the two integer columns id and n, created by the same Run helper the tests use.
class StatementTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // location_ is kept because the second session in RowEditedByAnotherSessionRefusesUpdate and
    // the lock-file search in RefusedTableLockRunsNoCommand must reach the same database.
    location_ = test_support::ScratchDatabase(scratch_, GetParam());
    ASSERT_EQ(session_.Connect(location_, {}), 0);
    // Creating t through a Statement means a failing CREATE stops the test in SetUp, before any
    // test body runs.
    ASSERT_EQ(Run("CREATE TABLE t (id INTEGER, n INTEGER)"), 0);
  }

  // SetText, Prepare and Execute: the first negative code, else the affected rows.
  int Run(Statement& statement, const std::string& sql) {
    // The steps stop at the first negative code, so a text with a syntax error returns SetText's
    // code and Prepare never runs. A zero or positive Execute result is passed on unchanged, e.g.
    // 2 after two single-row INSERTs.
    if (const int set = statement.SetText(Utf8ToUtf16(sql)); set < 0) return set;
    if (const int prepared = statement.Prepare(); prepared < 0) return prepared;
    return statement.Execute();
  }
  int Run(const std::string& sql) {
    // Each call gets its own Statement, so no text or parameter from an earlier call carries over.
    Statement statement(session_);
    return Run(statement, sql);
  }

  // The rows of the statement's last query.
  static Rows ResultRows(const Statement& statement) {
    Rows rows;
    // The result is null when no command of the last text was a query, as after the two INSERTs in
    // the first test. Rows are numbered from 1 up to and including RowCount.
    QueryResult* result = statement.last_query_result();
    if (result == nullptr) return {"no result"};
    for (std::int64_t n = 1; n <= result->RowCount(); ++n)
      rows.push_back(RowText(result->ReadRow(n)));
    return rows;
  }
  Rows Query(const std::string& sql) {
    Statement statement(session_);
    const int result = Run(statement, sql);
    // A failed run gives the single row "code N", so a comparison with the expected rows prints
    // the code.
    if (result < 0) return {"code " + std::to_string(result)};
    return ResultRows(statement);
  }

  // Both helpers read the session's last error, which remains after the Statement of a Run call is
  // gone. That is why the cases can check it after Run returns.
  int LastError() const { return session_.services().last_error().number(); }
  std::string LastArgument() const { return session_.services().last_error().argument(); }

  test_support::ScratchDirectory scratch_;
  std::string location_;
  engine::LocalSession session_{1};
};

// The affected rows of a text are added up over its commands. A query adds 0 to the sum, but it
// sets the statement's last query result.
TEST_P(StatementTest, CommandsRunInTextOrderAndSumTheirRows) {
  Statement statement(session_);
  // Two single-row INSERTs give 1 + 1 = 2.
  EXPECT_EQ(Run(statement, "INSERT INTO t VALUES (1, 10); INSERT INTO t VALUES (2, 20)"), 2);
  ASSERT_EQ(statement.command_count(), 2u);
  EXPECT_EQ(statement.command(0).kind(), CommandKind::kInsert);
  EXPECT_EQ(statement.command(1).affected_rows(), 1);
  // Neither command is a query, so the statement has no query result.
  EXPECT_EQ(statement.last_query_result(), nullptr);

  // New text replaces the old commands, so the count drops from 2 to 1.
  EXPECT_EQ(Run(statement, "SELECT * FROM t;"), 0);
  EXPECT_EQ(statement.command_count(), 1u);
  EXPECT_EQ(ResultRows(statement), (Rows{"1|10", "2|20"}));

  // Each query keeps its own result; the last one is the statement's.
  EXPECT_EQ(Run(statement,
                "SELECT COUNT(*) FROM t; UPDATE t SET n = n + 1; SELECT n FROM t WHERE id = 2"),
            2);
  // The returned 2 comes from the UPDATE alone. COUNT(*) and the final SELECT add nothing.
  ASSERT_EQ(statement.command_count(), 3u);
  EXPECT_EQ(statement.command(1).kind(), CommandKind::kUpdate);
  EXPECT_EQ(statement.command(1).affected_rows(), 2);
  // The first query's result stays readable after later commands ran. It still shows the count 2
  // taken before the UPDATE.
  EXPECT_EQ(RowText(statement.command(0).query()->result().ReadRow(1)), "2");
  // The row with id 2 had n 20, and the UPDATE added 1, giving 21.
  EXPECT_EQ(ResultRows(statement), Rows{"21"});
  EXPECT_EQ(statement.last_query_command(), &statement.command(2));
}

TEST_P(StatementTest, FailuresGiveTheirCodes) {
  // One row plus a unique index on n, so any later INSERT with n = 10 collides.
  ASSERT_EQ(Run("INSERT INTO t VALUES (1, 10); CREATE UNIQUE INDEX u ON t (n)"), 1);
  struct Case {
    const char* sql;
    int code;
    int error;  // the session's last error afterwards
  };
  // Each case pairs the code Run returns with the session's last error number. The two need not
  // match in absolute value, e.g. -100 goes with 50.
  const std::vector<Case> cases = {
      {"SELECT * FROM nirgends", -58, 58},
      {"SELECT nirgends FROM t", -100, 50},
      {"INSERT INTO t (id, n) SELECT id FROM t", -64, 57},
      {"INSERT INTO t VALUES (2, 10)", -60, 30},
      {"CREATE TABLE t (a INTEGER)", -60, 72},
      {"ALTER TABLE t DROP COLUMN nirgends", -60, 14},
      {"ALTER TABLE t MODIFY nirgends INTEGER", -60, 14},
      {"ALTER TABLE nirgends ADD a INTEGER", -60, 58},
      {"ALTER TABLE t DROP CONSTRAINT nirgends", -60, 50},
      {"SELECT * FROM t WHERE id = :unset", -60, 161},
  };
  // Every case is expected to fail. t therefore keeps its one row and its index for the cases that
  // follow.
  for (const Case& test : cases) {
    EXPECT_EQ(Run(test.sql), test.code) << test.sql;
    EXPECT_EQ(LastError(), test.error) << test.sql;
  }
}

TEST_P(StatementTest, SyntaxErrorKeepsItsPosition) {
  Statement statement(session_);
  EXPECT_EQ(statement.SetText(u"SELECT *\nFROM t WHERE WHERE"), kStatementSyntaxError);
  EXPECT_EQ(statement.error_row(), 2);
  EXPECT_EQ(statement.error_column(), 14);
  EXPECT_EQ(session_.services().last_error().state(), LastErrorState::kSyntaxError);
  EXPECT_EQ(session_.services().last_error().token(), "WHERE");
  // A failed SetText leaves the statement without commands.
  EXPECT_EQ(statement.command_count(), 0u);
}

TEST_P(StatementTest, ExecuteNeedsASuccessfulPrepare) {
  Statement statement(session_);
  // Execute is refused before any text is set, after SetText alone, after Unprepare, and after a
  // Prepare that failed.
  EXPECT_EQ(statement.Execute(), kStatementNotPrepared);
  ASSERT_EQ(statement.SetText(u"SELECT * FROM t"), 0);
  EXPECT_EQ(statement.Execute(), kStatementNotPrepared);
  ASSERT_EQ(statement.Prepare(), 0);
  EXPECT_EQ(statement.Execute(), 0);
  statement.Unprepare();
  EXPECT_EQ(statement.Execute(), kStatementNotPrepared);
  ASSERT_EQ(statement.SetText(u"SELECT * FROM nirgends"), 0);
  // Preparing against an unknown table fails, and prepared() stays false.
  EXPECT_LT(statement.Prepare(), 0);
  EXPECT_FALSE(statement.prepared());
  EXPECT_EQ(statement.Execute(), kStatementNotPrepared);
}

TEST_P(StatementTest, Parameters) {
  Statement statement(session_);
  EXPECT_EQ(statement.DeclareParameter(u"a", 0), 0);
  // Parameter names are compared without regard to case, so "A" clashes with the "a" declared
  // before it.
  EXPECT_EQ(statement.DeclareParameter(u"A", 16), kStatementDuplicateParameter);
  EXPECT_EQ(LastError(), 71);

  // Setting an undeclared name is refused. The last error's argument names the refused input, here
  // "Name".
  EXPECT_EQ(statement.SetParameter(u"fehlt", u"1", 1), kStatementParameterRefused);
  EXPECT_EQ(LastError(), 50);
  EXPECT_EQ(LastArgument(), "Name");

  // Parameter "a" was declared with type 0. With a third argument of 0, the kind follows the text:
  // "12" becomes an integer, "31.12.2004" a date and "abc" a string.
  struct Untyped {
    const char16_t* text;
    ValueKind kind;
  };
  for (const Untyped& test : std::vector<Untyped>{{u"12", ValueKind::kInteger},
                                                  {u"31.12.2004", ValueKind::kDate},
                                                  {u"abc", ValueKind::kString}}) {
    ASSERT_EQ(statement.SetParameter(u"a", test.text, 0), 0);
    EXPECT_EQ(statement.parameters().Find(u"a")->value->kind(), test.kind)
        << Utf16ToUtf8(test.text);
  }
  // A third argument of -1 sets NULL whatever the text is.
  ASSERT_EQ(statement.SetParameter(u"a", u"abc", -1), 0);
  EXPECT_TRUE(statement.parameters().Find(u"a")->value->is_null());

  ASSERT_EQ(statement.DeclareParameter(u"d", static_cast<int>(ColumnType::kDate)), 0);
  // Month 13 makes the date text invalid. The error argument shows the quoted text and the target
  // type's name.
  EXPECT_EQ(statement.SetParameter(u"d", u"31.13.2004", 10), kStatementParameterRefused);
  EXPECT_EQ(LastError(), 44);
  EXPECT_EQ(LastArgument(), "\"31.13.2004\"->" + ColumnTypeName(6));

  ASSERT_EQ(statement.DeclareParameter(u"b", static_cast<int>(ColumnType::kBlob)), 0);
  // The u16string is built with an explicit length of 4 because it holds a zero character. Passing
  // 3 keeps the first three characters and drops the trailing \x07.
  ASSERT_EQ(statement.SetParameter(u"b", std::u16string(u"\x01\x00\xff\x07", 4), 3), 0);
  EXPECT_EQ(statement.parameters().Find(u"b")->value->string(), std::u16string(u"\x01\x00\xff", 3));
  // A blob set with a third argument of 0 ends up NULL.
  ASSERT_EQ(statement.SetParameter(u"b", u"xyz", 0), 0);
  EXPECT_TRUE(statement.parameters().Find(u"b")->value->is_null());

  // ClearParameters removes the values but keeps the declarations, so Find still returns "d" with
  // an empty value.
  statement.ClearParameters();
  EXPECT_FALSE(statement.parameters().Find(u"d")->value.has_value());
}

TEST_P(StatementTest, PreparedStatementRunsAgainWithNewValuesOnTheSameOpenTables) {
  Statement insert(session_);
  ASSERT_EQ(insert.SetText(u"INSERT INTO t VALUES (:id, :n)"), 0);
  ASSERT_EQ(insert.Prepare(), 0);
  // While the INSERT is prepared, the session has t open. FindTable returns a relation, and after
  // both Unprepare calls it returns 0.
  const int relation = session_.FindTable("t");
  ASSERT_GT(relation, 0);
  const engine::Table* table = session_.TableAt(relation);
  for (int id = 1; id <= 5; ++id) {
    // In these calls the third argument equals the text's length, e.g. 1 for "3" and 2 for "30".
    ASSERT_EQ(insert.SetParameter(u"id", Utf8ToUtf16(std::to_string(id)), 1), 0);
    ASSERT_EQ(insert.SetParameter(u"n", Utf8ToUtf16(std::to_string(id * 10)), 2), 0);
    // Each run inserts one row through the same open table, so the relation number and the Table
    // pointer stay the same.
    ASSERT_EQ(insert.Execute(), 1);
    EXPECT_EQ(session_.FindTable("t"), relation);
    EXPECT_EQ(session_.TableAt(relation), table);
  }

  Statement select(session_);
  ASSERT_EQ(select.SetText(u"SELECT n FROM t WHERE id = :id"), 0);
  ASSERT_EQ(select.Prepare(), 0);
  for (int id : {4, 2, 9}) {
    ASSERT_EQ(select.SetParameter(u"id", Utf8ToUtf16(std::to_string(id)), 1), 0);
    ASSERT_EQ(select.Execute(), 0);
    // id 9 has no row and gives an empty result. The other ids give n = id * 10, e.g. 4 gives
    // "40".
    EXPECT_EQ(ResultRows(select), id == 9 ? Rows{} : Rows{std::to_string(id * 10)});
  }
  insert.Unprepare();
  select.Unprepare();
  // With both statements unprepared, t is no longer open in the session.
  EXPECT_EQ(session_.FindTable("t"), 0);
}

// A command that fails part-way takes its own changes back; the commands before it keep
// theirs. The UPDATE fails at its third row, where the unique index refuses 30.
TEST_P(StatementTest, FailingCommandLeavesNoChangesOfItsOwn) {
  // Four one-row INSERTs give 4, and the CREATE UNIQUE INDEX adds 0.
  ASSERT_EQ(Run("INSERT INTO t VALUES (1, 1); INSERT INTO t VALUES (2, 2); "
                "INSERT INTO t VALUES (3, 3); INSERT INTO t VALUES (4, 30); "
                "CREATE UNIQUE INDEX u ON t (n)"),
            4);
  const Rows before = {"1|1", "2|2", "3|3", "4|30"};
  // The same failing text runs twice: once alone and once inside a transaction the caller opened.
  // In the second round, the DELETE removes the 5|500 row left by the first round, and the INSERT
  // adds it again.
  for (const bool caller_transaction : {false, true}) {
    SCOPED_TRACE(caller_transaction ? "inside the caller's transaction" : "alone");
    // The statement opens t after the caller's transaction started.
    if (caller_transaction) {
      ASSERT_EQ(session_.StartTransaction(), 0);
    }
    Statement statement(session_);
    ASSERT_EQ(statement.SetText(u"DELETE FROM t WHERE id = 5; INSERT INTO t VALUES (5, 500); "
                                u"UPDATE t SET n = n * 10"),
              0);
    ASSERT_EQ(statement.Prepare(), 0);
    // The UPDATE sets 1→10 and 2→20, then 3→30, which collides with row 4's 30. The whole UPDATE
    // is undone, while the DELETE and INSERT before it stay.
    EXPECT_EQ(statement.Execute(), kStatementCommandFailed);
    EXPECT_EQ(LastError(), 30);
    Rows expected = before;
    expected.push_back("5|500");
    EXPECT_EQ(Query("SELECT * FROM t ORDER BY id"), expected);
    if (caller_transaction) {
      // The statement leaves the caller's transaction open, and committing it keeps the rows as
      // they were.
      EXPECT_TRUE(session_.in_transaction());
      ASSERT_EQ(session_.Commit(), 0);
      EXPECT_EQ(Query("SELECT * FROM t ORDER BY id"), expected);
    }
  }
  // The commit in the second round closed the only transaction the test opened.
  EXPECT_FALSE(session_.in_transaction());
}

// A row that a cursor of another session edits refuses an UPDATE, which then changes no row;
// once the cursor has posted, the same UPDATE runs. The UPDATE keeps its own record locks
// out of the lock file while it holds the write lock; a lock taken before it still counts.
TEST_P(StatementTest, RowEditedByAnotherSessionRefusesUpdate) {
  ASSERT_EQ(Run("INSERT INTO t VALUES (1, 10); INSERT INTO t VALUES (2, 20); "
                "INSERT INTO t VALUES (3, 30)"),
            3);
  // A second session with its own number opens the same database.
  engine::LocalSession other(2);
  ASSERT_EQ(other.Connect(location_, {}), 0);
  const int relation = other.OpenTable("t");
  ASSERT_GT(relation, 0);
  {
    engine::Accessor editor(other, relation, "editor");
    // Record 2 is the row 2|20. Putting it in edit mode in session 2 is what makes this session's
    // UPDATE fail.
    ASSERT_EQ(editor.GoToRecord(2), 0);
    ASSERT_EQ(editor.Edit(), 0);
    EXPECT_EQ(Run("UPDATE t SET n = n + 1"), kStatementCommandFailed);
    EXPECT_EQ(LastError(), 105);
    // The refused UPDATE also left rows 1 and 3 unchanged.
    EXPECT_EQ(Query("SELECT * FROM t"), (Rows{"1|10", "2|20", "3|30"}));
    // Posting ends the edit, and the same UPDATE then changes all three rows.
    ASSERT_EQ(editor.Post(), 0);
  }
  EXPECT_EQ(Run("UPDATE t SET n = n + 1"), 3);
  EXPECT_EQ(Query("SELECT * FROM t"), (Rows{"1|11", "2|21", "3|31"}));
  other.Disconnect();
}

TEST_P(StatementTest, AlterTable) {
  ASSERT_EQ(Run("INSERT INTO t VALUES (1, 10); INSERT INTO t VALUES (2, 20)"), 2);
  struct Case {
    const char* alter;
    const char* query;
    Rows rows;
  };
  // The cases run in order, each on the table the previous one left. name is added, n becomes text
  // (hence the comparison with '20'), n is renamed to m, name is dropped, and a CHECK is added.
  const std::vector<Case> cases = {
      {"ALTER TABLE t ADD name VARCHAR(10)", "SELECT * FROM t", {"1|10|NULL", "2|20|NULL"}},
      {"ALTER TABLE t MODIFY n VARCHAR(5)", "SELECT n FROM t WHERE n = '20'", {"20"}},
      {"ALTER TABLE t RENAME n TO m", "SELECT m FROM t WHERE id = 1", {"10"}},
      {"ALTER TABLE t DROP name", "SELECT * FROM t", {"1|10", "2|20"}},
      {"ALTER TABLE t ADD CONSTRAINT positiv CHECK (id > 0)", "SELECT COUNT(*) FROM t", {"2"}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(Run(test.alter), 0) << test.alter << ": " << LastError();
    EXPECT_EQ(Query(test.query), test.rows) << test.alter;
  }
  // id -1 breaks CHECK (id > 0), so the INSERT fails until the constraint is dropped. The '5' goes
  // into the text column m.
  EXPECT_EQ(Run("INSERT INTO t VALUES (-1, '5')"), kStatementCommandFailed);
  EXPECT_EQ(Run("ALTER TABLE t DROP CONSTRAINT positiv"), 0);
  EXPECT_EQ(Run("INSERT INTO t VALUES (-1, '5')"), 1);

  // A candidate key follows its column's new name and goes with DROP CONSTRAINT.
  EXPECT_EQ(Run("ALTER TABLE t ADD CONSTRAINT k UNIQUE (id)"), 0);
  EXPECT_EQ(Run("ALTER TABLE t RENAME id TO nr"), 0);
  // The unique key now sits on nr, so a second id 1 is refused with 30.
  EXPECT_EQ(Run("INSERT INTO t VALUES (1, '6')"), kStatementCommandFailed);
  EXPECT_EQ(LastError(), 30);
  EXPECT_EQ(Run("ALTER TABLE t DROP CONSTRAINT k"), 0);
  EXPECT_EQ(Run("INSERT INTO t VALUES (1, '6')"), 1);
  // Without the key, two rows have nr = 1: the first row and the one just inserted.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE nr = 1"), Rows{"2"});
}

// DROP TABLE and ALTER TABLE replace the table object that prepared queries read; while a
// prepared statement holds the table they refuse with 175.
TEST_P(StatementTest, DefinitionCommandsLeaveTablesInUseAlone) {
  ASSERT_EQ(Run("INSERT INTO t VALUES (1, 10)"), 1);
  // The SELECT in the same text has t in use, so the DROP TABLE after it is refused with 175.
  EXPECT_EQ(Run("SELECT * FROM t; DROP TABLE t"), kStatementCommandFailed);
  EXPECT_EQ(LastError(), 175);
  Statement reader(session_);
  ASSERT_EQ(reader.SetText(u"SELECT * FROM t"), 0);
  // The prepared reader keeps t in use, so the ALTER and DROP in the loop are refused. The reader
  // can still execute afterwards.
  ASSERT_EQ(reader.Prepare(), 0);
  for (const char* sql : {"ALTER TABLE t ADD a INTEGER", "DROP TABLE t"}) {
    EXPECT_EQ(Run(sql), kStatementCommandFailed) << sql;
    EXPECT_EQ(LastError(), 175) << sql;
  }
  ASSERT_EQ(reader.Execute(), 0);
  EXPECT_EQ(ResultRows(reader), Rows{"1|10"});
  reader.Unprepare();
  // Once the reader is unprepared, both definition commands go through.
  EXPECT_EQ(Run("ALTER TABLE t ADD a INTEGER"), 0);
  EXPECT_EQ(Run("DROP TABLE t"), 0);
}

// A record a cursor edits makes a commit refuse: the statement does not start a transaction
// it could not end.
TEST_P(StatementTest, RecordLockOfTheSessionKeepsTheStatementOutOfATransaction) {
  ASSERT_EQ(Run("CREATE TABLE u (id INTEGER)"), 0);
  ASSERT_EQ(Run("INSERT INTO u VALUES (1); INSERT INTO t VALUES (1, 10)"), 2);
  Statement reader(session_);
  ASSERT_EQ(reader.SetText(u"SELECT * FROM u"), 0);
  // The prepared reader keeps u open, which is what lets FindTable("u") and TableAt reach its
  // Table.
  ASSERT_EQ(reader.Prepare(), 0);
  engine::Table& u = *session_.TableAt(session_.FindTable("u"));
  // The session itself holds a record lock on u. The UPDATE on t still runs and changes its one
  // row, but no transaction is left open afterwards.
  u.LockRecord(1);
  EXPECT_EQ(Run("UPDATE t SET n = n + 1"), 1);
  EXPECT_FALSE(session_.in_transaction());
  u.UnlockRecord();
  EXPECT_EQ(Query("SELECT n FROM t"), Rows{"11"});
}

// A table lock that cannot be had refuses the execution before any command runs. Here the
// lock file of the table is damaged under the open table (error 185), which refuses at once
// where another session's lock would be waited for.
TEST_P(StatementTest, RefusedTableLockRunsNoCommand) {
  // The lock files of a single-file database are inside the database, so there is no .net file to
  // damage there.
  if (GetParam()) GTEST_SKIP() << "the lock files of a single-file database are inside it";
  ASSERT_EQ(Run("INSERT INTO t VALUES (1, 10)"), 1);
  Statement statement(session_);
  ASSERT_EQ(statement.SetText(u"INSERT INTO t VALUES (2, 20)"), 0);
  ASSERT_EQ(statement.Prepare(), 0);
  std::filesystem::path lock_file;
  // Takes the last directory entry whose extension is .net.
  for (const auto& entry : std::filesystem::directory_iterator(location_))
    if (entry.path().extension() == ".net") lock_file = entry.path();
  ASSERT_FALSE(lock_file.empty());
  std::fstream file(lock_file, std::ios::in | std::ios::out | std::ios::binary);
  // Saves the first four bytes, which are written back after the check.
  char magic[4] = {};
  file.read(magic, sizeof magic);
  const char damaged[4] = {'x', 'x', 'x', 'x'};
  file.seekp(0);
  file.write(damaged, sizeof damaged);
  file.flush();
  // The damaged lock file refuses the execution before the INSERT runs. The query afterwards still
  // sees only 1|10.
  EXPECT_EQ(statement.Execute(), kStatementLockRefused);
  EXPECT_EQ(LastError(), kErrInvalidLockFile);
  // Restoring the saved bytes lets the final SELECT take its lock.
  file.seekp(0);
  file.write(magic, sizeof magic);
  file.flush();
  EXPECT_EQ(Query("SELECT * FROM t"), Rows{"1|10"});
}

std::string DatabaseKindName(const ::testing::TestParamInfo<bool>& database) {
  // Supplies the suffix that tells the two parameter instantiations apart in test names.
  return database.param ? "SingleFile" : "Directory";
}

INSTANTIATE_TEST_SUITE_P(Databases, StatementTest, ::testing::Bool(), DatabaseKindName);

// Two processes insert rows and count up shared counters in one table at once: every row
// arrives once and no count is lost.
class StatementConcurrencyTest : public ::testing::TestWithParam<bool> {};

TEST_P(StatementConcurrencyTest, TwoProcessesChangeOneTable) {
  constexpr int kRounds = 150;
  constexpr int kCounters = 3;
  test_support::ScratchDirectory scratch;
  const std::string location = test_support::ScratchDatabase(scratch, GetParam());
  {
    engine::LocalSession session(1);
    ASSERT_EQ(session.Connect(location, {}), 0);
    Statement statement(session);
    ASSERT_EQ(statement.SetText(u"CREATE TABLE c (id INTEGER, n INTEGER)"), 0);
    ASSERT_EQ(statement.Prepare(), 0);
    ASSERT_EQ(statement.Execute(), 0);
    ASSERT_EQ(statement.SetText(u"INSERT INTO c VALUES (1, 0); INSERT INTO c VALUES (2, 0); "
                                u"INSERT INTO c VALUES (3, 0)"),
              0);
    ASSERT_EQ(statement.Prepare(), 0);
    // The three counter rows have ids 1 to 3 and start at n = 0. Three INSERTs return 3.
    ASSERT_EQ(statement.Execute(), kCounters);
  }
  // The parent holds no session while the children run, so no thread of it is forked.
  std::vector<pid_t> children;
  // Two children are forked. Only the child branch, where pid is 0, runs the loop, and the parent
  // collects each pid.
  for (int process = 1; process <= 2; ++process) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      {
        engine::LocalSession session(1);
        // Exit status 100 means the connect failed, 101 means the text or Prepare failed, and 1
        // means at least one Execute did not change exactly one row.
        if (session.Connect(location, {}) != 0) _exit(100);
        Statement insert(session);
        Statement update(session);
        if (insert.SetText(u"INSERT INTO c VALUES (:id, :n)") != 0 || insert.Prepare() != 0 ||
            update.SetText(u"UPDATE c SET n = n + 1 WHERE id = :k") != 0 || update.Prepare() != 0)
          _exit(101);
        for (int round = 0; round < kRounds; ++round) {
          // Process 1 inserts ids 1000 to 1149 and process 2 inserts ids 2000 to 2149. These never
          // meet each other or the counter ids 1 to 3.
          const std::u16string id = Utf8ToUtf16(std::to_string(process * 1000 + round));
          // round % 3 + 1 cycles 1, 2, 3. Over 150 rounds each counter gets 50 updates per
          // process.
          const std::u16string k = Utf8ToUtf16(std::to_string(round % kCounters + 1));
          insert.SetParameter(u"id", id, 0);
          insert.SetParameter(u"n", u"0", 0);
          update.SetParameter(u"k", k, 0);
          if (insert.Execute() != 1) ++failures;
          if (update.Execute() != 1) ++failures;
        }
      }
      // The block above has already closed the session. _exit then ends the child without running
      // the exit handlers it inherited from the parent.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    // Each child must end normally with status 0, i.e. every INSERT and UPDATE changed one row.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  engine::LocalSession session(1);
  ASSERT_EQ(session.Connect(location, {}), 0);
  Statement statement(session);
  ASSERT_EQ(statement.SetText(u"SELECT COUNT(*) FROM c WHERE id > 3; "
                              u"SELECT id FROM c GROUP BY id HAVING COUNT(*) > 1; "
                              u"SELECT SUM(n) FROM c WHERE id <= 3"),
            0);
  ASSERT_EQ(statement.Prepare(), 0);
  ASSERT_EQ(statement.Execute(), 0);
  // 2 × 150 = 300 is both the number of inserted rows and the sum of the counters, since each of
  // the 300 UPDATEs adds one.
  const std::string rows = std::to_string(2 * kRounds);
  EXPECT_EQ(RowText(statement.command(0).query()->result().ReadRow(1)), rows);
  // No id appears twice, so the GROUP BY ... HAVING query returns no rows.
  EXPECT_EQ(statement.command(1).query()->result().RowCount(), 0);
  EXPECT_EQ(RowText(statement.last_query_result()->ReadRow(1)), rows);
  const int relation = session.FindTable("c");
  ASSERT_GT(relation, 0);
  // The test expects Check to report nothing for the table both processes changed.
  EXPECT_TRUE(session.TableAt(relation)->Check().empty());
}

INSTANTIATE_TEST_SUITE_P(Databases, StatementConcurrencyTest, ::testing::Bool(), DatabaseKindName);

}  // namespace
}  // namespace db::sql
