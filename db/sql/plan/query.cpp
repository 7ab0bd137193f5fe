/*
 * Turns a parsed table expression into a prepared Query tree, and keeps per-statement state: the
 * tables opened here and generated alias names. At the outermost level, PrepareQuery first
 * qualifies the unqualified column names in the left operands of IN, ANY, SOME and ALL
 * comparisons. Each gets the alias of the nearest SELECT, walking out through a chain of Scope
 * records, that has exactly one table with that column. Set operations are then built
 * right-nested, INTERSECT within a term and UNION or EXCEPT between terms, and each SELECT or
 * table becomes a prepared SelectQuery. Tables newly opened are recorded so CloseOpenedTables can
 * close them in reverse order.
 */
#include "db/sql/plan/query.h"

#include <algorithm>
#include <utility>

#include "db/code_pages.h"
#include "db/collation.h"
#include "db/engine_error.h"
#include "db/sql/plan/select_query.h"
#include "db/sql/plan/set_operation.h"
#include "db/sql/tree/visitor.h"

namespace db::sql {

namespace {

// AliasName adds the table name to this prefix, and "_1", "_2" and so on when the name is taken.
constexpr char16_t kAliasPrefix[] = u"AliasFor";

// ---------------------------------------------------------------------------------------
// Requalifying the operands of IN, ANY, SOME and ALL
//
// The binder moves the left operand x of x IN (SELECT s …) into the subquery, as x = s in
// its WHERE, where an unqualified name of x would find the subquery's own column of that
// name first. Before binding, every unqualified column name of such an operand is therefore
// qualified with the alias name of the table it means where it stands: the innermost
// enclosing SELECT with exactly one table that has the column.

struct Scope {
  // The named tables of one SELECT's FROM list, joins flattened, each with its engine table.
  std::vector<std::pair<const TableReference*, engine::Table*>> tables;
  // The scope of the SELECT whose subquery holds this one; nullptr at the top.
  const Scope* enclosing = nullptr;
};

// Does not descend into a SELECT it finds, so nested SELECTs are reached only through
// QualifyOperands' recursion.
void FindSelects(SyntaxNode& node, std::vector<SelectExpression*>& found) {
  if (auto* select = dynamic_cast<SelectExpression*>(&node)) {
    found.push_back(select);
    return;
  }
  node.ForEachChild([&found](SyntaxNode& child) { FindSelects(child, found); });
}

// Stops at each comparison it finds, so that comparison's own subquery is not searched here.
void FindSubqueryFactors(SyntaxNode& node, std::vector<SubQueryComparison*>& found) {
  if (auto* subquery = dynamic_cast<SubQueryComparison*>(&node)) {
    found.push_back(subquery);
    return;
  }
  node.ForEachChild([&found](SyntaxNode& child) { FindSubqueryFactors(child, found); });
}

class OperandQualifier : public SyntaxNodeVisitor {
 public:
  OperandQualifier(const Scope& scope, QueryEnvironment& environment)
      : scope_(scope), environment_(environment) {}

  // A column already qualified is left alone. ColumnNumber above 0 means the table has the column.
  // One match qualifies the name. Two or more leave it unqualified and end the search, so an outer
  // table never wins over an ambiguous inner one. No match moves on to the enclosing scope.
  // Example: with T and U in scope and only U having x, x becomes qualified with U's alias.
  void Visit(ColumnFactor& column) override {
    if (!column.table.empty()) return;
    const std::string name = Utf16ToAnsi(column.column);
    for (const Scope* level = &scope_; level != nullptr; level = level->enclosing) {
      const TableReference* found = nullptr;
      int count = 0;
      for (const auto& [reference, table] : level->tables) {
        if (table->ColumnNumber(name) > 0) {
          found = reference;
          ++count;
        }
      }
      if (count == 1) column.table = environment_.AliasName(*found);
      if (count > 0) return;
    }
  }

 private:
  const Scope& scope_;
  QueryEnvironment& environment_;
};

void AddScopeTables(TableReference& reference, Scope& scope, QueryEnvironment& environment) {
  if (reference.joined) {
    AddScopeTables(*reference.left, scope, environment);
    AddScopeTables(*reference.right, scope, environment);
    return;
  }
  // Opening through the environment records any table it has to open, for CloseOpenedTables.
  const int relation = environment.OpenTable(reference.table);
  scope.tables.emplace_back(&reference, environment.session().TableAt(relation));
}

void QualifyOperands(SelectExpression& select, const Scope* enclosing,
                     QueryEnvironment& environment) {
  Scope scope;
  scope.enclosing = enclosing;
  for (TableReference& reference : select.from) AddScopeTables(reference, scope, environment);
  std::vector<SubQueryComparison*> factors;
  FindSubqueryFactors(select, factors);
  for (SubQueryComparison* factor : factors) {
    // EXISTS and single-value comparisons are skipped; only the other quantified forms have their
    // left operand requalified.
    if (factor->left && factor->op != PredicateOperator::kExists &&
        factor->quantifier != Quantifier::kSingle) {
      OperandQualifier qualifier(scope, environment);
      factor->left->Walk(qualifier);
    }
    if (!factor->query) continue;
    std::vector<SelectExpression*> selects;
    FindSelects(*factor->query, selects);
    // The subquery's SELECTs are walked with this scope as their enclosing one.
    for (SelectExpression* inner : selects) QualifyOperands(*inner, &scope, environment);
  }
}

// ---------------------------------------------------------------------------------------
// Query expressions

std::unique_ptr<Query> PrepareTerm(TableTerm& term, QueryEnvironment& environment,
                                   const QueryContext* outer);

std::unique_ptr<Query> PreparePrimitive(TablePrimitive& primitive, QueryEnvironment& environment,
                                        const QueryContext* outer) {
  if (auto* select = dynamic_cast<SelectExpression*>(&primitive)) {
    auto query = std::make_unique<SelectQuery>(*select, environment, outer);
    query->Prepare();
    return query;
  }
  // Anything other than a SELECT must be a TableSimplePrimitive; the reference cast throws
  // std::bad_cast otherwise.
  auto& simple = dynamic_cast<TableSimplePrimitive&>(primitive);
  if (simple.query) return PrepareQuery(*simple.query, environment, outer);
  std::unique_ptr<SelectQuery> query = SelectQuery::ForTable(simple.name, environment, outer);
  query->Prepare();
  return query;
}

std::unique_ptr<Query> PrepareTerm(TableTerm& term, QueryEnvironment& environment,
                                   const QueryContext* outer) {
  std::unique_ptr<Query> left = PreparePrimitive(*term.primitive, environment, outer);
  if (!term.next) return left;
  // Right-nested: a INTERSECT b INTERSECT c becomes a INTERSECT (b INTERSECT c).
  std::unique_ptr<Query> right = PrepareTerm(*term.next, environment, outer);
  return std::make_unique<SetOperationQuery>(std::move(left), std::move(right),
                                             SetOperationKind::kIntersect, term.all,
                                             term.corresponding);
}

std::unique_ptr<Query> PrepareExpression(TableExpression& expression, QueryEnvironment& environment,
                                         const QueryContext* outer) {
  std::unique_ptr<Query> left = PrepareTerm(*expression.term, environment, outer);
  // Any operator other than kNone and kUnion is built as EXCEPT.
  if (expression.op == SetOperator::kNone || !expression.rest) return left;
  std::unique_ptr<Query> right = PrepareExpression(*expression.rest, environment, outer);
  return std::make_unique<SetOperationQuery>(
      std::move(left), std::move(right),
      expression.op == SetOperator::kUnion ? SetOperationKind::kUnion : SetOperationKind::kExcept,
      expression.all, expression.corresponding);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// QueryEnvironment

QueryEnvironment::QueryEnvironment(engine::LocalSession& session, ParameterList* parameters)
    : session_(session), parameters_(parameters), variables_(session.Variables()) {}

QueryEnvironment::~QueryEnvironment() = default;

int QueryEnvironment::OpenTable(const std::u16string& name) {
  const std::string file_name = Utf16ToAnsi(name);
  // A table the session already has open is reused and not recorded, so CloseOpenedTables leaves
  // it open.
  if (const int relation = session_.FindTable(file_name); relation > 0) return relation;
  if (!session_.TableFileExists(file_name)) ThrowEngineError(kErrInvalidTableName, file_name);
  const int relation = session_.OpenTable(file_name);
  // A negative relation is a negated error code.
  if (relation < 0) ThrowEngineError(-relation, file_name);
  opened_.push_back(relation);
  return relation;
}

const std::u16string& QueryEnvironment::AliasName(const TableReference& reference) {
  const auto found = aliases_.find(&reference);
  if (found != aliases_.end()) return found->second;
  // Example: two references to table T get "AliasForT" and then "AliasForT_1"; a repeated call for
  // the same reference returns its stored name.
  const std::u16string base = kAliasPrefix + reference.table;
  std::u16string name = base;
  const auto taken = [this](const std::u16string& candidate) {
    return std::any_of(aliases_.begin(), aliases_.end(), [&candidate](const auto& entry) {
      return CompareWide(entry.second, candidate) == 0;
    });
  };
  for (int n = 1; taken(name); ++n) {
    const std::string number = std::to_string(n);
    name = base;
    name += u'_';
    name.append(number.begin(), number.end());
  }
  return aliases_.emplace(&reference, std::move(name)).first->second;
}

void QueryEnvironment::CloseOpenedTables() {
  // Closes in reverse order of opening; the list is cleared, so a second call closes nothing.
  for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) session_.CloseTable(*it);
  opened_.clear();
}

std::unique_ptr<Query> PrepareQuery(TableExpression& expression, QueryEnvironment& environment,
                                    const QueryContext* outer) {
  // Only the outermost call qualifies operands, and it does so before PrepareExpression prepares
  // anything, because the binder moves those operands into the subqueries.
  if (outer == nullptr) {
    std::vector<SelectExpression*> selects;
    FindSelects(expression, selects);
    for (SelectExpression* select : selects) QualifyOperands(*select, nullptr, environment);
  }
  return PrepareExpression(expression, environment, outer);
}

}  // namespace db::sql
