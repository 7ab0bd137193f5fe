// Private parts of Table shared by its source files (table.cpp: creating, opening and
// closing, records; table_indexes.cpp: index maintenance and index operations;
// table_check.cpp: the table check; table_flush.cpp: flushing; table_locks.cpp: locks,
// transactions and the redo log's replay).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/engine/table.h"
#include "db/engine/table_expressions.h"
#include "db/index_names.h"
#include "db/slots.h"
#include "db/storage/lock_file.h"
#include "platform/file.h"

namespace db::engine {

// The definition of an index the data file's header lists by name: its key is read from the
// index file when it opens; a name that is not a temporary index's is a user index.
inline IndexDef StoredIndexDef(const std::string& name, int level) {
  IndexDef index;
  index.name = name;
  index.kind = IndexKindOfName(name, level);
  if (index.kind != IndexKind::kTemporary) index.kind = IndexKind::kUser;
  return index;
}

// A relation table ("T.rel") lies beside the table of the same name ("T.dat") and would
// share its lock file, move log and redo log: it takes the alternative extensions.
inline storage::LockFileNaming LockFileNamingOf(std::string_view file_name) {
  constexpr std::string_view kRelation = ".rel";
  const bool relation_table = file_name.size() > kRelation.size() &&
                              platform::FileNamesEqualIgnoringCase(
                                  file_name.substr(file_name.size() - kRelation.size()), kRelation);
  return relation_table ? storage::LockFileNaming::kAlternative
                        : storage::LockFileNaming::kStandard;
}

class Table::SlotComparator : public storage::KeyComparator {
 public:
  SlotComparator(const KeyDescription& key, const ColumnDefs& columns, const Collation& collation)
      : key_(key), columns_(columns), collation_(collation) {
    Refresh();
  }
  int CompareColumns(const std::uint8_t* a, const std::uint8_t* b, int length) const override {
    const auto size = static_cast<std::size_t>(length);
    if (!order_.has_value()) return CompareKeys(key_, columns_, {a, size}, {b, size}, collation_);
    return order_->Compare({a, size}, {b, size}, collation_);
  }
  // Works the key out again after its description changed. A key that does not fit its
  // columns raises its error on the first comparison, as it always did.
  void Refresh() {
    try {
      order_.emplace(key_, columns_);
    } catch (const EngineError&) {
      order_.reset();
    }
  }

 private:
  const KeyDescription& key_;
  const ColumnDefs& columns_;
  const Collation& collation_;
  std::optional<KeyOrder> order_;
};

struct Table::IndexSlot {
  IndexDef definition;
  std::unique_ptr<SlotComparator> comparator;
  std::unique_ptr<storage::IndexFile> file;
};

}  // namespace db::engine
