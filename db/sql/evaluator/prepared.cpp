/*
 * Thin wrappers that turn a bound SQL tree into a compiled Program and run it. Prepare binds and
 * then compiles, while Compile only compiles a tree already bound with the same options. Decide,
 * Qualifies and Evaluate hand the context to the program and pass back the deciding position it
 * reports. The free ResetAggregates works on a tree rather than a compiled program: it walks the
 * tree and resets each aggregate function node it visits.
 */
#include "db/sql/evaluator/prepared.h"

#include <utility>

#include "db/sql/functions/sql_functions.h"

namespace db::sql {
namespace {

// Resets the accumulator of each aggregate StdFunction it visits; non-aggregate functions are left
// as they are.
class AggregateResetter : public SyntaxNodeVisitor {
 public:
  void Visit(StdFunction& node) override {
    if (node.is_aggregate()) ResetAggregate(node.function, node.aggregate);
  }
};

}  // namespace

PreparedCondition PreparedCondition::Prepare(SearchCondition& condition,
                                             const PrepareOptions& options) {
  Bind(condition, options);
  return Compile(condition, options);
}

PreparedCondition PreparedCondition::Compile(SearchCondition& condition,
                                             const PrepareOptions& options) {
  return PreparedCondition(Program::CompileCondition(condition, options));
}

Decision PreparedCondition::Decide(const ExpressionContext& context) const {
  Decision decision;
  // The program writes the deciding position directly into the returned Decision.
  decision.truth = program_.Decide(context, decision.position);
  return decision;
}

bool PreparedCondition::Qualifies(const ExpressionContext& context, int* rejecting_position) const {
  // Starts at kNoPosition, so a rejection that read no column reports kNoPosition.
  int position = kNoPosition;
  // Only kTrue qualifies; false and unknown both reject and report the position.
  if (program_.Decide(context, position) == Truth::kTrue) return true;
  if (rejecting_position != nullptr) *rejecting_position = position;
  return false;
}

PreparedExpression PreparedExpression::Prepare(Expression& expression,
                                               const PrepareOptions& options) {
  Bind(expression, options);
  return Compile(expression, options);
}

PreparedExpression PreparedExpression::Compile(Expression& expression,
                                               const PrepareOptions& options) {
  return PreparedExpression(Program::CompileExpression(expression, options));
}

Value PreparedExpression::Evaluate(const ExpressionContext& context, int* position) const {
  // A local receives the position, so a null out-pointer needs no check inside the program.
  int read = kNoPosition;
  Value value = program_.Evaluate(context, read);
  if (position != nullptr) *position = read;
  return value;
}

void ResetAggregates(SyntaxNode& tree) {
  AggregateResetter resetter;
  tree.Walk(resetter);
}

}  // namespace db::sql
