/*
 * Opens one stored table through the engine's handle calls. OpenCursor builds the access flags
 * from the table's and the database's settings, then opens the relation and, when write access is
 * refused, opens it again read-only. It then opens a cursor and reads the table's level and
 * language driver. OpenRelationNamed also opens, recursively, each table that a Link or Relation
 * column names; the shared set of names stops it from opening one twice. SelectIndex applies the
 * normalised index name, both right after opening and whenever IndexName changes on an open table.
 */
#include "db/components/table.h"

#include <set>

#include "db/api/call_interface.h"
#include "db/code_pages.h"
#include "db/column_types.h"
#include "db/components/error.h"
#include "db/components/value_text.h"
#include "db/engine_error.h"
#include "db/field_spec.h"

namespace db::components {
namespace {

// Access flags of VdbRelationOpen.
constexpr std::uint16_t kReadWriteAccess = 0xF8FF;
constexpr std::uint16_t kReadOnlyAccess = 0xF8F0;
constexpr std::uint16_t kExclusiveAccess = 0x100;
constexpr std::uint16_t kSecureFlushAccess = 0x200;

constexpr int kLastLevelWithIndexExtension = 3;
constexpr std::string_view kIndexExtension = ".ind";

// Labels the table's cursor; the engine only keeps it.
constexpr std::string_view kCursorPrefix = "Tbl_";
constexpr const char* kCheckCursorName = "CheckRelationOpen_Temp";

}  // namespace

Table::Table(std::string component_name, const void* owner)
    : DataSet(std::move(component_name), owner) {}

Table::~Table() {
  try {
    // Only a DatabaseError raised while closing is swallowed here; a destructor has to finish.
    Close();
  } catch (const DatabaseError&) {
  }
}

void Table::SetTableName(std::string name) {
  if (Active()) throw DatabaseError("Cannot perform this operation on an open dataset");
  table_name_ = std::move(name);
}

void Table::SetExclusive(bool exclusive) {
  if (Active()) throw DatabaseError("Cannot perform this operation on an open dataset");
  exclusive_ = exclusive;
}

void Table::SetReadOnly(bool read_only) {
  if (Active()) throw DatabaseError("Cannot perform this operation on an open dataset");
  read_only_ = read_only;
}

// Empty stays empty at any level. At level 3, "cust" becomes "cust.ind" and "cust.idx" is kept. At
// level 4, "cust.IND" becomes "cust", while a bare ".ind" is kept because it is no longer than the
// extension.
std::string Table::NormalizeIndexName(const std::string& name, int level) {
  if (name.empty()) return name;
  if (level <= kLastLevelWithIndexExtension) {
    if (name.find('.') == std::string::npos) return name + std::string(kIndexExtension);
    return name;
  }
  if (name.size() > kIndexExtension.size() &&
      EqualIgnoringCase(std::string_view(name).substr(name.size() - kIndexExtension.size()),
                        kIndexExtension)) {
    return name.substr(0, name.size() - kIndexExtension.size());
  }
  return name;
}

void Table::SetIndexName(std::string name) {
  index_name_ = std::move(name);
  if (!Active()) return;
  // The bookmark is taken before the index changes. When there is none (≤ 0) or it can't be found
  // again, the cursor goes to the first row.
  const std::int32_t bookmark = Bookmark();
  SelectIndex();
  if (bookmark <= 0 || !GotoBookmark(bookmark)) First();
}

std::int16_t Table::OpenCursor(Database& database) {
  if (table_name_.empty()) {
    throw DatabaseError("No table name defined for \"" + Name() + "\".");
  }
  std::uint16_t extra = 0;
  // The exclusive and flush bits are OR-ed onto whichever base access is chosen, so the read-only
  // retry keeps them too.
  if (exclusive_ || database.Exclusive()) extra |= kExclusiveAccess;
  // kDefault defers to the database's flush mode; an explicit mode on the table wins.
  if (flush_mode_ == components::FlushMode::kSecure ||
      (flush_mode_ == components::FlushMode::kDefault &&
       database.FlushMode() == components::FlushMode::kSecure)) {
    extra |= kSecureFlushAccess;
  }
  // A table asked to be read-only is opened without write rights from the start.
  const bool read_only = read_only_ || database.ReadOnly();
  std::int16_t relation = OpenRelation(
      database,
      static_cast<std::uint16_t>((read_only ? kReadOnlyAccess : kReadWriteAccess) | extra));
  // A refused read-write open is retried once read-only. read_only_ stays false, so
  // CursorCanModify then rests on the cursor's own answer.
  if (relation == kResultCannotOpenTable && !read_only) {
    relation = OpenRelation(database, static_cast<std::uint16_t>(kReadOnlyAccess | extra));
  }
  if (relation <= 0) database.RaiseEngineError("Opening table \"" + table_name_ + "\"", relation);

  // The cursor label is the prefix plus the table name in the ANSI code page.
  const std::string cursor_name = std::string(kCursorPrefix) + Utf8ToAnsi(table_name_);
  const std::int16_t cursor = VdbCursorOpen(relation, cursor_name.c_str());
  if (cursor <= 0) database.RaiseEngineError("Opening database table " + Name(), cursor);

  VdbTableInfo info{};
  // When the info call fails, lang_driver_ and table_level_ keep their earlier values.
  if (VdbRelationTableInfo(relation, &info) >= 0) {
    lang_driver_ = std::string(FieldSpecText(info.language_driver));
    table_level_ = info.level;
  }
  return cursor;
}

std::int16_t Table::OpenRelation(Database& database, std::uint16_t flags) {
  std::set<std::string> opened;
  return OpenRelationNamed(database, Utf8ToAnsi(table_name_), flags, opened);
}

std::int16_t Table::OpenRelationNamed(Database& database, const std::string& name,
                                      std::uint16_t flags, std::set<std::string>& opened) {
  const std::int16_t session = database.Session();
  const std::u16string wide_name = AnsiToUtf16(name);
  // A relation the session already holds is reused as is, and its linked tables are not walked
  // again.
  std::int16_t relation = VdbRelationFind(session, wide_name.c_str());
  if (relation > 0) return relation;
  std::u16string password = password_;
  relation = VdbRelationOpen(session, wide_name.c_str(), password.c_str(), flags, 0);
  // On out of memory the session's tables are closed and the open is tried exactly once more.
  if (relation == kResultOutOfMemory) {
    VdbSessionCloseTables(session);
    relation = VdbRelationOpen(session, wide_name.c_str(), password.c_str(), flags, 0);
  }
  // The handler is asked again after each wrong password until it gives up (returns false); the
  // last engine result is then returned.
  while (relation == kResultWrongPassword) {
    password.clear();
    if (!database.RequestPassword(AnsiToUtf8(name), password)) break;
    relation = VdbRelationOpen(session, wide_name.c_str(), password.c_str(), flags, 0);
  }
  if (relation <= 0) return relation;
  // The name is recorded before its links are followed, so a link that points back here, or a
  // cycle, stops.
  opened.insert(name);

  // The tables that Link and Relation columns point to are opened with it.
  const std::int16_t check = VdbCursorOpen(relation, kCheckCursorName);
  // Without the check cursor the relation is returned without opening its linked tables.
  if (check <= 0) return relation;
  std::vector<std::string> targets;
  const std::int16_t count = VdbCursorColumnCount(check);
  // Engine columns are numbered from 1. A column whose spec can't be read is skipped.
  for (std::int16_t column = 1; column <= count; ++column) {
    VdbFieldSpec spec{};
    if (VdbCursorColumnSpec(check, column, &spec) < 0) continue;
    const auto type = static_cast<ColumnType>(spec.type);
    if (type == ColumnType::kLink || type == ColumnType::kRelation) {
      targets.emplace_back(FieldSpecText(spec.type_text));
    }
  }
  VdbCursorClose(check);
  // The targets are collected first and opened only after the check cursor is closed. A linked
  // table that fails to open raises at once, and the remaining targets are not tried.
  for (const std::string& target : targets) {
    if (target.empty() || opened.contains(target)) continue;
    const std::int16_t linked = OpenRelationNamed(database, target, flags, opened);
    if (linked <= 0)
      database.RaiseEngineError("Opening table \"" + AnsiToUtf8(target) + "\"", linked);
  }
  return relation;
}

void Table::AfterOpenCursor() { SelectIndex(); }

bool Table::CursorCanModify() const { return !read_only_ && VdbCursorCanModify(Cursor()) == 1; }

void Table::SelectIndex() {
  // A level read at open time wins; otherwise it is asked of the cursor.
  const int level = table_level_ > 0 ? table_level_ : VdbCursorTableLevel(Cursor());
  const std::string name = Utf8ToAnsi(NormalizeIndexName(index_name_, level));
  const std::int16_t result = VdbCursorSetIndex(Cursor(), name.c_str());
  const std::string action = "The index " + AnsiToUtf8(name) + " does not exist";
  // A missing index raises an Error carrying the engine code; any other failure goes through the
  // engine error path with the same message.
  if (result == kResultIndexNotFound) throw Error(action, result, 0);
  if (result < 0) RaiseEngineError(action, result);
}

}  // namespace db::components
