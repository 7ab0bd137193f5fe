// The named parameters of a statement (":name" in its text): each with its type (a column
// type, or untyped) and its current value. Binding finds a tree's parameters here by name,
// creating the unknown ones untyped, and points each ParameterFactor at its parameter's
// value slot; evaluation reads the slot every time, so new values need no new binding.
//
// Types: a parameter is declared with a type, or untyped. Binding gives a parameter that is
// compared with a plain column the column's type unless it was declared with one. A
// parameter without a declared or column type that is set from text takes the type its
// value decides (the text read as a number literal, else a WideString).
//
// Invariants:
//  1. Names are unique, compared ignoring the letter case of A-Z.
//  2. Slots never move: the value slot of a parameter stays at its address for the life of
//     the list, so bound trees may keep pointers to it.
//  3. An empty slot is a parameter without a value (reading it raises 161); NULL is a value.
//
// Thread safety: one thread at a time (the statement's).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "db/column_defs.h"
#include "db/column_types.h"
#include "db/value.h"

namespace db::sql {

// Where a parameter's type came from. A declared type stays; a type taken from a column
// stays until the parameter is bound again; a type taken from a value is taken anew with
// every value set from text.
enum class ParameterTyping : std::uint8_t { kUntyped, kDeclared, kFromColumn, kFromValue };

struct SqlParameter {
  std::u16string name;  // without the ":"
  std::optional<ColumnType> type;
  ParameterTyping typing = ParameterTyping::kUntyped;
  // The definition of the column whose type the parameter took (an Enum's value names);
  // nullptr when none. The column must outlive the binding.
  const ColumnDef* definition = nullptr;
  std::optional<Value> value;
};

class ParameterList {
 public:
  // nullptr when there is no parameter of that name.
  SqlParameter* Find(std::u16string_view name);
  const SqlParameter* Find(std::u16string_view name) const;
  // A new parameter of a column type code; a code below 1 declares it untyped. Raises 71
  // with the name when the name exists.
  SqlParameter& Declare(std::u16string_view name, int type_code);
  // The parameter of that name, created untyped when there is none.
  SqlParameter& FindOrCreate(std::u16string_view name);

  // Sets the value from text: converted by the parameter's declared or column type, else
  // read as a number literal or else kept as a WideString, the parameter then taking the
  // type of its value. 50 "Name" for an unknown name; 44 with the text in
  // double quotes, "->" and the type name when the text does not convert.
  void SetText(std::u16string_view name, std::u16string_view text);
  // Sets a value as it is (NULL included). 50 "Name" for an unknown name.
  void SetValue(std::u16string_view name, Value value);
  // Every value becomes unassigned.
  void ClearValues();

  // Gives the parameter the type of a column (binding, when the parameter is compared with
  // the column); a declared type stays. A value it already holds is converted to the new
  // type: a String as SetText converts text (raising as SetText), another kind by the value
  // rules' conversion between kinds.
  static void TakeColumnType(SqlParameter& parameter, ColumnType type, const ColumnDef* definition);

  std::size_t size() const { return parameters_.size(); }

 private:
  std::deque<SqlParameter> parameters_;
};

}  // namespace db::sql
