// Internals of the ODBC access layer shared by its .cpp files: text conversion, the handle
// pair a connection owns, statement execution with bound parameters, and the in-memory
// result a query is read into.
//
// Invariants:
//  1. OdbcLink holds either both handles (environment and connection, connected) or none;
//     Release() frees them and may run any number of times.
//  2. A query reaches its connection only through a weak_ptr to the link, so a query that
//     outlives its connection, or whose connection was closed, sees an expired link and
//     raises instead of touching freed handles.
//  3. A ResultSet row has exactly one Value per column.
//
// Thread safety: as the public classes, one thread.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"
#include "server/connection.h"

namespace server::internal {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager must use UTF-16");

// App text to UTF-16: valid UTF-8 decodes as UTF-8, anything else byte by byte as
// Windows-1252 (its five undefined bytes keep their own code point); NUL bytes are dropped.
std::u16string ToUtf16(std::string_view text);
// UTF-16 from the driver to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);

// ASCII-only lower case, for keys and names the drivers and ADO compare without case.
std::string AsciiLower(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

// The identifier quoted as the dialect quotes identifiers: [name] with "]" doubled for SQL
// Server, "name" with '"' doubled otherwise. The name is used exactly as given, since
// PostgreSQL matches quoted names with their letter case.
std::string QuoteIdentifier(Dialect dialect, std::string_view name);

// Letters, digits and "_" (not starting with a digit), optionally "schema.name".
bool IsPlainIdentifier(std::string_view text);

// The diagnostic records of a handle as "[SQLSTATE] text", several joined by "; ".
struct Diagnostics {
  std::string text;
  std::string first_state;  // of the first error record, else of the first record
};
Diagnostics ReadDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle);
// Raises OdbcError "<action>: <diagnostics>" carrying the first SQLSTATE.
[[noreturn]] void RaiseDiagnostics(const std::string& action, SQLSMALLINT handle_type,
                                   SQLHANDLE handle);

struct OdbcLink {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;  // SQLDriverConnect succeeded on dbc
  Dialect dialect = Dialect::kGeneric;
  // Prepared statements kept for their next run, by SQL text. The mail cycle sends the same
  // few statements for every message; reusing them spares the server parsing and planning
  // them again. Only idle handles are here: a Statement takes its handle out while it runs.
  std::map<std::string, SQLHSTMT> prepared;
  // Texts that ran once without error by direct execution: their next run is prepared.
  std::set<std::string> ran_once;

  OdbcLink() = default;
  OdbcLink(const OdbcLink&) = delete;
  OdbcLink& operator=(const OdbcLink&) = delete;
  ~OdbcLink() { Release(); }
  void Release();
};

struct Column {
  std::string name;  // as the server reported it
  SQLSMALLINT sql_type = SQL_UNKNOWN_TYPE;
};

// One field. text is what FieldText returns: empty for NULL, formatted for dates and numbers.
struct Value {
  bool null = true;
  std::string text;
  std::optional<platform::DateTime> date_time;
};
using Row = std::vector<Value>;

struct ResultSet {
  std::vector<Column> columns;
  std::vector<Row> rows;
};

enum class ColumnKind { kText, kInteger, kDecimal, kDate, kTime, kDateTime, kOther };
ColumnKind KindOf(SQLSMALLINT sql_type);

// A statement handle on a live connection, freed on destruction.
class Statement {
 public:
  // Statements run on the link; with a PostgreSQL server their prepared handles are kept in
  // the link and reused for the same text.
  explicit Statement(OdbcLink& link);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds the parameters and runs the statement; raises OdbcError with the diagnostics.
  void Run(const std::string& sql, const std::vector<Param>& params);
  // Rows touched by the last statement that changes rows; -1 when the driver does not know.
  SQLLEN RowCount();
  // Reads the current result set whole; no columns when the statement returned none.
  ResultSet ReadResult();
  // Walks the remaining results so errors of later statements in a batch surface.
  void DrainResults();

 private:
  void Bind(const std::vector<Param>& params);

  OdbcLink& link_;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  // The text the handle is prepared for, when it goes back to the link after use.
  std::string prepared_sql_;
  struct BoundValue;
  std::vector<BoundValue> values_;
};

// A query's rows and its pending change; Query::Impl is this, so the helpers in query.cpp
// can take it without being members.
struct QueryData {
  std::weak_ptr<OdbcLink> link;
  Dialect dialect = Dialect::kGeneric;
  std::string sql;
  std::vector<Column> columns;
  std::vector<Row> rows;
  std::size_t current = 0;  // rows.size() is the end (Eof)
  bool closed = false;
  // The pending insert or edit: the row being written, which columns were set, and the
  // current row before Append so Cancel can go back to it.
  Row buffer;
  std::vector<bool> assigned;
  std::size_t position_before_append = 0;
};

}  // namespace server::internal

namespace server {

struct Query::Impl : internal::QueryData {};

}  // namespace server
