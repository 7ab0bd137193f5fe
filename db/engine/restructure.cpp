#include "db/engine/restructure.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>

#include "db/code_pages.h"
#include "db/coding.h"
#include "db/engine/local_session.h"
#include "db/engine/system_tables.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "platform/file.h"

namespace db::engine {

namespace {

constexpr int kCancelAnswer = 1;

bool IsLarge(ColumnType type) {
  return type == ColumnType::kMemo || type == ColumnType::kBlob || type == ColumnType::kWideMemo;
}

bool SameSlotFormat(const ColumnDef& a, const ColumnDef& b) {
  const SlotFormat x = a.slot_format();
  const SlotFormat y = b.slot_format();
  return x.type == y.type && x.data_width == y.data_width && x.null_indicator == y.null_indicator &&
         x.level == y.level && x.time_precision == y.time_precision;
}

std::vector<std::uint8_t> Utf16Bytes(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

[[noreturn]] void RaiseMismatch(const ColumnDef& from, const ColumnDef& to) {
  ThrowEngineError(kErrTypeMismatch, ColumnTypeName(static_cast<int>(from.type())) + "->" +
                                         ColumnTypeName(static_cast<int>(to.type())));
}

// The value of a Memo or WideMemo column, or of any column shown as text.
std::u16string TextOf(Table& table, int column, std::span<const std::uint8_t> record) {
  const ColumnDef& def = *table.Column(column);
  if (def.type() == ColumnType::kMemo) {
    const std::vector<std::uint8_t> bytes = table.ReadLargeValue(column, record);
    return AnsiToUtf16(std::string(bytes.begin(), bytes.end()));
  }
  if (def.type() == ColumnType::kWideMemo) {
    return LoadUtf16(table.ReadLargeValue(column, record));
  }
  return ColumnText(def, record);
}

// Puts the value of old column `source` into new column `target`: the slot as it is when
// both store it alike, else the value converted, else its text converted. A value that
// fits in neither way is an error: nothing is dropped silently.
void CopyValue(Table& from, int source, std::span<const std::uint8_t> record, Table& to, int target,
               std::span<std::uint8_t> buffer, PendingValues& pending) {
  const ColumnDef& old_column = *from.Column(source);
  const ColumnDef& new_column = *to.Column(target);
  if (old_column.type() == ColumnType::kRelation || new_column.type() == ColumnType::kRelation) {
    return;  // the pairs live in the relation table, which stays as it is
  }
  if (IsLarge(new_column.type())) {
    if (old_column.type() == new_column.type()) {
      pending[target] = from.ReadLargeValue(source, record);
    } else if (new_column.type() == ColumnType::kBlob || old_column.type() == ColumnType::kBlob) {
      RaiseMismatch(old_column, new_column);
    } else if (new_column.type() == ColumnType::kMemo) {
      const std::string text = Utf16ToAnsi(TextOf(from, source, record));
      pending[target] = std::vector<std::uint8_t>(text.begin(), text.end());
    } else {
      pending[target] = Utf16Bytes(TextOf(from, source, record));
    }
    return;
  }
  if (old_column.type() == ColumnType::kBlob) RaiseMismatch(old_column, new_column);
  if (IsLarge(old_column.type())) {
    WriteColumnText(new_column, buffer, TextOf(from, source, record));
    return;
  }
  const auto old_slot = record.subspan(static_cast<std::size_t>(old_column.offset()),
                                       static_cast<std::size_t>(old_column.width()));
  if (SameSlotFormat(old_column, new_column)) {
    std::copy(old_slot.begin(), old_slot.end(), buffer.begin() + new_column.offset());
    return;
  }
  if (SlotIsNull(old_column.slot_format(), old_slot)) {
    // NULL stays NULL where the new column can hold it; elsewhere the column keeps the
    // value a new record starts with.
    const int level = to.level();
    if (new_column.accepts_null() || (TypeCanBeNull(new_column.type(), level) &&
                                      !TypeTakesNullIndicator(new_column.type(), level))) {
      WriteColumn(new_column, buffer, Value());
    }
    return;
  }
  try {
    WriteColumn(new_column, buffer, ReadColumn(old_column, record));
  } catch (const EngineError& error) {
    if (error.number() != kErrTypeMismatch) throw;
    WriteColumnText(new_column, buffer, ColumnText(old_column, record));
  }
}

// Holds a table lock for a scope.
class TableLock {
 public:
  TableLock(Table& table, bool write) : table_(table), write_(write) { table_.Lock(write_); }
  ~TableLock() {
    try {
      table_.Unlock(write_);
    } catch (const std::exception&) {
      // closing the table gives the lock back in any case
    }
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  Table& table_;
  bool write_;
};

// ---- Files of a table by name, as the swap moves them

// The file system's names of the files that belong to the table named table: its data,
// memo, blob and ".cin" files, its system index files of levels 1 to 3, and every file
// named table + "!" (index and full-text index files of levels 4 and 5). The data file
// comes last. Relation tables and lock files are not the table's own.
std::vector<std::string> FilesNamed(storage::FileSystem& file_system, const std::string& table) {
  static constexpr std::array<const char*, 15> kExtensions = {
      ".mmo", ".blb", ".cin", ".inr", ".id",  ".in1", ".in2", ".in3",
      ".in4", ".in5", ".in6", ".in7", ".in8", ".in9", ".dat"};
  std::vector<std::string> files;
  std::optional<std::string> data;
  storage::SearchRecord record;
  for (bool found = file_system.FindFirst("*", 0, record); found;
       found = file_system.FindNext(record)) {
    if ((record.attributes & storage::kAttrDirectory) != 0) continue;
    const std::string& name = record.name;
    if (name.size() <= table.size() ||
        !platform::FileNamesEqualIgnoringCase(name.substr(0, table.size()), table)) {
      continue;
    }
    const std::string rest = name.substr(table.size());
    if (platform::FileNamesEqualIgnoringCase(rest, kDataFileExtension)) {
      data = name;
      continue;
    }
    const bool own =
        rest[0] == '!' || (rest.size() == 4 && rest[0] == '.' && rest[1] == '$') ||
        std::any_of(kExtensions.begin(), kExtensions.end(), [&](const char* extension) {
          return platform::FileNamesEqualIgnoringCase(rest, extension);
        });
    if (own) files.push_back(name);
  }
  file_system.FindClose(record);
  if (data) files.push_back(*data);
  return files;
}

bool DataFileExists(storage::FileSystem& file_system, const std::string& table) {
  return file_system.FileExists(table + kDataFileExtension);
}

// Renames the files of table from to table to, the data file last. Raises 141 with the
// name of a file that cannot be renamed, after moving back the ones already moved.
void RenameFiles(storage::FileSystem& file_system, const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, std::string>> moved;
  for (const std::string& file : FilesNamed(file_system, from)) {
    const std::string renamed = to + file.substr(from.size());
    if (!file_system.RenameFile(file, renamed)) {
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        (void)file_system.RenameFile(it->second, it->first);
      }
      ThrowEngineError(kErrCannotCreateFile, renamed);
    }
    moved.emplace_back(file, renamed);
  }
}

// Deletes the files of table, the data file last; 155 with the first that stays.
void DeleteFiles(storage::FileSystem& file_system, const std::string& table) {
  for (const std::string& file : FilesNamed(file_system, table)) {
    if (!file_system.DeleteFile(file)) ThrowEngineError(kErrCannotDeleteFile, file);
  }
}

std::string BackupName(const std::string& table) { return "~" + table; }
std::string BuildName(const std::string& table) { return "~~" + table; }

// ---- Restructure steps

void RaiseSessionFailure(LocalSession& session, int result, const std::string& name) {
  const LastError& error = session.services().last_error();
  ThrowEngineError(-result, error.number() == -result ? error.argument() : name);
}

int OpenOrRaise(LocalSession& session, const std::string& name, const std::u16string& password,
                std::uint16_t flags) {
  const int relation = session.OpenTable(name, password, flags);
  if (relation < 0) RaiseSessionFailure(session, relation, name);
  return relation;
}

// The key and uniqueness of a used slot. The relation's list holds the key of a user index
// only when it was created in this session; after an open the index file's header has it.
std::pair<KeyDescription, bool> KeyOfSlot(Table& table, int slot) {
  const IndexDef& index = *table.Index(slot);
  if (!index.key.parts.empty() || index.key.is_expression()) return {index.key, index.unique};
  const storage::IndexDefinition& stored = table.index_file(slot).definition();
  KeyDescription key;
  key.expression = stored.expression;
  for (const storage::IndexKeyColumn& column : stored.columns) {
    key.parts.push_back({column.column, column.descending, column.width});
  }
  return {key, stored.unique};
}

bool IsPrefixableText(ColumnType type) {
  return type == ColumnType::kString || type == ColumnType::kWideString;
}

// The bytes a key part takes on its column in the new layout. A part's length counts the
// column's null-indicator byte, so a whole-column part is the column's width. A prefix of a
// text column keeps its length in characters (the byte length differs between String and
// WideString and with the null byte) unless the new column is shorter; every other part
// covers the whole new column, since only texts have prefix keys.
int CarriedPartLength(const KeyPart& part, const ColumnDef& old_column,
                      const ColumnDef& new_column) {
  if (part.length >= old_column.width() || !IsPrefixableText(old_column.type()) ||
      !IsPrefixableText(new_column.type())) {
    return new_column.width();
  }
  const int old_null = old_column.has_null_indicator() ? 1 : 0;
  const int chars = TextLengthFromDataWidth(old_column.type(), part.length - old_null);
  if (chars >= TextLengthFromDataWidth(new_column.type(), new_column.data_width())) {
    return new_column.width();
  }
  return DataWidth(new_column.type(), chars, new_column.level()) +
         (new_column.has_null_indicator() ? 1 : 0);
}

// The user indexes of the old table to create on the new one, on the new column numbers.
std::vector<IndexRequest> CarriedIndexes(Table& old_table, const ColumnDefs& new_columns,
                                         std::span<const int> source_columns,
                                         const RestructureRequest& request) {
  std::vector<IndexRequest> carried;
  for (int slot = 0; slot < old_table.indexes().capacity(); ++slot) {
    const IndexDef* index = old_table.Index(slot);
    if (index == nullptr || index->kind != IndexKind::kUser) continue;
    if (std::any_of(request.drop_indexes.begin(), request.drop_indexes.end(),
                    [&](const std::string& name) {
                      return platform::FileNamesEqualIgnoringCase(name, index->name);
                    })) {
      continue;
    }
    const auto [old_key, unique] = KeyOfSlot(old_table, slot);
    if (old_key.is_expression()) {
      carried.push_back({index->name, KeyDescriptionText(old_key, old_table.columns()), unique});
      continue;
    }
    KeyDescription key;
    bool complete = !old_key.parts.empty();
    for (const KeyPart& part : old_key.parts) {
      const auto found = std::find(source_columns.begin(), source_columns.end(), part.column);
      if (found == source_columns.end()) {
        complete = false;
        break;
      }
      const int column = static_cast<int>(found - source_columns.begin()) + 1;
      key.parts.push_back(
          {column, part.descending,
           CarriedPartLength(part, *old_table.Column(part.column), *new_columns.column(column))});
    }
    if (!complete) continue;
    carried.push_back(
        {index->name, KeyDescriptionText(key, new_columns, {.always_length = true}), unique});
  }
  for (const IndexRequest& added : request.add_indexes) carried.push_back(added);
  return carried;
}

}  // namespace

std::vector<int> MatchColumnsByName(const ColumnDefs& old_columns,
                                    const std::vector<NewColumn>& new_columns,
                                    const Collation* collation) {
  std::vector<int> sources;
  for (const NewColumn& column : new_columns) {
    sources.push_back(old_columns.ColumnNumber(column.name, false, collation));
  }
  return sources;
}

CopyResult CopyRecords(Table& from, Table& to, std::span<const int> source_columns,
                       const CopyProgress& progress) {
  if (static_cast<int>(source_columns.size()) != to.ColumnCount()) {
    ThrowEngineError(kErrColumnCountMismatch, to.name());
  }
  for (int source : source_columns) {
    if (source < 0 || source > from.ColumnCount()) {
      ThrowEngineError(kErrDataFieldNotFound, from.name() + "." + std::to_string(source));
    }
  }
  CopyResult result;
  const std::int32_t total = from.RecordCount();
  const auto cancelled = [&](std::int32_t visited) {
    return progress && progress(visited, total) == kCancelAnswer;
  };
  if (cancelled(0)) {
    result.cancelled = true;
    return result;
  }
  TableLock read_lock(from, false);
  TableLock write_lock(to, true);
  const std::int32_t step = std::max<std::int32_t>(1, total / 100);
  const int record_id = to.record_id_column();
  const int record_id_source = record_id > 0 ? source_columns[record_id - 1] : 0;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(from.record_size()));
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(to.record_size()));
  for (std::int32_t number = 1; number <= total; ++number) {
    from.ReadRecord(number, record);
    std::fill(buffer.begin(), buffer.end(), 0);
    // The old RecordId goes in before the record is initialised, so that the AutoInc
    // counter moves past it instead of handing it out again later.
    if (record_id_source > 0) {
      PendingValues ignored;
      CopyValue(from, record_id_source, record, to, record_id, buffer, ignored);
    }
    to.InitRecord(buffer);
    PendingValues pending;
    for (int target = 1; target <= to.ColumnCount(); ++target) {
      const int source = source_columns[target - 1];
      if (source > 0) CopyValue(from, source, record, to, target, buffer, pending);
    }
    to.AddRecord(buffer, pending);
    ++result.copied;
    if (number % step == 0 && number != total && cancelled(number)) {
      result.cancelled = true;
      return result;
    }
  }
  // Values the old table handed out and gave up on (deleted records) stay used.
  if (record_id > 0 && from.record_id_column() > 0 && from.next_autoinc() > to.next_autoinc()) {
    const ColumnDef& column = *to.Column(record_id);
    std::fill(buffer.begin(), buffer.end(), 0);
    WriteColumn(column, buffer, Value::Integer(from.next_autoinc() - 1));
    to.InitRecord(buffer);
  }
  if (cancelled(total)) result.cancelled = true;
  return result;
}

bool RecoverRestructure(storage::FileSystem& file_system, const std::string& name) {
  const std::string backup = BackupName(name);
  const std::string build = BuildName(name);
  const bool table = DataFileExists(file_system, name);
  const bool old_moved = DataFileExists(file_system, backup);
  if (!old_moved) {
    const bool left =
        !FilesNamed(file_system, build).empty() || !FilesNamed(file_system, backup).empty();
    if (!left) return false;
    if (!table) ThrowEngineError(kErrTableNotFound, name);
    RenameFiles(file_system, backup, name);  // what step 2 had moved already
    DeleteFiles(file_system, build);
    return true;
  }
  if (!table) RenameFiles(file_system, DataFileExists(file_system, build) ? build : backup, name);
  DeleteFiles(file_system, backup);
  DeleteFiles(file_system, build);
  return true;
}

RestructureResult RestructureTable(LocalSession& session, int relation,
                                   const RestructureRequest& request,
                                   const CopyProgress& progress) {
  MutexLock lock(session.mutex());
  Table* table = session.TableAt(relation);
  if (table == nullptr) ThrowEngineError(kErrInvalidTableName, std::to_string(relation));
  const std::string name = table->name();
  const std::string file_name = table->file_name();
  if (file_name.find_first_of("/\\") != std::string::npos) {
    ThrowEngineError(kErrInvalidTableName, file_name);  // only tables of the database itself
  }
  const std::uint16_t needed = kAccessAdd | kAccessChange | kAccessCreateIndex;
  const std::uint16_t former_flags = table->access_flags();
  if ((former_flags & needed) != needed) ThrowEngineError(kErrNoWritePermission, name);
  if (session.services().transaction_state() != TransactionState::kNone) {
    ThrowEngineError(kErrTransactionRunning, name);
  }
  if (kLastRelation - kFirstRelation + 1 - static_cast<int>(session.relation_count()) < 2) {
    ThrowEngineError(kErrTooManyTables);
  }

  // Everything that can be checked without touching a file comes first.
  TableDefinition definition = request.definition;
  if (definition.level == 0) definition.level = table->level();
  if (definition.password.empty()) definition.password = request.password;
  if (definition.columns.empty()) ThrowEngineError(kErrNotSupportedAtLevel, name);
  ColumnDefs new_columns(definition.level < 1 || definition.level > 5 ? 5 : definition.level);
  for (const NewColumn& column : definition.columns) {
    try {
      new_columns.Add(column);
    } catch (const EngineError& error) {
      ThrowEngineError(error.number(), column.name);
    }
  }
  std::vector<int> sources = request.source_columns.empty()
                                 ? MatchColumnsByName(table->columns(), definition.columns,
                                                      &session.services().collation())
                                 : request.source_columns;
  if (sources.size() != definition.columns.size()) {
    ThrowEngineError(kErrColumnCountMismatch, name);
  }
  for (int source : sources) {
    if (source < 0 || source > table->ColumnCount()) {
      ThrowEngineError(kErrDataFieldNotFound, name + "." + std::to_string(source));
    }
  }
  const std::vector<IndexRequest> indexes = CarriedIndexes(*table, new_columns, sources, request);
  if (table->level() < 4) {
    for (int slot = 0; slot < table->indexes().capacity(); ++slot) {
      const IndexDef* index = table->Index(slot);
      if (index != nullptr && index->kind == IndexKind::kUser) {
        ThrowEngineError(kErrNotSupportedAtLevel, index->name);
      }
    }
  }

  storage::FileSystem& file_system = *session.services().database_file_system();
  const std::string build = BuildName(name);
  const std::string backup = BackupName(name);
  if (const int closed = session.CloseTable(relation); closed < 0) {
    RaiseSessionFailure(session, closed, name);
  }
  const auto reopen = [&] { return OpenOrRaise(session, name, request.password, former_flags); };

  RestructureResult result;
  int old_relation = 0;
  int new_relation = 0;
  try {
    (void)RecoverRestructure(file_system, name);
    old_relation = OpenOrRaise(session, name, request.password, kAccessDefault | kAccessExclusive);
    if (const int created = session.CreateTable(build, definition); created < 0) {
      RaiseSessionFailure(session, created, build);
    }
    new_relation =
        OpenOrRaise(session, build, definition.password, kAccessDefault | kAccessExclusive);
    Table& new_table = *session.TableAt(new_relation);
    for (const IndexRequest& index : indexes) new_table.CreateIndex(index);
    const CopyResult copy =
        CopyRecords(*session.TableAt(old_relation), new_table, sources, progress);
    if (copy.cancelled) {
      result.cancelled = true;
    } else {
      result.copied = copy.copied;
    }
    (void)session.CloseTable(new_relation);
    new_relation = 0;
    (void)session.CloseTable(old_relation);
    old_relation = 0;
    if (result.cancelled) {
      DeleteFiles(file_system, build);
    } else {
      RenameFiles(file_system, name, backup);
      try {
        RenameFiles(file_system, build, name);
      } catch (const EngineError&) {
        RenameFiles(file_system, backup, name);
        throw;
      }
      DeleteFiles(file_system, backup);
    }
  } catch (const EngineError&) {
    if (new_relation != 0) (void)session.CloseTable(new_relation);
    if (old_relation != 0) (void)session.CloseTable(old_relation);
    try {
      if (!DataFileExists(file_system, backup)) DeleteFiles(file_system, build);
      (void)RecoverRestructure(file_system, name);
      (void)reopen();
    } catch (const EngineError&) {
      // The error that ended the restructure is the one to report.
    }
    throw;
  }
  if (!result.cancelled && session.has_system_tables()) {
    SystemTables(session).ReplaceColumns(name, RegisteredColumnsOf(definition.columns));
  }
  result.relation = reopen();
  return result;
}

}  // namespace db::engine
