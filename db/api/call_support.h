// What every call of the call interface shares: finding the object behind a handle (an
// invalid handle answers its kind's code), keeping exceptions inside the call (an engine
// error becomes the session's last error, any other exception error 123 and -102), and
// copying texts into caller buffers.
//
// Callers: the call interface functions, on the session's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "db/api/handle_tables.h"
#include "db/engine_error.h"

namespace db::api {

// Runs call and answers its result. An EngineError it raises is recorded in the session's
// last-error record and answered as on_engine_error; any other exception is recorded as
// error 123 and answered kResultException. session may be null (nothing is recorded then).
template <typename Call>
int Guarded(engine::LocalSession* session, int on_engine_error, Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (const EngineError& error) {
    if (session != nullptr) session->services().last_error().Record(error);
    return on_engine_error;
  } catch (const std::exception& error) {
    if (session != nullptr) session->services().last_error().RecordException(error);
    return kResultException;
  } catch (...) {
    if (session != nullptr) session->services().last_error().Record(kErrException, "unknown");
    return kResultException;
  }
}

// The session of a handle, or kResultInvalidSessionHandle.
template <typename Call>
int WithSession(int handle, Call&& call) {
  engine::LocalSession* session = HandleTables::Instance().Session(handle);
  if (session == nullptr) return kResultInvalidSessionHandle;
  return Guarded(session, kResultEngineError, [&] { return call(*session); });
}

// The open table of a relation handle, or kResultInvalidRelationHandle.
template <typename Call>
int WithRelation(int handle, Call&& call) {
  const RelationRef ref = HandleTables::Instance().Relation(handle);
  if (ref.session == nullptr) return kResultInvalidRelationHandle;
  return Guarded(ref.session, kResultEngineError, [&] { return call(ref); });
}

// The cursor of a handle, or kResultInvalidTableHandle. A linked detail first follows its
// master, as the cursor asks of whoever serves it.
template <typename Call>
int WithCursor(int handle, Call&& call) {
  CursorEntry* entry = HandleTables::Instance().Cursor(handle);
  if (entry == nullptr) return kResultInvalidTableHandle;
  engine::Cursor& cursor = *entry->cursor;
  engine::LocalSession& session = cursor.accessor().session();
  return Guarded(&session, kResultEngineError, [&] {
    if (cursor.linked()) (void)cursor.FollowMaster();
    return call(cursor, session);
  });
}

// The statement of a handle, or kResultInvalidStatementHandle.
template <typename Call>
int WithStatement(int handle, Call&& call) {
  StatementEntry* entry = HandleTables::Instance().Statement(handle);
  if (entry == nullptr) return kResultInvalidStatementHandle;
  engine::LocalSession* session = HandleTables::Instance().Session(entry->session);
  return Guarded(session, kResultEngineError, [&] { return call(*entry->statement, *session); });
}

// Copies text into a buffer of max_length characters: at most max_length - 1 of them and a
// terminating zero; nothing when buffer is null or max_length below 1.
void CopyOut(std::string_view text, char* buffer, std::int32_t max_length);
void CopyOut(std::u16string_view text, char16_t* buffer, std::int32_t max_length);
// A fixed record field: cut to leave room for the terminating zero, the rest zero-filled.
template <std::size_t N, typename Char>
void CopyField(Char (&field)[N], std::basic_string_view<Char> text) {
  for (std::size_t i = 0; i < N; ++i) field[i] = i + 1 < N && i < text.size() ? text[i] : Char{};
}

// A zero-terminated text (null: empty).
std::string_view TextOf(const char* text);
std::u16string_view TextOf(const char16_t* text);
// A zero-terminated UTF-16 text as Windows-1252.
std::string AnsiOf(const char16_t* text);

inline std::int16_t Narrow(int result) { return static_cast<std::int16_t>(result); }

}  // namespace db::api
