// The local session: the engine's side of one connection to a database kept in this
// process. It opens the database (a directory marked by its control file, or one compound
// file holding every table file), resolves table names to files, hands out the relation
// numbers 1 to 254 of its open relations, and runs the unlock thread that gives back the
// lock-file level of tables that went idle.
//
// Database kinds:
//   directory    a directory holding the table files; marked by the control file named
//                after the directory (last directory name + ".vdb") whose whole content is
//                kControlFileText with its terminating zero (51 bytes, no line end). Opening one
//                creates a missing control file unless the connect is read-only; a failure
//                to create it is ignored.
//   single file  a compound file (storage/compound_file.h) holding the table files in its
//                root; the tables' lock files lie beside it, named after it
//                (storage::CompoundSideFileBase), so that sessions of other processes and of
//                this one share the tables as in a directory database.
// A location naming a file that is no compound file stands for the file's directory.
//
// Results: operations answer 0 (or a relation number) on success and the negated engine
// error number on failure, after recording the error in the services' last-error record.
// Internal helpers raise db::EngineError; nothing throws out of a public operation except
// programmer errors.
//
// Session lifecycle (SessionState):
//   kCreated   -> kConnected   Connect succeeded
//   kConnected -> kCreated     Disconnect (also on destruction)
//
// Callers: the call interface, on the session's thread. The unlock thread (UnlockThread)
// runs IdleTick every kUnlockPeriod under mutex_; every other operation that touches the
// relation slots takes mutex_ as well.
//
// Invariants (CheckInvariants in debug builds on entry and exit of state changes):
//   1. state() is kConnected exactly when the services hold a database file system and
//      kind() is not kNone.
//   2. Relation number 0 and 255 are never used; used_relations() has bit n set exactly
//      when relation slot n is taken.
//   3. The unlock thread runs exactly while the session is connected.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "db/engine/condition.h"
#include "db/engine/link_model.h"
#include "db/engine/referential.h"
#include "db/engine/restructure.h"
#include "db/engine/services.h"
#include "db/engine/table.h"
#include "db/thread_annotations.h"

namespace db::engine {

inline constexpr char kControlFileText[] = "Database control file for directory-based database";
inline constexpr char kControlFileExtension[] = ".vdb";
inline constexpr char kDataFileExtension[] = ".dat";
inline constexpr char kRelationTableExtension[] = ".rel";
inline constexpr char kSystemTablesName[] = "sys_UserTables";
inline constexpr char kSystemColumnsName[] = "sys_UserColumns";

inline constexpr int kFirstRelation = 1;
inline constexpr int kLastRelation = 254;

enum class DatabaseKind : std::uint8_t { kNone, kDirectory, kSingleFile };

enum class SessionState : std::uint8_t { kCreated, kConnected };

// The options of Connect, as the connect flags carry them.
struct ConnectOptions {
  bool read_only = false;               // flag bit 0
  bool exclusive = false;               // bit 1
  bool secure_flush = false;            // bit 2
  bool no_lock_file_read_only = false;  // bit 3: tables opened read-only use no lock file

  static ConnectOptions FromFlags(std::uint32_t flags);
};

class LocalSession;

// A mark inside a running transaction (LocalSession::MarkSavepoint): how far the redo log of
// each open table in the transaction had reached. Rolling back to it undoes what the tables
// wrote since, and keeps the transaction. An empty savepoint (valid() false) was marked
// while no transaction ran.
class Savepoint {
 public:
  bool valid() const { return valid_; }

 private:
  friend class LocalSession;
  struct Mark {
    int relation = 0;
    const Table* table = nullptr;
    std::int64_t redo_end = 0;
  };
  bool valid_ = false;
  std::uint64_t transaction_ = 0;
  std::vector<Mark> marks_;
};

// The session's background thread: every kUnlockPeriod it runs the session's IdleTick.
// Stops (and is joined) in Stop or on destruction.
class UnlockThread {
 public:
  static constexpr std::chrono::milliseconds kUnlockPeriod{25};

  explicit UnlockThread(std::function<void()> tick);
  ~UnlockThread();
  UnlockThread(const UnlockThread&) = delete;
  UnlockThread& operator=(const UnlockThread&) = delete;

  void Stop();

 private:
  void Run();

  const std::function<void()> tick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

class LocalSession {
 public:
  // Tables whose last lock activity is at least this old lose their lock-file level.
  static constexpr std::chrono::milliseconds kIdleAfter{50};

  // What the unlock thread does for one open relation: give back its lock-file level when
  // it has been idle for kIdleAfter. Installed by the table layer's owner of the relation.
  using IdleRelease = std::function<void(int relation, std::chrono::milliseconds idle_after)>;

  explicit LocalSession(int session_handle);
  ~LocalSession();
  LocalSession(const LocalSession&) = delete;
  LocalSession& operator=(const LocalSession&) = delete;

  // Opens the database at location. Answers 0, or -37 (error 37 with the location) for a
  // location that is neither an existing file nor an existing directory and for a compound
  // file that cannot be opened. A connected session is disconnected first.
  int Connect(const std::string& location, const ConnectOptions& options,
              const std::string& password = {});
  // Stops the unlock thread, releases the relation slots and the file systems.
  void Disconnect();

  // The file a table name stands for: in a single-file database "\" + name, in a directory
  // database the name in the database's directory, a name with a directory part (or any
  // name without a database) as an absolute path. A name without extension gets ".dat".
  std::string ResolveTableFileName(const std::string& name) const;
  // Whether the database file system holds the data file of a table name.
  bool TableFileExists(const std::string& name) const;
  // Data files (".dat") and relation tables (".rel") of the database, ".dat" left off.
  std::vector<std::string> ListTableFiles() const;

  // The lowest free relation number, taken; -94 (error 94 recorded) when all are used.
  int AcquireRelationNumber();
  // Frees a taken relation number; numbers outside 1..254 or not taken are ignored.
  void ReleaseRelationNumber(int relation);
  bool IsRelationUsed(int relation) const;
  std::size_t relation_count() const;
  // A copy: the unlock thread may change the set meanwhile.
  std::bitset<256> used_relations() const EXCLUDES(mutex_);
  // Relation handle = (session handle - 1) x 256 + relation number.
  int RelationHandle(int relation) const {
    return (services_.session_handle() - 1) * 256 + relation;
  }

  // ---- Tables (relation numbers of stored tables)
  // Opens a table of the database: relation number, or a negated error (35 already open,
  // 94 no free slot, the table's own errors). A read-only session drops the access bits
  // 0-3, an exclusive one adds kAccessExclusive, kAccessReadOnlyNoLock is added only for a
  // read-only open when the session runs such tables without lock file. A table that
  // refuses write access (115) is opened again read-only.
  int OpenTable(const std::string& name, const std::u16string& password = {},
                std::uint16_t access_flags = kAccessDefault);
  // The relation number of the open table of that name (collation-aware, a name without
  // extension is tried with ".rel" too), 0 when none.
  int FindTable(const std::string& name) const;
  // Closes the table and frees its relation number; -58 for a relation that is not open.
  int CloseTable(int relation);
  // Creates the files of a new table; the table is not left open. 35 when a table of that
  // name is open, 117 without columns.
  int CreateTable(const std::string& name, const TableDefinition& definition);
  Table* TableAt(int relation) const;
  // Deletes every file of a table (data, memo, blob, index and full-text index files, and
  // with with_relation_tables the relation tables of its Relation columns); an open table
  // is closed first. 155 with the name of a file that cannot be deleted.
  int DeleteTable(const std::string& name, bool with_relation_tables = false);
  // Renames every file of the table from the old to the new table name (index files keep
  // their part after the table name); 72 when the new data file exists. A table that was
  // open is open again under the new name afterwards; answers its relation number then,
  // else 0.
  int RenameTable(const std::string& old_name, const std::string& new_name);
  // In a managed database the names sys_UserTables registers (an empty list, with the
  // error recorded, when it cannot be read); otherwise the data files and relation tables
  // of the database file system (ListTableFiles).
  std::vector<std::string> ListTables();
  // Makes the database a managed one: writes sys_UserTables and sys_UserColumns (protected
  // by the session password) and opens them. 72 when either exists.
  int CreateSystemTables();
  // Registers an open table in the system tables of a managed database (replacing rows it
  // had); nothing without system tables. The call interface does it for every table it opens.
  int RegisterTable(int relation, const std::u16string& password = {});
  // Restructures an open table to request's definition by the copy walk (restructure.h).
  // Answers the relation number of the table, open again with its former access flags, also
  // when the progress callback cancelled (outcome->cancelled tells), or the negated error
  // after the old table was restored and reopened.
  int RestructureTable(int relation, const RestructureRequest& request,
                       const CopyProgress& progress = {}, RestructureResult* outcome = nullptr);
  // Session transactions over every open table: 183 when one runs; commit and rollback
  // refuse (170 with the table name) while a table holds a record lock.
  int StartTransaction();
  int Commit();
  int Rollback();
  bool in_transaction() const { return services_.transaction_state() != TransactionState::kNone; }
  // Marks the state of the running transaction; without one the savepoint is empty.
  Savepoint MarkSavepoint() const;
  // Undoes every change made since savepoint in every table of the transaction (a table
  // whose first change came later wholly), by replaying the redo logs back to the mark
  // with integrity suspended. The transaction, its locks and the locks held meanwhile stay.
  // Answers 0, the negated error, or kResultTransactionError (nothing recorded) for an
  // empty savepoint or one marked in another transaction than the running one. Tables
  // opened after the transaction started are not part of it and keep their changes.
  int RollbackToSavepoint(const Savepoint& savepoint);

  // One pass of the unlock thread (public so the table owner and tests may run it).
  void IdleTick();
  void SetIdleRelease(IdleRelease release);

  // Records error in the last-error record and answers its negated number.
  int Fail(const EngineError& error);

  // ---- Session variables
  // Named values every expression of the session can read: the conditions of its cursors
  // ("$name" when no column has the name), and through Variables() the compile scope of
  // any text, a table's expressions and SQL alike. Names compare by the built-in comparison
  // without options (letter case and accents are folded). A variable may hold NULL; it
  // lives until it is cleared or the session object goes (Disconnect keeps it). A compiled
  // text holds the value its variables had when it was compiled. Session thread only.
  void SetVariable(std::u16string_view name, Value value);
  std::optional<Value> Variable(std::u16string_view name) const;
  // Answers whether the variable existed.
  bool ClearVariable(std::u16string_view name);
  void ClearVariables() { variables_.clear(); }
  // The lookup compile scopes take: it reads the variables when asked, so it must not
  // outlive the session.
  VariableLookup Variables() const;

  // The memory the session's sorter may hold before it spills runs to the private directory
  // (sorter.h); ORDER BY, GROUP BY and DISTINCT of SQL queries sort within it.
  void SetSortMemoryBudget(std::size_t bytes) { sort_memory_budget_ = bytes; }
  std::size_t sort_memory_budget() const { return sort_memory_budget_; }

  Services& services() { return services_; }
  const Services& services() const { return services_; }
  // How the records of one open table belong to a record of another (link_model.h).
  LinkModel& link_model() { return link_model_; }
  const LinkModel& link_model() const { return link_model_; }
  SessionState state() const { return state_; }
  DatabaseKind kind() const { return kind_; }
  const std::string& location() const { return location_; }
  const std::string& database_directory() const { return database_directory_; }
  const ConnectOptions& options() const { return options_; }
  const std::string& password() const { return password_; }
  bool has_system_tables() const { return has_system_tables_; }
  bool unlock_thread_running() const { return unlock_thread_ != nullptr; }
  // The session mutex, shared with the unlock thread.
  RecursiveMutex& mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }

  // The name of a directory database's control file: "<dir>/<last name of dir>.vdb".
  static std::string ControlFileName(const std::string& directory);

 private:
  void OpenDatabase(const std::string& location);
  void OpenDirectoryDatabase(const std::string& directory);
  void OpenSingleFileDatabase(const std::string& file);
  void CreateControlFileIfMissing(const std::string& directory) const;
  void DetectSystemTables();
  // The name a table has inside the file system that holds it, with ".dat" when it has no
  // extension, and that file system.
  std::string StorageName(const std::string& name) const;
  storage::FileSystem& FileSystemFor(const std::string& name);
  // Where the lock file of a table name lies: beside the table, or beside the container of
  // a single-file database.
  LockFileLocation LockFilesOf(const std::string& name);
  int EndTransaction(bool commit);
  // The files of a closed table, read by opening it exclusively for a moment.
  std::vector<TableFile> FilesOfTable(const std::string& name);
  void CloseAllTables() REQUIRES(mutex_);
  void CheckInvariants() const;

  Services services_;
  LinkModel link_model_;
  std::string location_;
  std::string location_file_;  // the container of a single-file database, absolute
  std::string database_directory_;
  std::string password_;
  ConnectOptions options_;
  DatabaseKind kind_ = DatabaseKind::kNone;
  SessionState state_ = SessionState::kCreated;
  bool has_system_tables_ = false;
  // Counts the transactions started, so that a savepoint knows its own.
  std::uint64_t transaction_number_ = 0;
  storage::FileSystem* registered_file_system_ = nullptr;
  std::vector<std::pair<std::u16string, Value>> variables_;  // the session's thread only
  std::size_t sort_memory_budget_ = std::size_t{64} << 20;

  // Guarded by mutex_ (the unlock thread reads them in IdleTick).
  mutable RecursiveMutex mutex_;
  std::bitset<256> used_relations_ GUARDED_BY(mutex_);
  std::array<std::unique_ptr<Table>, 256> tables_ GUARDED_BY(mutex_);
  IdleRelease idle_release_ GUARDED_BY(mutex_);

  // Check constraints, parent checks and referential actions of the session's tables.
  void AddIntegrityHooks(TableHooks& hooks);
  std::unique_ptr<ReferentialRules> referential_;  // made with the first table

  std::unique_ptr<UnlockThread> unlock_thread_;
};

}  // namespace db::engine
