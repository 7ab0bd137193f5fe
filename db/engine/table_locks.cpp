// Table locks (the table's lock level, the lock file's levels, record locks, moves of other
// sessions) and transactions (start, commit, rollback, and replaying a redo log).
#include <optional>
#include <thread>
#include <vector>

#include "db/engine/table.h"
#include "db/engine/table_internal.h"
#include "db/engine_error.h"

namespace db::engine {
namespace {

constexpr int kRecordLockAttempts = 100;
constexpr std::chrono::milliseconds kRecordLockPause{20};

}  // namespace

// ---------------------------------------------------------------------------------------
// Locks

void Table::TakeLockFileLevel(LockLevel wanted) {
  if (lock_file_ == nullptr || file_level_ >= wanted) return;
  // A level kept for later use while no lock of ours needs it is given back before a higher
  // one is asked for: the lock file grants an upgrade only to the only reader, so two
  // sessions that each kept a read level and now both want to write would wait for each
  // other until the wait runs out.
  if (file_level_ != LockLevel::kNone && read_locks_ == 0 && write_locks_ == 0) {
    lock_file_->ReleaseTable(static_cast<storage::TableLock>(file_level_),
                             storage::TableLock::kNone);
    file_level_ = LockLevel::kNone;
  }
  const auto current = static_cast<storage::TableLock>(file_level_);
  if (!lock_file_->LockTable(current, static_cast<storage::TableLock>(wanted), false)) {
    Raise(kErrTableLocked, name());
  }
  file_level_ = wanted;
  if (lock_file_->HasChanged() && data_ != nullptr && data_->IsOpen()) {
    NoteForeignChange();
    // Records that deletes of other sessions renumbered: a record lock of ours follows at
    // once (the deleting session renumbered it in the lock file), the accessors once Lock
    // has let go of the mutex.
    while (const std::optional<storage::RecordMove> move = lock_file_->ReadMove()) {
      if (locked_record_ == move->old_number) locked_record_ = move->new_number;
      foreign_moves_.push_back(*move);
    }
  }
}

void Table::NoteForeignChange() {
  // Reopening reads the whole header again (record count and AutoInc counter) and leaves
  // no page of the old state cached.
  const std::uint16_t flags = options_.access_flags;
  data_->Close();
  data_->Open((flags & kAccessReadOnlyNoLock) != 0, (flags & kAccessExclusive) != 0,
              options_.password);
  // The memo and blob files encrypt with the data file's key object, which the reopen
  // replaced.
  if (memo_ != nullptr) {
    memo_->SetEncryption(data_->encryption());
    memo_->Refresh();
  }
  if (blob_ != nullptr) {
    blob_->SetEncryption(data_->encryption());
    blob_->Refresh();
  }
  for (auto& slot : slots_) {
    if (slot == nullptr || slot->file == nullptr || !slot->file->IsOpen()) continue;
    slot->file->tree().Refresh();
    slot->file->Discard();
  }
  // An index that another session added (a temporary one of its planner, say) is listed in
  // the header now; every record this session adds or changes from here on must reach it.
  for (const std::string& stored : data_->index_names()) {
    if (mutable_indexes().Find(stored) >= 0) continue;
    const int slot = mutable_indexes().Add(StoredIndexDef(stored, level()));
    slots_[static_cast<std::size_t>(slot)] = std::make_unique<IndexSlot>();
    try {
      OpenIndex(slot, false);
    } catch (...) {
      slots_[static_cast<std::size_t>(slot)].reset();
      mutable_indexes().Remove(slot);
      throw;
    }
  }
}

void Table::LowerLockFileLevel() {
  if (lock_file_ == nullptr || file_level_ == LockLevel::kNone) return;
  if (file_level_ == LockLevel::kWrite) {
    Flush();
    RemoveIdleLog();
  }
  lock_file_->ReleaseTable(static_cast<storage::TableLock>(file_level_), storage::TableLock::kNone);
  file_level_ = LockLevel::kNone;
}

void Table::Lock(bool write) {
  std::vector<storage::RecordMove> moves;
  {
    MutexLock guard(mutex_);
    CheckLockInvariants();
    if (write) {
      TakeLockFileLevel(LockLevel::kWrite);
      ++write_locks_;
      level_ = LockLevel::kWrite;
      // Outside a transaction, too, a change is logged until its flush is done, so that a
      // crash in the middle of the flush is rolled back at the next open.
      if (redo_ == nullptr && !integrity_suspended_ &&
          (options_.access_flags & kAccessReadOnlyNoLock) == 0) {
        redo_ = std::make_unique<storage::RedoLog>(file_system_, record_size(),
                                                   LockFileNamingOf(file_name_),
                                                   storage::TableSideFileBase(file_name_));
        redo_->Start();
      }
    } else {
      if (level_ != LockLevel::kWrite) TakeLockFileLevel(LockLevel::kRead);
      ++read_locks_;
      if (level_ == LockLevel::kNone) level_ = LockLevel::kRead;
    }
    CheckLockInvariants();
    moves.swap(foreign_moves_);
  }
  // Listeners may lock the table themselves, so they are told outside the mutex.
  try {
    for (const storage::RecordMove& move : moves) TellMove(move.new_number, move.old_number);
  } catch (...) {
    Unlock(write);
    throw;
  }
}

void Table::Unlock(bool write) {
  bool notify = false;
  {
    MutexLock guard(mutex_);
    // Idle time counts from the last unlock (no lock is released while one is held), so
    // taking a lock needs no stamp of its own.
    last_activity_ = std::chrono::steady_clock::now();
    if (write) {
      if (write_locks_ > 0) --write_locks_;
    } else if (read_locks_ > 0) {
      --read_locks_;
    }
    if (write_locks_ > 0) return;
    ReleaseDeferredRecord();
    // Inside a transaction, too, every finished change reaches the data, memo and blob
    // files, after its redo entry: they then always hold the state that the log undoes,
    // also for a log that a crashed process leaves behind. Appends without memo or blob
    // values may wait for a later flush (see AddRecord). The indexes may lag until
    // commit: rolling back a found log rebuilds every index from the data file first.
    if (level_ == LockLevel::kWrite && data_ != nullptr && data_->IsOpen() &&
        (!in_transaction_ || logged_since_flush_)) {
      // The write level stays held through the flush, which keeps the background thread
      // away from the files without holding the mutex for it.
      guard.Unlock();
      FlushFiles(!in_transaction_);
      // Outside a transaction the entries undo only a change on its way to the files.
      if (!in_transaction_ && redo_ != nullptr && redo_->has_entries()) {
        redo_->Clear();
        if (options_.secure_flush && !file_system_.SyncFile(redo_->name())) {
          Raise(kErrWriteFile, redo_->name());
        }
      }
      guard.Lock();
    }
    if (in_transaction_) return;
    level_ = read_locks_ > 0 ? LockLevel::kRead : LockLevel::kNone;
    CheckLockInvariants();
    if (level_ == LockLevel::kNone) {
      if (hooks_.lock_released) {
        notify = true;
      } else {
        LowerLockFileLevel();
      }
    }
  }
  if (notify) hooks_.lock_released(*this);
}

bool Table::ReleaseIdleLock(std::chrono::milliseconds idle) {
  MutexLock guard(mutex_);
  if (level_ != LockLevel::kNone || file_level_ == LockLevel::kNone) return false;
  if (std::chrono::steady_clock::now() - last_activity_ < idle) return false;
  LowerLockFileLevel();
  return true;
}

void Table::LockRecord(std::int32_t record) {
  MutexLock guard(mutex_);
  if (record_locks_ > 0) {
    if (record != locked_record_) Raise(kErrRecordLocked, name());
    ++record_locks_;
    return;
  }
  if (lock_file_ != nullptr) {
    int attempt = 0;
    // Granting writes record over a record still named from a deferred release (see
    // UnlockRecord) in the same step.
    while (!lock_file_->LockRecord(record)) {
      ReleaseDeferredRecord();
      if (++attempt >= kRecordLockAttempts) Raise(kErrRecordLocked, name());
      guard.Unlock();
      std::this_thread::sleep_for(kRecordLockPause);
      guard.Lock();
    }
    record_release_deferred_ = false;
  }
  record_locks_ = 1;
  locked_record_ = record;
}

void Table::UnlockRecord() {
  MutexLock guard(mutex_);
  if (record_locks_ == 0) return;
  if (--record_locks_ == 0) {
    // Under the table's write lock the lock file keeps naming the record until the next
    // record lock overwrites it or the last write lock goes (Unlock), which saves a
    // lock-file step per record of a statement that edits many. Exclusion holds: the
    // slot still names at most one record, so no session is admitted that the release
    // would have refused; the only difference is that another session asking for this
    // very record is refused a little longer, and it could not change the record before
    // the write lock is gone anyway. Every release is done before the write lock is
    // released, so nothing is named once another session can write.
    if (lock_file_ != nullptr) {
      if (write_locks_ > 0) {
        record_release_deferred_ = true;
      } else {
        lock_file_->UnlockRecord();
      }
    }
    locked_record_ = 0;
  }
}

void Table::ReleaseDeferredRecord() {
  if (!record_release_deferred_) return;
  record_release_deferred_ = false;
  if (lock_file_ != nullptr) lock_file_->UnlockRecord();
}

// ---------------------------------------------------------------------------------------
// Transactions

void Table::StartTransaction() {
  if (in_transaction_) Raise(kErrTransactionRunning, name());
  MutexLock guard(mutex_);
  in_transaction_ = true;
  if (write_locks_ > 0 && redo_ == nullptr) {
    redo_ = std::make_unique<storage::RedoLog>(file_system_, record_size(),
                                               LockFileNamingOf(file_name_),
                                               storage::TableSideFileBase(file_name_));
    redo_->Start();
  }
}

void Table::Commit() {
  if (!in_transaction_) return;
  RaiseIfLocked();
  // Every change is in the table's files (on the device in secure mode) before the log
  // that undoes it goes: a crash in between rolls the whole transaction back.
  Flush();
  if (redo_ != nullptr) {
    redo_->Remove();
    // The log's removal is the commit; the data file lies in the same directory, so
    // syncing it again makes the removal durable.
    if (options_.secure_flush && !file_system_.SyncFile(file_name_)) {
      Raise(kErrWriteFile, file_name_);
    }
  }
  redo_.reset();
  EndTransaction();
}

void Table::Rollback() {
  if (!in_transaction_) return;
  RaiseIfLocked();
  if (redo_ != nullptr) {
    // The log goes only after the restored state is in the files. A replay or flush that
    // fails keeps it (and the transaction): the error is reported, and the log stays for
    // a later rollback or for the next open of the table.
    integrity_suspended_ = true;
    try {
      ReplayRedoLog(*redo_);
      integrity_suspended_ = false;
      Flush();
    } catch (...) {
      integrity_suspended_ = false;
      throw;
    }
    redo_->Remove();
    redo_.reset();
  }
  EndTransaction();
}

std::int64_t Table::transaction_mark() const {
  return redo_ != nullptr ? redo_->end() : storage::RedoLog::kHeaderSize;
}

void Table::RollbackToMark(std::int64_t mark) {
  if (!in_transaction_ || redo_ == nullptr || redo_->end() <= mark) return;
  // Written out first, so that the walk's positions are those of the file.
  redo_->WriteOut();
  integrity_suspended_ = true;
  try {
    ReplayRedoLog(*redo_, mark);
  } catch (...) {
    integrity_suspended_ = false;
    throw;
  }
  integrity_suspended_ = false;
}

void Table::RaiseIfLocked() {
  MutexLock guard(mutex_);
  if (record_locks_ > 0 || write_locks_ > 0) Raise(kErrLocksOnTable, name());
}

void Table::EndTransaction() {
  {
    // The background thread reads both under the mutex.
    MutexLock guard(mutex_);
    in_transaction_ = false;
    write_locks_ = 1;
  }
  Unlock(true);
}

void Table::RestoreLargeValues(std::span<std::uint8_t> record,
                               const std::map<std::int32_t, storage::RedoColumnText>& texts) {
  for (int i = 1; i <= ColumnCount(); ++i) {
    const ColumnDef& column = *Column(i);
    if (!IsLargeType(column.type())) continue;
    std::int32_t reference = 0;
    const auto found = texts.find(i);
    if (found != texts.end() && !found->second.ansi.empty()) {
      const std::string& bytes = found->second.ansi;
      if (column.type() == ColumnType::kMemo) {
        if (memo_ != nullptr) reference = memo_->WriteMemo(0, bytes);
      } else if (blob_ != nullptr) {
        reference = blob_->WriteBlob(
            0, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      }
    }
    WriteReference(record.subspan(column.offset(), 4), reference);
  }
}

std::int32_t Table::AppendRecordRaw(std::span<std::uint8_t> buffer) {
  const std::int32_t record = data_->GetRecordCount() + 1;
  InsertKeys(buffer, record, UsedSlots());
  const std::int32_t result = data_->AppendRecord(buffer);
  if (result < 0) Raise(-result, file_name_);
  return result;
}

bool Table::SameButLargeReferences(std::span<const std::uint8_t> a,
                                   std::span<const std::uint8_t> b) const {
  std::vector<std::uint8_t> left(a.begin(), a.end());
  std::vector<std::uint8_t> right(b.begin(), b.end());
  for (const auto& [column, reference] : LargeReferences(a)) {
    WriteReference(std::span(left).subspan(Column(column)->offset(), 4), 0);
  }
  for (const auto& [column, reference] : LargeReferences(b)) {
    WriteReference(std::span(right).subspan(Column(column)->offset(), 4), 0);
  }
  return left == right;
}

void Table::ReplayRedoLog(storage::RedoLog& log, std::int64_t stop) {
  // The entries are undone newest first in steps: a run of appended entries, a run of
  // modified ones, or one deleted entry. After each step the record files are flushed and
  // the log is cut before the step's entries, so a replay cut short by a crash goes on
  // with the entries left, and only the step it was in is undone a second time, which
  // every step allows: an appended record is deleted only while it is there, a
  // before-image is written again, and a delete puts back only what is missing.
  Lock(true);
  try {
    std::vector<std::uint8_t> current(static_cast<std::size_t>(record_size()));
    std::optional<storage::RedoEntryKind> step;
    for (;;) {
      const std::int64_t end = log.position();
      const bool found = end > stop && log.ReadPrevious();
      const storage::RedoEntryKind kind = log.entry_kind();
      if (step.has_value() &&
          (!found || kind != *step || kind == storage::RedoEntryKind::kDeleted)) {
        FlushFiles(false);
        log.DropFrom(end);
      }
      if (!found) break;
      step = kind;
      const std::int32_t record = log.entry_number();
      const std::int32_t count = data_->GetRecordCount();
      std::vector<std::uint8_t> old(log.record().begin(), log.record().end());
      switch (kind) {
        case storage::RedoEntryKind::kAppended:
          if (record >= 1 && record <= count) DeleteRecordRaw(record);
          break;
        case storage::RedoEntryKind::kModified:
          if (record < 1 || record > count) break;
          ReadRecord(record, current);
          RemoveKeys(current, record, UsedSlots());
          for (const auto& reference : LargeReferences(current)) {
            frees_after_flush_.push_back(reference);
          }
          RestoreLargeValues(old, log.texts());
          InsertKeys(old, record, UsedSlots());
          if (data_->WriteRecord(record, old) < 0) Raise(kErrWriteFile, file_name_);
          break;
        case storage::RedoEntryKind::kDeleted:
          // The delete moved the last record into the gap; move it back to the end and put
          // the old record into its place. Only what is missing is added again.
          if (record >= 1 && record <= count) {
            ReadRecord(record, current);
            // Already in place: an earlier, interrupted replay restored this entry (with
            // memo and blob values of its own, so their references do not count).
            if (SameButLargeReferences(current, old)) break;
            RemoveKeys(current, record, UsedSlots());
            // An interrupted replay may have re-appended the moved record already. The
            // re-append reaches the files before the gap is filled, so that no crash can
            // leave the moved record in neither place.
            std::vector<std::uint8_t> last(current.size());
            if (record < count) ReadRecord(count, last);
            if (record == count || last != current) {
              AppendRecordRaw(current);
              FlushFiles(false);
            }
            RestoreLargeValues(old, log.texts());
            InsertKeys(old, record, UsedSlots());
            if (data_->WriteRecord(record, old) < 0) Raise(kErrWriteFile, file_name_);
          } else if (record == count + 1) {
            RestoreLargeValues(old, log.texts());
            AppendRecordRaw(old);
          }
          break;
        default:
          break;
      }
    }
  } catch (...) {
    Unlock(true);
    throw;
  }
  Unlock(true);
}

void Table::RollbackFoundLog() {
  if ((options_.access_flags & kAccessReadOnlyNoLock) != 0) return;
  storage::RedoLog log(file_system_, record_size(), LockFileNamingOf(file_name_),
                       storage::TableSideFileBase(file_name_));
  if (!file_system_.FileExists(log.name())) return;
  // Sessions write only under the table's write level and keep their logs only while they
  // hold it: a log found under that level was left by a session that died. (Integrity
  // suspended, the lock makes no log of its own.)
  integrity_suspended_ = true;
  Lock(true);
  try {
    if (log.Resume()) {
      // Pages of the dead session may have reached the index files in any state: every
      // index is rebuilt from the data file first, so that the replay, which keeps the
      // indexes in step, finds each key it removes.
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(record_size()));
      for (int slot : UsedSlots()) {
        if (IndexAt(slot).Clear() < 0) Raise(kErrWriteIndex, slots_[slot]->definition.name);
      }
      for (std::int32_t record = 1; record <= data_->GetRecordCount(); ++record) {
        ReadRecord(record, buffer);
        InsertKeys(buffer, record, UsedSlots());
      }
      ReplayRedoLog(log);
      Flush();
      log.Remove();
    }
  } catch (...) {
    integrity_suspended_ = false;
    Unlock(true);
    throw;
  }
  integrity_suspended_ = false;
  Unlock(true);
}

}  // namespace db::engine
