// INSERT, UPDATE and DELETE as commands of a statement, around the prepared WriteCommand.
#include <memory>
#include <utility>

#include "db/sql/command/write_command.h"
#include "db/sql/statement/command_kinds.h"

namespace db::sql {
namespace {

// Bind builds a WriteCommand from the tree, and the other steps read it, so they need a bound
// command.
class DataCommand final : public Command {
 public:
  DataCommand(CommandKind kind, std::unique_ptr<SqlCommand> tree, engine::LocalSession& session)
      : Command(kind, std::move(tree), session) {}

  void Bind(QueryEnvironment& environment) override {
    write_ = PrepareWriteCommand(tree(), environment);
    set_prepared(true);
  }
  void CollectTables(StatementTables& tables) const override {
    // The target goes into the write set; the relations the write reads go into the read set.
    tables.write.insert(write_->target_relation());
    write_->CollectRelations(tables.read);
  }
  // A write that may change more than one record asks the statement for a savepoint, so a failure
  // can be undone as a whole.
  bool needs_savepoint() const override { return !write_->single_record(); }
  void Release() override {
    // Dropping the WriteCommand returns the command to parsed, so Bind must run again before
    // Execute.
    write_.reset();
    set_prepared(false);
  }

 private:
  // The WriteCommand's result, an affected row count or a negative code, goes straight to
  // Command::Execute.
  int Run() override { return write_->Execute(); }

  std::unique_ptr<WriteCommand> write_;
};

}  // namespace

std::unique_ptr<Command> MakeDataCommand(CommandKind kind, std::unique_ptr<SqlCommand> tree,
                                         engine::LocalSession& session) {
  return std::make_unique<DataCommand>(kind, std::move(tree), session);
}

}  // namespace db::sql
