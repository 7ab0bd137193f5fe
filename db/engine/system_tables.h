// The system tables of a managed database: sys_UserTables registers the tables of the
// database, sys_UserColumns their columns. A database holding both data files is managed;
// its session opens them first (relation numbers 1 and 2 on a fresh connect), then every
// registered table, and keeps the rows in step with creating, deleting, renaming and
// restructuring tables.
//
// Rows (every column is a text column; only the column numbers are relied on, so system
// tables written by other tools with other column names or widths are read alike):
//
//   sys_UserTables                         sys_UserColumns
//   COLUMN  MEANING                        COLUMN  MEANING
//   1       table name                     1       table name
//   2       data file name with its path   2       column name
//   3       the table's password           3       the column's type code in decimal
//
// Which operations touch the rows:
//   create table       adds the table's row and one row per column
//   register (open through the call interface)
//                      replaces the table's rows by fresh ones (no duplicates pile up)
//   rename table       changes the name (both tables) and the file name
//   restructure table  replaces the column rows
//   delete table       removes the table's row and its column rows
// The system tables themselves are never registered.
//
// Callers: the local session, on its own thread and under its mutex. Errors raise
// db::EngineError; a failure leaves the rows of other tables untouched.
//
// Invariants:
//   1. Table names compare through the session's collation, as open tables are found.
//   2. After any of the operations above the rows of one table name are its current
//      columns in column order, each once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/relation.h"
#include "db/storage/file_system.h"

namespace db::engine {

class LocalSession;
class Table;

inline constexpr int kUserTablesNameColumn = 1;
inline constexpr int kUserTablesFileColumn = 2;
inline constexpr int kUserTablesPasswordColumn = 3;
inline constexpr int kUserColumnsTableColumn = 1;
inline constexpr int kUserColumnsNameColumn = 2;
inline constexpr int kUserColumnsTypeColumn = 3;

// One row of sys_UserTables.
struct RegisteredTable {
  std::string name;
  std::string file_name;
  std::u16string password;
};

// One column as sys_UserColumns lists it.
struct RegisteredColumn {
  std::string name;
  int type_code = 0;
};

std::vector<RegisteredColumn> RegisteredColumnsOf(const ColumnDefs& columns);
std::vector<RegisteredColumn> RegisteredColumnsOf(const std::vector<NewColumn>& columns);

// Whether name is sys_UserTables or sys_UserColumns (letter case ignored, ".dat" allowed).
bool IsSystemTableName(std::string_view name);

class SystemTables {
 public:
  explicit SystemTables(LocalSession& session) : session_(session) {}

  // Writes the data files of both system tables, protected by password. 72 with the file
  // name when either exists already.
  static void CreateFiles(storage::FileSystem& file_system, const std::u16string& password);

  // Opens both system tables with the session's password unless they are open.
  void Open();
  // Open() and then every registered table with its stored password. A registered table
  // that cannot be opened is skipped, its error recorded in the last-error record: a stale
  // row must not lock the database away from its owner.
  void OpenRegisteredTables();

  std::vector<RegisteredTable> Tables();
  std::vector<std::string> TableNames();
  // The column rows of one table, in row order.
  std::vector<RegisteredColumn> ColumnsOf(std::string_view table);

  // Replaces every row of the table by a row for it and one per column.
  void AddTable(const RegisteredTable& table, const std::vector<RegisteredColumn>& columns);
  void RemoveTable(std::string_view name);
  void RenameTable(std::string_view old_name, const std::string& new_name,
                   const std::string& new_file_name);
  void ReplaceColumns(std::string_view table, const std::vector<RegisteredColumn>& columns);

 private:
  Table& OpenSystemTable(const char* name);
  bool SameName(std::string_view a, std::string_view b) const;
  // Deletes the rows whose column 1 names the table.
  void RemoveRows(Table& table, std::string_view name);

  LocalSession& session_;
};

}  // namespace db::engine
