// tableinfo: prints what a table data file holds as one JSON object on one line.
//
//   tableinfo [--password P] [--records] FILE.dat
//
// The file is opened read-only (a repair of its record count stays in memory). Exit codes:
// 0 printed; 1 the file cannot be opened as a table (the engine's message on stderr, e.g.
// the message of a wrong password); 2 a wrong command line.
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

#include "db/engine_error.h"
#include "db/relation.h"
#include "db/storage/blob_file.h"
#include "db/storage/data_file.h"
#include "db/storage/file_system.h"
#include "db/storage/memo_file.h"
#include "db/storage/page_manager.h"
#include "db/values.h"
#include "tools/message_json.h"

namespace {

constexpr char kUsage[] =
    "usage: tableinfo [--password P] [--records] FILE.dat\n"
    "  --password P  the table's password\n"
    "  --records     also print every record's values\n"
    "  -h, --help    show this help\n";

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
      const std::vector<std::uint8_t> bytes = blob->ReadBlob(first);
      std::u16string text;
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
      return tools::JsonString(db::Utf16ToUtf8(text));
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

}  // namespace

int main(int argc, char** argv) {
  std::string password;
  std::string path;
  bool records = false;
  bool have_path = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--records") {
      records = true;
    } else if (arg == "--password") {
      if (i + 1 >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      password = argv[++i];
    } else if (arg.starts_with("-") || have_path) {
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      path = std::string(arg);
      have_path = true;
    }
  }
  if (!have_path) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    db::storage::OSFileSystem file_system("");
    db::storage::PageManager manager;
    DataFile1 file(file_system, path, 1, db::kMaxTableLevel, manager);
    file.Open(true, false, db::Utf8ToUtf16(password));
    const std::string json = Describe(file, records);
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
