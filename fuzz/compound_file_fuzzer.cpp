// Fuzz target for the compound file: the input is the whole operating-system file.
//
// The bytes are written to a scratch file, opened read-only as a compound file and every
// directory is listed recursively; each file found is read whole. An EngineError is an
// ordinary outcome (not a compound file, a damaged chain); any other exception escapes and
// is reported.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/engine_error.h"
#include "db/storage/compound_file.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz_support::ScratchDirectory;

constexpr int kMaxDepth = 8;

void Walk(db::storage::CompoundFileIntf& file, const std::string& directory, int depth) {
  std::vector<std::pair<std::string, bool>> entries;
  db::storage::SearchRecord record;
  for (bool found = file.FindFirst(directory + "\\*", db::storage::kAttrDirectory, record);
       found && entries.size() < 1000; found = file.FindNext(record)) {
    entries.emplace_back(record.name, (record.attributes & db::storage::kAttrDirectory) != 0);
  }
  file.FindClose(record);
  for (const auto& [name, is_directory] : entries) {
    const std::string path = directory + "\\" + name;
    if (is_directory) {
      if (depth < kMaxDepth) Walk(file, path, depth + 1);
      continue;
    }
    const db::storage::FileHandle handle = file.OpenFile(path, 0);
    if (handle < 0) continue;
    std::vector<std::uint8_t> buffer(8192);
    const std::int64_t size = file.GetFileSize(handle);
    for (std::int64_t at = 0; at < size && at < (1 << 20);) {
      const std::int64_t n = file.ReadAt(handle, buffer.data(), buffer.size(), at);
      if (n <= 0) break;
      at += n;
    }
    file.CloseFile(handle);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchDirectory() + "/input.cpf";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);
  {
    db::storage::CompoundFileIntf file(path, true, false);
    try {
      file.Open();
      Walk(file, "", 0);
    } catch (const db::EngineError&) {
    }
  }
  std::remove(path.c_str());
  return 0;
}
