// The local database behind the tool's Database interface: the database component named
// "kelmorvex" on the installation's db.vdb, a query dataset for every statement and the
// settings table "listersetup" ordered by its index "listersetup_key.ind".
//
// Statements are written once for both databases, with "?" markers and LIKE patterns whose
// wildcards are escaped with "!" (text_helpers.h). The local dialect names its parameters
// and knows no ESCAPE clause, so each statement is translated before it runs
// (LocalStatementFor): the n-th "?" outside quotes becomes ":pn", and a LIKE whose pattern
// has no wildcard left becomes "=" with the plain text.
//
// Statements are prepared once per cycle: a query dataset of a statement that is read
// (SELECT) or changes rows (INSERT, UPDATE, DELETE) goes back, still prepared, to a small cache
// keyed by its local text and the kinds of its values when the dataset is released, and the
// next statement of that text and kinds takes it from there and binds its values anew. A
// prepared statement keeps the tables it names open in this session (their lock and redo
// files stay) between its runs; the table locks are held only while it runs, so other sessions
// and processes still read and write those tables. An exclusive open or a table definition of
// another process finds the table open, as it would while a dataset of this process is open on
// it, until the database closes at the end of the cycle.
// Any other statement (a table definition) releases every cached statement before it runs.
//
// Errors are the database components' exceptions (db/components/error.h), whose what() is
// the message the user sees; a row refused for its unique key raises DuplicateKeyError.
//
// Lifecycle: created closed -> Open (connected) -> Close (the cached statements are released
// and every dataset still open on it is closed with it). Datasets handed out must not be used
// after Close.
//
// Thread safety: the tool's one thread.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/data_set.h"
#include "db/components/database.h"
#include "db/components/query.h"

namespace app {

// The name by which the tool's datasets find its local database.
inline constexpr char kLocalDatabaseName[] = "kelmorvex";

// A statement of the tool in the local dialect: its text and its named parameters in order.
struct LocalStatement {
  std::string text;
  std::vector<std::pair<std::string, SqlParam>> params;
};

// Translates a statement with "?" markers (see above). Raises std::invalid_argument when the
// markers and the values do not match, or a LIKE pattern mixes wildcards with escaped ones,
// which the local dialect cannot say.
LocalStatement LocalStatementFor(const std::string& sql, const SqlParams& params);

// The prepared statements a LocalDatabase keeps for their next run (local_database.cpp).
class PreparedQueries;

class LocalDatabase : public Database {
 public:
  LocalDatabase();
  ~LocalDatabase() override;

  // Connects to the database at location (a directory ending in "/" or a single file); raises
  // the component's error when that fails.
  void Open(const std::string& location);

  bool Connected() const override;
  void Close() override;
  void Execute(const std::string& sql, const SqlParams& params) override;
  std::unique_ptr<DataSet> OpenQuery(const std::string& sql, const SqlParams& params) override;
  // "listersetup" is the settings table as the tool keeps it (listersetup.dat, its index
  // listersetup_key.ind, level 3, filtered case-insensitively without filter text); any
  // other name opens that table in its physical order.
  std::unique_ptr<DataSet> OpenTable(const std::string& table) override;

 private:
  // The query of statement with its values bound: a cached prepared one when the cache holds
  // one for key, else a new one, prepared when key is not empty.
  std::unique_ptr<db::components::Query> QueryFor(LocalStatement statement, const std::string& key);

  db::components::Database database_;
  // Destroyed before the database, so that the statements are released while it is connected.
  std::shared_ptr<PreparedQueries> queries_;
};

}  // namespace app
