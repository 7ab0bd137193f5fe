#include "db/engine/sorter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "db/coding.h"
#include "db/engine_error.h"

namespace db::engine {
namespace {

constexpr std::size_t kLengthBytes = 4;

std::atomic<std::uint64_t> run_numbers{0};

[[noreturn]] void RunFailed(int number, const std::string& path, int error) {
  ThrowEngineError(number, path + " (" + std::strerror(error) + ")");
}

}  // namespace

// A run file: written once in order, then read once from the start. The file goes with the
// object.
class Sorter::Run {
 public:
  explicit Run(std::string path) : path_(std::move(path)) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) RunFailed(kErrWriteFile, path_, errno);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      const int error = errno;
      ::close(fd);
      ::unlink(path_.c_str());
      RunFailed(kErrWriteFile, path_, error);
    }
  }
  ~Run() {
    if (file_ != nullptr) std::fclose(file_);
    ::unlink(path_.c_str());
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void Write(std::string_view entry) {
    if (entry.size() > std::numeric_limits<std::uint32_t>::max()) {
      ThrowEngineError(kErrOutOfRange);
    }
    std::uint8_t length[kLengthBytes];
    StoreU32(length, static_cast<std::uint32_t>(entry.size()));
    if (std::fwrite(length, 1, kLengthBytes, file_) != kLengthBytes ||
        std::fwrite(entry.data(), 1, entry.size(), file_) != entry.size()) {
      RunFailed(kErrWriteFile, path_, errno);
    }
  }

  // Ends the writing (a failure to get the last bytes out is a write error) and opens the
  // file for reading.
  void StartReading() {
    const bool flushed = std::fflush(file_) == 0;
    const int error = errno;
    std::fclose(file_);
    file_ = nullptr;
    if (!flushed) RunFailed(kErrWriteFile, path_, error);
    file_ = std::fopen(path_.c_str(), "rbe");
    if (file_ == nullptr) RunFailed(kErrReadFile, path_, errno);
  }

  // The next entry; false at the end. A file cut short is a read error.
  bool Read(std::string& entry) {
    std::uint8_t length[kLengthBytes];
    const std::size_t got = std::fread(length, 1, kLengthBytes, file_);
    if (got == 0 && std::feof(file_) != 0) return false;
    if (got != kLengthBytes) RunFailed(kErrReadFile, path_, std::ferror(file_) ? errno : EIO);
    entry.resize(LoadU32(length));
    if (std::fread(entry.data(), 1, entry.size(), file_) != entry.size()) {
      RunFailed(kErrReadFile, path_, std::ferror(file_) ? errno : EIO);
    }
    return true;
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

// Merges runs that are open for reading, giving their entries in order; of equal entries,
// the one of the earlier run first (runs are kept in the order they were written, so the
// merge is stable).
class Sorter::Merge {
 public:
  Merge(std::vector<Run*> sources, const Less& less) : sources_(std::move(sources)), less_(less) {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      Head head{{}, i};
      if (sources_[i]->Read(head.entry)) Push(std::move(head));
    }
  }

  bool Next(std::string& entry) {
    if (heap_.empty()) return false;
    std::pop_heap(heap_.begin(), heap_.end(), After{less_});
    Head head = std::move(heap_.back());
    heap_.pop_back();
    entry.swap(head.entry);
    if (sources_[head.source]->Read(head.entry)) Push(std::move(head));
    return true;
  }

 private:
  struct Head {
    std::string entry;
    std::size_t source;
  };
  // The heap's order: a comes out after b.
  struct After {
    const Less& less;
    bool operator()(const Head& a, const Head& b) const {
      if (less(b.entry, a.entry)) return true;
      if (less(a.entry, b.entry)) return false;
      return a.source > b.source;
    }
  };

  void Push(Head head) {
    heap_.push_back(std::move(head));
    std::push_heap(heap_.begin(), heap_.end(), After{less_});
  }

  std::vector<Run*> sources_;
  const Less& less_;
  std::vector<Head> heap_;
};

Sorter::Sorter(std::string directory, Less less, std::size_t memory_budget)
    : directory_(std::move(directory)), less_(std::move(less)), memory_budget_(memory_budget) {}

Sorter::~Sorter() = default;

void Sorter::Add(std::string_view entry) { Hold(entry, 0, false); }

void Sorter::Add(std::string_view entry, std::uint64_t prefix) { Hold(entry, prefix, true); }

void Sorter::Hold(std::string_view entry, std::uint64_t prefix, bool prefixed) {
  assert(!finished_);
  if (entry.size() > std::numeric_limits<std::uint32_t>::max()) ThrowEngineError(kErrOutOfRange);
  const std::size_t held_memory = held_bytes_.size() + held_.size() * kEntryOverhead;
  if (!held_.empty() && held_memory + entry.size() + kEntryOverhead > memory_budget_) {
    SpillHeld();
  }
  held_.push_back({prefix, held_bytes_.size(), static_cast<std::uint32_t>(entry.size()), prefixed});
  held_bytes_.append(entry);
  ++entry_count_;
}

void Sorter::Finish() {
  assert(!finished_);
  finished_ = true;
  if (runs_.empty()) {
    SortHeld();
    return;
  }
  if (!held_.empty()) SpillHeld();
  MergeDownToFanIn();
  std::vector<Run*> sources;
  for (const auto& run : runs_) {
    run->StartReading();
    sources.push_back(run.get());
  }
  merge_ = std::make_unique<Merge>(std::move(sources), less_);
}

bool Sorter::Next(std::string& entry) {
  assert(finished_);
  if (merge_ != nullptr) return merge_->Next(entry);
  if (next_held_ == held_.size()) return false;
  entry.assign(View(held_[next_held_++]));
  return true;
}

void Sorter::SortHeld() {
  std::stable_sort(held_.begin(), held_.end(), [this](const Slice& a, const Slice& b) {
    if (a.prefixed && b.prefixed && a.prefix != b.prefix) return a.prefix < b.prefix;
    return less_(View(a), View(b));
  });
}

void Sorter::SpillHeld() {
  SortHeld();
  std::unique_ptr<Run> run = NewRun();
  for (const Slice& slice : held_) run->Write(View(slice));
  runs_.push_back(std::move(run));
  held_.clear();
  held_bytes_.clear();
  // The next batch fills the same memory again; a single huge entry need not stay.
  if (held_bytes_.capacity() > memory_budget_) held_bytes_.shrink_to_fit();
}

std::unique_ptr<Sorter::Run> Sorter::NewRun() {
  ++runs_written_;
  return std::make_unique<Run>(directory_ + "vsort-" + std::to_string(::getpid()) + "-" +
                               std::to_string(run_numbers.fetch_add(1)) + ".tmp");
}

// Merges the oldest kMergeFanIn runs into one that takes their place, until no more than
// kMergeFanIn are left; the runs stay in the order of their entries' adding.
void Sorter::MergeDownToFanIn() {
  while (runs_.size() > kMergeFanIn) {
    std::vector<Run*> sources;
    for (std::size_t i = 0; i < kMergeFanIn; ++i) {
      runs_[i]->StartReading();
      sources.push_back(runs_[i].get());
    }
    std::unique_ptr<Run> merged = NewRun();
    Merge merge(std::move(sources), less_);
    std::string entry;
    while (merge.Next(entry)) merged->Write(entry);
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(kMergeFanIn));
    runs_.insert(runs_.begin(), std::move(merged));
  }
}

}  // namespace db::engine
