/*
 * Sets up a new installation folder for the --init option: InitInstallation refuses an existing
 * db.vdb, makes the tmp and data/mailattach folders, ensures provider.ini, creates an empty local
 * database as a directory or a single compound file, and runs the business schema on it.
 * RunSchemaScript splits a script into statements line by line and runs each through a query bound
 * by name to a temporarily opened database. When the schema fails, the half-built database is
 * removed, so the same command can be repeated.
 */
#include "app/init.h"

#include <exception>
#include <stdexcept>

#include "app/configuration.h"
#include "app/text_helpers.h"
#include "db/components/database.h"
#include "db/components/error.h"
#include "db/components/query.h"
#include "db/components/statement_splitter.h"
#include "db/engine_error.h"
#include "db/storage/compound_file.h"
#include "platform/file.h"

namespace app {
namespace {

// The name under which the new database is known in the process while its tables are made.
constexpr char kInitDatabaseName[] = "viveduvor_init";

// Makes the directory and the missing directories above it.
void MakeDirectories(const std::string& path) {
  // Example: for "/opt/x/tmp" the parts are "/opt", "/opt/x" and then the whole path. Starting
  // each search at slash + 1 skips a leading "/", so the root alone is never created.
  std::size_t slash = 0;
  while (slash != std::string::npos) {
    slash = path.find('/', slash + 1);
    const std::string part = path.substr(0, slash);
    // Parts that already exist are skipped, so an existing folder is accepted and only the missing
    // levels are made.
    if (part.empty() || platform::GetPathKind(part) == platform::PathKind::kDirectory) continue;
    if (platform::MakeDirectory(part) != 0)
      throw std::runtime_error("cannot create the directory " + part);
  }
}

void RemoveDatabase(const std::string& location, LocalDatabaseKind kind) {
  if (kind == LocalDatabaseKind::kSingleFile) {
    platform::DeletePath(location);
    return;
  }
  // A directory database is removed by deleting each listed entry and then the emptied directory.
  std::vector<platform::DirectoryEntry> entries;
  platform::ListDirectory(location, &entries);
  for (const platform::DirectoryEntry& entry : entries) platform::DeletePath(location + entry.name);
  platform::RemoveDirectory(location);
}

}  // namespace

void RunSchemaScript(const std::string& location, std::string_view script) {
  db::components::StatementSplitter splitter;
  std::size_t start = 0;
  // Using <= feeds a last line that has no LF. A script that ends in LF gives the splitter one
  // final empty line.
  while (start <= script.size()) {
    std::size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    std::string_view line = script.substr(start, end - start);
    // A CR is dropped so that scripts with CRLF line ends split the same as LF ones.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    splitter.AddLine(line);
    start = end + 1;
  }
  std::vector<db::components::SplitStatement> statements = splitter.TakeComplete();
  // TakeRest adds a last statement that the splitter never saw ended, so it still runs.
  for (db::components::SplitStatement& rest : splitter.TakeRest())
    statements.push_back(std::move(rest));

  db::components::Database database("InitDatabase");
  database.SetDatabaseName(kInitDatabaseName);
  database.SetLocation(location);
  database.Open();
  for (const db::components::SplitStatement& statement : statements) {
    db::components::Query query("InitQuery");
    query.SetDatabaseName(kInitDatabaseName);
    query.SetSql(statement.text);
    try {
      query.ExecSql();
    } catch (const db::components::DatabaseError& error) {
      // The row from the splitter is put in the message, which points to the failing statement in
      // the script.
      throw std::runtime_error("schema, row " + std::to_string(statement.row) + ": " +
                               error.what());
    }
  }
  database.Close();
}

void InitInstallation(const std::string& folder, LocalDatabaseKind kind) {
  const std::string install_folder = FolderPath(folder);
  const std::string file_location = install_folder + "db.vdb";
  // Only db.vdb is checked. With either kind it is the path, file or directory, that Form1::Create
  // looks for.
  if (platform::PathExists(file_location))
    throw std::runtime_error(file_location +
                             " exists already; --init does not touch an existing database");
  MakeDirectories(install_folder + "tmp");
  MakeDirectories(install_folder + "data/mailattach");
  // Creates the file empty when it is missing: the tool then runs on the local database.
  ReadProviderIni(install_folder);

  const std::string location =
      kind == LocalDatabaseKind::kDirectory ? file_location + "/" : file_location;
  if (kind == LocalDatabaseKind::kDirectory) {
    if (platform::MakeDirectory(location) != 0)
      throw std::runtime_error("cannot create the directory " + location);
  } else {
    try {
      db::storage::CompoundFileIntf::CreateCompoundFile(location);
    } catch (const db::EngineError& error) {
      // The engine's error is rethrown as std::runtime_error with its message, like every other
      // failure of this function.
      throw std::runtime_error(error.Message());
    }
  }
  try {
    RunSchemaScript(location, BusinessSchema());
  } catch (const std::exception&) {
    // The cleanup runs before the rethrow, so the exists check above does not block a second try.
    RemoveDatabase(location, kind);
    throw;
  }
}

}  // namespace app
