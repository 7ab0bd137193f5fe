#include "db/sql/statement/statement.h"

#include <algorithm>
#include <bitset>
#include <cassert>
#include <exception>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "db/code_pages.h"
#include "db/sql/functions/core_function_catalog.h"
#include "db/sql/parser/parser.h"
#include "db/sql/statement/command.h"
#include "db/sql/statement/table_uses.h"

namespace db::sql {
namespace {

// Records an exception as the session's last error: an EngineError as itself, anything
// else as error 123 with its text. Answers the negated error number.
int RecordFailure(engine::LocalSession& session, const std::exception& failure) {
  LastError& record = session.services().last_error();
  record.RecordException(failure);
  return -record.number();
}

// Errors of the command's own shape, not of the names or values it refers to.
bool IsCommandError(const EngineError& error) { return error.number() == kErrColumnCountMismatch; }

bool AnyRecordLocked(const engine::LocalSession& session) {
  for (int relation = engine::kFirstRelation; relation <= engine::kLastRelation; ++relation) {
    const engine::Table* table = session.TableAt(relation);
    if (table != nullptr && table->locked_record() != 0) return true;
  }
  return false;
}

// The tables locked for one execution, released in reverse order when it goes.
class ExecutionLocks {
 public:
  explicit ExecutionLocks(engine::LocalSession& session) : session_(session) {}
  ~ExecutionLocks() { Release(); }
  ExecutionLocks(const ExecutionLocks&) = delete;
  ExecutionLocks& operator=(const ExecutionLocks&) = delete;

  // Locks relation; raises the table's error (104 when another session holds it after the
  // lock file's wait).
  void Lock(int relation, bool write) {
    engine::Table* table = session_.TableAt(relation);
    if (table == nullptr) return;
    table->Lock(write);
    held_.emplace_back(table, write);
  }

  // Answers false when an unlock failed (its error recorded); the others are unlocked still.
  bool Release() {
    bool released = true;
    while (!held_.empty()) {
      auto [table, write] = held_.back();
      held_.pop_back();
      try {
        table->Unlock(write);
      } catch (const std::exception& error) {
        RecordFailure(session_, error);
        released = false;
      }
    }
    return released;
  }

 private:
  engine::LocalSession& session_;
  std::vector<std::pair<engine::Table*, bool>> held_;
};

}  // namespace

Statement::Statement(engine::LocalSession& session) : session_(session) {}

Statement::~Statement() { Release(); }

int Statement::SetText(std::u16string_view text) {
  Release();
  commands_.clear();
  has_text_ = false;
  state_ = StatementState::kEmpty;
  try {
    ParserOptions options;
    options.functions = &CoreFunctionCatalog();
    std::vector<std::unique_ptr<SqlCommand>> trees = Parser(options).ParseStatementList(text);
    std::vector<std::unique_ptr<Command>> commands;
    for (std::unique_ptr<SqlCommand>& tree : trees) {
      std::unique_ptr<Command> command = MakeCommand(std::move(tree), session_);
      if (command == nullptr) ThrowEngineError(kErrUnknown, "SQL command");
      commands.push_back(std::move(command));
    }
    commands_ = std::move(commands);
  } catch (const ParserError& error) {
    error_row_ = error.row();
    error_column_ = error.column();
    error.Record(session_.services().last_error(), true);
    return kStatementSyntaxError;
  } catch (const std::exception& error) {
    RecordFailure(session_, error);
    return kStatementException;
  }
  has_text_ = true;
  state_ = StatementState::kParsed;
  CheckInvariants();
  return 0;
}

int Statement::DeclareParameter(std::u16string_view name, int type_code) {
  try {
    parameters_.Declare(name, type_code);
  } catch (const EngineError& error) {
    session_.Fail(error);
    return kStatementDuplicateParameter;
  } catch (const std::exception& error) {
    RecordFailure(session_, error);
    return kStatementException;
  }
  return 0;
}

int Statement::SetParameter(std::u16string_view name, std::u16string_view text, int length) {
  try {
    const SqlParameter* parameter = parameters_.Find(name);
    if (parameter == nullptr) ThrowEngineError(kErrUnknownIdentifier, "Name");
    const bool blob = parameter->type == ColumnType::kBlob;
    if (length == -1 || (blob && length <= 0)) {
      parameters_.SetValue(name, Value());
    } else if (blob) {
      const std::size_t size = std::min(static_cast<std::size_t>(length), text.size());
      parameters_.SetValue(name, Value::String(std::u16string(text.substr(0, size))));
    } else {
      parameters_.SetText(name, text);
    }
  } catch (const std::exception& error) {
    RecordFailure(session_, error);
    return kStatementParameterRefused;
  }
  return 0;
}

void Statement::ClearParameters() { parameters_.ClearValues(); }

int Statement::Prepare() {
  try {
    return PrepareCommands();
  } catch (const std::exception& error) {
    Release();
    RecordFailure(session_, error);
    return kStatementException;
  }
}

int Statement::PrepareCommands() {
  Release();
  const std::bitset<256> open_before = session_.used_relations();
  int result = 0;
  try {
    environment_ = std::make_unique<QueryEnvironment>(session_, &parameters_);
    // Tables first, so that a table that cannot be opened reports its own error.
    for (const std::unique_ptr<Command>& command : commands_) command->OpenTables(*environment_);
  } catch (const EngineError& error) {
    result = RecordFailure(session_, error);
    if (result == 0) result = kStatementException;
  } catch (const std::exception& error) {
    RecordFailure(session_, error);
    result = kStatementException;
  }
  if (result == 0) {
    try {
      for (const std::unique_ptr<Command>& command : commands_) command->Bind(*environment_);
    } catch (const EngineError& error) {
      RecordFailure(session_, error);
      result = IsCommandError(error) ? kStatementCommandError : kStatementBindFailed;
    } catch (const std::exception& error) {
      RecordFailure(session_, error);
      result = kStatementException;
    }
  }
  // The stored tables this preparation opened.
  std::set<int> opened;
  const std::bitset<256> open_after = session_.used_relations();
  for (int relation = engine::kFirstRelation; relation <= engine::kLastRelation; ++relation) {
    if (open_after.test(static_cast<std::size_t>(relation)) &&
        !open_before.test(static_cast<std::size_t>(relation)) &&
        session_.TableAt(relation) != nullptr) {
      opened.insert(relation);
    }
  }
  if (result < 0) {
    Release();
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) session_.CloseTable(*it);
    return result;
  }
  StatementTables tables;
  for (const std::unique_ptr<Command>& command : commands_) command->CollectTables(tables);
  tables.read.insert(tables.write.begin(), tables.write.end());
  held_tables_ = AcquireTableUses(session_, opened, tables.read);
  state_ = StatementState::kPrepared;
  CheckInvariants();
  return 0;
}

int Statement::Execute() {
  if (!prepared()) return kStatementNotPrepared;
  try {
    return ExecuteLocked();
  } catch (const std::exception& error) {
    RecordFailure(session_, error);
    return kStatementException;
  }
}

int Statement::ExecuteLocked() {
  StatementTables tables;
  bool undoable = false;
  for (const std::unique_ptr<Command>& command : commands_) {
    command->CollectTables(tables);
    undoable = undoable || command->needs_savepoint();
  }
  for (const std::u16string& name : tables.definition) {
    const int relation = session_.FindTable(Utf16ToAnsi(name));
    tables.write.erase(relation);
    tables.read.erase(relation);
  }
  // Changes of several records are undone through savepoints, which need a transaction:
  // the caller's, else one of the execution's own. It starts before the locks are taken
  // and ends after they are released (commit refuses while write locks are held).
  bool own_transaction = false;
  if (undoable && session_.in_transaction()) {
    // A table opened after the caller's transaction started joins it, so that the
    // savepoints (and the caller's commit or rollback) cover its changes too.
    for (int relation : tables.write) {
      engine::Table* table = session_.TableAt(relation);
      if (table != nullptr && !table->in_transaction()) table->StartTransaction();
    }
  } else if (undoable) {
    // A record a cursor of the caller's edits would make the commit refuse (170); the
    // statement then runs without being able to take a command back.
    undoable = !AnyRecordLocked(session_);
    own_transaction = undoable;
    if (own_transaction && session_.StartTransaction() < 0) return kStatementCommandFailed;
  }
  int result = 0;
  {
    ExecutionLocks locks(session_);
    try {
      for (int relation : tables.write) locks.Lock(relation, true);
      for (int relation : tables.read)
        if (tables.write.count(relation) == 0) locks.Lock(relation, false);
    } catch (const std::exception& error) {
      RecordFailure(session_, error);
      result = kStatementLockRefused;
    }
    if (result == 0) result = RunCommands(undoable);
    // The last write lock writes the changes out; when that fails they are not safe.
    if (!locks.Release() && result >= 0) result = kStatementCommandFailed;
  }
  if (own_transaction && session_.Commit() < 0) {
    session_.Rollback();
    result = kStatementCommandFailed;
  }
  return result;
}

int Statement::RunCommands(bool undoable) {
  int rows = 0;
  for (const std::unique_ptr<Command>& command : commands_) {
    std::optional<engine::Savepoint> savepoint;
    try {
      if (undoable && command->needs_savepoint()) savepoint = session_.MarkSavepoint();
    } catch (const std::exception& error) {
      RecordFailure(session_, error);
      return kStatementCommandFailed;
    }
    const int result = command->Execute();
    if (result < 0) {
      // The command's own error stays the last error; a failed rollback records its own.
      if (savepoint) session_.RollbackToSavepoint(*savepoint);
      return kStatementCommandFailed;
    }
    rows += result;
  }
  return rows;
}

void Statement::Unprepare() {
  Release();
  CheckInvariants();
}

void Statement::Release() {
  for (auto it = commands_.rbegin(); it != commands_.rend(); ++it) (*it)->Release();
  ReleaseTableUses(session_, held_tables_);
  held_tables_.clear();
  environment_.reset();
  state_ = has_text_ ? StatementState::kParsed : StatementState::kEmpty;
}

Command* Statement::last_query_command() const {
  for (auto it = commands_.rbegin(); it != commands_.rend(); ++it) {
    if ((*it)->kind() == CommandKind::kQuery) return it->get();
  }
  return nullptr;
}

QueryResult* Statement::last_query_result() const {
  const Command* command = last_query_command();
  if (command == nullptr || command->query() == nullptr) return nullptr;
  return &command->query()->result();
}

void Statement::CheckInvariants() const {
#ifndef NDEBUG
  for (const std::unique_ptr<Command>& command : commands_) {
    assert(command->prepared() == prepared());
  }
  assert(!prepared() || environment_ != nullptr);
#endif
}

}  // namespace db::sql
