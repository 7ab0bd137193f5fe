/*
 * Thin SQL-side wrappers over the shared value-function library. Lookup delegates to
 * FindValueFunction, result types come from the entry's argument bounds and result kind, and
 * evaluation passes the statement's clock to CallValueFunction.
 */
#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/sql/functions/sql_functions.h"

namespace db::sql {

const CoreFunctionEntry* FindCoreFunction(std::u16string_view name) {
  return FindValueFunction(name);
}

std::optional<ColumnType> CoreFunctionResultType(
    const CoreFunctionEntry& entry, std::span<const std::optional<ColumnType>> argument_types) {
  const auto count = static_cast<int>(argument_types.size());
  // Only the argument count is checked here; the argument types are not inspected. Too many
  // arguments name the function in the error.
  if (count < entry.min_arguments) ThrowEngineError(kErrTooFewArguments);
  if (count > entry.max_arguments) ThrowEngineError(kErrTokenNotAllowed, Utf16ToUtf8(entry.name));
  return ColumnTypeOfKind(entry.result);
}

Value EvaluateCoreFunction(const CoreFunctionEntry& entry, std::span<const Value> arguments,
                           const FunctionEnvironment& environment) {
  return CallValueFunction(entry.function, arguments, environment.now);
}

void CheckUserAggregate(std::u16string_view name) {
  // Declared [[noreturn]]: every call raises, because no user aggregate exists.
  ThrowEngineError(kErrUnknownClass, Utf16ToUtf8(name));
}

}  // namespace db::sql
