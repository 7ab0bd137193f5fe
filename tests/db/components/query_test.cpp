/*
 * Exercises Query and Param against the engine through the shared components fixture, and runs
 * each TEST_P twice, once for false and once for true. The Param tests check two things with no
 * database: how parameter names are picked out of SQL text, and how each typed value becomes the
 * engine's text form. The Query tests bind a query to the database name "kelmorvex", set SQL, fill
 * parameters by name, and then either call ExecSql or Open. They cover prepared statements reused
 * across runs, handles freed by a disconnect, errors with positions, read-only versus live
 * results, and Enum columns.
 */
#include "db/components/query.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/components/error.h"
#include "db/components/param.h"
#include "db/components/table.h"
#include "tests/db/components/components_fixture.h"

namespace db::components {
namespace {

using test_support::MessageOf;

// Adds a reusable query_ and a row counter to ComponentsTest, whose database_, Run and Kunden the
// tests also use.
class QueryTest : public test_support::ComponentsTest {
 protected:
  // Counts through a separate Query, so query_ keeps its SQL, parameters and prepared state; the
  // count comes back as column n and is narrowed to 32 bits.
  std::int32_t Count(const std::string& table) {
    Query count("Count1");
    count.SetDatabaseName("kelmorvex");
    count.SetSql("SELECT COUNT(*) AS n FROM " + table);
    count.Open();
    return static_cast<std::int32_t>(count.FieldByName("n").AsInteger());
  }

  Query query_{"Query1"};
};

// Every TEST_P runs once per value, false and true, and KindName turns the value into the suffix
// of the test name.
INSTANTIATE_TEST_SUITE_P(Kinds, QueryTest, ::testing::Values(false, true), test_support::KindName);

// Names come out distinct and in first-seen order, matched without regard to case, so :A after :a
// is not listed again. Colons inside quotes, the :: cast and both comment forms are skipped, and a
// bare trailing colon yields no name.
TEST(ParamTest, NamesAreFoundOutsideQuotesAndComments) {
  struct Case {
    const char* sql;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = :a AND b=:B_2 OR c = :A", {"a", "B_2"}},
      {"SELECT ':x', \":y\" FROM t WHERE a = 'it''s :z' AND b = :b", {"b"}},
      {"SELECT a::INTEGER FROM t -- :c\nWHERE d = :d /* :e */", {"d"}},
      {"SELECT 1 FROM t WHERE a=:", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Param::NamesInSql(c.sql), c.names) << c.sql;
}

// moment adds the day count of 5 March 2026 to 07:08:09.045, so one value serves the date,
// date-time and time cases, each showing only its own part.
TEST(ParamTest, ValuesTakeTheEngineTextForms) {
  const platform::DateTime moment{platform::EncodeDate(2026, 3, 5)->days +
                                  *platform::EncodeTime(7, 8, 9, 45)};
  Param untyped("p");
  untyped.SetAsString("x");
  untyped.SetType(ParamType::kUnknown);
  // A parameter set back to kUnknown throws rather than picking a form, even though it still holds
  // a string.
  EXPECT_EQ(MessageOf([&] { untyped.EngineText(); }), "Unknown SQL parameter type.");
  // One Param serves every case, so each setter must replace both the previous value and the
  // previous type.
  Param param("p");
  struct Case {
    std::function<void(Param&)> set;
    std::u16string text;
  };
  // The expected forms pin the engine conventions: floats to 15 significant digits, booleans as
  // words, dates as dd.mm.yyyy, and date-times with an unpadded day and month and an underscore
  // before the time. A blob gives one char16_t per byte, so 0xFF becomes U+00FF and the zero byte
  // is kept.
  const std::vector<Case> cases = {
      {[](Param& p) { p.SetAsInteger(-42); }, u"-42"},
      {[](Param& p) { p.SetAsFloat(1.0 / 3); }, u"0.333333333333333"},
      {[](Param& p) { p.SetAsBoolean(false); }, u"false"},
      {[&](Param& p) { p.SetAsDate(moment); }, u"05.03.2026"},
      {[&](Param& p) { p.SetAsDateTime(moment); }, u"5.3.2026_07:08:09.045"},
      {[&](Param& p) { p.SetAsTime(moment); }, u"07:08:09.045"},
      {[](Param& p) { p.SetAsString("O'Brien €"); }, u"O'Brien €"},
      {[](Param& p) { p.SetAsBlob(std::string("\xff\0", 2)); }, std::u16string(u"\u00ff\0", 2)},
  };
  for (const Case& c : cases) {
    c.set(param);
    ASSERT_TRUE(param.EngineText().has_value());
    EXPECT_EQ(*param.EngineText(), c.text);
  }
  // After Clear there is no text at all; the next test shows such a parameter arriving as a NULL
  // column.
  param.Clear();
  EXPECT_FALSE(param.EngineText().has_value());
}

// Writes one row through every parameter kind and then reads it back with a parameterised SELECT
// on the same query.
TEST_P(QueryTest, ParametersOfEveryKindReachTheRow) {
  Run("CREATE TABLE p (i INTEGER, s CHAR(40), d DATE, ts TIMESTAMP, n INTEGER)");
  const platform::DateTime day = *platform::EncodeDate(2026, 12, 16);
  const platform::DateTime moment{day.days + *platform::EncodeTime(13, 45, 30, 250)};
  query_.SetDatabaseName("kelmorvex");
  query_.SetSql("INSERT INTO p (i, s, d, ts, n) VALUES (:i, :s, :d, :ts, :n)");
  // The five distinct names in the INSERT become five parameters as soon as the SQL is set.
  ASSERT_EQ(query_.Params().size(), 5u);
  query_.ParamByName("i").SetAsInteger(42);
  // "S" finds :s, so lookup ignores case; the quotes in the value need no escaping because they
  // travel as a parameter.
  query_.ParamByName("S").SetAsString("O'Brien sagt \"ja\"");
  query_.ParamByName("d").SetAsDate(day);
  query_.ParamByName("ts").SetAsDateTime(moment);
  query_.ParamByName("n").SetAsInteger(7);
  // Clear must drop the 7 set just before, so that column n ends up NULL.
  query_.ParamByName("n").Clear();
  query_.ExecSql();
  EXPECT_EQ(query_.RowsAffected(), 1);
  // ExecSql without an explicit Prepare leaves the query unprepared afterwards.
  EXPECT_FALSE(query_.Prepared());

  // New SQL rebuilds the parameter list from its own names, which is why s and d are filled again.
  query_.SetSql("SELECT * FROM p WHERE s = :s AND d = :d");
  query_.ParamByName("s").SetAsString("O'Brien sagt \"ja\"");
  query_.ParamByName("d").SetAsDate(day);
  query_.Open();
  ASSERT_FALSE(query_.Eof());
  EXPECT_EQ(query_.FieldByName("i").AsInteger(), 42);
  EXPECT_EQ(query_.FieldByName("d").AsString(), "16.12.2026");
  // The timestamp keeps its 250 milliseconds even though AsString shows only whole seconds.
  EXPECT_EQ(platform::Decode(query_.FieldByName("ts").AsDateTime()).millisecond, 250);
  EXPECT_EQ(query_.FieldByName("ts").AsString(), "16.12.2026 13:45:30");
  EXPECT_TRUE(query_.FieldByName("n").IsNull());
  EXPECT_EQ(MessageOf([&] { query_.ParamByName("x"); }), "Parameter 'x' not found");
}

// After Prepare, one statement runs twice with different :low values. The first run raises the two
// rows above 1 by 10, so only one of them is still above 12 for the second run, and RowsAffected
// follows each run.
TEST_P(QueryTest, ExecSqlCountsAffectedRowsAndKeepsAPreparedStatement) {
  Kunden();
  query_.SetDatabaseName("kelmorvex");
  query_.SetSql("UPDATE kunden SET num = num + 10 WHERE num > :low");
  query_.Prepare();
  query_.ParamByName("low").SetAsInteger(1);
  query_.ExecSql();
  EXPECT_EQ(query_.RowsAffected(), 2);
  query_.ParamByName("low").SetAsInteger(12);
  query_.ExecSql();
  EXPECT_EQ(query_.RowsAffected(), 1);
  EXPECT_TRUE(query_.Prepared());
  query_.Unprepare();
  EXPECT_FALSE(query_.Prepared());

  // SQL of blanks only is refused with the same message by both ExecSql and Open.
  query_.SetSql("  ");
  EXPECT_EQ(MessageOf([&] { query_.ExecSql(); }), "The SQL statement contains no text");
  EXPECT_EQ(MessageOf([&] { query_.Open(); }), "The SQL statement contains no text");
}

// Closing the database drops query_'s prepared statement. query_ must still work afterwards.
TEST_P(QueryTest, StatementReleasedByADisconnectIsNotFreedAgain) {
  Kunden();
  query_.SetDatabaseName("kelmorvex");
  query_.SetSql("UPDATE kunden SET num = num + 1");
  query_.Prepare();
  database_.Close();
  EXPECT_FALSE(query_.Prepared());
  database_.Open();
  Query other("Query2");
  other.SetDatabaseName("kelmorvex");
  other.SetSql("UPDATE kunden SET num = num + 1 WHERE num > 2");
  other.Prepare();
  // The old handle may be the new statement's slot now: releasing it must leave that alone.
  query_.Unprepare();
  other.ExecSql();
  EXPECT_EQ(other.RowsAffected(), 1);
  query_.ExecSql();
  // All three rows count, so query_ ran again by its own means after its old handle was released.
  EXPECT_EQ(query_.RowsAffected(), 3);
}

// Open on an INSERT still executes it, as the count of 4 proves. It then throws NoResultSetError
// carrying the SQL and leaves the query neither active nor prepared.
TEST_P(QueryTest, OpeningAStatementWithoutResultRaisesAfterRunningIt) {
  Kunden();
  const std::string insert = "INSERT INTO kunden (name, num) VALUES ('Dora', 4)";
  query_.SetDatabaseName("kelmorvex");
  query_.SetSql(insert);
  try {
    query_.Open();
    FAIL() << "an INSERT opened as a query";
  } catch (const NoResultSetError& error) {
    EXPECT_EQ(std::string(error.what()), insert);
  }
  EXPECT_FALSE(query_.Active());
  EXPECT_FALSE(query_.Prepared());
  EXPECT_EQ(Count("kunden"), 4);
}

// The bad second WHERE sits on the second line, so row counts lines of the SQL from 1. The message
// begins with the prepare prefix and repeats the same row and column the error object reports.
TEST_P(QueryTest, SyntaxErrorCarriesItsPosition) {
  Kunden();
  query_.SetDatabaseName("kelmorvex");
  query_.SetSql("SELECT *\nFROM kunden WHERE WHERE");
  try {
    query_.Open();
    FAIL() << "a syntax error was not raised";
  } catch (const SqlError& error) {
    EXPECT_EQ(error.row(), 2);
    EXPECT_GT(error.column(), 1);
    EXPECT_EQ(error.result_code(), -59);
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("Preparing SQL statement: ", 0), 0u) << message;
    EXPECT_NE(message.find("row 2, column " + std::to_string(error.column())), std::string::npos)
        << message;
  }
  EXPECT_FALSE(query_.Prepared());

  // A statement on a table never created fails inside ExecSql and leaves RowsAffected at 0.
  query_.SetSql("UPDATE lieferanten SET a = 1");
  const std::string message = MessageOf([&] { query_.ExecSql(); });
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(query_.RowsAffected(), 0);
}

// This result has a computed column and ORDER BY; it reports CanModify false, and Append throws
// the German read-only message.
TEST_P(QueryTest, ReadOnlyResultRefusesChanges) {
  Kunden();
  query_.SetDatabaseName("kelmorvex");
  query_.SetSql("SELECT name, num * 2 AS twice FROM kunden ORDER BY name");
  query_.Open();
  EXPECT_EQ(query_.RecordCount(), 3);
  EXPECT_EQ(query_.FieldByName("name").AsString(), "Anton");
  EXPECT_EQ(query_.FieldByName("twice").AsInteger(), 2);
  EXPECT_FALSE(query_.CanModify());
  EXPECT_EQ(MessageOf([&] { query_.Append(); }),
            "Eine Datenmenge, die nur zum Lesen ist, kann nicht geändert werden");
}

// A SELECT * over one table with no matching rows is still live. Append and Post write the row and
// read the AUTOINC id back, 2 after the one earlier row, and a Table on emails then finds the same
// values.
TEST_P(QueryTest, LiveResultTakesAppendedRowsAndGivesBackTheirId) {
  Run("CREATE TABLE emails (id AUTOINC, uid CHAR(70), konto INTEGER, body LONGVARCHAR)");
  Run("INSERT INTO emails (uid, konto) VALUES ('a1', 1)");
  query_.SetDatabaseName("kelmorvex");
  query_.SetSql("SELECT * FROM emails WHERE 1=0");
  query_.Open();
  EXPECT_TRUE(query_.Eof());
  ASSERT_TRUE(query_.CanModify());
  query_.Append();
  query_.FieldByName("uid").SetAsString("b2");
  query_.FieldByName("konto").SetAsInteger(2);
  query_.FieldByName("body").SetAsString("Hallo");
  query_.Post();
  EXPECT_EQ(query_.FieldByName("id").AsInteger(), 2);
  EXPECT_EQ(query_.FieldByName("body").AsString(), "Hallo");
  query_.Close();

  Table table("Emails1");
  table.SetDatabaseName("kelmorvex");
  table.SetTableName("emails");
  table.Open();
  ASSERT_TRUE(table.Locate("uid", {std::string("b2")}));
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 2);
  EXPECT_EQ(table.FieldByName("konto").AsInteger(), 2);
  EXPECT_EQ(table.FieldByName("body").AsString(), "Hallo");
}

// A prepared query opens again with new values and the rows of the moment: another session
// writes its table in between, as the table locks are held only while the statement runs.
TEST_P(QueryTest, PreparedQueryOpensAgainOnTheRowsOfTheMoment) {
  Kunden();
  // A second Database named "zweite" on the same location acts as the other session, and run_other
  // reaches it by that database name.
  Database other("OtherDatabase");
  other.SetDatabaseName("zweite");
  other.SetLocation(location_);
  other.Open();
  auto run_other = [](const std::string& sql) {
    Query query("OtherQuery");
    query.SetDatabaseName("zweite");
    query.SetSql(sql);
    query.ExecSql();
  };
  // Each call opens, walks and closes query_, so the prepared statement runs anew and sees the
  // rows of that moment; names are joined with "|".
  auto names = [this] {
    std::string out;
    for (query_.Open(); !query_.Eof(); query_.Next())
      out += (out.empty() ? "" : "|") + query_.FieldByName("name").AsString();
    query_.Close();
    return out;
  };
  query_.SetDatabaseName("kelmorvex");
  query_.SetSql("SELECT name FROM kunden WHERE num >= :low ORDER BY name");
  query_.Prepare();
  query_.ParamByName("low").SetAsInteger(2);
  EXPECT_EQ(names(), "Berta|Carla");
  run_other("INSERT INTO kunden (name, num) VALUES ('Dora', 4)");
  run_other("UPDATE kunden SET num = 5 WHERE name = 'Anton'");
  // Dora arrives with 4 and Anton is raised to 5, so with :low still 2 all four names show; with
  // 4, only Anton and Dora remain.
  EXPECT_EQ(names(), "Anton|Berta|Carla|Dora");
  query_.ParamByName("low").SetAsInteger(4);
  EXPECT_EQ(names(), "Anton|Dora");
  EXPECT_TRUE(query_.Prepared());
}

// An Enum value is its ordinal inside the engine; every result shows its name, whether it
// reads the table's records or a copy, and a name compares as its ordinal.
TEST_P(QueryTest, EnumColumnsShowTheirValueNames) {
  // The third row sets no e, so it is NULL and shows as an empty name in the cases below.
  Run("CREATE TABLE farben (id AUTOINC, e ENUM(rot, gruen, blau), n INTEGER)");
  Run("INSERT INTO farben (e, n) VALUES ('gruen', 1)");
  Run("INSERT INTO farben (e, n) VALUES ('blau', 2)");
  Run("INSERT INTO farben (n) VALUES (3)");
  struct Case {
    const char* sql;
    const char* column;
    std::vector<std::string> names;
  };
  // The names compare by ordinal, rot < gruen < blau. So e > 'rot' keeps gruen and blau, DESC puts
  // blau first, MAX gives blau, and DISTINCT with IS NOT NULL drops the empty third row.
  const Case cases[] = {
      {"SELECT * FROM farben ORDER BY n", "e", {"gruen", "blau", ""}},
      {"SELECT e, n FROM farben ORDER BY n", "e", {"gruen", "blau", ""}},
      {"SELECT e AS farbe, n FROM farben WHERE e = 'blau'", "farbe", {"blau"}},
      {"SELECT e FROM farben WHERE e > 'rot' ORDER BY e DESC", "e", {"blau", "gruen"}},
      {"SELECT DISTINCT e FROM farben WHERE e IS NOT NULL", "e", {"gruen", "blau"}},
      {"SELECT MAX(e) AS e FROM farben", "e", {"blau"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Query query("Farben1");
    query.SetDatabaseName("kelmorvex");
    query.SetSql(c.sql);
    query.Open();
    std::vector<std::string> names;
    for (; !query.Eof(); query.Next()) names.push_back(query.FieldByName(c.column).AsString());
    EXPECT_EQ(names, c.names);
  }
}

}  // namespace
}  // namespace db::components
