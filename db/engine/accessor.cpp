#include "db/engine/accessor.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "db/code_pages.h"
#include "db/coding.h"
#include "db/engine/local_session.h"
#include "db/engine/table_expressions.h"
#include "db/slots.h"

namespace db::engine {
namespace {

// Which accessors of this process work on which table: locking a record asks the others
// first, since the table itself counts only one record lock per process.
std::mutex registry_mutex;
std::multimap<const Table*, const Accessor*>& Registry() {
  static std::multimap<const Table*, const Accessor*> registry;
  return registry;
}

bool HeldByOther(const Accessor& self, std::int32_t record) {
  std::lock_guard guard(registry_mutex);
  const auto [begin, end] = Registry().equal_range(&self.table());
  for (auto it = begin; it != end; ++it) {
    if (it->second != &self && it->second->HoldsRecord(record)) return true;
  }
  return false;
}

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

bool IsText(ColumnType type) {
  return type == ColumnType::kString || type == ColumnType::kWideString ||
         type == ColumnType::kChar;
}

// The two parts around the first "^" exchanged (the session's caret-swap option).
std::u16string SwapCaret(std::u16string_view text) {
  const auto caret = text.find(u'^');
  if (caret == std::u16string_view::npos) return std::u16string(text);
  std::u16string swapped(text.substr(caret + 1));
  swapped += u'^';
  swapped += text.substr(0, caret);
  return swapped;
}

}  // namespace

Accessor::Accessor(LocalSession& session, int relation, std::string name)
    : session_(session),
      table_([&]() -> Table& {
        Table* table = session.TableAt(relation);
        if (table == nullptr) ThrowEngineError(kErrInvalidTableName, std::to_string(relation));
        return *table;
      }()),
      relation_(relation),
      name_(std::move(name)),
      buffer_(static_cast<std::size_t>(table_.record_size())),
      kept_(buffer_.size()) {
  listener_id_ = table_.AddMoveListener([this](std::int32_t deleted, std::int32_t moved_from) {
    OnRecordMoved(deleted, moved_from);
  });
  std::lock_guard guard(registry_mutex);
  Registry().emplace(&table_, this);
}

Accessor::~Accessor() {
  table_.RemoveMoveListener(listener_id_);
  if (state_ == EditState::kEdit) table_.UnlockRecord();
  if (state_ == EditState::kInsert) {
    try {
      table_.CancelNewRecord(buffer_);
    } catch (const EngineError&) {
      // The AutoInc value stays used; nothing else depends on it.
    }
  }
  std::lock_guard guard(registry_mutex);
  const auto [begin, end] = Registry().equal_range(&table_);
  for (auto it = begin; it != end; ++it) {
    if (it->second == this) {
      Registry().erase(it);
      break;
    }
  }
}

void Accessor::CheckInvariants() const {
#ifndef NDEBUG
  const auto size = static_cast<std::size_t>(table_.record_size());
  assert(buffer_.size() == size && kept_.size() == size);
  assert(record_ >= -1);
  if (state_ == EditState::kEdit) {
    assert(edit_record_ >= 1 && table_.locked_record() == edit_record_);
  } else {
    assert(edit_record_ == 0);
  }
  if (mode_ == AccessMode::kIndex) {
    assert(table_.Index(index_slot_) != nullptr);
    assert(key_.empty() == (record_ < 1));
  }
  if (mode_ == AccessMode::kSelection && selection_index_ >= 0) {
    assert(selection_.At(selection_index_) == record_);
  }
#endif
}

int Accessor::Fail(const EngineError& error) {
  if (error.number() != kErrRecordNotFound) session_.services().last_error().Record(error);
  return -error.number();
}

int Accessor::Run(const std::function<int()>& action) {
  try {
    return action();
  } catch (const EngineError& error) {
    return Fail(error);
  }
}

// ---------------------------------------------------------------------------------------
// Position

void Accessor::ReadCurrent() {
  if (state_ == EditState::kBrowse && record_ >= 1) table_.ReadRecord(record_, buffer_);
}

void Accessor::StandOn(std::int32_t record) {
  record_ = record;
  ReadCurrent();
}

void Accessor::StandOnEntry(std::span<const std::uint8_t> entry) {
  key_.assign(entry.begin(), entry.end());
  StandOn(ReadReference(entry));
}

void Accessor::Reset() {
  record_ = -1;
  sequence_ = kSequenceNotComputed;
  key_.clear();
  selection_index_ = -1;
}

// After the record was set without regard to the order: the key or list slot of it.
void Accessor::RebuildOrderPosition() {
  key_.clear();
  selection_index_ = -1;
  if (record_ < 1) return;
  if (mode_ == AccessMode::kIndex) {
    std::vector<std::uint8_t> record(buffer_.size());
    table_.ReadRecord(record_, record);
    key_ = table_.IndexEntryKey(index_slot_, record, record_);
  } else if (mode_ == AccessMode::kSelection) {
    selection_index_ = selection_.Find(record_);
  }
}

Accessor::Position Accessor::Save() const { return {record_, sequence_, key_, selection_index_}; }

void Accessor::Restore(const Position& position) {
  record_ = position.record;
  sequence_ = position.sequence;
  key_ = position.key;
  selection_index_ = position.selection_index;
  if (record_ > table_.RecordCount()) Reset();
  ReadCurrent();
}

bool Accessor::KeyInRange(std::span<const std::uint8_t> entry) const {
  if (!lower_key_.empty() && table_.CompareIndexEntries(index_slot_, entry, lower_key_) < 0) {
    return false;
  }
  return upper_key_.empty() || table_.CompareIndexEntries(index_slot_, entry, upper_key_) <= 0;
}

// An index file answers 0 found, 1 nothing there, or a negated engine error number.
bool Accessor::IndexFound(int result, std::span<const std::uint8_t> entry) const {
  if (result < 0) ThrowEngineError(-result, table_.Index(index_slot_)->name);
  return result == 0 && KeyInRange(entry);
}

bool Accessor::IndexFirst(std::vector<std::uint8_t>& entry) {
  storage::IndexFile& file = table_.index_file(index_slot_);
  entry.assign(static_cast<std::size_t>(file.key_length()), 0);
  return IndexFound(lower_key_.empty() ? file.First(entry) : file.FindAtLeast(lower_key_, entry),
                    entry);
}

bool Accessor::IndexLast(std::vector<std::uint8_t>& entry) {
  storage::IndexFile& file = table_.index_file(index_slot_);
  entry.assign(static_cast<std::size_t>(file.key_length()), 0);
  int result = 0;
  if (upper_key_.empty()) {
    result = file.Last(entry);
  } else {
    // The entry after the greatest one of the upper key, then one back.
    std::vector<std::uint8_t> beyond = upper_key_;
    beyond.resize(entry.size(), 0);
    WriteReference(beyond, std::numeric_limits<std::int32_t>::max());
    result = file.FindAtLeast(beyond, entry);
    if (result == 0) {
      const std::vector<std::uint8_t> found = entry;
      result = file.Prior(found, entry);
    } else if (result == 1) {
      result = file.Last(entry);
    }
  }
  return IndexFound(result, entry);
}

bool Accessor::IndexStep(bool forward, std::span<const std::uint8_t> from,
                         std::vector<std::uint8_t>& entry) {
  storage::IndexFile& file = table_.index_file(index_slot_);
  entry.assign(static_cast<std::size_t>(file.key_length()), 0);
  return IndexFound(forward ? file.Next(from, entry) : file.Prior(from, entry), entry);
}

int Accessor::First() {
  return Run([&] {
    TableLock lock(table_, false);
    switch (mode_) {
      case AccessMode::kPhysical: {
        const std::int32_t record = lower_record_ > 0 ? lower_record_ : 1;
        if (record > table_.RecordCount() || (upper_record_ > 0 && record > upper_record_)) {
          return kNoRecord;
        }
        StandOn(record);
        sequence_ = record;
        return 0;
      }
      case AccessMode::kSelection: {
        const int index = selection_.FirstLive();
        if (index < 0) return kNoRecord;
        selection_index_ = index;
        StandOn(selection_.At(index));
        sequence_ = 1;
        return 0;
      }
      case AccessMode::kIndex: {
        std::vector<std::uint8_t> entry;
        if (!IndexFirst(entry)) return kNoRecord;
        StandOnEntry(entry);
        sequence_ = 1;
        return 0;
      }
    }
    return kNoRecord;
  });
}

int Accessor::Last() {
  return Run([&] {
    TableLock lock(table_, false);
    switch (mode_) {
      case AccessMode::kPhysical: {
        std::int32_t record = table_.RecordCount();
        if (upper_record_ > 0) record = std::min(record, upper_record_);
        if (record < 1 || (lower_record_ > 0 && record < lower_record_)) return kNoRecord;
        StandOn(record);
        sequence_ = record;
        return 0;
      }
      case AccessMode::kSelection: {
        const int index = selection_.LastLive();
        if (index < 0) return kNoRecord;
        selection_index_ = index;
        StandOn(selection_.At(index));
        sequence_ = static_cast<std::int32_t>(selection_.live_count());
        return 0;
      }
      case AccessMode::kIndex: {
        std::vector<std::uint8_t> entry;
        if (!IndexLast(entry)) return kNoRecord;
        StandOnEntry(entry);
        sequence_ = kSequenceNotComputed;
        return 0;
      }
    }
    return kNoRecord;
  });
}

int Accessor::Next() {
  if (record_ == -1) return First();
  return Run([&] {
    TableLock lock(table_, false);
    switch (mode_) {
      case AccessMode::kPhysical: {
        const std::int32_t record = record_ + 1;
        if (record_ < 1 || record > table_.RecordCount() ||
            (upper_record_ > 0 && record > upper_record_)) {
          return kNoRecord;
        }
        StandOn(record);
        sequence_ = record;
        return 0;
      }
      case AccessMode::kSelection: {
        const int index = selection_.NextLive(selection_index_);
        if (index < 0) return kNoRecord;
        selection_index_ = index;
        StandOn(selection_.At(index));
        if (sequence_ > 0) ++sequence_;
        return 0;
      }
      case AccessMode::kIndex: {
        std::vector<std::uint8_t> entry;
        if (key_.empty() || !IndexStep(true, key_, entry)) return kNoRecord;
        StandOnEntry(entry);
        if (sequence_ > 0) ++sequence_;
        return 0;
      }
    }
    return kNoRecord;
  });
}

int Accessor::Prior() {
  return Run([&] {
    TableLock lock(table_, false);
    if (record_ < 1) return kNoRecord;
    switch (mode_) {
      case AccessMode::kPhysical: {
        const std::int32_t record = std::min(record_ - 1, table_.RecordCount());
        if (record < 1 || (lower_record_ > 0 && record < lower_record_)) return kNoRecord;
        StandOn(record);
        sequence_ = record;
        return 0;
      }
      case AccessMode::kSelection: {
        const int from =
            selection_index_ >= 0 ? selection_index_ : static_cast<int>(selection_.used_count());
        const int index = selection_.PriorLive(from);
        if (index < 0) return kNoRecord;
        selection_index_ = index;
        StandOn(selection_.At(index));
        if (sequence_ > 1) --sequence_;
        return 0;
      }
      case AccessMode::kIndex: {
        std::vector<std::uint8_t> entry;
        if (!IndexStep(false, key_, entry)) return kNoRecord;
        StandOnEntry(entry);
        if (sequence_ > 1) --sequence_;
        return 0;
      }
    }
    return kNoRecord;
  });
}

int Accessor::MoveBy(std::int32_t n) {
  if (n == 0) {
    if (record_ > table_.RecordCount()) Reset();
    return record_ == -1 ? kNoRecord : 0;
  }
  for (std::int32_t i = 0; i < (n > 0 ? n : -n); ++i) {
    const int result = n > 0 ? Next() : Prior();
    if (result != 0) return result;
  }
  return 0;
}

int Accessor::GoToRecord(std::int32_t record) {
  if (record == -1) {
    Reset();
    return 0;
  }
  if (record == 0) {
    if (state_ != EditState::kBrowse) return kNoRecord;
    Reset();
    record_ = 0;
    return 0;
  }
  return Run([&] {
    TableLock lock(table_, false);
    if (record < -1 || record > table_.RecordCount()) return kNoRecord;
    StandOn(record);
    sequence_ = kSequenceUnknown;
    RebuildOrderPosition();
    return 0;
  });
}

// Walks steps entries forward (negative: backward) from the entry start and stands on the
// entry reached; false, with the position unchanged, when the order ends first.
bool Accessor::WalkFrom(std::vector<std::uint8_t> start, std::int32_t steps_forward) {
  const bool forward = steps_forward > 0;
  std::vector<std::uint8_t> entry;
  std::vector<std::uint8_t> at = std::move(start);
  for (std::int32_t i = 0; i < (forward ? steps_forward : -steps_forward); ++i) {
    if (!IndexStep(forward, at, entry)) return false;
    at = entry;
  }
  StandOnEntry(at);
  return true;
}

std::int32_t Accessor::GoToPosition(std::int32_t n) {
  switch (mode_) {
    case AccessMode::kPhysical:
      return Run([&] {
        if (n < 1 || n > table_.RecordCount()) return kNoRecord;
        const int result = GoToRecord(n);
        if (result != 0) return result;
        sequence_ = n;
        return n;
      });
    case AccessMode::kSelection: {
      int index = selection_.FirstLive();
      for (std::int32_t i = 1; i < n && index >= 0; ++i) index = selection_.NextLive(index);
      if (index < 0) return kNoRecord;
      return Run([&] {
        TableLock lock(table_, false);
        selection_index_ = index;
        StandOn(selection_.At(index));
        sequence_ = std::max(n, 1);
        return record_;
      });
    }
    case AccessMode::kIndex:
      break;
  }
  if (n <= 1) {
    const int result = First();
    return result == 0 ? record_ : result;
  }
  const std::int32_t count = Count();
  if (count < 0) return count;
  if (n >= count) {
    const int result = Last();
    if (result != 0) return result;
    sequence_ = count;
    return record_;
  }
  const std::int32_t current = sequence_;
  return Run([&] {
    TableLock lock(table_, false);
    const std::int32_t from_first = n - 1;
    const std::int32_t from_last = count - n;
    const std::int32_t best_end = std::min(from_first, from_last);
    bool found = false;
    if (current > 0 && key_.size() > 0 && std::abs(current - n) < best_end) {
      found = WalkFrom(key_, n - current);
    } else {
      std::vector<std::uint8_t> entry;
      const bool from_start = from_first <= from_last;
      found = (from_start ? IndexFirst(entry) : IndexLast(entry)) &&
              WalkFrom(std::move(entry), from_start ? from_first : -from_last);
    }
    if (!found) return kNoRecord;
    sequence_ = n;
    return record_;
  });
}

bool Accessor::IsCurrentVisible() {
  if (record_ < 1 || record_ > table_.RecordCount()) return false;
  switch (mode_) {
    case AccessMode::kPhysical:
      return true;
    case AccessMode::kSelection:
      return selection_.Contains(record_);
    case AccessMode::kIndex:
      return !key_.empty() && KeyInRange(key_);
  }
  return false;
}

std::int32_t Accessor::CountIndexRange() {
  std::int32_t count = 0;
  std::vector<std::uint8_t> entry;
  std::vector<std::uint8_t> at;
  for (bool found = IndexFirst(entry); found; found = IndexStep(true, at, entry)) {
    ++count;
    at = entry;
  }
  return count;
}

std::int32_t Accessor::Count() {
  switch (mode_) {
    case AccessMode::kPhysical:
      return table_.RecordCount();
    case AccessMode::kSelection:
      return static_cast<std::int32_t>(selection_.live_count());
    case AccessMode::kIndex:
      if (lower_key_.empty() && upper_key_.empty()) return table_.RecordCount();
      return Run([&] {
        TableLock lock(table_, false);
        return CountIndexRange();
      });
  }
  return 0;
}

std::int32_t Accessor::SequenceNumber() {
  if (sequence_ > 0) return sequence_;
  if (record_ < 1) return 0;
  switch (mode_) {
    case AccessMode::kPhysical:
      sequence_ = record_;
      break;
    case AccessMode::kSelection:
      sequence_ = selection_.Ordinal(record_);
      break;
    case AccessMode::kIndex:
      try {
        TableLock lock(table_, false);
        storage::IndexFile& file = table_.index_file(index_slot_);
        std::int64_t rank = 0;
        if (file.EstimatePosition(key_, rank) < 0) return kSequenceUnknown;
        std::int64_t below = 0;
        if (!lower_key_.empty()) {
          std::vector<std::uint8_t> lowest = lower_key_;
          lowest.resize(key_.size(), 0);
          WriteReference(lowest, 0);
          if (file.EstimatePosition(lowest, below) < 0) return kSequenceUnknown;
        }
        sequence_ = static_cast<std::int32_t>(rank - below);
      } catch (const EngineError&) {
        return kSequenceUnknown;
      }
      break;
  }
  return sequence_;
}

int Accessor::SetAccess(AccessMode mode, int index_slot) {
  return Run([&] {
    if (mode == AccessMode::kIndex &&
        (table_.Index(index_slot) == nullptr || !table_.index_file(index_slot).IsOpen())) {
      ThrowEngineError(kErrIndexNotFound, std::to_string(index_slot));
    }
    CheckInvariants();
    mode_ = mode;
    index_slot_ = mode == AccessMode::kIndex ? index_slot : -1;
    lower_key_.clear();
    upper_key_.clear();
    lower_record_ = 0;
    upper_record_ = 0;
    sequence_ = kSequenceNotComputed;
    if (record_ > table_.RecordCount()) Reset();
    RebuildOrderPosition();
    CheckInvariants();
    return 0;
  });
}

void Accessor::SetRange(std::vector<std::uint8_t> lower, std::vector<std::uint8_t> upper) {
  lower_key_ = std::move(lower);
  upper_key_ = std::move(upper);
  sequence_ = kSequenceNotComputed;
}

void Accessor::SetRecordRange(std::int32_t lower, std::int32_t upper) {
  lower_record_ = std::max(lower, 0);
  upper_record_ = std::max(upper, 0);
}

void Accessor::SwapSelection(BookmarkList& other) {
  std::swap(selection_, other);
  SyncSelection();
}

void Accessor::SyncSelection() {
  sequence_ = kSequenceNotComputed;
  if (mode_ == AccessMode::kSelection) {
    selection_index_ = record_ >= 1 ? selection_.Find(record_) : -1;
  }
}

// ---------------------------------------------------------------------------------------
// Record moves

void Accessor::OnRecordMoved(std::int32_t deleted, std::int32_t moved_from) {
  const std::int32_t count = table_.RecordCount();
  const bool moved = moved_from != deleted;
  if (edit_record_ == moved_from && moved && state_ == EditState::kEdit) edit_record_ = deleted;
  if (former_.record == deleted) former_ = Position{};
  if (former_.record == moved_from && moved)
    former_ = Position{deleted, kSequenceNotComputed, {}, -1};
  const int index_before = selection_index_;
  if (moved) {
    selection_.Replace(deleted, 0);
    selection_.Replace(moved_from, deleted);
  } else {
    selection_.Replace(deleted, 0);
  }
  try {
    if (record_ == deleted) {
      if (count == 0) {
        Reset();
      } else if (mode_ == AccessMode::kPhysical) {
        StandOn(std::min(record_, count));
        sequence_ = record_;
      } else if (mode_ == AccessMode::kSelection) {
        const int from = std::min(index_before, static_cast<int>(selection_.used_count()));
        int index = selection_.NextLive(from);
        if (index < 0) index = selection_.PriorLive(from);
        if (index < 0) {
          Reset();
        } else {
          selection_index_ = index;
          StandOn(selection_.At(index));
          sequence_ = kSequenceNotComputed;
        }
      } else {
        std::vector<std::uint8_t> entry;
        const std::vector<std::uint8_t> from = key_;
        if (IndexStep(true, from, entry) || IndexStep(false, from, entry)) {
          StandOnEntry(entry);
        } else {
          Reset();
        }
        sequence_ = kSequenceNotComputed;
      }
    } else if (record_ == moved_from && moved) {
      record_ = deleted;
      if (!key_.empty()) WriteReference(key_, deleted);
      if (mode_ == AccessMode::kSelection) selection_index_ = selection_.Find(record_);
    } else if (mode_ == AccessMode::kSelection) {
      if (record_ >= 1) selection_index_ = selection_.Find(record_);
      sequence_ = kSequenceNotComputed;
    } else if (mode_ == AccessMode::kIndex) {
      sequence_ = kSequenceNotComputed;
    }
  } catch (const EngineError& error) {
    // The table is telling its listeners in the middle of a delete: this is the surface
    // of the event, so the failure is recorded here and the accessor starts over.
    Fail(error);
    Reset();
  }
  if (moved_) moved_(deleted, moved_from);
}

// ---------------------------------------------------------------------------------------
// Editing

void Accessor::ReleaseEdit() {
  if (state_ == EditState::kEdit) table_.UnlockRecord();
  edit_record_ = 0;
  pending_.clear();
  state_ = EditState::kBrowse;
}

int Accessor::NewRecord(bool prefilled) {
  return Run([&] {
    if ((table_.access_flags() & kAccessAdd) == 0) {
      ThrowEngineError(kErrPermissionDenied, table_.name());
    }
    if (state_ != EditState::kBrowse) CancelEditing();
    CheckInvariants();
    former_ = Save();
    if (!prefilled) std::fill(buffer_.begin(), buffer_.end(), std::uint8_t{0});
    pending_.clear();
    table_.InitRecord(buffer_);
    state_ = EditState::kInsert;
    CheckInvariants();
    return 0;
  });
}

int Accessor::Edit() {
  return Run([&] {
    if ((table_.access_flags() & kAccessChange) == 0) {
      ThrowEngineError(kErrNoWritePermission, table_.name());
    }
    if (state_ != EditState::kBrowse) ThrowEngineError(kErrNotInEditMode, table_.name());
    if (record_ < 1 || record_ > table_.RecordCount()) return kNoRecord;
    if (HeldByOther(*this, record_)) ThrowEngineError(kErrRecordLocked, table_.name());
    CheckInvariants();
    // The table lock first: taking it brings in the moves of other sessions' deletes,
    // which may give the record another number.
    TableLock lock(table_, false);
    if (record_ < 1 || record_ > table_.RecordCount()) return kNoRecord;
    table_.LockRecord(record_);
    try {
      table_.ReadRecord(record_, buffer_);
    } catch (...) {
      table_.UnlockRecord();
      throw;
    }
    kept_ = buffer_;
    pending_.clear();
    edit_record_ = record_;
    state_ = EditState::kEdit;
    CheckInvariants();
    return 0;
  });
}

int Accessor::Post() {
  return Run([&] {
    CheckInvariants();
    if (state_ == EditState::kInsert) {
      const std::int32_t record = table_.AddRecord(buffer_, pending_);
      pending_.clear();
      state_ = EditState::kBrowse;
      record_ = record;
      sequence_ = kSequenceUnknown;
      RebuildOrderPosition();
    } else if (state_ == EditState::kEdit) {
      // As in Edit: the lock before the record number.
      TableLock lock(table_, true);
      table_.ChangeRecord(edit_record_, buffer_, kept_, pending_);
      const std::int32_t record = edit_record_;
      ReleaseEdit();
      record_ = record;
      sequence_ = kSequenceNotComputed;
      RebuildOrderPosition();
      ReadCurrent();
    }
    CheckInvariants();
    return 0;
  });
}

void Accessor::CancelEditing() {
  CheckInvariants();
  if (state_ == EditState::kEdit) {
    ReleaseEdit();
    ReadCurrent();
  } else if (state_ == EditState::kInsert) {
    table_.CancelNewRecord(buffer_);
    ReleaseEdit();
    Restore(former_);
    if (mode_ != AccessMode::kPhysical && record_ >= 1 && key_.empty() && selection_index_ < 0) {
      RebuildOrderPosition();
    }
  }
  CheckInvariants();
}

int Accessor::Cancel() {
  return Run([&] {
    CancelEditing();
    return 0;
  });
}

int Accessor::Delete() {
  return Run([&] {
    if (state_ == EditState::kInsert) {
      CancelEditing();
      return 0;
    }
    if (state_ == EditState::kEdit) CancelEditing();
    if (record_ < 1 || record_ > table_.RecordCount()) return kNoRecord;
    if (HeldByOther(*this, record_)) ThrowEngineError(kErrRecordLocked, table_.name());
    TableLock lock(table_, true);
    const Position doomed = Save();
    if (Next() != 0) {
      Restore(doomed);
      if (Prior() != 0) {
        Reset();
        record_ = 0;
      }
    }
    try {
      table_.DeleteRecord(doomed.record, {});
    } catch (...) {
      Restore(doomed);
      throw;
    }
    return 0;
  });
}

// ---------------------------------------------------------------------------------------
// Column values

const ColumnDef& Accessor::ColumnAt(int column) const {
  const ColumnDef* definition = table_.Column(column);
  if (definition == nullptr) ThrowEngineError(kErrNotADataField, std::to_string(column));
  return *definition;
}

void Accessor::RequireEditing() const {
  if (state_ == EditState::kBrowse) ThrowEngineError(kErrNotInEditMode, table_.name());
}

std::vector<std::uint8_t> Accessor::LargeBytes(int column) const {
  const auto pending = pending_.find(column);
  return pending != pending_.end() ? pending->second : table_.ReadLargeValue(column, buffer_);
}

// The text of a column of the buffer (Memo and Blob: their Windows-1252 bytes).
std::u16string Accessor::ColumnWideText(int column) const {
  const ColumnDef& definition = ColumnAt(column);
  if (IsLargeType(definition.type())) {
    const std::vector<std::uint8_t> bytes = LargeBytes(column);
    if (definition.type() == ColumnType::kWideMemo) return LoadUtf16(bytes);
    return AnsiToUtf16(std::string(bytes.begin(), bytes.end()));
  }
  std::u16string text = ColumnText(definition, buffer_);
  if (session_.services().caret_swap() && IsText(definition.type())) text = SwapCaret(text);
  return text;
}

int Accessor::GetWideText(int column, std::u16string& text) {
  return Run([&] {
    text = ColumnWideText(column);
    return 0;
  });
}

int Accessor::GetText(int column, std::string& text) {
  return Run([&] {
    const ColumnDef& definition = ColumnAt(column);
    if (definition.type() == ColumnType::kBlob || definition.type() == ColumnType::kMemo) {
      const std::vector<std::uint8_t> bytes = LargeBytes(column);
      text.assign(bytes.begin(), bytes.end());
    } else {
      text = Utf16ToAnsi(ColumnWideText(column));
    }
    return 0;
  });
}

// A text into a column of the buffer under edit (Memo, Blob and WideMemo: their pending
// value).
void Accessor::WriteWideText(int column, std::u16string_view text) {
  const ColumnDef& definition = ColumnAt(column);
  RequireEditing();
  switch (definition.type()) {
    case ColumnType::kWideMemo: {
      std::vector<std::uint8_t> bytes;
      for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
      }
      pending_[column] = std::move(bytes);
      return;
    }
    case ColumnType::kMemo:
    case ColumnType::kBlob: {
      const std::string ansi = Utf16ToAnsi(text);
      pending_[column] = std::vector<std::uint8_t>(ansi.begin(), ansi.end());
      return;
    }
    default:
      break;
  }
  if (session_.services().caret_swap() && IsText(definition.type())) {
    // Stored swapped: the swap is its own inverse for texts with one "^".
    WriteColumnText(definition, buffer_, SwapCaret(text));
  } else {
    WriteColumnText(definition, buffer_, text);
  }
}

int Accessor::SetWideText(int column, std::u16string_view text) {
  return Run([&] {
    WriteWideText(column, text);
    return 0;
  });
}

int Accessor::SetText(int column, std::string_view text) {
  return Run([&] {
    const ColumnDef& definition = ColumnAt(column);
    if (definition.type() != ColumnType::kMemo && definition.type() != ColumnType::kBlob) {
      WriteWideText(column, AnsiToUtf16(text));
    } else {
      RequireEditing();
      pending_[column] = std::vector<std::uint8_t>(text.begin(), text.end());
    }
    return 0;
  });
}

int Accessor::SetBuffer(std::span<const std::uint8_t> record) {
  return Run([&] {
    if (record.size() != buffer_.size()) {
      ThrowEngineError(kErrOutOfRange, std::to_string(record.size()));
    }
    std::copy(record.begin(), record.end(), buffer_.begin());
    return 0;
  });
}

std::int32_t Accessor::AutoIncValue() const {
  const int column = table_.record_id_column();
  if (column == 0) return 0;
  const Value value = ReadColumn(*table_.Column(column), buffer_);
  return value.is_null() ? 0 : static_cast<std::int32_t>(value.integer());
}

void Accessor::AssignAutoInc(std::int32_t value) {
  const int column = table_.record_id_column();
  if (column != 0) WriteColumn(*table_.Column(column), buffer_, Value::Integer(value));
}

}  // namespace db::engine
