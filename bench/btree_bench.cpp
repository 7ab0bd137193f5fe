// Benchmark of the B-tree index file: random inserts and then point lookups of 8-byte keys
// (one HugeInt key column; the entry's key also carries the 4-byte record number) through
// IndexFile and the page manager, against SQLite doing the same in the same run.
//
// SQLite side: a WITHOUT ROWID table keyed by k, CREATE TABLE t(k INTEGER PRIMARY KEY,
// r INTEGER) WITHOUT ROWID, the closest equivalent of an index file: one B-tree whose
// entries are the key and the record number, with no separate table to keep up to date.
// Inserts and lookups run through prepared statements inside one BEGIN ... COMMIT with
// PRAGMA synchronous=OFF and journal_mode=OFF, and a page cache as large as the page
// manager's default limit. Our side runs inside one table change and
// is flushed to the file at the end; neither side syncs to the disk.
//
//   btree_bench [COUNT] [DIRECTORY]
//
// Prints inserts/s and lookups/s for both and the ratios (ours / SQLite).

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/engine_error.h"
#include "db/storage/btree.h"
#include "db/storage/file_system.h"
#include "db/storage/index_file.h"
#include "db/storage/page_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A HugeInt key column: signed 64-bit little-endian, ordered by value.
class HugeIntComparator : public db::storage::KeyComparator {
 public:
  int CompareColumns(const std::uint8_t* a, const std::uint8_t* b, int) const override {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
};

struct Result {
  double insert_seconds = 0;
  double lookup_seconds = 0;
};

void MakeKey(std::uint8_t* key, std::int32_t record, std::int64_t value) {
  std::memcpy(key, &record, 4);
  std::memcpy(key + 4, &value, 8);
}

Result Ours(const std::string& directory, const std::vector<std::int64_t>& keys,
            const std::vector<std::size_t>& probes) {
  Result result;
  db::storage::OSFileSystem file_system(directory);
  db::storage::PageManager manager;
  HugeIntComparator comparator;
  db::storage::IndexDefinition definition;
  definition.columns.push_back({1, false, 8, 20});
  db::storage::IndexFile index(file_system, "bench.ind", 5, 1, comparator, {}, manager);
  index.Create(definition);
  std::uint8_t key[12];
  std::uint8_t found[12];
  auto start = Clock::now();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    MakeKey(key, static_cast<std::int32_t>(i + 1), keys[i]);
    if (index.Insert(key) != 0) std::abort();
  }
  if (index.Flush() != 0) std::abort();
  result.insert_seconds = Seconds(start);
  start = Clock::now();
  std::int64_t hits = 0;
  for (std::size_t probe : probes) {
    // The smallest entry with this value: record number 0 sorts before every record.
    MakeKey(key, 0, keys[probe]);
    if (index.FindAtLeast(key, found) == 0 && std::memcmp(found + 4, key + 4, 8) == 0) ++hits;
  }
  result.lookup_seconds = Seconds(start);
  if (hits != static_cast<std::int64_t>(probes.size())) std::abort();
  index.Close();
  std::remove((directory + "/bench.ind").c_str());
  return result;
}

void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", message != nullptr ? message : "?");
    std::abort();
  }
}

Result Sqlite(const std::string& directory, const std::vector<std::int64_t>& keys,
              const std::vector<std::size_t>& probes) {
  Result result;
  const std::string path = directory + "/bench.sqlite";
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  Exec(db, "PRAGMA synchronous=OFF");
  Exec(db, "PRAGMA journal_mode=OFF");
  // The same cache budget as the page manager's default limit (41,943,040 bytes).
  Exec(db, "PRAGMA cache_size=-40960");
  Exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, r INTEGER) WITHOUT ROWID");
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* lookup = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO t(k, r) VALUES(?1, ?2)", -1, &insert, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT r FROM t WHERE k = ?1", -1, &lookup, nullptr) != SQLITE_OK) {
    std::abort();
  }
  auto start = Clock::now();
  Exec(db, "BEGIN");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    sqlite3_bind_int64(insert, 1, keys[i]);
    sqlite3_bind_int64(insert, 2, static_cast<std::int64_t>(i + 1));
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  Exec(db, "COMMIT");
  result.insert_seconds = Seconds(start);
  start = Clock::now();
  Exec(db, "BEGIN");
  std::int64_t hits = 0;
  for (std::size_t probe : probes) {
    sqlite3_bind_int64(lookup, 1, keys[probe]);
    if (sqlite3_step(lookup) == SQLITE_ROW) ++hits;
    sqlite3_reset(lookup);
  }
  Exec(db, "COMMIT");
  result.lookup_seconds = Seconds(start);
  if (hits != static_cast<std::int64_t>(probes.size())) std::abort();
  sqlite3_finalize(insert);
  sqlite3_finalize(lookup);
  sqlite3_close(db);
  std::remove(path.c_str());
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  std::string directory = argc > 2 ? argv[2] : "";
  std::string scratch;
  if (directory.empty()) {
    scratch = "/tmp/vdv_btree_bench_XXXXXX";
    if (::mkdtemp(scratch.data()) == nullptr) std::abort();
    directory = scratch;
  }
  // Distinct random keys (a random permutation scaled over the 64-bit range), and probes
  // in another random order.
  std::mt19937_64 random(42);
  std::vector<std::int64_t> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = static_cast<std::int64_t>(i) * 7'919 - static_cast<std::int64_t>(count) * 3'000;
  }
  std::shuffle(keys.begin(), keys.end(), random);
  std::vector<std::size_t> probes(count);
  for (std::size_t i = 0; i < count; ++i) probes[i] = static_cast<std::size_t>(random() % count);

  try {
    const Result ours = Ours(directory, keys, probes);
    const Result sqlite = Sqlite(directory, keys, probes);
    const double n = static_cast<double>(count);
    std::printf("%-28s %14s %14s\n", "", "inserts/s", "lookups/s");
    std::printf("%-28s %14.0f %14.0f\n", "index file (version 5)", n / ours.insert_seconds,
                n / ours.lookup_seconds);
    std::printf("%-28s %14.0f %14.0f\n", "SQLite WITHOUT ROWID", n / sqlite.insert_seconds,
                n / sqlite.lookup_seconds);
    std::printf("%-28s %14.2f %14.2f\n", "ratio (ours / SQLite)",
                sqlite.insert_seconds / ours.insert_seconds,
                sqlite.lookup_seconds / ours.lookup_seconds);
  } catch (const db::EngineError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  if (!scratch.empty()) ::rmdir(scratch.c_str());
  return 0;
}
