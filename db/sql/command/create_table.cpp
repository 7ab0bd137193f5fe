#include "db/sql/command/create_table.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/collation.h"
#include "db/engine_error.h"
#include "db/field_spec.h"
#include "db/relation.h"
#include "db/sql/command/stored_table_target.h"
#include "db/sql/engine_text/engine_text.h"

namespace db::sql {
namespace {

constexpr int kSqlTextLevel = 5;
// A relation table holds LongInt ids, which level 3 and above have.
constexpr int kRelationTableLevel = 4;
constexpr char kOwnerColumnName[] = "Owner";
constexpr char kTargetColumnName[] = "Target";

std::string AnsiOf(const std::u16string& text) { return Utf16ToAnsi(text); }

// A DEFAULT expression or CHECK condition as the table at that level stores it.
template <typename Node>
std::string StoredText(const Node& node, int level) {
  std::u16string text;
  if (level >= kSqlTextLevel) {
    node.PrintSql(text);
  } else {
    text = EngineText(node, EngineTextOptions{.unqualified_columns = true});
  }
  return AnsiOf(text);
}

std::string JoinedColumns(const std::vector<std::u16string>& names) {
  std::string list;
  for (const std::u16string& name : names) {
    if (!list.empty()) list += ',';
    list += AnsiOf(name);
  }
  return list;
}

// The size field: precision, length or AUTOINC's number, whichever the type carries.
int SizeOf(const DataType& type) {
  switch (type.type) {
    case SqlType::kFloat:
    case SqlType::kTime:
    case SqlType::kAutoInc:
      return type.precision;
    case SqlType::kChar:
    case SqlType::kVarChar:
    case SqlType::kWChar:
    case SqlType::kVarWChar:
      return type.length;
    default:
      return 0;
  }
}

std::u16string TypeTextOf(const DataType& type) {
  if (type.type == SqlType::kAutoInc && type.text.empty()) return u"$1";
  return type.text;
}

std::uint8_t FlagsOf(const DataType& type) {
  if (type.type == SqlType::kAutoInc) {
    return type.unique ? static_cast<std::uint8_t>(kColumnUniqueIndication) : 0;
  }
  return type.nullable ? static_cast<std::uint8_t>(kColumnAcceptsNull) : 0;
}

NewColumn NewColumnOf(const ColumnDefinition& column, int level) {
  FieldSpec record;
  SetFieldSpecText(record.name, AnsiOf(column.name));
  record.type = static_cast<std::int16_t>(ColumnTypeOf(column.type.type));
  record.size = SizeOf(column.type);
  record.flags = FlagsOf(column.type);
  SetFieldSpecText(record.type_text, AnsiOf(TypeTextOf(column.type)));
  if (column.default_value)
    SetFieldSpecText(record.expression, StoredText(*column.default_value, level));
  return NewColumnFromFieldSpec(record);
}

CheckDef CheckDefOf(const CheckConstraint& check, int level) {
  return CheckDef{AnsiOf(check.name), StoredText(*check.condition, level)};
}

// The relation table of each Relation column, named after the column's target ("T.rel",
// the first 8 characters of T at level 1): the owner's RecordId and the target's RecordId,
// with an index over both, by which the pairs of one owner are found. A relation table that
// exists already, of another table's Relation to the same target, serves this one too.
// False, with the session's last error, when one cannot be made.
bool CreateRelationTables(engine::LocalSession& session,
                          const engine::TableDefinition& definition) {
  for (const NewColumn& column : definition.columns) {
    if (column.type_code != static_cast<int>(ColumnType::kRelation)) continue;
    const std::string pairs_name =
        LinkedTableFileName(column.type_text, ColumnType::kRelation, definition.level);
    if (session.TableFileExists(pairs_name)) continue;
    engine::TableDefinition pairs;
    pairs.level = kRelationTableLevel;
    for (const char* id : {kOwnerColumnName, kTargetColumnName}) {
      NewColumn id_column;
      id_column.name = id;
      id_column.type_code = static_cast<int>(ColumnType::kLongInt);
      pairs.columns.push_back(id_column);
    }
    if (session.CreateTable(pairs_name, pairs) < 0) return false;
    const int relation = session.OpenTable(pairs_name);
    if (relation < 0) return false;
    try {
      session.TableAt(relation)->CreateIndex(
          {kOwnerColumnName, std::string("$") + kOwnerColumnName + ", $" + kTargetColumnName,
           false});
    } catch (const EngineError& error) {
      session.CloseTable(relation);
      session.Fail(error);
      return false;
    }
    session.CloseTable(relation);
  }
  return true;
}

}  // namespace

engine::TableDefinition TableDefinitionOf(const SqlCreateTableCommand& command) {
  engine::TableDefinition definition;
  definition.level = command.options.level;
  definition.language_driver = AnsiOf(command.options.language);
  definition.password = command.options.password;
  definition.encryption = command.options.encryption;
  for (const ColumnDefinition& column : command.columns) {
    definition.columns.push_back(NewColumnOf(column, definition.level));
  }
  for (const CheckConstraint& check : command.checks) {
    definition.checks.push_back(CheckDefOf(check, definition.level));
  }
  for (const CandidateKeyDefinition& key : command.keys) {
    definition.candidate_keys.push_back(
        CandidateKeyDef{AnsiOf(key.name), key.kind, KeepColumnList(JoinedColumns(key.columns))});
  }
  for (const ForeignKeyDefinition& key : command.foreign_keys) {
    // Without a parent column list the parent's columns carry the child's names.
    const std::vector<std::u16string>& parent =
        key.referenced_columns.empty() ? key.columns : key.referenced_columns;
    ForeignKeyDef foreign;
    foreign.name = AnsiOf(key.name);
    foreign.child_columns = KeepColumnList(JoinedColumns(key.columns));
    foreign.parent_table = AnsiOf(key.referenced_table);
    foreign.parent_columns = KeepColumnList(JoinedColumns(parent));
    foreign.update_action = key.update_action;
    foreign.delete_action = key.delete_action;
    definition.foreign_keys.push_back(std::move(foreign));
  }
  return definition;
}

int ExecuteCreateTable(engine::LocalSession& session, const SqlCreateTableCommand& command) {
  const std::string name = AnsiOf(command.table);
  if (session.TableFileExists(name)) {
    session.Fail(EngineError(kErrTableFileExists, AnsiToUtf8(name)));
    return kCreateTableFailed;
  }
  engine::TableDefinition definition;
  try {
    definition = TableDefinitionOf(command);
  } catch (const EngineError& error) {
    session.Fail(error);
    return kCreateTableFailed;
  }
  // A Relation column's pairs name the owning record by its RecordId.
  const auto is_type = [](ColumnType type) {
    return [type](const NewColumn& column) { return column.type_code == static_cast<int>(type); };
  };
  const bool has_relation = std::any_of(definition.columns.begin(), definition.columns.end(),
                                        is_type(ColumnType::kRelation));
  if (has_relation && std::none_of(definition.columns.begin(), definition.columns.end(),
                                   is_type(ColumnType::kRecordId))) {
    session.Fail(EngineError(kErrNoRecordIdColumn, AnsiToUtf8(name)));
    return kCreateTableFailed;
  }
  // The session checks a foreign key against its parent only while the parent is open.
  std::vector<std::unique_ptr<StoredTableTarget>> parents;
  for (const ForeignKeyDefinition& key : command.foreign_keys) {
    if (CompareWide(key.referenced_table, command.table) == 0) continue;
    parents.push_back(std::make_unique<StoredTableTarget>(session, key.referenced_table));
  }
  if (session.CreateTable(name, definition) < 0) return kCreateTableFailed;
  const int relation = session.OpenTable(name, command.options.password);
  if (relation < 0) return relation;
  session.CloseTable(relation);
  if (has_relation && !CreateRelationTables(session, definition)) return kCreateTableFailed;
  return 0;
}

}  // namespace db::sql
