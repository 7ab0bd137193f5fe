/*
 * Enforces foreign keys between open tables through indexes whose columns match a key's columns.
 * Resolve checks, before use, that the child has such an index (creating a helper index if not)
 * and that the parent has one. ParentExists looks up a child record's key in the parent. Apply
 * runs on a parent's change and hands each foreign key naming that parent to ApplyTo, which
 * applies restrict or cascade actions. The find_, open_ and list_ callbacks supply the tables, and
 * running_ records cascades in progress so that a nested call for the same key returns at once.
 */
#include "db/engine/referential.h"

#include <optional>
#include <utility>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/slots.h"

namespace db::engine {
namespace {

// Only one leading '$' is removed, so "$$a" becomes "$a".
std::string WithoutDollar(const std::string& kept) {
  return !kept.empty() && kept.front() == '$' ? kept.substr(1) : kept;
}

// Yields one number per name, in the order given.
std::vector<int> ColumnNumbers(const Table& table, const std::vector<std::string>& kept) {
  std::vector<int> numbers;
  for (const std::string& name : kept) numbers.push_back(table.ColumnNumber(WithoutDollar(name)));
  return numbers;
}

// The values of columns of a record; nullopt when one of them is NULL or unknown.
std::optional<std::vector<Value>> KeyValues(const Table& table, const std::vector<int>& columns,
                                            std::span<const std::uint8_t> record) {
  std::vector<Value> values;
  for (int number : columns) {
    const ColumnDef* column = table.Column(number);
    if (column == nullptr) return std::nullopt;
    Value value = ReadColumn(*column, record);
    // A NULL part makes the whole key absent, so callers treat the record as referencing nothing:
    // ParentExists answers true and ApplyTo does nothing.
    if (value.is_null()) return std::nullopt;
    values.push_back(std::move(value));
  }
  return values;
}

// A record buffer of table holding values in columns; the other columns are zero.
std::vector<std::uint8_t> KeyRecord(const Table& table, const std::vector<int>& columns,
                                    const std::vector<Value>& values) {
  // columns and values must have equal length, and each number must name a column of table, since
  // Column is dereferenced without a check.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(table.record_size()), 0);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    WriteColumn(*table.Column(columns[i]), record, values[i]);
  }
  return record;
}

// The first record whose key in slot equals the key of record; 0 when none.
std::int32_t FindKey(Table& table, int slot, std::span<const std::uint8_t> record) {
  // The lock is released on both the return and the throw path, so a failed lookup never leaves it
  // held.
  table.Lock(false);
  try {
    const std::vector<std::uint8_t> key = table.IndexEntryKey(slot, record, 0);
    std::vector<std::uint8_t> found(key.size());
    // FindAtLeast gives the first entry not below key; only a result of 0 whose entry compares
    // equal counts as a match.
    const int result = table.index_file(slot).FindAtLeast(key, found);
    if (result < 0) ThrowEngineError(-result, table.Index(slot)->name);
    std::int32_t number = 0;
    if (result == 0 && table.CompareIndexEntries(slot, key, found) == 0) {
      number = ReadReference(found);
    }
    table.Unlock(false);
    return number;
  } catch (...) {
    table.Unlock(false);
    throw;
  }
}

}  // namespace

int FindIndexOnColumns(const Table& table, const std::vector<std::string>& kept_columns) {
  const std::vector<int> wanted = ColumnNumbers(table, kept_columns);
  // Scans slots from first to last, so the lowest matching slot wins.
  for (int slot = table.FirstIndexSlot(); slot >= 0 && slot <= table.LastIndexSlot(); ++slot) {
    const IndexDef* index = table.Index(slot);
    // Expression keys, descending parts and a different part count never match; parts must follow
    // kept_columns in order.
    if (index == nullptr || index->key.is_expression() ||
        index->key.parts.size() != wanted.size()) {
      continue;
    }
    bool same = true;
    for (std::size_t i = 0; i < wanted.size() && same; ++i) {
      same = index->key.parts[i].column == wanted[i] && !index->key.parts[i].descending;
    }
    if (same) return slot;
  }
  return -1;
}

ReferentialRules::ReferentialRules(FindTable find, OpenTable open, ListTables list)
    : find_(std::move(find)), open_(std::move(open)), list_(std::move(list)) {}

// An already open parent is preferred; a failure to open it is reported as parent-not-found with
// the table name.
Table& ReferentialRules::Parent(const ForeignKeyDef& key) {
  if (Table* parent = find_(key.parent_table)) return *parent;
  try {
    return open_(key.parent_table);
  } catch (const EngineError&) {
    ThrowEngineError(kErrParentTableNotFound, AnsiToUtf8(key.parent_table));
  }
}

void ReferentialRules::Resolve(Table& child) {
  for (const ForeignKeyDef& key : child.foreign_keys()) {
    // Only the child gets a helper index, keyed on the columns joined as "a, b"; any failure to
    // create it is reported as index-not-found with the helper name.
    if (FindIndexOnColumns(child, key.child_columns) < 0) {
      const std::string index_name = ForeignKeyHelperIndexName(key.name);
      try {
        std::string key_text;
        for (const std::string& column : key.child_columns) {
          if (!key_text.empty()) key_text += ", ";
          key_text += column;
        }
        child.CreateIndex({index_name, key_text, false});
      } catch (const EngineError&) {
        ThrowEngineError(kErrIndexNotFound, AnsiToUtf8(index_name));
      }
    }
    Table& parent = Parent(key);
    // The parent's index is required, never created.
    if (FindIndexOnColumns(parent, key.parent_columns) < 0) {
      ThrowEngineError(kErrIndexNotFound,
                       AnsiToUtf8(key.parent_table + "." + ColumnListText(key.parent_columns)));
    }
  }
}

bool ReferentialRules::ParentExists(Table& child, const ForeignKeyDef& key,
                                    std::span<const std::uint8_t> record) {
  const std::optional<std::vector<Value>> values =
      KeyValues(child, ColumnNumbers(child, key.child_columns), record);
  if (!values) return true;
  Table& parent = Parent(key);
  const int slot = FindIndexOnColumns(parent, key.parent_columns);
  if (slot < 0) {
    ThrowEngineError(kErrIndexNotFound,
                     AnsiToUtf8(key.parent_table + "." + ColumnListText(key.parent_columns)));
  }
  const std::vector<int> parent_columns = ColumnNumbers(parent, key.parent_columns);
  // A parent key with a different column count than the child key counts as a missing parent row.
  if (parent_columns.size() != values->size()) ThrowEngineError(kErrNoParentRow, key.name);
  return FindKey(parent, slot, KeyRecord(parent, parent_columns, *values)) != 0;
}

void ReferentialRules::Apply(Table& parent, bool phase_before,
                             std::span<const std::uint8_t> old_record,
                             std::span<const std::uint8_t> new_record) {
  const Collation& collation = parent.collation();
  for (Table* child : list_()) {
    for (const ForeignKeyDef& key : child->foreign_keys()) {
      if (collation.Compare(TableNameFromFileName(key.parent_table), parent.name()) != 0) {
        continue;
      }
      ApplyTo(parent, *child, key, phase_before, old_record, new_record);
    }
  }
}

void ReferentialRules::ApplyTo(Table& parent, Table& child, const ForeignKeyDef& key,
                               bool phase_before, std::span<const std::uint8_t> old_record,
                               std::span<const std::uint8_t> new_record) {
  const bool is_delete = new_record.empty();
  const std::uint8_t action = is_delete ? key.delete_action : key.update_action;
  if (action != kForeignKeyRestrict && action != kForeignKeyCascade) return;
  // Restrict runs only in the before phase and cascade only in the after phase; for example, a
  // cascade delete called with phase_before true returns here.
  if ((action == kForeignKeyRestrict) != phase_before) return;
  const std::vector<int> parent_columns = ColumnNumbers(parent, key.parent_columns);
  const std::vector<int> child_columns = ColumnNumbers(child, key.child_columns);
  if (parent_columns.size() != child_columns.size()) return;
  const std::optional<std::vector<Value>> old_key = KeyValues(parent, parent_columns, old_record);
  if (!old_key) return;
  std::optional<std::vector<Value>> new_key;
  if (!is_delete) {
    new_key = KeyValues(parent, parent_columns, new_record);
    // An update that leaves every key part equal touches no child; a new key with a NULL part is
    // nullopt and differs, so it goes on.
    if (new_key == old_key) return;
  }
  const int slot = FindIndexOnColumns(child, key.child_columns);
  if (slot < 0)
    ThrowEngineError(kErrIndexNotFound, AnsiToUtf8(ForeignKeyHelperIndexName(key.name)));
  const std::vector<std::uint8_t> probe = KeyRecord(child, child_columns, *old_key);

  if (action == kForeignKeyRestrict) {
    if (FindKey(child, slot, probe) != 0) ThrowEngineError(kErrIntegrityViolation, key.name);
    return;
  }
  auto running =
      std::make_tuple(static_cast<const Table*>(&child), key.name, child.BuildKey(slot, probe));
  // If the same child, key name and old key value are already being cascaded further up, this call
  // returns at once, so cascades that reach back to this key do not loop.
  if (!running_.insert(running).second) return;
  try {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(child.record_size()));
    // Every pass removes one child row from the old key; the bound ends a pass that
    // cannot (a new key that converts back to the old one).
    for (std::int32_t passes = child.RecordCount(); passes >= 0; --passes) {
      // With 3 child rows the loop makes at most 4 passes, and the last of them finds none and
      // breaks.
      const std::int32_t found = FindKey(child, slot, probe);
      if (found == 0) break;
      child.ReadRecord(found, record);
      if (is_delete) {
        child.DeleteRecord(found, record);
        continue;
      }
      // The unchanged image is handed to ChangeRecord together with the new one.
      const std::vector<std::uint8_t> before = record;
      for (std::size_t i = 0; i < child_columns.size(); ++i) {
        // Without new_key (a NULL part in the new parent key) each column is copied as read from
        // new_record, NULL parts included.
        if (new_key) {
          WriteColumn(*child.Column(child_columns[i]), record, (*new_key)[i]);
        } else {
          WriteColumn(*child.Column(child_columns[i]), record,
                      ReadColumn(*parent.Column(parent_columns[i]), new_record));
        }
      }
      child.ChangeRecord(found, record, before);
    }
  } catch (...) {
    // The mark is removed on failure as well as on success, so a later change to the same key
    // cascades again.
    running_.erase(running);
    throw;
  }
  running_.erase(running);
}

}  // namespace db::engine
