// The statement operations of the call interface. The statement reports its own result
// codes and records their causes (db/sql/statement/statement.h); the calls add the handle
// checks and keep exceptions inside.

#include <cstdint>
#include <string_view>

#include "db/api/call_interface.h"
#include "db/api/call_support.h"

using namespace db;
using namespace db::api;

extern "C" {

std::int16_t VdbStatementCreate(std::int16_t session) {
  return Narrow(WithSession(session, [&](engine::LocalSession& local) {
    return HandleTables::Instance().AddStatement(session, local);
  }));
}

std::int16_t VdbStatementSetText(std::int16_t statement, const char16_t* text) {
  return Narrow(WithStatement(statement, [&](sql::Statement& s, engine::LocalSession&) {
    return s.SetText(TextOf(text));
  }));
}

std::int16_t VdbStatementDeclareParam(std::int16_t statement, const char16_t* name,
                                      std::int16_t type_code) {
  return Narrow(WithStatement(statement, [&](sql::Statement& s, engine::LocalSession&) {
    return s.DeclareParameter(TextOf(name), type_code);
  }));
}

std::int16_t VdbStatementPrepare(std::int16_t statement) {
  return Narrow(WithStatement(
      statement, [](sql::Statement& s, engine::LocalSession&) { return s.Prepare(); }));
}

std::int16_t VdbStatementClearParams(std::int16_t statement) {
  return Narrow(WithStatement(statement, [](sql::Statement& s, engine::LocalSession&) {
    s.ClearParameters();
    return kResultOk;
  }));
}

std::int16_t VdbStatementSetParam(std::int16_t statement, const char16_t* name,
                                  const char16_t* value, std::int32_t length) {
  return Narrow(WithStatement(statement, [&](sql::Statement& s, engine::LocalSession&) {
    return s.SetParameter(TextOf(name), TextOf(value), length);
  }));
}

std::int32_t VdbStatementExecute(std::int16_t statement) {
  return WithStatement(statement,
                       [](sql::Statement& s, engine::LocalSession&) { return s.Execute(); });
}

// Query results are objects of the SQL layer, not relations in the session's slots, so no
// cursor can stand on one yet: a statement with a result is answered with an error saying so.
std::int16_t VdbStatementOpenResult(std::int16_t statement) {
  return Narrow(WithStatement(statement, [](sql::Statement& s, engine::LocalSession& local) {
    if (s.last_query_result() == nullptr) return 0;
    local.services().last_error().Record(kErrText, "Result cursors are not available yet");
    return kResultWrongContext;
  }));
}

std::int16_t VdbStatementErrorPos(std::int16_t statement, std::int32_t* row, std::int32_t* column) {
  return Narrow(WithStatement(statement, [&](sql::Statement& s, engine::LocalSession&) {
    if (row != nullptr) *row = s.error_row();
    if (column != nullptr) *column = s.error_column();
    return kResultOk;
  }));
}

std::int16_t VdbStatementUnprepare(std::int16_t statement) {
  return Narrow(WithStatement(statement, [](sql::Statement& s, engine::LocalSession&) {
    s.Unprepare();
    return kResultOk;
  }));
}

std::int16_t VdbStatementFree(std::int16_t statement) {
  if (HandleTables::Instance().Statement(statement) == nullptr) {
    return kResultInvalidStatementHandle;
  }
  return Narrow(Guarded(nullptr, kResultEngineError, [&] {
    HandleTables::Instance().RemoveStatement(statement);
    return kResultOk;
  }));
}

}  // extern "C"
