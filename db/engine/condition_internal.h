// The program form of compiled expressions, shared by the compiler (condition_compiler.cpp)
// and the evaluator (condition.cpp). A program is a vector of nodes; a node's arguments are
// indexes of earlier nodes, and the root is the last node.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/engine/condition.h"
#include "db/value_functions.h"

namespace db::engine {

// ---------------------------------------------------------------------------------------
// Program nodes

enum class NodeKind : std::uint8_t {
  kConstant,
  kColumn,
  kNot,
  kAnd,
  kOr,
  kCompare,
  kLike,
  kHas,
  kSimilar,
  kRange,  // args: value, lower, upper
  kIn,     // args: value, items...
  kSum,
  kProduct,
  kNegate,
  kFunction,
};

// The functions the language evaluates itself (they decide what to evaluate); every other
// function is one of the shared library (db/value_functions.h), kValue.
enum class Function : std::uint8_t {
  kNone,
  kIsUndef,
  kExists,
  kSel,
  kChoice,
  kValue,
};

struct CompiledExpression::Node {
  NodeKind kind = NodeKind::kConstant;
  Value value;  // kConstant
  int column = 0;
  ColumnType column_type = ColumnType::kString;
  CompareOp compare = CompareOp::kEq;
  Function function = Function::kNone;
  ValueFunction value_function = ValueFunction::kCeil;  // kValue
  std::vector<std::uint32_t> args;
  std::vector<ArithmeticOp> ops;  // kSum and kProduct: the operator before each argument
};

using Node = CompiledExpression::Node;

namespace condition_internal {

[[noreturn]] void Fail(int number, std::u16string_view argument = {});

}  // namespace condition_internal

}  // namespace db::engine
