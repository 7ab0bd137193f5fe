// CREATE [UNIQUE] INDEX name ON table (items): the table builds the index from a key
// description text (db/key_description.h), each sort item as "$" column with "-" before a
// descending one, the items separated by ", ".
//
// Results: 0; -1 when the table cannot be opened as a stored table; the negated engine
// error when the table refuses the index (a unique index over duplicate keys among them).
// The cause is the session's last error.
//
// Callers: the statement's command, on the session's thread.
#pragma once

#include <string>

#include "db/engine/local_session.h"
#include "db/sql/tree/definition_command.h"

namespace db::sql {

inline constexpr int kDefinitionTargetMissing = -1;

std::u16string IndexSpecificationText(const SqlCreateIndexCommand& command);

int ExecuteCreateIndex(engine::LocalSession& session, const SqlCreateIndexCommand& command);

}  // namespace db::sql
