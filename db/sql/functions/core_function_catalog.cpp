/*
 * Adapts the built-in library lookup to the parser's FunctionCatalog interface. Names that
 * FindCoreFunction knows become library calls with their argument range, and user aggregates are
 * never found.
 */
#include "db/sql/functions/core_function_catalog.h"

#include "db/sql/functions/sql_functions.h"

namespace db::sql {
namespace {

class CoreCatalog final : public FunctionCatalog {
 public:
  std::optional<LibraryFunction> FindLibraryFunction(std::u16string_view name) const override {
    const CoreFunctionEntry* entry = FindCoreFunction(name);
    if (entry == nullptr) return std::nullopt;
    return LibraryFunction{entry->min_arguments, entry->max_arguments, false};
  }
  std::optional<int> FindUserAggregate(std::u16string_view) const override { return std::nullopt; }
};

}  // namespace

const FunctionCatalog& CoreFunctionCatalog() {
  // A function-local static is built once, thread-safely, and every caller shares it.
  static const CoreCatalog catalog;
  return catalog;
}

}  // namespace db::sql
