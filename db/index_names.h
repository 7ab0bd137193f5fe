// Index definitions and their names: the kinds of index a table has, the names of system,
// temporary and integrity indexes and of the files that hold them at each level, the index
// slots of one table, and the checks of creating an index from a key text.
//
// Thread safety: the free functions are pure; an IndexSlots list belongs to its relation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/column_defs.h"
#include "db/key_description.h"

namespace db {

class Collation;

// ---------------------------------------------------------------------------------------
// Index definitions and names

enum class IndexKind : std::uint8_t {
  kUser,
  kTemporary,
  kRecordId,    // "sys_Inr": on the RecordId column
  kIndication,  // "sys_Id": on the columns of the RecordId's indication
  kLink,        // "sys_In1" to "sys_In9": of the n-th indexed Link column
  kIntegrity,   // "sys_Primary" and other "sys_" names: primary, unique and foreign keys
};

struct IndexDef {
  std::string name;
  IndexKind kind = IndexKind::kUser;
  KeyDescription key;
  bool unique = false;
};

// The kind an index name stands for. Levels 4 and 5 read the name, levels 1 to 3 the file
// extension (".inr", ".id", ".in1" to ".in9", ".$" and two digits).
IndexKind IndexKindOfName(std::string_view name, int level);

// The table name as index file names use it at levels 1 to 3: its first 8 characters at
// level 1, its first 40 at levels 2 and 3.
std::string ShortTableName(std::string_view table, int level);

// Names of the system indexes: "sys_Inr", "sys_Id", "sys_In" and n at levels 4 and 5; table
// name with ".inr", ".id", ".in" and n below. Only kinds kRecordId, kIndication and kLink.
std::string SystemIndexName(IndexKind kind, std::string_view table, int level, int link_number = 0);
// "tmp%.3d" at levels 4 and 5, "%s.$%.2d" with the short table name below.
std::string TemporaryIndexName(std::string_view table, int number, int level);
inline constexpr std::string_view kPrimaryKeyIndexName = "sys_Primary";
std::string UniqueKeyIndexName(int ordinal);                   // "sys_Unique" + ordinal from 0
std::string ForeignKeyIndexName(std::string_view name);        // "sys_FK" + name
std::string ForeignKeyHelperIndexName(std::string_view name);  // "IR_" + name

// At levels 1 to 3 ".ind" is added to a name without extension; other levels keep it.
std::string WithDefaultIndexExtension(std::string_view name, int level);
// The file that holds an index: "T!name.ind" at levels 4 and 5, the index's own file name
// (with ".ind" when it has no extension) below.
std::string IndexFileName(std::string_view table, std::string_view index_name, int level);

// The index slots of one table, 0 upward, as many as the level allows.
class IndexSlots {
 public:
  explicit IndexSlots(int level);

  int level() const { return level_; }
  int capacity() const { return static_cast<int>(slots_.size()); }
  const IndexDef* at(int slot) const;
  int FirstUsed() const;  // -1 when empty
  int LastUsed() const;   // -1 when empty
  int FirstFree() const;  // -1 when full
  std::vector<int> TemporarySlots() const;

  // The slot of the index with that name (compared without regard to case; at levels 1 to 3
  // ".ind" is added to a name without extension); -6 when none.
  int Find(std::string_view name) const;
  // Puts the definition into the first free slot and returns it; 67 when all are used.
  int Add(IndexDef definition);
  void Remove(int slot);
  // Replaces the definition of a used slot (a free slot stays free).
  void Replace(int slot, IndexDef definition);

 private:
  int level_;
  std::vector<std::optional<IndexDef>> slots_;
};

struct IndexRequest {
  std::string name;
  std::string key_text;
  bool unique = false;
};

struct PreparedIndex {
  IndexDef definition;  // named as its file is (".ind" added at levels 1 to 3)
  // All slots are in use: the caller drops temporary indexes before adding this one.
  bool drop_temporaries_first = false;
};

// The checks of creating an index from a text that need no files, in this order: the key's
// parts and length (61, 11); access flag kAccessCreateIndex unless the index is temporary
// (149); a free slot, or a temporary index that can give one up (67); the name (176) and the
// key text (98); an index of that name already open (23). The caller then checks for an
// existing file (22), locks the table, adds the definition and builds the index.
PreparedIndex PrepareIndexFromText(const IndexRequest& request, const ColumnDefs& columns,
                                   const IndexSlots& slots, std::uint16_t access_flags,
                                   bool exact_names = false, const Collation* collation = nullptr);

}  // namespace db
