// The whole statement tree: every node class, the visitor interface and table renaming.
// The node headers refer to each other's classes (expressions hold subqueries, queries hold
// expressions); code that builds, copies or destroys trees includes this header so that
// every class is complete.
#pragma once

#include "db/sql/tree/command.h"             // IWYU pragma: export
#include "db/sql/tree/condition.h"           // IWYU pragma: export
#include "db/sql/tree/definition.h"          // IWYU pragma: export
#include "db/sql/tree/definition_command.h"  // IWYU pragma: export
#include "db/sql/tree/expression.h"          // IWYU pragma: export
#include "db/sql/tree/function.h"            // IWYU pragma: export
#include "db/sql/tree/node.h"                // IWYU pragma: export
#include "db/sql/tree/query.h"               // IWYU pragma: export
#include "db/sql/tree/rename_table.h"        // IWYU pragma: export
#include "db/sql/tree/visitor.h"             // IWYU pragma: export
