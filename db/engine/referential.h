// Foreign keys between the open tables of one session: resolving a child table's foreign
// keys when it opens, the parent check of a stored child record, and the referential
// actions a change or delete of a parent record sets off in the child tables.
//
// Callers: the local session, through the hooks it gives each table (parent_exists,
// referential_actions) and after a table opened; all on the session's thread.
//
// Actions: a foreign key's update and delete actions are bytes; kForeignKeyRestrict is
// checked before the parent changes (180 with the key's name when child rows hold the old
// key), kForeignKeyCascade is applied after it (child rows get the new key, or are deleted,
// each through the child table's own change or delete, so cascades nest). Other values are
// kept as stored and not enforced.
//
// Keys: a child key with a NULL column references nothing, so it needs no parent row and
// is not touched by actions. Child values are compared with parent values after conversion
// to the parent column's type.
//
// Invariants:
//  1. A cascade for one child table, foreign key and old key runs at most once at a time:
//     a cycle of cascading keys that leads back to a running cascade stops there.
//  2. Nothing is cached between calls: tables are found by name each time, so a closed
//     table is never touched.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "db/engine/table.h"

namespace db::engine {

class ReferentialRules {
 public:
  // The open table of that name, nullptr when none.
  using FindTable = std::function<Table*(const std::string& name)>;
  // The table of that name, opened when it is not open yet; raises the open's error.
  using OpenTable = std::function<Table&(const std::string& name)>;
  // The open tables of the session that have foreign keys (the only ones an action of a
  // parent's change can reach); a list of every open table serves as well.
  using ListTables = std::function<std::vector<Table*>()>;

  ReferentialRules(FindTable find, OpenTable open, ListTables list);

  // At open: every foreign key of child gets an index on its child columns (one named
  // "IR_" + the key's name is created when none has exactly those columns; 6 when that
  // fails), its parent table (opened when needed; 184 with its name when it cannot be) and
  // the parent's index on the parent columns (6 with "parent.columns" when none).
  void Resolve(Table& child);

  // Whether the parent table holds the key the record gives the foreign key.
  bool ParentExists(Table& child, const ForeignKeyDef& key, std::span<const std::uint8_t> record);

  // The actions of the foreign keys of open tables whose parent is parent, for a change
  // (new_record not empty) or a delete of one of its records.
  void Apply(Table& parent, bool phase_before, std::span<const std::uint8_t> old_record,
             std::span<const std::uint8_t> new_record);

 private:
  Table& Parent(const ForeignKeyDef& key);
  void ApplyTo(Table& parent, Table& child, const ForeignKeyDef& key, bool phase_before,
               std::span<const std::uint8_t> old_record, std::span<const std::uint8_t> new_record);

  FindTable find_;
  OpenTable open_;
  ListTables list_;
  // Cascades running now: child table, foreign key name, old key bytes.
  std::set<std::tuple<const Table*, std::string, std::vector<std::uint8_t>>> running_;
};

// The slot of the index of table whose key is exactly the columns, in order and ascending;
// -1 when none.
int FindIndexOnColumns(const Table& table, const std::vector<std::string>& kept_columns);

}  // namespace db::engine
