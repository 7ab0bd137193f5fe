// The execution plan of a SELECT: a tree of nodes over the query's context. Leaves
// (RelationNode) walk one table through an access path of the engine (natural order, or an
// index range whose bounds are computed from bound expressions each time the leaf starts
// again); operator nodes (JoinNode) join an outer and an inner side by nested loops with
// their join kind and ON condition. Plan asks the WHERE condition for every combination.
//
// Deciding-position skips: when WHERE rejects a combination, its deciding position p (the
// largest context position read) says that every combination sharing the records of
// positions 0..p is rejected too. Plan turns it into the largest plan index q among those
// positions; on the next step every leaf whose plan index is above q reports exhaustion at
// once, so the nested loops advance the leaf at q directly. Plans with a RIGHT or FULL join
// do not skip: the inner records a skipped walk would have matched must be remembered.
//
// Joins: LEFT and FULL report an outer record without inner match once, with the inner side
// on no record; RIGHT and FULL remember every inner combination that matched and, when the
// outer side is exhausted, read the inner side once more without ranges, reporting every
// combination not remembered with the outer side on no record (ON is not applied then).
//
// Invariants:
//  1. Leaves are numbered 0, 1, … in plan order (depth-first, outer before inner).
//  2. After Next answered true every leaf stands on a record or, on the null side of an
//     outer join, on none; the context reflects it.
//
// Thread safety: the session's thread; callers hold the tables' read locks while stepping.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "db/engine/access_path.h"
#include "db/slots.h"
#include "db/sql/evaluator/prepared.h"
#include "db/sql/plan/query_context.h"
#include "db/sql/tree/query.h"

namespace db::sql {

inline constexpr int kNoSkip = INT_MAX;

class PlanNode {
 public:
  virtual ~PlanNode() = default;
  // Starts again before the first combination; unrestricted leaves read without ranges.
  virtual void Reset(bool unrestricted) = 0;
  // The next combination. Leaves whose plan index is above skip are exhausted at once; a leaf
  // that moves on sets skip to kNoSkip.
  virtual bool Next(int& skip) = 0;
  // Stands every leaf on no record.
  virtual void SetNoRecord() = 0;
  // The current records of the leaves, in plan order.
  virtual void AppendRecords(std::vector<std::int32_t>& records) const = 0;
  virtual bool HasOuterPreservingInner() const = 0;
};

// How one index part is bounded: by one value ("="), by the texts that begin with a LIKE
// pattern's prefix, or from below and/or above. Expressions are evaluated when the leaf
// starts.
enum class PartBound : std::uint8_t { kEqual, kLike, kRange };

struct RangePart {
  int column = 0;
  PartBound bound = PartBound::kEqual;
  std::optional<PreparedExpression> lower;  // the value of kEqual, the pattern of kLike
  std::optional<PreparedExpression> upper;  // kRange only
  std::optional<char16_t> escape;           // kLike
};

// The character that, repeated to a text column's width after a prefix, collates above
// every text of that column beginning with the prefix in the table's index order; none
// where that order is not known (a language driver, level-1 text) or the column is no
// String or WideString column.
std::optional<char16_t> HighestCollatingCharacter(const engine::Table& table,
                                                  const ColumnDef& column);

// An index range: the leading parts of the index bounded in order, every part "=" but the
// last, which may be any bound; the index's later parts stay open.
struct IndexRange {
  int slot = -1;
  std::vector<RangePart> parts;
};

class RelationNode final : public PlanNode {
 public:
  RelationNode(QueryContext& context, int position, int plan_index)
      : context_(context), position_(position), plan_index_(plan_index) {}

  void SetRange(IndexRange range) { range_ = std::move(range); }
  const std::optional<IndexRange>& range() const { return range_; }
  int position() const { return position_; }

  void Reset(bool unrestricted) override;
  bool Next(int& skip) override;
  void SetNoRecord() override { context_.SetRecord(position_, 0); }
  void AppendRecords(std::vector<std::int32_t>& records) const override {
    records.push_back(context_.record(position_));
  }
  bool HasOuterPreservingInner() const override { return false; }

 private:
  // The range's path for the bounds' current values, setting upper_; nullptr when a bound
  // is NULL (no record can satisfy it); the natural order when a bound does not fit the
  // column.
  std::unique_ptr<engine::AccessPath> RangePath();
  // Whether the entry key lies above the range's upper key in its bounded parts.
  bool AboveRange(std::span<const std::uint8_t> entry) const;

  QueryContext& context_;
  const int position_;
  const int plan_index_;
  std::optional<IndexRange> range_;
  std::unique_ptr<engine::AccessPath> path_;
  engine::PathPosition at_;
  bool started_ = false;
  // The column bytes of the leading parts the range bounds from above (empty: no upper
  // bound), and the order of those parts, kept for the part count it was made for.
  std::vector<std::uint8_t> upper_;
  std::optional<KeyOrder> upper_order_;
  std::size_t upper_order_parts_ = 0;
  std::vector<std::uint8_t> buffers_[2];
};

class JoinNode final : public PlanNode {
 public:
  // on may be nullptr (a cross product); it must outlive the node.
  JoinNode(QueryContext& context, std::unique_ptr<PlanNode> outer, std::unique_ptr<PlanNode> inner,
           JoinKind kind, const PreparedCondition* on)
      : context_(context),
        outer_(std::move(outer)),
        inner_(std::move(inner)),
        kind_(kind),
        on_(on) {}

  void Reset(bool unrestricted) override;
  bool Next(int& skip) override;
  void SetNoRecord() override {
    outer_->SetNoRecord();
    inner_->SetNoRecord();
  }
  void AppendRecords(std::vector<std::int32_t>& records) const override {
    outer_->AppendRecords(records);
    inner_->AppendRecords(records);
  }
  bool HasOuterPreservingInner() const override {
    return kind_ == JoinKind::kRight || kind_ == JoinKind::kFull ||
           outer_->HasOuterPreservingInner() || inner_->HasOuterPreservingInner();
  }

 private:
  bool PreservesOuter() const { return kind_ == JoinKind::kLeft || kind_ == JoinKind::kFull; }
  bool PreservesInner() const { return kind_ == JoinKind::kRight || kind_ == JoinKind::kFull; }
  bool NextUnmatchedInner(int& skip);

  QueryContext& context_;
  std::unique_ptr<PlanNode> outer_;
  std::unique_ptr<PlanNode> inner_;
  const JoinKind kind_;
  const PreparedCondition* on_;
  bool unrestricted_ = false;
  bool outer_valid_ = false;
  bool matched_ = false;
  bool unmatched_pass_ = false;
  std::set<std::vector<std::int32_t>> matched_inner_;
  std::vector<std::int32_t> scratch_;
};

// One combination of no tables: a SELECT without FROM.
class SingleRowNode final : public PlanNode {
 public:
  void Reset(bool) override { done_ = false; }
  bool Next(int&) override { return !std::exchange(done_, true); }
  void SetNoRecord() override {}
  void AppendRecords(std::vector<std::int32_t>&) const override {}
  bool HasOuterPreservingInner() const override { return false; }

 private:
  bool done_ = false;
};

class Plan {
 public:
  // plan_index_of: the plan index of each own context position. where may be nullptr.
  Plan(QueryContext& context, std::unique_ptr<PlanNode> root, std::vector<int> plan_index_of,
       const PreparedCondition* where);

  void Reset();
  // The next combination that satisfies WHERE.
  bool Next();
  const PlanNode& root() const { return *root_; }

 private:
  int SkipFor(int deciding_position) const;

  QueryContext& context_;
  std::unique_ptr<PlanNode> root_;
  std::vector<int> plan_index_of_;
  const PreparedCondition* where_;
  bool skips_;
  int skip_ = kNoSkip;
};

}  // namespace db::sql
