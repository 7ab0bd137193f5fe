// The B-tree of an index file. Its entries are keys of a fixed length: the record number
// (signed 32-bit) followed by the key columns' slot bytes. Page 0 of the file is the header
// page, page 1 is always the root, every other page is a node or free. The byte layouts are
// in btree_format.h.
//
// Callers: IndexFile, which owns one tree per index file and keeps the index description
// in the area of the header page that the tree leaves to it; tests and the fuzz target.
//
// Order: the caller supplies a KeyComparator that orders the column part of two keys.
// When the columns are equal the record numbers decide, ascending, so no two entries of a
// tree are equal. Insert notes whether it met an entry with equal columns and a different
// record number (equal_columns_seen), which the index file turns into its distinct flag.
//
// Results: operations answer BTreeResult; on kError the cause stays in error(): kDamaged
// (structure damaged), kReadFailed (read failed or file invalid), kWriteFailed,
// kInvalidPageSize, kPageLimit. Pages are read and written through a ClientStorage of the
// page manager whose logical page size is the index page size, so changes stay in the
// cache until Flush. Exceptions of the page manager and the file system are caught and
// turned into kReadFailed or kWriteFailed; nothing else escapes.
//
// Stepping: Next and FindAtLeast keep the path to the entry they answered (its node at every
// level and the position in each). A Next whose key is that entry continues from the path
// (the following leaf entry, or the separator above the end of a leaf, or the first leaf
// entry below a separator) instead of descending from the root. The path is valid only
// until the next other operation of the tree: every other operation (reads, which move the
// path's pages, as well as Insert, Delete, Clear, Discard, Refresh and Reopen, which change
// the tree or reread it after another session or process changed it) drops it, and the key
// must still be found at the kept place, so a walk whose tree changed between two steps
// descends again.
//
// Damage: a stored height beyond kMaxLevels is refused on open, every page number taken from
// a node or the free list is checked against the highest page, every entry count against
// 2n, and every walk over many pages counts its page visits against the highest page, so a
// damaged file ends in kDamaged instead of a loop or an overrun.
//
// Invariants (CheckInvariants in debug builds, on entry and exit of the public operations):
//   1. 0 <= height <= kMaxLevels; height 0 exactly when the root page holds no tree.
//   2. entry size = key length + page-number width; 1 <= n and max entries = 2n, and
//      header + 2n entries fit one page.
//   3. 0 <= highest page <= the version's page limit; height > 0 implies highest page >= 1.
//   4. The free-list head is 0 or lies in 2 .. highest page.
//
// Thread safety: a BTree belongs to one session thread at a time, like its client storage.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/storage/file_system.h"
#include "db/storage/page_manager.h"

namespace db::storage {

// Orders the column parts of two keys (the bytes after the record number, both of the
// given length): negative, 0 or positive. Supplied by the table layer; it must be a strict
// weak order and must not call back into the tree.
class KeyComparator {
 public:
  virtual ~KeyComparator() = default;
  virtual int CompareColumns(const std::uint8_t* a, const std::uint8_t* b, int length) const = 0;
};

enum class BTreeResult : std::uint8_t {
  kOk = 0,
  kNotFound = 1,  // also: the key is already there (Insert), nothing there (First, Last)
  kError = 2,
};

enum class BTreeError : int {
  kNone = 0,
  kDamaged = 1,
  kReadFailed = 2,
  kWriteFailed = 3,
  kInvalidPageSize = 98,
  kPageLimit = 171,
};

// What a full walk over the tree found (Check).
struct BTreeStructure {
  std::int64_t entries = 0;
  std::int32_t tree_pages = 0;
  std::int32_t free_pages = 0;
};

// Entries and distinct column values (CountEntries).
struct BTreeCount {
  std::int64_t entries = 0;
  std::int64_t distinct_values = 0;
};

class BTree {
 public:
  // Deepest tree a file may hold; a stored height beyond it marks the file damaged.
  static constexpr int kMaxLevels = 31;

  // version is the table level 1 to 5. owner_id marks the tiles this tree modifies.
  BTree(FileSystem& file_system, int version, std::int32_t owner_id,
        const KeyComparator& comparator, PageManager& manager = PageManager::Instance());
  ~BTree();
  BTree(const BTree&) = delete;
  BTree& operator=(const BTree&) = delete;

  // Index page size for a key of key_length bytes in a table of the given capacity.
  static int ChooseIndexPageSize(int version, int key_length, std::int64_t capacity);

  // ---- Lifecycle
  // Creates (or cuts) the file with one page and an empty tree, and writes the header.
  // description_length is the size of the description area (versions 4 and 5; versions
  // 1 to 3 always have 57 bytes).
  BTreeResult Create(const std::string& file_name, int page_size, int description_length,
                     int key_length);
  BTreeResult Open(const std::string& file_name, bool read_only, bool exclusive);
  void Close();
  // Unless read-only: writes the header and flushes the storage.
  BTreeResult Flush();
  // Throws away unflushed changes and reads the header again.
  BTreeResult Discard();
  // After another process changed the file: drops the cached pages and reads the header.
  BTreeResult Refresh();
  BTreeResult Reopen();

  // ---- Entries; every key is key_length() bytes.
  BTreeResult Insert(std::span<const std::uint8_t> key);
  BTreeResult Delete(std::span<const std::uint8_t> key);
  BTreeResult First(std::span<std::uint8_t> out);
  BTreeResult Last(std::span<std::uint8_t> out);
  // The smallest entry >= key.
  BTreeResult FindAtLeast(std::span<const std::uint8_t> key, std::span<std::uint8_t> out);
  // The smallest entry > key.
  BTreeResult Next(std::span<const std::uint8_t> key, std::span<std::uint8_t> out);
  // The greatest entry < key.
  BTreeResult Prior(std::span<const std::uint8_t> key, std::span<std::uint8_t> out);
  // Empties the tree: one page, no entries, no free pages.
  BTreeResult Clear();

  // ---- Walks
  BTreeResult CountEntries(BTreeCount& count);
  // The number of entries <= key; for a tree of more than 1000 pages a guess from the
  // key's position in the root.
  BTreeResult EstimatePosition(std::span<const std::uint8_t> key, std::int64_t& position);
  // Walks every node and the free list: entries in strictly ascending order, every node but
  // the root with n .. 2n entries, all leaves at one depth, no page reached twice. kDamaged
  // when any of it fails.
  BTreeResult Check(BTreeStructure& structure);

  // ---- Description area of the header page
  BTreeResult ReadDescription(int offset, std::span<std::uint8_t> out);
  BTreeResult WriteDescription(int offset, std::span<const std::uint8_t> bytes);

  // ---- State
  bool IsOpen() const { return storage_.IsOpen(); }
  bool IsReadOnly() const { return read_only_; }
  BTreeError error() const { return error_; }
  int version() const { return version_; }
  int page_size() const { return page_size_; }
  int key_length() const { return key_length_; }
  int entry_size() const { return entry_size_; }
  int height() const { return height_; }
  std::int32_t highest_page() const { return highest_page_; }
  std::int32_t free_list() const { return free_list_; }
  int min_entries() const { return min_entries_; }
  int max_entries() const { return 2 * min_entries_; }
  int description_offset() const;
  int description_length() const { return description_length_; }
  // Whether the last Insert compared equal columns with a different record number.
  bool equal_columns_seen() const { return equal_columns_seen_; }
  // Writes the header after every structural change instead of at Flush only.
  void SetImmediateHeader(bool immediate) { immediate_header_ = immediate; }

 private:
  // Runs a storage operation that may change the pages under the tree, then reads the
  // header again.
  BTreeResult ReloadAfter(void (ClientStorage::*operation)());
  // Walks from the root towards a leaf along key. At each node, step(node, position, equal,
  // candidate) may take a new candidate entry and answers the position whose child the walk
  // follows, or nullopt to stop; the last candidate is the answer.
  template <typename Step>
  BTreeResult Descend(std::span<const std::uint8_t> key, std::span<std::uint8_t> out, Step step);
  struct Fault {
    BTreeError error;
  };

  bool wide() const { return version_ >= 4; }
  int header_size() const;
  std::int32_t page_limit() const;

  template <typename Operation>
  BTreeResult Guard(bool write, Operation&& operation);
  [[noreturn]] static void Damaged();

  void ReadHeader();
  void WriteHeader();
  void InitGeometry(int page_size, int key_length);
  // The node of the tree at depth level, positioned on page_no.
  std::uint8_t* LoadNode(int level, std::int32_t page_no);
  std::uint8_t* WriteNode(int level);
  int Compare(const std::uint8_t* target, const std::uint8_t* entry_key, bool note_equal) const;
  // Position of the last entry <= target in the node (0 when all are greater).
  int Search(const std::uint8_t* node, const std::uint8_t* target, bool& equal,
             bool note_equal) const;
  // Descends from the root to the leaf for target, leaving positions_ filled; answers the
  // level with an equal entry, or -1.
  int Descend(const std::uint8_t* target, bool note_equal);
  // Next and FindAtLeast (inclusive): stands on the answer's path, kept for the next step.
  BTreeResult StepFrom(std::span<const std::uint8_t> key, std::span<std::uint8_t> out,
                       bool inclusive);
  // Whether the kept path stands on key.
  bool StandsOn(std::span<const std::uint8_t> key);
  // Moves the path from the entry it stands on to the next one in key order; false at the
  // end of the tree.
  bool StepForward();

  std::int32_t ChildAt(const std::uint8_t* node, int position) const;
  void SetChild(std::uint8_t* node, int position, std::int32_t page_no) const;
  int CountOf(const std::uint8_t* node) const;
  void SetCount(std::uint8_t* node, int count) const;
  std::uint8_t* EntryAt(std::uint8_t* node, int position) const;
  const std::uint8_t* EntryAt(const std::uint8_t* node, int position) const;
  const std::uint8_t* KeyAt(const std::uint8_t* node, int position) const;
  std::int32_t CheckedChild(const std::uint8_t* node, int position) const;
  // In-order walk: on_node(level, node) for every node as it is entered, on_key(key) for
  // every entry in order; either returns false to stop. Node visits are bounded by the
  // highest page.
  template <typename OnNode, typename OnKey>
  void Walk(OnNode&& on_node, OnKey&& on_key);

  std::int32_t AllocatePage();
  void FreePage(std::int32_t page_no);
  void InsertAt(int level, int position, const std::uint8_t* entry);
  void RemoveAt(int level, int position);
  void Rebalance(int level);
  void CopyKey(const std::uint8_t* node, int position, std::span<std::uint8_t> out) const;
  BTreeResult Answer(const std::uint8_t* candidate, std::span<std::uint8_t> out) const;
  void CheckKeySize(std::size_t size) const;
  void CheckInvariants() const;

  const int version_;
  const KeyComparator& comparator_;
  ClientStorage storage_;
  // pages_[level] is the node at that depth on the current path; spare_ serves siblings
  // and new pages; walk_ the free list.
  std::array<std::unique_ptr<ClientPage>, kMaxLevels> pages_;
  std::array<int, kMaxLevels> positions_{};
  // The path in pages_ and positions_ stands on the entry at level stand_level_, kept from
  // the last Next or FindAtLeast (see Stepping); any other operation clears path_kept_.
  bool path_kept_ = false;
  int stand_level_ = 0;
  std::unique_ptr<ClientPage> spare_;
  std::vector<std::uint8_t> split_buffer_;
  std::vector<std::uint8_t> entry_buffer_;

  BTreeError error_ = BTreeError::kNone;
  bool read_only_ = false;
  bool immediate_header_ = false;
  bool equal_columns_seen_ = false;
  std::string file_name_;
  int page_size_ = 0;
  int key_length_ = 0;
  int entry_size_ = 0;
  int pointer_size_ = 2;
  int node_header_ = 4;
  int height_ = 0;
  std::int32_t highest_page_ = 0;
  int min_entries_ = 0;
  std::int32_t free_list_ = 0;
  int description_length_ = 0;
};

}  // namespace db::storage
