// sql_vs_sqlite_bench: our SQL layer against SQLite in one run on the same data.
//
//   sql_vs_sqlite_bench [benchmark flags]
//
// Data, built once before any timing, alike on both sides: "big", 200,000 rows (id, k, g,
// v, s) with an index on id and one on k (k a permutation of 0..199,999, g = row % 100,
// v a scrambled number, s a text of 13 characters), and "small", 20,000 rows (id, name)
// with an index on id. Lines, each run for both engines (Ours/..., SQLite/...):
//   PointQuery    SELECT by k = parameter (one row), a different key each iteration
//   RangeQuery    SELECT by id BETWEEN two parameters (1,000 rows)
//   Join          small joined with big on big's indexed id (20,000 rows)
//   GroupBy       GROUP BY g with COUNT(*) and SUM(v) (100 groups)
//   OrderBy       ORDER BY v, which no index serves (200,000 rows)
//   Insert        200,000 rows through one prepared INSERT in one transaction, into an
//                 empty table shaped like big with its two indexes
//   Update        UPDATE of every tenth row of big (g < 10), in one statement
// Every query line reads every row of its result and every value of each row. After the
// benchmarks a table prints the CPU time of each line on both sides and the ratio
// ours/SQLite (the goal: at most 1.0; above 1.5 is a fault).
//
// Our side runs on a directory database in a fresh temporary directory ($TMPDIR or /tmp),
// SQLite on a file in the same directory with synchronous=OFF and the rollback journal in
// memory, so neither side waits for the disk; the directory is removed at the end.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/engine/local_session.h"
#include "db/engine/table.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "db/sql/binder/parameter_list.h"
#include "db/sql/parser/parser.h"
#include "db/sql/plan/query.h"
#include "db/sql/statement/statement.h"

namespace {

constexpr std::int64_t kBigRows = 200000;
constexpr std::int64_t kSmallRows = 20000;
constexpr std::int64_t kRangeRows = 1000;

std::int64_t KOf(std::int64_t i) { return (i * 7919) % kBigRows; }
std::int64_t VOf(std::int64_t i) { return (i * 104729) % 1000003; }
std::string SOf(std::int64_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "row-%09lld", static_cast<long long>(i * 31 % 999999937));
  return text;
}
std::u16string Wide(const std::string& text) { return db::AnsiToUtf16(text); }

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "sql_vs_sqlite_bench: %s\n", what.c_str());
  std::exit(1);
}

void Check(int result, const char* what) {
  if (result < 0) Fail(std::string(what) + " failed with " + std::to_string(result));
}

// Seconds per iteration of each line, by engine.
std::map<std::string, std::map<std::string, double>>& Times() {
  static std::map<std::string, std::map<std::string, double>> times;
  return times;
}

// The CPU time of the calling thread: the machine the figures come from is shared, and the
// wall time of either side grows with the load of the others.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Times (in CPU seconds) the timed parts of a benchmark's iterations (what lies outside a Section
// is left out, as the benchmark's paused parts are).
class Stopwatch {
 public:
  Stopwatch(benchmark::State& state, std::string line, std::string engine)
      : state_(state), line_(std::move(line)), engine_(std::move(engine)) {}
  ~Stopwatch() {
    if (state_.iterations() > 0)
      Times()[line_][engine_] = total_ / static_cast<double>(state_.iterations());
  }
  template <typename Work>
  void Section(Work work) {
    const double start = ThreadSeconds();
    work();
    total_ += ThreadSeconds() - start;
  }

 private:
  benchmark::State& state_;
  std::string line_;
  std::string engine_;
  double total_ = 0;
};

// ---------------------------------------------------------------------------------------
// The data on both sides

struct Data {
  std::string directory;
  std::unique_ptr<db::engine::LocalSession> session;
  sqlite3* sqlite = nullptr;

  ~Data() {
    if (sqlite != nullptr) sqlite3_close(sqlite);
    if (session) session->Disconnect();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
};

void Sql(sqlite3* database, const std::string& text) {
  char* error = nullptr;
  if (sqlite3_exec(database, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error != nullptr ? error : "?";
    sqlite3_free(error);
    Fail(text + ": " + message);
  }
}

sqlite3_stmt* Prepare(sqlite3* database, const char* text) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, text, -1, &statement, nullptr) != SQLITE_OK)
    Fail(std::string(text) + ": " + sqlite3_errmsg(database));
  return statement;
}

// A table of ours with LongInt columns and String columns of 24 characters, indexed on
// the given columns, filled through the table's own interface.
void CreateOurTable(db::engine::LocalSession& session, const std::string& name,
                    const std::vector<std::pair<std::string, int>>& columns,
                    const std::vector<std::string>& indexed, std::int64_t rows,
                    const std::function<std::vector<db::Value>(std::int64_t)>& row_of) {
  db::engine::TableDefinition definition;
  for (const auto& [column, type] : columns)
    definition.columns.push_back(
        {column, type, type == 1 ? 24 : 0, db::kColumnAcceptsNull, "", ""});
  Check(session.CreateTable(name, definition), "CreateTable");
  const int relation = session.OpenTable(name);
  Check(relation, "OpenTable");
  db::engine::Table& table = *session.TableAt(relation);
  for (const std::string& column : indexed) table.CreateIndex({"By" + column, "$" + column, false});
  Check(session.StartTransaction(), "StartTransaction");
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
  for (std::int64_t i = 0; i < rows; ++i) {
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    table.InitRecord(buffer);
    const std::vector<db::Value> values = row_of(i);
    for (std::size_t c = 0; c < values.size(); ++c)
      db::WriteColumn(*table.Column(static_cast<int>(c) + 1), buffer, values[c]);
    table.AddRecord(buffer);
  }
  Check(session.Commit(), "Commit");
  Check(session.CloseTable(relation), "CloseTable");
}

std::vector<db::Value> BigRow(std::int64_t i) {
  return {db::Value::Integer(i + 1), db::Value::Integer(KOf(i)), db::Value::Integer(i % 100),
          db::Value::Integer(VOf(i)), db::Value::String(Wide(SOf(i)))};
}

std::vector<db::Value> SmallRow(std::int64_t i) {
  return {db::Value::Integer(i * 10 + 1), db::Value::String(Wide(SOf(i + 7)))};
}

const std::vector<std::pair<std::string, int>> kBigColumns = {
    {"id", 16}, {"k", 16}, {"g", 16}, {"v", 16}, {"s", 1}};
constexpr char kBigSqlite[] = "(id INTEGER, k INTEGER, g INTEGER, v INTEGER, s TEXT)";

void CreateSqliteTable(sqlite3* database, const std::string& name, const std::string& columns,
                       const std::vector<std::string>& indexed, std::int64_t rows,
                       const std::function<std::vector<db::Value>(std::int64_t)>& row_of) {
  Sql(database, "CREATE TABLE " + name + columns);
  for (const std::string& column : indexed)
    Sql(database, "CREATE INDEX " + name + "_" + column + " ON " + name + "(" + column + ")");
  Sql(database, "BEGIN");
  const std::vector<db::Value> first = row_of(0);
  std::string text = "INSERT INTO " + name + " VALUES(";
  for (std::size_t c = 0; c < first.size(); ++c) text += c == 0 ? "?" : ", ?";
  sqlite3_stmt* insert = Prepare(database, (text + ")").c_str());
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::vector<db::Value> values = row_of(i);
    for (std::size_t c = 0; c < values.size(); ++c) {
      const int at = static_cast<int>(c) + 1;
      if (values[c].kind() == db::ValueKind::kInteger) {
        sqlite3_bind_int64(insert, at, values[c].integer());
      } else {
        const std::string utf8 = db::Utf16ToUtf8(values[c].string());
        sqlite3_bind_text(insert, at, utf8.c_str(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT);
      }
    }
    if (sqlite3_step(insert) != SQLITE_DONE) Fail(sqlite3_errmsg(database));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Sql(database, "COMMIT");
}

Data& TheData() {
  static const std::unique_ptr<Data> data = [] {
    auto made = std::make_unique<Data>();
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sql_vs_sqlite_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp " + pattern);
    made->directory = pattern + "/";
    std::filesystem::create_directories(made->directory + "ours");
    made->session = std::make_unique<db::engine::LocalSession>(1);
    Check(made->session->Connect(made->directory + "ours/", {}), "Connect");
    CreateOurTable(*made->session, "big", kBigColumns, {"id", "k"}, kBigRows, BigRow);
    CreateOurTable(*made->session, "small", {{"id", 16}, {"name", 1}}, {"id"}, kSmallRows,
                   SmallRow);
    if (sqlite3_open((made->directory + "sqlite.db").c_str(), &made->sqlite) != SQLITE_OK)
      Fail("sqlite3_open");
    Sql(made->sqlite, "PRAGMA synchronous=OFF");
    Sql(made->sqlite, "PRAGMA journal_mode=MEMORY");
    CreateSqliteTable(made->sqlite, "big", kBigSqlite, {"id", "k"}, kBigRows, BigRow);
    CreateSqliteTable(made->sqlite, "small", "(id INTEGER, name TEXT)", {"id"}, kSmallRows,
                      SmallRow);
    return made;
  }();
  return *data;
}

// ---------------------------------------------------------------------------------------
// Queries

// A query of ours prepared once; every run executes it with the parameters' current
// values and reads every value of every row.
class OurQuery {
 public:
  OurQuery(db::engine::LocalSession& session, const char* sql) {
    commands_ = db::sql::Parser().ParseStatementList(Wide(sql));
    auto* query = dynamic_cast<db::sql::SqlQuery*>(commands_.front().get());
    if (query == nullptr) Fail(std::string("not a query: ") + sql);
    environment_ = std::make_unique<db::sql::QueryEnvironment>(session, &parameters_);
    try {
      query_ = db::sql::PrepareQuery(*query->expression, *environment_);
    } catch (const db::EngineError& error) {
      Fail(std::string(sql) + ": error " + std::to_string(error.number()));
    }
  }
  ~OurQuery() {
    query_.reset();
    environment_->CloseOpenedTables();
  }

  void Set(const char16_t* name, std::int64_t value) {
    parameters_.FindOrCreate(name).value = db::Value::Integer(value);
  }

  // The number of values read.
  std::int64_t Run() {
    query_->Execute();
    db::sql::QueryResult& result = query_->result();
    std::int64_t values = 0;
    for (std::int64_t n = 1, count = result.RowCount(); n <= count; ++n) {
      const std::vector<db::Value> row = result.ReadRow(n);
      values += static_cast<std::int64_t>(row.size());
      benchmark::DoNotOptimize(row.data());
    }
    return values;
  }

 private:
  db::sql::ParameterList parameters_;
  std::vector<std::unique_ptr<db::sql::SqlCommand>> commands_;
  std::unique_ptr<db::sql::QueryEnvironment> environment_;
  std::unique_ptr<db::sql::Query> query_;
};

class SqliteQuery {
 public:
  SqliteQuery(sqlite3* database, const char* sql) : statement_(Prepare(database, sql)) {}
  ~SqliteQuery() { sqlite3_finalize(statement_); }

  void Set(int at, std::int64_t value) { sqlite3_bind_int64(statement_, at, value); }

  std::int64_t Run() {
    std::int64_t values = 0;
    const int columns = sqlite3_column_count(statement_);
    while (sqlite3_step(statement_) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(statement_, c) == SQLITE_TEXT) {
          benchmark::DoNotOptimize(sqlite3_column_text(statement_, c));
        } else {
          benchmark::DoNotOptimize(sqlite3_column_int64(statement_, c));
        }
        ++values;
      }
    }
    sqlite3_reset(statement_);
    return values;
  }

 private:
  sqlite3_stmt* statement_;
};

struct QueryLine {
  const char* name;
  const char* ours;
  const char* sqlite;
  // The parameters of iteration i, in order (ours are named p1, p2, …).
  std::vector<std::int64_t> (*parameters)(std::int64_t i);
  std::int64_t expected_values;  // per run, 0: not checked
};

const QueryLine kQueryLines[] = {
    {"PointQuery", "SELECT id, v, s FROM big WHERE k = :p1",
     "SELECT id, v, s FROM big WHERE k = ?1",
     [](std::int64_t i) { return std::vector<std::int64_t>{(i * 7) % kBigRows}; }, 3},
    {"RangeQuery", "SELECT id, v FROM big WHERE id BETWEEN :p1 AND :p2",
     "SELECT id, v FROM big WHERE id BETWEEN ?1 AND ?2",
     [](std::int64_t i) {
       const std::int64_t low = (i * 7919) % (kBigRows - kRangeRows) + 1;
       return std::vector<std::int64_t>{low, low + kRangeRows - 1};
     },
     2 * kRangeRows},
    {"Join", "SELECT m.name, b.v FROM small m JOIN big b ON b.id = m.id",
     "SELECT m.name, b.v FROM small m JOIN big b ON b.id = m.id", nullptr, 2 * kSmallRows},
    {"GroupBy", "SELECT g, COUNT(*), SUM(v) FROM big GROUP BY g",
     "SELECT g, COUNT(*), SUM(v) FROM big GROUP BY g", nullptr, 3 * 100},
    {"OrderBy", "SELECT id, v FROM big ORDER BY v", "SELECT id, v FROM big ORDER BY v", nullptr,
     2 * kBigRows},
};

void OursQuery(benchmark::State& state, const QueryLine& line) {
  Data& data = TheData();
  OurQuery query(*data.session, line.ours);
  Stopwatch watch(state, line.name, "Ours");
  std::int64_t i = 0;
  for (auto _ : state) {
    if (line.parameters != nullptr) {
      const std::vector<std::int64_t> values = line.parameters(i++);
      static const char16_t* const kNames[] = {u"p1", u"p2"};
      for (std::size_t p = 0; p < values.size(); ++p) query.Set(kNames[p], values[p]);
    }
    std::int64_t values = 0;
    watch.Section([&] { values = query.Run(); });
    if (line.expected_values > 0 && values != line.expected_values)
      Fail(std::string(line.name) + ": ours read " + std::to_string(values) + " values");
  }
}

void SqliteQueryLine(benchmark::State& state, const QueryLine& line) {
  Data& data = TheData();
  SqliteQuery query(data.sqlite, line.sqlite);
  Stopwatch watch(state, line.name, "SQLite");
  std::int64_t i = 0;
  for (auto _ : state) {
    if (line.parameters != nullptr) {
      const std::vector<std::int64_t> values = line.parameters(i++);
      for (std::size_t p = 0; p < values.size(); ++p) query.Set(static_cast<int>(p) + 1, values[p]);
    }
    std::int64_t values = 0;
    watch.Section([&] { values = query.Run(); });
    if (line.expected_values > 0 && values != line.expected_values)
      Fail(std::string(line.name) + ": SQLite read " + std::to_string(values) + " values");
  }
}

// ---------------------------------------------------------------------------------------
// Writes

// A statement of ours, failing the run on any error.
void Execute(db::sql::Statement& statement) {
  const int result = statement.Execute();
  if (result < 0) Fail("Execute failed with " + std::to_string(result));
}

void OursInsert(benchmark::State& state) {
  Data& data = TheData();
  db::engine::LocalSession& session = *data.session;
  Stopwatch watch(state, "Insert", "Ours");
  for (auto _ : state) {
    state.PauseTiming();
    CreateOurTable(session, "ins", kBigColumns, {"id", "k"}, 0, BigRow);
    auto statement = std::make_unique<db::sql::Statement>(session);
    Check(statement->SetText(u"INSERT INTO ins VALUES (:a, :b, :c, :d, :e)"), "SetText");
    Check(statement->Prepare(), "Prepare");
    state.ResumeTiming();
    watch.Section([&] {
      Check(session.StartTransaction(), "StartTransaction");
      for (std::int64_t i = 0; i < kBigRows; ++i) {
        const std::vector<db::Value> row = BigRow(i);
        static const char16_t* const kNames[] = {u"a", u"b", u"c", u"d", u"e"};
        for (std::size_t c = 0; c < row.size(); ++c)
          statement->parameters().FindOrCreate(kNames[c]).value = row[c];
        Execute(*statement);
      }
      Check(session.Commit(), "Commit");
    });
    state.PauseTiming();
    statement.reset();
    Check(session.DeleteTable("ins"), "DeleteTable");
    state.ResumeTiming();
  }
}

void SqliteInsert(benchmark::State& state) {
  Data& data = TheData();
  Stopwatch watch(state, "Insert", "SQLite");
  for (auto _ : state) {
    state.PauseTiming();
    Sql(data.sqlite, std::string("CREATE TABLE ins") + kBigSqlite);
    Sql(data.sqlite, "CREATE INDEX ins_id ON ins(id)");
    Sql(data.sqlite, "CREATE INDEX ins_k ON ins(k)");
    sqlite3_stmt* insert = Prepare(data.sqlite, "INSERT INTO ins VALUES(?, ?, ?, ?, ?)");
    state.ResumeTiming();
    watch.Section([&] {
      Sql(data.sqlite, "BEGIN");
      for (std::int64_t i = 0; i < kBigRows; ++i) {
        const std::vector<db::Value> row = BigRow(i);
        for (std::size_t c = 0; c < 4; ++c)
          sqlite3_bind_int64(insert, static_cast<int>(c) + 1, row[c].integer());
        const std::string text = db::Utf16ToUtf8(row[4].string());
        sqlite3_bind_text(insert, 5, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) Fail(sqlite3_errmsg(data.sqlite));
        sqlite3_reset(insert);
      }
      Sql(data.sqlite, "COMMIT");
    });
    state.PauseTiming();
    sqlite3_finalize(insert);
    Sql(data.sqlite, "DROP TABLE ins");
    state.ResumeTiming();
  }
}

constexpr char kUpdate[] = "UPDATE big SET v = v + 1 WHERE g < 10";

void OursUpdate(benchmark::State& state) {
  Data& data = TheData();
  db::sql::Statement statement(*data.session);
  Check(statement.SetText(Wide(kUpdate)), "SetText");
  Check(statement.Prepare(), "Prepare");
  Stopwatch watch(state, "Update", "Ours");
  for (auto _ : state) {
    int rows = 0;
    watch.Section([&] { rows = statement.Execute(); });
    if (rows != kBigRows / 10) Fail("Update: ours changed " + std::to_string(rows) + " rows");
  }
}

void SqliteUpdate(benchmark::State& state) {
  Data& data = TheData();
  Stopwatch watch(state, "Update", "SQLite");
  for (auto _ : state) {
    watch.Section([&] { Sql(data.sqlite, kUpdate); });
    if (sqlite3_changes(data.sqlite) != kBigRows / 10) Fail("Update: SQLite row count");
  }
}

void PrintRatios() {
  std::printf("\n%-12s %14s %14s %8s\n", "line", "ours (ms)", "SQLite (ms)", "ratio");
  for (const auto& [line, engines] : Times()) {
    const auto ours = engines.find("Ours");
    const auto sqlite = engines.find("SQLite");
    if (ours == engines.end() || sqlite == engines.end()) continue;
    std::printf("%-12s %14.3f %14.3f %8.2f%s\n", line.c_str(), ours->second * 1e3,
                sqlite->second * 1e3, ours->second / sqlite->second,
                ours->second / sqlite->second > 1.5 ? "  above 1.5" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const QueryLine& line : kQueryLines) {
    benchmark::RegisterBenchmark((std::string("Ours/") + line.name).c_str(), OursQuery, line)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("SQLite/") + line.name).c_str(), SqliteQueryLine,
                                 line)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("Ours/Insert", OursInsert)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
  benchmark::RegisterBenchmark("SQLite/Insert", SqliteInsert)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
  benchmark::RegisterBenchmark("Ours/Update", OursUpdate)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SQLite/Update", SqliteUpdate)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  return 0;
}
