#include "db/sql/command/create_table.h"

#include <memory>
#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/collation.h"
#include "db/engine_error.h"
#include "db/field_spec.h"
#include "db/sql/command/stored_table_target.h"
#include "db/sql/engine_text/engine_text.h"

namespace db::sql {
namespace {

constexpr int kSqlTextLevel = 5;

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

}  // namespace

engine::TableDefinition TableDefinitionOf(const SqlCreateTableCommand& command) {
  engine::TableDefinition definition;
  definition.level = command.options.level;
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
  // The session checks a foreign key against its parent only while the parent is open.
  std::vector<std::unique_ptr<StoredTableTarget>> parents;
  for (const ForeignKeyDefinition& key : command.foreign_keys) {
    if (CompareWide(key.referenced_table, command.table) == 0) continue;
    parents.push_back(std::make_unique<StoredTableTarget>(session, key.referenced_table));
  }
  try {
    if (session.CreateTable(name, TableDefinitionOf(command)) < 0) return kCreateTableFailed;
  } catch (const EngineError& error) {
    session.Fail(error);
    return kCreateTableFailed;
  }
  const int relation = session.OpenTable(name, command.options.password);
  if (relation < 0) return relation;
  session.CloseTable(relation);
  return 0;
}

}  // namespace db::sql
