// The connection: its handles, opening and closing, statements without rows and queries.

#include "server/connection.h"

#include <algorithm>

#include "server/odbc_internal.h"

namespace server {
namespace {

// Seconds a connection attempt may take before the driver gives up.
constexpr std::uintptr_t kLoginTimeoutSeconds = 15;

}  // namespace

Param Param::Text(std::string value) {
  Param param(Kind::kText);
  param.text_ = std::move(value);
  return param;
}

Param Param::TextView(std::string_view value) {
  Param param(Kind::kText);
  param.view_ = value;
  param.external_ = true;
  return param;
}

Param Param::Integer(std::int64_t value) {
  Param param(Kind::kInteger);
  param.integer_ = value;
  return param;
}

Param Param::DateTime(platform::DateTime value) {
  Param param(Kind::kDateTime);
  param.date_time_ = value;
  return param;
}

bool OdbcError::IsDuplicateKey() const {
  if (sql_state_ == "23505") return true;
  return sql_state_ == "23000" &&
         internal::AsciiLower(what()).find("duplicate key") != std::string::npos;
}

Dialect DialectForDbms(std::string_view dbms_name) {
  if (internal::EqualsNoCase(dbms_name, "PostgreSQL")) return Dialect::kPostgreSql;
  if (internal::EqualsNoCase(dbms_name, "Microsoft SQL Server")) return Dialect::kSqlServer;
  return Dialect::kGeneric;
}

std::string InsertSql(Dialect dialect, std::string_view table,
                      const std::vector<std::string>& columns, std::string_view id_column) {
  std::string names;
  std::string markers;
  for (const std::string& column : columns) {
    if (!names.empty()) {
      names += ", ";
      markers += ", ";
    }
    names += internal::QuoteIdentifier(dialect, column);
    markers += "?";
  }
  const bool returns_id = !id_column.empty() && dialect != Dialect::kGeneric;
  std::string sql = "INSERT INTO " + std::string(table);
  if (!columns.empty()) sql += " (" + names + ")";
  sql += columns.empty() ? " DEFAULT VALUES" : " VALUES (" + markers + ")";
  if (returns_id && dialect == Dialect::kPostgreSql) {
    sql += " RETURNING " + internal::QuoteIdentifier(dialect, id_column);
  }
  if (returns_id && dialect == Dialect::kSqlServer) {
    // OUTPUT INSERTED is refused on tables with triggers; the identity of this scope is not
    // disturbed by what a trigger inserts elsewhere. NOCOUNT keeps the row count of the
    // INSERT out of the results.
    sql = "SET NOCOUNT ON; " + sql + "; SELECT CAST(SCOPE_IDENTITY() AS bigint) AS " +
          internal::QuoteIdentifier(dialect, id_column);
  }
  return sql;
}

struct Connection::Handles {
  // Shared with the queries only as weak_ptr: closing drops the last owner, so every query
  // sees at once that its connection is gone.
  std::shared_ptr<internal::OdbcLink> link;
};

Connection::Connection() : handles_(std::make_unique<Handles>()) {}

Connection::~Connection() { Close(); }

void Connection::Open(const std::string& connection_string) {
  Close();
  const std::string odbc = OdbcConnectionString(connection_string);
  auto link = std::make_shared<internal::OdbcLink>();
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &link->env))) {
    link->env = SQL_NULL_HENV;
    throw OdbcError("Cannot connect: the ODBC driver manager cannot start");
  }
  if (!SQL_SUCCEEDED(SQLSetEnvAttr(link->env, SQL_ATTR_ODBC_VERSION,
                                   reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    internal::RaiseDiagnostics("Cannot connect", SQL_HANDLE_ENV, link->env);
  }
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, link->env, &link->dbc))) {
    link->dbc = SQL_NULL_HDBC;
    internal::RaiseDiagnostics("Cannot connect", SQL_HANDLE_ENV, link->env);
  }
  // Not every driver knows a login timeout; without one it keeps its own default.
  SQLSetConnectAttrW(link->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
  std::u16string wide = internal::ToUtf16(odbc);
  const SQLRETURN rc =
      SQLDriverConnectW(link->dbc, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS,
                        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) internal::RaiseDiagnostics("Cannot connect", SQL_HANDLE_DBC, link->dbc);
  link->connected = true;

  std::u16string dbms(256, u'\0');
  SQLSMALLINT length = 0;
  if (SQL_SUCCEEDED(SQLGetInfoW(link->dbc, SQL_DBMS_NAME, dbms.data(),
                                static_cast<SQLSMALLINT>(dbms.size() * sizeof(char16_t)),
                                &length))) {
    dbms.resize(std::min(dbms.size() - 1, static_cast<std::size_t>(length) / sizeof(char16_t)));
    link->dialect = DialectForDbms(internal::ToUtf8(dbms));
  }
  dialect_ = link->dialect;
  handles_->link = std::move(link);
}

void Connection::Close() {
  if (handles_->link) handles_->link->Release();
  handles_->link.reset();
}

bool Connection::Connected() const { return handles_->link != nullptr; }

Dialect Connection::dialect() const { return dialect_; }

void Connection::Execute(const std::string& sql, const std::vector<Param>& params) {
  if (!handles_->link) throw OdbcError("Not connected");
  internal::Statement statement(*handles_->link);
  statement.Run(sql, params);
  statement.DrainResults();
}

std::unique_ptr<Query> Connection::OpenQuery(const std::string& sql,
                                             const std::vector<Param>& params) {
  if (!handles_->link) throw OdbcError("Not connected");
  internal::ResultSet result;
  {
    internal::Statement statement(*handles_->link);
    statement.Run(sql, params);
    result = statement.ReadResult();
  }
  auto impl = std::make_unique<Query::Impl>();
  impl->link = handles_->link;
  impl->dialect = dialect_;
  impl->sql = sql;
  impl->columns = std::move(result.columns);
  impl->rows = std::move(result.rows);
  // The constructor is private to keep queries tied to a connection, so make_unique cannot
  // reach it; ownership passes to the unique_ptr on the spot.
  return std::unique_ptr<Query>(new Query(std::move(impl)));
}

std::unique_ptr<Query> Connection::OpenTable(const std::string& table) {
  if (!internal::IsPlainIdentifier(table)) {
    throw OdbcError("Invalid table name '" + table + "'");
  }
  return OpenQuery("SELECT * FROM " + table);
}

}  // namespace server
