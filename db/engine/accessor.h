// An accessor: a position on one open table of a local session together with a record
// buffer, an access path and an edit state. The access path (access_path.h) is the order in
// which records are visited: physical (record numbers 1 to N, optionally within a
// record-number range), selection (the live entries of the accessor's bookmark list, in list
// order) or index (the entries of one index slot, optionally within a key range); the
// accessor holds one path object for its mode and hands every step of its navigation to
// it. Cursors wrap one accessor each; the condition walk of a cursor uses one of its own.
//
// Callers: the owning cursor (or another engine object) on the session's thread. Nothing
// here is thread-safe except the process-wide registry of record holders, which has its
// own mutex.
//
// Results: navigation and editing answer 0 (GoToPosition: the record number reached;
// Count, SequenceNumber: the number) on success, kNoRecord (-19) when there is no such
// record, or the negated engine error number. Every failure except kNoRecord is recorded
// in the session's last-error record first. The call interface maps kNoRecord to its
// "record does not exist" code. Only the public operations deal in results: below them the
// accessor's logic raises EngineError (also for a failing index file) and tells "no such
// record" as false, and each public operation turns the error into its result (Run).
//
// Record numbers move: deleting record n moves the last record N into position n. The
// accessor listens to its table (Table::AddMoveListener) and keeps its position, its
// selection and its record under edit right, then tells its owner (SetRecordMovedCallback).
//
// Edit state lifecycle (EditState):
//   kBrowse -> kInsert   NewRecord (needs the add right; a pending edit or insert is
//                        cancelled first)
//   kBrowse -> kEdit     Edit (needs the change right; locks the record, re-reads it)
//   kEdit   -> kInsert   NewRecord (the edit is cancelled first)
//   kInsert -> kInsert   NewRecord (the pending new record is cancelled first)
//   kInsert -> kBrowse   Post (record added, accessor on it) or Cancel (AutoInc value given
//                        back, accessor back on the former record)
//   kEdit   -> kBrowse   Post (record written, lock released) or Cancel (lock released,
//                        buffer re-read)
// A failed Post keeps the state, so the caller can correct the buffer or cancel.
//
// Invariants (CheckInvariants in debug builds on entry and exit of state changes):
//   1. buffer() and the kept copy are exactly the table's record size.
//   2. current_record() >= -1 (0: no position, -1: before the first record).
//   3. In kEdit, edit_record() >= 1 and the table's locked record is edit_record(); in
//      kBrowse and kInsert edit_record() is 0.
//   4. The path's mode is mode(); index_slot() is its index slot in index order, else -1.
//   5. The position is consistent with the path (AccessPath::Consistent): in index order
//      its key is the entry of current_record() (empty exactly when it stands on no
//      record), in selection order a list slot >= 0 holds current_record().
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/engine/access_path.h"
#include "db/engine/bookmark_list.h"
#include "db/engine/table.h"
#include "db/engine_error.h"

namespace db::engine {

class LocalSession;

enum class EditState : std::uint8_t { kBrowse = 0, kInsert = 1, kEdit = 2 };

// No such record (end of the records, a position or record number that does not exist).
inline constexpr int kNoRecord = -kErrRecordNotFound;

class Accessor {
 public:
  // Told after the accessor followed a record move: (new number n, old number N).
  using RecordMovedCallback = std::function<void(std::int32_t moved_to, std::int32_t moved_from)>;

  // Raises kErrInvalidTableName when the relation is not an open table of the session.
  // Starts in physical order, without range or selection, in kBrowse, before the first
  // record.
  Accessor(LocalSession& session, int relation, std::string name);
  ~Accessor();
  Accessor(const Accessor&) = delete;
  Accessor& operator=(const Accessor&) = delete;

  // ---- Navigation
  int First();
  int Last();
  int Next();
  int Prior();
  // n times Next or Prior, stopping at the first failure; n = 0 checks the position.
  int MoveBy(std::int32_t n);
  // -1: before the first record; 0: no position (kNoRecord while editing).
  int GoToRecord(std::int32_t record);
  // The record number at position n of the access order, or a failure.
  std::int32_t GoToPosition(std::int32_t n);
  bool IsCurrentVisible();
  std::int32_t Count();
  // Position of the current record in the access order; kSequenceUnknown when the table is
  // locked by another session (index order).
  std::int32_t SequenceNumber();

  // Index order needs a used slot (else kErrIndexNotFound, nothing changes). The range is
  // dropped; the accessor stays on its record.
  int SetAccess(AccessMode mode, int index_slot = -1);
  // Index order only: entry keys (Table::IndexEntryKey with record 0); an empty key is no
  // bound.
  void SetRange(std::vector<std::uint8_t> lower, std::vector<std::uint8_t> upper);
  // Physical order only: 0 is no bound.
  void SetRecordRange(std::int32_t lower, std::int32_t upper);
  void SwapSelection(BookmarkList& other);
  // To be called after the selection list was changed from outside (sorted, compacted).
  void SyncSelection();

  // ---- Editing
  // prefilled: the buffer already holds values for the new record (kept, not cleared).
  int NewRecord(bool prefilled = false);
  int Edit();
  int Post();
  int Cancel();
  int Delete();

  // Column values as Windows-1252 text or UTF-16 text. Memo and WideMemo give their text,
  // Blob its bytes (Windows-1252 view). Column outside the table: kErrNotADataField.
  int GetText(int column, std::string& text);
  int GetWideText(int column, std::u16string& text);
  // Only in kInsert or kEdit (else kErrNotInEditMode).
  int SetText(int column, std::string_view text);
  int SetWideText(int column, std::u16string_view text);

  std::span<const std::uint8_t> buffer() const { return buffer_; }
  // Copies a whole record buffer in (its size must be the record size).
  int SetBuffer(std::span<const std::uint8_t> record);
  // The RecordId value in the buffer (0 without RecordId column) and its assignment.
  std::int32_t AutoIncValue() const;
  void AssignAutoInc(std::int32_t value);

  // ---- State
  Table& table() const { return table_; }
  LocalSession& session() const { return session_; }
  int relation() const { return relation_; }
  const std::string& name() const { return name_; }
  AccessMode mode() const { return path().mode(); }
  const AccessPath& path() const {
    return std::visit([](const auto& path) -> const AccessPath& { return path; }, path_);
  }
  int index_slot() const { return index_slot_; }
  EditState edit_state() const { return state_; }
  std::int32_t current_record() const { return at_.record; }
  std::int32_t edit_record() const { return edit_record_; }
  BookmarkList& selection() { return selection_; }
  const BookmarkList& selection() const { return selection_; }
  // Whether this accessor holds record under edit (asked before another accessor locks it).
  bool HoldsRecord(std::int32_t record) const {
    return state_ == EditState::kEdit && edit_record_ == record;
  }
  void SetRecordMovedCallback(RecordMovedCallback callback) { moved_ = std::move(callback); }

  void CheckInvariants() const;

 private:
  // Records error (unless it is kErrRecordNotFound) and answers its negated number.
  int Fail(const EngineError& error);
  // The public face of an operation: its answer, or the failure it raised, recorded.
  int Run(const std::function<int()>& action);
  // One step of the path under the read lock, reading the record reached.
  int Walk(bool (AccessPath::*step)(PathPosition&) const);
  void Reset();          // before the first record
  void ClearPosition();  // no position (record 0)
  void Restore(const PathPosition& position);
  void OnRecordMoved(std::int32_t deleted, std::int32_t moved_from);
  // Reads the current record into the buffer, unless an edit holds the buffer.
  void ReadCurrent();
  void RequireEditing() const;
  const ColumnDef& ColumnAt(int column) const;
  std::vector<std::uint8_t> LargeBytes(int column) const;
  std::u16string ColumnWideText(int column) const;
  void WriteWideText(int column, std::u16string_view text);
  void CancelEditing();
  void ReleaseEdit();

  // Fixed after construction.
  LocalSession& session_;
  Table& table_;
  const int relation_;
  const std::string name_;
  int listener_id_ = 0;

  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> kept_;  // the record as read for Edit
  BookmarkList selection_;          // the list a SelectionPath of this accessor reads
  // The path of the access mode, kept in place: a lookup that sets a new range for every
  // key makes a new path each time.
  std::variant<PhysicalPath, SelectionPath, IndexPath> path_;
  int index_slot_ = -1;
  PathPosition at_;

  EditState state_ = EditState::kBrowse;
  std::int32_t edit_record_ = 0;
  PathPosition former_;  // where a cancelled insert returns to
  PendingValues pending_;
  RecordMovedCallback moved_;
};

}  // namespace db::engine
