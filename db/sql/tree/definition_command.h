// The table-definition command nodes of the statement tree: CREATE TABLE, ALTER TABLE,
// CREATE [UNIQUE] INDEX, CREATE FULLTEXTINDEX and DROP.
//
// Nodes are records with public fields; see expression.h.
//
// Invariants:
//  1. Table options pass the consistency rule: an encryption from Protection upwards has a
//     password, and Default or None has none.
//  2. CREATE TABLE has at least one column, key, foreign key or check.
//  3. DROP TABLE has no index name; DROP INDEX and DROP FULLTEXTINDEX have one.
//
// Thread safety: see node.h.
#pragma once

#include <string>
#include <vector>

#include "db/sql/tree/command.h"
#include "db/sql/tree/definition.h"
#include "db/sql/tree/query.h"

namespace db::sql {

// CREATE TABLE table { option } ( element { , element } )
class SqlCreateTableCommand final : public NodeOf<SqlCreateTableCommand, SqlCommand> {
 public:
  TableOptions options = TableOptions::ForCreate();
  std::vector<ColumnDefinition> columns;
  std::vector<CandidateKeyDefinition> keys;
  std::vector<ForeignKeyDefinition> foreign_keys;
  std::vector<CheckConstraint> checks;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  // The columns first, then keys, foreign keys and checks.
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const SqlCreateTableCommand&, const SqlCreateTableCommand&) = default;
};

// ALTER TABLE table { option } [ action { , action } ]. The actions are kept by kind; the
// command applies them to the table's current definition as one change.
class SqlAlterTableCommand final : public NodeOf<SqlAlterTableCommand, SqlCommand> {
 public:
  struct Rename {
    std::u16string from;
    std::u16string to;
    friend bool operator==(const Rename&, const Rename&) = default;
  };

  TableOptions options = TableOptions::ForAlter();
  std::vector<ColumnDefinition> add_columns;
  std::vector<CandidateKeyDefinition> add_keys;
  std::vector<ForeignKeyDefinition> add_foreign_keys;
  std::vector<CheckConstraint> add_checks;
  std::vector<std::u16string> drop_columns;
  std::vector<std::u16string> drop_constraints;
  std::vector<ColumnDefinition> modify_columns;
  std::vector<Rename> rename_columns;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  // The actions in the order of the fields above.
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const SqlAlterTableCommand&, const SqlAlterTableCommand&) = default;
};

// CREATE [ UNIQUE ] INDEX index ON table ( sort items )
class SqlCreateIndexCommand final : public NodeOf<SqlCreateIndexCommand, SqlCommand> {
 public:
  std::u16string index;
  bool unique = false;
  std::vector<SortSpecification> columns;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const SqlCreateIndexCommand&, const SqlCreateIndexCommand&) = default;
};

// CREATE FULLTEXTINDEX index ON table ( columns ) DICTIONARY table [ CREATE ] [ UPDATE ]
class SqlCreateFulltextIndexCommand final
    : public NodeOf<SqlCreateFulltextIndexCommand, SqlCommand> {
 public:
  std::u16string index;
  std::vector<std::u16string> columns;
  std::u16string dictionary;
  bool create = false;
  bool update = false;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const SqlCreateFulltextIndexCommand&,
                         const SqlCreateFulltextIndexCommand&) = default;
};

enum class DropKind : std::uint8_t { kTable, kIndex, kFulltextIndex };

// DROP TABLE table, DROP INDEX table.index, DROP FULLTEXTINDEX table.index
class SqlDropCommand final : public NodeOf<SqlDropCommand, SqlCommand> {
 public:
  DropKind kind = DropKind::kTable;
  std::u16string index;  // empty for DROP TABLE

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const SqlDropCommand&, const SqlDropCommand&) = default;
};

}  // namespace db::sql
