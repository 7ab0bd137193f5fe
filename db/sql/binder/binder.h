// Preparation of SQL expressions and search conditions, first half: binding and typing.
// Binding resolves every name of a tree against an ExpressionContext and fills the tree's
// binding fields; typing gives every node its result type. The evaluator
// (db/sql/evaluator/prepared.h) then compiles the bound tree for evaluation.
//
// What a caller does: parse (db/sql/parser) → PrepareCondition / PrepareExpression
// (db/sql/evaluator/prepared.h: binds with this header, then compiles) → Decide / Evaluate
// for each record or combination of records of the context. Bind alone is for callers that
// bind now and compile later.
//
// Binding, node by node:
//   - A column name resolves over the context's tables (expression_context.h). A name that
//     is no column (unqualified only) is asked of the variable lookup; a known name makes
//     the reference a variable. Otherwise 50 "Unknown identifier" with the reference text;
//     174 with the name when an unqualified name is a column of more than one table.
//   - A parameter is found by name in the parameter list, or created untyped.
//   - When one side of a comparison, a bound of BETWEEN or an item of an IN list is a single
//     constant or parameter and the other side a plain column, the constant or parameter is
//     attached to the column: a constant's text is read by the column's type code, a
//     parameter takes the column's type (parameter_list.h). An unattached constant keeps
//     the type its literal decides (a string WideString, an integer HugeInt, a float Float,
//     dates, times and timestamps their types, TRUE and FALSE Boolean, NULL untyped).
//   - After both sides of a comparison (and each bound, each IN item) are typed, their kinds
//     must compare (db/value_rules.h Comparable); otherwise 44 with the column type name of
//     the right side, "->" and that of the left. Untyped sides are not checked.
//   - Chains of "+", "-", "*", "/", DIV and MOD are typed by the value rules' result kinds;
//     an operation the rules do not define raises 44 ("<kind>-><kind>") here already. A
//     single factor keeps its own type (a SmallInt column stays SmallInt).
//   - Functions are typed by db/sql/functions; CAST is checked there; a library function
//     that does not exist is 50 with its name; user-defined aggregates are refused.
//   - IN, ANY, SOME and ALL with a subquery are rewritten into EXISTS (RewriteSubqueries).
//   - CONTAINS raises 135: full-text search is not supported.
// All failures raise EngineError.
//
// Invariants:
//  1. After Bind every ColumnFactor has a context position or a variable slot, every
//     ParameterFactor a value slot, every ConstantFactor a value, and every Expression,
//     Term and Factor whose type is decided a result type.
//  2. Binding a bound tree again gives the same binding (constants are read from their
//     text again).
//
// Thread safety: one thread binds one tree at a time; the context is only read.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/collation.h"
#include "db/engine/condition.h"
#include "db/sql/binder/expression_context.h"
#include "db/sql/binder/parameter_list.h"
#include "db/sql/tree/tree.h"
#include "db/time_stamp.h"
#include "db/value.h"

namespace db::sql {

class SubqueryRunner;

// The preparation flags.
struct PrepareFlags {
  // A constant that the engine's parsers reject is read once more in the locale's forms.
  bool lenient_constants = false;
  // String comparisons and LIKE ignore letter case.
  bool case_insensitive = false;
  // A trailing "*" of the right-hand string of a comparison makes a prefix test.
  bool prefix_comparison = false;
  // LIKE uses "*" and "?" instead of "%" and "_".
  bool engine_wildcards = false;
};

// A statement variable's value slot by name; nullptr when the name is no variable. The
// slot must outlive the bound tree.
using VariableSlots = std::function<const std::optional<Value>*(std::u16string_view name)>;

// The session's variables as slots: each variable a tree reads is copied once, when it is
// first bound (a compiled text reads the value its variables had when it was prepared, as
// the engine's own language does). Keep it as long as the trees bound through it.
class SessionVariableSlots {
 public:
  explicit SessionVariableSlots(engine::VariableLookup lookup) : lookup_(std::move(lookup)) {}
  const std::optional<Value>* Find(std::u16string_view name);
  VariableSlots Slots() {
    return [this](std::u16string_view name) { return Find(name); };
  }

 private:
  engine::VariableLookup lookup_;
  std::deque<std::pair<std::u16string, std::optional<Value>>> copies_;
};

struct PrepareOptions {
  // Binding: the tables names resolve against. Must outlive the prepared tree.
  const ExpressionContext* context = nullptr;
  PrepareFlags flags;
  VariableSlots variables;              // may be empty: no variables
  ParameterList* parameters = nullptr;  // nullptr: a parameter is an unknown identifier
  // Evaluation: the session's collation (nullptr: the built-in comparison), the moment
  // CURRENT_DATE and its kin read (empty: the clock), and what runs subqueries (nullptr:
  // a subquery factor raises 122 when it is decided).
  const Collation* collation = nullptr;
  std::function<TimeStamp()> now;
  SubqueryRunner* subqueries = nullptr;
};

void Bind(SearchCondition& condition, const PrepareOptions& options);
void Bind(Expression& expression, const PrepareOptions& options);
// Binds a value headed for a column (an INSERT value, an UPDATE assignment): a single
// constant or parameter is attached to the column as in a comparison with it.
void Bind(Expression& expression, const PrepareOptions& options, const ContextColumn& target);

// Rewrites every IN, ANY, SOME and ALL factor with a subquery in the tree into EXISTS: the
// subquery's first select element s and the factor's left expression x give the condition
// x = s (IN), x op s (ANY, SOME) or x op' s (ALL, op' the complement of op, the factor's
// negation toggled); it is AND-ed to the subquery's WHERE, or to its HAVING when the
// subquery groups, aggregates or is DISTINCT; the subquery is limited to one row. Raises 122
// when the subquery is no single SELECT or its first select element no expression.
void RewriteSubqueries(SyntaxNode& tree);

}  // namespace db::sql
