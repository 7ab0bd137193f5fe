// The compiled form of a bound expression or condition tree: its nodes flattened into one
// array that evaluation walks by index, with constants converted once, columns as (context
// position, column number), parameters and variables as their value slots, and aggregates
// as links to their tree nodes' accumulators. Evaluation reads column values by reference
// and allocates only where a computation makes a new string.
//
// Internal to the evaluator: callers use PreparedCondition and PreparedExpression
// (prepared.h). The tree stays the source of printing and copying; the program keeps
// pointers into it (names for messages, aggregate accumulators, CAST targets, subquery
// factors), so the tree must outlive the program.
//
// Invariants:
//  1. Every child index of a node is smaller than the node's own index; the root is the
//     last node compiled.
//  2. Value nodes and truth nodes are never mixed up: Value() is only called on value nodes,
//     Truth() only on condition nodes.
//  3. The deciding position is the largest context position of a column read while
//     deciding, or kNoPosition when none was read; AND and OR report it for the members that
//     decided their result (see prepared.h).
//
// Thread safety: one thread evaluates a program at a time (a column test reads through the
// program's scratch value, and aggregates accumulate in the tree).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sql/binder/binder.h"
#include "db/sql/binder/expression_context.h"
#include "db/sql/functions/sql_functions.h"
#include "db/sql/tree/tree.h"
#include "db/value.h"
#include "db/value_rules.h"

namespace db::sql {

inline constexpr int kNoPosition = -1;

namespace evaluator_internal {

enum class Op : std::uint8_t {
  // Value nodes
  kConstant,      // constants_[a]
  kColumn,        // context position a, column number b
  kSlot,          // a parameter's or variable's value slot
  kNegate,        // -a
  kArithmetic,    // a op b
  kConvert,       // a converted to kind (code)
  kCase,          // conditions and values in the list, alternating; c the ELSE value or -1
  kFunction,      // a non-aggregate SQL function over the list
  kCoreFunction,  // a library function over the list
  kCast,          // CAST(a AS target)
  kAggregate,     // the accumulator of an aggregate
  kSubqueryValue,
  // Condition nodes
  kCompare,  // a op b
  // The most frequent shapes, without the dispatch of their operands: column op constant
  // and column LIKE constant (context position a, column number b, constant c).
  kColumnCompare,
  kColumnLike,
  kCompareNullsEqual,
  kBetween,  // a BETWEEN b AND c
  kIn,       // a IN list
  kLike,     // a LIKE b
  kHas,      // a HAS b
  kIsNull,   // a IS NULL
  kExists,
  kAnd,  // the list
  kOr,   // the list
};

struct Node {
  Op op = Op::kConstant;
  std::uint8_t code = 0;  // CompareOp, ArithmeticOp, ValueKind or SqlFunction
  bool negated = false;   // condition nodes: NOT
  int a = -1;
  int b = -1;
  int c = -1;
  int list = 0;  // first entry in lists_
  int count = 0;
  const std::optional<Value>* slot = nullptr;
  const std::u16string* name = nullptr;  // kSlot: the parameter or variable name
  bool parameter = false;                // kSlot: name is a parameter's (":" in messages)
  LikeOptions like;                      // kLike, kColumnLike: wildcards, case, escape
  const DataType* cast_target = nullptr;
  const CoreFunctionEntry* core = nullptr;
  const StdFunction* aggregate = nullptr;
  const SubQueryComparison* subquery = nullptr;
};

}  // namespace evaluator_internal

class Program {
 public:
  // Compiles a bound tree.
  static Program CompileCondition(SearchCondition& condition, const PrepareOptions& options);
  static Program CompileExpression(Expression& expression, const PrepareOptions& options);

  Value Evaluate(const ExpressionContext& context, int& position) const;
  Truth Decide(const ExpressionContext& context, int& position) const;

  void ResetAggregates();
  void AccumulateAggregates(const ExpressionContext& context);

 private:
  using Node = evaluator_internal::Node;
  class Compiler;

  struct AggregateEntry {
    StdFunction* node = nullptr;
    std::vector<int> arguments;
    int condition = -1;  // PICK
  };

  explicit Program(const PrepareOptions& options);

  const Value& ValueOf(int index, const ExpressionContext& context, Value& scratch,
                       int& position) const;
  Truth TruthOf(int index, const ExpressionContext& context, int& position) const;
  Truth DecideNode(const Node& node, const ExpressionContext& context, int& position) const;
  template <typename Combine>
  Truth DecideOperands(const Node& node, const ExpressionContext& context, int& position,
                       Combine combine) const;
  Truth DecideColumnTest(const Node& node, const ExpressionContext& context) const;
  Truth DecideBetween(const Node& node, const ExpressionContext& context, int& position) const;
  Truth DecideIn(const Node& node, const ExpressionContext& context, int& position) const;
  Truth DecideChain(const Node& node, const ExpressionContext& context, int& position) const;
  const Value& FunctionValue(const Node& node, const ExpressionContext& context, Value& scratch,
                             int& position) const;
  const Value& CaseValue(const Node& node, const ExpressionContext& context, Value& scratch,
                         int& position) const;
  SubqueryRunner& Runner() const;

  std::vector<Node> nodes_;
  std::vector<int> lists_;
  std::vector<Value> constants_;
  std::vector<AggregateEntry> aggregates_;
  int root_ = -1;
  StringComparison strings_;
  LikeOptions like_;
  FunctionEnvironment environment_;
  SubqueryRunner* subqueries_ = nullptr;
  // Where a column test reads a value that the context decodes: a test reads one column and
  // calls nothing that evaluates, so one slot serves them all.
  mutable Value column_scratch_;
};

}  // namespace db::sql
