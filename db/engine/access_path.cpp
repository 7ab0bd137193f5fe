/*
 * Provides three orders over a table that all move one PathPosition: its record number, its
 * 1-based sequence, an index key and a list index. PhysicalPath walks record numbers inside
 * optional bounds, where 0 means open. SelectionPath walks the live slots of a BookmarkList.
 * IndexPath walks an index file inside optional lower and upper keys, both inclusive. Every move
 * returns false and leaves the position untouched when there is no such row. Locate rebuilds a
 * path's own fields from the record number, and FollowMove repairs a position after a delete that
 * renumbers the record moved_from as deleted.
 */
#include "db/engine/access_path.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "db/engine_error.h"
#include "db/slots.h"

namespace db::engine {

// ---------------------------------------------------------------------------------------
// Physical order

PhysicalPath::PhysicalPath(Table& table, std::int32_t lower, std::int32_t upper)
    : table_(table), lower_(std::max(lower, 0)), upper_(std::max(upper, 0)) {}

// In physical order a record's place is its number.
bool PhysicalPath::StandOn(PathPosition& at, std::int32_t record) const {
  at.record = record;
  at.sequence = record;
  at.key.clear();
  at.list_index = -1;
  return true;
}

bool PhysicalPath::First(PathPosition& at) const {
  // With lower 5 and upper 3 there is no first record: 5 > 3.
  const std::int32_t record = lower_ > 0 ? lower_ : 1;
  if (record > table_.RecordCount() || (upper_ > 0 && record > upper_)) return false;
  return StandOn(at, record);
}

bool PhysicalPath::Last(PathPosition& at) const {
  std::int32_t record = table_.RecordCount();
  if (upper_ > 0) record = std::min(record, upper_);
  if (record < 1 || (lower_ > 0 && record < lower_)) return false;
  return StandOn(at, record);
}

bool PhysicalPath::Next(PathPosition& at) const {
  const std::int32_t record = at.record + 1;
  // A position that isn't on a record (record < 1) has no next.
  if (at.record < 1 || record > table_.RecordCount() || (upper_ > 0 && record > upper_)) {
    return false;
  }
  return StandOn(at, record);
}

bool PhysicalPath::Prior(PathPosition& at) const {
  if (at.record < 1) return false;
  // Clamping to the count lets a position left past the end step back onto the last record: record
  // 10 with count 6 goes to 6.
  const std::int32_t record = std::min(at.record - 1, table_.RecordCount());
  if (record < 1 || (lower_ > 0 && record < lower_)) return false;
  return StandOn(at, record);
}

bool PhysicalPath::Seek(std::int32_t n, PathPosition& at) const {
  // Here n is the record number itself and is checked against the record count only.
  if (n < 1 || n > table_.RecordCount()) return false;
  return StandOn(at, n);
}

void PhysicalPath::Locate(PathPosition& at) const {
  at.key.clear();
  at.list_index = -1;
}

bool PhysicalPath::Contains(const PathPosition&) const { return true; }

std::int32_t PhysicalPath::Count() const { return table_.RecordCount(); }

std::int32_t PhysicalPath::Rank(const PathPosition& at) const { return at.record; }

bool PhysicalPath::FollowMove(PathPosition& at, std::int32_t deleted,
                              std::int32_t moved_from) const {
  if (at.record == deleted) {
    const std::int32_t count = table_.RecordCount();
    // The deleted number now holds the moved record, or, past the new end, the position falls back
    // to the last record: 10 deleted with 9 left goes to 9. An empty table gives false.
    return count > 0 && StandOn(at, std::min(at.record, count));
  }
  if (at.record == moved_from) StandOn(at, deleted);
  return true;
}

bool PhysicalPath::Consistent(const PathPosition& at) const {
  return at.key.empty() && at.list_index == -1;
}

// ---------------------------------------------------------------------------------------
// Selection order

SelectionPath::SelectionPath(Table& table, const BookmarkList& list) : table_(table), list_(list) {}

bool SelectionPath::StandOn(PathPosition& at, int index, std::int32_t sequence) const {
  // A negative index is the list's answer for "no such live slot".
  if (index < 0) return false;
  at.record = list_.At(index);
  at.sequence = sequence;
  at.key.clear();
  at.list_index = index;
  return true;
}

bool SelectionPath::First(PathPosition& at) const { return StandOn(at, list_.FirstLive(), 1); }

bool SelectionPath::Last(PathPosition& at) const {
  return StandOn(at, list_.LastLive(), static_cast<std::int32_t>(list_.live_count()));
}

bool SelectionPath::Next(PathPosition& at) const {
  return StandOn(at, list_.NextLive(at.list_index),
                 at.sequence > 0 ? at.sequence + 1 : at.sequence);
}

bool SelectionPath::Prior(PathPosition& at) const {
  // Without a list index, Prior searches from the end of the used slots, so it lands on the last
  // live one.
  const int from = at.list_index >= 0 ? at.list_index : static_cast<int>(list_.used_count());
  return StandOn(at, list_.PriorLive(from), at.sequence > 1 ? at.sequence - 1 : at.sequence);
}

bool SelectionPath::Seek(std::int32_t n, PathPosition& at) const {
  int index = list_.FirstLive();
  // The walk takes n − 1 NextLive steps. Running off the end gives -1, which StandOn turns into
  // false.
  for (std::int32_t i = 1; i < n && index >= 0; ++i) index = list_.NextLive(index);
  return StandOn(at, index, std::max(n, 1));
}

void SelectionPath::Locate(PathPosition& at) const {
  at.key.clear();
  at.list_index = at.record >= 1 ? list_.Find(at.record) : -1;
}

bool SelectionPath::Contains(const PathPosition& at) const { return list_.Contains(at.record); }

std::int32_t SelectionPath::Count() const { return static_cast<std::int32_t>(list_.live_count()); }

std::int32_t SelectionPath::Rank(const PathPosition& at) const { return list_.Ordinal(at.record); }

bool SelectionPath::FollowMove(PathPosition& at, std::int32_t deleted,
                               std::int32_t moved_from) const {
  if (at.record == deleted) {
    if (table_.RecordCount() == 0) return false;
    // The deleted record's slot is empty now (or dropped, when it was the last one).
    const int from = std::min(at.list_index, static_cast<int>(list_.used_count()));
    int index = list_.NextLive(from);
    // The position goes to the next live slot, or to the previous one when none follows. The
    // sequence is unknown afterwards.
    if (index < 0) index = list_.PriorLive(from);
    return StandOn(at, index, kSequenceNotComputed);
  }
  if (at.record == moved_from && moved_from != deleted) {
    at.record = deleted;
    // The moved record keeps its place in the list; its slot is looked up again under its new
    // number.
    Locate(at);
    return true;
  }
  // Other positions get their slot looked up again and their sequence dropped, since the delete
  // may have changed both.
  Locate(at);
  at.sequence = kSequenceNotComputed;
  return true;
}

bool SelectionPath::Consistent(const PathPosition& at) const {
  // A position with no list slot passes as long as it holds no key.
  return at.key.empty() && (at.list_index < 0 || list_.At(at.list_index) == at.record);
}

// ---------------------------------------------------------------------------------------
// Index order

IndexPath::IndexPath(Table& table, int slot, std::vector<std::uint8_t> lower,
                     std::vector<std::uint8_t> upper)
    : table_(table), slot_(slot), lower_(std::move(lower)), upper_(std::move(upper)) {}

bool IndexPath::Usable(Table& table, int slot) {
  // Usable needs both the index definition and its open file.
  return table.Index(slot) != nullptr && table.index_file(slot).IsOpen();
}

bool IndexPath::InRange(std::span<const std::uint8_t> entry) const {
  if (!lower_.empty() && table_.CompareIndexEntries(slot_, entry, lower_) < 0) return false;
  return upper_.empty() || table_.CompareIndexEntries(slot_, entry, upper_) <= 0;
}

bool IndexPath::Found(int result, std::span<const std::uint8_t> entry) const {
  // A negative result from the file is thrown as an engine error for this index. Only 0 counts as
  // found, and the entry must also lie in range.
  if (result < 0) ThrowEngineError(-result, table_.Index(slot_)->name);
  return result == 0 && InRange(entry);
}

bool IndexPath::FirstEntry(std::vector<std::uint8_t>& entry) const {
  storage::IndexFile& file = table_.index_file(slot_);
  // The buffer is sized to the file's key length before the file fills it.
  entry.assign(static_cast<std::size_t>(file.key_length()), 0);
  return Found(lower_.empty() ? file.First(entry) : file.FindAtLeast(lower_, entry), entry);
}

bool IndexPath::LastEntry(std::vector<std::uint8_t>& entry) const {
  storage::IndexFile& file = table_.index_file(slot_);
  entry.assign(static_cast<std::size_t>(file.key_length()), 0);
  int result = 0;
  if (upper_.empty()) {
    result = file.Last(entry);
  } else {
    // The entry after the greatest one of the upper key, then one back.
    std::vector<std::uint8_t> beyond = upper_;
    beyond.resize(entry.size(), 0);
    // The upper key is padded with zeros and given the largest reference, so it sorts after every
    // entry whose key equals the upper key.
    WriteReference(beyond, std::numeric_limits<std::int32_t>::max());
    result = file.FindAtLeast(beyond, entry);
    if (result == 0) {
      const std::vector<std::uint8_t> found = entry;
      // A hit is the first entry past the range, and one step back is the last entry inside it;
      // result 1 means none lies past it, so the file's last entry is used. Found still checks it
      // against lower.
      result = file.Prior(found, entry);
    } else if (result == 1) {
      result = file.Last(entry);
    }
  }
  return Found(result, entry);
}

bool IndexPath::Step(bool forward, std::span<const std::uint8_t> from,
                     std::vector<std::uint8_t>& entry) const {
  storage::IndexFile& file = table_.index_file(slot_);
  entry.assign(static_cast<std::size_t>(file.key_length()), 0);
  return Found(forward ? file.Next(from, entry) : file.Prior(from, entry), entry);
}

bool IndexPath::Walk(std::vector<std::uint8_t>& entry, std::int32_t steps) const {
  const bool forward = steps > 0;
  std::vector<std::uint8_t> next;
  // The sign of steps gives the direction. Each step is swapped in rather than copied, and a
  // failed step stops the walk.
  for (std::int32_t i = 0; i < (forward ? steps : -steps); ++i) {
    if (!Step(forward, entry, next)) return false;
    entry.swap(next);
  }
  return true;
}

void IndexPath::StandOn(PathPosition& at, std::vector<std::uint8_t> entry, std::int32_t sequence) {
  // The record number is read from the reference stored in the entry.
  at.record = ReadReference(entry);
  at.sequence = sequence;
  at.key = std::move(entry);
  at.list_index = -1;
}

bool IndexPath::First(PathPosition& at) const {
  std::vector<std::uint8_t> entry;
  if (!FirstEntry(entry)) return false;
  StandOn(at, std::move(entry), 1);
  return true;
}

bool IndexPath::Last(PathPosition& at) const {
  std::vector<std::uint8_t> entry;
  if (!LastEntry(entry)) return false;
  // Finding the last entry gives no ordinal without counting, so the sequence stays uncomputed.
  StandOn(at, std::move(entry), kSequenceNotComputed);
  return true;
}

bool IndexPath::Next(PathPosition& at) const {
  std::vector<std::uint8_t> entry;
  if (at.key.empty() || !Step(true, at.key, entry)) return false;
  StandOn(at, std::move(entry), at.sequence > 0 ? at.sequence + 1 : at.sequence);
  return true;
}

bool IndexPath::Prior(PathPosition& at) const {
  std::vector<std::uint8_t> entry;
  if (at.key.empty() || !Step(false, at.key, entry)) return false;
  StandOn(at, std::move(entry), at.sequence > 1 ? at.sequence - 1 : at.sequence);
  return true;
}

bool IndexPath::Seek(std::int32_t n, PathPosition& at) const {
  // The lock is held across the count and the walk.
  TableLock lock(table_, false);
  if (n <= 1) return First(at);
  const std::int32_t count = Count();
  // n ≥ count stands on the last entry, and here the sequence is known to be count.
  if (n >= count) {
    if (!Last(at)) return false;
    at.sequence = count;
    return true;
  }
  // The shortest of three walks: from the first entry, from the last, or from at when its
  // place is known. The first wins a tie with the last; at must be strictly shorter.
  const std::int32_t from_first = n - 1;
  const std::int32_t from_last = count - n;
  std::vector<std::uint8_t> entry;
  std::int32_t steps = 0;
  // With count 100, n 90 and at at sequence 85, the walks cost 89, 10 and 5 steps, so at walks 5
  // forward. With n 50 the first (49) beats the last (50).
  if (at.sequence > 0 && !at.key.empty() &&
      std::abs(at.sequence - n) < std::min(from_first, from_last)) {
    entry = at.key;
    steps = n - at.sequence;
  } else if (from_first <= from_last) {
    if (!FirstEntry(entry)) return false;
    steps = from_first;
  } else {
    if (!LastEntry(entry)) return false;
    steps = -from_last;
  }
  if (!Walk(entry, steps)) return false;
  StandOn(at, std::move(entry), n);
  return true;
}

void IndexPath::Locate(PathPosition& at) const {
  at.key.clear();
  at.list_index = -1;
  // A position with no record gets no key.
  if (at.record < 1) return;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(table_.record_size()));
  table_.ReadRecord(at.record, record);
  // The key is built from the stored record together with its own number, as the entry for that
  // record would be.
  at.key = table_.IndexEntryKey(slot_, record, at.record);
}

bool IndexPath::Contains(const PathPosition& at) const {
  return !at.key.empty() && InRange(at.key);
}

std::int32_t IndexPath::Count() const {
  // Without bounds the index holds one entry per record. With bounds each entry in range is
  // stepped over once to count it.
  if (lower_.empty() && upper_.empty()) return table_.RecordCount();
  TableLock lock(table_, false);
  std::int32_t count = 0;
  std::vector<std::uint8_t> entry;
  std::vector<std::uint8_t> next;
  bool found = FirstEntry(entry);
  while (found) {
    ++count;
    found = Step(true, entry, next);
    entry.swap(next);
  }
  return count;
}

std::int32_t IndexPath::Rank(const PathPosition& at) const {
  try {
    TableLock lock(table_, false);
    storage::IndexFile& file = table_.index_file(slot_);
    std::int64_t rank = 0;
    // The estimate is taken relative to the lowest possible entry with the lower key (zero
    // reference), so rank 120 minus 100 gives 20. Any failure, thrown or returned, gives
    // kSequenceUnknown.
    if (file.EstimatePosition(at.key, rank) < 0) return kSequenceUnknown;
    std::int64_t below = 0;
    if (!lower_.empty()) {
      std::vector<std::uint8_t> lowest = lower_;
      lowest.resize(at.key.size(), 0);
      WriteReference(lowest, 0);
      if (file.EstimatePosition(lowest, below) < 0) return kSequenceUnknown;
    }
    return static_cast<std::int32_t>(rank - below);
  } catch (const EngineError&) {
    return kSequenceUnknown;
  }
}

bool IndexPath::FollowMove(PathPosition& at, std::int32_t deleted, std::int32_t moved_from) const {
  if (at.record == deleted) {
    if (table_.RecordCount() == 0 || at.key.empty()) return false;
    // The deleted record's entry is gone; its key still finds the neighbours.
    std::vector<std::uint8_t> entry;
    // The old key finds the deleted entry's neighbours: the next one, or the prior one when
    // nothing follows.
    if (!Step(true, at.key, entry) && !Step(false, at.key, entry)) return false;
    StandOn(at, std::move(entry), kSequenceNotComputed);
    return true;
  }
  if (at.record == moved_from && moved_from != deleted) {
    at.record = deleted;
    // Rewriting the reference keeps the key matching the renumbered record, as Consistent
    // requires.
    if (!at.key.empty()) WriteReference(at.key, deleted);
    return true;
  }
  at.sequence = kSequenceNotComputed;
  return true;
}

bool IndexPath::Consistent(const PathPosition& at) const {
  if (at.record < 1) return at.key.empty();
  // A position on a record needs a key whose reference is that record's number.
  return !at.key.empty() && ReadReference(at.key) == at.record;
}

}  // namespace db::engine
