/*
 * Builds the plan tree of a key-set SELECT. Planner first collects "column op bound" restrictions
 * from the WHERE and ON conditions. It then scores each table reference by the merged weights of
 * its columns' bounds, and uses those scores to order the FROM references and each join's sides
 * into RelationNode leaves under JoinNodes. Leaves get plan indices in build order, outer before
 * inner. Only once every leaf has one does AssignRanges choose, per leaf, an existing or temporary
 * index from the restrictions whose bounds read only earlier tables, and attach a compiled
 * IndexRange. restrictions_ is filled before any scoring and not changed afterwards, because
 * merged bounds keep pointers into it.
 */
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

// One usable comparison of an own table's plain column with an expression; a comparison between
// two plain own columns can yield one Restriction for each side.
struct Restriction {
  // Context position of the restricted table, in [0, own) as RestrictionOn requires.
  int position = 0;
  int column = 0;
  CompareOp op = CompareOp::kEq;  // column op bound; LIKE: the pattern is the bound
  bool like = false;
  // The ESCAPE character of a LIKE; AssignRanges copies it into the range part beside the pattern.
  std::optional<char16_t> escape;
  // The other side of the comparison, not owned; it is compiled only when this restriction ends up
  // bounding a chosen key part.
  Expression* bound = nullptr;
  std::set<int> reads;  // own positions the bound reads
  // From WeightOf, or 3 for LIKE; a restriction that would weigh 0 is never stored.
  int weight = 0;
  bool join = false;  // the bound is a plain column of another table
};

// What the usable restrictions of one column give: "=" (both bounds from one value), LIKE
// (the texts beginning with a prefix) or a range from below and/or above. Weighs 4 for
// "=", 3 for LIKE or a range bounded on both sides, else its one restriction's weight.
struct ColumnBound {
  PartBound kind = PartBound::kRange;
  const Restriction* lower = nullptr;  // the value of "=", the pattern of LIKE
  const Restriction* upper = nullptr;
  // 0 while no restriction has been merged; at most 4.
  int weight = 0;
  // Set when any passing restriction of the column compares it with another own table's column,
  // even one later outweighed by "="; an index lacking the column then scores 0.
  bool join = false;
};

// Collects the own positions a bound reads through plain, non-variable column references;
// positions at or beyond own are skipped, so they never hold back a range in AssignRanges.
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

bool IsText(ColumnType type) {
  return type == ColumnType::kString || type == ColumnType::kWideString ||
         type == ColumnType::kChar;
}

// Example: "x >= 5" on an integer column weighs 2, on a String column 0, so Add drops it; "<>"
// always weighs 0.
int WeightOf(CompareOp op, ColumnType type) {
  const bool text = IsText(type);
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

// Keeps the request by reference, so the request and everything it points to must outlive Build.
class Planner {
 public:
  explicit Planner(const PlanRequest& request)
      : request_(request), context_(*request.context), own_(context_.own_count()) {}

  // Every restriction is collected before the first Score call, and ranges are assigned only after
  // the whole tree exists, since a restriction's eligibility compares the plan indices of every
  // table it reads. Example: FROM a, b with only "b.x = 1": b scores 4 and a 0, so b becomes the
  // outer leaf with plan index 0.
  std::unique_ptr<Plan> Build() {
    if (request_.where != nullptr) CollectCondition(*request_.where, nullptr);
    for (TableReference& reference : *request_.from) CollectOn(reference);

    std::vector<TableReference*> order;
    for (TableReference& reference : *request_.from) order.push_back(&reference);
    std::stable_sort(order.begin(), order.end(), [this](TableReference* a, TableReference* b) {
      return Score(*a) > Score(*b);
    });

    // Indexed by context position; each entry is set when BuildNode creates that position's leaf.
    plan_index_of_.assign(static_cast<std::size_t>(own_), 0);
    std::unique_ptr<PlanNode> root;
    for (TableReference* reference : order) {
      std::unique_ptr<PlanNode> node = BuildNode(*reference);
      root = root ? std::make_unique<JoinNode>(context_, std::move(root), std::move(node),
                                               JoinKind::kCross, nullptr)
                  : std::move(node);
    }
    // An empty FROM list yields a plan of one row.
    if (!root) root = std::make_unique<SingleRowNode>();
    AssignRanges();
    return std::make_unique<Plan>(context_, std::move(root), plan_index_of_,
                                  request_.prepared_where);
  }

 private:
  // std::map::at throws std::out_of_range for a reference that has no position.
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

  // Nested joins are collected first. allowed holds the positions that may go unmatched: both
  // sides for INNER, left for RIGHT, right for LEFT. A FULL join leaves it empty but not nullptr,
  // so its ON condition restricts nothing.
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
    // Several terms mean an OR at the top, which one range per table cannot serve, so the whole
    // condition is skipped.
    if (condition.terms.size() != 1) return;
    for (Owned<BooleanFactor>& factor : condition.terms.front().factors) {
      CollectFactor(*factor, allowed);
    }
  }

  void CollectFactor(BooleanFactor& factor, const std::set<int>* allowed) {
    // Subquery comparisons never yield a restriction.
    if (dynamic_cast<SubQueryComparison*>(&factor) != nullptr) return;
    if (factor.op == PredicateOperator::kCondition) {
      if (!factor.negated && factor.condition) CollectCondition(*factor.condition, allowed);
      return;
    }
    if (factor.op == PredicateOperator::kBetween) {
      if (factor.negated || !factor.left || !factor.right || !factor.upper) return;
      // Only the left operand can be the restricted column here; the two limits become its lower
      // and upper side.
      Add(*factor.left, CompareOp::kGe, *factor.right, allowed);
      Add(*factor.left, CompareOp::kLe, *factor.upper, allowed);
      return;
    }
    if (factor.op == PredicateOperator::kLike) {
      if (!factor.negated && factor.left && factor.right) AddLike(factor, allowed);
      return;
    }
    // Restrictions come from "=", "<", "<=", ">" and ">=", negated or not.
    std::optional<CompareOp> op = CompareOpOf(factor.op);
    if (!op || *op == CompareOp::kNe || !factor.left || !factor.right) return;
    if (factor.negated) op = Complement(*op);
    // Both sides are tried, the right one with the mirrored operator; each yields a restriction
    // only if it is a plain own column.
    Add(*factor.left, *op, *factor.right, allowed);
    Add(*factor.right, Mirrored(*op), *factor.left, allowed);
  }

  // The restriction of a plain column of an own table by bound, or nothing.
  std::optional<Restriction> RestrictionOn(Expression& column_side, Expression& bound,
                                           const std::set<int>* allowed) const {
    // Rejects variables, columns of outer queries and positions outside allowed.
    const ColumnFactor* column = column_side.PlainColumn();
    if (column == nullptr || column->variable != nullptr) return std::nullopt;
    const int position = column->binding.context_position;
    if (position < 0 || position >= own_) return std::nullopt;
    if (allowed != nullptr && !allowed->contains(position)) return std::nullopt;
    Restriction restriction;
    restriction.position = position;
    restriction.column = column->binding.column_number;
    restriction.bound = &bound;
    restriction.reads = Reads(bound, own_);
    // A bound that reads its own table, as in a.x = a.y + 1, has no value before that table's row
    // is read.
    if (restriction.reads.contains(position)) return std::nullopt;
    const ColumnFactor* other = bound.PlainColumn();
    restriction.join = other != nullptr && other->variable == nullptr &&
                       other->binding.context_position >= 0 &&
                       other->binding.context_position < own_;
    return restriction;
  }

  void Add(Expression& column_side, CompareOp op, Expression& bound, const std::set<int>* allowed) {
    std::optional<Restriction> restriction = RestrictionOn(column_side, bound, allowed);
    if (!restriction) return;
    restriction->op = op;
    // A weight of 0 drops the restriction.
    restriction->weight = WeightOf(op, column_side.PlainColumn()->binding.type);
    if (restriction->weight > 0) restrictions_.push_back(std::move(*restriction));
  }

  // LIKE on a text column whose index order keeps the texts of one prefix together (see
  // HighestCollatingCharacter), matched with letter case and SQL's wildcards.
  void AddLike(BooleanFactor& factor, const std::set<int>* allowed) {
    const PrepareFlags& flags = request_.options->flags;
    // Under these flags LIKE's matching no longer agrees with the index's order, so no range is
    // formed.
    if (flags.case_insensitive || flags.engine_wildcards) return;
    std::optional<Restriction> restriction = RestrictionOn(*factor.left, *factor.right, allowed);
    if (!restriction) return;
    const engine::Table& table = context_.table(restriction->position);
    // Without a value here the index order does not keep one prefix's texts together.
    if (!HighestCollatingCharacter(table, *table.Column(restriction->column))) return;
    restriction->like = true;
    restriction->escape = factor.escape;
    restriction->weight = 3;
    restrictions_.push_back(std::move(*restriction));
  }

  // The bound of each restricted column of position, from the restrictions that pass.
  template <typename Pass>
  std::map<int, ColumnBound> BoundsOf(int position, Pass passes) const {
    // Merges in restrictions_ order. Example: "x > 5" (1) then "x <= 9" (2) give both sides and
    // weight 3; a later "x = 7" replaces them with weight 4. LIKE replaces only a range weighing
    // under 3, and once LIKE is chosen later ranges are ignored.
    std::map<int, ColumnBound> bounds;
    for (const Restriction& restriction : restrictions_) {
      if (restriction.position != position || !passes(restriction)) continue;
      ColumnBound& bound = bounds[restriction.column];
      // Recorded before the early exits, so a join restriction that loses to "=" still marks the
      // column.
      bound.join = bound.join || restriction.join;
      if (bound.kind == PartBound::kEqual) continue;
      if (!restriction.like && restriction.op == CompareOp::kEq) {
        bound = {PartBound::kEqual, &restriction, nullptr, 4, bound.join};
        continue;
      }
      if (restriction.like) {
        if (bound.kind == PartBound::kRange && bound.weight < 3)
          bound = {PartBound::kLike, &restriction, nullptr, 3, bound.join};
        continue;
      }
      if (bound.kind == PartBound::kLike) continue;
      const bool from_below = restriction.op == CompareOp::kGe || restriction.op == CompareOp::kGt;
      const Restriction*& side = from_below ? bound.lower : bound.upper;
      // The heavier restriction wins each side: "x > 5" then "x >= 6" keeps ">= 6"; on equal
      // weights the first one stays.
      if (side == nullptr || restriction.weight > side->weight) side = &restriction;
      bound.weight = bound.lower != nullptr && bound.upper != nullptr
                         ? 3
                         : (bound.lower != nullptr ? bound.lower : bound.upper)->weight;
    }
    return bounds;
  }

  // Counts every restriction regardless of which tables its bound reads, so a join restriction
  // raises the score of each table it restricts.
  int Score(const TableReference& reference) const {
    if (reference.joined) return Score(*reference.left) + Score(*reference.right);
    int score = 0;
    for (const auto& [column, bound] :
         BoundsOf(PositionOf(reference), [](const Restriction&) { return true; }))
      score += bound.weight;
    return score;
  }

  std::unique_ptr<PlanNode> BuildNode(TableReference& reference) {
    if (!reference.joined) {
      const int position = PositionOf(reference);
      // Plan indices follow build order, and the outer side is always built first.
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
    // Example: a RIGHT join whose sides both score 4 is turned into a LEFT join with the sides
    // exchanged; INNER and FULL keep their kind.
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

  // An index's parts as far as the bounds reach: every part "=" but the last; none when the
  // parts left open do not start at their part's least value in zero bytes (what the
  // range's lower key holds for them). score: the weights, the k-th part's times 100
  // halved k-1 times.
  struct Candidate {
    // -1 for the ad hoc key until an existing index is matched or a temporary one is created.
    int slot = -1;
    std::vector<KeyPart> parts;  // the whole key (ascending, full lengths for a new index)
    // How many leading parts the bounds reach; the range gets exactly these parts.
    std::size_t bounded = 0;
    int score = 0;
  };

  // Whether all zero bytes are the least key value of a part: always for text, byte, boolean and
  // enum columns, otherwise only with a NULL indicator, never for a descending part.
  static bool ZeroIsLeast(const engine::Table& table, const KeyPart& part) {
    if (part.descending) return false;
    const ColumnDef& column = *table.Column(part.column);
    switch (column.type()) {
      case ColumnType::kChar:
      case ColumnType::kString:
      case ColumnType::kWideString:
      case ColumnType::kByte:
      case ColumnType::kBoolean:
      case ColumnType::kEnum:
        return true;
      default:
        return column.has_null_indicator();
    }
  }

  // Example: parts (a, b, c), a bound by "=" (4) and b only by "<" (1): the score is 4*100 + 1*50
  // = 450, bounded is 2 and the range is open below. Both b and c must then pass ZeroIsLeast, or
  // the score drops to 0.
  static void ScoreCandidate(const engine::Table& table, const std::map<int, ColumnBound>& bounds,
                             Candidate& candidate) {
    candidate.bounded = 0;
    candidate.score = 0;
    int factor = 100;
    bool lower_open = false;
    for (const KeyPart& part : candidate.parts) {
      const auto found = bounds.find(part.column);
      if (found == bounds.end()) break;
      const ColumnBound& bound = found->second;
      // A range cannot run over a descending part, so the walk stops before counting it.
      if (bound.kind != PartBound::kEqual && part.descending) break;
      candidate.score += bound.weight * factor;
      // Integer halving: 100, 50, 25, 12, 6.
      factor /= 2;
      ++candidate.bounded;
      if (bound.kind == PartBound::kEqual) continue;
      lower_open = bound.kind == PartBound::kRange && bound.lower == nullptr;
      break;
    }
    // Every join column of the bounds must appear somewhere in the key, not only in its bounded
    // parts.
    for (const auto& [column, bound] : bounds) {
      if (!bound.join) continue;
      const auto has = [wanted = column](const KeyPart& part) { return part.column == wanted; };
      if (std::none_of(candidate.parts.begin(), candidate.parts.end(), has)) candidate.score = 0;
    }
    // A range open below on its first part has no lower key at all.
    if (candidate.bounded == 1 && lower_open) return;
    // The open part begins at the first part not covered by a value; a part that is bounded only
    // from above counts as open.
    const std::size_t open_from = candidate.bounded - (lower_open ? 1 : 0);
    for (std::size_t i = open_from; i < candidate.parts.size(); ++i) {
      if (!ZeroIsLeast(table, candidate.parts[i])) candidate.score = 0;
    }
  }

  // Columns of these types are never put into the ad hoc key.
  static bool Indexable(ColumnType type) {
    return type != ColumnType::kMemo && type != ColumnType::kBlob &&
           type != ColumnType::kWideMemo && type != ColumnType::kRelation;
  }

  // The ad hoc key (the best-bound column that can be indexed, and the next one after an
  // "="), unless an existing index serves the bounds strictly better; for the ad hoc key an
  // existing index led by exactly its columns when there is one (slot -1: none, a temporary
  // index is needed).
  static std::optional<Candidate> BestCandidate(engine::Table& table,
                                                const std::map<int, ColumnBound>& bounds) {
    std::vector<std::pair<int, int>> ranked;  // (weight, column), heaviest first
    for (const auto& [column, bound] : bounds) {
      if (Indexable(table.Column(column)->type())) ranked.emplace_back(bound.weight, column);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::optional<Candidate> best;
    // Two columns only when the heaviest is bound by "=". Example: a "=" (4) and b ">=" (2) first
    // try the key (a, b), scoring 500; if a key scores 0, one fewer column is tried. Equal weights
    // keep ascending column order from the map.
    std::size_t count = ranked.size() >= 2 && bounds.at(ranked[0].second).kind == PartBound::kEqual
                            ? 2
                            : std::min<std::size_t>(ranked.size(), 1);
    for (; count >= 1 && !best; --count) {
      Candidate ad_hoc;
      for (std::size_t i = 0; i < count; ++i) ad_hoc.parts.push_back({ranked[i].second});
      ScoreCandidate(table, bounds, ad_hoc);
      if (ad_hoc.score > 0) best = ad_hoc;
    }
    bool ad_hoc = best.has_value();
    // No index is examined when FirstIndexSlot is negative.
    for (int slot = table.FirstIndexSlot(); slot >= 0 && slot <= table.LastIndexSlot(); ++slot) {
      const IndexDef* index = table.Index(slot);
      if (index == nullptr || index->key.is_expression() || index->key.parts.empty() ||
          !engine::IndexPath::Usable(table, slot))
        continue;
      Candidate candidate{slot, index->key.parts};
      ScoreCandidate(table, bounds, candidate);
      if (candidate.score <= 0) continue;
      // The comparison is strict, so an existing index that only ties keeps the ad hoc key.
      if (!best || candidate.score > best->score) {
        best = candidate;
        ad_hoc = false;
      } else if (ad_hoc && best->slot < 0 && candidate.score == best->score &&
                 LedBy(candidate.parts, best->parts)) {
        best->slot = slot;
        best->parts = candidate.parts;
      }
    }
    return best;
  }

  // Compares column numbers only, not part direction.
  static bool LedBy(const std::vector<KeyPart>& parts, const std::vector<KeyPart>& leading) {
    if (parts.size() < leading.size()) return false;
    for (std::size_t i = 0; i < leading.size(); ++i) {
      if (parts[i].column != leading[i].column) return false;
    }
    return true;
  }

  // The key text lists each column name after "$", separated by ", ", as "$A, $B". Names numbered
  // 0 to 999 that are already in use are skipped; -1 is returned when creation throws EngineError
  // or no number is free.
  static int TemporaryIndexOn(engine::Table& table, const std::vector<KeyPart>& parts) {
    std::string key;
    for (const KeyPart& part : parts)
      key += (key.empty() ? "$" : ", $") + table.Column(part.column)->name();
    for (int number = 0; number < 1000; ++number) {
      const std::string name = TemporaryIndexName(table.name(), number, table.level());
      if (table.IndexNumber(name) >= 0) continue;
      try {
        return table.CreateIndex({name, key, false});
      } catch (const EngineError&) {
        return -1;
      }
    }
    return -1;
  }

  // A restriction counts for a leaf only when every table its bound reads has a lower plan index.
  // Example: with a at index 0 and b at 1, "b.x = a.y" can bound b, while its mirrored form cannot
  // bound a.
  void AssignRanges() {
    for (RelationNode* leaf : leaves_) {
      const int position = leaf->position();
      const int plan_index = plan_index_of_[static_cast<std::size_t>(position)];
      const std::map<int, ColumnBound> bounds =
          BoundsOf(position, [&](const Restriction& restriction) {
            return std::all_of(restriction.reads.begin(), restriction.reads.end(), [&](int read) {
              return plan_index_of_[static_cast<std::size_t>(read)] < plan_index;
            });
          });
      if (bounds.empty()) continue;
      engine::Table& table = context_.table(position);
      std::optional<Candidate> best = BestCandidate(table, bounds);
      if (!best) continue;
      if (best->slot < 0) best->slot = TemporaryIndexOn(table, best->parts);
      // When no temporary index could be made, the table is read in natural order.
      if (best->slot < 0) continue;
      IndexRange range;
      range.slot = best->slot;
      for (std::size_t i = 0; i < best->bounded; ++i) {
        const ColumnBound& bound = bounds.at(best->parts[i].column);
        RangePart part;
        part.column = best->parts[i].column;
        part.bound = bound.kind;
        if (bound.lower != nullptr) {
          part.lower = PreparedExpression::Compile(*bound.lower->bound, *request_.options);
          // A LIKE's pattern sits in lower, so its ESCAPE character is taken from there.
          part.escape = bound.lower->escape;
        }
        if (bound.upper != nullptr)
          part.upper = PreparedExpression::Compile(*bound.upper->bound, *request_.options);
        range.parts.push_back(std::move(part));
      }
      leaf->SetRange(std::move(range));
    }
  }

  const PlanRequest& request_;
  QueryContext& context_;
  const int own_;
  std::vector<Restriction> restrictions_;
  // Plan index of each context position.
  std::vector<int> plan_index_of_;
  std::vector<RelationNode*> leaves_;  // in plan order, owned by the tree
  int next_plan_index_ = 0;
};

}  // namespace

// A fresh Planner for each request, because the restrictions and leaves it collects belong to one
// plan.
std::unique_ptr<Plan> BuildPlan(const PlanRequest& request) { return Planner(request).Build(); }

}  // namespace db::sql
