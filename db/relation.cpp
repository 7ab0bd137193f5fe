/*
 * Converts integrity column lists between their stored form, with "$" before each name, and plain
 * text. Derives the names of the files a stored table consists of, and builds a Relation whose
 * index slots follow its columns' level.
 */
#include "db/relation.h"

#include <utility>

#include "db/relation_internal.h"

namespace db {

using namespace relation_internal;

// ---------------------------------------------------------------------------------------
// Integrity definitions

std::vector<std::string> KeepColumnList(std::string_view text) {
  std::vector<std::string> kept;
  // Blank and empty items are dropped, and a "$" is added where it is missing: "a, $b,," gives
  // "$a" and "$b".
  for (std::string_view name : Split(text, ',')) {
    name = Trim(name);
    if (name.empty()) continue;
    std::string item;
    if (name.front() != '$') item += '$';
    item += name;
    kept.push_back(std::move(item));
  }
  return kept;
}

std::string ColumnListText(const std::vector<std::string>& kept) {
  std::string text;
  for (const std::string& name : kept) {
    if (!text.empty()) text += ',';
    // Joins the names with "," and no blank, so "$a" and "$b" give "a,b".
    text += !name.empty() && name.front() == '$' ? name.substr(1) : name;
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// Files of a stored table

std::string TableNameFromFileName(std::string_view file_name) {
  // Both "/" and "\" end a directory: "/data/Orders.DAT" gives "Orders", while any other extension
  // is kept.
  const std::size_t slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  if (EndsWithNoCase(file_name, ".dat")) file_name.remove_suffix(4);
  return std::string(file_name);
}

std::string DataFileName(std::string_view table, bool relation_table) {
  return std::string(table) + (relation_table ? ".rel" : ".dat");
}

std::string LinkedTableFileName(std::string_view target, ColumnType type, int level) {
  // Only a Relation target is cut, to 8 characters at level 1; any other target keeps its full
  // name and gets ".dat".
  if (type == ColumnType::kRelation)
    return std::string(level == 1 ? target.substr(0, 8) : target) + ".rel";
  return std::string(target) + ".dat";
}

std::vector<TableFile> TableFileSet(std::string_view table, const ColumnDefs& columns,
                                    std::span<const std::string> index_names,
                                    std::span<const std::string> full_text_names,
                                    bool relation_table) {
  const std::string base(table);
  std::vector<TableFile> files;
  // Files come in a fixed order: data, memo, blob, indexes and full-text indexes. One relation
  // table then follows for each Relation column in column order, repeated when two columns share a
  // target.
  files.push_back({TableFileKind::kData, DataFileName(table, relation_table)});
  if (columns.has_memo()) files.push_back({TableFileKind::kMemo, base + ".mmo"});
  if (columns.has_blob()) files.push_back({TableFileKind::kBlob, base + ".blb"});
  for (const std::string& index : index_names)
    files.push_back({TableFileKind::kIndex, IndexFileName(table, index, columns.level())});
  for (const std::string& name : full_text_names)
    files.push_back({TableFileKind::kFullTextIndex, base + "!" + name + ".ift"});
  for (int i = 1; i <= columns.count(); ++i) {
    const ColumnDef* column = columns.column(i);
    if (column->type() != ColumnType::kRelation) continue;
    // A Relation column is taken as a LinkColumnDef to read its target.
    const auto& link = static_cast<const LinkColumnDef&>(*column);
    files.push_back({TableFileKind::kRelationTable,
                     LinkedTableFileName(link.target(), ColumnType::kRelation, columns.level())});
  }
  return files;
}

// ---------------------------------------------------------------------------------------
// Relations

Relation::Relation(std::string name, ColumnDefs columns)
    : name_(std::move(name)), columns_(std::move(columns)), indexes_(columns_.level()) {}

Relation::~Relation() = default;

}  // namespace db
