// The session's link model: how the records of one open table belong to a record of another.
// A link comes from the tables' columns or from a cursor that named the columns itself:
//
//   Link column    a Link column of the detail table whose target is the master table: the
//                  detail's Link value equals the master's RecordId; or a Link column of
//                  the master whose target is the detail table: the detail's RecordId equals
//                  the master's Link value
//   Relation       a Relation column of the master whose target is the detail table: the
//                  rows of the relation table (owner id, target id) with the master's
//                  RecordId as owner name the detail records by RecordId; or a Relation
//                  column of the detail whose target is the master: the detail records that
//                  own a row whose target is the master's RecordId
//   field lists    a link text "[m1;m2;...][d1;d2;...]" (names with or without "$", ";" or
//                  "," between them): the master's columns m1, m2, ... equal the detail's
//                  d1, d2, ...; a cursor that links with such a text registers it here for
//                  the two tables while it stays linked
//
// Between two tables the registered field lists come first, then a Link column of the
// detail, a Link column of the master, a Relation column of the master and one of the
// detail, each in column order. A table linked with itself (a tree through a Link column
// naming its own table) takes the detail's Link column: the detail records are the master
// record's children.
//
// Callers: cursors and the call interface, on the session's thread.
//
// Invariants:
//  1. A registration names open relations; its cursor takes it back (Unregister) before
//     the cursor goes, and cursors go before their tables close.
//  2. master_columns and detail_columns have the same length; for kRelationTable each holds
//     its table's RecordId column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db::engine {

class LocalSession;
class Table;

enum class LinkKind : std::uint8_t {
  kColumns,        // equal values of master_columns and detail_columns
  kRelationTable,  // pairs of RecordIds in a relation table
};

struct TableLink {
  LinkKind kind = LinkKind::kColumns;
  std::vector<int> master_columns;
  std::vector<int> detail_columns;
  // kRelationTable: the relation table's file name and whether the master owns its rows
  // (column 1 the master's RecordId, column 2 the detail's) or the detail does.
  std::string relation_table;
  bool master_owns = true;
  // A new detail record takes its link values from the master: the detail's columns are
  // ordinary ones (not its RecordId, not a relation table).
  bool copies_values = false;
};

class LinkModel {
 public:
  // The link between two open tables by the order above, or nothing.
  std::optional<TableLink> Find(const LocalSession& session, int detail, int master) const;
  // Reads a link text of field lists against the two tables. Raises 135 for a text that is
  // not two bracketed lists of the same length, 14 for a name that is no column, 44 for a
  // pair of columns whose values do not compare.
  static TableLink ParseFieldLists(std::string_view text, const LocalSession& session,
                                   const Table& detail, const Table& master);

  // owner: the registering cursor; one registration per owner (a new one replaces it).
  void Register(const void* owner, int detail, int master, TableLink link);
  void Unregister(const void* owner);

 private:
  struct Registration {
    const void* owner = nullptr;
    int detail = 0;
    int master = 0;
    TableLink link;
  };
  std::vector<Registration> registered_;
};

}  // namespace db::engine
