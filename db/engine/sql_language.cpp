/*
 * Keeps the process-wide SQL implementation in one mutex-guarded shared pointer that
 * AttachSqlLanguage replaces and AttachedSqlLanguage copies out.
 */
#include "db/engine/sql_language.h"

#include <mutex>
#include <utility>

namespace db::engine {
namespace {

std::mutex attachment_mutex;
std::shared_ptr<const SqlLanguage> attached;  // guarded by attachment_mutex

}  // namespace

void AttachSqlLanguage(std::shared_ptr<const SqlLanguage> language) {
  const std::lock_guard lock(attachment_mutex);
  attached = std::move(language);
}

std::shared_ptr<const SqlLanguage> AttachedSqlLanguage() {
  const std::lock_guard lock(attachment_mutex);
  // The returned copy keeps the implementation alive for the caller even if it is detached
  // meanwhile.
  return attached;
}

}  // namespace db::engine
