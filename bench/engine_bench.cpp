// engine_bench: the engine against SQLite on one table with an AutoInc key and two
// non-unique secondary indexes (an integer and a text of about 20 characters).
//
//   engine_bench [RECORDS]    (default 200000)
//
// Phases, each timed on both sides in the same process:
//   insert  RECORDS inserts in one transaction, commit included;
//   lookup  RECORDS point look-ups by the integer index through an accessor in index order
//           (the key's range, then First: the first record with the key);
//   scan    every record read in record order, its columns decoded;
//   select  one condition walk over every record counting matches of a condition on both
//           columns that no index serves (a cursor's Select in count mode; a SELECT count);
//   change  every tenth record gets a new indexed integer, each edited under its record
//           lock while one write lock covers the whole run, as an UPDATE statement does;
//   delete  every tenth record deleted, from the last one down, under one write lock.
// Our side runs on a directory database in a fresh temporary directory ($TMPDIR or /tmp)
// without secure flushing; SQLite runs on a file in the same directory with
// synchronous=OFF and the rollback journal in memory, so neither side waits for the disk.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "db/engine/access_path.h"
#include "db/engine/accessor.h"
#include "db/engine/cursor.h"
#include "db/engine/local_session.h"
#include "db/engine/table.h"
#include "db/engine_error.h"
#include "db/slots.h"

namespace {

constexpr int kIdColumn = 1;
constexpr int kNumColumn = 2;
constexpr int kNameColumn = 3;

// Integer keys repeat about four times each, so the index holds duplicates.
std::int64_t NumOf(std::int64_t i, std::int64_t count) {
  const std::int64_t distinct = count / 4 + 1;
  return (i * 7919) % distinct;
}

std::string NameOf(std::int64_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "customer-%08lld-xyz",
                static_cast<long long>(i * 104729 % 1000003));
  return text;
}

double Seconds(const std::function<void()>& phase) {
  const auto start = std::chrono::steady_clock::now();
  phase();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "engine_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Times {
  double insert = 0;
  double lookup = 0;
  double scan = 0;
  double select = 0;
  double change = 0;
  double erase = 0;
};

// The condition of the select phase, in the engine's language and in SQL: the sum keeps
// every index out of the walk, and about one name in ten matches.
constexpr char16_t kSelectCondition[] = u"$Num + 1 > 0 and $Name like '*-000*'";
constexpr char kSelectStatement[] =
    "SELECT count(*) FROM bench WHERE num + 1 > 0 AND name LIKE '%-000%'";

// ---- Our engine

void Check(int result, const char* what) {
  if (result < 0) Fail(std::string(what) + " failed with error " + std::to_string(-result));
}

Times RunEngine(const std::string& directory, std::int64_t count, std::int64_t& checksum) {
  using db::engine::LocalSession;
  using db::engine::Table;
  Times times;
  LocalSession session(1);
  Check(session.Connect(directory, {}), "Connect");
  db::engine::TableDefinition definition;
  definition.columns = {
      {"Id", 9, 1, 0, "", ""}, {"Num", 16, 0, 0, "", ""}, {"Name", 1, 24, 0, "", ""}};
  Check(session.CreateTable("bench", definition), "CreateTable");
  const int relation = session.OpenTable("bench");
  Check(relation, "OpenTable");
  Table& table = *session.TableAt(relation);
  table.CreateIndex({"ByNum", "Num", false});
  table.CreateIndex({"ByName", "Name", false});
  const int num_slot = table.IndexNumber("ByNum");
  if (num_slot < 0) Fail("index ByNum missing");

  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
  const db::ColumnDef& id = *table.Column(kIdColumn);
  const db::ColumnDef& num = *table.Column(kNumColumn);
  const db::ColumnDef& name = *table.Column(kNameColumn);

  times.insert = Seconds([&] {
    Check(session.StartTransaction(), "StartTransaction");
    for (std::int64_t i = 0; i < count; ++i) {
      std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
      table.InitRecord(buffer);
      db::WriteColumn(num, buffer, db::Value::Integer(NumOf(i, count)));
      const std::string text = NameOf(i);
      db::WriteColumn(name, buffer, db::Value::String(std::u16string(text.begin(), text.end())));
      table.AddRecord(buffer);
    }
    Check(session.Commit(), "Commit");
  });
  if (table.RecordCount() != count) Fail("record count after insert");

  times.lookup = Seconds([&] {
    Check(session.StartTransaction(), "StartTransaction");
    // Through an accessor in index order, as a cursor looks a key up: the range of the key
    // (from its first possible record number to its last), then First.
    db::engine::Accessor accessor(session, relation, "Bench_Lookup");
    Check(accessor.SetAccess(db::engine::AccessMode::kIndex, num_slot), "SetAccess");
    std::vector<std::uint8_t> probe(buffer.size());
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t wanted = NumOf(i, count);
      db::WriteColumn(num, probe, db::Value::Integer(wanted));
      accessor.SetRange(
          table.IndexEntryKey(num_slot, probe, 1),
          table.IndexEntryKey(num_slot, probe, std::numeric_limits<std::int32_t>::max()));
      if (accessor.First() != 0) Fail("look-up missed key " + std::to_string(wanted));
      checksum += db::ReadColumn(id, accessor.buffer()).integer();
    }
    Check(session.Commit(), "Commit");
  });

  times.scan = Seconds([&] {
    Check(session.StartTransaction(), "StartTransaction");
    const std::int32_t records = table.RecordCount();
    for (std::int32_t record = 1; record <= records; ++record) {
      table.ReadRecord(record, buffer);
      checksum += db::ReadColumn(num, buffer).integer();
      checksum += static_cast<std::int64_t>(db::ReadColumn(name, buffer).string().size());
    }
    Check(session.Commit(), "Commit");
  });

  times.select = Seconds([&] {
    db::engine::Cursor cursor(session, relation, "Bench_Select");
    const int matches = cursor.Select(kSelectCondition, db::engine::kSelectCaseInsensitive);
    Check(matches, "Select");
    checksum += matches;
  });

  times.change = Seconds([&] {
    const db::engine::TableLock lock(table, true);
    std::vector<std::uint8_t> old(buffer.size());
    for (std::int32_t record = 10; record <= table.RecordCount(); record += 10) {
      table.LockRecord(record);
      table.ReadRecord(record, buffer);
      old = buffer;
      const std::int64_t value = db::ReadColumn(num, buffer).integer();
      db::WriteColumn(num, buffer, db::Value::Integer(value + 1));
      table.ChangeRecord(record, buffer, old, {});
      table.UnlockRecord();
    }
  });

  times.erase = Seconds([&] {
    const db::engine::TableLock lock(table, true);
    for (std::int32_t record = table.RecordCount() / 10 * 10; record >= 10; record -= 10) {
      table.DeleteRecord(record, {});
    }
  });
  if (table.RecordCount() != count - count / 10) Fail("record count after delete");
  session.Disconnect();
  return times;
}

// ---- SQLite

void Sql(sqlite3* database, const char* text) {
  char* error = nullptr;
  if (sqlite3_exec(database, text, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error != nullptr ? error : "?";
    sqlite3_free(error);
    Fail(std::string(text) + ": " + message);
  }
}

sqlite3_stmt* Prepare(sqlite3* database, const char* text) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, text, -1, &statement, nullptr) != SQLITE_OK) {
    Fail(std::string(text) + ": " + sqlite3_errmsg(database));
  }
  return statement;
}

Times RunSqlite(const std::string& file, std::int64_t count, std::int64_t& checksum) {
  Times times;
  sqlite3* database = nullptr;
  if (sqlite3_open(file.c_str(), &database) != SQLITE_OK) Fail("sqlite3_open " + file);
  Sql(database, "PRAGMA synchronous=OFF");
  Sql(database, "PRAGMA journal_mode=MEMORY");
  Sql(database, "CREATE TABLE bench(id INTEGER PRIMARY KEY AUTOINCREMENT, num INTEGER, name TEXT)");
  Sql(database, "CREATE INDEX bench_num ON bench(num)");
  Sql(database, "CREATE INDEX bench_name ON bench(name)");

  sqlite3_stmt* insert = Prepare(database, "INSERT INTO bench(num, name) VALUES(?, ?)");
  times.insert = Seconds([&] {
    Sql(database, "BEGIN");
    for (std::int64_t i = 0; i < count; ++i) {
      const std::string text = NameOf(i);
      sqlite3_bind_int64(insert, 1, NumOf(i, count));
      sqlite3_bind_text(insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail(sqlite3_errmsg(database));
      sqlite3_reset(insert);
    }
    Sql(database, "COMMIT");
  });
  sqlite3_finalize(insert);

  sqlite3_stmt* lookup =
      Prepare(database, "SELECT id, num, name FROM bench WHERE num = ? ORDER BY num LIMIT 1");
  times.lookup = Seconds([&] {
    Sql(database, "BEGIN");
    for (std::int64_t i = 0; i < count; ++i) {
      sqlite3_bind_int64(lookup, 1, NumOf(i, count));
      if (sqlite3_step(lookup) != SQLITE_ROW) Fail("SQLite look-up missed");
      checksum += sqlite3_column_int64(lookup, 0);
      sqlite3_reset(lookup);
    }
    Sql(database, "COMMIT");
  });
  sqlite3_finalize(lookup);

  sqlite3_stmt* scan = Prepare(database, "SELECT id, num, name FROM bench");
  times.scan = Seconds([&] {
    Sql(database, "BEGIN");
    int step = 0;
    while ((step = sqlite3_step(scan)) == SQLITE_ROW) {
      checksum += sqlite3_column_int64(scan, 1);
      checksum += sqlite3_column_bytes(scan, 2);
    }
    if (step != SQLITE_DONE) Fail(sqlite3_errmsg(database));
    Sql(database, "COMMIT");
  });
  sqlite3_finalize(scan);

  sqlite3_stmt* select = Prepare(database, kSelectStatement);
  times.select = Seconds([&] {
    if (sqlite3_step(select) != SQLITE_ROW) Fail(sqlite3_errmsg(database));
    checksum += sqlite3_column_int64(select, 0);
  });
  sqlite3_finalize(select);

  times.change = Seconds([&] {
    Sql(database, "UPDATE bench SET num = num + 1 WHERE id % 10 = 0");
    if (sqlite3_changes(database) != count / 10) Fail("SQLite change count");
  });
  times.erase = Seconds([&] {
    Sql(database, "DELETE FROM bench WHERE id % 10 = 0");
    if (sqlite3_changes(database) != count / 10) Fail("SQLite delete count");
  });
  sqlite3_close(database);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t count = 200'000;
  if (argc > 2 || (argc == 2 && (count = std::atoll(argv[1])) <= 0)) {
    std::fputs("usage: engine_bench [RECORDS]\n", stderr);
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/engine_bench.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot create a directory from " + pattern);
  const std::filesystem::path root = pattern;
  std::filesystem::create_directory(root / "ours");

  Times ours;
  Times sqlite;
  std::int64_t our_checksum = 0;
  std::int64_t sqlite_checksum = 0;
  try {
    ours = RunEngine((root / "ours").string(), count, our_checksum);
  } catch (const db::EngineError& error) {
    std::filesystem::remove_all(root);
    Fail(error.Message());
  }
  sqlite = RunSqlite((root / "sqlite.db").string(), count, sqlite_checksum);
  std::filesystem::remove_all(root);
  if (our_checksum != sqlite_checksum) Fail("the two sides read different values");

  std::printf("engine_bench: %lld records, AutoInc key + 2 non-unique indexes\n",
              static_cast<long long>(count));
  std::printf("%-8s %12s %12s %12s\n", "phase", "ours [s]", "sqlite [s]", "ours/sqlite");
  const struct {
    const char* name;
    double ours;
    double sqlite;
  } rows[] = {{"insert", ours.insert, sqlite.insert}, {"lookup", ours.lookup, sqlite.lookup},
              {"scan", ours.scan, sqlite.scan},       {"select", ours.select, sqlite.select},
              {"change", ours.change, sqlite.change}, {"delete", ours.erase, sqlite.erase}};
  for (const auto& row : rows) {
    std::printf("%-8s %12.3f %12.3f %12.2f\n", row.name, row.ours, row.sqlite,
                row.ours / row.sqlite);
  }
  return 0;
}
