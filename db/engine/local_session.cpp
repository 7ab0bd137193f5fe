/*
 * Connects a session to a database kept either as a directory of table files or as one compound
 * file, and keeps the session's open tables in slots numbered by relation, with used_relations_
 * marking the slots taken. Connect must come first: it sets up the file systems, detects the
 * system tables, and starts an UnlockThread whose IdleTick releases idle table locks; Disconnect
 * undoes all of this. Opening, creating, deleting and renaming tables, as well as transactions and
 * savepoints, work on the slots under mutex_, which IdleTick also takes. When system tables exist,
 * each such change is also recorded in them.
 */
#include "db/engine/local_session.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "db/code_pages.h"
#include "db/collation.h"
#include "db/engine/system_tables.h"
#include "db/engine/table_expressions.h"
#include "db/storage/compound_file.h"
#include "db/storage/page_manager.h"
#include "platform/file.h"

namespace db::engine {

namespace {

// Only '/' separates names here. For example, "a/b/c" gives "a/b", "file" gives "." and "/file"
// gives "/".
std::string ParentDirectory(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The extension of the last name of path, with its dot; empty when it has none.
std::string_view ExtensionOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  // A dot that comes before the last separator belongs to a directory name, so "dir.v1/table" has
  // no extension, while "a.b.db" gives ".db".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

bool HasDirectoryPart(std::string_view name) {
  return name.find_first_of("/\\") != std::string_view::npos;
}

}  // namespace

ConnectOptions ConnectOptions::FromFlags(std::uint32_t flags) {
  ConnectOptions options;
  // Each of the four lowest bits turns on one option; all other bits are ignored.
  options.read_only = (flags & 0x1u) != 0;
  options.exclusive = (flags & 0x2u) != 0;
  options.secure_flush = (flags & 0x4u) != 0;
  options.no_lock_file_read_only = (flags & 0x8u) != 0;
  return options;
}

UnlockThread::UnlockThread(std::function<void()> tick) : tick_(std::move(tick)) {
  // tick_ is set in the initializer list before the thread starts, so Run never sees an empty
  // function.
  thread_ = std::thread([this] { Run(); });
}

UnlockThread::~UnlockThread() { Stop(); }

void UnlockThread::Stop() {
  {
    // stopping_ is set under the mutex so that the predicate in Run's wait reads it consistently
    // with the notify that follows.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The joinable check makes a second Stop, such as the destructor's after an explicit Stop, do
  // nothing.
  if (thread_.joinable()) thread_.join();
}

void UnlockThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // wait_for returns true only when stopping_ is set, which ends the loop; a timeout returns
    // false and leads to one tick, once every kUnlockPeriod.
    if (wake_.wait_for(lock, kUnlockPeriod, [this] { return stopping_; })) break;
    // The mutex is released while tick_ runs, so Stop can set stopping_ without waiting for the
    // whole tick to finish.
    lock.unlock();
    // Failures of one pass are dropped: the next pass tries again.
    try {
      tick_();
    } catch (const std::exception&) {
    }
    lock.lock();
  }
}

LocalSession::LocalSession(int session_handle) : services_(session_handle) { CheckInvariants(); }

LocalSession::~LocalSession() { Disconnect(); }

int LocalSession::Fail(const EngineError& error) {
  services_.last_error().Record(error);
  // Failures come back as the negated error number: error 135 returns -135. Success returns 0 or a
  // positive relation number.
  return -error.number();
}

int LocalSession::Connect(const std::string& location, const ConnectOptions& options,
                          const std::string& password) {
  // Disconnecting first means a second Connect starts from a clean session.
  Disconnect();
  CheckInvariants();
  options_ = options;
  password_ = password;
  try {
    OpenDatabase(location);
  } catch (const EngineError& error) {
    // A failed open may already have set up file systems, so Disconnect takes them back before the
    // error is returned.
    Disconnect();
    return Fail(error);
  }
  // The state is set before the unlock thread is created, so CheckInvariants finds both or
  // neither.
  state_ = SessionState::kConnected;
  unlock_thread_ = std::make_unique<UnlockThread>([this] { IdleTick(); });
  if (has_system_tables_) {
    // Damaged system tables leave the database reachable by its files; the error stays
    // in the last-error record.
    try {
      SystemTables(*this).OpenRegisteredTables();
    } catch (const EngineError& error) {
      (void)Fail(error);
    }
  }
  CheckInvariants();
  return 0;
}

void LocalSession::OpenDatabase(const std::string& location) {
  location_ = location;
  // An empty location opens the current directory as a directory database.
  if (location.empty()) {
    OpenDirectoryDatabase(platform::AbsolutePath("."));
    return;
  }
  switch (platform::GetPathKind(location)) {
    case platform::PathKind::kFile:
      if (storage::CompoundFileIntf::IsCompoundFile(location)) {
        OpenSingleFileDatabase(platform::AbsolutePath(location));
      } else {
        // A plain file that is not a compound file opens the directory that contains it.
        OpenDirectoryDatabase(ParentDirectory(platform::AbsolutePath(location)));
      }
      return;
    case platform::PathKind::kDirectory:
      OpenDirectoryDatabase(WithoutTrailingSeparators(platform::AbsolutePath(location)));
      return;
    default:
      ThrowEngineError(kErrFileNotFound, location);
  }
}

void LocalSession::OpenDirectoryDatabase(const std::string& directory) {
  database_directory_ = directory;
  services_.SetLibraryDirectory(directory);
  // A read-only connect writes nothing at all.
  if (!options_.read_only) CreateControlFileIfMissing(directory);
  // Two file systems cover the same directory: the first holds the tables and is registered with
  // the page manager, the second serves the side files.
  auto database = std::make_unique<storage::OSFileSystem>(directory);
  auto beside = std::make_unique<storage::OSFileSystem>(directory);
  storage::PageManager::Instance().RegisterFileSystem(*database);
  // The raw pointer is kept before ownership moves into services_, so that Disconnect can
  // unregister the same object later.
  registered_file_system_ = database.get();
  services_.SetFileSystems(std::move(database), std::move(beside));
  kind_ = DatabaseKind::kDirectory;
  DetectSystemTables();
}

void LocalSession::OpenSingleFileDatabase(const std::string& file) {
  location_file_ = file;
  database_directory_ = ParentDirectory(file);
  services_.SetLibraryDirectory(database_directory_);
  auto database =
      std::make_unique<storage::CompoundFileIntf>(file, options_.read_only, options_.exclusive);
  database->SetDurableWrites(options_.secure_flush);
  try {
    database->Open();
  } catch (const EngineError&) {
    // Any open failure is reported as file-not-found, using the location the caller gave.
    ThrowEngineError(kErrFileNotFound, location_);
  }
  // Side files, such as lock files, live in the directory beside the compound file.
  auto beside = std::make_unique<storage::OSFileSystem>(database_directory_);
  storage::PageManager::Instance().RegisterFileSystem(*database);
  registered_file_system_ = database.get();
  services_.SetFileSystems(std::move(database), std::move(beside));
  kind_ = DatabaseKind::kSingleFile;
  DetectSystemTables();
}

std::string LocalSession::ControlFileName(const std::string& directory) {
  const std::string clean = WithoutTrailingSeparators(directory);
  const std::size_t slash = clean.find_last_of('/');
  // For example, "/db/shop/" gives "/db/shop/shop" followed by the control-file extension.
  const std::string last = slash == std::string::npos ? clean : clean.substr(slash + 1);
  return clean + "/" + last + kControlFileExtension;
}

void LocalSession::CreateControlFileIfMissing(const std::string& directory) const {
  const std::string name = ControlFileName(directory);
  if (platform::PathExists(name)) return;
  platform::File file;
  if (file.Open(name, platform::FileAccess::kWrite, platform::FileCreation::kCreateNew) != 0) {
    return;  // a read-only directory still opens as a database
  }
  // The text goes out with its terminating zero: 51 bytes, as the control files of
  // existing databases hold it.
  const std::size_t length = sizeof kControlFileText;
  // A short write removes the file, so no partial control file is left behind.
  if (file.WriteAt(0, kControlFileText, length).bytes != length) {
    file.Close();
    (void)platform::DeletePath(name);
  }
}

void LocalSession::DetectSystemTables() {
  // A database counts as having system tables only when both of their files exist.
  has_system_tables_ = TableFileExists(kSystemTablesName) && TableFileExists(kSystemColumnsName);
}

void LocalSession::Disconnect() {
  // The unlock thread is stopped before mutex_ is taken: IdleTick locks mutex_, so joining the
  // thread while holding the lock could wait forever.
  if (unlock_thread_) {
    unlock_thread_->Stop();
    unlock_thread_.reset();
  }
  MutexLock lock(mutex_);
  // Tables are closed before the file systems they use are released.
  CloseAllTables();
  used_relations_.reset();
  if (registered_file_system_ != nullptr) {
    // The file system is unregistered from the page manager before services_ gives up ownership of
    // it.
    storage::PageManager::Instance().UnregisterFileSystem(*registered_file_system_);
    registered_file_system_ = nullptr;
  }
  services_.ReleaseFileSystems();
  kind_ = DatabaseKind::kNone;
  state_ = SessionState::kCreated;
  has_system_tables_ = false;
  database_directory_.clear();
  location_file_.clear();
  CheckInvariants();
}

std::string LocalSession::ResolveTableFileName(const std::string& name) const {
  std::string file = name;
  // The data extension is added when the name has none. For example, "orders" in directory "/db"
  // resolves to "/db/orders" plus that extension.
  if (ExtensionOf(file).empty()) file += kDataFileExtension;
  // In a single-file database, a bare name refers to a path inside the compound file.
  if (kind_ == DatabaseKind::kSingleFile && !HasDirectoryPart(file)) return "\\" + file;
  if (kind_ == DatabaseKind::kDirectory && !HasDirectoryPart(file)) {
    return database_directory_ + "/" + file;
  }
  return platform::AbsolutePath(file);
}

bool LocalSession::TableFileExists(const std::string& name) const {
  storage::FileSystem* file_system = services_.database_file_system();
  // Before any connect there is no file system, so no table file exists.
  if (file_system == nullptr) return false;
  std::string file = name;
  if (ExtensionOf(file).empty()) file += kDataFileExtension;
  return file_system->FileExists(file);
}

std::vector<std::string> LocalSession::ListTableFiles() const {
  std::vector<std::string> names;
  storage::FileSystem* file_system = services_.database_file_system();
  if (file_system == nullptr) return names;
  storage::SearchRecord record;
  for (bool found = file_system->FindFirst("*", 0, record); found;
       found = file_system->FindNext(record)) {
    if ((record.attributes & storage::kAttrDirectory) != 0) continue;
    const std::string_view extension = ExtensionOf(record.name);
    if (platform::FileNamesEqualIgnoringCase(extension, kDataFileExtension)) {
      // Data files are listed without their extension, while relation tables keep theirs.
      // FindTable accepts both forms.
      names.push_back(record.name.substr(0, record.name.size() - extension.size()));
    } else if (platform::FileNamesEqualIgnoringCase(extension, kRelationTableExtension)) {
      names.push_back(record.name);
    }
  }
  file_system->FindClose(record);
  return names;
}

int LocalSession::AcquireRelationNumber() {
  // Takes the lowest free number between kFirstRelation and kLastRelation. When all are taken it
  // returns a negative result through Fail.
  MutexLock lock(mutex_);
  for (int relation = kFirstRelation; relation <= kLastRelation; ++relation) {
    if (!used_relations_.test(relation)) {
      used_relations_.set(relation);
      return relation;
    }
  }
  return Fail(EngineError(kErrTooManyTables, {}));
}

void LocalSession::ReleaseRelationNumber(int relation) {
  // Numbers out of range, such as a negative failure result, are ignored.
  if (relation < kFirstRelation || relation > kLastRelation) return;
  MutexLock lock(mutex_);
  used_relations_.reset(relation);
}

bool LocalSession::IsRelationUsed(int relation) const {
  if (relation < kFirstRelation || relation > kLastRelation) return false;
  MutexLock lock(mutex_);
  return used_relations_.test(relation);
}

std::size_t LocalSession::relation_count() const {
  MutexLock lock(mutex_);
  return used_relations_.count();
}

std::bitset<256> LocalSession::used_relations() const {
  MutexLock lock(mutex_);
  // The bitset is copied while the lock is held.
  return used_relations_;
}

void LocalSession::SetIdleRelease(IdleRelease release) {
  // IdleTick calls idle_release_ on the unlock thread, so it is replaced under the same mutex.
  MutexLock lock(mutex_);
  idle_release_ = std::move(release);
}

// Runs on the unlock thread. For each relation in use, it asks the table to release locks idle for
// kIdleAfter, then calls idle_release_ even when the slot holds no table.
void LocalSession::IdleTick() {
  MutexLock lock(mutex_);
  for (int relation = kFirstRelation; relation <= kLastRelation; ++relation) {
    if (!used_relations_.test(relation)) continue;
    if (tables_[relation] != nullptr) {
      try {
        // A failure on one table does not stop the other tables' turns in this pass.
        tables_[relation]->ReleaseIdleLock(kIdleAfter);
      } catch (const std::exception&) {
        // The next pass tries again.
      }
    }
    if (idle_release_) idle_release_(relation, kIdleAfter);
  }
}

std::string LocalSession::StorageName(const std::string& name) const {
  std::string file = name;
  if (ExtensionOf(file).empty()) file += kDataFileExtension;
  return file;
}

storage::FileSystem& LocalSession::FileSystemFor(const std::string& name) {
  // Memory names use the memory file system. Names with a directory part, or any name when no
  // database is connected, use the path file system.
  if (Services::IsMemoryName(name)) return services_.memory_file_system();
  if (HasDirectoryPart(name) || services_.database_file_system() == nullptr) {
    return services_.path_file_system();
  }
  return *services_.database_file_system();
}

LockFileLocation LocalSession::LockFilesOf(const std::string& name) {
  const std::string file = StorageName(name);
  // Nobody else sees a table in memory: it needs no lock file.
  if (Services::IsMemoryName(name)) return {};
  if (HasDirectoryPart(name) || services_.database_file_system() == nullptr) {
    return {&services_.path_file_system(), storage::TableSideFileBase(file)};
  }
  if (kind_ == DatabaseKind::kSingleFile) {
    // In a single-file database, the lock files are named after the compound file and the table,
    // beside the compound file.
    return {services_.beside_file_system(), storage::CompoundSideFileBase(location_file_, file)};
  }
  return {services_.beside_file_system(), storage::TableSideFileBase(file)};
}

Table* LocalSession::TableAt(int relation) const {
  // Relation 0 and other out-of-range numbers give nullptr, so TableAt(FindTable(name)) is null
  // when the name is not open.
  if (relation < kFirstRelation || relation > kLastRelation) return nullptr;
  MutexLock lock(mutex_);
  return tables_[relation].get();
}

int LocalSession::FindTable(const std::string& name) const {
  MutexLock lock(mutex_);
  // Both sides pass through TableNameFromFileName and are compared by collation, so the caller's
  // form of the name need not match the stored file name.
  const auto find = [&](const std::string& wanted) REQUIRES(mutex_) {
    const std::string wanted_name = TableNameFromFileName(wanted);
    for (int relation = kFirstRelation; relation <= kLastRelation; ++relation) {
      const Table* table = tables_[relation].get();
      if (table == nullptr) continue;
      if (services_.collation().Compare(TableNameFromFileName(table->file_name()), wanted_name) ==
          0) {
        return relation;
      }
    }
    return 0;
  };
  int relation = find(StorageName(name));
  // A name given without an extension also matches an open relation table of that name; 0 means no
  // match.
  if (relation == 0 && ExtensionOf(name).empty()) {
    relation = find(name + kRelationTableExtension);
  }
  return relation;
}

int LocalSession::OpenTable(const std::string& name, const std::u16string& password,
                            std::uint16_t access_flags) {
  // Calls made under this lock, such as AcquireRelationNumber and FindTable, take mutex_ again, so
  // the code depends on that lock allowing re-entry.
  MutexLock lock(mutex_);
  if (state_ != SessionState::kConnected) return Fail(EngineError(kErrTableNotFound, name));
  // The slot is taken before any checks, so each failure below must release it.
  const int relation = AcquireRelationNumber();
  if (relation < 0) return relation;
  try {
    if (FindTable(name) != 0) ThrowEngineError(kErrTableAlreadyOpen, name);
    // A read-only connect clears the four low access bits. With the no-lock option, a table opened
    // with none of those bits set is marked read-only with no lock file.
    if (options_.read_only) access_flags &= static_cast<std::uint16_t>(~0x0Fu);
    if (options_.exclusive) access_flags |= kAccessExclusive;
    if (options_.no_lock_file_read_only && (access_flags & 0x0Fu) == 0) {
      access_flags |= kAccessReadOnlyNoLock;
    }
    TableOptions table_options;
    // In a managed database an empty password stands for the system tables' one.
    table_options.password =
        password.empty() && has_system_tables_ ? AnsiToUtf16(password_) : password;
    table_options.access_flags = access_flags;
    table_options.connection_id = services_.connection_id();
    table_options.connection_name = services_.connection_name();
    table_options.secure_flush = options_.secure_flush;
    TableHooks hooks;
    // Lowering the lock-file level is left to the unlock thread.
    hooks.lock_released = [](Table&) {};
    AddIntegrityHooks(hooks);
    const std::string file = StorageName(name);
    storage::FileSystem& file_system = FileSystemFor(name);
    table_options.lock_files = LockFilesOf(name);
    auto table = std::make_unique<Table>(file_system, file, table_options, hooks);
    try {
      table->Open();
    } catch (const EngineError& error) {
      // Only a missing-write-access error on a request that asked to write leads to a retry, and
      // the retry opens the table read-only. Any other error is rethrown.
      if (error.number() != kErrNoWriteAccess || (access_flags & 0x0Fu) == 0) throw;
      table_options.access_flags = access_flags & static_cast<std::uint16_t>(~0x0Fu);
      table = std::make_unique<Table>(file_system, file, table_options, hooks);
      table->Open();
    }
    tables_[relation] = std::move(table);
  } catch (const EngineError& error) {
    ReleaseRelationNumber(relation);
    return Fail(error);
  }
  // Registered first, so that a parent that refers back to this table finds it.
  try {
    // Referential rules are resolved after the table is in its slot. A failure closes the table,
    // which also frees its number.
    referential_->Resolve(*tables_[relation]);
  } catch (const EngineError& error) {
    (void)CloseTable(relation);
    return Fail(error);
  }
  return relation;
}

void LocalSession::AddIntegrityHooks(TableHooks& hooks) {
  // Created only once, on the first table opened, and shared by every table after that.
  if (referential_ == nullptr) {
    referential_ = std::make_unique<ReferentialRules>(
        [this](const std::string& name) -> Table* { return TableAt(FindTable(name)); },
        [this](const std::string& name) -> Table& {
          // A parent that is not open is opened here; a negative result becomes a parent-not-found
          // error.
          const int relation = OpenTable(name);
          if (relation < 0) ThrowEngineError(kErrParentTableNotFound, name);
          return *TableAt(relation);
        },
        // Asked at every change of a record: only tables with foreign keys can take part
        // in an action, and the walk ends after the last relation in use (every open
        // table holds one), so most changes find an empty list at little cost.
        [this] {
          MutexLock lock(mutex_);
          std::vector<Table*> open;
          std::size_t unvisited = used_relations_.count();
          for (int relation = kFirstRelation; unvisited > 0 && relation <= kLastRelation;
               ++relation) {
            if (!used_relations_.test(relation)) continue;
            --unvisited;
            Table* table = tables_[relation].get();
            if (table != nullptr && !table->foreign_keys().empty()) open.push_back(table);
          }
          return open;
        });
  }
  hooks.evaluate_check = [](const Table& table, const CheckDef& check,
                            std::span<const std::uint8_t> record) {
    // A table without expressions cannot test a check, so the check counts as violated and reports
    // its condition.
    if (table.expressions() == nullptr) ThrowEngineError(kErrConstraintViolated, check.condition);
    return table.expressions()->TestCheck(check, record);
  };
  hooks.parent_exists = [this](Table& table, const ForeignKeyDef& key,
                               std::span<const std::uint8_t> record) {
    return referential_->ParentExists(table, key, record);
  };
  hooks.referential_actions = [this](Table& table, bool phase_before,
                                     std::span<const std::uint8_t> old_record,
                                     std::span<const std::uint8_t> new_record) {
    referential_->Apply(table, phase_before, old_record, new_record);
  };
}

int LocalSession::CloseTable(int relation) {
  MutexLock lock(mutex_);
  Table* table = TableAt(relation);
  if (table == nullptr) return Fail(EngineError(kErrInvalidTableName, std::to_string(relation)));
  int result = 0;
  try {
    // A failed Close still empties the slot and frees the number; the error is returned as the
    // result.
    table->Close();
  } catch (const EngineError& error) {
    result = Fail(error);
  }
  tables_[relation].reset();
  ReleaseRelationNumber(relation);
  return result;
}

void LocalSession::CloseAllTables() {
  for (int relation = kFirstRelation; relation <= kLastRelation; ++relation) {
    // Errors while closing are recorded by CloseTable and do not stop the loop.
    if (tables_[relation] != nullptr) (void)CloseTable(relation);
  }
}

int LocalSession::CreateTable(const std::string& name, const TableDefinition& definition) {
  MutexLock lock(mutex_);
  try {
    if (state_ != SessionState::kConnected) ThrowEngineError(kErrTableNotFound, name);
    if (definition.columns.empty()) ThrowEngineError(kErrNotSupportedAtLevel);
    if (FindTable(name) != 0) ThrowEngineError(kErrTableAlreadyOpen, name);
    // A foreign key's parent must be open, unless the table refers to itself.
    for (const ForeignKeyDef& key : definition.foreign_keys) {
      if (FindTable(key.parent_table) == 0 &&
          services_.collation().Compare(TableNameFromFileName(key.parent_table),
                                        TableNameFromFileName(StorageName(name))) != 0) {
        ThrowEngineError(kErrTableNotFound, key.parent_table);
      }
    }
    TableDefinition checked = definition;
    // A level outside 1 to 5 becomes 5; for example, 0 turns into 5.
    if (checked.level < 1 || checked.level > 5) checked.level = 5;
    // Temporary tables ("~" names, the restructure's among them) stay out of the registry.
    const std::string table_name = TableNameFromFileName(StorageName(name));
    const bool registered = has_system_tables_ && !IsSystemTableName(table_name) &&
                            !table_name.empty() && table_name.front() != '~';
    // When system tables exist, an empty password is replaced by the connection's password.
    if (has_system_tables_ && checked.password.empty()) checked.password = AnsiToUtf16(password_);
    Table::Create(FileSystemFor(name), StorageName(name), checked);
    if (registered) {
      try {
        SystemTables(*this).AddTable({table_name, ResolveTableFileName(name), checked.password},
                                     RegisteredColumnsOf(checked.columns));
      } catch (const EngineError&) {
        // A table the registry does not know would be lost to the database: take it away.
        (void)DeleteTable(name);
        throw;
      }
    }
  } catch (const EngineError& error) {
    return Fail(error);
  }
  return 0;
}

int LocalSession::CreateSystemTables() {
  MutexLock lock(mutex_);
  try {
    if (state_ != SessionState::kConnected) ThrowEngineError(kErrTableNotFound, kSystemTablesName);
    // Requires a connection, since it writes to the database file system.
    SystemTables::CreateFiles(*services_.database_file_system(), AnsiToUtf16(password_));
    DetectSystemTables();
    SystemTables(*this).Open();
  } catch (const EngineError& error) {
    return Fail(error);
  }
  return 0;
}

int LocalSession::RegisterTable(int relation, const std::u16string& password) {
  MutexLock lock(mutex_);
  try {
    Table* table = TableAt(relation);
    if (table == nullptr) ThrowEngineError(kErrInvalidTableName, std::to_string(relation));
    // Databases without system tables, and the system tables themselves, return 0 without changing
    // anything.
    if (!has_system_tables_ || IsSystemTableName(table->name())) return 0;
    SystemTables(*this).AddTable({table->name(), ResolveTableFileName(table->file_name()),
                                  password.empty() ? AnsiToUtf16(password_) : password},
                                 RegisteredColumnsOf(table->columns()));
  } catch (const EngineError& error) {
    return Fail(error);
  }
  return 0;
}

std::vector<std::string> LocalSession::ListTables() {
  MutexLock lock(mutex_);
  if (!has_system_tables_) return ListTableFiles();
  try {
    return SystemTables(*this).TableNames();
  } catch (const EngineError& error) {
    (void)Fail(error);
    return {};
  }
}

int LocalSession::RestructureTable(int relation, const RestructureRequest& request,
                                   const CopyProgress& progress, RestructureResult* outcome) {
  try {
    // Returns the relation number of the restructured table. outcome is filled only when the
    // caller passes one.
    const RestructureResult result = engine::RestructureTable(*this, relation, request, progress);
    if (outcome != nullptr) *outcome = result;
    return result.relation;
  } catch (const EngineError& error) {
    return Fail(error);
  }
}

std::vector<TableFile> LocalSession::FilesOfTable(const std::string& name) {
  const std::string file = StorageName(name);
  TableOptions table_options;
  // The table is opened exclusively, only to read its columns and indexes. An open failure throws
  // out of this method instead of going through Fail.
  table_options.access_flags = kAccessDefault | kAccessExclusive;
  table_options.connection_id = services_.connection_id();
  table_options.connection_name = services_.connection_name();
  Table table(FileSystemFor(name), file, table_options);
  table.Open();
  std::vector<std::string> index_names;
  for (int slot = 0; slot < table.indexes().capacity(); ++slot) {
    // Index slots can be empty; only slots with an index contribute a name.
    if (const IndexDef* index = table.indexes().at(slot)) index_names.push_back(index->name);
  }
  const bool relation_table =
      platform::FileNamesEqualIgnoringCase(ExtensionOf(file), kRelationTableExtension);
  std::vector<TableFile> files =
      TableFileSet(TableNameFromFileName(file), table.columns(), index_names, {}, relation_table);
  table.Close();
  // The set names files beside the data file.
  const std::size_t slash = file.find_last_of("/\\");
  if (slash != std::string::npos) {
    // File names get the data file's directory prefix, if the data file has one.
    for (TableFile& entry : files) entry.name = file.substr(0, slash + 1) + entry.name;
  }
  return files;
}

int LocalSession::DeleteTable(const std::string& name, bool with_relation_tables) {
  MutexLock lock(mutex_);
  try {
    if (state_ != SessionState::kConnected) ThrowEngineError(kErrTableNotFound, name);
    if (const int relation = FindTable(name); relation != 0) {
      // An open table is closed first; a failed close returns its negative result right away.
      if (const int result = CloseTable(relation); result < 0) return result;
    }
    storage::FileSystem& file_system = FileSystemFor(name);
    // The file list is read while the table files still exist, before anything is removed.
    const std::vector<TableFile> files = FilesOfTable(name);
    const std::string table_name = TableNameFromFileName(StorageName(name));
    if (has_system_tables_ && !IsSystemTableName(table_name)) {
      SystemTables(*this).RemoveTable(table_name);
    }
    for (const TableFile& file : files) {
      // Relation tables are kept unless with_relation_tables is set, and files that do not exist
      // are skipped.
      if (file.kind == TableFileKind::kRelationTable && !with_relation_tables) continue;
      if (!file_system.FileExists(file.name)) continue;
      if (!file_system.DeleteFile(file.name)) ThrowEngineError(kErrCannotDeleteFile, file.name);
    }
    // Deleting a system table file can leave the database without system tables, so the flag is
    // checked again.
    if (IsSystemTableName(table_name)) DetectSystemTables();
  } catch (const EngineError& error) {
    return Fail(error);
  }
  return 0;
}

int LocalSession::RenameTable(const std::string& old_name, const std::string& new_name) {
  MutexLock lock(mutex_);
  bool was_open = false;
  try {
    if (state_ != SessionState::kConnected) ThrowEngineError(kErrTableNotFound, old_name);
    storage::FileSystem& file_system = FileSystemFor(old_name);
    // An existing file under the new name stops the rename before anything is closed.
    if (file_system.FileExists(StorageName(new_name))) {
      ThrowEngineError(kErrTableFileExists, StorageName(new_name));
    }
    if (const int relation = FindTable(old_name); relation != 0) {
      if (const int result = CloseTable(relation); result < 0) return result;
      was_open = true;
    }
    const std::string old_table = TableNameFromFileName(StorageName(old_name));
    const std::string new_table = TableNameFromFileName(StorageName(new_name));
    for (const TableFile& file : FilesOfTable(old_name)) {
      if (file.kind == TableFileKind::kRelationTable) continue;
      const std::size_t slash = file.name.find_last_of("/\\");
      const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
      // Only files whose base name starts with the old table name are renamed. With old name
      // "orders" and new name "sales", "orders.ix1" becomes "sales.ix1".
      const std::string base = file.name.substr(start);
      if (!file_system.FileExists(file.name) || base.size() < old_table.size() ||
          !platform::FileNamesEqualIgnoringCase(base.substr(0, old_table.size()), old_table)) {
        continue;
      }
      const std::string renamed =
          file.name.substr(0, start) + new_table + base.substr(old_table.size());
      if (!file_system.RenameFile(file.name, renamed)) {
        ThrowEngineError(kErrCannotCreateFile, renamed);
      }
    }
    // Renaming to or from a system table name changes whether the database has system tables;
    // otherwise the registry records the new name.
    if (IsSystemTableName(old_table) || IsSystemTableName(new_table)) {
      DetectSystemTables();
    } else if (has_system_tables_) {
      SystemTables(*this).RenameTable(old_table, new_table, ResolveTableFileName(new_name));
    }
  } catch (const EngineError& error) {
    return Fail(error);
  }
  // A table that was open is reopened under its new name, and its new relation number is returned.
  return was_open ? OpenTable(new_name) : 0;
}

int LocalSession::StartTransaction() {
  MutexLock lock(mutex_);
  try {
    services_.StartTransaction();
    // The counter ties savepoints to this transaction. RollbackToSavepoint rejects a savepoint
    // taken in an earlier one.
    ++transaction_number_;
    for (const auto& table : tables_) {
      if (table != nullptr) table->StartTransaction();
    }
  } catch (const EngineError& error) {
    return Fail(error);
  }
  return 0;
}

int LocalSession::Commit() { return EndTransaction(true); }
int LocalSession::Rollback() { return EndTransaction(false); }

int LocalSession::EndTransaction(bool commit) {
  MutexLock lock(mutex_);
  try {
    for (const auto& table : tables_) {
      // Any table with a locked record stops both commit and rollback before anything changes.
      if (table != nullptr && table->locked_record() != 0) {
        ThrowEngineError(kErrLocksOnTable, table->name());
      }
    }
    services_.EndTransaction();
    for (const auto& table : tables_) {
      if (table == nullptr || !table->in_transaction()) continue;
      if (commit) {
        table->Commit();
      } else {
        table->Rollback();
      }
    }
  } catch (const EngineError& error) {
    return Fail(error);
  }
  return 0;
}

Savepoint LocalSession::MarkSavepoint() const {
  MutexLock lock(mutex_);
  Savepoint savepoint;
  // Outside a transaction the savepoint stays invalid, and rolling back to it returns
  // kResultTransactionError.
  if (!in_transaction()) return savepoint;
  savepoint.valid_ = true;
  savepoint.transaction_ = transaction_number_;
  for (int relation = kFirstRelation; relation <= kLastRelation; ++relation) {
    const Table* table = tables_[relation].get();
    if (table == nullptr || !table->in_transaction()) continue;
    // The table pointer is stored alongside the relation number, so a slot later used by another
    // table is not taken for the same table.
    savepoint.marks_.push_back({relation, table, table->transaction_mark()});
  }
  return savepoint;
}

int LocalSession::RollbackToSavepoint(const Savepoint& savepoint) {
  MutexLock lock(mutex_);
  if (!savepoint.valid_ || !in_transaction() || savepoint.transaction_ != transaction_number_) {
    // This error is returned directly, without being recorded as the last error.
    return kResultTransactionError;
  }
  try {
    for (int relation = kFirstRelation; relation <= kLastRelation; ++relation) {
      Table* table = tables_[relation].get();
      if (table == nullptr || !table->in_transaction()) continue;
      // A table without a matching mark, for example one that joined after the savepoint, rolls
      // back to the start of its redo log, undoing all of its changes in the transaction.
      std::int64_t mark = storage::RedoLog::kHeaderSize;
      for (const Savepoint::Mark& known : savepoint.marks_) {
        if (known.relation == relation && known.table == table) mark = known.redo_end;
      }
      table->RollbackToMark(mark);
    }
  } catch (const EngineError& error) {
    return Fail(error);
  }
  return 0;
}

void LocalSession::CheckInvariants() const {
#ifndef NDEBUG
  MutexLock lock(mutex_);
  const bool connected = state_ == SessionState::kConnected;
  assert(!connected ||
         (services_.database_file_system() != nullptr && kind_ != DatabaseKind::kNone));
  // Relation numbers 0 and 255 are never marked as used; 0 is what FindTable returns when nothing
  // is found.
  assert(!used_relations_.test(0) && !used_relations_.test(255));
  assert(!connected || unlock_thread_ != nullptr);
  assert(connected || unlock_thread_ == nullptr);
#endif
}

// ---------------------------------------------------------------------------------------
// Session variables

void LocalSession::SetVariable(std::u16string_view name, Value value) {
  // Names are compared with CompareWide. An existing name gets the new value; otherwise the pair
  // is appended.
  for (auto& [known, held] : variables_) {
    if (CompareWide(known, name) == 0) {
      held = std::move(value);
      return;
    }
  }
  variables_.emplace_back(std::u16string(name), std::move(value));
}

std::optional<Value> LocalSession::Variable(std::u16string_view name) const {
  for (const auto& [known, held] : variables_) {
    // Returns a copy of the held value; an unknown name gives nullopt.
    if (CompareWide(known, name) == 0) return held;
  }
  return std::nullopt;
}

bool LocalSession::ClearVariable(std::u16string_view name) {
  const auto found = std::find_if(variables_.begin(), variables_.end(), [&](const auto& entry) {
    return CompareWide(entry.first, name) == 0;
  });
  // Returns false when no variable has that name.
  if (found == variables_.end()) return false;
  variables_.erase(found);
  return true;
}

VariableLookup LocalSession::Variables() const {
  // The lookup captures this, so it works only while the session exists.
  return [this](std::u16string_view name) { return Variable(name); };
}

}  // namespace db::engine
