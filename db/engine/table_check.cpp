// Table: the table check, which compares every index with the data file and checks the
// memo file's chains.
#include "db/engine/table.h"
#include "db/engine/table_internal.h"
#include "db/engine_error.h"
#include "db/slots.h"

namespace db::engine {

// Walks each used index slot from its first entry with a current and a next buffer. Each entry's
// record reference must lie in 1..count, and the entry must match the key rebuilt from that
// record. Neighbouring entries must rise by columns, with ties broken by a strictly higher
// reference. Then the memo chains are checked against every record's Memo references. The lock is
// released on both the normal and the exception path.
std::vector<TableCheckFinding> Table::Check() {
  std::vector<TableCheckFinding> findings;
  Lock(false);
  try {
    const std::int32_t count = data_->GetRecordCount();
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(record_size()));
    for (int slot : UsedSlots()) {
      IndexSlot& entry = *slots_[slot];
      auto add = [&](int severity, const char* message) {
        findings.push_back({name(), 3, entry.definition.name, severity, message});
      };
      storage::IndexFile& file = *entry.file;
      std::vector<std::uint8_t> key(static_cast<std::size_t>(file.key_length()));
      std::vector<std::uint8_t> next(key.size());
      std::int64_t visited = 0;
      bool unordered = false;
      bool wrong_key = false;
      int result = file.First(key);
      // First and Next return 0 while an entry was read; a negative result counts as an ordering
      // finding, and any other result simply ends the walk.
      while (result == 0) {
        // An index with more entries than records must revisit some, so at count + 1 visits the
        // walk stops rather than run forever.
        if (++visited > count) {
          add(2, "Index contains loop");
          break;
        }
        const std::int32_t record = ReadReference(key);
        if (record < 1 || record > count) {
          wrong_key = true;
        } else {
          ReadRecord(record, buffer);
          if (EntryKey(slot, buffer, record) != key) wrong_key = true;
        }
        result = file.Next(key, next);
        if (result == 0) {
          const int order = entry.comparator->CompareColumns(
              key.data() + kIndexEntryRecordSize, next.data() + kIndexEntryRecordSize,
              file.key_length() - static_cast<int>(kIndexEntryRecordSize));
          if (order > 0 || (order == 0 && ReadReference(key) >= ReadReference(next))) {
            unordered = true;
          }
        }
        // After the swap, key holds the entry just read, and next becomes scratch space for the
        // following Next call.
        key.swap(next);
      }
      if (result < 0) unordered = true;
      if (unordered) add(2, "Index is not correctly sorted");
      if (wrong_key) add(2, "Index has unordered sequence");
      if (visited != count || file.entry_count() != count) {
        add(2, "Index has wrong number of items");
      }
      // Reported in addition to the count finding, so an index that is short gets both.
      if (visited < count) add(1, "Index does not include all table records");
    }
    if (memo_ != nullptr) {
      std::vector<storage::MemoFile::Reference> references;
      for (std::int32_t record = 1; record <= count; ++record) {
        ReadRecord(record, buffer);
        for (const auto& [column, reference] : LargeReferences(buffer)) {
          // Only Memo columns go to the memo file's chain check; other large references are
          // skipped.
          if (Column(column)->type() == ColumnType::kMemo) {
            references.push_back({record, Column(column)->name(), reference});
          }
        }
      }
      for (std::string& message : memo_->CheckChains(references)) {
        findings.push_back({name(), 4, memo_->name(), 2, std::move(message)});
      }
    }
  } catch (...) {
    Unlock(false);
    throw;
  }
  Unlock(false);
  return findings;
}

}  // namespace db::engine
