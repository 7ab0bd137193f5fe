/*
 * Runs compiled programs and rates indexes against them. A program is a vector of nodes that refer
 * to their arguments by index, with the root last; Evaluate and Test each build a short-lived
 * Evaluator that holds references to the nodes, the record and the context, and descend from the
 * root. Test yields a three-valued Truth for condition nodes and Evaluate a Value for value nodes,
 * and for a node of the other sort each passes it to the other. RateIndex collects the
 * column-against-constant restrictions of the top-level AND chain and matches them to the index's
 * key columns in key order.
 */
#include "db/engine/condition.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "db/engine/condition_internal.h"
#include "db/value_functions.h"

namespace db::engine {

// ---------------------------------------------------------------------------------------
// Evaluation

namespace {

// A fixed time in the context gives every record of one walk the same Today and Now; otherwise the
// clock is read.
TimeStamp CurrentTime(const EvaluationContext& context) {
  return context.now ? *context.now : SystemNow();
}

// Holds only references and the string and LIKE settings built from the context, so it lives no
// longer than one Evaluate or Test call.
class Evaluator {
 public:
  Evaluator(const std::vector<Node>& nodes, const ConditionRecord& record,
            const EvaluationContext& context)
      : nodes_(nodes),
        record_(record),
        context_(context),
        strings_{context.collation, context.string_options},
        like_{Wildcards::kEngine, (context.string_options & kCompareCaseSensitive) != 0,
              std::nullopt} {}

  Truth Test(std::uint32_t index) const {
    const Node& node = nodes_[index];
    switch (node.kind) {
      case NodeKind::kNot:
        return Not(Test(node.args[0]));
      case NodeKind::kAnd: {
        // AND starts from true and stops at the first false member, so later members are not
        // evaluated; an unknown member keeps the loop going.
        Truth result = Truth::kTrue;
        for (const std::uint32_t arg : node.args) {
          result = And(result, Test(arg));
          if (result == Truth::kFalse) break;
        }
        return result;
      }
      case NodeKind::kOr: {
        // OR starts from false and stops at the first true member.
        Truth result = Truth::kFalse;
        for (const std::uint32_t arg : node.args) {
          result = Or(result, Test(arg));
          if (result == Truth::kTrue) break;
        }
        return result;
      }
      case NodeKind::kCompare: {
        const Value left = Evaluate(node.args[0]);
        const Value right = Evaluate(node.args[1]);
        return Compare(node.compare, left, right, strings_);
      }
      case NodeKind::kRange: {
        // The upper bound first: a value above it needs no lower bound.
        const Value value = Evaluate(node.args[0]);
        const Value upper = Evaluate(node.args[2]);
        // Upper bound false or unknown ends the test at once; only a value at or below it is
        // compared with the lower bound.
        const Truth below_upper = Compare(CompareOp::kLe, value, upper, strings_);
        if (below_upper != Truth::kTrue) return below_upper;
        return Compare(CompareOp::kGe, value, Evaluate(node.args[1]), strings_);
      }
      case NodeKind::kIn: {
        const Value value = Evaluate(node.args[0]);
        Truth result = Truth::kFalse;
        // Stops at the first equal member. A NULL member that is not equal keeps the result
        // unknown: 2 in [1, NULL] gives false OR unknown, which is unknown.
        for (std::size_t i = 1; i < node.args.size() && result != Truth::kTrue; ++i)
          result = Or(result, Compare(CompareOp::kEq, value, Evaluate(node.args[i]), strings_));
        return result;
      }
      case NodeKind::kLike:
      case NodeKind::kHas:
      case NodeKind::kSimilar: {
        const Value subject = Evaluate(node.args[0]);
        const Value pattern = Evaluate(node.args[1]);
        // TruthOf turns the match into true or false, so these three are never unknown.
        if (node.kind == NodeKind::kLike) return TruthOf(Like(subject, pattern, like_));
        // true asks HasText for an exact substring (HAS), false for one ignoring letter case
        // (SIMILAR).
        return TruthOf(HasText(subject, pattern, node.kind == NodeKind::kHas));
      }
      default:
        // A value used as a condition is true when it holds something.
        return TruthOf(HoldsSomething(Evaluate(index)));
    }
  }

  Value Evaluate(std::uint32_t index) const {
    const Node& node = nodes_[index];
    switch (node.kind) {
      case NodeKind::kConstant:
        return node.value;
      case NodeKind::kColumn:
        return record_.ColumnValue(node.column);
      case NodeKind::kSum:
      case NodeKind::kProduct: {
        Value result = Evaluate(node.args[0]);
        for (std::size_t i = 1; i < node.args.size(); ++i)
          result = Arithmetic(node.ops[i], result, Evaluate(node.args[i]));
        return result;
      }
      case NodeKind::kNegate:
        return Negate(Evaluate(node.args[0]));
      case NodeKind::kFunction:
        return Call(node);
      default:
        // A condition used as a value becomes its truth value.
        return TruthValue(Test(index));
    }
  }

 private:
  Value Call(const Node& node) const {
    switch (node.function) {
      case Function::kIsUndef:
        return Value::Integer(Evaluate(node.args[0]).is_null() ? 1 : 0);
      case Function::kExists:
        return Value::Integer(Evaluate(node.args[0]).is_null() ? 0 : 1);
      case Function::kSel: {
        // The arguments are tested in order and the first true one decides, so the later ones are
        // not tested.
        for (std::size_t i = 0; i < node.args.size(); ++i)
          if (Test(node.args[i]) == Truth::kTrue)
            return Value::Integer(static_cast<std::int64_t>(i) + 1);
        return Value::Integer(static_cast<std::int64_t>(node.args.size()) + 1);
      }
      case Function::kChoice: {
        const Value choice = Evaluate(node.args[0]);
        if (choice.is_null()) return Value();
        const std::int64_t i = WholeNumber(choice);
        // args[0] is the choice, so valid choices run from 1 to args.size() - 1: Choice(2, 'a',
        // 'b') has three arguments and gives 'b'; 0 or 3 gives NULL.
        if (i < 1 || i >= static_cast<std::int64_t>(node.args.size())) return Value();
        // Only the chosen value is evaluated.
        return Evaluate(node.args[static_cast<std::size_t>(i)]);
      }
      default:
        break;
    }
    // A library function: NULL as soon as an argument is NULL.
    std::array<Value, kMaxValueFunctionArguments> arguments;
    for (std::size_t i = 0; i < node.args.size(); ++i) {
      arguments[i] = Evaluate(node.args[i]);
      if (arguments[i].is_null()) return Value();
    }
    // The clock is passed as a function, so it is only read when the called function needs the
    // time.
    return CallValueFunction(node.value_function, std::span(arguments.data(), node.args.size()),
                             [this] { return CurrentTime(context_); });
  }

  const std::vector<Node>& nodes_;
  const ConditionRecord& record_;
  const EvaluationContext& context_;
  const StringComparison strings_;
  const LikeOptions like_;
};

}  // namespace

Value CompiledExpression::Evaluate(const ConditionRecord& record,
                                   const EvaluationContext& context) const {
  return Evaluator(nodes_, record, context).Evaluate(static_cast<std::uint32_t>(nodes_.size() - 1));
}

Truth CompiledExpression::Test(const ConditionRecord& record,
                               const EvaluationContext& context) const {
  return Evaluator(nodes_, record, context).Test(static_cast<std::uint32_t>(nodes_.size() - 1));
}

// ---------------------------------------------------------------------------------------
// Index rating

namespace {

struct Restriction {
  int column = 0;
  CompareOp op = CompareOp::kEq;
  Value value;
};

// Descends only through AND nodes; an OR, NOT or other node below the root adds nothing, and
// comparisons with <> or a NULL constant are skipped.
void CollectRestrictions(const std::vector<Node>& nodes, std::uint32_t index,
                         std::vector<Restriction>& out) {
  const Node& node = nodes[index];
  if (node.kind == NodeKind::kAnd) {
    for (const std::uint32_t arg : node.args) CollectRestrictions(nodes, arg, out);
    return;
  }
  if (node.kind == NodeKind::kCompare && node.compare != CompareOp::kNe) {
    const Node& left = nodes[node.args[0]];
    const Node& right = nodes[node.args[1]];
    if (left.kind == NodeKind::kColumn && right.kind == NodeKind::kConstant &&
        !right.value.is_null())
      out.push_back({left.column, node.compare, right.value});
    else if (right.kind == NodeKind::kColumn && left.kind == NodeKind::kConstant &&
             !left.value.is_null())
      out.push_back({right.column, Mirrored(node.compare), left.value});
    return;
  }
  if (node.kind == NodeKind::kRange) {
    const Node& value = nodes[node.args[0]];
    const Node& lower = nodes[node.args[1]];
    const Node& upper = nodes[node.args[2]];
    if (value.kind != NodeKind::kColumn) return;
    // Each bound of a FROM ... UPTO is kept on its own when it is a non-NULL constant.
    if (lower.kind == NodeKind::kConstant && !lower.value.is_null())
      out.push_back({value.column, CompareOp::kGe, lower.value});
    if (upper.kind == NodeKind::kConstant && !upper.value.is_null())
      out.push_back({value.column, CompareOp::kLe, upper.value});
  }
}

// A text that ends in "*" is a prefix when the options ask for prefix comparison.
bool IsPrefixText(const Value& value, std::uint32_t options) {
  return (options & kComparePrefix) != 0 && value.kind() == ValueKind::kString &&
         !value.string().empty() && value.string().back() == u'*';
}

}  // namespace

// Walks the key columns in order: each column fixed by a plain "=" adds its value and 2 points;
// the first other column may add a range and 1 point, and the walk ends there. Example: keys (A,
// B) with $A = 1 and $B > 5 give score 3, equal_values [1] and an exclusive lower bound 5.
IndexRating CompiledExpression::RateIndex(std::span<const int> key_columns,
                                          std::uint32_t string_options) const {
  std::vector<Restriction> restrictions;
  CollectRestrictions(nodes_, static_cast<std::uint32_t>(nodes_.size() - 1), restrictions);
  IndexRating rating;
  for (const int column : key_columns) {
    bool equal = false;
    for (const Restriction& r : restrictions) {
      // A "=" with a prefix text does not fix the column; it is used below as a range.
      if (r.column == column && r.op == CompareOp::kEq && !IsPrefixText(r.value, string_options)) {
        rating.equal_values.push_back(r.value);
        rating.score += 2;
        equal = true;
        break;
      }
    }
    if (equal) continue;
    for (const Restriction& r : restrictions) {
      if (r.column != column) continue;
      // Any "=" left here has a prefix text: the "*" is cut off and the rest becomes the lower
      // bound of a prefix range.
      if (r.op == CompareOp::kEq) {
        std::u16string prefix = r.value.string();
        prefix.pop_back();
        rating.lower = Value::String(std::move(prefix));
        rating.prefix = true;
        rating.upper.reset();
        rating.has_range = true;
        break;
      }
      if (r.op == CompareOp::kGe || r.op == CompareOp::kGt) {
        // The first lower and the first upper bound found are kept; later ones are ignored.
        if (!rating.lower) {
          rating.lower = r.value;
          rating.lower_inclusive = r.op == CompareOp::kGe;
        }
      } else if (!rating.upper) {
        rating.upper = r.value;
        rating.upper_inclusive = r.op == CompareOp::kLe;
      }
      rating.has_range = true;
    }
    if (rating.has_range) rating.score += 1;
    // Columns after the first one not fixed by "=" cannot narrow the index walk.
    break;
  }
  return rating;
}

Truth TestCondition(std::u16string_view text, const ConditionScope& scope,
                    const ConditionRecord& record, const EvaluationContext& context) {
  // Compiles the text on every call; a program used for many records is better compiled once and
  // kept.
  return CompiledExpression::Compile(text, scope)->Test(record, context);
}

}  // namespace db::engine
