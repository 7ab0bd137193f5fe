/*
 * Steps a SELECT's plan tree. Leaves walk one table, either in natural order or over an index
 * range whose key bytes RangePath writes from the bound expressions at each Reset. JoinNode runs
 * nested loops: it resets its inner side for every outer record and, for RIGHT and FULL joins,
 * remembers the matched inner combinations. Plan drives the root and tests WHERE on each
 * combination. After a rejection it sets a skip index, so the leaves above that index report
 * exhaustion on the next step.
 */
#include "db/sql/plan/plan.h"

#include <algorithm>

#include "db/code_pages.h"
#include "db/collation.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "db/sql/functions/sql_functions.h"
#include "db/value_rules.h"

namespace db::sql {

// ---------------------------------------------------------------------------------------
// RelationNode

std::optional<char16_t> HighestCollatingCharacter(const engine::Table& table,
                                                  const ColumnDef& column) {
  if (table.collation().driver() != nullptr || column.level() == 1) return std::nullopt;
  if (column.type() == ColumnType::kWideString) return kHighestCollatingText.front();
  if (column.type() != ColumnType::kString) return std::nullopt;
  // The stored text is Windows-1252: its highest character is found once, and only one
  // that every other character stays strictly below after mapping and case folding will
  // do (an equal one would collate by its accent).
  static const std::optional<char16_t> highest = []() -> std::optional<char16_t> {
    // The search runs from 255 downwards. Each candidate is paired with 'a' and every other byte
    // with 'b', so the candidate must win on its first character alone. The static lambda runs
    // once per process.
    for (int candidate = 255; candidate >= 1; --candidate) {
      const std::string high{static_cast<char>(candidate), 'a'};
      bool above_all = true;
      for (int other = 1; other <= 255 && above_all; ++other) {
        if (other == candidate) continue;
        above_all = CompareAnsi(high, std::string{static_cast<char>(other), 'b'}) > 0;
      }
      if (!above_all) continue;
      const std::u16string wide = AnsiToUtf16(high.substr(0, 1));
      // The first candidate found above all others is kept only if it maps to one UTF-16 unit and
      // back to the same byte; otherwise the result is none, and no lower candidate is tried.
      if (wide.size() == 1 && Utf16ToAnsi(wide) == high.substr(0, 1)) return wide.front();
      return std::nullopt;
    }
    return std::nullopt;
  }();
  return highest;
}

namespace {

// The bound's value written into the column of buffer; false when it has another kind than
// the column's (it would be converted on the way into the key) or does not fit.
bool WriteBound(const ColumnDef& column, std::vector<std::uint8_t>& buffer, const Value& bound) {
  const std::optional<ValueKind> column_kind = ValueKindOfType(column.type());
  // A bound of another kind than the column's, or one that WriteColumn rejects with an
  // EngineError, makes the caller fall back to the natural order.
  if (!column_kind || bound.kind() != *column_kind) return false;
  try {
    WriteColumn(column, buffer, bound);
  } catch (const EngineError&) {
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<engine::AccessPath> RelationNode::RangePath() {
  engine::Table& table = context_.table(position_);
  const std::vector<KeyPart>& key_parts = table.Index(range_->slot)->key.parts;
  std::vector<std::uint8_t>& low = buffers_[0];
  std::vector<std::uint8_t>& high = buffers_[1];
  // Both buffers are record-sized and zero-filled, so parts left unwritten hold zero bytes.
  low.assign(static_cast<std::size_t>(table.record_size()), 0);
  high.assign(low.size(), 0);
  // Parts left unwritten hold zero bytes: the least value of their part (the planner
  // bounds only parts for which that holds).
  std::size_t lower_parts = 0;
  std::size_t upper_parts = 0;
  for (std::size_t i = 0; i < range_->parts.size(); ++i) {
    const RangePart& part = range_->parts[i];
    const ColumnDef& column = *table.Column(part.column);
    std::optional<Value> values[2];
    if (part.bound == PartBound::kLike) {
      const Value pattern = part.lower->Evaluate(context_);
      // A NULL pattern matches nothing, so there is no path at all; a pattern that is not text
      // gets the natural order.
      if (pattern.is_null()) return nullptr;
      if (pattern.kind() != ValueKind::kString)
        return std::make_unique<engine::PhysicalPath>(table);
      std::vector<Value> arguments{pattern};
      if (part.escape) arguments.push_back(Value::String(std::u16string(1, *part.escape)));
      std::u16string prefix =
          EvaluateStdFunction(SqlFunction::kLikeLowerBound, arguments, {}).string();
      // An empty prefix bounds nothing, so the run ends here with the counts set by the earlier
      // parts.
      if (prefix.empty()) break;
      values[0] = Value::String(prefix);
      // Filled to the column's width, the upper text stays above every stored text that
      // begins with the prefix.
      prefix.append(static_cast<std::size_t>(column.slot_format().data_width),
                    *HighestCollatingCharacter(table, column));
      values[1] = Value::String(std::move(prefix));
    } else {
      // For "=" the upper side reuses the lower expression, so both buffers receive the same
      // value.
      const std::optional<PreparedExpression>& upper =
          part.bound == PartBound::kEqual ? part.lower : part.upper;
      for (int side = 0; side < 2; ++side) {
        const std::optional<PreparedExpression>& bound = side == 0 ? part.lower : upper;
        if (!bound) continue;
        values[side] = bound->Evaluate(context_);
        if (values[side]->is_null()) return nullptr;
      }
    }
    for (int side = 0; side < 2; ++side) {
      if (!values[side]) continue;
      if (!WriteBound(column, buffers_[side], *values[side]))
        return std::make_unique<engine::PhysicalPath>(table);
    }
    // A part bounded on one side only ends the run, because later parts cannot narrow an open
    // side. For parts [= 5, > 10], part 0 sets both counts to 1; part 1 has only a lower value, so
    // lower_parts becomes 2 and upper_parts stays 1.
    if (!values[0] || !values[1]) {
      if (values[0]) lower_parts = i + 1;
      if (values[1]) upper_parts = i + 1;
      break;
    }
    lower_parts = upper_parts = i + 1;
  }
  std::vector<std::uint8_t> lower;
  // lower stays empty when no part is bounded from below.
  if (lower_parts > 0) lower = table.IndexEntryKey(range_->slot, low, 0);
  upper_.clear();
  if (upper_parts > 0) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < upper_parts; ++i)
      width += static_cast<std::size_t>(key_parts[i].length);
    // A range of "=" parts only has one key for both ends.
    std::vector<std::uint8_t> built;
    // When only "=" parts were written, low equals high and the lower key is reused; an empty
    // built selects it.
    if (lower_parts == 0 || low != high) built = table.IndexEntryKey(range_->slot, high, 0);
    const std::vector<std::uint8_t>& key = built.empty() ? lower : built;
    // upper_ keeps the column bytes after the entry's record header, as many as the bounded upper
    // parts take in the key.
    upper_.assign(key.begin() + engine::kIndexEntryRecordSize,
                  key.begin() + static_cast<std::ptrdiff_t>(engine::kIndexEntryRecordSize + width));
    // The KeyOrder is rebuilt only when the number of bounded upper parts changes.
    if (!upper_order_ || upper_order_parts_ != upper_parts) {
      KeyDescription leading;
      leading.parts.assign(key_parts.begin(),
                           key_parts.begin() + static_cast<std::ptrdiff_t>(upper_parts));
      upper_order_.emplace(leading, table.columns());
      upper_order_parts_ = upper_parts;
    }
  }
  return std::make_unique<engine::IndexPath>(table, range_->slot, std::move(lower));
}

bool RelationNode::AboveRange(std::span<const std::uint8_t> entry) const {
  if (upper_.empty()) return false;
  // Only the leading bytes of the entry, as many as upper_ holds, are compared, using the table's
  // collation.
  return upper_order_->Compare(entry.subspan(engine::kIndexEntryRecordSize, upper_.size()), upper_,
                               context_.table(position_).collation()) > 0;
}

void RelationNode::Reset(bool unrestricted) {
  started_ = false;
  at_ = engine::PathPosition{};
  // upper_ is cleared before RangePath, which fills it again only when the range has an upper
  // bound; an unrestricted reset leaves it empty.
  upper_.clear();
  if (range_ && !unrestricted) {
    path_ = RangePath();
  } else {
    path_ = std::make_unique<engine::PhysicalPath>(context_.table(position_));
  }
}

bool RelationNode::Next(int& skip) {
  // path_ is null after a NULL bound or after exhaustion, so the leaf keeps answering false until
  // the next Reset.
  if (plan_index_ > skip || path_ == nullptr) return false;
  const bool found = started_ ? path_->Next(at_) : path_->First(at_);
  started_ = true;
  // Passing the upper bound counts as exhaustion and drops the path.
  if (!found || AboveRange(at_.key)) {
    path_.reset();
    return false;
  }
  context_.SetRecord(position_, at_.record);
  // A leaf that moved on clears the skip, so no leaf is skipped after it in this step.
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
    // Each new outer record resets the inner side with the same unrestricted flag, so inner ranges
    // are recomputed from the outer record's values.
    if (!outer_valid_) {
      if (!outer_->Next(skip)) {
        if (!PreservesInner()) return false;
        // Once the outer side is exhausted, RIGHT and FULL reread the inner side without ranges
        // and report the combinations never matched.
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
        // The inner leaves' record numbers, in plan order, form the key remembered for the
        // unmatched pass.
        inner_->AppendRecords(scratch_);
        matched_inner_.insert(scratch_);
      }
      return true;
    }
    outer_valid_ = false;
    // LEFT and FULL report an unmatched outer record once, with the inner side on no record.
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
    // Combinations that matched some outer record are passed over; ON is not tested here.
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

// Plan::Reset always passes false, so leaves with a range use their range paths.
void Plan::Reset() {
  root_->Reset(false);
  skip_ = kNoSkip;
}

int Plan::SkipFor(int deciding_position) const {
  if (!skips_) return kNoSkip;
  // A rejection that read no position rejects every combination, so a skip of -1 exhausts all
  // leaves.
  if (deciding_position == kNoPosition) return -1;
  const int last = std::min(deciding_position, static_cast<int>(plan_index_of_.size()) - 1);
  int skip = -1;
  for (int position = 0; position <= last; ++position) {
    // The skip is the largest plan index among positions 0..p. For plan_index_of {2, 0, 1} and p =
    // 1 it is 2, so only leaves above index 2 give up.
    skip = std::max(skip, plan_index_of_[static_cast<std::size_t>(position)]);
  }
  return skip;
}

bool Plan::Next() {
  while (root_->Next(skip_)) {
    skip_ = kNoSkip;
    int deciding = kNoPosition;
    if (where_ == nullptr || where_->Qualifies(context_, &deciding)) return true;
    // The skip is used only on the next root step; the combination that step returns clears it
    // again.
    skip_ = SkipFor(deciding);
  }
  return false;
}

}  // namespace db::sql
