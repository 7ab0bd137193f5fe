// Internals of the compound file shared by its two source files: the layout helpers, the
// shared machinery of an open compound file (CompoundFileImpl) with its virtual files and
// page buffers, and the background thread that gives the lock between processes back.
//
// The journal: between two points at which every open virtual file has been committed
// (the background thread's release of the write lock, a sync), the pages of the container
// are written at many moments (buffers evicted, chains grown, commits). Before a page that
// existed at the last such point is overwritten for the first time, its old bytes go to
// the journal, a file beside the container named after it with ".journal" added:
//   OFFSET  SIZE  MEANING
//   0       4     magic kJournalMagic
//   4       4     salt: a random number of this journal
//   8       8     the container's length when the journal began
//   16      ...   entries of kJournalEntrySize bytes:
//                   OFFSET  SIZE  MEANING
//                   0       4     page number
//                   4       4     check sum (JournalCheckSum) of salt, page number and bytes
//                   8       8192  the page's old bytes
// The journal ends at the next such point: its header is cleared (written over with
// zeros), and the file stays for the next journal, which is written over it in place;
// creating and deleting a file at every commit would cost directory look-ups, a flush of
// the file by the file system when it is closed, and with durable writes an fsync of the
// directory each. A file that grew beyond kJournalKeptSize is cut back. A journal with its
// magic (a hot journal) found by a process that takes the lock between processes belongs
// to a writer that died in between: its pages are written back, the container gets its
// old length, and the header is cleared, so the container is as it was at that writer's
// last such point. The first entry that is cut short or whose check sum does not match
// (never written whole before a power cut, or bytes of an older journal, whose salt
// differs) ends it: a page is overwritten only after the journal up to its entry is
// written, so no page after that entry was.
//
// Order of writes and syncs with durable writes (CompoundFileIntf::SetDurableWrites):
//   1. the journal's header and the entries of the pages about to be overwritten;
//   2. fdatasync of the journal (the first time in a process also of its directory, so
//      that its name lasts);
//   3. the container's pages (or its cut to a shorter length);
//   4. fdatasync of the container (a sync, or the end of the journal);
//   5. the cleared header, and fdatasync of the journal, so that no journal comes back to
//      undo what was made durable.
// A sync that finds nothing written since the last one does nothing. Without durable
// writes the same writes happen in the same order, without the fsyncs, except that a sync
// asked for all the same has steps 4 and 5 synced.
//
// Invariants of CompoundFileImpl (checked in debug builds on entry and exit of the lock
// transitions and of the chain changes):
//   1. The file is open exactly when os_handle_ is a handle; then open_files_[0] is the
//      table file and open_files_[1] the root directory, and page 0 is in a pinned buffer
//      of the table file.
//   2. The table file's length is 1024 + 4 x page count.
//   3. A client holding a write count implies lock state kWrite; a client holding a read
//      count implies a lock state other than kNone.
//   4. Every virtual file has at most one buffer in state new, and it lies after every page
//      of the file's chain.
//   5. A virtual file other than the table file and the root is in open_files_ exactly
//      while its use count is above 0; it holds one use of its parent directory.
//
// Process lock lifecycle (ProcessLock):
//   kNone  -> kRead   TakeProcessReadLock: BeginRead of a client holding nothing
//   kNone  -> kWrite  TakeProcessWriteLock: BeginWrite while no other client holds a count
//   kRead  -> kWrite  TakeProcessWriteLock (the read byte is given up first)
//   kWrite -> kRead   DowngradeProcessLock: no write count left, some read count left (the
//                     read byte is kept, the other nine given up, so no writer comes between)
//   kWrite -> kNone   DowngradeProcessLock: no count left
//   kRead  -> kNone   ReleaseProcessReadLock: no count left
// Only the background thread (ReleaseIdleLocks), the end of an operation while another
// process queues for the lock (YieldToQueue), closing a virtual file's last handle and
// closing the compound file move a lock down.
#pragma once

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "db/coding.h"
#include "db/storage/compound_file.h"
#include "db/storage/compound_file_format.h"
#include "platform/date_time.h"
#include "platform/file.h"
#include "platform/random.h"

namespace db::storage {

namespace compound_internal {

// How long taking the lock between processes may wait before it fails, and the pause
// between two tries.
inline constexpr auto kLockWait = std::chrono::seconds(5);
inline constexpr auto kLockPoll = std::chrono::milliseconds(1);
inline constexpr auto kReleaseInterval = std::chrono::milliseconds(50);
// How often the background thread and the end of an operation look whether another process
// queues for the lock.
inline constexpr auto kQueueCheckInterval = std::chrono::milliseconds(2);
// Clean buffers of one file beyond this many are reused instead of allocating more.
inline constexpr std::size_t kBufferLimit = 64;
inline constexpr std::int64_t kPage = compound::kCompoundPageSize;
inline constexpr std::uint32_t kJournalMagic = 0x4C4E4A56;
inline constexpr std::int64_t kJournalHeaderSize = 16;
inline constexpr std::int64_t kJournalSalt = 4;
inline constexpr std::int64_t kJournalBaseSize = 8;
inline constexpr std::int64_t kJournalEntryPage = 0;
inline constexpr std::int64_t kJournalEntryCheckSum = 4;
inline constexpr std::int64_t kJournalEntryBytes = 8;
inline constexpr std::int64_t kJournalEntrySize = kJournalEntryBytes + kPage;
// A journal file that grew beyond this is cut back when it ends.
inline constexpr std::uint64_t kJournalKeptSize = 4u << 20;

// Buffer state bits.
inline constexpr std::uint8_t kBufferFree = 1;
inline constexpr std::uint8_t kBufferNew = 2;
inline constexpr std::uint8_t kBufferDirty = 4;
inline constexpr std::uint8_t kBufferPinned = 8;

// FNV-1a over the salt, the page number and the page's bytes of a journal entry.
inline std::uint32_t JournalCheckSum(std::uint32_t salt, const std::uint8_t* entry) {
  std::uint32_t hash = 2166136261u;
  const auto add = [&hash](std::uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
  std::uint8_t salt_bytes[4];
  StoreU32(salt_bytes, salt);
  for (const std::uint8_t byte : salt_bytes) add(byte);
  for (std::int64_t i = 0; i < 4; ++i) add(entry[kJournalEntryPage + i]);
  for (std::int64_t i = 0; i < kPage; ++i) add(entry[kJournalEntryBytes + i]);
  return hash;
}

[[noreturn]] inline void RaiseInOut(const std::string& message) {
  ThrowEngineError(kErrText, message);
}

// One or two poll pauses, so that processes waiting together do not try in step.
inline void PauseBeforeRetry() {
  std::this_thread::sleep_for(kLockPoll * (1 + platform::Random32() % 2));
}

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A path inside the compound file split into its directories and its last name.
struct SplitPath {
  std::vector<std::string> directories;
  std::string name;  // empty for the root
};

inline SplitPath Split(const std::string& path) {
  SplitPath result;
  std::string part;
  for (char c : path) {
    if (IsSeparator(c)) {
      if (!part.empty()) result.directories.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) {
    result.name = std::move(part);
  } else if (!result.directories.empty()) {
    result.name = std::move(result.directories.back());
    result.directories.pop_back();
  }
  return result;
}

inline double Now() { return platform::Now().days; }

}  // namespace compound_internal

struct PageBuffer {
  std::int32_t page = compound::kEndOfChain;
  std::int64_t offset = 0;
  std::uint8_t state = compound_internal::kBufferFree;
  std::unique_ptr<std::uint8_t[]> data = std::make_unique<std::uint8_t[]>(compound_internal::kPage);
};

// One directory entry as it is stored.
struct DirectoryEntry {
  std::string name;
  std::uint8_t attributes = 0;
  std::int64_t size = 0;
  double created = 0;
  double modified = 0;
  std::int32_t first_page = compound::kEndOfChain;
};

class CompoundVirtualFile {
 public:
  enum class Kind : std::uint8_t { kTable, kRoot, kDirectory, kFile };

  CompoundVirtualFile(Kind kind, CompoundVirtualFile* parent, std::int32_t entry)
      : kind_(kind), parent_(parent), entry_(entry) {}

  bool is_directory() const { return kind_ == Kind::kRoot || kind_ == Kind::kDirectory; }

  const Kind kind_;
  CompoundVirtualFile* const parent_;
  const std::int32_t entry_;
  std::int32_t first_page_ = compound::kEndOfChain;
  std::int64_t size_ = -1;  // negative: reload from the entry before use
  // The first page and length as the entry holds them, to see whether commit must rewrite it.
  std::int32_t stored_first_page_ = compound::kEndOfChain;
  std::int64_t stored_size_ = 0;
  int use_count_ = 0;
  std::list<std::unique_ptr<PageBuffer>> buffers_;  // newest first
  bool writing_out_ = false;
  int locate_depth_ = 0;
  // A known (page index, page) pair of the chain, to walk on from it.
  std::int64_t hint_index_ = -1;
  std::int32_t hint_page_ = compound::kEndOfChain;
};

enum class ProcessLock : std::uint8_t { kNone = 0, kRead = 1, kWrite = 2 };

class CompoundFileThread {
 public:
  explicit CompoundFileThread(CompoundFileImpl& impl);
  ~CompoundFileThread() { Stop(); }
  CompoundFileThread(const CompoundFileThread&) = delete;
  CompoundFileThread& operator=(const CompoundFileThread&) = delete;

  // Ends the thread and waits for it; answers the message of an exception that ended it.
  std::string Stop();

 private:
  void Run();

  CompoundFileImpl& impl_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool terminated_ = false;
  std::string failure_;
  std::thread thread_;
};

class CompoundFileImpl {
 public:
  CompoundFileImpl(std::string name, bool read_only, bool exclusive)
      : name_(std::move(name)), read_only_(read_only), exclusive_(exclusive) {}
  ~CompoundFileImpl();
  CompoundFileImpl(const CompoundFileImpl&) = delete;
  CompoundFileImpl& operator=(const CompoundFileImpl&) = delete;

  const std::string& name() const { return name_; }
  bool read_only() const { return read_only_; }
  bool exclusive() const { return exclusive_; }
  bool is_open() const { return os_handle_ != kNoHandle; }
  CriticalSection& mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }
  // Once a client asks for durable writes, the journal is on the device before any page
  // it protects is overwritten, and the container before the journal goes.
  void RequireDurableWrites() {
    CriticalSection::Guard guard(mutex_);
    durable_writes_ = true;
  }

  int AddClient();
  // Frees the slot; counts still held are given up with their mutex entries.
  void RemoveClient(int client) NO_THREAD_SAFETY_ANALYSIS;
  bool HasClients();
  void Open(int client);
  void Close();

  // A client's count and the mutex entry that goes with it (the analysis checks the
  // callers, not these bodies, which enter and leave on separate paths).
  bool BeginRead(int client) TRY_ACQUIRE(true, mutex_) NO_THREAD_SAFETY_ANALYSIS;
  bool BeginWrite(int client) TRY_ACQUIRE(true, mutex_) NO_THREAD_SAFETY_ANALYSIS;
  void EndRead(int client) RELEASE(mutex_) NO_THREAD_SAFETY_ANALYSIS;
  void EndWrite(int client) RELEASE(mutex_) NO_THREAD_SAFETY_ANALYSIS;
  void ReleaseIdleLocks();
  // Whether another process holds the queue byte, waiting for the lock this one holds.
  bool OtherProcessQueues();

  // Directory operations; the caller holds a suitable lock.
  CompoundVirtualFile* root() REQUIRES(mutex_) { return open_files_[1].get(); }
  // The directory a path's directories name (one use held for the caller), or null.
  CompoundVirtualFile* OpenDirectory(const std::vector<std::string>& directories) REQUIRES(mutex_);
  CompoundVirtualFile& OpenChild(CompoundVirtualFile& directory, std::int32_t entry,
                                 CompoundVirtualFile::Kind kind) REQUIRES(mutex_);
  void AddUse(CompoundVirtualFile& file) REQUIRES(mutex_) { ++file.use_count_; }
  void ReleaseUse(CompoundVirtualFile& file) REQUIRES(mutex_);
  // The open virtual file of an entry, or null.
  CompoundVirtualFile* FindOpen(const CompoundVirtualFile& directory, std::int32_t entry) const
      REQUIRES(mutex_);
  std::int32_t FindEntry(CompoundVirtualFile& directory, const std::string& name) REQUIRES(mutex_);
  std::int32_t FreeEntry(CompoundVirtualFile& directory) REQUIRES(mutex_);
  std::int32_t EntryCount(CompoundVirtualFile& directory) REQUIRES(mutex_);
  DirectoryEntry ReadEntry(CompoundVirtualFile& directory, std::int32_t index) REQUIRES(mutex_);
  void WriteEntry(CompoundVirtualFile& directory, std::int32_t index, const DirectoryEntry& entry)
      REQUIRES(mutex_);
  // Frees the pages of a closed entry and marks it deleted.
  void DeleteEntry(CompoundVirtualFile& directory, std::int32_t index) REQUIRES(mutex_);

  // Virtual file contents.
  std::int64_t Size(CompoundVirtualFile& file) REQUIRES(mutex_);
  std::int64_t Read(CompoundVirtualFile& file, void* buffer, std::size_t count,
                    std::int64_t position) REQUIRES(mutex_);
  std::int64_t Write(CompoundVirtualFile& file, const void* buffer, std::size_t count,
                     std::int64_t position) REQUIRES(mutex_);
  void SetLength(CompoundVirtualFile& file, std::int64_t length) REQUIRES(mutex_);
  void Commit(CompoundVirtualFile& file) REQUIRES(mutex_);
  // Commits every open virtual file while this process writes, then, with to_device,
  // fsyncs the operating-system file. False when the device refuses.
  bool Sync(bool to_device);

 private:
  friend class CompoundFileThread;

  [[noreturn]] void RaiseDamaged() const {
    compound_internal::RaiseInOut("Compound file " + name_ + " is damaged.");
  }

  // Lock transitions (see the lifecycle above) and the lock bytes underneath them.
  bool TakeProcessReadLock() REQUIRES(mutex_);
  bool TakeProcessWriteLock() REQUIRES(mutex_);
  void DowngradeProcessLock() REQUIRES(mutex_);
  void ReleaseProcessReadLock() REQUIRES(mutex_);
  // Waits up to kLockWait for the lock bytes of a read (one byte, kept in read_byte_) or a
  // write lock (all of them), queueing on the queue byte; false when the time ran out.
  bool WaitForLockBytes(bool write) REQUIRES(mutex_);
  // One try at the lock bytes; a read tries each byte from first to the last one.
  bool TryLockBytes(bool write, std::int64_t first) REQUIRES(mutex_);
  bool LockBytes(std::int64_t start, std::int64_t count) REQUIRES(mutex_);
  void UnlockBytes(std::int64_t start, std::int64_t count) REQUIRES(mutex_);
  bool AnyCount(int except_client, bool writes_only) const REQUIRES(mutex_);
  // At the end of an operation that left no count: gives the lock back at once when another
  // process queues for it (looked at once per kQueueCheckInterval).
  void YieldToQueue() REQUIRES(mutex_);
  void CheckChanged() REQUIRES(mutex_);

  // Header fields in the pinned page 0.
  std::uint8_t* Page0() REQUIRES(mutex_);
  std::int32_t Header(std::int64_t offset) REQUIRES(mutex_) { return LoadI32(Page0() + offset); }
  void SetHeader(std::int64_t offset, std::int32_t value) REQUIRES(mutex_);
  std::int32_t page_count() REQUIRES(mutex_) { return Header(compound::kHeaderPageCount); }
  void LoadPage0() REQUIRES(mutex_);

  // Chains and the free list.
  std::int32_t NextPage(std::int32_t page) REQUIRES(mutex_);
  void SetNextPage(std::int32_t page, std::int32_t next) REQUIRES(mutex_);
  std::int32_t PageForOffset(CompoundVirtualFile& file, std::int64_t offset) REQUIRES(mutex_);
  std::int32_t LastPage(CompoundVirtualFile& file, std::int64_t* pages) REQUIRES(mutex_);
  std::int32_t AllocatePage(CompoundVirtualFile& file) REQUIRES(mutex_);
  void FreeChain(std::int32_t page) REQUIRES(mutex_);
  void CutChain(CompoundVirtualFile& file, std::int32_t page) REQUIRES(mutex_);
  void DropFreeTail() REQUIRES(mutex_);

  // Page buffers.
  PageBuffer& GetBuffer(CompoundVirtualFile& file, std::int64_t offset, bool for_write)
      REQUIRES(mutex_);
  PageBuffer& TakeBuffer(CompoundVirtualFile& file) REQUIRES(mutex_);
  void FreeCleanBuffers(CompoundVirtualFile& file) REQUIRES(mutex_);
  void ReadPage(std::int32_t page, PageBuffer& buffer) REQUIRES(mutex_);
  // Reads count bytes of the container at position for page; raises "Cannot read page <n>
  // of <name>: <reason>" when fewer come back.
  void ReadContainer(std::int32_t page, std::uint8_t* data, std::int64_t count,
                     std::int64_t position) REQUIRES(mutex_);
  void WriteOut(CompoundVirtualFile& file) REQUIRES(mutex_);
  void EnsureLoaded(CompoundVirtualFile& file) REQUIRES(mutex_);
  void Discard(CompoundVirtualFile& file) REQUIRES(mutex_);

  void CheckInvariants() REQUIRES(mutex_);

  // The journal (see the top of this file).
  [[noreturn]] void RaiseNeedsRecovery() const;
  void BeginJournal() REQUIRES(mutex_);
  void JournalPage(std::int32_t page) REQUIRES(mutex_);
  // With durable writes, the journal's entries written so far reach the device.
  void SyncJournal() REQUIRES(mutex_);
  // Before every open file is committed: the old bytes of the pages the commit overwrites
  // go to the journal together, so that one sync of it covers them all instead of one per
  // file. Those are the dirty pages and the loaded pages of the root directory and the
  // table file, which the commit's entry and header updates write again.
  void JournalCommit() REQUIRES(mutex_);
  // Writes a whole page of the container once the journal holds its old bytes (on the
  // device, with durable writes).
  void WriteContainerPage(std::int32_t page, const std::uint8_t* data,
                          const CompoundVirtualFile& file) REQUIRES(mutex_);
  // Ends the journal; with durable writes the container is synced first unless the caller
  // just did. With durable writes or a synced container the end is synced too.
  void EndJournal(bool container_synced) REQUIRES(mutex_);
  // Clears the journal's header; the file stays, cut when it grew beyond kJournalKeptSize.
  void ClearJournal() REQUIRES(mutex_);
  // Opens the journal file (made when missing with create, which raises when it cannot);
  // false when it is missing.
  bool OpenJournalFile(bool create) REQUIRES(mutex_);
  void WriteJournal(const std::uint8_t* data, std::int64_t count, std::int64_t position)
      REQUIRES(mutex_);
  void SyncJournalFile() REQUIRES(mutex_);
  // Whether a journal with a whole header lies beside the container.
  bool JournalIsHot() REQUIRES(mutex_);
  // With the lock between processes just taken: recovers from a journal left behind,
  // taking the write lock for it. False when the write lock cannot be had.
  bool RecoverLeftJournal() REQUIRES(mutex_);
  void ReplayJournal() REQUIRES(mutex_);
  // Every buffer is dropped and page 0 read again.
  void Reload() REQUIRES(mutex_);

  struct ClientSlot {
    std::int16_t reads = -1;
    std::int16_t writes = -1;
    bool free() const { return reads < 0; }
  };

  const std::string name_;
  const bool read_only_;
  const bool exclusive_;
  bool durable_writes_ GUARDED_BY(mutex_) = false;
  OSFileSystem os_;
  FileHandle os_handle_ = kNoHandle;
  std::int64_t read_byte_ GUARDED_BY(mutex_) = compound::kLockBytesStart;
  std::chrono::steady_clock::time_point next_queue_check_ GUARDED_BY(mutex_);
  ProcessLock lock_ GUARDED_BY(mutex_) = ProcessLock::kNone;
  std::vector<std::unique_ptr<CompoundVirtualFile>> open_files_ GUARDED_BY(mutex_);
  std::vector<ClientSlot> clients_ GUARDED_BY(mutex_);
  CriticalSection mutex_;
  std::unique_ptr<CompoundFileThread> thread_;
  std::string journal_path_;
  // Open from the first journal this process writes or looks at until the container closes.
  platform::File journal_file_ GUARDED_BY(mutex_);
  bool journal_active_ GUARDED_BY(mutex_) = false;
  bool journal_name_synced_ GUARDED_BY(mutex_) = false;
  // Pages or the length of the container changed since its last sync to the device.
  bool unsynced_ GUARDED_BY(mutex_) = false;
  std::uint32_t journal_salt_ GUARDED_BY(mutex_) = 0;
  std::int64_t journal_size_ GUARDED_BY(mutex_) = 0;
  std::int64_t journal_synced_size_ GUARDED_BY(mutex_) =
      0;  // the journal's bytes known to be on the device
  std::int64_t journal_base_size_ GUARDED_BY(mutex_) =
      0;                                            // the container's length when the journal began
  std::vector<bool> journaled_ GUARDED_BY(mutex_);  // by page number
};

}  // namespace db::storage
