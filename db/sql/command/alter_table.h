// ALTER TABLE: the table's current columns, checks, candidate keys and foreign keys with
// the command's actions applied, restructured through the session (records copied into
// the new layout, engine/restructure.h).
//
// The actions, applied in this order to the current definition:
//   DROP COLUMN c       removes c; candidate and foreign keys over c go with it
//   MODIFY c type       replaces c's definition in place; its values are converted
//   RENAME c TO d       renames c in place, in the key column lists too
//   ADD c type          appends c (a new record's value in the copied records)
//   ADD CONSTRAINT      appends a check, candidate key or foreign key
//   DROP CONSTRAINT n   removes the check, candidate key or foreign key named n
// New column records come from the same mapping as CREATE TABLE's (create_table.h). The
// level is the command's (0 keeps the table's), the password and encryption the
// command's; user indexes whose columns all survive are carried over by the restructure.
//
// Results: 0; -1 when the table cannot be opened as a stored table; -60 when a named
// column does not exist (error 14 "\"%s\" is not a data field"), a named constraint does
// not exist (error 50 with its name) or the restructure fails (its error). The cause is the
// session's last error; after a failure the table is as it was.
//
// Callers: the statement's command, on the session's thread.
#pragma once

#include "db/engine/local_session.h"
#include "db/sql/tree/definition_command.h"

namespace db::sql {

inline constexpr int kAlterTableFailed = -60;

// The restructure the command asks for on table; raises EngineError 14 or 50 as above.
engine::RestructureRequest AlteredDefinition(const engine::Table& table,
                                             const SqlAlterTableCommand& command);

int ExecuteAlterTable(engine::LocalSession& session, const SqlAlterTableCommand& command);

}  // namespace db::sql
