/*
 * Keeps an ordered list of record numbers in a vector whose slots are zeroed, not erased, on
 * removal, so an entry's index stays fixed until Sort, Compact or CopyFrom drops the gaps. A
 * separate live count answers live_count without a scan, and a logical capacity, doubled on demand
 * up to a bound, limits how many slots may be used. Each changing method checks the record number,
 * updates slots and count together, trims zero slots at the end and then runs CheckInvariants,
 * which does its work only in debug builds.
 */
#include "db/engine/bookmark_list.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <string>

#include "db/engine_error.h"

namespace db::engine {

namespace {

// Half of the int maximum, so that every slot index fits the int that Find, NextLive and the other
// index methods answer.
constexpr std::size_t kMaxCapacity = std::numeric_limits<int>::max() / 2;

[[noreturn]] void RaiseOutOfRange() { ThrowEngineError(kErrOutOfRange); }

// 0 marks a removed slot, so a stored record number must be at least 1.
void CheckRecord(RecordNumber record) {
  if (record < 1) RaiseOutOfRange();
}

}  // namespace

// A request of 10 gives a capacity of 1024; the vector reserves the whole capacity at once.
BookmarkList::BookmarkList(std::size_t capacity) : capacity_(std::max(capacity, kMinCapacity)) {
  if (capacity_ > kMaxCapacity) RaiseOutOfRange();
  slots_.reserve(capacity_);
  CheckInvariants();
}

void BookmarkList::Grow() {
  // Checked before doubling, so the doubled capacity never exceeds kMaxCapacity.
  if (capacity_ > kMaxCapacity / 2) RaiseOutOfRange();
  capacity_ *= 2;
  slots_.reserve(capacity_);
}

// Duplicates are not rejected; Find, Remove and Toggle act on the first slot holding the number.
void BookmarkList::Add(RecordNumber record) {
  CheckRecord(record);
  CheckInvariants();
  if (slots_.size() == capacity_) Grow();
  slots_.push_back(record);
  ++live_count_;
  CheckInvariants();
}

void BookmarkList::Clear() {
  slots_.clear();
  live_count_ = 0;
  CheckInvariants();
}

// The slot is zeroed so later entries keep their indexes: removing 7 from [4, 7, 9] gives [4, 0,
// 9], while removing 9 gives [4, 7], because trailing zeros are dropped.
bool BookmarkList::Remove(RecordNumber record) {
  CheckInvariants();
  const int index = Find(record);
  if (index < 0) return false;
  slots_[index] = 0;
  --live_count_;
  DropTrailingZeros();
  CheckInvariants();
  return true;
}

bool BookmarkList::Toggle(RecordNumber record) {
  // Checked first, so a number below 1 raises instead of being reported as not held by Remove.
  CheckRecord(record);
  if (Remove(record)) return false;
  Add(record);
  return true;
}

int BookmarkList::Find(RecordNumber record) const {
  // A number below 1 is never found, so a removed slot cannot match a search for 0.
  if (record < 1) return -1;
  const auto found = std::find(slots_.begin(), slots_.end(), record);
  return found == slots_.end() ? -1 : static_cast<int>(found - slots_.begin());
}

int BookmarkList::FirstLive() const { return NextLive(-1); }

int BookmarkList::LastLive() const { return PriorLive(static_cast<int>(slots_.size())); }

int BookmarkList::NextLive(int index) const {
  const int used = static_cast<int>(slots_.size());
  // Clamped at 0, so any start index below -1 behaves like -1.
  for (int i = std::max(index + 1, 0); i < used; ++i) {
    if (slots_[i] != 0) return i;
  }
  return -1;
}

int BookmarkList::PriorLive(int index) const {
  const int used = static_cast<int>(slots_.size());
  // Clamped to the last used slot, so any start at or beyond the end behaves like used_count().
  for (int i = std::min(index - 1, used - 1); i >= 0; --i) {
    if (slots_[i] != 0) return i;
  }
  return -1;
}

// Removed slots are skipped: in [4, 0, 9] the ordinal of 9 is 2, not 3.
int BookmarkList::Ordinal(RecordNumber record) const {
  if (record < 1) return 0;
  int ordinal = 0;
  for (const RecordNumber slot : slots_) {
    if (slot == 0) continue;
    ++ordinal;
    if (slot == record) return ordinal;
  }
  return 0;
}

void BookmarkList::Sort() {
  // Compacted first, so the zero slots do not sort to the front.
  Compact();
  std::sort(slots_.begin(), slots_.end());
  CheckInvariants();
}

void BookmarkList::Sort(const std::function<bool(RecordNumber, RecordNumber)>& less) {
  Compact();
  // Stable, so records with equal keys keep their list order.
  std::stable_sort(slots_.begin(), slots_.end(), less);
  CheckInvariants();
}

void BookmarkList::Insert(int index, RecordNumber record) {
  CheckRecord(record);
  // index may equal the used count, which appends; zero slots after index move back as well.
  if (index < 0 || static_cast<std::size_t>(index) > slots_.size()) RaiseOutOfRange();
  CheckInvariants();
  if (slots_.size() == capacity_) Grow();
  slots_.insert(slots_.begin() + index, record);
  ++live_count_;
  CheckInvariants();
}

void BookmarkList::CopyFrom(const BookmarkList& other) {
  // Copying into itself only compacts; clearing first would lose the entries.
  if (&other == this) {
    Compact();
    return;
  }
  Clear();
  while (capacity_ < other.live_count_) Grow();
  for (const RecordNumber slot : other.slots_) {
    if (slot != 0) slots_.push_back(slot);
  }
  // Only live entries were copied, so the count equals the used slots.
  live_count_ = slots_.size();
  CheckInvariants();
}

void BookmarkList::FillFromBits(std::span<const std::uint8_t> bits, std::size_t bit_count) {
  // Bits beyond the given bytes are ignored; the limit keeps i + 1 within RecordNumber. Example:
  // bytes {0x05} with bit_count 8 set bits 0 and 2 and add records 1 and 3.
  bit_count = std::min(bit_count, bits.size() * 8);
  if (bit_count > static_cast<std::size_t>(std::numeric_limits<RecordNumber>::max())) {
    RaiseOutOfRange();
  }
  for (std::size_t i = 0; i < bit_count; ++i) {
    if ((bits[i / 8] >> (i % 8)) & 1) Add(static_cast<RecordNumber>(i + 1));
  }
}

void BookmarkList::Compact() {
  // Only zero slots go, so live_count_ stays the same.
  slots_.erase(std::remove(slots_.begin(), slots_.end(), 0), slots_.end());
  CheckInvariants();
}

void BookmarkList::Replace(RecordNumber from, RecordNumber to) {
  // from must be at least 1, so zero slots are never matched.
  if (from < 1 || to < 0) RaiseOutOfRange();
  CheckInvariants();
  for (RecordNumber& slot : slots_) {
    if (slot != from) continue;
    slot = to;
    // With to = 0, each matching slot becomes a removed entry and lowers the count on its own.
    if (to == 0) --live_count_;
  }
  DropTrailingZeros();
  CheckInvariants();
}

RecordNumber BookmarkList::At(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= slots_.size()) RaiseOutOfRange();
  // May answer 0 for a removed slot.
  return slots_[index];
}

std::vector<RecordNumber> BookmarkList::LiveEntries() const {
  std::vector<RecordNumber> live;
  live.reserve(live_count_);
  for (const RecordNumber slot : slots_) {
    if (slot != 0) live.push_back(slot);
  }
  return live;
}

void BookmarkList::DropTrailingZeros() {
  while (!slots_.empty() && slots_.back() == 0) slots_.pop_back();
}

void BookmarkList::CheckInvariants() const {
#ifndef NDEBUG
  assert(live_count_ <= slots_.size());
  assert(slots_.size() <= capacity_);
  assert(capacity_ >= kMinCapacity);
  assert(slots_.empty() || slots_.back() != 0);
  // The full count is only taken for small lists, so that debug builds stay linear.
  if (slots_.size() > 2 * kMinCapacity) return;
  std::size_t live = 0;
  for (const RecordNumber slot : slots_) {
    assert(slot >= 0);
    if (slot != 0) ++live;
  }
  assert(live == live_count_);
#endif
}

}  // namespace db::engine
