// Fuzz target for the redo log: the first byte chooses the record size (1 to 64), the rest is
// the whole content of a ".tra" file. The log is resumed and read backwards to its header,
// as a rollback after a crash reads it. An EngineError is an ordinary outcome (a log that
// does not fit its file); any other exception escapes and is reported.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/engine_error.h"
#include "db/storage/file_system.h"
#include "db/storage/redo_log.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz_support::Check;
using fuzz_support::ScratchDirectory;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int record_size = 1 + data[0] % 64;
  const std::string path = ScratchDirectory() + "/t.tra";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(data + 1, 1, size - 1, file) == size - 1);
    std::fclose(file);
  }
  db::storage::OSFileSystem file_system(ScratchDirectory());
  try {
    db::storage::RedoLog log(file_system, record_size, db::storage::LockFileNaming::kStandard, "t");
    if (log.Resume()) {
      // Every entry is at least 9 bytes long, so the walk is bounded by the file.
      std::size_t entries = 0;
      while (log.ReadPrevious()) {
        Check(++entries <= size / 9 + 1);
        Check(log.record().size() == 0 ||
              log.record().size() == static_cast<std::size_t>(record_size));
        for (const auto& [column, text] : log.texts()) Check(column > 0);
      }
      log.Close();
    }
  } catch (const db::EngineError&) {
  }
  ::unlink(path.c_str());
  return 0;
}
