// Statements on an ODBC connection: diagnostics, parameter binding, and reading a result set
// whole into memory.
//
// Parameter typing, as found with psqlODBC (the test driver) in its default settings: it
// sends the statement with "$n" markers and types each parameter after its SQL type,
// SQL_BIGINT as int8 and SQL_TYPE_TIMESTAMP as timestamp, but character parameters and NULLs
// as "unknown", so the server types them from where they stand. A text parameter therefore
// compares with and is stored into integer, numeric and timestamp columns wherever the
// server can read the text as such a value ("42", "2024-03-01 10:00:00"), and an integer
// parameter goes into an integer column by assignment. A text or NULL parameter where
// nothing gives it a type ("SELECT ?", "pg_typeof(?)") fails with 42P18 "could not determine
// data type"; such SQL needs a cast, CAST(? AS varchar(100)), which SQL Server reads as well.
// SQL Server converts nvarchar parameters implicitly in the same places. Date-times always go
// as SQL_TYPE_TIMESTAMP so their meaning never depends on a server's date format.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/text_encoding.h"
#include "server/odbc_internal.h"

namespace server::internal {
namespace {

// Longer texts are bound as long values: SQL Server's nvarchar stops at 4000 characters.
constexpr std::size_t kLongTextChars = 4000;
// Characters fetched per SQLGetData call: the first piece of each value is small, longer
// values come in pieces of kFetchChars.
constexpr std::size_t kFirstFetchChars = 256;
// Prepared statements a connection keeps at most.
constexpr std::size_t kMaxPrepared = 64;
// Texts remembered as having run once, at most.
constexpr std::size_t kMaxRanOnce = 256;
constexpr std::size_t kFetchChars = 16384;

SQLWCHAR* Wide(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// A parameter's value in the form its binding points at. Lives until the statement ran.
SQL_TIMESTAMP_STRUCT ToTimestamp(platform::DateTime value) {
  // Whole seconds: the servers' datetime types differ in their fractions, the app's values
  // never carry any.
  const platform::DateTime rounded{std::round(value.days * 86400.0) / 86400.0};
  const platform::DateParts parts = platform::Decode(rounded);
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(parts.year);
  ts.month = static_cast<SQLUSMALLINT>(parts.month);
  ts.day = static_cast<SQLUSMALLINT>(parts.day);
  ts.hour = static_cast<SQLUSMALLINT>(parts.hour);
  ts.minute = static_cast<SQLUSMALLINT>(parts.minute);
  ts.second = static_cast<SQLUSMALLINT>(parts.second);
  return ts;
}

std::optional<platform::DateTime> FromTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
  const auto date = platform::EncodeDate(ts.year, ts.month, ts.day);
  const auto time =
      platform::EncodeTime(ts.hour, ts.minute, ts.second, static_cast<int>(ts.fraction / 1000000));
  if (!date || !time) return std::nullopt;
  return platform::DateTime{date->days + *time};
}

}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

std::string QuoteIdentifier(Dialect dialect, std::string_view name) {
  const char open = dialect == Dialect::kSqlServer ? '[' : '"';
  const char close = dialect == Dialect::kSqlServer ? ']' : '"';
  std::string out(1, open);
  for (const char c : name) {
    out.push_back(c);
    if (c == close) out.push_back(close);
  }
  out.push_back(close);
  return out;
}

bool IsPlainIdentifier(std::string_view text) {
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || (part.front() >= '0' && part.front() <= '9')) return false;
    for (const char c : part) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) return false;
    }
    if (++parts > 2) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

Diagnostics ReadDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle) {
  Diagnostics out;
  if (handle == SQL_NULL_HANDLE) return out;
  for (SQLSMALLINT record = 1;; ++record) {
    std::u16string state(6, u'\0');
    SQLINTEGER native = 0;
    std::u16string message(1024, u'\0');
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, record, Wide(state), &native, Wide(message),
                                  static_cast<SQLSMALLINT>(message.size()), &length);
    if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
      message.assign(static_cast<std::size_t>(length) + 1, u'\0');
      rc = SQLGetDiagRecW(handle_type, handle, record, Wide(state), &native, Wide(message),
                          static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (!SQL_SUCCEEDED(rc)) break;
    state.resize(5);
    message.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                         message.size() - 1));
    std::string text = ToUtf8(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::string state8 = ToUtf8(state);
    // A warning (class 01) says less than the error after it, so it names the failure only
    // when nothing else does.
    if (out.first_state.empty() ||
        (out.first_state.starts_with("01") && !state8.starts_with("01"))) {
      out.first_state = state8;
    }
    if (!out.text.empty()) out.text += "; ";
    out.text += "[" + state8 + "] " + text;
  }
  return out;
}

void RaiseDiagnostics(const std::string& action, SQLSMALLINT handle_type, SQLHANDLE handle) {
  Diagnostics diagnostics = ReadDiagnostics(handle_type, handle);
  if (diagnostics.text.empty()) diagnostics.text = "no diagnostic record from the driver";
  throw OdbcError(action.empty() ? diagnostics.text : action + ": " + diagnostics.text,
                  diagnostics.first_state);
}

void OdbcLink::Release() {
  // Driver messages never repeat the connection string, so diagnostics are safe to show;
  // failures while letting go are of no use to anyone and are ignored.
  for (const auto& [sql, handle] : prepared) SQLFreeHandle(SQL_HANDLE_STMT, handle);
  prepared.clear();
  ran_once.clear();
  if (dbc != SQL_NULL_HDBC) {
    if (connected) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbc = SQL_NULL_HDBC;
  }
  connected = false;
  if (env != SQL_NULL_HENV) {
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    env = SQL_NULL_HENV;
  }
}

ColumnKind KindOf(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_GUID:
      return ColumnKind::kText;
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return ColumnKind::kInteger;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return ColumnKind::kDecimal;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return ColumnKind::kDate;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return ColumnKind::kTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return ColumnKind::kDateTime;
    default:
      return ColumnKind::kOther;
  }
}

struct Statement::BoundValue {
  std::u16string text;
  std::string utf8;  // a value that needed converting before it could be bound as UTF-8
  SQLBIGINT integer = 0;
  SQL_TIMESTAMP_STRUCT timestamp{};
  SQLLEN indicator = 0;
};

Statement::Statement(OdbcLink& link) : link_(link) {
  if (!link.connected) throw OdbcError("Not connected");
}

Statement::~Statement() {
  if (stmt_ == SQL_NULL_HSTMT) return;
  // A prepared handle goes back to the link for the next run of its text, unless the link
  // holds one already or was closed meanwhile.
  if (!prepared_sql_.empty() && link_.connected && link_.prepared.size() < kMaxPrepared &&
      SQL_SUCCEEDED(SQLFreeStmt(stmt_, SQL_CLOSE)) &&
      SQL_SUCCEEDED(SQLFreeStmt(stmt_, SQL_RESET_PARAMS)) &&
      link_.prepared.emplace(prepared_sql_, stmt_).second) {
    return;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

void Statement::Bind(const std::vector<Param>& params) {
  // Every binding points into values_, which is sized once and outlives the execution.
  values_.assign(params.size(), BoundValue{});
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& param = params[i];
    BoundValue& value = values_[i];
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc = SQL_SUCCESS;
    switch (param.kind()) {
      case Param::Kind::kNull:
        value.indicator = SQL_NULL_DATA;
        rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0,
                              Wide(value.text), 0, &value.indicator);
        break;
      case Param::Kind::kText: {
        if (link_.dialect == Dialect::kPostgreSql) {
          // The PostgreSQL driver takes UTF-8 as it stands (the connection's encoding is
          // UTF-8 and this process keeps the "C" locale), which spares a UTF-16 copy of every
          // value and most of the driver's own conversion work.
          std::string_view bytes = param.text();
          if (!platform::IsValidUtf8(bytes) || bytes.find('\0') != std::string_view::npos) {
            value.utf8 = platform::TextToUtf8(bytes);
            value.utf8.erase(std::remove(value.utf8.begin(), value.utf8.end(), '\0'),
                             value.utf8.end());
            bytes = value.utf8;
          }
          value.indicator = static_cast<SQLLEN>(bytes.size());
          rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_CHAR,
                                bytes.size() > kLongTextChars ? SQL_LONGVARCHAR : SQL_VARCHAR,
                                std::max<SQLULEN>(bytes.size(), 1), 0,
                                const_cast<char*>(bytes.data()),
                                static_cast<SQLLEN>(bytes.size() + 1), &value.indicator);
          break;
        }
        value.text = ToUtf16(param.text());
        const std::size_t chars = value.text.size();
        value.indicator = static_cast<SQLLEN>(chars * sizeof(char16_t));
        rc =
            SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_WCHAR,
                             chars > kLongTextChars ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                             std::max<SQLULEN>(chars, 1), 0, Wide(value.text),
                             static_cast<SQLLEN>((chars + 1) * sizeof(char16_t)), &value.indicator);
        break;
      }
      case Param::Kind::kInteger:
        value.integer = param.integer();
        rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                              &value.integer, 0, &value.indicator);
        break;
      case Param::Kind::kDateTime:
        value.timestamp = ToTimestamp(param.date_time());
        // Column size 19 is "yyyy-mm-dd hh:mm:ss": seconds, no fraction.
        rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                              SQL_TYPE_TIMESTAMP, 19, 0, &value.timestamp, 0, &value.indicator);
        break;
    }
    if (!SQL_SUCCEEDED(rc)) {
      RaiseDiagnostics("Cannot bind parameter " + std::to_string(number), SQL_HANDLE_STMT, stmt_);
    }
  }
}

void Statement::Run(const std::string& sql, const std::vector<Param>& params) {
  if (stmt_ != SQL_NULL_HSTMT) throw OdbcError("A statement runs once");
  // Reusing prepared statements is kept to PostgreSQL, where it is tested; other servers get
  // each text executed directly. A text is prepared only when it comes again after it ran
  // once without error: one-off statements cost no extra preparation, and a text the server
  // cannot parse is never prepared (the PostgreSQL driver loses memory on every failed
  // preparation).
  const bool postgres = link_.dialect == Dialect::kPostgreSql;
  if (postgres) {
    if (const auto found = link_.prepared.find(sql); found != link_.prepared.end()) {
      stmt_ = found->second;
      link_.prepared.erase(found);
    }
  }
  bool prepared = stmt_ != SQL_NULL_HSTMT;
  const bool reuse = prepared || (postgres && link_.ran_once.contains(sql));
  SQLRETURN rc;
  while (true) {
    if (!prepared && !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, link_.dbc, &stmt_))) {
      stmt_ = SQL_NULL_HSTMT;
      RaiseDiagnostics("Cannot create a statement", SQL_HANDLE_DBC, link_.dbc);
    }
    Bind(params);
    if (!reuse) {
      std::u16string text = ToUtf16(sql);
      rc = SQLExecDirectW(stmt_, Wide(text), SQL_NTS);
      break;
    }
    if (!prepared) {
      std::u16string text = ToUtf16(sql);
      rc = SQLPrepareW(stmt_, Wide(text), SQL_NTS);
      if (!SQL_SUCCEEDED(rc)) RaiseDiagnostics("", SQL_HANDLE_STMT, stmt_);
    }
    rc = SQLExecute(stmt_);
    // A kept statement whose tables changed their columns meanwhile is refused by the
    // server (0A000, "cached plan must not change result type"): prepare it afresh, once.
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA || !prepared ||
        ReadDiagnostics(SQL_HANDLE_STMT, stmt_).first_state != "0A000") {
      break;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = SQL_NULL_HSTMT;
    prepared = false;
  }
  // SQL_NO_DATA: a searched UPDATE or DELETE that touched no row, not a failure.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) RaiseDiagnostics("", SQL_HANDLE_STMT, stmt_);
  // Only a text that ran without error is prepared next time, and only a prepared handle
  // that ran without error is kept for reuse.
  if (reuse) {
    prepared_sql_ = sql;
  } else if (postgres && link_.ran_once.size() < kMaxRanOnce) {
    link_.ran_once.insert(sql);
  }
}

SQLLEN Statement::RowCount() {
  SQLLEN count = -1;
  if (!SQL_SUCCEEDED(SQLRowCount(stmt_, &count))) return -1;
  return count;
}

void Statement::DrainResults() {
  while (true) {
    const SQLRETURN rc = SQLMoreResults(stmt_);
    if (rc == SQL_NO_DATA) return;
    if (!SQL_SUCCEEDED(rc)) RaiseDiagnostics("", SQL_HANDLE_STMT, stmt_);
  }
}

ResultSet Statement::ReadResult() {
  ResultSet result;
  SQLSMALLINT column_count = 0;
  // A batch may produce row counts before its rows (SQL Server without NOCOUNT).
  while (true) {
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &column_count))) {
      RaiseDiagnostics("", SQL_HANDLE_STMT, stmt_);
    }
    if (column_count > 0) break;
    const SQLRETURN rc = SQLMoreResults(stmt_);
    if (rc == SQL_NO_DATA) return result;
    if (!SQL_SUCCEEDED(rc)) RaiseDiagnostics("", SQL_HANDLE_STMT, stmt_);
  }
  for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(column_count); ++i) {
    std::u16string name(256, u'\0');
    SQLSMALLINT name_length = 0;
    Column column;
    SQLULEN size = 0;
    SQLSMALLINT decimals = 0;
    SQLSMALLINT nullable = 0;
    SQLRETURN rc = SQLDescribeColW(stmt_, i, Wide(name), static_cast<SQLSMALLINT>(name.size()),
                                   &name_length, &column.sql_type, &size, &decimals, &nullable);
    if (SQL_SUCCEEDED(rc) && name_length >= static_cast<SQLSMALLINT>(name.size())) {
      name.assign(static_cast<std::size_t>(name_length) + 1, u'\0');
      rc = SQLDescribeColW(stmt_, i, Wide(name), static_cast<SQLSMALLINT>(name.size()),
                           &name_length, &column.sql_type, &size, &decimals, &nullable);
    }
    if (!SQL_SUCCEEDED(rc)) RaiseDiagnostics("", SQL_HANDLE_STMT, stmt_);
    name.resize(static_cast<std::size_t>(std::max<SQLSMALLINT>(name_length, 0)));
    column.name = ToUtf8(name);
    result.columns.push_back(std::move(column));
  }

  // Most values are short: the buffer starts small and grows once a value is truncated.
  std::u16string chunk(kFirstFetchChars + 1, u'\0');
  std::u16string text;
  while (true) {
    SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) RaiseDiagnostics("", SQL_HANDLE_STMT, stmt_);
    Row row(result.columns.size());
    for (std::size_t c = 0; c < result.columns.size(); ++c) {
      const auto number = static_cast<SQLUSMALLINT>(c + 1);
      const ColumnKind kind = KindOf(result.columns[c].sql_type);
      Value& value = row[c];
      SQLLEN indicator = 0;
      if (kind == ColumnKind::kDate || kind == ColumnKind::kDateTime) {
        SQL_TIMESTAMP_STRUCT ts{};
        rc = SQLGetData(stmt_, number, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator);
        if (!SQL_SUCCEEDED(rc)) RaiseDiagnostics("", SQL_HANDLE_STMT, stmt_);
        if (indicator == SQL_NULL_DATA) continue;
        value.null = false;
        value.date_time = FromTimestamp(ts);
        if (value.date_time) {
          value.text = platform::FormatDateTime(*value.date_time);
        } else {
          // Outside the app's calendar (year 0, PostgreSQL's infinity): shown, not usable.
          char buffer[48];
          std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u", ts.year, ts.month,
                        ts.day, ts.hour, ts.minute, ts.second);
          value.text = buffer;
        }
        continue;
      }
      if (kind == ColumnKind::kTime) {
        SQL_TIME_STRUCT ts{};
        rc = SQLGetData(stmt_, number, SQL_C_TYPE_TIME, &ts, sizeof ts, &indicator);
        if (!SQL_SUCCEEDED(rc)) RaiseDiagnostics("", SQL_HANDLE_STMT, stmt_);
        if (indicator == SQL_NULL_DATA) continue;
        value.null = false;
        if (const auto time = platform::EncodeTime(ts.hour, ts.minute, ts.second)) {
          value.date_time = platform::DateTime{*time};
          value.text = platform::FormatTime(*value.date_time);
        }
        continue;
      }
      // Everything else as text, in pieces: a truncated piece fills the buffer but for its
      // terminating NUL and is reported as SQL_SUCCESS_WITH_INFO (01004).
      text.clear();
      while (true) {
        rc = SQLGetData(stmt_, number, SQL_C_WCHAR, Wide(chunk),
                        static_cast<SQLLEN>(chunk.size() * sizeof(char16_t)), &indicator);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) RaiseDiagnostics("", SQL_HANDLE_STMT, stmt_);
        if (indicator == SQL_NULL_DATA) break;
        value.null = false;
        const std::size_t piece = chunk.size() - 1;
        const std::size_t available = indicator == SQL_NO_TOTAL
                                          ? piece
                                          : static_cast<std::size_t>(indicator) / sizeof(char16_t);
        text.append(chunk, 0, std::min(available, piece));
        if (rc == SQL_SUCCESS) break;
        if (piece < kFetchChars) chunk.assign(kFetchChars + 1, u'\0');
      }
      if (value.null) continue;
      value.text = ToUtf8(text);
      if (kind == ColumnKind::kDecimal)
        std::replace(value.text.begin(), value.text.end(), '.', ',');
    }
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace server::internal
