// Table: a dataset on one stored table of the database, optionally ordered by an index.
//
// Opening: the relation is found or opened (with the table's password, asking the database's
// password handler on a wrong one), read-write unless ReadOnly; a table whose files cannot be
// written is opened read-only instead. Then the cursor is opened, the index selected and the
// first row made current.
//
// Index names are normalised by the table level: up to level 3 ".ind" is added to a name
// without extension; above level 3 an ".ind" extension is removed. An empty name selects
// no index (physical order).
//
// Invariants:
//  1. CanModify() only when the table was opened with write rights and ReadOnly is off.
//  2. While open, the cursor's index is the normalised IndexName.
//
// Thread safety: one thread (the application's).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "db/components/data_set.h"
#include "db/components/database.h"

namespace db::components {

class Table : public DataSet {
 public:
  explicit Table(std::string component_name = "", const void* owner = nullptr);
  ~Table() override;

  const std::string& TableName() const { return table_name_; }
  void SetTableName(std::string name);
  const std::string& IndexName() const { return index_name_; }
  // On an open table the index is selected at once and the current row kept.
  void SetIndexName(std::string name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only);
  components::FlushMode FlushMode() const { return flush_mode_; }
  void SetFlushMode(components::FlushMode mode) { flush_mode_ = mode; }
  // Used when the table is created; read from the table when it opens.
  int TableLevel() const { return table_level_; }
  void SetTableLevel(int level) { table_level_ = level; }
  std::int32_t Capacity() const { return capacity_; }
  void SetCapacity(std::int32_t capacity) { capacity_ = capacity; }
  void SetPassword(std::u16string password) { password_ = std::move(password); }
  // The language driver of the data file (read when the table opens).
  const std::string& LangDriver() const { return lang_driver_; }

  // The index name as the table level wants it.
  static std::string NormalizeIndexName(const std::string& name, int level);

 protected:
  std::int16_t OpenCursor(Database& database) override;
  void AfterOpenCursor() override;
  bool CursorCanModify() const override;

 private:
  std::int16_t OpenRelation(Database& database, std::uint16_t flags);
  std::int16_t OpenRelationNamed(Database& database, const std::string& name, std::uint16_t flags,
                                 std::set<std::string>& opened);
  void SelectIndex();

  std::string table_name_;
  std::string index_name_;
  bool exclusive_ = false;
  bool read_only_ = false;
  components::FlushMode flush_mode_ = components::FlushMode::kDefault;
  int table_level_ = 0;
  std::int32_t capacity_ = 0;
  std::u16string password_;
  std::string lang_driver_;
};

}  // namespace db::components
