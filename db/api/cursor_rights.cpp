// Whether a cursor's table accepts changes: the datasets decide by it whether they may
// append, edit and delete rows.

#include "db/access_flags.h"
#include "db/api/call_interface.h"
#include "db/api/call_support.h"

using namespace db;
using namespace db::api;

extern "C" {

std::int16_t VdbCursorCanModify(std::int16_t cursor) {
  return Narrow(WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    return (c.accessor().table().access_flags() & (kAccessAdd | kAccessChange)) != 0 ? 1 : 0;
  }));
}

}  // extern "C"
