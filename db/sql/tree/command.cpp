/*
 * Implements the command nodes' child walks, their SQL printing and the listing of their table
 * names. TableListText collects names through a visitor walk that each node's ForEachChild drives.
 * PrintSql rebuilds the text from the fields using the shared append helpers.
 */
#include "db/sql/tree/command.h"

#include <vector>

#include "db/collation.h"
#include "db/sql/tree/sql_text.h"
#include "db/sql/tree/tree.h"

namespace db::sql {
namespace {

class TableNameCollector : public SyntaxNodeVisitor {
 public:
  explicit TableNameCollector(std::vector<std::u16string>& names) : names_(names) {}

  void Visit(TableReference& node) override {
    // A joined reference adds no name of its own.
    if (!node.joined) Add(node.table);
  }
  void Visit(TableSimplePrimitive& node) override {
    // A primitive that wraps a subquery adds no name; one that names a table adds that name.
    if (!node.query) Add(node.name);
  }

  void Add(const std::u16string& name) {
    // A name that CompareWide finds equal to one already collected is dropped, so the first
    // spelling and position are kept.
    for (const std::u16string& known : names_)
      if (CompareWide(known, name) == 0) return;
    names_.push_back(name);
  }

 private:
  std::vector<std::u16string>& names_;
};

void AppendWhere(std::u16string& out, const Owned<SearchCondition>& where) {
  // With no WHERE nothing is appended, so the output is just DELETE FROM t.
  if (!where) return;
  out += u" WHERE ";
  where->PrintSql(out);
}

}  // namespace

std::u16string SqlCommand::TableListText() const {
  std::vector<std::u16string> names;
  TableNameCollector collector(names);
  // The target table goes in first. For example, DELETE FROM t WHERE x IN (SELECT a FROM u, T)
  // yields "t","u" when CompareWide equates t and T. Queries have an empty table and skip this
  // step.
  if (!table.empty()) collector.Add(table);
  // The walk only reads the tree; the visitor interface serves changing walks as well.
  const_cast<SqlCommand*>(this)->Walk(collector);
  std::u16string text;
  for (const std::u16string& name : names) {
    if (!text.empty()) text += u',';
    text += u'"';
    text += name;
    text += u'"';
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// SqlQuery

void SqlQuery::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  if (expression) visit(*expression);
}

void SqlQuery::PrintSql(std::u16string& out) const { expression->PrintSql(out); }

// ---------------------------------------------------------------------------------------
// SqlInsertCommand

void SqlInsertCommand::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  // Visit order is the columns, then the values, then the query source.
  for (Owned<Expression>& column : columns) visit(*column);
  for (Owned<Expression>& value : values) visit(*value);
  if (source) visit(*source);
}

void SqlInsertCommand::PrintSql(std::u16string& out) const {
  out += u"INSERT INTO ";
  AppendName(out, table);
  if (!columns.empty()) {
    out += u" (";
    AppendList(out, columns, u", ");
    out += u')';
  }
  // A query source takes the place of VALUES: INSERT INTO t (a) SELECT … prints no VALUES list.
  if (source) {
    out += u' ';
    source->PrintSql(out);
    return;
  }
  out += u" VALUES(";
  AppendList(out, values, u", ");
  out += u')';
}

// ---------------------------------------------------------------------------------------
// SqlUpdateCommand

void SqlUpdateCommand::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  // This relies on set_values being as long as set_columns; each column is visited just before its
  // value.
  for (std::size_t i = 0; i < set_columns.size(); ++i) {
    visit(*set_columns[i]);
    visit(*set_values[i]);
  }
  if (where) visit(*where);
}

void SqlUpdateCommand::PrintSql(std::u16string& out) const {
  out += u"UPDATE ";
  AppendName(out, table);
  out += u" SET ";
  for (std::size_t i = 0; i < set_columns.size(); ++i) {
    if (i > 0) out += u", ";
    set_columns[i]->PrintSql(out);
    out += u" = ";
    set_values[i]->PrintSql(out);
  }
  AppendWhere(out, where);
}

// ---------------------------------------------------------------------------------------
// SqlDeleteCommand

void SqlDeleteCommand::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  if (where) visit(*where);
}

void SqlDeleteCommand::PrintSql(std::u16string& out) const {
  out += u"DELETE FROM ";
  AppendName(out, table);
  AppendWhere(out, where);
}

}  // namespace db::sql
