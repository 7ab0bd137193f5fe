// DROP TABLE table, DROP INDEX table.index and DROP FULLTEXTINDEX table.index.
//
// DROP TABLE deletes the table and its files through the session. DROP INDEX looks the
// name up among the table's indexes, then among its full-text indexes (the engine keeps
// none, so DROP FULLTEXTINDEX always finds nothing).
//
// Results: 0; -1 when the table cannot be opened as a stored table; -16 with error 6
// ("Index \"%s\" not found") for an index that is not there; -60 when the table refuses
// the drop; DROP TABLE the session's negated error when the files cannot be deleted. The
// cause is the session's last error.
//
// Callers: the statement's command, on the session's thread.
#pragma once

#include "db/engine/local_session.h"
#include "db/sql/tree/definition_command.h"

namespace db::sql {

inline constexpr int kDropIndexNotFound = -16;
inline constexpr int kDropFailed = -60;

int ExecuteDrop(engine::LocalSession& session, const SqlDropCommand& command);

}  // namespace db::sql
