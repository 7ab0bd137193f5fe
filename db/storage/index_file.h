// One index of a table: an index file holding a BTree whose header page also carries the
// index description (key definition or expression, unique flag, distinct flag, entry count,
// key length). IndexFile keeps the entry count and the distinct flag, opens the file on
// first use, and wraps every tree operation with the table's access callbacks.
//
// Callers: the table layer, which names the file, builds the keys (record number, then the
// key columns' slots) and supplies the comparison of their column parts; tests and the fuzz
// target.
//
// Results of the entry operations: 0 success; 1 not found, nothing there, or (Insert) the
// entry exists already; negative the negated engine error number after it was reported
// through report_error: -2 when the file cannot be opened (the index is then damaged and
// stays so), -91 for a failed read, -90 for a failed write, -171 when the file is full. An
// operation other than Insert on an index without entries answers 1 at once.
//
// Uniqueness: the distinct flag is 1 while no two entries have equal column values; an
// insertion that meets equal columns clears it, and only Create and Clear set it again. A
// unique index whose flag is clear violates its uniqueness (UniquenessViolated); the table
// layer reports engine error 30 for it.
//
// Invariants (CheckInvariants in debug builds):
//   1. state() is kOpen exactly when the tree is open.
//   2. While open, the key length equals the tree's and the definition's
//      (KeyLength(version)).
//   3. entry_count() >= 0.
//
// Thread safety: an IndexFile belongs to one session thread at a time; the callbacks are
// called on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/storage/btree.h"
#include "db/storage/file_system.h"
#include "db/storage/page_manager.h"

namespace db::storage {

// One key column of an index definition.
struct IndexKeyColumn {
  int column = 0;  // 1-based column number
  bool descending = false;
  int width = 0;          // bytes the column takes in the key
  std::uint8_t type = 0;  // column type code
  friend bool operator==(const IndexKeyColumn&, const IndexKeyColumn&) = default;
};

// What an index orders by: key columns, or one expression (then columns is empty).
struct IndexDefinition {
  std::vector<IndexKeyColumn> columns;
  bool unique = false;
  std::string expression;            // Windows-1252; non-empty for an expression index
  std::uint8_t expression_type = 1;  // type code of the expression's value
  int expression_width = 0;          // versions 4 and 5; versions 1 to 3 use 256 bytes

  bool is_expression() const { return !expression.empty(); }
  // Record number plus the column widths (or the expression's width).
  int KeyLength(int version) const;
  friend bool operator==(const IndexDefinition&, const IndexDefinition&) = default;
};

// The table's side of an index: access brackets, error reports. Any may be empty.
struct IndexFileCallbacks {
  std::function<void(bool write)> begin_access;
  std::function<void()> end_access;
  std::function<void(int error_number, const std::string& argument)> report_error;
};

enum class IndexFileState : std::uint8_t {
  kClosed,
  kOpen,
  kDamaged,  // opening failed or the tree is damaged; unusable until rebuilt
};

class IndexFile {
 public:
  static constexpr std::int64_t kDefaultCapacity = 10'000'000;
  static constexpr int kV3MaxKeyColumns = 10;

  IndexFile(FileSystem& file_system, std::string file_name, int version, std::int32_t owner_id,
            const KeyComparator& comparator, IndexFileCallbacks callbacks = {},
            PageManager& manager = PageManager::Instance());
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // Creates the file for the definition with an empty tree. page_size 0 chooses it from the
  // key length and the table's capacity. Raises EngineError: 61 for more key columns than
  // the version holds, 98 for an invalid definition or page size, 90 when the file cannot
  // be written.
  void Create(const IndexDefinition& definition, std::int64_t capacity = kDefaultCapacity,
              int page_size = 0);
  // 0, or -2 when the file cannot be opened or its header or description is invalid (the
  // index is then damaged; engine error 95 is reported).
  int Open(bool read_only = false, bool exclusive = false);
  void Close();
  // Unless read-only: writes the description and the header and flushes the storage.
  int Flush();
  // Throws away unflushed changes and reads the description again.
  int Discard();

  int Insert(std::span<const std::uint8_t> key);
  int Delete(std::span<const std::uint8_t> key);
  int First(std::span<std::uint8_t> out);
  int Last(std::span<std::uint8_t> out);
  int FindAtLeast(std::span<const std::uint8_t> key, std::span<std::uint8_t> out);
  int Next(std::span<const std::uint8_t> key, std::span<std::uint8_t> out);
  int Prior(std::span<const std::uint8_t> key, std::span<std::uint8_t> out);
  int Clear();
  int CountEntries(BTreeCount& count);
  int EstimatePosition(std::span<const std::uint8_t> key, std::int64_t& position);

  IndexFileState state() const { return state_; }
  bool IsOpen() const { return state_ == IndexFileState::kOpen; }
  const std::string& file_name() const { return file_name_; }
  int version() const { return version_; }
  const IndexDefinition& definition() const { return definition_; }
  int key_length() const { return key_length_; }
  std::int64_t entry_count() const { return entry_count_; }
  bool distinct() const { return distinct_; }
  bool UniquenessViolated() const { return definition_.unique && !distinct_; }
  BTree& tree() { return *tree_; }

 private:
  std::vector<std::uint8_t> EncodeDescription() const;
  // False when the description area does not hold a valid description.
  bool DecodeDescription();
  int EnsureOpen();
  template <typename Operation>
  int Run(bool write, Operation&& operation);
  int Report(int error_number);
  void CheckInvariants() const;

  const std::string file_name_;
  const int version_;
  IndexFileCallbacks callbacks_;
  std::unique_ptr<BTree> tree_;
  IndexFileState state_ = IndexFileState::kClosed;
  bool read_only_ = false;
  bool exclusive_ = false;
  IndexDefinition definition_;
  int key_length_ = 0;
  std::int64_t entry_count_ = 0;
  bool distinct_ = true;
};

}  // namespace db::storage
