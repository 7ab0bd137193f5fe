// The call interface's handle tables: which engine object a session, relation, cursor or
// statement handle stands for. The tables are process-wide and live from the first call to
// the end of the process.
//
// Callers: the call interface functions. The session table is guarded by mutex_; the
// cursor and statement tables have no lock (the components call from one thread), and a
// session's objects are used on that thread only.
//
// Invariants:
//   1. At most kMaxSessions sessions; the session of handle h lies in slot h - 1 and its
//      services hold h.
//   2. The cursor of handle h lies in slot h - 1 (h <= kCursorSlots) and was built with h.
//   3. Every cursor and statement belongs to a session in the session table; they go before
//      their session does.
//   4. A cursor entry's result relation, when it has one, is the relation its cursor stands
//      on; the cursor goes first.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "db/engine/cursor.h"
#include "db/engine/local_session.h"
#include "db/engine/table.h"
#include "db/sql/result/result_relation.h"
#include "db/sql/statement/statement.h"

namespace db::api {

inline constexpr int kMaxSessions = 100;
inline constexpr int kRelationsPerSession = 256;
// The handle of relation 64 of session 100.
inline constexpr int kMaxRelationHandle = 25408;
inline constexpr int kCursorSlots = 255;
inline constexpr int kEngineVersion = 7010;
// The name of every cursor on a statement's result.
inline constexpr char kResultCursorName[] = "ResultTable";

struct RelationRef {
  engine::LocalSession* session = nullptr;
  int relation = 0;
  engine::Table* table = nullptr;
};

struct CursorEntry {
  int session = 0;
  std::unique_ptr<engine::Cursor> cursor;
  // A statement result's cursor: the relation it stands on, which goes after the cursor.
  std::unique_ptr<sql::ResultRelation> result;
};

struct StatementEntry {
  int session = 0;
  std::unique_ptr<sql::Statement> statement;
};

class HandleTables {
 public:
  static HandleTables& Instance();

  // ---- Sessions
  // The handle of a new local session, or 0 when kMaxSessions exist.
  int AddSession();
  // nullptr for a handle without session.
  engine::LocalSession* Session(int handle);
  // Closes the session's cursors and frees its statements, then destroys it.
  void RemoveSession(int handle);

  // ---- Relations
  // The open table a relation handle stands for; no session when the handle is invalid.
  RelationRef Relation(int handle);

  // ---- Cursors
  // The handle of a new cursor on an open table, or 0 when every slot is taken. Raises the
  // cursor's engine errors.
  int AddCursor(int session, engine::LocalSession& local, int relation, std::string name);
  // The handle of a new cursor named "ResultTable" on a statement's result relation, which
  // it shows and owns; 0 when every slot is taken (the relation goes then).
  int AddResultCursor(int session, engine::LocalSession& local,
                      std::unique_ptr<sql::ResultRelation> result);
  // nullptr for a handle without cursor (remote handles included).
  CursorEntry* Cursor(int handle);
  void RemoveCursor(int handle);
  void RemoveCursorsOf(int session);
  // Whether a cursor stands on the relation of the session.
  bool RelationHasCursor(int session, int relation) const;

  // ---- Statements
  int AddStatement(int session, engine::LocalSession& local);
  StatementEntry* Statement(int handle);
  void RemoveStatement(int handle);
  void RemoveStatementsOf(int session);

 private:
  HandleTables() = default;
  static void Clear(CursorEntry& entry);

  std::mutex mutex_;
  std::vector<std::unique_ptr<engine::LocalSession>> sessions_;  // guarded by mutex_
  std::array<CursorEntry, kCursorSlots> cursors_;
  std::vector<StatementEntry> statements_;
};

}  // namespace db::api
