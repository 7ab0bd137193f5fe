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
//     LIKE without NOT, matched with letter case and SQL's wildcards, restricts a String or
//     WideString column when the index order keeps the texts of one prefix together (no
//     language driver, no level-1 text: HighestCollatingCharacter in plan.h).
//  2. Weights: "=" 4, LIKE 3, "<=" and ">=" 2, "<" and ">" 1. On text columns only "=" and
//     LIKE count: SQL compares texts with letter case, the index folds it, so the texts above
//     a bound are no stretch of the index ('a' > 'Z' in SQL, 'a' < 'Z' in the index); "="
//     and a prefix are (the index never splits what SQL finds equal or what begins with the
//     prefix). A column's restrictions merge into one bound: "=" wins, else LIKE or the
//     range from both sides (weight 3), else the one side's weight. A table's score is the
//     sum of its columns' weights; a join's the sum of its sides.
//  3. A join's sides are swapped when the left scores lower, or equally and the join is
//     RIGHT (a RIGHT join becomes a LEFT one); comma-separated references are ordered by
//     score, highest first (stable); then left-deep cross products join them.
//  4. For each table in plan order, the restrictions whose bounds read only tables before
//     it bound the columns. An index scores its parts column by column: the k-th bounded
//     part adds its weight times 100 halved k-1 times; the walk stops at the first part
//     without a bound and after the first part bounded other than by "=" (the range covers
//     the parts before it by their values, that one by its bounds, and leaves every later
//     part open: its keys compare only the bounded parts). An index that lacks the column
//     of a join restriction, or that would need the least value of a part left open in
//     its lower key where zero bytes are not that value (a descending part, a number,
//     date or time column without NULL indicator), scores 0. The ad hoc key is the
//     best-bound column that can be indexed, with the next one when the first is bound
//     by "="; an existing index replaces it only when it scores strictly higher; when the
//     ad hoc key wins, an existing index led by exactly its columns serves it, else the
//     table creates a temporary index on them (no range when that fails). A table without
//     a usable restriction reads in natural order; the tables after it still get their
//     ranges (a join's inner table is found by the outer's values however the outer is
//     read).
//
// Narrowings (each keeps rows from being lost):
//  - No ranges on text columns beyond "=" and LIKE prefixes (point 2).
//  - LIKE with ESCAPE works; LIKE ignoring letter case or with the engine's wildcards does
//    not restrict (the index's case folding is not LIKE's).
//  - A range part must be ascending; "=" parts may be descending.
//  - Expression indexes serve no range.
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
