// Connections, statements and query datasets against a real PostgreSQL through psqlODBC.
// The server comes from the "postgres" test fixture; $VIVEDUVOR_PG_DIR/odbc.txt holds its
// connection string in the form the tool reads from provider.ini. Every test works on its
// own scratch tables "srv_t_...", created and dropped by the test.

#include "server/connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/date_time.h"

namespace server {
namespace {

// Returns an empty string when VIVEDUVOR_PG_DIR is unset, and also when odbc.txt cannot be read,
// since getline then leaves line empty.
std::string TestConnectionString() {
  const char* dir = std::getenv("VIVEDUVOR_PG_DIR");
  if (dir == nullptr) return {};
  std::ifstream file(std::string(dir) + "/odbc.txt");
  std::string line;
  std::getline(file, line);
  return line;
}

// Adds the date's day count to the encoded time of day. Both encoder results are dereferenced
// unchecked, so the arguments must form a valid date and time.
platform::DateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return platform::DateTime{platform::EncodeDate(year, month, day)->days +
                            *platform::EncodeTime(hour, minute, second)};
}

// The message of the OdbcError the call raises; fails the test when it raises none.
template <typename Call>
OdbcError ErrorOf(Call call) {
  try {
    call();
  } catch (const OdbcError& error) {
    return error;
  }
  // Returning an empty OdbcError after recording the failure lets the caller's own checks run on
  // and fail by themselves.
  ADD_FAILURE() << "no OdbcError";
  return OdbcError("");
}

class ServerTest : public ::testing::Test {
 protected:
  // One connection serves every test of the suite. SetUp asserts it is connected, so a failed open
  // fails each test at its start.
  static void SetUpTestSuite() {
    connection_ = std::make_unique<Connection>();
    connection_->Open(TestConnectionString());
  }
  static void TearDownTestSuite() { connection_.reset(); }

  void SetUp() override { ASSERT_TRUE(connection_->Connected()); }
  void TearDown() override {
    // Drops every table made through Table, whatever the test's outcome.
    for (const std::string& table : tables_) db().Execute("DROP TABLE IF EXISTS " + table);
  }

  static Connection& db() { return *connection_; }

  // A fresh table "srv_t_<name>" with the columns given.
  std::string Table(const std::string& name, const std::string& columns) {
    const std::string table = "srv_t_" + name;
    // Dropping first clears a table left behind by a run that ended before TearDown.
    db().Execute("DROP TABLE IF EXISTS " + table);
    db().Execute("CREATE TABLE " + table + " (" + columns + ")");
    tables_.push_back(table);
    return table;
  }

  // The mail-like table most tests use.
  std::string MailTable(const std::string& name) {
    return Table(name,
                 "id serial PRIMARY KEY, betreff varchar(200), datum timestamp, "
                 "anzahl integer, text text");
  }

  // Gives the text of the first column of the first row; an empty result counts as a failure and
  // yields an empty string.
  std::string One(const std::string& sql, const std::vector<Param>& params = {}) {
    const auto query = db().OpenQuery(sql, params);
    EXPECT_FALSE(query->Eof()) << sql;
    return query->Eof() ? std::string() : query->FieldText(query->FieldNames().front());
  }

  static std::unique_ptr<Connection> connection_;
  std::vector<std::string> tables_;
};

std::unique_ptr<Connection> ServerTest::connection_;

TEST_F(ServerTest, OpensThroughTheMsdasqlStringAsPostgreSql) {
  // The MSDASQL-style string from the fixture must end up with the PostgreSQL dialect and run a
  // query.
  EXPECT_EQ(db().dialect(), Dialect::kPostgreSql);
  EXPECT_EQ(One("SELECT 40 + 2"), "42");
  const auto table = db().OpenTable("pg_catalog.pg_database");
  // Field names match regardless of case, as upper-case DATNAME shows. A table name carrying extra
  // SQL is refused with OdbcError.
  EXPECT_TRUE(table->HasField("DATNAME"));
  EXPECT_THROW(db().OpenTable("pg_database; DROP TABLE x"), OdbcError);
}

TEST_F(ServerTest, FailedOpenNamesTheSqlStateButNoPassword) {
  struct Case {
    std::string connection_string;
    const char* sql_state;
  };
  // IM002 is the ODBC state for an unknown data source, and 08001 the one for a client unable to
  // connect; port 1 makes the second case fail to connect.
  const Case cases[] = {
      {"DSN=srv_no_such_dsn;Pwd=secret9", "IM002"},
      {"Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;"
       "Database=viveduvor;Uid=postgres;Pwd=secret9;",
       "08001"},
  };
  for (const Case& c : cases) {
    Connection connection;
    const OdbcError error = ErrorOf([&] { connection.Open(c.connection_string); });
    const std::string message = error.what();
    EXPECT_EQ(error.SqlState(), c.sql_state) << message;
    // The message must start with 'Cannot connect: [' and carry the state in brackets followed by
    // a space, never the password.
    EXPECT_EQ(message.rfind("Cannot connect: [", 0), 0u) << message;
    EXPECT_NE(message.find(std::string("[") + c.sql_state + "] "), std::string::npos) << message;
    EXPECT_EQ(message.find("secret9"), std::string::npos) << message;
    EXPECT_FALSE(connection.Connected());
  }
}

// The same texts run again and again reuse their prepared statements: every run still sees
// its own parameters, a run that fails leaves the next one of the same text unharmed, and a
// table changed under a kept statement is read as it is now.
TEST_F(ServerTest, RepeatedStatementsKeepTheirOwnParameters) {
  const std::string table = Table("repeat", "id serial PRIMARY KEY, k integer UNIQUE, v text");
  const std::string insert = "INSERT INTO " + table + " (k, v) VALUES (?, ?)";
  const std::string select = "SELECT v FROM " + table + " WHERE k=?";
  // Twenty runs of one text, a run failing on the duplicate k 7, then one with a NULL parameter.
  // The reads in reverse order then check that each k found its own v.
  for (int k = 1; k <= 20; ++k)
    db().Execute(insert, {Param::Integer(k), Param::Text("v" + std::to_string(k))});
  EXPECT_THROW(db().Execute(insert, {Param::Integer(7), Param::Text("again")}), OdbcError);
  db().Execute(insert, {Param::Integer(21), Param::Null()});
  for (int k = 20; k >= 1; --k) {
    auto query = db().OpenQuery(select, {Param::Integer(k)});
    ASSERT_FALSE(query->Eof());
    EXPECT_EQ(query->FieldText("v"), "v" + std::to_string(k));
  }
  const std::string select_all = "SELECT * FROM " + table + " WHERE k=?";
  // The second run prepares the text and keeps its handle, which the new column then makes
  // stale.
  for (int run = 0; run < 2; ++run) {
    EXPECT_FALSE(db().OpenQuery(select_all, {Param::Integer(1)})->HasField("w"));
  }
  // Adding column w after the statement was kept: the next run must show w with its default 5, and
  // v NULL for row 21.
  db().Execute("ALTER TABLE " + table + " ADD COLUMN w integer DEFAULT 5");
  auto query = db().OpenQuery(select_all, {Param::Integer(21)});
  ASSERT_FALSE(query->Eof());
  EXPECT_TRUE(query->FieldIsNull("v"));
  EXPECT_EQ(query->FieldText("w"), "5");
}

TEST_F(ServerTest, ExecuteBindsEveryParameterKind) {
  const std::string table =
      Table("params", "t varchar(20), n integer, b bigint, d timestamp, tn integer, td timestamp");
  // 5'000'000'000 does not fit in 32 bits, so column b tests the wide integer path. tn and td take
  // text parameters for integer and timestamp columns.
  db().Execute("INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?, ?)",
               {Param::Text("x"), Param::Integer(42), Param::Integer(5'000'000'000),
                Param::DateTime(At(2024, 3, 1, 10, 20, 30)), Param::Text("7"),
                Param::Text("2024-03-02 11:00:00")});
  db().Execute(
      "INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?, ?)",
      {Param::Null(), Param::Null(), Param::Null(), Param::Null(), Param::Null(), Param::Null()});
  // PostgreSQL sorts NULLs last in ascending order, so the 'x' row comes first and the all-NULL
  // row second.
  const auto query = db().OpenQuery("SELECT * FROM " + table + " ORDER BY t");
  ASSERT_EQ(query->RecordCount(), 2);
  EXPECT_EQ(query->FieldText("t"), "x");
  EXPECT_EQ(query->FieldText("n"), "42");
  EXPECT_EQ(query->FieldText("b"), "5000000000");
  // Timestamps read as text in day.month.year hour:minute:second form.
  EXPECT_EQ(query->FieldText("d"), "01.03.2024 10:20:30");
  EXPECT_EQ(query->FieldText("tn"), "7");
  EXPECT_EQ(query->FieldText("td"), "02.03.2024 11:00:00");
  query->Next();
  for (const std::string& column : query->FieldNames()) {
    EXPECT_TRUE(query->FieldIsNull(column)) << column;
    EXPECT_EQ(query->FieldText(column), "");
  }
  // Text parameters compare with integer and timestamp columns, integers with integers.
  const std::string where = "SELECT COUNT(*) FROM " + table + " WHERE ";
  EXPECT_EQ(One(where + "n = ?", {Param::Text("42")}), "1");
  EXPECT_EQ(One(where + "n = ?", {Param::Integer(42)}), "1");
  // d holds 10:20:30, so 'less than 10:20:31' matches one row and 'greater than 10:20:30' matches
  // none.
  EXPECT_EQ(One(where + "d < ?", {Param::Text("2024-03-01 10:20:31")}), "1");
  EXPECT_EQ(One(where + "d > ?", {Param::DateTime(At(2024, 3, 1, 10, 20, 30))}), "0");
}

TEST_F(ServerTest, QueryStartsOnItsFirstRowOrAtTheEnd) {
  const std::string table = MailTable("first");
  auto empty = db().OpenQuery("SELECT * FROM " + table);
  EXPECT_TRUE(empty->Eof());
  EXPECT_EQ(empty->RecordCount(), 0);
  // On an empty result, reading a field or starting an edit throws instead of returning defaults.
  EXPECT_THROW(empty->FieldText("betreff"), OdbcError);
  EXPECT_THROW(empty->Edit(), OdbcError);

  db().Execute("INSERT INTO " + table + " (betreff) VALUES ('a'), ('b')");
  const auto query = db().OpenQuery(
      "SELECT betreff, 1.5::numeric(6,2) AS betrag, "
      "true AS ja FROM " +
      table + " ORDER BY betreff");
  ASSERT_FALSE(query->Eof());
  EXPECT_EQ(query->FieldText("BETREFF"), "a");
  // Numbers read as text with a decimal comma and keep the column's two decimals; a boolean reads
  // as 1.
  EXPECT_EQ(query->FieldText("betrag"), "1,50");
  EXPECT_EQ(query->FieldText("ja"), "1");
  query->Next();
  EXPECT_EQ(query->FieldText("betreff"), "b");
  query->Next();
  EXPECT_TRUE(query->Eof());
  // First returns to the first row after Next has moved past the end.
  query->First();
  EXPECT_EQ(query->FieldText("betreff"), "a");
}

TEST_F(ServerTest, AppendAndPostHandBackTheServersIds) {
  const std::string table = MailTable("append");
  db().Execute("INSERT INTO " + table + " (betreff) VALUES ('old')");
  // id < 0 matches no row, so the query starts empty and holds only the rows it appends.
  const auto query = db().OpenQuery("SELECT * FROM " + table + " WHERE id < 0");
  std::vector<long> ids;
  for (const char* subject : {"first", "second"}) {
    query->Append();
    EXPECT_EQ(query->state(), Query::State::kInsert);
    EXPECT_TRUE(query->FieldIsNull("id"));
    query->SetFieldText("Betreff", subject);
    // Integer text with surrounding spaces is accepted, as the later read of second3 confirms.
    query->SetFieldText("anzahl", " 3 ");
    query->Post();
    EXPECT_EQ(query->state(), Query::State::kBrowse);
    EXPECT_EQ(query->FieldText("betreff"), subject);
    // Post brings back the id the server assigned. The 'old' row took 1, so the appends get 2 and
    // 3.
    ids.push_back(std::stol(query->FieldText("ID")));
  }
  EXPECT_EQ(ids, (std::vector<long>{2, 3}));
  EXPECT_EQ(query->RecordCount(), 2);
  EXPECT_EQ(
      One("SELECT betreff || anzahl FROM " + table + " WHERE id = ?", {Param::Integer(ids[1])}),
      "second3");

  // A query used for appending can let go of the rows it posted and go on.
  query->ForgetRows();
  EXPECT_EQ(query->RecordCount(), 0);
  EXPECT_TRUE(query->Eof());
  query->Append();
  query->SetFieldText("betreff", "third");
  EXPECT_THROW(query->ForgetRows(), OdbcError);  // not while a row is pending
  query->Post();
  EXPECT_EQ(query->RecordCount(), 1);
  // The server has four rows: old, first, second and third. The query itself holds only third.
  EXPECT_EQ(One("SELECT count(*) FROM " + table), "4");

  // The kinds of the columns, as the server describes them.
  EXPECT_EQ(query->FieldTypeOf("id"), Query::FieldType::kInteger);
  EXPECT_EQ(query->FieldTypeOf("betreff"), Query::FieldType::kText);
  EXPECT_EQ(query->FieldTypeOf("text"), Query::FieldType::kText);
  EXPECT_EQ(query->FieldTypeOf("datum"), Query::FieldType::kDateTime);
}

TEST_F(ServerTest, EditPostsOnlyTheColumnsThatWereSet) {
  const std::string table = MailTable("edit");
  db().Execute("INSERT INTO " + table + " (betreff, anzahl) VALUES ('a', 1), ('b', 1)");
  const auto query = db().OpenQuery("SELECT * FROM " + table + " ORDER BY id");
  query->Next();
  // A change by someone else after the query read the row must survive the update.
  db().Execute("UPDATE " + table + " SET anzahl = 9");
  query->Edit();
  query->SetFieldText("betreff", "b2");
  query->SetFieldText("text", "");
  query->Post();
  EXPECT_EQ(query->FieldText("betreff"), "b2");
  // anzahl reads 9 from the outside update, so Post sent only betreff and text. text holds an
  // empty string, not NULL, since concatenating a NULL would make the whole result NULL.
  EXPECT_EQ(One("SELECT betreff || anzahl || '/' || text FROM " + table + " WHERE id = 2"), "b29/");
  EXPECT_EQ(One("SELECT betreff FROM " + table + " WHERE id = 1"), "a");

  query->Edit();
  query->Post();  // nothing set, nothing sent
  EXPECT_EQ(query->state(), Query::State::kBrowse);

  // Without the id column an edit cannot be posted. Post throws, and the dataset stays in kEdit
  // until Cancel.
  const auto no_id = db().OpenQuery("SELECT betreff FROM " + table);
  no_id->Edit();
  no_id->SetFieldText("betreff", "x");
  EXPECT_THROW(no_id->Post(), OdbcError);
  EXPECT_EQ(no_id->state(), Query::State::kEdit);
  no_id->Cancel();
}

TEST_F(ServerTest, CancelDropsThePendingChange) {
  const std::string table = MailTable("cancel");
  db().Execute("INSERT INTO " + table + " (betreff) VALUES ('a')");
  const auto query = db().OpenQuery("SELECT * FROM " + table);
  // Setting a field while browsing is refused with exactly this message.
  EXPECT_EQ(ErrorOf([&] { query->SetFieldText("betreff", "x"); }).what(),
            std::string("Dataset not in edit or insert mode"));
  query->Append();
  query->SetFieldText("betreff", "new");
  query->Cancel();
  EXPECT_EQ(query->state(), Query::State::kBrowse);
  EXPECT_EQ(query->RecordCount(), 1);
  EXPECT_EQ(query->FieldText("betreff"), "a");
  query->Edit();
  query->SetFieldText("betreff", "changed");
  EXPECT_EQ(query->FieldText("betreff"), "changed");
  // Cancel after Edit restores the value that was read, and the server still holds the single row
  // 'a'.
  query->Cancel();
  EXPECT_EQ(query->FieldText("betreff"), "a");
  EXPECT_EQ(One("SELECT COUNT(*) || min(betreff) FROM " + table), "1a");
}

TEST_F(ServerTest, LocateMatchesWholeValuesExactly) {
  const std::string table = MailTable("locate");
  db().Execute("INSERT INTO " + table +
               " (betreff, anzahl) VALUES ('Abc', 1), ('abc', 2), ('abc', 3), ('abcd', 4)");
  const auto query = db().OpenQuery("SELECT * FROM " + table + " ORDER BY id");
  struct Case {
    std::vector<std::pair<std::string, std::string>> values;
    bool found;
    const char* anzahl;  // of the current row afterwards
  };
  // Locate searches from the first row in id order and stops at the first row whose values equal
  // all the pairs exactly, case included. On failure the current row stays put, so after 'ABC' and
  // 'ab' anzahl still reads 3. Column names match without case, as BETREFF shows.
  const Case cases[] = {
      {{{"betreff", "abc"}}, true, "2"},  {{{"BETREFF", "abc"}, {"anzahl", "3"}}, true, "3"},
      {{{"betreff", "ABC"}}, false, "3"}, {{{"betreff", "ab"}}, false, "3"},
      {{{"betreff", "Abc"}}, true, "1"},  {{{"betreff", "abcd"}}, true, "4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query->Locate(c.values), c.found) << c.values.front().second;
    EXPECT_EQ(query->FieldText("anzahl"), c.anzahl) << c.values.front().second;
  }
  EXPECT_EQ(ErrorOf([&] {
              query->Locate({{"nope", "x"}});
            }).what(),
            std::string("Column 'nope' not found"));
}

TEST_F(ServerTest, TextsRoundTripUnchanged) {
  const std::string table = MailTable("text");
  struct Case {
    std::string written;
    std::string read;
  };
  // The second case holds bytes that are not valid UTF-8 and reads back converted, and the third
  // loses its NUL byte. The rest must return byte for byte, including a value over 200 KiB.
  const Case cases[] = {
      {"Grüße ÄÖÜ € 😀", "Grüße ÄÖÜ € 😀"},
      {"Gr\xFC\xDF \x80\x81", "Grüß €\xC2\x81"},
      {std::string("a\0b", 3), "ab"},
      {"a'b\\c\"d", "a'b\\c\"d"},
      {std::string(200 * 1024, 'x') + "ä", std::string(200 * 1024, 'x') + "ä"},
  };
  const auto query = db().OpenQuery("SELECT * FROM " + table);
  for (const Case& c : cases) {
    // Each value is written once as a parameter and once through Append and Post. It is then
    // searched with the original bytes as the parameter, and both rows must match.
    db().Execute("INSERT INTO " + table + " (betreff, text) VALUES ('param', ?)",
                 {Param::Text(c.written)});
    query->Append();
    query->SetFieldText("betreff", "append");
    query->SetFieldText("text", c.written);
    query->Post();
    EXPECT_TRUE(query->FieldText("text") == c.read) << c.read.substr(0, 20);
    const auto read = db().OpenQuery(
        "SELECT betreff, text FROM " + table + " WHERE text = ? ORDER BY betreff DESC",
        {Param::Text(c.written)});
    ASSERT_EQ(read->RecordCount(), 2) << c.read.substr(0, 20);
    for (; !read->Eof(); read->Next()) {
      EXPECT_TRUE(read->FieldText("text") == c.read)
          << read->FieldText("betreff") << ": " << read->FieldText("text").substr(0, 20);
    }
    // Clearing the table keeps every case's expected count at exactly two rows.
    db().Execute("DELETE FROM " + table);
  }
}

TEST_F(ServerTest, DatesRoundTripAndCompareAsParameters) {
  const std::string table = MailTable("dates");
  const auto query = db().OpenQuery("SELECT * FROM " + table);
  query->Append();
  query->SetFieldDateTime("datum", At(2024, 3, 1, 10, 20, 30));
  query->Post();
  query->Append();
  // A text date in day.month.year form is parsed, and an empty text stores NULL.
  query->SetFieldText("datum", "2.3.2024");
  query->Post();
  query->Append();
  query->SetFieldText("datum", "");
  query->Post();
  const auto read = db().OpenQuery("SELECT datum FROM " + table + " ORDER BY id");
  EXPECT_EQ(read->FieldText("datum"), "01.03.2024 10:20:30");
  EXPECT_EQ(read->FieldDateTime("datum"), At(2024, 3, 1, 10, 20, 30));
  read->Next();
  // A value at midnight reads back as the date alone.
  EXPECT_EQ(read->FieldText("datum"), "02.03.2024");
  read->Next();
  EXPECT_TRUE(read->FieldIsNull("datum"));
  EXPECT_EQ(read->FieldDateTime("datum"), std::nullopt);

  const std::string count = "SELECT COUNT(*) FROM " + table + " WHERE datum > ?";
  // The rows hold 1 March 10:20:30 and 2 March 00:00, and the NULL row never compares, so the
  // counts are 2, 1 and 0.
  EXPECT_EQ(One(count, {Param::DateTime(At(2024, 3, 1, 10, 20, 29))}), "2");
  EXPECT_EQ(One(count, {Param::DateTime(At(2024, 3, 1, 10, 20, 30))}), "1");
  EXPECT_EQ(One(count, {Param::DateTime(At(2024, 3, 2))}), "0");
}

TEST_F(ServerTest, ErrorsAreOdbcErrorsWithTheirSqlState) {
  const std::string table = MailTable("errors");
  const OdbcError bad_sql = ErrorOf([&] { db().Execute("SELEKT 1"); });
  // 42601 is PostgreSQL's syntax error state, and 42703 below its unknown-column state; the state
  // also appears in brackets in the message.
  EXPECT_EQ(bad_sql.SqlState(), "42601");
  EXPECT_NE(std::string(bad_sql.what()).find("[42601]"), std::string::npos) << bad_sql.what();
  EXPECT_EQ(ErrorOf([&] { db().OpenQuery("SELECT nope FROM " + table); }).SqlState(), "42703");

  const auto query = db().OpenQuery("SELECT * FROM " + table);
  query->Append();
  EXPECT_EQ(ErrorOf([&] { query->FieldText("nope"); }).what(),
            std::string("Column 'nope' not found"));
  query->SetFieldText("anzahl", "zwölf");
  // A value the integer column rejects makes Post fail with a message naming the column, and the
  // row stays pending in kInsert.
  const std::string message = ErrorOf([&] { query->Post(); }).what();
  EXPECT_NE(message.find("anzahl"), std::string::npos) << message;
  EXPECT_EQ(query->state(), Query::State::kInsert);
  query->Cancel();

  // A row refused for its unique key says so; other refusals do not.
  db().Execute("CREATE UNIQUE INDEX " + table + "_betreff ON " + table + " (betreff)");
  db().Execute("INSERT INTO " + table + " (betreff) VALUES ('einmal')");
  query->Append();
  query->SetFieldText("betreff", "einmal");
  const OdbcError duplicate = ErrorOf([&] { query->Post(); });
  EXPECT_TRUE(duplicate.IsDuplicateKey()) << duplicate.what();
  query->Cancel();
  EXPECT_FALSE(bad_sql.IsDuplicateKey());
  // State 23000 alone does not make IsDuplicateKey true; the message must speak of a duplicate
  // key.
  EXPECT_FALSE(OdbcError("Violation of something", "23000").IsDuplicateKey());
  EXPECT_TRUE(OdbcError("[23000] Cannot insert duplicate key row in object 'dbo.emails'", "23000")
                  .IsDuplicateKey());

  const auto derived = db().OpenQuery("SELECT x.* FROM (SELECT 1 AS id) x");
  derived->Append();
  // A query over a derived table has no table to insert into.
  EXPECT_EQ(ErrorOf([&] { derived->Post(); }).what(), std::string("Cannot post: no table"));

  query->Close();
  EXPECT_THROW(query->Eof(), OdbcError);
  EXPECT_THROW(query->Append(), OdbcError);
  // Closing an already closed query does not throw.
  query->Close();
}

TEST_F(ServerTest, QueriesOutlivingTheirConnectionCannotPost) {
  const std::string table = MailTable("closed");
  std::unique_ptr<Query> query;
  {
    // A separate connection, so closing it leaves the shared suite connection untouched.
    Connection connection;
    connection.Open(TestConnectionString());
    query = connection.OpenQuery("SELECT * FROM " + table);
    connection.Close();
    EXPECT_FALSE(connection.Connected());
    EXPECT_THROW(connection.Execute("SELECT 1"), OdbcError);
    query->Append();
    query->SetFieldText("betreff", "x");
    EXPECT_THROW(query->Post(), OdbcError);
    query->Cancel();
    // Reopening does not revive the query opened before Close: after the block its Post still
    // throws, and the count shows no row reached the server.
    connection.Open(TestConnectionString());
  }
  query->Append();
  query->SetFieldText("betreff", "x");
  EXPECT_THROW(query->Post(), OdbcError);
  EXPECT_EQ(One("SELECT COUNT(*) FROM " + table), "0");
}

}  // namespace
}  // namespace server
