// The visitor interface of the statement tree. SyntaxNode::Walk calls Visit for a node and
// then walks its children, so a visitor sees every node of a tree, parents before children,
// in the order written. Unless a visitor overrides it, the overload of a class derived from
// another node class passes the node on to the overload of that class (PickFunction to
// StdFunction; SubQueryComparison and FulltextPredicate to BooleanFactor), and every other
// overload to VisitNode. A visitor that wants every node overrides VisitNode; one that wants
// some classes overrides their overloads (Visit(StdFunction&) then sees PICK as well).
//
// The later stages build their visitors on this (the correlation check, the replacement of
// outer aliases, node initialisation, the full-text searches, resetting and accumulating
// aggregates); RenameTable (rename_table.h) is one.
//
// Thread safety: a visitor is used by one thread at a time.
#pragma once

namespace db::sql {

class SyntaxNode;
class Term;
class Expression;
class ConstantFactor;
class ColumnFactor;
class ParameterFactor;
class ParenthesisedFactor;
class CaseOperation;
class BooleanFactor;
class SubQueryComparison;
class FulltextPredicate;
class BooleanTerm;
class SearchCondition;
class StdFunction;
class PickFunction;
class CastFunction;
class CoreFunction;
class UserAggregate;
class ColumnDefinition;
class CheckConstraint;
class TableExpression;
class TableTerm;
class TableSimplePrimitive;
class SelectExpression;
class SelectElement;
class TableReference;
class SortSpecification;
class SqlQuery;
class SqlInsertCommand;
class SqlUpdateCommand;
class SqlDeleteCommand;
class SqlCreateTableCommand;
class SqlAlterTableCommand;
class SqlCreateIndexCommand;
class SqlCreateFulltextIndexCommand;
class SqlDropCommand;

class SyntaxNodeVisitor {
 public:
  virtual ~SyntaxNodeVisitor() = default;

  virtual void VisitNode(SyntaxNode&) {}

  virtual void Visit(Term& node);
  virtual void Visit(Expression& node);
  virtual void Visit(ConstantFactor& node);
  virtual void Visit(ColumnFactor& node);
  virtual void Visit(ParameterFactor& node);
  virtual void Visit(ParenthesisedFactor& node);
  virtual void Visit(CaseOperation& node);
  virtual void Visit(BooleanFactor& node);
  virtual void Visit(SubQueryComparison& node);
  virtual void Visit(FulltextPredicate& node);
  virtual void Visit(BooleanTerm& node);
  virtual void Visit(SearchCondition& node);
  virtual void Visit(StdFunction& node);
  virtual void Visit(PickFunction& node);
  virtual void Visit(CastFunction& node);
  virtual void Visit(CoreFunction& node);
  virtual void Visit(UserAggregate& node);
  virtual void Visit(ColumnDefinition& node);
  virtual void Visit(CheckConstraint& node);
  virtual void Visit(TableExpression& node);
  virtual void Visit(TableTerm& node);
  virtual void Visit(TableSimplePrimitive& node);
  virtual void Visit(SelectExpression& node);
  virtual void Visit(SelectElement& node);
  virtual void Visit(TableReference& node);
  virtual void Visit(SortSpecification& node);
  virtual void Visit(SqlQuery& node);
  virtual void Visit(SqlInsertCommand& node);
  virtual void Visit(SqlUpdateCommand& node);
  virtual void Visit(SqlDeleteCommand& node);
  virtual void Visit(SqlCreateTableCommand& node);
  virtual void Visit(SqlAlterTableCommand& node);
  virtual void Visit(SqlCreateIndexCommand& node);
  virtual void Visit(SqlCreateFulltextIndexCommand& node);
  virtual void Visit(SqlDropCommand& node);
};

}  // namespace db::sql
