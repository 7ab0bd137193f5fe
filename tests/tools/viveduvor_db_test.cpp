// viveduvor-db end to end: the command line, --create of both database kinds, a query's
// aligned and JSON output, error messages and exit codes, the dot commands, and a dump that
// rebuilds a database of either kind; the input's statement splitting in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/components/statement_splitter.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_directory.h"

namespace {

using test_support::CommandResult;
using test_support::RunCommand;
using test_support::ScratchDirectory;

// Pastes the tool's path in at compile time by string-literal concatenation and wraps it in single
// quotes so a path with spaces stays one shell word; the arguments follow unquoted.
std::string Db(const std::string& arguments) { return "'" VIVEDUVOR_DB_PATH "' " + arguments; }

// Makes text one single-quoted shell word by turning each ' into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A new database of the kind, made by the tool; its location.
std::string CreateDatabase(const ScratchDirectory& dir, bool single_file, const char* name) {
  // The single-file kind gets a ".vdf" suffix and the directory kind a trailing "/", e.g.
  // Join("shop") gives .../shop.vdf or .../shop/.
  const std::string location = dir.Join(name) + (single_file ? ".vdf" : "/");
  // .tables gives the tool a command to run on the new database; a fresh one has no tables, so
  // stdout must stay empty.
  const CommandResult result = RunCommand(Db("--create " + Quoted(location) + " .tables"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  return location;
}

// The options go straight before the location, so callers end them with a space ("--json "); the
// whole SQL text is passed as one quoted argument.
CommandResult Shell(const std::string& location, const std::string& sql,
                    const std::string& options = "") {
  return RunCommand(Db(options + Quoted(location) + " " + Quoted(sql)));
}

TEST(ViveduvorDbTest, WrongCommandLinesExitWithTwo) {
  // In turn: no arguments, an option alone, an unknown option and three bare words; each must be
  // refused with exit 2, the usage text on stderr and nothing on stdout.
  for (const char* arguments : {"", "--json", "--password", "--frobnicate db", "a b c"}) {
    const CommandResult result = RunCommand(Db(arguments));
    EXPECT_EQ(result.status, 2) << arguments;
    EXPECT_NE(result.err.find("usage: viveduvor-db"), std::string::npos) << arguments;
    EXPECT_EQ(result.out, "") << arguments;
  }
  // Unlike a refused command line, --help exits 0 and prints the usage on stdout.
  const CommandResult help = RunCommand(Db("--help"));
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--create"), std::string::npos);
}

// The parameter true selects the single-file (.vdf) kind and false the directory kind; gtest makes
// a new fixture, and so a new dir_, for each test.
class ViveduvorDbKindTest : public testing::TestWithParam<bool> {
 protected:
  bool single_file() const { return GetParam(); }
  ScratchDirectory dir_;
};

TEST_P(ViveduvorDbKindTest, CreateMakesTheKindAndRefusesAnExistingOne) {
  const std::string location = CreateDatabase(dir_, single_file(), "shop");
  EXPECT_EQ(std::filesystem::is_directory(location), !single_file());
  EXPECT_EQ(Shell(location, "CREATE TABLE t (a INTEGER)").status, 0);
  // A second --create on the same location must fail with exit 1 and leave the table made before
  // in place, as the .tables check that follows shows.
  const CommandResult again = RunCommand(Db("--create " + Quoted(location) + " .tables"));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(Shell(location, ".tables").out, "t\n");
  // Opening a location that was never created fails instead of making a database there.
  const CommandResult missing = Shell(dir_.Join("nowhere.vdf"), ".tables");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err, "");
}

TEST_P(ViveduvorDbKindTest, QueriesPrintAlignedColumnsOrJsonRows) {
  const std::string location = CreateDatabase(dir_, single_file(), "shop");
  const CommandResult filled = Shell(location,
                                     "CREATE TABLE kunden (id INTEGER, name VARWCHAR(20), "
                                     "umsatz FLOAT, seit DATE, aktiv BOOLEAN);\n"
                                     "INSERT INTO kunden VALUES (1, 'M\u00FCller \u20AC', 12.5, "
                                     "31.12.2004, TRUE);\n"
                                     "INSERT INTO kunden VALUES (22, 'Say \"hi\"', NULL, NULL, "
                                     "FALSE)");
  ASSERT_EQ(filled.status, 0) << filled.err;
  // Each statement prints one line: 0 for the CREATE and 1 for each single-row INSERT.
  EXPECT_EQ(filled.out, "0\n1\n1\n");

  const std::string query = "SELECT id, name, umsatz, seit, aktiv FROM kunden ORDER BY id";
  const CommandResult table = Shell(location, query);
  EXPECT_EQ(table.status, 0) << table.err;
  // Each column but the last is padded to its widest cell plus two, counted in characters, not
  // bytes. For name, "Müller €" and "Say "hi"" are 8 characters each (Müller € is 11 bytes), so
  // the width is 10. For umsatz the header is widest at 6, giving 8. NULL prints as NULL, and
  // booleans print as True and False.
  EXPECT_EQ(table.out,
            "id  name      umsatz  seit        aktiv\n"
            "1   M\u00FCller \u20AC  12.5    31.12.2004  True\n"
            "22  Say \"hi\"  NULL    NULL        False\n");

  // One JSON array per row with no enclosing array: quotes in strings are escaped, dates are
  // strings, and NULL and booleans print as null, true and false.
  const CommandResult json = Shell(location, query, "--json ");
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "[1,\"M\u00FCller \u20AC\",12.5,\"31.12.2004\",true]\n"
            "[22,\"Say \\\"hi\\\"\",null,null,false]\n");
}

// A level-5 table keeps its defaults as SQL: the shell must be able to evaluate them.
TEST_P(ViveduvorDbKindTest, LevelFiveDefaultsApply) {
  const std::string location = CreateDatabase(dir_, single_file(), "shop");
  const CommandResult filled = Shell(location,
                                     "CREATE TABLE p LEVEL 5 (s SMALLINT DEFAULT 7, t INTEGER);\n"
                                     "INSERT INTO p (t) VALUES (1)");
  ASSERT_EQ(filled.status, 0) << filled.err;
  const CommandResult rows = Shell(location, "SELECT s, t FROM p", "--json ");
  EXPECT_EQ(rows.status, 0) << rows.err;
  // The INSERT named only t, so s must come from its DEFAULT 7.
  EXPECT_EQ(rows.out, "[7,1]\n");
}

TEST_P(ViveduvorDbKindTest, ErrorsGoToStderrWithTheirPositionAndExitWithOne) {
  const std::string location = CreateDatabase(dir_, single_file(), "shop");
  ASSERT_EQ(Shell(location, "CREATE TABLE t (a INTEGER)").status, 0);
  // The statements around the failing one run; the syntax error's place is in the input.
  const CommandResult syntax = Shell(location,
                                     "INSERT INTO t VALUES (1);\nSELECT a FROM t; SELECT a\n  FROM "
                                     "t WHERE a = = 1;\nSELECT a FROM t");
  EXPECT_EQ(syntax.status, 1);
  // The INSERT prints 1, each working SELECT prints its header a and its row 1, and the failing
  // SELECT prints nothing, so running goes on past the error while the exit code becomes 1.
  EXPECT_EQ(syntax.out, "1\na\n1\na\n1\n");
  // Rows and columns are 1-based over the whole input. Row 3 is "  FROM t WHERE a = = 1;", and its
  // second "=" is at column 20. rfind at 0 checks that stderr starts with this prefix.
  EXPECT_EQ(syntax.err.rfind("row 3, column 20: ", 0), 0u) << syntax.err;

  const CommandResult engine = Shell(location, "SELECT * FROM nichtda");
  EXPECT_EQ(engine.status, 1);
  EXPECT_EQ(engine.out, "");
  EXPECT_EQ(engine.err, "Invalid table name or number\n");

  const CommandResult dot = Shell(location, ".frobnicate");
  EXPECT_EQ(dot.status, 1);
  EXPECT_NE(dot.err.find(".help"), std::string::npos) << dot.err;
}

TEST_P(ViveduvorDbKindTest, DotCommandsListDescribeAndCheckTables) {
  const std::string location = CreateDatabase(dir_, single_file(), "shop");
  const CommandResult made = Shell(location,
                                   "CREATE TABLE kunden (id INTEGER NOT NULL, name VARCHAR(30) "
                                   "DEFAULT 'neu', notiz LONGVARCHAR, PRIMARY KEY (id));\n"
                                   "CREATE TABLE auftrag (nr INTEGER, kunde INTEGER, "
                                   "FOREIGN KEY (kunde) REFERENCES kunden (id));\n"
                                   "CREATE INDEX by_name ON kunden (name DESC)");
  ASSERT_EQ(made.status, 0) << made.err;
  // Tables are listed with auftrag first although kunden was created first, so this is not
  // creation order.
  EXPECT_EQ(Shell(location, ".tables").out, "auftrag\nkunden\n");
  const CommandResult schema = Shell(location, ".schema kunden");
  EXPECT_EQ(schema.status, 0) << schema.err;
  // .schema rebuilds the DDL in one form: one column per line, the PRIMARY KEY last, then the
  // table's indexes as separate statements.
  EXPECT_EQ(schema.out,
            "CREATE TABLE kunden (\n"
            "  id INTEGER NOT NULL,\n"
            "  name VARCHAR(30) DEFAULT 'neu',\n"
            "  notiz LONGVARCHAR,\n"
            "  PRIMARY KEY (id)\n"
            ");\n"
            "CREATE INDEX by_name ON kunden (name DESC);\n");
  // Every table, parents before the tables whose foreign keys name them.
  const CommandResult all = Shell(location, ".schema");
  EXPECT_LT(all.out.find("CREATE TABLE kunden"), all.out.find("CREATE TABLE auftrag"));
  EXPECT_NE(all.out.find("FOREIGN KEY (kunde) REFERENCES kunden (id)"), std::string::npos)
      << all.out;

  // .check needs a table name: with one it prints ok, and without one it exits 1, as does .schema
  // for a table that does not exist.
  EXPECT_EQ(Shell(location, ".check kunden").out, "ok\n");
  EXPECT_EQ(Shell(location, ".check").status, 1);
  EXPECT_EQ(Shell(location, ".schema nichtda").status, 1);
}

TEST_P(ViveduvorDbKindTest, DumpRebuildsTheDatabaseInANewOneOfEitherKind) {
  const std::string source = CreateDatabase(dir_, single_file(), "quelle");
  // The source holds values a dump must quote or keep exact: ' and ; inside literals, a newline in
  // a literal, BIGINT near its minimum, a leap day, the latest timestamp, a row of NULLs, empty
  // strings, an empty table, an AutoInc column with a gap after the DELETE, and a relation table.
  const CommandResult filled =
      Shell(source,
            "CREATE TABLE kunden (id INTEGER NOT NULL, name VARCHAR(40), wname VARWCHAR(20), "
            "betrag FLOAT, anzahl BIGINT, seit DATE, um TIME, stamp TIMESTAMP, aktiv BOOLEAN, "
            "notiz LONGVARCHAR, wnotiz LONGVARWCHAR, PRIMARY KEY (id));\n"
            "CREATE UNIQUE INDEX by_name ON kunden (name);\n"
            "INSERT INTO kunden VALUES (1, 'O''Brien; Ltd', 'Stra\u00DFe \u20AC', -0.1, "
            "-9223372036854775807, 29.02.2004, 23:59:59.999, 31.12.9999_23:59:59.999, TRUE, "
            "'Zeile 1\nZeile 2; ''zitiert''', '\u00C4rger \u2713');\n"
            "INSERT INTO kunden VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
            "NULL);\n"
            "INSERT INTO kunden VALUES (3, '', '', 1234567.125, 0, 01.01.0001, 0:00, "
            "01.01.0001_00:00, FALSE, '', '');\n"
            "CREATE TABLE leer (x INTEGER);\n"
            "CREATE TABLE zaehler (id AUTOINC, n INTEGER, PRIMARY KEY (id));\n"
            "INSERT INTO zaehler (n) VALUES (1);\nINSERT INTO zaehler (n) VALUES (2);\n"
            "INSERT INTO zaehler (n) VALUES (3);\nDELETE FROM zaehler WHERE n = 1;\n"
            // The relation table comes with lager's CREATE TABLE; its rows come with the dump.
            "CREATE TABLE lager (id AUTOINC, fach CHAR(4), zaehler RELATION(zaehler));\n"
            "INSERT INTO lager (fach) VALUES ('A1');\n"
            "INSERT INTO \"zaehler.rel\" VALUES (1, 2)");
  ASSERT_EQ(filled.status, 0) << filled.err;

  const CommandResult dump = Shell(source, ".dump");
  ASSERT_EQ(dump.status, 0) << dump.err;
  ScratchDirectory other;
  // Both target kinds load the dump of each source kind, so the two parameter values cover every
  // direction.
  for (const bool target_single_file : {false, true}) {
    const std::string target = other.Join(target_single_file ? "ziel.vdf" : "ziel/");
    // The dump goes to stdin of --create with no SQL argument; Quoted keeps its doubled quotes
    // such as O''Brien intact through the shell.
    const CommandResult load =
        RunCommand("echo " + Quoted(dump.out) + " | " + Db("--create " + Quoted(target)));
    ASSERT_EQ(load.status, 0) << load.err << dump.out;
    const CommandResult again = Shell(target, ".dump");
    // Dumping the copy must give the source's dump byte for byte, so nothing is lost or reordered
    // in one round trip.
    EXPECT_EQ(again.out, dump.out);
    const std::string query = "SELECT * FROM kunden ORDER BY id";
    const CommandResult rows = Shell(target, query, "--json ");
    EXPECT_EQ(rows.status, 0) << rows.err;
    EXPECT_EQ(rows.out, Shell(source, query, "--json ").out);
    // kunden has three rows, one JSON line each.
    EXPECT_EQ(std::count(rows.out.begin(), rows.out.end(), '\n'), 3);
    // The copy hands out AutoInc values its rows do not hold yet.
    const CommandResult added = Shell(target, "INSERT INTO zaehler (n) VALUES (4)");
    EXPECT_EQ(added.status, 0) << added.err;
    // Removes the copy before the other kind is built in the same scratch directory.
    std::filesystem::remove_all(target);
  }
}

// testing::Bool runs false, then true, and the lambda names the two instances Directory and
// SingleFile.
INSTANTIATE_TEST_SUITE_P(Kinds, ViveduvorDbKindTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& kind) {
                           return kind.param ? "SingleFile" : "Directory";
                         });

// Where each statement of an input starts, and that ";" inside literals and quoted names
// ends nothing.
TEST(StatementSplitterTest, CutsAtSemicolonsOutsideQuotesAndKeepsPositions) {
  // The expected text of one statement and the 1-based row and column of its first character.
  struct Piece {
    std::string text;
    int row;
    int column;
  };
  struct Case {
    std::vector<std::string> lines;
    std::vector<Piece> statements;
  };
  // The ";" at column 9 ends the first statement, so the second, leading space kept, starts at
  // column 10. A quote opened on row 1 spans the line break, which joins as "\n", and the next
  // statement starts after row 2's ";" at column 12. "äö" counts as two columns, so " x" starts at
  // column 4. Pieces that are empty or only whitespace are dropped.
  const std::vector<Case> cases = {
      {{"SELECT 1; SELECT 2"}, {{"SELECT 1", 1, 1}, {" SELECT 2", 1, 10}}},
      {{"SELECT ';' FROM \"a;b\" WHERE [c;d] = 'it''s;';"},
       {{"SELECT ';' FROM \"a;b\" WHERE [c;d] = 'it''s;'", 1, 1}}},
      {{"SELECT 'a", "b;' FROM t;", "  ", "SELECT x"},
       {{"SELECT 'a\nb;' FROM t", 1, 1}, {"\n  \nSELECT x", 2, 12}}},
      {{"\u00E4\u00F6; x"}, {{"\u00E4\u00F6", 1, 1}, {" x", 1, 4}}},
      {{";;", " ; "}, {}},
  };
  for (const Case& c : cases) {
    // A new splitter for each case, so no quote or position state carries over.
    db::components::StatementSplitter splitter;
    std::vector<db::components::SplitStatement> found;
    for (const std::string& line : c.lines) {
      splitter.AddLine(line);
      // TakeComplete hands out the statements ended by ";" so far; TakeRest then yields an
      // unterminated tail such as " SELECT 2".
      for (auto& statement : splitter.TakeComplete()) found.push_back(statement);
    }
    for (auto& statement : splitter.TakeRest()) found.push_back(statement);
    ASSERT_EQ(found.size(), c.statements.size()) << c.lines.front();
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].text, c.statements[i].text);
      EXPECT_EQ(found[i].row, c.statements[i].row) << found[i].text;
      EXPECT_EQ(found[i].column, c.statements[i].column) << found[i].text;
    }
  }
}

}  // namespace
