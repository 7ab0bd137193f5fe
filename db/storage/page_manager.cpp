/*
 * PageManager keeps one process-wide pool of tiles: runs of consecutive storage pages read from a
 * storage file and shared by every client that has the same file open. A ClientStorage opens or
 * creates a storage through the manager, which keeps one reference-counted Storage per file system
 * and canonical name. A ClientPage positions on a logical page of that storage, pins the tile that
 * holds it, and reads or writes its bytes through Bytes, which lists each newly modified tile on
 * its storage. Flush writes those tiles back, with the header tile last unless asked otherwise.
 * The manager's mutex guards the pool, the storages, the pins and the log; tile bytes are used
 * outside it.
 */
#include "db/storage/page_manager.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "db/coding.h"

namespace db::storage {
namespace {

// Every storage handle is opened with one of these four modes: read or read-write access, combined
// with either exclusive sharing or sharing that denies no one.
constexpr std::uint8_t kModeReadExclusive = kOpenRead | kShareExclusive;            // 16
constexpr std::uint8_t kModeReadWriteExclusive = kOpenReadWrite | kShareExclusive;  // 18
constexpr std::uint8_t kModeReadShared = kOpenRead | kShareDenyNone;                // 64
constexpr std::uint8_t kModeReadWriteShared = kOpenReadWrite | kShareDenyNone;      // 66

// The exclusive flag picks the sharing part and read_only picks the access part. Reopen and the
// read-write upgrade in OpenStorage call it with the storage's own exclusive flag, so a reopened
// handle keeps its sharing.
std::uint8_t StorageMode(bool read_only, bool exclusive) {
  if (exclusive) return read_only ? kModeReadExclusive : kModeReadWriteExclusive;
  return read_only ? kModeReadShared : kModeReadWriteShared;
}

// Bucket of the tile of storage s starting at storage page p.
std::size_t Bucket(StorageId storage, std::int64_t first_page) {
  const auto s = static_cast<std::uint32_t>(storage);
  const auto p = static_cast<std::uint32_t>(first_page);
  static_assert((PageManager::kBucketCount & (PageManager::kBucketCount - 1)) == 0);
  // Folds each value's high half into its low half, then masks by the bucket count, which the
  // static_assert requires to be a power of two. For example, storage 1 and first page 3 give
  // 0+1+0+3 = 4, which is bucket 4 for any bucket count above 4. Truncating the page to 32 bits
  // can only make lookups share a bucket, because Find compares the full first_page.
  return ((s >> 16) + s + (p >> 16) + p) & (PageManager::kBucketCount - 1);
}

// Rounding-up division for a non-negative a and a positive b. A file of 10000 bytes with 4096-byte
// pages gives (10000+4095)/4096 = 3 pages, and an empty file gives 0.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

}  // namespace

// --- Storage, tile and pool ---

struct PageManager::Storage {
  FileSystem* file_system = nullptr;
  std::string name;
  std::string key;  // FileSystem::CanonicalName of name
  // Becomes kNoHandle when a reopen or upgrade fails to get any handle back.
  FileHandle handle = kNoHandle;
  bool read_only = false;
  bool exclusive = false;
  std::int64_t page_count = 0;  // in storage pages
  int page_size = 0;            // the file system's page size
  // Bytes per tile. It starts at the page size, and SetTileSize later sets it to the client's
  // logical page size.
  int tile_size = 0;
  // Number of ClientStorage opens that share this entry; CloseStorage frees the entry when the
  // count reaches zero.
  int references = 1;
  // The file's length as this storage last saw or set it; -1 when unknown. Spares Flush the
  // length query while the page count stays put.
  std::int64_t file_size = -1;
  // Tiles that turned modified since the last flush or discard, so a flush need not visit
  // the whole pool. May hold tiles that were discarded or dropped from the pool since;
  // Flush and Discard skip those.
  std::vector<std::shared_ptr<Tile>> modified;

  // A tile no larger than a storage page covers one page, and several small logical pages then
  // share it through the page offset. Otherwise a tile covers the quotient: a 16384-byte tile on
  // 4096-byte pages covers 4 pages.
  int PagesPerTile() const { return tile_size <= page_size ? 1 : tile_size / page_size; }
};

// A tile's buffer is owned through shared_ptr by the pool, by pinning ClientPages and by a
// storage's modified list, so it can outlive its removal from the pool.
struct PageManager::Tile {
  // make_unique of an array value-initializes it, so a tile made by NewTile starts out as zero
  // bytes without reading the file.
  Tile(StorageId storage, std::int64_t first, int count, std::size_t bytes)
      : storage_id(storage),
        first_page(first),
        pages(count),
        size(bytes),
        data(std::make_unique<std::uint8_t[]>(bytes)) {}

  // These are atomics because ClientPage::Bytes reads them without holding the manager's mutex.
  bool IsInvalid() const { return state.load(std::memory_order_relaxed) == TileState::kInvalid; }
  bool IsModified() const { return state.load(std::memory_order_relaxed) == TileState::kModified; }
  bool IsDetached() const { return detached.load(std::memory_order_relaxed); }

  // Transitions of the state (see the header). A write widens the range of bytes that may
  // differ from the file, so Flush writes only that range of the tile.
  void MarkModified(std::int32_t owner, std::size_t begin, std::size_t end) {
    // The dirty range only widens. On a clean tile (begin = size, end = 0), a write of bytes
    // 100..104 gives [100,104), and a later write of 50..52 gives [50,104).
    modified_by.store(owner, std::memory_order_relaxed);
    state.store(TileState::kModified, std::memory_order_relaxed);
    dirty_begin = std::min(dirty_begin, begin);
    dirty_end = std::max(dirty_end, end);
  }
  // Setting begin to size and end to 0 makes the range empty, so the next MarkModified starts it
  // afresh from its own bounds.
  void MarkClean() {
    state.store(TileState::kClean, std::memory_order_relaxed);
    dirty_begin = size;
    dirty_end = 0;
  }
  // Clean, but zeroed in memory where the file may still hold older bytes: its first flush
  // writes the whole tile.
  void MarkZeroed() {
    state.store(TileState::kClean, std::memory_order_relaxed);
    dirty_begin = 0;
    dirty_end = size;
  }
  // The next Position or Bytes call reads the tile again from the file. ReadTile then resets the
  // dirty range through MarkClean.
  void MarkInvalid() { state.store(TileState::kInvalid, std::memory_order_relaxed); }
  // Taken out of the pool while pinned: the pinning pages must move to a fresh tile.
  void Detach() {
    // FreeTiles calls this for a pinned tile it removes. Position sees the flag and unpins the
    // tile, and Bytes repositions the page onto a fresh tile.
    MarkInvalid();
    detached.store(true, std::memory_order_relaxed);
  }

  const StorageId storage_id;
  const std::int64_t first_page;
  const int pages;
  const std::size_t size;
  const std::unique_ptr<std::uint8_t[]> data;
  std::atomic<TileState> state{TileState::kClean};
  // The owner id of the client whose write made the tile modified last.
  std::atomic<std::int32_t> modified_by{0};
  std::atomic<bool> detached{false};
  int pins = 0;  // guarded by the manager's mutex
  // Bytes before dirty_begin and from dirty_end on equal the file's; used like the tile's
  // bytes, by the thread that writes the storage.
  std::size_t dirty_begin = 0;
  // Starts as the whole tile, because a tile made by NewTile was never read: its first flush
  // writes all of it, just as after MarkZeroed.
  std::size_t dirty_end = size;
};

// Buckets are chosen by Bucket. CheckInvariants asserts that the pool never holds two tiles with
// the same storage and first page.
struct PageManager::Pool {
  // Each bucket lists its tiles oldest first; lookups scan it newest first.
  std::array<std::vector<std::shared_ptr<Tile>>, kBucketCount> buckets;

  // Scanning newest first affects only speed, since at most one tile matches.
  std::shared_ptr<Tile> Find(StorageId storage, std::int64_t first_page) const {
    const auto& bucket = buckets[Bucket(storage, first_page)];
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
      if ((*it)->storage_id == storage && (*it)->first_page == first_page) return *it;
    }
    return nullptr;
  }
  // Appends with no duplicate check; GetTile and NewTile call Find first.
  void Insert(std::shared_ptr<Tile> tile) {
    buckets[Bucket(tile->storage_id, tile->first_page)].push_back(std::move(tile));
  }
  // The pool is reached only through the manager's pool_, under its mutex; a visitor that
  // needs the mutex itself says so, and the analysis cannot follow it through here.
  template <typename Visit>
  void ForEach(Visit visit) const NO_THREAD_SAFETY_ANALYSIS {
    for (const auto& bucket : buckets) {
      for (const auto& tile : bucket) visit(tile);
    }
  }
};

// --- PageManager ---

PageManager::PageManager(std::int64_t cache_limit)
    : pool_(std::make_unique<Pool>()), cache_limit_(cache_limit) {}

PageManager::~PageManager() = default;

// Never destroyed: sessions that are still connected when the process ends give their file
// systems back from other objects' destructors, in an order no translation unit controls.
PageManager& PageManager::Instance() {
  // A function-local static is initialized once, even when the first calls arrive from several
  // threads.
  static PageManager& manager = *new PageManager;
  return manager;
}

// Registering the same file system twice keeps a single entry.
void PageManager::RegisterFileSystem(FileSystem& file_system) {
  MutexLock lock(mutex_);
  if (std::find(file_systems_.begin(), file_systems_.end(), &file_system) == file_systems_.end()) {
    file_systems_.push_back(&file_system);
  }
}

// Removes only the list entry; storages already opened on the file system stay open.
void PageManager::UnregisterFileSystem(FileSystem& file_system) {
  MutexLock lock(mutex_);
  std::erase(file_systems_, &file_system);
}

bool PageManager::IsRegistered(const FileSystem& file_system) const {
  MutexLock lock(mutex_);
  return std::find(file_systems_.begin(), file_systems_.end(), &file_system) != file_systems_.end();
}

void PageManager::SetLog(EngineLog* log) {
  MutexLock lock(mutex_);
  log_ = log;
}

void PageManager::SetCacheLimit(std::int64_t bytes) {
  MutexLock lock(mutex_);
  cache_limit_ = bytes;
}

std::int64_t PageManager::cache_limit() const {
  MutexLock lock(mutex_);
  return cache_limit_;
}

std::int64_t PageManager::cache_size() const {
  MutexLock lock(mutex_);
  return cache_size_;
}

std::int64_t PageManager::tiles_loaded() const {
  MutexLock lock(mutex_);
  return tiles_loaded_;
}

// Closed storages leave null slots, which later opens reuse, so the vector's size is not the
// count.
int PageManager::open_storage_count() const {
  MutexLock lock(mutex_);
  return static_cast<int>(std::count_if(storages_.begin(), storages_.end(),
                                        [](const auto& storage) { return storage != nullptr; }));
}

// Walks the whole pool under the mutex; the cost grows with the cache, not with the storage.
int PageManager::TileCount(StorageId id) const {
  MutexLock lock(mutex_);
  int count = 0;
  pool_->ForEach([&](const std::shared_ptr<Tile>& tile) { count += tile->storage_id == id; });
  return count;
}

int PageManager::ModifiedTileCount(StorageId id) const {
  MutexLock lock(mutex_);
  int count = 0;
  pool_->ForEach([&](const std::shared_ptr<Tile>& tile) {
    count += tile->storage_id == id && tile->IsModified();
  });
  return count;
}

// Callers hold mutex_, which guards log_. With no log set, nothing is written.
void PageManager::Log(int level, const std::string& message) {
  if (log_ != nullptr) log_->Write(level, kLogCategory, message);
}

// Never returns. The error's message joins the operation and the reason, so Position's range check
// reads "Loading page: Invalid page no".
void PageManager::Raise(int number, const std::string& description, const std::string& operation,
                        const std::string& reason) {
  Log(3, operation);
  throw PageManagerError(PageManagerErrorKind::kPageManager, number, description,
                         operation + ": " + reason);
}

// Storage ids are 1-based indices into storages_, and id 0 marks a closed client. The range is
// checked only by the debug assert.
PageManager::Storage& PageManager::StorageAt(StorageId id) const {
  assert(id >= 1 && static_cast<std::size_t>(id) <= storages_.size() && storages_[id - 1]);
  return *storages_[static_cast<std::size_t>(id - 1)];
}

// Checks that cache_size_ equals the summed size of the pooled tiles, and that each pooled tile
// belongs to an open storage, matches that storage's current tile size and alignment, and is
// neither detached nor duplicated.
void PageManager::CheckInvariants() const {
#ifndef NDEBUG
  std::int64_t bytes = 0;
  std::set<std::pair<StorageId, std::int64_t>> seen;
  pool_->ForEach([&](const std::shared_ptr<Tile>& tile) REQUIRES(mutex_) {
    bytes += static_cast<std::int64_t>(tile->size);
    assert(tile->storage_id >= 1 && static_cast<std::size_t>(tile->storage_id) <= storages_.size());
    const Storage* storage = storages_[static_cast<std::size_t>(tile->storage_id - 1)].get();
    assert(storage != nullptr);
    assert(tile->pages == storage->PagesPerTile());
    // Holds because Position rounds every storage page down to a multiple of the pages per tile.
    assert(tile->first_page % tile->pages == 0);
    assert(!tile->IsDetached());
    assert(tile->pins >= 0);
    // emplace returns false for a key already seen, which is how a duplicate tile fails the
    // assert.
    assert(seen.emplace(tile->storage_id, tile->first_page).second);
    (void)storage;
  });
  assert(bytes == cache_size_);
  for (const auto& storage : storages_) {
    assert(storage == nullptr || (storage->references >= 1 && storage->page_count >= 0));
  }
#endif
}

// A later open of the same file on the same file system shares the existing Storage and adds a
// reference. Its exclusive flag is ignored, and only a request for write access changes the
// handle.
StorageId PageManager::OpenStorage(FileSystem& file_system, const std::string& name, bool read_only,
                                   bool exclusive) {
  MutexLock lock(mutex_);
  CheckInvariants();
  const std::string key = file_system.CanonicalName(name);
  for (std::size_t i = 0; i < storages_.size(); ++i) {
    Storage* shared = storages_[i].get();
    if (shared == nullptr || shared->file_system != &file_system || shared->key != key) continue;
    // The read-only handle is closed before the read-write open, since a file system that enforces
    // sharing between opens would otherwise refuse the exclusive one. If the new open fails, a
    // read-only handle is opened again so the storage's other clients keep one. The error code is
    // saved before that second open, and the reference count stays unchanged when this throws.
    if (shared->read_only && !read_only) {
      // A second client wants to write: the handle becomes a read-write one.
      file_system.CloseFile(shared->handle);
      shared->handle = file_system.OpenFile(shared->name, StorageMode(false, shared->exclusive));
      if (shared->handle < 1) {
        const int code = file_system.GetLastError();
        shared->handle = file_system.OpenFile(shared->name, StorageMode(true, shared->exclusive));
        if (shared->handle < 1) shared->handle = kNoHandle;
        const std::string text = "Cannot open storage \"" + name + "\": " + FileErrorText(code);
        throw PageManagerError(PageManagerErrorKind::kStorageAccessDenied, kErrNoWriteAccess, text,
                               text);
      }
      shared->read_only = false;
    }
    ++shared->references;
    return static_cast<StorageId>(i + 1);
  }
  // Checking existence first reports a missing file as not found rather than as an open failure.
  if (!file_system.FileExists(name)) {
    throw PageManagerError(PageManagerErrorKind::kStorageNotFound, kErrFileNotFound, name,
                           "Storage \"" + name + "\" not found");
  }
  const FileHandle handle = file_system.OpenFile(name, StorageMode(read_only, exclusive));
  if (handle < 1) {
    const std::string text =
        "Cannot open storage \"" + name + "\": " + FileErrorText(file_system.GetLastError());
    throw PageManagerError(PageManagerErrorKind::kStorageAccessDenied, kErrNoWriteAccess, text,
                           text);
  }
  auto storage = std::make_unique<Storage>();
  storage->file_system = &file_system;
  storage->name = name;
  storage->key = key;
  storage->handle = handle;
  storage->read_only = read_only;
  storage->exclusive = exclusive;
  storage->page_size = file_system.GetPageSize();
  storage->tile_size = storage->page_size;
  // The size query may throw, as MemoryFileSystem does for an unknown handle. The handle is closed
  // before rethrowing, since no slot owns it yet. A 10000-byte file on 4096-byte pages starts with
  // 3 pages.
  try {
    storage->page_count = CeilDiv(file_system.GetFileSize(handle), storage->page_size);
  } catch (...) {
    file_system.CloseFile(handle);
    throw;
  }
  // Reuses the lowest free slot, so an open gets the smallest free id.
  const auto free_slot = std::find(storages_.begin(), storages_.end(), nullptr);
  StorageId id;
  if (free_slot != storages_.end()) {
    *free_slot = std::move(storage);
    id = static_cast<StorageId>(free_slot - storages_.begin() + 1);
  } else {
    storages_.push_back(std::move(storage));
    id = static_cast<StorageId>(storages_.size());
  }
  Log(1, "Storage \"" + name + "\" opened.");
  CheckInvariants();
  return id;
}

// Always makes a new Storage with no lookup for a shared one; it starts with zero pages and an
// exclusive read-write handle.
StorageId PageManager::CreateStorage(FileSystem& file_system, const std::string& name) {
  MutexLock lock(mutex_);
  CheckInvariants();
  const FileHandle handle = file_system.CreateFile(name);
  if (handle <= 0) {
    Raise(kErrCannotCreateFile, name, "Cannot create storage " + name,
          "Error " + std::to_string(file_system.GetLastError()));
  }
  auto storage = std::make_unique<Storage>();
  storage->file_system = &file_system;
  storage->name = name;
  storage->key = file_system.CanonicalName(name);
  storage->handle = handle;
  storage->read_only = false;
  storage->exclusive = true;  // a created file is held read-write and exclusive
  storage->page_size = file_system.GetPageSize();
  storage->tile_size = storage->page_size;
  // Searches from the back, taking the highest free slot, unlike OpenStorage. With five slots of
  // which indices 1 and 3 are null, the search stops at index 3, and rend minus that iterator
  // gives id 4.
  const auto highest_free = std::find(storages_.rbegin(), storages_.rend(), nullptr);
  StorageId id;
  if (highest_free != storages_.rend()) {
    *highest_free = std::move(storage);
    id = static_cast<StorageId>(storages_.rend() - highest_free);
  } else {
    storages_.push_back(std::move(storage));
    id = static_cast<StorageId>(storages_.size());
    // Logged only when the vector grows, not when a slot is reused.
    Log(2, "There are " + std::to_string(storages_.size()) + " open storages");
  }
  CheckInvariants();
  return id;
}

// Only the last reference frees the storage: its tiles leave the pool, modified ones included and
// unwritten, and pinned ones are detached. The handle is then closed and the slot becomes null for
// reuse.
void PageManager::CloseStorage(StorageId id) {
  MutexLock lock(mutex_);
  CheckInvariants();
  Storage& storage = StorageAt(id);
  if (--storage.references > 0) return;
  FreeTiles(id, [](const Tile&) { return true; });
  storage.file_system->CloseFile(storage.handle);
  storages_[static_cast<std::size_t>(id - 1)].reset();
  CheckInvariants();
}

// Removes the storage's tiles that match the predicate from every bucket, and subtracts each one's
// size from cache_size_. Unpinned tiles are freed when their last shared_ptr goes, possibly one
// held in a modified list that Flush then skips.
template <typename Predicate>
void PageManager::FreeTiles(StorageId id, Predicate drop) {
  for (auto& bucket : pool_->buckets) {
    std::erase_if(bucket, [&](const std::shared_ptr<Tile>& tile) REQUIRES(mutex_) {
      if (tile->storage_id != id || !drop(*tile)) return false;
      cache_size_ -= static_cast<std::int64_t>(tile->size);
      if (tile->pins > 0) tile->Detach();
      return true;
    });
  }
}

// Does nothing below the limit. At or above it, every unpinned, unmodified tile of every storage
// is evicted, not just enough to get under. cache_size_ is then recounted from what is left.
void PageManager::CheckCacheLimit() {
  if (cache_size_ < cache_limit_) return;
  std::int64_t remaining = 0;
  for (auto& bucket : pool_->buckets) {
    std::erase_if(bucket, [](const std::shared_ptr<Tile>& tile) {
      // An invalid tile would be read again anyway, so it goes as well as a clean one.
      return !tile->IsModified() && tile->pins == 0;
    });
    // The recount covers the tiles still pooled, which are the modified or pinned ones.
    for (const auto& tile : bucket) remaining += static_cast<std::int64_t>(tile->size);
  }
  cache_size_ = remaining;
  if (cache_size_ >= cache_limit_) {
    Log(2, "Cache size is over limit (" + std::to_string(cache_limit_) + ") but cannot be reduced");
  }
}

// Runs under the mutex, so the file read blocks other manager calls for its duration. A negative
// result raises before any state changes.
void PageManager::ReadTile(Storage& storage, Tile& tile, const char* operation) {
  const std::int64_t read = storage.file_system->ReadAt(storage.handle, tile.data.get(), tile.size,
                                                        tile.first_page * storage.page_size);
  if (read < 0) Raise(kErrReadFile, storage.name, operation, "Cannot read tile from storage");
  // A short read at the end of the file leaves the rest of the tile empty.
  const auto got = std::min(static_cast<std::size_t>(read), tile.size);
  std::memset(tile.data.get() + got, 0, tile.size - got);
  ++tiles_loaded_;
  tile.MarkClean();
}

// The order matters. The limit is checked before the new tile exists, so it cannot evict it. The
// read comes before the insert and before the cache size grows, so a read that throws leaves the
// pool unchanged. An invalid tile already pooled is read again in place, and every page pinning it
// sees the new bytes.
std::shared_ptr<PageManager::Tile> PageManager::GetTile(Storage& storage, StorageId id,
                                                        std::int64_t first_page, int pages) {
  std::shared_ptr<Tile> tile = pool_->Find(id, first_page);
  if (tile == nullptr) {
    CheckCacheLimit();
    tile = std::make_shared<Tile>(id, first_page, pages,
                                  static_cast<std::size_t>(pages) * storage.page_size);
    ReadTile(storage, *tile, "Loading tile");
    cache_size_ += static_cast<std::int64_t>(tile->size);
    pool_->Insert(tile);
  } else if (tile->IsInvalid()) {
    ReadTile(storage, *tile, "Reloading tile");
  }
  ++tile->pins;
  return tile;
}

// Makes a tile past the end of the storage without reading the file, and raises page_count to
// cover all of it. A 4-page tile at first page 8 gives at least 12 pages. A pooled tile that is
// still modified keeps its bytes.
std::shared_ptr<PageManager::Tile> PageManager::NewTile(Storage& storage, StorageId id,
                                                        std::int64_t first_page, int pages) {
  std::shared_ptr<Tile> tile = pool_->Find(id, first_page);
  if (tile == nullptr) {
    CheckCacheLimit();
    tile = std::make_shared<Tile>(id, first_page, pages,
                                  static_cast<std::size_t>(pages) * storage.page_size);
    cache_size_ += static_cast<std::int64_t>(tile->size);
    pool_->Insert(tile);
  } else if (!tile->IsModified()) {
    // A tile left beyond the end of the file (a refresh shortened the storage).
    std::memset(tile->data.get(), 0, tile->size);
    tile->MarkZeroed();
  }
  storage.page_count = std::max(storage.page_count, first_page + pages);
  ++tile->pins;
  return tile;
}

// After this the page has no number, so Bytes raises "No page loaded" until the next Load or Want.
void PageManager::ReleaseLocked(ClientPage& page) {
  if (page.tile_ != nullptr) {
    --page.tile_->pins;
    page.tile_.reset();
  }
  page.page_no_ = -1;
  page.offset_ = 0;
}

void PageManager::Release(ClientPage& page) {
  MutexLock lock(mutex_);
  ReleaseLocked(page);
}

// Maps a logical page to its storage page and tile, pins that tile and sets the page's byte offset
// in it. With 3 storage pages of 4096 bytes and 1024-byte logical pages, pages 0 to 11 exist, so
// page 12 raises unless create is set.
void PageManager::Position(ClientPage& page, std::int32_t page_no, bool create) {
  MutexLock lock(mutex_);
  CheckInvariants();
  ClientStorage& client = page.storage_;
  if (!client.IsOpen()) Raise(kErrReadFile, client.name(), "Loading page", "Storage not open");
  const StorageId id = client.storage_id_;
  Storage& storage = StorageAt(id);
  const std::int64_t logical = client.page_size_;
  const std::int64_t physical = storage.page_size;
  const int pages = storage.PagesPerTile();
  if (page_no < 0 || (!create && page_no >= CeilDiv(storage.page_count * physical, logical))) {
    Raise(kErrReadFile, client.name(), "Loading page", "Invalid page no");
  }
  // With 1024-byte logical pages on 4096-byte storage pages, page 5 is storage page 1 at offset
  // 1024. With 8192-byte logical pages (two storage pages per tile), page 3 starts at storage page
  // 6, which is already tile-aligned.
  const std::int64_t storage_page = page_no * logical / physical;
  const std::int64_t first_page = storage_page / pages * pages;

  std::shared_ptr<Tile>& held = page.tile_;
  // The tile held so far is dropped when it belongs to another storage or tile, has an outdated
  // size after SetTileSize, or was detached.
  if (held != nullptr && (held->storage_id != id || held->first_page != first_page ||
                          held->pages != pages || held->IsDetached())) {
    ReleaseLocked(page);
  }
  // A held tile that was invalidated is read again when it lies inside the file. Past the end, and
  // only when creating, it is zeroed and extends the page count.
  if (held != nullptr && held->IsInvalid()) {
    if (first_page < storage.page_count) {
      ReadTile(storage, *held, "Reloading tile");
    } else if (create) {
      std::memset(held->data.get(), 0, held->size);
      held->MarkZeroed();
      storage.page_count = std::max(storage.page_count, first_page + pages);
    }
  }
  if (held == nullptr) {
    if (first_page < storage.page_count) {
      held = GetTile(storage, id, first_page, pages);
      // Counts every GetTile call, including those that find the tile already pooled.
      ++client.loads_;
    } else if (create) {
      held = NewTile(storage, id, first_page, pages);
    }
  }
  page.page_no_ = page_no;
  // A logical page larger than a storage page fills its own tile from byte 0; a smaller one sits
  // at page_no*logical mod physical inside its one-page tile.
  page.offset_ = logical > physical ? 0 : static_cast<std::size_t>(page_no * logical % physical);
  CheckInvariants();
}

// Applies to the shared Storage, so every client of the file sees the change. When the pages per
// tile change, the old tiles no longer line up. The main page is released first, so its tile is
// freed rather than detached, and then every tile goes, modified ones included.
void PageManager::SetTileSize(ClientStorage& client, int tile_size) {
  MutexLock lock(mutex_);
  CheckInvariants();
  Storage& storage = StorageAt(client.storage_id_);
  const int before = storage.PagesPerTile();
  storage.tile_size = tile_size;
  if (storage.PagesPerTile() != before) {
    ReleaseLocked(client.main_page());
    FreeTiles(client.storage_id_, [](const Tile&) { return true; });
  }
  CheckInvariants();
}

std::int64_t PageManager::StoragePageCount(StorageId id) const {
  MutexLock lock(mutex_);
  return StorageAt(id).page_count;
}

bool PageManager::IsReadOnly(StorageId id) const {
  MutexLock lock(mutex_);
  return StorageAt(id).read_only;
}

// Frees the tiles that start at or past the new count. A tile straddling the new end stays, and
// Flush writes only the pages below the count. The file's length changes at the next Flush.
void PageManager::SetStoragePageCount(ClientStorage& client, std::int64_t pages) {
  MutexLock lock(mutex_);
  CheckInvariants();
  Storage& storage = StorageAt(client.storage_id_);
  if (pages != storage.page_count) {
    ReleaseLocked(client.main_page());
    FreeTiles(client.storage_id_, [&](const Tile& tile) { return tile.first_page >= pages; });
    storage.page_count = pages;
  }
  CheckInvariants();
}

// Copies the storage's state under the mutex, then writes outside it, so file I/O does not block
// other manager calls. Tile bytes and dirty ranges are read without the mutex, by the thread that
// writes the storage.
void PageManager::Flush(ClientStorage& client, bool header_first, const FlushBarrier& barrier) {
  FileSystem* file_system;
  FileHandle handle;
  std::int64_t page_count;
  std::int64_t page_size;
  bool read_only;
  std::string name;
  std::vector<std::shared_ptr<Tile>> modified;
  std::int64_t known_size;
  {
    MutexLock lock(mutex_);
    CheckInvariants();
    Storage& storage = StorageAt(client.storage_id_);
    file_system = storage.file_system;
    handle = storage.handle;
    page_count = storage.page_count;
    page_size = storage.page_size;
    read_only = storage.read_only;
    name = storage.name;
    known_size = storage.file_size;
    // Only tiles still in the pool count: a tile dropped from it is never written.
    for (std::shared_ptr<Tile>& tile : storage.modified) {
      // A tile counts only if it is still modified and is the very object the pool holds for its
      // position; tiles dropped or replaced since are skipped.
      if (tile->IsModified() && pool_->Find(client.storage_id_, tile->first_page) == tile) {
        modified.push_back(std::move(tile));
      }
    }
    // Cleared now, so tiles written to during the flush are listed again for the next one.
    storage.modified.clear();
  }
  // Tiles not written (a failing write or length change) stay listed for the next flush.
  std::size_t done = 0;
  try {
    const std::int64_t wanted_size = page_count * page_size;
    bool resized = false;
    // Read-only storages are never resized. The length is asked for only when the cached size
    // differs, and it is set only when it also differs on disk. A page count of 5 on 4096-byte
    // pages wants 20480 bytes. The cached size is recorded only if the page count did not change
    // meanwhile.
    if (!read_only && known_size != wanted_size) {
      if (file_system->GetFileSize(handle) != wanted_size) {
        file_system->SetFileSize(handle, wanted_size);
        resized = true;
      }
      MutexLock lock(mutex_);
      Storage& storage = StorageAt(client.storage_id_);
      if (storage.page_count == page_count) storage.file_size = wanted_size;
    }
    std::sort(modified.begin(), modified.end(),
              [](const auto& a, const auto& b) { return a->first_page < b->first_page; });
    // After the filter, an equal first page means the same tile, so sorting puts repeats side by
    // side for unique to remove. A rethrown flush can list a tile a second time.
    modified.erase(std::unique(modified.begin(), modified.end()), modified.end());
    // The first tile holds the file's header (record count, free lists) and goes last: a
    // flush cut short then leaves a header that points at no byte still unwritten. A
    // caller whose changes only take blocks off a free list wants it first instead.
    const bool with_header = !modified.empty() && modified.front()->first_page == 0;
    if (!header_first && with_header) {
      // Moves the header tile to the back: tiles [0, 4, 8] are written as [4, 8, 0].
      std::rotate(modified.begin(), modified.begin() + 1, modified.end());
    }
    // The barrier goes between the first tile and the others, in the order they are written,
    // and, when the header goes first, also between a new length and the header, which may
    // name blocks up to that length.
    if (barrier && with_header && header_first && resized) barrier();
    // The barrier goes before the second tile when the header goes first, and before the last
    // tile, the header, otherwise. For [4, 8, 0], barrier_at is 2. With no header, or a header
    // alone, no barrier is placed inside the loop.
    const std::size_t barrier_at = barrier && with_header && modified.size() > 1
                                       ? (header_first ? 1 : modified.size() - 1)
                                       : modified.size();
    for (; done < modified.size(); ++done) {
      if (done == barrier_at) barrier();
      Tile& tile = *modified[done];
      // A tile that reaches past the end of the storage (its page count was cut inside the
      // tile) writes only the pages within it; of those, only its changed range.
      const std::int64_t pages = std::min<std::int64_t>(tile.pages, page_count - tile.first_page);
      const auto end = std::min(
          tile.dirty_end, static_cast<std::size_t>(std::max<std::int64_t>(pages, 0) * page_size));
      // An empty dirty range (begin = size, end = 0) clamps to length 0, so nothing is written.
      const std::size_t begin = std::min(tile.dirty_begin, end);
      const std::size_t length = end - begin;
      if (length > 0) {
        const std::int64_t written =
            file_system->WriteAt(handle, tile.data.get() + begin, length,
                                 tile.first_page * page_size + static_cast<std::int64_t>(begin));
        // A short write raises, and Raise logs under the mutex, so the mutex is taken here.
        if (written != static_cast<std::int64_t>(length)) {
          MutexLock lock(mutex_);
          Raise(kErrWriteFile, name, "Saving tile", "Cannot write tile to storage");
        }
      }
      tile.MarkClean();
    }
  } catch (...) {
    MutexLock lock(mutex_);
    std::vector<std::shared_ptr<Tile>>& pending = StorageAt(client.storage_id_).modified;
    pending.insert(pending.end(), modified.begin() + static_cast<std::ptrdiff_t>(done),
                   modified.end());
    throw;
  }
}

// Modified tiles of this storage become invalid, so their next use reads the file's bytes again;
// clean tiles are left as they are.
void PageManager::Discard(ClientStorage& client) {
  MutexLock lock(mutex_);
  CheckInvariants();
  StorageAt(client.storage_id_).modified.clear();
  pool_->ForEach([&](const std::shared_ptr<Tile>& tile) {
    if (tile->storage_id == client.storage_id_ && tile->IsModified()) tile->MarkInvalid();
  });
  CheckInvariants();
}

// Raises, before changing anything, if any tile of the storage is modified. Otherwise it drops the
// unpinned tiles, invalidates the pinned ones, and sets the page count from the file's current
// length: 10000 bytes on 4096-byte pages gives 3 pages.
void PageManager::Refresh(ClientStorage& client) {
  MutexLock lock(mutex_);
  CheckInvariants();
  const StorageId id = client.storage_id_;
  Storage& storage = StorageAt(id);
  bool modified = false;
  pool_->ForEach([&](const std::shared_ptr<Tile>& tile) {
    modified = modified || (tile->storage_id == id && tile->IsModified());
  });
  if (modified) {
    Raise(kErrReadFile, storage.name, "Cannot invalidate storage " + storage.name,
          "Storage contains modified tile");
  }
  FreeTiles(id, [](const Tile& tile) { return tile.pins == 0; });
  pool_->ForEach([&](const std::shared_ptr<Tile>& tile) {
    if (tile->storage_id == id) tile->MarkInvalid();
  });
  storage.file_size = storage.file_system->GetFileSize(storage.handle);
  storage.page_count = CeilDiv(storage.file_size, storage.page_size);
  CheckInvariants();
}

void PageManager::Reopen(ClientStorage& client) {
  MutexLock lock(mutex_);
  CheckInvariants();
  Storage& storage = StorageAt(client.storage_id_);
  // Forgetting the cached length makes the next Flush query the file again. Pooled tiles are kept.
  storage.file_size = -1;
  storage.file_system->CloseFile(storage.handle);
  storage.handle = storage.file_system->OpenFile(storage.name,
                                                 StorageMode(storage.read_only, storage.exclusive));
  if (storage.handle < 1) {
    storage.handle = kNoHandle;
    const std::string text = "Cannot open storage \"" + storage.name +
                             "\": " + FileErrorText(storage.file_system->GetLastError());
    throw PageManagerError(PageManagerErrorKind::kStorageAccessDenied, kErrNoWriteAccess, text,
                           text);
  }
  CheckInvariants();
}

// --- ClientStorage ---

ClientStorage::ClientStorage(FileSystem& file_system, std::int32_t owner_id, PageManager& manager)
    : manager_(manager),
      file_system_(file_system),
      owner_id_(std::max<std::int32_t>(owner_id, 1)),
      main_page_(std::make_unique<ClientPage>(*this)) {
  // Release builds raise an owner id below 1 to 1; debug builds stop here instead.
  assert(owner_id >= 1 && "the owner id marks modified tiles and must be positive");
}

ClientStorage::~ClientStorage() {
  Close();
  // The main page still counts here, since it detaches only when main_page_ is destroyed after
  // this body.
  assert(pages_.size() == 1 && "every other page must be gone before its client storage");
}

// The size must divide the storage page size or be a multiple of it. With 4096-byte pages, 1024
// and 8192 fit, while 3000 and 6144 do not (6144 mod 4096 is 2048).
void ClientStorage::ValidatePageSize(int size) const {
  const int physical = file_system_.GetPageSize();
  const bool fits = size > 0 && ((size <= physical && physical % size == 0) ||
                                 (size > physical && size % physical == 0));
  if (!fits) {
    // Raise writes to the manager's log, which needs its mutex.
    MutexLock lock(manager_.mutex_);
    manager_.Raise(kErrReadFile, name_, "Setting page size", "Invalid page size");
  }
}

// The size is checked before the file is made, so an invalid size creates nothing. Any storage
// open before is closed first. The size set by SetPageSize wins over the file system's page size.
void ClientStorage::Create(const std::string& name) {
  Close();
  const int size = page_size_ != 0 ? page_size_ : file_system_.GetPageSize();
  ValidatePageSize(size);
  storage_id_ = manager_.CreateStorage(file_system_, name);
  name_ = name;
  page_size_ = size;
  manager_.SetTileSize(*this, size);
}

// Same order as Create: the storage open before is closed and the size is checked before the open.
void ClientStorage::Open(const std::string& name, bool read_only, bool exclusive) {
  Close();
  const int size = page_size_ != 0 ? page_size_ : file_system_.GetPageSize();
  ValidatePageSize(size);
  storage_id_ = manager_.OpenStorage(file_system_, name, read_only, exclusive);
  name_ = name;
  page_size_ = size;
  manager_.SetTileSize(*this, size);
}

// Every attached page is released before the storage reference is dropped, so the client holds no
// pins when the last reference frees the tiles.
void ClientStorage::Close() {
  if (!IsOpen()) return;
  ReleasePages();
  manager_.CloseStorage(storage_id_);
  storage_id_ = 0;
}

// Accepted while closed, and then used by the next Open or Create.
void ClientStorage::SetPageSize(int size) {
  ValidatePageSize(size);
  page_size_ = size;
  if (IsOpen()) manager_.SetTileSize(*this, size);
}

std::int32_t ClientStorage::GetPageCount() const {
  if (!IsOpen()) return 0;
  // 3 storage pages of 4096 bytes hold 12288 bytes, which are 2 logical pages of 8192 bytes. The
  // result is capped at the int32 maximum.
  const std::int64_t bytes = manager_.StoragePageCount(storage_id_) * file_system_.GetPageSize();
  const std::int64_t pages = CeilDiv(bytes, page_size_);
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(pages, std::numeric_limits<std::int32_t>::max()));
}

void ClientStorage::SetPageCount(std::int32_t count) {
  if (!IsOpen()) return;
  const std::int64_t physical = file_system_.GetPageSize();
  // Truncating division: a count of 0 still leaves one storage page.
  const std::int64_t pages =
      std::max<std::int64_t>((count * std::int64_t{page_size_} - 1) / physical + 1, 1);
  manager_.SetStoragePageCount(*this, pages);
}

bool ClientStorage::IsReadOnly() const { return IsOpen() && manager_.IsReadOnly(storage_id_); }

// Flush, Discard, Refresh and Reopen do nothing on a closed client.
void ClientStorage::Flush(bool header_first, const FlushBarrier& barrier) {
  if (IsOpen()) manager_.Flush(*this, header_first, barrier);
}

void ClientStorage::Discard() {
  if (IsOpen()) manager_.Discard(*this);
}

void ClientStorage::Refresh() {
  if (IsOpen()) manager_.Refresh(*this);
}

void ClientStorage::Reopen() {
  if (IsOpen()) manager_.Reopen(*this);
}

// Each ClientPage registers here when it is built, so Close can release it.
void ClientStorage::Attach(ClientPage& page) { pages_.push_back(&page); }

void ClientStorage::Detach(ClientPage& page) { std::erase(pages_, &page); }

void ClientStorage::ReleasePages() {
  for (ClientPage* page : pages_) page->Release();
}

// --- ClientPage ---

ClientPage::ClientPage(ClientStorage& storage) : storage_(storage) { storage_.Attach(*this); }

// Released before detaching, while the storage can still reach the manager.
ClientPage::~ClientPage() {
  Release();
  storage_.Detach(*this);
}

// Only a pinned tile needs the manager's mutex to unpin; otherwise the position is reset here.
void ClientPage::Release() {
  if (tile_ != nullptr) {
    storage_.manager_.Release(*this);
  } else {
    page_no_ = -1;
    offset_ = 0;
  }
}

// Never creates pages: a page at or past the current count raises "Invalid page no".
void ClientPage::Load(std::int32_t page_no) { storage_.manager_.Position(*this, page_no, false); }

void ClientPage::Want(std::int32_t page_no) {
  // Returns early when already on that page, even if its tile was invalidated or detached; Bytes
  // repositions in that case.
  if (page_no == page_no_ && tile_ != nullptr) return;
  storage_.manager_.Position(*this, page_no, true);
}

// Copies this page's bytes to page_no and leaves this page on page_no. The old page is held by the
// main page as its source, or by a temporary page when this is the main page. The main page is
// thereby moved to the old page.
void ClientPage::CopyTo(std::int32_t page_no) {
  ClientPage& main = storage_.main_page();
  std::unique_ptr<ClientPage> spare;
  ClientPage* source = &main;
  if (this == &main) {
    spare = std::make_unique<ClientPage>(storage_);
    source = spare.get();
  }
  source->Load(page_no_);
  storage_.manager_.Position(*this, page_no, true);
  const auto size = static_cast<std::size_t>(storage_.page_size_);
  std::uint8_t* target = Bytes(0, size, true);
  // memmove handles the case where page_no is the current page, which makes source and target the
  // same bytes.
  std::memmove(target, source->Bytes(0, size, false), size);
}

std::uint8_t* ClientPage::Bytes(int offset, std::size_t count, bool write) {
  PageManager& manager = storage_.manager_;
  // A page without a usable tile is repositioned on its own number with create set. This can add
  // pages past the end, while a released page raises instead.
  if (tile_ == nullptr || tile_->IsInvalid() || tile_->IsDetached()) {
    if (page_no_ < 0) {
      MutexLock lock(manager.mutex_);
      manager.Raise(write ? kErrWriteFile : kErrReadFile, storage_.name(),
                    write ? "Writing page" : "Reading page", "No page loaded");
    }
    manager.Position(*this, page_no_, true);
  }
  const auto size = static_cast<std::size_t>(storage_.page_size_);
  // The range must lie inside one logical page and inside the tile. With 1024-byte pages, offset
  // 1020 and count 8 raise because 8 exceeds the 4 bytes left.
  if (offset < 0 || static_cast<std::size_t>(offset) > size || count > size - offset ||
      offset_ + offset + count > tile_->size) {
    MutexLock lock(manager.mutex_);
    manager.Raise(write ? kErrWriteFile : kErrReadFile, storage_.name(),
                  write ? "Writing page" : "Reading page", "Offset outside page");
  }
  if (write) {
    // Only a write that turns the tile modified adds it to the storage's list, under the mutex;
    // later writes just widen the range.
    if (!tile_->IsModified()) {
      MutexLock lock(manager.mutex_);
      manager.StorageAt(storage_.storage_id_).modified.push_back(tile_);
    }
    const std::size_t begin = offset_ + static_cast<std::size_t>(offset);
    // The dirty range is in tile bytes: with offset_ 1024, offset 10 and count 4 it covers [1034,
    // 1038).
    tile_->MarkModified(storage_.owner_id_, begin, begin + count);
  }
  // The pointer stays valid only while this page keeps the same tile pinned.
  return tile_->data.get() + offset_ + offset;
}

std::uint8_t ClientPage::ReadU8(int offset) { return *Bytes(offset, 1, false); }

std::uint16_t ClientPage::ReadU16(int offset) { return LoadU16(Bytes(offset, 2, false)); }

std::int32_t ClientPage::ReadI32(int offset) { return LoadI32(Bytes(offset, 4, false)); }

void ClientPage::ReadBytes(int offset, void* buffer, std::size_t count) {
  // A count of zero returns before Bytes, so an empty copy needs no page loaded.
  if (count == 0) return;
  std::memcpy(buffer, Bytes(offset, count, false), count);
}

const std::uint8_t* ClientPage::Data() {
  return Bytes(0, static_cast<std::size_t>(storage_.page_size_), false);
}

void ClientPage::WriteU8(int offset, std::uint8_t value) { *Bytes(offset, 1, true) = value; }

void ClientPage::WriteU16(int offset, std::uint16_t value) {
  StoreU16(Bytes(offset, 2, true), value);
}

void ClientPage::WriteI32(int offset, std::int32_t value) {
  StoreI32(Bytes(offset, 4, true), value);
}

void ClientPage::WriteBytes(int offset, const void* buffer, std::size_t count) {
  if (count == 0) return;
  std::memcpy(Bytes(offset, count, true), buffer, count);
}

void ClientPage::Move(int from_offset, int to_offset, std::size_t count) {
  if (count == 0) return;
  const std::uint8_t* from = Bytes(from_offset, count, false);
  // The source pointer is taken first and memmove allows the ranges to overlap.
  std::memmove(Bytes(to_offset, count, true), from, count);
}

void ClientPage::CopyFrom(ClientPage& source, int source_offset, int offset, std::size_t count) {
  // The source may be this page itself, since memmove tolerates overlap.
  if (count == 0) return;
  const std::uint8_t* from = source.Bytes(source_offset, count, false);
  std::memmove(Bytes(offset, count, true), from, count);
}

std::uint8_t* ClientPage::MutableData() {
  return Bytes(0, static_cast<std::size_t>(storage_.page_size_), true);
}

std::uint8_t* ClientPage::MutableDataBefore(int end) {
  // Marks only bytes [0, end) as written; a negative end becomes a count of zero.
  return Bytes(0, static_cast<std::size_t>(std::max(end, 0)), true);
}

// Reads across logical pages, one chunk each. With 1024-byte pages, position 1500 and count 1000
// read 548 bytes of page 1 from offset 476, then 452 bytes of page 2.
void ClientPage::ReadAt(std::int64_t position, void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::int64_t size = storage_.page_size_;
  while (count > 0) {
    const std::int64_t page_no = position / size;
    const auto offset = static_cast<int>(position % size);
    const std::size_t chunk = std::min<std::size_t>(count, static_cast<std::size_t>(size - offset));
    // Reloads only when moving to another page or after a release; Bytes handles an invalidated
    // tile.
    if (page_no != page_no_ || tile_ == nullptr) {
      // Clamping to the int32 maximum keeps the cast from wrapping into a small page number.
      Load(static_cast<std::int32_t>(
          std::min<std::int64_t>(page_no, std::numeric_limits<std::int32_t>::max())));
    }
    ReadBytes(offset, out, chunk);
    out += chunk;
    position += static_cast<std::int64_t>(chunk);
    count -= chunk;
  }
}

void ClientPage::WriteAt(std::int64_t position, const void* buffer, std::size_t count) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  const std::int64_t size = storage_.page_size_;
  while (count > 0) {
    const std::int64_t page_no = position / size;
    const auto offset = static_cast<int>(position % size);
    const std::size_t chunk = std::min<std::size_t>(count, static_cast<std::size_t>(size - offset));
    if (page_no > std::numeric_limits<std::int32_t>::max()) Load(-1);  // raises "Invalid page no"
    // Want creates pages as needed, so writing past the end grows the storage's page count.
    Want(static_cast<std::int32_t>(page_no));
    WriteBytes(offset, in, chunk);
    in += chunk;
    position += static_cast<std::int64_t>(chunk);
    count -= chunk;
  }
}

}  // namespace db::storage
