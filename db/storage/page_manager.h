// The page manager: one process-wide cache of the contents of every storage file.
//
// All reading and writing of data, index, memo and blob files goes through the
// PageManager, which keeps the files' contents in tiles (runs of 8192-byte storage pages).
// Changes stay in the cache until a client flushes its storage, so a whole change of a
// table is written, or thrown away with Discard, at once.
//
//   storage        one open file of a FileSystem, shared by every client that opens the
//                  same file (same file system, same FileSystem::CanonicalName); its id is
//                  its position in the storage list + 1, and freed positions are reused.
//   ClientStorage  one user's view of a storage with its own logical page size. A logical
//                  page either lies inside one storage page, at offset (page number x size)
//                  mod 8192, or covers whole storage pages (then one tile is one logical
//                  page); the size must divide 8192 or be a multiple of it.
//   ClientPage     a cursor on one logical page of a client storage, and a pin on the tile
//                  that holds it: a pinned tile is never freed or reused under it.
//   tile           pages-per-tile storage pages starting at a multiple of pages-per-tile.
//                  Its state (TileState) is clean, invalid (read it again before use) or
//                  modified (and the owner id of the client that wrote it is kept):
//                    clean    -> modified  a write through a client page
//                    modified -> clean     Flush
//                    modified -> invalid   Discard
//                    clean    -> invalid   Refresh (a tile still pinned)
//                    invalid  -> clean     the next use reads it again (or, beyond the end
//                                          of the file, a positioning for writing zeroes it)
//
// A flush writes a storage's modified tiles in file order, the first tile, which holds
// the file's header, last (or, when the caller asks for it, first).
//
// The cache is bounded by a sweep, run when a tile is about to be loaded or made while the
// cache size is at or above the limit: it frees every tile that is not modified and that
// no page pins. When that is not enough the log receives "Cache size is over limit (%d)
// but cannot be reduced" and the cache grows anyway; modified and pinned tiles stay until
// flushed or released.
//
// Errors are PageManagerError, an EngineError whose kind tells what failed: a missing
// storage (engine error 37), a storage that cannot be opened (115), and everything else
// (2 for reading, 3 for writing, 141 for creating, with the file name). Messages of the last
// kind read "<operation>: <reason>"; the operation alone also goes to the log at level 3.
// Exceptions of the file system pass through unchanged.
//
// Invariants (checked in debug builds on entry and exit of every state change):
//   1. The cache size is the sum of the data sizes of the tiles in the pool.
//   2. Every tile in the pool belongs to an open storage, has that storage's pages per
//      tile, starts at a multiple of it, and no two tiles share storage and first page.
//   3. A tile leaves the pool only when no page pins it, or else it is marked detached
//      (invalid, never used again once its pins are gone).
//   4. Every open storage has a reference count of at least 1, and a ClientStorage is open
//      exactly when it holds a storage id.
//
// Thread safety: the manager's mutex guards the storage list, the pool, the cache size and
// every tile's pin count (the annotations name the members); tile lookup, loading and
// creation with their sweep, opening, creating and closing storages, discard, refresh,
// reopen, page-size and page-count changes all run under it. Loading includes the read of
// a missed tile from its file: a tile enters the pool only with its bytes, so no session
// ever finds one half read, and the cache misses of all sessions of the process are read
// one at a time. The bytes of tiles are read and written without it, and flushing
// writes tiles without it: the table locks of the layer above keep two sessions off one
// storage at once. A ClientStorage with its ClientPages belongs to one thread at a time.
// The log sink is called under the mutex and must not call back into the manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/engine_error.h"
#include "db/storage/file_system.h"
#include "db/thread_annotations.h"

namespace db::storage {

using StorageId = std::int32_t;

// What a tile holds, by the lifecycle above; which client modified it is kept beside.
enum class TileState : std::uint8_t { kClean, kInvalid, kModified };

// Runs in the middle of a flush; see ClientStorage::Flush.
using FlushBarrier = std::function<void()>;

enum class PageManagerErrorKind : std::uint8_t {
  kStorageNotFound,
  kStorageAccessDenied,
  kPageManager,
};

class PageManagerError : public EngineError {
 public:
  PageManagerError(PageManagerErrorKind kind, int number, std::string description, std::string text)
      : EngineError(number, std::move(description)), kind_(kind), text_(std::move(text)) {}

  PageManagerErrorKind kind() const { return kind_; }
  // The manager's own message, e.g. "Loading tile: Cannot read tile from storage".
  const std::string& text() const { return text_; }

 private:
  PageManagerErrorKind kind_;
  std::string text_;
};

class ClientStorage;
class ClientPage;

class PageManager {
 public:
  static constexpr std::int64_t kDefaultCacheLimit = 41'943'040;
  // A power of two. Enough that a cache full of small tiles (the default limit in pages of
  // 4 KB is 10,240 tiles) leaves about one tile per bucket: a lookup that has to look at
  // several tiles misses the processor's cache once per tile, which a random read of
  // records pays on every read.
  static constexpr int kBucketCount = 16384;
  static constexpr char kLogCategory[] = "Page Manager";

  explicit PageManager(std::int64_t cache_limit = kDefaultCacheLimit);
  ~PageManager();
  PageManager(const PageManager&) = delete;
  PageManager& operator=(const PageManager&) = delete;

  // The process's manager, made on first use and freed at exit.
  static PageManager& Instance();

  void RegisterFileSystem(FileSystem& file_system);
  void UnregisterFileSystem(FileSystem& file_system);
  bool IsRegistered(const FileSystem& file_system) const;
  // Where log lines go (none = nowhere); not owned.
  void SetLog(EngineLog* log);
  void SetCacheLimit(std::int64_t bytes);

  // Opens the storage, or shares the open one of the same file. A missing file raises
  // kStorageNotFound "Storage "<name>" not found"; a file that cannot be opened (mode 16,
  // 18, 64 or 66 after the flags) raises kStorageAccessDenied "Cannot open storage
  // "<name>": <system message>". A shared storage opened read-only is reopened read-write
  // when a client wants to write.
  StorageId OpenStorage(FileSystem& file_system, const std::string& name, bool read_only,
                        bool exclusive);
  // Creates (or cuts) the file, held read-write and exclusive; raises "Cannot create
  // storage <name>: Error <last error>".
  StorageId CreateStorage(FileSystem& file_system, const std::string& name);
  // Drops one reference; the last one frees the storage's tiles unwritten and closes it.
  void CloseStorage(StorageId id);

  std::int64_t cache_limit() const;
  std::int64_t cache_size() const;
  // Tiles read from files since the manager was made.
  std::int64_t tiles_loaded() const;
  int open_storage_count() const;
  // Tiles of a storage in the cache, and how many of them are modified.
  int TileCount(StorageId id) const;
  int ModifiedTileCount(StorageId id) const;

 private:
  friend class ClientStorage;
  friend class ClientPage;
  struct Storage;
  struct Tile;
  struct Pool;

  // Client operations, all taking the mutex.
  void SetTileSize(ClientStorage& client, int tile_size);
  std::int64_t StoragePageCount(StorageId id) const;
  void SetStoragePageCount(ClientStorage& client, std::int64_t pages);
  void Flush(ClientStorage& client, bool header_first, const FlushBarrier& barrier);
  void Discard(ClientStorage& client);
  void Refresh(ClientStorage& client);
  void Reopen(ClientStorage& client);
  bool IsReadOnly(StorageId id) const;
  void Position(ClientPage& page, std::int32_t page_no, bool create);
  void Release(ClientPage& page);

  // Under the mutex.
  Storage& StorageAt(StorageId id) const REQUIRES(mutex_);
  std::shared_ptr<Tile> GetTile(Storage& storage, StorageId id, std::int64_t first_page, int pages)
      REQUIRES(mutex_);
  std::shared_ptr<Tile> NewTile(Storage& storage, StorageId id, std::int64_t first_page, int pages)
      REQUIRES(mutex_);
  void ReadTile(Storage& storage, Tile& tile, const char* operation) REQUIRES(mutex_);
  void CheckCacheLimit() REQUIRES(mutex_);
  // Removes the tiles of storage id for which drop is true from the pool.
  template <typename Predicate>
  void FreeTiles(StorageId id, Predicate drop) REQUIRES(mutex_);
  void ReleaseLocked(ClientPage& page) REQUIRES(mutex_);
  [[noreturn]] void Raise(int number, const std::string& description, const std::string& operation,
                          const std::string& reason) REQUIRES(mutex_);
  void Log(int level, const std::string& message) REQUIRES(mutex_);
  void CheckInvariants() const REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::vector<FileSystem*> file_systems_ GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<Storage>> storages_ GUARDED_BY(mutex_);
  std::unique_ptr<Pool> pool_ GUARDED_BY(mutex_) PT_GUARDED_BY(mutex_);
  EngineLog* log_ GUARDED_BY(mutex_) = nullptr;
  std::int64_t cache_limit_ GUARDED_BY(mutex_);
  std::int64_t cache_size_ GUARDED_BY(mutex_) = 0;
  std::int64_t tiles_loaded_ GUARDED_BY(mutex_) = 0;
};

// One user's view of a storage file with its own logical page size. The owner id (a
// session's id, at least 1) marks the tiles its pages modify.
class ClientStorage {
 public:
  ClientStorage(FileSystem& file_system, std::int32_t owner_id,
                PageManager& manager = PageManager::Instance());
  // Closes the storage without flushing. Every other ClientPage of this client must be
  // gone by now.
  ~ClientStorage();
  ClientStorage(const ClientStorage&) = delete;
  ClientStorage& operator=(const ClientStorage&) = delete;

  void Create(const std::string& name);
  void Open(const std::string& name, bool read_only, bool exclusive);
  // Releases every page of this client and closes the storage; unflushed changes of this
  // storage are lost when no other client has it open.
  void Close();

  // The logical page size: 0 until set or opened, then the storage page size unless set.
  void SetPageSize(int size);
  int GetPageSize() const { return page_size_; }
  // Logical pages: the storage's length rounded up to whole logical pages.
  std::int32_t GetPageCount() const;
  // The storage becomes (n x page size - 1) / 8192 + 1 storage pages (never below one);
  // when that changes, the main page is released and tiles at or beyond the end are freed.
  void SetPageCount(std::int32_t count);
  bool IsReadOnly() const;
  bool IsOpen() const { return storage_id_ != 0; }

  // Writes every modified tile of the storage (only the range of its changed bytes),
  // after setting the file's length to the storage's page count when that differs (unless
  // the storage is read-only; the length last seen or set is remembered until Refresh or
  // Reopen). The tiles go in file order with the first tile last, or first when
  // header_first is set. A barrier, when given, runs between the first tile and the others
  // (when both have changes), and with header_first also between a change of the file's
  // length and the first tile: a caller that must not have the device reorder them passes
  // an fsync of the file.
  void Flush(bool header_first = false, const FlushBarrier& barrier = {});
  // Every modified tile of the storage becomes invalid; its next use reads the file.
  void Discard();
  // After another process wrote the file: frees the clean tiles nobody pins, marks the rest
  // invalid and takes the page count from the file again. Raises "Cannot invalidate storage
  // <name>: Storage contains modified tile" when a tile is modified.
  void Refresh();
  // Closes the file handle and opens it again.
  void Reopen();

  ClientPage& main_page() { return *main_page_; }
  FileSystem& file_system() const { return file_system_; }
  PageManager& manager() const { return manager_; }
  std::int32_t owner_id() const { return owner_id_; }
  StorageId storage_id() const { return storage_id_; }
  const std::string& name() const { return name_; }
  // Tiles this client caused to be read.
  std::int64_t loads() const { return loads_; }

 private:
  friend class PageManager;
  friend class ClientPage;

  // Checks a logical page size against the storage page size.
  void ValidatePageSize(int size) const;
  void Attach(ClientPage& page);
  void Detach(ClientPage& page);
  void ReleasePages();

  PageManager& manager_;
  FileSystem& file_system_;
  const std::int32_t owner_id_;
  int page_size_ = 0;
  StorageId storage_id_ = 0;
  std::string name_;
  std::int64_t loads_ = 0;
  std::vector<ClientPage*> pages_;
  std::unique_ptr<ClientPage> main_page_;
};

// A cursor on one logical page of a client storage; it pins the tile holding the page
// until it moves elsewhere, is released, or is destroyed. Offsets are bytes within the
// logical page; an access outside the page raises "Reading page: Offset outside page" or
// "Writing page: Offset outside page". Numbers are little-endian.
class ClientPage {
 public:
  explicit ClientPage(ClientStorage& storage);
  ~ClientPage();
  ClientPage(const ClientPage&) = delete;
  ClientPage& operator=(const ClientPage&) = delete;

  // Positions on page n for reading: n must lie in 0 .. page count - 1, else "Loading page:
  // Invalid page no".
  void Load(std::int32_t page_no);
  // Positions on page n for writing, making it (zeroed) beyond the end of the storage; does
  // nothing when already on n.
  void Want(std::int32_t page_no);
  // Copies the whole logical page this page is on to page n and stays on n.
  void CopyTo(std::int32_t page_no);
  void Release();

  std::int32_t page_no() const { return page_no_; }
  int size() const { return storage_.GetPageSize(); }

  std::uint8_t ReadU8(int offset);
  std::uint16_t ReadU16(int offset);
  std::int32_t ReadI32(int offset);
  void ReadBytes(int offset, void* buffer, std::size_t count);
  // The page's bytes, valid until the page moves or is released.
  const std::uint8_t* Data();

  void WriteU8(int offset, std::uint8_t value);
  void WriteU16(int offset, std::uint16_t value);
  void WriteI32(int offset, std::int32_t value);
  void WriteBytes(int offset, const void* buffer, std::size_t count);
  // Moves count bytes within the page (the ranges may overlap).
  void Move(int from_offset, int to_offset, std::size_t count);
  // Copies count bytes from another page (of any client storage).
  void CopyFrom(ClientPage& source, int source_offset, int offset, std::size_t count);
  // The page's bytes for writing; the tile counts as modified.
  std::uint8_t* MutableData();
  // The same pointer, for a writer that changes no byte at or past offset `end`: only the
  // bytes before it need to reach the file.
  std::uint8_t* MutableDataBefore(int end);

  // Byte ranges of the file seen as consecutive logical pages, across page boundaries.
  // Reading loads pages (the range must lie within the page count); writing makes pages
  // beyond the end. The page stays on the last page touched.
  void ReadAt(std::int64_t position, void* buffer, std::size_t count);
  void WriteAt(std::int64_t position, const void* buffer, std::size_t count);

 private:
  friend class PageManager;
  friend class ClientStorage;

  // The bytes [offset, offset + count) of the page, with the tile read again first when it
  // was invalidated; raises when the range lies outside the page.
  std::uint8_t* Bytes(int offset, std::size_t count, bool write);

  ClientStorage& storage_;
  std::int32_t page_no_ = -1;
  std::size_t offset_ = 0;
  std::shared_ptr<PageManager::Tile> tile_;
};

}  // namespace db::storage
