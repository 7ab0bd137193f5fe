/*
 * Renames a table inside a statement tree by walking it with a visitor that rewrites table
 * qualifiers in place. Walk visits each node before its children, and the renamer acts on four
 * node kinds: column factors, table.* select elements, unjoined table references and sort columns.
 * All other nodes are passed over.
 */
#include "db/sql/tree/rename_table.h"

#include <string>

#include "db/collation.h"
#include "db/sql/tree/tree.h"

namespace db::sql {
namespace {

// Two names match when CompareWide returns zero.
bool SameName(std::u16string_view a, std::u16string_view b) { return CompareWide(a, b) == 0; }

class TableRenamer : public SyntaxNodeVisitor {
 public:
  TableRenamer(std::u16string_view old_name, std::u16string_view new_name)
      : old_name_(old_name), new_name_(new_name) {}

  void Visit(ColumnFactor& node) override {
    // Unqualified column references have an empty table and are left alone.
    if (!node.table.empty() && SameName(node.table, old_name_)) node.table = new_name_;
  }
  void Visit(SelectElement& node) override {
    if (node.kind == SelectElementKind::kAllOfTable && SameName(node.table, old_name_))
      node.table = new_name_;
  }
  void Visit(TableReference& node) override {
    // Only unjoined references carry a correlation. The walk reaches the references inside a join
    // through left and right.
    if (!node.joined && SameName(node.correlation, old_name_)) node.correlation = new_name_;
  }
  void Visit(SortSpecification& node) override {
    const std::u16string_view column = node.column;
    // The old name must be followed by a dot: with old name "t" and new name "u", "t.c" becomes
    // "u.c", while "tx.c" fails because index 1 holds 'x'.
    if (column.size() > old_name_.size() && column[old_name_.size()] == u'.' &&
        SameName(column.substr(0, old_name_.size()), old_name_))
      node.column = std::u16string(new_name_) + node.column.substr(old_name_.size());
  }

 private:
  // Views into the caller's strings, which RenameTable keeps alive for the length of the walk.
  std::u16string_view old_name_;
  std::u16string_view new_name_;
};

}  // namespace

void RenameTable(SyntaxNode& tree, std::u16string_view old_name, std::u16string_view new_name) {
  TableRenamer renamer(old_name, new_name);
  tree.Walk(renamer);
}

}  // namespace db::sql
