// The shared machinery of an open compound file and its background thread.
#include "db/storage/compound_file_internal.h"

namespace db::storage {

using namespace compound;
using namespace compound_internal;
// ---------------------------------------------------------------------------------------
// Background thread

CompoundFileThread::CompoundFileThread(CompoundFileImpl& impl) : impl_(impl) {
  // The thread starts running Run at once and keeps going until Stop sets terminated_; Stop must
  // be called before this object goes, because destroying a std::thread that is still joinable
  // ends the process.
  thread_ = std::thread([this] { Run(); });
}

// Ends the background thread and hands back the text of the first error it met, or an empty string
// if it met none.
std::string CompoundFileThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set while holding mutex_, which Run also holds while wait_for tests terminated_. The change
    // therefore cannot slip in between that test and the wait and be missed.
    terminated_ = true;
  }
  wake_.notify_all();
  // A second Stop finds the thread already joined and only returns failure_ again.
  if (thread_.joinable()) thread_.join();
  // Read after the join, when the thread can no longer write it, so no lock is needed.
  return failure_;
}

void CompoundFileThread::Run() {
  // mutex_ guards only terminated_ and the wait. It is dropped while the file is touched, so that
  // Stop is never held up by a slow release.
  std::unique_lock<std::mutex> lock(mutex_);
  auto idle_release = std::chrono::steady_clock::now() + kReleaseInterval;
  // With the predicate, wait_for returns true only once terminated_ is set. The loop therefore
  // wakes every kQueueCheckInterval, or earlier on a notify, until Stop.
  while (!wake_.wait_for(lock, kQueueCheckInterval, [this] { return terminated_; })) {
    lock.unlock();
    // Every kReleaseInterval an idle lock is given back; a process that queues for it
    // gets it sooner.
    const auto now = std::chrono::steady_clock::now();
    const bool due = now >= idle_release;
    // The next deadline counts from now rather than from the missed one, so a late wake-up does
    // not bring two releases in a row.
    if (due) idle_release = now + kReleaseInterval;
    // TryEnter skips this round while a client operation holds the file's critical section,
    // instead of blocking behind it. Begin calls keep that section entered until the matching End.
    if ((due || impl_.OtherProcessQueues()) && impl_.mutex_.TryEnter()) {
      try {
        impl_.ReleaseIdleLocks();
      } catch (const EngineError& error) {
        // failure_ is written without the thread's mutex_. Only this thread and Stop, after its
        // join, ever look at it.
        failure_ = error.description();
      } catch (const std::exception& error) {
        failure_ = error.what();
      }
      impl_.mutex_.Leave();
    }
    lock.lock();
    // After one failure the thread stops for good. Close then skips its own release and throws
    // this text.
    if (!failure_.empty()) return;
  }
}

// ---------------------------------------------------------------------------------------
// Opening and closing

CompoundFileImpl::~CompoundFileImpl() {
  // Clients close the file before the last reference goes; an owner that failed to (an
  // exception between Open and Close) must not leave the handle and thread behind.
  if (is_open()) {
    // Close can throw (on the thread's failure or an active lock), and a destructor must not, so
    // the error is dropped here.
    try {
      Close();
    } catch (const std::exception&) {
    }
  }
}

// Returns the index of a client slot, and that index is the client's handle for every later call.
// The first free slot is reused; otherwise the list grows by ten. Example: with 10 slots all
// taken, clients_ becomes 20 long and the caller gets 10.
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
  // Each open read or write count is an operation that began and kept the critical section
  // entered, so it is left once per count. A client with 2 reads and 1 write leaves it three
  // times. The process lock itself stays until ReleaseIdleLocks gives it up.
  for (int i = 0; i < slot.reads + slot.writes; ++i) mutex_.Leave();
  slot = {};
}

bool CompoundFileImpl::HasClients() {
  CriticalSection::Guard guard(mutex_);
  return std::any_of(clients_.begin(), clients_.end(),
                     [](const ClientSlot& s) { return !s.free(); });
}

void CompoundFileImpl::Open(int client) {
  // The share mode is chosen from exclusive_. When it is exclusive, the lock methods below touch
  // no lock bytes and only track lock_.
  const std::uint8_t mode =
      (read_only_ ? kOpenRead : kOpenReadWrite) | (exclusive_ ? kShareExclusive : kShareDenyNone);
  os_handle_ = os_.OpenFile(name_, mode);
  // Any value below 1, including 0, is taken as failure. Resetting to kNoHandle keeps is_open
  // false, so the destructor will not call Close.
  if (os_handle_ < 1) {
    os_handle_ = kNoHandle;
    RaiseInOut("Cannot open file " + name_ + ".");
  }
  // The section stays entered for the rest of Open, so the thread started at the end cannot run a
  // release until Open returns.
  CriticalSection::Guard guard(mutex_);
  // Beside the container under its name as found on disk, so that every process that opens
  // it, by whatever case of its name, finds the same journal.
  journal_path_ = os_.ExpandFileName(name_) + ".journal";
  try {
    if (!TakeProcessReadLock()) RaiseInOut("Cannot lock file " + name_ + ".");
    // A count of 1 makes DowngradeProcessLock after a replay go back to the read lock rather than
    // to none, which ReleaseProcessReadLock below asserts.
    clients_[static_cast<std::size_t>(client)].reads = 1;
    // A hot journal means some writer stopped in the middle of a commit. The old pages must go
    // back before the header is trusted, and a read-only process cannot write them.
    if (JournalIsHot()) {
      if (read_only_) RaiseNeedsRecovery();
      // Taking the write lock first gives up the read byte, then waits until no other process
      // holds any lock byte.
      if (!TakeProcessWriteLock()) RaiseInOut("Cannot lock file " + name_ + ".");
      ReplayJournal();
      DowngradeProcessLock();
    }
    std::uint8_t header[kHeaderReadSize];
    if (os_.ReadAt(os_handle_, header, sizeof header, 0) != kHeaderReadSize ||
        static_cast<std::uint32_t>(LoadI32(header + kHeaderMagic)) != kCompoundMagic) {
      RaiseInOut("File " + name_ + " is not a valid compound file.");
    }
    const std::int32_t version = LoadI32(header + kHeaderVersion);
    // Versions newer than kCompoundVersion are refused; equal or older ones are opened.
    if (version > kCompoundVersion) {
      RaiseInOut("Do not support compound file version " + std::to_string(version) + " (" + name_ +
                 ").");
    }
    // The table file must be open_files_[0] and the root open_files_[1]. The rest of the class
    // indexes them by position, and CheckInvariants asserts it. Neither has a parent, so their
    // sizes come from page 0, not from a directory entry.
    open_files_.push_back(
        std::make_unique<CompoundVirtualFile>(CompoundVirtualFile::Kind::kTable, nullptr, -1));
    open_files_.push_back(
        std::make_unique<CompoundVirtualFile>(CompoundVirtualFile::Kind::kRoot, nullptr, -1));
    open_files_[0]->first_page_ = kTableFilePage;
    open_files_[1]->first_page_ = kRootDirectoryPage;
    LoadPage0();
    // The lock is given back once page 0 is cached. The next BeginRead takes it again and compares
    // change counters to learn whether the cache is stale.
    ReleaseProcessReadLock();
    clients_[static_cast<std::size_t>(client)].reads = 0;
    thread_ = std::make_unique<CompoundFileThread>(*this);
  } catch (...) {
    // Everything Open set up is undone, so the object is closed again (is_open false) and the
    // original exception goes on unchanged.
    open_files_.clear();
    lock_ = ProcessLock::kNone;
    clients_[static_cast<std::size_t>(client)].reads = 0;
    journal_file_.Close();
    os_.CloseFile(os_handle_);
    os_handle_ = kNoHandle;
    throw;
  }
  // Does nothing in builds with NDEBUG defined.
  CheckInvariants();
}

void CompoundFileImpl::Close() {
  std::string failure;
  // The thread is stopped before the final release, so that it and Close never release at the same
  // time.
  if (thread_ != nullptr) failure = thread_->Stop();
  thread_.reset();
  bool active_lock = false;
  {
    CriticalSection::Guard guard(mutex_);
    try {
      // After a thread failure the state may be half committed, so no further commit is tried.
      if (failure.empty()) ReleaseIdleLocks();
    } catch (...) {
      // On a failed release the handle is still closed before the error goes on, which leaves the
      // object closed either way.
      open_files_.clear();
      journal_file_.Close();
      os_.CloseFile(os_handle_);
      os_handle_ = kNoHandle;
      throw;
    }
    // ReleaseIdleLocks gives up locks only when no client holds a count. A lock still held here
    // means a client was still inside an operation.
    active_lock = lock_ != ProcessLock::kNone;
    open_files_.clear();
    journal_file_.Close();
    os_.CloseFile(os_handle_);
    os_handle_ = kNoHandle;
    lock_ = ProcessLock::kNone;
  }
  // The thread's failure is reported ahead of an active lock.
  if (!failure.empty()) throw CompoundFileError(failure);
  if (active_lock) RaiseInOut("Closing compound file with active lock.");
}

// Reads page 0 (without the lock bytes) into a pinned buffer of the table file and takes
// the table file's and the root's lengths from the header.
void CompoundFileImpl::LoadPage0() {
  CompoundVirtualFile& table = *open_files_[0];
  // Pinned buffers are never reused by TakeBuffer or freed by FreeCleanBuffers, so page 0 stays in
  // memory. Page0 and SetHeader find it by this flag alone.
  PageBuffer& buffer = TakeBuffer(table);
  ReadPage(kTableFilePage, buffer);
  buffer.offset = 0;
  buffer.page = kTableFilePage;
  buffer.state = kBufferPinned;
  const std::uint8_t* p = buffer.data.get();
  std::uint64_t os_size = 0;
  const std::int64_t size = os_.GetFileSize(os_handle_);
  // A failed size query (negative) counts as 0, which then fails the page-count check below.
  os_size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  const std::int32_t pages = LoadI32(p + kHeaderPageCount);
  const std::int32_t free_head = LoadI32(p + kHeaderFreeList);
  // At least the table page and the root page must exist, and the file must really hold as many
  // whole pages as the header counts. Example: a file of 10 pages whose header says 11 is damaged.
  // A negative free-list head means an empty free list and is accepted.
  if (static_cast<std::uint32_t>(LoadI32(p + kHeaderMagic)) != kCompoundMagic || pages < 2 ||
      static_cast<std::uint64_t>(pages) > os_size / kPage || LoadI32(p + kHeaderRootSize) < 0 ||
      free_head >= pages) {
    RaiseDamaged();
  }
  // Entries of 4 bytes each follow the kAllocationTable header bytes. With 5 pages, the table file
  // is kAllocationTable + 20 bytes long.
  table.size_ = kAllocationTable + 4 * std::int64_t{pages};
  open_files_[1]->size_ = LoadI32(p + kHeaderRootSize);
}

// ---------------------------------------------------------------------------------------
// Locks

bool CompoundFileImpl::LockBytes(std::int64_t start, std::int64_t count) {
  // The region runs from start up to, but not including, start + count. A result of 1 counts as
  // success.
  return os_.LockRegion(os_handle_, true, {start, start + count}) == 1;
}

void CompoundFileImpl::UnlockBytes(std::int64_t start, std::int64_t count) {
  os_.UnlockRegion(os_handle_, true, {start, start + count});
}

// A writer needs every lock byte at once, so it fails while any reader holds one. A reader takes
// any single free byte from first upward, so many readers can share the file. Example: with the
// first two bytes held elsewhere, a reader starting at kLockBytesStart gets the third and keeps it
// in read_byte_.
bool CompoundFileImpl::TryLockBytes(bool write, std::int64_t first) {
  if (write) return LockBytes(kLockBytesStart, kLockByteCount);
  for (std::int64_t byte = first; byte < kLockBytesStart + kLockByteCount; ++byte) {
    if (LockBytes(byte, 1)) {
      read_byte_ = byte;
      return true;
    }
  }
  return false;
}

bool CompoundFileImpl::WaitForLockBytes(bool write) {
  // The queue byte is held from the first try until the lock bytes are had: a process that
  // gave its lock up at an idle moment and wants it again finds the queue taken and waits
  // behind the one that waited first, instead of taking the lock bytes back before that one
  // tries again.
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  bool queued = false;
  // The first try starts at the byte this process last held; later tries start from
  // kLockBytesStart.
  for (std::int64_t first = read_byte_;; first = kLockBytesStart) {
    // The queue byte is taken once and then kept across retries. Until this process has it, the
    // lock bytes are not tried at all.
    if (!queued) queued = LockBytes(kQueueByte, 1);
    if (queued && TryLockBytes(write, first)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      // On timeout the queue byte is given up, so that the next waiter can queue.
      if (queued) UnlockBytes(kQueueByte, 1);
      return false;
    }
    PauseBeforeRetry();
  }
  // Released once the lock bytes are held, so the next process in line can queue.
  UnlockBytes(kQueueByte, 1);
  return true;
}

bool CompoundFileImpl::TakeProcessReadLock() {
  assert(lock_ == ProcessLock::kNone);
  // In exclusive mode the open itself keeps other processes out, so no byte is locked.
  if (!exclusive_ && !WaitForLockBytes(false)) return false;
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
  // No in-place upgrade exists: the read byte is dropped first. If the wait then fails, this
  // process is left holding no lock, with lock_ at kNone.
  if (lock_ == ProcessLock::kRead) ReleaseProcessReadLock();
  if (!exclusive_ && !WaitForLockBytes(true)) return false;
  lock_ = ProcessLock::kWrite;
  return true;
}

void CompoundFileImpl::DowngradeProcessLock() {
  assert(lock_ == ProcessLock::kWrite);
  // With no client counts left, the lock drops straight to none.
  if (!AnyCount(-1, false)) {
    if (!exclusive_) UnlockBytes(kLockBytesStart, kLockByteCount);
    lock_ = ProcessLock::kNone;
    return;
  }
  if (!exclusive_) {
    // The read byte is never unlocked, so no other writer can get in during the downgrade. Only
    // the bytes on either side are freed. Example: with read_byte_ at kLockBytesStart + 3, the
    // ranges [start, start+3) and [start+4, end) are unlocked.
    if (read_byte_ > kLockBytesStart) UnlockBytes(kLockBytesStart, read_byte_ - kLockBytesStart);
    const std::int64_t after = read_byte_ + 1;
    if (after < kLockBytesStart + kLockByteCount) {
      UnlockBytes(after, kLockBytesStart + kLockByteCount - after);
    }
  }
  lock_ = ProcessLock::kRead;
}

// Passing -1 as except_client skips no slot. With writes_only set, only writers count.
bool CompoundFileImpl::AnyCount(int except_client, bool writes_only) const {
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    if (static_cast<int>(i) == except_client || clients_[i].free()) continue;
    if (clients_[i].writes > 0 || (!writes_only && clients_[i].reads > 0)) return true;
  }
  return false;
}

// On success the critical section stays entered for the whole read, and EndRead leaves it. On
// false it is left before returning.
bool CompoundFileImpl::BeginRead(int client) {
  mutex_.Enter();
  try {
    ClientSlot& slot = clients_[static_cast<std::size_t>(client)];
    // A client already reading or writing only counts up, because a write lock also covers reads.
    if (slot.reads > 0 || slot.writes > 0) {
      ++slot.reads;
      return true;
    }
    // While another client of this process writes, the read is refused at once instead of waiting.
    if (!AnyCount(client, true)) {
      // Any lock already held covers a read, including a write lock kept after the last writer
      // ended and not yet released.
      if (lock_ != ProcessLock::kNone) {
        ++slot.reads;
        return true;
      }
      if (TakeProcessReadLock() && RecoverLeftJournal()) {
        // Reloads the cache if another process committed since this process last held a lock.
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

// On success the critical section stays entered until EndWrite. The caller's own reads do not
// block the write, so a reading client can upgrade.
bool CompoundFileImpl::BeginWrite(int client) {
  mutex_.Enter();
  try {
    ClientSlot& slot = clients_[static_cast<std::size_t>(client)];
    if (slot.writes > 0) {
      ++slot.writes;
      return true;
    }
    // Any other client of this process that reads or writes refuses the write, without waiting.
    if (!AnyCount(client, false)) {
      if (lock_ == ProcessLock::kWrite) {
        ++slot.writes;
        return true;
      }
      if (TakeProcessWriteLock()) {
        RecoverLeftJournal();
        CheckChanged();
        // The counter is bumped at the start of every write session, so other processes'
        // CheckChanged sees that the file changed. Unsigned arithmetic makes it wrap instead of
        // overflow: 2147483647 + 1 becomes -2147483648.
        SetHeader(kHeaderChangeCounter,
                  static_cast<std::int32_t>(
                      static_cast<std::uint32_t>(Header(kHeaderChangeCounter)) + 1u));
        ++slot.writes;
        CheckInvariants();
        return true;
      }
      // The read byte was given up for the upgrade; a reading client gets it back.
      if (slot.reads > 0 && !TakeProcessReadLock()) {
        // Without a read lock back, the caller's open read count would hold no lock at all.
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

// Leaves the entry BeginRead kept, so it belongs on the same thread and must come after a
// successful BeginRead.
void CompoundFileImpl::EndRead(int client) {
  ClientSlot& slot = clients_[static_cast<std::size_t>(client)];
  if (slot.reads <= 0) throw CompoundFileError("EndRead without BeginRead called.");
  --slot.reads;
  // Runs while the section is still entered, before the counts can change again.
  YieldToQueue();
  mutex_.Leave();
}

void CompoundFileImpl::EndWrite(int client) {
  ClientSlot& slot = clients_[static_cast<std::size_t>(client)];
  if (slot.writes <= 0) throw CompoundFileError("EndWrite without BeginWrite called.");
  --slot.writes;
  YieldToQueue();
  mutex_.Leave();
}

bool CompoundFileImpl::OtherProcessQueues() {
  // A result of 1 from testing the queue byte is taken to mean that another process is waiting. In
  // exclusive mode no one can queue.
  return !exclusive_ && os_.TestRegion(os_handle_, {kQueueByte, kQueueByte + 1}) == 1;
}

void CompoundFileImpl::YieldToQueue() {
  // There is nothing to give back while a client of this process is inside an operation, or while
  // no lock is held.
  if (lock_ == ProcessLock::kNone || exclusive_ || AnyCount(-1, false)) return;
  const auto now = std::chrono::steady_clock::now();
  // The test is a call into the OS, so it runs at most once per kQueueCheckInterval.
  if (now < next_queue_check_) return;
  next_queue_check_ = now + kQueueCheckInterval;
  if (!OtherProcessQueues()) return;
  // Operations end in destructors, which must not raise: a release that fails here is
  // left to the background thread, which tries again and reports the failure.
  try {
    ReleaseIdleLocks();
  } catch (const std::exception&) {
  }
}

void CompoundFileImpl::ReleaseIdleLocks() {
  CriticalSection::Guard guard(mutex_);
  if (!is_open()) return;
  // A write lock with no writers left is committed and downgraded. The downgrade goes to the read
  // lock if readers remain, otherwise to none.
  if (lock_ == ProcessLock::kWrite && !AnyCount(-1, true)) {
    CheckInvariants();
    JournalCommit();
    // Parents stand earlier in open_files_ than their children, because OpenChild appends after
    // the parent is open. The table file is at index 0. Walking backwards lets each child write
    // its directory entry before its parent is written out, and lets all allocations reach the
    // table before the table itself.
    for (auto it = open_files_.rbegin(); it != open_files_.rend(); ++it) Commit(**it);
    // Ends the journal without a sync of the container unless durable_writes_ asks for one.
    EndJournal(false);
    CheckChanged();
    DowngradeProcessLock();
    CheckInvariants();
  } else if (lock_ == ProcessLock::kRead && !AnyCount(-1, false)) {
    ReleaseProcessReadLock();
  }
}

bool CompoundFileImpl::Sync(bool to_device) {
  CriticalSection::Guard guard(mutex_);
  // A read-only or closed file has nothing to write, and reports success.
  if (!is_open() || read_only_) return true;
  if (lock_ == ProcessLock::kWrite) {
    // Between two operations every buffer holds whole, consistent pages, so they may be
    // written while a client still holds its write count.
    CheckInvariants();
    JournalCommit();
    for (auto it = open_files_.rbegin(); it != open_files_.rend(); ++it) Commit(**it);
    CheckInvariants();
  }
  if (!to_device) {
    // EndJournal syncs the container itself only when durable_writes_ is set.
    EndJournal(false);
    return true;
  }
  // The table layer syncs each of its files in turn; those after the first find nothing
  // written since, which is already on the device.
  if (!unsynced_) return true;
  if (!os_.SyncHandle(os_handle_)) return false;
  // The container was just synced, so EndJournal only clears the journal and syncs it.
  EndJournal(true);
  unsynced_ = false;
  return true;
}

void CompoundFileImpl::CheckChanged() {
  std::uint8_t counter[4];
  // The counter is read from the disk, not from the cached page 0. A difference means another
  // process committed, so every cached page may be stale.
  if (os_.ReadAt(os_handle_, counter, sizeof counter, kHeaderChangeCounter) != 4) RaiseDamaged();
  if (LoadI32(counter) == Header(kHeaderChangeCounter)) return;
  Reload();
}

void CompoundFileImpl::Reload() {
  for (auto& file : open_files_) {
    // Every buffer is freed, including the pinned page 0 and any dirty ones.
    for (auto& buffer : file->buffers_) buffer->state = kBufferFree;
    file->hint_index_ = -1;
    // Files with a parent reread their directory entry on next use. The table file and root get
    // their sizes back from LoadPage0.
    if (file->parent_ != nullptr) file->size_ = -1;
  }
  LoadPage0();
}

// ---------------------------------------------------------------------------------------
// Journal

void CompoundFileImpl::RaiseNeedsRecovery() const {
  RaiseInOut("Compound file " + name_ + " was left half written; open it for writing once to " +
             "restore it from " + journal_path_ + ".");
}

// With create false, it returns false when the journal cannot be opened, for example when none
// exists. With create true, failing to open it raises.
bool CompoundFileImpl::OpenJournalFile(bool create) {
  if (journal_file_.is_open()) return true;
  // A reading process only looks whether a journal is hot, and may lack the right to write.
  const int error = journal_file_.Open(
      journal_path_, read_only_ ? platform::FileAccess::kRead : platform::FileAccess::kReadWrite,
      create ? platform::FileCreation::kOpenOrCreate : platform::FileCreation::kOpenExisting);
  if (error == 0) return true;
  if (create) RaiseInOut("Cannot create " + journal_path_ + ": " + std::strerror(error));
  return false;
}

void CompoundFileImpl::WriteJournal(const std::uint8_t* data, std::int64_t count,
                                    std::int64_t position) {
  const platform::IoResult result = journal_file_.WriteAt(static_cast<std::uint64_t>(position),
                                                          data, static_cast<std::size_t>(count));
  // A short write with no error code is reported as EIO.
  if (result.error != 0 || static_cast<std::int64_t>(result.bytes) != count) {
    RaiseInOut("Cannot write " + journal_path_ + ": " +
               std::strerror(result.error != 0 ? result.error : EIO));
  }
}

void CompoundFileImpl::SyncJournalFile() {
  if (const int error = journal_file_.Sync()) {
    RaiseInOut("Cannot sync " + journal_path_ + ": " + std::strerror(error));
  }
}

// A journal is hot only when a whole header is present and starts with the magic. A missing file,
// a short one, or one whose header ClearJournal zeroed is cold.
bool CompoundFileImpl::JournalIsHot() {
  if (!OpenJournalFile(false)) return false;
  std::uint8_t header[kJournalHeaderSize];
  const platform::IoResult result = journal_file_.ReadAt(0, header, sizeof header);
  return result.bytes == sizeof header &&
         static_cast<std::uint32_t>(LoadI32(header)) == kJournalMagic;
}

void CompoundFileImpl::BeginJournal() {
  // Runs once per commit cycle; later calls return here until EndJournal.
  if (journal_active_) return;
  OpenJournalFile(true);
  // The container's length at the journal's start. Replay cuts the container back to it, and pages
  // at or past it are never journaled because they held nothing.
  journal_base_size_ = os_.GetFileSize(os_handle_);
  // Each journal gets a fresh salt, so stale entries left behind from an earlier journal fail the
  // checksum.
  journal_salt_ = platform::Random32();
  std::uint8_t header[kJournalHeaderSize] = {};
  StoreI32(header, static_cast<std::int32_t>(kJournalMagic));
  StoreI32(header + kJournalSalt, static_cast<std::int32_t>(journal_salt_));
  StoreU64(header + kJournalBaseSize, static_cast<std::uint64_t>(journal_base_size_));
  WriteJournal(header, kJournalHeaderSize, 0);
  journal_active_ = true;
  unsynced_ = true;
  journal_size_ = kJournalHeaderSize;
  // Zero forces the next SyncJournal to sync, even if only the header was written.
  journal_synced_size_ = 0;
  // One flag per page that starts below the base size. Example: a base of 2.5 pages gives 2 + 1 =
  // 3 flags, and page 2, partly inside, is journaled. A base of exactly 3 pages gives 4 flags, and
  // the last one is never set.
  journaled_.assign(static_cast<std::size_t>(journal_base_size_ / kPage + 1), false);
}

void CompoundFileImpl::SyncJournal() {
  // Nothing happens without durable_writes_, without an active journal, or when nothing was
  // written to the journal since the last sync.
  if (!durable_writes_ || !journal_active_ || journal_synced_size_ == journal_size_) return;
  SyncJournalFile();
  // Once per process the journal's name is made durable too, so that it is found again.
  if (!journal_name_synced_) {
    // Examples: "a/b.journal" gives "a", "/x.journal" gives "/", and "x.journal" gives ".".
    const std::size_t slash = journal_path_.find_last_of('/');
    const std::string directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0               ? std::string("/")
                                                             : journal_path_.substr(0, slash);
    if (const int error = platform::SyncDirectory(directory)) {
      RaiseInOut("Cannot sync " + directory + ": " + std::strerror(error));
    }
    journal_name_synced_ = true;
  }
  journal_synced_size_ = journal_size_;
}

void CompoundFileImpl::WriteContainerPage(std::int32_t page, const std::uint8_t* data,
                                          const CompoundVirtualFile& file) {
  // The old contents go to the journal and reach the device before the page is overwritten.
  // Otherwise a crash could leave a changed page with no lasting copy of its old bytes.
  JournalPage(page);
  // A page beyond the container's length at the journal's start overwrites nothing.
  if (std::int64_t{page} * kPage < journal_base_size_) SyncJournal();
  unsynced_ = true;
  if (os_.WriteAt(os_handle_, data, kPage, std::int64_t{page} * kPage) != kPage) {
    throw CompoundFileError("Fatal compound file error: Cannot commit page " +
                            std::to_string(page) + " for file starting at page " +
                            std::to_string(file.first_page_) + ": " +
                            FileErrorText(os_.GetLastError()));
  }
}

void CompoundFileImpl::JournalPage(std::int32_t page) {
  BeginJournal();
  // Only pages that existed when the journal began have old contents to keep.
  if (page < 0 || std::int64_t{page} * kPage >= journal_base_size_) return;
  // Each page is journaled once per journal, because only its state at the journal's start is
  // needed to roll back.
  if (journaled_[static_cast<std::size_t>(page)]) return;
  std::vector<std::uint8_t> entry(static_cast<std::size_t>(kJournalEntrySize), 0);
  StoreI32(entry.data() + kJournalEntryPage, page);
  // Read from the container, not from a buffer, since the buffer may already hold the new bytes.
  ReadContainer(page, entry.data() + kJournalEntryBytes, kPage, std::int64_t{page} * kPage);
  StoreI32(entry.data() + kJournalEntryCheckSum,
           static_cast<std::int32_t>(JournalCheckSum(journal_salt_, entry.data())));
  WriteJournal(entry.data(), kJournalEntrySize, journal_size_);
  journal_size_ += kJournalEntrySize;
  journaled_[static_cast<std::size_t>(page)] = true;
}

void CompoundFileImpl::JournalCommit() {
  const auto changed = [](const auto& file) {
    return std::any_of(file->buffers_.begin(), file->buffers_.end(), [](const auto& buffer) {
      return (buffer->state & (kBufferNew | kBufferDirty)) != 0;
    });
  };
  // When no buffer anywhere is new or dirty, the commit writes nothing and needs no journal.
  if (std::none_of(open_files_.begin(), open_files_.end(), changed)) return;
  for (const auto& file : open_files_) {
    // Clean pages of the table file and root are journaled too. The commit that follows can dirty
    // them: allocating pages writes the table, and committing a child writes into a directory.
    // Having them in the journal now lets the single sync below cover them.
    const bool rewritten = file->kind_ == CompoundVirtualFile::Kind::kTable ||
                           file->kind_ == CompoundVirtualFile::Kind::kRoot;
    for (const auto& buffer : file->buffers_) {
      // New buffers have no page on disk yet, and free ones hold nothing.
      if ((buffer->state & (kBufferFree | kBufferNew)) != 0) continue;
      if (rewritten || (buffer->state & kBufferDirty) != 0) JournalPage(buffer->page);
    }
  }
  SyncJournal();
}

void CompoundFileImpl::EndJournal(bool container_synced) {
  if (!journal_active_) return;
  // The pages the journal could undo reach the device before it ends.
  if (durable_writes_ && !container_synced && !os_.SyncHandle(os_handle_)) {
    // The container must be on the device before its journal is cleared. Otherwise a crash could
    // lose both the new pages and the means to undo them.
    RaiseInOut("Cannot sync " + name_ + ": " + FileErrorText(os_.GetLastError()));
  }
  ClearJournal();
  journal_active_ = false;
  journaled_.clear();
  // A synced container stays as it is only when the journal's end lasts as well: a header
  // that came back after a power cut would undo it.
  if (durable_writes_ || container_synced) {
    SyncJournalFile();
    unsynced_ = false;
  }
}

void CompoundFileImpl::ClearJournal() {
  // Without the header's magic no entry is read, and a new journal's salt tells its entries
  // from the stale ones behind them; so the file stays and is written over in place, which
  // spares creating, deleting and flushing it on close at every commit.
  const std::uint8_t cleared[kJournalHeaderSize] = {};
  WriteJournal(cleared, kJournalHeaderSize, 0);
  std::uint64_t size = 0;
  // Size returns 0 on success. A journal grown past kJournalKeptSize by a large commit is cut back
  // to its header; smaller ones are left as they are. Example: if kJournalKeptSize allows three
  // entries, a five-entry journal shrinks to kJournalHeaderSize and a two-entry one keeps its
  // length.
  if (journal_file_.Size(&size) == 0 && size > kJournalKeptSize) {
    journal_file_.Truncate(kJournalHeaderSize);
  }
}

bool CompoundFileImpl::RecoverLeftJournal() {
  // During this process's own commit the hot journal is its own. True means no recovery was
  // needed, or it succeeded.
  if (journal_active_ || !JournalIsHot()) return true;
  if (read_only_) {
    // The read lock is dropped before raising, so the exception leaves no lock held.
    if (lock_ == ProcessLock::kRead) ReleaseProcessReadLock();
    RaiseNeedsRecovery();
  }
  const ProcessLock held = lock_;
  // The write lock gives the read byte up first; without the write lock this process
  // holds nothing and waits like any reader that finds the file locked.
  if (held != ProcessLock::kWrite && !TakeProcessWriteLock()) return false;
  ReplayJournal();
  Reload();
  // Going back to reading means freeing every byte and waiting for a read byte like any reader;
  // false if that fails.
  if (held == ProcessLock::kRead) {
    if (!exclusive_) UnlockBytes(kLockBytesStart, kLockByteCount);
    lock_ = ProcessLock::kNone;
    if (!TakeProcessReadLock()) return false;
  }
  return true;
}

void CompoundFileImpl::ReplayJournal() {
  OpenJournalFile(true);
  std::uint8_t header[kJournalHeaderSize];
  // A header that is short or lacks the magic means there is nothing to replay.
  if (journal_file_.ReadAt(0, header, sizeof header).bytes == sizeof header &&
      static_cast<std::uint32_t>(LoadI32(header)) == kJournalMagic) {
    const auto salt = static_cast<std::uint32_t>(LoadI32(header + kJournalSalt));
    const auto base = static_cast<std::int64_t>(LoadU64(header + kJournalBaseSize));
    std::vector<std::uint8_t> entry(static_cast<std::size_t>(kJournalEntrySize));
    // Entries are applied in order until one comes back short or fails its salted checksum. That
    // marks the journal's end, whether the entry was torn by a crash or left over from an older
    // journal with another salt.
    for (std::int64_t at = kJournalHeaderSize;
         journal_file_.ReadAt(static_cast<std::uint64_t>(at), entry.data(), entry.size()).bytes ==
             entry.size() &&
         static_cast<std::uint32_t>(LoadI32(entry.data() + kJournalEntryCheckSum)) ==
             JournalCheckSum(salt, entry.data());
         at += kJournalEntrySize) {
      const std::int32_t page = LoadI32(entry.data() + kJournalEntryPage);
      // JournalPage never writes a page at or past the base, so such an entry means damage.
      if (page < 0 || std::int64_t{page} * kPage >= base) RaiseDamaged();
      if (os_.WriteAt(os_handle_, entry.data() + kJournalEntryBytes, kPage,
                      std::int64_t{page} * kPage) != kPage) {
        RaiseInOut("Cannot write " + name_ + ": " + FileErrorText(os_.GetLastError()));
      }
    }
    // Pages appended during the failed commit are cut off again.
    os_.SetFileSize(os_handle_, base);
    // The restored container must reach the device before the journal that restored it is cleared.
    if (!os_.SyncHandle(os_handle_)) {
      RaiseInOut("Cannot sync " + name_ + ": " + FileErrorText(os_.GetLastError()));
    }
  }
  // A journal without a whole header never saw a page of the container written.
  ClearJournal();
  SyncJournalFile();
}

// ---------------------------------------------------------------------------------------
// Header, chains and free list

std::uint8_t* CompoundFileImpl::Page0() {
  // The table file's pinned buffer holds page 0 (see LoadPage0). The code relies on RaiseDamaged
  // not returning, since nothing follows it.
  for (auto& buffer : open_files_[0]->buffers_) {
    if ((buffer->state & kBufferPinned) != 0) return buffer->data.get();
  }
  RaiseDamaged();
}

void CompoundFileImpl::SetHeader(std::int64_t offset, std::int32_t value) {
  for (auto& buffer : open_files_[0]->buffers_) {
    if ((buffer->state & kBufferPinned) != 0) {
      StoreI32(buffer->data.get() + offset, value);
      // Marked dirty, so the next commit of the table file writes page 0.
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
  const std::int32_t next = LoadI32(bytes);
  // A link is either kEndOfChain or a page in range; anything else counts as damage.
  if (next != kEndOfChain && (next < 0 || next >= page_count())) RaiseDamaged();
  return next;
}

void CompoundFileImpl::SetNextPage(std::int32_t page, std::int32_t next) {
  CompoundVirtualFile& table = *open_files_[0];
  std::uint8_t bytes[4];
  StoreI32(bytes, next);
  if (Write(table, bytes, 4, kAllocationTable + 4 * std::int64_t{page}) != 4) RaiseDamaged();
  // When the table file is one entry short of ending on a page boundary, its pending buffers are
  // written out. writing_out_ is set while that WriteOut runs, so the AllocatePage it calls, which
  // comes back here, starts no second one.
  if ((Size(table) + 4) % kPage == 0 && !table.writing_out_) WriteOut(table);
}

std::int32_t CompoundFileImpl::PageForOffset(CompoundVirtualFile& file, std::int64_t offset) {
  // Loads the directory entry first for a child file, whose first page is not known until then.
  EnsureLoaded(file);
  const std::int64_t index = offset / kPage;
  if (file.first_page_ < 0) return kEndOfChain;
  // No file can span more pages than the container holds.
  if (index >= page_count()) RaiseDamaged();
  // Walking the table file's own chain reads the table file; a damaged chain could send
  // that lookup round in circles.
  struct Depth {
    explicit Depth(CompoundVirtualFile& f) : f_(f) { ++f_.locate_depth_; }
    ~Depth() { --f_.locate_depth_; }
    CompoundVirtualFile& f_;
  } depth(file);
  // The bound grows with the table file's page count. Nesting beyond it is taken as a loop in the
  // chain and reported as damage.
  if (file.locate_depth_ > Size(*open_files_[0]) / kPage + 2) RaiseDamaged();
  std::int64_t at = 0;
  std::int32_t page = file.first_page_;
  // The chain links only forward, so the cached position helps only when it lies at or before the
  // wanted index.
  if (file.hint_index_ >= 0 && file.hint_index_ <= index) {
    at = file.hint_index_;
    page = file.hint_page_;
  }
  while (at < index) {
    page = NextPage(page);
    if (page == kEndOfChain) return kEndOfChain;
    ++at;
  }
  // The position is cached, so reading page 5 and then page 6 costs one NextPage instead of
  // walking from the first page.
  file.hint_index_ = at;
  file.hint_page_ = page;
  return page;
}

std::int32_t CompoundFileImpl::LastPage(CompoundVirtualFile& file, std::int64_t* pages) {
  EnsureLoaded(file);
  *pages = 0;
  // An empty chain gives kEndOfChain and a count of 0.
  if (file.first_page_ < 0) return kEndOfChain;
  std::int64_t at = 0;
  std::int32_t page = file.first_page_;
  // Any cached position lies on the chain and at or before its end, so the walk can always start
  // from it.
  if (file.hint_index_ >= 0) {
    at = file.hint_index_;
    page = file.hint_page_;
  }
  for (std::int32_t next = NextPage(page); next != kEndOfChain; next = NextPage(page)) {
    page = next;
    // More steps than the container has pages means a loop.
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
  // The head of the free list is reused first; only when the list is empty (negative) does the
  // page count grow. The container itself is lengthened later, in Commit of the table file.
  std::int32_t page = Header(kHeaderFreeList);
  if (page >= 0) {
    SetHeader(kHeaderFreeList, NextPage(page));
  } else {
    page = page_count();
    if (page == INT32_MAX) RaiseInOut("Compound file " + name_ + " is full.");
    // Raised first, so NextPage's range check accepts the new page once it is linked.
    SetHeader(kHeaderPageCount, page + 1);
  }
  // The new page is ended before it is linked, so the chain never points at a stale link.
  SetNextPage(page, kEndOfChain);
  if (last >= 0) {
    SetNextPage(last, page);
  } else {
    file.first_page_ = page;
  }
  // The new page sits at index pages, which was the old count, so an append that follows walks no
  // links.
  file.hint_index_ = pages;
  file.hint_page_ = page;
  return page;
}

void CompoundFileImpl::FreeChain(std::int32_t page) {
  std::int32_t last = page;
  std::int64_t steps = 0;
  // Walks to the chain's end, with a step bound that catches loops.
  for (std::int32_t next = NextPage(last); next != kEndOfChain; next = NextPage(last)) {
    last = next;
    if (++steps > page_count()) RaiseDamaged();
  }
  // The whole chain is spliced in front of the free list. Example: freeing the chain 4→9 while the
  // free list is 2 leaves the free list 4→9→2.
  SetNextPage(last, Header(kHeaderFreeList) >= 0 ? Header(kHeaderFreeList) : kEndOfChain);
  SetHeader(kHeaderFreeList, page);
}

void CompoundFileImpl::CutChain(CompoundVirtualFile& file, std::int32_t page) {
  EnsureLoaded(file);
  // page must lie on the file's chain. The link just before it is ended, and that page plus
  // everything after it is freed.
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
    // Cutting at the first page empties the file.
    file.first_page_ = kEndOfChain;
  }
  // The cached position may point into the freed part.
  file.hint_index_ = -1;
  FreeChain(page);
  DropFreeTail();
  CheckInvariants();
}

// Takes the free pages at the end of the file off the free list and shrinks the file.
void CompoundFileImpl::DropFreeTail() {
  std::vector<std::int32_t> free_pages;
  std::vector<bool> is_free(static_cast<std::size_t>(page_count()), false);
  // A page met twice on the free list means a loop.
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
      // The kept free pages are relinked in their old order.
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
    // Only the table file's length changes; its chain keeps its pages, which GetBuffer reuses when
    // the table grows again.
    open_files_[0]->size_ = kAllocationTable + 4 * std::int64_t{count};
  }
  // The pages cut off keep their old bytes in the journal: the chains they belonged to at
  // the journal's start are still named by the journaled allocation table.
  BeginJournal();
  unsynced_ = true;
  // Pages past the new count are journaled before they are cut off. JournalPage skips any at or
  // past the journal's base size.
  const std::int64_t old_pages = os_.GetFileSize(os_handle_) / kPage;
  for (std::int64_t page = page_count(); page < old_pages; ++page) {
    JournalPage(static_cast<std::int32_t>(page));
  }
  // The journal must be on the device before the container shrinks.
  SyncJournal();
  os_.SetFileSize(os_handle_, std::int64_t{page_count()} * kPage);
  // Writes the header and the relinked entries.
  Commit(*open_files_[0]);
}

// ---------------------------------------------------------------------------------------
// Page buffers

PageBuffer& CompoundFileImpl::TakeBuffer(CompoundVirtualFile& file) {
  auto& list = file.buffers_;
  // The list runs from most to least recently used; a free buffer is taken first.
  auto it = std::find_if(list.begin(), list.end(),
                         [](const auto& b) { return (b->state & kBufferFree) != 0; });
  if (it == list.end() && list.size() >= kBufferLimit) {
    // Reuse the oldest clean buffer rather than caching the whole file.
    for (auto r = list.rbegin(); r != list.rend(); ++r) {
      if (((*r)->state & (kBufferNew | kBufferDirty | kBufferPinned)) == 0) {
        // A reverse iterator's base points one past its element, so std::prev gives the element
        // itself.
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
  // The caller sets the offset, page and state it needs.
  buffer.state = 0;
  buffer.page = kEndOfChain;
  return buffer;
}

void CompoundFileImpl::FreeCleanBuffers(CompoundVirtualFile& file) {
  for (auto& buffer : file.buffers_) {
    // Used before an append, so that the cache holds only pages with changes, plus the pinned page
    // 0.
    if ((buffer->state & (kBufferNew | kBufferDirty | kBufferPinned)) == 0) {
      buffer->state = kBufferFree;
    }
  }
}

void CompoundFileImpl::ReadPage(std::int32_t page, PageBuffer& buffer) {
  std::uint8_t* data = buffer.data.get();
  // Zeroed first, so the range of page 0 from kSkippedStart to kSkippedEnd, which is never read,
  // stays zero.
  std::memset(data, 0, kPage);
  const std::int64_t base = std::int64_t{page} * kPage;
  if (page == kTableFilePage) {
    ReadContainer(page, data, kSkippedStart, base);
    ReadContainer(page, data + kSkippedEnd, kPage - kSkippedEnd, base + kSkippedEnd);
  } else {
    ReadContainer(page, data, kPage, base);
  }
  buffer.page = page;
}

void CompoundFileImpl::ReadContainer(std::int32_t page, std::uint8_t* data, std::int64_t count,
                                     std::int64_t position) {
  // Every page of a chain lies inside the container: a read that comes back short met a
  // container cut short or a failing device, never a page to take as zeros.
  if (os_.ReadAt(os_handle_, data, static_cast<std::size_t>(count), position) != count) {
    RaiseInOut("Cannot read page " + std::to_string(page) + " of " + name_ + ": " +
               FileErrorText(os_.GetLastError()));
  }
}

PageBuffer& CompoundFileImpl::GetBuffer(CompoundVirtualFile& file, std::int64_t offset,
                                        bool for_write) {
  // Returns the buffer for the page holding offset, loading it if needed. Example: offset kPage +
  // 10 uses the buffer at kPage.
  const std::int64_t size = Size(file);
  const std::int64_t start = offset / kPage * kPage;
  // An offset at the very end of a length that ends a page has no page loaded yet. For a file of 2
  // pages, a write at 2 * kPage lands here, as does any write at offset 0 of an empty file.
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
    // A buffer already holding the page is moved to the front of the list and reused.
    if (((*it)->state & kBufferFree) == 0 && (*it)->offset == start) {
      file.buffers_.splice(file.buffers_.begin(), file.buffers_, it);
      return *file.buffers_.front();
    }
  }
  const std::int32_t page = PageForOffset(file, start);
  // An offset below the length with no page in the chain means damage.
  if (page == kEndOfChain) RaiseDamaged();
  PageBuffer& buffer = TakeBuffer(file);
  ReadPage(page, buffer);
  buffer.offset = start;
  return buffer;
}

void CompoundFileImpl::WriteOut(CompoundVirtualFile& file) {
  // The Flag clears writing_out_ when this returns, even through an exception.
  if (file.writing_out_) return;
  struct Flag {
    explicit Flag(bool& f) : f_(f) { f_ = true; }
    ~Flag() { f_ = false; }
    bool& f_;
  } flag(file.writing_out_);
  std::vector<PageBuffer*> pending;
  // Collected from the back of the list, least recently used first.
  for (auto it = file.buffers_.rbegin(); it != file.buffers_.rend(); ++it) {
    if (((*it)->state & (kBufferNew | kBufferDirty)) != 0) pending.push_back(it->get());
  }
  // The pages about to be overwritten go to the journal together, so that one sync of it
  // covers them all.
  for (PageBuffer* buffer : pending) {
    if ((buffer->state & (kBufferFree | kBufferNew)) == 0) JournalPage(buffer->page);
  }
  for (PageBuffer* buffer : pending) {
    // States are checked again, because allocations for earlier buffers run code that can change
    // this file's buffers before the loop reaches them.
    if ((buffer->state & kBufferFree) != 0 || (buffer->state & (kBufferNew | kBufferDirty)) == 0) {
      continue;
    }
    if ((buffer->state & kBufferNew) != 0) {
      // A new buffer's page is added to the end of the file's chain, and the buffer is then
      // written like a dirty one.
      buffer->page = AllocatePage(file);
      buffer->state = static_cast<std::uint8_t>((buffer->state & ~kBufferNew) | kBufferDirty);
    }
    WriteContainerPage(buffer->page, buffer->data.get(), file);
    buffer->state = static_cast<std::uint8_t>(buffer->state & ~kBufferDirty);
  }
}

void CompoundFileImpl::EnsureLoaded(CompoundVirtualFile& file) {
  // A negative size means not loaded. The table file and root get their sizes from LoadPage0, so
  // only files with a parent go on to read an entry.
  if (file.size_ >= 0) return;
  const DirectoryEntry entry = ReadEntry(*file.parent_, file.entry_);
  // An entry with an empty name is unused and is read as an empty file.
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
  // The stored copies record what the entry on disk says, so Commit rewrites the entry only when
  // it differs.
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
  // Returns how many bytes were copied; any position outside 0 to the length gives 0.
  if (position < 0 || position > size) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  // The end is checked before a buffer is asked for: at a length that ends a page there is
  // no buffer beyond it to ask for.
  while (done < static_cast<std::int64_t>(count) && (done == 0 || position < size)) {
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
  // Writing may start at the current length to extend the file, but not past it.
  if (position < 0 || position > Size(file)) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < static_cast<std::int64_t>(count)) {
    PageBuffer& page = GetBuffer(file, position, true);
    // Example: 10 bytes at kPage - 4 put 4 bytes in this page and 6 in the next.
    const std::int64_t n =
        std::min(static_cast<std::int64_t>(count) - done, page.offset + kPage - position);
    std::memcpy(page.data.get() + (position - page.offset), in + done, static_cast<std::size_t>(n));
    page.state |= kBufferDirty;
    done += n;
    position += n;
    // Only size_ grows here; Commit notices the change against stored_size_.
    if (position > file.size_) file.size_ = position;
  }
  return done;
}

void CompoundFileImpl::SetLength(CompoundVirtualFile& file, std::int64_t length) {
  // Pages for new buffers first, so the chain alone tells how many pages the file has.
  WriteOut(file);
  // Rounds up: a length of kPage + 1 needs 2 pages, and a length of 0 needs none.
  const std::int64_t wanted = (length + kPage - 1) / kPage;
  for (auto& buffer : file.buffers_) {
    // Buffers wholly past the new end are dropped together with any changes they hold.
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
      // New pages are zeroed on disk straight away, through the journal.
      WriteContainerPage(AllocatePage(file), zeros.get(), file);
    }
  }
  file.size_ = length;
  // CutChain at the first page has already emptied the chain for a length of 0.
  if (length == 0) file.first_page_ = kEndOfChain;
  if (file.parent_ != nullptr) {
    DirectoryEntry entry = ReadEntry(*file.parent_, file.entry_);
    entry.first_page = file.first_page_;
    entry.size = length;
    entry.modified = Now();
    // The entry is written and its stored copies updated now, so a later Commit finds nothing to
    // change.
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
      // Writing the entry dirties the parent's buffer. The parent stands earlier in open_files_,
      // so the backward commit walks reach it afterwards.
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
        // The header holds the root's length in 32 bits.
        if (file.size_ > INT32_MAX) RaiseInOut("Compound file " + name_ + " is full.");
        SetHeader(kHeaderRootSize, static_cast<std::int32_t>(file.size_));
      }
      WriteOut(file);
      break;
    case CompoundVirtualFile::Kind::kTable: {
      WriteOut(file);
      // Pages allocated but never written still belong inside the file.
      const std::int64_t wanted = std::int64_t{page_count()} * kPage;
      // BeginJournal records the length before growing it, so a replay cuts the container back.
      if (os_.GetFileSize(os_handle_) < wanted) {
        BeginJournal();
        unsynced_ = true;
        os_.SetFileSize(os_handle_, wanted);
      }
      // The first pass can dirty table buffers that it never collected, because its own
      // allocations write table entries; this pass writes those.
      WriteOut(file);
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Directories

DirectoryEntry CompoundFileImpl::ReadEntry(CompoundVirtualFile& directory, std::int32_t index) {
  std::uint8_t bytes[kEntrySize];
  // Entry index sits at index * kEntrySize.
  if (Read(directory, bytes, sizeof bytes, index * kEntrySize) != kEntrySize) RaiseDamaged();
  DirectoryEntry entry;
  const auto* name = reinterpret_cast<const char*>(bytes + kEntryName);
  // A name fills up to kMaxNameLength bytes; one that fills them all has no terminating NUL.
  entry.name.assign(name, strnlen(name, kMaxNameLength));
  entry.attributes = bytes[kEntryAttributes];
  entry.size = static_cast<std::int64_t>(LoadU64(bytes + kEntrySizeField));
  entry.created = LoadF64(bytes + kEntryCreated);
  entry.modified = LoadF64(bytes + kEntryModified);
  entry.first_page = LoadI32(bytes + kEntryFirstPage);
  return entry;
}

void CompoundFileImpl::WriteEntry(CompoundVirtualFile& directory, std::int32_t index,
                                  const DirectoryEntry& entry) {
  // Zeroed, so shorter names end in NULs and unused bytes stay zero; names longer than
  // kMaxNameLength are cut.
  std::uint8_t bytes[kEntrySize] = {};
  std::memcpy(bytes + kEntryName, entry.name.data(), std::min(entry.name.size(), kMaxNameLength));
  bytes[kEntryAttributes] = entry.attributes;
  StoreU64(bytes + kEntrySizeField, static_cast<std::uint64_t>(entry.size));
  StoreF64(bytes + kEntryCreated, entry.created);
  StoreF64(bytes + kEntryModified, entry.modified);
  StoreI32(bytes + kEntryFirstPage, entry.first_page);
  // Writing at index == EntryCount appends a new entry.
  if (Write(directory, bytes, sizeof bytes, index * kEntrySize) != kEntrySize) RaiseDamaged();
}

std::int32_t CompoundFileImpl::EntryCount(CompoundVirtualFile& directory) {
  // A trailing partial entry is not counted.
  const std::int64_t count = Size(directory) / kEntrySize;
  if (count > INT32_MAX) RaiseDamaged();
  return static_cast<std::int32_t>(count);
}

std::int32_t CompoundFileImpl::FindEntry(CompoundVirtualFile& directory, const std::string& name) {
  const std::int32_t count = EntryCount(directory);
  for (std::int32_t i = 0; i < count; ++i) {
    const DirectoryEntry entry = ReadEntry(directory, i);
    // Unused entries are skipped, and names match without regard to case under the platform's
    // rule; -1 means not found.
    if (!entry.name.empty() && platform::FileNamesEqualIgnoringCase(entry.name, name)) return i;
  }
  return -1;
}

std::int32_t CompoundFileImpl::FreeEntry(CompoundVirtualFile& directory) {
  const std::int32_t count = EntryCount(directory);
  for (std::int32_t i = 0; i < count; ++i) {
    if (ReadEntry(directory, i).name.empty()) return i;
  }
  // With no unused entry, the index one past the end is returned, and writing it appends.
  return count;
}

CompoundVirtualFile* CompoundFileImpl::FindOpen(const CompoundVirtualFile& directory,
                                                std::int32_t entry) const {
  for (const auto& file : open_files_) {
    // At most one open object exists per directory entry, so all its users share its buffers and
    // size.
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
  // The child holds a use on its directory, which Discard releases when the child goes.
  ++directory.use_count_;
  open_files_.push_back(std::move(file));
  return *open_files_.back();
}

CompoundVirtualFile* CompoundFileImpl::OpenDirectory(const std::vector<std::string>& directories) {
  CompoundVirtualFile* current = root();
  // The caller gets back a directory holding one use, which it must give up with ReleaseUse. An
  // empty list gives the root.
  ++current->use_count_;
  for (const std::string& name : directories) {
    const std::int32_t index = FindEntry(*current, name);
    // A missing name, or one that is not a directory, gives null after the use on the current
    // level is released.
    if (index < 0 || (ReadEntry(*current, index).attributes & kEntryDirectory) == 0) {
      ReleaseUse(*current);
      return nullptr;
    }
    CompoundVirtualFile& child = OpenChild(*current, index, CompoundVirtualFile::Kind::kDirectory);
    // The child keeps its parent open through its own use, so the walk's use on the parent can go.
    ReleaseUse(*current);
    current = &child;
  }
  return current;
}

void CompoundFileImpl::ReleaseUse(CompoundVirtualFile& file) {
  // The table file and root have no parent and are never discarded.
  if (--file.use_count_ > 0 || file.parent_ == nullptr) return;
  Discard(file);
}

void CompoundFileImpl::Discard(CompoundVirtualFile& file) {
  // Changes made under the write lock must not be lost with the buffers.
  if (lock_ == ProcessLock::kWrite) Commit(file);
  CompoundVirtualFile* parent = file.parent_;
  // Erasing destroys the object, so file must not be used afterwards; its parent was saved first.
  std::erase_if(open_files_, [&](const auto& f) { return f.get() == &file; });
  if (parent != nullptr) ReleaseUse(*parent);
}

void CompoundFileImpl::DeleteEntry(CompoundVirtualFile& directory, std::int32_t index) {
  CompoundVirtualFile& file = OpenChild(directory, index, CompoundVirtualFile::Kind::kFile);
  // Pending changes are dropped, so none are written to pages about to be freed.
  for (auto& buffer : file.buffers_) buffer->state = kBufferFree;
  if (file.first_page_ >= 0) CutChain(file, file.first_page_);
  file.size_ = 0;
  file.stored_size_ = 0;
  file.stored_first_page_ = kEndOfChain;
  DirectoryEntry deleted;
  deleted.first_page = kDetachedPage;
  // The entry is overwritten with a default-built one whose first page is kDetachedPage.
  WriteEntry(directory, index, deleted);
  file.stored_first_page_ = file.first_page_ = kEndOfChain;
  std::erase_if(open_files_, [&](const auto& f) { return f.get() == &file; });
  // Balances the use on the directory that the erased file held.
  ReleaseUse(directory);
}

void CompoundFileImpl::CheckInvariants() {
#ifndef NDEBUG
  if (!is_open()) return;
  assert(open_files_.size() >= 2);
  assert(open_files_[0]->kind_ == CompoundVirtualFile::Kind::kTable);
  assert(open_files_[1]->kind_ == CompoundVirtualFile::Kind::kRoot);
  // The table file's length must always match the page count in the header.
  assert(open_files_[0]->size_ == kAllocationTable + 4 * std::int64_t{page_count()});
  for (const ClientSlot& slot : clients_) {
    if (slot.writes > 0) assert(lock_ == ProcessLock::kWrite);
    if (slot.reads > 0) assert(lock_ != ProcessLock::kNone);
  }
  for (const auto& file : open_files_) {
    const auto news = std::count_if(
        file->buffers_.begin(), file->buffers_.end(),
        [](const auto& b) { return (b->state & (kBufferNew | kBufferFree)) == kBufferNew; });
    // GetBuffer writes out pending buffers before making a new one, so at most one new buffer
    // exists per file.
    assert(news <= 1);
    if (file->parent_ != nullptr) assert(file->use_count_ > 0);
  }
#endif
}

}  // namespace db::storage
