// The key-set result of a SELECT ("SimpleResultSet") and of TABLE name ("KeySetResult"):
// one entry per row, each entry the record numbers of the query's tables in context order.
// Reading row n stands the context on the entry's records and computes every result column
// from them.
//
// Carried values: a sorted result whose rows cannot be edited through it may keep each row's
// values beside its records (the sort computed them anyway), so that reading the rows in
// their new order needs no random record reads. Such a row reads as it was when the query
// ran. Values are kept only while they fit in the budget given: the entry that would pass it
// drops every carried value and the result goes on with record numbers alone.
//
// Record moves: when a record of the main table (context position 0) is deleted and the
// last record moves into its number (FollowDelete), entries on the deleted record go and
// entries on the moved record take its new number, so the key set stays right for as long
// as it exists. A run of deletes (a DELETE of many rows, say) costs time in proportion to
// the entries it touches, not to the key set per delete: the first delete builds an index
// from main record number to its entries, a removed entry is only marked, and the marked
// entries are dropped at the next read of the rows.
//
// Invariants:
//  1. entries_.size() is a multiple of width_, width_ >= 1.
//  2. Rows are the unmarked entries in order; ReadRow reads row n's records under read
//     locks.
//  3. gone_ counts the marked entries (main record kGone); none are marked without the
//     index.
//  4. While the index is built, every unmarked entry at e is in the chain of its main
//     record r: first_of_[r], then next_of_ until -1; marked entries are in no chain.
//  5. While values are carried, carried_end_ has one offset per entry: entry e's values are
//     carried_bytes_ from carried_end_[e - 1] (0 for the first) to carried_end_[e], encoded
//     (row_codec.h) in the order of carried_columns_.
//
// Thread safety: the session's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql/plan/query_context.h"
#include "db/sql/result/query_result.h"

namespace db::sql {

class KeySetResult final : public QueryResult {
 public:
  // Computes the result columns from the context's current records.
  using Projection = std::function<std::vector<Value>()>;

  KeySetResult(std::string name, std::vector<ResultColumn> columns, QueryContext& context,
               Projection projection);

  const std::string& name() const override { return name_; }
  const std::vector<ResultColumn>& columns() const override { return columns_; }
  std::int64_t RowCount() const override;
  std::vector<Value> ReadRow(std::int64_t row) override;

  int width() const { return width_; }
  void Clear();
  // Room for rows more rows.
  void Reserve(std::size_t rows) {
    entries_.reserve(entries_.size() + rows * static_cast<std::size_t>(width_));
  }
  void Append(std::span<const std::int32_t> records);
  // Starts carrying values with the entries appended from now on (the key set must be
  // empty): the i-th value of an entry is result column columns[i] (a column may come more
  // than once), every column comes, and the values take at most budget bytes.
  void CarryValues(std::vector<int> columns, std::size_t budget);
  bool carries_values() const { return carrying_; }
  // An entry and its encoded values, which are dropped when values are not carried.
  void Append(std::span<const std::int32_t> records, std::string_view values);
  std::span<const std::int32_t> Entry(std::int64_t row) const;
  // Stands the context on row n's records (1-based).
  void Position(std::int64_t row);
  // Record deleted of the main table is gone and moved_from took its number.
  void FollowDelete(std::int32_t deleted, std::int32_t moved_from);

 private:
  // The main record of a removed entry, until the next read drops it.
  static constexpr std::int32_t kGone = -1;

  // Row n's place among the entries, after the range check and dropping marked entries.
  std::size_t EntryIndex(std::int64_t row) const;
  void StopCarrying();
  // The carried values of the entry at index.
  std::string_view Carried(std::size_t index) const;
  void AppendRecords(std::span<const std::int32_t> records);
  void BuildIndex();
  void Link(std::size_t entry);
  // Drops the marked entries (and with them the index, whose entry positions they shift).
  void Compact() const;

  std::string name_;
  std::vector<ResultColumn> columns_;
  QueryContext& context_;
  Projection projection_;
  int width_;
  // Compact, called by the const readers, changes the entries' places but not the rows.
  mutable std::vector<std::int32_t> entries_;
  mutable std::size_t gone_ = 0;
  // The index of FollowDelete: by main record number the first entry (a position in
  // entries_ divided by width_), by entry the next one on the same record; -1 ends.
  mutable std::vector<std::int64_t> first_of_;
  mutable std::vector<std::int64_t> next_of_;
  mutable bool indexed_ = false;
  bool carrying_ = false;
  std::vector<int> carried_columns_;
  std::size_t carry_budget_ = 0;
  mutable std::string carried_bytes_;
  mutable std::vector<std::size_t> carried_end_;
};

// The read lock of every table of a context's own positions, for a scope.
class ContextReadLocks {
 public:
  explicit ContextReadLocks(const QueryContext& context);
  ~ContextReadLocks();
  ContextReadLocks(const ContextReadLocks&) = delete;
  ContextReadLocks& operator=(const ContextReadLocks&) = delete;

 private:
  void Release();
  const QueryContext& context_;
  int locked_ = 0;  // the context's first positions whose tables are locked
};

}  // namespace db::sql
