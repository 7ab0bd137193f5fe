/*
 * Keeps the process-wide registry of databases and datasets, and drives one engine session per
 * Database through the call interface. Connect checks for a duplicate name, creates and configures
 * a session, connects, and records what the engine reports; Disconnect closes attached datasets
 * before freeing the session. The registry mutex guards the shared lists and the default password
 * handler, and handlers are called after the lock is released. Engine failures pass through
 * RaiseEngineError, which reads the session's last error. The engine's password callback reaches a
 * Database by its session handle through FindBySession.
 */
#include "db/components/database.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "db/api/call_interface.h"
#include "db/code_pages.h"
#include "db/components/data_set.h"
#include "db/components/error.h"
#include "db/engine_error.h"
#include "platform/text_encoding.h"

namespace db::components {
namespace {

// The longest texts the engine hands back for result codes and last errors.
constexpr std::int32_t kMessageLength = 256;
// The longest password key copied into the engine's buffer, in UTF-16 characters.
constexpr std::size_t kMaxPasswordKey = 80;
constexpr std::size_t kMaxPrivateDir = 127;
constexpr std::size_t kMaxConnectionName = 40;

// Connect flags of VdbSessionConnect.
constexpr std::uint32_t kConnectReadOnly = 1u << 0;
constexpr std::uint32_t kConnectExclusive = 1u << 1;
constexpr std::uint32_t kConnectSecureFlush = 1u << 2;
constexpr std::uint32_t kConnectNoLockFileReadOnly = 1u << 3;

// The databases and data_sets lists hold raw pointers that constructors and destructors add and
// remove; only the databases made by CreateForDataSet are owned here.
struct Registry {
  std::mutex mutex;
  std::vector<Database*> databases;
  std::vector<DataSet*> data_sets;
  PasswordHandler default_password_handler;
  // Declared last: destroyed first, while the list they remove themselves from still exists.
  std::vector<std::unique_ptr<Database>> created;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Only ASCII letters are folded; other bytes, including multibyte UTF-8, pass through unchanged.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

template <std::size_t N>
void CopyCut(char (&field)[N], std::string_view text, std::size_t max_length) {
  // The copy is limited by the text, the caller's limit and the array's room for a terminator: a
  // 200-character text into a 128-byte array with limit 127 copies 127 characters and puts the
  // terminator at index 127.
  const std::size_t length = std::min({text.size(), max_length, N - 1});
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

std::string ResultText(std::int16_t code) {
  char text[kMessageLength] = {};
  VdbResultCodeText(code, text, kMessageLength);
  return AnsiToUtf8(text);
}

}  // namespace

Database::Database(std::string component_name, const void* owner)
    : component_name_(std::move(component_name)), owner_(owner) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.databases.push_back(this);
}

Database::~Database() {
  if (Connected()) {
    // A destructor must not throw: a failed disconnect leaves nothing more to release.
    try {
      Close();
    } catch (const DatabaseError&) {
    }
  }
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  std::erase(registry.databases, this);
}

void Database::Open() {
  if (!Connected()) Connect();
}

void Database::Close() {
  if (Connected()) Disconnect();
}

void Database::SetConnected(bool connected) { connected ? Open() : Close(); }

ConnectionState Database::State() const {
  return Connected() ? ConnectionState::kConnected : ConnectionState::kDisconnected;
}

void Database::SetDatabaseName(std::string name) {
  if (Connected()) throw DatabaseError("Cannot change the database name when connected");
  database_name_ = std::move(name);
}

void Database::SetLocation(std::string location) {
  if (Connected()) throw DatabaseError("Cannot change location while database is open");
  location_ = std::move(location);
}

void Database::SetPrivateDir(std::string directory) {
  if (Connected()) {
    throw DatabaseError("Cannot change private directory while database is open");
  }
  private_dir_ = std::move(directory);
}

void Database::SetExclusive(bool exclusive) {
  // Changing exclusivity or type disconnects first, so the new value only takes effect on the next
  // Connect.
  Close();
  exclusive_ = exclusive;
}

void Database::SetDatabaseType(components::DatabaseType type) {
  Close();
  database_type_ = type;
}

void Database::SetIndexPageSize(std::int32_t size) {
  index_page_size_ = size;
  // While disconnected the size is only stored; Connect passes it to the engine.
  if (Connected()) {
    const std::int16_t result =
        VdbSessionSetBlockSizes(session_, index_page_size_, blob_block_size_);
    if (result < 0) RaiseEngineError("Setting block sizes", result);
  }
}

void Database::SetBlobBlockSize(std::int32_t size) {
  blob_block_size_ = size;
  if (Connected()) {
    const std::int16_t result =
        VdbSessionSetBlockSizes(session_, index_page_size_, blob_block_size_);
    if (result < 0) RaiseEngineError("Setting block sizes", result);
  }
}

void Database::SetAutoDatabaseName(bool on) {
  if (on == auto_database_name_) return;
  if (!on) {
    auto_database_name_ = false;
    return;
  }
  if (Connected()) throw DatabaseError("Cannot change the database name when connected");
  // Auto numbers are unique across the whole process: if other databases hold 1 and 3, this one
  // takes 4, and a name "Main" becomes "Main_4". Another database with the same owner, including
  // two with a nullptr owner, is refused. Turning the option off keeps the suffix.
  Registry& registry = TheRegistry();
  std::unique_lock lock(registry.mutex);
  int highest = 0;
  for (const Database* other : registry.databases) {
    if (other == this) continue;
    if (other->owner_ == owner_) {
      throw DatabaseError(
          "Cannot enable AutoSessionName property with more than one session on a form or "
          "data-module");
    }
    highest = std::max(highest, other->auto_number_);
  }
  auto_number_ = highest + 1;
  auto_database_name_ = true;
  database_name_ += "_" + std::to_string(auto_number_);
  // The list is copied and the lock released before renaming, so the datasets' SetDatabaseName
  // calls run without holding the registry mutex.
  const std::vector<DataSet*> data_sets = registry.data_sets;
  lock.unlock();
  for (DataSet* data_set : data_sets) {
    if (data_set->Owner() == owner_ && Lower(data_set->DatabaseName()) != Lower(database_name_)) {
      data_set->SetDatabaseName(database_name_);
    }
  }
}

void Database::SetDefaultPasswordHandler(PasswordHandler handler) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.default_password_handler = std::move(handler);
}

void Database::Connect() {
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    for (const Database* other : registry.databases) {
      // This comparison is exact, unlike the case-insensitive Find, so names differing only in
      // letter case may both connect.
      if (other != this && other->Connected() && other->database_name_ == database_name_) {
        throw DatabaseError("Duplicate database name: \"" + component_name_ + "\"");
      }
    }
  }
  if (before_connect) before_connect(*this);

  std::uint32_t flags = 0;
  if (read_only_) flags |= kConnectReadOnly;
  if (exclusive_) flags |= kConnectExclusive;
  // Both kDefault and kSecure request secure flushing; only kFast leaves the flag off.
  if (flush_mode_ != components::FlushMode::kFast) flags |= kConnectSecureFlush;
  if (no_lock_file_read_only_) flags |= kConnectNoLockFileReadOnly;

  const std::int16_t session = VdbSessionCreate(location_.c_str());
  if (session <= 0) {
    RaiseEngineError(session, "Connecting to database \"" + location_ + "\"", session);
  }
  VdbSessionSettings settings;
  VdbSessionGetDefaults(session, &settings);
  settings.first_text[0] = '\0';
  CopyCut(settings.private_directory, private_dir_, kMaxPrivateDir);
  CopyCut(settings.connection_name, connection_name_, kMaxConnectionName);
  VdbSessionSetup(session, &settings);
  VdbSessionSetPasswordCallback(session, &Database::PasswordCallback);
  // The callback finds the database by its session handle.
  session_ = session;
  VdbSessionSetBlockSizes(session, index_page_size_, blob_block_size_);

  std::int16_t result =
      VdbSessionConnect(session, location_.c_str(), user_name_.c_str(), password_.c_str(), flags);
  // A database that is not found is tried again read-only and exclusive, but only if neither was
  // asked for; on success both properties stay set for this object.
  if (result == kResultDatabaseNotFound && !read_only_ && !exclusive_) {
    result = VdbSessionConnect(session, location_.c_str(), user_name_.c_str(), password_.c_str(),
                               flags | kConnectReadOnly | kConnectExclusive);
    if (result >= 0) {
      read_only_ = true;
      exclusive_ = true;
    }
  }
  if (result < 0) {
    // Clearing the handle first keeps Connected() false, so the failed session is never seen as
    // connected.
    session_ = 0;
    // The session's last error is read before the session is freed.
    try {
      RaiseEngineError(session, "Opening database \"" + location_ + "\"", result);
    } catch (const DatabaseError&) {
      VdbSessionFree(session);
      throw;
    }
  }
  static std::atomic<std::uint64_t> last_serial{0};
  // Pre-increment starts the serials at 1, which keeps 0 free to mean disconnected.
  connection_serial_ = ++last_serial;
  VdbSessionGetInfo(session, &has_system_tables_, &system_tables_encryption_);
  VdbSessionSetOptions(session, exact_names_ ? 1 : 0, caret_swap_ ? 1 : 0);
  VdbSessionSetLogLevel(session, log_level_);
  // The type is overwritten with what the engine reports, whatever was set before connecting.
  database_type_ = VdbSessionGetDatabaseType(session) == 1 ? components::DatabaseType::kSingleFile
                                                           : components::DatabaseType::kDirectory;
  if (after_connect) after_connect(*this);
}

void Database::Disconnect() {
  if (before_disconnect) before_disconnect(*this);
  // Datasets are closed from the end of the list, so the last one attached closes first.
  while (!data_sets_.empty()) {
    DataSet* last = data_sets_.back();
    last->CloseForDatabase();
    // A dataset that failed to detach must not keep the loop going.
    std::erase(data_sets_, last);
  }
  const std::int16_t session = session_;
  VdbSessionDisconnect(session);
  VdbSessionFree(session);
  // Resetting the serial tells holders of prepared statements that the engine has already released
  // them.
  session_ = 0;
  connection_serial_ = 0;
  if (after_disconnect) after_disconnect(*this);
}

std::vector<std::string> Database::GetTableNames() {
  std::vector<std::string> names;
  GetTableNames(names, false);
  return names;
}

void Database::GetTableNames(std::vector<std::string>& names, bool clear_only) {
  names.clear();
  if (clear_only) return;
  const bool was_connected = Connected();
  Open();
  // The first call with no buffer returns the list's length, or a negative code that is the engine
  // error.
  const std::int32_t length = VdbSessionListTables(session_, nullptr, 0);
  if (length < 0) {
    const std::int16_t code = static_cast<std::int16_t>(length);
    // When the call connected only for this listing, it disconnects before the error propagates; a
    // connection that already existed stays open.
    if (!was_connected) {
      try {
        RaiseEngineError("Listing tables", code);
      } catch (const DatabaseError&) {
        Close();
        throw;
      }
    }
    RaiseEngineError("Listing tables", code);
  }
  // One extra byte holds the terminator the engine writes; the string is then cut back to the
  // list's length.
  std::string list(static_cast<std::size_t>(length) + 1, '\0');
  VdbSessionListTables(session_, list.data(), length + 1);
  list.resize(static_cast<std::size_t>(length));
  std::size_t start = 0;
  // Names are split at ";" and empty pieces are skipped: "A;;B" yields A and B, and an empty list
  // yields no names because the first pass pushes nothing and moves start past the end.
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) names.push_back(AnsiToUtf8(list.substr(start, end - start)));
    start = end + 1;
  }
  if (!was_connected) Close();
}

std::string Database::Folder() const {
  std::filesystem::path location(location_);
  // For a single-file database the location names the file, so "data/shop.db" gives "data"; a
  // directory database's location is the folder itself.
  if (database_type_ == components::DatabaseType::kSingleFile) {
    return location.parent_path().string();
  }
  return location.string();
}

void Database::RaiseEngineError(std::int16_t session, const std::string& action,
                                std::int16_t code) {
  std::string result_text;
  // For the engine-error code no result text is fetched; the message comes from the session's last
  // error alone.
  if (code != kResultEngineError) result_text = ResultText(code);
  // Codes in this range are raised as DatabaseError with the result text and no last-error lookup.
  if (code <= kResultInvalidSessionHandle && code >= kResultCommunicationError) {
    throw DatabaseError(action + ": " + result_text);
  }
  std::int16_t number = 0;
  char message[kMessageLength] = {};
  // A failed last-error query counts as no engine error, giving the plain "action: result text"
  // form.
  if (VdbSessionGetLastError(session, &number, message, kMessageLength) < 0) number = 0;
  if (number != 0) {
    const std::string engine_message = AnsiToUtf8(message);
    if (code == kResultEngineError) throw Error(action + ": " + engine_message, code, number);
    throw Error(action + ": " + result_text + ". " + engine_message, code, number);
  }
  throw Error(action + ": " + result_text, code, 0);
}

void Database::RaiseEngineError(const std::string& action, std::int16_t code) const {
  RaiseEngineError(session_, action, code);
}

Database* Database::Find(std::string_view name) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const std::string wanted = Lower(name);
  for (Database* database : registry.databases) {
    // Database names are compared case-insensitively, and the first match in registration order is
    // returned.
    if (Lower(database->database_name_) == wanted) return database;
  }
  return nullptr;
}

Database* Database::FindBySession(std::int16_t session) {
  // Disconnected databases hold session 0, so rejecting 0 and below keeps them from ever matching.
  if (session <= 0) return nullptr;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  for (Database* database : registry.databases) {
    if (database->session_ == session) return database;
  }
  return nullptr;
}

Database& Database::CreateForDataSet(const std::string& name) {
  // The constructor enters the new database in the registry; the created list owns it until the
  // registry is destroyed at process exit.
  auto database = std::make_unique<Database>(name);
  database->database_name_ = name;
  database->location_ = name;
  Database& created = *database;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.created.push_back(std::move(database));
  return created;
}

void Database::EnterDataSet(DataSet& data_set) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.data_sets.push_back(&data_set);
}

void Database::RemoveDataSet(DataSet& data_set) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  std::erase(registry.data_sets, &data_set);
}

void Database::Attach(DataSet& data_set) {
  // Attaching twice keeps one entry, so Disconnect closes each dataset once.
  if (std::find(data_sets_.begin(), data_sets_.end(), &data_set) == data_sets_.end()) {
    data_sets_.push_back(&data_set);
  }
}

void Database::Detach(DataSet& data_set) { std::erase(data_sets_, &data_set); }

bool Database::RequestPassword(const std::string& table, std::u16string& key) {
  // The handler is copied and, for the default, read under the lock but called after it is
  // released, so a handler may itself call SetDefaultPasswordHandler without deadlocking on the
  // non-recursive mutex.
  PasswordHandler handler = on_password;
  if (!handler) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    handler = registry.default_password_handler;
  }
  if (!handler) return false;
  bool retry = false;
  handler(*this, table, key, retry);
  return retry;
}

std::int16_t Database::AskPassword(const std::string& table, char16_t* key) {
  std::u16string given;
  // Returns 1 to the engine when there is no handler or it gives up, and 0 when a key was written.
  if (!RequestPassword(table, given)) return 1;
  // Longer keys are cut to kMaxPasswordKey characters, so the engine's buffer must hold that many
  // plus the terminator.
  const std::size_t length = std::min(given.size(), kMaxPasswordKey);
  std::copy_n(given.begin(), length, key);
  key[length] = u'\0';
  return 0;
}

std::int16_t Database::PasswordCallback(std::int16_t session, const char16_t* table,
                                        char16_t* key) {
  Database* database = FindBySession(session);
  // An unknown session or a missing key buffer gives up at once, without asking any handler.
  if (database == nullptr || key == nullptr) return 1;
  const std::string name = table == nullptr ? std::string() : platform::Utf16ToUtf8(table);
  // The engine calls through a C interface: no exception may pass it.
  try {
    return database->AskPassword(name, key);
  } catch (...) {
    return 1;
  }
}

}  // namespace db::components
