// Restructuring a stored table to a new definition (columns added, dropped, retyped or
// reordered, integrity rules and user indexes changed) by the copy walk: the records of the
// old table are copied, value by value, into a new table built beside it, and the files are
// swapped only when the new table is complete.
//
// Names used, for a table T (all in the table's own file system):
//   ~~T  the new table while it is built
//   ~T   the old table between the two halves of the swap
//
// Order of the file operations, chosen so that a crash at any point leaves the old table or
// a complete new one (the data file of each name is the marker of which state was reached,
// so it is always renamed and deleted last):
//   1. build ~~T completely (create, user indexes, copy walk); T is only read
//   2. rename the files of T to ~T, the data file last
//   3. rename the files of ~~T to T, the data file last
//   4. delete the files of ~T, the data file last
// RecoverRestructure reads which data files exist and finishes or undoes the swap:
//   T.dat, no ~T.dat          before step 2 ended: files named ~T go back to T, ~~T is
//                             deleted (the old table stays)
//   no T.dat, ~T.dat          step 3 under way: the rest of ~~T becomes T, ~T is deleted
//   T.dat and ~T.dat          step 4 under way: ~T is deleted
// User index files of levels 1 to 3 carry their own names, not the table's; they are not
// part of this scheme (RestructureTable refuses such tables, error 117).
//
// Faults and results:
//   - A record that breaks any rule of the new definition (a uniqueness rule, a check, a
//     NULL in a column that does not take it, a value that does not convert) ends the walk
//     with that error; nothing is dropped. The old table is left untouched and reopened.
//   - The progress callback answering 1 cancels: the old table is reopened untouched and
//     the result says cancelled; no error is recorded.
//
// Callers: the local session, on its thread, under the session mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "db/engine/table.h"
#include "db/relation.h"

namespace db::engine {

class LocalSession;

// Progress of a walk: (records visited, total). Answering 1 cancels the walk.
using CopyProgress = std::function<int(std::int32_t visited, std::int32_t total)>;

struct CopyResult {
  std::int32_t copied = 0;
  bool cancelled = false;
};

// The copy walk. Appends every record of from, in physical order, to to; new column i + 1
// takes its value from old column source_columns[i] (0: none, the column keeps the value a
// new record starts with). RecordId values are kept and to's AutoInc counter ends beyond
// every copied value and beyond from's counter. Calls progress with (0, total) first, with
// (visited, total) after every hundredth of the records (at least after every record) and
// with (total, total) at the end; an answer of 1 stops the walk (records already appended
// stay in to: the caller throws to away). Holds from's read lock and to's write lock.
// Raises the first error of a record, with nothing appended for it.
CopyResult CopyRecords(Table& from, Table& to, std::span<const int> source_columns,
                       const CopyProgress& progress = {});

// For each new column, the old column of the same name (collation-aware), or 0.
std::vector<int> MatchColumnsByName(const ColumnDefs& old_columns,
                                    const std::vector<NewColumn>& new_columns,
                                    const Collation* collation = nullptr);

struct RestructureRequest {
  // The new columns and integrity rules; the level stays the table's own when it is 0.
  TableDefinition definition;
  // The table's password, to reopen it. The new table takes definition.password, or this
  // one when that is empty.
  std::u16string password;
  // For every new column, the old column number whose values it takes (0 for none). Empty:
  // by name (MatchColumnsByName).
  std::vector<int> source_columns;
  // User indexes not to carry over, and user indexes to create on the new table. A user
  // index whose columns all survive is recreated on the new column names; one on a dropped
  // column is left out.
  std::vector<std::string> drop_indexes;
  std::vector<IndexRequest> add_indexes;
};

struct RestructureResult {
  int relation = 0;  // the table, open again with its former access flags
  std::int32_t copied = 0;
  bool cancelled = false;
};

// Restructures the open table relation. The table must be open with the add, change and
// create-index rights (160), no transaction may run (183), and two relation slots must be
// free (94). Raises the error that ended it after restoring and reopening the old table.
RestructureResult RestructureTable(LocalSession& session, int relation,
                                   const RestructureRequest& request,
                                   const CopyProgress& progress = {});

// Finishes or undoes a restructure of the table that a crash interrupted (see above).
// Answers whether files were left by one.
bool RecoverRestructure(storage::FileSystem& file_system, const std::string& name);

}  // namespace db::engine
