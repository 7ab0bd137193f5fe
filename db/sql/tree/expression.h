// Value expressions of the statement tree: an additive chain of terms, a multiplicative chain
// of factors, and the factors that are operands (constants, columns, parameters, a
// parenthesised expression). CASE is in condition.h, function calls in function.h.
//
// Nodes are records: their fields are public, as in a struct, and the parser fills them.
// Fields marked "binding" are empty after parsing; preparation fills them (the column a name
// resolves to, the slot of a parameter's value, result types, converted constants).
//
// The chains keep operands and operators in written order; evaluation applies them from left
// to right, "*", "/", DIV and MOD binding tighter than "+" and "-" (which the two chain
// levels already express).
//
// Invariants:
//  1. A Term has a first factor; an Expression has a first term with a first factor.
//  2. A ConstantFactor of kind kNull has the text "NULL", kTrue "TRUE", kFalse "FALSE"; a
//     number literal's text is the number as written (with "." as decimal separator) and its
//     value the number it denotes; typed literals keep their text unconverted.
//  3. A ColumnFactor's table is empty for an unqualified name.
//
// Thread safety: see node.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/column_types.h"
#include "db/sql/tree/node.h"
#include "db/value.h"

namespace db::sql {

class Factor;
class ColumnFactor;

enum class AdditiveOperator : std::uint8_t { kAdd, kSubtract };  // "+" also written "||"
enum class MultiplicativeOperator : std::uint8_t { kMultiply, kDivide, kDiv, kMod };
enum class Sign : std::uint8_t { kNone, kPlus, kMinus };

// A chain of factors joined by multiplicative operators.
class Term final : public NodeOf<Term> {
 public:
  struct Operand {
    MultiplicativeOperator op;
    Owned<Factor> factor;
    friend bool operator==(const Operand&, const Operand&) = default;
  };

  Term() = default;
  explicit Term(Owned<Factor> first_factor);

  Owned<Factor> first;
  std::vector<Operand> rest;
  std::optional<ColumnType> result_type;  // binding

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const Term&, const Term&) = default;
};

// A chain of terms joined by additive operators.
class Expression final : public NodeOf<Expression> {
 public:
  struct Operand {
    AdditiveOperator op;
    Term term;
    friend bool operator==(const Operand&, const Operand&) = default;
  };

  Expression() = default;
  explicit Expression(Owned<Factor> factor);

  Term first;
  std::vector<Operand> rest;
  std::optional<ColumnType> result_type;  // binding

  // The factor when the expression is one factor and nothing else; else nullptr.
  Factor* SingleFactor() const;
  // The column reference when the expression is one unsigned column reference; else nullptr.
  ColumnFactor* PlainColumn() const;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const Expression&, const Expression&) = default;
};

// The base of factors: an optional sign ("-" negates the value) and the result type.
class Factor : public SyntaxNode {
 public:
  Sign sign = Sign::kNone;
  std::optional<ColumnType> result_type;  // binding

  friend bool operator==(const Factor&, const Factor&) = default;

 protected:
  // Prints the sign.
  void PrintSign(std::u16string& out) const;
};

// How a constant was written.
enum class LiteralKind : std::uint8_t {
  kString,
  kInteger,
  kFloat,
  kDate,       // a number such as 31.12.2004
  kTime,       // a number such as 12:30
  kTimeStamp,  // a number such as 31.12.2004_12:30
  kTrue,
  kFalse,
  kNull,
  kTypedDate,       // DATE 'text'
  kTypedTime,       // TIME 'text'
  kTypedTimeStamp,  // TIMESTAMP 'text'
};

class ConstantFactor final : public NodeOf<ConstantFactor, Factor> {
 public:
  ConstantFactor() = default;
  ConstantFactor(LiteralKind literal_kind, std::u16string literal_text,
                 std::optional<Value> literal_value = std::nullopt);

  LiteralKind literal = LiteralKind::kNull;
  std::u16string text;
  // The constant's value: set by the parser for numbers, TRUE (1), FALSE (0) and NULL;
  // binding converts the text of the others, and of any constant it attaches to a column.
  std::optional<Value> value;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  // The literal as written: a string in single quotes, a number as it stands, a typed
  // literal with its type name, NULL, TRUE, FALSE.
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const ConstantFactor&, const ConstantFactor&) = default;
};

// What binding attaches to a column reference.
struct ColumnBinding {
  int context_position = -1;  // position of the column's table in the context; -1 unbound
  int column_number = 0;      // 1-based
  ColumnType type = ColumnType::kChar;
  bool nullable = true;
  friend bool operator==(const ColumnBinding&, const ColumnBinding&) = default;
};

// A column name, optionally qualified by a table or correlation name. Binding either
// resolves it to a column or, when the name is a statement variable, points it at the
// variable's value.
class ColumnFactor final : public NodeOf<ColumnFactor, Factor> {
 public:
  ColumnFactor() = default;
  ColumnFactor(std::u16string table_name, std::u16string column_name, bool quoted_name = false);

  std::u16string table;  // empty when unqualified
  std::u16string column;
  // The reference's first name was written as a quoted or $-prefixed name, so it reads as a
  // column even where an identifier would read as a function call; printed quoted again.
  bool quoted = false;
  ColumnBinding binding;  // binding
  // binding: the value slot of the statement variable the name turned out to be; nullptr for
  // a column. An empty optional is a variable that holds no value yet.
  const std::optional<Value>* variable = nullptr;

  // "table.column", or the column name alone.
  std::u16string ReferenceText() const;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const ColumnFactor&, const ColumnFactor&) = default;
};

// A named parameter, written ":" name.
class ParameterFactor final : public NodeOf<ParameterFactor, Factor> {
 public:
  ParameterFactor() = default;
  explicit ParameterFactor(std::u16string parameter_name);

  std::u16string name;  // without the ":"
  // binding: the parameter's value slot, owned by the statement; an empty optional is a
  // parameter that holds no value yet.
  const std::optional<Value>* value = nullptr;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const ParameterFactor&, const ParameterFactor&) = default;
};

// An expression in parentheses.
class ParenthesisedFactor final : public NodeOf<ParenthesisedFactor, Factor> {
 public:
  ParenthesisedFactor() = default;
  explicit ParenthesisedFactor(Owned<Expression> inner);

  Owned<Expression> expression;

  void ForEachChild(const std::function<void(SyntaxNode&)>& visit) override;
  void PrintSql(std::u16string& out) const override;
  friend bool operator==(const ParenthesisedFactor&, const ParenthesisedFactor&) = default;
};

}  // namespace db::sql
