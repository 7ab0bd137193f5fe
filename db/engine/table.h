// The stored table: a relation that owns its data file, one index file per index slot, its
// memo and blob files, its lock file and, while it writes, its redo log. It adds,
// changes and deletes records in a fixed order (integrity checks, memo and blob values,
// indexes, data file, redo entry), hands out AutoInc values, locks the table and its records
// against other sessions and processes, commits and rolls back transactions, and checks
// the consistency of data file and indexes.
//
// Callers: the local session (open, close, transactions, the delayed lock release of its
// background thread), cursors and accessors (record operations, record locks), the SQL
// engine (index creation, record operations). All calls come from the owning session's
// thread, except ReleaseIdleLock, which the session's background thread calls.
//
// mutex_ guards the lock state (the lock file and the levels and counts of table and record
// locks; the annotations say which members) between the two threads. The files themselves
// are handed over by that state rather than guarded by mutex_: the owning thread uses them
// while the table holds a lock level, and the background thread only while it holds mutex_
// and the table holds none (its ReleaseIdleLock may then flush and delete an idle redo
// log). So the flush that ends a write level runs without mutex_, with the level still
// held, and the background thread is never kept waiting for it.
//
// Errors: every failing operation raises db::EngineError; the session catches it and
// records it as its last error. A failed add or change leaves data file, indexes and the
// memo and blob files as they were.
//
// The redo log holds the before-images of the changes not yet safe in the files: inside a
// transaction every change until commit or rollback; outside one, each change until its
// flush is done, after which the log is emptied (it is deleted when the table gives its
// write level back or closes). A log found when the table is opened belongs to a session
// that crashed and is rolled back, after every index has been rebuilt from the data file.
//
// When changes reach the files: a table's changed pages stay in the page manager's cache
// until (a) the last write lock is released (before the lock file lets another session
// in; inside a transaction after each change that wrote a redo entry, while the table stays
// write-locked, and then only the data, memo and blob files; appends without memo or blob
// values may wait for a later flush), (b) commit, before the redo log is deleted, (c) a
// rollback has rewritten the old state, (d) close. A flush writes the log's entries first,
// then the memo and blob files (new chains), the data file (its header last), then frees
// the chains that changes and deletes gave up, then the index files: whatever point a
// crash cuts it at, the log undoes what reached the files and no record points at a free
// block. With TableOptions::secure_flush every flush at these points also fsyncs each file
// of the table in that order (and a memo or blob file between its header and its other
// blocks; FlushFiles lists every write and fsync), and a commit fsyncs the directory after
// deleting the log, so a crash of the machine after any of these points loses nothing that
// was flushed, whatever order the device wrote the pages of one step in. Without it the
// files are only up to date for other processes, not on the device.
//
// Record numbers run from 1 to N without holes: deleting record n moves record N into
// position n, and every index entry of N follows it.
//
// Lock level lifecycle (LockLevel), per table:
//   kNone  -> kRead    first read lock
//   kNone  -> kWrite   first write lock
//   kRead  -> kWrite   write lock while read-locked (upgrade)
//   kWrite -> kRead    last write lock released while read locks remain
//   kRead  -> kNone    last read lock released
//   kWrite -> kNone    last write lock released (outside a transaction), or commit/rollback
//
// Invariants (CheckInvariants in debug builds):
//   1. While open, every used index slot has an index file object and a comparator.
//   2. read_locks_ >= 0, write_locks_ >= 0, record_locks_ >= 0; level_ is kWrite exactly
//      when write_locks_ > 0 or a transaction keeps the write lock, otherwise kRead exactly
//      when read_locks_ > 0.
//   3. locked_record_ is 0 exactly when record_locks_ is 0.
//   4. redo_ holds entries only while a transaction runs or a change is on its way to the
//      files.
//   5. record_release_deferred_ only while write_locks_ > 0 and record_locks_ is 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "db/access_flags.h"
#include "db/collation.h"
#include "db/relation.h"
#include "db/storage/blob_file.h"
#include "db/storage/data_file.h"
#include "db/storage/file_system.h"
#include "db/storage/index_file.h"
#include "db/storage/lock_file.h"
#include "db/storage/memo_file.h"
#include "db/storage/redo_log.h"
#include "db/thread_annotations.h"

namespace db::engine {

class Table;
class TableExpressions;

// Index entry keys begin with the record number, 4 bytes as the data file stores numbers
// (db::ReadReference, db::WriteReference), followed by the key's column part.
inline constexpr std::size_t kIndexEntryRecordSize = 4;

enum class LockLevel : std::uint8_t { kNone = 0, kRead = 1, kWrite = 2 };

// What the session supplies. Every hook may be empty; a table that needs an empty hook
// raises an engine error naming what is missing.
struct TableHooks {
  // Evaluates a check constraint's condition on a record: true, or false/unknown.
  std::function<bool(const Table& table, const CheckDef& check,
                     std::span<const std::uint8_t> record)>
      evaluate_check;
  // Whether the parent table holds the key of the foreign key for this record (child
  // side). Raising is allowed.
  std::function<bool(Table& table, const ForeignKeyDef& key, std::span<const std::uint8_t> record)>
      parent_exists;
  // Referential actions of other open tables that reference this one. phase_before is
  // true for the restrict checks (raise 180), false for cascades. new_record is empty for
  // a delete.
  std::function<void(Table& table, bool phase_before, std::span<const std::uint8_t> old_record,
                     std::span<const std::uint8_t> new_record)>
      referential_actions;
  // Told when the last lock is released, so the session's background thread lowers the
  // lock-file level later (ReleaseIdleLock). Empty: the level is lowered at once.
  std::function<void(Table& table)> lock_released;
  // Told about record moves of a delete: record old_number is now new_number, deleted the
  // record that was at new_number.
  std::function<void(Table& table, std::int32_t deleted, std::int32_t moved_from)> record_moved;
};

// Where a table's lock file and move log lie. They are always files of the operating system
// (byte-range locks): beside a directory database's table, the table's file name without
// extension (storage::TableSideFileBase); beside a single-file database's container, the
// container's name without extension, "!" and the table name
// (storage::CompoundSideFileBase). Without a file system the table has no lock file, and
// so no table and record locks, change counter or move log shared with other sessions.
struct LockFileLocation {
  storage::OSFileSystem* file_system = nullptr;
  std::string base;
};

struct TableOptions {
  std::u16string password;
  std::uint16_t access_flags = kAccessDefault;
  bool tolerant = false;
  std::int32_t connection_id = 1;
  std::string connection_name;
  // fsync every file of the table whenever it flushes (see the header comment).
  bool secure_flush = false;
  LockFileLocation lock_files;
};

// What a new table consists of.
struct TableDefinition {
  int level = 4;
  // The language driver the table's texts compare by, kept in its data file; empty or "*"
  // for none. A named driver must load when the table is created.
  std::string language_driver;
  std::vector<NewColumn> columns;
  std::vector<CandidateKeyDef> candidate_keys;
  std::vector<CheckDef> checks;
  std::vector<ForeignKeyDef> foreign_keys;
  std::u16string password;
  // The protection the password gives; kDefault is no protection, as for a table without a
  // password.
  storage::EncryptionKind encryption = storage::EncryptionKind::kNone;
};

// Memo, Blob and WideMemo values to write with a record, by column number. A Memo value is
// its Windows-1252 text bytes; Blob and WideMemo values are their bytes. A column absent
// from the map keeps the reference already in the buffer; an empty vector clears it.
using PendingValues = std::map<int, std::vector<std::uint8_t>>;

// One finding of the table check.
struct TableCheckFinding {
  std::string table;
  int object_kind = 0;  // 3 index, 4 memo or blob file
  std::string object;
  int severity = 0;  // 1 or 2
  std::string message;
};

class Table : public Relation {
 public:
  // Creates the data file, the memo and blob files and the system indexes of a new table.
  // file_name is the data file's storage name in file_system ("kunden.dat").
  static void Create(storage::FileSystem& file_system, const std::string& file_name,
                     const TableDefinition& definition);

  // Reads only the level and column definitions; nothing stays open.
  Table(storage::FileSystem& file_system, std::string file_name, TableOptions options = {},
        TableHooks hooks = {});
  ~Table() override;

  // ---- Relation
  void Open() override;
  void Close() override;
  std::int32_t RecordCount() const override;
  void ReadRecord(std::int32_t record, std::span<std::uint8_t> buffer) override;
  std::int32_t AddRecord(std::span<std::uint8_t> buffer) override;
  void ChangeRecord(std::int32_t record, std::span<std::uint8_t> buffer,
                    std::span<const std::uint8_t> old_buffer) override;
  void DeleteRecord(std::int32_t record, std::span<const std::uint8_t> buffer) override;
  std::vector<std::uint8_t> BuildKey(int slot, std::span<const std::uint8_t> buffer) override;
  void Lock(bool write) override;
  void Unlock(bool write) override;

  // ---- Records with memo and blob values
  int record_size() const;
  // Fills the defaults of a new record and stamps the next AutoInc value.
  void InitRecord(std::span<std::uint8_t> buffer);
  // Gives the AutoInc value of a cancelled new record back when no other was handed out.
  void CancelNewRecord(std::span<const std::uint8_t> buffer);
  std::int32_t AddRecord(std::span<std::uint8_t> buffer, const PendingValues& pending);
  void ChangeRecord(std::int32_t record, std::span<std::uint8_t> buffer,
                    std::span<const std::uint8_t> old_buffer, const PendingValues& pending);
  // The value of a Memo, Blob or WideMemo column of a record buffer.
  std::vector<std::uint8_t> ReadLargeValue(int column, std::span<const std::uint8_t> buffer);
  std::int32_t next_autoinc() const;

  // ---- Locks
  LockLevel lock_level() const EXCLUDES(mutex_);
  // Locks record for the caller; a second, different record of this table gives 105.
  void LockRecord(std::int32_t record);
  void UnlockRecord();
  std::int32_t locked_record() const EXCLUDES(mutex_);
  // Called by the session's background thread: lowers the lock-file level when no lock
  // is held and the last lock activity is at least idle old. Answers whether it did.
  bool ReleaseIdleLock(std::chrono::milliseconds idle) EXCLUDES(mutex_);

  // ---- Transactions
  void StartTransaction();
  void Commit();
  void Rollback();
  bool in_transaction() const { return in_transaction_; }
  // Where the redo log of the running transaction ends: everything the table wrote in it
  // so far (the log's header size before the first change).
  std::int64_t transaction_mark() const;
  // Undoes every change the transaction made after mark (an answer of transaction_mark),
  // newest first, integrity suspended as for a rollback; the transaction and its write lock
  // stay, and the table may hold further write locks meanwhile. Nothing outside a
  // transaction.
  void RollbackToMark(std::int64_t mark);

  // ---- Indexes
  // Creates and builds an index from a key text; answers its slot.
  int CreateIndex(const IndexRequest& request);
  void DropIndex(std::string_view index_name);
  // Record numbers in the order of an index slot.
  std::vector<std::int32_t> IndexOrder(int slot);
  // The index file of a used slot. Its entry keys are the record number (4 bytes, the
  // layout of the data file) followed by the key's column part; entries are ordered by the
  // column part, then by record number.
  storage::IndexFile& index_file(int slot) { return IndexAt(slot); }
  // The entry key of a record buffer for slot; record 0 gives the lowest entry of its
  // column part, so FindAtLeast with it finds the first record of that key.
  std::vector<std::uint8_t> IndexEntryKey(int slot, std::span<const std::uint8_t> buffer,
                                          std::int32_t record) {
    return EntryKey(slot, buffer, record);
  }
  // ---- Record moves
  // Told after every delete: record `deleted` is gone and the former last record
  // `moved_from` is now record `deleted` (moved_from == deleted when the last record itself
  // was deleted, so nothing moved). Accessors on the table listen to keep their positions.
  using MoveListener = std::function<void(std::int32_t deleted, std::int32_t moved_from)>;
  // Answers an id for RemoveMoveListener.
  int AddMoveListener(MoveListener listener);
  void RemoveMoveListener(int id);

  // Compares the column parts of two entry keys of slot (negative, 0, positive).
  int CompareIndexEntries(int slot, std::span<const std::uint8_t> a,
                          std::span<const std::uint8_t> b) const;

  // ---- Check and flush
  std::vector<TableCheckFinding> Check();
  // Writes every cached page of the table's files (fsync with secure flushing).
  void Flush();

  bool is_open() const { return data_ != nullptr && data_->IsOpen(); }
  const std::string& file_name() const { return file_name_; }
  const std::vector<CheckDef>& checks() const { return checks_; }
  const std::vector<ForeignKeyDef>& foreign_keys() const { return foreign_keys_; }
  // The candidate keys as the data file keeps them; only while open.
  const std::vector<storage::DataFileCandidateKey>& candidate_keys() const {
    return data_->candidate_keys();
  }
  const TableHooks& hooks() const { return hooks_; }
  void set_hooks(TableHooks hooks) { hooks_ = std::move(hooks); }
  const Collation& collation() const { return collation_; }
  // The compiled expression texts of the open table (defaults, computed columns, checks,
  // expression keys); nullptr while closed.
  const TableExpressions* expressions() const { return expressions_.get(); }

  void CheckInvariants() const EXCLUDES(mutex_);

 private:
  class SlotComparator;
  struct IndexSlot;

  Table(storage::FileSystem& file_system, std::string file_name, TableOptions options,
        TableHooks hooks, int);
  struct WrittenValues;

  void OpenFiles(bool create_indexes);
  void AssignIndexSlots();
  void OpenIndex(int slot, bool create);
  storage::IndexFile& IndexAt(int slot);
  std::vector<std::uint8_t> EntryKey(int slot, std::span<const std::uint8_t> buffer,
                                     std::int32_t record);
  void CheckUnique(std::span<const std::uint8_t> buffer, std::int32_t record);
  void CheckIntegrity(std::span<const std::uint8_t> buffer, std::int32_t record);
  void InsertKeys(std::span<const std::uint8_t> buffer, std::int32_t record,
                  const std::vector<int>& slots);
  void RemoveKeys(std::span<const std::uint8_t> buffer, std::int32_t record,
                  const std::vector<int>& slots);
  std::vector<int> UsedSlots() const;
  void WritePending(std::span<std::uint8_t> buffer, const PendingValues& pending,
                    WrittenValues& written);
  void FreeValues(const std::vector<std::pair<int, std::int32_t>>& references);
  std::vector<std::pair<int, std::int32_t>> LargeReferences(
      std::span<const std::uint8_t> buffer) const;
  std::vector<storage::RedoColumnText> LargeTexts(std::span<const std::uint8_t> buffer);
  void RestoreLargeValues(std::span<std::uint8_t> record,
                          const std::map<std::int32_t, storage::RedoColumnText>& texts);
  void DeleteRecordRaw(std::int32_t record);
  std::int32_t AppendRecordRaw(std::span<std::uint8_t> buffer);
  // Whether two records are equal apart from the references of their large values.
  bool SameButLargeReferences(std::span<const std::uint8_t> a,
                              std::span<const std::uint8_t> b) const;
  // Undoes the entries after stop (the header: all of them).
  void ReplayRedoLog(storage::RedoLog& log, std::int64_t stop = storage::RedoLog::kHeaderSize);
  void RollbackFoundLog();
  void LowerLockFileLevel() REQUIRES(mutex_);
  void TakeLockFileLevel(LockLevel wanted) REQUIRES(mutex_);
  void NoteForeignChange() REQUIRES(mutex_);
  // Gives back a record lock whose release UnlockRecord deferred.
  void ReleaseDeferredRecord() REQUIRES(mutex_);
  void CheckLockInvariants() const REQUIRES(mutex_);
  // Tells the session's side (hook and move listeners) that deleted was deleted and the
  // record at moved_from took its number (the same number: nothing moved).
  void TellMove(std::int32_t deleted, std::int32_t moved_from);
  void CloseFiles();
  // Flush, with the index files only when with_indexes is set.
  void FlushFiles(bool with_indexes);
  void FlushHeldAppends();
  // Ends the transaction and releases the write lock it kept.
  void EndTransaction();
  // Raises 170 while a record lock or a write lock is held (commit and rollback refuse).
  void RaiseIfLocked() EXCLUDES(mutex_);
  // Deletes the log kept between changes outside a transaction.
  void RemoveIdleLog();
  [[noreturn]] void Raise(int number, std::string argument) const;

  // Fixed after construction.
  storage::FileSystem& file_system_;
  const std::string file_name_;
  const TableOptions options_;
  TableHooks hooks_;

  Collation collation_;
  std::unique_ptr<storage::DataFile1> data_;
  std::unique_ptr<storage::MemoFile> memo_;
  std::unique_ptr<storage::BlobFile> blob_;
  std::vector<std::unique_ptr<IndexSlot>> slots_;  // by slot number
  std::vector<CheckDef> checks_;
  std::vector<ForeignKeyDef> foreign_keys_;
  std::unique_ptr<TableExpressions> expressions_;
  std::unique_ptr<storage::RedoLog> redo_;
  // A redo entry was written since the last flush: inside a transaction only such a change
  // must reach the record files before the next one (the AutoInc stamp of a new record,
  // say, waits for the record's own entry).
  bool logged_since_flush_ = false;
  // Bytes of appended records (without memo or blob values) that wait in the cache for a
  // later flush inside a transaction; at kHeldAppendLimit the next unlock flushes them.
  std::int64_t held_append_bytes_ = 0;
  static constexpr std::int64_t kHeldAppendLimit = 1 << 20;
  std::map<int, MoveListener> move_listeners_;
  // Memo and blob chains that a change, delete or failed operation gave up, freed by the
  // next flush once the data file no longer refers to them (column number, first block).
  // Until then the memo and blob files only allocate.
  std::vector<std::pair<int, std::int32_t>> frees_after_flush_;
  // The memo and blob values of the record being added or changed, while its expressions
  // and checks are evaluated.
  const PendingValues* storing_values_ = nullptr;
  struct StoringValues {
    StoringValues(Table& table, const PendingValues& values) : table_(table) {
      table_.storing_values_ = &values;
    }
    ~StoringValues() { table_.storing_values_ = nullptr; }
    StoringValues(const StoringValues&) = delete;
    StoringValues& operator=(const StoringValues&) = delete;
    Table& table_;
  };
  // Moves read from the move log under the mutex, told by Lock after it.
  std::vector<storage::RecordMove> foreign_moves_ GUARDED_BY(mutex_);
  int next_move_listener_ = 1;
  bool in_transaction_ = false;
  bool integrity_suspended_ = false;

  // The lock state, also reached by the background thread.
  mutable Mutex mutex_;
  std::unique_ptr<storage::LockFile> lock_file_ GUARDED_BY(mutex_) PT_GUARDED_BY(mutex_);
  LockLevel level_ GUARDED_BY(mutex_) = LockLevel::kNone;
  // What the lock file holds for us.
  LockLevel file_level_ GUARDED_BY(mutex_) = LockLevel::kNone;
  int read_locks_ GUARDED_BY(mutex_) = 0;
  int write_locks_ GUARDED_BY(mutex_) = 0;
  int record_locks_ GUARDED_BY(mutex_) = 0;
  std::int32_t locked_record_ GUARDED_BY(mutex_) = 0;
  // The lock file still names the last record locked, though record_locks_ is 0.
  bool record_release_deferred_ GUARDED_BY(mutex_) = false;
  std::chrono::steady_clock::time_point last_activity_ GUARDED_BY(mutex_){};
};

}  // namespace db::engine
