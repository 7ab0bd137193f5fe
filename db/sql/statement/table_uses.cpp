#include "db/sql/statement/table_uses.h"

#include <map>
#include <mutex>

namespace db::sql {
namespace {

struct Registry {
  std::mutex mutex;
  // Per session: the uses of each table a statement opened.
  std::map<const engine::LocalSession*, std::map<int, int>> uses;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

std::set<int> AcquireTableUses(engine::LocalSession& session, const std::set<int>& opened,
                               const std::set<int>& used) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::map<int, int>& uses = registry.uses[&session];
  std::set<int> held;
  for (int relation : opened) {
    uses[relation] = 1;
    held.insert(relation);
  }
  for (int relation : used) {
    if (held.count(relation) != 0) continue;
    const auto found = uses.find(relation);
    if (found == uses.end()) continue;
    ++found->second;
    held.insert(relation);
  }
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
    std::map<int, int>& uses = entry->second;
    for (int relation : held) {
      const auto found = uses.find(relation);
      if (found == uses.end() || --found->second > 0) continue;
      uses.erase(found);
      closing.insert(relation);
    }
    if (uses.empty()) registry.uses.erase(entry);
  }
  for (auto it = closing.rbegin(); it != closing.rend(); ++it) session.CloseTable(*it);
}

}  // namespace db::sql
