/*
 * Prints table-definition parts back as SQL: data types, column definitions, CHECK, key and
 * foreign-key constraints, and table options. PrintDataType writes the type name, then the
 * parenthesised arguments for the types that take them, then UNIQUE or NOT NULL. Constraints are
 * prefixed with an optional CONSTRAINT name. TableOptions prints only the options that differ from
 * the defaults it is given, and ForCreate and ForAlter supply those defaults.
 */
#include "db/sql/tree/definition.h"

#include "db/sql/tree/sql_text.h"
#include "db/sql/tree/tree.h"

namespace db::sql {
namespace {

void AppendConstraintName(std::u16string& out, const std::u16string& name) {
  // An unnamed constraint gets no prefix; a named one ends with a space so that the keyword
  // follows directly.
  if (name.empty()) return;
  out += u"CONSTRAINT ";
  AppendName(out, name);
  out += u' ';
}

// What a data type holds between its parentheses.
void PrintTypeArguments(std::u16string& out, const DataType& type) {
  switch (type.type) {
    case SqlType::kChar:
    case SqlType::kVarChar:
    case SqlType::kWChar:
    case SqlType::kVarWChar:
      AppendInteger(out, type.length);
      return;
    case SqlType::kAutoInc:
      // An AUTOINC argument string comes before the precision. With precision 5 the output is a
      // string literal then ", 5"; with empty text it is just "5".
      if (!type.text.empty()) {
        AppendStringLiteral(out, type.text);
        out += u", ";
      }
      AppendInteger(out, type.precision);
      return;
    case SqlType::kLink:
    case SqlType::kRelation:
      AppendName(out, type.text);
      return;
    case SqlType::kEnum: {
      // The values, kept joined by ",", each written as a name.
      std::size_t start = 0;
      while (true) {
        const std::size_t comma = type.text.find(u',', start);
        AppendName(out, std::u16string_view(type.text).substr(
                            start, comma == std::u16string::npos ? comma : comma - start));
        if (comma == std::u16string::npos) return;
        out += u", ";
        start = comma + 1;
      }
    }
    default:  // FLOAT and TIME: the precision
      AppendInteger(out, type.precision);
      return;
  }
}

}  // namespace

void PrintDataType(std::u16string& out, const DataType& type) {
  out += SqlTypeName(type.type);
  // Only these types get parentheses; every other type prints its name alone.
  switch (type.type) {
    case SqlType::kFloat:
    case SqlType::kTime:
    case SqlType::kChar:
    case SqlType::kVarChar:
    case SqlType::kWChar:
    case SqlType::kVarWChar:
    case SqlType::kAutoInc:
    case SqlType::kLink:
    case SqlType::kRelation:
    case SqlType::kEnum:
      out += u'(';
      PrintTypeArguments(out, type);
      out += u')';
      break;
    default:
      break;
  }
  // AUTOINC never prints NOT NULL and does not read nullable; it prints UNIQUE when unique is set.
  if (type.type == SqlType::kAutoInc) {
    if (type.unique) out += u" UNIQUE";
  } else if (!type.nullable) {
    out += u" NOT NULL";
  }
}

// ---------------------------------------------------------------------------------------
// ColumnDefinition, CheckConstraint

void ColumnDefinition::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  if (default_value) visit(*default_value);
}

void ColumnDefinition::PrintSql(std::u16string& out) const {
  AppendName(out, name);
  out += u' ';
  PrintDataType(out, type);
  if (default_value) {
    out += u" DEFAULT ";
    default_value->PrintSql(out);
  }
}

void CheckConstraint::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  if (condition) visit(*condition);
}

void CheckConstraint::PrintSql(std::u16string& out) const {
  AppendConstraintName(out, name);
  out += u"CHECK (";
  condition->PrintSql(out);
  out += u')';
}

// ---------------------------------------------------------------------------------------
// Keys and options

void CandidateKeyDefinition::PrintSql(std::u16string& out) const {
  AppendConstraintName(out, name);
  // The kind selects PRIMARY KEY; every other kind prints as UNIQUE.
  out += kind == CandidateKeyKind::kPrimary ? u"PRIMARY KEY (" : u"UNIQUE (";
  AppendNames(out, columns, u", ");
  out += u')';
}

void ForeignKeyDefinition::PrintSql(std::u16string& out) const {
  AppendConstraintName(out, name);
  out += u"FOREIGN KEY (";
  AppendNames(out, columns, u", ");
  out += u") REFERENCES ";
  AppendName(out, referenced_table);
  // Without referenced columns, only "REFERENCES t" is printed.
  if (!referenced_columns.empty()) {
    out += u" (";
    AppendNames(out, referenced_columns, u", ");
    out += u')';
  }
  // Only a cascade action prints a clause; any other delete or update action prints nothing.
  if (delete_action == kForeignKeyCascade) out += u" ON DELETE CASCADE";
  if (update_action == kForeignKeyCascade) out += u" ON UPDATE CASCADE";
}

TableOptions TableOptions::ForCreate() {
  TableOptions options;
  // CREATE defaults differ from a default-constructed TableOptions in level and encryption; ALTER
  // uses the plain defaults.
  options.level = kCreateTableLevel;
  options.encryption = storage::EncryptionKind::kDefault;
  return options;
}

TableOptions TableOptions::ForAlter() { return TableOptions(); }

void TableOptions::PrintSql(std::u16string& out, const TableOptions& defaults) const {
  // Each option is printed only when it differs from defaults, so printing against ForCreate()
  // leaves out a level equal to kCreateTableLevel.
  if (language != defaults.language) {
    out += u" LANGUAGE ";
    AppendStringLiteral(out, language);
  }
  if (level != defaults.level) {
    out += u" LEVEL ";
    AppendInteger(out, level);
  }
  if (password != defaults.password) {
    out += u" PASSWORD ";
    AppendStringLiteral(out, password);
  }
  if (encryption != defaults.encryption) {
    out += u" ENCRYPTION ";
    out += EncryptionName(encryption);
  }
}

}  // namespace db::sql
