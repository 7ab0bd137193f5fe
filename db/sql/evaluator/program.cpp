/*
 * Compiles a search condition or expression tree into a flat array of Nodes that refer to each
 * other by index, with side tables for constants, member lists and aggregate entries, and then
 * evaluates it from root_. The Compiler appends each node after its operands and returns the new
 * node's index. ValueOf evaluates value nodes and TruthOf and DecideNode evaluate condition nodes;
 * both raise the caller's position to the largest context position they read. Aggregate nodes only
 * report accumulators kept in the tree, which ResetAggregates and AccumulateAggregates maintain
 * between evaluations.
 */
#include "db/sql/evaluator/program.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <string>
#include <utility>

#include "db/code_pages.h"
#include "db/collation.h"
#include "db/engine_error.h"
#include "db/sql/binder/operators.h"
#include "db/sql/evaluator/subquery_runner.h"
#include "db/value_functions.h"

namespace db::sql {

using evaluator_internal::Op;

namespace {

// An expression whose value always has the kind of its result type: a plain column or an
// unsigned constant. Every other one is converted to its type's kind when they differ.
bool KeepsItsKind(const Expression& expression) {
  // Only an unsigned constant qualifies: a signed one goes through Negate at run time and is then
  // converted like any computed value.
  const Factor* factor = expression.SingleFactor();
  return expression.PlainColumn() != nullptr ||
         (dynamic_cast<const ConstantFactor*>(factor) != nullptr && factor->sign == Sign::kNone);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Compiling

class Program::Compiler {
 public:
  // Holds a reference to the program it fills; every method returns the index of the node it
  // compiled.
  explicit Compiler(Program& program) : program_(program) {}

  int Condition(SearchCondition& condition) {
    // A single term compiles to that term's node with no OR list around it, so a one-term
    // condition has no chain to walk.
    if (condition.terms.size() == 1) return BooleanTerm(condition.terms.front());
    std::vector<int> terms;
    for (class BooleanTerm& term : condition.terms) terms.push_back(BooleanTerm(term));
    return List(Op::kOr, terms);
  }

  int Expression(class Expression& expression) {
    // Operators fold left to right into nested kArithmetic nodes, so a + b - c becomes (a + b) -
    // c.
    int node = Term(expression.first);
    for (Expression::Operand& operand : expression.rest)
      node = Binary(Op::kArithmetic, static_cast<std::uint8_t>(ArithmeticOf(operand.op)), node,
                    Term(operand.term));
    // A kConvert node is added only when the result type maps to a value kind; otherwise the
    // computed value is returned in whatever kind it has.
    if (expression.result_type && !KeepsItsKind(expression)) {
      if (const std::optional<ValueKind> kind = ValueKindOfType(*expression.result_type)) {
        Node convert;
        convert.op = Op::kConvert;
        convert.code = static_cast<std::uint8_t>(*kind);
        convert.a = node;
        node = Add(convert);
      }
    }
    return node;
  }

 private:
  int Add(const Node& node) {
    // The returned index is how every other node, list and root_ refers to this node.
    program_.nodes_.push_back(node);
    return static_cast<int>(program_.nodes_.size()) - 1;
  }

  // column op constant and column LIKE constant as one node; other operands as they are.
  int Comparison(Op op, std::uint8_t code, int a, int b) {
    const Node& left = program_.nodes_[static_cast<std::size_t>(a)];
    const Node& right = program_.nodes_[static_cast<std::size_t>(b)];
    // Only a column on the left and a constant on the right fuse; constant = column stays a
    // general comparison.
    if ((op != Op::kCompare && op != Op::kLike) || left.op != Op::kColumn ||
        right.op != Op::kConstant)
      return Binary(op, code, a, b);
    // Fields are copied out of left and right before the resize below, which invalidates both
    // references.
    Node node;
    node.op = op == Op::kCompare ? Op::kColumnCompare : Op::kColumnLike;
    node.code = code;
    node.a = left.a;
    node.b = left.b;
    node.c = right.a;
    // The two operand nodes were the last ones compiled, and nothing else refers to them.
    if (b == static_cast<int>(program_.nodes_.size()) - 1 && a == b - 1)
      program_.nodes_.resize(static_cast<std::size_t>(a));
    return Add(node);
  }

  int Binary(Op op, std::uint8_t code, int a, int b) {
    Node node;
    node.op = op;
    node.code = code;
    node.a = a;
    node.b = b;
    return Add(node);
  }

  int List(Op op, const std::vector<int>& members) {
    // Members are stored contiguously in lists_; the node keeps only the start and the count, read
    // back as lists_[list + i].
    Node node;
    node.op = op;
    node.list = static_cast<int>(program_.lists_.size());
    node.count = static_cast<int>(members.size());
    program_.lists_.insert(program_.lists_.end(), members.begin(), members.end());
    return Add(node);
  }

  int Constant(Value value) {
    // Each constant gets its own slot in constants_, and the node holds that slot's index in a.
    Node node;
    node.op = Op::kConstant;
    node.a = static_cast<int>(program_.constants_.size());
    program_.constants_.push_back(std::move(value));
    return Add(node);
  }

  int BooleanTerm(class BooleanTerm& term) {
    // One factor compiles to that factor's node with no AND list around it.
    if (term.factors.size() == 1) return BooleanFactor(*term.factors.front());
    std::vector<int> factors;
    for (Owned<class BooleanFactor>& factor : term.factors)
      factors.push_back(BooleanFactor(*factor));
    return List(Op::kAnd, factors);
  }

  int BooleanFactor(class BooleanFactor& factor) {
    int index = -1;
    if (auto* subquery = dynamic_cast<SubQueryComparison*>(&factor)) {
      index = Subquery(*subquery);
    } else {
      index = Predicate(factor);
    }
    // XOR, so a negated factor flips whatever negation the node already carries: NOT (x IS NOT
    // NULL) ends with negated false.
    program_.nodes_[static_cast<std::size_t>(index)].negated ^= factor.negated;
    return index;
  }

  int Subquery(SubQueryComparison& factor) {
    // EXISTS becomes a single kExists node that the subquery runner answers at evaluation time.
    if (factor.op == PredicateOperator::kExists) {
      Node node;
      node.op = Op::kExists;
      node.subquery = &factor;
      return Add(node);
    }
    // Any quantifier other than kSingle is refused here with kErrSqlQuery.
    if (factor.quantifier != Quantifier::kSingle) ThrowEngineError(kErrSqlQuery);
    Node value;
    value.op = Op::kSubqueryValue;
    value.subquery = &factor;
    // The comparison compiles as an ordinary kCompare whose right operand is a kSubqueryValue
    // node; where CompareOpOf gives no operator, equality is used.
    const int left = Expression(*factor.left);
    return Binary(Op::kCompare,
                  static_cast<std::uint8_t>(CompareOpOf(factor.op).value_or(CompareOp::kEq)), left,
                  Add(value));
  }

  int Predicate(class BooleanFactor& factor) {
    switch (factor.op) {
      case PredicateOperator::kCondition:
        // A parenthesised condition compiles inline and gets no node of its own.
        return Condition(*factor.condition);
      case PredicateOperator::kIsNull:
      case PredicateOperator::kIsNotNull: {
        Node node;
        node.op = Op::kIsNull;
        node.a = Expression(*factor.left);
        // IS NOT NULL is a kIsNull node with negated set.
        node.negated = factor.op == PredicateOperator::kIsNotNull;
        return Add(node);
      }
      case PredicateOperator::kEqualNullsEqual:
        return Binary(Op::kCompareNullsEqual, 0, Expression(*factor.left),
                      Expression(*factor.right));
      case PredicateOperator::kBetween: {
        Node node;
        node.op = Op::kBetween;
        node.a = Expression(*factor.left);
        node.b = Expression(*factor.right);
        // b holds the lower bound and c the upper; DecideBetween reads c first.
        node.c = Expression(*factor.upper);
        return Add(node);
      }
      case PredicateOperator::kIn: {
        const int left = Expression(*factor.left);
        std::vector<int> items;
        for (Owned<class Expression>& value : factor.values) items.push_back(Expression(*value));
        // The list holds only the items, and the left operand goes into a, so DecideIn evaluates
        // it once for all items.
        const int index = List(Op::kIn, items);
        program_.nodes_[static_cast<std::size_t>(index)].a = left;
        return index;
      }
      case PredicateOperator::kLike: {
        // LIKE may fuse into kColumnLike; either way the resulting node gets the program's
        // LikeOptions with this factor's escape.
        const int index =
            Comparison(Op::kLike, 0, Expression(*factor.left), Expression(*factor.right));
        LikeOptions& like = program_.nodes_[static_cast<std::size_t>(index)].like;
        like = program_.like_;
        like.escape = factor.escape;
        return index;
      }
      case PredicateOperator::kHas:
        return Binary(Op::kHas, 0, Expression(*factor.left), Expression(*factor.right));
      case PredicateOperator::kContains:
      // A kExists reaching this switch came from no SubQueryComparison and is refused with the
      // same error.
      case PredicateOperator::kExists:
        ThrowEngineError(kErrText, "Full-text search (CONTAINS) is not supported");
      default:
        // The remaining operators are comparisons, which may fuse into kColumnCompare.
        return Comparison(
            Op::kCompare,
            static_cast<std::uint8_t>(CompareOpOf(factor.op).value_or(CompareOp::kEq)),
            Expression(*factor.left), Expression(*factor.right));
    }
  }

  int Term(class Term& term) {
    int node = Factor(*term.first);
    // Multiplicative operators fold left to right, as Expression does for the additive ones.
    for (Term::Operand& operand : term.rest)
      node = Binary(Op::kArithmetic, static_cast<std::uint8_t>(ArithmeticOf(operand.op)), node,
                    Factor(*operand.factor));
    return node;
  }

  int Factor(class Factor& factor) {
    int node = Operand(factor);
    // Only a minus sign adds a node; no other sign adds one.
    if (factor.sign == Sign::kMinus) {
      Node negate;
      negate.op = Op::kNegate;
      negate.a = node;
      node = Add(negate);
    }
    return node;
  }

  int Operand(class Factor& factor) {
    if (auto* constant = dynamic_cast<ConstantFactor*>(&factor))
      return Constant(constant->value ? *constant->value : Value());
    if (auto* column = dynamic_cast<ColumnFactor*>(&factor)) {
      Node node;
      // A variable compiles to a kSlot that reads through the pointer at evaluation time, so it
      // sees the value present then, not at compile time.
      if (column->variable != nullptr) {
        node.op = Op::kSlot;
        node.slot = column->variable;
        node.name = &column->column;
      } else {
        node.op = Op::kColumn;
        // a is the context position and b the column number; position tracking depends on a.
        node.a = column->binding.context_position;
        node.b = column->binding.column_number;
      }
      return Add(node);
    }
    if (auto* parameter = dynamic_cast<ParameterFactor*>(&factor)) {
      Node node;
      node.op = Op::kSlot;
      node.slot = parameter->value;
      node.name = &parameter->name;
      node.parameter = true;
      return Add(node);
    }
    if (auto* parenthesised = dynamic_cast<ParenthesisedFactor*>(&factor))
      return Expression(*parenthesised->expression);
    if (auto* case_operation = dynamic_cast<CaseOperation*>(&factor)) return Case(*case_operation);
    // Anything else must be a Function; the reference dynamic_cast throws std::bad_cast if it is
    // not.
    return Function(dynamic_cast<class Function&>(factor));
  }

  int Case(CaseOperation& operation) {
    std::vector<int> members;
    // Members alternate condition and value: [c0, v0, c1, v1, ...].
    for (std::size_t i = 0; i < operation.conditions.size(); ++i) {
      members.push_back(Condition(*operation.conditions[i]));
      members.push_back(Expression(*operation.values[i]));
    }
    // With an ELSE, the last entry of values is the ELSE value; without one, c is -1.
    const int otherwise = operation.has_else() ? Expression(*operation.values.back()) : -1;
    const int index = List(Op::kCase, members);
    program_.nodes_[static_cast<std::size_t>(index)].c = otherwise;
    return index;
  }

  std::vector<int> Arguments(class Function& function) {
    std::vector<int> arguments;
    for (Owned<class Expression>& argument : function.arguments)
      arguments.push_back(Expression(*argument));
    return arguments;
  }

  int Function(class Function& function) {
    if (auto* cast = dynamic_cast<CastFunction*>(&function)) {
      Node node;
      node.op = Op::kCast;
      node.a = Expression(*cast->arguments.front());
      // The node points into the tree, so the tree must outlive the program.
      node.cast_target = &cast->target;
      return Add(node);
    }
    if (auto* core = dynamic_cast<CoreFunction*>(&function)) {
      const CoreFunctionEntry* entry = FindCoreFunction(core->name);
      // An unknown core function fails here at compile time rather than on each evaluation.
      if (entry == nullptr) ThrowEngineError(kErrUnknownIdentifier, Utf16ToUtf8(core->name));
      const int index = List(Op::kCoreFunction, Arguments(function));
      program_.nodes_[static_cast<std::size_t>(index)].core = entry;
      return index;
    }
    auto* standard = dynamic_cast<StdFunction*>(&function);
    if (standard == nullptr)
      ThrowEngineError(kErrUnknownIdentifier, Utf16ToUtf8(function.SqlText()));
    // The arguments and any PICK condition compile into nodes that only AccumulateAggregates
    // reads; the kAggregate node itself only reports the accumulator held in the tree node.
    if (standard->is_aggregate()) {
      AggregateEntry entry;
      entry.node = standard;
      entry.arguments = Arguments(function);
      if (auto* pick = dynamic_cast<PickFunction*>(standard))
        entry.condition = Condition(*pick->condition);
      program_.aggregates_.push_back(std::move(entry));
      Node node;
      node.op = Op::kAggregate;
      node.aggregate = standard;
      return Add(node);
    }
    const int index = List(Op::kFunction, Arguments(function));
    // The function identifier is stored in the 8-bit code field and cast back to SqlFunction in
    // FunctionValue.
    program_.nodes_[static_cast<std::size_t>(index)].code =
        static_cast<std::uint8_t>(standard->function);
    return index;
  }

  Program& program_;
};

Program::Program(const PrepareOptions& options) : subqueries_(options.subqueries) {
  strings_.collation = options.collation;
  // Comparisons are case-sensitive unless the flags ask otherwise, and LIKE follows the same flag.
  strings_.options = (options.flags.case_insensitive ? 0 : kCompareCaseSensitive) |
                     (options.flags.prefix_comparison ? kComparePrefix : 0);
  like_.wildcards = options.flags.engine_wildcards ? Wildcards::kEngine : Wildcards::kSql;
  like_.case_sensitive = !options.flags.case_insensitive;
  // Assigned only after strings_ is filled, so it must stay below the lines that set strings_.
  environment_.strings = strings_;
  environment_.now = options.now;
}

Program Program::CompileCondition(SearchCondition& condition, const PrepareOptions& options) {
  Program program(options);
  // root_ is the index returned for the top-level node.
  program.root_ = Compiler(program).Condition(condition);
  return program;
}

Program Program::CompileExpression(Expression& expression, const PrepareOptions& options) {
  Program program(options);
  program.root_ = Compiler(program).Expression(expression);
  return program;
}

// ---------------------------------------------------------------------------------------
// Evaluating

SubqueryRunner& Program::Runner() const {
  // A program without a runner raises kErrSqlQuery only when a subquery is actually evaluated.
  if (subqueries_ == nullptr) ThrowEngineError(kErrSqlQuery);
  return *subqueries_;
}

Value Program::Evaluate(const ExpressionContext& context, int& position) const {
  Value scratch;
  const Value& value = ValueOf(root_, context, scratch, position);
  // When the result lives in scratch it is returned by name, which allows a move; otherwise the
  // referenced value is copied out.
  if (&value == &scratch) return scratch;
  return value;
}

Truth Program::Decide(const ExpressionContext& context, int& position) const {
  return TruthOf(root_, context, position);
}

const Value& Program::ValueOf(int index, const ExpressionContext& context, Value& scratch,
                              int& position) const {
  // The returned reference points into constants_, a slot, the context or the caller's scratch, so
  // callers keep scratch alive while they use the result.
  const Node& node = nodes_[static_cast<std::size_t>(index)];
  switch (node.op) {
    case Op::kConstant:
      return constants_[static_cast<std::size_t>(node.a)];
    case Op::kColumn:
      // Each column read raises the deciding position to that column's context position.
      position = std::max(position, node.a);
      return context.ColumnValue(node.a, node.b, scratch);
    case Op::kSlot:
      // A parameter or variable without a value raises kErrNoValue, with ":" before a parameter's
      // name.
      if (!*node.slot) {
        ThrowEngineError(kErrNoValue, (node.parameter ? ":" : "") + Utf16ToUtf8(*node.name));
      }
      return **node.slot;
    case Op::kNegate: {
      // The child gets its own scratch, so Negate never reads from the value it is about to
      // overwrite.
      Value operand;
      const Value& value = ValueOf(node.a, context, operand, position);
      scratch = Negate(value);
      return scratch;
    }
    case Op::kArithmetic: {
      Value left_scratch;
      Value right_scratch;
      const Value& left = ValueOf(node.a, context, left_scratch, position);
      const Value& right = ValueOf(node.b, context, right_scratch, position);
      scratch = Arithmetic(static_cast<ArithmeticOp>(node.code), left, right);
      return scratch;
    }
    case Op::kConvert: {
      // The child may return scratch itself; the converted value is built in a local before
      // scratch is overwritten, so the operand is not clobbered mid-conversion.
      const Value& value = ValueOf(node.a, context, scratch, position);
      const auto kind = static_cast<ValueKind>(node.code);
      // NULL, and a value already of the wanted kind, pass through untouched.
      if (value.is_null() || value.kind() == kind) return value;
      Value converted = ConvertToKind(value, kind);
      scratch = std::move(converted);
      return scratch;
    }
    case Op::kCase:
      return CaseValue(node, context, scratch, position);
    case Op::kFunction:
    case Op::kCoreFunction:
      return FunctionValue(node, context, scratch, position);
    case Op::kCast: {
      Value operand;
      const Value& value = ValueOf(node.a, context, operand, position);
      scratch = CastValue(value, *node.cast_target);
      return scratch;
    }
    case Op::kAggregate:
      // An aggregate only reports what AccumulateAggregates has gathered since the last reset.
      scratch = AggregateResult(node.aggregate->function, node.aggregate->aggregate);
      return scratch;
    case Op::kSubqueryValue:
      // A subquery counts as reading every position, so the position becomes the last table's
      // index.
      position = std::max(position, context.TableCount() - 1);
      scratch = Runner().SingleValue(*node.subquery, context);
      return scratch;
    default:
      break;
  }
  // Reached only when a condition node is asked for a value, which the compiler does not produce.
  assert(false && "a condition node where a value is wanted");
  scratch = Value();
  return scratch;
}

const Value& Program::CaseValue(const Node& node, const ExpressionContext& context, Value& scratch,
                                int& position) const {
  for (int i = 0; i < node.count; i += 2) {
    const int condition = lists_[static_cast<std::size_t>(node.list + i)];
    // Conditions are tried in order and only kTrue takes a branch; unknown falls through. Only the
    // conditions tried so far and the chosen value raise position.
    if (TruthOf(condition, context, position) == Truth::kTrue)
      return ValueOf(lists_[static_cast<std::size_t>(node.list + i + 1)], context, scratch,
                     position);
  }
  if (node.c >= 0) return ValueOf(node.c, context, scratch, position);
  // No true condition and no ELSE gives NULL.
  scratch = Value();
  return scratch;
}

const Value& Program::FunctionValue(const Node& node, const ExpressionContext& context,
                                    Value& scratch, int& position) const {
  // The functions take at most a handful of arguments; more go to the heap.
  constexpr int kInline = 8;
  std::array<Value, kInline> inline_values;
  std::vector<Value> heap_values;
  Value* values = inline_values.data();
  if (node.count > kInline) {
    heap_values.resize(static_cast<std::size_t>(node.count));
    values = heap_values.data();
  }
  // Arguments are evaluated in order, and the first NULL returns NULL at once, so later arguments
  // are neither evaluated nor counted in position.
  for (int i = 0; i < node.count; ++i) {
    Value& slot = values[i];
    const Value& value =
        ValueOf(lists_[static_cast<std::size_t>(node.list + i)], context, slot, position);
    if (value.is_null()) {
      scratch = Value();
      return scratch;
    }
    // A result that lives elsewhere is copied into its own slot, so the span sees every argument
    // contiguously.
    if (&value != &slot) slot = value;
  }
  const std::span<const Value> arguments(values, static_cast<std::size_t>(node.count));
  scratch = node.op == Op::kFunction
                ? EvaluateStdFunction(static_cast<SqlFunction>(node.code), arguments, environment_)
                : EvaluateCoreFunction(*node.core, arguments, environment_);
  return scratch;
}

Truth Program::TruthOf(int index, const ExpressionContext& context, int& position) const {
  const Node& node = nodes_[static_cast<std::size_t>(index)];
  const Truth truth = DecideNode(node, context, position);
  // Negation is applied after the node decides; Not keeps unknown unknown.
  return node.negated ? Not(truth) : truth;
}

template <typename Combine>
Truth Program::DecideOperands(const Node& node, const ExpressionContext& context, int& position,
                              Combine combine) const {
  Value left_scratch;
  Value right_scratch;
  // Both operands are always evaluated, the left one first, and both raise position.
  const Value& left = ValueOf(node.a, context, left_scratch, position);
  const Value& right = ValueOf(node.b, context, right_scratch, position);
  return combine(left, right);
}

Truth Program::DecideNode(const Node& node, const ExpressionContext& context, int& position) const {
  switch (node.op) {
    case Op::kColumnCompare:
    case Op::kColumnLike:
      // A fused node carries its column's context position in a.
      position = std::max(position, node.a);
      return DecideColumnTest(node, context);
    case Op::kAnd:
    case Op::kOr:
      return DecideChain(node, context, position);
    case Op::kCompare:
      return DecideOperands(node, context, position, [&](const Value& left, const Value& right) {
        return Compare(static_cast<CompareOp>(node.code), left, right, strings_);
      });
    case Op::kCompareNullsEqual:
      return DecideOperands(node, context, position, [&](const Value& left, const Value& right) {
        return db::TruthOf(SameValue(left, right, strings_));
      });
    case Op::kLike:
      return DecideOperands(node, context, position, [&](const Value& left, const Value& right) {
        return db::TruthOf(Like(left, right, node.like));
      });
    case Op::kHas:
      return DecideOperands(node, context, position, [](const Value& left, const Value& right) {
        return db::TruthOf(HasText(left, right));
      });
    case Op::kBetween:
      return DecideBetween(node, context, position);
    case Op::kIn:
      return DecideIn(node, context, position);
    case Op::kIsNull: {
      Value scratch;
      return db::TruthOf(ValueOf(node.a, context, scratch, position).is_null());
    }
    case Op::kExists:
      // As with a subquery value, EXISTS counts as reading every position.
      position = std::max(position, context.TableCount() - 1);
      return db::TruthOf(Runner().HasRow(*node.subquery, context));
    default:
      break;
  }
  assert(false && "a value node where a condition is wanted");
  return Truth::kUnknown;
}

Truth Program::DecideColumnTest(const Node& node, const ExpressionContext& context) const {
  // Uses the member column_scratch_, so only one evaluation may run per program at a time, as the
  // header requires. This method leaves position alone; its callers raise it.
  const Value& value = context.ColumnValue(node.a, node.b, column_scratch_);
  const Value& constant = constants_[static_cast<std::size_t>(node.c)];
  const ValueKind kind = value.kind();
  const ValueKind constant_kind = constant.kind();
  if (node.op == Op::kColumnLike) {
    // A String's display text is the string itself.
    if (kind == ValueKind::kString && constant_kind == ValueKind::kString)
      return db::TruthOf(LikeMatches(value.string(), constant.string(), node.like));
    return db::TruthOf(Like(value, constant, node.like));
  }
  // Two Integers, and two Reals that are numbers, compare as the value rules compare them:
  // by their numbers. Every other pair goes through the value rules.
  const auto op = static_cast<CompareOp>(node.code);
  if (kind == ValueKind::kInteger && constant_kind == ValueKind::kInteger) {
    const std::int64_t x = value.integer();
    const std::int64_t y = constant.integer();
    // (x > y) - (x < y) gives -1, 0 or 1; for 3 against 5 it is 0 - 1 = -1.
    return OrderSatisfies(op, (x > y) - (x < y));
  }
  if (kind == ValueKind::kReal && constant_kind == ValueKind::kReal) {
    const double x = value.real();
    const double y = constant.real();
    if (x < y) return OrderSatisfies(op, -1);
    if (x > y) return OrderSatisfies(op, 1);
    // When either Real is NaN none of the three tests holds, and the pair falls through to
    // Compare.
    if (x == y) return OrderSatisfies(op, 0);
  }
  return Compare(op, value, constant, strings_);
}

Truth Program::DecideBetween(const Node& node, const ExpressionContext& context,
                             int& position) const {
  Value left_scratch;
  Value bound_scratch;
  const Value& left = ValueOf(node.a, context, left_scratch, position);
  // The upper bound is tested first, so for 5 BETWEEN 1 AND 3 the result is false after 5 <= 3,
  // and the lower bound's columns never count in position.
  const Truth below_upper =
      Compare(CompareOp::kLe, left, ValueOf(node.c, context, bound_scratch, position), strings_);
  if (below_upper != Truth::kTrue) return below_upper;
  // bound_scratch is reused because the upper bound's value is no longer needed.
  return Compare(CompareOp::kGe, left, ValueOf(node.b, context, bound_scratch, position), strings_);
}

Truth Program::DecideIn(const Node& node, const ExpressionContext& context, int& position) const {
  Value left_scratch;
  Value item_scratch;
  const Value& left = ValueOf(node.a, context, left_scratch, position);
  // Starting at false makes an empty list false; the loop stops at the first item that compares
  // equal.
  Truth truth = Truth::kFalse;
  for (int i = 0; i < node.count; ++i) {
    truth = Compare(
        CompareOp::kEq, left,
        ValueOf(lists_[static_cast<std::size_t>(node.list + i)], context, item_scratch, position),
        strings_);
    if (truth == Truth::kTrue) break;
  }
  return truth;
}

Truth Program::DecideChain(const Node& node, const ExpressionContext& context,
                           int& position) const {
  // AND stops at its first false member, OR at its first true one, and that member alone
  // decides; otherwise the three-valued table combines all members, and all of them decide.
  const bool is_and = node.op == Op::kAnd;
  // stop is the member value that ends the chain, and truth starts at the identity of the
  // operator: true for AND, false for OR.
  const Truth stop = is_and ? Truth::kFalse : Truth::kTrue;
  Truth truth = is_and ? Truth::kTrue : Truth::kFalse;
  int all = kNoPosition;
  for (int i = 0; i < node.count; ++i) {
    const int index = lists_[static_cast<std::size_t>(node.list + i)];
    const Node& member_node = nodes_[static_cast<std::size_t>(index)];
    int member_position = kNoPosition;
    Truth member;
    // Fused tests are decided inline; since TruthOf is bypassed, their negation is applied here.
    if (member_node.op == Op::kColumnCompare || member_node.op == Op::kColumnLike) {
      // The frequent members of a WHERE chain, decided here without a call per level.
      member_position = member_node.a;
      member = DecideColumnTest(member_node, context);
      if (member_node.negated) member = Not(member);
    } else {
      member = TruthOf(index, context, member_position);
    }
    // For a = 1 AND b = 2, with a at position 0 and false, the chain returns false with position 0
    // and b is never read.
    if (member == stop) {
      position = std::max(position, member_position);
      return member;
    }
    // A member equal to the running truth leaves it unchanged, so the table is consulted only on a
    // difference.
    if (member != truth) truth = is_and ? And(truth, member) : Or(truth, member);
    all = std::max(all, member_position);
  }
  // No stopping member: every member read decides, so position takes the largest of all of them.
  position = std::max(position, all);
  return truth;
}

// ---------------------------------------------------------------------------------------
// Aggregates

void Program::ResetAggregates() {
  // Resets only the aggregates compiled into this program, through their tree nodes.
  for (AggregateEntry& entry : aggregates_)
    ResetAggregate(entry.node->function, entry.node->aggregate);
}

void Program::AccumulateAggregates(const ExpressionContext& context) {
  // One argument vector is reused across entries to avoid reallocating for each aggregate.
  std::vector<Value> arguments;
  for (AggregateEntry& entry : aggregates_) {
    int position = kNoPosition;
    // With a PICK condition, only records for which it is kTrue accumulate; the position is not
    // used here.
    if (entry.condition >= 0 && TruthOf(entry.condition, context, position) != Truth::kTrue)
      continue;
    arguments.clear();
    for (const int argument : entry.arguments) {
      Value scratch;
      const Value& value = ValueOf(argument, context, scratch, position);
      // The value is moved out of scratch when it lives there and copied otherwise, because a
      // reference into the context or constants_ must not be moved from.
      arguments.push_back(&value == &scratch ? std::move(scratch) : value);
    }
    AccumulateAggregate(entry.node->function, entry.node->aggregate, arguments, environment_);
  }
}

}  // namespace db::sql
