// Preparation of SQL expressions and search conditions, second half, and their evaluation.
// A caller parses a text (db/sql/parser), prepares the tree against an ExpressionContext
// (binding and typing, db/sql/binder/binder.h, then compiling), and then evaluates it for
// each record, or combination of records, the context stands on:
//
//   auto condition = parser.ParseSearchCondition(text, TextEnd::kEndOfStatement);
//   PreparedCondition where = PreparedCondition::Prepare(*condition, options);
//   ... position the context ...
//   if (where.Qualifies(context)) ...
//
// Evaluation follows the engine's value rules (db/value_rules.h): NULL propagates through
// arithmetic and makes comparisons unknown; "+" concatenates strings; dates, times and
// timestamps move by numbers; chains are applied from left to right. Conditions are
// three-valued: AND stops at its first false member and OR at its first true one, otherwise
// they combine their members by the three-valued tables (so NOT (NULL = 1 AND 1 = 2) is
// true: an unknown member does not end a chain); NOT keeps unknown. BETWEEN tests the upper bound
// first and reads the lower one only when that holds; LIKE and HAS are never unknown (NULL reads as
// the empty text); IN stops at the first equal item; EXISTS and the subquery comparisons ask the
// SubqueryRunner. A function that is no aggregate gives NULL as soon as one argument is NULL,
// without evaluating the rest; an aggregate gives its accumulator. An expression whose value has
// another kind than its result type is converted to the type's kind. A parameter or variable
// without a value raises 161 with its name (":" before a parameter's).
//
// Deciding position: the records a result depends on. It is the largest context position of
// any column read while deciding, kNoPosition when no column was read; an AND that stops at
// a false member reports that member's position, an OR that stops at a true member that
// member's, and any other chain the largest of all its members. A combination of records that is
// rejected stays rejected for every combination sharing the records at positions up to the deciding
// position, so the query machinery may skip them all. (The largest position, not the smallest: for
// t0.a = t1.b a rejection depends on both records, and skipping by t0 alone would lose matches.)
// Subquery factors count as reading every position.
//
// Invariants:
//  1. The tree, the contexts, the parameter list, the variable slots and the subquery runner
//     outlive the prepared object; the tree is not changed while it lives (its aggregate
//     accumulators excepted).
//  2. Decide and Evaluate raise only EngineError.
//
// Thread safety: one thread evaluates a prepared object at a time.
#pragma once

#include "db/sql/binder/binder.h"
#include "db/sql/binder/expression_context.h"
#include "db/sql/evaluator/program.h"
#include "db/sql/evaluator/subquery_runner.h"
#include "db/sql/tree/tree.h"
#include "db/value.h"
#include "db/value_rules.h"

namespace db::sql {

struct Decision {
  Truth truth = Truth::kUnknown;
  int position = kNoPosition;
};

class PreparedCondition {
 public:
  // Binds the tree (Bind) and compiles it.
  static PreparedCondition Prepare(SearchCondition& condition, const PrepareOptions& options);
  // Compiles a tree that Bind has seen with the same options.
  static PreparedCondition Compile(SearchCondition& condition, const PrepareOptions& options);

  Decision Decide(const ExpressionContext& context) const;
  // True when the condition holds; otherwise false, and the deciding position of the
  // rejecting result in *rejecting_position when given.
  bool Qualifies(const ExpressionContext& context, int* rejecting_position = nullptr) const;

  // The aggregates of the condition (a HAVING condition's): reset for a new group, and
  // accumulate the context's current records.
  void ResetAggregates() { program_.ResetAggregates(); }
  void AccumulateAggregates(const ExpressionContext& context) {
    program_.AccumulateAggregates(context);
  }

 private:
  explicit PreparedCondition(Program program) : program_(std::move(program)) {}
  Program program_;
};

class PreparedExpression {
 public:
  static PreparedExpression Prepare(Expression& expression, const PrepareOptions& options);
  static PreparedExpression Compile(Expression& expression, const PrepareOptions& options);

  // The value, and its deciding position in *position when given.
  Value Evaluate(const ExpressionContext& context, int* position = nullptr) const;

  void ResetAggregates() { program_.ResetAggregates(); }
  void AccumulateAggregates(const ExpressionContext& context) {
    program_.AccumulateAggregates(context);
  }

 private:
  explicit PreparedExpression(Program program) : program_(std::move(program)) {}
  Program program_;
};

// Resets every aggregate of a tree (MAX, MIN, SUM, AVG to NULL, counts to 0).
void ResetAggregates(SyntaxNode& tree);

}  // namespace db::sql
