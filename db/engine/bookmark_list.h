// A bookmark list: record numbers in the order they were added, as a cursor keeps its
// selection and the selection it saved.
//
// An entry is removed in place by setting its slot to 0, so the positions of the other
// entries stay as they were (the selection order of a cursor is the list order). Zero slots
// at the end of the list are dropped at once. Sort and Compact drop the zero slots in
// between as well.
//
// Callers: the cursor that owns the list (selection, saved selection), the accessor walking
// it in selection order, and the condition walk that marks records. One thread at a time:
// the list does no locking of its own; its owner runs on its session's thread.
//
// Errors: a record number below 1, an index outside the list and a capacity that cannot be
// reached raise db::EngineError kErrOutOfRange ("The value is outside the allowed range").
//
// Invariants (CheckInvariants in debug builds on entry and exit of state changes):
//   1. live_count() <= used_count() <= capacity(); capacity() is at least kMinCapacity.
//   2. live_count() is the number of non-zero slots among the used ones.
//   3. The last used slot, if any, is not 0.
//   4. Every non-zero slot holds a record number of at least 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace db::engine {

using RecordNumber = std::int32_t;

class BookmarkList {
 public:
  static constexpr std::size_t kMinCapacity = 1024;

  // A smaller request than kMinCapacity gives kMinCapacity.
  explicit BookmarkList(std::size_t capacity = kMinCapacity);

  // Appends record. Raises kErrOutOfRange for a record number below 1.
  void Add(RecordNumber record);
  // Empties the list; the capacity stays.
  void Clear();
  // Removes the first entry holding record (its slot becomes 0); false when none does.
  bool Remove(RecordNumber record);
  // Adds record when the list does not hold it, removes it otherwise; answers whether it
  // was added.
  bool Toggle(RecordNumber record);
  // The index of the first slot holding record, -1 when none does (linear search).
  int Find(RecordNumber record) const;
  bool Contains(RecordNumber record) const { return Find(record) >= 0; }

  // Indexes of live entries; -1 when there is none. Next and Prior start from any index
  // (-1 before the first, used_count() after the last).
  int FirstLive() const;
  int LastLive() const;
  int NextLive(int index) const;
  int PriorLive(int index) const;
  // The 1-based ordinal of record among the live entries, 0 when the list does not hold it.
  int Ordinal(RecordNumber record) const;

  // Ascending by record number; removed slots are dropped.
  void Sort();
  // By less (a strict weak order on record numbers, e.g. by an index's key); stable, and
  // removed slots are dropped.
  void Sort(const std::function<bool(RecordNumber, RecordNumber)>& less);
  // Puts record at index (0 to used_count()); the entries from there on move back by one.
  void Insert(int index, RecordNumber record);
  // Replaces the contents with the live entries of other, in their order.
  void CopyFrom(const BookmarkList& other);
  // Adds record number i + 1 for every set bit i of the first bit_count bits (bit i is
  // bit i % 8 of byte i / 8).
  void FillFromBits(std::span<const std::uint8_t> bits, std::size_t bit_count);
  // Drops the removed slots, keeping the order of the live entries.
  void Compact();
  // Every slot that holds from now holds to (a record was renumbered); to = 0 removes.
  void Replace(RecordNumber from, RecordNumber to);

  // The slot at index: a record number, or 0 for a removed entry. Raises kErrOutOfRange
  // for an index outside 0 to used_count() - 1.
  RecordNumber At(int index) const;
  std::vector<RecordNumber> LiveEntries() const;

  std::size_t live_count() const { return live_count_; }
  std::size_t used_count() const { return slots_.size(); }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return live_count_ == 0; }

 private:
  void Grow();
  void DropTrailingZeros();
  void CheckInvariants() const;

  std::vector<RecordNumber> slots_;
  std::size_t live_count_ = 0;
  std::size_t capacity_;
};

}  // namespace db::engine
