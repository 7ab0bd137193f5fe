/*
 * Maps the call interface's integer handles to engine objects, in one process-wide instance.
 * Sessions live in a vector capped at kMaxSessions, cursors in a fixed array of kCursorSlots and
 * statements in a vector with no cap, and each handle is its slot index plus 1. Free slots are
 * found by a linear scan and reused, so a freed handle can be handed out again. Relation handles
 * are not stored: Relation works out the session and relation number from the handle itself.
 * Removing a session first clears its statements and cursors, and clearing a cursor resets the
 * cursor before its result relation.
 */
#include "db/api/handle_tables.h"

#include <utility>

namespace db::api {

HandleTables& HandleTables::Instance() {
  // Never destroyed: the database components disconnect the databases they made from their
  // own registry while the process ends, after this would have gone. Sessions still
  // connected then are left as a killed process leaves them.
  static HandleTables& tables = *new HandleTables;
  return tables;
}

int HandleTables::AddSession() {
  std::lock_guard lock(mutex_);
  // The first empty slot is reused. With slots [A, empty, B] the scan stops at slot 1 and the new
  // session gets handle 2. The vector grows only when no slot is free and fewer than kMaxSessions
  // exist.
  std::size_t slot = 0;
  while (slot < sessions_.size() && sessions_[slot] != nullptr) ++slot;
  if (slot == sessions_.size()) {
    if (sessions_.size() >= static_cast<std::size_t>(kMaxSessions)) return 0;
    sessions_.emplace_back();
  }
  const int handle = static_cast<int>(slot) + 1;
  sessions_[slot] = std::make_unique<engine::LocalSession>(handle);
  return handle;
}

engine::LocalSession* HandleTables::Session(int handle) {
  std::lock_guard lock(mutex_);
  if (handle < 1 || handle > static_cast<int>(sessions_.size())) return nullptr;
  return sessions_[static_cast<std::size_t>(handle - 1)].get();
}

void HandleTables::RemoveSession(int handle) {
  // Statements and then cursors are cleared before the session goes, so none of them outlives it
  // (invariant 3). These two calls take no lock.
  RemoveStatementsOf(handle);
  RemoveCursorsOf(handle);
  // The session is moved out under the lock and destroyed when gone leaves scope. That happens
  // after the lock is released, so its destructor runs without holding mutex_.
  std::unique_ptr<engine::LocalSession> gone;
  {
    std::lock_guard lock(mutex_);
    if (handle < 1 || handle > static_cast<int>(sessions_.size())) return;
    gone = std::move(sessions_[static_cast<std::size_t>(handle - 1)]);
  }
}

RelationRef HandleTables::Relation(int handle) {
  if (handle <= 0 || handle > kMaxRelationHandle) return {};
  // A handle is (session - 1) * kRelationsPerSession + relation. Handle 300 gives relation 44 of
  // session 2, and handle 5 gives relation 5 of session 1.
  const int relation = handle % kRelationsPerSession;
  engine::LocalSession* session = Session(handle / kRelationsPerSession + 1);
  // A missing session, a relation number outside the engine's range, or a closed table yields an
  // empty RelationRef, whose session is nullptr.
  if (session == nullptr || relation < engine::kFirstRelation || relation > engine::kLastRelation) {
    return {};
  }
  engine::Table* table = session->TableAt(relation);
  if (table == nullptr || !table->is_open()) return {};
  return {session, relation, table};
}

int HandleTables::AddCursor(int session, engine::LocalSession& local, int relation,
                            std::string name) {
  // The cursor is built before anything is stored in the slot. If its constructor throws an engine
  // error, the slot stays empty and session stays 0.
  for (std::size_t slot = 0; slot < cursors_.size(); ++slot) {
    if (cursors_[slot].cursor != nullptr) continue;
    const int handle = static_cast<int>(slot) + 1;
    cursors_[slot].cursor =
        std::make_unique<engine::Cursor>(local, relation, std::move(name), handle);
    cursors_[slot].session = session;
    return handle;
  }
  return 0;
}

int HandleTables::AddResultCursor(int session, engine::LocalSession& local,
                                  std::unique_ptr<sql::ResultRelation> result) {
  // relation() is read before result is moved. When no slot is free, the result relation is
  // destroyed with the parameter on return.
  const int handle = AddCursor(session, local, result->relation(), std::string(kResultCursorName));
  if (handle == 0) return 0;
  CursorEntry& entry = cursors_[static_cast<std::size_t>(handle - 1)];
  // If Show throws, the new cursor is cleared and the error passes on. result has not been moved
  // into the entry yet, so it goes after the cursor, as invariant 4 requires.
  try {
    result->Show(*entry.cursor);
  } catch (...) {
    Clear(entry);
    throw;
  }
  entry.result = std::move(result);
  return handle;
}

CursorEntry* HandleTables::Cursor(int handle) {
  // Bounded by the fixed array size: any handle above kCursorSlots, or any empty slot, yields
  // nullptr.
  if (handle < 1 || handle > kCursorSlots) return nullptr;
  CursorEntry& entry = cursors_[static_cast<std::size_t>(handle - 1)];
  return entry.cursor != nullptr ? &entry : nullptr;
}

void HandleTables::RemoveCursor(int handle) {
  if (CursorEntry* entry = Cursor(handle); entry != nullptr) Clear(*entry);
}

void HandleTables::Clear(CursorEntry& entry) {
  // The cursor is reset before the result relation because the cursor stands on it (invariant 4).
  entry.cursor.reset();
  entry.result.reset();
  entry.session = 0;
}

void HandleTables::RemoveCursorsOf(int session) {
  for (CursorEntry& entry : cursors_) {
    if (entry.cursor != nullptr && entry.session == session) Clear(entry);
  }
}

bool HandleTables::RelationHasCursor(int session, int relation) const {
  for (const CursorEntry& entry : cursors_) {
    if (entry.cursor != nullptr && entry.session == session &&
        entry.cursor->accessor().relation() == relation) {
      return true;
    }
  }
  return false;
}

int HandleTables::AddStatement(int session, engine::LocalSession& local) {
  std::size_t slot = 0;
  while (slot < statements_.size() && statements_[slot].statement != nullptr) ++slot;
  // Statements have no cap: the vector grows whenever every slot is taken, so this never hands out
  // 0.
  if (slot == statements_.size()) statements_.emplace_back();
  statements_[slot].statement = std::make_unique<sql::Statement>(local);
  statements_[slot].session = session;
  return static_cast<int>(slot) + 1;
}

StatementEntry* HandleTables::Statement(int handle) {
  // Unlike Cursor, the bound is the current vector size, since the statement table grows on
  // demand.
  if (handle < 1 || handle > static_cast<int>(statements_.size())) return nullptr;
  StatementEntry& entry = statements_[static_cast<std::size_t>(handle - 1)];
  return entry.statement != nullptr ? &entry : nullptr;
}

void HandleTables::RemoveStatement(int handle) {
  if (StatementEntry* entry = Statement(handle); entry != nullptr) {
    entry->statement.reset();
    entry->session = 0;
  }
}

void HandleTables::RemoveStatementsOf(int session) {
  for (StatementEntry& entry : statements_) {
    if (entry.statement != nullptr && entry.session == session) {
      entry.statement.reset();
      entry.session = 0;
    }
  }
}

}  // namespace db::api
