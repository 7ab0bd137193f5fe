// Data types and the table-definition statements: CREATE TABLE, CREATE [UNIQUE] INDEX,
// CREATE FULLTEXTINDEX, ALTER TABLE and DROP.

#include <utility>

#include "db/engine_error.h"
#include "db/sql/parser/parser_internal.h"

namespace db::sql {

// data-type := a data type name and its parts:
//   FLOAT, DOUBLE, REAL, DECIMAL  [ PRECISION ] [ ( number ) ]     precision, default 4
//   CHAR, VARCHAR, WCHAR, VARWCHAR  ( number )                     length
//   TIME  [ PRECISION ] [ ( number ) ]        precision 2 to 4, default 3; others ignored
//   AUTOINC  [ ( [ string [ , ] ] [ number ] ) ]                   indication, number
//   LINK, RELATION  ( name )                                       the linked table
//   ENUM  ( name { [ , ] name } )                                  the values
// then [ NOT NULL ], or for AUTOINC [ UNIQUE ].
DataType Grammar::Type() {
  const std::optional<SqlType> sql_type =
      At(TokenKind::kIdentifier) ? FindSqlType(token().raw) : std::nullopt;
  if (!sql_type) FailExpected(TokenKind::kDataType);
  Next();
  DataType type;
  type.type = *sql_type;
  switch (type.type) {
    case SqlType::kFloat:
    case SqlType::kTime: {
      Accept(TokenKind::kPrecision);
      const bool is_float = type.type == SqlType::kFloat;
      type.precision = is_float ? kDefaultFloatPrecision : kDefaultTimePrecision;
      if (Accept(TokenKind::kLeftParenthesis)) {
        const int precision = SmallInteger();
        if (is_float || (precision >= 2 && precision <= 4)) type.precision = precision;
        Expect(TokenKind::kRightParenthesis);
      }
      break;
    }
    case SqlType::kChar:
    case SqlType::kVarChar:
    case SqlType::kWChar:
    case SqlType::kVarWChar:
      Expect(TokenKind::kLeftParenthesis);
      type.length = SmallInteger();
      Expect(TokenKind::kRightParenthesis);
      break;
    case SqlType::kAutoInc:
      type.precision = kDefaultAutoIncNumber;
      if (Accept(TokenKind::kLeftParenthesis)) {
        if (At(TokenKind::kString)) {
          type.text = token().Text();
          Next();
          Accept(TokenKind::kComma);
        }
        if (At(TokenKind::kNumber)) type.precision = SmallInteger();
        Expect(TokenKind::kRightParenthesis);
      }
      break;
    case SqlType::kLink:
    case SqlType::kRelation:
      Expect(TokenKind::kLeftParenthesis);
      type.text = Name();
      Expect(TokenKind::kRightParenthesis);
      break;
    case SqlType::kEnum:
      Expect(TokenKind::kLeftParenthesis);
      type.text = Name();
      while (!Accept(TokenKind::kRightParenthesis)) {
        Accept(TokenKind::kComma);
        type.text += u',';
        type.text += Name();
      }
      break;
    default:
      break;
  }
  if (type.type == SqlType::kAutoInc) {
    type.unique = Accept(TokenKind::kUnique);
  } else if (Accept(TokenKind::kNot)) {
    Expect(TokenKind::kNull);
    type.nullable = false;
  }
  return type;
}

// create := TABLE create-table | INDEX create-index | UNIQUE INDEX create-index
//         | FULLTEXTINDEX create-fulltext
std::unique_ptr<SqlCommand> Grammar::Create() {
  Expect(TokenKind::kCreate);
  switch (token().kind) {
    case TokenKind::kTable:
      Next();
      return CreateTable();
    case TokenKind::kIndex:
      return CreateIndex(false);
    case TokenKind::kUnique:
      Next();
      return CreateIndex(true);
    case TokenKind::kFulltextIndex:
      return CreateFulltextIndex();
    default:
      FailExpected(TokenKind::kTable);
  }
}

// create-table := name { option } ( element { , element } ), element :=
//   [ CONSTRAINT name ] ( CHECK … | FOREIGN KEY … | PRIMARY KEY … | UNIQUE … )
//   | name data-type [ DEFAULT expression ]
std::unique_ptr<SqlCommand> Grammar::CreateTable() {
  auto command = std::make_unique<SqlCreateTableCommand>();
  command->table = TableName();
  command->options = Options(TableOptions::ForCreate());
  Expect(TokenKind::kLeftParenthesis);
  do {
    std::u16string name;
    if (Accept(TokenKind::kConstraint)) name = Name();
    if (!Constraint(command->keys, command->foreign_keys, command->checks, name)) {
      if (!name.empty()) FailExpected(TokenKind::kPrimary);
      command->columns.push_back(ColumnDef());
    }
  } while (Accept(TokenKind::kComma));
  Expect(TokenKind::kRightParenthesis);
  return command;
}

bool Grammar::Constraint(std::vector<CandidateKeyDefinition>& keys,
                         std::vector<ForeignKeyDefinition>& foreign_keys,
                         std::vector<CheckConstraint>& checks, const std::u16string& name) {
  switch (token().kind) {
    case TokenKind::kCheck: {
      Next();
      CheckConstraint check;
      check.name = name;
      Expect(TokenKind::kLeftParenthesis);
      check.condition = Condition();
      Expect(TokenKind::kRightParenthesis);
      checks.push_back(std::move(check));
      return true;
    }
    case TokenKind::kForeign:
      Next();
      Expect(TokenKind::kKey);
      foreign_keys.push_back(ForeignKey(name));
      return true;
    case TokenKind::kPrimary:
    case TokenKind::kUnique: {
      CandidateKeyDefinition key;
      key.name = name;
      key.kind = At(TokenKind::kPrimary) ? CandidateKeyKind::kPrimary : CandidateKeyKind::kUnique;
      Next();
      if (key.kind == CandidateKeyKind::kPrimary) Expect(TokenKind::kKey);
      key.columns = ColumnNameList();
      keys.push_back(std::move(key));
      return true;
    }
    default:
      return false;
  }
}

// foreign-key := ( columns ) REFERENCES name [ ( columns ) ]
//                { ON ( DELETE | UPDATE ) ( CASCADE | NO ACTION ) }
ForeignKeyDefinition Grammar::ForeignKey(std::u16string name) {
  ForeignKeyDefinition key;
  key.name = std::move(name);
  key.columns = ColumnNameList();
  Expect(TokenKind::kReferences);
  key.referenced_table = TableName();
  if (At(TokenKind::kLeftParenthesis)) key.referenced_columns = ColumnNameList();
  while (Accept(TokenKind::kOn)) {
    if (!At(TokenKind::kDelete) && !At(TokenKind::kUpdate)) FailExpected(TokenKind::kDelete);
    std::uint8_t& action = At(TokenKind::kDelete) ? key.delete_action : key.update_action;
    Next();
    if (Accept(TokenKind::kCascade)) {
      action = kForeignKeyCascade;
    } else {
      // SET NULL and SET DEFAULT are not actions of the engine.
      if (!Accept(TokenKind::kNo)) FailExpected(TokenKind::kCascade);
      Expect(TokenKind::kAction);
      action = kForeignKeyRestrict;
    }
  }
  return key;
}

// option := ENCRYPTION encryption-name | LANGUAGE string | LEVEL number | PASSWORD string.
// An encryption from Protection upwards needs a password, and Default or None allows none.
TableOptions Grammar::Options(TableOptions options) {
  while (true) {
    if (Accept(TokenKind::kEncryption)) {
      // Any word may name a method; "Default" is even a reserved word.
      const std::optional<storage::EncryptionKind> method = FindEncryptionName(token().raw);
      if (!method) Fail(kErrUnknownIdentifier);
      options.encryption = *method;
      Next();
    } else if (Accept(TokenKind::kLanguage)) {
      if (!At(TokenKind::kString)) FailExpected(TokenKind::kString);
      options.language = token().Text();
      Next();
    } else if (Accept(TokenKind::kLevel)) {
      options.level = SmallInteger();
    } else if (Accept(TokenKind::kPassword)) {
      if (!At(TokenKind::kString)) FailExpected(TokenKind::kString);
      options.password = token().Text();
      Next();
    } else {
      break;
    }
  }
  const bool encrypted = options.encryption != storage::EncryptionKind::kDefault &&
                         options.encryption != storage::EncryptionKind::kNone;
  if (encrypted == options.password.empty()) Fail(kErrSyntax);
  return options;
}

ColumnDefinition Grammar::ColumnDef() {
  ColumnDefinition column;
  column.name = Name();
  column.type = Type();
  if (Accept(TokenKind::kDefault)) column.default_value = ValueExpression();
  return column;
}

// create-index := name ON name ( sort-item { [ , ] sort-item } )
std::unique_ptr<SqlCommand> Grammar::CreateIndex(bool unique) {
  Expect(TokenKind::kIndex);
  auto command = std::make_unique<SqlCreateIndexCommand>();
  command->unique = unique;
  command->index = Name();
  Expect(TokenKind::kOn);
  command->table = TableName();
  Expect(TokenKind::kLeftParenthesis);
  command->columns.push_back(SortItem());
  while (!Accept(TokenKind::kRightParenthesis)) {
    Accept(TokenKind::kComma);
    command->columns.push_back(SortItem());
  }
  return command;
}

// create-fulltext := name ON name ( { name [ , ] } ) DICTIONARY name [ CREATE ] [ UPDATE ]
std::unique_ptr<SqlCommand> Grammar::CreateFulltextIndex() {
  Expect(TokenKind::kFulltextIndex);
  auto command = std::make_unique<SqlCreateFulltextIndexCommand>();
  command->index = Name();
  Expect(TokenKind::kOn);
  command->table = TableName();
  Expect(TokenKind::kLeftParenthesis);
  while (!Accept(TokenKind::kRightParenthesis)) {
    command->columns.push_back(Name());
    Accept(TokenKind::kComma);
  }
  Expect(TokenKind::kDictionary);
  command->dictionary = Name();
  command->create = Accept(TokenKind::kCreate);
  command->update = Accept(TokenKind::kUpdate);
  return command;
}

// alter-table := name { option } [ action { , action } ], action :=
//   ADD [ CONSTRAINT name ] [ COLUMN ] ( CHECK … | FOREIGN KEY … | PRIMARY KEY … | UNIQUE …
//                                      | name data-type [ DEFAULT expression ] )
//   | DROP ( CONSTRAINT name | [ COLUMN ] name )
//   | MODIFY [ COLUMN ] name data-type [ DEFAULT expression ]
//   | RENAME [ COLUMN ] name TO name
std::unique_ptr<SqlCommand> Grammar::AlterTable() {
  auto command = std::make_unique<SqlAlterTableCommand>();
  command->table = TableName();
  command->options = Options(TableOptions::ForAlter());
  if (!At(TokenKind::kAdd) && !At(TokenKind::kDrop) && !At(TokenKind::kModify) &&
      !At(TokenKind::kRename))
    return command;
  do {
    switch (token().kind) {
      case TokenKind::kAdd: {
        Next();
        std::u16string name;
        if (Accept(TokenKind::kConstraint)) name = Name();
        Accept(TokenKind::kColumn);
        if (!Constraint(command->add_keys, command->add_foreign_keys, command->add_checks, name)) {
          if (!name.empty()) FailExpected(TokenKind::kPrimary);
          command->add_columns.push_back(ColumnDef());
        }
        break;
      }
      case TokenKind::kDrop:
        Next();
        if (Accept(TokenKind::kConstraint)) {
          command->drop_constraints.push_back(Name());
        } else {
          Accept(TokenKind::kColumn);
          command->drop_columns.push_back(Name());
        }
        break;
      case TokenKind::kModify:
        Next();
        Accept(TokenKind::kColumn);
        command->modify_columns.push_back(ColumnDef());
        break;
      case TokenKind::kRename: {
        Next();
        Accept(TokenKind::kColumn);
        SqlAlterTableCommand::Rename rename;
        rename.from = Name();
        Expect(TokenKind::kTo);
        rename.to = Name();
        command->rename_columns.push_back(std::move(rename));
        break;
      }
      default:
        FailExpected(TokenKind::kAdd);
    }
  } while (Accept(TokenKind::kComma));
  return command;
}

// drop := ( INDEX | FULLTEXTINDEX ) name . name | TABLE name
std::unique_ptr<SqlCommand> Grammar::Drop() {
  Expect(TokenKind::kDrop);
  auto command = std::make_unique<SqlDropCommand>();
  switch (token().kind) {
    case TokenKind::kIndex:
    case TokenKind::kFulltextIndex:
      command->kind = At(TokenKind::kIndex) ? DropKind::kIndex : DropKind::kFulltextIndex;
      Next();
      command->table = TableName();
      Expect(TokenKind::kDot);
      command->index = Name();
      return command;
    case TokenKind::kTable:
      Next();
      command->table = TableName();
      return command;
    default:
      FailExpected(TokenKind::kTable);
  }
}

}  // namespace db::sql
