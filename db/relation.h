// The relation interface shared by every relation of the engine (stored tables, derived
// relations and query results): the Relation base class with its columns and index slots,
// the integrity definitions (checks, candidate and foreign keys) and the files of a stored
// table. The vocabulary it is built from has its own headers, included here: column types
// and levels (column_types.h), column definitions (column_defs.h), key descriptions
// (key_description.h), index definitions and names (index_names.h), the access flags
// (access_flags.h) and the column description record of the call interface
// (field_spec.h).
//
// Callers: the storage layer (data file, index files) reads and writes these definitions;
// the engine core and the SQL commands build them. Byte layouts of the files live with the
// storage classes; value encodings inside a record slot live in db/values.h.
//
// Expression texts (check conditions, expression keys) are kept and validated as texts
// here; compiling and evaluating them is the expression layer's work, and a relation kind
// that needs them does it on top.
//
// Texts: names (tables, columns, indexes) and the other 8-bit texts of a definition are
// Windows-1252 byte strings, the engine's "ANSI" text, as they are stored in the files of
// levels 2 to 4. Level-1 files convert to and from code page 850 on the way (values.h).
// Error arguments are converted to UTF-8.
//
// Thread safety: the free functions are pure. Definitions are built by one thread and are
// read-only once the relation that owns them is open.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/access_flags.h"
#include "db/column_defs.h"
#include "db/column_types.h"
#include "db/field_spec.h"
#include "db/index_names.h"
#include "db/key_description.h"

namespace db {

class Collation;

// ---------------------------------------------------------------------------------------
// Integrity definitions

struct CheckDef {
  std::string name;
  std::string condition;
};

// Stored as one byte at level 4 and above.
enum class CandidateKeyKind : std::uint8_t {
  kPrimary = 1,
  kUnique = 2,
};

struct CandidateKeyDef {
  std::string name;
  CandidateKeyKind kind = CandidateKeyKind::kPrimary;
  std::vector<std::string> columns;  // each kept with a leading "$"
};

// Foreign-key actions: 0 restrict (checked before the change), 3 cascade (applied after it).
// Other values are kept as stored and not enforced.
inline constexpr std::uint8_t kForeignKeyRestrict = 0;
inline constexpr std::uint8_t kForeignKeyCascade = 3;

struct ForeignKeyDef {
  std::string name;
  std::vector<std::string> child_columns;  // each kept with a leading "$"
  std::string parent_table;
  std::vector<std::string> parent_columns;  // each kept with a leading "$"
  std::uint8_t update_action = kForeignKeyRestrict;
  std::uint8_t delete_action = kForeignKeyRestrict;
};

// A comma-separated column list as kept: blanks trimmed, "$" before each name (one given
// with "$" keeps it). Empty entries are dropped.
std::vector<std::string> KeepColumnList(std::string_view text);
// The kept list shown: the names without "$", separated by ",".
std::string ColumnListText(const std::vector<std::string>& kept);

// ---------------------------------------------------------------------------------------
// Files of a stored table

enum class TableFileKind : std::uint8_t {
  kData,
  kMemo,
  kBlob,
  kIndex,
  kFullTextIndex,
  kRelationTable,
};

struct TableFile {
  TableFileKind kind;
  std::string name;
};

// The file name without directory and without a ".dat" extension (any letter case).
std::string TableNameFromFileName(std::string_view file_name);
// The data file of a table: T.dat, or T.rel for a relation table.
std::string DataFileName(std::string_view table, bool relation_table = false);
// The file of the table a Link or Relation column names: name + ".dat" for Link, name +
// ".rel" for Relation (the name cut to 8 characters at level 1).
std::string LinkedTableFileName(std::string_view target, ColumnType type, int level);

// The files that make up a stored table named table (data, memo, blob, index, full-text
// index and relation-table files; the lock file is named by the lock layer).
std::vector<TableFile> TableFileSet(std::string_view table, const ColumnDefs& columns,
                                    std::span<const std::string> index_names,
                                    std::span<const std::string> full_text_names = {},
                                    bool relation_table = false);

// ---------------------------------------------------------------------------------------
// Relations

// Anything the engine reads as rows of typed columns: a stored table, a derived relation of
// a query, a query result. This base holds what they share and answers the lookups; the
// record operations belong to each kind. They raise engine errors on failure.
class Relation {
 public:
  Relation(std::string name, ColumnDefs columns);
  virtual ~Relation();
  Relation(const Relation&) = delete;
  Relation& operator=(const Relation&) = delete;

  // The file name without ".dat" for a stored table.
  const std::string& name() const { return name_; }
  int level() const { return columns_.level(); }
  const ColumnDefs& columns() const { return columns_; }
  int ColumnCount() const { return columns_.count(); }
  const ColumnDef* Column(int number) const { return columns_.column(number); }
  int ColumnNumber(std::string_view column_name, bool exact = false,
                   const Collation* collation = nullptr) const {
    return columns_.ColumnNumber(column_name, exact, collation);
  }
  int record_id_column() const { return columns_.record_id_column(); }

  // The slot 1 to 254 in the session; 0 while the relation belongs to none.
  int relation_number() const { return relation_number_; }
  void set_relation_number(int number) { relation_number_ = number; }
  bool is_temporary() const { return temporary_; }
  void set_temporary(bool temporary) { temporary_ = temporary; }
  std::uint16_t access_flags() const { return access_flags_; }
  void set_access_flags(std::uint16_t flags) { access_flags_ = flags; }

  const IndexSlots& indexes() const { return indexes_; }
  int FirstIndexSlot() const { return indexes_.FirstUsed(); }
  int LastIndexSlot() const { return indexes_.LastUsed(); }
  const IndexDef* Index(int slot) const { return indexes_.at(slot); }
  int IndexNumber(std::string_view index_name) const { return indexes_.Find(index_name); }

  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual std::int32_t RecordCount() const = 0;
  // Record numbers run from 1 to RecordCount().
  virtual void ReadRecord(std::int32_t record, std::span<std::uint8_t> buffer) = 0;
  // Returns the new record's number.
  virtual std::int32_t AddRecord(std::span<std::uint8_t> buffer) = 0;
  virtual void ChangeRecord(std::int32_t record, std::span<std::uint8_t> buffer,
                            std::span<const std::uint8_t> old_buffer) = 0;
  virtual void DeleteRecord(std::int32_t record, std::span<const std::uint8_t> buffer) = 0;
  // The key of index slot for a record buffer.
  virtual std::vector<std::uint8_t> BuildKey(int slot, std::span<const std::uint8_t> buffer) = 0;
  virtual void Lock(bool write) = 0;
  virtual void Unlock(bool write) = 0;

 protected:
  IndexSlots& mutable_indexes() { return indexes_; }
  ColumnDefs& mutable_columns() { return columns_; }

 private:
  std::string name_;
  ColumnDefs columns_;
  IndexSlots indexes_;
  int relation_number_ = 0;
  bool temporary_ = false;
  std::uint16_t access_flags_ = 0;
};

}  // namespace db
