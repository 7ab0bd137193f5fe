// The query command: a SELECT, set operation or TABLE name prepared into a Query whose result
// the statement's caller reads.
#include <memory>
#include <utility>

#include "db/sql/statement/command_kinds.h"

namespace db::sql {
namespace {

class QueryCommand final : public Command {
 public:
  QueryCommand(std::unique_ptr<SqlQuery> tree, engine::LocalSession& session)
      : Command(CommandKind::kQuery, std::move(tree), session) {}

  Query* query() const override { return query_.get(); }

  void Bind(QueryEnvironment& environment) override {
    query_ = PrepareQuery(*static_cast<SqlQuery&>(tree()).expression, environment);
    set_prepared(true);
  }
  void CollectTables(StatementTables& tables) const override {
    query_->CollectRelations(tables.read);
  }
  void Release() override {
    query_.reset();
    set_prepared(false);
  }

 private:
  int Run() override {
    query_->Execute();
    return 0;
  }

  std::unique_ptr<Query> query_;
};

}  // namespace

std::unique_ptr<Command> MakeQueryCommand(std::unique_ptr<SqlQuery> tree,
                                          engine::LocalSession& session) {
  return std::make_unique<QueryCommand>(std::move(tree), session);
}

}  // namespace db::sql
