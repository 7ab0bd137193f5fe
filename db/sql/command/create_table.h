// CREATE TABLE: turns the parsed definition into the engine's column records, checks, keys
// and foreign keys and creates the table through the session.
//
// Column records: the name (up to 40 characters), the column type of the SQL type; the size
// holds the precision of Float and Time columns, the length of CHAR, VARCHAR, WCHAR and
// VARWCHAR columns and AUTOINC's number; the type text holds AUTOINC's indication ("$1"
// when none was given), the linked table of LINK and RELATION, ENUM's value names joined by
// ","; the column accepts NULL unless NOT NULL was given (AUTOINC: its indication is unique
// with UNIQUE). DEFAULT and CHECK texts are written in the engine's expression language up
// to level 4 and as SQL at level 5, where a stored text without a leading "@" is read as
// SQL.
//
// A table with Relation columns needs a RecordId column (error 64) and gets the relation
// table of each Relation column that does not exist yet: "T.rel" for the target T, holding
// the owner's and the target's RecordIds ("Owner", "Target") with an index over both.
//
// Results: 0, or -14 ("Could not create table") with the cause recorded as the session's
// last error.
//
// Callers: the statement's command, on the session's thread.
#pragma once

#include "db/engine/local_session.h"
#include "db/engine/table.h"
#include "db/sql/tree/definition_command.h"

namespace db::sql {

inline constexpr int kCreateTableFailed = -14;

// The table definition the command asks for; raises EngineError for a DEFAULT or CHECK the
// engine's language cannot say.
engine::TableDefinition TableDefinitionOf(const SqlCreateTableCommand& command);

int ExecuteCreateTable(engine::LocalSession& session, const SqlCreateTableCommand& command);

}  // namespace db::sql
