/*
 * Keeps files in memory behind the FileSystem interface, with no directories: every name is cut to
 * its last part. One map from folded last name to File holds each file's bytes, open count,
 * exclusive flag and byte-range locks; another map from handle number to Handle ties each open
 * handle to its File and its write permission. Each call that touches either map takes mutex_, and
 * in debug builds CheckInvariants asserts that each open count matches its handles, that an
 * exclusive file has one handle, and that every lock belongs to a live handle of its file.
 * Failures set a per-thread last-error code, and size calls raise engine errors.
 */
#include "db/storage/memory_file_system.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "db/engine_error.h"
#include "platform/file.h"

namespace db::storage {

namespace {

// Per thread, so one thread's failure does not overwrite the code another thread is about to read.
thread_local int t_last_error = kErrorNone;

// Splits on either slash: "data\\sub/t.db" gives "t.db".
std::string_view LastName(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The directory is ignored, so "a/x.db" and "b/x.db" reach the same file.
std::string Key(std::string_view name) { return platform::FoldFileName(LastName(name)); }

// Both sides folded; "*.*" matches every name, as on the operating system's file systems.
bool MatchesMask(std::string_view name, std::string_view mask) {
  if (mask == "*.*") return true;
  // The literal part before the first star is matched byte by byte, with "?" matching any one
  // byte.
  while (!mask.empty() && mask.front() != '*') {
    if (name.empty() || (mask.front() != '?' && mask.front() != name.front())) return false;
    name.remove_prefix(1);
    mask.remove_prefix(1);
  }
  if (mask.empty()) return name.empty();
  mask.remove_prefix(1);
  // A star may swallow any number of bytes, none included: "ab*.db" tries each tail of "abc.db"
  // until ".db" matches.
  for (std::size_t skip = 0; skip <= name.size(); ++skip) {
    if (MatchesMask(name.substr(skip), mask)) return true;
  }
  return false;
}

// Ranges are half-open: [0, 4) and [4, 8) do not overlap.
bool Overlaps(ByteRange a, ByteRange b) { return a.start < b.end && b.start < a.end; }

// A search holds a snapshot of its matches, so later changes to the files are not seen by
// FindNext.
struct MemorySearch : SearchState {
  std::vector<SearchRecord> matches;
  std::size_t next = 0;
};

// Requires next < matches.size(); FindFirst only calls it with at least one match and FindNext
// checks first.
void FillFromSearch(SearchRecord& record) {
  auto& search = static_cast<MemorySearch&>(*record.state);
  const SearchRecord& match = search.matches[search.next++];
  record.name = match.name;
  record.attributes = match.attributes;
  record.size = match.size;
}

}  // namespace

// A File outlives its handles; it is dropped only by DeleteFile, a rename onto a new key or
// DeleteClosedFiles.
struct MemoryFileSystem::File {
  struct Lock {
    FileHandle handle = kNoHandle;
    ByteRange range;
    bool exclusive = false;
  };

  std::string name;  // the last name as written when the file was made or renamed
  std::vector<std::uint8_t> bytes;
  // Number of handles in handles_ pointing here, as CheckInvariants asserts.
  int opens = 0;
  // Set while the single open handle took the file exclusively.
  bool exclusive = false;
  std::vector<Lock> locks;
};

struct MemoryFileSystem::Handle {
  File* file = nullptr;
  bool writable = false;
};

MemoryFileSystem::MemoryFileSystem() = default;

MemoryFileSystem::~MemoryFileSystem() = default;

// Files with any open handle are kept, so their handles stay valid.
void MemoryFileSystem::DeleteClosedFiles() {
  std::lock_guard lock(mutex_);
  std::erase_if(files_, [](const auto& entry) { return entry.second->opens == 0; });
  CheckInvariants();
}

int MemoryFileSystem::file_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(files_.size());
}

void MemoryFileSystem::SetLastError(int code) { t_last_error = code; }

int MemoryFileSystem::GetLastError() { return t_last_error; }

// Caller holds mutex_; an unknown number sets the invalid-handle code and answers null.
MemoryFileSystem::Handle* MemoryFileSystem::HandleOf(FileHandle handle) {
  const auto it = handles_.find(handle);
  if (it == handles_.end()) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  return &it->second;
}

// Caller holds mutex_. A missing file is made only when create is set, and creating an existing
// file truncates it.
FileHandle MemoryFileSystem::OpenLocked(const std::string& name, std::uint8_t mode, bool create) {
  const std::string key = Key(name);
  if (key.empty()) {
    SetLastError(kErrorInvalidParameter);
    return kNoHandle;
  }
  auto it = files_.find(key);
  if (it == files_.end()) {
    if (!create) {
      SetLastError(kErrorFileNotFound);
      return kNoHandle;
    }
    auto file = std::make_unique<File>();
    file->name = std::string(LastName(name));
    it = files_.emplace(key, std::move(file)).first;
  }
  File& file = *it->second;
  // Creating is always exclusive, so CreateFile fails with a sharing violation while any handle is
  // open, and no open succeeds while an exclusive one is held.
  const bool exclusive = create || OpenModeIsExclusive(mode);
  if (file.exclusive || (exclusive && file.opens > 0)) {
    SetLastError(kErrorSharingViolation);
    return kNoHandle;
  }
  if (create) file.bytes.clear();
  // Handle numbers wrap from INT32_MAX to 1 and skip numbers still in use.
  while (handles_.contains(next_handle_)) {
    next_handle_ = next_handle_ == INT32_MAX ? 1 : next_handle_ + 1;
  }
  const FileHandle handle = next_handle_;
  next_handle_ = next_handle_ == INT32_MAX ? 1 : next_handle_ + 1;
  handles_.emplace(handle, Handle{&file, create || OpenModeWrites(mode)});
  ++file.opens;
  file.exclusive = exclusive;
  CheckInvariants();
  return handle;
}

FileHandle MemoryFileSystem::CreateFile(const std::string& name) {
  std::lock_guard lock(mutex_);
  return OpenLocked(name, kOpenReadWrite | kShareExclusive, true);
}

FileHandle MemoryFileSystem::OpenFile(const std::string& name, std::uint8_t mode) {
  std::lock_guard lock(mutex_);
  return OpenLocked(name, mode, false);
}

std::int64_t MemoryFileSystem::ReadAt(FileHandle handle, void* buffer, std::size_t count,
                                      std::int64_t position) {
  std::lock_guard lock(mutex_);
  const Handle* open = HandleOf(handle);
  if (open == nullptr) return -1;
  if (position < 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  const std::vector<std::uint8_t>& bytes = open->file->bytes;
  // A position past the end reads nothing; a 10-byte file read for 8 bytes at 6 returns 4 and sets
  // the end-of-file code.
  const auto start = std::min(static_cast<std::size_t>(position), bytes.size());
  const std::size_t done = std::min(count, bytes.size() - start);
  if (done > 0) std::memcpy(buffer, bytes.data() + start, done);
  if (done < count) SetLastError(kErrorHandleEof);
  return static_cast<std::int64_t>(done);
}

std::int64_t MemoryFileSystem::WriteAt(FileHandle handle, const void* buffer, std::size_t count,
                                       std::int64_t position) {
  std::lock_guard lock(mutex_);
  const Handle* open = HandleOf(handle);
  if (open == nullptr) return -1;
  if (!open->writable) {
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  if (position < 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  std::vector<std::uint8_t>& bytes = open->file->bytes;
  const auto start = static_cast<std::uint64_t>(position);
  // Checked before start + count is formed, so the sum cannot overflow.
  if (start > bytes.max_size() || count > bytes.max_size() - start) {
    SetLastError(kErrorDiskFull);
    return -1;
  }
  try {
    // Writing past the end grows the file, filling the gap with zero bytes.
    if (start + count > bytes.size()) bytes.resize(start + count);
  } catch (const std::bad_alloc&) {
    SetLastError(kErrorDiskFull);
    return -1;
  }
  if (count > 0) std::memcpy(bytes.data() + start, buffer, count);
  return static_cast<std::int64_t>(count);
}

// An unknown handle raises an engine error instead of answering a size.
std::int64_t MemoryFileSystem::GetFileSize(FileHandle handle) {
  {
    std::lock_guard lock(mutex_);
    if (const Handle* open = HandleOf(handle)) {
      return static_cast<std::int64_t>(open->file->bytes.size());
    }
  }
  char message[64];
  std::snprintf(message, sizeof message, "Windows cannot determine file size (%d).",
                kErrorInvalidHandle);
  ThrowEngineError(kErrText, message);
}

void MemoryFileSystem::SetFileSize(FileHandle handle, std::int64_t size) {
  {
    std::lock_guard lock(mutex_);
    Handle* open = HandleOf(handle);
    // Each failure, including an unknown handle, falls through to the throw below with the
    // last-error code naming the reason.
    if (open != nullptr && (!open->writable || size < 0)) {
      SetLastError(size < 0 ? kErrorInvalidParameter : kErrorAccessDenied);
    } else if (open != nullptr) {
      try {
        open->file->bytes.resize(static_cast<std::size_t>(size));
        return;
      } catch (const std::exception&) {
        SetLastError(kErrorDiskFull);
      }
    }
  }
  ThrowEngineError(kErrText, "Cannot set end of of file");
}

// Raises, through GetFileSize, for an unknown handle.
bool MemoryFileSystem::IsAtEnd(FileHandle handle, std::int64_t position) {
  return position >= GetFileSize(handle);
}

void MemoryFileSystem::CloseFile(FileHandle handle) {
  std::lock_guard lock(mutex_);
  Handle* open = HandleOf(handle);
  if (open == nullptr) return;
  File& file = *open->file;
  // Closing drops this handle's locks; clearing exclusive is enough because an exclusive file has
  // only this one handle.
  std::erase_if(file.locks, [handle](const File::Lock& held) { return held.handle == handle; });
  --file.opens;
  file.exclusive = false;
  handles_.erase(handle);
  CheckInvariants();
}

// Locks of this handle are cut around the range: holding [0, 100) and removing [40, 60) leaves [0,
// 40) and [60, 100).
void MemoryFileSystem::RemoveLocks(File& file, FileHandle handle, ByteRange range) {
  std::vector<File::Lock> kept;
  for (const File::Lock& held : file.locks) {
    if (held.handle != handle || !Overlaps(held.range, range)) {
      kept.push_back(held);
      continue;
    }
    if (held.range.start < range.start) {
      kept.push_back({handle, {held.range.start, range.start}, held.exclusive});
    }
    if (range.end < held.range.end) {
      kept.push_back({handle, {range.end, held.range.end}, held.exclusive});
    }
  }
  file.locks = std::move(kept);
}

int MemoryFileSystem::LockRegion(FileHandle handle, bool, ByteRange range) {
  std::lock_guard lock(mutex_);
  const Handle* open = HandleOf(handle);
  if (open == nullptr) return -1;
  if (range.start < 0 || range.end <= range.start) {
    SetLastError(kErrorInvalidParameter);
    return -1;
  }
  File& file = *open->file;
  // The lock kind follows the handle: a writable handle always locks exclusively, a read-only one
  // shares.
  const bool exclusive = open->writable;
  for (const File::Lock& held : file.locks) {
    // Only other handles can conflict, and only when either lock is exclusive; this handle's own
    // overlapping locks are replaced below. A conflict answers 0, bad arguments -1.
    if (held.handle != handle && Overlaps(held.range, range) && (exclusive || held.exclusive)) {
      SetLastError(kErrorLockViolation);
      return 0;
    }
  }
  RemoveLocks(file, handle, range);
  file.locks.push_back({handle, range, exclusive});
  CheckInvariants();
  return 1;
}

int MemoryFileSystem::UnlockRegion(FileHandle handle, bool, ByteRange range) {
  std::lock_guard lock(mutex_);
  const Handle* open = HandleOf(handle);
  if (open == nullptr) return -1;
  if (range.start < 0 || range.end <= range.start) {
    SetLastError(kErrorInvalidParameter);
    return -1;
  }
  // Unlocking a range that holds no locks still succeeds.
  RemoveLocks(*open->file, handle, range);
  CheckInvariants();
  return 1;
}

// Directories cannot be made here, so every request fails.
bool MemoryFileSystem::CreateDirectory(const std::string&) {
  SetLastError(kErrorAccessDenied);
  return false;
}

bool MemoryFileSystem::RemoveDirectory(const std::string&) {
  SetLastError(kErrorPathNotFound);
  return false;
}

// Matches are taken by key, so names and mask are compared folded; each match reports the archive
// attribute and the file's size at search time.
bool MemoryFileSystem::FindFirst(const std::string& pattern, std::uint32_t, SearchRecord& record) {
  const std::string mask = Key(pattern);
  auto search = std::make_unique<MemorySearch>();
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, file] : files_) {
      if (!MatchesMask(key, mask)) continue;
      SearchRecord match;
      match.name = file->name;
      match.attributes = kAttrArchive;
      match.size = static_cast<std::int64_t>(file->bytes.size());
      search->matches.push_back(std::move(match));
    }
  }
  if (search->matches.empty()) {
    record.state.reset();
    SetLastError(kErrorFileNotFound);
    return false;
  }
  record.state = std::move(search);
  FillFromSearch(record);
  return true;
}

bool MemoryFileSystem::FindNext(SearchRecord& record) {
  // A state from another kind of search fails the cast and ends the search.
  auto* search = dynamic_cast<MemorySearch*>(record.state.get());
  if (search == nullptr || search->next >= search->matches.size()) {
    SetLastError(kErrorNoMoreFiles);
    return false;
  }
  FillFromSearch(record);
  return true;
}

void MemoryFileSystem::FindClose(SearchRecord& record) { record.state.reset(); }

bool MemoryFileSystem::DeleteFile(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(Key(name));
  if (it == files_.end()) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  // A file with open handles can be neither deleted nor renamed.
  if (it->second->opens > 0) {
    SetLastError(kErrorSharingViolation);
    return false;
  }
  files_.erase(it);
  return true;
}

bool MemoryFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  std::lock_guard lock(mutex_);
  const std::string from = Key(old_name);
  const std::string to = Key(new_name);
  const auto it = files_.find(from);
  if (it == files_.end()) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  // A rename to the same key is allowed, which changes only the name's spelling kept for searches.
  if (to.empty() || (to != from && files_.contains(to))) {
    SetLastError(to.empty() ? kErrorInvalidParameter : kErrorAlreadyExists);
    return false;
  }
  if (it->second->opens > 0) {
    SetLastError(kErrorSharingViolation);
    return false;
  }
  std::unique_ptr<File> file = std::move(it->second);
  files_.erase(it);
  file->name = std::string(LastName(new_name));
  files_.emplace(to, std::move(file));
  return true;
}

std::string MemoryFileSystem::ExpandFileName(const std::string& name) {
  return std::string(LastName(name));
}

// Memory holds nothing to flush, so these always succeed.
bool MemoryFileSystem::SyncFile(const std::string&) { return true; }

bool MemoryFileSystem::WriteBack(const std::string&) { return true; }

void MemoryFileSystem::CheckInvariants() const {
#ifndef NDEBUG
  std::map<const File*, int> opens;
  for (const auto& [number, open] : handles_) {
    assert(open.file != nullptr);
    ++opens[open.file];
  }
  for (const auto& [key, file] : files_) {
    const int counted = opens.contains(file.get()) ? opens.at(file.get()) : 0;
    assert(file->opens == counted);
    assert(!file->exclusive || file->opens == 1);
    for (const File::Lock& held : file->locks) {
      assert(held.range.start < held.range.end);
      const auto it = handles_.find(held.handle);
      assert(it != handles_.end() && it->second.file == file.get());
    }
  }
#endif
}

}  // namespace db::storage
