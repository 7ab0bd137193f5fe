// The executable command kinds behind MakeCommand (command.h), one file each.
//
// Thread safety: the statement's thread.
#pragma once

#include <memory>

#include "db/sql/statement/command.h"
#include "db/sql/tree/definition_command.h"

namespace db::sql {

std::unique_ptr<Command> MakeQueryCommand(std::unique_ptr<SqlQuery> tree,
                                          engine::LocalSession& session);
// INSERT, UPDATE and DELETE.
std::unique_ptr<Command> MakeDataCommand(CommandKind kind, std::unique_ptr<SqlCommand> tree,
                                         engine::LocalSession& session);
// CREATE TABLE, CREATE INDEX, CREATE FULLTEXTINDEX, ALTER TABLE and DROP; nullptr for any
// other tree.
std::unique_ptr<Command> MakeDefinitionCommand(std::unique_ptr<SqlCommand> tree,
                                               engine::LocalSession& session);

}  // namespace db::sql
