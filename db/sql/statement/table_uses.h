// The stored tables prepared statements use, per session. A table a statement opened is
// shared by the statements of the session that use it and stays open until the last of
// them is unprepared; a table the session had open before (a cursor's) is never closed
// here. Table-definition commands that replace or delete a table ask whether a prepared
// statement still uses it.
//
// Callers: statements, on their session's thread; the registry of every session is behind
// one mutex, since sessions of one process may run on different threads.
//
// Invariants:
//  1. A registered table has at least one use; the statement that drops the last use of a
//     table a statement opened closes it.
#pragma once

#include <set>

#include "db/engine/local_session.h"

namespace db::sql {

// Takes a use of the tables a statement opened (opened) and of the others it uses (used).
// Answers the relations the statement now holds.
std::set<int> AcquireTableUses(engine::LocalSession& session, const std::set<int>& opened,
                               const std::set<int>& used);
// Gives back the uses; a table whose last use goes is closed.
void ReleaseTableUses(engine::LocalSession& session, const std::set<int>& held);
// Whether a prepared statement of the session uses the table.
bool TableInUse(const engine::LocalSession& session, int relation);

}  // namespace db::sql
