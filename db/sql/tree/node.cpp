#include "db/sql/tree/node.h"

#include "db/sql/tree/visitor.h"

namespace db::sql {

std::u16string SyntaxNode::SqlText() const {
  std::u16string out;
  PrintSql(out);
  return out;
}

void SyntaxNode::Walk(SyntaxNodeVisitor& visitor) {
  Accept(visitor);
  ForEachChild([&visitor](SyntaxNode& child) { child.Walk(visitor); });
}

}  // namespace db::sql
