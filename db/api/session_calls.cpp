// The session operations of the call interface.

#include <cstddef>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "db/api/call_interface.h"
#include "db/api/call_support.h"
#include "db/code_pages.h"
#include "db/sql/engine_bridge/engine_bridge.h"
#include "db/sql/statement/table_uses.h"

namespace db::api {
namespace {

// These asserts pin the byte layout that callers share across the C boundary. Any change to
// VdbSessionSettings that moves these offsets or the size fails to compile.
static_assert(sizeof(VdbSessionSettings) == 687);
static_assert(offsetof(VdbSessionSettings, private_directory) == 257);
static_assert(offsetof(VdbSessionSettings, connection_id) == 385);
static_assert(offsetof(VdbSessionSettings, connection_name) == 389);
static_assert(offsetof(VdbSessionSettings, second_text) == 430);

constexpr std::string_view kDefaultFirstText = "AUTO";
constexpr std::string_view kDefaultConnectionName = "Undefined";
// Keeps every random id within the positive int32 range, so ConnectionIdOf returns the drawn value
// unchanged.
constexpr std::uint32_t kMaxConnectionId = 2147483646;
// VdbSessionCloseTables never closes tables whose name starts with this prefix.
constexpr std::string_view kSystemTablePrefix = "sys_";
// The password buffer holds this many UTF-16 characters plus a terminator.
constexpr std::size_t kPasswordCharacters = 80;

// The SQL engine serves filters, level-5 texts and statements of every session; it is
// attached once, before the first session opens a table.
void AttachSqlOnce() {
  static std::once_flag attached;
  // std::call_once runs the lambda exactly once across threads. If AttachToEngine throws, the flag
  // stays unset and the next session creation tries again.
  std::call_once(attached, [] { sql::AttachToEngine(); });
}

template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  // Stops at the first NUL or at N, so a field filled to its end without a terminator yields at
  // most N characters.
  std::size_t length = 0;
  while (length < N && field[length] != '\0') ++length;
  return std::string(field, length);
}

std::int32_t ConnectionIdOf(const VdbSessionSettings& settings) {
  std::uint32_t id = 0;
  // The four bytes are read little-endian: connection_id {0x01, 0x02, 0, 0} gives 0x0201, which is
  // 513. SetConnectionId writes the same order back.
  for (int i = 3; i >= 0; --i) id = (id << 8) | settings.connection_id[i];
  return static_cast<std::int32_t>(id);
}

void SetConnectionId(VdbSessionSettings& settings, std::uint32_t id) {
  for (std::uint8_t& byte : settings.connection_id) {
    // The lowest byte goes into connection_id[0], matching the read order of ConnectionIdOf.
    byte = static_cast<std::uint8_t>(id & 0xFF);
    id >>= 8;
  }
}

bool HasDirectoryPart(std::string_view name) {
  return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos;
}

bool HasExtension(std::string_view name) {
  // The dot must come after the last separator: "dir.v/file" has no extension, while "dir/file.db"
  // and "file.db" have one.
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.find_last_of("/\\");
  return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
}

// Whether a table of the session is the parent of a foreign key of another open table:
// closing it would leave that table's checks without their parent.
bool IsNeededParent(const engine::LocalSession& session, int relation) {
  for (int other = engine::kFirstRelation; other <= engine::kLastRelation; ++other) {
    // The table itself is skipped, so a foreign key from a table to itself never keeps that table
    // open.
    const engine::Table* user = other == relation ? nullptr : session.TableAt(other);
    if (user == nullptr) continue;
    for (const ForeignKeyDef& key : user->foreign_keys()) {
      // The parent table's name is resolved to a relation number and compared with the relation
      // being tested.
      if (session.FindTable(key.parent_table) == relation) return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace db::api

using namespace db;
using namespace db::api;

extern "C" {

std::int16_t VdbSessionCreate(const char* location) {
  // Remote sessions on a database server are left open: such a location is refused.
  if (TextOf(location).find(';') != std::string_view::npos) return kResultCannotCreateSession;
  return Narrow(Guarded(nullptr, kResultCannotCreateSession, [] {
    // The SQL engine is attached before the session is added, so it is ready before any table
    // opens.
    AttachSqlOnce();
    const int handle = HandleTables::Instance().AddSession();
    // AddSession returns 0 when kMaxSessions sessions exist, which is reported as a failed
    // creation.
    return handle > 0 ? handle : kResultCannotCreateSession;
  }));
}

std::int16_t VdbSessionGetDefaults(std::int16_t session, VdbSessionSettings* settings) {
  return Narrow(WithSession(session, [&](engine::LocalSession&) {
    if (settings == nullptr) return kResultWrongContext;
    // Every field is zeroed first, so those not set below, such as private_directory and
    // second_text, come back empty.
    std::memset(settings, 0, sizeof(*settings));
    CopyField(settings->first_text, kDefaultFirstText);
    // Each calling thread seeds its own generator once and then draws a fresh id on every call.
    thread_local std::mt19937 random{std::random_device{}()};
    SetConnectionId(*settings,
                    std::uniform_int_distribution<std::uint32_t>(0, kMaxConnectionId)(random));
    CopyField(settings->connection_name, kDefaultConnectionName);
    return kResultOk;
  }));
}

std::int16_t VdbSessionSetup(std::int16_t session, const VdbSessionSettings* settings) {
  return Narrow(WithSession(session, [&](engine::LocalSession& local) {
    if (settings == nullptr) return kResultWrongContext;
    engine::Services& services = local.services();
    // FieldText bounds each fixed-size field, so unterminated settings are read only up to their
    // field length.
    services.SetConnection(ConnectionIdOf(*settings), FieldText(settings->connection_name));
    services.SetSettingTexts(FieldText(settings->first_text), FieldText(settings->second_text));
    services.SetPrivateDirectory(FieldText(settings->private_directory));
    return kResultOk;
  }));
}

std::int16_t VdbSessionSetPasswordCallback(std::int16_t session, VdbPasswordCallback callback) {
  return Narrow(WithSession(session, [&](engine::LocalSession& local) {
    if (callback == nullptr) {
      // A null callback clears the one set before.
      local.services().SetPasswordCallback({});
      return kResultOk;
    }
    local.services().SetPasswordCallback(
        [callback](int handle, const std::string& table, std::string& password) {
          const std::u16string name = AnsiToUtf16(table);
          std::vector<char16_t> buffer(kPasswordCharacters + 1, u'\0');
          // A non-zero result from the callback means no password was given, and the wrapper
          // reports false without touching password.
          if (callback(static_cast<std::int16_t>(handle), name.c_str(), buffer.data()) != 0) {
            return false;
          }
          // The last character is forced to NUL, so a callback that fills all 81 characters still
          // leaves a terminated string. The password ends at the first NUL.
          buffer.back() = u'\0';
          password = Utf16ToAnsi(std::u16string_view(buffer.data()));
          return true;
        });
    return kResultOk;
  }));
}

std::int16_t VdbSessionSetBlockSizes(std::int16_t session, std::int32_t index_page_size,
                                     std::int32_t blob_block_size) {
  return Narrow(WithSession(session, [&](engine::LocalSession& local) {
    local.services().SetBlockSizes(index_page_size, blob_block_size);
    return kResultOk;
  }));
}

std::int16_t VdbSessionConnect(std::int16_t session, const char* location,
                               const char16_t* /*user_name: remote sessions only*/,
                               const char16_t* password, std::uint32_t flags) {
  return Narrow(WithSession(session, [&](engine::LocalSession& local) {
    const int result = local.Connect(std::string(TextOf(location)),
                                     engine::ConnectOptions::FromFlags(flags), AnsiOf(password));
    if (result >= 0) return kResultOk;
    // A missing file and a wrong password both report kResultDatabaseNotFound. Any other negative
    // result reports kResultCannotCreateSession.
    if (result == -kErrFileNotFound || result == -kErrWrongPassword) {
      return kResultDatabaseNotFound;
    }
    return kResultCannotCreateSession;
  }));
}

std::int16_t VdbSessionGetInfo(std::int16_t session, std::int16_t* has_system_tables,
                               std::int16_t* encryption_type) {
  return Narrow(WithSession(session, [&](engine::LocalSession& local) {
    const bool managed = local.has_system_tables();
    // Null output pointers are skipped, so a caller can ask for just one of the two values.
    if (has_system_tables != nullptr) *has_system_tables = managed ? 1 : 0;
    // The session does not tell the system tables' encryption: they count as unencrypted.
    if (encryption_type != nullptr) *encryption_type = managed ? 0 : 1;
    return kResultOk;
  }));
}

std::int16_t VdbSessionSetOptions(std::int16_t session, std::int16_t exact_names,
                                  std::int16_t caret_swap) {
  return Narrow(WithSession(session, [&](engine::LocalSession& local) {
    local.services().SetNameOptions(exact_names != 0, caret_swap != 0);
    return kResultOk;
  }));
}

std::int16_t VdbSessionSetLogLevel(std::int16_t session, std::int16_t level) {
  return Narrow(WithSession(session, [&](engine::LocalSession& local) {
    local.services().SetLogLevel(level);
    return kResultOk;
  }));
}

std::int16_t VdbSessionGetDatabaseType(std::int16_t session) {
  return Narrow(WithSession(session, [&](engine::LocalSession& local) {
    // Returns 1 for a single-file database and 0 for any other kind.
    return local.kind() == engine::DatabaseKind::kSingleFile ? 1 : 0;
  }));
}

std::int32_t VdbSessionListTables(std::int16_t session, char* buffer, std::int32_t max_length) {
  return WithSession(session, [&](engine::LocalSession& local) {
    std::string list;
    // Names are joined with ';' and no trailing separator.
    for (const std::string& name : local.ListTables()) {
      if (!list.empty()) list += ';';
      list += name;
    }
    CopyOut(list, buffer, max_length);
    // Returns the full list length as int32 without Narrow, even when max_length limits what
    // CopyOut writes.
    return static_cast<int>(list.size());
  });
}

std::int16_t VdbSessionTableExists(std::int16_t session, const char* file_name) {
  return Narrow(WithSession(session, [&](engine::LocalSession& local) {
    std::string name(TextOf(file_name));
    // A bare name is looked up through the session. A name with a directory part is checked in the
    // file system, after kDataFileExtension is added when it has no extension: "data/orders"
    // becomes "data/orders" followed by kDataFileExtension.
    if (!HasDirectoryPart(name)) return local.TableFileExists(name) ? 1 : 0;
    if (!HasExtension(name)) name += engine::kDataFileExtension;
    return local.services().path_file_system().FileExists(name) ? 1 : 0;
  }));
}

std::int16_t VdbSessionCloseTables(std::int16_t session) {
  return Narrow(WithSession(session, [&](engine::LocalSession& local) {
    const HandleTables& tables = HandleTables::Instance();
    for (int relation = engine::kFirstRelation; relation <= engine::kLastRelation; ++relation) {
      const engine::Table* table = local.TableAt(relation);
      // Empty slots and system tables are never closed.
      if (table == nullptr || table->name().starts_with(kSystemTablePrefix)) continue;
      // A table stays open while a cursor stands on it, an SQL statement uses it, or another open
      // table's foreign key names it as parent. The parent test sees only tables still open, so a
      // parent checked after its children have closed in this pass is closed too.
      if (tables.RelationHasCursor(session, relation) || sql::TableInUse(local, relation) ||
          IsNeededParent(local, relation)) {
        continue;
      }
      (void)local.CloseTable(relation);
    }
    return kResultOk;
  }));
}

std::int16_t VdbSessionDisconnect(std::int16_t session) {
  return Narrow(WithSession(session, [&](engine::LocalSession& local) {
    // Statements and cursors are removed before the engine disconnects. The session itself stays
    // in the handle table until VdbSessionFree.
    HandleTables::Instance().RemoveStatementsOf(session);
    HandleTables::Instance().RemoveCursorsOf(session);
    local.Disconnect();
    return kResultOk;
  }));
}

std::int16_t VdbSessionFree(std::int16_t session) {
  // The handle is checked before Guarded, and Guarded gets no session because RemoveSession
  // destroys it.
  if (HandleTables::Instance().Session(session) == nullptr) return kResultInvalidSessionHandle;
  return Narrow(Guarded(nullptr, kResultEngineError, [&] {
    HandleTables::Instance().RemoveSession(session);
    return kResultOk;
  }));
}

std::int16_t VdbSessionGetLastError(std::int16_t session, std::int16_t* number, char* buffer,
                                    std::int32_t max_length) {
  return Narrow(WithSession(session, [&](engine::LocalSession& local) {
    const LastError& last = local.services().last_error();
    // The engine's error number is cut to int16.
    if (number != nullptr) *number = static_cast<std::int16_t>(last.number());
    CopyOut(last.Message(), buffer, max_length);
    return kResultOk;
  }));
}

std::int16_t VdbResultCodeText(std::int16_t code, char* buffer, std::int32_t max_length) {
  // No session is needed: the text comes from the result-code table alone, and the call always
  // reports kResultOk.
  CopyOut(ResultCodeText(code), buffer, max_length);
  return kResultOk;
}

std::int16_t VdbEngineVersion() { return kEngineVersion; }

}  // extern "C"
