// The engine error an action raises, for tests that expect a given error number.
#pragma once

#include <functional>

#include "db/engine_error.h"

namespace db {

// The number of the EngineError that action raises, 0 when it raises none.
inline int ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EngineError& error) {
    return error.number();
  }
  return 0;
}

}  // namespace db
