// The functions of the engine's built-in library as the SQL parser sees them: the shared
// library of db/value_functions.h (FindCoreFunction), and no user-defined aggregates, which
// belong to the engine's own programming language. A statement passes this catalog to the
// parser so that Year(d) reads as a call and not as a column name.
//
// Thread safety: one immutable catalog; any number of threads may look up at once.
#pragma once

#include "db/sql/parser/parser.h"

namespace db::sql {

const FunctionCatalog& CoreFunctionCatalog();

}  // namespace db::sql
