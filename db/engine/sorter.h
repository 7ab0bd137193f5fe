// The session's sorter: puts entries (byte strings, each a sort key and whatever the caller
// keeps beside it) in the order of a comparison the caller gives, within a memory budget.
// ORDER BY, GROUP BY and DISTINCT of a query feed their rows through it.
//
// While the entries fit in the budget they are sorted in memory. When they no longer do,
// the entries held so far are sorted and written to a run file in the session's private
// directory, and memory starts over; at Finish the runs are merged (in passes of at most
// kMergeFanIn runs, so the number of open files stays bounded) and read back in order. A
// table larger than memory therefore sorts with the disk space of one copy of its entries
// (two while an intermediate merge pass runs) instead of failing.
//
// Run files are named "vsort-<process id>-<number>.tmp", created exclusively and readable
// by the owner only. Each holds its entries as a 4-byte little-endian length followed by
// the bytes. The sorter removes every file it made when it is destroyed, also when sorting
// failed or stopped half-way, and removes each intermediate run as soon as it is merged.
//
// The order is stable: entries that compare equal come back in the order they were added.
//
// A caller may give an entry a prefix: a number whose order agrees with the comparison
// (a lower prefix than another entry's means the entry sorts first; an entry that sorts
// first has no higher prefix). Two prefixed entries with different prefixes are then
// ordered without calling the comparison, which the in-memory sort mostly gets by with.
//
// Errors: a run file that cannot be created or written raises db::EngineError
// kErrWriteFile naming the file and the system's reason (a full disk, say); one that
// cannot be read back, kErrReadFile. The comparison may raise; the sorter is then unusable
// but still removes its files. Add after Finish, and Next before it, are programming
// errors (asserted).
//
// Thread safety: one thread at a time (the session's).
//
// Invariants:
//   1. The memory the held entries take (their bytes plus kEntryOverhead each) stays below
//      the budget, except for one entry larger than the whole budget, which is held alone.
//   2. Every run file holds its entries in order.
//   3. Next gives every added entry exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace db::engine {

class Sorter {
 public:
  // Whether entry a sorts before entry b.
  using Less = std::function<bool(std::string_view a, std::string_view b)>;

  static constexpr std::size_t kDefaultMemoryBudget = std::size_t{64} << 20;
  static constexpr std::size_t kMergeFanIn = 64;
  // What an entry costs in memory besides its bytes (its place in the index of entries).
  static constexpr std::size_t kEntryOverhead = 24;

  // directory: where run files go (the session's private directory, ending with "/").
  Sorter(std::string directory, Less less, std::size_t memory_budget = kDefaultMemoryBudget);
  ~Sorter();
  Sorter(const Sorter&) = delete;
  Sorter& operator=(const Sorter&) = delete;

  void Add(std::string_view entry);
  void Add(std::string_view entry, std::uint64_t prefix);
  // Ends the adding: sorts what is held, merges runs down to one pass.
  void Finish();
  // The next entry in order into entry; false after the last one.
  bool Next(std::string& entry);

  std::size_t entry_count() const { return entry_count_; }
  // Run files written so far, intermediate merge passes included.
  std::size_t runs_written() const { return runs_written_; }

 private:
  class Run;
  class Merge;
  struct Slice {
    std::uint64_t prefix;
    std::size_t offset;
    std::uint32_t length;
    bool prefixed;
  };

  std::string_view View(const Slice& slice) const {
    return std::string_view(held_bytes_).substr(slice.offset, slice.length);
  }
  void Hold(std::string_view entry, std::uint64_t prefix, bool prefixed);
  void SortHeld();
  void SpillHeld();
  std::unique_ptr<Run> NewRun();
  void MergeDownToFanIn();

  std::string directory_;
  Less less_;
  std::size_t memory_budget_;
  std::string held_bytes_;
  std::vector<Slice> held_;
  std::vector<std::unique_ptr<Run>> runs_;
  std::unique_ptr<Merge> merge_;  // after Finish when runs were written
  std::size_t next_held_ = 0;     // after Finish without runs
  std::size_t entry_count_ = 0;
  std::size_t runs_written_ = 0;
  bool finished_ = false;
};

}  // namespace db::engine
