/*
 * Keeps a query's rows as flat runs of record numbers, width_ per entry, optionally with each
 * entry's encoded values beside them. Appends go through AppendRecords, which also links a new
 * entry into the delete index once that index exists. FollowDelete builds the index on first use,
 * marks deleted entries kGone and renames moved ones. The const readers compact marked entries
 * away before turning a row number into an entry. ReadRow decodes carried values when there are
 * any; otherwise it stands the context on the entry under read locks and runs the projection.
 */
#include "db/sql/result/key_set.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "db/engine_error.h"
#include "db/sql/result/row_codec.h"

namespace db::sql {

// width_ is at least 1 even with no own tables, so the divisions by width_ in RowCount and Compact
// never divide by zero.
KeySetResult::KeySetResult(std::string name, std::vector<ResultColumn> columns,
                           QueryContext& context, Projection projection)
    : name_(std::move(name)),
      columns_(std::move(columns)),
      context_(context),
      projection_(std::move(projection)),
      width_(std::max(1, context.own_count())) {}

// Entries are the record count divided by width, less the marked ones: 6 records at width 2 with
// one mark give 3 - 1 = 2 rows.
std::int64_t KeySetResult::RowCount() const {
  return static_cast<std::int64_t>(entries_.size() / static_cast<std::size_t>(width_) - gone_);
}

// Index and marks go with the entries because both refer to entry positions.
void KeySetResult::Clear() {
  entries_.clear();
  gone_ = 0;
  first_of_.clear();
  next_of_.clear();
  indexed_ = false;
  StopCarrying();
}

// The key set must be empty because carried_end_ needs one offset per entry from the first one on.
void KeySetResult::CarryValues(std::vector<int> columns, std::size_t budget) {
  assert(entries_.empty());
  carrying_ = true;
  carried_columns_ = std::move(columns);
  carry_budget_ = budget;
}

// Swapping with empty containers frees their memory, which clear() alone would keep.
void KeySetResult::StopCarrying() {
  carrying_ = false;
  carried_columns_.clear();
  std::string().swap(carried_bytes_);
  std::vector<std::size_t>().swap(carried_end_);
}

// The budget counts value bytes plus one offset per entry. With 100 bytes carried, 20 new bytes
// and 3 offsets kept, needed is 100 + 20 + 4 * 8 = 152 on an 8-byte size_t. Passing the budget
// drops every carried value, and the records are appended either way.
void KeySetResult::Append(std::span<const std::int32_t> records, std::string_view values) {
  if (carrying_) {
    const std::size_t needed =
        carried_bytes_.size() + values.size() + (carried_end_.size() + 1) * sizeof(std::size_t);
    if (needed > carry_budget_) {
      StopCarrying();
    } else {
      carried_bytes_.append(values);
      carried_end_.push_back(carried_bytes_.size());
    }
  }
  AppendRecords(records);
}

void KeySetResult::Append(std::span<const std::int32_t> records) {
  // An entry without values would break the carried values' one-to-one with the entries.
  if (carrying_) StopCarrying();
  AppendRecords(records);
}

// Only the first width_ numbers of records are copied. With the index built, the new entry goes to
// the front of its main record's chain.
void KeySetResult::AppendRecords(std::span<const std::int32_t> records) {
  entries_.insert(entries_.end(), records.begin(), records.begin() + width_);
  if (indexed_) {
    next_of_.push_back(-1);
    Link(next_of_.size() - 1);
  }
}

// The range check runs against RowCount, which already leaves out marked entries; after Compact,
// row n is entry n - 1.
std::size_t KeySetResult::EntryIndex(std::int64_t row) const {
  if (row < 1 || row > RowCount()) ThrowEngineError(kErrRecordNotFound, std::to_string(row));
  Compact();
  return static_cast<std::size_t>(row - 1);
}

std::span<const std::int32_t> KeySetResult::Entry(std::int64_t row) const {
  return std::span<const std::int32_t>(entries_).subspan(
      EntryIndex(row) * static_cast<std::size_t>(width_), static_cast<std::size_t>(width_));
}

// Offsets are cumulative ends: with carried_end_ {5, 12}, entry 1 spans bytes 5 to 12.
std::string_view KeySetResult::Carried(std::size_t index) const {
  const std::size_t begin = index == 0 ? 0 : carried_end_[index - 1];
  return std::string_view(carried_bytes_).substr(begin, carried_end_[index] - begin);
}

void KeySetResult::Position(std::int64_t row) { context_.SetRecords(Entry(row)); }

// The lock guard spans both positioning and projection and unlocks even when projection throws.
std::vector<Value> KeySetResult::ReadRow(std::int64_t row) {
  if (carrying_) {
    std::vector<Value> carried = DecodeRow(Carried(EntryIndex(row)), carried_columns_.size());
    std::vector<Value> values(columns_.size());
    for (std::size_t i = 0; i < carried.size(); ++i) {
      values[static_cast<std::size_t>(carried_columns_[i])] = std::move(carried[i]);
    }
    return values;
  }
  ContextReadLocks locks(context_);
  Position(row);
  return projection_();
}

// Only the main record is linked; a kGone entry stays out of every chain.
void KeySetResult::Link(std::size_t entry) {
  const std::int32_t record = entries_[entry * static_cast<std::size_t>(width_)];
  if (record < 0) return;
  const auto at = static_cast<std::size_t>(record);
  if (at >= first_of_.size()) first_of_.resize(at + 1, -1);
  next_of_[entry] = first_of_[at];
  first_of_[at] = static_cast<std::int64_t>(entry);
}

void KeySetResult::BuildIndex() {
  const std::size_t count = entries_.size() / static_cast<std::size_t>(width_);
  first_of_.clear();
  next_of_.assign(count, -1);
  // Linked from the last entry back, each chain runs in the entries' order.
  for (std::size_t entry = count; entry-- > 0;) Link(entry);
  indexed_ = true;
}

// Example: entries on 7 and 9, and 7 is deleted with 9 moved into it. The entries on 7 become
// kGone and count in gone_, and the entries on 9 are rewritten to 7, with 9's chain becoming 7's.
void KeySetResult::FollowDelete(std::int32_t deleted, std::int32_t moved_from) {
  if (!indexed_) BuildIndex();
  const std::size_t width = static_cast<std::size_t>(width_);
  const auto chain = [this](std::int32_t record) -> std::int64_t* {
    if (record < 0 || static_cast<std::size_t>(record) >= first_of_.size()) return nullptr;
    return &first_of_[static_cast<std::size_t>(record)];
  };
  if (std::int64_t* first = chain(deleted)) {
    for (std::int64_t entry = *first; entry >= 0;
         entry = next_of_[static_cast<std::size_t>(entry)]) {
      entries_[static_cast<std::size_t>(entry) * width] = kGone;
      ++gone_;
    }
    *first = -1;
  }
  if (moved_from == deleted) return;
  std::int64_t* moved = chain(moved_from);
  if (moved == nullptr || *moved < 0) return;
  for (std::int64_t entry = *moved; entry >= 0; entry = next_of_[static_cast<std::size_t>(entry)]) {
    entries_[static_cast<std::size_t>(entry) * width] = deleted;
  }
  const std::int64_t entries = *moved;
  *moved = -1;
  if (static_cast<std::size_t>(deleted) >= first_of_.size()) {
    first_of_.resize(static_cast<std::size_t>(deleted) + 1, -1);
  }
  first_of_[static_cast<std::size_t>(deleted)] = entries;
}

// Unmarked entries slide down in place, and carried bytes are rebuilt in the new order from the
// old offsets. The index is dropped because positions shift.
void KeySetResult::Compact() const {
  if (gone_ == 0) return;
  const std::size_t width = static_cast<std::size_t>(width_);
  std::size_t kept = 0;
  std::string carried_bytes;
  std::vector<std::size_t> carried_end;
  for (std::size_t at = 0; at < entries_.size(); at += width) {
    if (entries_[at] == kGone) continue;
    if (carrying_) {
      carried_bytes.append(Carried(at / width));
      carried_end.push_back(carried_bytes.size());
    }
    if (kept != at)
      std::copy_n(entries_.begin() + static_cast<std::ptrdiff_t>(at), width,
                  entries_.begin() + static_cast<std::ptrdiff_t>(kept));
    kept += width;
  }
  entries_.resize(kept);
  carried_bytes_.swap(carried_bytes);
  carried_end_.swap(carried_end);
  gone_ = 0;
  first_of_.clear();
  next_of_.clear();
  indexed_ = false;
}

// If any Lock throws, the tables locked so far are unlocked before rethrowing, since no destructor
// runs for a failed constructor.
ContextReadLocks::ContextReadLocks(const QueryContext& context) : context_(context) {
  try {
    for (; locked_ < context.own_count(); ++locked_) context.table(locked_).Lock(false);
  } catch (...) {
    Release();
    throw;
  }
}

ContextReadLocks::~ContextReadLocks() { Release(); }

// Unlocks in reverse order; once locked_ reaches 0, a further call does nothing.
void ContextReadLocks::Release() {
  for (; locked_ > 0; --locked_) context_.table(locked_ - 1).Unlock(false);
}

}  // namespace db::sql
