// The statement: SQL text of one or more commands separated by ";", its named parameters,
// and the executable commands (command.h) its text became. The call interface's statement
// handle and the database shell drive it:
//
//   Statement statement(session);
//   statement.SetText(u"UPDATE t SET n = :n WHERE id = :id; SELECT * FROM t");
//   statement.Prepare();                       // binds, opens the tables, plans
//   statement.SetParameter(u"n", u"5", 1); ...
//   int rows = statement.Execute();            // again for every execution
//   statement.last_query_result()->ReadRow(1);
//
// Results: every operation answers 0 (Execute: the summed affected rows, queries counting
// 0) or a negative code below; the cause is recorded as the session's last error
// (LocalSession::Fail). No exception leaves a public operation.
//   SetText          -59 syntax error (error_row()/error_column() say where)
//   DeclareParameter -71 the name is declared already ("Duplicate identifier")
//   SetParameter     -43 unknown name (error 50 "Name") or text that does not convert
//                    (error 44: the text in double quotes, "->", the type name)
//   Prepare          the negated engine error when a named table cannot be opened; -100
//                    an engine error while binding, building results or planning (one
//                    step of the query machinery), -64 an SQL command error (columns that
//                    do not fit, error 57), -102 any other exception; the statement is
//                    left unprepared
//   Execute          -46 not prepared, -47 a table lock refused (nothing ran), -60 a
//                    command failed
//
// Execution locks the tables the commands write for writing, then those they read for
// reading (tables of table-definition commands left out); the locks are held only while
// the statement executes. Table::Lock waits itself (polling the lock file for up to 20 s)
// before it refuses, so two sessions running statements on one table take turns instead
// of seeing -47.
//
// Every data-changing command is all or nothing: a command that fails leaves none of its
// own changes, while the commands before it keep theirs. Inside a transaction of the
// caller's the statement marks a savepoint before each such command and rolls back to it
// when the command fails; without one the execution runs in a transaction of its own
// (started before the locks are taken, committed after they are released), with the same
// savepoints. A command that changes at most one record (INSERT VALUES) is all or nothing
// by itself: a statement of only such commands and queries runs without transaction. A
// table the statement writes that was opened after the caller's transaction started joins
// that transaction. While a cursor of the session edits a record (a record lock, which
// makes a commit refuse) a statement outside the caller's transaction runs without one and
// cannot take a failing command back.
//
// Every command is prepared before the first one runs: a command cannot name a table that a
// CREATE TABLE earlier in the same text makes. DROP and ALTER TABLE refuse a table that a
// prepared statement of the session uses (error 175, -60).
//
// Results of queries: each query command keeps its result relation until the statement is
// unprepared or prepared again. The call interface's result relation is the result of the
// last query in the command list (last_query_result()); the results of the other queries
// are reached through the command list (command(i).query()).
//
// Lifecycle (StatementState):
//   kEmpty    -> kParsed    SetText succeeded
//   kEmpty,
//   kParsed   -> kPrepared  Prepare succeeded (without text: no commands)
//   kPrepared -> kParsed    Unprepare, a failed Prepare, SetText (then with the new text);
//                           kEmpty instead when no text was set
//   any       -> kEmpty     SetText failed (the command list is cleared)
// Execute runs only in kPrepared; the tables the commands use stay open from Prepare to
// Unprepare, so repeated executions do not open them again. Prepared statements of one
// session share the tables they opened: a table stays open until the last of them is
// unprepared (table_uses.h).
//
// Invariants:
//  1. prepared() exactly when state() is kPrepared; then every command is prepared.
//  2. command_count() is the number of commands the last successful SetText parsed.
//
// Thread safety: one thread at a time, the session's.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/local_session.h"
#include "db/engine_error.h"
#include "db/sql/binder/parameter_list.h"
#include "db/sql/plan/query.h"
#include "db/sql/result/query_result.h"

namespace db::sql {

inline constexpr int kStatementSyntaxError = kResultSqlSyntaxError;  // -59
inline constexpr int kStatementDuplicateParameter = -71;
inline constexpr int kStatementParameterRefused = kResultInvalidIdentifier;  // -43
inline constexpr int kStatementNotPrepared = kResultSqlCommandError;         // -46
inline constexpr int kStatementLockRefused = kResultTableLocked;             // -47
inline constexpr int kStatementCommandFailed = kResultCannotExecuteSql;      // -60
inline constexpr int kStatementCommandError = kResultCannotPrepareSql;       // -64
inline constexpr int kStatementBindFailed = kResultEngineError;              // -100
inline constexpr int kStatementException = kResultException;                 // -102

enum class StatementState : std::uint8_t { kEmpty, kParsed, kPrepared };

// What a command of the list does.
enum class CommandKind : std::uint8_t { kQuery, kInsert, kUpdate, kDelete, kDefinition };

class Command;

class Statement {
 public:
  explicit Statement(engine::LocalSession& session);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parses text as a statement list; the old commands go and the statement is unprepared.
  int SetText(std::u16string_view text);
  // Where the last syntax error of SetText was (1-based; 0 before any).
  int error_row() const { return error_row_; }
  int error_column() const { return error_column_; }

  // type_code below 1: untyped.
  int DeclareParameter(std::u16string_view name, int type_code);
  // length -1 sets NULL. A Blob parameter takes the first length characters of text, each
  // one byte (0-255), and a length of 0 or less sets NULL; other parameters read the whole
  // text.
  int SetParameter(std::u16string_view name, std::u16string_view text, int length);
  void ClearParameters();
  ParameterList& parameters() { return parameters_; }

  int Prepare();
  int Execute();
  void Unprepare();
  bool prepared() const { return state_ == StatementState::kPrepared; }
  StatementState state() const { return state_; }

  // ---- Commands and results
  std::size_t command_count() const { return commands_.size(); }
  Command& command(std::size_t index) const { return *commands_[index]; }
  // The result of the last query in the command list; nullptr when there is none or the
  // statement is not prepared. Valid until the statement is unprepared.
  QueryResult* last_query_result() const;
  // That query's command, nullptr when there is none.
  Command* last_query_command() const;

 private:
  // Releases every command's prepared state and closes the tables Prepare opened.
  void Release();
  int PrepareCommands();
  int ExecuteLocked();
  int RunCommands(bool undoable);
  void CheckInvariants() const;

  engine::LocalSession& session_;
  ParameterList parameters_;
  std::vector<std::unique_ptr<Command>> commands_;
  // The prepared state: the environment the commands were prepared in, and the tables the
  // statement holds open (table_uses.h).
  std::unique_ptr<QueryEnvironment> environment_;
  std::set<int> held_tables_;
  StatementState state_ = StatementState::kEmpty;
  bool has_text_ = false;  // the last SetText succeeded
  int error_row_ = 0;
  int error_column_ = 0;
};

}  // namespace db::sql
