// Fuzz target for the memo and blob files: the input is the whole content of a block file.
//
// The input is written to a scratch file and opened once as a memo file and once as a blob
// file. Every reference the header allows (bounded) is read in every way the table reads
// values, the memo check runs over all of them, and a few values are written and freed on
// top, each written value read back. Byte 12 (in the header's unused part) chooses the
// table level (bit 0: level 1 with code page 850, else 5) and the encryption (bit 1: the
// fast scramble). The engine's error is the only exception a damaged file may cause; a
// written value that does not read back, or any other exception, aborts.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "db/engine_error.h"
#include "db/storage/blob_file.h"
#include "db/storage/encryption.h"
#include "db/storage/file_system.h"
#include "db/storage/memo_file.h"
#include "db/storage/page_manager.h"
#include "fuzz/fuzz_support.h"
#include "platform/file.h"

namespace {

using fuzz_support::Check;

using db::storage::BlobFile;
using db::storage::FastEncryption;
using db::storage::MemoFile;

// References tried per file: the blocks from 1 on, plus a few that are never valid.
constexpr std::int32_t kMaxReferences = 48;
constexpr std::int32_t kMaxBlock = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t kLineLength = 100;
constexpr std::int32_t kOwner = 1;
constexpr char kMemoName[] = "fuzz.mmo";
constexpr char kBlobName[] = "fuzz.blb";

// Runs call; an engine error is an ordinary outcome and answers false.
template <typename Call>
bool Tolerate(Call&& call) {
  try {
    call();
    return true;
  } catch (const db::EngineError&) {
    return false;
  }
}

// A scratch directory with its file system and page manager, for the whole run.
class Environment {
 public:
  Environment() {
    std::string pattern = platform::TempDirectory() + "/vdv_memo_blob_fuzz_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    file_system_ = std::make_unique<db::storage::OSFileSystem>(path_);
  }
  ~Environment() {
    platform::DeletePath(path_ + "/" + kMemoName);
    platform::DeletePath(path_ + "/" + kBlobName);
    platform::RemoveDirectory(path_);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  void WriteFile(const char* name, const std::uint8_t* data, std::size_t size) const {
    platform::File file;
    if (file.Open(path_ + "/" + name, platform::FileAccess::kReadWrite,
                  platform::FileCreation::kOpenOrCreate) != 0 ||
        file.Truncate(0) != 0 || file.WriteAt(0, data, size).error != 0) {
      std::abort();
    }
  }

  db::storage::OSFileSystem& file_system() { return *file_system_; }
  db::storage::PageManager& manager() { return manager_; }

 private:
  std::string path_;
  std::unique_ptr<db::storage::OSFileSystem> file_system_;
  db::storage::PageManager manager_;
};

std::vector<std::int32_t> References(std::int32_t highest) {
  std::vector<std::int32_t> references = {0, -1, highest < kMaxBlock ? highest + 1 : kMaxBlock};
  for (std::int32_t n = 1; n <= std::min(highest, kMaxReferences); ++n) references.push_back(n);
  return references;
}

std::string Text(std::size_t length) {
  std::string text;
  while (text.size() < length) text += "fuzzed memo text\r\nwith line breaks\n";
  text.resize(length);
  if (!text.empty() && text.back() == '\r') text.back() = '.';
  return text;
}

void RunMemo(Environment& env, int level, const db::storage::Encryption* encryption) {
  MemoFile memo(env.file_system(), kOwner, level, encryption, env.manager());
  try {
    memo.Open(kMemoName, false, true);
  } catch (const db::EngineError& error) {
    Check(error.number() == db::kErrOpenMemoFile);
    return;
  }
  const std::vector<std::int32_t> references = References(memo.highest());
  std::vector<MemoFile::Reference> slots;
  for (const std::int32_t reference : references) {
    std::string text;
    std::int64_t length = -1;
    const bool read = Tolerate([&] { text = memo.ReadMemo(reference); });
    Tolerate([&] { length = memo.GetMemoLength(reference); });
    Tolerate([&] { Check(memo.ReadMemoAsLine(reference, kLineLength).size() <= kLineLength); });
    if (read) Check(static_cast<std::int64_t>(text.size()) == length);
    slots.push_back({static_cast<std::int32_t>(slots.size() + 1), "Notes", reference});
  }
  memo.CheckChains(slots);

  for (const std::size_t size : {std::size_t{1}, std::size_t{252}, std::size_t{700}}) {
    const std::string text = Text(size);
    std::int32_t written = 0;
    const std::int32_t old = references.size() > 3 ? references[3] : 0;
    if (Tolerate([&] { written = memo.WriteMemo(size == 1 ? old : 0, text); })) {
      Check(written > 0);
      std::string back;
      Check(Tolerate([&] { back = memo.ReadMemo(written); }));
      Check(back == MemoFile::DecodeText(MemoFile::EncodeText(text, level), level));
      Tolerate([&] { memo.FreeChain(written); });
    }
  }
}

void RunBlob(Environment& env, const db::storage::Encryption* encryption) {
  BlobFile blob(env.file_system(), kOwner, 5, encryption, BlobFile::kDefaultBlockSize,
                env.manager());
  try {
    blob.Open(kBlobName, false, true);
  } catch (const db::EngineError& error) {
    Check(error.number() == db::kErrOpenBlobFile);
    return;
  }
  const std::vector<std::int32_t> references = References(blob.highest());
  for (const std::int32_t reference : references) {
    std::vector<std::uint8_t> data;
    std::int32_t length = -1;
    const bool read = Tolerate([&] { data = blob.ReadBlob(reference); });
    Tolerate([&] { length = blob.GetBlobLength(reference); });
    Tolerate([&] { blob.GetBlobTag(reference); });
    if (read) Check(static_cast<std::int64_t>(data.size()) == length);
  }
  Check(blob.CheckChains().empty());

  for (const std::size_t size : {std::size_t{3}, std::size_t{2000}}) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    std::int32_t written = 0;
    const std::int32_t old = references.size() > 3 ? references[3] : 0;
    if (Tolerate([&] { written = blob.WriteBlob(size == 3 ? old : 0, data); })) {
      Check(written > 0);
      std::vector<std::uint8_t> back;
      Check(Tolerate([&] { back = blob.ReadBlob(written); }));
      Check(back == data);
      Tolerate([&] { blob.FreeChain(written); });
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment env;
  const std::uint8_t knobs = size > 12 ? data[12] : 0;
  const int level = (knobs & 1) != 0 ? 1 : 5;
  const FastEncryption fast(0x2F6B19u);
  const db::storage::Encryption* encryption = (knobs & 2) != 0 ? &fast : nullptr;
  env.WriteFile(kMemoName, data, size);
  env.WriteFile(kBlobName, data, size);
  RunMemo(env, level, encryption);
  RunBlob(env, encryption);
  return 0;
}
