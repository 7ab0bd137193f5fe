/*
 * Keeps one session's cursor on a table: a position in an access path (physical, selection or
 * index order), a record buffer, and an edit state (browse, insert or edit). Walking calls take
 * the table's read lock, ask the path for the next position, then reread the buffer. Editing moves
 * from browse to insert or edit and back: Edit locks the record, Post writes the buffer and any
 * pending large values through the table, and Cancel restores the buffer or the position. A
 * process-wide registry lets Edit and Delete refuse a record another accessor holds. A move
 * listener keeps positions, the edit record and the selection right when deletes renumber records.
 */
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
// Entries are added in the constructor and removed in the destructor; Registry() does not lock, so
// each caller holds registry_mutex.
std::multimap<const Table*, const Accessor*>& Registry() {
  // Never destroyed, as accessors may still go while the process ends.
  static auto& registry = *new std::multimap<const Table*, const Accessor*>;
  return registry;
}

// The accessor asking is skipped, so its own edit lock never counts against it; only accessors on
// the same table are checked.
bool HeldByOther(const Accessor& self, std::int32_t record) {
  std::lock_guard guard(registry_mutex);
  const auto [begin, end] = Registry().equal_range(&self.table());
  for (auto it = begin; it != end; ++it) {
    if (it->second != &self && it->second->HoldsRecord(record)) return true;
  }
  return false;
}

// The types the caret swap applies to; Memo, WideMemo and Blob are handled apart as large values.
bool IsText(ColumnType type) {
  return type == ColumnType::kString || type == ColumnType::kWideString ||
         type == ColumnType::kChar;
}

// The two parts around the first "^" exchanged (the session's caret-swap option).
std::u16string SwapCaret(std::u16string_view text) {
  // Only the first caret splits: "ab^cd" gives "cd^ab", "a^b^c" gives "b^c^a", and a text without
  // a caret comes back unchanged.
  const auto caret = text.find(u'^');
  if (caret == std::u16string_view::npos) return std::u16string(text);
  std::u16string swapped(text.substr(caret + 1));
  swapped += u'^';
  swapped += text.substr(0, caret);
  return swapped;
}

}  // namespace

// The table is resolved before the buffers because buffer_ and kept_ are sized from its record
// size; an unknown relation raises kErrInvalidTableName. The accessor starts in physical order,
// before the first record.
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
      kept_(buffer_.size()),
      path_(std::in_place_type<PhysicalPath>, table_) {
  // The destructor removes this listener first, so the table never calls back into a destroyed
  // accessor.
  listener_id_ = table_.AddMoveListener([this](std::int32_t deleted, std::int32_t moved_from) {
    OnRecordMoved(deleted, moved_from);
  });
  std::lock_guard guard(registry_mutex);
  Registry().emplace(&table_, this);
}

// An edit's record lock is released and an insert is cancelled; the cancel's error is swallowed
// because a destructor must not throw.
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
  assert(at_.record >= -1);
  if (state_ == EditState::kEdit) {
    assert(edit_record_ >= 1 && table_.locked_record() == edit_record_);
  } else {
    assert(edit_record_ == 0);
  }
  assert((index_slot_ >= 0) == (path().mode() == AccessMode::kIndex));
  assert(path().Consistent(at_));
#endif
}

// Record-not-found is still returned, negated, but is not stored as the session's last error; any
// other error number n is recorded and returned as -n.
int Accessor::Fail(const EngineError& error) {
  if (error.number() != kErrRecordNotFound) session_.services().last_error().Record(error);
  return -error.number();
}

// Only EngineError becomes a return value; other exceptions pass through to the caller.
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
  // The buffer is reread only in browse, so an edit or insert in progress is never overwritten;
  // record -1 or 0 reads nothing.
  if (state_ == EditState::kBrowse && at_.record >= 1) table_.ReadRecord(at_.record, buffer_);
}

// Record -1: before the first record, the state Next turns into First.
void Accessor::Reset() { at_ = PathPosition{}; }

// Record 0: no position at all, unlike Reset's before-first.
void Accessor::ClearPosition() {
  Reset();
  at_.record = 0;
}

void Accessor::Restore(const PathPosition& position) {
  at_ = position;
  // A position past the record count (records deleted meanwhile) falls back to before-first
  // instead of reading a missing record.
  if (at_.record > table_.RecordCount()) Reset();
  ReadCurrent();
}

// The read lock spans both the step and the read of the record it found. A failed step leaves at_
// unchanged and gives kNoRecord.
int Accessor::Walk(bool (AccessPath::*step)(PathPosition&) const) {
  return Run([&] {
    TableLock lock(table_, false);
    if (!(path().*step)(at_)) return kNoRecord;
    ReadCurrent();
    return 0;
  });
}

int Accessor::First() { return Walk(&AccessPath::First); }

int Accessor::Last() { return Walk(&AccessPath::Last); }

int Accessor::Next() {
  // Paths' Next expects a record or 0, so before-first is handled here as First.
  if (at_.record == -1) return First();
  return Walk(&AccessPath::Next);
}

int Accessor::Prior() {
  // Before-first and no position have no prior record; the path is not asked.
  if (at_.record < 1) return kNoRecord;
  return Walk(&AccessPath::Prior);
}

// n == 0 only checks that the current record still exists. Otherwise it steps one record at a time
// and stops at the first failure: n = -3 calls Prior up to three times and stays on the last
// record reached.
int Accessor::MoveBy(std::int32_t n) {
  if (n == 0) {
    if (at_.record > table_.RecordCount()) Reset();
    return at_.record == -1 ? kNoRecord : 0;
  }
  for (std::int32_t i = 0; i < (n > 0 ? n : -n); ++i) {
    const int result = n > 0 ? Next() : Prior();
    if (result != 0) return result;
  }
  return 0;
}

// -1 and 0 need neither the lock nor a read; 0 is refused while editing because the buffer holds
// the edit. Any other record is checked against the count under the lock, then Locate builds the
// order's key or list slot.
int Accessor::GoToRecord(std::int32_t record) {
  if (record == -1) {
    Reset();
    return 0;
  }
  if (record == 0) {
    if (state_ != EditState::kBrowse) return kNoRecord;
    ClearPosition();
    return 0;
  }
  return Run([&] {
    TableLock lock(table_, false);
    if (record < -1 || record > table_.RecordCount()) return kNoRecord;
    at_.record = record;
    at_.sequence = kSequenceUnknown;
    ReadCurrent();
    path().Locate(at_);
    return 0;
  });
}

// Returns the record number reached, not 0, or kNoRecord.
std::int32_t Accessor::GoToPosition(std::int32_t n) {
  return Run([&] {
    TableLock lock(table_, false);
    if (!path().Seek(n, at_)) return kNoRecord;
    ReadCurrent();
    return at_.record;
  });
}

bool Accessor::IsCurrentVisible() {
  // Errors from Contains are recorded but answered as not visible.
  if (at_.record < 1 || at_.record > table_.RecordCount()) return false;
  try {
    return path().Contains(at_);
  } catch (const EngineError& error) {
    Fail(error);
    return false;
  }
}

std::int32_t Accessor::Count() {
  return Run([&] { return path().Count(); });
}

// A positive rank is cached in at_.sequence; 0 and kSequenceUnknown are not, so a later call asks
// the path again.
std::int32_t Accessor::SequenceNumber() {
  if (at_.sequence > 0) return at_.sequence;
  if (at_.record < 1) return 0;
  const std::int32_t rank = path().Rank(at_);
  if (rank > 0) at_.sequence = rank;
  return rank;
}

// The slot is checked with Usable before constructing, since IndexPath requires a used slot. A
// throw happens before emplace, so the old path stays. The position is kept across the change and
// Locate rebuilds its key or list slot for the new order.
int Accessor::SetAccess(AccessMode mode, int index_slot) {
  return Run([&] {
    CheckInvariants();
    switch (mode) {
      case AccessMode::kPhysical:
        path_.emplace<PhysicalPath>(table_);
        break;
      case AccessMode::kSelection:
        path_.emplace<SelectionPath>(table_, selection_);
        break;
      case AccessMode::kIndex:
        if (!IndexPath::Usable(table_, index_slot)) {
          ThrowEngineError(kErrIndexNotFound, std::to_string(index_slot));
        }
        path_.emplace<IndexPath>(table_, index_slot);
        break;
    }
    index_slot_ = mode == AccessMode::kIndex ? index_slot : -1;
    at_.sequence = kSequenceNotComputed;
    if (at_.record > table_.RecordCount()) Reset();
    path().Locate(at_);
    CheckInvariants();
    return 0;
  });
}

// Only in index mode. The new path uses the same index, so the position's key still holds and only
// its place is forgotten.
void Accessor::SetRange(std::vector<std::uint8_t> lower, std::vector<std::uint8_t> upper) {
  if (index_slot_ < 0) return;
  path_.emplace<IndexPath>(table_, index_slot_, std::move(lower), std::move(upper));
  at_.sequence = kSequenceNotComputed;
}

// Ignored outside physical order.
void Accessor::SetRecordRange(std::int32_t lower, std::int32_t upper) {
  if (path().mode() != AccessMode::kPhysical) return;
  path_.emplace<PhysicalPath>(table_, lower, upper);
}

// The SelectionPath refers to selection_ itself, so swapping the contents lets an active selection
// order see the new list at once.
void Accessor::SwapSelection(BookmarkList& other) {
  std::swap(selection_, other);
  SyncSelection();
}

void Accessor::SyncSelection() {
  at_.sequence = kSequenceNotComputed;
  if (path().mode() == AccessMode::kSelection) path().Locate(at_);
}

// ---------------------------------------------------------------------------------------
// Record moves

void Accessor::OnRecordMoved(std::int32_t deleted, std::int32_t moved_from) {
  // E.g. deleted 3, moved_from 10: an edit on 10 goes on as an edit on 3; a saved former_ on 3 is
  // dropped, and one on 10 becomes 3. Selection entries for 3 become 0 and those for 10 become 3.
  // The list is fixed before FollowMove, as the path requires. When the last record goes, deleted
  // equals moved_from and nothing is renumbered.
  const bool moved = moved_from != deleted;
  if (edit_record_ == moved_from && moved && state_ == EditState::kEdit) edit_record_ = deleted;
  if (former_.record == deleted) {
    former_ = PathPosition{};
  } else if (former_.record == moved_from && moved) {
    // Its key or list slot is rebuilt when a cancelled insert returns to it.
    former_ = PathPosition{deleted, kSequenceNotComputed, {}, -1};
  }
  selection_.Replace(deleted, 0);
  if (moved) selection_.Replace(moved_from, deleted);
  try {
    const bool on_deleted = at_.record == deleted;
    if (!path().FollowMove(at_, deleted, moved_from)) {
      Reset();
    } else if (on_deleted) {
      ReadCurrent();
    }
  } catch (const EngineError& error) {
    // The table is telling its listeners in the middle of a delete: this is the surface
    // of the event, so the failure is recorded here and the accessor starts over.
    Fail(error);
    Reset();
  }
  // The outside callback runs only after the accessor's own state is updated.
  if (moved_) moved_(deleted, moved_from);
}

// ---------------------------------------------------------------------------------------
// Editing

void Accessor::ReleaseEdit() {
  // The record lock exists only in edit; pending large values are dropped in both edit states.
  if (state_ == EditState::kEdit) table_.UnlockRecord();
  edit_record_ = 0;
  pending_.clear();
  state_ = EditState::kBrowse;
}

// Any edit in progress is cancelled first, and former_ keeps the position that Cancel returns to.
// prefilled keeps the buffer's current contents; otherwise it is zeroed before InitRecord.
int Accessor::NewRecord(bool prefilled) {
  return Run([&] {
    if ((table_.access_flags() & kAccessAdd) == 0) {
      ThrowEngineError(kErrPermissionDenied, table_.name());
    }
    if (state_ != EditState::kBrowse) CancelEditing();
    CheckInvariants();
    former_ = at_;
    if (!prefilled) std::fill(buffer_.begin(), buffer_.end(), std::uint8_t{0});
    pending_.clear();
    table_.InitRecord(buffer_);
    state_ = EditState::kInsert;
    CheckInvariants();
    return 0;
  });
}

// The record is checked again after taking the lock, since the number may have moved. If the read
// fails, the record lock is released and the state stays browse. kept_ holds the record as read
// and is passed to ChangeRecord with the new buffer.
int Accessor::Edit() {
  return Run([&] {
    if ((table_.access_flags() & kAccessChange) == 0) {
      ThrowEngineError(kErrNoWritePermission, table_.name());
    }
    if (state_ != EditState::kBrowse) ThrowEngineError(kErrNotInEditMode, table_.name());
    if (at_.record < 1 || at_.record > table_.RecordCount()) return kNoRecord;
    if (HeldByOther(*this, at_.record)) ThrowEngineError(kErrRecordLocked, table_.name());
    CheckInvariants();
    // The table lock first: taking it brings in the moves of other sessions' deletes,
    // which may give the record another number.
    TableLock lock(table_, false);
    if (at_.record < 1 || at_.record > table_.RecordCount()) return kNoRecord;
    table_.LockRecord(at_.record);
    try {
      table_.ReadRecord(at_.record, buffer_);
    } catch (...) {
      table_.UnlockRecord();
      throw;
    }
    kept_ = buffer_;
    pending_.clear();
    edit_record_ = at_.record;
    state_ = EditState::kEdit;
    CheckInvariants();
    return 0;
  });
}

// Insert: AddRecord returns the new record number and the position moves to it. Edit: the write
// lock is held; ReleaseEdit runs before ReadCurrent, which reads only in browse, so the stored
// record is reread. In browse, nothing changes.
int Accessor::Post() {
  return Run([&] {
    CheckInvariants();
    if (state_ == EditState::kInsert) {
      const std::int32_t record = table_.AddRecord(buffer_, pending_);
      pending_.clear();
      state_ = EditState::kBrowse;
      at_.record = record;
      at_.sequence = kSequenceUnknown;
      path().Locate(at_);
    } else if (state_ == EditState::kEdit) {
      // As in Edit: the lock before the record number.
      TableLock lock(table_, true);
      table_.ChangeRecord(edit_record_, buffer_, kept_, pending_);
      const std::int32_t record = edit_record_;
      ReleaseEdit();
      at_.record = record;
      at_.sequence = kSequenceNotComputed;
      path().Locate(at_);
      ReadCurrent();
    }
    CheckInvariants();
    return 0;
  });
}

// For an insert, the table cancels the new record from the buffer before the state returns to
// browse and the position is restored.
void Accessor::CancelEditing() {
  CheckInvariants();
  if (state_ == EditState::kEdit) {
    ReleaseEdit();
    ReadCurrent();
  } else if (state_ == EditState::kInsert) {
    table_.CancelNewRecord(buffer_);
    ReleaseEdit();
    Restore(former_);
    // The former position lost its key or list slot when a delete renumbered its record,
    // and holds another order's when the access changed meanwhile.
    if (at_.record >= 1 && (!path().Consistent(at_) || (at_.key.empty() && at_.list_index < 0))) {
      path().Locate(at_);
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

// Cancelling an insert counts as the delete. Otherwise the position first moves to the next
// record, else the prior one, else to no position, so the accessor stays on a neighbour. The move
// listener then fires inside DeleteRecord and renumbers it. On failure the old position is
// restored.
int Accessor::Delete() {
  return Run([&] {
    if (state_ == EditState::kInsert) {
      CancelEditing();
      return 0;
    }
    if (state_ == EditState::kEdit) CancelEditing();
    if (at_.record < 1 || at_.record > table_.RecordCount()) return kNoRecord;
    if (HeldByOther(*this, at_.record)) ThrowEngineError(kErrRecordLocked, table_.name());
    TableLock lock(table_, true);
    const PathPosition doomed = at_;
    try {
      if (path().Next(at_) || path().Prior(at_)) {
        ReadCurrent();
      } else {
        ClearPosition();
      }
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
  // An unknown column raises kErrNotADataField.
  const ColumnDef* definition = table_.Column(column);
  if (definition == nullptr) ThrowEngineError(kErrNotADataField, std::to_string(column));
  return *definition;
}

void Accessor::RequireEditing() const {
  if (state_ == EditState::kBrowse) ThrowEngineError(kErrNotInEditMode, table_.name());
}

// A value set during this edit wins over the stored one.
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

// Memo and Blob give their stored bytes unchanged; every other type is converted from the wide
// text, after the caret swap.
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
  // The column is checked before the edit state, so an unknown column reports kErrNotADataField.
  // WideMemo is stored as UTF-16 little-endian: unit 0x20AC gives bytes AC 20.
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

// Memo and Blob take the bytes as given; other types go through wide text and so get the caret
// swap.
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

// Only the size is checked; the state is not, so a browse buffer can be overwritten.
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
  // Column 0 means the table has no record-id column; a null value also gives 0.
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
