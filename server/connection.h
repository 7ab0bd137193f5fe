// The server database reached through ODBC (unixODBC): a connection made from a connection
// string, statements with typed parameters, and query results held as editable datasets.
//
// Text crosses the ODBC boundary as UTF-16. A value that is valid UTF-8 converts as UTF-8,
// any other as Windows-1252; NUL bytes are dropped. Texts read back are UTF-8.
//
// Connection strings: one containing "provider=" (any letter case) names an ADO provider.
// Provider=SQLOLEDB (any version suffix) is translated for FreeTDS's ODBC driver;
// Provider=MSDASQL hands the rest of the string to the driver manager as it stands. A string
// without a provider goes to the driver manager unchanged.
//
// With a PostgreSQL server a statement text that comes again after it ran once without error
// is prepared, and its handle reused for every later run of the same text (the mail cycle
// repeats a few statements for every message); a kept statement whose tables changed their
// columns is prepared anew.
//
// Every failure of the driver manager, the driver or the server raises OdbcError, whose
// message carries the diagnostic records (SQLSTATE and text). No password appears in it.
//
// Thread safety: a connection and its queries are used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/date_time.h"

namespace server {

class OdbcError : public std::runtime_error {
 public:
  OdbcError(const std::string& message, std::string sql_state = {})
      : std::runtime_error(message), sql_state_(std::move(sql_state)) {}
  // The SQLSTATE of the first diagnostic record that is not a warning (class 01), else of the
  // first record; empty when the error is the layer's own.
  const std::string& SqlState() const { return sql_state_; }
  // Whether the server refused a row because a unique key or index already holds its key:
  // SQLSTATE 23505, or 23000 with SQL Server's "duplicate key" messages (2601, 2627).
  bool IsDuplicateKey() const;

 private:
  std::string sql_state_;
};

// A statement parameter, bound to a "?" marker in order.
class Param {
 public:
  enum class Kind { kNull, kText, kInteger, kDateTime };

  static Param Null() { return Param(Kind::kNull); }
  static Param Text(std::string value);
  // Text the parameter does not own: it must stay unchanged until the statement has run.
  // Spares a copy of large values.
  static Param TextView(std::string_view value);
  static Param Integer(std::int64_t value);
  static Param DateTime(platform::DateTime value);

  Kind kind() const { return kind_; }
  std::string_view text() const { return external_ ? view_ : std::string_view(text_); }
  std::int64_t integer() const { return integer_; }
  platform::DateTime date_time() const { return date_time_; }

 private:
  explicit Param(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  std::string_view view_;  // the text when external_
  bool external_ = false;
  std::int64_t integer_ = 0;
  platform::DateTime date_time_{};
};

// How the server hands back the id it assigned to an inserted row.
enum class Dialect {
  kGeneric,     // a second query for the largest id
  kPostgreSql,  // INSERT ... RETURNING
  kSqlServer,   // INSERT ...; SELECT SCOPE_IDENTITY()
};

// The dialect for the DBMS name a driver reports (SQL_DBMS_NAME).
Dialect DialectForDbms(std::string_view dbms_name);

// The INSERT statement for the columns (one "?" each) that hands back the id column in its
// result set; the generic dialect hands back nothing. Names are quoted as the dialect quotes
// identifiers; the table name is used as written.
std::string InsertSql(Dialect dialect, std::string_view table,
                      const std::vector<std::string>& columns, std::string_view id_column);

// The ODBC connection string for a connection string as described above. Raises OdbcError
// for an unknown provider or a SQLOLEDB string without a Data Source.
std::string OdbcConnectionString(std::string_view connection_string);

class Query;

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects; raises OdbcError when the connection cannot be made.
  void Open(const std::string& connection_string);
  // Closes every resource; never raises. Queries still open keep their rows but can no
  // longer post.
  void Close();
  bool Connected() const;
  Dialect dialect() const;

  // Runs a statement that returns no rows.
  void Execute(const std::string& sql, const std::vector<Param>& params = {});
  // Runs a query; the result is positioned on its first row (Eof when empty).
  std::unique_ptr<Query> OpenQuery(const std::string& sql, const std::vector<Param>& params = {});
  // The whole table, as "SELECT * FROM table".
  std::unique_ptr<Query> OpenTable(const std::string& table);

 private:
  friend class Query;
  struct Handles;
  std::unique_ptr<Handles> handles_;
  Dialect dialect_ = Dialect::kGeneric;
};

// The rows of one query, read whole into memory, with a current row. Appended and edited
// rows are written back by Post: an INSERT of the columns that were set, or an UPDATE of the
// changed columns keyed by the row's "id" column, in the table named after the query's first
// FROM. After posting an appended row its "id" column holds the id the server assigned.
//
// Column names are matched without regard to letter case. Reading or writing a column the
// result does not have raises OdbcError ("Column 'x' not found").
class Query {
 public:
  enum class State { kBrowse, kInsert, kEdit };
  // What a column holds, from the type the server describes it with.
  enum class FieldType { kText, kInteger, kDecimal, kDate, kTime, kDateTime, kOther };

  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  bool Eof() const;
  void First();
  void Next();
  int RecordCount() const;
  State state() const { return state_; }

  bool HasField(std::string_view column) const;
  std::vector<std::string> FieldNames() const;
  FieldType FieldTypeOf(std::string_view column) const;
  // The value as text: NULL is empty, date-times are "dd.mm.yyyy hh:nn:ss" (the time left off
  // at 00:00:00), numbers in decimal with "," before decimals.
  std::string FieldText(std::string_view column) const;
  bool FieldIsNull(std::string_view column) const;
  // The value as a date-time; nullopt when NULL or not a date.
  std::optional<platform::DateTime> FieldDateTime(std::string_view column) const;

  // Only in the insert and edit states.
  void SetFieldText(std::string_view column, std::string value);
  void SetFieldDateTime(std::string_view column, platform::DateTime value);

  // Moves to the first row, from the first, where every column equals its value exactly
  // (letter case significant, whole value); returns whether one was found. The current row
  // stays when none is found.
  bool Locate(const std::vector<std::pair<std::string, std::string>>& values);

  void Append();
  void Edit();
  void Post();
  void Cancel();
  void Close();
  // Forgets the rows held so far (read or posted); the query stays open for appending.
  void ForgetRows();

 private:
  friend class Connection;
  struct Impl;
  explicit Query(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  State state_ = State::kBrowse;
};

}  // namespace server
