// The compound file as one client's file system: handles, the read and write scopes that
// bracket every operation, directories and searches. The machinery shared by the clients of
// one open compound file is in compound_file_impl.cpp.
#include "db/storage/compound_file.h"

#include "db/storage/compound_file_internal.h"

namespace db::storage {

using namespace compound;
using namespace compound_internal;

// ---------------------------------------------------------------------------------------
// Client interface

namespace {

// Function-local static, so it is built on first use. Open holds it while it searches and joins
// the shared list, and Close holds it while it removes a client, so joining an impl and closing it
// as its last client cannot interleave.
std::mutex& SharedListMutex() {
  static std::mutex mutex;
  return mutex;
}
// Every shared open compound file of the process.
std::vector<std::weak_ptr<CompoundFileImpl>>& SharedList() {
  // Holds weak pointers, so an entry never keeps an impl alive. Open prunes expired entries, and
  // the last Close of an impl erases it.
  static std::vector<std::weak_ptr<CompoundFileImpl>> list;
  return list;
}

// The directory holding the path's last name, with one use taken; nullptr, with error as
// the last error, when the path names no entry or a directory on its way is missing.
CompoundVirtualFile* OpenParent(CompoundFileImpl& impl, const SplitPath& path,
                                std::atomic<int>& last_error, int error) REQUIRES(impl.mutex()) {
  // A path whose last name is empty gets nullptr without any directory lookup. On success the
  // caller owns one use of the directory and must give it back with ReleaseUse.
  CompoundVirtualFile* directory =
      path.name.empty() ? nullptr : impl.OpenDirectory(path.directories);
  if (directory == nullptr) last_error = error;
  return directory;
}

}  // namespace

// Brackets one operation in the client's read access. When BeginRead refuses, the scope is false
// and sharing violation becomes the last error. EndRead runs only after a successful begin, so a
// refused begin is never ended.
class CompoundFileIntf::ReadScope {
 public:
  // The analysis cannot follow an entry that may fail: the operations that use a scope
  // assert the mutex once the scope holds it.
  explicit ReadScope(CompoundFileIntf& client) NO_THREAD_SAFETY_ANALYSIS
      : client_(client),
        ok_(client.impl_->BeginRead(client.client_)) {
    if (!ok_) client_.last_error_ = kErrorSharingViolation;
  }
  ~ReadScope() NO_THREAD_SAFETY_ANALYSIS {
    if (ok_) client_.impl_->EndRead(client_.client_);
  }
  explicit operator bool() const { return ok_; }

 private:
  CompoundFileIntf& client_;
  // Fixed at construction. It decides both what the bool test answers and whether the destructor
  // ends the read.
  const bool ok_;
};

// Same pattern as ReadScope, with BeginWrite and EndWrite. Every mutating operation below returns
// early when the scope tests false.
class CompoundFileIntf::WriteScope {
 public:
  explicit WriteScope(CompoundFileIntf& client) NO_THREAD_SAFETY_ANALYSIS
      : client_(client),
        ok_(client.impl_->BeginWrite(client.client_)) {
    if (!ok_) client_.last_error_ = kErrorSharingViolation;
  }
  ~WriteScope() NO_THREAD_SAFETY_ANALYSIS {
    if (ok_) client_.impl_->EndWrite(client_.client_);
  }
  explicit operator bool() const { return ok_; }

 private:
  CompoundFileIntf& client_;
  const bool ok_;
};

// shared_ is always the negation of exclusive. An exclusive client neither joins an impl from the
// shared list nor registers its own there.
CompoundFileIntf::CompoundFileIntf(std::string file_name, bool read_only, bool exclusive)
    : file_name_(std::move(file_name)),
      read_only_(read_only),
      exclusive_(exclusive),
      shared_(!exclusive) {}

// Destructors must not throw, so any std::exception from Close is swallowed here. The object may
// then be left partly closed.
CompoundFileIntf::~CompoundFileIntf() {
  if (is_open()) {
    try {
      Close();
    } catch (const std::exception&) {
    }
  }
}

// Writes a fresh two-page image: the header, and allocation-table entries that end the chains of
// the table-file page and the root-directory page. A short write closes and deletes the new file
// before raising, so no partial file stays behind.
void CompoundFileIntf::CreateCompoundFile(const std::string& path) {
  platform::File file;
  if (file.Open(path, platform::FileAccess::kReadWrite, platform::FileCreation::kCreateNew) != 0) {
    RaiseInOut("Cannot create file " + path + ".");
  }
  std::vector<std::uint8_t> bytes(2 * kPage, 0);
  StoreI32(bytes.data() + kHeaderMagic, static_cast<std::int32_t>(kCompoundMagic));
  StoreI32(bytes.data() + kHeaderVersion, kCompoundVersion);
  StoreI32(bytes.data() + kHeaderPageCount, 2);
  StoreI32(bytes.data() + kHeaderRootSize, 0);
  StoreI32(bytes.data() + kHeaderFreeList, kEndOfChain);
  StoreI32(bytes.data() + kHeaderChangeCounter, 0);
  StoreI32(bytes.data() + kAllocationTable + 4 * kTableFilePage, kEndOfChain);
  StoreI32(bytes.data() + kAllocationTable + 4 * kRootDirectoryPage, kEndOfChain);
  const platform::IoResult written = file.WriteAt(0, bytes.data(), bytes.size());
  if (written.bytes != bytes.size()) {
    file.Close();
    platform::DeletePath(path);
    RaiseInOut("Cannot create file " + path + ".");
  }
}

// Answers false when the file cannot be opened or holds fewer than four bytes. The magic is
// compared as unsigned so its high bit cannot spoil the test.
bool CompoundFileIntf::IsCompoundFile(const std::string& path) {
  platform::File file;
  if (file.Open(path, platform::FileAccess::kRead, platform::FileCreation::kOpenExisting) != 0) {
    return false;
  }
  std::uint8_t magic[4];
  return file.ReadAt(0, magic, 4).bytes == 4 &&
         static_cast<std::uint32_t>(LoadI32(magic)) == kCompoundMagic;
}

// A second Open of an open client does nothing. A shared client joins the first live impl with the
// same absolute name (case ignored), unless that impl is read-only and this client writes.
// Otherwise it builds its own impl.
void CompoundFileIntf::Open() {
  if (is_open()) return;
  std::lock_guard<std::mutex> lock(SharedListMutex());
  auto& list = SharedList();
  std::erase_if(list, [](const auto& weak) { return weak.expired(); });
  // Makes different spellings of one path, relative or absolute, meet the same impl.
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
      // The durable-writes request also reaches an impl that another client opened.
      if (durable_writes_) impl->RequireDurableWrites();
      impl_ = std::move(impl);
      CheckInvariants();
      return;
    }
  }
  auto impl = std::make_shared<CompoundFileImpl>(absolute, read_only_, exclusive_);
  if (durable_writes_) impl->RequireDurableWrites();
  // The client is added before impl->Open. If Open throws, the new impl is neither listed nor kept
  // in impl_, so this object stays unopened.
  const int client = impl->AddClient();
  impl->Open(client);
  if (shared_) list.push_back(impl);
  impl_ = std::move(impl);
  client_ = client;
  CheckInvariants();
}

// Closes every handle this client still holds, then detaches the client under the list mutex. Only
// the last client of an impl takes it off the list and closes the file.
void CompoundFileIntf::Close() {
  if (!is_open()) return;
  {
    CriticalSection::Guard guard(impl_->mutex());
    for (std::size_t i = 0; i < handles_.size(); ++i) {
      // Slot i carries handle i + kFirstHandle, the same mapping FileOf reverses.
      if (handles_[i] != nullptr) CloseFile(static_cast<FileHandle>(i) + kFirstHandle);
    }
  }
  handles_.clear();
  std::lock_guard<std::mutex> lock(SharedListMutex());
  std::shared_ptr<CompoundFileImpl> impl = std::move(impl_);
  impl->RemoveClient(client_);
  // Resetting client_ along with moving impl_ out keeps CheckInvariants' pairing of the two.
  client_ = -1;
  if (!impl->HasClients()) {
    std::erase_if(SharedList(), [&](const auto& weak) {
      auto other = weak.lock();
      return other == nullptr || other == impl;
    });
    impl->Close();
  }
}

// The exchange clears the error, so each error is reported once; a second call answers 0.
int CompoundFileIntf::GetLastError() { return last_error_.exchange(0); }

// Raises instead of returning a code. Both this client and the shared impl must be open, and
// writing additionally needs a client opened for writing.
void CompoundFileIntf::CheckUsable(bool writing) const {
  if (!is_open() || !impl_->is_open()) {
    RaiseInOut("Compound file \"" + file_name_ + "\" not open.");
  }
  if (writing && read_only_) {
    RaiseInOut("Compound file \"" + file_name_ + "\" not open for writing.");
  }
}

CompoundVirtualFile* CompoundFileIntf::FileOf(FileHandle handle) {
  // The subtraction is done in 64 bits, so a handle below kFirstHandle becomes a negative index
  // that is refused rather than wrapped. Example: handle kFirstHandle + 2 selects slot 2.
  const std::int64_t index = std::int64_t{handle} - kFirstHandle;
  if (index < 0 || index >= static_cast<std::int64_t>(handles_.size()) ||
      handles_[static_cast<std::size_t>(index)] == nullptr) {
    last_error_ = kErrorInvalidHandle;
    return nullptr;
  }
  return handles_[static_cast<std::size_t>(index)];
}

FileHandle CompoundFileIntf::AddHandle(CompoundVirtualFile& file) {
  // The first empty slot is reused before the vector grows, so the number of a closed handle can
  // come back for the next file opened.
  auto it = std::find(handles_.begin(), handles_.end(), nullptr);
  if (it == handles_.end()) it = handles_.insert(handles_.end(), nullptr);
  *it = &file;
  return static_cast<FileHandle>(it - handles_.begin()) + kFirstHandle;
}

// An existing directory of that name is refused, and so is an existing file that is open. An
// existing closed file is opened and cut to length 0. A new name gets a free directory slot with
// created and modified set to now.
FileHandle CompoundFileIntf::CreateFile(const std::string& name) {
  CheckUsable(true);
  WriteScope scope(*this);
  if (!scope) return kNoHandle;
  impl_->mutex().AssertHeld();
  const SplitPath path = Split(name);
  if (path.name.size() > kMaxNameLength) {
    last_error_ = kErrorNameTooLong;
    return kNoHandle;
  }
  CompoundVirtualFile* directory = OpenParent(*impl_, path, last_error_, kErrorPathNotFound);
  if (directory == nullptr) return kNoHandle;
  // Returns the parent directory's use on every return path below, including the early error
  // returns.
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

// mode is ignored. Entries that are directories are reported as file not found, just like missing
// names.
FileHandle CompoundFileIntf::OpenFile(const std::string& name, std::uint8_t /*mode*/) {
  CheckUsable(false);
  ReadScope scope(*this);
  if (!scope) return kNoHandle;
  impl_->mutex().AssertHeld();
  const SplitPath path = Split(name);
  CompoundVirtualFile* directory = OpenParent(*impl_, path, last_error_, kErrorFileNotFound);
  if (directory == nullptr) return kNoHandle;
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

// Answers -1 when the scope is refused or the handle is invalid, with the cause left in
// last_error_. Otherwise it answers what the impl's Read answers.
std::int64_t CompoundFileIntf::ReadAt(FileHandle handle, void* buffer, std::size_t count,
                                      std::int64_t position) {
  CheckUsable(false);
  ReadScope scope(*this);
  if (!scope) return -1;
  impl_->mutex().AssertHeld();
  CompoundVirtualFile* file = FileOf(handle);
  if (file == nullptr) return -1;
  return impl_->Read(*file, buffer, count, position);
}

std::int64_t CompoundFileIntf::WriteAt(FileHandle handle, const void* buffer, std::size_t count,
                                       std::int64_t position) {
  CheckUsable(true);
  WriteScope scope(*this);
  if (!scope) return -1;
  impl_->mutex().AssertHeld();
  CompoundVirtualFile* file = FileOf(handle);
  if (file == nullptr) return -1;
  return impl_->Write(*file, buffer, count, position);
}

std::int64_t CompoundFileIntf::GetFileSize(FileHandle handle) {
  CheckUsable(false);
  ReadScope scope(*this);
  if (!scope) return -1;
  impl_->mutex().AssertHeld();
  CompoundVirtualFile* file = FileOf(handle);
  return file == nullptr ? -1 : impl_->Size(*file);
}

void CompoundFileIntf::SetFileSize(FileHandle handle, std::int64_t size) {
  CheckUsable(true);
  WriteScope scope(*this);
  if (!scope) return;
  impl_->mutex().AssertHeld();
  CompoundVirtualFile* file = FileOf(handle);
  if (file == nullptr) return;
  // The handle is checked first, so for a bad handle with a negative size the reported error is
  // invalid handle.
  if (size < 0) {
    last_error_ = kErrorInvalidParameter;
    return;
  }
  impl_->SetLength(*file, size);
}

// Answers true when access is refused or the handle is invalid, so a loop that reads until the end
// stops.
bool CompoundFileIntf::IsAtEnd(FileHandle handle, std::int64_t position) {
  CheckUsable(false);
  ReadScope scope(*this);
  if (!scope) return true;
  impl_->mutex().AssertHeld();
  CompoundVirtualFile* file = FileOf(handle);
  return file == nullptr || position >= impl_->Size(*file);
}

// Skips CheckUsable, so closing after the compound file is closed silently does nothing. The slot
// is cleared before the use is released. For the last use of the file, ReleaseIdleLocks runs
// first.
void CompoundFileIntf::CloseFile(FileHandle handle) {
  if (!is_open()) return;
  CriticalSection::Guard guard(impl_->mutex());
  CompoundVirtualFile* file = FileOf(handle);
  if (file == nullptr) return;
  handles_[static_cast<std::size_t>(handle - kFirstHandle)] = nullptr;
  if (file->use_count_ == 1) impl_->ReleaseIdleLocks();
  impl_->ReleaseUse(*file);
}

// LockRegion and UnlockRegion hand the mutex over from one call to the other (see the
// header), which the analysis cannot follow.
int CompoundFileIntf::LockRegion(FileHandle handle, bool write,
                                 ByteRange /*range*/) NO_THREAD_SAFETY_ANALYSIS {
  // The range is ignored: the lock is the client's whole read or write access. The handle is
  // checked under a short guard that is released before access is requested. Answers -1 for a bad
  // handle, 0 when refused, 1 when granted.
  CheckUsable(false);
  {
    CriticalSection::Guard guard(impl_->mutex());
    if (FileOf(handle) == nullptr) return -1;
  }
  // A write lock asked by a read-only client becomes a read lock.
  const bool ok = write && !read_only_ ? impl_->BeginWrite(client_) : impl_->BeginRead(client_);
  if (!ok) last_error_ = kErrorSharingViolation;
  return ok ? 1 : 0;
}

int CompoundFileIntf::UnlockRegion(FileHandle handle, bool write,
                                   ByteRange /*range*/) NO_THREAD_SAFETY_ANALYSIS {
  CheckUsable(false);
  {
    CriticalSection::Guard guard(impl_->mutex());
    if (FileOf(handle) == nullptr) return -1;
  }
  // Must repeat LockRegion's choice exactly, so it ends the same kind of access that LockRegion
  // began.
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
  impl_->mutex().AssertHeld();
  const SplitPath path = Split(name);
  if (path.name.size() > kMaxNameLength) {
    last_error_ = kErrorNameTooLong;
    return false;
  }
  CompoundVirtualFile* directory = OpenParent(*impl_, path, last_error_, kErrorPathNotFound);
  if (directory == nullptr) return false;
  bool done = false;
  // An existing entry of either kind blocks creation.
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

// Removes only an existing, unopened directory whose slots all hold empty names. Every kind of
// failure, including a directory that is not empty, is reported as file not found.
bool CompoundFileIntf::RemoveDirectory(const std::string& name) {
  CheckUsable(true);
  WriteScope scope(*this);
  if (!scope) return false;
  impl_->mutex().AssertHeld();
  const SplitPath path = Split(name);
  CompoundVirtualFile* directory = OpenParent(*impl_, path, last_error_, kErrorFileNotFound);
  if (directory == nullptr) return false;
  bool done = false;
  const std::int32_t index = impl_->FindEntry(*directory, path.name);
  if (index >= 0 && (impl_->ReadEntry(*directory, index).attributes & kEntryDirectory) != 0 &&
      impl_->FindOpen(*directory, index) == nullptr) {
    CompoundVirtualFile& child =
        impl_->OpenChild(*directory, index, CompoundVirtualFile::Kind::kDirectory);
    bool empty = true;
    // Stops at the first slot with a name.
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
  impl_->mutex().AssertHeld();
  const SplitPath path = Split(name);
  CompoundVirtualFile* directory = OpenParent(*impl_, path, last_error_, kErrorFileNotFound);
  if (directory == nullptr) return false;
  bool done = false;
  const std::int32_t index = impl_->FindEntry(*directory, path.name);
  // Directories are refused here; RemoveDirectory handles them.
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

// Sync receives no name, so the whole compound file is synced. The name only decides whether the
// call proceeds. WriteBack does the same with false.
bool CompoundFileIntf::SyncFile(const std::string& name) {
  CheckUsable(false);
  if (!FileExists(name)) {
    last_error_ = kErrorFileNotFound;
    return false;
  }
  if (impl_->Sync(true)) return true;
  last_error_ = kErrorGeneralFailure;
  return false;
}

bool CompoundFileIntf::WriteBack(const std::string& name) {
  CheckUsable(false);
  if (!FileExists(name)) {
    last_error_ = kErrorFileNotFound;
    return false;
  }
  if (impl_->Sync(false)) return true;
  last_error_ = kErrorGeneralFailure;
  return false;
}

bool CompoundFileIntf::RenameFile(const std::string& old_name, const std::string& new_name) {
  CheckUsable(true);
  const SplitPath from = Split(old_name);
  const SplitPath to = Split(new_name);
  // Renaming only works within one directory: the directory parts must match pair by pair, case
  // ignored, and the new name must not be empty. This check comes before the write scope is taken.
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
  impl_->mutex().AssertHeld();
  CompoundVirtualFile* directory =
      from.name.empty() ? nullptr : impl_->OpenDirectory(from.directories);
  if (directory == nullptr) {
    last_error_ = kErrorFileNotFound;
    return false;
  }
  bool done = false;
  const std::int32_t index = impl_->FindEntry(*directory, from.name);
  // An existing entry equal to the source itself is allowed, so a change of case only is accepted.
  const std::int32_t existing = impl_->FindEntry(*directory, to.name);
  if (index < 0) {
    last_error_ = kErrorFileNotFound;
  } else if (impl_->FindOpen(*directory, index) != nullptr) {
    last_error_ = kErrorSharingViolation;
  } else if (existing >= 0 && existing != index) {
    last_error_ = kErrorAlreadyExists;
  } else {
    DirectoryEntry entry = impl_->ReadEntry(*directory, index);
    // An over-long new name is cut to kMaxNameLength instead of being refused, unlike CreateFile.
    entry.name = to.name.substr(0, kMaxNameLength);
    impl_->WriteEntry(*directory, index, entry);
    done = true;
  }
  impl_->ReleaseUse(*directory);
  return done;
}

namespace {

// Empty names, which are free slots, never match. A pattern starting with '*' matches every name.
// Any other pattern must equal the whole name (case ignored), so other wildcard characters count
// literally.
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
  impl_->mutex().AssertHeld();
  SplitPath path = Split(pattern);
  auto state = std::make_unique<CompoundSearchState>();
  // A pattern with no last name reports only the root itself, and only when directories are asked
  // for. next_entry at INT32_MAX makes the following FindNext find nothing.
  if (path.name.empty()) {
    if ((attributes & kAttrDirectory) == 0) {
      last_error_ = kErrorFileNotFound;
      return false;
    }
    record.name.assign(1, '\\');
    record.attributes = kAttrDirectory;
    // The record keeps the low 32 bits of the size.
    record.size = impl_->Size(*impl_->root()) & 0xFFFFFFFF;
    state->next_entry = INT32_MAX;
    record.state = std::move(state);
    return true;
  }
  // Stores the directory as a backslash path so FindNext can split it again. FindNext then finds
  // the first match.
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
  impl_->mutex().AssertHeld();
  // Appending a dummy last name makes Split treat the whole stored path as directories. The
  // directory is reopened on every call and released at the end.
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
    // The search resumes after this slot next time. The full 64-bit size is kept in the state,
    // while the record gets only its low 32 bits.
    state->next_entry = i + 1;
    state->created = entry.created;
    state->modified = entry.modified;
    state->full_size = entry.size;
  }
  impl_->ReleaseUse(*directory);
  if (!found) {
    // Pins the position at the end, so later calls find nothing and stop at once.
    state->next_entry = INT32_MAX;
    last_error_ = kErrorNoMoreFiles;
  }
  return found;
}

// After the state is dropped, FindNext on this record answers false.
void CompoundFileIntf::FindClose(SearchRecord& record) { record.state.reset(); }

// A bare name gets a leading backslash. Any name containing a separator is returned unchanged.
std::string CompoundFileIntf::ExpandFileName(const std::string& name) {
  if (std::none_of(name.begin(), name.end(), IsSeparator)) return "\\" + name;
  return name;
}

// Rebuilds the path with a leading backslash before each part and then folds it. Example: Dir\File
// becomes \Dir\File before folding.
std::string CompoundFileIntf::CanonicalName(const std::string& name) {
  std::string canonical;
  const SplitPath path = Split(name);
  for (const std::string& part : path.directories) {
    canonical += '\\';
    canonical += part;
  }
  canonical += '\\';
  canonical += path.name;
  return platform::FoldFileName(canonical);
}

// In debug builds, checks that impl_ and a valid client_ are always set or cleared together.
void CompoundFileIntf::CheckInvariants() const {
#ifndef NDEBUG
  assert((impl_ != nullptr) == (client_ >= 0));
#endif
}

}  // namespace db::storage
