#include "db/sql/plan/planner.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "db/engine_error.h"
#include "db/index_names.h"
#include "db/sql/binder/operators.h"
#include "db/sql/tree/visitor.h"
#include "db/value_rules.h"

namespace db::sql {

namespace {

struct Restriction {
  int position = 0;
  int column = 0;
  CompareOp op = CompareOp::kEq;  // column op bound
  Expression* bound = nullptr;
  std::set<int> reads;  // own positions the bound reads
  int weight = 0;
};

class ColumnReads : public SyntaxNodeVisitor {
 public:
  explicit ColumnReads(int own) : own_(own) {}
  void Visit(ColumnFactor& node) override {
    const int position = node.binding.context_position;
    if (node.variable == nullptr && position >= 0 && position < own_) reads.insert(position);
  }
  std::set<int> reads;

 private:
  int own_;
};

std::set<int> Reads(Expression& expression, int own) {
  ColumnReads reads(own);
  expression.Walk(reads);
  return reads.reads;
}

int WeightOf(CompareOp op, ColumnType type) {
  const bool text =
      type == ColumnType::kString || type == ColumnType::kWideString || type == ColumnType::kChar;
  switch (op) {
    case CompareOp::kEq:
      return 4;
    case CompareOp::kLe:
    case CompareOp::kGe:
      return text ? 0 : 2;
    case CompareOp::kLt:
    case CompareOp::kGt:
      return text ? 0 : 1;
    case CompareOp::kNe:
      break;
  }
  return 0;
}

class Planner {
 public:
  explicit Planner(const PlanRequest& request)
      : request_(request), context_(*request.context), own_(context_.own_count()) {}

  std::unique_ptr<Plan> Build() {
    if (request_.where != nullptr) CollectCondition(*request_.where, nullptr);
    for (TableReference& reference : *request_.from) CollectOn(reference);

    std::vector<TableReference*> order;
    for (TableReference& reference : *request_.from) order.push_back(&reference);
    std::stable_sort(order.begin(), order.end(), [this](TableReference* a, TableReference* b) {
      return Score(*a) > Score(*b);
    });

    plan_index_of_.assign(static_cast<std::size_t>(own_), 0);
    std::unique_ptr<PlanNode> root;
    for (TableReference* reference : order) {
      std::unique_ptr<PlanNode> node = BuildNode(*reference);
      root = root ? std::make_unique<JoinNode>(context_, std::move(root), std::move(node),
                                               JoinKind::kCross, nullptr)
                  : std::move(node);
    }
    if (!root) root = std::make_unique<SingleRowNode>();
    AssignRanges();
    return std::make_unique<Plan>(context_, std::move(root), plan_index_of_,
                                  request_.prepared_where);
  }

 private:
  int PositionOf(const TableReference& reference) const {
    return request_.positions->at(&reference);
  }

  // The positions of a reference's tables.
  void PositionsOf(const TableReference& reference, std::set<int>& positions) const {
    if (!reference.joined) {
      positions.insert(PositionOf(reference));
      return;
    }
    PositionsOf(*reference.left, positions);
    PositionsOf(*reference.right, positions);
  }

  void CollectOn(TableReference& reference) {
    if (!reference.joined) return;
    CollectOn(*reference.left);
    CollectOn(*reference.right);
    if (!reference.on) return;
    std::set<int> allowed;
    if (reference.join == JoinKind::kInner || reference.join == JoinKind::kRight)
      PositionsOf(*reference.left, allowed);
    if (reference.join == JoinKind::kInner || reference.join == JoinKind::kLeft)
      PositionsOf(*reference.right, allowed);
    CollectCondition(*reference.on, &allowed);
  }

  void CollectCondition(SearchCondition& condition, const std::set<int>* allowed) {
    if (condition.terms.size() != 1) return;
    for (Owned<BooleanFactor>& factor : condition.terms.front().factors) {
      CollectFactor(*factor, allowed);
    }
  }

  void CollectFactor(BooleanFactor& factor, const std::set<int>* allowed) {
    if (dynamic_cast<SubQueryComparison*>(&factor) != nullptr) return;
    if (factor.op == PredicateOperator::kCondition) {
      if (!factor.negated && factor.condition) CollectCondition(*factor.condition, allowed);
      return;
    }
    if (factor.op == PredicateOperator::kBetween) {
      if (factor.negated || !factor.left || !factor.right || !factor.upper) return;
      Add(*factor.left, CompareOp::kGe, *factor.right, allowed);
      Add(*factor.left, CompareOp::kLe, *factor.upper, allowed);
      return;
    }
    // Restrictions come from "=", "<", "<=", ">" and ">=", negated or not.
    std::optional<CompareOp> op = CompareOpOf(factor.op);
    if (!op || *op == CompareOp::kNe || !factor.left || !factor.right) return;
    if (factor.negated) op = Complement(*op);
    Add(*factor.left, *op, *factor.right, allowed);
    Add(*factor.right, Mirrored(*op), *factor.left, allowed);
  }

  void Add(Expression& column_side, CompareOp op, Expression& bound, const std::set<int>* allowed) {
    const ColumnFactor* column = column_side.PlainColumn();
    if (column == nullptr || column->variable != nullptr) return;
    const int position = column->binding.context_position;
    if (position < 0 || position >= own_) return;
    if (allowed != nullptr && !allowed->contains(position)) return;
    Restriction restriction;
    restriction.position = position;
    restriction.column = column->binding.column_number;
    restriction.op = op;
    restriction.bound = &bound;
    restriction.reads = Reads(bound, own_);
    if (restriction.reads.contains(position)) return;
    restriction.weight = WeightOf(op, column->binding.type);
    if (restriction.weight == 0) return;
    restrictions_.push_back(std::move(restriction));
  }

  int Score(const TableReference& reference) const {
    if (reference.joined) return Score(*reference.left) + Score(*reference.right);
    const int position = PositionOf(reference);
    std::map<int, int> best;  // by column
    for (const Restriction& restriction : restrictions_) {
      if (restriction.position != position) continue;
      int& weight = best[restriction.column];
      weight = std::max(weight, restriction.weight);
    }
    int score = 0;
    for (const auto& [column, weight] : best) score += weight;
    return score;
  }

  std::unique_ptr<PlanNode> BuildNode(TableReference& reference) {
    if (!reference.joined) {
      const int position = PositionOf(reference);
      plan_index_of_[static_cast<std::size_t>(position)] = next_plan_index_;
      auto leaf = std::make_unique<RelationNode>(context_, position, next_plan_index_++);
      leaves_.push_back(leaf.get());
      return leaf;
    }
    TableReference* left = reference.left.get();
    TableReference* right = reference.right.get();
    JoinKind kind = reference.join;
    const int left_score = Score(*left);
    const int right_score = Score(*right);
    if (left_score < right_score || (left_score == right_score && kind == JoinKind::kRight)) {
      std::swap(left, right);
      if (kind == JoinKind::kRight) {
        kind = JoinKind::kLeft;
      } else if (kind == JoinKind::kLeft) {
        kind = JoinKind::kRight;
      }
    }
    std::unique_ptr<PlanNode> outer = BuildNode(*left);
    std::unique_ptr<PlanNode> inner = BuildNode(*right);
    return std::make_unique<JoinNode>(context_, std::move(outer), std::move(inner), kind,
                                      request_.on ? request_.on(reference) : nullptr);
  }

  // An ascending index of the table on column alone, or -1. (A range's keys hold the
  // column's bound only: the later parts of a composite index would bound it too.)
  static int IndexOn(engine::Table& table, int column) {
    for (int slot = table.FirstIndexSlot(); slot >= 0 && slot <= table.LastIndexSlot(); ++slot) {
      const IndexDef* index = table.Index(slot);
      if (index == nullptr || index->key.is_expression() || index->key.parts.size() != 1) continue;
      const KeyPart& first = index->key.parts.front();
      if (first.column == column && !first.descending && engine::IndexPath::Usable(table, slot))
        return slot;
    }
    return -1;
  }

  static int TemporaryIndexOn(engine::Table& table, int column) {
    for (int number = 0; number < 1000; ++number) {
      const std::string name = TemporaryIndexName(table.name(), number, table.level());
      if (table.IndexNumber(name) >= 0) continue;
      try {
        return table.CreateIndex({name, "$" + table.Column(column)->name(), false});
      } catch (const EngineError&) {
        return -1;
      }
    }
    return -1;
  }

  void AssignRanges() {
    for (RelationNode* leaf : leaves_) {
      const int position = leaf->position();
      const int plan_index = plan_index_of_[static_cast<std::size_t>(position)];
      const Restriction* best = nullptr;
      for (const Restriction& restriction : restrictions_) {
        if (restriction.position != position) continue;
        const bool earlier = std::all_of(
            restriction.reads.begin(), restriction.reads.end(),
            [&](int read) { return plan_index_of_[static_cast<std::size_t>(read)] < plan_index; });
        if (!earlier) continue;
        if (best == nullptr || restriction.weight > best->weight) best = &restriction;
      }
      if (best == nullptr) return;
      engine::Table& table = context_.table(position);
      int slot = IndexOn(table, best->column);
      if (slot < 0) slot = TemporaryIndexOn(table, best->column);
      if (slot < 0) continue;
      IndexRange range;
      range.slot = slot;
      range.column = best->column;
      const Restriction* lower = nullptr;
      const Restriction* upper = nullptr;
      if (best->op == CompareOp::kEq) {
        lower = upper = best;
      } else {
        for (const Restriction& restriction : restrictions_) {
          if (restriction.position != position || restriction.column != best->column) continue;
          if (restriction.op == CompareOp::kEq) continue;
          const bool earlier =
              std::all_of(restriction.reads.begin(), restriction.reads.end(), [&](int read) {
                return plan_index_of_[static_cast<std::size_t>(read)] < plan_index;
              });
          if (!earlier) continue;
          const bool from_below =
              restriction.op == CompareOp::kGe || restriction.op == CompareOp::kGt;
          const Restriction*& side = from_below ? lower : upper;
          if (side == nullptr || restriction.weight > side->weight) side = &restriction;
        }
      }
      if (lower != nullptr)
        range.lower = PreparedExpression::Compile(*lower->bound, *request_.options);
      if (upper != nullptr)
        range.upper = PreparedExpression::Compile(*upper->bound, *request_.options);
      leaf->SetRange(std::move(range));
    }
  }

  const PlanRequest& request_;
  QueryContext& context_;
  const int own_;
  std::vector<Restriction> restrictions_;
  std::vector<int> plan_index_of_;
  std::vector<RelationNode*> leaves_;  // in plan order, owned by the tree
  int next_plan_index_ = 0;
};

}  // namespace

std::unique_ptr<Plan> BuildPlan(const PlanRequest& request) { return Planner(request).Build(); }

}  // namespace db::sql
