// Table: index maintenance (the index slots of an open table, entry keys, inserting and
// removing a record's keys, uniqueness) and creating, dropping and walking indexes.
#include <utility>

#include "db/engine/table.h"
#include "db/engine/table_expressions.h"
#include "db/engine/table_internal.h"
#include "db/engine_error.h"
#include "db/slots.h"

namespace db::engine {
namespace {

// Expression fields are copied only for expression keys. Each column part also records the
// column's current type code.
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

// For an expression definition, any column list in the file is ignored.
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

// Adds definitions to the relation in a fixed sequence. First come candidate keys, then a RecordId
// index unless the primary key is that column alone, then the indication index, then link indexes,
// foreign-key indexes and the data file's stored index names. It then gives every occupied slot an
// empty IndexSlot; files are opened later by OpenIndex.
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
      // Unnamed unique keys are numbered from 0 in the order the data file lists them.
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
    // A single ascending part of length 4 on the RecordId column.
    index.key.parts.push_back({defs.record_id_column(), false, 4});
    slots.Add(index);
  }
  const auto* record_id =
      dynamic_cast<const RecordIdColumnDef*>(defs.column(defs.record_id_column()));
  if (record_id != nullptr && !record_id->indication().empty()) {
    IndexDef index;
    index.name = SystemIndexName(IndexKind::kIndication, name(), level());
    index.kind = IndexKind::kIndication;
    // CompileIndication raises for an indication that does not fit, so a bad indication fails the
    // whole assignment.
    index.key = *CompileIndication(record_id->indication(), defs);
    index.unique = (record_id->flags() & kColumnUniqueIndication) != 0;
    slots.Add(index);
  }
  int link_number = 0;
  for (int i = 1; i <= defs.count(); ++i) {
    const ColumnDef* column = defs.column(i);
    // Non-link columns, and link columns flagged kColumnNoLinkIndex, get no index. Link indexes
    // are numbered from 1.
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
    // When such a definition has no key, OpenIndex fills it in from the index file.
    slots.Add(StoredIndexDef(stored, level()));
  }
  // slots_ is sized to the relation's capacity, and slot numbers index both, so empty slots stay
  // null.
  slots_.resize(static_cast<std::size_t>(slots.capacity()));
  for (int slot = 0; slot < slots.capacity(); ++slot) {
    if (slots.at(slot) != nullptr) slots_[slot] = std::make_unique<IndexSlot>();
  }
}

void Table::OpenIndex(int slot, bool create) {
  IndexSlot& entry = *slots_[slot];
  entry.definition = *indexes().at(slot);
  // An expression key must be prepared before the comparator is built from the key.
  if (entry.definition.key.is_expression()) expressions_->PrepareKey(entry.definition.key);
  entry.comparator = std::make_unique<SlotComparator>(entry.definition.key, columns(), collation_);
  entry.file = std::make_unique<storage::IndexFile>(
      file_system_, IndexFileName(name(), entry.definition.name, level()), level(),
      options_.connection_id, *entry.comparator);
  if (create) {
    // Created sized to the data file's capacity, then flushed. A negative flush result raises
    // kErrWriteIndex.
    entry.file->Create(StorageDefinition(entry.definition, columns()), data_->capacity());
    // A new file is held exclusively; it is opened again as every other index file is,
    // so that other sessions can open the table.
    if (entry.file->Flush() < 0) ThrowEngineError(kErrWriteIndex, entry.definition.name);
  }
  // Opened exclusively only when the table's access flags ask for it. A negative result is
  // reported as a corrupt index.
  if (entry.file->Open(false, (options_.access_flags & kAccessExclusive) != 0) < 0) {
    ThrowEngineError(kErrIndexCorrupt, entry.definition.name);
  }
  // A definition with neither parts nor an expression takes its key and uniqueness from the opened
  // file. Refresh then makes the comparator follow the changed key.
  if (entry.definition.key.parts.empty() && !entry.definition.key.is_expression()) {
    entry.definition.key = KeyOfStored(entry.file->definition());
    entry.definition.unique = entry.file->definition().unique;
    if (entry.definition.key.is_expression()) expressions_->PrepareKey(entry.definition.key);
    entry.comparator->Refresh();
    // The relation's description of the index is the one callers read.
    mutable_indexes().Replace(slot, entry.definition);
  }
}

// Expression keys need compiled expressions. Without them, kErrInvalidIndexSpec is raised naming
// the index.
std::vector<std::uint8_t> Table::BuildKey(int slot, std::span<const std::uint8_t> buffer) {
  const KeyDescription& key = slots_.at(slot)->definition.key;
  if (key.is_expression()) {
    if (expressions_ == nullptr) Raise(kErrInvalidIndexSpec, slots_.at(slot)->definition.name);
    return expressions_->BuildKey(key, buffer);
  }
  return BuildRecordKey(key, columns(), buffer);
}

// Entry layout is the record reference in the first kIndexEntryRecordSize bytes, then the key
// columns. Every comparison in this class skips that prefix.
std::vector<std::uint8_t> Table::EntryKey(int slot, std::span<const std::uint8_t> buffer,
                                          std::int32_t record) {
  std::vector<std::uint8_t> key(kIndexEntryRecordSize);
  WriteReference(key, record);
  const std::vector<std::uint8_t> columns_part = BuildKey(slot, buffer);
  key.insert(key.end(), columns_part.begin(), columns_part.end());
  return key;
}

// Slots come back in ascending order, so checks and key inserts always visit indexes in slot
// order.
std::vector<int> Table::UsedSlots() const {
  std::vector<int> used;
  for (int slot = 0; slot < static_cast<int>(slots_.size()); ++slot) {
    if (slots_[slot] != nullptr) used.push_back(slot);
  }
  return used;
}

storage::IndexFile& Table::IndexAt(int slot) { return *slots_.at(slot)->file; }

// Compares only the column parts over the shorter length, ignoring references. Both entries must
// be at least kIndexEntryRecordSize bytes long.
int Table::CompareIndexEntries(int slot, std::span<const std::uint8_t> a,
                               std::span<const std::uint8_t> b) const {
  const auto length = std::min(a.size(), b.size()) - kIndexEntryRecordSize;
  return slots_.at(slot)->comparator->CompareColumns(
      a.data() + kIndexEntryRecordSize, b.data() + kIndexEntryRecordSize, static_cast<int>(length));
}

// Every used slot must have an open file, unique or not, or kErrIndexCorrupt is raised. For unique
// indexes it probes with reference 0 and FindAtLeast. An entry with equal columns and a different
// record raises kErrNotUnique. A record changed without altering its key finds its own entry and
// passes.
void Table::CheckUnique(std::span<const std::uint8_t> buffer, std::int32_t record) {
  for (int slot : UsedSlots()) {
    IndexSlot& entry = *slots_[slot];
    if (!entry.file->IsOpen()) Raise(kErrIndexCorrupt, entry.definition.name);
    if (!entry.definition.unique) continue;
    std::vector<std::uint8_t> key = EntryKey(slot, buffer, 0);
    std::vector<std::uint8_t> found(key.size());
    const int result = entry.file->FindAtLeast(key, found);
    if (result < 0) Raise(-result, entry.definition.name);
    // A positive result means no entry at or above the probe, so there is nothing to collide with.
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

void Table::InsertKeys(std::span<const std::uint8_t> buffer, std::int32_t record,
                       const std::vector<int>& slots) {
  std::vector<int> done;
  for (int slot : slots) {
    // Each insert builds the entry with this record's reference.
    const int result = IndexAt(slot).Insert(EntryKey(slot, buffer, record));
    if (result < 0) {
      // Entries already inserted by this call are deleted again, with their results ignored. The
      // failing index is then named, so the other indexes keep no partial entries.
      for (int undo : done) IndexAt(undo).Delete(EntryKey(undo, buffer, record));
      Raise(kErrIndexInsert, slots_[slot]->definition.name);
    }
    done.push_back(slot);
  }
}

void Table::RemoveKeys(std::span<const std::uint8_t> buffer, std::int32_t record,
                       const std::vector<int>& slots) {
  for (int slot : slots) {
    // No undo: the first failing delete raises, and deletions already made stay done.
    if (IndexAt(slot).Delete(EntryKey(slot, buffer, record)) < 0) {
      Raise(kErrIndexDelete, slots_[slot]->definition.name);
    }
  }
}

int Table::CreateIndex(const IndexRequest& request) {
  PreparedIndex prepared =
      PrepareIndexFromText(request, columns(), indexes(), access_flags(), false, &collation_);
  // A request that would first need temporary indexes dropped is refused as too many indexes.
  if (prepared.drop_temporaries_first) Raise(kErrTooManyIndexes, request.name);
  if (prepared.definition.key.is_expression()) expressions_->PrepareKey(prepared.definition.key);
  const std::string file = IndexFileName(name(), prepared.definition.name, level());
  // Except for names starting with "IR_", an index file that already opens for reading makes the
  // creation fail before any lock is taken.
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
    // Fills the new index from every record, from 1 to the record count, under the lock.
    for (std::int32_t record = 1; record <= data_->GetRecordCount(); ++record) {
      ReadRecord(record, buffer);
      InsertKeys(buffer, record, {slot});
    }
    // Uniqueness is judged once, after all records are inserted.
    if (slots_[slot]->file->UniquenessViolated()) {
      Raise(kErrNotUnique, KeyDescriptionText(prepared.definition.key, columns()));
    }
    std::vector<std::string> names = data_->index_names();
    names.push_back(prepared.definition.name);
    data_->SetIndexNames(names);
    // The name is recorded in the data file only after the index is filled and checked, so a
    // failure leaves no stored name.
    data_->WriteIndexNames();
  } catch (...) {
    // Undoes in reverse: closes the file, frees the slot, removes the definition and deletes the
    // file, then unlocks and rethrows.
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
  // Only user and temporary indexes can be dropped; system and integrity indexes raise
  // kErrInvalidIndexName.
  if (index->kind != IndexKind::kUser && index->kind != IndexKind::kTemporary) {
    Raise(kErrInvalidIndexName, std::string(index_name));
  }
  Lock(true);
  // The file name is taken while index still points at the relation's definition, which Remove
  // later discards.
  const std::string file = IndexFileName(name(), index->name, level());
  const auto& names = data_->index_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == index->name) {
      // DeleteIndexName takes a 1-based position in the stored list.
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
  // A walk longer than the record count means a loop. The loop continues while size is at most
  // count + 1, so with 5 records it stops after 7 references.
  const std::int64_t limit = std::int64_t{data_->GetRecordCount()} + 1;
  while (result == 0 && static_cast<std::int64_t>(order.size()) <= limit) {
    order.push_back(ReadReference(key));
    result = file.Next(key, next);
    key.swap(next);
  }
  // First and Next report failures as negative codes, raised here as positive error numbers. A
  // positive result just ends the walk.
  if (result < 0) Raise(-result, slots_[slot]->definition.name);
  return order;
}

}  // namespace db::engine
