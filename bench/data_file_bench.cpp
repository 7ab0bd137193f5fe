// Benchmark of the table data file: appends and then scans 1,000,000 records of 100 bytes
// through DataFile1 and the page manager, without encryption, with Blowfish and with AES,
// against writing and reading the same bytes sequentially with plain buffered file I/O in
// the same run. Nothing is synced to the disk; the figures are dominated by the cache and
// the page cache of the operating system.
//
//   data_file_bench [RECORDS] [DIRECTORY]
//
// Prints one line per case: records/s and MB/s for the append and the scan, and the ratio
// to the plain file I/O of the same direction.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/engine_error.h"
#include "db/storage/data_file.h"
#include "db/storage/file_system.h"
#include "db/storage/page_manager.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecordSize = 100;
constexpr int kFlushEvery = 65536;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void FillRecord(std::vector<std::uint8_t>& record, std::int32_t n) {
  record[0] = 99;
  for (int i = 1; i < kRecordSize; ++i)
    record[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('a' + (n + i) % 26);
}

struct Result {
  double write_seconds = 0;
  double read_seconds = 0;
};

Result RawFile(const std::string& path, std::int32_t records) {
  Result result;
  std::vector<std::uint8_t> record(kRecordSize);
  auto start = Clock::now();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  for (std::int32_t n = 1; n <= records; ++n) {
    FillRecord(record, n);
    if (std::fwrite(record.data(), 1, record.size(), out) != record.size()) std::abort();
  }
  std::fclose(out);
  result.write_seconds = Seconds(start);
  start = Clock::now();
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) std::abort();
  std::uint64_t sum = 0;
  while (std::fread(record.data(), 1, record.size(), in) == record.size()) sum += record[1];
  std::fclose(in);
  result.read_seconds = Seconds(start);
  if (sum == 0) std::abort();
  std::remove(path.c_str());
  return result;
}

Result ThroughDataFile(const std::string& directory, db::storage::EncryptionKind kind,
                       std::int32_t records) {
  Result result;
  db::storage::OSFileSystem file_system(directory);
  db::storage::PageManager manager;
  const std::u16string password = kind == db::storage::EncryptionKind::kNone ? u"" : u"bench";
  std::vector<std::uint8_t> record(kRecordSize);
  {
    auto start = Clock::now();
    db::storage::DataFile1 file(file_system, "bench.dat", 1, 4, manager);
    if (file.AddColumn("Payload", 1, "", "", 0, kRecordSize - 1) != 1) std::abort();
    if (file.Create(kind, password) != 0) std::abort();
    for (std::int32_t n = 1; n <= records; ++n) {
      FillRecord(record, n);
      if (file.AppendRecord(record) != n) std::abort();
      if (n % kFlushEvery == 0) file.Flush();
    }
    file.Flush();
    result.write_seconds = Seconds(start);
  }
  {
    auto start = Clock::now();
    db::storage::DataFile1 file(file_system, "bench.dat", 1, 4, manager);
    file.Open(true, false, password);
    std::uint64_t sum = 0;
    for (std::int32_t r = file.FirstRecord(); r > 0; r = file.NextRecord(r)) {
      if (file.ReadRecord(r, record) != 0) std::abort();
      sum += record[1];
    }
    result.read_seconds = Seconds(start);
    if (sum == 0 || file.GetRecordCount() != records) std::abort();
  }
  file_system.DeleteFile("bench.dat");
  return result;
}

void Print(const char* name, const Result& result, const Result& raw, std::int32_t records) {
  const double mb = static_cast<double>(records) * kRecordSize / 1e6;
  std::printf(
      "%-10s append %10.0f rec/s %8.1f MB/s (%.2fx raw)   scan %10.0f rec/s %8.1f MB/s (%.2fx "
      "raw)\n",
      name, records / result.write_seconds, mb / result.write_seconds,
      result.write_seconds / raw.write_seconds, records / result.read_seconds,
      mb / result.read_seconds, result.read_seconds / raw.read_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t records = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  std::string directory = argc > 2 ? argv[2] : "";
  if (directory.empty()) {
    std::string pattern = "/tmp/vdv_df_bench_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    directory = pattern;
  }
  try {
    // One unmeasured pass first, so that no case pays for the process's first touch of
    // its memory and of the file system.
    ThroughDataFile(directory, db::storage::EncryptionKind::kNone, records);
    const Result raw = RawFile(directory + "/raw.bin", records);
    Print("raw file", raw, raw, records);
    Print("plain", ThroughDataFile(directory, db::storage::EncryptionKind::kNone, records), raw,
          records);
    Print("blowfish", ThroughDataFile(directory, db::storage::EncryptionKind::kBlowfish, records),
          raw, records);
    Print("aes", ThroughDataFile(directory, db::storage::EncryptionKind::kRijndael, records), raw,
          records);
  } catch (const db::EngineError& error) {
    std::fprintf(stderr, "%s\n", error.Message().c_str());
    return 1;
  }
  if (argc <= 2) ::rmdir(directory.c_str());
  return 0;
}
