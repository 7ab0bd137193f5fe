// Database: the application-side handle of one local database. It names the database for
// the datasets (Table, Query), opens and closes the engine session through the call
// interface (db/api), reports engine failures as Error exceptions and lists the tables.
//
// Every Database of the process is entered in one process-wide list while it exists, so
// datasets find a database by name (ignoring letter case) and the engine's password callback
// finds it by session handle.
//
// Lifecycle (ConnectionState): kDisconnected --Open--> kConnected --Close--> kDisconnected.
// Destroying a connected database closes it first.
//
// Invariants:
//  1. Connected() exactly when the session handle is above 0.
//  2. No two connected databases of the process share a DatabaseName (exact comparison).
//  3. Every dataset attached to a database is open on it; Close closes them all, last first.
//  4. Location, PrivateDir and DatabaseName do not change while connected.
//
// Thread safety: the process-wide list is guarded by a mutex (adding, removing, the
// callbacks' searches, AutoDatabaseName's numbering); everything else runs on the
// application's one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace db::components {

class DataSet;

enum class DatabaseType : std::uint8_t { kDirectory, kSingleFile };
enum class FlushMode : std::uint8_t { kDefault, kSecure, kFast };
enum class ConnectionState : std::uint8_t { kDisconnected, kConnected };

class Database;

// Asked when a table is protected by a password: fill in key and leave retry on to try it;
// retry off (the default) gives up.
using PasswordHandler = std::function<void(Database& sender, const std::string& table,
                                           std::u16string& key, bool& retry)>;
using DatabaseEvent = std::function<void(Database& sender)>;

class Database {
 public:
  // owner groups components the way a form or data module does; AutoDatabaseName looks at
  // the databases and datasets of the same owner. nullptr is an owner of its own.
  explicit Database(std::string component_name = "", const void* owner = nullptr);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& Name() const { return component_name_; }
  void SetName(std::string component_name) { component_name_ = std::move(component_name); }
  const void* Owner() const { return owner_; }

  // ---- Connection
  void Open();
  void Close();
  bool Connected() const { return session_ > 0; }
  void SetConnected(bool connected);
  ConnectionState State() const;
  std::int16_t Session() const { return session_; }
  // A number no other connection of the process has had; 0 while disconnected. Handles kept
  // beyond a connection (a query's prepared statement) check it before they are released,
  // since disconnecting released them already and the slot may be another's now.
  std::uint64_t ConnectionSerial() const { return connection_serial_; }

  // ---- Properties
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(std::string name);
  const std::string& Location() const { return location_; }
  void SetLocation(std::string location);
  const std::string& PrivateDir() const { return private_dir_; }
  void SetPrivateDir(std::string directory);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  // Reported as the engine found it after connecting.
  components::DatabaseType DatabaseType() const { return database_type_; }
  void SetDatabaseType(components::DatabaseType type);
  components::FlushMode FlushMode() const { return flush_mode_; }
  void SetFlushMode(components::FlushMode mode) { flush_mode_ = mode; }
  std::int32_t IndexPageSize() const { return index_page_size_; }
  void SetIndexPageSize(std::int32_t size);
  std::int32_t BlobBlockSize() const { return blob_block_size_; }
  void SetBlobBlockSize(std::int32_t size);
  bool AutoDatabaseName() const { return auto_database_name_; }
  void SetAutoDatabaseName(bool on);

  // Passed to the engine when connecting.
  void SetUserName(std::u16string user_name) { user_name_ = std::move(user_name); }
  void SetPassword(std::u16string password) { password_ = std::move(password); }
  void SetConnectionName(std::string name) { connection_name_ = std::move(name); }
  void SetExactNames(bool on) { exact_names_ = on; }
  void SetCaretSwap(bool on) { caret_swap_ = on; }
  void SetLogLevel(std::int16_t level) { log_level_ = level; }
  void SetReadOnlyTablesWithoutLockFile(bool on) { no_lock_file_read_only_ = on; }

  // Read after connecting.
  bool HasSystemTables() const { return has_system_tables_ != 0; }
  std::int16_t SystemTablesEncryption() const { return system_tables_encryption_; }

  // ---- Events
  DatabaseEvent before_connect;
  DatabaseEvent after_connect;
  DatabaseEvent before_disconnect;
  DatabaseEvent after_disconnect;
  PasswordHandler on_password;
  // Asked when a database has no on_password handler; none is installed by default.
  static void SetDefaultPasswordHandler(PasswordHandler handler);

  // Asks on_password (or the process-wide default handler) for the key of a protected
  // table; false when the handler gives up or there is none.
  bool RequestPassword(const std::string& table, std::u16string& key);

  // ---- Tables
  // The table names; connects for the call and disconnects again when it had to.
  std::vector<std::string> GetTableNames();
  // With clear_only just empties names.
  void GetTableNames(std::vector<std::string>& names, bool clear_only);

  // The folder of the database's files: the directory of a directory database, the folder
  // holding the file of a single-file database.
  std::string Folder() const;

  // ---- Errors
  // Raises the error of a failed engine call: DatabaseError for the codes -105 to -108,
  // otherwise Error with "action: result text. engine message", "action: engine message"
  // (code -100) or "action: result text" when the session has no last error.
  [[noreturn]] static void RaiseEngineError(std::int16_t session, const std::string& action,
                                            std::int16_t code);
  [[noreturn]] void RaiseEngineError(const std::string& action, std::int16_t code) const;

  // ---- Process-wide list
  // The database named name, ignoring letter case; nullptr when there is none.
  static Database* Find(std::string_view name);
  static Database* FindBySession(std::int16_t session);

  // Datasets attach when they open on the database and detach when they close.
  void Attach(DataSet& data_set);
  void Detach(DataSet& data_set);
  const std::vector<DataSet*>& DataSets() const { return data_sets_; }

  // The database a dataset opens on when no database has its DatabaseName: DatabaseName and
  // Location are both that name. It lives as long as the process.
  static Database& CreateForDataSet(const std::string& name);
  // Every dataset is entered while it exists, so AutoDatabaseName can rename the datasets of
  // its owner.
  static void EnterDataSet(DataSet& data_set);
  static void RemoveDataSet(DataSet& data_set);

 private:
  void Connect();
  void Disconnect();
  std::int16_t AskPassword(const std::string& table, char16_t* key);
  static std::int16_t PasswordCallback(std::int16_t session, const char16_t* table, char16_t* key);

  std::string component_name_;
  const void* owner_;
  std::string database_name_;
  std::string location_;
  std::string private_dir_;
  bool exclusive_ = false;
  bool read_only_ = false;
  components::DatabaseType database_type_ = components::DatabaseType::kDirectory;
  components::FlushMode flush_mode_ = components::FlushMode::kDefault;
  std::int32_t index_page_size_ = 4096;
  std::int32_t blob_block_size_ = 512;
  bool auto_database_name_ = false;
  std::u16string user_name_;
  std::u16string password_;
  std::string connection_name_;
  bool exact_names_ = false;
  bool caret_swap_ = false;
  std::int16_t log_level_ = 0;
  bool no_lock_file_read_only_ = false;

  int auto_number_ = 0;
  std::int16_t session_ = 0;
  std::uint64_t connection_serial_ = 0;
  std::int16_t has_system_tables_ = 0;
  std::int16_t system_tables_encryption_ = 0;
  std::vector<DataSet*> data_sets_;
};

}  // namespace db::components
