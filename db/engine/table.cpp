#include "db/engine/table.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <optional>
#include <utility>

#include "db/coding.h"
#include "db/engine/table_expressions.h"
#include "db/engine/table_internal.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "db/time_stamp.h"

namespace db::engine {
namespace {

std::string ColumnListOf(const std::vector<std::string>& kept) {
  std::string text;
  for (const std::string& name : kept) {
    if (!text.empty()) text += ",";
    text += name;
  }
  return text;
}

// The AutoInc indication a data file holds, as a key description text; empty when none.
std::string IndicationOf(const storage::DataFile1& data) {
  if (data.level() >= 5) return data.indication_text();
  std::array<std::uint8_t, 1280> stored{};
  data.GetIndication(stored);
  std::string text;
  constexpr std::size_t kEntrySize = 5;
  for (std::size_t at = 0; at < kMaxIndicationParts * kEntrySize; at += kEntrySize) {
    const int number = LoadU16(&stored[at]);
    const storage::DataFileColumn* column = data.GetColumn(number);
    if (number == 0 || column == nullptr) break;
    if (!text.empty()) text += ", ";
    text += "$" + column->name;
  }
  return text;
}

// The column definitions a data file describes.
ColumnDefs ColumnsOf(const storage::DataFile1& data) {
  ColumnDefs columns(data.level());
  for (int i = 1; i <= data.GetStoredColumnCount(); ++i) {
    const storage::DataFileColumn* stored = data.GetColumn(i);
    NewColumn column;
    column.name = stored->name;
    column.type_code = static_cast<int>(stored->type);
    column.size = stored->precision;
    column.flags = stored->flags & ~kColumnNullIndicator;
    if (stored->type == ColumnType::kRecordId) {
      column.type_text = IndicationOf(data);
      column.size = column.type_text.empty() ? -1 : 1;
    }
    if (stored->type == ColumnType::kChar) column.size = 1;
    if (!IsLargeType(stored->type)) column.expression = stored->expression;
    if (stored->type == ColumnType::kEnum) {
      for (const std::string& value : stored->enum_values) {
        if (!column.type_text.empty()) column.type_text += ",";
        column.type_text += value;
      }
    } else if (stored->type == ColumnType::kLink || stored->type == ColumnType::kRelation) {
      column.type_text = stored->linked_table;
    }
    columns.Add(column);
    if (columns.column(i)->offset() != stored->offset ||
        columns.column(i)->width() != stored->slot_width) {
      ThrowEngineError(kErrCorruptHeader, data.file_name());
    }
  }
  return columns;
}

struct Definition {
  std::string name;
  ColumnDefs columns;
};

Definition ReadDefinition(storage::FileSystem& file_system, const std::string& file_name,
                          const std::u16string& password) {
  storage::DataFile1 data(file_system, file_name, 1);
  data.Open(true, false, password);
  Definition definition{TableNameFromFileName(file_name), ColumnsOf(data)};
  data.Close();
  return definition;
}

storage::IndexDefinition StorageDefinition(const IndexDef& index, const ColumnDefs& columns) {
  storage::IndexDefinition definition;
  definition.unique = index.unique;
  if (index.key.is_expression()) {
    definition.expression = index.key.expression;
    definition.expression_type = static_cast<std::uint8_t>(index.key.expression_type);
    definition.expression_width = index.key.expression_width;
  }
  for (const KeyPart& part : index.key.parts) {
    definition.columns.push_back({part.column, part.descending, part.length,
                                  static_cast<std::uint8_t>(columns.column(part.column)->type())});
  }
  return definition;
}

KeyDescription KeyOfStored(const storage::IndexDefinition& definition) {
  KeyDescription key;
  if (definition.is_expression()) {
    key.expression = definition.expression;
    key.expression_type = static_cast<ColumnType>(definition.expression_type);
    key.expression_width = definition.expression_width;
    return key;
  }
  for (const storage::IndexKeyColumn& column : definition.columns) {
    key.parts.push_back({column.column, column.descending, column.width});
  }
  return key;
}

}  // namespace

// Chains written for one add or change, freed again when it fails.
struct Table::WrittenValues {
  std::vector<std::pair<int, std::int32_t>> chains;
};

// ---------------------------------------------------------------------------------------
// Create, open, close

void Table::Create(storage::FileSystem& file_system, const std::string& file_name,
                   const TableDefinition& definition) {
  // Expressions and the AutoInc indication must compile before any file exists.
  ColumnDefs defs(definition.level);
  for (const NewColumn& column : definition.columns) defs.Add(column);
  std::string indication;
  if (defs.record_id_column() > 0) {
    indication = definition.columns[defs.record_id_column() - 1].type_text;
    CompileIndication(indication, defs);
  }
  const Collation collation;
  TableExpressions::Compile(defs, definition.checks, collation);
  {
    storage::DataFile1 data(file_system, file_name, 1, definition.level);
    for (const NewColumn& column : definition.columns) {
      const int result = data.AddColumn(column.name, column.type_code, column.expression,
                                        column.type_text, column.flags, column.size);
      if (result < 0) ThrowEngineError(-result, column.name);
    }
    for (const CheckDef& check : definition.checks) data.AddConstraint(check.name, check.condition);
    if (const std::optional<KeyDescription> key = CompileIndication(indication, defs)) {
      if (definition.level >= 5) {
        data.SetIndicationText(indication);
      } else {
        data.SetIndication(EncodeIndication(*key, defs));
      }
    }
    std::vector<storage::DataFileCandidateKey> keys;
    for (const CandidateKeyDef& key : definition.candidate_keys) {
      keys.push_back({key.kind, key.name, ColumnListOf(key.columns)});
    }
    std::vector<storage::DataFileForeignKey> foreign;
    for (const ForeignKeyDef& key : definition.foreign_keys) {
      foreign.push_back({key.name, key.parent_table, ColumnListOf(key.parent_columns),
                         ColumnListOf(key.child_columns), key.update_action, key.delete_action});
    }
    const int result = data.Create(storage::EncryptionKind::kNone, definition.password,
                                   std::move(keys), std::move(foreign));
    if (result < 0) ThrowEngineError(-result, file_name);
    data.Close();
  }
  TableOptions options;
  options.password = definition.password;
  options.access_flags = kAccessDefault | kAccessExclusive;
  Table table(file_system, file_name, options);
  table.OpenFiles(true);
  table.Close();
}

Table::Table(storage::FileSystem& file_system, std::string file_name, TableOptions options,
             TableHooks hooks)
    : Table(file_system, std::move(file_name), std::move(options), std::move(hooks), 0) {}

Table::Table(storage::FileSystem& file_system, std::string file_name, TableOptions options,
             TableHooks hooks, int)
    : Relation(TableNameFromFileName(file_name),
               ReadDefinition(file_system, file_name, options.password).columns),
      file_system_(file_system),
      file_name_(std::move(file_name)),
      options_(std::move(options)),
      hooks_(std::move(hooks)) {
  set_access_flags(options_.access_flags);
}

Table::~Table() {
  try {
    Close();
  } catch (const std::exception&) {
    // Closing gives every lock back in any case.
  }
}

void Table::Open() {
  if (is_open()) return;
  try {
    OpenFiles(false);
    RollbackFoundLog();
  } catch (...) {
    CloseFiles();
    throw;
  }
}

void Table::OpenFiles(bool create_indexes) {
  const std::uint16_t flags = options_.access_flags;
  if (options_.lock_files.file_system != nullptr &&
      (flags & (kAccessExclusive | kAccessReadOnlyNoLock)) == 0) {
    lock_file_ = std::make_unique<storage::LockFile>(
        *options_.lock_files.file_system, options_.connection_id, options_.connection_name);
    lock_file_->Attach(options_.lock_files.base, storage::LockFileNaming::kStandard);
  }
  data_ = std::make_unique<storage::DataFile1>(file_system_, file_name_, options_.connection_id);
  Lock(false);
  try {
    data_->Open((flags & kAccessReadOnlyNoLock) != 0, (flags & kAccessExclusive) != 0,
                options_.password);
    collation_.UseDriver(file_system_.GetRootDir(), data_->language_driver());
    if (data_->needs_memo_file()) {
      memo_ = std::make_unique<storage::MemoFile>(file_system_, options_.connection_id, level(),
                                                  data_->encryption());
      const std::string name = TableNameFromFileName(file_name_) + ".mmo";
      try {
        if (create_indexes) {
          memo_->Create(name);
        } else {
          memo_->Open(name, false, (flags & kAccessExclusive) != 0);
        }
      } catch (const EngineError&) {
        memo_.reset();
        if (!options_.tolerant) ThrowEngineError(kErrOpenMemoFile, name);
      }
    }
    if (data_->needs_blob_file()) {
      blob_ = std::make_unique<storage::BlobFile>(file_system_, options_.connection_id, level(),
                                                  data_->encryption());
      const std::string name = TableNameFromFileName(file_name_) + ".blb";
      try {
        if (create_indexes) {
          blob_->Create(name);
        } else {
          blob_->Open(name, false, (flags & kAccessExclusive) != 0);
        }
      } catch (const EngineError&) {
        blob_.reset();
        if (!options_.tolerant) ThrowEngineError(kErrOpenBlobFile, name);
      }
    }
    for (const storage::DataFileConstraint& constraint : data_->constraints()) {
      checks_.push_back({constraint.name, constraint.expression});
    }
    for (const storage::DataFileForeignKey& key : data_->foreign_keys()) {
      foreign_keys_.push_back({key.name, KeepColumnList(key.child_columns), key.parent_table,
                               KeepColumnList(key.parent_columns), key.update_action,
                               key.delete_action});
    }
    AssignIndexSlots();
    expressions_ = TableExpressions::Compile(columns(), checks_, collation_);
    // A record about to be stored has its new memo and blob values still on the side.
    expressions_->SetLargeValueReader([this](int column, std::span<const std::uint8_t> record) {
      if (storing_values_ != nullptr) {
        const auto found = storing_values_->find(column);
        if (found != storing_values_->end()) return found->second;
      }
      return ReadLargeValue(column, record);
    });
    for (int slot = 0; slot < static_cast<int>(slots_.size()); ++slot) {
      if (slots_[slot] == nullptr) continue;
      const IndexDef* index = indexes().at(slot);
      OpenIndex(slot, create_indexes && index->kind != IndexKind::kUser &&
                          index->kind != IndexKind::kTemporary);
    }
  } catch (...) {
    Unlock(false);
    throw;
  }
  Unlock(false);
  CheckInvariants();
}

void Table::AssignIndexSlots() {
  IndexSlots& slots = mutable_indexes();
  const ColumnDefs& defs = columns();
  int unique_ordinal = 0;
  bool primary_on_record_id = false;
  for (const storage::DataFileCandidateKey& key : data_->candidate_keys()) {
    IndexDef index;
    if (key.kind == CandidateKeyKind::kPrimary) {
      index.name = key.name.empty() ? std::string(kPrimaryKeyIndexName) : key.name;
    } else {
      index.name = key.name.empty() ? UniqueKeyIndexName(unique_ordinal++) : key.name;
    }
    index.kind = IndexKind::kIntegrity;
    index.unique = true;
    index.key = ParseKeyDescription(key.columns, defs);
    if (key.kind == CandidateKeyKind::kPrimary && index.key.parts.size() == 1 &&
        index.key.parts[0].column == defs.record_id_column()) {
      primary_on_record_id = true;
    }
    slots.Add(index);
  }
  if (defs.record_id_column() > 0 && !primary_on_record_id) {
    IndexDef index;
    index.name = SystemIndexName(IndexKind::kRecordId, name(), level());
    index.kind = IndexKind::kRecordId;
    index.key.parts.push_back({defs.record_id_column(), false, 4});
    slots.Add(index);
  }
  const auto* record_id =
      dynamic_cast<const RecordIdColumnDef*>(defs.column(defs.record_id_column()));
  if (record_id != nullptr && !record_id->indication().empty()) {
    IndexDef index;
    index.name = SystemIndexName(IndexKind::kIndication, name(), level());
    index.kind = IndexKind::kIndication;
    index.key = *CompileIndication(record_id->indication(), defs);
    index.unique = (record_id->flags() & kColumnUniqueIndication) != 0;
    slots.Add(index);
  }
  int link_number = 0;
  for (int i = 1; i <= defs.count(); ++i) {
    const ColumnDef* column = defs.column(i);
    if (column->type() != ColumnType::kLink || (column->flags() & kColumnNoLinkIndex) != 0) {
      continue;
    }
    IndexDef index;
    index.name = SystemIndexName(IndexKind::kLink, name(), level(), ++link_number);
    index.kind = IndexKind::kLink;
    index.key.parts.push_back({i, false, 4});
    slots.Add(index);
  }
  for (const ForeignKeyDef& key : foreign_keys_) {
    IndexDef index;
    index.name = ForeignKeyIndexName(key.name);
    index.kind = IndexKind::kIntegrity;
    index.key = ParseKeyDescription(ColumnListText(key.child_columns), defs);
    slots.Add(index);
  }
  for (const std::string& stored : data_->index_names()) {
    IndexDef index;
    index.name = stored;
    index.kind = IndexKindOfName(stored, level());
    if (index.kind != IndexKind::kTemporary) index.kind = IndexKind::kUser;
    slots.Add(index);  // the key is read from the index file
  }
  slots_.resize(static_cast<std::size_t>(slots.capacity()));
  for (int slot = 0; slot < slots.capacity(); ++slot) {
    if (slots.at(slot) != nullptr) slots_[slot] = std::make_unique<IndexSlot>();
  }
}

void Table::OpenIndex(int slot, bool create) {
  IndexSlot& entry = *slots_[slot];
  entry.definition = *indexes().at(slot);
  if (entry.definition.key.is_expression()) expressions_->PrepareKey(entry.definition.key);
  entry.comparator = std::make_unique<SlotComparator>(entry.definition.key, columns(), collation_);
  entry.file = std::make_unique<storage::IndexFile>(
      file_system_, IndexFileName(name(), entry.definition.name, level()), level(),
      options_.connection_id, *entry.comparator);
  if (create) {
    entry.file->Create(StorageDefinition(entry.definition, columns()), data_->capacity());
    // A new file is held exclusively; it is opened again as every other index file is,
    // so that other sessions can open the table.
    if (entry.file->Flush() < 0) ThrowEngineError(kErrWriteIndex, entry.definition.name);
  }
  if (entry.file->Open(false, (options_.access_flags & kAccessExclusive) != 0) < 0) {
    ThrowEngineError(kErrIndexCorrupt, entry.definition.name);
  }
  if (entry.definition.key.parts.empty() && !entry.definition.key.is_expression()) {
    entry.definition.key = KeyOfStored(entry.file->definition());
    entry.definition.unique = entry.file->definition().unique;
    if (entry.definition.key.is_expression()) expressions_->PrepareKey(entry.definition.key);
    entry.comparator->Refresh();
    // The relation's description of the index is the one callers read.
    mutable_indexes().Replace(slot, entry.definition);
  }
}

void Table::Close() {
  if (!is_open()) {
    CloseFiles();
    return;
  }
  if (in_transaction_) Rollback();
  Flush();
  RemoveIdleLog();
  CloseFiles();
}

void Table::RemoveIdleLog() {
  if (redo_ == nullptr || in_transaction_) return;
  redo_->Remove();
  redo_.reset();
}

void Table::CloseFiles() {
  for (auto& slot : slots_) {
    if (slot != nullptr && slot->file != nullptr) slot->file->Close();
  }
  slots_.clear();
  for (int slot = 0; slot < mutable_indexes().capacity(); ++slot) {
    if (mutable_indexes().at(slot) != nullptr) mutable_indexes().Remove(slot);
  }
  if (memo_ != nullptr) memo_->Close();
  if (blob_ != nullptr) blob_->Close();
  memo_.reset();
  blob_.reset();
  if (data_ != nullptr) data_->Close();
  data_.reset();
  checks_.clear();
  foreign_keys_.clear();
  expressions_.reset();
  redo_.reset();
  std::lock_guard guard(mutex_);
  if (lock_file_ != nullptr) lock_file_->Detach();
  lock_file_.reset();
  level_ = file_level_ = LockLevel::kNone;
  read_locks_ = write_locks_ = record_locks_ = 0;
  locked_record_ = 0;
}

void Table::Raise(int number, std::string argument) const {
  ThrowEngineError(number, std::move(argument));
}

// ---------------------------------------------------------------------------------------
// Records

std::int32_t Table::RecordCount() const { return data_ ? data_->GetRecordCount() : 0; }
int Table::record_size() const { return columns().record_size(); }
std::int32_t Table::next_autoinc() const { return data_->GetNextAutoInc(); }

void Table::ReadRecord(std::int32_t record, std::span<std::uint8_t> buffer) {
  if (buffer.size() < static_cast<std::size_t>(record_size())) Raise(kErrRecordNotFound, name());
  const std::int32_t result = data_->ReadRecord(record, buffer);
  if (result < 0) Raise(-result, name());
}

std::vector<std::uint8_t> Table::BuildKey(int slot, std::span<const std::uint8_t> buffer) {
  const KeyDescription& key = slots_.at(slot)->definition.key;
  if (key.is_expression()) {
    if (expressions_ == nullptr) Raise(kErrInvalidIndexSpec, slots_.at(slot)->definition.name);
    return expressions_->BuildKey(key, buffer);
  }
  return BuildRecordKey(key, columns(), buffer);
}

std::vector<std::uint8_t> Table::EntryKey(int slot, std::span<const std::uint8_t> buffer,
                                          std::int32_t record) {
  std::vector<std::uint8_t> key(kIndexEntryRecordSize);
  WriteReference(key, record);
  const std::vector<std::uint8_t> columns_part = BuildKey(slot, buffer);
  key.insert(key.end(), columns_part.begin(), columns_part.end());
  return key;
}

std::vector<int> Table::UsedSlots() const {
  std::vector<int> used;
  for (int slot = 0; slot < static_cast<int>(slots_.size()); ++slot) {
    if (slots_[slot] != nullptr) used.push_back(slot);
  }
  return used;
}

storage::IndexFile& Table::IndexAt(int slot) { return *slots_.at(slot)->file; }

int Table::CompareIndexEntries(int slot, std::span<const std::uint8_t> a,
                               std::span<const std::uint8_t> b) const {
  const auto length = std::min(a.size(), b.size()) - kIndexEntryRecordSize;
  return slots_.at(slot)->comparator->CompareColumns(
      a.data() + kIndexEntryRecordSize, b.data() + kIndexEntryRecordSize, static_cast<int>(length));
}

void Table::InitRecord(std::span<std::uint8_t> buffer) {
  for (int i = 1; i <= ColumnCount(); ++i) {
    const ColumnDef& column = *Column(i);
    auto slot = buffer.subspan(column.offset(), column.width());
    if (!column.accepts_null()) {
      if (column.type() == ColumnType::kDate) {
        WriteReference(slot, kFirstPackedDate);
      } else if (column.type() == ColumnType::kTimeStamp) {
        WriteReference(slot, kFirstPackedDate);
        WriteReference(slot.subspan(4), 0);
      }
    }
    if (column.has_null_indicator()) slot[slot.size() - 1] = 1;
  }
  if (expressions_ != nullptr) expressions_->InitRecord(buffer);
  if (record_id_column() == 0) return;
  Lock(true);
  try {
    const ColumnDef& column = *Column(record_id_column());
    auto slot = buffer.subspan(column.offset(), 4);
    std::int32_t value = ReadReference(slot);
    const std::int32_t counter = data_->GetNextAutoInc();
    if (value < counter) {
      value = counter;
      WriteReference(slot, value);
    }
    data_->SetNextAutoInc(value + 1);
  } catch (...) {
    Unlock(true);
    throw;
  }
  Unlock(true);
}

void Table::CancelNewRecord(std::span<const std::uint8_t> buffer) {
  if (record_id_column() == 0) return;
  const std::int32_t value = ReadReference(buffer.subspan(Column(record_id_column())->offset()));
  Lock(true);
  if (data_->GetNextAutoInc() == value + 1) data_->SetNextAutoInc(value);
  Unlock(true);
}

void Table::CheckUnique(std::span<const std::uint8_t> buffer, std::int32_t record) {
  for (int slot : UsedSlots()) {
    IndexSlot& entry = *slots_[slot];
    if (!entry.file->IsOpen()) Raise(kErrIndexCorrupt, entry.definition.name);
    if (!entry.definition.unique) continue;
    std::vector<std::uint8_t> key = EntryKey(slot, buffer, 0);
    std::vector<std::uint8_t> found(key.size());
    const int result = entry.file->FindAtLeast(key, found);
    if (result < 0) Raise(-result, entry.definition.name);
    if (result != 0) continue;
    const auto length = key.size() - kIndexEntryRecordSize;
    if (entry.comparator->CompareColumns(key.data() + kIndexEntryRecordSize,
                                         found.data() + kIndexEntryRecordSize,
                                         static_cast<int>(length)) == 0 &&
        ReadReference(found) != record) {
      Raise(kErrNotUnique, KeyDescriptionText(entry.definition.key, columns()));
    }
  }
}

void Table::CheckIntegrity(std::span<const std::uint8_t> buffer, std::int32_t record) {
  CheckUnique(buffer, record);
  for (const CheckDef& check : checks_) {
    if (!hooks_.evaluate_check) Raise(kErrText, "No condition compiler for " + check.condition);
    if (!hooks_.evaluate_check(*this, check, buffer)) {
      Raise(kErrConstraintViolated, check.condition);
    }
  }
  for (const ForeignKeyDef& key : foreign_keys_) {
    if (!hooks_.parent_exists) Raise(kErrParentTableNotFound, key.parent_table);
    if (!hooks_.parent_exists(*this, key, buffer)) Raise(kErrNoParentRow, key.name);
  }
}

void Table::InsertKeys(std::span<const std::uint8_t> buffer, std::int32_t record,
                       const std::vector<int>& slots) {
  std::vector<int> done;
  for (int slot : slots) {
    const int result = IndexAt(slot).Insert(EntryKey(slot, buffer, record));
    if (result < 0) {
      for (int undo : done) IndexAt(undo).Delete(EntryKey(undo, buffer, record));
      Raise(kErrIndexInsert, slots_[slot]->definition.name);
    }
    done.push_back(slot);
  }
}

void Table::RemoveKeys(std::span<const std::uint8_t> buffer, std::int32_t record,
                       const std::vector<int>& slots) {
  for (int slot : slots) {
    if (IndexAt(slot).Delete(EntryKey(slot, buffer, record)) < 0) {
      Raise(kErrIndexDelete, slots_[slot]->definition.name);
    }
  }
}

std::vector<std::pair<int, std::int32_t>> Table::LargeReferences(
    std::span<const std::uint8_t> buffer) const {
  std::vector<std::pair<int, std::int32_t>> references;
  for (int i = 1; i <= ColumnCount(); ++i) {
    const ColumnDef& column = *Column(i);
    if (!IsLargeType(column.type())) continue;
    const std::int32_t reference = ReadReference(buffer.subspan(column.offset(), 4));
    if (reference > 0) references.emplace_back(i, reference);
  }
  return references;
}

void Table::FreeValues(const std::vector<std::pair<int, std::int32_t>>& references) {
  for (const auto& [column, reference] : references) {
    try {
      if (Column(column)->type() == ColumnType::kMemo) {
        if (memo_ != nullptr) memo_->FreeChain(reference);
      } else if (blob_ != nullptr) {
        blob_->FreeChain(reference);
      }
    } catch (const EngineError& error) {
      if (error.number() != kErrMemoFileDamaged && error.number() != kErrBlobFileDamaged) throw;
    }
  }
}

void Table::WritePending(std::span<std::uint8_t> buffer, const PendingValues& pending,
                         WrittenValues& written) {
  for (const auto& [column_number, bytes] : pending) {
    const ColumnDef* column = Column(column_number);
    if (column == nullptr || !IsLargeType(column->type())) {
      Raise(kErrBlobFieldExpected, std::to_string(column_number));
    }
    std::int32_t reference = 0;
    if (column->type() == ColumnType::kMemo) {
      if (memo_ == nullptr) Raise(kErrOpenMemoFile, name());
      reference = memo_->WriteMemo(
          0, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } else {
      if (blob_ == nullptr) Raise(kErrOpenBlobFile, name());
      reference = blob_->WriteBlob(0, bytes);
    }
    if (reference > 0) written.chains.emplace_back(column_number, reference);
    WriteReference(buffer.subspan(column->offset(), 4), reference);
  }
}

std::vector<std::uint8_t> Table::ReadLargeValue(int column_number,
                                                std::span<const std::uint8_t> buffer) {
  const ColumnDef* column = Column(column_number);
  if (column == nullptr || !IsLargeType(column->type())) {
    Raise(kErrBlobFieldExpected, std::to_string(column_number));
  }
  const std::int32_t reference = ReadReference(buffer.subspan(column->offset(), 4));
  if (column->type() == ColumnType::kMemo) {
    if (memo_ == nullptr) Raise(kErrOpenMemoFile, name());
    const std::string text = memo_->ReadMemo(reference);
    return {text.begin(), text.end()};
  }
  if (blob_ == nullptr) Raise(kErrOpenBlobFile, name());
  return blob_->ReadBlob(reference);
}

std::vector<storage::RedoColumnText> Table::LargeTexts(std::span<const std::uint8_t> buffer) {
  std::vector<storage::RedoColumnText> texts;
  for (int i = 1; i <= ColumnCount(); ++i) {
    if (!IsLargeType(Column(i)->type())) continue;
    const std::vector<std::uint8_t> bytes = ReadLargeValue(i, buffer);
    storage::RedoColumnText text;
    text.column = i;
    text.ansi.assign(bytes.begin(), bytes.end());
    texts.push_back(std::move(text));
  }
  return texts;
}

std::int32_t Table::AddRecord(std::span<std::uint8_t> buffer) { return AddRecord(buffer, {}); }

std::int32_t Table::AddRecord(std::span<std::uint8_t> buffer, const PendingValues& pending) {
  if ((access_flags() & kAccessAdd) == 0) Raise(kErrNoWritePermission, file_name_);
  Lock(true);
  WrittenValues written;
  std::int32_t result = 0;
  std::vector<int> slots;
  try {
    const std::int32_t count = data_->GetRecordCount();
    if (count >= data_->capacity()) Raise(kErrCapacityReached, file_name_);
    {
      const StoringValues storing(*this, pending);
      if (!integrity_suspended_ && expressions_ != nullptr)
        expressions_->ComputeOnStore(buffer, true);
      if (!integrity_suspended_) CheckIntegrity(buffer, count + 1);
    }
    WritePending(buffer, pending, written);
    slots = UsedSlots();
    InsertKeys(buffer, count + 1, slots);
    const std::int32_t appended = data_->AppendRecord(buffer);
    if (appended < 0) {
      RemoveKeys(buffer, count + 1, slots);
      Raise(-appended, file_name_);
    }
    result = appended;
    if (redo_ != nullptr) {
      redo_->LogAppended(result);
      // The data file's header counts the new record only once a flush has written it, and
      // a flush writes the log out first and the header last: until then the record is in
      // the cache alone and may wait there with its entry, unless it wrote memo or blob
      // values, whose files have no header of that kind.
      held_append_bytes_ += record_size();
      if (!written.chains.empty() || held_append_bytes_ >= kHeldAppendLimit) {
        logged_since_flush_ = true;
      }
    }
  } catch (...) {
    try {
      // An append whose entry could not be logged is taken back.
      if (result > 0) {
        RemoveKeys(buffer, result, slots);
        data_->RemoveLastRecord();
      }
    } catch (const EngineError&) {
      // the original error is the one to report
    }
    frees_after_flush_.insert(frees_after_flush_.end(), written.chains.begin(),
                              written.chains.end());
    Unlock(true);
    throw;
  }
  Unlock(true);
  return result;
}

void Table::ChangeRecord(std::int32_t record, std::span<std::uint8_t> buffer,
                         std::span<const std::uint8_t> old_buffer) {
  ChangeRecord(record, buffer, old_buffer, {});
}

void Table::ChangeRecord(std::int32_t record, std::span<std::uint8_t> buffer,
                         std::span<const std::uint8_t>, const PendingValues& pending) {
  if ((access_flags() & kAccessChange) == 0) Raise(kErrNoWritePermission, file_name_);
  Lock(true);
  WrittenValues written;
  std::vector<int> changed;
  bool keys_replaced = false;
  std::vector<std::uint8_t> stored(static_cast<std::size_t>(record_size()));
  try {
    FlushHeldAppends();
    ReadRecord(record, stored);
    if (!integrity_suspended_) {
      const StoringValues storing(*this, pending);
      if (expressions_ != nullptr) expressions_->ComputeOnStore(buffer, false);
      CheckIntegrity(buffer, record);
      if (hooks_.referential_actions) hooks_.referential_actions(*this, true, stored, buffer);
    }
    std::vector<storage::RedoColumnText> texts;
    if (redo_ != nullptr) texts = LargeTexts(stored);
    WritePending(buffer, pending, written);
    for (int slot : UsedSlots()) {
      if (BuildKey(slot, buffer) != BuildKey(slot, stored)) changed.push_back(slot);
    }
    RemoveKeys(stored, record, changed);
    try {
      InsertKeys(buffer, record, changed);
    } catch (...) {
      InsertKeys(stored, record, changed);
      throw;
    }
    keys_replaced = true;
    const std::int32_t result = data_->WriteRecord(record, buffer);
    if (result < 0) Raise(-result, file_name_);
    if (redo_ != nullptr) {
      redo_->LogModified(record, stored, texts);
      logged_since_flush_ = true;
    }
    for (const auto& [column, reference] : LargeReferences(stored)) {
      if (pending.count(column) != 0) frees_after_flush_.emplace_back(column, reference);
    }
  } catch (...) {
    try {
      if (keys_replaced) {
        RemoveKeys(buffer, record, changed);
        InsertKeys(stored, record, changed);
        data_->WriteRecord(record, stored);
      }
    } catch (const EngineError&) {
      // the original error is the one to report
    }
    frees_after_flush_.insert(frees_after_flush_.end(), written.chains.begin(),
                              written.chains.end());
    Unlock(true);
    throw;
  }
  try {
    if (!integrity_suspended_ && hooks_.referential_actions) {
      hooks_.referential_actions(*this, false, stored, buffer);
    }
  } catch (...) {
    Unlock(true);
    throw;
  }
  Unlock(true);
}

void Table::DeleteRecordRaw(std::int32_t record) {
  const std::int32_t count = data_->GetRecordCount();
  std::vector<std::uint8_t> stored(static_cast<std::size_t>(record_size()));
  ReadRecord(record, stored);
  const std::vector<int> slots = UsedSlots();
  RemoveKeys(stored, record, slots);
  if (record < count) {
    std::vector<std::uint8_t> last(stored.size());
    ReadRecord(count, last);
    RemoveKeys(last, count, slots);
    InsertKeys(last, record, slots);
    const std::int32_t result = data_->WriteRecord(record, last);
    if (result < 0) Raise(-result, file_name_);
  }
  const std::int32_t result = data_->RemoveLastRecord();
  if (result < 0) Raise(-result, file_name_);
  for (const auto& reference : LargeReferences(stored)) frees_after_flush_.push_back(reference);
  if (record < count && lock_file_ != nullptr) lock_file_->NoteMove(count, record);
  TellMove(record, count);
}

void Table::TellMove(std::int32_t deleted, std::int32_t moved_from) {
  if (deleted != moved_from && hooks_.record_moved) hooks_.record_moved(*this, deleted, moved_from);
  // A listener may remove itself while being told.
  const auto listeners = move_listeners_;
  for (const auto& [id, listener] : listeners) listener(deleted, moved_from);
}

int Table::AddMoveListener(MoveListener listener) {
  const int id = next_move_listener_++;
  move_listeners_.emplace(id, std::move(listener));
  return id;
}

void Table::RemoveMoveListener(int id) { move_listeners_.erase(id); }

void Table::DeleteRecord(std::int32_t record, std::span<const std::uint8_t>) {
  if ((access_flags() & kAccessChange) == 0) Raise(kErrNoWritePermission, file_name_);
  LockRecord(record);
  UnlockRecord();
  Lock(true);
  try {
    FlushHeldAppends();
    if (record < 1 || record > data_->GetRecordCount()) Raise(kErrRecordNotFound, file_name_);
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(record_size()));
    ReadRecord(record, stored);
    if (!integrity_suspended_ && hooks_.referential_actions) {
      hooks_.referential_actions(*this, true, stored, {});
    }
    std::vector<storage::RedoColumnText> texts;
    if (redo_ != nullptr) texts = LargeTexts(stored);
    DeleteRecordRaw(record);
    if (redo_ != nullptr) {
      redo_->LogDeleted(record, stored, texts);
      logged_since_flush_ = true;
    }
    if (!integrity_suspended_ && hooks_.referential_actions) {
      hooks_.referential_actions(*this, false, stored, {});
    }
  } catch (...) {
    Unlock(true);
    throw;
  }
  Unlock(true);
}

// ---------------------------------------------------------------------------------------
// Indexes

int Table::CreateIndex(const IndexRequest& request) {
  PreparedIndex prepared =
      PrepareIndexFromText(request, columns(), indexes(), access_flags(), false, &collation_);
  if (prepared.drop_temporaries_first) Raise(kErrTooManyIndexes, request.name);
  if (prepared.definition.key.is_expression()) expressions_->PrepareKey(prepared.definition.key);
  const std::string file = IndexFileName(name(), prepared.definition.name, level());
  if (!prepared.definition.name.starts_with("IR_")) {
    storage::FileSystemStream probe(file_system_);
    if (probe.Open(file, storage::kOpenRead) == 0) Raise(kErrIndexFileExists, file);
  }
  Lock(true);
  int slot = -1;
  try {
    slot = mutable_indexes().Add(prepared.definition);
    slots_[slot] = std::make_unique<IndexSlot>();
    OpenIndex(slot, true);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(record_size()));
    for (std::int32_t record = 1; record <= data_->GetRecordCount(); ++record) {
      ReadRecord(record, buffer);
      InsertKeys(buffer, record, {slot});
    }
    if (slots_[slot]->file->UniquenessViolated()) {
      Raise(kErrNotUnique, KeyDescriptionText(prepared.definition.key, columns()));
    }
    std::vector<std::string> names = data_->index_names();
    names.push_back(prepared.definition.name);
    data_->SetIndexNames(names);
    data_->WriteIndexNames();
  } catch (...) {
    if (slot >= 0) {
      if (slots_[slot] != nullptr && slots_[slot]->file != nullptr) slots_[slot]->file->Close();
      slots_[slot].reset();
      mutable_indexes().Remove(slot);
      file_system_.DeleteFile(file);
    }
    Unlock(true);
    throw;
  }
  Unlock(true);
  return slot;
}

void Table::DropIndex(std::string_view index_name) {
  const int slot = IndexNumber(index_name);
  if (slot < 0) Raise(kErrIndexNotFound, std::string(index_name));
  const IndexDef* index = Index(slot);
  if (index->kind != IndexKind::kUser && index->kind != IndexKind::kTemporary) {
    Raise(kErrInvalidIndexName, std::string(index_name));
  }
  Lock(true);
  const std::string file = IndexFileName(name(), index->name, level());
  const auto& names = data_->index_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == index->name) {
      data_->DeleteIndexName(static_cast<int>(i) + 1);
      break;
    }
  }
  slots_[slot]->file->Close();
  slots_[slot].reset();
  mutable_indexes().Remove(slot);
  file_system_.DeleteFile(file);
  Unlock(true);
}

std::vector<std::int32_t> Table::IndexOrder(int slot) {
  std::vector<std::int32_t> order;
  storage::IndexFile& file = IndexAt(slot);
  std::vector<std::uint8_t> key(static_cast<std::size_t>(file.key_length()));
  std::vector<std::uint8_t> next(key.size());
  int result = file.First(key);
  const std::int64_t limit = std::int64_t{data_->GetRecordCount()} + 1;
  while (result == 0 && static_cast<std::int64_t>(order.size()) <= limit) {
    order.push_back(ReadReference(key));
    result = file.Next(key, next);
    key.swap(next);
  }
  if (result < 0) Raise(-result, slots_[slot]->definition.name);
  return order;
}

// ---------------------------------------------------------------------------------------
// Check and flush

std::vector<TableCheckFinding> Table::Check() {
  std::vector<TableCheckFinding> findings;
  Lock(false);
  try {
    const std::int32_t count = data_->GetRecordCount();
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(record_size()));
    for (int slot : UsedSlots()) {
      IndexSlot& entry = *slots_[slot];
      auto add = [&](int severity, const char* message) {
        findings.push_back({name(), 3, entry.definition.name, severity, message});
      };
      storage::IndexFile& file = *entry.file;
      std::vector<std::uint8_t> key(static_cast<std::size_t>(file.key_length()));
      std::vector<std::uint8_t> next(key.size());
      std::int64_t visited = 0;
      bool unordered = false;
      bool wrong_key = false;
      int result = file.First(key);
      while (result == 0) {
        if (++visited > count) {
          add(2, "Index contains loop");
          break;
        }
        const std::int32_t record = ReadReference(key);
        if (record < 1 || record > count) {
          wrong_key = true;
        } else {
          ReadRecord(record, buffer);
          if (EntryKey(slot, buffer, record) != key) wrong_key = true;
        }
        result = file.Next(key, next);
        if (result == 0) {
          const int order = entry.comparator->CompareColumns(
              key.data() + kIndexEntryRecordSize, next.data() + kIndexEntryRecordSize,
              file.key_length() - static_cast<int>(kIndexEntryRecordSize));
          if (order > 0 || (order == 0 && ReadReference(key) >= ReadReference(next))) {
            unordered = true;
          }
        }
        key.swap(next);
      }
      if (result < 0) unordered = true;
      if (unordered) add(2, "Index is not correctly sorted");
      if (wrong_key) add(2, "Index has unordered sequence");
      if (visited != count || file.entry_count() != count) {
        add(2, "Index has wrong number of items");
      }
      if (visited < count) add(1, "Index does not include all table records");
    }
    if (memo_ != nullptr) {
      std::vector<storage::MemoFile::Reference> references;
      for (std::int32_t record = 1; record <= count; ++record) {
        ReadRecord(record, buffer);
        for (const auto& [column, reference] : LargeReferences(buffer)) {
          if (Column(column)->type() == ColumnType::kMemo) {
            references.push_back({record, Column(column)->name(), reference});
          }
        }
      }
      for (std::string& message : memo_->CheckChains(references)) {
        findings.push_back({name(), 4, memo_->name(), 2, std::move(message)});
      }
    }
  } catch (...) {
    Unlock(false);
    throw;
  }
  Unlock(false);
  return findings;
}

void Table::Flush() { FlushFiles(true); }

void Table::FlushHeldAppends() {
  // A change or delete, which may move records, starts from files that hold every earlier
  // change, so that a flush cut short can leave only its own pages half written.
  if (held_append_bytes_ > 0) FlushFiles(false);
}

// The writes of one flush in their order, and the fsyncs of secure flushing between them;
// each fsync is done before any write below it starts:
//   1. the redo log's entries held back                    fsync of the log and its directory
//   2. memo, then blob file: a new length, if any          fsync
//                            the header (blocks taken)     fsync
//                            the new chains' blocks        fsync
//   3. data file: the records, the header last             fsync
//   4. memo, then blob file, when chains were given up:
//                            the freed chains' links       fsync
//                            the header (free list)        fsync
//   5. index files (with_indexes)                          fsync of each
// Committing then deletes the redo log and fsyncs the directory (Commit); a change outside
// a transaction empties the log and fsyncs it (Unlock). In a single-file database every
// fsync is one of the container, with its journal's own order (compound_file_internal.h).
void Table::FlushFiles(bool with_indexes) {
  if (data_ == nullptr || !data_->IsOpen()) return;
  const auto sync = [this](const std::string& file) {
    if (options_.secure_flush && !file_system_.SyncFile(file)) Raise(kErrWriteFile, file);
  };
  const auto barrier = [&](const std::string& file) -> storage::FlushBarrier {
    if (!options_.secure_flush) return {};
    return [&sync, file] { sync(file); };
  };
  // A container that buffers its files (a single-file database) gets its buffers written
  // out as well, so a process killed afterwards leaves them in the file.
  const auto write_back = [this](const std::string& file) {
    if (!options_.secure_flush && !file_system_.WriteBack(file)) Raise(kErrWriteFile, file);
  };
  // The before-images reach the device ahead of the first changed page they undo, so a
  // crash can never leave a change on disk that no log can take back.
  if (redo_ != nullptr) {
    redo_->WriteOut();
    sync(redo_->name());
    write_back(redo_->name());
  }
  // New memo and blob chains reach their files before the records that refer to them, and
  // the chains that changes, deletes and failed operations gave up are freed only once the
  // data file no longer refers to them. Until then memo and blob blocks are only ever
  // allocated, so their first flush writes the header first (the blocks taken leave the
  // free list at once) and the flush of the frees writes it last (the freed chains are
  // linked before the header names them): a flush cut short leaves at most blocks that
  // nothing uses, never a record pointing at a free block or a free list running into a
  // chain.
  // With secure flushing an fsync also parts a file's header from its other blocks, so that
  // a power cut cannot keep one without the other.
  const auto flush_large_files = [&](bool header_first) {
    if (memo_ != nullptr) {
      memo_->Flush(header_first, barrier(memo_->name()));
      sync(memo_->name());
    }
    if (blob_ != nullptr) {
      blob_->Flush(header_first, barrier(blob_->name()));
      sync(blob_->name());
    }
  };
  flush_large_files(true);
  data_->Flush();
  sync(file_name_);
  write_back(file_name_);
  if (!frees_after_flush_.empty()) {
    const std::vector<std::pair<int, std::int32_t>> frees = std::move(frees_after_flush_);
    frees_after_flush_.clear();
    FreeValues(frees);
    flush_large_files(false);
    write_back(file_name_);
  }
  logged_since_flush_ = false;
  held_append_bytes_ = 0;
  if (with_indexes) {
    for (auto& slot : slots_) {
      if (slot != nullptr && slot->file != nullptr && slot->file->IsOpen()) slot->file->Flush();
    }
  }
  if (!with_indexes) return;
  for (auto& slot : slots_) {
    if (slot != nullptr && slot->file != nullptr && slot->file->IsOpen()) {
      sync(slot->file->file_name());
    }
  }
}

void Table::CheckInvariants() const {
#ifndef NDEBUG
  assert(read_locks_ >= 0 && write_locks_ >= 0 && record_locks_ >= 0);
  assert((locked_record_ == 0) == (record_locks_ == 0));
  assert(write_locks_ == 0 || level_ == LockLevel::kWrite);
  assert(level_ != LockLevel::kNone || (read_locks_ == 0 && write_locks_ == 0));
  for (const auto& slot : slots_) assert(slot == nullptr || slot->file != nullptr);
#endif
}

}  // namespace db::engine
