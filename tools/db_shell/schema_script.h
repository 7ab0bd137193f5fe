// The SQL scripts of the database shell's .schema and .dump: CREATE TABLE and CREATE INDEX
// statements that define a stored table again, and INSERT statements that put its records
// into the new table, written so that running them in an empty database of either kind
// rebuilds the table with the same values.
//
// What SQL cannot say is left out of the script, each with a note for the user: a DEFAULT
// or CHECK kept in the engine's own expression language that is no plain literal, computed
// columns, range constraints, expression indexes, index parts shorter than their column,
// a table's password and encryption (the script never holds the password), the Char type of
// one character (written as VARCHAR(1)), and Blob values (the dialect has no literal for
// bytes: they are written as NULL). An AutoInc column starts one above the highest value its
// table holds: the counter of the table is not carried over.
//
// Callers: the shell, on the session's thread. The tables are read through the session:
// each is opened (and closed again when it was not open), read-locked while its records are
// read, and its data file header is read for its candidate keys.
//
// Errors: db::EngineError from opening or reading a table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "db/engine/local_session.h"

namespace tools::db_shell {

// The relation tables ("<target>.rel") the CREATE TABLE of table makes for its Relation
// columns.
std::vector<std::string> RelationTablesMadeBy(db::engine::LocalSession& session,
                                              const std::string& table,
                                              const std::u16string& password);

// The names of a script's tables in an order that creates every parent of a foreign key
// before its children where the keys allow it, and a relation table after the tables that
// make it; names as the session lists them.
std::vector<std::string> TablesInCreateOrder(db::engine::LocalSession& session,
                                             const std::vector<std::string>& tables,
                                             const std::u16string& password);

// "CREATE TABLE …;" and one "CREATE [UNIQUE] INDEX …;" per user index, each on a line of
// its own (UTF-8). notes receives a line per thing left out.
std::string SchemaScript(db::engine::LocalSession& session, const std::string& table,
                         const std::u16string& password, std::vector<std::string>& notes);

// Writes one "INSERT INTO … VALUES (…);" line per record, in record order.
void WriteInsertScript(db::engine::LocalSession& session, const std::string& table,
                       const std::u16string& password, std::FILE* out,
                       std::vector<std::string>& notes);

}  // namespace tools::db_shell
