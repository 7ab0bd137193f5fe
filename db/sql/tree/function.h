// Function calls of the statement tree. A call is a factor of an expression: one of the SQL
// functions by number (the special forms EXTRACT, SUBSTRING, TRIM and COUNT(*) included),
// PICK with its condition, CAST with its target type, a function of the engine's built-in
// library, or a user-defined aggregate.
//
// Nodes are records with public fields; see expression.h.
//
// Argument layout of the special forms (all arguments are expressions):
//   COUNT(*)                      COUNT with the one argument integer constant 1
//   EXTRACT(part FROM x)          the part's function number, arguments x
//   SUBSTRING(s FROM a [FOR n])   arguments s, a [, n]
//   TRIM([mode [c] FROM] s)       the mode's function number (BOTH without a mode),
//                                 arguments s and the string constant c (a blank if none)
//   PICK(x FROM condition)        arguments x; the condition beside them
//
// Invariants:
//  1. An StdFunction's argument count is its function's count (SUBSTRING: 2 or 3).
//  2. The accumulator fields of an aggregate are reset state after parsing.
//
// Thread safety: see node.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sql/dialect.h"
#include "db/sql/tree/condition.h"
#include "db/sql/tree/definition.h"
#include "db/sql/tree/expression.h"

namespace db::sql {

// The base of function calls: the argument expressions.
class Function : public Factor {
 public:
  std::vector<Owned<Expression>> arguments;

  friend bool operator==(const Function&, const Function&) = default;

 protected:
  void ForEachArgument(const std::function<void(SyntaxNode&)>& visit);
};

// The running state of an aggregate while a grouped query walks its rows.
struct AggregateState {
  Value accumulator;       // NULL after a reset
  std::int64_t count = 0;  // COUNT, and AVG's count of values
  Value key;               // MAXN and MINN: the largest / smallest second argument so far
  friend bool operator==(const AggregateState&, const AggregateState&) = default;
};

// One of the SQL functions by number.
class StdFunction : public NodeOf<StdFunction, Function> {
 public:
  StdFunction() = default;
  explicit StdFunction(SqlFunction sql_function) : function(sql_function) {}

  SqlFunction function = SqlFunction::kMax;
  AggregateState aggregate;  // evaluation state of an aggregate

  bool is_aggregate() const { return IsAggregate(function); }

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const StdFunction&, const StdFunction&) = default;
};

// PICK(x FROM condition): an aggregate of x over the rows for which the condition holds.
class PickFunction final : public NodeOf<PickFunction, StdFunction> {
 public:
  PickFunction() : NodeOf(SqlFunction::kPick) {}

  Owned<SearchCondition> condition;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const PickFunction&, const PickFunction&) = default;
};

// CAST(x AS data-type).
class CastFunction final : public NodeOf<CastFunction, Function> {
 public:
  DataType target;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const CastFunction&, const CastFunction&) = default;
};

// A function of the engine's built-in library, named as written.
class CoreFunction final : public NodeOf<CoreFunction, Function> {
 public:
  std::u16string name;
  // The function takes one identifier, kept as a string constant argument and printed bare.
  bool identifier_argument = false;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const CoreFunction&, const CoreFunction&) = default;
};

// A user-defined aggregate class of the engine's language, named as written.
class UserAggregate final : public NodeOf<UserAggregate, Function> {
 public:
  std::u16string name;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const UserAggregate&, const UserAggregate&) = default;
};

}  // namespace db::sql
