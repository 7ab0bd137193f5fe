/*
 * Holds the steps every command shares and the factory that picks the concrete command for a
 * parsed tree. OpenTables gathers the distinct stored-table names of the tree through a visitor
 * and opens each one in the environment. Execute wraps a subclass's Run, turns exceptions into a
 * recorded error and a negative result, and keeps a positive result as the affected row count.
 * MakeCommand tests the tree's type in order: query, INSERT, UPDATE, DELETE, else a definition
 * command.
 */
#include "db/sql/statement/command.h"

#include <string>
#include <utility>
#include <vector>

#include "db/collation.h"
#include "db/engine_error.h"
#include "db/sql/statement/command_kinds.h"
#include "db/sql/tree/tree.h"

namespace db::sql {
namespace {

// The stored tables a command names: its target, FROM entries and TABLE names.
class NamedTables : public SyntaxNodeVisitor {
 public:
  // Only a reference that is not a join names a table itself.
  void Visit(TableReference& node) override {
    if (!node.joined) Add(node.table);
  }
  void Visit(TableSimplePrimitive& node) override {
    // A primitive that holds a subquery names no stored table.
    if (!node.query) Add(node.name);
  }

  void Add(const std::u16string& name) {
    // Empty names are skipped, and a name equal under CompareWide to one already kept is dropped,
    // so each table is opened once.
    if (name.empty()) return;
    for (const std::u16string& known : names)
      if (CompareWide(known, name) == 0) return;
    names.push_back(name);
  }

  std::vector<std::u16string> names;
};

}  // namespace

Command::Command(CommandKind kind, std::unique_ptr<SqlCommand> tree, engine::LocalSession& session)
    : kind_(kind), tree_(std::move(tree)), session_(session) {}

Command::~Command() = default;

void Command::OpenTables(QueryEnvironment& environment) {
  NamedTables tables;
  // The command's own target is a name on the tree rather than a visited node, so it is added
  // directly.
  tables.Add(tree_->table);
  tree_->Walk(tables);
  for (const std::u16string& name : tables.names) environment.OpenTable(name);
}

int Command::Execute() {
  affected_rows_ = 0;
  int result = 0;
  try {
    result = Run();
  } catch (const EngineError& error) {
    result = session_.Fail(error);
  } catch (const std::exception& error) {
    session_.services().last_error().RecordException(error);
    result = kResultException;
  }
  // Only positive results count as affected rows; 0 and failures leave the count reset to 0.
  if (result > 0) affected_rows_ = result;
  return result;
}

std::unique_ptr<Command> MakeCommand(std::unique_ptr<SqlCommand> tree,
                                     engine::LocalSession& session) {
  SqlCommand& node = *tree;
  if (dynamic_cast<SqlQuery*>(&node) != nullptr) {
    // The cast has already succeeded, so releasing the tree and re-wrapping it as a SqlQuery keeps
    // ownership whole.
    return MakeQueryCommand(std::unique_ptr<SqlQuery>(static_cast<SqlQuery*>(tree.release())),
                            session);
  }
  if (dynamic_cast<SqlInsertCommand*>(&node) != nullptr)
    return MakeDataCommand(CommandKind::kInsert, std::move(tree), session);
  if (dynamic_cast<SqlUpdateCommand*>(&node) != nullptr)
    return MakeDataCommand(CommandKind::kUpdate, std::move(tree), session);
  if (dynamic_cast<SqlDeleteCommand*>(&node) != nullptr)
    return MakeDataCommand(CommandKind::kDelete, std::move(tree), session);
  // Any other tree goes to the definition commands, which answer nullptr when none matches.
  return MakeDefinitionCommand(std::move(tree), session);
}

}  // namespace db::sql
