/*
 * Builds an ALTER TABLE restructure request. It copies the table's columns, each tagged with its
 * old column number, along with its checks, candidate keys and foreign keys, then applies drops,
 * modifies, renames, adds and constraint drops in that order. New column and constraint records
 * come from TableDefinitionOf on a CREATE TABLE-shaped command. ExecuteAlterTable opens the table
 * as a stored target, records any EngineError from building the request as the session's last
 * error, and restructures. Afterwards it reconciles the relation number the table was reopened
 * under.
 */
#include "db/sql/command/alter_table.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "db/code_pages.h"
#include "db/collation.h"
#include "db/engine_error.h"
#include "db/sql/command/create_index.h"
#include "db/sql/command/create_table.h"
#include "db/sql/command/stored_table_target.h"

namespace db::sql {
namespace {

// A column of the new layout and the old column its values come from (0: none).
struct Column {
  NewColumn definition;
  // The restructure receives this through source_columns; 0 means the column's values start new
  // rather than being copied.
  int source = 0;
};

bool SameName(const std::string& a, const std::string& b) { return CompareAnsi(a, b) == 0; }

// The kept form of a key column list entry ("$name") for a column name.
std::string KeptName(const std::string& name) { return "$" + name; }

// Key lists hold kept entries, so a column named "Qty" matches the entry "$Qty".
bool ListHas(const std::vector<std::string>& kept, const std::string& name) {
  return std::any_of(kept.begin(), kept.end(),
                     [&](const std::string& entry) { return SameName(entry, KeptName(name)); });
}

void RenameInList(std::vector<std::string>& kept, const std::string& from, const std::string& to) {
  for (std::string& entry : kept)
    if (SameName(entry, KeptName(from))) entry = KeptName(to);
}

// Any action naming a missing column raises here, which abandons the whole request before anything
// is changed.
std::vector<Column>::iterator FindColumn(std::vector<Column>& columns, const std::u16string& name) {
  const std::string wanted = Utf16ToAnsi(name);
  const auto found = std::find_if(columns.begin(), columns.end(), [&](const Column& column) {
    return SameName(column.definition.name, wanted);
  });
  if (found == columns.end()) ThrowEngineError(kErrNotADataField, AnsiToUtf8(wanted));
  return found;
}

// Unchanged columns pass to the restructure as the table now defines them.
NewColumn CurrentColumn(const ColumnDef& column) {
  NewColumn current;
  current.name = column.name();
  current.type_code = static_cast<int>(column.type());
  current.size = column.SizeParameter();
  current.flags = column.flags();
  current.expression = column.expression();
  current.type_text = column.TypeText();
  return current;
}

// Removes the element named name from list; answers whether there was one.
template <typename Definition>
bool EraseNamed(std::vector<Definition>& list, const std::string& name) {
  const auto found = std::find_if(list.begin(), list.end(), [&](const Definition& definition) {
    // Elements without a name never match.
    return !definition.name.empty() && SameName(definition.name, name);
  });
  if (found == list.end()) return false;
  list.erase(found);
  return true;
}

}  // namespace

engine::RestructureRequest AlteredDefinition(const engine::Table& table,
                                             const SqlAlterTableCommand& command) {
  // 0 keeps the table's level; it decides how the command's new DEFAULT and CHECK texts are
  // stored.
  const int level = command.options.level != 0 ? command.options.level : table.level();
  std::vector<Column> columns;
  // Column numbers start at 1, and each column is first its own source.
  for (int number = 1; number <= table.columns().count(); ++number) {
    columns.push_back({CurrentColumn(*table.columns().column(number)), number});
  }
  engine::TableDefinition current;
  current.checks = table.checks();
  current.foreign_keys = table.foreign_keys();
  for (const storage::DataFileCandidateKey& key : table.candidate_keys()) {
    // Lists are converted to the kept "$name" form so that ListHas and RenameInList can compare
    // entries.
    current.candidate_keys.push_back({key.name, key.kind, KeepColumnList(key.columns)});
  }

  for (const std::u16string& name : command.drop_columns) {
    const auto found = FindColumn(columns, name);
    // The stored name is copied before the erase invalidates found.
    const std::string dropped = found->definition.name;
    columns.erase(found);
    std::erase_if(current.candidate_keys,
                  [&](const CandidateKeyDef& key) { return ListHas(key.columns, dropped); });
    std::erase_if(current.foreign_keys,
                  [&](const ForeignKeyDef& key) { return ListHas(key.child_columns, dropped); });
  }

  // The command's new column records, mapped as CREATE TABLE maps them.
  SqlCreateTableCommand shape;
  shape.options.level = level;
  shape.columns = command.modify_columns;
  // Modified columns come first, so they map to the first entries of added.columns. For example, 2
  // modifies and 1 add give entries 0 and 1 for the modifies and entry 2 for the add.
  shape.columns.insert(shape.columns.end(), command.add_columns.begin(), command.add_columns.end());
  shape.keys = command.add_keys;
  shape.foreign_keys = command.add_foreign_keys;
  shape.checks = command.add_checks;
  engine::TableDefinition added = TableDefinitionOf(shape);

  for (std::size_t i = 0; i < command.modify_columns.size(); ++i) {
    // Only the definition is replaced and source stays, so the column's values are copied from the
    // old column into the new type.
    FindColumn(columns, command.modify_columns[i].name)->definition = added.columns[i];
  }
  // Renames run after modifies and look up the column by its current name.
  for (const SqlAlterTableCommand::Rename& rename : command.rename_columns) {
    Column& column = *FindColumn(columns, rename.from);
    const std::string from = column.definition.name;
    const std::string to = Utf16ToAnsi(rename.to);
    column.definition.name = to;
    for (CandidateKeyDef& key : current.candidate_keys) RenameInList(key.columns, from, to);
    for (ForeignKeyDef& key : current.foreign_keys) RenameInList(key.child_columns, from, to);
  }
  // Added columns are appended with source 0.
  for (std::size_t i = command.modify_columns.size(); i < added.columns.size(); ++i) {
    columns.push_back({added.columns[i], 0});
  }
  // Searches only the table's existing constraints, checking checks, then candidate keys, then
  // foreign keys. The first match is removed, so constraints added by this same command cannot be
  // dropped here.
  for (const std::u16string& name : command.drop_constraints) {
    const std::string wanted = Utf16ToAnsi(name);
    if (!EraseNamed(current.checks, wanted) && !EraseNamed(current.candidate_keys, wanted) &&
        !EraseNamed(current.foreign_keys, wanted)) {
      ThrowEngineError(kErrUnknownIdentifier, AnsiToUtf8(wanted));
    }
  }

  engine::RestructureRequest request;
  request.definition.level = command.options.level;
  request.definition.password = command.options.password;
  request.definition.encryption = command.options.encryption;
  request.password = command.options.password;
  // definition.columns and source_columns are filled in parallel, so position i in one matches
  // position i in the other.
  for (Column& column : columns) {
    request.definition.columns.push_back(std::move(column.definition));
    request.source_columns.push_back(column.source);
  }
  request.definition.checks = std::move(current.checks);
  request.definition.candidate_keys = std::move(current.candidate_keys);
  request.definition.foreign_keys = std::move(current.foreign_keys);
  // New constraints are appended after the surviving ones.
  for (CheckDef& check : added.checks) request.definition.checks.push_back(std::move(check));
  for (CandidateKeyDef& key : added.candidate_keys)
    request.definition.candidate_keys.push_back(std::move(key));
  for (ForeignKeyDef& key : added.foreign_keys)
    request.definition.foreign_keys.push_back(std::move(key));
  return request;
}

int ExecuteAlterTable(engine::LocalSession& session, const SqlAlterTableCommand& command) {
  // Recorded before StoredTableTarget, which may open the table itself.
  const bool was_open = session.FindTable(Utf16ToAnsi(command.table)) > 0;
  StoredTableTarget target(session, command.table);
  if (target.relation() == 0) return kDefinitionTargetMissing;
  engine::RestructureRequest request;
  try {
    request = AlteredDefinition(target.table(), command);
  } catch (const EngineError& error) {
    // The request failed before any restructure, so the table is untouched and the cause becomes
    // the session's last error.
    session.Fail(error);
    return kAlterTableFailed;
  }
  const int result = session.RestructureTable(target.relation(), request);
  // The table comes back open (after a failure too) under the lowest free relation number,
  // which need not be its old one.
  const int relation = session.FindTable(target.name());
  // A changed number means the target's relation is stale. If the command opened the table itself,
  // the reopened copy is closed so the command leaves no extra table open.
  if (relation != target.relation()) {
    target.Forget();
    if (!was_open && relation > 0) session.CloseTable(relation);
  }
  return result < 0 ? kAlterTableFailed : 0;
}

}  // namespace db::sql
