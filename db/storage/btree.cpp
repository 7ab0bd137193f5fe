/*
 * Keeps a disk B-tree of fixed-length keys in pages of a client storage. Page 0 holds the header
 * and a description area, page 1 is the root, and higher pages are nodes or free pages chained
 * through their first word. Each tree level has its own page holder in pages_ and a search
 * position in positions_, so a descent leaves the whole root-to-leaf path in memory. Insertion
 * splits upward and deletion rebalances upward along that saved path, while spare_ carries
 * siblings, new pages and freed pages. Each operation returning a BTreeResult runs inside Guard,
 * which turns thrown faults and page-manager failures into kError and error_. Two on-disk layouts,
 * chosen by wide(), differ in pointer width and header fields.
 */
#include "db/storage/btree.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "db/coding.h"
#include "db/engine_error.h"
#include "db/storage/btree_format.h"

namespace db::storage {

using namespace btree_format;

namespace {

// Writes bytes to the page at offset, only the run from the first to the last byte that
// differs: the header and description are rewritten after every change, mostly unchanged,
// and an unchanged page need not reach the file again.
void WriteChanged(ClientPage& page, int offset, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* current = page.Data() + offset;
  std::size_t first = 0;
  // first and last close in from both ends. With 8 bytes that differ only at indexes 3 and 5,
  // first stops at 3 and last at 6, so bytes 3 to 5 are written at offset + 3. If every byte
  // matches, first reaches last and nothing is written.
  std::size_t last = bytes.size();
  while (first < last && current[first] == bytes[first]) ++first;
  while (last > first && current[last - 1] == bytes[last - 1]) --last;
  if (first < last)
    page.WriteBytes(offset + static_cast<int>(first), bytes.data() + first, last - first);
}

}  // namespace

BTree::BTree(FileSystem& file_system, int version, std::int32_t owner_id,
             const KeyComparator& comparator, PageManager& manager)
    : version_(version), comparator_(comparator), storage_(file_system, owner_id, manager) {
  assert(version >= 1 && version <= 5);
  // One page holder per tree level keeps that level's node of the current path loaded. spare_ is a
  // separate holder for siblings, new pages and free-list pages, so using it does not disturb the
  // path.
  for (auto& page : pages_) page = std::make_unique<ClientPage>(storage_);
  spare_ = std::make_unique<ClientPage>(storage_);
  // Child pointers are 4 bytes in the wide layout and 2 otherwise; the entry size and the node
  // header offset both follow from this choice.
  pointer_size_ = wide() ? 4 : 2;
  node_header_ = wide() ? kV4NodeEntries : kV3NodeEntries;
}

BTree::~BTree() { Close(); }

int BTree::header_size() const { return node_header_; }

std::int32_t BTree::page_limit() const { return wide() ? kV4PageLimit : kV3PageLimit; }

int BTree::description_offset() const { return wide() ? kV4Description : kV3Description; }

// Starts at 4096 bytes, doubled until one entry fits, then keeps doubling while a tree of that
// fan-out would need more levels than the current limit allows. With a entries per page, ceil(c /
// a) full pages hold c keys, and depth is the number of levels a fan-out of a + 1 needs for that
// many plus one. Example: a = 255 and capacity 1000 give span 255 * 4 + 1 = 1021 and depth
// ceil(log 1021 / log 256) = 2, which meets the first limit, so the size stays.
int BTree::ChooseIndexPageSize(int version, int key_length, std::int64_t capacity) {
  const int h = version >= 4 ? kV4NodeEntries : kV3NodeEntries;
  const std::int64_t e = key_length + (version >= 4 ? 4 : 2);
  // A capacity below 1 counts as 1, so (c - 1) / a + 1 stays at least 1.
  const std::int64_t c = std::max<std::int64_t>(capacity, 1);
  std::int64_t page_size = 4096;
  while (page_size < e) page_size *= 2;
  // Up to five rounds: the first two allow depth 2, then 3, then 4. The final 0 cannot be met
  // because depth is at least 1, so that round only adds one last doubling; the size grows at most
  // five times past the first size that fits an entry.
  constexpr std::array<int, 5> kDepthLimits = {2, 2, 3, 4, 0};
  for (int limit : kDepthLimits) {
    const std::int64_t a = std::max<std::int64_t>((page_size - h) / e, 1);
    const double span = static_cast<double>(a * ((c - 1) / a + 1)) + 1.0;
    const double depth = std::ceil(std::log(span) / std::log(static_cast<double>(a + 1)));
    if (depth <= limit) break;
    page_size *= 2;
  }
  return static_cast<int>(page_size);
}

// ---- Guarding

void BTree::Damaged() { throw Fault{BTreeError::kDamaged}; }

// Runs operation with invariant checks before and after. Exceptions of the three kinds caught
// become kError with error_ set, so callers see failures through the result and error_. error_ and
// the kept search path are reset first, so only the operation itself can leave a path kept for the
// next Next.
template <typename Operation>
BTreeResult BTree::Guard(bool write, Operation&& operation) {
  CheckInvariants();
  error_ = BTreeError::kNone;
  path_kept_ = false;
  // Plain std::exception failures are charged to the kind of operation: writes report
  // kWriteFailed, reads kReadFailed.
  const BTreeError io_error = write ? BTreeError::kWriteFailed : BTreeError::kReadFailed;
  BTreeResult result = BTreeResult::kError;
  try {
    result = operation();
  } catch (const Fault& fault) {
    error_ = fault.error;
  } catch (const PageManagerError& failure) {
    // Page-manager failures are classed by their number instead: only write-file and create-file
    // errors count as write failures, even inside a read.
    error_ = failure.number() == kErrWriteFile || failure.number() == kErrCannotCreateFile
                 ? BTreeError::kWriteFailed
                 : BTreeError::kReadFailed;
  } catch (const std::exception&) {
    error_ = io_error;
  }
  CheckInvariants();
  return result;
}

// In debug builds a wrong size stops at the assert; with NDEBUG it is reported as kDamaged through
// Guard.
void BTree::CheckKeySize(std::size_t size) const {
  assert(size == static_cast<std::size_t>(key_length_) && "keys are key_length() bytes");
  if (size != static_cast<std::size_t>(key_length_)) throw Fault{BTreeError::kDamaged};
}

// ---- Geometry and header

void BTree::InitGeometry(int page_size, int key_length) {
  page_size_ = page_size;
  key_length_ = key_length;
  entry_size_ = key_length + pointer_size_;
  // n is half the entries that fit after the node header, so a node holds at most 2n. Example:
  // 4000 bytes after the header and 16-byte entries give 250 entries, so n = 125.
  min_entries_ = (page_size - header_size()) / entry_size_ / 2;
  // Room for 2n + 1 entries, a full node plus the one being inserted, laid out in order during a
  // split. entry_buffer_ holds the single entry carried up a level.
  split_buffer_.assign(static_cast<std::size_t>(2 * min_entries_ + 1) * entry_size_, 0);
  entry_buffer_.assign(static_cast<std::size_t>(entry_size_), 0);
}

// Rewrites the header fields from the in-memory state; bytes of the page outside those fields are
// copied in first and kept. The narrow layout stores page numbers and sizes in 16 bits.
void BTree::WriteHeader() {
  ClientPage& page = storage_.main_page();
  page.Want(0);
  // The fields before the description, built in a copy so that only changed bytes mark
  // the page modified.
  const int fields = wide() ? kV4Description : kV3Description;
  std::array<std::uint8_t, std::max(kV4Description, kV3Description)> header{};
  std::memcpy(header.data(), page.Data(), static_cast<std::size_t>(fields));
  std::uint8_t* p = header.data();
  if (wide()) {
    StoreU32(p + kV4Magic, kMagic);
    StoreU16(p + kV4Version, static_cast<std::uint16_t>(version_));
    StoreU32(p + kV4PageSize, static_cast<std::uint32_t>(page_size_));
    StoreU16(p + kV4KeyLength, static_cast<std::uint16_t>(key_length_));
    StoreU16(p + kV4EntrySize, static_cast<std::uint16_t>(entry_size_));
    StoreU16(p + kV4Height, static_cast<std::uint16_t>(height_));
    StoreU32(p + kV4HighestPage, static_cast<std::uint32_t>(highest_page_));
    StoreU16(p + kV4MinEntries, static_cast<std::uint16_t>(min_entries_));
    StoreU16(p + kV4MaxEntries, static_cast<std::uint16_t>(2 * min_entries_));
    StoreU32(p + kV4FreeList, static_cast<std::uint32_t>(free_list_));
    StoreU16(p + kV4DescriptionLength, static_cast<std::uint16_t>(description_length_));
  } else {
    StoreU16(p + kV3PageSize, static_cast<std::uint16_t>(page_size_));
    StoreU16(p + kV3KeyLength, static_cast<std::uint16_t>(key_length_));
    StoreU16(p + kV3EntrySize, static_cast<std::uint16_t>(entry_size_));
    StoreU16(p + kV3Height, static_cast<std::uint16_t>(height_));
    StoreU16(p + kV3HighestPage, static_cast<std::uint16_t>(highest_page_));
    StoreU16(p + kV3MinEntries, static_cast<std::uint16_t>(min_entries_));
    StoreU16(p + kV3MaxEntries, static_cast<std::uint16_t>(2 * min_entries_));
    std::array<std::uint8_t, 2> free_list{};
    StoreU16(free_list.data(), static_cast<std::uint16_t>(free_list_));
    // The narrow layout keeps the free-list head at a fixed distance from the end of the header
    // page, outside the copied fields, so it is written on its own.
    WriteChanged(page, page_size_ - kV3FreeListFromEnd, free_list);
  }
  WriteChanged(page, 0, std::span(header).first(static_cast<std::size_t>(fields)));
  // The storage's page count follows the highest page in use: pages 0 through highest_page_.
  storage_.SetPageCount(highest_page_ + 1);
}

// Loads page 0 and checks the stored fields against the layout before adopting them. A size out of
// range, or a mismatch in entry size or entry counts, means the page is not a readable tree of
// this version (kReadFailed); a height above kMaxLevels is reported as damage instead.
void BTree::ReadHeader() {
  const Fault invalid{BTreeError::kReadFailed};
  ClientPage& page = storage_.main_page();
  page.Load(0);
  int stored_page_size = 0;
  int stored_entry_size = 0;
  int stored_n = 0;
  int stored_2n = 0;
  int key_length = 0;
  int height = 0;
  std::int32_t highest = 0;
  if (wide()) {
    // The wide layout starts with a magic number and a version, and both must match.
    if (static_cast<std::uint32_t>(page.ReadI32(kV4Magic)) != kMagic) throw invalid;
    if (page.ReadU16(kV4Version) != version_) throw invalid;
    stored_page_size = page.ReadI32(kV4PageSize);
    key_length = page.ReadU16(kV4KeyLength);
    stored_entry_size = page.ReadU16(kV4EntrySize);
    height = page.ReadU16(kV4Height);
    highest = page.ReadI32(kV4HighestPage);
    stored_n = page.ReadU16(kV4MinEntries);
    stored_2n = page.ReadU16(kV4MaxEntries);
  } else {
    stored_page_size = page.ReadU16(kV3PageSize);
    key_length = page.ReadU16(kV3KeyLength);
    stored_entry_size = page.ReadU16(kV3EntrySize);
    height = page.ReadU16(kV3Height);
    highest = page.ReadU16(kV3HighestPage);
    stored_n = page.ReadU16(kV3MinEntries);
    stored_2n = page.ReadU16(kV3MaxEntries);
  }
  const int max_page_size = wide() ? kV4MaxPageSize : kV3MaxPageSize;
  if (stored_page_size < kMinPageSize || stored_page_size > max_page_size) throw invalid;
  if (key_length < kKeyColumns || key_length >= stored_page_size) throw invalid;
  if (height > kMaxLevels) Damaged();
  if (highest < 0 || highest > page_limit() || (height > 0 && highest < 1)) throw invalid;
  const int entry_size = key_length + pointer_size_;
  const int n = (stored_page_size - header_size()) / entry_size / 2;
  // The entry counts are not trusted but recomputed from page and key size and must equal what is
  // stored; n < 1 means not even two entries fit.
  if (n < 1 || stored_entry_size != entry_size || stored_n != n || stored_2n != 2 * n) {
    throw invalid;
  }
  const int physical = storage_.file_system().GetPageSize();
  // The tree's page size and the file system's must divide one another: 1024 inside 4096 or 8192
  // over 4096 pass, while 6144 with 4096 does not.
  if (!(stored_page_size <= physical ? physical % stored_page_size == 0
                                     : stored_page_size % physical == 0)) {
    throw invalid;
  }
  storage_.SetPageSize(stored_page_size);
  // A file shorter than the header claims, highest + 1 pages, is refused.
  if (storage_.GetPageCount() < highest + 1) throw invalid;
  InitGeometry(stored_page_size, key_length);
  // A new logical page size releases the main page.
  page.Load(0);
  free_list_ = 0;
  height_ = height;
  highest_page_ = highest;
  std::int32_t free_list = 0;
  if (wide()) {
    free_list = page.ReadI32(kV4FreeList);
    description_length_ = page.ReadU16(kV4DescriptionLength);
    if (description_length_ > page_size_ - kV4Description) {
      description_length_ = 0;
      throw invalid;
    }
  } else {
    // Versions 1 and 2 write the free-list head but never read it back.
    if (version_ == 3) free_list = page.ReadU16(page_size_ - kV3FreeListFromEnd);
    description_length_ = kV3DescriptionSize;
  }
  // A nonzero head must name a node page, 2 through highest_page_; 0 means an empty free list.
  if (free_list != 0 && (free_list < 2 || free_list > highest_page_)) throw invalid;
  free_list_ = free_list;
}

BTreeResult BTree::Create(const std::string& file_name, int page_size, int description_length,
                          int key_length) {
  Close();
  return Guard(true, [&] {
    const int max_page_size = wide() ? kV4MaxPageSize : kV3MaxPageSize;
    const Fault refused{BTreeError::kInvalidPageSize};
    if (page_size < kMinPageSize || page_size > max_page_size) throw refused;
    if (key_length < kKeyColumns || key_length >= page_size) throw refused;
    const int h = header_size();
    // At least two entries must fit after the node header, so n comes out at least 1.
    if ((page_size - h) / (key_length + pointer_size_) < 2) throw refused;
    const int area = wide() ? page_size - kV4Description : kV3DescriptionSize;
    // The narrow layout has a fixed description area, so description_length is only bounds-checked
    // there and the fixed size is stored.
    if (description_length < 0 || description_length > area) throw refused;
    const int physical = storage_.file_system().GetPageSize();
    if (!(page_size <= physical ? physical % page_size == 0 : page_size % physical == 0)) {
      throw refused;
    }
    InitGeometry(page_size, key_length);
    description_length_ = wide() ? description_length : kV3DescriptionSize;
    height_ = 0;
    highest_page_ = 0;
    free_list_ = 0;
    read_only_ = false;
    file_name_ = file_name;
    storage_.SetPageSize(page_size);
    storage_.Create(file_name);
    ClientPage& header = storage_.main_page();
    header.Want(0);
    // The whole header page starts as zeros, so the description area and unused bytes read as zero
    // until written.
    std::memset(header.MutableData(), 0, static_cast<std::size_t>(page_size));
    WriteHeader();
    return BTreeResult::kOk;
  });
}

BTreeResult BTree::Open(const std::string& file_name, bool read_only, bool exclusive) {
  Close();
  const BTreeResult result = Guard(false, [&] {
    file_name_ = file_name;
    read_only_ = read_only;
    storage_.SetPageSize(storage_.file_system().GetPageSize());
    storage_.Open(file_name, read_only, exclusive);
    ReadHeader();
    return BTreeResult::kOk;
  });
  // On failure the tree is closed again; error_ is saved around Close so the caller still sees why
  // the open failed.
  if (result != BTreeResult::kOk) {
    const BTreeError error = error_;
    Close();
    error_ = error;
  }
  return result;
}

// Resets the tree fields and closes the storage. error_ is left as it is. The destructor, Create
// and Open all call it.
void BTree::Close() {
  path_kept_ = false;
  storage_.Close();
  height_ = 0;
  highest_page_ = 0;
  free_list_ = 0;
  page_size_ = 0;
  key_length_ = 0;
  entry_size_ = 0;
  min_entries_ = 0;
}

BTreeResult BTree::Flush() {
  return Guard(true, [&] {
    if (!IsOpen()) throw Fault{BTreeError::kWriteFailed};
    // A read-only tree has nothing to write, so flushing succeeds without touching the file.
    if (read_only_) return BTreeResult::kOk;
    WriteHeader();
    storage_.Flush();
    return BTreeResult::kOk;
  });
}

BTreeResult BTree::Discard() { return ReloadAfter(&ClientStorage::Discard); }

BTreeResult BTree::Refresh() { return ReloadAfter(&ClientStorage::Refresh); }

BTreeResult BTree::Reopen() { return ReloadAfter(&ClientStorage::Reopen); }

// Runs one storage member (Discard, Refresh or Reopen) and then reads the header again, so height,
// highest page and free list match what the storage now holds.
BTreeResult BTree::ReloadAfter(void (ClientStorage::*operation)()) {
  return Guard(false, [&] {
    if (!IsOpen()) throw Fault{BTreeError::kReadFailed};
    (storage_.*operation)();
    ReadHeader();
    return BTreeResult::kOk;
  });
}

// ---- Nodes

std::int32_t BTree::ChildAt(const std::uint8_t* node, int position) const {
  // Position 0 is the leftmost child, kept in the node header. Position p >= 1 is the pointer
  // stored in front of key p, leading to keys between key p and key p + 1.
  const std::uint8_t* p = position == 0 ? node + kNodeChild0 : EntryAt(node, position);
  return wide() ? LoadI32(p) : LoadU16(p);
}

void BTree::SetChild(std::uint8_t* node, int position, std::int32_t page_no) const {
  std::uint8_t* p = position == 0 ? node + kNodeChild0 : EntryAt(node, position);
  if (wide()) {
    StoreU32(p, static_cast<std::uint32_t>(page_no));
  } else {
    StoreU16(p, static_cast<std::uint16_t>(page_no));
  }
}

int BTree::CountOf(const std::uint8_t* node) const {
  return LoadU16(node + (wide() ? kV4NodeCount : kV3NodeCount));
}

void BTree::SetCount(std::uint8_t* node, int count) const {
  StoreU16(node + (wide() ? kV4NodeCount : kV3NodeCount), static_cast<std::uint16_t>(count));
}

std::uint8_t* BTree::EntryAt(std::uint8_t* node, int position) const {
  return node + node_header_ + static_cast<std::ptrdiff_t>(position - 1) * entry_size_;
}

const std::uint8_t* BTree::EntryAt(const std::uint8_t* node, int position) const {
  return node + node_header_ + static_cast<std::ptrdiff_t>(position - 1) * entry_size_;
}

const std::uint8_t* BTree::KeyAt(const std::uint8_t* node, int position) const {
  return EntryAt(node, position) + pointer_size_;
}

// Page 0 is the header and page 1 the root, so a valid child is 2 through highest_page_; anything
// else is treated as damage.
std::int32_t BTree::CheckedChild(const std::uint8_t* node, int position) const {
  const std::int32_t child = ChildAt(node, position);
  if (child < 2 || child > highest_page_) Damaged();
  return child;
}

std::uint8_t* BTree::LoadNode(int level, std::int32_t page_no) {
  ClientPage& page = *pages_[static_cast<std::size_t>(level)];
  // The level's page is reloaded only when a different page is asked for, so repeated descents
  // reuse the path already held.
  if (page.page_no() != page_no) page.Load(page_no);
  const std::uint8_t* node = page.Data();
  const int count = CountOf(node);
  // More than 2n entries is damage. An empty node is accepted only as the root of a one-level
  // tree, which is how a tree looks once all its keys are deleted.
  if (count > 2 * min_entries_ || (count == 0 && (level > 0 || height_ > 1))) Damaged();
  // The page stays pinned by pages_[level]; writers go through WriteNode.
  return const_cast<std::uint8_t*>(node);
}

// Gives the writable view of the page already held for level. It loads nothing, so the level must
// hold the right page from an earlier LoadNode on the current path.
std::uint8_t* BTree::WriteNode(int level) {
  return pages_[static_cast<std::size_t>(level)]->MutableData();
}

// Orders keys by the columns after kKeyColumns through the comparator, then by record number, so
// two keys are equal only when both match.
int BTree::Compare(const std::uint8_t* target, const std::uint8_t* entry_key,
                   bool note_equal) const {
  const int columns = comparator_.CompareColumns(target + kKeyColumns, entry_key + kKeyColumns,
                                                 key_length_ - kKeyColumns);
  if (columns != 0) return columns;
  const std::int32_t a = LoadI32(target + kKeyRecordNumber);
  const std::int32_t b = LoadI32(entry_key + kKeyRecordNumber);
  if (a == b) return 0;
  // Equal columns with different record numbers are noted for Insert, which clears the flag first;
  // afterwards the flag tells whether some compared key had the same column values.
  if (note_equal) const_cast<BTree*>(this)->equal_columns_seen_ = true;
  return a < b ? -1 : 1;
}

// Binary search over positions 1 to count. On a match it returns that position with equal set;
// otherwise it returns the number of keys below target, which is the child position to follow.
int BTree::Search(const std::uint8_t* node, const std::uint8_t* target, bool& equal,
                  bool note_equal) const {
  equal = false;
  int lo = 1;
  int hi = CountOf(node) + 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const int c = Compare(target, KeyAt(node, mid), note_equal);
    if (c < 0) {
      hi = mid;
    } else if (c == 0) {
      equal = true;
      return mid;
    } else {
      lo = mid + 1;
    }
  }
  // Example: keys 10, 20, 30 and target 25 end with lo = 3, so 2 is returned; key 20 is the last
  // smaller key and child 2 holds keys between 20 and 30. Target 5 returns 0, the leftmost child.
  return lo - 1;
}

// Walks from the root at page 1, leaving each level's page in pages_ and its search position in
// positions_. It returns the first level whose node holds target, or -1 after the leaf without a
// match. positions_ then describe the path for InsertAt, Rebalance and StepForward.
int BTree::Descend(const std::uint8_t* target, bool note_equal) {
  std::int32_t page_no = 1;
  for (int level = 0; level < height_; ++level) {
    const std::uint8_t* node = LoadNode(level, page_no);
    bool equal = false;
    const int position = Search(node, target, equal, note_equal);
    positions_[static_cast<std::size_t>(level)] = position;
    if (equal) return level;
    if (level + 1 < height_) page_no = CheckedChild(node, position);
  }
  return -1;
}

void BTree::CopyKey(const std::uint8_t* node, int position, std::span<std::uint8_t> out) const {
  std::memcpy(out.data(), KeyAt(node, position), static_cast<std::size_t>(key_length_));
}

BTreeResult BTree::Answer(const std::uint8_t* candidate, std::span<std::uint8_t> out) const {
  // A null candidate means no entry qualified.
  if (candidate == nullptr) return BTreeResult::kNotFound;
  // The key and out may be one buffer: copied only once the search is over.
  std::memmove(out.data(), candidate, static_cast<std::size_t>(key_length_));
  return BTreeResult::kOk;
}

// ---- Free list

std::int32_t BTree::AllocatePage() {
  // Takes the head of the free list if there is one, otherwise extends the file by one page.
  // Either way the page is left zeroed in spare_, where the caller fills it before spare_ moves to
  // another page.
  std::int32_t page_no = 0;
  if (free_list_ != 0) {
    page_no = free_list_;
    spare_->Load(page_no);
    const std::uint8_t* free_page = spare_->Data();
    const std::int32_t word =
        wide() ? LoadI32(free_page) : static_cast<std::int16_t>(LoadU16(free_page));
    // A free page holds the negated number of the next free page in its first word, with 0 ending
    // the list; in the narrow layout the word is read as signed 16 bits. Example: with list 7 then
    // 4, page 7 holds -4, so taking 7 makes 4 the head.
    const std::int32_t next = word == 0 ? 0 : -word;
    // A next page outside 2 to highest_page_, or equal to the page just taken, would hand out page
    // 0, the root or the same page again, so it is damage.
    if (next != 0 && (next < 2 || next > highest_page_ || next == page_no)) Damaged();
    free_list_ = next;
  } else {
    // New pages stop at the layout's page limit, reported as kPageLimit.
    if (highest_page_ >= page_limit()) throw Fault{BTreeError::kPageLimit};
    page_no = highest_page_ + 1;
    spare_->Want(page_no);
    highest_page_ = page_no;
  }
  std::memset(spare_->MutableData(), 0, static_cast<std::size_t>(page_size_));
  return page_no;
}

void BTree::FreePage(std::int32_t page_no) {
  spare_->Want(page_no);
  std::uint8_t* p = spare_->MutableData();
  std::memset(p, 0, static_cast<std::size_t>(page_size_));
  // The old head is stored negated in the freed page, which then becomes the head: with head 4,
  // freeing 7 stores -4 in page 7.
  const auto word = static_cast<std::uint32_t>(-free_list_);
  if (wide()) {
    StoreU32(p + kNodeChild0, word);
  } else {
    StoreU16(p + kNodeChild0, static_cast<std::uint16_t>(word));
  }
  free_list_ = page_no;
}

// ---- Insertion

BTreeResult BTree::Insert(std::span<const std::uint8_t> key) {
  // An exact duplicate, with the same columns and record number, is refused with kNotFound and no
  // page is changed.
  return Guard(true, [&] {
    if (!IsOpen() || read_only_) throw Fault{BTreeError::kWriteFailed};
    CheckKeySize(key.size());
    equal_columns_seen_ = false;
    // An empty tree gets a root at page 1 holding the key as its only entry. Its child pointers
    // stay zero, as in any leaf, and page 1 now counts as used.
    if (height_ == 0) {
      ClientPage& root = *pages_[0];
      root.Want(1);
      std::uint8_t* node = root.MutableData();
      std::memset(node, 0, static_cast<std::size_t>(page_size_));
      SetCount(node, 1);
      std::memcpy(EntryAt(node, 1) + pointer_size_, key.data(), key.size());
      highest_page_ = std::max(highest_page_, 1);
      height_ = 1;
    } else {
      // A match at any level means the key is already present.
      if (Descend(key.data(), true) >= 0) return BTreeResult::kNotFound;
      // A leaf entry carries a zero child pointer ahead of its key.
      std::memset(entry_buffer_.data(), 0, static_cast<std::size_t>(pointer_size_));
      std::memcpy(entry_buffer_.data() + pointer_size_, key.data(), key.size());
      InsertAt(height_ - 1, positions_[static_cast<std::size_t>(height_ - 1)],
               entry_buffer_.data());
    }
    // With immediate_header_ set the header is rewritten after each change; otherwise height and
    // page counters reach the page on Flush.
    if (immediate_header_) WriteHeader();
    return BTreeResult::kOk;
  });
}

// Puts entry after position in the node held for level. A full node splits, and the middle entry,
// now pointing to the new right page, is inserted one level up at the position saved by the
// descent. This repeats until a node has room or the root splits.
void BTree::InsertAt(int level, int position, const std::uint8_t* entry) {
  const auto e = static_cast<std::size_t>(entry_size_);
  const int n = min_entries_;
  while (true) {
    const int k = CountOf(pages_[static_cast<std::size_t>(level)]->Data());
    // position runs from 0, before every entry, to k, after the last one.
    if (position < 0 || position > k) Damaged();
    // Without a split only the header and the entries up to the new last one change.
    std::uint8_t* node = k < 2 * n ? pages_[static_cast<std::size_t>(level)]->MutableDataBefore(
                                         node_header_ + (k + 1) * entry_size_)
                                   : WriteNode(level);
    if (k < 2 * n) {
      std::memmove(EntryAt(node, position + 2), EntryAt(node, position + 1),
                   static_cast<std::size_t>(k - position) * e);
      std::memmove(EntryAt(node, position + 1), entry, e);
      SetCount(node, k + 1);
      return;
    }
    // Split: the 2n + 1 entries in order, of which the first n stay, entry n + 1 moves up
    // and the last n go to a new page.
    std::uint8_t* all = split_buffer_.data();
    std::memcpy(all, EntryAt(node, 1), static_cast<std::size_t>(position) * e);
    std::memcpy(all + static_cast<std::size_t>(position) * e, entry, e);
    std::memcpy(all + static_cast<std::size_t>(position + 1) * e, EntryAt(node, position + 1),
                static_cast<std::size_t>(k - position) * e);
    // Example with n = 2, entries e1 to e4 and the new entry x after e2: all is e1 e2 x e3 e4, so
    // x moves up, e1 and e2 stay, and e3 and e4 go right.
    const std::uint8_t* separator = all + static_cast<std::size_t>(n) * e;
    const std::uint8_t* upper = separator + e;
    const std::int32_t right = AllocatePage();
    {
      std::uint8_t* page = spare_->MutableData();
      // The separator's own child pointer becomes the right page's leftmost child, since it led to
      // keys between the separator and the first key moved right.
      SetChild(page, 0, wide() ? LoadI32(separator) : LoadU16(separator));
      std::memcpy(EntryAt(page, 1), upper, static_cast<std::size_t>(n) * e);
      SetCount(page, n);
    }
    if (level == 0 && height_ >= kMaxLevels) throw Fault{BTreeError::kPageLimit};
    if (level == 0) {
      // The root stays at page 1: its lower half moves to a further page.
      const std::int32_t child0 = ChildAt(node, 0);
      // Splitting the root takes a second page for the lower half; spare_ is reused for it once
      // the right page has been filled.
      const std::int32_t left = AllocatePage();
      std::uint8_t* page = spare_->MutableData();
      SetChild(page, 0, child0);
      std::memcpy(EntryAt(page, 1), all, static_cast<std::size_t>(n) * e);
      SetCount(page, n);
      // The root is rebuilt with one entry, the separator pointing right, and child 0 pointing to
      // the new left page; the tree grows one level.
      std::memset(node, 0, static_cast<std::size_t>(page_size_));
      SetChild(node, 0, left);
      std::memcpy(EntryAt(node, 1), separator, e);
      SetChild(node, 1, right);
      SetCount(node, 1);
      ++height_;
      return;
    }
    std::memcpy(EntryAt(node, 1), all, static_cast<std::size_t>(n) * e);
    // Entries n + 1 through k are cleared, so the node keeps only its lower half.
    std::memset(EntryAt(node, n + 1), 0, static_cast<std::size_t>(k - n) * e);
    SetCount(node, n);
    // The separator goes up with its pointer replaced by the new right page. Reusing entry_buffer_
    // is possible because entry was already copied into split_buffer_.
    std::memcpy(entry_buffer_.data(), separator, e);
    if (wide()) {
      StoreU32(entry_buffer_.data(), static_cast<std::uint32_t>(right));
    } else {
      StoreU16(entry_buffer_.data(), static_cast<std::uint16_t>(right));
    }
    entry = entry_buffer_.data();
    --level;
    // The parent level's saved position tells where the split node hangs, so the separator goes
    // just after that child.
    position = positions_[static_cast<std::size_t>(level)];
  }
}

// ---- Deletion

BTreeResult BTree::Delete(std::span<const std::uint8_t> key) {
  // Removes key if present and returns kNotFound otherwise. The entry leaves from a leaf in both
  // cases: an inner key is overwritten by its successor, and the successor is then removed from
  // its leaf.
  return Guard(true, [&] {
    if (!IsOpen() || read_only_) throw Fault{BTreeError::kWriteFailed};
    CheckKeySize(key.size());
    if (height_ == 0) return BTreeResult::kNotFound;
    const int found = Descend(key.data(), false);
    if (found < 0) return BTreeResult::kNotFound;
    const int leaf = height_ - 1;
    if (found < leaf) {
      // Replace the inner entry by the smallest entry of its right subtree.
      std::uint8_t* inner = pages_[static_cast<std::size_t>(found)]->MutableData();
      const int position = positions_[static_cast<std::size_t>(found)];
      std::int32_t page_no = CheckedChild(inner, position);
      const std::uint8_t* node = nullptr;
      for (int level = found + 1; level <= leaf; ++level) {
        node = LoadNode(level, page_no);
        // Position 0 on each level below records that the path took the leftmost child, which
        // Rebalance reads to find siblings.
        positions_[static_cast<std::size_t>(level)] = 0;
        if (level < leaf) page_no = CheckedChild(node, 0);
      }
      // Only the key is copied; the inner entry keeps its child pointer.
      std::memmove(EntryAt(inner, position) + pointer_size_, KeyAt(node, 1),
                   static_cast<std::size_t>(key_length_));
      RemoveAt(leaf, 1);
    } else {
      RemoveAt(leaf, positions_[static_cast<std::size_t>(leaf)]);
    }
    // Rebalance follows the path positions_ now hold, from the leaf upward.
    Rebalance(leaf);
    if (immediate_header_) WriteHeader();
    return BTreeResult::kOk;
  });
}

// Shifts the entries after position down one place and clears the freed last slot, so unused entry
// space stays zero.
void BTree::RemoveAt(int level, int position) {
  std::uint8_t* node = WriteNode(level);
  const int k = CountOf(node);
  if (position < 1 || position > k) Damaged();
  const auto e = static_cast<std::size_t>(entry_size_);
  std::memmove(EntryAt(node, position), EntryAt(node, position + 1),
               static_cast<std::size_t>(k - position) * e);
  std::memset(EntryAt(node, k), 0, e);
  SetCount(node, k - 1);
}

void BTree::Rebalance(int level) {
  const auto e = static_cast<std::size_t>(entry_size_);
  const auto key_size = static_cast<std::size_t>(key_length_);
  const int n = min_entries_;
  while (level > 0) {
    std::uint8_t* node = WriteNode(level);
    const int k = CountOf(node);
    // A node with at least n entries ends rebalancing, as does any rotation below.
    if (k >= n) return;
    const int parent = level - 1;
    std::uint8_t* parent_node = WriteNode(parent);
    const int parent_count = CountOf(parent_node);
    // The parent's saved position is the child the path took, 0 for the leftmost.
    const int child_position = positions_[static_cast<std::size_t>(parent)];
    if (child_position > parent_count) Damaged();
    const std::int32_t own_page = pages_[static_cast<std::size_t>(level)]->page_no();
    // The left sibling, or the right one for the leftmost child.
    const bool own_is_right = child_position > 0;
    const int separator = own_is_right ? child_position : 1;
    if (separator > parent_count) Damaged();
    const std::int32_t sibling_page =
        CheckedChild(parent_node, own_is_right ? child_position - 1 : 1);
    // A sibling that is this node or the parent page would make the moves below write one page
    // twice, so it is damage.
    if (sibling_page == own_page ||
        sibling_page == pages_[static_cast<std::size_t>(parent)]->page_no()) {
      Damaged();
    }
    spare_->Load(sibling_page);
    std::uint8_t* sibling = spare_->MutableData();
    if (CountOf(sibling) > 2 * n) Damaged();
    std::uint8_t* left = own_is_right ? sibling : node;
    std::uint8_t* right = own_is_right ? node : sibling;
    const std::int32_t right_page = own_is_right ? own_page : sibling_page;
    const int left_count = CountOf(left);
    const int right_count = CountOf(right);
    std::uint8_t* separator_entry = EntryAt(parent_node, separator);
    // Merge when the combined node fits. With n = 2, one entry here and two in the sibling plus
    // the separator make 4 = 2n entries. With three in the sibling the sum 4 is not below 4, so
    // one entry rotates instead.
    if (left_count + right_count < 2 * n) {
      // Merge the right node and the separator into the left one.
      std::uint8_t* slot = EntryAt(left, left_count + 1);
      std::memmove(slot + pointer_size_, separator_entry + pointer_size_, key_size);
      SetChild(left, left_count + 1, ChildAt(right, 0));
      std::memmove(EntryAt(left, left_count + 2), EntryAt(right, 1),
                   static_cast<std::size_t>(right_count) * e);
      SetCount(left, left_count + 1 + right_count);
      // The right page goes to the free list and its separator leaves the parent, which may now be
      // short in turn.
      FreePage(right_page);
      RemoveAt(parent, separator);
      level = parent;
      continue;
    }
    if (own_is_right) {
      // Rotate the left sibling's last entry through the parent.
      std::memmove(EntryAt(right, 2), EntryAt(right, 1), static_cast<std::size_t>(right_count) * e);
      std::memmove(EntryAt(right, 1) + pointer_size_, separator_entry + pointer_size_, key_size);
      // The old leftmost child becomes the child of the new first entry, and the left node's last
      // child becomes the leftmost.
      SetChild(right, 1, ChildAt(right, 0));
      SetChild(right, 0, ChildAt(left, left_count));
      std::memmove(separator_entry + pointer_size_, KeyAt(left, left_count), key_size);
      std::memset(EntryAt(left, left_count), 0, e);
      SetCount(left, left_count - 1);
      SetCount(right, right_count + 1);
    } else {
      // Rotate the right sibling's first entry through the parent.
      std::memmove(EntryAt(left, left_count + 1) + pointer_size_, separator_entry + pointer_size_,
                   key_size);
      // The right node's leftmost child follows the separator key into the left node, and its
      // child 1 becomes its new leftmost.
      SetChild(left, left_count + 1, ChildAt(right, 0));
      std::memmove(separator_entry + pointer_size_, KeyAt(right, 1), key_size);
      SetChild(right, 0, ChildAt(right, 1));
      std::memmove(EntryAt(right, 1), EntryAt(right, 2),
                   static_cast<std::size_t>(right_count - 1) * e);
      std::memset(EntryAt(right, right_count), 0, e);
      SetCount(left, left_count + 1);
      SetCount(right, right_count - 1);
    }
    return;
  }
  // The root: an empty root over one child takes that child's content.
  std::uint8_t* root = WriteNode(0);
  // Reached when the loop climbs to level 0, either because the leaf is the root or after merges.
  // A root left with no entries takes over its one child's content, so the root stays at page 1
  // and the tree loses a level.
  if (CountOf(root) == 0 && height_ > 1) {
    const std::int32_t child = CheckedChild(root, 0);
    spare_->Load(child);
    std::memmove(root, spare_->Data(), static_cast<std::size_t>(page_size_));
    FreePage(child);
    --height_;
  }
}

// ---- Searches

BTreeResult BTree::First(std::span<std::uint8_t> out) {
  // Follows child 0 on every level down to the leftmost leaf, whose first key is the smallest.
  return Guard(false, [&] {
    if (!IsOpen()) throw Fault{BTreeError::kReadFailed};
    CheckKeySize(out.size());
    if (height_ == 0) return BTreeResult::kNotFound;
    std::int32_t page_no = 1;
    const std::uint8_t* node = nullptr;
    for (int level = 0; level < height_; ++level) {
      node = LoadNode(level, page_no);
      // An empty node can only be the root of a one-level tree whose keys are all gone.
      if (CountOf(node) == 0) return BTreeResult::kNotFound;
      if (level + 1 < height_) page_no = CheckedChild(node, 0);
    }
    CopyKey(node, 1, out);
    return BTreeResult::kOk;
  });
}

BTreeResult BTree::Last(std::span<std::uint8_t> out) {
  return Guard(false, [&] {
    if (!IsOpen()) throw Fault{BTreeError::kReadFailed};
    CheckKeySize(out.size());
    if (height_ == 0) return BTreeResult::kNotFound;
    std::int32_t page_no = 1;
    const std::uint8_t* node = nullptr;
    for (int level = 0; level < height_; ++level) {
      node = LoadNode(level, page_no);
      if (CountOf(node) == 0) return BTreeResult::kNotFound;
      // Last follows the last child on each level, reaching the largest key.
      if (level + 1 < height_) page_no = CheckedChild(node, CountOf(node));
    }
    CopyKey(node, CountOf(node), out);
    return BTreeResult::kOk;
  });
}

// A single descent driven by step. At each level step gets the node, the search position and the
// match flag, may point candidate at a key in that node, and returns the child to follow or
// nothing to stop. The last candidate is copied to out, or kNotFound is returned if none was set.
template <typename Step>
BTreeResult BTree::Descend(std::span<const std::uint8_t> key, std::span<std::uint8_t> out,
                           Step step) {
  return Guard(false, [&] {
    if (!IsOpen()) throw Fault{BTreeError::kReadFailed};
    CheckKeySize(key.size());
    CheckKeySize(out.size());
    // The best entry so far; its page stays pinned by its level's page.
    const std::uint8_t* candidate = nullptr;
    std::int32_t page_no = 1;
    for (int level = 0; level < height_; ++level) {
      const std::uint8_t* node = LoadNode(level, page_no);
      bool equal = false;
      const int position = Search(node, key.data(), equal, false);
      const std::optional<int> child = step(node, position, equal, candidate);
      if (!child) break;
      if (level + 1 < height_) page_no = CheckedChild(node, *child);
    }
    return Answer(candidate, out);
  });
}

BTreeResult BTree::FindAtLeast(std::span<const std::uint8_t> key, std::span<std::uint8_t> out) {
  return StepFrom(key, out, true);
}

BTreeResult BTree::Next(std::span<const std::uint8_t> key, std::span<std::uint8_t> out) {
  return StepFrom(key, out, false);
}

// Finds the first key at or after key (inclusive) or strictly after it, leaving the tree standing
// on the answer through stand_level_ and positions_.
BTreeResult BTree::StepFrom(std::span<const std::uint8_t> key, std::span<std::uint8_t> out,
                            bool inclusive) {
  // Guard drops the kept path; whether this step may use it is decided before.
  const bool kept = path_kept_;
  return Guard(false, [&] {
    if (!IsOpen()) throw Fault{BTreeError::kReadFailed};
    CheckKeySize(key.size());
    CheckKeySize(out.size());
    if (height_ == 0) return BTreeResult::kNotFound;
    // A Next right after a successful step, still standing on the same bytes, moves on from the
    // kept path with no new descent.
    if (kept && !inclusive && StandsOn(key)) {
      if (!StepForward()) return BTreeResult::kNotFound;
    } else {
      const int found = Descend(key.data(), false);
      // Not found, the leaf position is the last entry below key: the answer follows it.
      stand_level_ = found >= 0 ? found : height_ - 1;
      // An inclusive exact match is the answer itself; otherwise StepForward moves to the
      // following entry. Example: leaf 10 20 30 and key 25 stand at position 2, and StepForward
      // moves to 30.
      if (!(inclusive && found >= 0) && !StepForward()) return BTreeResult::kNotFound;
    }
    const auto level = static_cast<std::size_t>(stand_level_);
    // key and out may be one buffer: key is not read any more.
    CopyKey(pages_[level]->Data(), positions_[level], out);
    // The path now stands on the returned key, so the next Next can step on from it.
    path_kept_ = true;
    return BTreeResult::kOk;
  });
}

bool BTree::StandsOn(std::span<const std::uint8_t> key) {
  if (stand_level_ >= height_) return false;
  const auto level = static_cast<std::size_t>(stand_level_);
  ClientPage& page = *pages_[level];
  if (page.page_no() < 1) return false;
  const std::uint8_t* node = page.Data();
  const int position = positions_[level];
  // Byte equality is required, so a key that only compares equal does not reuse the path.
  return position >= 1 && position <= CountOf(node) &&
         std::memcmp(KeyAt(node, position), key.data(), static_cast<std::size_t>(key_length_)) == 0;
}

// Moves the stand point in stand_level_ and positions_ to the next entry in key order, returning
// false past the last entry.
bool BTree::StepForward() {
  const int leaf = height_ - 1;
  int level = stand_level_;
  if (level < leaf) {
    // After a separator comes the first entry of the leftmost leaf of its right subtree.
    std::int32_t page_no = CheckedChild(pages_[static_cast<std::size_t>(level)]->Data(),
                                        positions_[static_cast<std::size_t>(level)]);
    for (++level; level <= leaf; ++level) {
      const std::uint8_t* node = LoadNode(level, page_no);
      // Each level below records its leftmost child and the leaf stands on entry 1; LoadNode
      // refuses an empty non-root node, so entry 1 exists.
      positions_[static_cast<std::size_t>(level)] = 0;
      if (level < leaf) page_no = CheckedChild(node, 0);
    }
    positions_[static_cast<std::size_t>(leaf)] = 1;
    stand_level_ = leaf;
    return true;
  }
  // In a leaf the next entry follows; after its last one comes the separator right of the
  // child position at the nearest level above that has one.
  for (; level >= 0; --level) {
    const auto at = static_cast<std::size_t>(level);
    int& position = positions_[at];
    // At an inner level position is the child just finished, and position + 1 is the separator
    // after it. Example: a leaf done at its last entry, reached through child 2 of a parent with 3
    // entries, moves to parent entry 3.
    if (position < CountOf(pages_[at]->Data())) {
      ++position;
      stand_level_ = level;
      return true;
    }
  }
  return false;
}

// Gives the largest key below key; every key deeper in the chosen subtree is greater than the
// current candidate, so lower levels only refine it.
BTreeResult BTree::Prior(std::span<const std::uint8_t> key, std::span<std::uint8_t> out) {
  return Descend(key, out,
                 [&](const std::uint8_t* node, int position, bool equal,
                     const std::uint8_t*& candidate) -> std::optional<int> {
                   // A match at position p is not wanted: p - 1 is the nearest smaller key here,
                   // and child p - 1 holds the keys between it and the match. Example: leaf 10 20
                   // 30 and key 20 give position 1, so the candidate is 10.
                   if (equal) --position;
                   if (position >= 1) candidate = KeyAt(node, position);
                   return position;
                 });
}

BTreeResult BTree::Clear() {
  return Guard(true, [&] {
    if (!IsOpen() || read_only_) throw Fault{BTreeError::kWriteFailed};
    // The held pages are released first, so no node of the old tree stays loaded.
    for (auto& page : pages_) page->Release();
    spare_->Release();
    height_ = 0;
    highest_page_ = 0;
    free_list_ = 0;
    // The header records an empty tree and sets the page count to 1, the header page alone; the
    // free list is emptied along with the nodes.
    WriteHeader();
    return BTreeResult::kOk;
  });
}

// ---- Walks

template <typename OnNode, typename OnKey>
void BTree::Walk(OnNode&& on_node, OnKey&& on_key) {
  // Visits the tree in key order without recursion. positions_ act as the per-level stack, on_node
  // is called as each node is entered and on_key for each key, and either one returning false ends
  // the walk.
  if (height_ == 0) return;
  std::int32_t visits = 0;
  auto enter = [&](int level, std::int32_t page_no) {
    // A tree has at most highest_page_ node pages, so more visits than that means a child cycle
    // and the walk stops with damage.
    if (++visits > highest_page_) Damaged();
    const std::uint8_t* node = LoadNode(level, page_no);
    positions_[static_cast<std::size_t>(level)] = 0;
    return on_node(level, node);
  };
  int level = 0;
  if (!enter(0, 1)) return;
  while (level >= 0) {
    const std::uint8_t* node = pages_[static_cast<std::size_t>(level)]->Data();
    const int k = CountOf(node);
    if (level == height_ - 1) {
      for (int i = 1; i <= k; ++i) {
        if (!on_key(KeyAt(node, i))) return;
      }
      --level;
      continue;
    }
    int& position = positions_[static_cast<std::size_t>(level)];
    if (position > k) {
      --level;
      continue;
    }
    // Position 0 descends into child 0 with no key before it; position p yields key p and then its
    // child, which keeps the output in order.
    if (position >= 1 && !on_key(KeyAt(node, position))) return;
    const std::int32_t child = CheckedChild(node, position);
    ++position;
    ++level;
    if (!enter(level, child)) return;
  }
}

BTreeResult BTree::CountEntries(BTreeCount& count) {
  return Guard(false, [&] {
    if (!IsOpen()) throw Fault{BTreeError::kReadFailed};
    count = {};
    std::vector<std::uint8_t> previous(static_cast<std::size_t>(key_length_));
    const int columns = key_length_ - kKeyColumns;
    Walk([](int, const std::uint8_t*) { return true; },
         [&](const std::uint8_t* key) {
           // Keys arrive in order, so each change in the column part starts a new distinct value;
           // record numbers are left out.
           if (count.entries == 0 || comparator_.CompareColumns(previous.data() + kKeyColumns,
                                                                key + kKeyColumns, columns) != 0) {
             ++count.distinct_values;
           }
           ++count.entries;
           std::memcpy(previous.data(), key, previous.size());
           return true;
         });
    return BTreeResult::kOk;
  });
}

BTreeResult BTree::EstimatePosition(std::span<const std::uint8_t> key, std::int64_t& position) {
  return Guard(false, [&] {
    if (!IsOpen()) throw Fault{BTreeError::kReadFailed};
    CheckKeySize(key.size());
    position = 0;
    if (height_ == 0) return BTreeResult::kOk;
    // Large trees get a rough figure from the root alone: pages times 1.5 n, scaled by the key's
    // place among root entries. Example: 2000 pages, n = 50 and 4 of 10 root entries below the key
    // give 2000 * 75 * 0.4 = 60000.
    if (highest_page_ > 1000) {
      const std::uint8_t* root = LoadNode(0, 1);
      const int root_count = CountOf(root);
      if (root_count == 0) return BTreeResult::kOk;
      bool equal = false;
      const int in_root = Search(root, key.data(), equal, false);
      position = std::llround(static_cast<double>(highest_page_) * 1.5 * min_entries_ *
                              (static_cast<double>(in_root) / root_count));
      return BTreeResult::kOk;
    }
    Walk([](int, const std::uint8_t*) { return true; },
         [&](const std::uint8_t* entry) {
           // Small trees are counted exactly: the entries at or below key, stopping at the first
           // greater one.
           if (Compare(key.data(), entry, false) < 0) return false;
           ++position;
           return true;
         });
    return BTreeResult::kOk;
  });
}

BTreeResult BTree::Check(BTreeStructure& structure) {
  return Guard(false, [&] {
    if (!IsOpen()) throw Fault{BTreeError::kReadFailed};
    structure = {};
    // seen marks each page reached as a node or as a free page, so a page reached twice by any
    // route is damage.
    std::vector<bool> seen(static_cast<std::size_t>(highest_page_) + 1, false);
    std::vector<std::uint8_t> previous(static_cast<std::size_t>(key_length_));
    Walk(
        [&](int level, const std::uint8_t*) {
          const std::int32_t page_no = pages_[static_cast<std::size_t>(level)]->page_no();
          const std::uint8_t* node = pages_[static_cast<std::size_t>(level)]->Data();
          if (seen[static_cast<std::size_t>(page_no)]) Damaged();
          seen[static_cast<std::size_t>(page_no)] = true;
          ++structure.tree_pages;
          const int k = CountOf(node);
          // Each non-root node must hold at least n entries, a multi-level root at least one, and
          // a leaf must have child 0 set to zero.
          if (level > 0 && k < min_entries_) Damaged();
          if (level == 0 && k == 0 && height_ > 1) Damaged();
          if (level == height_ - 1 && ChildAt(node, 0) != 0) Damaged();
          return true;
        },
        [&](const std::uint8_t* key) {
          // Keys must rise strictly in walk order.
          if (structure.entries > 0 && Compare(previous.data(), key, false) >= 0) Damaged();
          std::memcpy(previous.data(), key, previous.size());
          ++structure.entries;
          return true;
        });
    for (std::int32_t page_no = free_list_; page_no != 0;) {
      // A free page out of range, already used as a node, or met earlier in the list is damage;
      // the last check also ends a cycle.
      if (page_no < 2 || page_no > highest_page_ || seen[static_cast<std::size_t>(page_no)]) {
        Damaged();
      }
      seen[static_cast<std::size_t>(page_no)] = true;
      ++structure.free_pages;
      spare_->Load(page_no);
      const std::uint8_t* free_page = spare_->Data();
      const std::int32_t word =
          wide() ? LoadI32(free_page) : static_cast<std::int16_t>(LoadU16(free_page));
      // The next free page is the negated first word, and 0 ends the list.
      page_no = -word;
    }
    return BTreeResult::kOk;
  });
}

// ---- Description area

BTreeResult BTree::ReadDescription(int offset, std::span<std::uint8_t> out) {
  return Guard(false, [&] {
    if (!IsOpen()) throw Fault{BTreeError::kReadFailed};
    const int area = wide() ? page_size_ - kV4Description : kV3DescriptionSize;
    // The request must lie inside the description area. With an area of 100 bytes, offset 90
    // allows 10 bytes, and an offset past the area leaves room for 0.
    if (offset < 0 || out.size() > static_cast<std::size_t>(area - std::min(offset, area))) {
      throw Fault{BTreeError::kReadFailed};
    }
    ClientPage& page = storage_.main_page();
    page.Load(0);
    page.ReadBytes(description_offset() + offset, out.data(), out.size());
    return BTreeResult::kOk;
  });
}

BTreeResult BTree::WriteDescription(int offset, std::span<const std::uint8_t> bytes) {
  return Guard(true, [&] {
    if (!IsOpen() || read_only_) throw Fault{BTreeError::kWriteFailed};
    const int area = wide() ? page_size_ - kV4Description : kV3DescriptionSize;
    if (offset < 0 || bytes.size() > static_cast<std::size_t>(area - std::min(offset, area))) {
      throw Fault{BTreeError::kWriteFailed};
    }
    ClientPage& page = storage_.main_page();
    page.Want(0);
    // Only changed bytes are written, so writing the same description again leaves the page
    // untouched.
    WriteChanged(page, description_offset() + offset, bytes);
    return BTreeResult::kOk;
  });
}

// Checks the in-memory fields only in debug builds; Guard runs it before and after each operation.
void BTree::CheckInvariants() const {
#ifndef NDEBUG
  assert(height_ >= 0 && height_ <= kMaxLevels);
  assert(highest_page_ >= 0 && highest_page_ <= page_limit());
  assert(height_ == 0 || highest_page_ >= 1);
  assert(free_list_ == 0 || (free_list_ >= 2 && free_list_ <= highest_page_));
  if (IsOpen() && page_size_ > 0) {
    assert(entry_size_ == key_length_ + pointer_size_);
    assert(min_entries_ >= 1);
    // 2n entries must fit after the node header on one page.
    assert(header_size() + 2 * min_entries_ * entry_size_ <= page_size_);
  }
#endif
}

}  // namespace db::storage
