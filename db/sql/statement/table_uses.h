// The stored tables that prepared statements opened, shared by the statements of a session
// that use them: such a table stays open until the last prepared statement using it is
// unprepared. A table the session had open before (a cursor's) is never closed here.
//
// Callers: statements, on their session's thread; the registry of every session is behind
// one mutex, since sessions of one process may run on different threads.
//
// Invariants:
//  1. A registered table has at least one use; the statement that drops the last one
//     closes it.
#pragma once

#include <set>

#include "db/engine/local_session.h"

namespace db::sql {

// Registers the tables a statement opened (opened) and takes a use of those among used that
// another statement opened. Answers the relations the statement now holds.
std::set<int> AcquireTableUses(engine::LocalSession& session, const std::set<int>& opened,
                               const std::set<int>& used);
// Gives back the uses; a table whose last use goes is closed.
void ReleaseTableUses(engine::LocalSession& session, const std::set<int>& held);

}  // namespace db::sql
