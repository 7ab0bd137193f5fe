#include "db/sql/result/key_set.h"

#include <algorithm>

#include "db/engine_error.h"

namespace db::sql {

KeySetResult::KeySetResult(std::string name, std::vector<ResultColumn> columns,
                           QueryContext& context, Projection projection)
    : name_(std::move(name)),
      columns_(std::move(columns)),
      context_(context),
      projection_(std::move(projection)),
      width_(std::max(1, context.own_count())) {}

std::int64_t KeySetResult::RowCount() const {
  return static_cast<std::int64_t>(entries_.size() / static_cast<std::size_t>(width_));
}

void KeySetResult::Append(std::span<const std::int32_t> records) {
  entries_.insert(entries_.end(), records.begin(), records.begin() + width_);
}

std::span<const std::int32_t> KeySetResult::Entry(std::int64_t row) const {
  if (row < 1 || row > RowCount()) ThrowEngineError(kErrRecordNotFound, std::to_string(row));
  return std::span<const std::int32_t>(entries_).subspan(
      static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(width_),
      static_cast<std::size_t>(width_));
}

void KeySetResult::Position(std::int64_t row) { context_.SetRecords(Entry(row)); }

std::vector<Value> KeySetResult::ReadRow(std::int64_t row) {
  ContextReadLocks locks(context_);
  Position(row);
  return projection_();
}

void KeySetResult::FollowDelete(std::int32_t deleted, std::int32_t moved_from) {
  const std::size_t width = static_cast<std::size_t>(width_);
  std::vector<std::int32_t> kept;
  kept.reserve(entries_.size());
  for (std::size_t at = 0; at < entries_.size(); at += width) {
    if (entries_[at] == deleted) continue;
    const std::size_t start = kept.size();
    kept.insert(kept.end(), entries_.begin() + static_cast<std::ptrdiff_t>(at),
                entries_.begin() + static_cast<std::ptrdiff_t>(at + width));
    if (kept[start] == moved_from) kept[start] = deleted;
  }
  entries_ = std::move(kept);
}

ContextReadLocks::ContextReadLocks(const QueryContext& context) : context_(context) {
  try {
    for (; locked_ < context.own_count(); ++locked_) context.table(locked_).Lock(false);
  } catch (...) {
    Release();
    throw;
  }
}

ContextReadLocks::~ContextReadLocks() { Release(); }

void ContextReadLocks::Release() {
  for (; locked_ > 0; --locked_) context_.table(locked_ - 1).Unlock(false);
}

}  // namespace db::sql
