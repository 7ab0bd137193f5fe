// The services object of one local session: what the session's tables, cursors and
// statements need from their session besides the tables themselves. It holds the session
// handle, the connection id and name the lock files show, the last-error record, the
// private directory (log and temporary files), the library directory (language drivers
// are loaded from it), the session log, the language driver, the transaction state, the
// file systems of the open database, the settings for new files and the password callback.
//
// Temporary tables that only this session sees (a query's result copied into a table of
// its own) live on a file system in memory, so they cost no call of the operating system:
// a table name that begins with kMemoryDirectory names one of them, and the session opens
// it on memory_file_system() without lock files. Their files go with the table, or when the
// database closes at the latest.
//
// Session log: SetLogLevel with a level above 0 while no log is open opens
// "DbLog<connection id>_<nn>.txt" in the private directory. Generation 05 is deleted, 04 to
// 01 move up by one, and 01 is created anew, so five generations stay. A line is written
// when its level is not above the log level; each holds the date and time, the level, the
// source and the message (widths 12, 2 and 20 for the first three). Recorded errors come in
// through the last-error record at kErrorLogLevel with the source "Error <number>".
//
// Callers: the owning LocalSession on the session's thread; the unlock thread only writes
// log lines (WriteLog is guarded by log_mutex_). Everything else must be called under the
// session's mutex or from its thread.
//
// Transaction states (TransactionState):
//   kNone     -> kExplicit   StartTransaction
//   kExplicit -> kNone       Commit or Rollback (EndTransaction)
// kKeepLocks1 and kKeepLocks3 are states under which the tables keep released locks; no
// session operation sets them, the table layer may.
//
// Invariants (CheckInvariants in debug builds):
//   1. connection_id() is not 0.
//   2. private_directory() is not empty and ends with "/".
//   3. 0 <= log_level() <= kMaxLogLevel; the log file is open exactly when log_level() > 0
//      and opening it succeeded.
//   4. The last-error record writes into this object's log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "db/collation.h"
#include "db/engine_error.h"
#include "db/storage/file_system.h"
#include "db/storage/memory_file_system.h"
#include "platform/file.h"

namespace db::engine {

enum class TransactionState : std::uint8_t {
  kNone = 0,
  kKeepLocks1 = 1,
  kExplicit = 2,
  kKeepLocks3 = 3,
};

// Asked for the password of a table that refused the one given: (session handle, table
// name, password to fill in); false declines.
using PasswordCallback = std::function<bool(int, const std::string&, std::string&)>;

class Services : public EngineLog {
 public:
  static constexpr int kMaxLogLevel = 4;
  static constexpr int kLogGenerations = 5;
  static constexpr int kDefaultIndexPageSize = 4096;
  static constexpr int kDefaultBlobBlockSize = 512;
  static constexpr const char* kNoLanguageDriver = "*";

  // A random non-zero 31-bit connection id named by its decimal text, log level 0, the
  // temporary directory as private directory.
  explicit Services(int session_handle);
  ~Services() override;
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  int session_handle() const { return session_handle_; }

  std::int32_t connection_id() const { return connection_id_; }
  const std::string& connection_name() const { return connection_name_; }
  // An id of 0 (or below) draws a new random one; an empty name becomes the id in decimal.
  // Takes effect for tables opened later and for a log opened later.
  void SetConnection(std::int32_t id, std::string name);
  // The two free texts of the session settings, kept as given.
  void SetSettingTexts(std::string first, std::string second);
  const std::string& first_setting_text() const { return first_setting_text_; }
  const std::string& second_setting_text() const { return second_setting_text_; }

  LastError& last_error() { return last_error_; }
  const LastError& last_error() const { return last_error_; }

  // An empty directory means the temporary directory; a trailing "/" is added. The
  // directory is created when missing; a failure to create it is ignored.
  void SetPrivateDirectory(const std::string& directory);
  const std::string& private_directory() const { return private_directory_; }
  void SetLibraryDirectory(std::string directory) { library_directory_ = std::move(directory); }
  const std::string& library_directory() const { return library_directory_; }

  // Levels above kMaxLogLevel count as kMaxLogLevel, below 0 as 0. Opening the log when it
  // cannot be created records error 3 with the file name (and leaves the level at 0).
  void SetLogLevel(int level);
  int log_level() const;
  bool log_open() const;
  // The log file of a generation (1 to kLogGenerations) in the private directory.
  std::string LogFileName(int generation) const;
  // EngineLog: one line when level is not above the log level.
  void Write(int level, std::string_view source, std::string_view message) override;

  // "*" or "" for none; another name loads "DbLangDriver.<name>" from the library directory
  // (errors 138, 159; 147 when a different driver is already loaded).
  void UseLanguageDriver(std::string_view name);
  const std::string& language_driver_name() const { return language_driver_name_; }
  const Collation& collation() const { return collation_; }

  TransactionState transaction_state() const { return transaction_state_; }
  // Raises 183 when a transaction is running.
  void StartTransaction();
  void EndTransaction() { transaction_state_ = TransactionState::kNone; }
  void SetTransactionState(TransactionState state) { transaction_state_ = state; }

  // The file systems of the open database: the database's own (a directory or a compound
  // file), the operating-system one rooted at the database's directory, and the one for
  // names with a path. Set when the database opens, released when it closes.
  void SetFileSystems(std::unique_ptr<storage::FileSystem> database,
                      std::unique_ptr<storage::OSFileSystem> beside);
  void ReleaseFileSystems();
  storage::FileSystem* database_file_system() const { return database_file_system_.get(); }
  storage::OSFileSystem* beside_file_system() const { return beside_file_system_.get(); }
  storage::OSFileSystem& path_file_system() { return path_file_system_; }

  static constexpr char kMemoryDirectory[] = "memory:/";
  static bool IsMemoryName(std::string_view name) { return name.starts_with(kMemoryDirectory); }
  // kMemoryDirectory, prefix and a number that no earlier name of this object had.
  std::string NewMemoryName(std::string_view prefix);
  storage::MemoryFileSystem& memory_file_system() { return memory_file_system_; }

  int index_page_size() const { return index_page_size_; }
  int blob_block_size() const { return blob_block_size_; }
  void SetBlockSizes(int index_page_size, int blob_block_size);
  bool exact_names() const { return exact_names_; }
  bool caret_swap() const { return caret_swap_; }
  void SetNameOptions(bool exact_names, bool caret_swap);

  const PasswordCallback& password_callback() const { return password_callback_; }
  void SetPasswordCallback(PasswordCallback callback) { password_callback_ = std::move(callback); }

 private:
  void OpenLog();
  void CloseLog();
  void WriteLine(int level, std::string_view source, std::string_view message);
  void CheckInvariants() const;

  // Fixed after construction.
  const int session_handle_;

  std::int32_t connection_id_ = 0;
  std::string connection_name_;
  std::string first_setting_text_;
  std::string second_setting_text_;
  LastError last_error_;
  std::string private_directory_;
  std::string library_directory_;
  std::string language_driver_name_ = kNoLanguageDriver;
  Collation collation_;
  TransactionState transaction_state_ = TransactionState::kNone;
  std::unique_ptr<storage::FileSystem> database_file_system_;
  std::unique_ptr<storage::OSFileSystem> beside_file_system_;
  storage::OSFileSystem path_file_system_;
  storage::MemoryFileSystem memory_file_system_;
  std::uint64_t memory_names_ = 0;
  int index_page_size_ = kDefaultIndexPageSize;
  int blob_block_size_ = kDefaultBlobBlockSize;
  bool exact_names_ = false;
  bool caret_swap_ = false;
  PasswordCallback password_callback_;

  // Guarded by log_mutex_: the unlock thread may write lines too.
  mutable std::mutex log_mutex_;
  int log_level_ = 0;
  platform::File log_file_;
  std::uint64_t log_position_ = 0;
};

}  // namespace db::engine
