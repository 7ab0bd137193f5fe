// sql_sort_memory: the memory an ORDER BY over a table larger than memory takes, for
// bench/sql_sort_memory.sh, which runs the two steps as separate processes:
//
//   sql_sort_memory build DIRECTORY MEGABYTES   a table "gross" of about MEGABYTES MB on
//                                               disk in the directory database DIRECTORY
//                                               (made when missing), through the table's
//                                               own interface
//   sql_sort_memory sort DIRECTORY              SELECT id, v, pad FROM gross ORDER BY v
//                                               through the SQL layer, every value of every
//                                               row read; checks the order, prints the
//                                               rows, the seconds and the peak resident
//                                               memory (getrusage)
//
// The rows: id, v (a scrambled number no index holds) and pad, a text of 200 characters;
// about 210 bytes a record. The sort runs within the session's default budget and spills
// its runs to DIRECTORY/private/.

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

namespace {

constexpr int kPadLength = 200;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "sql_sort_memory: %s\n", what.c_str());
  std::exit(1);
}

void Check(int result, const char* what) {
  if (result < 0) Fail(std::string(what) + " failed with " + std::to_string(result));
}

std::string WithSlash(std::string directory) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

int Build(const std::string& directory, std::int64_t megabytes) {
  std::filesystem::create_directories(directory);
  db::engine::LocalSession session(1);
  Check(session.Connect(directory, {}), "Connect");
  db::engine::TableDefinition definition;
  definition.columns = {{"id", 16, 0, db::kColumnAcceptsNull, "", ""},
                        {"v", 16, 0, db::kColumnAcceptsNull, "", ""},
                        {"pad", 1, kPadLength, db::kColumnAcceptsNull, "", ""}};
  Check(session.CreateTable("gross", definition), "CreateTable");
  const int relation = session.OpenTable("gross");
  Check(relation, "OpenTable");
  db::engine::Table& table = *session.TableAt(relation);
  const int record_size = table.record_size();
  const std::int64_t rows = megabytes * 1000000 / record_size;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(record_size));
  std::u16string pad(kPadLength, u'x');
  Check(session.StartTransaction(), "StartTransaction");
  for (std::int64_t i = 0; i < rows; ++i) {
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    table.InitRecord(buffer);
    db::WriteColumn(*table.Column(1), buffer, db::Value::Integer(i));
    db::WriteColumn(*table.Column(2), buffer, db::Value::Integer((i * 104729) % 1000000007));
    pad[static_cast<std::size_t>(i % kPadLength)] = static_cast<char16_t>(u'a' + i % 26);
    db::WriteColumn(*table.Column(3), buffer, db::Value::String(pad));
    table.AddRecord(buffer);
    if (i % 100000 == 99999) {
      Check(session.Commit(), "Commit");
      Check(session.StartTransaction(), "StartTransaction");
    }
  }
  Check(session.Commit(), "Commit");
  Check(session.CloseTable(relation), "CloseTable");
  session.Disconnect();
  std::printf("built %lld rows of %d bytes\n", static_cast<long long>(rows), record_size);
  return 0;
}

int Sort(const std::string& directory) {
  db::engine::LocalSession session(1);
  Check(session.Connect(directory, {}), "Connect");
  const std::string private_directory = directory + "private/";
  std::filesystem::create_directories(private_directory);
  session.services().SetPrivateDirectory(private_directory);
  const auto start = std::chrono::steady_clock::now();
  std::int64_t rows = 0;
  {
    const auto commands =
        db::sql::Parser().ParseStatementList(u"SELECT id, v, pad FROM gross ORDER BY v");
    db::sql::ParameterList parameters;
    db::sql::QueryEnvironment environment(session, &parameters);
    try {
      std::unique_ptr<db::sql::Query> query = db::sql::PrepareQuery(
          *dynamic_cast<db::sql::SqlQuery&>(*commands.front()).expression, environment);
      query->Execute();
      db::sql::QueryResult& result = query->result();
      std::int64_t previous = -1;
      std::size_t characters = 0;
      for (std::int64_t n = 1, count = result.RowCount(); n <= count; ++n) {
        const std::vector<db::Value> row = result.ReadRow(n);
        if (row[1].integer() < previous) Fail("rows out of order at row " + std::to_string(n));
        previous = row[1].integer();
        characters += row[2].string().size();
        ++rows;
      }
      if (characters != static_cast<std::size_t>(rows) * kPadLength) Fail("pad lengths");
    } catch (const db::EngineError& error) {
      Fail("query failed with error " + std::to_string(error.number()));
    }
    environment.CloseOpenedTables();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  session.Disconnect();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("sorted %lld rows in %.1f s, peak resident %.1f MB\n", static_cast<long long>(rows),
              seconds, static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "build" && argc == 4) return Build(WithSlash(argv[2]), std::atoll(argv[3]));
  if (mode == "sort" && argc == 3) return Sort(WithSlash(argv[2]));
  std::fprintf(stderr,
               "usage: sql_sort_memory build DIRECTORY MEGABYTES | sql_sort_memory sort "
               "DIRECTORY\n");
  return 2;
}
