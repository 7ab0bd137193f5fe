/*
 * Keeps a statement's named parameters, found by name with ASCII letter case ignored, and gives
 * each a type and a value. A type comes from a declaration, from a column during binding
 * (TakeColumnType), or from the value read by SetText. A declared type is never replaced. Whenever
 * a type is known, SetText and TakeColumnType convert the value to it, and any conversion failure
 * becomes a type mismatch naming the text and the type.
 */
#include "db/sql/binder/parameter_list.h"

#include <string>
#include <utility>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/sql/dialect.h"
#include "db/sql/functions/sql_functions.h"
#include "db/sql/parser/number_literal.h"
#include "db/value_functions.h"
#include "db/value_rules.h"

namespace db::sql {
namespace {

// The text by the parameter's type; any failure is 44 with the text and the type name.
Value ConvertByType(std::u16string_view text, ColumnType type, const ColumnDef* definition) {
  ConversionOptions options;
  // An Enum column's value names let a name in the text convert to that column's value.
  if (const auto* enum_column = dynamic_cast<const EnumColumnDef*>(definition))
    options.enum_values = &enum_column->values();
  try {
    return ConvertLiteral(text, type, options);
  } catch (const EngineError&) {
    // Whatever error the conversion raised is replaced by a type mismatch carrying the quoted text
    // and the type name.
    ThrowEngineError(kErrTypeMismatch,
                     "\"" + Utf16ToUtf8(text) + "\"->" + ColumnTypeName(static_cast<int>(type)));
  }
}

SqlParameter& Existing(ParameterList& list, std::u16string_view name) {
  SqlParameter* parameter = list.Find(name);
  // An unknown name raises the unknown-identifier error with the fixed text "Name", not the
  // parameter's name.
  if (parameter == nullptr) ThrowEngineError(kErrUnknownIdentifier, "Name");
  return *parameter;
}

}  // namespace

SqlParameter* ParameterList::Find(std::u16string_view name) {
  for (SqlParameter& parameter : parameters_) {
    // The search is linear and only ASCII letters fold, so "A" matches "a" while accented letters
    // must match exactly.
    if (EqualsIgnoringAsciiCase(parameter.name, name)) return &parameter;
  }
  return nullptr;
}

const SqlParameter* ParameterList::Find(std::u16string_view name) const {
  // Reuses the non-const search, which changes nothing.
  return const_cast<ParameterList*>(this)->Find(name);
}

SqlParameter& ParameterList::Declare(std::u16string_view name, int type_code) {
  // Names that differ only in ASCII case count as duplicates.
  if (Find(name) != nullptr) ThrowEngineError(kErrDuplicateIdentifier, Utf16ToUtf8(name));
  SqlParameter& parameter = parameters_.emplace_back();
  parameter.name = name;
  // A type code below 1 leaves the parameter untyped, so binding or SetText can type it later.
  if (type_code >= 1) {
    parameter.type = static_cast<ColumnType>(type_code);
    parameter.typing = ParameterTyping::kDeclared;
  }
  return parameter;
}

SqlParameter& ParameterList::FindOrCreate(std::u16string_view name) {
  // Every use of the same name shares one parameter.
  if (SqlParameter* parameter = Find(name)) return *parameter;
  SqlParameter& parameter = parameters_.emplace_back();
  parameter.name = name;
  return parameter;
}

void ParameterList::SetText(std::u16string_view name, std::u16string_view text) {
  SqlParameter& parameter = Existing(*this, name);
  if (parameter.type && (parameter.typing == ParameterTyping::kDeclared ||
                         parameter.typing == ParameterTyping::kFromColumn)) {
    parameter.value = ConvertByType(text, *parameter.type, parameter.definition);
    return;
  }
  // Without a declared or column type, text that reads as a number becomes that number ("42"), and
  // any other text ("abc") stays a string. The type then follows the value's kind, and because
  // only a declared type is final, a column can still retype it later.
  const NumberLiteral literal = ReadNumberLiteral(text);
  Value value = literal.error == 0 ? literal.value : Value::String(std::u16string(text));
  parameter.type = ColumnTypeOfKind(value.kind());
  parameter.typing = ParameterTyping::kFromValue;
  parameter.value = std::move(value);
}

void ParameterList::SetValue(std::u16string_view name, Value value) {
  // The value is stored as given, with no conversion and no change of type.
  Existing(*this, name).value = std::move(value);
}

void ParameterList::ClearValues() {
  for (SqlParameter& parameter : parameters_) parameter.value.reset();
}

void ParameterList::TakeColumnType(SqlParameter& parameter, ColumnType type,
                                   const ColumnDef* definition) {
  // A declared type always wins over the column's.
  if (parameter.typing == ParameterTyping::kDeclared) return;
  parameter.type = type;
  parameter.typing = ParameterTyping::kFromColumn;
  parameter.definition = definition;
  const std::optional<ValueKind> kind = ValueKindOfType(type);
  // Nothing is converted when there is no value, the value is NULL, the type maps to no value
  // kind, or the kinds already agree.
  if (!parameter.value || parameter.value->is_null() || !kind || parameter.value->kind() == *kind)
    return;
  // A string is parsed by the type, so Enum names apply. Any other kind is converted directly to
  // the column's kind.
  if (parameter.value->kind() == ValueKind::kString) {
    const std::u16string text = parameter.value->string();
    parameter.value = ConvertByType(text, type, definition);
  } else {
    parameter.value = ConvertToKind(*parameter.value, *kind);
  }
}

}  // namespace db::sql
