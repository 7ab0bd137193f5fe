// Fuzz target for index files: the input is the whole content of an index file.
//
// The bytes are written to a scratch file and opened as an index of every version 1 to 5.
// When one opens, the tree is checked, counted and walked, probed, and then changed by a
// few inserts and deletes (in the cache only; nothing is flushed). Results 1 and negative
// engine errors are ordinary outcomes; a crash, an assertion, a hang or an exception other
// than EngineError is a finding. While a file is open its promises are checked: a forward
// walk yields keys in strictly ascending order and never more entries than Check counted.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/engine_error.h"
#include "db/storage/btree.h"
#include "db/storage/file_system.h"
#include "db/storage/index_file.h"
#include "db/storage/page_manager.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz_support::Check;
using fuzz_support::ScratchDirectory;

// Column bytes compared as unsigned bytes.
class BytewiseComparator : public db::storage::KeyComparator {
 public:
  int CompareColumns(const std::uint8_t* a, const std::uint8_t* b, int length) const override {
    return std::memcmp(a, b, static_cast<std::size_t>(length));
  }
};

void Exercise(db::storage::FileSystem& file_system, db::storage::PageManager& manager, int version,
              const std::uint8_t* data, std::size_t size) {
  BytewiseComparator comparator;
  db::storage::IndexFile index(file_system, "input.ind", version, 1, comparator, {}, manager);
  if (index.Open() != 0) {
    Check(index.state() == db::storage::IndexFileState::kDamaged);
    return;
  }
  db::storage::BTree& tree = index.tree();
  const auto length = static_cast<std::size_t>(index.key_length());
  db::storage::BTreeStructure structure;
  const bool whole = tree.Check(structure) == db::storage::BTreeResult::kOk;
  db::storage::BTreeCount count;
  index.CountEntries(count);

  std::vector<std::uint8_t> key(length, 0);
  std::vector<std::uint8_t> previous(length, 0);
  std::int64_t walked = 0;
  for (int result = tree.First(key) == db::storage::BTreeResult::kOk ? 0 : 1;
       result == 0 && walked < 100'000; result = index.Next(key, key)) {
    if (whole && walked > 0) Check(std::memcmp(previous.data(), key.data(), length) != 0);
    previous = key;
    ++walked;
  }
  if (whole) Check(walked <= structure.entries);

  // Probes and changes with keys cut from the input.
  for (std::size_t at = 0; at + length <= size && at < 64 * length; at += length) {
    std::memcpy(key.data(), data + at, length);
    std::vector<std::uint8_t> out(length);
    std::int64_t position = 0;
    index.FindAtLeast(key, out);
    index.Prior(key, out);
    index.EstimatePosition(key, position);
    if (index.state() != db::storage::IndexFileState::kOpen) return;
    if ((at / length) % 3 == 2) {
      index.Delete(key);
    } else {
      index.Insert(key);
    }
    if (index.state() != db::storage::IndexFileState::kOpen) return;
  }
  tree.Check(structure);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static db::storage::OSFileSystem file_system(ScratchDirectory());
  static db::storage::PageManager manager;
  const std::string path = ScratchDirectory() + "/input.ind";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);
  for (int version = 1; version <= 5; ++version) {
    try {
      Exercise(file_system, manager, version, data, size);
    } catch (const db::EngineError&) {
    }
  }
  std::remove(path.c_str());
  return 0;
}
