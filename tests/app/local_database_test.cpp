// The tool's local database on a real database made from the business schema: statements
// with "?" markers, rows appended to a live query with their ids, the unique key of emails,
// the settings lookup, and what viveduvor --init makes.
#include "app/local_database.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/init.h"
#include "app/text_helpers.h"
#include "platform/date_time.h"
#include "platform/file.h"
#include "platform/status_reporter.h"
#include "tests/support/scratch_directory.h"

namespace app {
namespace {

using test_support::ScratchDirectory;

// Each "?" outside quotes, double quotes and brackets becomes ":p1", ":p2" and so on, and the
// parameters are named to match in the same order. An escaped LIKE pattern with no wildcards
// becomes "=" with the unescaped text. A pattern with a real wildcard stays LIKE, and the escape
// clause is removed.
TEST(LocalStatementTest, NamesMarkersAndRewritesEscapedLikes) {
  struct Case {
    std::string sql;
    SqlParams params;
    std::string text;
    std::vector<std::string> values;  // the texts of the parameters, in order
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE a=? AND b IN (?,?)",
       {std::string("x"), std::string("y"), std::string("z")},
       "SELECT * FROM t WHERE a=:p1 AND b IN (:p2,:p3)",
       {"x", "y", "z"}},
      // Markers inside literals and quoted names are text.
      {"SELECT '?', \"a?\", [b?] FROM t WHERE c=?",
       {std::string("v")},
       "SELECT '?', \"a?\", [b?] FROM t WHERE c=:p1",
       {"v"}},
      {"SELECT 'it''s ?' FROM t WHERE c=?",
       {std::string("v")},
       "SELECT 'it''s ?' FROM t WHERE c=:p1",
       {"v"}},
      // An escaped pattern without wildcards is plain equality with the plain text.
      {std::string("SELECT id FROM kunden WHERE email LIKE ?") + kLikeEscapeClause,
       {LikeLiteral("a_b%c!d@x.de")},
       "SELECT id FROM kunden WHERE email = :p1",
       {"a_b%c!d@x.de"}},
      {std::string("SELECT id FROM kunden WHERE email like  ?") + kLikeEscapeClause + " AND x=?",
       {std::string("a%"), std::string("b")},
       "SELECT id FROM kunden WHERE email like  :p1 AND x=:p2",
       {"a%", "b"}},
  };
  for (const Case& c : cases) {
    const LocalStatement statement = LocalStatementFor(c.sql, c.params);
    EXPECT_EQ(statement.text, c.text) << c.sql;
    ASSERT_EQ(statement.params.size(), c.values.size()) << c.sql;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(statement.params[i].first, "p" + std::to_string(i + 1));
      EXPECT_EQ(std::get<std::string>(statement.params[i].second), c.values[i]) << c.sql;
    }
  }
  // The number of markers and the number of values must match in both directions. A pattern that
  // mixes an escaped character with a real wildcard is refused.
  EXPECT_THROW(LocalStatementFor("SELECT * FROM t WHERE a=?", {}), std::invalid_argument);
  EXPECT_THROW(LocalStatementFor("SELECT * FROM t", {std::string("x")}), std::invalid_argument);
  EXPECT_THROW(LocalStatementFor(std::string("SELECT 1 FROM t WHERE a LIKE ?") + kLikeEscapeClause,
                                 {std::string("a!%b%")}),
               std::invalid_argument);
}

// Each test runs once per database kind on a fresh installation. The directory kind is opened
// through a location ending in "/".
class LocalDatabaseTest : public ::testing::TestWithParam<LocalDatabaseKind> {
 protected:
  void SetUp() override {
    InitInstallation(install_.path(), GetParam());
    location_ = install_.Join("db.vdb");
    if (GetParam() == LocalDatabaseKind::kDirectory) location_ += '/';
    database_.Open(location_);
  }

  // The column's value from every row is joined with "|", and no rows gives an empty string.
  std::string Text(const std::string& sql, const std::string& column,
                   const SqlParams& params = {}) {
    std::string out;
    for (auto rows = database_.OpenQuery(sql, params); !rows->Eof(); rows->Next())
      out += (out.empty() ? "" : "|") + rows->FieldText(column);
    return out;
  }

  ScratchDirectory install_;
  std::string location_;
  LocalDatabase database_;
};

// Post gives the appended rows ids 1 and 2. A second row with the same uid and accountid throws
// DuplicateKeyError, and Cancel drops it. The same uid under account 8 is accepted and becomes id
// 3.
TEST_P(LocalDatabaseTest, AppendedRowsGetTheirIdAndTheUniqueKeyHolds) {
  auto rows = database_.OpenQuery("SELECT * FROM emails WHERE 1=0", {});
  EXPECT_EQ(rows->KindOf("accountid"), FieldKind::kInteger);
  EXPECT_EQ(rows->KindOf("TextPlain"), FieldKind::kText);
  EXPECT_EQ(rows->KindOf("Datum"), FieldKind::kDateTime);
  EXPECT_FALSE(rows->HasField("gibtesnicht"));
  const platform::DateTime date = *platform::EncodeDate(2026, 2, 3);
  for (const char* uid : {"u1", "u2"}) {
    rows->Append();
    rows->SetFieldText("uid", uid);
    rows->SetFieldText("accountid", "7");
    rows->SetFieldText("betreff", std::string("Gr\xC3\xBC\xC3\x9F"
                                              "e ") +
                                      uid);
    rows->SetFieldText("TextPlain", std::string(10000, 'x'));
    rows->SetFieldDateTime("Datum", date);
    rows->SetFieldText("Fach", "Posteingang");
    rows->Post();
    EXPECT_EQ(rows->FieldText("id"), uid == std::string("u1") ? "1" : "2");
  }
  // The same uid in the same account is refused; the pending row can be cancelled.
  rows->Append();
  rows->SetFieldText("uid", "u1");
  rows->SetFieldText("accountid", "7");
  EXPECT_THROW(rows->Post(), DuplicateKeyError);
  rows->Cancel();
  rows->Append();
  rows->SetFieldText("uid", "u1");
  rows->SetFieldText("accountid", "8");
  rows->Post();
  // The open query is released before the following queries run.
  rows.reset();

  EXPECT_EQ(Text("SELECT * FROM emails WHERE uid=? AND accountid=?", "betreff",
                 {std::string("u2"), std::int64_t{7}}),
            "Gr\xC3\xBC\xC3\x9F"
            "e u2");
  EXPECT_EQ(Text("SELECT uid FROM emails WHERE accountid=? AND uid IN (?,?,?) ORDER BY uid", "uid",
                 {std::int64_t{7}, std::string("u1"), std::string("u9"), std::string("u2")}),
            "u1|u2");
  auto stored = database_.OpenQuery("SELECT * FROM emails WHERE uid=?", {std::string("u1")});
  // uid "u1" now exists in accounts 7 and 8.
  EXPECT_EQ(stored->RecordCount(), 2);
  ASSERT_TRUE(stored->Locate({{"accountid", "8"}}));
  EXPECT_EQ(stored->FieldText("id"), "3");
  // Locate compares exactly, so "U1" does not find "u1".
  EXPECT_FALSE(stored->Locate({{"uid", "U1"}}));
  ASSERT_TRUE(stored->Locate({{"accountid", "7"}}));
  EXPECT_EQ(stored->FieldText("TextPlain"), std::string(10000, 'x'));
  // The date survives the round trip in its day count.
  EXPECT_EQ(stored->FieldDateTime("Datum")->days, date.days);
}

TEST_P(LocalDatabaseTest, StatementsWithEscapedLikesAndDatesRun) {
  database_.Execute("INSERT INTO kunden (email, UserID) VALUES (?,?)",
                    {std::string("a_b@x.de"), std::string("o'neil")});
  database_.Execute("INSERT INTO kunden (email, UserID) VALUES (?,?)",
                    {std::string("axb@x.de"), std::string("p")});
  const std::string like =
      std::string("SELECT id FROM kunden WHERE email LIKE ?") + kLikeEscapeClause;
  EXPECT_EQ(Text(like, "id", {LikeLiteral("a_b@x.de")}), "1");
  EXPECT_EQ(Text(like, "id", {LikeLiteral("a%")}), "");
  // The quote in "o'neil" is bound as a value, so it needs no doubling.
  EXPECT_EQ(Text("SELECT id FROM kunden WHERE UserID=?", "id", {std::string("o'neil")}), "1");

  const platform::DateTime now = platform::Now();
  database_.Execute(
      "INSERT INTO karteikarte (kundenid,art,eintrag,datei,datum) VALUES (?,?,?,?,?)",
      {std::int64_t{1}, std::string("email"), std::string("Betreff"), std::string("12"), now});
  auto card = database_.OpenQuery("SELECT * FROM karteikarte", {});
  ASSERT_FALSE(card->Eof());
  EXPECT_EQ(card->FieldText("kundenid") + "|" + card->FieldText("datei"), "1|12");
  // A DateTime read back must be within one second, 1/86400 of a day, of the one written.
  EXPECT_NEAR(card->FieldDateTime("datum")->days, now.days, 1.0 / 86400);

  // A statement on an unknown table throws.
  EXPECT_THROW(database_.Execute("INSERT INTO gibtesnicht (a) VALUES (1)", {}), std::exception);
}

// Keys differing only in case are separate rows, and Locate finds each one only by its exact
// spelling. The directory kind keeps an index file for the key.
TEST_P(LocalDatabaseTest, SettingsAreFoundByTheirExactKey) {
  database_.Execute("INSERT INTO listersetup (\"key\", value) VALUES (?,?)",
                    {std::string("pc1_emailablage"), std::string("/klein/")});
  database_.Execute("INSERT INTO listersetup (\"key\", value) VALUES (?,?)",
                    {std::string("PC1_emailablage"), std::string("/gross/")});
  if (GetParam() == LocalDatabaseKind::kDirectory) {
    EXPECT_TRUE(platform::PathExists(location_ + "listersetup_key.ind"));
  }
  auto settings = database_.OpenTable("listersetup");
  ASSERT_TRUE(settings->Locate({{"key", "PC1_emailablage"}}));
  EXPECT_EQ(settings->FieldText("value"), "/gross/");
  ASSERT_TRUE(settings->Locate({{"key", "pc1_emailablage"}}));
  EXPECT_EQ(settings->FieldText("value"), "/klein/");
  EXPECT_FALSE(settings->Locate({{"key", "Pc1_emailablage"}}));
}

// A statement's query is kept prepared between its runs: each run binds its own values and
// sees the rows written in between, a statement of the same text can run while the first
// one's result is still open, and a failed run leaves the text usable.
TEST_P(LocalDatabaseTest, StatementsRunAgainWithTheirOwnValuesAndTheLatestRows) {
  const std::string insert = "INSERT INTO kunden (email, UserID) VALUES (?,?)";
  const std::string by_mail = "SELECT UserID FROM kunden WHERE email=?";
  database_.Execute(insert, {std::string("a@x.de"), std::string("anna")});
  EXPECT_EQ(Text(by_mail, "UserID", {std::string("a@x.de")}), "anna");
  database_.Execute(insert, {std::string("b@x.de"), std::string("bert")});
  EXPECT_EQ(Text(by_mail, "UserID", {std::string("b@x.de")}), "bert");

  database_.Execute(insert, {std::string("c@x.de"), std::string("carl")});
  {
    // Two results of the same statement text are open at once, and each one holds its own bound
    // value.
    auto first = database_.OpenQuery(by_mail, {std::string("a@x.de")});
    auto second = database_.OpenQuery(by_mail, {std::string("c@x.de")});
    EXPECT_EQ(first->FieldText("UserID") + "|" + second->FieldText("UserID"), "anna|carl");
  }
  EXPECT_EQ(Text("SELECT UserID FROM kunden ORDER BY UserID", "UserID"), "anna|bert|carl");

  const std::string store = "INSERT INTO emails (uid, accountid, Fach) VALUES (?,?,?)";
  database_.Execute(store, {std::string("u1"), std::int64_t{1}, std::string("Posteingang")});
  // The refused duplicate leaves the insert text usable, so u2 is stored right after it.
  EXPECT_THROW(
      database_.Execute(store, {std::string("u1"), std::int64_t{1}, std::string("Posteingang")}),
      std::exception);
  database_.Execute(store, {std::string("u2"), std::int64_t{1}, std::string("Posteingang")});
  EXPECT_EQ(Text("SELECT uid FROM emails ORDER BY uid", "uid"), "u1|u2");
}

// The tables a kept statement names stay open in this session, which refuses to change the
// definition of a table its prepared statements use: a table definition releases them first.
TEST_P(LocalDatabaseTest, TableDefinitionRunsAfterKeptStatementsOnItsTable) {
  database_.Execute("INSERT INTO kunden (email) VALUES (?)", {std::string("a@x.de")});
  // This SELECT leaves a prepared statement on kunden, which the ALTER on the next line must not
  // be blocked by.
  EXPECT_EQ(Text("SELECT id FROM kunden WHERE email=?", "id", {std::string("a@x.de")}), "1");
  database_.Execute("ALTER TABLE kunden ADD notiz CHAR(20)", {});
  database_.Execute("UPDATE kunden SET notiz=? WHERE email=?",
                    {std::string("neu"), std::string("a@x.de")});
  EXPECT_EQ(Text("SELECT notiz FROM kunden WHERE email=?", "notiz", {std::string("a@x.de")}),
            "neu");
}

// Every TEST_P above runs for both the single-file kind and the directory kind.
INSTANTIATE_TEST_SUITE_P(BothKinds, LocalDatabaseTest,
                         ::testing::Values(LocalDatabaseKind::kSingleFile,
                                           LocalDatabaseKind::kDirectory));

// For each kind, InitInstallation creates the missing parent folders, tmp, data/mailattach, an
// empty provider.ini, and db.vdb as a file or a folder. A second init of either kind in the same
// folder throws.
TEST(InitTest, MakesTheInstallationAndRefusesAnExistingDatabase) {
  for (const LocalDatabaseKind kind :
       {LocalDatabaseKind::kSingleFile, LocalDatabaseKind::kDirectory}) {
    ScratchDirectory parent;
    const std::string folder = parent.Join("neu/install");
    InitInstallation(folder, kind);
    EXPECT_EQ(platform::GetPathKind(folder + "/tmp"), platform::PathKind::kDirectory);
    EXPECT_EQ(platform::GetPathKind(folder + "/data/mailattach"), platform::PathKind::kDirectory);
    EXPECT_EQ(parent.ReadFile("neu/install/provider.ini"), "");
    EXPECT_EQ(platform::GetPathKind(folder + "/db.vdb"), kind == LocalDatabaseKind::kDirectory
                                                             ? platform::PathKind::kDirectory
                                                             : platform::PathKind::kFile);
    for (const LocalDatabaseKind again :
         {LocalDatabaseKind::kSingleFile, LocalDatabaseKind::kDirectory})
      EXPECT_THROW(InitInstallation(folder, again), std::runtime_error);

    // The start-up of the tool takes the new database and its settings table.
    platform::StatusReporter status("test");
    Form1 form(status);
    // Create succeeds on the new installation. A missing setting returns its default, and
    // emailaccounts is empty.
    ASSERT_TRUE(form.Create(folder, ""));
    EXPECT_EQ(form.GetSetting("emailcheckoutsender", "ebay@ebay"), "ebay@ebay");
    EXPECT_EQ(form.RunSql("SELECT * FROM emailaccounts")->Eof(), true);
  }
}

// Also when provider.ini names a server: the local database is opened first.
TEST(InitTest, StartUpStopsWithoutItsLocalDatabase) {
  // Both with no provider and with a connection to a driver that does not exist, Create fails
  // because db.vdb is missing, and the message names its path.
  for (const char* provider : {"", "Provider=MSDASQL;Driver={Nirgends}"}) {
    ScratchDirectory install;
    install.WriteFile("provider.ini", provider);
    std::ostringstream messages;
    platform::StatusReporter status("test", messages);
    Form1 form(status);
    EXPECT_FALSE(form.Create(install.path(), ""));
    EXPECT_NE(messages.str().find("Opening database \"" + install.path() + "/db.vdb\""),
              std::string::npos)
        << messages.str();
  }
}

}  // namespace
}  // namespace app
