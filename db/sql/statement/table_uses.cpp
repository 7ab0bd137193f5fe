/*
 * Keeps a per-session count of the prepared statements that use each table, behind one
 * process-wide mutex, so that a shared table closes only when its last use goes. AcquireTableUses
 * registers a statement's opened and used tables and answers their union, which the statement
 * later hands to ReleaseTableUses. ReleaseTableUses lowers the counts, drops entries that reach
 * zero, and closes the ones marked as opened by a statement. TableInUse reads the same map.
 */
#include "db/sql/statement/table_uses.h"

#include <map>
#include <mutex>

namespace db::sql {
namespace {

struct Use {
  int count = 0;
  bool close = false;  // a statement opened the table: the last use closes it
};

struct Registry {
  std::mutex mutex;
  std::map<const engine::LocalSession*, std::map<int, Use>> uses;
};

Registry& TheRegistry() {
  // Never destroyed, as statements may still be released while the process ends.
  static Registry& registry = *new Registry;
  return registry;
}

}  // namespace

std::set<int> AcquireTableUses(engine::LocalSession& session, const std::set<int>& opened,
                               const std::set<int>& used) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::map<int, Use>& uses = registry.uses[&session];
  std::set<int> held = opened;
  held.insert(used.begin(), used.end());
  for (int relation : held) {
    Use& use = uses[relation];
    ++use.count;
    // The close mark is never cleared once set. With opened {3} from one statement and used {3}
    // from another, the count reaches 2, and whichever release comes second closes table 3.
    if (opened.count(relation) != 0) use.close = true;
  }
  // This only happens when held is empty: operator[] created an empty map for the session, and it
  // is removed again.
  if (uses.empty()) registry.uses.erase(&session);
  return held;
}

void ReleaseTableUses(engine::LocalSession& session, const std::set<int>& held) {
  std::set<int> closing;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto entry = registry.uses.find(&session);
    if (entry == registry.uses.end()) return;
    std::map<int, Use>& uses = entry->second;
    for (int relation : held) {
      const auto found = uses.find(relation);
      // Unregistered relations are skipped, and a count still above zero keeps its entry.
      if (found == uses.end() || --found->second.count > 0) continue;
      if (found->second.close) closing.insert(relation);
      uses.erase(found);
    }
    if (uses.empty()) registry.uses.erase(entry);
  }
  // Tables close after the mutex is released, in descending relation order.
  for (auto it = closing.rbegin(); it != closing.rend(); ++it) session.CloseTable(*it);
}

bool TableInUse(const engine::LocalSession& session, int relation) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto entry = registry.uses.find(&session);
  return entry != registry.uses.end() && entry->second.count(relation) != 0;
}

}  // namespace db::sql
