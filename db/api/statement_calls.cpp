// The statement operations of the call interface. The statement reports its own result
// codes and records their causes (db/sql/statement/statement.h); the calls add the handle
// checks and keep exceptions inside.

#include <cstdint>
#include <string_view>

#include "db/api/call_interface.h"
#include "db/api/call_support.h"
#include "db/sql/result/result_relation.h"
#include "db/sql/statement/command.h"

using namespace db;
using namespace db::api;

extern "C" {

std::int16_t VdbStatementCreate(std::int16_t session) {
  // The lambda gets the engine session that WithSession finds for the handle. Its result, the new
  // statement handle from AddStatement, passes through Narrow to fit the 16-bit return type.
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
    // ClearParameters returns nothing, so the call reports kResultOk itself.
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
  // Unlike the other calls, the 32-bit result of Execute is returned directly without Narrow.
  return WithStatement(statement,
                       [](sql::Statement& s, engine::LocalSession&) { return s.Execute(); });
}

// The cursor stands on the relation the SQL layer decides (result_relation.h) and owns it,
// so it stays usable after the statement is unprepared or freed.
std::int16_t VdbStatementOpenResult(std::int16_t statement) {
  return Narrow(WithStatement(statement, [&](sql::Statement& s, engine::LocalSession& local) {
    const sql::Command* command = s.last_query_command();
    // With no last query command, or a command that has no query, the call returns 0. It opens no
    // cursor and records no error.
    if (command == nullptr || command->query() == nullptr) return 0;
    HandleTables& tables = HandleTables::Instance();
    // The cursor is filed under the session that owns the statement, found again through the
    // handle tables. Its relation is opened from the command's query.
    const int handle = tables.AddResultCursor(tables.Statement(statement)->session, local,
                                              sql::ResultRelation::Open(local, *command->query()));
    // A positive handle means success. Any other value means the cursor table is full, which is
    // recorded as kErrCapacityReached and reported as kResultOutOfMemory.
    if (handle > 0) return handle;
    local.services().last_error().Record(kErrCapacityReached, "cursors");
    return kResultOutOfMemory;
  }));
}

std::int16_t VdbStatementErrorPos(std::int16_t statement, std::int32_t* row, std::int32_t* column) {
  return Narrow(WithStatement(statement, [&](sql::Statement& s, engine::LocalSession&) {
    // Either output pointer may be null; only the outputs given are written.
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
  // An unknown handle is rejected before anything is removed.
  if (HandleTables::Instance().Statement(statement) == nullptr) {
    return kResultInvalidStatementHandle;
  }
  // No session is looked up on this path, so Guarded gets nullptr for it and kResultEngineError as
  // the code to report.
  return Narrow(Guarded(nullptr, kResultEngineError, [&] {
    HandleTables::Instance().RemoveStatement(statement);
    return kResultOk;
  }));
}

}  // extern "C"
