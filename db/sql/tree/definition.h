// The definitions that CREATE TABLE, ALTER TABLE and CAST carry: data types, column
// definitions, CHECK constraints, primary and unique keys, foreign keys and table options.
// They keep what was written, with names as UTF-16 texts; the table-definition commands turn
// them into the engine's column, key and integrity records when they run.
//
// Nodes are records with public fields; see expression.h.
//
// Invariants:
//  1. DataType: length is set only for CHAR, VARCHAR, WCHAR and VARWCHAR; precision only for
//     FLOAT (default 4), TIME (2 to 4, default 3) and AUTOINC (its number, default 1); text
//     only for LINK and RELATION (the linked table), ENUM (the values joined by ",") and
//     AUTOINC (the indication column list, empty when none was given); unique only for
//     AUTOINC.
//  2. A foreign key's actions are kForeignKeyRestrict (NO ACTION, the default) or
//     kForeignKeyCascade.
//
// Thread safety: see node.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/relation.h"
#include "db/sql/dialect.h"
#include "db/sql/tree/condition.h"
#include "db/sql/tree/expression.h"
#include "db/sql/tree/node.h"
#include "db/storage/encryption.h"

namespace db::sql {

struct DataType {
  SqlType type = SqlType::kInteger;
  int length = 0;
  int precision = 0;
  std::u16string text;
  bool nullable = true;  // false after NOT NULL
  bool unique = false;   // AUTOINC … UNIQUE

  friend bool operator==(const DataType&, const DataType&) = default;
};

inline constexpr int kDefaultFloatPrecision = 4;
inline constexpr int kDefaultTimePrecision = 3;
inline constexpr int kDefaultAutoIncNumber = 1;

// The data type as written in SQL: name, its parenthesised part, NOT NULL or UNIQUE.
void PrintDataType(std::u16string& out, const DataType& type);

// name data-type [ DEFAULT expression ]
class ColumnDefinition final : public NodeOf<ColumnDefinition> {
 public:
  std::u16string name;
  DataType type;
  Owned<Expression> default_value;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const ColumnDefinition&, const ColumnDefinition&) = default;
};

// [ CONSTRAINT name ] CHECK ( condition )
class CheckConstraint final : public NodeOf<CheckConstraint> {
 public:
  std::u16string name;  // empty when none was given
  Owned<SearchCondition> condition;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const CheckConstraint&, const CheckConstraint&) = default;
};

// [ CONSTRAINT name ] ( PRIMARY KEY | UNIQUE ) ( columns )
struct CandidateKeyDefinition {
  std::u16string name;
  CandidateKeyKind kind = CandidateKeyKind::kPrimary;
  std::vector<std::u16string> columns;

  void PrintSql(std::u16string& out) const;
  friend bool operator==(const CandidateKeyDefinition&, const CandidateKeyDefinition&) = default;
};

// [ CONSTRAINT name ] FOREIGN KEY ( columns ) REFERENCES table [ ( columns ) ] { ON … }
struct ForeignKeyDefinition {
  std::u16string name;
  std::vector<std::u16string> columns;
  std::u16string referenced_table;
  std::vector<std::u16string> referenced_columns;  // empty when none were given
  std::uint8_t delete_action = kForeignKeyRestrict;
  std::uint8_t update_action = kForeignKeyRestrict;

  void PrintSql(std::u16string& out) const;
  friend bool operator==(const ForeignKeyDefinition&, const ForeignKeyDefinition&) = default;
};

// LANGUAGE, LEVEL, PASSWORD and ENCRYPTION of CREATE TABLE and ALTER TABLE.
struct TableOptions {
  std::u16string language;  // empty: the default (CREATE) or unchanged (ALTER)
  int level = 0;            // 0: unchanged (ALTER only)
  std::u16string password;
  storage::EncryptionKind encryption = storage::EncryptionKind::kNone;

  // Level 4 and the default encryption.
  static TableOptions ForCreate();
  // Level 0 ("unchanged") and no encryption.
  static TableOptions ForAlter();

  // The options that differ from defaults, each preceded by a blank.
  void PrintSql(std::u16string& out, const TableOptions& defaults) const;
  friend bool operator==(const TableOptions&, const TableOptions&) = default;
};

inline constexpr int kCreateTableLevel = 4;

}  // namespace db::sql
