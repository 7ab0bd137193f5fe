/*
 * Keeps the running state of SQL aggregates. ResetAggregate clears an AggregateState,
 * AccumulateAggregate folds one row's argument values into it, and AggregateResult turns the state
 * into the final value. MAXN and MINN keep the first argument of the row whose second argument is
 * the extreme one. Every other aggregate skips a NULL first argument. SUM and AVG add numbers and
 * count them, while COUNT only counts.
 */
#include <cassert>

#include "db/engine_error.h"
#include "db/sql/functions/sql_functions.h"

namespace db::sql {
namespace {

using F = SqlFunction;

double AsDouble(const Value& value) {
  return value.kind() == ValueKind::kReal ? value.real() : static_cast<double>(value.integer());
}

void CheckNumber(const Value& value) {
  if (value.kind() != ValueKind::kInteger && value.kind() != ValueKind::kReal)
    ThrowEngineError(kErrAggregateNotNumeric);
}

}  // namespace

void ResetAggregate(SqlFunction function, AggregateState& state) {
  assert(IsAggregate(function));
  (void)function;
  state = AggregateState{};
}

void AccumulateAggregate(SqlFunction function, AggregateState& state,
                         std::span<const Value> row_arguments,
                         const FunctionEnvironment& environment) {
  assert(IsAggregate(function) && !row_arguments.empty());
  const Value& value = row_arguments[0];
  // MAXN and MINN need at least two arguments. The key at index 1 decides, and the value at index
  // 0 is carried along, even when it is NULL.
  if (function == F::kMaxN || function == F::kMinN) {
    const Value& key = row_arguments[1];
    if (key.is_null()) return;
    const int wanted = function == F::kMaxN ? 1 : -1;
    // Only a strictly greater (or smaller) key replaces the kept one, so with keys 3, 5, 5 MAXN
    // keeps the value of the first row keyed 5.
    if (state.key.is_null() || CompareValues(key, state.key, environment.strings) == wanted) {
      state.key = key;
      state.accumulator = value;
    }
    return;
  }
  if (value.is_null()) return;
  switch (function) {
    case F::kMax:
    case F::kMin: {
      const int wanted = function == F::kMax ? 1 : -1;
      if (state.accumulator.is_null() ||
          CompareValues(value, state.accumulator, environment.strings) == wanted)
        state.accumulator = value;
      break;
    }
    case F::kFirst:
    case F::kPick:
      // These keep the first non-NULL value seen.
      if (state.accumulator.is_null()) state.accumulator = value;
      break;
    case F::kLast:
      state.accumulator = value;
      break;
    case F::kSum:
    case F::kAvg:
      // A non-numeric value throws before the state changes. The first value is taken as it is, so
      // a sum of integers stays an integer.
      CheckNumber(value);
      state.accumulator = state.accumulator.is_null()
                              ? value
                              : Arithmetic(ArithmeticOp::kAdd, state.accumulator, value);
      // Only non-NULL values are counted, so AVG of 2, NULL, 4 is 6 / 2 = 3.
      ++state.count;
      break;
    default:  // COUNT
      ++state.count;
      break;
  }
}

Value AggregateResult(SqlFunction function, const AggregateState& state) {
  switch (function) {
    case F::kCount:
      return Value::Integer(state.count);
    case F::kAvg:
      // AVG over no values is NULL, while COUNT gives 0.
      if (state.count == 0) return Value();
      // Divides as double, so the integers 3 and 4 average to 3.5.
      return Value::Real(AsDouble(state.accumulator) / static_cast<double>(state.count));
    default:
      return state.accumulator;
  }
}

}  // namespace db::sql
