/*
 * Finds how the records of one open table belong to a record of another. Find first checks the
 * links that cursors registered for the pair, then derives a link from the tables' Link and
 * Relation columns through FromColumns and ColumnTargeting. ParseFieldLists turns a link text into
 * a kColumns link: NextList splits off the two bracketed name lists, and each pair of columns is
 * checked. Register and Unregister keep registered_, which Find reads, at one entry per owner.
 */
#include "db/engine/link_model.h"

#include <algorithm>
#include <utility>

#include "db/column_defs.h"
#include "db/engine/local_session.h"
#include "db/engine_error.h"
#include "db/relation.h"
#include "db/value_rules.h"

namespace db::engine {
namespace {

// Table names are compared by the session's collation, so two names match whenever the collation
// calls them equal.
bool SameName(const LocalSession& session, std::string_view a, std::string_view b) {
  return session.services().collation().Compare(a, b) == 0;
}

// The first column of table of the type whose target names target.
int ColumnTargeting(const LocalSession& session, const Table& table, ColumnType type,
                    const Table& target) {
  const ColumnDefs& columns = table.columns();
  // Columns are numbered from 1, so a result of 0 is free to mean no match, which callers test as
  // false.
  for (int i = 1; i <= columns.count(); ++i) {
    const ColumnDef& column = *columns.column(i);
    if (column.type() != type) continue;
    // Both kLink and kRelation columns are read through LinkColumnDef to get their target name.
    const auto& link = static_cast<const LinkColumnDef&>(column);
    if (SameName(session, link.target(), target.name())) return i;
  }
  return 0;
}

std::optional<TableLink> FromColumns(const LocalSession& session, const Table& detail,
                                     const Table& master) {
  const int detail_id = detail.record_id_column();
  const int master_id = master.record_id_column();
  if (master_id != 0) {
    // A Link column of the detail that names the master holds the master's RecordId. Because it is
    // an ordinary column, a new detail record can take the value, so copies_values is set.
    if (const int column = ColumnTargeting(session, detail, ColumnType::kLink, master)) {
      return TableLink{LinkKind::kColumns, {master_id}, {column}, {}, true, true};
    }
  }
  if (detail_id != 0) {
    // Here the master's Link column names the detail, so the detail side is its RecordId. A new
    // record cannot be given that value, so copies_values keeps its default of false.
    if (const int column = ColumnTargeting(session, master, ColumnType::kLink, detail)) {
      return TableLink{LinkKind::kColumns, {column}, {detail_id}, {}, true};
    }
  }
  // A relation table pairs RecordIds, so both tables need a RecordId column for this case.
  if (detail_id == 0 || master_id == 0) return std::nullopt;
  for (const bool master_owns : {true, false}) {
    const Table& owner = master_owns ? master : detail;
    const Table& target = master_owns ? detail : master;
    if (ColumnTargeting(session, owner, ColumnType::kRelation, target) != 0) {
      // The file name comes from the target's name and the owner's level. master_owns says which
      // of the two tables owns the rows.
      return TableLink{LinkKind::kRelationTable,
                       {master_id},
                       {detail_id},
                       LinkedTableFileName(target.name(), ColumnType::kRelation, owner.level()),
                       master_owns};
    }
  }
  return std::nullopt;
}

[[noreturn]] void BadLinkText(std::string_view text) {
  ThrowEngineError(kErrText, "Invalid link text \"" + std::string(text) + "\"");
}

// The names of one "[...]" list at the front of text, which loses it.
std::vector<std::string> NextList(std::string_view& text, std::string_view whole) {
  // Leading spaces are skipped; any other character before '[' makes the text invalid.
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos || text[start] != '[') BadLinkText(whole);
  const std::size_t end = text.find(']', start);
  if (end == std::string_view::npos) BadLinkText(whole);
  std::vector<std::string> names;
  std::string_view list = text.substr(start + 1, end - start - 1);
  // text loses everything up to and including ']', so the next call starts right after this list.
  text.remove_prefix(end + 1);
  while (true) {
    // For example, "[ $Id; Name]" yields "Id" and "Name": each piece up to ';' or ',' loses its
    // surrounding spaces and one leading '$'. An empty piece, as in "[]" or "[a;;b]", raises the
    // error, so every list holds at least one name.
    const std::size_t cut = list.find_first_of(";,");
    std::string_view name = list.substr(0, cut);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty() && name.front() == '$') name.remove_prefix(1);
    if (name.empty()) BadLinkText(whole);
    names.emplace_back(name);
    if (cut == std::string_view::npos) break;
    list.remove_prefix(cut + 1);
  }
  return names;
}

}  // namespace

std::optional<TableLink> LinkModel::Find(const LocalSession& session, int detail,
                                         int master) const {
  // Registered field lists take precedence over any link the columns give. An entry must match
  // both numbers in their roles, detail and master.
  for (const Registration& entry : registered_) {
    if (entry.detail == detail && entry.master == master) return entry.link;
  }
  const Table* detail_table = session.TableAt(detail);
  const Table* master_table = session.TableAt(master);
  // A relation number with no open table behind it gives no link.
  if (detail_table == nullptr || master_table == nullptr) return std::nullopt;
  return FromColumns(session, *detail_table, *master_table);
}

TableLink LinkModel::ParseFieldLists(std::string_view text, const LocalSession& session,
                                     const Table& detail, const Table& master) {
  std::string_view rest = text;
  const std::vector<std::string> master_names = NextList(rest, text);
  const std::vector<std::string> detail_names = NextList(rest, text);
  // Only spaces may follow the second list, and the two lists pair their names by position.
  if (rest.find_first_not_of(' ') != std::string_view::npos ||
      master_names.size() != detail_names.size()) {
    BadLinkText(text);
  }
  const Services& services = session.services();
  const auto number = [&](const Table& table, const std::string& name) {
    // Names are looked up with the session's exact_names setting and collation; ColumnNumber
    // returning 0 means there is no such column.
    const int column =
        table.columns().ColumnNumber(name, services.exact_names(), &services.collation());
    if (column == 0) ThrowEngineError(kErrNotADataField, name);
    return column;
  };
  TableLink link;
  link.copies_values = true;
  for (std::size_t i = 0; i < master_names.size(); ++i) {
    const int master_column = number(master, master_names[i]);
    const int detail_column = number(detail, detail_names[i]);
    const std::optional<ValueKind> a = ValueKindOfType(master.Column(master_column)->type());
    const std::optional<ValueKind> b = ValueKindOfType(detail.Column(detail_column)->type());
    // A column type with no value kind counts as a mismatch, and so does a pair of kinds that do
    // not compare.
    if (!a || !b || !Comparable(*a, *b)) {
      ThrowEngineError(kErrTypeMismatch, master_names[i] + "<->" + detail_names[i]);
    }
    // The engine assigns a RecordId; a new record cannot take it from the master.
    if (detail_column == detail.record_id_column()) link.copies_values = false;
    link.master_columns.push_back(master_column);
    link.detail_columns.push_back(detail_column);
  }
  return link;
}

void LinkModel::Register(const void* owner, int detail, int master, TableLink link) {
  // The owner's earlier registration is removed first, so each owner keeps at most one.
  Unregister(owner);
  registered_.push_back({owner, detail, master, std::move(link)});
}

void LinkModel::Unregister(const void* owner) {
  // This removes every entry of owner; an owner with no entries leaves the list unchanged.
  std::erase_if(registered_, [owner](const Registration& entry) { return entry.owner == owner; });
}

}  // namespace db::engine
