/*
 * Implements a table stored as one data file with optional memo and blob files and index slots,
 * coordinated through a table lock, an optional lock file and an optional redo log. The
 * constructor reads column definitions from the data file. Open attaches the lock file, opens the
 * files under a read lock, loads checks and foreign keys and compiles expressions; Close rolls
 * back, flushes and releases everything. AddRecord, ChangeRecord and DeleteRecord take the write
 * lock, compute columns, check integrity, write large values, keep index keys in step and log when
 * a redo log exists, undoing their own steps on failure. Deleting moves the last record into the
 * gap and informs listeners.
 */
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

// Whether a column key is the same for both records for certain: each of its columns holds
// the same bytes in both. False leaves it open (an expression key, a changed column that a
// text prefix may cut off), for the keys themselves to decide.
bool SameKeyColumns(const KeyDescription& key, const ColumnDefs& columns,
                    std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Expression keys cannot be judged from column bytes, so they always fall through to a full key
  // comparison.
  if (key.is_expression()) return false;
  for (const KeyPart& part : key.parts) {
    const ColumnDef* column = columns.column(part.column);
    // A missing column or a column running past either buffer counts as "unknown", not as
    // different.
    if (column == nullptr) return false;
    const auto offset = static_cast<std::size_t>(column->offset());
    const auto width = static_cast<std::size_t>(column->width());
    // Example: if both records hold identical bytes in every key column, the result is true, and
    // ChangeRecord leaves that index slot alone without building either key.
    if (offset + width > a.size() || offset + width > b.size() ||
        std::memcmp(a.data() + offset, b.data() + offset, width) != 0) {
      return false;
    }
  }
  return true;
}

std::string ColumnListOf(const std::vector<std::string>& kept) {
  // Joined with bare commas: {"a", "b"} gives "a,b".
  std::string text;
  for (const std::string& name : kept) {
    if (!text.empty()) text += ",";
    text += name;
  }
  return text;
}

// The AutoInc indication a data file holds, as a key description text; empty when none.
std::string IndicationOf(const storage::DataFile1& data) {
  // Level 5 and later files keep the indication as text. Older files keep fixed 5-byte entries
  // whose first two bytes are a column number, read until a zero number or an unknown column,
  // giving for example "$Id, $Branch".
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
  // Rebuilds the NewColumn each stored column came from, so that ColumnDefs lays out the record
  // again.
  ColumnDefs columns(data.level());
  for (int i = 1; i <= data.GetStoredColumnCount(); ++i) {
    const storage::DataFileColumn* stored = data.GetColumn(i);
    NewColumn column;
    column.name = stored->name;
    column.type_code = static_cast<int>(stored->type);
    column.size = stored->precision;
    // The null indicator bit is dropped from the stored flags.
    column.flags = stored->flags & ~kColumnNullIndicator;
    if (stored->type == ColumnType::kRecordId) {
      column.type_text = IndicationOf(data);
      // The id column's size is 1 when an indication exists and -1 when there is none. Char
      // columns always get size 1.
      column.size = column.type_text.empty() ? -1 : 1;
    }
    if (stored->type == ColumnType::kChar) column.size = 1;
    // Large columns keep no expression.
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
    // The recomputed offset and slot width must equal what the file stores; any difference raises
    // kErrCorruptHeader for the file.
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
  // Opened with the read-only-no-lock flag and not exclusive, then closed again once the columns
  // are read.
  storage::DataFile1 data(file_system, file_name, 1);
  data.Open(true, false, password);
  Definition definition{TableNameFromFileName(file_name), ColumnsOf(data)};
  data.Close();
  return definition;
}

}  // namespace

// Chains written for one add or change, freed again when it fails.
struct Table::WrittenValues {
  // Each pair is a column number and the first block of the chain written for it.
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
    // record_id_column is 1-based, so the column's type text is taken at index one less, relying
    // on defs listing columns in the same order as definition.columns.
    indication = definition.columns[defs.record_id_column() - 1].type_text;
    CompileIndication(indication, defs);
  }
  Collation collation;
  // The collation follows the table's language driver, so checks compile with the same comparison
  // rules the table uses.
  collation.UseDriver(file_system.GetRootDir(), definition.language_driver);
  TableExpressions::Compile(defs, definition.checks, collation);
  {
    // The scope closes the DataFile1 before the file is reopened as a Table below.
    storage::DataFile1 data(file_system, file_name, 1, definition.level);
    data.SetLanguageDriver(definition.language_driver);
    for (const NewColumn& column : definition.columns) {
      const int result = data.AddColumn(column.name, column.type_code, column.expression,
                                        column.type_text, column.flags, column.size);
      // AddColumn reports errors as negative numbers, which are raised with the column name.
      if (result < 0) ThrowEngineError(-result, column.name);
    }
    for (const CheckDef& check : definition.checks) data.AddConstraint(check.name, check.condition);
    // Compiled again to obtain the key. Level 5 and later store the text, older levels its encoded
    // form.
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
    // kDefault means no encryption.
    const storage::EncryptionKind encryption =
        definition.encryption == storage::EncryptionKind::kDefault ? storage::EncryptionKind::kNone
                                                                   : definition.encryption;
    const int result =
        data.Create(encryption, definition.password, std::move(keys), std::move(foreign));
    if (result < 0) ThrowEngineError(-result, file_name);
    data.Close();
  }
  // Opening exclusively with create_indexes true creates the memo, blob and system index files
  // that belong to the new data file; Close then flushes and releases them.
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

// The int parameter only separates this constructor from the public one. The Relation base needs
// the columns before any member exists, so ReadDefinition opens and closes the data file first,
// which means options.password must already be right.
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
  // Close errors are dropped because a destructor must not throw.
  try {
    Close();
  } catch (const std::exception&) {
    // Closing gives every lock back in any case.
  }
}

void Table::Open() {
  // Open on an open table does nothing. Any failure closes whatever was already opened before the
  // error is rethrown.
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
  // A lock file is attached only when lock files are configured and the access is neither
  // exclusive nor read-only-no-lock.
  if (options_.lock_files.file_system != nullptr &&
      (flags & (kAccessExclusive | kAccessReadOnlyNoLock)) == 0) {
    MutexLock guard(mutex_);
    lock_file_ = std::make_unique<storage::LockFile>(
        *options_.lock_files.file_system, options_.connection_id, options_.connection_name);
    lock_file_->Attach(options_.lock_files.base, LockFileNamingOf(file_name_));
  }
  data_ = std::make_unique<storage::DataFile1>(file_system_, file_name_, options_.connection_id);
  // The read lock covers the whole open, and every path out releases it.
  Lock(false);
  try {
    data_->Open((flags & kAccessReadOnlyNoLock) != 0, (flags & kAccessExclusive) != 0,
                options_.password);
    collation_.UseDriver(file_system_.GetRootDir(), data_->language_driver());
    // A memo file that fails to open or create leaves memo_ null: a tolerant table stays open
    // without it, and any other table raises kErrOpenMemoFile.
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
    // Blob files follow the same rule as memo files, with kErrOpenBlobFile.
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
      // On creation only system indexes are built; user and temporary indexes are opened as they
      // are.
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

void Table::Close() {
  // A table that is not open may still hold partly opened files, so CloseFiles runs anyway.
  if (!is_open()) {
    CloseFiles();
    return;
  }
  // An open transaction is rolled back before the flush, so uncommitted changes are never written.
  if (in_transaction_) Rollback();
  Flush();
  RemoveIdleLog();
  CloseFiles();
}

void Table::RemoveIdleLog() {
  // The log is kept while a transaction is open, since a rollback still needs it.
  if (redo_ == nullptr || in_transaction_) return;
  redo_->Remove();
  redo_.reset();
}

// Resets every lock count and the lock level as well, so a later Open starts from
// LockLevel::kNone.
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
  // lock_file_ is changed only under mutex_, as in OpenFiles.
  MutexLock guard(mutex_);
  if (lock_file_ != nullptr) lock_file_->Detach();
  lock_file_.reset();
  level_ = file_level_ = LockLevel::kNone;
  read_locks_ = write_locks_ = record_locks_ = 0;
  locked_record_ = 0;
  record_release_deferred_ = false;
}

void Table::Raise(int number, std::string argument) const {
  ThrowEngineError(number, std::move(argument));
}

// ---------------------------------------------------------------------------------------
// Records

std::int32_t Table::RecordCount() const { return data_ ? data_->GetRecordCount() : 0; }
int Table::record_size() const { return columns().record_size(); }
// Requires an open data file, unlike RecordCount.
std::int32_t Table::next_autoinc() const { return data_->GetNextAutoInc(); }

void Table::ReadRecord(std::int32_t record, std::span<std::uint8_t> buffer) {
  // A buffer shorter than a record is reported as kErrRecordNotFound for the table.
  if (buffer.size() < static_cast<std::size_t>(record_size())) Raise(kErrRecordNotFound, name());
  const std::int32_t result = data_->ReadRecord(record, buffer);
  if (result < 0) Raise(-result, name());
}

void Table::InitRecord(std::span<std::uint8_t> buffer) {
  for (int i = 1; i <= ColumnCount(); ++i) {
    const ColumnDef& column = *Column(i);
    auto slot = buffer.subspan(column.offset(), column.width());
    // A column that accepts NULL starts as NULL (its null byte stays clear) unless a default
    // or a value written before says otherwise; only a column that must hold a value gets
    // one here.
    if (column.accepts_null()) continue;
    // Columns that must hold a value start with kFirstPackedDate; a time stamp gets that date in
    // its first 4 bytes and 0 in the next 4.
    if (column.type() == ColumnType::kDate) {
      WriteReference(slot, kFirstPackedDate);
    } else if (column.type() == ColumnType::kTimeStamp) {
      WriteReference(slot, kFirstPackedDate);
      WriteReference(slot.subspan(4), 0);
    }
    // The last byte of a slot with a null indicator is set to 1 to mark the value present.
    if (column.has_null_indicator()) slot[slot.size() - 1] = 1;
  }
  if (expressions_ != nullptr) expressions_->InitRecord(buffer);
  if (record_id_column() == 0) return;
  // Reading and advancing the counter happen under the write lock. Example: slot 0 with counter 17
  // writes 17 and sets the counter to 18; a slot already holding 40 keeps it and sets 41.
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
  // The counter is given back only if it still stands at value + 1. Example: InitRecord handed out
  // 17 and left 18, so it returns to 17; once another record took 18, the counter stays.
  if (record_id_column() == 0) return;
  const std::int32_t value = ReadReference(buffer.subspan(Column(record_id_column())->offset()));
  Lock(true);
  if (data_->GetNextAutoInc() == value + 1) data_->SetNextAutoInc(value);
  Unlock(true);
}

void Table::CheckIntegrity(std::span<const std::uint8_t> buffer, std::int32_t record) {
  // Unique keys are checked first, then each check through the evaluate_check hook, then each
  // foreign key through parent_exists. A missing hook raises an error only when there is something
  // for it to check.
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

std::vector<std::pair<int, std::int32_t>> Table::LargeReferences(
    std::span<const std::uint8_t> buffer) const {
  std::vector<std::pair<int, std::int32_t>> references;
  for (int i = 1; i <= ColumnCount(); ++i) {
    const ColumnDef& column = *Column(i);
    if (!IsLargeType(column.type())) continue;
    const std::int32_t reference = ReadReference(buffer.subspan(column.offset(), 4));
    // Zero and negative references mean no chain and are left out.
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
      // Damaged memo or blob files are skipped so that the remaining chains are still freed; every
      // other error propagates.
      if (error.number() != kErrMemoFileDamaged && error.number() != kErrBlobFileDamaged) throw;
    }
  }
}

void Table::WritePending(std::span<std::uint8_t> buffer, const PendingValues& pending,
                         WrittenValues& written) {
  // Each pending value is written as a new chain, and its reference replaces the column's slot in
  // the buffer. The chain is recorded in written so that a failure can queue it for freeing.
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
    // Memo text is returned as its raw bytes.
    return {text.begin(), text.end()};
  }
  if (blob_ == nullptr) Raise(kErrOpenBlobFile, name());
  return blob_->ReadBlob(reference);
}

std::vector<storage::RedoColumnText> Table::LargeTexts(std::span<const std::uint8_t> buffer) {
  // Captures every large value of a record before it changes, for the redo log's modify and delete
  // entries.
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
    // The new record is number count + 1, and the capacity is checked before anything is computed
    // or written.
    const std::int32_t count = data_->GetRecordCount();
    if (count >= data_->capacity()) Raise(kErrCapacityReached, file_name_);
    {
      // While storing is alive, expressions read pending memo and blob values from it instead of
      // from the files; it ends before those values are written.
      const StoringValues storing(*this, pending);
      if (!integrity_suspended_ && expressions_ != nullptr)
        expressions_->ComputeOnStore(buffer, true);
      if (!integrity_suspended_) CheckIntegrity(buffer, count + 1);
    }
    WritePending(buffer, pending, written);
    slots = UsedSlots();
    InsertKeys(buffer, count + 1, slots);
    const std::int32_t appended = data_->AppendRecord(buffer);
    // A failed append takes out the keys just inserted before the error is raised.
    if (appended < 0) {
      RemoveKeys(buffer, count + 1, slots);
      Raise(-appended, file_name_);
    }
    result = appended;
    // An id the caller wrote after the buffer was initialised (an INSERT naming it) moves the
    // counter past it, so that the next generated id does not collide.
    data_->NoteAutoInc(buffer);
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
    // Failures after a successful append remove its keys and the record. Chains already written
    // are queued in frees_after_flush_ rather than freed at once.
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
      // The referential_actions hook runs once with true before the write and once with false
      // after it.
      if (hooks_.referential_actions) hooks_.referential_actions(*this, true, stored, buffer);
    }
    std::vector<storage::RedoColumnText> texts;
    if (redo_ != nullptr) texts = LargeTexts(stored);
    WritePending(buffer, pending, written);
    // Cheap byte equality is tried first and the full key build second; only slots whose key
    // actually differs are removed and reinserted.
    for (int slot : UsedSlots()) {
      if (SameKeyColumns(slots_[slot]->definition.key, columns(), buffer, stored)) continue;
      if (BuildKey(slot, buffer) != BuildKey(slot, stored)) changed.push_back(slot);
    }
    RemoveKeys(stored, record, changed);
    try {
      // If the new keys cannot be inserted, the old keys are restored before the error propagates.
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
    // Old chains are queued for freeing only for columns that received a pending value; the other
    // large columns keep their chains.
    for (const auto& [column, reference] : LargeReferences(stored)) {
      if (pending.count(column) != 0) frees_after_flush_.emplace_back(column, reference);
    }
  } catch (...) {
    try {
      // After the keys were swapped, a failure restores the old keys and writes the stored bytes
      // back.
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
  // The after-hook runs outside the undo block, so a failure there raises its error but keeps the
  // change.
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

// Example: with 10 records, deleting 4 drops the keys of 4, moves record 10's keys and bytes into
// 4, then removes record 10. The deleted record's chains are queued for freeing.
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
  if (record < count) {
    MutexLock guard(mutex_);
    if (lock_file_ != nullptr) {
      // A session editing the moved record keeps it locked under its new number.
      lock_file_->RenumberRecordLocks(count, record);
      lock_file_->NoteMove(count, record);
    }
  }
  // When the last record itself is deleted, deleted equals moved_from: the record_moved hook is
  // skipped but listeners are still told.
  TellMove(record, count);
}

void Table::TellMove(std::int32_t deleted, std::int32_t moved_from) {
  if (deleted != moved_from && hooks_.record_moved) hooks_.record_moved(*this, deleted, moved_from);
  // A listener may remove itself while being told.
  const auto listeners = move_listeners_;
  for (const auto& [id, listener] : listeners) listener(deleted, moved_from);
}

int Table::AddMoveListener(MoveListener listener) {
  // Ids come from an increasing counter and are never reused, so removing one listener never
  // affects another.
  const int id = next_move_listener_++;
  move_listeners_.emplace(id, std::move(listener));
  return id;
}

void Table::RemoveMoveListener(int id) { move_listeners_.erase(id); }

void Table::DeleteRecord(std::int32_t record, std::span<const std::uint8_t>) {
  if ((access_flags() & kAccessChange) == 0) Raise(kErrNoWritePermission, file_name_);
  // Waited for outside the table lock, so that a session editing the record can post.
  LockRecord(record);
  UnlockRecord();
  Lock(true);
  try {
    // Again under the write lock: a session that held it before kept its record locks in
    // memory only (the lock file's record locks under the write lock), and one of them may
    // have outlived that write lock.
    LockRecord(record);
    UnlockRecord();
    FlushHeldAppends();
    // The range is checked only after held appends are flushed and the write lock is held.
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

LockLevel Table::lock_level() const {
  // lock_level and locked_record read shared lock state, so they take the mutex.
  MutexLock guard(mutex_);
  return level_;
}

std::int32_t Table::locked_record() const {
  MutexLock guard(mutex_);
  return locked_record_;
}

// Checks run only in debug builds, and the lock checks run under mutex_.
void Table::CheckInvariants() const {
#ifndef NDEBUG
  {
    MutexLock guard(mutex_);
    CheckLockInvariants();
  }
  for (const auto& slot : slots_) assert(slot == nullptr || slot->file != nullptr);
#endif
}

void Table::CheckLockInvariants() const {
#ifndef NDEBUG
  assert(read_locks_ >= 0 && write_locks_ >= 0 && record_locks_ >= 0);
  // locked_record_ is zero exactly when no record lock is held, and a deferred record release
  // exists only under a write lock with no record locks.
  assert((locked_record_ == 0) == (record_locks_ == 0));
  assert(!record_release_deferred_ || (write_locks_ > 0 && record_locks_ == 0));
  assert(write_locks_ == 0 || level_ == LockLevel::kWrite);
  assert(level_ != LockLevel::kNone || (read_locks_ == 0 && write_locks_ == 0));
#endif
}

}  // namespace db::engine
