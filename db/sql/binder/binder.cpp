/*
 * Binds parsed SQL conditions and expressions to an expression context. Each node gets a result
 * type, column references get a table position or a session variable, parameters get an entry in
 * the parameter list, and literals become engine values. Binder works downward from condition to
 * boolean factor, expression, term and factor, and stores result_type on each node it visits. A
 * single constant or parameter facing a plain column is attached to that column and takes its
 * type. Each public Bind first calls RewriteSubqueries, which turns ANY, ALL and IN subquery
 * comparisons into EXISTS, and then binds the tree.
 */
#include "db/sql/binder/binder.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/code_pages.h"
#include "db/collation.h"
#include "db/engine_error.h"
#include "db/sql/binder/operators.h"
#include "db/sql/functions/sql_functions.h"
#include "db/sql/parser/number_literal.h"
#include "db/value_rules.h"

namespace db::sql {
namespace {

using Type = std::optional<ColumnType>;

// An untyped side, such as NULL or an unset variable, has no kind; later checks let such a side
// pass with anything.
std::optional<ValueKind> KindOf(Type type) { return type ? ValueKindOfType(*type) : std::nullopt; }

std::string TypeName(ColumnType type) { return ColumnTypeName(static_cast<int>(type)); }

// The type of a op b: untyped when either side is; 44 where the value rules define no
// result.
Type CombinedType(ArithmeticOp op, Type a, Type b) {
  const std::optional<ValueKind> ka = KindOf(a);
  const std::optional<ValueKind> kb = KindOf(b);
  if (!ka || !kb) return std::nullopt;
  const std::optional<ValueKind> result = ArithmeticResultKind(op, *ka, *kb);
  if (!result) ThrowKindMismatch(*ka, *kb);
  return ColumnTypeOfKind(*result);
}

// The type a literal decides when it is compared with no column.
ColumnType NaturalType(LiteralKind literal) {
  // A literal gets this type when no column is attached to it: for example 'abc' becomes
  // WideString and 42 becomes HugeInt.
  switch (literal) {
    case LiteralKind::kString:
      return ColumnType::kWideString;
    case LiteralKind::kInteger:
      return ColumnType::kHugeInt;
    case LiteralKind::kFloat:
      return ColumnType::kFloat;
    case LiteralKind::kDate:
    case LiteralKind::kTypedDate:
      return ColumnType::kDate;
    case LiteralKind::kTime:
    case LiteralKind::kTypedTime:
      return ColumnType::kTime;
    case LiteralKind::kTimeStamp:
    case LiteralKind::kTypedTimeStamp:
      return ColumnType::kTimeStamp;
    case LiteralKind::kTrue:
    case LiteralKind::kFalse:
    case LiteralKind::kNull:
      break;
  }
  // TRUE and FALSE fall out of the switch to Boolean. NULL also falls through, but BindConstant
  // returns before calling this for NULL.
  return ColumnType::kBoolean;
}

// Only the plain date, time and timestamp kinds count here, not the kTyped ones. With no column
// attached, these are read by ReadNumberLiteral, and ConvertLiteral is not used for them.
bool IsNumberLiteral(LiteralKind literal) {
  return literal == LiteralKind::kInteger || literal == LiteralKind::kFloat ||
         literal == LiteralKind::kDate || literal == LiteralKind::kTime ||
         literal == LiteralKind::kTimeStamp;
}

// A single constant or parameter: what may be attached to a column.
bool IsAttachable(const Expression& expression) {
  // A null factor fails both casts, so the result is false.
  const Factor* factor = expression.SingleFactor();
  return dynamic_cast<const ConstantFactor*>(factor) != nullptr ||
         dynamic_cast<const ParameterFactor*>(factor) != nullptr;
}

// The value names of an Enum column, so a text constant compared with it converts by name. Null
// for any other column, and for a null definition, because dynamic_cast of a null pointer gives
// null.
const std::vector<std::string>* EnumValues(const ColumnDef* definition) {
  const auto* enum_column = dynamic_cast<const EnumColumnDef*>(definition);
  return enum_column != nullptr ? &enum_column->values() : nullptr;
}

// Holds only a reference to the options, so the PrepareOptions must outlive it; each Bind call
// builds its own.
class Binder {
 public:
  explicit Binder(const PrepareOptions& options) : options_(options) {}

  void BindCondition(SearchCondition& condition) {
    for (BooleanTerm& term : condition.terms) {
      for (Owned<BooleanFactor>& factor : term.factors) BindBooleanFactor(*factor);
    }
  }

  // attach is passed on only when the expression is one term. With an operator chain, each literal
  // keeps its natural type: in "b = 5" the 5 takes b's type, but in "b = 5 + 1" both literals are
  // HugeInt.
  Type BindExpression(Expression& expression, const ContextColumn* attach = nullptr) {
    Type type = BindTerm(expression.first, expression.rest.empty() ? attach : nullptr);
    for (Expression::Operand& operand : expression.rest)
      type = CombinedType(ArithmeticOf(operand.op), type, BindTerm(operand.term, nullptr));
    // Stored on the node so BindComparison can read the type of a plain column that it has already
    // bound.
    expression.result_type = type;
    return type;
  }

 private:
  Type BindTerm(Term& term, const ContextColumn* attach) {
    // Types fold left to right. Once one operand is untyped, CombinedType keeps the result
    // untyped, so "x * NULL + 1" has no type.
    Type type = BindFactor(*term.first, term.rest.empty() ? attach : nullptr);
    for (Term::Operand& operand : term.rest)
      type = CombinedType(ArithmeticOf(operand.op), type, BindFactor(*operand.factor, nullptr));
    term.result_type = type;
    return type;
  }

  Type BindFactor(Factor& factor, const ContextColumn* attach) {
    Type type;
    if (auto* constant = dynamic_cast<ConstantFactor*>(&factor)) {
      type = BindConstant(*constant, attach);
    } else if (auto* column = dynamic_cast<ColumnFactor*>(&factor)) {
      type = BindColumn(*column);
    } else if (auto* parameter = dynamic_cast<ParameterFactor*>(&factor)) {
      type = BindParameter(*parameter, attach);
    } else if (auto* parenthesised = dynamic_cast<ParenthesisedFactor*>(&factor)) {
      type = BindExpression(*parenthesised->expression);
    } else if (auto* case_operation = dynamic_cast<CaseOperation*>(&factor)) {
      type = BindCase(*case_operation);
    } else if (auto* function = dynamic_cast<Function*>(&factor)) {
      type = BindFunction(*function);
    }
    // A factor of a kind not tested above is still given a type here, and that type is nullopt.
    factor.result_type = type;
    return type;
  }

  Type BindConstant(ConstantFactor& constant, const ContextColumn* attach) {
    // NULL stays untyped even when attached to a column, so it never triggers a type mismatch.
    if (constant.literal == LiteralKind::kNull) {
      constant.value = Value();
      return std::nullopt;
    }
    const ColumnType type = attach != nullptr ? attach->type : NaturalType(constant.literal);
    // With no column attached, number-like literals are read as written. A read error is raised
    // with the literal text as its detail.
    if (attach == nullptr && IsNumberLiteral(constant.literal)) {
      NumberLiteral literal = ReadNumberLiteral(constant.text);
      if (literal.error != 0) ThrowEngineError(literal.error, Utf16ToUtf8(constant.text));
      constant.value = std::move(literal.value);
      return type;
    }
    ConversionOptions conversion;
    conversion.lenient = options_.flags.lenient_constants;
    if (attach != nullptr) conversion.enum_values = EnumValues(attach->definition);
    std::u16string_view text = constant.text;
    // TRUE and FALSE are converted as the texts "1" and "0" into the target type. So TRUE compared
    // with a SmallInt column becomes the number 1.
    if (constant.literal == LiteralKind::kTrue) text = u"1";
    if (constant.literal == LiteralKind::kFalse) text = u"0";
    constant.value = ConvertLiteral(text, type, conversion);
    return type;
  }

  Type BindColumn(ColumnFactor& column) {
    // Cleared first, so a node bound again keeps no variable or binding from an earlier run.
    column.variable = nullptr;
    column.binding = ColumnBinding{};
    const ExpressionContext* context = options_.context;
    const int tables = context != nullptr ? context->TableCount() : 0;
    std::optional<ContextColumn> found;
    int position = -1;
    if (!column.table.empty()) {
      // A qualified name tries each table with that name in order and stops at the first one that
      // has the column.
      for (int i = 0; i < tables && !found; ++i) {
        if (!context->TableHasName(i, column.table)) continue;
        found = context->FindColumn(i, column.column);
        position = i;
      }
    } else {
      // An unqualified name is looked up in every table, and a second table that has it raises the
      // ambiguity error.
      for (int i = 0; i < tables; ++i) {
        std::optional<ContextColumn> candidate = context->FindColumn(i, column.column);
        if (!candidate) continue;
        if (found) ThrowEngineError(kErrAmbiguousIdentifier, Utf16ToUtf8(column.column));
        found = candidate;
        position = i;
      }
      // Variables are consulted only when no table has the name, so table columns hide variables
      // of the same name.
      if (!found && options_.variables) {
        if (const std::optional<Value>* slot = options_.variables(column.column)) {
          column.variable = slot;
          // An unset or NULL variable binds as untyped. Otherwise the type follows the kind of the
          // value it holds now.
          if (!*slot || (*slot)->is_null()) return std::nullopt;
          return ColumnTypeOfKind((*slot)->kind());
        }
      }
    }
    if (!found) ThrowEngineError(kErrUnknownIdentifier, Utf16ToUtf8(column.ReferenceText()));
    column.binding = ColumnBinding{position, found->number, found->type, found->nullable};
    return found->type;
  }

  Type BindParameter(ParameterFactor& parameter, const ContextColumn* attach) {
    // Without a parameter list, any :name is an unknown identifier.
    if (options_.parameters == nullptr)
      ThrowEngineError(kErrUnknownIdentifier, ":" + Utf16ToUtf8(parameter.name));
    // FindOrCreate makes repeated uses of one name share one entry. Each attached use offers its
    // column's type to that entry.
    SqlParameter& entry = options_.parameters->FindOrCreate(parameter.name);
    if (attach != nullptr) ParameterList::TakeColumnType(entry, attach->type, attach->definition);
    parameter.value = &entry.value;
    // This is the entry's type as it stands now; it is unset if no use has attached the parameter
    // yet.
    return entry.type;
  }

  Type BindCase(CaseOperation& operation) {
    for (Owned<SearchCondition>& condition : operation.conditions) BindCondition(*condition);
    Type type;
    // The CASE type is the first result value that has a type, and later values are not checked
    // against it. For example, CASE WHEN c THEN NULL ELSE 1 END is HugeInt.
    for (Owned<Expression>& value : operation.values) {
      const Type value_type = BindExpression(*value);
      if (!type) type = value_type;
    }
    return type;
  }

  std::vector<Type> BindArguments(Function& function) {
    std::vector<Type> types;
    types.reserve(function.arguments.size());
    for (Owned<Expression>& argument : function.arguments)
      types.push_back(BindExpression(*argument));
    return types;
  }

  Type BindFunction(Function& function) {
    if (auto* user_aggregate = dynamic_cast<UserAggregate*>(&function))
      CheckUserAggregate(user_aggregate->name);
    const std::vector<Type> types = BindArguments(function);
    // CAST checks only its first argument against the target, and its result type depends on the
    // target alone.
    if (auto* cast = dynamic_cast<CastFunction*>(&function)) {
      CheckCast(types.empty() ? std::nullopt : types.front(), cast->target);
      return CastResultType(cast->target);
    }
    if (auto* core = dynamic_cast<CoreFunction*>(&function)) {
      const CoreFunctionEntry* entry = FindCoreFunction(core->name);
      if (entry == nullptr) ThrowEngineError(kErrUnknownIdentifier, Utf16ToUtf8(core->name));
      return CoreFunctionResultType(*entry, types);
    }
    // Any function that is not a cast or core function must be a StdFunction; a reference
    // dynamic_cast throws std::bad_cast otherwise.
    auto& standard = dynamic_cast<StdFunction&>(function);
    if (auto* pick = dynamic_cast<PickFunction*>(&standard)) BindCondition(*pick->condition);
    return StdFunctionResultType(standard.function, types);
  }

  // The column a plain column reference resolved to, bound; nullopt for anything else (a
  // name that turned out to be a variable included).
  std::optional<ContextColumn> BindIfPlainColumn(Expression& expression) {
    // After binding, the column is looked up again to get the full ContextColumn with its
    // definition, because the binding keeps only position, number, type and nullability.
    ColumnFactor* column = expression.PlainColumn();
    if (column == nullptr) return std::nullopt;
    BindExpression(expression);
    if (column->variable != nullptr) return std::nullopt;
    return options_.context->FindColumn(column->binding.context_position, column->column);
  }

  // 44 "right->left" when the kinds of the two sides do not compare.
  static void CheckComparable(Type left, Type right) {
    const std::optional<ValueKind> kl = KindOf(left);
    const std::optional<ValueKind> kr = KindOf(right);
    // The check passes when either side is untyped or the value rules allow the two kinds to
    // compare.
    if (!kl || !kr || Comparable(*kl, *kr)) return;
    ThrowEngineError(kErrTypeMismatch, TypeName(*right) + "->" + TypeName(*left));
  }

  // left compared with each of others (a comparison's right side, BETWEEN's bounds, the
  // items of an IN list), attaching constants and parameters to a plain column opposite.
  void BindComparison(Expression& left, const std::vector<Expression*>& others) {
    // Plain columns on both sides are bound first, so their columns are known before the constants
    // and parameters opposite them are bound.
    const std::optional<ContextColumn> left_column = BindIfPlainColumn(left);
    std::vector<std::optional<ContextColumn>> other_columns;
    for (Expression* other : others) other_columns.push_back(BindIfPlainColumn(*other));
    const bool left_plain = left.PlainColumn() != nullptr;
    Type left_type = left.result_type;
    // A non-plain left side is attached only when there is exactly one other side and it is a
    // plain column. So in "5 = b" the 5 takes b's type, but BETWEEN and IN never attach their left
    // side.
    if (!left_plain) {
      const ContextColumn* attach =
          others.size() == 1 && other_columns.front() && IsAttachable(left)
              ? &*other_columns.front()
              : nullptr;
      left_type = BindExpression(left, attach);
    }
    for (std::size_t i = 0; i < others.size(); ++i) {
      Expression& other = *others[i];
      Type other_type = other.result_type;
      if (other.PlainColumn() == nullptr) {
        // Every non-plain item may attach to a plain left column, so in "b IN (1, 2, :p)" each
        // item takes b's type.
        const ContextColumn* attach = left_column && IsAttachable(other) ? &*left_column : nullptr;
        other_type = BindExpression(other, attach);
      }
      CheckComparable(left_type, other_type);
    }
  }

  void BindBooleanFactor(BooleanFactor& factor) {
    if (dynamic_cast<FulltextPredicate*>(&factor) != nullptr)
      ThrowEngineError(kErrText, "Full-text search (CONTAINS) is not supported");
    if (auto* subquery = dynamic_cast<SubQueryComparison*>(&factor)) {
      // EXISTS reads nothing of this context; a single-value comparison binds its left side
      // here and its subquery in its own command.
      if (subquery->left) BindExpression(*subquery->left);
      return;
    }
    // LIKE and HAS bind both sides with nothing attached and no comparability check. The plain
    // kContains and kExists operators bind nothing here.
    switch (factor.op) {
      case PredicateOperator::kCondition:
        BindCondition(*factor.condition);
        return;
      case PredicateOperator::kIsNull:
      case PredicateOperator::kIsNotNull:
        BindExpression(*factor.left);
        return;
      case PredicateOperator::kLike:
      case PredicateOperator::kHas:
        BindExpression(*factor.left);
        BindExpression(*factor.right);
        return;
      case PredicateOperator::kBetween:
        BindComparison(*factor.left, {factor.right.get(), factor.upper.get()});
        return;
      case PredicateOperator::kIn: {
        std::vector<Expression*> items;
        for (Owned<Expression>& value : factor.values) items.push_back(value.get());
        BindComparison(*factor.left, items);
        return;
      }
      case PredicateOperator::kContains:
      case PredicateOperator::kExists:
        return;
      default:
        // Every other operator is a two-sided comparison.
        BindComparison(*factor.left, {factor.right.get()});
        return;
    }
  }

  const PrepareOptions& options_;
};

// ---------------------------------------------------------------------------------------
// Subquery rewriting

class SubqueryCollector : public SyntaxNodeVisitor {
 public:
  // Subquery comparisons are collected during the walk and rewritten only after it ends, so the
  // walk never sees a tree it is changing.
  void Visit(SubQueryComparison& node) override { found.push_back(&node); }
  std::vector<SubQueryComparison*> found;
};

class AggregateFinder : public SyntaxNodeVisitor {
 public:
  // Once an aggregate is found, found stays true.
  void Visit(StdFunction& node) override { found = found || node.is_aggregate(); }
  void Visit(UserAggregate&) override { found = true; }
  bool found = false;
};

// True when the select groups its rows (DISTINCT, GROUP BY or an aggregate). The added comparison
// must then go into HAVING, where the compared select element has a value.
bool Aggregates(SelectExpression& select) {
  if (select.distinct || !select.group_by.empty()) return true;
  AggregateFinder finder;
  for (SelectElement& element : select.elements) element.Walk(finder);
  return finder.found;
}

[[noreturn]] void CannotRewrite() { ThrowEngineError(kErrSqlQuery); }

// condition AND factor, in place.
void AndInto(Owned<SearchCondition>& condition, Owned<BooleanFactor> factor) {
  // A condition of one term is a plain AND of factors, so the factor can be appended to it.
  if (condition && condition->terms.size() == 1) {
    condition->terms.front().factors.push_back(std::move(factor));
    return;
  }
  // A null condition becomes just the factor. A condition of several OR terms is wrapped as one
  // nested factor, so "a OR b" becomes "(a OR b) AND factor" and the OR keeps its grouping.
  BooleanTerm term;
  if (condition) {
    auto nested = MakeOwned<BooleanFactor>();
    nested->op = PredicateOperator::kCondition;
    nested->condition = std::move(condition);
    term.factors.push_back(std::move(nested));
  }
  term.factors.push_back(std::move(factor));
  condition = MakeOwned<SearchCondition>();
  condition->terms.push_back(std::move(term));
}

void Rewrite(SubQueryComparison& factor) {
  // EXISTS and single-value comparisons need no rewrite.
  if (factor.op == PredicateOperator::kExists || factor.quantifier == Quantifier::kSingle) return;
  std::optional<CompareOp> op;
  // IN becomes equality. For example, "x IN (SELECT y ...)" becomes "EXISTS (SELECT TOP 1 y ...
  // WHERE x = y)".
  if (factor.op == PredicateOperator::kIn) {
    op = CompareOp::kEq;
  } else {
    op = CompareOpOf(factor.op);
    if (!op) CannotRewrite();
  }
  TableExpression* query = factor.query.get();
  // Only a query made of one select, with no rest and no next, can take the added condition;
  // anything else raises the query error.
  TableTerm* term = query != nullptr && !query->rest ? query->term.get() : nullptr;
  auto* select = term != nullptr && !term->next
                     ? dynamic_cast<SelectExpression*>(term->primitive.get())
                     : nullptr;
  if (select == nullptr || select->elements.empty() ||
      select->elements.front().kind != SelectElementKind::kExpression || !factor.left)
    CannotRewrite();
  // ALL holds when no row fails, so the comparison becomes the complemented operator and the
  // predicate's negation flips. For example, "x > ALL (...)" becomes NOT EXISTS over rows where
  // the complement holds.
  if (factor.quantifier == Quantifier::kAll) {
    op = Complement(*op);
    factor.negated = !factor.negated;
  }
  auto condition = MakeOwned<BooleanFactor>();
  condition->op = PredicateOf(*op);
  condition->left = std::move(factor.left);
  condition->right = select->elements.front().expression;
  AndInto(Aggregates(*select) ? select->having : select->where, std::move(condition));
  // Existence needs only one row.
  select->top = 1;
  factor.op = PredicateOperator::kExists;
  factor.quantifier = Quantifier::kNone;
}

}  // namespace

const std::optional<Value>* SessionVariableSlots::Find(std::u16string_view name) {
  // Copies are searched first with CompareWide, so lookup_ is called at most once for a name it
  // finds.
  for (const auto& [copied_name, value] : copies_) {
    if (CompareWide(copied_name, name) == 0) return &value;
  }
  if (!lookup_) return nullptr;
  std::optional<Value> value = lookup_(name);
  // A name the lookup does not find is not cached, so a later Find asks lookup_ again.
  if (!value) return nullptr;
  return &copies_.emplace_back(std::u16string(name), std::move(value)).second;
}

void Bind(SearchCondition& condition, const PrepareOptions& options) {
  RewriteSubqueries(condition);
  Binder(options).BindCondition(condition);
}

void Bind(Expression& expression, const PrepareOptions& options) {
  RewriteSubqueries(expression);
  Binder(options).BindExpression(expression);
}

void Bind(Expression& expression, const PrepareOptions& options, const ContextColumn& target) {
  RewriteSubqueries(expression);
  Binder(options).BindExpression(expression, IsAttachable(expression) ? &target : nullptr);
}

void RewriteSubqueries(SyntaxNode& tree) {
  SubqueryCollector collector;
  tree.Walk(collector);
  for (SubQueryComparison* factor : collector.found) Rewrite(*factor);
}

}  // namespace db::sql
