// Access paths: the orders in which the records of one open table are visited. A path is an
// order with its bounds, fixed when it is made; a PathPosition is a place in it, kept by
// whoever walks the path, so one path serves any number of positions.
//
//   PhysicalPath   record numbers 1 to N, optionally from a lower to an upper record number
//   SelectionPath  the live entries of a bookmark list, in list order
//   IndexPath      the entries of one index in key order, optionally from a lower to an
//                  upper entry key (Table::IndexEntryKey; an empty key is no bound)
//
// Callers: the accessor holds one path for its access mode; the SQL planner's relation nodes
// walk tables through the same paths. A walk:
//
//   TableLock lock(table, false);
//   PathPosition at;
//   for (bool found = path.First(at); found; found = path.Next(at)) {
//     table.ReadRecord(at.record, buffer);   // at.record is a record of the order
//     ...
//   }
//
// A node that seeks a key makes an IndexPath with equal lower and upper keys (record number
// parts 0 and 2147483647); one that rescans with new bounds makes a new path. Record numbers
// move when records are deleted: a walker that keeps positions across deletes calls
// FollowMove for each of them (Table::AddMoveListener tells the moves).
//
// Locking: First, Last, Next, Prior, Locate and Contains read the table without locking; the
// caller holds the table's read lock around them and around reading the record found (locks
// keep the record numbers and the index steady). Count, Rank and Seek, which may walk many
// entries, take the read lock themselves (a table's locks nest).
//
// Failures raise EngineError: a failing index file as its engine error with the index's
// name, a record that cannot be read as the table's error. "No such record" is no failure:
// the walking operations answer false and leave the position as it was.
//
// Invariants:
//   1. A path never changes after construction; a SelectionPath reads a list its owner may
//      change between calls.
//   2. After an operation that answers true, position.record >= 1 is a record of the order,
//      and position.key (index order) is its entry key, position.list_index (selection
//      order) its slot in the list. Consistent() tells whether a position is so.
//
// Thread safety: like the table, the session's thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "db/engine/bookmark_list.h"
#include "db/engine/table.h"

namespace db::engine {

enum class AccessMode : std::uint8_t { kPhysical = 0, kSelection = 1, kIndex = 2 };

// Sequence number values besides places in the order.
inline constexpr std::int32_t kSequenceNotComputed = -1;
inline constexpr std::int32_t kSequenceUnknown = -2;

// A place in an access order.
struct PathPosition {
  std::int32_t record = -1;                      // -1 before the first record, 0 none
  std::int32_t sequence = kSequenceNotComputed;  // its 1-based place in the order, if known
  std::vector<std::uint8_t> key;                 // index order: the entry key of record
  int list_index = -1;                           // selection order: the list slot of record
};

// The table's read or write lock for a scope.
class TableLock {
 public:
  TableLock(Table& table, bool write) : table_(table), write_(write) { table_.Lock(write_); }
  ~TableLock() { table_.Unlock(write_); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  Table& table_;
  bool write_;
};

class AccessPath {
 public:
  virtual ~AccessPath() = default;

  virtual AccessMode mode() const = 0;

  // The first or last record of the order.
  virtual bool First(PathPosition& at) const = 0;
  virtual bool Last(PathPosition& at) const = 0;
  // The record after or before at, which stands on a record or has no position (record 0:
  // Next then finds the first record of a selection).
  virtual bool Next(PathPosition& at) const = 0;
  virtual bool Prior(PathPosition& at) const = 0;
  // The record at place n of the order (n <= 1 the first, in index order n >= Count() the
  // last). Index order walks the shortest way: from the first or the last entry, or from at
  // when its place is known.
  virtual bool Seek(std::int32_t n, PathPosition& at) const = 0;

  // at.record was reached without regard to the order: sets the order's part of the
  // position (index order reads the record to build its key). at.record < 1 clears it.
  virtual void Locate(PathPosition& at) const = 0;
  // Whether at's record belongs to the order: in the selection, its key within the range.
  // The caller checks that the record exists.
  virtual bool Contains(const PathPosition& at) const = 0;
  // Records in the order: physical order and an index without range the table's record
  // count (a record-number range is not considered), a selection its live entries, an index
  // range by walking it.
  virtual std::int32_t Count() const = 0;
  // at's 1-based place in the order (0 for a record outside a selection), kSequenceUnknown
  // when the index cannot tell (the table locked by another session).
  virtual std::int32_t Rank(const PathPosition& at) const = 0;

  // Record deleted is gone and the record that was moved_from has number deleted now (both
  // equal when the last record went). A position on deleted goes on to the next record of
  // the order, else the previous one (physical order stays on deleted, which now holds the
  // moved record, lowered to the new record count); false when there is none. A position on
  // moved_from takes the new number. Any other position only forgets a place that the move
  // may have changed. A selection's own list must be fixed first (BookmarkList::Replace).
  virtual bool FollowMove(PathPosition& at, std::int32_t deleted,
                          std::int32_t moved_from) const = 0;

  // Invariant 2, without reading the table (for debug checks).
  virtual bool Consistent(const PathPosition& at) const = 0;
};

class PhysicalPath final : public AccessPath {
 public:
  // lower, upper: record-number bounds, 0 for none.
  explicit PhysicalPath(Table& table, std::int32_t lower = 0, std::int32_t upper = 0);

  AccessMode mode() const override { return AccessMode::kPhysical; }
  bool First(PathPosition& at) const override;
  bool Last(PathPosition& at) const override;
  bool Next(PathPosition& at) const override;
  bool Prior(PathPosition& at) const override;
  bool Seek(std::int32_t n, PathPosition& at) const override;
  void Locate(PathPosition& at) const override;
  bool Contains(const PathPosition& at) const override;
  std::int32_t Count() const override;
  std::int32_t Rank(const PathPosition& at) const override;
  bool FollowMove(PathPosition& at, std::int32_t deleted, std::int32_t moved_from) const override;
  bool Consistent(const PathPosition& at) const override;

 private:
  bool StandOn(PathPosition& at, std::int32_t record) const;

  Table& table_;
  const std::int32_t lower_;
  const std::int32_t upper_;
};

class SelectionPath final : public AccessPath {
 public:
  // list must outlive the path.
  SelectionPath(Table& table, const BookmarkList& list);

  AccessMode mode() const override { return AccessMode::kSelection; }
  bool First(PathPosition& at) const override;
  bool Last(PathPosition& at) const override;
  bool Next(PathPosition& at) const override;
  bool Prior(PathPosition& at) const override;
  bool Seek(std::int32_t n, PathPosition& at) const override;
  void Locate(PathPosition& at) const override;
  bool Contains(const PathPosition& at) const override;
  std::int32_t Count() const override;
  std::int32_t Rank(const PathPosition& at) const override;
  bool FollowMove(PathPosition& at, std::int32_t deleted, std::int32_t moved_from) const override;
  bool Consistent(const PathPosition& at) const override;

 private:
  bool StandOn(PathPosition& at, int index, std::int32_t sequence) const;

  Table& table_;
  const BookmarkList& list_;
};

class IndexPath final : public AccessPath {
 public:
  // slot must be a used index slot; check Usable first where the slot comes from outside.
  // An index file that fails later makes the walks raise its error.
  IndexPath(Table& table, int slot, std::vector<std::uint8_t> lower = {},
            std::vector<std::uint8_t> upper = {});
  // Whether slot is a used index slot whose file is open.
  static bool Usable(Table& table, int slot);

  int slot() const { return slot_; }
  const std::vector<std::uint8_t>& lower() const { return lower_; }
  const std::vector<std::uint8_t>& upper() const { return upper_; }

  AccessMode mode() const override { return AccessMode::kIndex; }
  bool First(PathPosition& at) const override;
  bool Last(PathPosition& at) const override;
  bool Next(PathPosition& at) const override;
  bool Prior(PathPosition& at) const override;
  bool Seek(std::int32_t n, PathPosition& at) const override;
  void Locate(PathPosition& at) const override;
  bool Contains(const PathPosition& at) const override;
  std::int32_t Count() const override;
  std::int32_t Rank(const PathPosition& at) const override;
  bool FollowMove(PathPosition& at, std::int32_t deleted, std::int32_t moved_from) const override;
  bool Consistent(const PathPosition& at) const override;

 private:
  bool InRange(std::span<const std::uint8_t> entry) const;
  // An index file's answer: 0 found, 1 nothing there, or a negated engine error number.
  bool Found(int result, std::span<const std::uint8_t> entry) const;
  bool FirstEntry(std::vector<std::uint8_t>& entry) const;
  bool LastEntry(std::vector<std::uint8_t>& entry) const;
  bool Step(bool forward, std::span<const std::uint8_t> from,
            std::vector<std::uint8_t>& entry) const;
  // steps entries forward (negative: backward) from the entry start.
  bool Walk(std::vector<std::uint8_t>& entry, std::int32_t steps) const;
  static void StandOn(PathPosition& at, std::vector<std::uint8_t> entry, std::int32_t sequence);

  Table& table_;
  const int slot_;
  const std::vector<std::uint8_t> lower_;
  const std::vector<std::uint8_t> upper_;
};

}  // namespace db::engine
