// What evaluation asks of the query machinery for a factor that holds a subquery. After
// binding, IN, ANY, SOME and ALL are EXISTS factors (db/sql/binder/binder.h); what remains
// is EXISTS and the comparison with a subquery's single value. The query machinery, which
// runs each subquery as a command of its own, implements this interface.
//
// Invariants:
//  1. A correlated subquery (one that reads columns of the outer context) is recomputed for
//     the outer context's current records on every call; any other one may keep its result.
//
// Thread safety: the runner is used by the thread that evaluates.
#pragma once

#include "db/sql/binder/expression_context.h"
#include "db/sql/tree/condition.h"
#include "db/value.h"

namespace db::sql {

class SubqueryRunner {
 public:
  virtual ~SubqueryRunner() = default;
  // Whether the EXISTS factor's subquery has at least one row.
  virtual bool HasRow(const SubQueryComparison& factor, const ExpressionContext& outer) = 0;
  // The value of a single-value comparison's subquery: its one row's first column; NULL when
  // it has no row.
  virtual Value SingleValue(const SubQueryComparison& factor, const ExpressionContext& outer) = 0;
};

}  // namespace db::sql
