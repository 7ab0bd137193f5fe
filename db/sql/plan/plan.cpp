#include "db/sql/plan/plan.h"

#include <algorithm>

#include "db/engine_error.h"
#include "db/slots.h"
#include "db/value_rules.h"

namespace db::sql {

// ---------------------------------------------------------------------------------------
// RelationNode

std::unique_ptr<engine::AccessPath> RelationNode::RangePath() {
  engine::Table& table = context_.table(position_);
  const ColumnDef& column = *table.Column(range_->column);
  const std::optional<ValueKind> column_kind = ValueKindOfType(column.type());
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()), 0);
  std::vector<std::uint8_t> keys[2];
  const std::optional<PreparedExpression>* bounds[2] = {&range_->lower, &range_->upper};
  for (int side = 0; side < 2; ++side) {
    if (!bounds[side]->has_value()) continue;
    const Value bound = (*bounds[side])->Evaluate(context_);
    if (bound.is_null()) return nullptr;
    // A bound of another kind than the column's would be converted on the way into the
    // key; the range then reads the whole table instead, and WHERE decides alone.
    if (!column_kind || bound.kind() != *column_kind) {
      return std::make_unique<engine::PhysicalPath>(table);
    }
    try {
      WriteColumn(column, buffer, bound);
    } catch (const EngineError&) {
      return std::make_unique<engine::PhysicalPath>(table);
    }
    keys[side] = table.IndexEntryKey(range_->slot, buffer, side == 0 ? 0 : INT32_MAX);
  }
  return std::make_unique<engine::IndexPath>(table, range_->slot, std::move(keys[0]),
                                             std::move(keys[1]));
}

void RelationNode::Reset(bool unrestricted) {
  started_ = false;
  at_ = engine::PathPosition{};
  if (range_ && !unrestricted) {
    path_ = RangePath();
  } else {
    path_ = std::make_unique<engine::PhysicalPath>(context_.table(position_));
  }
}

bool RelationNode::Next(int& skip) {
  if (plan_index_ > skip || path_ == nullptr) return false;
  const bool found = started_ ? path_->Next(at_) : path_->First(at_);
  started_ = true;
  if (!found) {
    path_.reset();
    return false;
  }
  context_.SetRecord(position_, at_.record);
  skip = kNoSkip;
  return true;
}

// ---------------------------------------------------------------------------------------
// JoinNode

void JoinNode::Reset(bool unrestricted) {
  unrestricted_ = unrestricted;
  outer_->Reset(unrestricted);
  outer_valid_ = false;
  matched_ = false;
  unmatched_pass_ = false;
  matched_inner_.clear();
}

bool JoinNode::Next(int& skip) {
  if (unmatched_pass_) return NextUnmatchedInner(skip);
  while (true) {
    if (!outer_valid_) {
      if (!outer_->Next(skip)) {
        if (!PreservesInner()) return false;
        unmatched_pass_ = true;
        outer_->SetNoRecord();
        inner_->Reset(true);
        return NextUnmatchedInner(skip);
      }
      outer_valid_ = true;
      matched_ = false;
      inner_->Reset(unrestricted_);
    }
    if (inner_->Next(skip)) {
      if (on_ != nullptr && !on_->Qualifies(context_)) continue;
      matched_ = true;
      if (PreservesInner()) {
        scratch_.clear();
        inner_->AppendRecords(scratch_);
        matched_inner_.insert(scratch_);
      }
      return true;
    }
    outer_valid_ = false;
    if (PreservesOuter() && !matched_) {
      matched_ = true;
      inner_->SetNoRecord();
      return true;
    }
  }
}

bool JoinNode::NextUnmatchedInner(int& skip) {
  while (inner_->Next(skip)) {
    scratch_.clear();
    inner_->AppendRecords(scratch_);
    if (!matched_inner_.contains(scratch_)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Plan

Plan::Plan(QueryContext& context, std::unique_ptr<PlanNode> root, std::vector<int> plan_index_of,
           const PreparedCondition* where)
    : context_(context),
      root_(std::move(root)),
      plan_index_of_(std::move(plan_index_of)),
      where_(where),
      skips_(!root_->HasOuterPreservingInner()) {}

void Plan::Reset() {
  root_->Reset(false);
  skip_ = kNoSkip;
}

int Plan::SkipFor(int deciding_position) const {
  if (!skips_) return kNoSkip;
  if (deciding_position == kNoPosition) return -1;
  const int last = std::min(deciding_position, static_cast<int>(plan_index_of_.size()) - 1);
  int skip = -1;
  for (int position = 0; position <= last; ++position) {
    skip = std::max(skip, plan_index_of_[static_cast<std::size_t>(position)]);
  }
  return skip;
}

bool Plan::Next() {
  while (root_->Next(skip_)) {
    skip_ = kNoSkip;
    int deciding = kNoPosition;
    if (where_ == nullptr || where_->Qualifies(context_, &deciding)) return true;
    skip_ = SkipFor(deciding);
  }
  return false;
}

}  // namespace db::sql
