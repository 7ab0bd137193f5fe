// Cursors on statement results through the call interface: live results of one table
// (rows appended, edited and deleted go to the table) and read-only copies of every other
// result, which leave no file behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/api/call_interface.h"
#include "tests/support/api_last_error.h"
#include "tests/support/scratch_database.h"
#include "tests/support/scratch_directory.h"

namespace {

// A session on a scratch database (directory or single file) whose private directory is
// its own, with the table emails of four rows.
class ResultCursorTest : public ::testing::TestWithParam<bool> {
 protected:
  // The private directory ends in a slash; Setup receives it, and PrivateFiles copes with it not
  // existing.
  void SetUp() override {
    location_ = test_support::ScratchDatabase(scratch_, GetParam());
    private_directory_ = scratch_.Join("private/");
    session_ = VdbSessionCreate(location_.c_str());
    ASSERT_GT(session_, 0);
    VdbSessionSettings settings;
    ASSERT_EQ(VdbSessionGetDefaults(session_, &settings), 0);
    // Copies at most size - 1 bytes, so the last byte stays as GetDefaults left it.
    std::strncpy(settings.private_directory, private_directory_.c_str(),
                 sizeof(settings.private_directory) - 1);
    ASSERT_EQ(VdbSessionSetup(session_, &settings), 0);
    ASSERT_EQ(VdbSessionConnect(session_, location_.c_str(), u"", u"", 0), 0);
    // Four rows with ids 1 to 4 in insert order: u1, u3 and u4 in Posteingang, u2 in Postausgang,
    // with num 3, 1, 2 and 1.
    Run(u"CREATE TABLE emails (id AUTOINC, uid CHAR(20), fach CHAR(20), num INTEGER)");
    Run(u"INSERT INTO emails (uid, fach, num) VALUES ('u1', 'Posteingang', 3)");
    Run(u"INSERT INTO emails (uid, fach, num) VALUES ('u2', 'Postausgang', 1)");
    Run(u"INSERT INTO emails (uid, fach, num) VALUES ('u3', 'Posteingang', 2)");
    Run(u"INSERT INTO emails (uid, fach, num) VALUES ('u4', 'Posteingang', 1)");
  }
  void TearDown() override {
    // Guarded because a failed create in SetUp leaves session_ not positive.
    if (session_ > 0) {
      EXPECT_EQ(VdbSessionFree(session_), 0);
    }
  }

  // A prepared and executed statement.
  std::int16_t Executed(const char16_t* text) {
    const std::int16_t statement = VdbStatementCreate(session_);
    EXPECT_GT(statement, 0);
    EXPECT_EQ(VdbStatementSetText(statement, text), 0) << test_support::ApiLastError(session_);
    EXPECT_EQ(VdbStatementPrepare(statement), 0) << test_support::ApiLastError(session_);
    // Execute may answer a row count, so any nonnegative answer passes.
    EXPECT_GE(VdbStatementExecute(statement), 0) << test_support::ApiLastError(session_);
    return statement;
  }
  void Run(const char16_t* text) { EXPECT_EQ(VdbStatementFree(Executed(text)), 0); }
  // The result cursor of a query; the statement is freed before the cursor is used, as the
  // query component does.
  std::int16_t Result(const char16_t* text) {
    const std::int16_t statement = Executed(text);
    const std::int16_t cursor = VdbStatementOpenResult(statement);
    EXPECT_GT(cursor, 0) << test_support::ApiLastError(session_);
    EXPECT_EQ(VdbStatementFree(statement), 0);
    return cursor;
  }
  std::string Text(std::int16_t cursor, std::int16_t column) {
    std::string text(100, '\0');
    const std::int32_t length = VdbCursorGetText(cursor, column, text.data(), 100);
    EXPECT_GE(length, 0);
    // GetText answers the full length even when it cuts the value, so a value of 100 or more
    // characters is read again into a buffer of length + 1.
    if (length >= 100) {
      text.assign(static_cast<std::size_t>(length) + 1, '\0');
      VdbCursorGetText(cursor, column, text.data(), length + 1);
    }
    // c_str stops the string at the first terminator, dropping the unused part of the buffer.
    return text.c_str();
  }
  // The texts of one column of every row, in the cursor's order.
  std::vector<std::string> Column(std::int16_t cursor, std::int16_t column) {
    std::vector<std::string> texts;
    // Walks until a move answers negative, -11 past the last row; on an empty result First already
    // fails and no texts are collected.
    for (int result = VdbCursorFirst(cursor); result >= 0; result = VdbCursorMoveBy(cursor, 1)) {
      texts.push_back(Text(cursor, column));
    }
    return texts;
  }
  // The uids of the stored rows that satisfy condition, in uid order, read through a new
  // statement.
  std::vector<std::string> StoredUids(const std::u16string& condition) {
    // Reads through a separate result, so the check sees the stored table rather than the cursor
    // under test.
    const std::u16string text = u"SELECT uid FROM emails WHERE " + condition + u" ORDER BY uid";
    const std::int16_t cursor = Result(text.c_str());
    std::vector<std::string> uids = Column(cursor, 1);
    EXPECT_EQ(VdbCursorClose(cursor), 0);
    return uids;
  }
  std::vector<std::string> PrivateFiles() const {
    std::vector<std::string> names;
    // Answers an empty list when the directory was never created, which also counts as no file
    // written.
    if (!std::filesystem::exists(private_directory_)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(private_directory_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  test_support::ScratchDirectory scratch_;
  std::string location_;
  std::string private_directory_;
  std::int16_t session_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Kinds, ResultCursorTest, ::testing::Values(false, true),
                         [](const auto& kind) { return kind.param ? "SingleFile" : "Directory"; });

// uid_column is the 1-based position of uid in that result; live marks results whose inserts,
// edits and deletes go to emails.
struct ResultCase {
  const char16_t* sql;
  std::int16_t uid_column;
  std::vector<std::string> uids;  // in the cursor's order
  bool live;
};

TEST_P(ResultCursorTest, ResultsShowTheirRowsInOrderAndOnlyOneTablesOwnColumnsAreLive) {
  // As the cases show, SELECT *, TABLE and all four columns named in table order stay live, with
  // WHERE, ORDER BY or TOP. A subset in another order, a renamed or computed column, DISTINCT, a
  // join or a UNION gives a copy. TOP 2 by num DESC picks u1 (3) and u3 (2).
  const ResultCase cases[] = {
      {u"SELECT * FROM emails WHERE fach <> 'Postausgang'", 2, {"u1", "u3", "u4"}, true},
      {u"SELECT * FROM emails WHERE fach <> 'Postausgang' ORDER BY num",
       2,
       {"u4", "u3", "u1"},
       true},
      {u"SELECT TOP 2 * FROM emails ORDER BY num DESC", 2, {"u1", "u3"}, true},
      {u"TABLE emails", 2, {"u1", "u2", "u3", "u4"}, true},
      {u"SELECT id, uid, fach, num FROM emails WHERE num = 1", 2, {"u2", "u4"}, true},
      {u"SELECT * FROM emails WHERE uid = 'none'", 2, {}, true},
      {u"SELECT num, uid FROM emails WHERE num = 1 ORDER BY uid DESC", 2, {"u4", "u2"}, false},
      {u"SELECT id, uid AS x, fach, num FROM emails WHERE num = 1", 2, {"u2", "u4"}, false},
      {u"SELECT uid, num * 2 AS twice FROM emails ORDER BY twice, uid",
       1,
       {"u2", "u4", "u3", "u1"},
       false},
      {u"SELECT DISTINCT fach FROM emails", 1, {"Postausgang", "Posteingang"}, false},
      {u"SELECT a.uid, b.uid FROM emails a, emails b WHERE a.num = b.num AND a.uid < b.uid",
       2,
       {"u4"},
       false},
      {u"SELECT uid FROM emails WHERE num = 1 UNION SELECT uid FROM emails WHERE num = 3",
       1,
       {"u2", "u4", "u1"},
       false},
  };
  for (const ResultCase& c : cases) {
    // SCOPED_TRACE needs narrow text; the SQL here is ASCII, so each char16_t narrows one to one.
    SCOPED_TRACE(std::string(c.sql, c.sql + std::char_traits<char16_t>::length(c.sql)));
    const std::int16_t cursor = Result(c.sql);
    ASSERT_GT(cursor, 0);
    EXPECT_EQ(VdbCursorRecordCount(cursor), static_cast<std::int32_t>(c.uids.size()));
    EXPECT_EQ(Column(cursor, c.uid_column), c.uids);
    if (c.live) {
      // New followed by CancelNew proves that a live result accepts an insert without storing one.
      EXPECT_EQ(VdbCursorNew(cursor), 0) << test_support::ApiLastError(session_);
      EXPECT_EQ(VdbCursorCancelNew(cursor), 0);
    } else {
      EXPECT_LT(VdbCursorNew(cursor), 0);
      EXPECT_LT(VdbCursorEdit(cursor), 0);
      EXPECT_LT(VdbCursorDelete(cursor), 0);
    }
    EXPECT_EQ(VdbCursorClose(cursor), 0);
  }
  // No case changed the table: the cancelled inserts left exactly the four stored rows.
  EXPECT_EQ(StoredUids(u"id > 0"), (std::vector<std::string>{"u1", "u2", "u3", "u4"}));
}

TEST_P(ResultCursorTest, RowAppendedToALiveResultIsStoredAndGivesItsId) {
  const std::int16_t cursor = Result(u"SELECT * FROM emails WHERE fach = 'Posteingang'");
  ASSERT_GT(cursor, 0);
  ASSERT_EQ(VdbCursorNew(cursor), 0) << test_support::ApiLastError(session_);
  EXPECT_EQ(VdbCursorSetText(cursor, 2, "u9", 2), 0);
  EXPECT_EQ(VdbCursorSetText(cursor, 3, "Posteingang", -1), 0);
  ASSERT_EQ(VdbCursorPostNew(cursor), 0) << test_support::ApiLastError(session_);
  // Four rows existed, so the new row got id 5, and the cursor stays on it.
  EXPECT_EQ(VdbCursorAutoIncValue(cursor), 5);
  EXPECT_EQ(Text(cursor, 1), "5");
  EXPECT_EQ(Text(cursor, 2), "u9");

  // The new row is one of the result's rows now, after the others.
  EXPECT_EQ(VdbCursorRecordCount(cursor), 4);
  EXPECT_EQ(Column(cursor, 2), (std::vector<std::string>{"u1", "u3", "u4", "u9"}));
  EXPECT_EQ(StoredUids(u"id = 5"), std::vector<std::string>{"u9"});
  EXPECT_EQ(VdbCursorClose(cursor), 0);
}

TEST_P(ResultCursorTest, EditsAndDeletesThroughALiveResultGoToTheTable) {
  const std::int16_t cursor = Result(u"SELECT * FROM emails WHERE num < 3 ORDER BY uid DESC");
  ASSERT_GT(cursor, 0);
  // num < 3 selects u2, u3 and u4; uid descending puts u4 first.
  ASSERT_EQ(VdbCursorFirst(cursor), 1);
  ASSERT_EQ(Text(cursor, 2), "u4");
  ASSERT_EQ(VdbCursorEdit(cursor), 0) << test_support::ApiLastError(session_);
  EXPECT_EQ(VdbCursorSetText(cursor, 4, "7", -1), 0);
  // Setting num to 7 means u4 no longer meets num < 3, yet it stays in the result, as the Column
  // check after the delete shows.
  ASSERT_EQ(VdbCursorPostEdit(cursor), 0) << test_support::ApiLastError(session_);
  EXPECT_EQ(StoredUids(u"num = 7"), std::vector<std::string>{"u4"});

  // Deleting record 2 (u2) moves the last record (u4) into its number: the result follows.
  ASSERT_EQ(VdbCursorLast(cursor), 1);
  ASSERT_EQ(Text(cursor, 2), "u2");
  ASSERT_EQ(VdbCursorDelete(cursor), 0) << test_support::ApiLastError(session_);
  EXPECT_EQ(Column(cursor, 2), (std::vector<std::string>{"u4", "u3"}));
  // The stored table lost u2 and still holds u4 with its new num.
  EXPECT_EQ(StoredUids(u"id > 0"), (std::vector<std::string>{"u1", "u3", "u4"}));
  EXPECT_EQ(VdbCursorClose(cursor), 0);
}

TEST_P(ResultCursorTest, LiveResultKeepsItsTableOpenUntilTheCursorCloses) {
  const std::int16_t statement = Executed(u"SELECT * FROM emails");
  const std::int16_t cursor = VdbStatementOpenResult(statement);
  ASSERT_GT(cursor, 0) << test_support::ApiLastError(session_);
  // Neither Unprepare nor Free ends the cursor: the table stays open for it until Close, after
  // which Find answers 0.
  EXPECT_EQ(VdbStatementUnprepare(statement), 0);
  EXPECT_EQ(VdbStatementFree(statement), 0);
  EXPECT_GT(VdbRelationFind(session_, u"emails"), 0);
  EXPECT_EQ(Column(cursor, 2), (std::vector<std::string>{"u1", "u2", "u3", "u4"}));
  EXPECT_EQ(VdbCursorClose(cursor), 0);
  EXPECT_EQ(VdbRelationFind(session_, u"emails"), 0);
}

TEST_P(ResultCursorTest, StatementsWithoutQueryHaveNoResult) {
  const std::int16_t insert = Executed(u"INSERT INTO emails (uid) VALUES ('u5')");
  // A statement without a query, or a query unprepared after execution, gives 0 instead of a
  // cursor.
  EXPECT_EQ(VdbStatementOpenResult(insert), 0);
  EXPECT_EQ(VdbStatementFree(insert), 0);
  const std::int16_t query = Executed(u"SELECT * FROM emails");
  EXPECT_EQ(VdbStatementUnprepare(query), 0);
  EXPECT_EQ(VdbStatementOpenResult(query), 0);
  EXPECT_EQ(VdbStatementFree(query), 0);
}

TEST_P(ResultCursorTest, ReadOnlyResultDescribesItsColumnsAndRefusesChanges) {
  const std::int16_t cursor =
      Result(u"SELECT fach, COUNT(*) AS n, MAX(id) FROM emails GROUP BY fach");
  ASSERT_GT(cursor, 0);
  EXPECT_EQ(VdbCursorColumnCount(cursor), 3);
  VdbFieldSpec spec;
  ASSERT_EQ(VdbCursorColumnSpec(cursor, 2, &spec), 0);
  EXPECT_STREQ(spec.name, "n");
  EXPECT_EQ(Column(cursor, 1), (std::vector<std::string>{"Postausgang", "Posteingang"}));
  EXPECT_EQ(Column(cursor, 2), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(Column(cursor, 3), (std::vector<std::string>{"2", "4"}));
  // Select on a copy answers the number of matching rows, 1 here, and positions on it; New on the
  // copy fails and leaves error number 34.
  EXPECT_EQ(VdbCursorSelect(cursor, u"n > 2", 4, nullptr), 1)
      << test_support::ApiLastError(session_);
  EXPECT_EQ(Text(cursor, 1), "Posteingang");
  std::int16_t number = 0;
  EXPECT_LT(VdbCursorNew(cursor), 0);
  test_support::ApiLastError(session_, &number);
  EXPECT_EQ(number, 34);
  EXPECT_EQ(VdbCursorClose(cursor), 0);
}

TEST_P(ResultCursorTest, CopiedResultsLeaveNoFileInThePrivateDirectory) {
  const std::int16_t distinct = Result(u"SELECT DISTINCT fach FROM emails");
  const std::int16_t computed = Result(u"SELECT uid, num + 1 FROM emails");
  ASSERT_GT(distinct, 0);
  ASSERT_GT(computed, 0);
  // Copies are made without files in the private directory, even with two open at once.
  EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
  EXPECT_EQ(Column(distinct, 1), (std::vector<std::string>{"Postausgang", "Posteingang"}));
  EXPECT_EQ(VdbCursorClose(distinct), 0);

  // Disconnect ends the remaining copy, whose handle then answers -101, and still leaves no file
  // behind.
  EXPECT_EQ(VdbSessionDisconnect(session_), 0);
  EXPECT_EQ(VdbCursorFirst(computed), -101);
  EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
}

// A copied result larger than a storage page, with NULLs, memo and blob values: read back
// as written, while the table it came from is emptied.
TEST_P(ResultCursorTest, CopiedResultKeepsItsValuesWhenTheTableChanges) {
  Run(u"CREATE TABLE notes (id AUTOINC, n INTEGER, title CHAR(40), body LONGVARCHAR, "
      u"data LONGVARBINARY)");
  // 400 rows make the copy larger than a storage page; body lengths grow by 7 per row, so row 400
  // has 2800 b characters followed by 400.
  constexpr int kRows = 400;
  std::vector<std::vector<std::string>> expected(4);
  for (int i = 1; i <= kRows; ++i) {
    const std::string n = std::to_string(i);
    // Every third row leaves its texts NULL; bodies grow past a memo block.
    const bool empty = i % 3 == 0;
    const std::string title = empty ? "" : "title " + n;
    const std::string body = empty ? "" : std::string(static_cast<std::size_t>(i * 7), 'b') + n;
    const std::string data = empty ? "" : "blob " + n;
    const auto quoted = [](const std::string& text) {
      // Empty texts are inserted as NULL, and a NULL reads back as an empty text, so the expected
      // value stays empty.
      return text.empty() ? std::string("NULL") : "'" + text + "'";
    };
    const std::string sql = "INSERT INTO notes (n, title, body, data) VALUES (" + n + ", " +
                            quoted(title) + ", " + quoted(body) + ", " + quoted(data) + ")";
    Run(std::u16string(sql.begin(), sql.end()).c_str());
    expected[0].push_back(n);
    expected[1].push_back(title);
    expected[2].push_back(body);
    expected[3].push_back(data);
  }
  const std::int16_t cursor = Result(u"SELECT n, title, body, data FROM notes ORDER BY n");
  ASSERT_GT(cursor, 0);
  // The stored rows are changed and mostly deleted after the copy is taken, yet all 400 rows read
  // back as inserted.
  Run(u"UPDATE notes SET title = 'changed', body = 'changed'");
  Run(u"DELETE FROM notes WHERE n > 10");
  EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
  EXPECT_EQ(VdbCursorRecordCount(cursor), kRows);
  for (std::int16_t column = 1; column <= 4; ++column) {
    EXPECT_EQ(Column(cursor, column), expected[static_cast<std::size_t>(column - 1)])
        << "column " << column;
  }
  EXPECT_EQ(VdbCursorClose(cursor), 0);
}

}  // namespace
