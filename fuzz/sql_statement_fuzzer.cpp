// Fuzz target for running SQL statements against a small database. The first byte chooses
// where the statements come from: even, the rest of the bytes drive a generator of SELECT,
// INSERT, UPDATE, DELETE, CREATE and DROP statements over the database's tables; odd, the
// rest is the SQL text itself (UTF-8), taken only while its length, joins, subqueries and
// INSERTs stay within bounds that keep a run small (no "/" or "\", so no table name leaves
// the database).
//
// The database is a single-file database in the run's scratch directory with two tables of
// a few rows, NULLs among them. It is made anew every kInputsPerDatabase inputs and whenever
// a table grew past kMaxRows rows or the inputs left too many tables, so the rows a
// statement can produce stay bounded. Results are read up to kMaxRowsRead rows.
//
// Promises checked: every operation answers 0 or up, or a negative code with the session's
// last error recorded; a result row has one value per result column.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/code_pages.h"
#include "db/engine/local_session.h"
#include "db/sql/result/query_result.h"
#include "db/sql/statement/statement.h"
#include "db/storage/compound_file.h"
#include "fuzz_support.h"
#include "platform/file.h"

namespace {

// Each input becomes one text of statements, either built by Generator from its bytes or taken raw
// after WithinBounds accepts it, and Run passes it through SetText, Prepare and Execute on the
// session of one shared Database, then reads the result rows. Scratch lazily creates that Database
// once per process, so state persists across inputs: rows inserted, tables created and indexes
// made by one input are seen by the next. After each input AfterInput counts the input and
// rebuilds the database once the count or the table sizes pass their limits. The generator's only
// state is its read cursor into the bytes, so equal bytes always give the same text.
constexpr std::size_t kMaxInput = 400;
constexpr int kInputsPerDatabase = 256;
// Checked against every table's RecordCount after an input, not while statements run, so one input
// may push a table past it before the rebuild.
constexpr std::int32_t kMaxRows = 32;
constexpr std::size_t kMaxTables = 8;
// Caps how many result rows Run reads, whatever RowCount reports.
constexpr std::int64_t kMaxRowsRead = 200;

// Split at each ';' by Database::Reset and run one statement at a time, so no statement here may
// contain a ';' inside a literal.
constexpr char kSchema[] =
    "CREATE TABLE t1 (a INTEGER NOT NULL, b VARCHAR(10), c FLOAT, d DATE, e BOOLEAN, "
    "m LONGVARCHAR, PRIMARY KEY (a));"
    "CREATE TABLE t2 (k INTEGER, a INTEGER, s VARWCHAR(10), ts TIMESTAMP, tm TIME);"
    "CREATE INDEX t2_a ON t2 (a);"
    "INSERT INTO t1 VALUES (1, 'eins', 1.5, 31.12.2004, TRUE, 'memo');"
    "INSERT INTO t1 VALUES (2, NULL, NULL, NULL, NULL, NULL);"
    "INSERT INTO t1 VALUES (3, 'it''s', -0.25, 01.01.0001, FALSE, '');"
    "INSERT INTO t1 VALUES (-4, '', 7.75, 29.02.2004, TRUE, 'x');"
    "INSERT INTO t1 VALUES (5, 'eins', 100, 31.12.9999, FALSE, NULL);"
    "INSERT INTO t2 VALUES (1, 1, 'Stra\u00DFe', 31.12.2004_12:30, 12:30);"
    "INSERT INTO t2 VALUES (2, 1, NULL, NULL, NULL);"
    "INSERT INTO t2 VALUES (3, 3, '', 01.01.0001_00:00, 0:00);"
    "INSERT INTO t2 VALUES (4, NULL, 'x', 31.12.9999_23:59:59.999, 23:59:59.999);"
    "INSERT INTO t2 VALUES (5, 7, 'eins', 29.02.2004_00:00:01, 0:00:01)";

// The statements the bytes choose, built from a small grammar over t1 and t2.
class Generator {
 public:
  Generator(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::string Statements() {
    std::string text;
    // One to four statements, from Pick(4) + 1; the loop also stops as soon as the bytes are used
    // up, so empty data gives an empty text.
    for (int n = Pick(4) + 1; n > 0 && at_ < size_; --n) {
      if (!text.empty()) text += ";\n";
      text += Statement();
    }
    return text;
  }

 private:
  // Once the bytes run out every choice is 0, which always selects a non-recursive case below, so
  // generation ends on any input.
  int Pick(int choices) { return at_ < size_ ? data_[at_++] % choices : 0; }

  std::string Table() { return Pick(2) == 0 ? "t1" : "t2"; }

  std::string Column(const std::string& table) {
    static const char* const kT1[] = {"a", "b", "c", "d", "e", "m"};
    static const char* const kT2[] = {"k", "a", "s", "ts", "tm"};
    // Example: a byte of 9 for t1 gives 9 % 6 = 3, column "d".
    return table == "t1" ? kT1[Pick(6)] : kT2[Pick(5)];
  }

  std::string Literal() {
    static const char* const kLiterals[] = {"0",
                                            "1",
                                            "-1",
                                            "2.5",
                                            "-0.125",
                                            "9223372036854775807",
                                            "NULL",
                                            "'eins'",
                                            "''",
                                            "'it''s'",
                                            "'%e_'",
                                            "'Stra\u00DFe'",
                                            "31.12.2004",
                                            "29.02.2004",
                                            "12:30",
                                            "23:59:59.999",
                                            "TRUE",
                                            "FALSE",
                                            "31.12.2004_12:30",
                                            "01.01.0001",
                                            "1000000000000",
                                            "3"};
    // The modulus is the array's length, so adding a literal needs no other change.
    return kLiterals[Pick(sizeof kLiterals / sizeof kLiterals[0])];
  }

  std::string Expression(const std::string& table, int depth) {
    // Past depth 2 only the column and literal cases remain, which bounds the nesting of any
    // expression.
    switch (depth > 2 ? Pick(2) : Pick(9)) {
      case 0:
        return Column(table);
      case 1:
        return Literal();
      case 2: {
        static const char* const kOps[] = {" + ", " - ", " * ", " / ", " || "};
        // Both operands are parenthesized, so the operator precedence in the printed text never
        // regroups them.
        return "(" + Expression(table, depth + 1) + kOps[Pick(5)] + Expression(table, depth + 1) +
               ")";
      }
      case 3: {
        static const char* const kFunctions[] = {"UPPER(", "LOWER(", "CHAR_LENGTH(",
                                                 "INT(",   "FLOOR(", "LEN("};
        return kFunctions[Pick(6)] + Expression(table, depth + 1) + ")";
      }
      case 4:
        return "CAST(" + Expression(table, depth + 1) +
               (Pick(2) == 0 ? " AS VARCHAR(5))" : " AS INTEGER)");
      case 5:
        return "CASE WHEN " + Condition(table, depth + 1) + " THEN " +
               Expression(table, depth + 1) + " ELSE " + Expression(table, depth + 1) + " END";
      case 6:
        return "SUBSTRING(" + Expression(table, depth + 1) + " FROM " + Literal() + " FOR " +
               Literal() + ")";
      case 7:
        return "EXTRACT(" + std::string(Pick(2) == 0 ? "YEAR" : "DAY") + " FROM " +
               Expression(table, depth + 1) + ")";
      default:
        return "-" + Column(table);
    }
  }

  std::string Condition(const std::string& table, int depth) {
    static const char* const kCompare[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
    // As in Expression, depth above 2 limits the choice to the comparison and IS NULL cases; the
    // comparison then builds only leaf expressions.
    switch (depth > 2 ? Pick(2) : Pick(10)) {
      case 0:
        return Expression(table, depth + 1) + kCompare[Pick(6)] + Expression(table, depth + 1);
      case 1:
        return Column(table) + (Pick(2) == 0 ? " IS NULL" : " IS NOT NULL");
      case 2:
        return "(" + Condition(table, depth + 1) + (Pick(2) == 0 ? " AND " : " OR ") +
               Condition(table, depth + 1) + ")";
      case 3:
        return "NOT " + Condition(table, depth + 1);
      case 4:
        return Expression(table, depth + 1) + " LIKE " + Literal();
      case 5:
        return Expression(table, depth + 1) + " BETWEEN " + Literal() + " AND " + Literal();
      case 6:
        return Expression(table, depth + 1) + " IN (" + Literal() + ", " + Literal() + ")";
      case 7: {
        const std::string other = Table();
        return Column(table) + " IN (SELECT " + Column(other) + " FROM " + other + " WHERE " +
               Condition(other, depth + 1) + ")";
      }
      // The alias x lets the subquery's WHERE refer to the outer table by name even when both
      // sides name the same table.
      case 8: {
        const std::string other = Table();
        return std::string(Pick(2) == 0 ? "" : "NOT ") + "EXISTS (SELECT * FROM " + other +
               " x WHERE x." + Column(other) + " = " + table + "." + Column(table) + ")";
      }
      // The subquery reads the same table as the outer condition, so both compared columns share a
      // type.
      default:
        return Column(table) + kCompare[Pick(6)] + (Pick(2) == 0 ? "ANY" : "ALL") + " (SELECT " +
               Column(table) + " FROM " + table + ")";
    }
  }

  std::string Select(int depth) {
    const std::string table = Table();
    std::string text = "SELECT ";
    if (Pick(4) == 0) text += "DISTINCT ";
    if (Pick(4) == 0) text += "TOP " + std::to_string(Pick(5)) + " ";
    // The group column is drawn even when the query is not grouped, so it consumes a byte in
    // either case.
    const bool grouped = Pick(4) == 0;
    const std::string group = Column(table);
    if (grouped) {
      static const char* const kAggregates[] = {"COUNT(*)", "SUM(", "MIN(", "MAX(", "AVG("};
      const int aggregate = Pick(5);
      // COUNT(*) is complete as written; the other aggregates need an argument and a closing
      // parenthesis.
      text += group + ", " + kAggregates[aggregate] +
              (aggregate == 0 ? std::string() : Expression(table, 2) + ")");
    } else if (Pick(5) == 0) {
      text += "*";
    } else {
      text += Expression(table, 1);
      for (int n = Pick(3); n > 0; --n) text += ", " + Expression(table, 1);
    }
    text += " FROM " + table;
    if (Pick(3) == 0) {
      static const char* const kJoins[] = {" JOIN ", " LEFT JOIN ", " RIGHT JOIN ", " FULL JOIN "};
      const std::string other = table == "t1" ? "t2" : "t1";
      // Both tables have a column a, so the join condition always names existing columns.
      text += kJoins[Pick(4)] + other + " ON " + table + ".a = " + other + ".a";
    }
    if (Pick(2) == 0) text += " WHERE " + Condition(table, depth + 1);
    if (grouped) {
      text += " GROUP BY " + group;
      if (Pick(2) == 0) text += " HAVING COUNT(*) > " + Literal();
    } else if (Pick(3) == 0) {
      text += " ORDER BY 1" + std::string(Pick(2) == 0 ? "" : " DESC");
    }
    // Only the top-level SELECT may add a set operation, and the nested one is built at depth 1,
    // so at most two SELECTs are chained.
    if (depth == 0 && Pick(5) == 0) {
      static const char* const kSetOps[] = {" UNION ", " UNION ALL ", " EXCEPT ", " INTERSECT "};
      text += kSetOps[Pick(4)] + Select(depth + 1);
    }
    return text;
  }

  std::string Statement() {
    // Drawn before the switch even for SELECT, which picks its own table.
    const std::string table = Table();
    switch (Pick(9)) {
      case 0:
      case 1:
        return Select(0);
      case 2:
        return table == "t1" ? "INSERT INTO t1 (a, b, c, d) VALUES (" + Literal() + ", " +
                                   Literal() + ", " + Literal() + ", " + Literal() + ")"
                             : "INSERT INTO t2 VALUES (" + Literal() + ", " + Literal() + ", " +
                                   Literal() + ", " + Literal() + ", " + Literal() + ")";
      case 3:
        // TOP 4 bounds how many rows one such INSERT adds to t2.
        return "INSERT INTO t2 (k, a) SELECT TOP 4 a, a FROM t1 WHERE " + Condition("t1", 1);
      case 4:
        return "UPDATE " + table + " SET " + Column(table) + " = " + Expression(table, 1) +
               (Pick(2) == 0 ? ", " + Column(table) + " = " + Expression(table, 1) : "") +
               " WHERE " + Condition(table, 1);
      case 5:
        return "DELETE FROM " + table + (Pick(2) == 0 ? "" : " WHERE " + Condition(table, 1));
      case 6:
        // Names are limited to n0, n1 and n2, the same ones the DROP TABLE case uses, so generated
        // creates and drops can meet.
        return "CREATE TABLE n" + std::to_string(Pick(3)) + " (x " +
               (Pick(2) == 0 ? "INTEGER" : "VARCHAR(5)") + " DEFAULT " + Literal() + ", y " +
               (Pick(2) == 0 ? "DATE" : "FLOAT") + ")";
      case 7:
        return std::string(Pick(2) == 0 ? "CREATE UNIQUE INDEX" : "CREATE INDEX") + " i" +
               std::to_string(Pick(3)) + " ON " + table + " (" + Column(table) + ")";
      default:
        // DROP INDEX names table.i0 to table.i2, matching the names the index case creates.
        return Pick(2) == 0 ? "DROP TABLE n" + std::to_string(Pick(3))
                            : "DROP INDEX " + table + ".i" + std::to_string(Pick(3));
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  // Cursor into data_; only Pick advances it.
  std::size_t at_ = 0;
};

std::size_t CountIgnoringCase(std::string_view text, std::string_view word) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool equal = true;
    for (std::size_t j = 0; j < word.size() && equal; ++j)
      equal = (text[i + j] | 0x20) == (word[j] | 0x20);
    count += equal ? 1 : 0;
  }
  return count;
}

// Whether raw text stays small enough to run: see the file comment.
bool WithinBounds(std::string_view text) {
  // Rejecting every slash and backslash keeps a raw statement from naming a path outside the
  // database.
  if (text.find_first_of("/\\") != std::string_view::npos) return false;
  std::size_t joins = CountIgnoringCase(text, "join");
  // Each comma is also counted, as a comma-separated FROM list joins tables; commas in select
  // lists or VALUES count too, so such text can be rejected as well.
  for (const char c : text) joins += c == ',' ? 1 : 0;
  std::size_t statements = 0;
  for (const char c : text) statements += c == ';' ? 1 : 0;
  // Three semicolons allow up to four statements, matching the generator's limit.
  return joins <= 2 && CountIgnoringCase(text, "select") <= 3 &&
         CountIgnoringCase(text, "insert") <= 1 && statements <= 3;
}

// The scratch database, made anew when it has served enough inputs or grew.
class Database {
 public:
  Database() { Reset(); }
  ~Database() { Remove(); }

  db::engine::LocalSession& session() { return *session_; }

  void AfterInput() {
    // Counting comes first, so the database is rebuilt after its 256th input even when no table
    // grew.
    if (++inputs_ >= kInputsPerDatabase || Grew()) Reset();
  }

 private:
  bool Grew() {
    const std::vector<std::string> tables = session_->ListTables();
    if (tables.size() > kMaxTables) return true;
    for (const std::string& name : tables) {
      const int relation = session_->OpenTable(name);
      // A table that cannot be opened is skipped rather than treated as grown.
      if (relation < 0) continue;
      const std::int32_t rows = session_->TableAt(relation)->RecordCount();
      session_->CloseTable(relation);
      if (rows > kMaxRows) return true;
    }
    return false;
  }

  void Remove() {
    // The session is dropped first so it no longer holds the database file while the directory is
    // emptied.
    session_.reset();
    std::vector<platform::DirectoryEntry> entries;
    platform::ListDirectory(fuzz_support::ScratchDirectory(), &entries);
    // Every entry in the scratch directory is deleted, not only the current database file.
    for (const platform::DirectoryEntry& entry : entries)
      if (entry.name != "." && entry.name != "..")
        platform::DeletePath(fuzz_support::ScratchDirectory() + "/" + entry.name);
  }

  void Reset() {
    Remove();
    inputs_ = 0;
    // The generation number gives each rebuilt database a new file name.
    const std::string location =
        fuzz_support::ScratchDirectory() + "/db" + std::to_string(++generation_) + ".vdf";
    db::storage::CompoundFileIntf::CreateCompoundFile(location);
    session_ = std::make_unique<db::engine::LocalSession>(1);
    // Creating the file and connecting to it must both succeed; the checks abort the run
    // otherwise.
    fuzz_support::Check(session_->Connect(location, db::engine::ConnectOptions{}) == 0);
    // One statement at a time: a list opens its tables before any of it runs.
    std::string_view schema = kSchema;
    while (!schema.empty()) {
      // The last statement has no trailing ';', so npos is clamped to the text's end;
      // remove_prefix is clamped the same way and empties the view.
      const std::size_t end = std::min(schema.find(';'), schema.size());
      db::sql::Statement statement(*session_);
      fuzz_support::Check(statement.SetText(db::Utf8ToUtf16(schema.substr(0, end))) == 0);
      fuzz_support::Check(statement.Prepare() == 0);
      fuzz_support::Check(statement.Execute() >= 0);
      schema.remove_prefix(std::min(end + 1, schema.size()));
    }
  }

  std::unique_ptr<db::engine::LocalSession> session_;
  int inputs_ = 0;
  int generation_ = 0;
};

Database& Scratch() {
  static Database* database = [] {
    fuzz_support::ScratchDirectory();
    // Heap-allocated so its destruction happens in the atexit handler below rather than in static
    // destruction.
    auto* made = new Database();
    // Before the scratch directory's own handler, which needs it empty.
    std::atexit([] { delete &Scratch(); });
    return made;
  }();
  return *database;
}

// Runs a failing step's promise: a negative code comes with the cause recorded.
void CheckResult(db::engine::LocalSession& session, int result) {
  // Non-negative results are accepted without further checks.
  if (result < 0) fuzz_support::Check(session.services().last_error().HasError());
}

void Run(db::engine::LocalSession& session, const std::string& text) {
  // Cleared first so that HasError in CheckResult reflects only this text's steps.
  session.services().last_error().Clear();
  db::sql::Statement statement(session);
  int result = statement.SetText(db::Utf8ToUtf16(text));
  CheckResult(session, result);
  // Each step runs only after the previous one returned 0 or more.
  if (result < 0) return;
  result = statement.Prepare();
  CheckResult(session, result);
  if (result < 0) return;
  result = statement.Execute();
  CheckResult(session, result);
  if (result < 0) return;
  db::sql::QueryResult* query = statement.last_query_result();
  // Statements that produce no result set leave no query result, and nothing further is checked.
  if (query == nullptr) return;
  const std::int64_t rows = std::min(query->RowCount(), kMaxRowsRead);
  try {
    // Rows are numbered from 1; one EngineError ends reading the remaining rows.
    for (std::int64_t row = 1; row <= rows; ++row)
      fuzz_support::Check(query->ReadRow(row).size() == query->columns().size());
  } catch (const db::EngineError&) {
    // A value that cannot be computed is an ordinary outcome of a row read.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Longer inputs are ignored, keeping the generated or raw text short.
  if (size == 0 || size > kMaxInput) return 0;
  std::string text;
  // Example: a first byte of 0x02 drives the generator, 0x03 takes the rest as SQL text.
  if ((data[0] & 1) == 0) {
    text = Generator(data + 1, size - 1).Statements();
  } else {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!WithinBounds(text)) return 0;
  }
  Database& database = Scratch();
  Run(database.session(), text);
  // Runs after every input that reached the database, whether its statements succeeded or failed.
  database.AfterInput();
  return 0;
}
