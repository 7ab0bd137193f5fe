// Fuzz target for the table data file: the input is the whole content of a ".dat" file.
//
// The bytes are written to a scratch file and opened read-only, once without a password
// and once with one, and every record is read. An EngineError is an ordinary outcome (a
// corrupt header, a wrong password); any other exception escapes and is reported. While a
// file is open its promises are checked: every column lies inside the record, and record
// numbers walk from 1 to the count.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/engine_error.h"
#include "db/storage/data_file.h"
#include "db/storage/file_system.h"
#include "db/storage/page_manager.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz_support::Check;
using fuzz_support::ScratchDirectory;

void OpenAndRead(db::storage::FileSystem& file_system, db::storage::PageManager& manager,
                 std::u16string_view password) {
  try {
    db::storage::DataFile1 file(file_system, "input.dat", 1, db::kMaxTableLevel, manager);
    file.Open(true, false, password);
    Check(file.record_size() > 0 && file.GetStoredColumnCount() > 0);
    for (int number = 1; number <= file.GetStoredColumnCount(); ++number) {
      const auto* column = file.GetColumn(number);
      Check(column->offset >= 0 && column->offset + column->slot_width <= file.record_size());
    }
    std::vector<std::uint8_t> record(static_cast<std::size_t>(file.record_size()));
    std::int32_t expected = 1;
    for (std::int32_t r = file.FirstRecord(); r > 0; r = file.NextRecord(r)) {
      Check(r == expected++);
      file.ReadRecord(r, record);
    }
    Check(expected - 1 == file.GetRecordCount());
  } catch (const db::EngineError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static db::storage::OSFileSystem file_system(ScratchDirectory());
  static db::storage::PageManager manager;
  const std::string path = ScratchDirectory() + "/input.dat";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);
  OpenAndRead(file_system, manager, u"");
  OpenAndRead(file_system, manager, u"pw");
  std::remove(path.c_str());
  return 0;
}
