// The shared machinery of an open compound file (CompoundFileImpl), its virtual files and
// page buffers, and the background thread that gives the lock between processes back.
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
//   kWrite -> kRead   DowngradeProcessLock: no write count left, some read count left
//   kWrite -> kNone   DowngradeProcessLock: no count left
//   kRead  -> kNone   ReleaseProcessReadLock: no count left
// Only the background thread (ReleaseIdleLocks), closing a virtual file's last handle and
// closing the compound file move a lock down.
#include "db/storage/compound_file.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "db/storage/compound_file_format.h"
#include "platform/date_time.h"
#include "platform/file.h"
#include "platform/random.h"

namespace db::storage {

using namespace compound;

namespace {

constexpr int kReadLockPasses = 100;
constexpr int kWriteLockRetries = 100;
constexpr auto kReleaseInterval = std::chrono::milliseconds(50);
// Clean buffers of one file beyond this many are reused instead of allocating more.
constexpr std::size_t kBufferLimit = 64;
constexpr std::int64_t kPage = kCompoundPageSize;

// Buffer state bits.
constexpr std::uint8_t kBufferFree = 1;
constexpr std::uint8_t kBufferNew = 2;
constexpr std::uint8_t kBufferDirty = 4;
constexpr std::uint8_t kBufferPinned = 8;

std::int32_t Get32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
void Put32(std::uint8_t* p, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
double GetDouble(const std::uint8_t* p) {
  const std::uint64_t bits = Get64(p);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
void PutDouble(std::uint8_t* p, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  Put64(p, bits);
}

[[noreturn]] void RaiseInOut(const std::string& message) { ThrowEngineError(kErrText, message); }

void PauseBeforeRetry() {
  std::this_thread::sleep_for(std::chrono::milliseconds(10 + platform::Random32() % 10));
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A path inside the compound file split into its directories and its last name.
struct SplitPath {
  std::vector<std::string> directories;
  std::string name;  // empty for the root
};

SplitPath Split(const std::string& path) {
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

double Now() { return platform::Now().days; }

}  // namespace

struct PageBuffer {
  std::int32_t page = kEndOfChain;
  std::int64_t offset = 0;
  std::uint8_t state = kBufferFree;
  std::unique_ptr<std::uint8_t[]> data = std::make_unique<std::uint8_t[]>(kPage);
};

// One directory entry as it is stored.
struct DirectoryEntry {
  std::string name;
  std::uint8_t attributes = 0;
  std::int64_t size = 0;
  double created = 0;
  double modified = 0;
  std::int32_t first_page = kEndOfChain;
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
  std::int32_t first_page_ = kEndOfChain;
  std::int64_t size_ = -1;  // negative: reload from the entry before use
  // The first page and length as the entry holds them, to see whether commit must rewrite it.
  std::int32_t stored_first_page_ = kEndOfChain;
  std::int64_t stored_size_ = 0;
  int use_count_ = 0;
  std::list<std::unique_ptr<PageBuffer>> buffers_;  // newest first
  bool writing_out_ = false;
  int locate_depth_ = 0;
  // A known (page index, page) pair of the chain, to walk on from it.
  std::int64_t hint_index_ = -1;
  std::int32_t hint_page_ = kEndOfChain;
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
  CriticalSection& mutex() { return mutex_; }

  int AddClient();
  // Frees the slot; counts still held are given up with their mutex entries.
  void RemoveClient(int client);
  bool HasClients() const;
  void Open(int client);
  void Close();

  bool BeginRead(int client);
  bool BeginWrite(int client);
  void EndRead(int client);
  void EndWrite(int client);
  void ReleaseIdleLocks();

  // Directory operations; the caller holds a suitable lock.
  CompoundVirtualFile* root() { return open_files_[1].get(); }
  // The directory a path's directories name (one use held for the caller), or null.
  CompoundVirtualFile* OpenDirectory(const std::vector<std::string>& directories);
  CompoundVirtualFile& OpenChild(CompoundVirtualFile& directory, std::int32_t entry,
                                 CompoundVirtualFile::Kind kind);
  void AddUse(CompoundVirtualFile& file) { ++file.use_count_; }
  void ReleaseUse(CompoundVirtualFile& file);
  // The open virtual file of an entry, or null.
  CompoundVirtualFile* FindOpen(const CompoundVirtualFile& directory, std::int32_t entry) const;
  std::int32_t FindEntry(CompoundVirtualFile& directory, const std::string& name);
  std::int32_t FreeEntry(CompoundVirtualFile& directory);
  std::int32_t EntryCount(CompoundVirtualFile& directory);
  DirectoryEntry ReadEntry(CompoundVirtualFile& directory, std::int32_t index);
  void WriteEntry(CompoundVirtualFile& directory, std::int32_t index, const DirectoryEntry& entry);
  // Frees the pages of a closed entry and marks it deleted.
  void DeleteEntry(CompoundVirtualFile& directory, std::int32_t index);

  // Virtual file contents.
  std::int64_t Size(CompoundVirtualFile& file);
  std::int64_t Read(CompoundVirtualFile& file, void* buffer, std::size_t count,
                    std::int64_t position);
  std::int64_t Write(CompoundVirtualFile& file, const void* buffer, std::size_t count,
                     std::int64_t position);
  void SetLength(CompoundVirtualFile& file, std::int64_t length);
  void Commit(CompoundVirtualFile& file);

 private:
  friend class CompoundFileThread;

  [[noreturn]] void RaiseDamaged() const { RaiseInOut("Compound file " + name_ + " is damaged."); }

  // Lock transitions (see the lifecycle above) and the lock bytes underneath them.
  bool TakeProcessReadLock();
  bool TakeProcessWriteLock();
  void DowngradeProcessLock();
  void ReleaseProcessReadLock();
  bool LockBytes(std::int64_t start, std::int64_t count);
  void UnlockBytes(std::int64_t start, std::int64_t count);
  bool AnyCount(int except_client, bool writes_only) const;
  void CheckChanged();

  // Header fields in the pinned page 0.
  std::uint8_t* Page0();
  std::int32_t Header(std::int64_t offset) { return Get32(Page0() + offset); }
  void SetHeader(std::int64_t offset, std::int32_t value);
  std::int32_t page_count() { return Header(kHeaderPageCount); }
  void LoadPage0();

  // Chains and the free list.
  std::int32_t NextPage(std::int32_t page);
  void SetNextPage(std::int32_t page, std::int32_t next);
  std::int32_t PageForOffset(CompoundVirtualFile& file, std::int64_t offset);
  std::int32_t LastPage(CompoundVirtualFile& file, std::int64_t* pages);
  std::int32_t AllocatePage(CompoundVirtualFile& file);
  void FreeChain(std::int32_t page);
  void CutChain(CompoundVirtualFile& file, std::int32_t page);
  void DropFreeTail();

  // Page buffers.
  PageBuffer& GetBuffer(CompoundVirtualFile& file, std::int64_t offset, bool for_write);
  PageBuffer& TakeBuffer(CompoundVirtualFile& file);
  void FreeCleanBuffers(CompoundVirtualFile& file);
  void ReadPage(std::int32_t page, PageBuffer& buffer);
  void WriteOut(CompoundVirtualFile& file);
  void EnsureLoaded(CompoundVirtualFile& file);
  void Discard(CompoundVirtualFile& file);

  void CheckInvariants();

  struct ClientSlot {
    std::int16_t reads = -1;
    std::int16_t writes = -1;
    bool free() const { return reads < 0; }
  };

  const std::string name_;
  const bool read_only_;
  const bool exclusive_;
  OSFileSystem os_;
  FileHandle os_handle_ = kNoHandle;
  std::int64_t read_byte_ = kLockBytesStart;
  ProcessLock lock_ = ProcessLock::kNone;
  std::vector<std::unique_ptr<CompoundVirtualFile>> open_files_;
  std::vector<ClientSlot> clients_;
  CriticalSection mutex_;
  std::unique_ptr<CompoundFileThread> thread_;
};

// ---------------------------------------------------------------------------------------
// Background thread

CompoundFileThread::CompoundFileThread(CompoundFileImpl& impl) : impl_(impl) {
  thread_ = std::thread([this] { Run(); });
}

std::string CompoundFileThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  return failure_;
}

void CompoundFileThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, kReleaseInterval, [this] { return terminated_; })) {
    lock.unlock();
    if (impl_.mutex_.TryEnter()) {
      try {
        impl_.ReleaseIdleLocks();
      } catch (const EngineError& error) {
        failure_ = error.description();
      } catch (const std::exception& error) {
        failure_ = error.what();
      }
      impl_.mutex_.Leave();
    }
    lock.lock();
    if (!failure_.empty()) return;
  }
}

// ---------------------------------------------------------------------------------------
// Opening and closing

CompoundFileImpl::~CompoundFileImpl() {
  // Clients close the file before the last reference goes; an owner that failed to (an
  // exception between Open and Close) must not leave the handle and thread behind.
  if (is_open()) {
    try {
      Close();
    } catch (const std::exception&) {
    }
  }
}

int CompoundFileImpl::AddClient() {
  CriticalSection::Guard guard(mutex_);
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i].free()) {
      clients_[i] = {0, 0};
      return static_cast<int>(i);
    }
  }
  const std::size_t first = clients_.size();
  clients_.resize(first + 10);
  clients_[first] = {0, 0};
  return static_cast<int>(first);
}

void CompoundFileImpl::RemoveClient(int client) {
  CriticalSection::Guard guard(mutex_);
  ClientSlot& slot = clients_[static_cast<std::size_t>(client)];
  for (int i = 0; i < slot.reads + slot.writes; ++i) mutex_.Leave();
  slot = {};
}

bool CompoundFileImpl::HasClients() const {
  return std::any_of(clients_.begin(), clients_.end(),
                     [](const ClientSlot& s) { return !s.free(); });
}

void CompoundFileImpl::Open(int client) {
  const std::uint8_t mode =
      (read_only_ ? kOpenRead : kOpenReadWrite) | (exclusive_ ? kShareExclusive : kShareDenyNone);
  os_handle_ = os_.OpenFile(name_, mode);
  if (os_handle_ < 1) {
    os_handle_ = kNoHandle;
    RaiseInOut("Cannot open file " + name_ + ".");
  }
  CriticalSection::Guard guard(mutex_);
  try {
    if (!TakeProcessReadLock()) RaiseInOut("Cannot lock file " + name_ + ".");
    clients_[static_cast<std::size_t>(client)].reads = 1;
    std::uint8_t header[kHeaderReadSize];
    if (os_.ReadAt(os_handle_, header, sizeof header, 0) != kHeaderReadSize ||
        static_cast<std::uint32_t>(Get32(header + kHeaderMagic)) != kCompoundMagic) {
      RaiseInOut("File " + name_ + " is not a valid compound file.");
    }
    const std::int32_t version = Get32(header + kHeaderVersion);
    if (version > kCompoundVersion) {
      RaiseInOut("Do not support compound file version " + std::to_string(version) + " (" + name_ +
                 ").");
    }
    open_files_.push_back(
        std::make_unique<CompoundVirtualFile>(CompoundVirtualFile::Kind::kTable, nullptr, -1));
    open_files_.push_back(
        std::make_unique<CompoundVirtualFile>(CompoundVirtualFile::Kind::kRoot, nullptr, -1));
    open_files_[0]->first_page_ = kTableFilePage;
    open_files_[1]->first_page_ = kRootDirectoryPage;
    LoadPage0();
    ReleaseProcessReadLock();
    clients_[static_cast<std::size_t>(client)].reads = 0;
    thread_ = std::make_unique<CompoundFileThread>(*this);
  } catch (...) {
    open_files_.clear();
    lock_ = ProcessLock::kNone;
    clients_[static_cast<std::size_t>(client)].reads = 0;
    os_.CloseFile(os_handle_);
    os_handle_ = kNoHandle;
    throw;
  }
  CheckInvariants();
}

void CompoundFileImpl::Close() {
  std::string failure;
  if (thread_ != nullptr) failure = thread_->Stop();
  thread_.reset();
  bool active_lock = false;
  {
    CriticalSection::Guard guard(mutex_);
    try {
      if (failure.empty()) ReleaseIdleLocks();
    } catch (...) {
      open_files_.clear();
      os_.CloseFile(os_handle_);
      os_handle_ = kNoHandle;
      throw;
    }
    active_lock = lock_ != ProcessLock::kNone;
    open_files_.clear();
    os_.CloseFile(os_handle_);
    os_handle_ = kNoHandle;
    lock_ = ProcessLock::kNone;
  }
  if (!failure.empty()) throw CompoundFileError(failure);
  if (active_lock) RaiseInOut("Closing compound file with active lock.");
}

// Reads page 0 (without the lock bytes) into a pinned buffer of the table file and takes
// the table file's and the root's lengths from the header.
void CompoundFileImpl::LoadPage0() {
  CompoundVirtualFile& table = *open_files_[0];
  PageBuffer& buffer = TakeBuffer(table);
  ReadPage(kTableFilePage, buffer);
  buffer.offset = 0;
  buffer.page = kTableFilePage;
  buffer.state = kBufferPinned;
  const std::uint8_t* p = buffer.data.get();
  std::uint64_t os_size = 0;
  const std::int64_t size = os_.GetFileSize(os_handle_);
  os_size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  const std::int32_t pages = Get32(p + kHeaderPageCount);
  const std::int32_t free_head = Get32(p + kHeaderFreeList);
  if (static_cast<std::uint32_t>(Get32(p + kHeaderMagic)) != kCompoundMagic || pages < 2 ||
      static_cast<std::uint64_t>(pages) > os_size / kPage || Get32(p + kHeaderRootSize) < 0 ||
      free_head >= pages) {
    RaiseDamaged();
  }
  table.size_ = kAllocationTable + 4 * std::int64_t{pages};
  open_files_[1]->size_ = Get32(p + kHeaderRootSize);
}

// ---------------------------------------------------------------------------------------
// Locks

bool CompoundFileImpl::LockBytes(std::int64_t start, std::int64_t count) {
  return os_.LockRegion(os_handle_, true, {start, start + count}) == 1;
}

void CompoundFileImpl::UnlockBytes(std::int64_t start, std::int64_t count) {
  os_.UnlockRegion(os_handle_, true, {start, start + count});
}

bool CompoundFileImpl::TakeProcessReadLock() {
  assert(lock_ == ProcessLock::kNone);
  if (!exclusive_) {
    std::int64_t byte = read_byte_;
    for (int pass = 0;; ++pass) {
      for (; byte < kLockBytesStart + kLockByteCount; ++byte) {
        if (LockBytes(byte, 1)) break;
      }
      if (byte < kLockBytesStart + kLockByteCount) break;
      if (pass + 1 >= kReadLockPasses) return false;
      PauseBeforeRetry();
      byte = kLockBytesStart;
    }
    read_byte_ = byte;
  }
  lock_ = ProcessLock::kRead;
  return true;
}

void CompoundFileImpl::ReleaseProcessReadLock() {
  assert(lock_ == ProcessLock::kRead);
  if (!exclusive_) UnlockBytes(read_byte_, 1);
  lock_ = ProcessLock::kNone;
}

bool CompoundFileImpl::TakeProcessWriteLock() {
  assert(lock_ != ProcessLock::kWrite);
  if (lock_ == ProcessLock::kRead) ReleaseProcessReadLock();
  if (!exclusive_) {
    for (int attempt = 0; !LockBytes(kLockBytesStart, kLockByteCount); ++attempt) {
      if (attempt >= kWriteLockRetries) return false;
      PauseBeforeRetry();
    }
  }
  lock_ = ProcessLock::kWrite;
  return true;
}

void CompoundFileImpl::DowngradeProcessLock() {
  assert(lock_ == ProcessLock::kWrite);
  if (!exclusive_) UnlockBytes(kLockBytesStart, kLockByteCount);
  lock_ = ProcessLock::kNone;
  if (AnyCount(-1, false) && !TakeProcessReadLock()) {
    throw CompoundFileError("Could not downgrade compound file locking");
  }
}

bool CompoundFileImpl::AnyCount(int except_client, bool writes_only) const {
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (static_cast<int>(i) == except_client || clients_[i].free()) continue;
    if (clients_[i].writes > 0 || (!writes_only && clients_[i].reads > 0)) return true;
  }
  return false;
}

bool CompoundFileImpl::BeginRead(int client) {
  mutex_.Enter();
  try {
    ClientSlot& slot = clients_[static_cast<std::size_t>(client)];
    if (slot.reads > 0 || slot.writes > 0) {
      ++slot.reads;
      return true;
    }
    if (!AnyCount(client, true)) {
      if (lock_ != ProcessLock::kNone) {
        ++slot.reads;
        return true;
      }
      if (TakeProcessReadLock()) {
        CheckChanged();
        ++slot.reads;
        CheckInvariants();
        return true;
      }
    }
  } catch (...) {
    mutex_.Leave();
    throw;
  }
  mutex_.Leave();
  return false;
}

bool CompoundFileImpl::BeginWrite(int client) {
  mutex_.Enter();
  try {
    ClientSlot& slot = clients_[static_cast<std::size_t>(client)];
    if (slot.writes > 0) {
      ++slot.writes;
      return true;
    }
    if (!AnyCount(client, false)) {
      if (lock_ == ProcessLock::kWrite) {
        ++slot.writes;
        return true;
      }
      if (TakeProcessWriteLock()) {
        CheckChanged();
        SetHeader(kHeaderChangeCounter,
                  static_cast<std::int32_t>(
                      static_cast<std::uint32_t>(Header(kHeaderChangeCounter)) + 1u));
        ++slot.writes;
        CheckInvariants();
        return true;
      }
      // The read byte was given up for the upgrade; a reading client gets it back.
      if (slot.reads > 0 && !TakeProcessReadLock()) {
        throw CompoundFileError("Could not downgrade compound file locking");
      }
    }
  } catch (...) {
    mutex_.Leave();
    throw;
  }
  mutex_.Leave();
  return false;
}

void CompoundFileImpl::EndRead(int client) {
  ClientSlot& slot = clients_[static_cast<std::size_t>(client)];
  if (slot.reads <= 0) throw CompoundFileError("EndRead without BeginRead called.");
  --slot.reads;
  mutex_.Leave();
}

void CompoundFileImpl::EndWrite(int client) {
  ClientSlot& slot = clients_[static_cast<std::size_t>(client)];
  if (slot.writes <= 0) throw CompoundFileError("EndWrite without BeginWrite called.");
  --slot.writes;
  mutex_.Leave();
}

void CompoundFileImpl::ReleaseIdleLocks() {
  CriticalSection::Guard guard(mutex_);
  if (!is_open()) return;
  if (lock_ == ProcessLock::kWrite && !AnyCount(-1, true)) {
    CheckInvariants();
    for (auto it = open_files_.rbegin(); it != open_files_.rend(); ++it) Commit(**it);
    CheckChanged();
    DowngradeProcessLock();
    CheckInvariants();
  } else if (lock_ == ProcessLock::kRead && !AnyCount(-1, false)) {
    ReleaseProcessReadLock();
  }
}

void CompoundFileImpl::CheckChanged() {
  std::uint8_t counter[4];
  if (os_.ReadAt(os_handle_, counter, sizeof counter, kHeaderChangeCounter) != 4) RaiseDamaged();
  if (Get32(counter) == Header(kHeaderChangeCounter)) return;
  for (auto& file : open_files_) {
    for (auto& buffer : file->buffers_) buffer->state = kBufferFree;
    file->hint_index_ = -1;
    if (file->parent_ != nullptr) file->size_ = -1;
  }
  LoadPage0();
}

// ---------------------------------------------------------------------------------------
// Header, chains and free list

std::uint8_t* CompoundFileImpl::Page0() {
  for (auto& buffer : open_files_[0]->buffers_) {
    if ((buffer->state & kBufferPinned) != 0) return buffer->data.get();
  }
  RaiseDamaged();
}

void CompoundFileImpl::SetHeader(std::int64_t offset, std::int32_t value) {
  for (auto& buffer : open_files_[0]->buffers_) {
    if ((buffer->state & kBufferPinned) != 0) {
      Put32(buffer->data.get() + offset, value);
      buffer->state |= kBufferDirty;
      return;
    }
  }
  RaiseDamaged();
}

std::int32_t CompoundFileImpl::NextPage(std::int32_t page) {
  std::uint8_t bytes[4];
  if (page < 0 || page >= page_count() ||
      Read(*open_files_[0], bytes, 4, kAllocationTable + 4 * std::int64_t{page}) != 4) {
    RaiseDamaged();
  }
  const std::int32_t next = Get32(bytes);
  if (next != kEndOfChain && (next < 0 || next >= page_count())) RaiseDamaged();
  return next;
}

void CompoundFileImpl::SetNextPage(std::int32_t page, std::int32_t next) {
  CompoundVirtualFile& table = *open_files_[0];
  std::uint8_t bytes[4];
  Put32(bytes, next);
  if (Write(table, bytes, 4, kAllocationTable + 4 * std::int64_t{page}) != 4) RaiseDamaged();
  if ((Size(table) + 4) % kPage == 0 && !table.writing_out_) WriteOut(table);
}

std::int32_t CompoundFileImpl::PageForOffset(CompoundVirtualFile& file, std::int64_t offset) {
  EnsureLoaded(file);
  const std::int64_t index = offset / kPage;
  if (file.first_page_ < 0) return kEndOfChain;
  if (index >= page_count()) RaiseDamaged();
  // Walking the table file's own chain reads the table file; a damaged chain could send
  // that lookup round in circles.
  struct Depth {
    explicit Depth(CompoundVirtualFile& f) : f_(f) { ++f_.locate_depth_; }
    ~Depth() { --f_.locate_depth_; }
    CompoundVirtualFile& f_;
  } depth(file);
  if (file.locate_depth_ > Size(*open_files_[0]) / kPage + 2) RaiseDamaged();
  std::int64_t at = 0;
  std::int32_t page = file.first_page_;
  if (file.hint_index_ >= 0 && file.hint_index_ <= index) {
    at = file.hint_index_;
    page = file.hint_page_;
  }
  while (at < index) {
    page = NextPage(page);
    if (page == kEndOfChain) return kEndOfChain;
    ++at;
  }
  file.hint_index_ = at;
  file.hint_page_ = page;
  return page;
}

std::int32_t CompoundFileImpl::LastPage(CompoundVirtualFile& file, std::int64_t* pages) {
  EnsureLoaded(file);
  *pages = 0;
  if (file.first_page_ < 0) return kEndOfChain;
  std::int64_t at = 0;
  std::int32_t page = file.first_page_;
  if (file.hint_index_ >= 0) {
    at = file.hint_index_;
    page = file.hint_page_;
  }
  for (std::int32_t next = NextPage(page); next != kEndOfChain; next = NextPage(page)) {
    page = next;
    if (++at > page_count()) RaiseDamaged();
  }
  file.hint_index_ = at;
  file.hint_page_ = page;
  *pages = at + 1;
  return page;
}

std::int32_t CompoundFileImpl::AllocatePage(CompoundVirtualFile& file) {
  std::int64_t pages = 0;
  const std::int32_t last = LastPage(file, &pages);
  std::int32_t page = Header(kHeaderFreeList);
  if (page >= 0) {
    SetHeader(kHeaderFreeList, NextPage(page));
  } else {
    page = page_count();
    if (page == INT32_MAX) RaiseInOut("Compound file " + name_ + " is full.");
    SetHeader(kHeaderPageCount, page + 1);
  }
  SetNextPage(page, kEndOfChain);
  if (last >= 0) {
    SetNextPage(last, page);
  } else {
    file.first_page_ = page;
  }
  file.hint_index_ = pages;
  file.hint_page_ = page;
  return page;
}

void CompoundFileImpl::FreeChain(std::int32_t page) {
  std::int32_t last = page;
  std::int64_t steps = 0;
  for (std::int32_t next = NextPage(last); next != kEndOfChain; next = NextPage(last)) {
    last = next;
    if (++steps > page_count()) RaiseDamaged();
  }
  SetNextPage(last, Header(kHeaderFreeList) >= 0 ? Header(kHeaderFreeList) : kEndOfChain);
  SetHeader(kHeaderFreeList, page);
}

void CompoundFileImpl::CutChain(CompoundVirtualFile& file, std::int32_t page) {
  EnsureLoaded(file);
  if (page != file.first_page_) {
    std::int32_t before = file.first_page_;
    std::int64_t steps = 0;
    while (true) {
      const std::int32_t next = before < 0 ? kEndOfChain : NextPage(before);
      if (next == kEndOfChain) RaiseInOut("Page is not part of file.");
      if (next == page) break;
      before = next;
      if (++steps > page_count()) RaiseDamaged();
    }
    SetNextPage(before, kEndOfChain);
  } else {
    file.first_page_ = kEndOfChain;
  }
  file.hint_index_ = -1;
  FreeChain(page);
  DropFreeTail();
  CheckInvariants();
}

// Takes the free pages at the end of the file off the free list and shrinks the file.
void CompoundFileImpl::DropFreeTail() {
  std::vector<std::int32_t> free_pages;
  std::vector<bool> is_free(static_cast<std::size_t>(page_count()), false);
  for (std::int32_t page = Header(kHeaderFreeList); page >= 0; page = NextPage(page)) {
    if (is_free[static_cast<std::size_t>(page)]) RaiseDamaged();
    is_free[static_cast<std::size_t>(page)] = true;
    free_pages.push_back(page);
  }
  std::int32_t count = page_count();
  while (count > 2 && is_free[static_cast<std::size_t>(count - 1)]) --count;
  if (count < page_count()) {
    std::int32_t previous = kEndOfChain;
    for (std::int32_t page : free_pages) {
      if (page >= count) {
        SetNextPage(page, kDetachedPage);
        continue;
      }
      if (previous < 0) {
        SetHeader(kHeaderFreeList, page);
      } else {
        SetNextPage(previous, page);
      }
      previous = page;
    }
    if (previous < 0) {
      SetHeader(kHeaderFreeList, kEndOfChain);
    } else {
      SetNextPage(previous, kEndOfChain);
    }
    SetHeader(kHeaderPageCount, count);
    open_files_[0]->size_ = kAllocationTable + 4 * std::int64_t{count};
  }
  os_.SetFileSize(os_handle_, std::int64_t{page_count()} * kPage);
  Commit(*open_files_[0]);
}

// ---------------------------------------------------------------------------------------
// Page buffers

PageBuffer& CompoundFileImpl::TakeBuffer(CompoundVirtualFile& file) {
  auto& list = file.buffers_;
  auto it = std::find_if(list.begin(), list.end(),
                         [](const auto& b) { return (b->state & kBufferFree) != 0; });
  if (it == list.end() && list.size() >= kBufferLimit) {
    // Reuse the oldest clean buffer rather than caching the whole file.
    for (auto r = list.rbegin(); r != list.rend(); ++r) {
      if (((*r)->state & (kBufferNew | kBufferDirty | kBufferPinned)) == 0) {
        it = std::prev(r.base());
        break;
      }
    }
  }
  if (it == list.end()) {
    list.push_front(std::make_unique<PageBuffer>());
  } else {
    list.splice(list.begin(), list, it);
  }
  PageBuffer& buffer = *list.front();
  buffer.state = 0;
  buffer.page = kEndOfChain;
  return buffer;
}

void CompoundFileImpl::FreeCleanBuffers(CompoundVirtualFile& file) {
  for (auto& buffer : file.buffers_) {
    if ((buffer->state & (kBufferNew | kBufferDirty | kBufferPinned)) == 0) {
      buffer->state = kBufferFree;
    }
  }
}

void CompoundFileImpl::ReadPage(std::int32_t page, PageBuffer& buffer) {
  std::uint8_t* data = buffer.data.get();
  std::memset(data, 0, kPage);
  const std::int64_t base = std::int64_t{page} * kPage;
  if (page == kTableFilePage) {
    os_.ReadAt(os_handle_, data, kSkippedStart, base);
    os_.ReadAt(os_handle_, data + kSkippedEnd, kPage - kSkippedEnd, base + kSkippedEnd);
  } else {
    os_.ReadAt(os_handle_, data, kPage, base);
  }
  buffer.page = page;
}

PageBuffer& CompoundFileImpl::GetBuffer(CompoundVirtualFile& file, std::int64_t offset,
                                        bool for_write) {
  const std::int64_t size = Size(file);
  const std::int64_t start = offset / kPage * kPage;
  if (offset == size && size % kPage == 0) {
    if (!for_write) RaiseInOut("Invalid file position.");
    // A chain may hold a page past the length (the table file keeps its pages when the file
    // shrinks); such a page is used again rather than appending another.
    if (PageForOffset(file, offset) == kEndOfChain) {
      WriteOut(file);
      FreeCleanBuffers(file);
      PageBuffer& buffer = TakeBuffer(file);
      std::memset(buffer.data.get(), 0, kPage);
      buffer.offset = offset;
      buffer.state = kBufferNew;
      return buffer;
    }
  }
  for (auto it = file.buffers_.begin(); it != file.buffers_.end(); ++it) {
    if (((*it)->state & kBufferFree) == 0 && (*it)->offset == start) {
      file.buffers_.splice(file.buffers_.begin(), file.buffers_, it);
      return *file.buffers_.front();
    }
  }
  const std::int32_t page = PageForOffset(file, start);
  if (page == kEndOfChain) RaiseDamaged();
  PageBuffer& buffer = TakeBuffer(file);
  ReadPage(page, buffer);
  buffer.offset = start;
  return buffer;
}

void CompoundFileImpl::WriteOut(CompoundVirtualFile& file) {
  if (file.writing_out_) return;
  struct Flag {
    explicit Flag(bool& f) : f_(f) { f_ = true; }
    ~Flag() { f_ = false; }
    bool& f_;
  } flag(file.writing_out_);
  std::vector<PageBuffer*> pending;
  for (auto it = file.buffers_.rbegin(); it != file.buffers_.rend(); ++it) {
    if (((*it)->state & (kBufferNew | kBufferDirty)) != 0) pending.push_back(it->get());
  }
  for (PageBuffer* buffer : pending) {
    if ((buffer->state & kBufferFree) != 0 || (buffer->state & (kBufferNew | kBufferDirty)) == 0) {
      continue;
    }
    if ((buffer->state & kBufferNew) != 0) {
      buffer->page = AllocatePage(file);
      buffer->state = static_cast<std::uint8_t>((buffer->state & ~kBufferNew) | kBufferDirty);
    }
    const std::int64_t written =
        os_.WriteAt(os_handle_, buffer->data.get(), kPage, std::int64_t{buffer->page} * kPage);
    if (written != kPage) {
      throw CompoundFileError("Fatal compound file error: Cannot commit page " +
                              std::to_string(buffer->page) + " for file starting at page " +
                              std::to_string(file.first_page_) + ": " +
                              FileErrorText(os_.GetLastError()));
    }
    buffer->state = static_cast<std::uint8_t>(buffer->state & ~kBufferDirty);
  }
}

void CompoundFileImpl::EnsureLoaded(CompoundVirtualFile& file) {
  if (file.size_ >= 0) return;
  const DirectoryEntry entry = ReadEntry(*file.parent_, file.entry_);
  if (entry.name.empty()) {
    file.size_ = 0;
    file.first_page_ = kEndOfChain;
  } else {
    if (entry.size < 0 || (entry.first_page != kEndOfChain &&
                           (entry.first_page < 0 || entry.first_page >= page_count()))) {
      RaiseDamaged();
    }
    file.size_ = entry.size;
    file.first_page_ = entry.first_page;
  }
  file.stored_size_ = file.size_;
  file.stored_first_page_ = file.first_page_;
  file.hint_index_ = -1;
}

std::int64_t CompoundFileImpl::Size(CompoundVirtualFile& file) {
  EnsureLoaded(file);
  return file.size_;
}

std::int64_t CompoundFileImpl::Read(CompoundVirtualFile& file, void* buffer, std::size_t count,
                                    std::int64_t position) {
  const std::int64_t size = Size(file);
  if (position < 0 || position > size) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < static_cast<std::int64_t>(count)) {
    PageBuffer& page = GetBuffer(file, position, false);
    const std::int64_t n = std::min(
        {static_cast<std::int64_t>(count) - done, size - position, page.offset + kPage - position});
    if (n <= 0) break;
    std::memcpy(out + done, page.data.get() + (position - page.offset),
                static_cast<std::size_t>(n));
    done += n;
    position += n;
  }
  return done;
}

std::int64_t CompoundFileImpl::Write(CompoundVirtualFile& file, const void* buffer,
                                     std::size_t count, std::int64_t position) {
  if (position < 0 || position > Size(file)) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < static_cast<std::int64_t>(count)) {
    PageBuffer& page = GetBuffer(file, position, true);
    const std::int64_t n =
        std::min(static_cast<std::int64_t>(count) - done, page.offset + kPage - position);
    std::memcpy(page.data.get() + (position - page.offset), in + done, static_cast<std::size_t>(n));
    page.state |= kBufferDirty;
    done += n;
    position += n;
    if (position > file.size_) file.size_ = position;
  }
  return done;
}

void CompoundFileImpl::SetLength(CompoundVirtualFile& file, std::int64_t length) {
  // Pages for new buffers first, so the chain alone tells how many pages the file has.
  WriteOut(file);
  const std::int64_t wanted = (length + kPage - 1) / kPage;
  for (auto& buffer : file.buffers_) {
    if ((buffer->state & kBufferFree) == 0 && buffer->offset >= wanted * kPage) {
      buffer->state = kBufferFree;
    }
  }
  std::int64_t pages = 0;
  LastPage(file, &pages);
  if (pages > wanted) {
    const std::int32_t cut = PageForOffset(file, wanted * kPage);
    if (cut == kEndOfChain) RaiseInOut("Page is not part of file.");
    CutChain(file, cut);
    pages = wanted;
  }
  if (pages < wanted) {
    const auto zeros = std::make_unique<std::uint8_t[]>(kPage);
    for (; pages < wanted; ++pages) {
      const std::int32_t page = AllocatePage(file);
      if (os_.WriteAt(os_handle_, zeros.get(), kPage, std::int64_t{page} * kPage) != kPage) {
        throw CompoundFileError("Fatal compound file error: Cannot commit page " +
                                std::to_string(page) + " for file starting at page " +
                                std::to_string(file.first_page_) + ": " +
                                FileErrorText(os_.GetLastError()));
      }
    }
  }
  file.size_ = length;
  if (length == 0) file.first_page_ = kEndOfChain;
  if (file.parent_ != nullptr) {
    DirectoryEntry entry = ReadEntry(*file.parent_, file.entry_);
    entry.first_page = file.first_page_;
    entry.size = length;
    entry.modified = Now();
    WriteEntry(*file.parent_, file.entry_, entry);
    file.stored_first_page_ = file.first_page_;
    file.stored_size_ = length;
    Commit(*file.parent_);
  }
}

void CompoundFileImpl::Commit(CompoundVirtualFile& file) {
  switch (file.kind_) {
    case CompoundVirtualFile::Kind::kFile:
    case CompoundVirtualFile::Kind::kDirectory:
      if (file.size_ < 0) return;  // never loaded since the last reload: nothing changed
      WriteOut(file);
      if (file.first_page_ != file.stored_first_page_ || file.size_ != file.stored_size_) {
        DirectoryEntry entry = ReadEntry(*file.parent_, file.entry_);
        entry.first_page = file.first_page_;
        entry.size = file.size_;
        entry.modified = Now();
        WriteEntry(*file.parent_, file.entry_, entry);
        file.stored_first_page_ = file.first_page_;
        file.stored_size_ = file.size_;
      }
      break;
    case CompoundVirtualFile::Kind::kRoot:
      if (Header(kHeaderRootSize) != file.size_) {
        if (file.size_ > INT32_MAX) RaiseInOut("Compound file " + name_ + " is full.");
        SetHeader(kHeaderRootSize, static_cast<std::int32_t>(file.size_));
      }
      WriteOut(file);
      break;
    case CompoundVirtualFile::Kind::kTable: {
      WriteOut(file);
      // Pages allocated but never written still belong inside the file.
      const std::int64_t wanted = std::int64_t{page_count()} * kPage;
      if (os_.GetFileSize(os_handle_) < wanted) os_.SetFileSize(os_handle_, wanted);
      WriteOut(file);
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Directories

DirectoryEntry CompoundFileImpl::ReadEntry(CompoundVirtualFile& directory, std::int32_t index) {
  std::uint8_t bytes[kEntrySize];
  if (Read(directory, bytes, sizeof bytes, index * kEntrySize) != kEntrySize) RaiseDamaged();
  DirectoryEntry entry;
  const auto* name = reinterpret_cast<const char*>(bytes + kEntryName);
  entry.name.assign(name, strnlen(name, kMaxNameLength));
  entry.attributes = bytes[kEntryAttributes];
  entry.size = static_cast<std::int64_t>(Get64(bytes + kEntrySizeField));
  entry.created = GetDouble(bytes + kEntryCreated);
  entry.modified = GetDouble(bytes + kEntryModified);
  entry.first_page = Get32(bytes + kEntryFirstPage);
  return entry;
}

void CompoundFileImpl::WriteEntry(CompoundVirtualFile& directory, std::int32_t index,
                                  const DirectoryEntry& entry) {
  std::uint8_t bytes[kEntrySize] = {};
  std::memcpy(bytes + kEntryName, entry.name.data(), std::min(entry.name.size(), kMaxNameLength));
  bytes[kEntryAttributes] = entry.attributes;
  Put64(bytes + kEntrySizeField, static_cast<std::uint64_t>(entry.size));
  PutDouble(bytes + kEntryCreated, entry.created);
  PutDouble(bytes + kEntryModified, entry.modified);
  Put32(bytes + kEntryFirstPage, entry.first_page);
  if (Write(directory, bytes, sizeof bytes, index * kEntrySize) != kEntrySize) RaiseDamaged();
}

std::int32_t CompoundFileImpl::EntryCount(CompoundVirtualFile& directory) {
  const std::int64_t count = Size(directory) / kEntrySize;
  if (count > INT32_MAX) RaiseDamaged();
  return static_cast<std::int32_t>(count);
}

std::int32_t CompoundFileImpl::FindEntry(CompoundVirtualFile& directory, const std::string& name) {
  const std::int32_t count = EntryCount(directory);
  for (std::int32_t i = 0; i < count; ++i) {
    const DirectoryEntry entry = ReadEntry(directory, i);
    if (!entry.name.empty() && platform::FileNamesEqualIgnoringCase(entry.name, name)) return i;
  }
  return -1;
}

std::int32_t CompoundFileImpl::FreeEntry(CompoundVirtualFile& directory) {
  const std::int32_t count = EntryCount(directory);
  for (std::int32_t i = 0; i < count; ++i) {
    if (ReadEntry(directory, i).name.empty()) return i;
  }
  return count;
}

CompoundVirtualFile* CompoundFileImpl::FindOpen(const CompoundVirtualFile& directory,
                                                std::int32_t entry) const {
  for (const auto& file : open_files_) {
    if (file->parent_ == &directory && file->entry_ == entry) return file.get();
  }
  return nullptr;
}

CompoundVirtualFile& CompoundFileImpl::OpenChild(CompoundVirtualFile& directory, std::int32_t entry,
                                                 CompoundVirtualFile::Kind kind) {
  if (CompoundVirtualFile* open = FindOpen(directory, entry)) {
    ++open->use_count_;
    return *open;
  }
  auto file = std::make_unique<CompoundVirtualFile>(kind, &directory, entry);
  EnsureLoaded(*file);
  file->use_count_ = 1;
  ++directory.use_count_;
  open_files_.push_back(std::move(file));
  return *open_files_.back();
}

CompoundVirtualFile* CompoundFileImpl::OpenDirectory(const std::vector<std::string>& directories) {
  CompoundVirtualFile* current = root();
  ++current->use_count_;
  for (const std::string& name : directories) {
    const std::int32_t index = FindEntry(*current, name);
    if (index < 0 || (ReadEntry(*current, index).attributes & kEntryDirectory) == 0) {
      ReleaseUse(*current);
      return nullptr;
    }
    CompoundVirtualFile& child = OpenChild(*current, index, CompoundVirtualFile::Kind::kDirectory);
    ReleaseUse(*current);
    current = &child;
  }
  return current;
}

void CompoundFileImpl::ReleaseUse(CompoundVirtualFile& file) {
  if (--file.use_count_ > 0 || file.parent_ == nullptr) return;
  Discard(file);
}

void CompoundFileImpl::Discard(CompoundVirtualFile& file) {
  // Changes made under the write lock must not be lost with the buffers.
  if (lock_ == ProcessLock::kWrite) Commit(file);
  CompoundVirtualFile* parent = file.parent_;
  std::erase_if(open_files_, [&](const auto& f) { return f.get() == &file; });
  if (parent != nullptr) ReleaseUse(*parent);
}

void CompoundFileImpl::DeleteEntry(CompoundVirtualFile& directory, std::int32_t index) {
  CompoundVirtualFile& file = OpenChild(directory, index, CompoundVirtualFile::Kind::kFile);
  for (auto& buffer : file.buffers_) buffer->state = kBufferFree;
  if (file.first_page_ >= 0) CutChain(file, file.first_page_);
  file.size_ = 0;
  file.stored_size_ = 0;
  file.stored_first_page_ = kEndOfChain;
  DirectoryEntry deleted;
  deleted.first_page = kDetachedPage;
  WriteEntry(directory, index, deleted);
  file.stored_first_page_ = file.first_page_ = kEndOfChain;
  std::erase_if(open_files_, [&](const auto& f) { return f.get() == &file; });
  ReleaseUse(directory);
}

void CompoundFileImpl::CheckInvariants() {
#ifndef NDEBUG
  if (!is_open()) return;
  assert(open_files_.size() >= 2);
  assert(open_files_[0]->kind_ == CompoundVirtualFile::Kind::kTable);
  assert(open_files_[1]->kind_ == CompoundVirtualFile::Kind::kRoot);
  assert(open_files_[0]->size_ == kAllocationTable + 4 * std::int64_t{page_count()});
  for (const ClientSlot& slot : clients_) {
    if (slot.writes > 0) assert(lock_ == ProcessLock::kWrite);
    if (slot.reads > 0) assert(lock_ != ProcessLock::kNone);
  }
  for (const auto& file : open_files_) {
    const auto news = std::count_if(
        file->buffers_.begin(), file->buffers_.end(),
        [](const auto& b) { return (b->state & (kBufferNew | kBufferFree)) == kBufferNew; });
    assert(news <= 1);
    if (file->parent_ != nullptr) assert(file->use_count_ > 0);
  }
#endif
}

// ---------------------------------------------------------------------------------------
// Client interface

namespace {

std::mutex& SharedListMutex() {
  static std::mutex mutex;
  return mutex;
}
// Every shared open compound file of the process.
std::vector<std::weak_ptr<CompoundFileImpl>>& SharedList() {
  static std::vector<std::weak_ptr<CompoundFileImpl>> list;
  return list;
}

}  // namespace

class CompoundFileIntf::ReadScope {
 public:
  explicit ReadScope(CompoundFileIntf& client)
      : client_(client), ok_(client.impl_->BeginRead(client.client_)) {
    if (!ok_) client_.last_error_ = kErrorSharingViolation;
  }
  ~ReadScope() {
    if (ok_) client_.impl_->EndRead(client_.client_);
  }
  explicit operator bool() const { return ok_; }

 private:
  CompoundFileIntf& client_;
  const bool ok_;
};

class CompoundFileIntf::WriteScope {
 public:
  explicit WriteScope(CompoundFileIntf& client)
      : client_(client), ok_(client.impl_->BeginWrite(client.client_)) {
    if (!ok_) client_.last_error_ = kErrorSharingViolation;
  }
  ~WriteScope() {
    if (ok_) client_.impl_->EndWrite(client_.client_);
  }
  explicit operator bool() const { return ok_; }

 private:
  CompoundFileIntf& client_;
  const bool ok_;
};

CompoundFileIntf::CompoundFileIntf(std::string file_name, bool read_only, bool exclusive)
    : file_name_(std::move(file_name)),
      read_only_(read_only),
      exclusive_(exclusive),
      shared_(!exclusive) {}

CompoundFileIntf::~CompoundFileIntf() {
  if (is_open()) {
    try {
      Close();
    } catch (const std::exception&) {
    }
  }
}

void CompoundFileIntf::CreateCompoundFile(const std::string& path) {
  platform::File file;
  if (file.Open(path, platform::FileAccess::kReadWrite, platform::FileCreation::kCreateNew) != 0) {
    RaiseInOut("Cannot create file " + path + ".");
  }
  std::vector<std::uint8_t> bytes(2 * kPage, 0);
  Put32(bytes.data() + kHeaderMagic, static_cast<std::int32_t>(kCompoundMagic));
  Put32(bytes.data() + kHeaderVersion, kCompoundVersion);
  Put32(bytes.data() + kHeaderPageCount, 2);
  Put32(bytes.data() + kHeaderRootSize, 0);
  Put32(bytes.data() + kHeaderFreeList, kEndOfChain);
  Put32(bytes.data() + kHeaderChangeCounter, 0);
  Put32(bytes.data() + kAllocationTable + 4 * kTableFilePage, kEndOfChain);
  Put32(bytes.data() + kAllocationTable + 4 * kRootDirectoryPage, kEndOfChain);
  const platform::IoResult written = file.WriteAt(0, bytes.data(), bytes.size());
  if (written.bytes != bytes.size()) {
    file.Close();
    platform::DeletePath(path);
    RaiseInOut("Cannot create file " + path + ".");
  }
}

bool CompoundFileIntf::IsCompoundFile(const std::string& path) {
  platform::File file;
  if (file.Open(path, platform::FileAccess::kRead, platform::FileCreation::kOpenExisting) != 0) {
    return false;
  }
  std::uint8_t magic[4];
  return file.ReadAt(0, magic, 4).bytes == 4 &&
         static_cast<std::uint32_t>(Get32(magic)) == kCompoundMagic;
}

void CompoundFileIntf::Open() {
  if (is_open()) return;
  std::lock_guard<std::mutex> lock(SharedListMutex());
  auto& list = SharedList();
  std::erase_if(list, [](const auto& weak) { return weak.expired(); });
  const std::string absolute = platform::AbsolutePath(file_name_);
  if (shared_) {
    for (const auto& weak : list) {
      auto impl = weak.lock();
      // A read-only open cannot serve a writing client; that client opens its own.
      if (impl == nullptr || !platform::FileNamesEqualIgnoringCase(impl->name(), absolute) ||
          (impl->read_only() && !read_only_)) {
        continue;
      }
      client_ = impl->AddClient();
      impl_ = std::move(impl);
      CheckInvariants();
      return;
    }
  }
  auto impl = std::make_shared<CompoundFileImpl>(absolute, read_only_, exclusive_);
  const int client = impl->AddClient();
  impl->Open(client);
  if (shared_) list.push_back(impl);
  impl_ = std::move(impl);
  client_ = client;
  CheckInvariants();
}

void CompoundFileIntf::Close() {
  if (!is_open()) return;
  {
    CriticalSection::Guard guard(impl_->mutex());
    for (std::size_t i = 0; i < handles_.size(); ++i) {
      if (handles_[i] != nullptr) CloseFile(static_cast<FileHandle>(i) + kFirstHandle);
    }
  }
  handles_.clear();
  std::lock_guard<std::mutex> lock(SharedListMutex());
  std::shared_ptr<CompoundFileImpl> impl = std::move(impl_);
  impl->RemoveClient(client_);
  client_ = -1;
  if (!impl->HasClients()) {
    std::erase_if(SharedList(), [&](const auto& weak) {
      auto other = weak.lock();
      return other == nullptr || other == impl;
    });
    impl->Close();
  }
}

int CompoundFileIntf::GetLastError() { return last_error_.exchange(0); }

void CompoundFileIntf::CheckUsable(bool writing) const {
  if (!is_open() || !impl_->is_open()) {
    RaiseInOut("Compound file \"" + file_name_ + "\" not open.");
  }
  if (writing && read_only_) {
    RaiseInOut("Compound file \"" + file_name_ + "\" not open for writing.");
  }
}

CompoundVirtualFile* CompoundFileIntf::FileOf(FileHandle handle) {
  const std::int64_t index = std::int64_t{handle} - kFirstHandle;
  if (index < 0 || index >= static_cast<std::int64_t>(handles_.size()) ||
      handles_[static_cast<std::size_t>(index)] == nullptr) {
    last_error_ = kErrorInvalidHandle;
    return nullptr;
  }
  return handles_[static_cast<std::size_t>(index)];
}

FileHandle CompoundFileIntf::AddHandle(CompoundVirtualFile& file) {
  auto it = std::find(handles_.begin(), handles_.end(), nullptr);
  if (it == handles_.end()) it = handles_.insert(handles_.end(), nullptr);
  *it = &file;
  return static_cast<FileHandle>(it - handles_.begin()) + kFirstHandle;
}

FileHandle CompoundFileIntf::CreateFile(const std::string& name) {
  CheckUsable(true);
  WriteScope scope(*this);
  if (!scope) return kNoHandle;
  const SplitPath path = Split(name);
  if (path.name.size() > kMaxNameLength) {
    last_error_ = kErrorNameTooLong;
    return kNoHandle;
  }
  CompoundVirtualFile* directory =
      path.name.empty() ? nullptr : impl_->OpenDirectory(path.directories);
  if (directory == nullptr) {
    last_error_ = kErrorPathNotFound;
    return kNoHandle;
  }
  struct Release {
    CompoundFileImpl& impl;
    CompoundVirtualFile& file;
    ~Release() { impl.ReleaseUse(file); }
  } release{*impl_, *directory};
  std::int32_t index = impl_->FindEntry(*directory, path.name);
  if (index >= 0) {
    if ((impl_->ReadEntry(*directory, index).attributes & kEntryDirectory) != 0) {
      last_error_ = kErrorAccessDenied;
      return kNoHandle;
    }
    if (impl_->FindOpen(*directory, index) != nullptr) {
      last_error_ = kErrorSharingViolation;
      return kNoHandle;
    }
    CompoundVirtualFile& file =
        impl_->OpenChild(*directory, index, CompoundVirtualFile::Kind::kFile);
    impl_->SetLength(file, 0);
    return AddHandle(file);
  }
  index = impl_->FreeEntry(*directory);
  DirectoryEntry entry;
  entry.name = path.name;
  entry.created = entry.modified = Now();
  impl_->WriteEntry(*directory, index, entry);
  return AddHandle(impl_->OpenChild(*directory, index, CompoundVirtualFile::Kind::kFile));
}

FileHandle CompoundFileIntf::OpenFile(const std::string& name, std::uint8_t /*mode*/) {
  CheckUsable(false);
  ReadScope scope(*this);
  if (!scope) return kNoHandle;
  const SplitPath path = Split(name);
  CompoundVirtualFile* directory =
      path.name.empty() ? nullptr : impl_->OpenDirectory(path.directories);
  if (directory == nullptr) {
    last_error_ = kErrorFileNotFound;
    return kNoHandle;
  }
  const std::int32_t index = impl_->FindEntry(*directory, path.name);
  FileHandle handle = kNoHandle;
  if (index < 0 || (impl_->ReadEntry(*directory, index).attributes & kEntryDirectory) != 0) {
    last_error_ = kErrorFileNotFound;
  } else {
    handle = AddHandle(impl_->OpenChild(*directory, index, CompoundVirtualFile::Kind::kFile));
  }
  impl_->ReleaseUse(*directory);
  return handle;
}

std::int64_t CompoundFileIntf::ReadAt(FileHandle handle, void* buffer, std::size_t count,
                                      std::int64_t position) {
  CheckUsable(false);
  ReadScope scope(*this);
  if (!scope) return -1;
  CompoundVirtualFile* file = FileOf(handle);
  if (file == nullptr) return -1;
  return impl_->Read(*file, buffer, count, position);
}

std::int64_t CompoundFileIntf::WriteAt(FileHandle handle, const void* buffer, std::size_t count,
                                       std::int64_t position) {
  CheckUsable(true);
  WriteScope scope(*this);
  if (!scope) return -1;
  CompoundVirtualFile* file = FileOf(handle);
  if (file == nullptr) return -1;
  return impl_->Write(*file, buffer, count, position);
}

std::int64_t CompoundFileIntf::GetFileSize(FileHandle handle) {
  CheckUsable(false);
  ReadScope scope(*this);
  if (!scope) return -1;
  CompoundVirtualFile* file = FileOf(handle);
  return file == nullptr ? -1 : impl_->Size(*file);
}

void CompoundFileIntf::SetFileSize(FileHandle handle, std::int64_t size) {
  CheckUsable(true);
  WriteScope scope(*this);
  if (!scope) return;
  CompoundVirtualFile* file = FileOf(handle);
  if (file == nullptr) return;
  if (size < 0) {
    last_error_ = kErrorInvalidParameter;
    return;
  }
  impl_->SetLength(*file, size);
}

bool CompoundFileIntf::IsAtEnd(FileHandle handle, std::int64_t position) {
  CheckUsable(false);
  ReadScope scope(*this);
  if (!scope) return true;
  CompoundVirtualFile* file = FileOf(handle);
  return file == nullptr || position >= impl_->Size(*file);
}

void CompoundFileIntf::CloseFile(FileHandle handle) {
  if (!is_open()) return;
  CriticalSection::Guard guard(impl_->mutex());
  CompoundVirtualFile* file = FileOf(handle);
  if (file == nullptr) return;
  handles_[static_cast<std::size_t>(handle - kFirstHandle)] = nullptr;
  if (file->use_count_ == 1) impl_->ReleaseIdleLocks();
  impl_->ReleaseUse(*file);
}

int CompoundFileIntf::LockRegion(FileHandle handle, bool write, ByteRange /*range*/) {
  CheckUsable(false);
  {
    CriticalSection::Guard guard(impl_->mutex());
    if (FileOf(handle) == nullptr) return -1;
  }
  const bool ok = write && !read_only_ ? impl_->BeginWrite(client_) : impl_->BeginRead(client_);
  if (!ok) last_error_ = kErrorSharingViolation;
  return ok ? 1 : 0;
}

int CompoundFileIntf::UnlockRegion(FileHandle handle, bool write, ByteRange /*range*/) {
  CheckUsable(false);
  {
    CriticalSection::Guard guard(impl_->mutex());
    if (FileOf(handle) == nullptr) return -1;
  }
  if (write && !read_only_) {
    impl_->EndWrite(client_);
  } else {
    impl_->EndRead(client_);
  }
  return 1;
}

bool CompoundFileIntf::CreateDirectory(const std::string& name) {
  CheckUsable(true);
  WriteScope scope(*this);
  if (!scope) return false;
  const SplitPath path = Split(name);
  if (path.name.size() > kMaxNameLength) {
    last_error_ = kErrorNameTooLong;
    return false;
  }
  CompoundVirtualFile* directory =
      path.name.empty() ? nullptr : impl_->OpenDirectory(path.directories);
  if (directory == nullptr) {
    last_error_ = kErrorPathNotFound;
    return false;
  }
  bool done = false;
  if (impl_->FindEntry(*directory, path.name) >= 0) {
    last_error_ = kErrorAlreadyExists;
  } else {
    DirectoryEntry entry;
    entry.name = path.name;
    entry.attributes = kEntryDirectory;
    entry.created = entry.modified = Now();
    impl_->WriteEntry(*directory, impl_->FreeEntry(*directory), entry);
    done = true;
  }
  impl_->ReleaseUse(*directory);
  return done;
}

bool CompoundFileIntf::RemoveDirectory(const std::string& name) {
  CheckUsable(true);
  WriteScope scope(*this);
  if (!scope) return false;
  const SplitPath path = Split(name);
  CompoundVirtualFile* directory =
      path.name.empty() ? nullptr : impl_->OpenDirectory(path.directories);
  if (directory == nullptr) {
    last_error_ = kErrorFileNotFound;
    return false;
  }
  bool done = false;
  const std::int32_t index = impl_->FindEntry(*directory, path.name);
  if (index >= 0 && (impl_->ReadEntry(*directory, index).attributes & kEntryDirectory) != 0 &&
      impl_->FindOpen(*directory, index) == nullptr) {
    CompoundVirtualFile& child =
        impl_->OpenChild(*directory, index, CompoundVirtualFile::Kind::kDirectory);
    bool empty = true;
    for (std::int32_t i = 0, n = impl_->EntryCount(child); i < n && empty; ++i) {
      empty = impl_->ReadEntry(child, i).name.empty();
    }
    impl_->ReleaseUse(child);
    if (empty) {
      impl_->DeleteEntry(*directory, index);
      done = true;
    }
  }
  if (!done) last_error_ = kErrorFileNotFound;
  impl_->ReleaseUse(*directory);
  return done;
}

bool CompoundFileIntf::DeleteFile(const std::string& name) {
  CheckUsable(true);
  WriteScope scope(*this);
  if (!scope) return false;
  const SplitPath path = Split(name);
  CompoundVirtualFile* directory =
      path.name.empty() ? nullptr : impl_->OpenDirectory(path.directories);
  if (directory == nullptr) {
    last_error_ = kErrorFileNotFound;
    return false;
  }
  bool done = false;
  const std::int32_t index = impl_->FindEntry(*directory, path.name);
  if (index < 0 || (impl_->ReadEntry(*directory, index).attributes & kEntryDirectory) != 0) {
    last_error_ = kErrorFileNotFound;
  } else if (impl_->FindOpen(*directory, index) != nullptr) {
    last_error_ = kErrorSharingViolation;
  } else {
    impl_->DeleteEntry(*directory, index);
    done = true;
  }
  impl_->ReleaseUse(*directory);
  return done;
}

bool CompoundFileIntf::RenameFile(const std::string& old_name, const std::string& new_name) {
  CheckUsable(true);
  const SplitPath from = Split(old_name);
  const SplitPath to = Split(new_name);
  bool same_directory = from.directories.size() == to.directories.size() && !to.name.empty();
  for (std::size_t i = 0; same_directory && i < from.directories.size(); ++i) {
    same_directory = platform::FileNamesEqualIgnoringCase(from.directories[i], to.directories[i]);
  }
  if (!same_directory) {
    last_error_ = 1;
    return false;
  }
  WriteScope scope(*this);
  if (!scope) return false;
  CompoundVirtualFile* directory =
      from.name.empty() ? nullptr : impl_->OpenDirectory(from.directories);
  if (directory == nullptr) {
    last_error_ = kErrorFileNotFound;
    return false;
  }
  bool done = false;
  const std::int32_t index = impl_->FindEntry(*directory, from.name);
  const std::int32_t existing = impl_->FindEntry(*directory, to.name);
  if (index < 0) {
    last_error_ = kErrorFileNotFound;
  } else if (impl_->FindOpen(*directory, index) != nullptr) {
    last_error_ = kErrorSharingViolation;
  } else if (existing >= 0 && existing != index) {
    last_error_ = kErrorAlreadyExists;
  } else {
    DirectoryEntry entry = impl_->ReadEntry(*directory, index);
    entry.name = to.name.substr(0, kMaxNameLength);
    impl_->WriteEntry(*directory, index, entry);
    done = true;
  }
  impl_->ReleaseUse(*directory);
  return done;
}

namespace {

bool MatchesPattern(const std::string& pattern, const std::string& name) {
  if (name.empty()) return false;
  return (!pattern.empty() && pattern[0] == '*') ||
         platform::FileNamesEqualIgnoringCase(pattern, name);
}

}  // namespace

bool CompoundFileIntf::FindFirst(const std::string& pattern, std::uint32_t attributes,
                                 SearchRecord& record) {
  CheckUsable(false);
  record = SearchRecord{};
  ReadScope scope(*this);
  if (!scope) return false;
  SplitPath path = Split(pattern);
  auto state = std::make_unique<CompoundSearchState>();
  if (path.name.empty()) {
    if ((attributes & kAttrDirectory) == 0) {
      last_error_ = kErrorFileNotFound;
      return false;
    }
    record.name = "\\";
    record.attributes = kAttrDirectory;
    record.size = impl_->Size(*impl_->root()) & 0xFFFFFFFF;
    state->next_entry = INT32_MAX;
    record.state = std::move(state);
    return true;
  }
  for (const std::string& directory : path.directories) state->directory += "\\" + directory;
  state->pattern = path.name.substr(0, 259);
  record.state = std::move(state);
  return FindNext(record);
}

bool CompoundFileIntf::FindNext(SearchRecord& record) {
  auto* state = dynamic_cast<CompoundSearchState*>(record.state.get());
  if (state == nullptr || !is_open() || !impl_->is_open()) return false;
  ReadScope scope(*this);
  if (!scope) return false;
  CompoundVirtualFile* directory =
      impl_->OpenDirectory(Split(state->directory + "\\x").directories);
  if (directory == nullptr) {
    last_error_ = kErrorPathNotFound;
    return false;
  }
  bool found = false;
  const std::int32_t count = impl_->EntryCount(*directory);
  for (std::int32_t i = state->next_entry; i < count && !found; ++i) {
    const DirectoryEntry entry = impl_->ReadEntry(*directory, i);
    if (!MatchesPattern(state->pattern, entry.name)) continue;
    found = true;
    record.name = entry.name;
    record.attributes = (entry.attributes & kEntryDirectory) != 0 ? kAttrDirectory : 0;
    record.size = entry.size & 0xFFFFFFFF;
    state->next_entry = i + 1;
    state->created = entry.created;
    state->modified = entry.modified;
    state->full_size = entry.size;
  }
  impl_->ReleaseUse(*directory);
  if (!found) {
    state->next_entry = INT32_MAX;
    last_error_ = kErrorNoMoreFiles;
  }
  return found;
}

void CompoundFileIntf::FindClose(SearchRecord& record) { record.state.reset(); }

std::string CompoundFileIntf::ExpandFileName(const std::string& name) {
  if (std::none_of(name.begin(), name.end(), IsSeparator)) return "\\" + name;
  return name;
}

std::string CompoundFileIntf::CanonicalName(const std::string& name) {
  std::string canonical;
  for (const std::string& part : Split(name).directories) canonical += "\\" + part;
  canonical += "\\" + Split(name).name;
  return platform::FoldFileName(canonical);
}

void CompoundFileIntf::CheckInvariants() const {
#ifndef NDEBUG
  assert((impl_ != nullptr) == (client_ >= 0));
#endif
}

}  // namespace db::storage
