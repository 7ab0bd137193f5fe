// tableinfo: prints what a table holds, as JSON.
//
//   tableinfo [--password P] [--records] FILE.dat
//   tableinfo [--password P] [--records | --check | --index NAME] DB_LOCATION TABLE
//
// The first form reads one table data file. The second opens TABLE inside a database: a
// directory database or a single-file (compound file) database, connected read-only (a file
// that is no valid compound file is reported as such, and nothing is written). Without
// an option it prints the same object as the first form; --check runs the table check and
// prints one JSON object per finding (table, object kind, object, severity, message);
// --index NAME prints the entries of that index in key order, one JSON object per line with
// the record number and the key's column values as the entry holds them.
//
// Files are opened read-only (a repair of the record count stays in memory). Exit codes:
// 0 printed (and, with --check, the table is sound); 1 the table or index cannot be read
// (the engine's message on stderr, e.g. the message of a wrong password or of an unknown
// index), or --check found something (the findings on stdout, nothing on stderr); 2 a wrong
// command line.
//
// Memo texts are read from the table's memo file ("<table>.mmo") and blob bytes, as lowercase
// hex, from its blob file ("<table>.blb"); when that file cannot be opened or a chain is
// broken the value is printed as null. Wide-memo texts are read from the blob file too, where
// they are kept as UTF-16 (little-endian). Relation columns hold no bytes of their own and
// print as null.

#include <cstdio>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "db/coding.h"
#include "db/engine/local_session.h"
#include "db/engine/table.h"
#include "db/engine_error.h"
#include "db/relation.h"
#include "db/slots.h"
#include "db/storage/blob_file.h"
#include "db/storage/compound_file.h"
#include "db/storage/data_file.h"
#include "db/storage/file_system.h"
#include "db/storage/memo_file.h"
#include "db/storage/page_manager.h"
#include "db/values.h"
#include "platform/file.h"
#include "tools/message_json.h"

namespace {

constexpr char kUsage[] =
    "usage: tableinfo [--password P] [--records] FILE.dat\n"
    "       tableinfo [--password P] [--records | --check | --index NAME] DB_LOCATION TABLE\n"
    "  --password P  the table's password\n"
    "  --records     also print every record's values\n"
    "  --check       check the table's indexes and memo file, one JSON line per finding\n"
    "  --index NAME  list the entries of index NAME in key order, one JSON line each\n"
    "  -h, --help    show this help\n"
    "DB_LOCATION is a database directory or a single-file database, opened read-only.\n"
    "Exit status: 0 done (with --check: no findings), 1 the table cannot be read or\n"
    "--check found something, 2 a wrong command line.\n";

using db::storage::DataFile1;
using db::storage::DataFileColumn;

std::string Json(std::string_view ansi) { return tools::JsonString(db::AnsiToUtf8(ansi)); }

bool HasOwnValue(db::ColumnType type) {
  switch (type) {
    case db::ColumnType::kMemo:
    case db::ColumnType::kBlob:
    case db::ColumnType::kWideMemo:
    case db::ColumnType::kRelation:
    case db::ColumnType::kDirect:
    case db::ColumnType::kHLine:
      return false;
    default:
      return true;
  }
}

std::string ValueJson(const DataFile1& file, const DataFileColumn& column,
                      const db::EnumColumnDef* enum_column, std::span<const std::uint8_t> record,
                      db::storage::MemoFile* memo, db::storage::BlobFile* blob) {
  const db::SlotFormat format = column.slot_format(file.level());
  const auto slot = record.subspan(static_cast<std::size_t>(column.offset),
                                   static_cast<std::size_t>(column.slot_width));
  if (column.type == db::ColumnType::kMemo && memo != nullptr && column.slot_width >= 4) {
    try {
      const std::int32_t first = db::ReadReference(slot.first(4));
      if (first == 0) return "null";
      return Json(memo->ReadMemo(first));
    } catch (const db::EngineError&) {
      return "null";
    }
  }
  if (column.type == db::ColumnType::kWideMemo && blob != nullptr && column.slot_width >= 4) {
    try {
      const std::int32_t first = db::ReadReference(slot.first(4));
      if (first == 0) return "null";
      return tools::JsonString(db::Utf16ToUtf8(db::LoadUtf16(blob->ReadBlob(first))));
    } catch (const db::EngineError&) {
      return "null";
    }
  }
  if (column.type == db::ColumnType::kBlob && blob != nullptr && column.slot_width >= 4) {
    try {
      const std::int32_t first = db::ReadReference(slot.first(4));
      if (first == 0) return "null";
      static constexpr char kHex[] = "0123456789abcdef";
      std::string hex = "\"";
      for (const std::uint8_t byte : blob->ReadBlob(first)) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
      }
      return hex + "\"";
    } catch (const db::EngineError&) {
      return "null";
    }
  }
  if (!HasOwnValue(column.type) || column.slot_width == 0) return "null";
  try {
    if (db::SlotIsNull(format, slot)) return "null";
    return tools::JsonString(db::Utf16ToUtf8(db::SlotText(format, slot, enum_column)));
  } catch (const db::EngineError&) {
    return "null";  // bytes no writer produces
  }
}

// The memo (".mmo") or blob (".blb") file beside the data file, or nullptr when the table
// has none that opens.
template <typename SideFile>
std::unique_ptr<SideFile> OpenSideFile(DataFile1& file, bool needed, const char* extension) {
  if (!needed) return nullptr;
  std::string name = file.file_name();
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) name.resize(dot);
  std::unique_ptr<SideFile> side;
  if constexpr (std::is_same_v<SideFile, db::storage::BlobFile>) {
    side = std::make_unique<SideFile>(file.GetFileSystem(), 1, file.level(), file.encryption(),
                                      SideFile::kDefaultBlockSize, file.page_manager());
  } else {
    side = std::make_unique<SideFile>(file.GetFileSystem(), 1, file.level(), file.encryption(),
                                      file.page_manager());
  }
  try {
    side->Open(name + extension, true, false);
  } catch (const db::EngineError&) {
    return nullptr;
  }
  return side;
}

std::string Describe(DataFile1& file, bool with_records) {
  std::string out = "{\"level\":" + std::to_string(file.level());
  out += ",\"encryption\":" + std::to_string(static_cast<int>(file.encryption_kind()));
  out += ",\"record_count\":" + std::to_string(file.GetRecordCount());
  out += ",\"record_size\":" + std::to_string(file.record_size());
  out += ",\"next_autoinc\":" +
         (file.autoinc_column() != 0 ? std::to_string(file.GetNextAutoInc()) : "null");
  out += ",\"language_driver\":" + Json(file.language_driver());
  out += ",\"indexes\":[";
  for (std::size_t i = 0; i < file.index_names().size(); ++i) {
    out += (i > 0 ? "," : "") + Json(file.index_names()[i]);
  }
  out += "],\"columns\":[";
  std::vector<std::unique_ptr<db::ColumnDef>> enums(
      static_cast<std::size_t>(file.GetStoredColumnCount()));
  for (int number = 1; number <= file.GetStoredColumnCount(); ++number) {
    const DataFileColumn& column = *file.GetColumn(number);
    const int code = static_cast<int>(column.type);
    if (number > 1) out += ",";
    out += "{\"name\":" + Json(column.name);
    out += ",\"type\":" + std::to_string(code);
    out += ",\"type_name\":" + tools::JsonString(db::ColumnTypeName(code));
    out += ",\"width\":" + std::to_string(column.slot_width);
    out += ",\"flags\":" + std::to_string(column.flags);
    out += ",\"precision\":" + std::to_string(column.precision);
    out += ",\"offset\":" + std::to_string(column.offset) + "}";
    if (column.type == db::ColumnType::kEnum) {
      auto definition = db::CreateColumnDef(code, column.name, 0, 0, file.level());
      std::string list;
      for (const std::string& value : column.enum_values) list += (list.empty() ? "" : ",") + value;
      try {
        if (definition != nullptr) definition->ApplyTypeText(list);
        enums[static_cast<std::size_t>(number - 1)] = std::move(definition);
      } catch (const db::EngineError&) {
      }
    }
  }
  out += "]";
  if (with_records) {
    out += ",\"records\":[";
    std::vector<std::uint8_t> record(static_cast<std::size_t>(file.record_size()));
    const auto memo = OpenSideFile<db::storage::MemoFile>(file, file.needs_memo_file(), ".mmo");
    const auto blob = OpenSideFile<db::storage::BlobFile>(file, file.needs_blob_file(), ".blb");
    for (std::int32_t r = file.FirstRecord(); r > 0; r = file.NextRecord(r)) {
      if (file.ReadRecord(r, record) != 0) {
        db::ThrowEngineError(db::kErrReadFile, file.file_name());
      }
      out += r > 1 ? ",[" : "[";
      for (int number = 1; number <= file.GetStoredColumnCount(); ++number) {
        const auto* enum_column = dynamic_cast<const db::EnumColumnDef*>(
            enums[static_cast<std::size_t>(number - 1)].get());
        if (number > 1) out += ",";
        out +=
            ValueJson(file, *file.GetColumn(number), enum_column, record, memo.get(), blob.get());
      }
      out += "]";
    }
    out += "]";
  }
  out += "}";
  return out;
}

std::string CheckFindingJson(const db::engine::TableCheckFinding& finding) {
  return "{\"table\":" + Json(finding.table) +
         ",\"object_kind\":" + std::to_string(finding.object_kind) +
         ",\"object\":" + Json(finding.object) +
         ",\"severity\":" + std::to_string(finding.severity) +
         ",\"message\":" + Json(finding.message) + "}";
}

// The key's column values as the entry holds them (after its record number); an expression
// key, whose value has no column to describe it, as lowercase hex. The index file's own
// definition says how the entry is laid out.
std::string EntryKeyJson(const db::engine::Table& table, const db::storage::IndexFile& file,
                         std::span<const std::uint8_t> entry) {
  static constexpr char kHex[] = "0123456789abcdef";
  const db::storage::IndexDefinition& definition = file.definition();
  std::size_t at = db::engine::kIndexEntryRecordSize;
  std::string out = "[";
  if (definition.is_expression()) {
    out += "\"";
    for (; at < entry.size(); ++at) {
      out += kHex[entry[at] >> 4];
      out += kHex[entry[at] & 15];
    }
    return out + "\"]";
  }
  for (const db::storage::IndexKeyColumn& key_column : definition.columns) {
    const db::ColumnDef* column = table.Column(key_column.column);
    if (column == nullptr) db::ThrowEngineError(db::kErrIndexCorrupt, file.file_name());
    const db::KeyPart part{key_column.column, key_column.descending, key_column.width};
    const db::SlotFormat format = db::KeyPartFormat(part, *column);
    const auto width = static_cast<std::size_t>(format.width());
    if (at + width > entry.size()) db::ThrowEngineError(db::kErrIndexCorrupt, file.file_name());
    const auto slot = entry.subspan(at, width);
    at += width;
    if (out.size() > 1) out += ",";
    try {
      out += db::SlotIsNull(format, slot)
                 ? "null"
                 : tools::JsonString(db::Utf16ToUtf8(
                       db::SlotText(format, slot, dynamic_cast<const db::EnumColumnDef*>(column))));
    } catch (const db::EngineError&) {
      out += "null";  // bytes no writer produces
    }
  }
  return out + "]";
}

// Prints the entries of one index in key order; walks the index file itself so a damaged
// index shows what it holds, not what the records say.
void ListIndex(db::engine::Table& table, const std::string& index_name) {
  const int slot = table.IndexNumber(index_name);
  const db::IndexDef* index = slot >= 0 ? table.Index(slot) : nullptr;
  if (index == nullptr) {
    db::ThrowEngineError(db::kErrText, "Table " + table.name() + " has no index " + index_name);
  }
  db::storage::IndexFile& file = table.index_file(slot);
  if (!file.IsOpen()) db::ThrowEngineError(db::kErrIndexCorrupt, index->name);
  std::vector<std::uint8_t> key(static_cast<std::size_t>(file.key_length()));
  std::vector<std::uint8_t> next(key.size());
  // A damaged tree may loop; more entries than records cannot be right.
  const std::int64_t limit = std::int64_t{table.RecordCount()} + 1;
  std::int64_t listed = 0;
  int result = file.First(key);
  while (result == 0 && listed++ <= limit) {
    const std::string line = "{\"record\":" + std::to_string(db::ReadReference(key)) +
                             ",\"key\":" + EntryKeyJson(table, file, key) + "}\n";
    std::fputs(line.c_str(), stdout);
    result = file.Next(key, next);
    key.swap(next);
  }
  if (result < 0) db::ThrowEngineError(-result, index->name);
}

struct DatabaseRequest {
  std::string location;
  std::string table;
  std::string password;
  bool records = false;
  bool check = false;
  bool list_index = false;
  std::string index;
};

[[noreturn]] void ThrowLastError(const db::engine::LocalSession& session) {
  const db::LastError& error = session.services().last_error();
  db::ThrowEngineError(error.number(), error.argument());
}

// Runs a request on a table inside a database; answers the exit code.
int RunOnDatabase(const DatabaseRequest& request) {
  // A file is a single-file database or nothing: the session would take a file that is no
  // compound file for its directory. Opening it read-only first reports what is wrong with
  // it in the compound file's own words.
  if (platform::GetPathKind(request.location) == platform::PathKind::kFile) {
    db::storage::CompoundFileIntf container(request.location, true, false);
    container.Open();
    container.Close();
  }
  db::engine::ConnectOptions options;
  options.read_only = true;
  db::engine::LocalSession session(1);
  if (session.Connect(request.location, options) < 0) ThrowLastError(session);
  if (!request.check && !request.list_index) {
    std::string name = request.table;
    if (name.find('.') == std::string::npos) name += db::engine::kDataFileExtension;
    db::storage::PageManager manager;
    DataFile1 file(*session.services().database_file_system(), name, 1, db::kMaxTableLevel,
                   manager);
    file.Open(true, false, db::Utf8ToUtf16(request.password));
    const std::string json = Describe(file, request.records);
    std::fputs(json.c_str(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  const int relation = session.OpenTable(request.table, db::Utf8ToUtf16(request.password));
  if (relation < 0) ThrowLastError(session);
  db::engine::Table& table = *session.TableAt(relation);
  if (request.list_index) {
    ListIndex(table, request.index);
    return 0;
  }
  const std::vector<db::engine::TableCheckFinding> findings = table.Check();
  for (const auto& finding : findings) {
    const std::string line = CheckFindingJson(finding) + "\n";
    std::fputs(line.c_str(), stdout);
  }
  return findings.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  DatabaseRequest request;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--records") {
      request.records = true;
    } else if (arg == "--check") {
      request.check = true;
    } else if (arg == "--password" || arg == "--index") {
      if (i + 1 >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      (arg == "--password" ? request.password : request.index) = argv[++i];
      if (arg == "--index") request.list_index = true;
    } else if (arg.starts_with("-") || paths.size() == 2) {
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      paths.emplace_back(arg);
    }
  }
  const int modes = int{request.records} + int{request.check} + int{request.list_index};
  if (paths.empty() || modes > 1 || (paths.size() == 1 && modes != int{request.records})) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    if (paths.size() == 2) {
      request.location = paths[0];
      request.table = paths[1];
      const int status = RunOnDatabase(request);
      std::fflush(stdout);
      return status;
    }
    db::storage::OSFileSystem file_system("");
    db::storage::PageManager manager;
    DataFile1 file(file_system, paths[0], 1, db::kMaxTableLevel, manager);
    file.Open(true, false, db::Utf8ToUtf16(request.password));
    const std::string json = Describe(file, request.records);
    std::fputs(json.c_str(), stdout);
    std::fputc('\n', stdout);
  } catch (const db::EngineError& error) {
    std::fprintf(stderr, "%s\n", error.Message().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
