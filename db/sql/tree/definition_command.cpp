/*
 * Turns the table-definition command nodes back into SQL text and lets a visitor walk their child
 * nodes. Each PrintSql appends to one output string. CREATE TABLE and ALTER TABLE use ListWriter
 * to put ", " between list elements, while the index and drop commands print fixed forms with
 * names passed through AppendName. ForEachChild visits only column definitions, checks and index
 * sort items; keys, foreign keys, names and renames are plain records and are not visited.
 */
#include "db/sql/tree/definition_command.h"

#include "db/sql/tree/sql_text.h"
#include "db/sql/tree/tree.h"

namespace db::sql {
namespace {

// Appends ", " before every item but the first of a comma-separated list.
class ListWriter {
 public:
  explicit ListWriter(std::u16string& out) : out_(out) {}
  // Returns the output string itself, so the caller appends its item straight after. The first
  // call adds nothing and each later call adds ", " first: three calls after "(" give "(a, b, c"
  // once the items are appended.
  std::u16string& Next() {
    if (!first_) out_ += u", ";
    first_ = false;
    return out_;
  }

 private:
  std::u16string& out_;
  bool first_ = true;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// SqlCreateTableCommand

void SqlCreateTableCommand::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  for (ColumnDefinition& column : columns) visit(column);
  for (CheckConstraint& check : checks) visit(check);
}

void SqlCreateTableCommand::PrintSql(std::u16string& out) const {
  out += u"CREATE TABLE ";
  AppendName(out, table);
  // Compared with ForCreate, so only options set away from CREATE's defaults appear between the
  // table name and " (".
  options.PrintSql(out, TableOptions::ForCreate());
  out += u" (";
  // One writer spans all four loops, so the separator carries across kinds and no element gets a
  // leading comma.
  ListWriter list(out);
  // Elements print grouped by kind, columns first, because each kind is kept in its own vector; a
  // key written between two columns prints after all the columns.
  for (const ColumnDefinition& column : columns) column.PrintSql(list.Next());
  for (const CandidateKeyDefinition& key : keys) key.PrintSql(list.Next());
  for (const ForeignKeyDefinition& key : foreign_keys) key.PrintSql(list.Next());
  for (const CheckConstraint& check : checks) check.PrintSql(list.Next());
  out += u')';
}

// ---------------------------------------------------------------------------------------
// SqlAlterTableCommand

void SqlAlterTableCommand::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  for (ColumnDefinition& column : add_columns) visit(column);
  for (CheckConstraint& check : add_checks) visit(check);
  for (ColumnDefinition& column : modify_columns) visit(column);
}

void SqlAlterTableCommand::PrintSql(std::u16string& out) const {
  out += u"ALTER TABLE ";
  AppendName(out, table);
  // Compared with ForAlter, whose level 0 means unchanged, so an ALTER that sets no option prints
  // none.
  options.PrintSql(out, TableOptions::ForAlter());
  // A blank separates the header from the first action only when some action exists; with none,
  // the text ends after the name or options, and the ListWriter below writes nothing.
  if (!add_columns.empty() || !add_keys.empty() || !add_foreign_keys.empty() ||
      !add_checks.empty() || !drop_columns.empty() || !drop_constraints.empty() ||
      !modify_columns.empty() || !rename_columns.empty())
    out += u' ';
  ListWriter list(out);
  for (const ColumnDefinition& column : add_columns) {
    // list.Next() returns out itself, so the keyword and the following PrintSql(out) land in the
    // same string after the separator.
    list.Next() += u"ADD COLUMN ";
    column.PrintSql(out);
  }
  for (const CandidateKeyDefinition& key : add_keys) {
    list.Next() += u"ADD ";
    key.PrintSql(out);
  }
  for (const ForeignKeyDefinition& key : add_foreign_keys) {
    list.Next() += u"ADD ";
    key.PrintSql(out);
  }
  for (const CheckConstraint& check : add_checks) {
    list.Next() += u"ADD ";
    check.PrintSql(out);
  }
  // Dropped columns and constraints are bare names, printed through AppendName rather than as
  // nodes.
  for (const std::u16string& column : drop_columns) {
    list.Next() += u"DROP COLUMN ";
    AppendName(out, column);
  }
  for (const std::u16string& constraint : drop_constraints) {
    list.Next() += u"DROP CONSTRAINT ";
    AppendName(out, constraint);
  }
  for (const ColumnDefinition& column : modify_columns) {
    list.Next() += u"MODIFY COLUMN ";
    column.PrintSql(out);
  }
  // Each rename prints as RENAME COLUMN from TO to; for example {a, b} gives "RENAME COLUMN a TO
  // b", with each name as AppendName renders it.
  for (const Rename& rename : rename_columns) {
    list.Next() += u"RENAME COLUMN ";
    AppendName(out, rename.from);
    out += u" TO ";
    AppendName(out, rename.to);
  }
}

// ---------------------------------------------------------------------------------------
// SqlCreateIndexCommand, SqlCreateFulltextIndexCommand, SqlDropCommand

void SqlCreateIndexCommand::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  for (SortSpecification& column : columns) visit(column);
}

void SqlCreateIndexCommand::PrintSql(std::u16string& out) const {
  out += unique ? u"CREATE UNIQUE INDEX " : u"CREATE INDEX ";
  AppendName(out, index);
  out += u" ON ";
  AppendName(out, table);
  out += u" (";
  AppendList(out, columns, u", ");
  out += u')';
}

// Has no children: the fulltext index's columns and dictionary are names, not nodes.
void SqlCreateFulltextIndexCommand::ForEachChild(const std::function<void(SyntaxNode&)>&) {}

void SqlCreateFulltextIndexCommand::PrintSql(std::u16string& out) const {
  out += u"CREATE FULLTEXTINDEX ";
  AppendName(out, index);
  out += u" ON ";
  AppendName(out, table);
  out += u" (";
  AppendNames(out, columns, u", ");
  out += u") DICTIONARY ";
  AppendName(out, dictionary);
  // CREATE and UPDATE are independent flags; with both set the text ends in " CREATE UPDATE", in
  // that order.
  if (create) out += u" CREATE";
  if (update) out += u" UPDATE";
}

void SqlDropCommand::ForEachChild(const std::function<void(SyntaxNode&)>&) {}

void SqlDropCommand::PrintSql(std::u16string& out) const {
  // DROP TABLE returns early with only the table name; both index kinds break out to the shared
  // table.index form below.
  switch (kind) {
    case DropKind::kTable:
      out += u"DROP TABLE ";
      AppendName(out, table);
      return;
    case DropKind::kIndex:
      out += u"DROP INDEX ";
      break;
    case DropKind::kFulltextIndex:
      out += u"DROP FULLTEXTINDEX ";
      break;
  }
  AppendName(out, table);
  out += u'.';
  AppendName(out, index);
}

}  // namespace db::sql
