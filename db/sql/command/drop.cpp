/*
 * Executes DROP TABLE and DROP INDEX or FULLTEXTINDEX. ExecuteDrop resolves the table through a
 * StoredTableTarget, which may open it for the command's run, and returns kDefinitionTargetMissing
 * when that fails. Otherwise it takes the table or the index path by the command's kind.
 */
#include "db/sql/command/drop.h"

#include <string>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/sql/command/create_index.h"
#include "db/sql/command/stored_table_target.h"

namespace db::sql {
namespace {

int DropTable(engine::LocalSession& session, StoredTableTarget& target) {
  const std::string name = target.name();
  // Forgotten before the delete so that the target's destructor will not close a relation the
  // delete has removed.
  target.Forget();
  const int result = session.DeleteTable(name);
  // Positive results from the session count as success and become 0.
  return result < 0 ? result : 0;
}

int DropIndex(engine::LocalSession& session, const SqlDropCommand& command,
              const StoredTableTarget& target) {
  const std::string index = Utf16ToAnsi(command.index);
  if (command.kind == DropKind::kFulltextIndex || target.table().IndexNumber(index) < 0) {
    session.Fail(EngineError(kErrIndexNotFound, AnsiToUtf8(index)));
    return kDropIndexNotFound;
  }
  try {
    target.table().DropIndex(index);
  } catch (const EngineError& error) {
    session.Fail(error);
    return kDropFailed;
  }
  return 0;
}

}  // namespace

int ExecuteDrop(engine::LocalSession& session, const SqlDropCommand& command) {
  StoredTableTarget target(session, command.table);
  if (target.relation() <= 0) return kDefinitionTargetMissing;
  if (command.kind == DropKind::kTable) return DropTable(session, target);
  return DropIndex(session, command, target);
}

}  // namespace db::sql
