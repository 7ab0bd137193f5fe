// The planner of a key-set SELECT: from the FROM list and the bound WHERE and ON conditions
// it builds the plan tree (plan.h).
//
//  1. Restrictions: factors "column op bound" of WHERE (when it has no OR at its top) and of
//     the ON conditions, taken as their AND-ed factors (parenthesised conditions without OR
//     entered, negated ones not; a negated comparison with the complementary operator;
//     BETWEEN as ">=" and "<="). The bound must not read the column's own table. An ON
//     condition restricts only the side its join may leave without a match (both sides of
//     an INNER join, the right of a LEFT, the left of a RIGHT, neither of a FULL join), so
//     that no preserved record is lost to a range.
//  2. Weights: "=" 4, "<=" and ">=" 2, "<" and ">" 1; on String columns only "=" counts
//     (the index's collation orders strings other than SQL's comparison does, but never
//     splits what SQL finds equal). A table's score is the sum of the best weight per
//     column; a join's the sum of its sides.
//  3. A join's sides are swapped when the left scores lower, or equally and the join is
//     RIGHT (a RIGHT join becomes a LEFT one); comma-separated references are ordered by
//     score, highest first (stable); then left-deep cross products join them.
//  4. For each table in plan order, the restrictions whose bounds read only tables before
//     it give a range on the best-weighted column: on an existing index on that column
//     alone (the range's keys bound no later part), or else on a temporary index the table
//     creates for it; no range when that fails, and none for this and the following tables
//     once no restriction is left.
//
// Invariants:
//  1. Every own context position is exactly one leaf; the plan index of each position is
//     reported in plan_index_of.
//
// Thread safety: the session's thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "db/sql/evaluator/prepared.h"
#include "db/sql/plan/plan.h"
#include "db/sql/plan/query_context.h"
#include "db/sql/tree/query.h"

namespace db::sql {

struct PlanRequest {
  QueryContext* context = nullptr;
  std::vector<TableReference>* from = nullptr;
  // The context position of each table reference that names a table.
  const std::map<const TableReference*, int>* positions = nullptr;
  SearchCondition* where = nullptr;  // bound; nullptr when none
  const PreparedCondition* prepared_where = nullptr;
  // The prepared ON condition of a joined reference.
  std::function<const PreparedCondition*(const TableReference&)> on;
  // For compiling range bounds (bound already with these options).
  const PrepareOptions* options = nullptr;
};

std::unique_ptr<Plan> BuildPlan(const PlanRequest& request);

}  // namespace db::sql
