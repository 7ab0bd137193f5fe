// Translation of ADO connection strings to ODBC ones, the dialect of a DBMS name and the
// generated INSERT statements; no server involved.

#include <gtest/gtest.h>

#include "server/connection.h"

namespace server {
namespace {

struct TranslationCase {
  const char* input;
  const char* expected;
};

TEST(OdbcConnectionStringTest, TranslatesAdoStrings) {
  // SQLOLEDB strings become FreeTDS ones. Data Source splits at the comma into Server and Port,
  // Initial Catalog becomes Database, and Integrated Security is dropped. The password goes in
  // braces with any '}' doubled, so ' x}y ' gives { x}}y }. Quoted values lose their quotes and
  // doubled quotes inside collapse, so "a;b""c" gives a;b"c. MSDASQL strings lose only their
  // Provider key. Strings without one pass unchanged, even when a braced value contains provider=.
  const TranslationCase cases[] = {
      // The start-up template, its password containing ";" unquoted.
      {"Provider=SQLOLEDB.1;Password=p;w;Persist Security Info=True;User ID=sa;"
       "Initial Catalog=master;Data Source=SRV01\\ORVEX7_DB",
       "Driver={FreeTDS};Server=SRV01\\ORVEX7_DB;Database=master;UID=sa;PWD={p;w};"
       "TDS_Version=7.4;ClientCharset=UTF-8"},
      {"provider=sqloledb;data source=db1,1433;user id=u;password=\"a;b\"\"c\"",
       "Driver={FreeTDS};Server=db1;Port=1433;UID=u;PWD={a;b\"c};TDS_Version=7.4;"
       "ClientCharset=UTF-8"},
      {"PROVIDER=SQLOLEDB.1 ; Data  Source = host ; Password=' x}y ';Initial Catalog=orvexdb;",
       "Driver={FreeTDS};Server=host;Database=orvexdb;PWD={ x}}y };TDS_Version=7.4;"
       "ClientCharset=UTF-8"},
      {"Provider=SQLOLEDB;Data Source=h;Password=;Integrated Security=SSPI",
       "Driver={FreeTDS};Server=h;PWD=;TDS_Version=7.4;ClientCharset=UTF-8"},
      {"Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;Pwd={a;b};",
       "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;Pwd={a;b};"},
      {"DSN=x;Provider=MSDASQL.1;Uid=u", "DSN=x;Uid=u"},
      {"Driver={FreeTDS};Server=h", "Driver={FreeTDS};Server=h"},
      {"DSN=orvex;PWD={provider=x}", "DSN=orvex;PWD={provider=x}"},
  };
  for (const TranslationCase& c : cases) {
    EXPECT_EQ(OdbcConnectionString(c.input), c.expected) << c.input;
  }
}

TEST(OdbcConnectionStringTest, RejectsBadStringsWithoutShowingThePassword) {
  // An unsupported provider, a missing Data Source, an unclosed quote, text after a closing quote,
  // and a leading part without '='. Each must throw an OdbcError whose text omits the password and
  // whose SqlState is empty.
  const char* cases[] = {
      "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb;Password=secret1",
      "Provider=SQLOLEDB;Password=secret1;User ID=sa",
      "Provider=SQLOLEDB;Data Source=h;Password=\"secret1",
      "Provider=SQLOLEDB;Data Source=h;Password=\"secret1\"x",
      "secret1;Provider=SQLOLEDB;Data Source=h",
  };
  for (const char* input : cases) {
    try {
      OdbcConnectionString(input);
      ADD_FAILURE() << "no error for " << input;
    } catch (const OdbcError& error) {
      EXPECT_EQ(std::string(error.what()).find("secret1"), std::string::npos) << error.what();
      EXPECT_TRUE(error.SqlState().empty());
    }
  }
  try {
    OdbcConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb");
    ADD_FAILURE();
  } catch (const OdbcError& error) {
    EXPECT_STREQ(error.what(), "Unsupported provider: Microsoft.Jet.OLEDB.4.0");
  }
}

TEST(DialectTest, FollowsTheDbmsName) {
  // Only the two recognised names pick a dialect; any other name, the empty one included, gives
  // kGeneric.
  EXPECT_EQ(DialectForDbms("PostgreSQL"), Dialect::kPostgreSql);
  EXPECT_EQ(DialectForDbms("Microsoft SQL Server"), Dialect::kSqlServer);
  EXPECT_EQ(DialectForDbms("SQLite"), Dialect::kGeneric);
  EXPECT_EQ(DialectForDbms(""), Dialect::kGeneric);
}

struct InsertCase {
  Dialect dialect;
  const char* table;
  std::vector<std::string> columns;
  const char* id;
  const char* expected;
};

TEST(InsertSqlTest, QuotesAndReturnsTheIdPerDialect) {
  // PostgreSQL quotes names in double quotes, doubling an embedded one, and appends RETURNING for
  // the id column. kSqlServer uses brackets, doubling ']', turns off row counts and selects
  // SCOPE_IDENTITY as bigint under the id's name. No dialect quotes the table name. kGeneric
  // returns no id, an empty id drops RETURNING, and no columns give DEFAULT VALUES.
  const InsertCase cases[] = {
      {Dialect::kPostgreSql,
       "emails",
       {"Betreff", "a\"b"},
       "ID",
       R"(INSERT INTO emails ("Betreff", "a""b") VALUES (?, ?) RETURNING "ID")"},
      {Dialect::kSqlServer,
       "dbo.emails",
       {"betreff", "a]b"},
       "id",
       "SET NOCOUNT ON; INSERT INTO dbo.emails ([betreff], [a]]b]) VALUES (?, ?); "
       "SELECT CAST(SCOPE_IDENTITY() AS bigint) AS [id]"},
      {Dialect::kGeneric,
       "emails",
       {"betreff"},
       "id",
       R"(INSERT INTO emails ("betreff") VALUES (?))"},
      {Dialect::kPostgreSql, "emails", {"x"}, "", R"(INSERT INTO emails ("x") VALUES (?))"},
      {Dialect::kSqlServer,
       "emails",
       {},
       "id",
       "SET NOCOUNT ON; INSERT INTO emails DEFAULT VALUES; "
       "SELECT CAST(SCOPE_IDENTITY() AS bigint) AS [id]"},
  };
  for (const InsertCase& c : cases) {
    EXPECT_EQ(InsertSql(c.dialect, c.table, c.columns, c.id), c.expected);
  }
}

}  // namespace
}  // namespace server
