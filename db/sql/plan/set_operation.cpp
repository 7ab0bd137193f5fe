/*
 * Builds a set operation's result from two operand queries. The constructor pairs the operands'
 * columns by position or by name and fixes the result columns. Execute runs both operands,
 * projects each operand's rows onto the pairs through Rows, and fills the row table. UNION keeps
 * the input order, with a set of the rows already seen. EXCEPT and INTERSECT sort both sides and
 * look up each left row among the sorted right rows. Each Execute clears the previous result
 * first.
 */
#include "db/sql/plan/set_operation.h"

#include <algorithm>
#include <string>

#include "db/code_pages.h"
#include "db/collation.h"
#include "db/engine_error.h"
#include "db/sql/result/row_codec.h"
#include "db/value_rules.h"

namespace db::sql {

namespace {

// Returns the first column whose name compares equal under CompareWide, or -1 when none does; with
// duplicate names only the first is ever matched.
int FindColumn(const std::vector<ResultColumn>& columns, std::u16string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (CompareWide(columns[i].name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

bool IsText(ColumnType type) {
  return type == ColumnType::kChar || type == ColumnType::kString ||
         type == ColumnType::kWideString;
}

// Throws when both types have value kinds that are not Comparable, or for two Enum columns with
// different type text; a type without a value kind on either side passes. Example: a String of
// size 20 paired with a WideString of size 40 gives the left String definition with size 40.
ResultColumn MatchedColumn(const ResultColumn& left, const ResultColumn& right) {
  const std::optional<ValueKind> left_kind = ValueKindOfType(left.type);
  const std::optional<ValueKind> right_kind = ValueKindOfType(right.type);
  // Enum ordinals mean the same only under the same value names.
  const bool different_enums = left.type == ColumnType::kEnum && right.type == ColumnType::kEnum &&
                               left.type_text != right.type_text;
  if ((left_kind && right_kind && !Comparable(*left_kind, *right_kind)) || different_enums) {
    ThrowEngineError(kErrTypeMismatch, ColumnTypeName(static_cast<int>(left.type)) + "<->" +
                                           ColumnTypeName(static_cast<int>(right.type)));
  }
  ResultColumn column = left;
  if ((IsText(left.type) && IsText(right.type)) ||
      (left.type == ColumnType::kFloat && right.type == ColumnType::kFloat)) {
    column.size = std::max(left.size, right.size);
  }
  return column;
}

}  // namespace

SetOperationQuery::SetOperationQuery(std::unique_ptr<Query> left, std::unique_ptr<Query> right,
                                     SetOperationKind kind, bool all,
                                     const CorrespondingColumns& corresponding)
    : left_(std::move(left)), right_(std::move(right)), kind_(kind), all_(all) {
  const std::vector<ResultColumn>& lefts = left_->columns();
  const std::vector<ResultColumn>& rights = right_->columns();
  // No list means positional matching; an empty list means matching by shared names; otherwise the
  // named columns are used in the list's order.
  if (!corresponding) {
    if (lefts.size() != rights.size()) ThrowEngineError(kErrColumnCountMismatch);
    for (std::size_t i = 0; i < lefts.size(); ++i) {
      pairs_.emplace_back(static_cast<int>(i), static_cast<int>(i));
    }
  } else if (!corresponding->empty()) {
    for (const std::u16string& name : *corresponding) {
      const int l = FindColumn(lefts, name);
      const int r = FindColumn(rights, name);
      if (l < 0 || r < 0) ThrowEngineError(kErrUnknownIdentifier, Utf16ToUtf8(name));
      pairs_.emplace_back(l, r);
    }
  } else {
    // Left columns without a right match are dropped, so the result may have fewer columns than
    // either operand, or none at all.
    for (std::size_t i = 0; i < lefts.size(); ++i) {
      const int r = FindColumn(rights, lefts[i].name);
      if (r >= 0) pairs_.emplace_back(static_cast<int>(i), r);
    }
  }
  std::vector<ResultColumn> columns;
  for (const auto& [l, r] : pairs_) {
    columns.push_back(
        MatchedColumn(lefts[static_cast<std::size_t>(l)], rights[static_cast<std::size_t>(r)]));
  }
  result_ = std::make_unique<RowTable>(kSetOpResultName, std::move(columns));
}

// Reads rows 1 through RowCount and moves out the paired values, so each row follows pairs_ order,
// taking the left or the right index of each pair.
std::vector<std::vector<Value>> SetOperationQuery::Rows(Query& operand, bool left) const {
  QueryResult& result = operand.result();
  std::vector<std::vector<Value>> rows;
  for (std::int64_t n = 1; n <= result.RowCount(); ++n) {
    std::vector<Value> values = result.ReadRow(n);
    std::vector<Value> row;
    row.reserve(pairs_.size());
    for (const auto& [l, r] : pairs_) {
      row.push_back(std::move(values[static_cast<std::size_t>(left ? l : r)]));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The row limit is ignored; both operands always run in full.
void SetOperationQuery::Execute(std::int64_t) {
  result_->Clear();
  left_->Execute();
  right_->Execute();
  std::vector<std::vector<Value>> lefts = Rows(*left_, true);
  std::vector<std::vector<Value>> rights = Rows(*right_, false);
  const auto less = [](const std::vector<Value>& a, const std::vector<Value>& b) {
    return CompareRows(a, b) < 0;
  };
  if (kind_ == SetOperationKind::kUnion) {
    // Without ALL, a row equal to any earlier row from either side is skipped, and the first
    // occurrence keeps its place.
    std::set<std::vector<Value>, decltype(less)> seen(less);
    for (auto* rows : {&lefts, &rights}) {
      for (std::vector<Value>& row : *rows) {
        if (!all_ && !seen.insert(row).second) continue;
        result_->Append(std::move(row));
      }
    }
    return;
  }
  // stable_sort keeps equal left rows in operand order, so the copy kept without ALL is the first
  // one read; the right side is sorted only for binary_search.
  std::stable_sort(lefts.begin(), lefts.end(), less);
  std::sort(rights.begin(), rights.end(), less);
  for (std::size_t i = 0; i < lefts.size(); ++i) {
    // With ALL every left row is tested, and a right match is not used up, so INTERSECT ALL keeps
    // every left copy of a matched row.
    if (!all_ && i > 0 && CompareRows(lefts[i], lefts[i - 1]) == 0) continue;
    const bool found = std::binary_search(rights.begin(), rights.end(), lefts[i], less);
    // INTERSECT appends a row that was found; EXCEPT appends one that was not.
    if (found == (kind_ == SetOperationKind::kIntersect)) result_->Append(lefts[i]);
  }
}

void SetOperationQuery::CollectRelations(std::set<int>& relations) const {
  left_->CollectRelations(relations);
  right_->CollectRelations(relations);
}

void SetOperationQuery::CollectOuterReferences(
    std::vector<QueryContext::OuterReference>& out) const {
  left_->CollectOuterReferences(out);
  right_->CollectOuterReferences(out);
}

}  // namespace db::sql
