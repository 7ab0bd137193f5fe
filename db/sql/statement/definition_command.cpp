// The table-definition commands as commands of a statement: nothing to prepare, the
// command's function runs when the statement executes.
#include <memory>
#include <string>
#include <utility>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/sql/command/alter_table.h"
#include "db/sql/command/create_index.h"
#include "db/sql/command/create_table.h"
#include "db/sql/command/drop.h"
#include "db/sql/statement/command_kinds.h"
#include "db/sql/statement/table_uses.h"

namespace db::sql {
namespace {

// DROP and ALTER TABLE close or replace the table object; the queries of prepared
// statements read it, so a table in use is refused with 175.
template <typename Tree, int (*kExecute)(engine::LocalSession&, const Tree&)>
int UnlessInUse(engine::LocalSession& session, const Tree& command) {
  const std::string name = Utf16ToAnsi(command.table);
  const int relation = session.FindTable(name);
  if (relation > 0 && TableInUse(session, relation)) {
    return session.Fail(EngineError(kErrTableStillInUse, AnsiToUtf8(name)));
  }
  return kExecute(session, command);
}

// The engine keeps no full-text indexes.
int ExecuteCreateFulltextIndex(engine::LocalSession& session,
                               const SqlCreateFulltextIndexCommand& command) {
  return session.Fail(EngineError(kErrNotSupportedAtLevel, Utf16ToUtf8(command.index)));
}

template <typename Tree, int (*kExecute)(engine::LocalSession&, const Tree&)>
class DefinitionCommand final : public Command {
 public:
  DefinitionCommand(std::unique_ptr<SqlCommand> tree, engine::LocalSession& session)
      : Command(CommandKind::kDefinition, std::move(tree), session) {}

  // The command opens its table itself when it runs: a table CREATE makes does not exist
  // before, one DROP deletes must not stay open.
  void OpenTables(QueryEnvironment&) override {}
  void Bind(QueryEnvironment&) override { set_prepared(true); }
  void CollectTables(StatementTables& tables) const override {
    tables.definition.insert(tree().table);
  }
  void Release() override { set_prepared(false); }

 private:
  int Run() override { return kExecute(session(), static_cast<const Tree&>(tree())); }
};

template <typename Tree, int (*kExecute)(engine::LocalSession&, const Tree&)>
std::unique_ptr<Command> MakeIf(std::unique_ptr<SqlCommand>& tree, engine::LocalSession& session) {
  if (dynamic_cast<Tree*>(tree.get()) == nullptr) return nullptr;
  return std::make_unique<DefinitionCommand<Tree, kExecute>>(std::move(tree), session);
}

}  // namespace

std::unique_ptr<Command> MakeDefinitionCommand(std::unique_ptr<SqlCommand> tree,
                                               engine::LocalSession& session) {
  std::unique_ptr<Command> command;
  if (!command) command = MakeIf<SqlCreateTableCommand, ExecuteCreateTable>(tree, session);
  if (!command) command = MakeIf<SqlCreateIndexCommand, ExecuteCreateIndex>(tree, session);
  if (!command)
    command = MakeIf<SqlCreateFulltextIndexCommand, ExecuteCreateFulltextIndex>(tree, session);
  if (!command)
    command = MakeIf<SqlAlterTableCommand, UnlessInUse<SqlAlterTableCommand, ExecuteAlterTable>>(
        tree, session);
  if (!command)
    command = MakeIf<SqlDropCommand, UnlessInUse<SqlDropCommand, ExecuteDrop>>(tree, session);
  return command;
}

}  // namespace db::sql
