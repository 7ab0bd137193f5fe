/*
 * Default bodies of the visitor overloads. Each overload either hands the node to VisitNode or,
 * for a class derived from another node class, casts it and calls that class's overload. Because
 * every overload is virtual, a visitor that overrides only a base overload still receives the
 * derived nodes, and VisitNode is reached only when no overload on the path is overridden.
 */
#include "db/sql/tree/visitor.h"

#include "db/sql/tree/tree.h"

namespace db::sql {

void SyntaxNodeVisitor::Visit(Term& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(Expression& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(ConstantFactor& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(ColumnFactor& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(ParameterFactor& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(ParenthesisedFactor& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(CaseOperation& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(BooleanFactor& node) { VisitNode(node); }
// The static_cast only picks the BooleanFactor overload at compile time. The call still dispatches
// virtually, so a visitor's override of Visit(BooleanFactor&) receives subquery comparisons too.
void SyntaxNodeVisitor::Visit(SubQueryComparison& node) {
  Visit(static_cast<BooleanFactor&>(node));
}
// Full-text predicates take the same path as subquery comparisons, so a Visit(BooleanFactor&)
// override sees all three classes.
void SyntaxNodeVisitor::Visit(FulltextPredicate& node) { Visit(static_cast<BooleanFactor&>(node)); }
void SyntaxNodeVisitor::Visit(BooleanTerm& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(SearchCondition& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(StdFunction& node) { VisitNode(node); }
// PICK reaches a Visit(StdFunction&) override, or VisitNode through the default StdFunction
// overload.
void SyntaxNodeVisitor::Visit(PickFunction& node) { Visit(static_cast<StdFunction&>(node)); }
// CastFunction and CoreFunction go straight to VisitNode, so a visitor that overrides only
// Visit(StdFunction&) does not see them.
void SyntaxNodeVisitor::Visit(CastFunction& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(CoreFunction& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(UserAggregate& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(ColumnDefinition& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(CheckConstraint& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(TableExpression& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(TableTerm& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(TableSimplePrimitive& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(SelectExpression& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(SelectElement& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(TableReference& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(SortSpecification& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(SqlQuery& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(SqlInsertCommand& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(SqlUpdateCommand& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(SqlDeleteCommand& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(SqlCreateTableCommand& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(SqlAlterTableCommand& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(SqlCreateIndexCommand& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(SqlCreateFulltextIndexCommand& node) { VisitNode(node); }
void SyntaxNodeVisitor::Visit(SqlDropCommand& node) { VisitNode(node); }

}  // namespace db::sql
