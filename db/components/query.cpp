/*
 * Query is a DataSet whose cursor comes from running an SQL text through an engine statement.
 * SetSql resets the statement and rebuilds the parameter list; Prepare creates a statement on the
 * database's session, sets its text, declares each parameter and prepares it. ExecSql and
 * OpenCursor prepare on demand, push parameter values, execute, and unprepare again only if they
 * prepared the statement themselves. The statement is tied to the session and connection serial
 * recorded at prepare time, and Prepared and Unprepare compare against the database's current
 * serial before trusting or freeing it.
 */
#include "db/components/query.h"

#include "db/api/call_interface.h"
#include "db/code_pages.h"
#include "db/components/database.h"
#include "db/components/error.h"
#include "db/components/value_text.h"
#include "db/engine_error.h"

namespace db::components {
namespace {

bool IsBlank(std::string_view text) {
  // Only space, tab, CR and LF count; the empty text is blank.
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The result text of a syntax error names its position with two "%d".
std::string WithPosition(std::string message, std::int32_t row, std::int32_t column) {
  // The first "%d" takes the row and the second the column: "at %d,%d" with 3 and 7 becomes "at
  // 3,7"; missing placeholders leave the message as it is.
  for (const std::int32_t value : {row, column}) {
    const std::size_t at = message.find("%d");
    if (at == std::string::npos) break;
    message.replace(at, 2, std::to_string(value));
  }
  return message;
}

}  // namespace

Query::Query(std::string component_name, const void* owner)
    : DataSet(std::move(component_name), owner) {}

Query::~Query() {
  // Close errors are swallowed so the destructor does not throw, and Unprepare runs afterwards so
  // the statement is freed even when closing failed.
  try {
    Close();
  } catch (const DatabaseError&) {
  }
  Unprepare();
}

void Query::SetSql(std::string sql) {
  // The old statement was made for the old text, so it goes. With param_check_ off, params_ is
  // left untouched.
  Close();
  Unprepare();
  sql_ = std::move(sql);
  if (!param_check_) return;
  std::vector<Param> params;
  // The new list follows first appearance in the text; a parameter whose name matches an old one
  // case-insensitively keeps its type and value, others start untyped and NULL.
  for (const std::string& name : Param::NamesInSql(sql_)) {
    Param param(name);
    for (const Param& old : params_) {
      if (EqualIgnoringCase(old.Name(), name)) {
        param = old;
        break;
      }
    }
    params.push_back(std::move(param));
  }
  params_ = std::move(params);
}

Param& Query::ParamByName(std::string_view name) {
  for (Param& param : params_) {
    if (EqualIgnoringCase(param.Name(), name)) return param;
  }
  throw DatabaseError("Parameter '" + std::string(name) + "' not found");
}

void Query::RaiseStatementError(const std::string& action, std::int16_t code) {
  // Copied first because Unprepare resets statement_session_ to 0.
  const std::int16_t session = statement_session_;
  // The session's last error is read before the statement goes.
  try {
    Database::RaiseEngineError(session, action, code);
  } catch (const DatabaseError&) {
    Unprepare();
    throw;
  }
}

void Query::Prepare() {
  Unprepare();
  Database& database = RequireDatabase();
  const std::int16_t session = database.Session();
  const std::int16_t statement = VdbStatementCreate(session);
  // Statement handles are positive; anything else is a failure code. Nothing is stored yet, so
  // there is nothing to free.
  if (statement <= 0) Database::RaiseEngineError(session, "Preparing SQL statement", statement);
  // Recorded before any later step can fail, so the error paths' Unprepare frees it.
  statement_ = statement;
  statement_session_ = session;
  statement_connection_ = database.ConnectionSerial();
  const std::u16string text = Utf8ToUtf16(sql_);
  std::int16_t result = VdbStatementSetText(statement_, text.c_str());
  // The position is read while the statement still exists; the Error raised is caught and rethrown
  // as SqlError with row and column filled into its message.
  if (result == kResultSqlSyntaxError) {
    std::int32_t row = 0;
    std::int32_t column = 0;
    VdbStatementErrorPos(statement_, &row, &column);
    try {
      Database::RaiseEngineError(session, "Preparing SQL statement", result);
    } catch (const Error& error) {
      Unprepare();
      throw SqlError(WithPosition(error.what(), row, column), error.result_code(),
                     error.engine_error(), row, column);
    }
  }
  if (result < 0) RaiseStatementError("Preparing SQL statement", result);
  // Each parameter is declared with its TypeCode, 0 for an untyped one.
  for (const Param& param : params_) {
    const std::u16string name = Utf8ToUtf16(param.Name());
    result = VdbStatementDeclareParam(statement_, name.c_str(), param.TypeCode());
    if (result < 0) RaiseStatementError("Preparing SQL statement", result);
  }
  result = VdbStatementPrepare(statement_);
  if (result < 0) RaiseStatementError("Preparing SQL statement", result);
}

void Query::Unprepare() {
  if (statement_ <= 0) return;
  // Disconnecting freed the statement already when the connection is gone.
  const Database* database = Database::FindBySession(statement_session_);
  // Freed only when the owning database is found and still on the same connection.
  if (database != nullptr && database->ConnectionSerial() == statement_connection_) {
    VdbStatementUnprepare(statement_);
    VdbStatementFree(statement_);
  }
  // Reset even when not freed, so Prepared returns false from now on.
  statement_ = 0;
  statement_session_ = 0;
  statement_connection_ = 0;
}

bool Query::Prepared() const {
  if (statement_ <= 0) return false;
  const Database* database = Database::FindBySession(statement_session_);
  return database != nullptr && database->ConnectionSerial() == statement_connection_;
}

void Query::SetParamValues() {
  // Cleared first so no value from an earlier run remains.
  VdbStatementClearParams(statement_);
  for (const Param& param : params_) {
    const std::u16string name = Utf8ToUtf16(param.Name());
    const std::optional<std::u16string> value = param.EngineText();
    // NULL is passed as an empty text with length -1, and shows as empty in the error message.
    const std::int16_t result = value
                                    ? VdbStatementSetParam(statement_, name.c_str(), value->c_str(),
                                                           static_cast<std::int32_t>(value->size()))
                                    : VdbStatementSetParam(statement_, name.c_str(), u"", -1);
    if (result < 0) {
      throw Error("Cannot set parameter \"" + param.Name() + "\" to \"" +
                      (value ? Utf16ToUtf8(*value) : std::string()) + "\"",
                  result, 0);
    }
  }
}

void Query::ExecSql() {
  // The statement must not run while the dataset has an open cursor.
  if (Active()) throw DatabaseError("Cannot perform this operation on an open dataset");
  if (IsBlank(sql_)) throw DatabaseError("The SQL statement contains no text");
  // A statement the caller prepared is kept for reuse; otherwise it is prepared here and freed on
  // every exit path.
  const bool was_prepared = Prepared();
  if (!was_prepared) Prepare();
  try {
    SetParamValues();
    const std::int32_t affected = VdbStatementExecute(statement_);
    if (affected < 0) {
      // Set to -1 before raising so no earlier count remains.
      rows_affected_ = -1;
      Database::RaiseEngineError(statement_session_, "Executing SQL statement",
                                 static_cast<std::int16_t>(affected));
    }
    rows_affected_ = affected;
  } catch (const DatabaseError&) {
    if (!was_prepared) Unprepare();
    throw;
  }
  if (!was_prepared) Unprepare();
}

// The database argument is unused; Prepare finds the database through RequireDatabase.
std::int16_t Query::OpenCursor(Database&) {
  if (IsBlank(sql_)) throw DatabaseError("The SQL statement contains no text");
  const bool was_prepared = Prepared();
  if (!was_prepared) Prepare();
  std::int16_t cursor = 0;
  try {
    SetParamValues();
    const std::int32_t affected = VdbStatementExecute(statement_);
    rows_affected_ = affected;
    if (affected < 0) {
      Database::RaiseEngineError(statement_session_, "Executing SQL statement",
                                 static_cast<std::int16_t>(affected));
    }
    cursor = VdbStatementOpenResult(statement_);
    // A cursor of 0 means the statement gave no result; that raises NoResultSetError, with the SQL
    // text as its message, only after the statement was released.
    if (cursor < 0)
      Database::RaiseEngineError(statement_session_, "Opening database query", cursor);
  } catch (const DatabaseError&) {
    if (!was_prepared) Unprepare();
    throw;
  }
  if (!was_prepared) Unprepare();
  if (cursor == 0) throw NoResultSetError(sql_);
  return cursor;
}

// Modifiable only when request_live_ is set and the engine reports exactly 1.
bool Query::CursorCanModify() const { return request_live_ && VdbCursorCanModify(Cursor()) == 1; }

}  // namespace db::components
