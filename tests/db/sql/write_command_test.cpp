// INSERT, UPDATE and DELETE prepared and executed against a session, on a directory and a
// single-file database, with the tables read back through queries.
#include "db/sql/command/write_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/engine/local_session.h"
#include "db/sql/command/create_index.h"
#include "db/sql/command/create_table.h"
#include "db/sql/parser/parser.h"
#include "tests/db/sql/query_test_support.h"
#include "tests/support/scratch_database.h"

namespace db::sql {
namespace {

using Rows = std::vector<std::string>;

class WriteCommandTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.Connect(test_support::ScratchDatabase(scratch_, GetParam()), {}), 0);
  }

  void TearDown() override {
    prepared_.clear();
    environment_.CloseOpenedTables();
  }

  std::unique_ptr<SqlCommand> Parse(const std::string& sql) {
    return std::move(Parser().ParseStatementList(Utf8ToUtf16(sql)).front());
  }

  void Define(const std::string& sql) {
    std::unique_ptr<SqlCommand> command = Parse(sql);
    if (auto* create = dynamic_cast<SqlCreateTableCommand*>(command.get())) {
      ASSERT_EQ(ExecuteCreateTable(session_, *create), 0) << sql;
    } else {
      ASSERT_EQ(ExecuteCreateIndex(session_, dynamic_cast<SqlCreateIndexCommand&>(*command)), 0)
          << sql;
    }
  }

  // Prepares a write command that lives until the test ends; nullptr when preparing raised
  // (the error number in prepare_error_).
  WriteCommand* Prepare(const std::string& sql) {
    trees_.push_back(Parse(sql));
    try {
      prepared_.push_back(PrepareWriteCommand(*trees_.back(), environment_));
    } catch (const EngineError& error) {
      prepare_error_ = error.number();
      return nullptr;
    }
    return prepared_.back().get();
  }

  // The affected row count, or the negative result; "prepare error N" as -1000 - N.
  int Execute(const std::string& sql) {
    WriteCommand* command = Prepare(sql);
    return command != nullptr ? command->Execute() : -1000 - prepare_error_;
  }

  Rows Query(const std::string& sql) {
    std::unique_ptr<SqlCommand> tree = Parse(sql);
    QueryEnvironment environment(session_, &parameters_);
    Rows rows;
    {
      std::unique_ptr<sql::Query> query =
          PrepareQuery(*dynamic_cast<SqlQuery&>(*tree).expression, environment);
      query->Execute();
      for (std::int64_t n = 1; n <= query->result().RowCount(); ++n) {
        rows.push_back(query_test::RowText(query->result().ReadRow(n)));
      }
    }
    environment.CloseOpenedTables();
    return rows;
  }

  int LastError() const { return session_.services().last_error().number(); }

  test_support::ScratchDirectory scratch_;
  engine::LocalSession session_{1};
  ParameterList parameters_;
  QueryEnvironment environment_{session_, &parameters_};
  std::vector<std::unique_ptr<SqlCommand>> trees_;
  std::vector<std::unique_ptr<WriteCommand>> prepared_;
  int prepare_error_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Databases, WriteCommandTest, ::testing::Bool(), [](const auto& database) {
  return database.param ? "SingleFile" : "Directory";
});

TEST_P(WriteCommandTest, InsertValues) {
  Define(
      "CREATE TABLE karteikarte (kundenid INTEGER, art SMALLINT, eintrag CHAR(20), "
      "datei CHAR(20), datum DATE)");
  EXPECT_EQ(Execute("INSERT INTO karteikarte (kundenid,art,eintrag,datei,datum) "
                    "VALUES (12,1,'text','', '31.12.2004')"),
            1);
  EXPECT_EQ(Execute("INSERT INTO karteikarte VALUES (1, 2)"), 1);
  EXPECT_EQ(Execute("INSERT INTO karteikarte (datum, kundenid) VALUES (NULL, 3 * 4 + 1)"), 1);
  // Columns the command leaves out keep what a new record holds: NULL, as every column here
  // accepts NULL and has no default.
  EXPECT_EQ(Query("SELECT * FROM karteikarte"),
            (Rows{"12|1|text||2004-12-31", "1|2|NULL|NULL|NULL", "13|NULL|NULL|NULL|NULL"}));
}

struct PrepareFailure {
  const char* sql;
  int error;
};

TEST_P(WriteCommandTest, PrepareFailures) {
  Define("CREATE TABLE t (a INTEGER, b INTEGER)");
  const std::vector<PrepareFailure> cases = {
      {"INSERT INTO t (a, b) VALUES (1)", 57},
      {"INSERT INTO t VALUES (1, 2, 3)", 57},
      {"INSERT INTO t (a, x) VALUES (1, 2)", 50},
      {"UPDATE t SET x = 1", 50},
      {"UPDATE t SET a = x", 50},
      {"DELETE FROM t WHERE x = 1", 50},
      {"DELETE FROM nix", 58},
  };
  for (const PrepareFailure& test : cases) {
    EXPECT_EQ(Prepare(test.sql), nullptr) << test.sql;
    EXPECT_EQ(prepare_error_, test.error) << test.sql;
  }
}

TEST_P(WriteCommandTest, UpdateSeesEarlierAssignments) {
  Define("CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER)");
  ASSERT_EQ(Execute("INSERT INTO t VALUES (1, 10, 0)"), 1);
  ASSERT_EQ(Execute("INSERT INTO t VALUES (2, 20, 0)"), 1);
  EXPECT_EQ(Execute("UPDATE t SET a = b, b = a"), 2);
  EXPECT_EQ(Query("SELECT a, b FROM t"), (Rows{"10|10", "20|20"}));
  EXPECT_EQ(Execute("UPDATE t SET c = a + 1, a = c * 2 WHERE b = 20"), 1);
  EXPECT_EQ(Execute("UPDATE t SET a = 99 WHERE 1 = 2"), 0);
  EXPECT_EQ(Query("SELECT * FROM t"), (Rows{"10|10|0", "42|20|21"}));
}

// A value of another kind than its column's takes the column's kind.
TEST_P(WriteCommandTest, ValuesTakeTheColumnsKind) {
  Define("CREATE TABLE t (n INTEGER, s CHAR(10), f FLOAT, d DATE)");
  EXPECT_EQ(Execute("INSERT INTO t VALUES ('12', 3 * 4, 7, '01.02.2005')"), 1);
  EXPECT_EQ(Execute("UPDATE t SET s = n + f, f = n / 8, n = 2.5 * 3"), 1);
  EXPECT_EQ(Query("SELECT * FROM t"), (Rows{"8|19|1.5000|2005-02-01"}));
  EXPECT_EQ(Execute("UPDATE t SET n = s + 'x'"), kWriteRecordFailed);
  EXPECT_EQ(LastError(), 46);
}

TEST_P(WriteCommandTest, DeleteCounts) {
  Define("CREATE TABLE emails (id INTEGER, accountid INTEGER)");
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(Execute("INSERT INTO emails VALUES (" + std::to_string(i) + ", " +
                      std::to_string(i % 4) + ")"),
              1);
  }
  EXPECT_EQ(Execute("DELETE FROM emails WHERE accountid = 3"), 2);
  EXPECT_EQ(Execute("DELETE FROM emails WHERE id > 4 AND id < 9 OR id = 1"), 4);
  EXPECT_EQ(Query("SELECT id FROM emails ORDER BY id"), (Rows{"2", "4", "9", "10"}));
  EXPECT_EQ(Execute("DELETE FROM emails"), 4);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM emails"), (Rows{"0"}));
}

// Found through an index, the records come in another order than their numbers, and each
// delete moves the last record into the gap it leaves.
TEST_P(WriteCommandTest, DeleteFollowsMovedRecords) {
  Define("CREATE TABLE t (a INTEGER, b INTEGER)");
  Define("CREATE INDEX ta ON t (a)");
  for (int a : {3, 9, 7, 2, 4}) {
    ASSERT_EQ(Execute("INSERT INTO t VALUES (" + std::to_string(a) + ", 0)"), 1);
  }
  // Records 4, 1, 5 (a = 2, 3, 4): deleting 5, then 1 moves record 4 into 1.
  EXPECT_EQ(Execute("DELETE FROM t WHERE a >= 2 AND a < 5"), 3);
  EXPECT_EQ(Query("SELECT a FROM t ORDER BY a"), (Rows{"7", "9"}));
}

TEST_P(WriteCommandTest, AutoIncMemoAndParametersAcrossExecutions) {
  Define("CREATE TABLE notiz (id AUTOINC, titel CHAR(20), text LONGVARCHAR, wert FLOAT)");
  WriteCommand* insert = Prepare("INSERT INTO notiz (titel, text, wert) VALUES (:t, :x, :w)");
  ASSERT_NE(insert, nullptr);
  EXPECT_TRUE(insert->single_record());
  const std::u16string long_text(3000, u'm');
  const std::vector<std::vector<Value>> rows = {
      {Value::String(u"eins"), Value::String(u"kurz"), Value::Real(1.5)},
      {Value::String(u"zwei"), Value::String(long_text), Value()},
      {Value(), Value(), Value::Integer(-3)},
  };
  for (const std::vector<Value>& row : rows) {
    parameters_.SetValue(u"t", row[0]);
    parameters_.SetValue(u"x", row[1]);
    parameters_.SetValue(u"w", row[2]);
    EXPECT_EQ(insert->Execute(), 1);
  }
  EXPECT_EQ(Query("SELECT id, titel, text, wert FROM notiz"),
            (Rows{"1|eins|kurz|1.5000", "2|zwei|" + std::string(3000, 'm') + "|NULL",
                  "3|NULL|NULL|-3.0000"}));
  // A memo assignment reads the memo as it stands, its own pending value included.
  EXPECT_EQ(Execute("UPDATE notiz SET text = text + '!', text = text + '?' WHERE id < 3"), 2);
  WriteCommand* erase = Prepare("DELETE FROM notiz WHERE id = :n");
  parameters_.SetValue(u"n", Value::Integer(1));
  EXPECT_EQ(erase->Execute(), 1);
  EXPECT_EQ(erase->Execute(), 0);
  parameters_.SetValue(u"n", Value::Integer(3));
  EXPECT_EQ(erase->Execute(), 1);
  EXPECT_EQ(Query("SELECT id, LEN(text) FROM notiz"), (Rows{"2|3002"}));
  EXPECT_EQ(Execute("INSERT INTO notiz (titel) VALUES ('neu')"), 1);
  EXPECT_EQ(Query("SELECT id FROM notiz WHERE titel = 'neu'"), (Rows{"4"}));
}

// An id given by the command moves the counter past it, by VALUES and by a query alike, so
// the next generated id does not collide; a lower one leaves the counter where it is.
TEST_P(WriteCommandTest, ExplicitAutoIncValueMovesTheCounter) {
  Define("CREATE TABLE quelle (n INTEGER)");
  Define("CREATE TABLE t (id AUTOINC UNIQUE, n INTEGER)");
  EXPECT_EQ(Execute("INSERT INTO quelle VALUES (900)"), 1);
  EXPECT_EQ(Execute("INSERT INTO t (n) VALUES (1)"), 1);
  EXPECT_EQ(Execute("INSERT INTO t (id, n) VALUES (500, 2)"), 1);
  EXPECT_EQ(Execute("INSERT INTO t (n) VALUES (3)"), 1);
  EXPECT_EQ(Execute("INSERT INTO t (id, n) SELECT n, 4 FROM quelle"), 1);
  EXPECT_EQ(Execute("INSERT INTO t (n) VALUES (5)"), 1);
  EXPECT_EQ(Execute("INSERT INTO t (id, n) VALUES (7, 6)"), 1);
  EXPECT_EQ(Query("SELECT n, id FROM t ORDER BY n"),
            (Rows{"1|1", "2|500", "3|501", "4|900", "5|901", "6|7"}));
  EXPECT_EQ(Execute("INSERT INTO t (n) VALUES (7)"), 1);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE n = 7 AND id > 901"), (Rows{"1"}));
}

TEST_P(WriteCommandTest, UniqueViolationMidUpdateKeepsEarlierRows) {
  Define("CREATE TABLE t (a INTEGER, b INTEGER)");
  Define("CREATE UNIQUE INDEX ta ON t (a)");
  for (const char* row : {"(1, 0)", "(2, 0)", "(5, 0)", "(3, 0)"}) {
    ASSERT_EQ(Execute(std::string("INSERT INTO t VALUES ") + row), 1);
  }
  EXPECT_EQ(Execute("INSERT INTO t VALUES (2, 9)"), -30);
  EXPECT_EQ(LastError(), 30);
  // 1 -> 2 collides with the old 2: the first row fails, nothing changes.
  EXPECT_EQ(Execute("UPDATE t SET a = a + 1, b = 1"), kWriteRecordFailed);
  EXPECT_EQ(LastError(), 30);
  // In the order the hidden query found them (by the index): 2 -> 4 and 3 -> 3 are
  // written, then 5 -> 1 collides; the rows before the failure stay changed.
  EXPECT_EQ(Execute("UPDATE t SET a = 6 - a, b = 1 WHERE a > 1"), kWriteRecordFailed);
  EXPECT_EQ(LastError(), 30);
  EXPECT_EQ(Query("SELECT a, b FROM t"), (Rows{"1|0", "4|1", "5|0", "3|1"}));
}

TEST_P(WriteCommandTest, InsertFromQuery) {
  Define("CREATE TABLE quelle (x INTEGER, y CHAR(10), z FLOAT)");
  Define("CREATE TABLE ziel (a INTEGER, b CHAR(10), c FLOAT, d INTEGER)");
  for (const char* row : {"(1, 'eins', 1.5)", "(2, NULL, NULL)", "(3, 'drei', -2)"}) {
    ASSERT_EQ(Execute(std::string("INSERT INTO quelle VALUES ") + row), 1);
  }
  EXPECT_EQ(Execute("INSERT INTO ziel SELECT * FROM quelle WHERE x > 1"), 2);
  EXPECT_EQ(Execute("INSERT INTO ziel (d, b) SELECT x * 10, y FROM quelle WHERE x = 1"), 1);
  WriteCommand* unknown = Prepare("INSERT INTO ziel (a, nix) SELECT x, y FROM quelle");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->Execute(), kWriteColumnUnknown);
  EXPECT_EQ(LastError(), 50);
  EXPECT_EQ(Execute("INSERT INTO ziel (a, b, c) SELECT x FROM quelle"), -1000 - 57);
  // Columns not listed receive nothing: NULL, as they accept it and have no default.
  EXPECT_EQ(Query("SELECT * FROM ziel"),
            (Rows{"2|NULL|NULL|NULL", "3|drei|-2.0000|NULL", "NULL|eins|NULL|10"}));
  // A table copied into itself copies the rows it had.
  EXPECT_EQ(Execute("INSERT INTO quelle SELECT * FROM quelle"), 3);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM quelle"), (Rows{"6"}));
}

TEST_P(WriteCommandTest, RecordHeldElsewhereRefusesEdit) {
  Define("CREATE TABLE t (a INTEGER)");
  ASSERT_EQ(Execute("INSERT INTO t VALUES (1)"), 1);
  ASSERT_EQ(Execute("INSERT INTO t VALUES (2)"), 1);
  WriteCommand* update = Prepare("UPDATE t SET a = a + 10");
  engine::Table& table = *session_.TableAt(update->target_relation());
  table.LockRecord(2);
  EXPECT_EQ(update->Execute(), kWriteEditRefused);
  EXPECT_EQ(LastError(), 105);
  table.UnlockRecord();
  EXPECT_EQ(Query("SELECT a FROM t"), (Rows{"1", "2"}));
  EXPECT_EQ(update->Execute(), 2);
}

}  // namespace
}  // namespace db::sql
