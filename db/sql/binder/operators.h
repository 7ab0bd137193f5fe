// The tree's operators as the value rules' operations (db/value_rules.h): the additive and
// multiplicative operators of expression chains, and the comparison operators of boolean
// factors.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <optional>

#include "db/sql/tree/condition.h"
#include "db/sql/tree/expression.h"
#include "db/value_rules.h"

namespace db::sql {

constexpr ArithmeticOp ArithmeticOf(AdditiveOperator op) {
  return op == AdditiveOperator::kAdd ? ArithmeticOp::kAdd : ArithmeticOp::kSubtract;
}

constexpr ArithmeticOp ArithmeticOf(MultiplicativeOperator op) {
  switch (op) {
    case MultiplicativeOperator::kMultiply:
      return ArithmeticOp::kMultiply;
    case MultiplicativeOperator::kDivide:
      return ArithmeticOp::kDivide;
    case MultiplicativeOperator::kDiv:
      return ArithmeticOp::kDiv;
    case MultiplicativeOperator::kMod:
      break;
  }
  return ArithmeticOp::kMod;
}

// The comparison of "=", "<>", "<", "<=", ">" and ">="; nullopt for every other operator.
constexpr std::optional<CompareOp> CompareOpOf(PredicateOperator op) {
  switch (op) {
    case PredicateOperator::kEqual:
      return CompareOp::kEq;
    case PredicateOperator::kNotEqual:
      return CompareOp::kNe;
    case PredicateOperator::kLess:
      return CompareOp::kLt;
    case PredicateOperator::kLessEqual:
      return CompareOp::kLe;
    case PredicateOperator::kGreater:
      return CompareOp::kGt;
    case PredicateOperator::kGreaterEqual:
      return CompareOp::kGe;
    default:
      return std::nullopt;
  }
}

constexpr PredicateOperator PredicateOf(CompareOp op) {
  switch (op) {
    case CompareOp::kEq:
      return PredicateOperator::kEqual;
    case CompareOp::kNe:
      return PredicateOperator::kNotEqual;
    case CompareOp::kLt:
      return PredicateOperator::kLess;
    case CompareOp::kLe:
      return PredicateOperator::kLessEqual;
    case CompareOp::kGt:
      return PredicateOperator::kGreater;
    case CompareOp::kGe:
      break;
  }
  return PredicateOperator::kGreaterEqual;
}

}  // namespace db::sql
