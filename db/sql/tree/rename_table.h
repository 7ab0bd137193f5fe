// Renaming a table inside a statement tree: every reference qualified with the old name
// (column references "old.c", sort items "old.c", table.* select elements) and every
// correlation name equal to it takes the new name. Preparation uses it when a hidden query's
// result replaces the target of an UPDATE or DELETE, when a sub-command's result replaces a
// subquery placeholder, and when a FROM entry is read through an alias relation.
//
// Names are compared as the engine compares identifiers: letter case ignored. Unqualified
// references and references qualified with other names stay as they are.
//
// Thread safety: changes the tree; one thread at a time.
#pragma once

#include <string_view>

#include "db/sql/tree/node.h"

namespace db::sql {

void RenameTable(SyntaxNode& tree, std::u16string_view old_name, std::u16string_view new_name);

}  // namespace db::sql
