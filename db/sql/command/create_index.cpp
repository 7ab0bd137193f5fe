/*
 * Turns the command's sort items into a key description text and asks the stored table to build
 * the index; an EngineError is recorded on the session and its result is returned.
 */
#include "db/sql/command/create_index.h"

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/sql/command/stored_table_target.h"

namespace db::sql {

std::u16string IndexSpecificationText(const SqlCreateIndexCommand& command) {
  std::u16string text;
  for (const SortSpecification& item : command.columns) {
    if (!text.empty()) text += u", ";
    // For example, "a" ascending and "b" descending give "$a, -$b".
    if (!item.ascending) text += u'-';
    text += u'$';
    text += item.column;
  }
  return text;
}

int ExecuteCreateIndex(engine::LocalSession& session, const SqlCreateIndexCommand& command) {
  const StoredTableTarget target(session, command.table);
  if (target.relation() <= 0) return kDefinitionTargetMissing;
  try {
    target.table().CreateIndex(IndexRequest{
        Utf16ToAnsi(command.index), Utf16ToAnsi(IndexSpecificationText(command)), command.unique});
  } catch (const EngineError& error) {
    return session.Fail(error);
  }
  return 0;
}

}  // namespace db::sql
