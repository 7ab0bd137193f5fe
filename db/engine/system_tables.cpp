/*
 * Reads and maintains the two system tables that list a database's tables and their columns.
 * SystemTables opens both through the owning LocalSession, reusing a relation that is already
 * open. It walks their records by number and matches column 1 against a table name through the
 * session's collation. Writers first delete every matching row and then append fresh ones, so
 * AddTable and ReplaceColumns leave one set of rows per name, while RenameTable rewrites the
 * matching rows in place. Helpers build the definitions CreateFiles writes and convert between
 * record bytes and ANSI text.
 */
#include "db/engine/system_tables.h"

#include <cstdint>
#include <span>

#include "db/code_pages.h"
#include "db/engine/local_session.h"
#include "db/engine/table.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "platform/file.h"

namespace db::engine {

namespace {

constexpr int kSystemTableLevel = 4;
constexpr int kFileNameLength = 255;

// Only name, type and size are set; every other NewColumn field keeps its default.
NewColumn TextColumn(std::string name, int length) {
  NewColumn column;
  column.name = std::move(name);
  column.type_code = static_cast<int>(ColumnType::kString);
  column.size = length;
  return column;
}

// The column order must match kUserTablesNameColumn, kUserTablesFileColumn and
// kUserTablesPasswordColumn (1, 2, 3), because the readers go by column number only.
TableDefinition UserTablesDefinition(const std::u16string& password) {
  TableDefinition definition;
  definition.level = kSystemTableLevel;
  definition.columns = {TextColumn("TableName", kMaxNameLength),
                        TextColumn("FileName", kFileNameLength),
                        TextColumn("Password", kMaxNameLength)};
  definition.password = password;
  return definition;
}

// Column 3 holds the type code as decimal text, which ColumnsOf parses back with std::stoi.
TableDefinition UserColumnsDefinition(const std::u16string& password) {
  TableDefinition definition;
  definition.level = kSystemTableLevel;
  definition.columns = {TextColumn("TableName", kMaxNameLength),
                        TextColumn("ColumnName", kMaxNameLength), TextColumn("ColumnType", 5)};
  definition.password = password;
  return definition;
}

// A system table needs its three text columns; anything else is a damaged database.
const ColumnDef& RowColumn(const Table& table, int number) {
  // Missing columns and large or relation columns raise kErrDataFieldNotFound with "table.number",
  // so callers can dereference the result without checking it.
  const ColumnDef* column = table.Column(number);
  if (column == nullptr || column->type() == ColumnType::kMemo ||
      column->type() == ColumnType::kBlob || column->type() == ColumnType::kWideMemo ||
      column->type() == ColumnType::kRelation) {
    ThrowEngineError(kErrDataFieldNotFound, table.name() + "." + std::to_string(number));
  }
  return *column;
}

std::string ReadText(const Table& table, int number, std::span<const std::uint8_t> record) {
  return Utf16ToAnsi(ColumnText(RowColumn(table, number), record));
}

void WriteText(const Table& table, int number, std::span<std::uint8_t> record,
               std::string_view text) {
  WriteColumnText(RowColumn(table, number), record, AnsiToUtf16(text));
}

// The buffer is sized to record_size and filled by Table::InitRecord, which also advances the
// table's AutoInc counter when it has an id column.
std::vector<std::uint8_t> NewRow(Table& table) {
  std::vector<std::uint8_t> record(static_cast<std::size_t>(table.record_size()));
  table.InitRecord(record);
  return record;
}

// The name of a stored file as OpenTable takes it: tables inside the database by their
// plain name (so they are reached through the database's file system), others by path.
std::string OpenNameOf(const LocalSession& session, const std::string& file_name) {
  // Example: in a single-file database "\orders.dat" becomes "orders.dat", while "\sub\x.dat" has
  // a second separator and is returned unchanged.
  if (session.kind() == DatabaseKind::kSingleFile && !file_name.empty() &&
      file_name.front() == '\\' && file_name.find_first_of("/\\", 1) == std::string::npos) {
    return file_name.substr(1);
  }
  // Example: in a directory database stored at "/data/db", "/data/db/orders.dat" becomes
  // "orders.dat". A file in any other directory keeps its full path, and the prefix is compared as
  // exact bytes.
  const std::size_t slash = file_name.find_last_of('/');
  if (session.kind() == DatabaseKind::kDirectory && slash != std::string::npos &&
      file_name.substr(0, slash) == session.database_directory()) {
    return file_name.substr(slash + 1);
  }
  return file_name;
}

}  // namespace

std::vector<RegisteredColumn> RegisteredColumnsOf(const ColumnDefs& columns) {
  std::vector<RegisteredColumn> result;
  // Column numbers run from 1 to count inclusive, and each type is stored as its integer code.
  for (int number = 1; number <= columns.count(); ++number) {
    const ColumnDef& column = *columns.column(number);
    result.push_back({column.name(), static_cast<int>(column.type())});
  }
  return result;
}

std::vector<RegisteredColumn> RegisteredColumnsOf(const std::vector<NewColumn>& columns) {
  std::vector<RegisteredColumn> result;
  for (const NewColumn& column : columns) result.push_back({column.name, column.type_code});
  return result;
}

bool IsSystemTableName(std::string_view name) {
  // The name is reduced by TableNameFromFileName first, so a name with a data file extension
  // matches too, compared by the platform's case-insensitive file name rule.
  const std::string table = TableNameFromFileName(name);
  return platform::FileNamesEqualIgnoringCase(table, kSystemTablesName) ||
         platform::FileNamesEqualIgnoringCase(table, kSystemColumnsName);
}

void SystemTables::CreateFiles(storage::FileSystem& file_system, const std::u16string& password) {
  // Both files are checked before either is created, so an existing file raises
  // kErrTableFileExists before anything is written.
  for (const char* name : {kSystemTablesName, kSystemColumnsName}) {
    const std::string file = std::string(name) + kDataFileExtension;
    if (file_system.FileExists(file)) ThrowEngineError(kErrTableFileExists, file);
  }
  Table::Create(file_system, std::string(kSystemTablesName) + kDataFileExtension,
                UserTablesDefinition(password));
  Table::Create(file_system, std::string(kSystemColumnsName) + kDataFileExtension,
                UserColumnsDefinition(password));
}

bool SystemTables::SameName(std::string_view a, std::string_view b) const {
  // Names count as equal when the session's collation compares them as zero.
  return session_.services().collation().Compare(a, b) == 0;
}

Table& SystemTables::OpenSystemTable(const char* name) {
  // FindTable yields 0 when the table is not open. OpenTable yields a negative error number on
  // failure, whose last-error argument is reported only when it belongs to that same error.
  int relation = session_.FindTable(name);
  if (relation == 0) {
    relation = session_.OpenTable(name, AnsiToUtf16(session_.password()));
    if (relation < 0) {
      const LastError& error = session_.services().last_error();
      ThrowEngineError(-relation, error.number() == -relation ? error.argument() : name);
    }
  }
  return *session_.TableAt(relation);
}

void SystemTables::Open() {
  OpenSystemTable(kSystemTablesName);
  OpenSystemTable(kSystemColumnsName);
}

void SystemTables::OpenRegisteredTables() {
  Open();
  // System tables and tables already open under the converted name are skipped, and each remaining
  // table opens with its own stored password.
  for (const RegisteredTable& table : Tables()) {
    if (IsSystemTableName(table.name)) continue;
    const std::string name = OpenNameOf(session_, table.file_name);
    if (session_.FindTable(name) != 0) continue;
    // A failure is recorded by OpenTable; the remaining tables still open.
    (void)session_.OpenTable(name, table.password);
  }
}

std::vector<RegisteredTable> SystemTables::Tables() {
  // Rows are read in record order. The password stays UTF-16 and is not converted, unlike the name
  // columns.
  Table& tables = OpenSystemTable(kSystemTablesName);
  std::vector<RegisteredTable> result;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(tables.record_size()));
  for (std::int32_t number = 1; number <= tables.RecordCount(); ++number) {
    tables.ReadRecord(number, record);
    result.push_back({ReadText(tables, kUserTablesNameColumn, record),
                      ReadText(tables, kUserTablesFileColumn, record),
                      ColumnText(RowColumn(tables, kUserTablesPasswordColumn), record)});
  }
  return result;
}

std::vector<std::string> SystemTables::TableNames() {
  std::vector<std::string> names;
  for (RegisteredTable& table : Tables()) names.push_back(std::move(table.name));
  return names;
}

std::vector<RegisteredColumn> SystemTables::ColumnsOf(std::string_view name) {
  Table& columns = OpenSystemTable(kSystemColumnsName);
  std::vector<RegisteredColumn> result;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(columns.record_size()));
  for (std::int32_t number = 1; number <= columns.RecordCount(); ++number) {
    columns.ReadRecord(number, record);
    // Rows of other tables are skipped. The type text goes through std::stoi, so "12x" gives 12,
    // and only text with no leading number raises kErrInvalidNumber.
    if (!SameName(ReadText(columns, kUserColumnsTableColumn, record), name)) continue;
    const std::string type = ReadText(columns, kUserColumnsTypeColumn, record);
    int code = 0;
    try {
      code = std::stoi(type);
    } catch (const std::exception&) {
      ThrowEngineError(kErrInvalidNumber, type);
    }
    result.push_back({ReadText(columns, kUserColumnsNameColumn, record), code});
  }
  return result;
}

void SystemTables::RemoveRows(Table& table, std::string_view name) {
  // Column 1 holds the table name in both system tables, which lets this serve either of them.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(table.record_size()));
  // Downward: deleting record n moves the last record into n, which was visited already.
  for (std::int32_t number = table.RecordCount(); number >= 1; --number) {
    table.ReadRecord(number, record);
    if (SameName(ReadText(table, 1, record), name)) table.DeleteRecord(number, record);
  }
}

void SystemTables::AddTable(const RegisteredTable& table,
                            const std::vector<RegisteredColumn>& columns) {
  Table& tables = OpenSystemTable(kSystemTablesName);
  Table& column_rows = OpenSystemTable(kSystemColumnsName);
  // Old rows of the name are removed from both tables first, so registering a table again does not
  // leave duplicates.
  RemoveRows(tables, table.name);
  RemoveRows(column_rows, table.name);
  std::vector<std::uint8_t> row = NewRow(tables);
  WriteText(tables, kUserTablesNameColumn, row, table.name);
  WriteText(tables, kUserTablesFileColumn, row, table.file_name);
  WriteColumnText(RowColumn(tables, kUserTablesPasswordColumn), row, table.password);
  tables.AddRecord(row);
  ReplaceColumns(table.name, columns);
}

void SystemTables::RemoveTable(std::string_view name) {
  RemoveRows(OpenSystemTable(kSystemTablesName), name);
  RemoveRows(OpenSystemTable(kSystemColumnsName), name);
}

void SystemTables::RenameTable(std::string_view old_name, const std::string& new_name,
                               const std::string& new_file_name) {
  Table& tables = OpenSystemTable(kSystemTablesName);
  Table& columns = OpenSystemTable(kSystemColumnsName);
  // An upward walk is enough here because ChangeRecord keeps record numbers. The old bytes are
  // copied before editing because ChangeRecord takes both versions, and only sys_UserTables rows
  // receive the new file name.
  for (Table* table : {&tables, &columns}) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(table->record_size()));
    for (std::int32_t number = 1; number <= table->RecordCount(); ++number) {
      table->ReadRecord(number, record);
      if (!SameName(ReadText(*table, 1, record), old_name)) continue;
      const std::vector<std::uint8_t> old_record = record;
      WriteText(*table, 1, record, new_name);
      if (table == &tables) WriteText(*table, kUserTablesFileColumn, record, new_file_name);
      table->ChangeRecord(number, record, old_record);
    }
  }
}

void SystemTables::ReplaceColumns(std::string_view table,
                                  const std::vector<RegisteredColumn>& columns) {
  Table& column_rows = OpenSystemTable(kSystemColumnsName);
  // All column rows of the table go first, then one row per column is appended in the order given,
  // which keeps each column listed once.
  RemoveRows(column_rows, table);
  for (const RegisteredColumn& column : columns) {
    std::vector<std::uint8_t> row = NewRow(column_rows);
    WriteText(column_rows, kUserColumnsTableColumn, row, table);
    WriteText(column_rows, kUserColumnsNameColumn, row, column.name);
    WriteText(column_rows, kUserColumnsTypeColumn, row, std::to_string(column.type_code));
    column_rows.AddRecord(row);
  }
}

}  // namespace db::engine
