// viveduvor-db: the shell of a local database.
//
//   viveduvor-db [--json] [--password P] [--create] LOCATION [SQL]
//
// Opens LOCATION, a directory database or a single-file database; with --create it first
// makes a new, empty one there (a directory database when LOCATION ends with "/", else a
// single-file database) and refuses a LOCATION that exists. SQL, when given, is the input
// (statements separated by ";", or one dot command); otherwise the input is read from
// stdin: with line editing and history (kept in ~/.viveduvor_db_history) when stdin is a
// terminal, plainly otherwise. What the input does is tools/db_shell/shell.h's work.
//
// The password opens the tables that have one. It is taken from --password or, so that it
// need not stand on a command line, from the environment variable VIVEDUVOR_DB_PASSWORD;
// it is never written out.
//
// Exit status: 0 every statement and command succeeded; 1 the database could not be opened
// or created, or a statement or command failed; 2 a wrong command line.

#include <editline/readline.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "db/code_pages.h"
#include "db/engine/local_session.h"
#include "db/engine_error.h"
#include "db/sql/engine_bridge/engine_bridge.h"
#include "db/storage/compound_file.h"
#include "platform/file.h"
#include "tools/db_shell/shell.h"

namespace {

constexpr char kUsage[] =
    "usage: viveduvor-db [--json] [--password P] [--create] LOCATION [SQL]\n"
    "  --json        print each row of a query as a JSON array\n"
    "  --password P  the password of protected tables (or set VIVEDUVOR_DB_PASSWORD)\n"
    "  --create      make a new, empty database at LOCATION: a directory database when\n"
    "                LOCATION ends with \"/\", else a single-file database\n"
    "  -h, --help    show this help\n"
    "LOCATION is a database directory or a single-file database. SQL holds statements\n"
    "separated by \";\" or one dot command; without SQL they are read from stdin.\n"
    "Exit status: 0 done, 1 a statement or command failed, 2 a wrong command line.\n";

constexpr char kPasswordVariable[] = "VIVEDUVOR_DB_PASSWORD";
constexpr char kHistoryFile[] = ".viveduvor_db_history";
constexpr char kPrompt[] = "viveduvor-db> ";
constexpr char kMorePrompt[] = "         ...> ";

struct CommandLine {
  bool json = false;
  bool create = false;
  bool has_password = false;
  std::string password;
  std::string location;
  bool has_sql = false;
  std::string sql;
};

// Answers false for a wrong command line. Options may stand anywhere; no SQL text starts
// with "-".
bool ParseCommandLine(int argc, char** argv, CommandLine& line) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      line.json = true;
    } else if (arg == "--create") {
      line.create = true;
    } else if (arg == "--password") {
      if (i + 1 >= argc) return false;
      line.password = argv[++i];
      line.has_password = true;
    } else if (arg.starts_with("-")) {
      return false;
    } else if (positional == 0) {
      line.location = arg;
      ++positional;
    } else if (positional == 1) {
      line.sql = arg;
      line.has_sql = true;
      ++positional;
    } else {
      return false;
    }
  }
  return positional > 0 && !line.location.empty();
}

// Makes the new database; answers an error message, empty on success.
std::string CreateDatabase(const std::string& location) {
  if (platform::PathExists(location)) {
    return "cannot create " + location + ": it exists already";
  }
  if (location.ends_with('/')) {
    if (platform::MakeDirectory(location) != 0) {
      return "cannot create the directory " + location;
    }
    return {};
  }
  try {
    db::storage::CompoundFileIntf::CreateCompoundFile(location);
  } catch (const db::EngineError& error) {
    return error.Message();
  }
  return {};
}

void RunTerminal(tools::db_shell::Shell& shell) {
  std::string history;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    history = std::string(home) + "/" + kHistoryFile;
    read_history(history.c_str());
  }
  while (char* input = readline(shell.HasPartial() ? kMorePrompt : kPrompt)) {
    const std::string line(input);
    std::free(input);
    if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
    shell.AddLine(line);
  }
  std::fputc('\n', stdout);
  shell.Finish();
  if (!history.empty()) write_history(history.c_str());
}

void RunStream(tools::db_shell::Shell& shell, std::FILE* in) {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  ssize_t length;
  while ((length = ::getline(&buffer, &capacity, in)) >= 0) {
    std::string_view line(buffer, static_cast<std::size_t>(length));
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    shell.AddLine(line);
  }
  std::free(buffer);
  shell.Finish();
}

void RunText(tools::db_shell::Shell& shell, std::string_view text) {
  while (true) {
    const std::size_t end = text.find('\n');
    shell.AddLine(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  shell.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--password") ++i;
  }
  CommandLine line;
  if (!ParseCommandLine(argc, argv, line)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!line.has_password) {
    if (const char* password = std::getenv(kPasswordVariable)) line.password = password;
  }
  // Level-5 tables keep their defaults, checks and computed columns as SQL.
  db::sql::AttachToEngine();
  if (line.create) {
    const std::string error = CreateDatabase(line.location);
    if (!error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  try {
    db::engine::LocalSession session(1);
    if (session.Connect(line.location, db::engine::ConnectOptions{}, line.password) < 0) {
      std::fprintf(stderr, "%s\n", session.services().last_error().Message().c_str());
      return 1;
    }
    tools::db_shell::ShellOptions options;
    options.json = line.json;
    options.password = db::Utf8ToUtf16(line.password);
    tools::db_shell::Shell shell(session, options, stdout, stderr);
    if (line.has_sql) {
      RunText(shell, line.sql);
    } else if (::isatty(STDIN_FILENO) != 0) {
      RunTerminal(shell);
    } else {
      RunStream(shell, stdin);
    }
    std::fflush(stdout);
    return shell.failed() ? 1 : 0;
  } catch (const db::EngineError& error) {
    std::fprintf(stderr, "%s\n", error.Message().c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", db::EngineErrorMessage(db::kErrException, error.what()).c_str());
  }
  return 1;
}
