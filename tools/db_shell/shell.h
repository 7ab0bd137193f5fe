// The database shell's work on an open session: it takes input lines, cuts them into SQL
// statements (db/components/statement_splitter.h) and dot commands, runs each and writes what it
// gives.
//
//   Shell shell(session, options, stdout, stderr);
//   shell.AddLine("SELECT * FROM kunden;");   // runs when the statement's ";" is read
//   shell.Finish();                           // a last statement without ";" runs here
//   return shell.failed() ? 1 : 0;
//
// Output: a query writes a header line with the column names and one line per row, the
// columns aligned (cells in value_text.h's CellText form), or with json one JSON array per
// row; any other statement writes its affected row count. A failing statement or command
// writes the engine's message to the error stream (a syntax error with its row and column
// in the whole input), marks the shell failed, and the input goes on.
//
// Dot commands, accepted where no statement is pending: .tables, .schema [TABLE],
// .check TABLE, .dump [TABLE], .help (kHelp lists them).
//
// Thread safety: the session's thread.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "db/components/statement_splitter.h"
#include "db/engine/local_session.h"

namespace tools::db_shell {

inline constexpr char kHelp[] =
    ".tables          list the tables\n"
    ".schema [TABLE]  CREATE statements of every table, or of TABLE\n"
    ".check TABLE     check TABLE's indexes and memo and blob files (\"ok\" when sound)\n"
    ".dump [TABLE]    CREATE and INSERT statements that rebuild every table, or TABLE\n"
    ".help            this list\n"
    "Statements end with \";\" and may span lines.\n";

struct ShellOptions {
  bool json = false;
  std::u16string password;  // for the tables the shell opens; never written anywhere
};

class Shell {
 public:
  Shell(db::engine::LocalSession& session, ShellOptions options, std::FILE* out, std::FILE* err);

  // One input line, without its line end.
  void AddLine(std::string_view line);
  // The end of the input: runs a statement that lacks its ";".
  void Finish();
  // Whether a statement waits for more lines.
  bool HasPartial() const { return splitter_.HasPartial(); }
  // Whether any statement or command failed.
  bool failed() const { return failed_; }

 private:
  void RunStatement(const db::components::SplitStatement& statement);
  void RunDotCommand(std::string_view line);
  void PrintTables();
  void PrintSchema(const std::string& table);
  void PrintCheck(const std::string& table);
  void PrintDump(const std::string& table);
  // The tables a .schema or .dump covers: the one named (when it exists) or all.
  std::vector<std::string> ScriptTables(const std::string& table);
  // Whether the CREATE TABLE of another of tables makes the relation table name.
  bool MadeByAnother(const std::string& name, const std::vector<std::string>& tables);
  void Fail(const std::string& message);
  void FailWithLastError(const std::string& context);

  db::engine::LocalSession& session_;
  const ShellOptions options_;
  std::FILE* const out_;
  std::FILE* const err_;
  db::components::StatementSplitter splitter_;
  bool failed_ = false;
};

}  // namespace tools::db_shell
