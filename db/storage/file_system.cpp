/*
 * Connects the storage layer's file operations to the operating system through the platform file
 * API. OSFileSystem resolves names against a root directory with case-insensitive lookup, keeps
 * open files in a handle table guarded by a reader-writer mutex, and records a per-thread
 * last-error code in the storage layer's own codes. Opens take byte-range locks on two reserved
 * bytes, so exclusive and shared opens refuse each other; deletes and renames first take the whole
 * file. FileSystemStream wraps one handle with its name and mode, reopens lazily after failures,
 * encrypts and decrypts whole buffers on request, and counts nested locks of byte zero.
 */
#include "db/storage/file_system.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "db/engine_error.h"
#include "platform/file.h"
#include "platform/random.h"

namespace db::storage {
namespace {

// The operating system's last error as the storage layer sees it: one value per thread.
thread_local int t_last_error = kErrorNone;

// How often an open retries when the name was replaced between open and lock.
constexpr int kOpenRaceRetries = 8;

// Translates a platform errno into the storage layer's error codes; several errnos share one code,
// and any errno not listed becomes kErrorGeneralFailure. EAGAIN maps to a lock violation here;
// HoldReservedBytes and TakeWholeFile turn it into a sharing violation themselves.
int CodeFromErrno(int error) {
  switch (error) {
    case 0:
      return kErrorNone;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case EAGAIN:
      return kErrorLockViolation;
    case EEXIST:
      return kErrorAlreadyExists;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrorDiskFull;
    case ENOTEMPTY:
      return kErrorDirectoryNotEmpty;
    case ENAMETOOLONG:
      return kErrorNameTooLong;
    default:
      return kErrorGeneralFailure;
  }
}

std::string ReplaceBackslashes(std::string name) {
  // Lets names be written with either separator; every later step splits only on '/'.
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

std::string JoinName(const std::string& directory, const std::string& name) {
  // An empty part returns the other part unchanged, and a directory that already ends in '/' gets
  // no second slash, so "/" plus "t.dat" gives "/t.dat".
  if (name.empty()) return directory;
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::string ParentDirectory(const std::string& directory) {
  // Climbs one level without touching the disk: "/" stays "/", "." becomes "..", a path ending in
  // ".." gets another "/.." ("../.." from ".."), a bare name gives ".", "/a" gives "/", and
  // "/data/db" gives "/data".
  if (directory == "/") return directory;
  if (directory == ".") return "..";
  const std::size_t slash = directory.rfind('/');
  const std::string last = slash == std::string::npos ? directory : directory.substr(slash + 1);
  if (last == "..") return directory + "/..";
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return directory.substr(0, slash);
}

// Advances past one UTF-8 character starting at position.
std::size_t NextCharacter(std::string_view text, std::size_t position) {
  // Skips UTF-8 continuation bytes (10xxxxxx), so '?' and star backtracking step over a whole
  // multi-byte character rather than one byte of it.
  ++position;
  while (position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) {
    ++position;
  }
  return position;
}

// A search mask as case-insensitive file systems apply it: "*" any run of characters, "?"
// one character, "*.*" everything.
bool MatchesMask(std::string_view name, std::string_view mask) {
  // Both shortcuts match every name, including names without a dot; all other masks are compared
  // after folding both sides the same way.
  if (mask == "*" || mask == "*.*") return true;
  const std::string folded_name = platform::FoldFileName(name);
  const std::string folded_mask = platform::FoldFileName(mask);
  const std::string_view n = folded_name;
  const std::string_view m = folded_mask;
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  // Greedy matching with one backtrack point: star remembers the last '*' and resume the name
  // position it covers up to. On a mismatch, the star takes one more character and matching
  // restarts after it. Tracing "data.tmp" against "d*.t?p": the star grows over "ata", '.'
  // matches, "t" matches, '?' takes "m", and "p" matches.
  while (i < n.size()) {
    if (j < m.size() && m[j] == '?') {
      i = NextCharacter(n, i);
      ++j;
    } else if (j < m.size() && m[j] == '*') {
      star = j++;
      resume = i;
    } else if (j < m.size() && m[j] == n[i]) {
      ++i;
      ++j;
    } else if (star != std::string_view::npos) {
      j = star + 1;
      resume = NextCharacter(n, resume);
      i = resume;
    } else {
      return false;
    }
  }
  while (j < m.size() && m[j] == '*') ++j;
  return j == m.size();
}

// Search state kept in SearchRecord::state: all matches gathered by FindFirst, sorted, and the
// index of the next one to hand out.
struct OsSearch : SearchState {
  std::vector<SearchRecord> matches;
  std::size_t next = 0;
};

void FillFromSearch(SearchRecord& record) {
  // Callers check next against matches.size() first, because this advances without a bound check.
  auto& search = static_cast<OsSearch&>(*record.state);
  const SearchRecord& match = search.matches[search.next++];
  record.name = match.name;
  record.attributes = match.attributes;
  record.size = match.size;
}

// Takes the open byte and the exclusive byte for an open of the given kind, as the header
// describes. Answers a last-error code.
int HoldReservedBytes(const platform::File& file, bool exclusive) {
  // Every open holds the open byte shared. A writable exclusive open instead locks it exclusively,
  // which fails while any other open holds it. A read-only exclusive open cannot take an exclusive
  // lock, so it marks the exclusive byte shared and tests that no other open holds the open byte.
  // A shared open tests that no exclusive open holds the exclusive byte.
  const auto open_byte = static_cast<std::uint64_t>(OSFileSystem::kOpenByte);
  const auto exclusive_byte = static_cast<std::uint64_t>(OSFileSystem::kExclusiveByte);
  auto refused = [](int error) {
    return error == EAGAIN ? kErrorSharingViolation : CodeFromErrno(error);
  };
  // Exclusive byte-range locks are only taken on a writable file; see the read-only path below.
  if (exclusive && file.writable()) {
    return refused(file.TryLock(platform::LockKind::kExclusive, open_byte, 1));
  }
  if (const int error = file.TryLock(platform::LockKind::kShared, open_byte, 1)) {
    return refused(error);
  }
  bool held = false;
  if (exclusive) {
    if (const int error = file.TryLock(platform::LockKind::kShared, exclusive_byte, 1)) {
      return refused(error);
    }
    if (const int error = file.TestLock(platform::LockKind::kExclusive, open_byte, 1, &held)) {
      return CodeFromErrno(error);
    }
  } else if (const int error =
                 file.TestLock(platform::LockKind::kExclusive, exclusive_byte, 1, &held)) {
    return CodeFromErrno(error);
  }
  // A held byte found by the tests also counts as a sharing violation. The locks already taken
  // stay in place here, and OpenPath closes the file on any non-zero result.
  return held ? kErrorSharingViolation : kErrorNone;
}

// Whether file still is the file at path (it may have been deleted or replaced between
// the open and the lock).
bool StillAtPath(const platform::File& file, const std::string& path) {
  // Both identities must be readable and equal; a failure to read either counts as not at the
  // path, so OpenPath retries.
  platform::FileId open_id;
  platform::FileId path_id;
  return file.Identity(&open_id) == 0 && platform::GetFileId(path, &path_id) == 0 &&
         open_id == path_id;
}

// Opens path and takes both reserved bytes exclusively, so that no other open anywhere
// holds the file while holder stays open. Without write access to the file, only tests
// that no other open holds it. Answers a last-error code.
int TakeWholeFile(const std::string& path, platform::File* holder) {
  // A permission refusal on read-write falls back to read-only. Other open errors, such as a
  // missing file, fail at once.
  int error =
      holder->Open(path, platform::FileAccess::kReadWrite, platform::FileCreation::kOpenExisting);
  if (error == EACCES || error == EROFS || error == EPERM) {
    error = holder->Open(path, platform::FileAccess::kRead, platform::FileCreation::kOpenExisting);
  }
  if (error != 0) return CodeFromErrno(error);
  const auto open_byte = static_cast<std::uint64_t>(OSFileSystem::kOpenByte);
  if (holder->writable()) {
    // Locks two bytes starting at the open byte. EAGAIN means some other open still holds the
    // file, reported as a sharing violation.
    error = holder->TryLock(platform::LockKind::kExclusive, open_byte, 2);
    return error == EAGAIN ? kErrorSharingViolation : CodeFromErrno(error);
  }
  bool held = false;
  // Read-only, the file cannot be locked exclusively, so this only tests; another open could still
  // arrive after the test.
  error = holder->TestLock(platform::LockKind::kExclusive, open_byte, 2, &held);
  if (error != 0) return CodeFromErrno(error);
  return held ? kErrorSharingViolation : kErrorNone;
}

}  // namespace

std::string FileErrorText(int code) {
  // Unlisted codes give "Error " plus the number; kErrorFileExists and kErrorAlreadyExists share
  // one text.
  switch (code) {
    case kErrorNone:
      return "No error";
    case kErrorFileNotFound:
      return "File not found";
    case kErrorPathNotFound:
      return "Path not found";
    case kErrorTooManyOpenFiles:
      return "Too many open files";
    case kErrorAccessDenied:
      return "Access denied";
    case kErrorInvalidHandle:
      return "Invalid handle";
    case kErrorNoMoreFiles:
      return "No more files";
    case kErrorSharingViolation:
      return "The file is in use";
    case kErrorLockViolation:
      return "A part of the file is locked";
    case kErrorHandleEof:
      return "End of file reached";
    case kErrorFileExists:
    case kErrorAlreadyExists:
      return "The file exists";
    case kErrorInvalidParameter:
      return "Invalid parameter";
    case kErrorDiskFull:
      return "Disk full";
    case kErrorDirectoryNotEmpty:
      return "Directory not empty";
    case kErrorNameTooLong:
      return "Name too long";
    default:
      return "Error " + std::to_string(code);
  }
}

// --- FileSystem ---

FileSystem::FileSystem() : scratch_(std::make_unique_for_overwrite<std::uint8_t[]>(kScratchSize)) {}

FileSystem::~FileSystem() = default;

// The base class has nothing to write back and reports success.
bool FileSystem::WriteBack(const std::string&) { return true; }

std::string FileSystem::CanonicalName(const std::string& name) {
  // Folds the expanded name, so names differing only in the case that FoldFileName ignores give
  // the same key.
  return platform::FoldFileName(ExpandFileName(name));
}

bool FileSystem::FileExists(const std::string& name) {
  SearchRecord record;
  // Attributes 0 leaves directories out of the search; the attribute test also rejects a directory
  // that matched. FindClose runs on every path, including a failed search.
  const bool found = FindFirst(name, 0, record) && (record.attributes & kAttrDirectory) == 0;
  FindClose(record);
  return found;
}

// --- OSFileSystem ---

struct OSFileSystem::OpenEntry {
  // One open file together with the open mode it was opened with.
  platform::File file;
  std::uint8_t mode = 0;
};

OSFileSystem::OSFileSystem() = default;

OSFileSystem::OSFileSystem(const std::string& root) { SetRootDir(root); }

OSFileSystem::~OSFileSystem() = default;

void OSFileSystem::SetRootDir(const std::string& root) {
  // Trailing slashes are removed, except that a root of "/" stays "/".
  root_ = ReplaceBackslashes(root);
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string OSFileSystem::ResolveName(const std::string& name) const {
  std::string rest = ReplaceBackslashes(name);
  // An empty root, an absolute path or a drive-letter path ("C:...") is used as given. Otherwise
  // one leading "./" is dropped and each leading "../" climbs from the root. Example: root
  // "/data/db" and "..\\x\\t.dat" give "/data/x/t.dat".
  if (root_.empty() || rest.starts_with('/')) return rest;
  const bool has_drive = rest.size() >= 2 && rest[1] == ':' &&
                         ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
  if (has_drive) return rest;
  if (rest.starts_with("./")) rest.erase(0, 2);
  std::string directory = root_;
  while (rest.starts_with("../")) {
    directory = ParentDirectory(directory);
    rest.erase(0, 3);
  }
  return JoinName(directory, rest);
}

std::string OSFileSystem::FindPath(const std::string& name) const {
  // Every name-taking operation goes through this: resolved against the root, then matched against
  // existing entries ignoring case.
  return platform::ResolvePathIgnoringCase(ResolveName(name));
}

void OSFileSystem::SetOption(int) {}

// t_last_error is thread-local, so every OSFileSystem on one thread shares one last error, and
// threads never see each other's codes.
void OSFileSystem::SetLastError(int code) { t_last_error = code; }

int OSFileSystem::GetLastError() { return t_last_error; }

FileHandle OSFileSystem::AddHandle(std::unique_ptr<OpenEntry> entry) {
  // Handles run from 1 to INT32_MAX and wrap to 1, skipping values still in the table, so 0 and
  // negative values are never issued. Example: with next_handle_ at INT32_MAX and free, that value
  // is returned and the counter wraps to 1.
  std::unique_lock lock(handles_mutex_);
  while (handles_.contains(next_handle_)) {
    next_handle_ = next_handle_ == INT32_MAX ? 1 : next_handle_ + 1;
  }
  const FileHandle handle = next_handle_;
  next_handle_ = next_handle_ == INT32_MAX ? 1 : next_handle_ + 1;
  handles_.emplace(handle, std::move(entry));
  return handle;
}

FileHandle OSFileSystem::OpenPath(const std::string& path, std::uint8_t mode, bool create) {
  // A byte-range read lock needs read access, so a write-only open reads too.
  const platform::FileAccess access = create || OpenModeWrites(mode)
                                          ? platform::FileAccess::kReadWrite
                                          : platform::FileAccess::kRead;
  const platform::FileCreation creation =
      create ? platform::FileCreation::kOpenOrCreate : platform::FileCreation::kOpenExisting;
  // A create is always exclusive, whatever the mode, so the truncation below cannot reach a file
  // another open is using.
  const bool exclusive = create || OpenModeIsExclusive(mode);
  auto entry = std::make_unique<OpenEntry>();
  entry->mode = mode;
  // Open, lock, then check that the path still names the opened file. A replaced or deleted name
  // closes and retries; attempts 0 through kOpenRaceRetries make nine opens before a sharing
  // violation.
  for (int attempt = 0;; ++attempt) {
    if (const int error = entry->file.Open(path, access, creation)) {
      SetLastError(CodeFromErrno(error));
      return kNoHandle;
    }
    if (const int code = HoldReservedBytes(entry->file, exclusive)) {
      entry->file.Close();
      SetLastError(code);
      return kNoHandle;
    }
    if (StillAtPath(entry->file, path)) break;
    entry->file.Close();
    if (attempt == kOpenRaceRetries) {
      SetLastError(kErrorSharingViolation);
      return kNoHandle;
    }
  }
  // Cut only now: an existing file held by another open must keep its contents.
  if (create) {
    if (const int error = entry->file.Truncate(0)) {
      SetLastError(CodeFromErrno(error));
      return kNoHandle;
    }
  }
  return AddHandle(std::move(entry));
}

FileHandle OSFileSystem::CreateFile(const std::string& name) {
  // Creates (or reuses and empties) the file opened read-write and exclusive.
  return OpenPath(FindPath(name), kOpenReadWrite | kShareExclusive, true);
}

FileHandle OSFileSystem::OpenFile(const std::string& name, std::uint8_t mode) {
  return OpenPath(FindPath(name), mode, false);
}

std::int64_t OSFileSystem::ReadAt(FileHandle handle, void* buffer, std::size_t count,
                                  std::int64_t position) {
  // Shared lock: reads and writes on different handles run together, while AddHandle and CloseFile
  // take the mutex exclusively.
  std::shared_lock lock(handles_mutex_);
  const auto it = handles_.find(handle);
  if (it == handles_.end()) {
    SetLastError(kErrorInvalidHandle);
    return -1;
  }
  // A negative position sets an invalid-parameter error but returns 0 rather than -1.
  if (position < 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  const platform::IoResult result =
      it->second->file.ReadAt(static_cast<std::uint64_t>(position), buffer, count);
  if (result.error != 0 && result.bytes == 0) {
    SetLastError(CodeFromErrno(result.error));
    return -1;
  }
  // A short read still returns its byte count, but leaves either the platform error or
  // kErrorHandleEof as the last error, so callers that need the full count can tell why it came up
  // short.
  if (result.bytes < count) {
    SetLastError(result.error != 0 ? CodeFromErrno(result.error) : kErrorHandleEof);
  }
  return static_cast<std::int64_t>(result.bytes);
}

std::int64_t OSFileSystem::WriteAt(FileHandle handle, const void* buffer, std::size_t count,
                                   std::int64_t position) {
  std::shared_lock lock(handles_mutex_);
  const auto it = handles_.find(handle);
  if (it == handles_.end()) {
    SetLastError(kErrorInvalidHandle);
    return -1;
  }
  if (position < 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  const platform::IoResult result =
      it->second->file.WriteAt(static_cast<std::uint64_t>(position), buffer, count);
  // A partial write that reports an error returns the bytes written with the error recorded; only
  // an error with nothing written gives -1.
  if (result.error != 0) {
    SetLastError(CodeFromErrno(result.error));
    if (result.bytes == 0) return -1;
  }
  return static_cast<std::int64_t>(result.bytes);
}

std::int64_t OSFileSystem::GetFileSize(FileHandle handle) {
  // Errors raise an engine error instead of returning a value, after the last error is set. The
  // handle table's lock is released first because it is scoped to the inner block.
  int code = kErrorInvalidHandle;
  {
    std::shared_lock lock(handles_mutex_);
    const auto it = handles_.find(handle);
    if (it != handles_.end()) {
      std::uint64_t size = 0;
      const int error = it->second->file.Size(&size);
      if (error == 0) return static_cast<std::int64_t>(size);
      code = CodeFromErrno(error);
    }
  }
  SetLastError(code);
  char message[64];
  std::snprintf(message, sizeof message, "Windows cannot determine file size (%d).", code);
  ThrowEngineError(kErrText, message);
}

void OSFileSystem::SetFileSize(FileHandle handle, std::int64_t size) {
  int code = kErrorInvalidHandle;
  {
    std::shared_lock lock(handles_mutex_);
    const auto it = handles_.find(handle);
    if (it != handles_.end()) {
      // A negative size is refused as EINVAL without touching the file.
      const int error =
          size < 0 ? EINVAL : it->second->file.Truncate(static_cast<std::uint64_t>(size));
      if (error == 0) return;
      code = CodeFromErrno(error);
    }
  }
  SetLastError(code);
  ThrowEngineError(kErrText, "Cannot set end of of file");
}

bool OSFileSystem::IsAtEnd(FileHandle handle, std::int64_t position) {
  // True for a position at or past the current size; an unreadable size raises through
  // GetFileSize.
  return position >= GetFileSize(handle);
}

void OSFileSystem::CloseFile(FileHandle handle) {
  // Closed after the table's lock is given back.
  std::unique_ptr<OpenEntry> closing;
  {
    std::unique_lock lock(handles_mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) {
      SetLastError(kErrorInvalidHandle);
      return;
    }
    // The entry leaves the table under the exclusive lock, but it is destroyed only when closing
    // leaves scope, after the lock is released.
    closing = std::move(it->second);
    handles_.erase(it);
  }
}

// Does not lock handles_mutex_ itself; every caller holds it shared for as long as it uses the
// returned pointer. Ranges must be non-empty and start at or after 0.
const platform::File* OSFileSystem::RegionFile(FileHandle handle, ByteRange range) {
  const auto it = handles_.find(handle);
  if (it == handles_.end()) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  if (range.start < 0 || range.end <= range.start) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  return &it->second->file;
}

int OSFileSystem::LockRegion(FileHandle handle, bool, ByteRange range) {
  std::shared_lock lock(handles_mutex_);
  const platform::File* file = RegionFile(handle, range);
  if (file == nullptr) return -1;
  // The write argument is ignored: a writable file always takes an exclusive lock and a read-only
  // file a shared one.
  const platform::LockKind kind =
      file->writable() ? platform::LockKind::kExclusive : platform::LockKind::kShared;
  const int error = file->TryLock(kind, static_cast<std::uint64_t>(range.start),
                                  static_cast<std::uint64_t>(range.end - range.start));
  // Returns 1 when locked, 0 when another open holds the range (EAGAIN), and -1 for any other
  // failure.
  if (error == 0) return 1;
  SetLastError(CodeFromErrno(error));
  return error == EAGAIN ? 0 : -1;
}

int OSFileSystem::TestRegion(FileHandle handle, ByteRange range) {
  std::shared_lock lock(handles_mutex_);
  const platform::File* file = RegionFile(handle, range);
  if (file == nullptr) return -1;
  bool held = false;
  const int error =
      file->TestLock(platform::LockKind::kExclusive, static_cast<std::uint64_t>(range.start),
                     static_cast<std::uint64_t>(range.end - range.start), &held);
  // Returns 1 when another open holds any part of the range, 0 when it is free, and -1 on error.
  if (error == 0) return held ? 1 : 0;
  SetLastError(CodeFromErrno(error));
  return -1;
}

int OSFileSystem::UnlockRegion(FileHandle handle, bool, ByteRange range) {
  std::shared_lock lock(handles_mutex_);
  const platform::File* file = RegionFile(handle, range);
  if (file == nullptr) return -1;
  const int error = file->Unlock(static_cast<std::uint64_t>(range.start),
                                 static_cast<std::uint64_t>(range.end - range.start));
  if (error == 0) return 1;
  SetLastError(CodeFromErrno(error));
  return -1;
}

bool OSFileSystem::CreateDirectory(const std::string& name) {
  if (const int error = platform::MakeDirectory(FindPath(name))) {
    SetLastError(CodeFromErrno(error));
    return false;
  }
  return true;
}

bool OSFileSystem::RemoveDirectory(const std::string& name) {
  if (const int error = platform::RemoveDirectory(FindPath(name))) {
    SetLastError(CodeFromErrno(error));
    return false;
  }
  return true;
}

bool OSFileSystem::FindFirst(const std::string& pattern, std::uint32_t attributes,
                             SearchRecord& record) {
  // The pattern is split at its last '/': "/t*.dat" searches "/" with mask "t*.dat", and a pattern
  // without '/' searches ".".
  const std::string path = ResolveName(pattern);
  const std::size_t slash = path.rfind('/');
  std::string directory;
  std::string mask = path;
  if (slash != std::string::npos) {
    directory = slash == 0 ? "/" : path.substr(0, slash);
    mask = path.substr(slash + 1);
  }
  directory = directory.empty() ? "." : platform::ResolvePathIgnoringCase(directory);
  auto search = std::make_unique<OsSearch>();
  std::vector<platform::DirectoryEntry> entries;
  const auto matches = [&mask](std::string_view name) { return MatchesMask(name, mask); };
  // A name without wildcards that exists as written is the one match: listing a large
  // directory (a shared temporary directory) for it costs more than the whole look-up.
  platform::DirectoryEntry exact;
  // The exact lookup needs a non-empty mask without wildcards and directory is never empty here,
  // so directory.back() is valid. If the name does not exist as written, the listing runs and can
  // still find it under another case.
  if (mask.find_first_of("*?") == std::string::npos && !mask.empty() &&
      platform::ExaminePath(directory + (directory.back() == '/' ? "" : "/") + mask, &exact)) {
    entries.push_back(std::move(exact));
  } else if (const int error = platform::ListDirectoryMatching(directory, matches, &entries)) {
    record.state.reset();
    SetLastError(error == ENOENT ? kErrorPathNotFound : CodeFromErrno(error));
    return false;
  }
  // Regular files are reported as archive with their size; directories only when kAttrDirectory
  // was asked for; other entry kinds never. Each name is matched against the mask again.
  for (platform::DirectoryEntry& entry : entries) {
    SearchRecord match;
    if (entry.kind == platform::PathKind::kFile) {
      match.attributes = kAttrArchive;
      match.size = static_cast<std::int64_t>(entry.size);
    } else if (entry.kind == platform::PathKind::kDirectory && (attributes & kAttrDirectory) != 0) {
      match.attributes = kAttrDirectory;
    } else {
      continue;
    }
    if (!MatchesMask(entry.name, mask)) continue;
    match.name = std::move(entry.name);
    search->matches.push_back(std::move(match));
  }
  // Sorted by byte order of the names, so FindNext hands out matches in a stable order.
  std::sort(search->matches.begin(), search->matches.end(),
            [](const SearchRecord& a, const SearchRecord& b) { return a.name < b.name; });
  if (search->matches.empty()) {
    record.state.reset();
    SetLastError(kErrorFileNotFound);
    return false;
  }
  record.state = std::move(search);
  FillFromSearch(record);
  return true;
}

bool OSFileSystem::FindNext(SearchRecord& record) {
  // dynamic_cast rejects an empty state and state created by another kind of search, both reported
  // as no more files.
  auto* search = dynamic_cast<OsSearch*>(record.state.get());
  if (search == nullptr || search->next >= search->matches.size()) {
    SetLastError(kErrorNoMoreFiles);
    return false;
  }
  FillFromSearch(record);
  return true;
}

// Ends the search by dropping its state; a finished or failed search may be closed again.
void OSFileSystem::FindClose(SearchRecord& record) { record.state.reset(); }

bool OSFileSystem::DeleteFile(const std::string& name) {
  const std::string path = FindPath(name);
  // Only existing non-directories are deleted; directories need RemoveDirectory.
  switch (platform::GetPathKind(path)) {
    case platform::PathKind::kMissing:
      SetLastError(kErrorFileNotFound);
      return false;
    case platform::PathKind::kDirectory:
      SetLastError(kErrorAccessDenied);
      return false;
    default:
      break;
  }
  // Held across the unlink: an open that slips in afterwards finds its name gone.
  platform::File holder;
  // Any other open of the file, shared or exclusive, makes the delete fail with a sharing
  // violation, and the file stays.
  if (const int code = TakeWholeFile(path, &holder)) {
    SetLastError(code);
    return false;
  }
  if (const int error = platform::DeletePath(path)) {
    SetLastError(CodeFromErrno(error));
    return false;
  }
  return true;
}

bool OSFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  const std::string from = FindPath(old_name);
  const platform::PathKind kind = platform::GetPathKind(from);
  if (kind == platform::PathKind::kMissing) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  std::string to = FindPath(new_name);
  // An existing target is refused unless it is the source itself, as happens when the
  // case-insensitive lookup finds the old file under the new name.
  if (platform::PathExists(to)) {
    platform::FileId from_id;
    platform::FileId to_id;
    const bool same_file = platform::GetFileId(from, &from_id) == 0 &&
                           platform::GetFileId(to, &to_id) == 0 && from_id == to_id;
    if (!same_file) {
      SetLastError(kErrorAlreadyExists);
      return false;
    }
    // A change of case only: the new name as written, in the directory found.
    const std::string written = ResolveName(new_name);
    const std::size_t slash = to.rfind('/');
    const std::size_t written_slash = written.rfind('/');
    to = (slash == std::string::npos ? std::string() : to.substr(0, slash + 1)) +
         (written_slash == std::string::npos ? written : written.substr(written_slash + 1));
    if (to == from) return true;
  }
  platform::File holder;
  // Only files are held during the rename; directories are renamed without a lock check.
  if (kind == platform::PathKind::kFile) {
    if (const int code = TakeWholeFile(from, &holder)) {
      SetLastError(code);
      return false;
    }
  }
  if (const int error = platform::RenamePath(from, to, false)) {
    SetLastError(CodeFromErrno(error));
    return false;
  }
  return true;
}

std::string OSFileSystem::ExpandFileName(const std::string& name) {
  // Resolution happens first, so the absolute path keeps the on-disk case of existing entries.
  return platform::AbsolutePath(FindPath(name));
}

// Directories are not created here; every name is reported as ready.
bool OSFileSystem::EnsureDirectory(const std::string&) { return true; }

bool OSFileSystem::SyncFile(const std::string& name) {
  const std::string path = FindPath(name);
  // The directory to sync is the part before the last '/': "t.dat" gives "." and "/t.dat" gives
  // "/".
  const std::size_t separator = path.find_last_of('/');
  const std::string directory = separator == std::string::npos ? std::string(".")
                                : separator == 0               ? std::string("/")
                                                               : path.substr(0, separator);
  platform::File file;
  // A read-only open is enough to flush the file's data; it takes no reserved bytes, so it works
  // while other opens hold the file.
  int error = file.Open(path, platform::FileAccess::kRead, platform::FileCreation::kOpenExisting);
  if (error == 0) error = file.Sync();
  // A new or renamed file is only safe once its directory entry is on the device too.
  if (error == 0) error = platform::SyncDirectory(directory);
  if (error != 0) {
    SetLastError(CodeFromErrno(error));
    return false;
  }
  return true;
}

bool OSFileSystem::SyncHandle(FileHandle handle) {
  std::shared_lock lock(handles_mutex_);
  const auto it = handles_.find(handle);
  if (it == handles_.end()) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (const int error = it->second->file.Sync()) {
    SetLastError(CodeFromErrno(error));
    return false;
  }
  return true;
}

std::string OSFileSystem::CanonicalName(const std::string& name) {
  const std::string path = FindPath(name);
  std::string canonical;
  // Falls back to the absolute path when the platform cannot canonicalize it, for example for a
  // name that does not exist yet.
  if (platform::CanonicalPath(path, &canonical) == 0) return canonical;
  return platform::AbsolutePath(path);
}

// --- FileSystemStream ---

FileSystemStream::FileSystemStream(FileSystem& file_system, const Encryption* encryption)
    : file_system_(file_system), encryption_(encryption) {}

// Closing the handle also releases byte zero if it is still locked, since the lock lives on this
// handle.
FileSystemStream::~FileSystemStream() { CloseHandle(); }

// Checks only in debug builds; release builds do nothing here.
void FileSystemStream::CheckInvariants() const {
#ifndef NDEBUG
  assert(handle_ == kNoHandle || handle_ > 0);
  assert(lock_count_ >= 0);
  assert(name_.size() <= kMaxStreamName);
  switch (status_) {
    case StreamStatus::kOk:
    case StreamStatus::kOpenError:
    case StreamStatus::kReadError:
    case StreamStatus::kWriteError:
    case StreamStatus::kLockError:
    case StreamStatus::kRegionLocked:
      break;
    default:
      assert(false && "unknown stream status");
  }
#endif
}

std::int16_t FileSystemStream::Fail(StreamStatus status) {
  status_ = status;
  CheckInvariants();
  // Errors return the negated status, so every failure is negative and success (0) is the only
  // non-negative result of the int16 methods.
  return static_cast<std::int16_t>(-static_cast<std::int16_t>(status));
}

std::int16_t FileSystemStream::Succeed() {
  status_ = StreamStatus::kOk;
  CheckInvariants();
  return 0;
}

void FileSystemStream::CloseHandle() {
  if (handle_ != kNoHandle) {
    file_system_.CloseFile(handle_);
    handle_ = kNoHandle;
  }
}

bool FileSystemStream::EnsureHandle() {
  if (handle_ != kNoHandle) return true;
  // After a read or write failure closed the handle, the next call reopens by name and mode. A
  // stream that was never opened, or whose name was too long, has no name and fails as an open
  // error.
  if (name_.empty()) {
    status_ = StreamStatus::kOpenError;
    return false;
  }
  const FileHandle handle = file_system_.OpenFile(name_, mode_);
  if (handle < 1) {
    status_ = StreamStatus::kOpenError;
    return false;
  }
  handle_ = handle;
  // A stream that held byte zero when its handle was dropped must take the lock again on the new
  // handle before it can be used.
  if (lock_count_ > 0) {
    const StreamStatus locked = LockByteZero();
    if (locked != StreamStatus::kOk) {
      status_ = locked;
      return false;
    }
  }
  return true;
}

std::int16_t FileSystemStream::Open(const std::string& name, std::uint8_t mode) {
  CheckInvariants();
  // Opening always drops the previous handle and forgets any held lock count, even when the new
  // name is refused.
  CloseHandle();
  lock_count_ = 0;
  if (name.size() > kMaxStreamName) {
    name_.clear();
    return Fail(StreamStatus::kOpenError);
  }
  name_ = name;
  mode_ = mode;
  const FileHandle handle = file_system_.OpenFile(name_, mode_);
  if (handle < 1) return Fail(StreamStatus::kOpenError);
  handle_ = handle;
  return Succeed();
}

std::int16_t FileSystemStream::Create(const std::string& name, std::uint8_t mode) {
  CheckInvariants();
  CloseHandle();
  lock_count_ = 0;
  if (name.size() > kMaxStreamName) {
    name_.clear();
    return Fail(StreamStatus::kWriteError);
  }
  name_ = name;
  mode_ = mode;
  // Creates or empties the file through an exclusive create, closes it, then reopens it in the
  // caller's mode so the stream's own sharing applies.
  const FileHandle created = file_system_.CreateFile(name_);
  if (created < 1) return Fail(StreamStatus::kWriteError);
  file_system_.CloseFile(created);
  const FileHandle handle = file_system_.OpenFile(name_, mode_);
  if (handle < 1) return Fail(StreamStatus::kOpenError);
  handle_ = handle;
  return Succeed();
}

std::int16_t FileSystemStream::Close() {
  CheckInvariants();
  CloseHandle();
  lock_count_ = 0;
  return Succeed();
}

std::int16_t FileSystemStream::Read(std::int64_t position, void* buffer, std::size_t count,
                                    bool decrypt) {
  CheckInvariants();
  if (!EnsureHandle()) return Fail(status_);
  const std::int64_t read = file_system_.ReadAt(handle_, buffer, count, position);
  // Only a full read counts. Decryption covers exactly the bytes read, so callers must read whole
  // records or blocks as they were written.
  if (read == static_cast<std::int64_t>(count)) {
    if (decrypt && encryption_ != nullptr && count > 0) {
      encryption_->Decrypt(static_cast<std::uint8_t*>(buffer), count);
    }
    return Succeed();
  }
  // A locked region keeps the handle open. Other failures close it, so the next call reopens the
  // file by name.
  if (file_system_.GetLastError() == kErrorLockViolation) return Fail(StreamStatus::kRegionLocked);
  CloseHandle();
  return Fail(StreamStatus::kReadError);
}

std::int16_t FileSystemStream::Write(std::int64_t position, const void* buffer, std::size_t count,
                                     bool encrypt) {
  CheckInvariants();
  if (!EnsureHandle()) return Fail(status_);
  std::int64_t written;
  // Encrypts a copy in the file system's scratch buffer so the caller's data stays plain. Buffers
  // larger than kScratchSize cannot be encrypted and fail before anything is written.
  if (encrypt && encryption_ != nullptr && count > 0) {
    if (count > FileSystem::kScratchSize) return Fail(StreamStatus::kWriteError);
    const FileSystem::Scratch scratch(file_system_);
    std::memcpy(scratch.data(), buffer, count);
    encryption_->Encrypt(scratch.data(), count);
    written = file_system_.WriteAt(handle_, scratch.data(), count, position);
  } else {
    written = file_system_.WriteAt(handle_, buffer, count, position);
  }
  if (written == static_cast<std::int64_t>(count)) return Succeed();
  if (file_system_.GetLastError() == kErrorLockViolation) return Fail(StreamStatus::kRegionLocked);
  CloseHandle();
  return Fail(StreamStatus::kWriteError);
}

std::int64_t FileSystemStream::GetSize() {
  CheckInvariants();
  // On error the negative status is returned as the size, so callers must treat negative sizes as
  // failure.
  if (!EnsureHandle()) return Fail(status_);
  std::int64_t size;
  try {
    size = file_system_.GetFileSize(handle_);
  } catch (const std::exception&) {
    return Fail(StreamStatus::kReadError);
  }
  // Resets the status to kOk; the size itself is returned, not Succeed's 0.
  Succeed();
  return size;
}

std::int16_t FileSystemStream::SetSize(std::int64_t size) {
  CheckInvariants();
  if (!EnsureHandle()) return Fail(status_);
  try {
    file_system_.SetFileSize(handle_, size);
  } catch (const std::exception&) {
    return Fail(StreamStatus::kWriteError);
  }
  return Succeed();
}

std::int16_t FileSystemStream::Delete() {
  CheckInvariants();
  // Deletes by the stream's name and leaves its own handle and lock count as they are, so a file
  // this stream still has open refuses the delete.
  if (!file_system_.DeleteFile(name_)) return Fail(StreamStatus::kWriteError);
  return Succeed();
}

StreamStatus FileSystemStream::LockByteZero() {
  const ByteRange byte_zero{0, 1};
  // Result 1 means locked, 0 means held elsewhere and worth retrying; -1 has bit 15 set and ends
  // at once as a lock error. Example: retries 3 makes at most four attempts, each followed except
  // the last by pause plus a random 0 to pause_spread-1 milliseconds.
  for (int attempt = 0;; ++attempt) {
    const int result = file_system_.LockRegion(handle_, OpenModeWrites(mode_), byte_zero);
    if (result == 1) return StreamStatus::kOk;
    if ((result & 0x8000) != 0) return StreamStatus::kLockError;
    if (attempt == lock_retry_.retries) return StreamStatus::kRegionLocked;
    auto pause = lock_retry_.pause;
    if (lock_retry_.pause_spread.count() > 0) {
      pause += std::chrono::milliseconds(
          platform::Random32() % static_cast<std::uint32_t>(lock_retry_.pause_spread.count()));
    }
    std::this_thread::sleep_for(pause);
  }
}

std::int16_t FileSystemStream::Lock() {
  CheckInvariants();
  // Locks nest: only the first Lock takes byte zero, and later ones only count.
  if (lock_count_ > 0) {
    ++lock_count_;
    return Succeed();
  }
  if (!EnsureHandle()) return Fail(status_);
  const StreamStatus locked = LockByteZero();
  if (locked != StreamStatus::kOk) return Fail(locked);
  lock_count_ = 1;
  return Succeed();
}

std::int16_t FileSystemStream::Unlock() {
  CheckInvariants();
  // Unlock without a matching Lock is ignored. With no handle, the byte was already released when
  // the handle closed, so only the count changes.
  if (lock_count_ == 0) return Succeed();
  if (--lock_count_ > 0 || handle_ == kNoHandle) return Succeed();
  if (file_system_.UnlockRegion(handle_, OpenModeWrites(mode_), ByteRange{0, 1}) != 1) {
    return Fail(StreamStatus::kLockError);
  }
  return Succeed();
}

bool FileSystemStream::LockRange(bool write, std::int64_t start, std::int64_t length) {
  CheckInvariants();
  if (!EnsureHandle()) return false;
  // Separate from the counted byte-zero lock: each call locks once, nothing counts, and a zero or
  // negative length fails through LockRegion's range check.
  return file_system_.LockRegion(handle_, write, ByteRange{start, start + length}) == 1;
}

bool FileSystemStream::UnlockRange(bool write, std::int64_t start, std::int64_t length) {
  CheckInvariants();
  if (!EnsureHandle()) return false;
  return file_system_.UnlockRegion(handle_, write, ByteRange{start, start + length}) == 1;
}

void FileSystemStream::RaiseError() const {
  // Each failed status raises its engine error with the stream's name; kOk is the only status that
  // reaches the end.
  switch (status_) {
    case StreamStatus::kOpenError:
      ThrowEngineError(kErrCannotOpenFile, name_);
    case StreamStatus::kReadError:
      ThrowEngineError(kErrReadFile, name_);
    case StreamStatus::kWriteError:
      ThrowEngineError(kErrWriteFile, name_);
    case StreamStatus::kLockError:
    case StreamStatus::kRegionLocked:
      ThrowEngineError(kErrLockingError, name_);
    case StreamStatus::kOk:
      break;
  }
  assert(false && "RaiseError without a failure");
  ThrowEngineError(kErrUnknown, name_);
}

// --- CriticalSection ---

void CriticalSection::Enter() {
  // A failing lock raises std::system_error, which is turned into an engine error so callers see
  // one kind of failure.
  try {
    mutex_.lock();
  } catch (const std::system_error&) {
    ThrowEngineError(kErrText, "Enter mutex failed");
  }
}

// Returns false at once when the mutex is held, without waiting.
bool CriticalSection::TryEnter() { return mutex_.try_lock(); }

void CriticalSection::Leave() { mutex_.unlock(); }

}  // namespace db::storage
