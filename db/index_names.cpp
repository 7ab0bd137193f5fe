/*
 * Derives the kinds and names of a table's indexes and of the files that hold them, keeps one
 * table's index definitions in a fixed number of slots, and runs the checks of creating an index
 * that need no files. Levels 4 and 5 use fixed "sys_" and "tmp" names and one "T!name.ind" file
 * per index; levels 1 to 3 put the kind in the file extension and build names on the short table
 * name. PrepareIndexFromText only reads the slots; the caller changes them through Add, Remove and
 * Replace.
 */
#include "db/index_names.h"

#include <cassert>
#include <cstdio>
#include <utility>

#include "db/relation_internal.h"

namespace db {

using namespace relation_internal;

namespace {

// The text goes through "%.*s" with its length, so a view that is not zero-terminated is read only
// up to its size; snprintf cuts a longer result to 95 characters.
std::string FormatNumbered(const char* format, std::string_view text, int number) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, format, static_cast<int>(text.size()), text.data(), number);
  return buffer;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Index definitions and names

IndexKind IndexKindOfName(std::string_view name, int level) {
  // At these levels names are compared with case counting, and the link test comes before the
  // general "sys_" test: "sys_In3" is kLink, while "sys_In0" and "sys_In10" fall to kIntegrity.
  if (level >= 4) {
    if (name == "sys_Inr") return IndexKind::kRecordId;
    if (name == "sys_Id") return IndexKind::kIndication;
    if (name.size() == 7 && name.substr(0, 6) == "sys_In" && name[6] >= '1' && name[6] <= '9')
      return IndexKind::kLink;
    if (name.substr(0, 4) == "sys_") return IndexKind::kIntegrity;
    if (name.substr(0, 3) == "tmp") return IndexKind::kTemporary;
    return IndexKind::kUser;
  }
  // Below level 4 only the text after the extension dot counts, compared without regard to case:
  // "ORDERS.IN3" is kLink, "Orders.$07" is kTemporary, and a name with no dot is kUser.
  const std::size_t dot = ExtensionDot(name);
  if (dot == std::string_view::npos) return IndexKind::kUser;
  const std::string_view extension = name.substr(dot + 1);
  if (EqualsNoCase(extension, "inr")) return IndexKind::kRecordId;
  if (EqualsNoCase(extension, "id")) return IndexKind::kIndication;
  if (extension.size() == 3 && StartsWithNoCase(extension, "in") && extension[2] >= '1' &&
      extension[2] <= '9')
    return IndexKind::kLink;
  if (extension.size() == 3 && extension[0] == '$' &&
      IsDigit(static_cast<unsigned char>(extension[1])) &&
      IsDigit(static_cast<unsigned char>(extension[2])))
    return IndexKind::kTemporary;
  return IndexKind::kUser;
}

std::string ShortTableName(std::string_view table, int level) {
  if (level == 1) return std::string(table.substr(0, 8));
  if (level <= 3) return std::string(table.substr(0, kMaxNameLength));
  return std::string(table);
}

std::string SystemIndexName(IndexKind kind, std::string_view table, int level, int link_number) {
  const bool long_names = level >= 4;
  // The table name matters only below level 4: SystemIndexName(kLink, "Orders", 3, 2) gives
  // "Orders.in2", while level 4 gives "sys_In2" for any table.
  const std::string base = long_names ? std::string() : ShortTableName(table, level);
  switch (kind) {
    case IndexKind::kRecordId:
      return long_names ? "sys_Inr" : base + ".inr";
    case IndexKind::kIndication:
      return long_names ? "sys_Id" : base + ".id";
    case IndexKind::kLink:
      assert(link_number >= 1 && link_number <= kMaxIndexedLinks);
      return (long_names ? "sys_In" : base + ".in") + std::to_string(link_number);
    default:
      assert(false && "not a system index kind");
      return {};
  }
}

std::string TemporaryIndexName(std::string_view table, int number, int level) {
  char buffer[16];
  if (level >= 4) {
    // Number 3 gives "tmp003" here, and "Orders.$03" below for table "Orders" at level 2.
    std::snprintf(buffer, sizeof buffer, "tmp%.3d", number);
    return buffer;
  }
  return FormatNumbered("%.*s.$%.2d", ShortTableName(table, level), number);
}

std::string UniqueKeyIndexName(int ordinal) { return "sys_Unique" + std::to_string(ordinal); }

std::string ForeignKeyIndexName(std::string_view name) { return "sys_FK" + std::string(name); }

std::string ForeignKeyHelperIndexName(std::string_view name) { return "IR_" + std::string(name); }

std::string WithDefaultIndexExtension(std::string_view name, int level) {
  // At level 3 "byname" becomes "byname.ind" and "byname.x" stays as it is; levels 4 and 5 never
  // add an extension, because IndexFileName builds their file name.
  if (level <= 3 && ExtensionDot(name) == std::string_view::npos) return std::string(name) + ".ind";
  return std::string(name);
}

std::string IndexFileName(std::string_view table, std::string_view index_name, int level) {
  if (level >= 4) return std::string(table) + "!" + std::string(index_name) + ".ind";
  return WithDefaultIndexExtension(index_name, level);
}

IndexSlots::IndexSlots(int level) : level_(level) {
  CheckTableLevel(level);
  slots_.resize(static_cast<std::size_t>(LimitsForLevel(level).max_index_slots));
}

const IndexDef* IndexSlots::at(int slot) const {
  // Out-of-range slots and free slots both answer null, and the scans below rely on this to tell
  // used slots from free ones.
  if (slot < 0 || slot >= capacity() || !slots_[static_cast<std::size_t>(slot)]) return nullptr;
  return &*slots_[static_cast<std::size_t>(slot)];
}

int IndexSlots::FirstUsed() const {
  for (int i = 0; i < capacity(); ++i) {
    if (at(i) != nullptr) return i;
  }
  return -1;
}

int IndexSlots::LastUsed() const {
  for (int i = capacity() - 1; i >= 0; --i) {
    if (at(i) != nullptr) return i;
  }
  return -1;
}

int IndexSlots::FirstFree() const {
  for (int i = 0; i < capacity(); ++i) {
    if (at(i) == nullptr) return i;
  }
  return -1;
}

std::vector<int> IndexSlots::TemporarySlots() const {
  std::vector<int> found;
  for (int i = 0; i < capacity(); ++i) {
    if (const IndexDef* index = at(i); index != nullptr && index->kind == IndexKind::kTemporary)
      found.push_back(i);
  }
  return found;
}

int IndexSlots::Find(std::string_view name) const {
  // The wanted name gets the same default extension as the stored names, so at level 3 "byname"
  // finds "ByName.ind".
  const std::string wanted = WithDefaultIndexExtension(name, level_);
  for (int i = 0; i < capacity(); ++i) {
    if (const IndexDef* index = at(i); index != nullptr && EqualsNoCase(index->name, wanted))
      return i;
  }
  return kIndexNotFound;
}

int IndexSlots::Add(IndexDef definition) {
  const int slot = FirstFree();
  // The name is read for the error before the definition is moved into the slot.
  if (slot < 0) Fail(kErrorTooManyIndexes, definition.name);
  slots_[static_cast<std::size_t>(slot)] = std::move(definition);
  return slot;
}

void IndexSlots::Remove(int slot) {
  if (slot >= 0 && slot < capacity()) slots_[static_cast<std::size_t>(slot)].reset();
}

void IndexSlots::Replace(int slot, IndexDef definition) {
  if (slot >= 0 && slot < capacity() && slots_[static_cast<std::size_t>(slot)].has_value()) {
    slots_[static_cast<std::size_t>(slot)] = std::move(definition);
  }
}

PreparedIndex PrepareIndexFromText(const IndexRequest& request, const ColumnDefs& columns,
                                   const IndexSlots& slots, std::uint16_t access_flags,
                                   bool exact_names, const Collation* collation) {
  const int level = columns.level();
  // A failed parse is kept as an empty key so that the rights, slot and name checks raise their
  // errors first; the limits of a parsed key are checked at once.
  std::optional<KeyDescription> key =
      TryParseKey(request.key_text, columns, exact_names, collation);
  if (key) CheckKeyLimits(*key, level, request.key_text);

  PreparedIndex prepared;
  // The name gets its default extension before its kind is read, so at level 3 "idx" is stored as
  // "idx.ind" of kind kUser, and "Orders.$01" counts as temporary and needs no create right.
  prepared.definition.name = WithDefaultIndexExtension(request.name, level);
  prepared.definition.kind = IndexKindOfName(prepared.definition.name, level);
  prepared.definition.unique = request.unique;

  if (prepared.definition.kind != IndexKind::kTemporary && (access_flags & kAccessCreateIndex) == 0)
    Fail(kErrorNoIndexRight, request.name);
  // When every slot is used, the request still passes if a temporary index exists; the flag tells
  // the caller to drop temporaries before Add, which would otherwise fail.
  if (slots.FirstFree() < 0) {
    if (slots.TemporarySlots().empty()) Fail(kErrorTooManyIndexes, request.name);
    prepared.drop_temporaries_first = true;
  }
  CheckIndexName(prepared.definition.name, level);
  if (!key) Fail(kErrorBadKey, request.key_text);
  if (slots.Find(prepared.definition.name) >= 0) Fail(kErrorIndexOpen, prepared.definition.name);
  prepared.definition.key = std::move(*key);
  return prepared;
}

}  // namespace db
