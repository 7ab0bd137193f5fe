/*
 * Runs a database shell over a session. Each input line either runs a dot command at once or goes
 * to a statement splitter, and each complete statement is set, prepared and executed in turn.
 * Query results print as aligned columns or as one JSON array per row, with Enum ordinals shown by
 * name; other statements print their integer result. Errors go through Fail, which flushes normal
 * output first, writes to the error stream and sets failed_. The .schema and .dump commands
 * collect tables through ScriptTables and emit the scripts built in schema_script.
 */
#include "tools/db_shell/shell.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "db/code_pages.h"
#include "db/engine/table.h"
#include "db/engine_error.h"
#include "db/sql/result/query_result.h"
#include "db/sql/statement/statement.h"
#include "db/text_forms.h"
#include "platform/file.h"
#include "tools/db_shell/schema_script.h"
#include "tools/db_shell/value_text.h"

namespace tools::db_shell {
namespace {

// Spaces, tabs and carriage returns are stripped from both ends, and an all-blank line gives an
// empty view.
std::string_view Trim(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// The words of a dot command line.
std::vector<std::string> Words(std::string_view line) {
  // Words are split on spaces and tabs only, with no quoting, so a name holding a space becomes
  // two words and fails the usage check.
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t begin = line.find_first_not_of(" \t", at);
    if (begin == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", begin), line.size());
    words.emplace_back(line.substr(begin, end - begin));
    at = end;
  }
  return words;
}

bool IsSystemTable(const std::string& name) {
  return platform::FileNamesEqualIgnoringCase(name, db::engine::kSystemTablesName) ||
         platform::FileNamesEqualIgnoringCase(name, db::engine::kSystemColumnsName);
}

// An Enum's ordinal shows as its value name, the canonical text of an Enum value.
db::Value Shown(const db::Value& value, const db::sql::ResultColumn& column) {
  // Only an integer value in an Enum column that has type text is converted; every other value
  // passes through.
  if (column.type != db::ColumnType::kEnum || column.type_text.empty() ||
      value.kind() != db::ValueKind::kInteger) {
    return value;
  }
  return db::Value::String(db::AnsiToUtf16(db::EnumText(column.type_text, value.integer())));
}

void WriteTable(std::FILE* out, db::sql::QueryResult& result) {
  const std::vector<db::sql::ResultColumn>& columns = result.columns();
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> header;
  for (const db::sql::ResultColumn& column : columns)
    header.push_back(db::Utf16ToUtf8(column.name));
  lines.push_back(std::move(header));
  // Rows are numbered from 1. The header is already in lines, so it counts toward the column
  // widths.
  for (std::int64_t row = 1; row <= result.RowCount(); ++row) {
    const std::vector<db::Value> values = result.ReadRow(row);
    std::vector<std::string> cells;
    // A row whose value count differs from the column count is cut to the shorter of the two.
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i)
      cells.push_back(CellText(Shown(values[i], columns[i]), columns[i].type));
    lines.push_back(std::move(cells));
  }
  std::vector<std::size_t> widths(columns.size(), 0);
  // Widths come from DisplayWidth rather than byte size, and both padding and measuring use it.
  for (const auto& cells : lines)
    for (std::size_t i = 0; i < cells.size(); ++i)
      widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
  for (const auto& cells : lines) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += "  ";
      line += cells[i];
      // The last cell gets no padding, so lines have no trailing blanks. Example: with widths {5,
      // 3}, the cells {"ab", "x"} print as "ab" followed by three pad spaces, two separator spaces
      // and "x".
      if (i + 1 < cells.size()) line.append(widths[i] - DisplayWidth(cells[i]), ' ');
    }
    line += '\n';
    std::fputs(line.c_str(), out);
  }
}

void WriteJson(std::FILE* out, db::sql::QueryResult& result) {
  const std::vector<db::sql::ResultColumn>& columns = result.columns();
  for (std::int64_t row = 1; row <= result.RowCount(); ++row) {
    const std::vector<db::Value> values = result.ReadRow(row);
    std::string line = "[";
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
      if (i > 0) line += ",";
      line += JsonValue(Shown(values[i], columns[i]), columns[i].type);
    }
    line += "]\n";
    std::fputs(line.c_str(), out);
  }
}

}  // namespace

Shell::Shell(db::engine::LocalSession& session, ShellOptions options, std::FILE* out,
             std::FILE* err)
    : session_(session), options_(std::move(options)), out_(out), err_(err) {}

void Shell::AddLine(std::string_view line) {
  // A dot command is recognised only between statements; while a statement is partial, the line
  // goes to the splitter as text.
  if (!splitter_.HasPartial() && Trim(line).starts_with('.')) {
    splitter_.SkipLine();
    RunDotCommand(Trim(line));
    return;
  }
  splitter_.AddLine(line);
  for (const db::components::SplitStatement& statement : splitter_.TakeComplete())
    RunStatement(statement);
}

void Shell::Finish() {
  // Whatever the splitter still holds is run as statements before the output is flushed.
  for (const db::components::SplitStatement& statement : splitter_.TakeRest())
    RunStatement(statement);
  std::fflush(out_);
}

void Shell::Fail(const std::string& message) {
  failed_ = true;
  std::fflush(out_);
  std::fprintf(err_, "%s\n", message.c_str());
  std::fflush(err_);
}

void Shell::FailWithLastError(const std::string& context) {
  const db::LastError& error = session_.services().last_error();
  Fail(error.HasError() ? error.Message() : context);
}

void Shell::RunStatement(const db::components::SplitStatement& statement) {
  // A syntax error is recorded only into an empty record.
  session_.services().last_error().Clear();
  db::sql::Statement sql(session_);
  int result = sql.SetText(db::Utf8ToUtf16(statement.text));
  if (result == db::sql::kStatementSyntaxError) {
    int row = 0;
    int column = 0;
    // The parser's error position is mapped back to a row and column of the input.
    db::components::StatementSplitter::PositionIn(statement, sql.error_row(), sql.error_column(),
                                                  &row, &column);
    const db::LastError& error = session_.services().last_error();
    Fail("row " + std::to_string(row) + ", column " + std::to_string(column) + ": " +
         (error.HasError() ? error.Message() : std::string("syntax error")));
    return;
  }
  // Each step runs only while the previous one returned a non-negative code. The first negative
  // code is reported, preferring the last error's message over the code's own text.
  if (result >= 0) result = sql.Prepare();
  if (result >= 0) result = sql.Execute();
  if (result < 0) {
    FailWithLastError(std::string(db::ResultCodeText(result)));
    return;
  }
  db::sql::QueryResult* query = sql.last_query_result();
  if (query == nullptr) {
    std::fprintf(out_, "%d\n", result);
    return;
  }
  try {
    if (options_.json) {
      WriteJson(out_, *query);
    } else {
      WriteTable(out_, *query);
    }
  } catch (const db::EngineError& error) {
    Fail(error.Message());
  }
}

void Shell::RunDotCommand(std::string_view line) {
  const std::vector<std::string> words = Words(line);
  // The line starts with '.', so Words yields at least one word and front() is safe to take.
  const std::string& command = words.front();
  const std::string argument = words.size() > 1 ? words[1] : std::string();
  const bool needs_table = command == ".check";
  const bool takes_table = needs_table || command == ".schema" || command == ".dump";
  // Table commands allow two words and the others one, and .check also needs its argument.
  // Example: ".schema a b" has three words and fails with "usage: .schema [TABLE]".
  if (words.size() > (takes_table ? 2u : 1u) || (needs_table && argument.empty())) {
    Fail("usage: " + command + (needs_table ? " TABLE" : takes_table ? " [TABLE]" : ""));
    return;
  }
  try {
    if (command == ".tables") {
      PrintTables();
    } else if (command == ".schema") {
      PrintSchema(argument);
    } else if (command == ".check") {
      PrintCheck(argument);
    } else if (command == ".dump") {
      PrintDump(argument);
    } else if (command == ".help") {
      std::fputs(kHelp, out_);
    } else {
      Fail("unknown command " + command + " (.help lists the commands)");
    }
  } catch (const db::EngineError& error) {
    Fail(error.Message());
  } catch (const std::exception& error) {
    // Any other exception is reported under kErrException with its what() text.
    Fail(db::EngineErrorMessage(db::kErrException, error.what()));
  }
  std::fflush(out_);
}

void Shell::PrintTables() {
  std::vector<std::string> tables = session_.ListTables();
  std::sort(tables.begin(), tables.end());
  for (const std::string& table : tables) std::fprintf(out_, "%s\n", db::AnsiToUtf8(table).c_str());
}

std::vector<std::string> Shell::ScriptTables(const std::string& table) {
  if (!table.empty()) {
    // A named table is converted to ANSI and must exist; otherwise kErrTableNotFound is thrown
    // with the name as typed.
    const std::string name = db::Utf8ToAnsi(table);
    if (!session_.TableFileExists(name)) {
      db::ThrowEngineError(db::kErrTableNotFound, table);
    }
    return {name};
  }
  std::vector<std::string> tables;
  for (const std::string& name : session_.ListTables())
    if (!IsSystemTable(name)) tables.push_back(name);
  // Sorting fixes the input order that TablesInCreateOrder keeps among ready tables and in a
  // cycle.
  std::sort(tables.begin(), tables.end());
  return TablesInCreateOrder(session_, tables, options_.password);
}

// Every other table is reopened to list the relation tables it makes, and a table never counts as
// made by itself.
bool Shell::MadeByAnother(const std::string& name, const std::vector<std::string>& tables) {
  for (const std::string& other : tables) {
    if (platform::FileNamesEqualIgnoringCase(other, name)) continue;
    for (const std::string& made : RelationTablesMadeBy(session_, other, options_.password))
      if (platform::FileNamesEqualIgnoringCase(made, name)) return true;
  }
  return false;
}

void Shell::PrintSchema(const std::string& table) {
  std::vector<std::string> notes;
  const std::vector<std::string> tables = ScriptTables(table);
  for (const std::string& name : tables) {
    if (MadeByAnother(name, tables)) continue;
    std::fputs(SchemaScript(session_, name, options_.password, notes).c_str(), out_);
  }
  // Notes are written to the error stream only after all scripts are out.
  for (const std::string& note : notes) std::fprintf(err_, "note: %s\n", note.c_str());
}

void Shell::PrintDump(const std::string& table) {
  std::vector<std::string> notes;
  const std::vector<std::string> tables = ScriptTables(table);
  for (const std::string& name : tables) {
    // A relation table some other table's CREATE TABLE makes gets only its rows.
    if (!MadeByAnother(name, tables))
      std::fputs(SchemaScript(session_, name, options_.password, notes).c_str(), out_);
    // Rows are written for every table, including relation tables whose CREATE TABLE was skipped.
    WriteInsertScript(session_, name, options_.password, out_, notes);
  }
  for (const std::string& note : notes) std::fprintf(err_, "note: %s\n", note.c_str());
}

void Shell::PrintCheck(const std::string& table) {
  const std::string name = db::Utf8ToAnsi(table);
  int relation = session_.FindTable(name);
  // This follows the same rule as OpenedTable: only a table opened here is closed, including when
  // Check throws, after which the error goes on to RunDotCommand.
  const bool opened_here = relation <= 0;
  if (opened_here) relation = session_.OpenTable(name, options_.password);
  if (relation < 0) {
    FailWithLastError("cannot open " + table);
    return;
  }
  std::vector<db::engine::TableCheckFinding> findings;
  try {
    findings = session_.TableAt(relation)->Check();
  } catch (...) {
    if (opened_here) session_.CloseTable(relation);
    throw;
  }
  if (opened_here) session_.CloseTable(relation);
  if (findings.empty()) {
    std::fputs("ok\n", out_);
    return;
  }
  for (const db::engine::TableCheckFinding& finding : findings) {
    // Kind 3 is printed as "index", and any other kind as "file".
    std::fprintf(out_, "%s %s: %s (severity %d)\n", finding.object_kind == 3 ? "index" : "file",
                 db::AnsiToUtf8(finding.object).c_str(), db::AnsiToUtf8(finding.message).c_str(),
                 finding.severity);
  }
  // Findings mark the run as failed without writing anything to the error stream.
  failed_ = true;
}

}  // namespace tools::db_shell
