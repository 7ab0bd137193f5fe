/*
 * Routes node allocation through the per-thread block caches of node_memory, builds a node's SQL
 * text in a fresh string, and walks a subtree visiting each node before its children.
 */
#include "db/sql/tree/node.h"

#include "db/sql/tree/node_memory.h"
#include "db/sql/tree/visitor.h"

namespace db::sql {

void* SyntaxNode::operator new(std::size_t size) { return node_memory::Allocate(size); }

void SyntaxNode::operator delete(void* node, std::size_t size) noexcept {
  node_memory::Free(node, size);
}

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
