/*
 * Wraps POSIX descriptor and path calls behind functions that answer an errno value. File owns one
 * descriptor and does positioned, retrying reads and writes, size changes, syncs and
 * open-file-description byte-range locks; FileMapping maps a File read-only. Each successful open,
 * write, truncate, sync, delete, rename and directory sync is reported to the process-wide
 * observer, and so is each close just before it happens. Path helpers split and join paths by text
 * and list directories with a name filter. ResolvePathIgnoringCase combines that filter with
 * FoldFileName to find an existing entry that differs only in case.
 */
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <utility>

namespace platform {
namespace {

// Largest offset the kernel accepts, held as an unsigned value; positions, lock ranges and sizes
// above it are refused before any call casts them to off_t.
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// Each reporting call loads this once into a local, so its null check and its call use the same
// pointer even while another thread installs or removes an observer.
std::atomic<FileChangeObserver*> g_observer{nullptr};

bool RangeFits(std::uint64_t start, std::uint64_t length) {
  // Zero length is refused because fcntl reads it as "to the end of the file". The subtraction
  // tests start + length <= kMaxOffset without overflowing: start kMaxOffset with length 1 fails,
  // since 1 > 0.
  return length > 0 && start <= kMaxOffset && length <= kMaxOffset - start;
}

int SetLock(int fd, int command, short type, std::uint64_t start, std::uint64_t length) {
  if (!RangeFits(start, length)) return EINVAL;
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required for open-file-description locks
  // Retried on EINTR, which a blocking F_OFD_SETLKW wait returns when a signal arrives.
  while (fcntl(fd, command, &lock) != 0) {
    if (errno == EINTR) continue;
    // A conflicting lock is reported as EAGAIN or EACCES depending on the kernel.
    return errno == EACCES ? EAGAIN : errno;
  }
  return 0;
}

short LockType(LockKind kind) { return kind == LockKind::kShared ? F_RDLCK : F_WRLCK; }

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  // The <= bound lets the part after the last slash be taken; empty parts are dropped, so "/a//b/"
  // gives {"a", "b"} and "/" gives none.
  while (begin <= path.size()) {
    const std::size_t end = path.find('/', begin);
    const std::size_t stop = end == std::string_view::npos ? path.size() : end;
    if (stop > begin) parts.emplace_back(path.substr(begin, stop - begin));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return parts;
}

// An empty directory yields name unchanged, so relative paths stay relative; "/" joined with "a"
// gives "/a", not "//a".
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace

void SetFileChangeObserver(FileChangeObserver* observer) { g_observer = observer; }

File::~File() { Close(); }

// The source is left at -1, so its destructor and Close release nothing.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), access_(other.access_) {}

File& File::operator=(File&& other) noexcept {
  // Without this check a self-move would close the descriptor it then keeps.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    access_ = other.access_;
  }
  return *this;
}

int File::Open(const std::string& path, FileAccess access, FileCreation creation) {
  Close();
  int flags = O_CLOEXEC;
  switch (access) {
    case FileAccess::kRead:
      flags |= O_RDONLY;
      break;
    case FileAccess::kWrite:
      flags |= O_WRONLY;
      break;
    case FileAccess::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  switch (creation) {
    case FileCreation::kOpenExisting:
      break;
    case FileCreation::kOpenOrCreate:
      flags |= O_CREAT;
      break;
    case FileCreation::kCreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
  }
  FileChangeObserver* const observer = g_observer;
  // Only kOpenOrCreate needs a look beforehand to tell the observer whether the open made the
  // file; the extra access() runs only while an observer is installed.
  bool created = creation == FileCreation::kCreateNew;
  if (observer != nullptr && creation == FileCreation::kOpenOrCreate) {
    created = ::access(path.c_str(), F_OK) != 0;
  }
  int fd;
  do {
    // Mode 0666 is reduced by the process umask and matters only when O_CREAT makes the file.
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat status {};
  // A read-only open of a directory succeeds, so fstat catches it here as EISDIR, and errno is
  // read before close() can change it. When fstat itself fails, the zeroed status has no directory
  // bit, so fstat's errno is returned.
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
    ::close(fd);
    return error;
  }
  fd_ = fd;
  access_ = access;
  if (observer != nullptr) observer->Opened(fd, path, created);
  return 0;
}

void File::Close() {
  if (fd_ >= 0) {
    // The observer hears of the close while the descriptor number is still valid and cannot yet be
    // reused by another open.
    if (FileChangeObserver* observer = g_observer) observer->Closing(fd_);
    // The descriptor is gone after close() even when it reports EINTR; never retry.
    ::close(fd_);
    fd_ = -1;
  }
}

IoResult File::ReadAt(std::uint64_t position, void* buffer, std::size_t count) const {
  IoResult result;
  auto* bytes = static_cast<unsigned char*>(buffer);
  // The loop stops with error 0 when pread answers 0, so a short count without an error means end
  // of file: asking for 10 bytes where 4 remain gives bytes 4, error 0.
  while (result.bytes < count) {
    const std::uint64_t at = position + result.bytes;
    if (at > kMaxOffset) {
      result.error = EINVAL;
      break;
    }
    const ssize_t n =
        ::pread(fd_, bytes + result.bytes, count - result.bytes, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      break;
    }
    if (n == 0) break;  // end of file
    result.bytes += static_cast<std::size_t>(n);
  }
  return result;
}

IoResult File::WriteAt(std::uint64_t position, const void* buffer, std::size_t count) const {
  IoResult result;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (result.bytes < count) {
    const std::uint64_t at = position + result.bytes;
    if (at > kMaxOffset) {
      result.error = EFBIG;
      break;
    }
    const ssize_t n =
        ::pwrite(fd_, bytes + result.bytes, count - result.bytes, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      break;
    }
    // A zero-byte pwrite would repeat forever, so it ends the transfer as EIO.
    if (n == 0) {
      result.error = EIO;
      break;
    }
    result.bytes += static_cast<std::size_t>(n);
  }
  // Reported even when an error stopped the write partway, with the starting position and only the
  // bytes that reached the file.
  if (FileChangeObserver* observer = g_observer; observer != nullptr && result.bytes > 0) {
    observer->Written(fd_, position, buffer, result.bytes);
  }
  return result;
}

int File::Size(std::uint64_t* size) const {
  struct stat status {};
  if (fstat(fd_, &status) != 0) return errno;
  *size = static_cast<std::uint64_t>(status.st_size);
  return 0;
}

int File::Truncate(std::uint64_t size) const {
  if (size > kMaxOffset) return EFBIG;
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  if (FileChangeObserver* observer = g_observer) observer->Truncated(fd_, size);
  return 0;
}

int File::Sync() const {
  // fdatasync flushes the data and the metadata needed to read it back, such as a changed size,
  // but not timestamps.
  if (::fdatasync(fd_) != 0) return errno;
  if (FileChangeObserver* observer = g_observer) observer->Synced(fd_);
  return 0;
}

int SyncDirectory(const std::string& path) {
  int fd;
  do {
    // An fsync on a read-only descriptor of the directory flushes its entries; O_DIRECTORY makes a
    // path that is not a directory fail.
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // The outcome is captured before close() so that close cannot replace it; the observer is told
  // only on success.
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (FileChangeObserver* observer = g_observer; observer != nullptr && error == 0) {
    observer->DirectorySynced(path);
  }
  return error;
}

int File::Identity(FileId* id) const {
  struct stat status {};
  if (fstat(fd_, &status) != 0) return errno;
  id->device = status.st_dev;
  id->inode = status.st_ino;
  return 0;
}

FileMapping::~FileMapping() { Unmap(); }

int FileMapping::Map(const File& file, std::size_t length) {
  // The old mapping is dropped first, so after a failed Map nothing remains mapped.
  Unmap();
  void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file.fd(), 0);
  if (address == MAP_FAILED) return errno;
  data_ = static_cast<std::uint8_t*>(address);
  size_ = length;
  return 0;
}

void FileMapping::Unmap() {
  // The null check makes Unmap idempotent, which the destructor relies on after an explicit call.
  if (data_ == nullptr) return;
  ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

int File::TryLock(LockKind kind, std::uint64_t start, std::uint64_t length) const {
  return SetLock(fd_, F_OFD_SETLK, LockType(kind), start, length);
}

int File::WaitLock(LockKind kind, std::uint64_t start, std::uint64_t length) const {
  return SetLock(fd_, F_OFD_SETLKW, LockType(kind), start, length);
}

int File::Unlock(std::uint64_t start, std::uint64_t length) const {
  // Unlocking never waits, so the non-blocking command serves.
  return SetLock(fd_, F_OFD_SETLK, F_UNLCK, start, length);
}

int File::TestLock(LockKind kind, std::uint64_t start, std::uint64_t length, bool* held) const {
  if (!RangeFits(start, length)) return EINVAL;
  struct flock lock {};
  lock.l_type = LockType(kind);
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;
  // F_OFD_GETLK rewrites lock in place: l_type becomes F_UNLCK when nothing conflicts, otherwise
  // lock describes one conflicting lock.
  while (fcntl(fd_, F_OFD_GETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  *held = lock.l_type != F_UNLCK;
  return 0;
}

PathKind GetPathKind(const std::string& path) {
  struct stat status {};
  // Any stat failure, including a permission error on a parent directory, counts as kMissing.
  if (::stat(path.c_str(), &status) != 0) return PathKind::kMissing;
  if (S_ISREG(status.st_mode)) return PathKind::kFile;
  if (S_ISDIR(status.st_mode)) return PathKind::kDirectory;
  return PathKind::kOther;
}

int GetFileId(const std::string& path, FileId* id) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno;
  id->device = status.st_dev;
  id->inode = status.st_ino;
  return 0;
}

int DeletePath(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errno;
  if (FileChangeObserver* observer = g_observer) observer->Deleted(path);
  return 0;
}

int RenamePath(const std::string& from, const std::string& to, bool replace) {
  const unsigned flags = replace ? 0u : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) return errno;
  if (FileChangeObserver* observer = g_observer) observer->Renamed(from, to);
  return 0;
}

int MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

int RemoveDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

bool ExaminePath(const std::string& path, DirectoryEntry* entry) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  const std::size_t slash = path.rfind('/');
  // The name is the text after the last slash, so a path ending in "/" gives an empty name.
  entry->name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Size stays 0 for everything but a regular file.
  entry->size = 0;
  if (S_ISREG(status.st_mode)) {
    entry->kind = PathKind::kFile;
    entry->size = static_cast<std::uint64_t>(status.st_size);
  } else if (S_ISDIR(status.st_mode)) {
    entry->kind = PathKind::kDirectory;
  } else {
    entry->kind = PathKind::kOther;
  }
  return true;
}

int ListDirectory(const std::string& path, std::vector<DirectoryEntry>* entries) {
  return ListDirectoryMatching(
      path, [](std::string_view) { return true; }, entries);
}

int ListDirectoryMatching(const std::string& path,
                          const std::function<bool(std::string_view)>& keep,
                          std::vector<DirectoryEntry>* entries) {
  entries->clear();
  // An empty path lists the current directory.
  DIR* directory = ::opendir(path.empty() ? "." : path.c_str());
  if (directory == nullptr) return errno;
  const int directory_fd = ::dirfd(directory);
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; errno cleared beforehand stays 0 only
    // at the end.
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    // keep runs before fstatat, so rejected names cost no stat call.
    if (name == "." || name == ".." || !keep(name)) continue;
    DirectoryEntry item;
    item.name = std::string(name);
    struct stat status {};
    // The lookup is relative to the open directory, so no paths are joined, and flags 0 follow
    // symbolic links, so a link reports its target. Entries that are neither files nor directories
    // keep the default kOther and size 0.
    if (::fstatat(directory_fd, entry->d_name, &status, 0) == 0) {
      if (S_ISREG(status.st_mode)) {
        item.kind = PathKind::kFile;
        item.size = static_cast<std::uint64_t>(status.st_size);
      } else if (S_ISDIR(status.st_mode)) {
        item.kind = PathKind::kDirectory;
      }
    } else {
      item.kind = PathKind::kMissing;  // a dangling link or an entry removed meanwhile
    }
    entries->push_back(std::move(item));
  }
  ::closedir(directory);
  return error;
}

int CanonicalPath(const std::string& path, std::string* canonical) {
  // With a null buffer realpath allocates the result, which is copied and then released with free.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return errno;
  *canonical = resolved;
  std::free(resolved);
  return 0;
}

std::string AbsolutePath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full.front() != '/') {
    char buffer[PATH_MAX];
    const char* cwd = ::getcwd(buffer, sizeof buffer);
    // If getcwd fails, for example because the working directory is longer than PATH_MAX, the root
    // becomes the base.
    full = JoinPath(cwd != nullptr ? std::string(cwd) : std::string("/"), full);
  }
  std::vector<std::string> kept;
  for (std::string& part : SplitPath(full)) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." at the root is dropped; with working directory /home/u, "../x/./y" gives
      // "/home/x/y".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string result;
  for (const std::string& part : kept) result += "/" + part;
  // No parts left means the root.
  return result.empty() ? "/" : result;
}

std::string TempDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  return "/tmp";
}

// ASCII letters and the Latin-1 letters of UTF-8 (U+00C0 to U+00DE except U+00D7) become
// lower case; all other bytes stay.
std::string FoldFileName(std::string_view name) {
  std::string folded(name);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(folded[i]);
    if (byte >= 'A' && byte <= 'Z') {
      folded[i] = static_cast<char>(byte + ('a' - 'A'));
    } else if (byte == 0xC3 && i + 1 < folded.size()) {
      // 0xC3 followed by another byte is the two-byte lead covering this letter range; the i + 1
      // check leaves a trailing 0xC3 alone.
      const auto next = static_cast<unsigned char>(folded[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) {
        // Adding 0x20 keeps the byte count: 0xC3 0x84 becomes 0xC3 0xA4.
        folded[i + 1] = static_cast<char>(next + 0x20);
      }
      // The continuation byte is skipped so that it is never read as a letter of its own.
      ++i;
    }
  }
  return folded;
}

bool FileNamesEqualIgnoringCase(std::string_view a, std::string_view b) {
  // Folding keeps the length, so a size mismatch decides the comparison without allocating.
  return a.size() == b.size() && FoldFileName(a) == FoldFileName(b);
}

std::string ResolvePathIgnoringCase(const std::string& path) {
  // An exact existing path is returned untouched, without listing any directory.
  if (path.empty() || PathExists(path)) return path;
  const bool absolute = path.front() == '/';
  const bool trailing_slash = path.back() == '/';
  const std::vector<std::string> parts = SplitPath(path);
  // Building starts from "/" for an absolute path, because SplitPath dropped the leading slash.
  std::string resolved = absolute ? "/" : "";
  std::size_t i = 0;
  for (; i < parts.size(); ++i) {
    const std::string exact = JoinPath(resolved, parts[i]);
    // "." and ".." are kept literally, and an exact name wins without a listing.
    if (parts[i] == "." || parts[i] == ".." || PathExists(exact)) {
      resolved = exact;
      continue;
    }
    const std::string folded = FoldFileName(parts[i]);
    std::vector<DirectoryEntry> entries;
    const auto same_name = [&](std::string_view name) {
      return name.size() == parts[i].size() && FoldFileName(name) == folded;
    };
    // The filter lets only case variants of the name be examined; a relative prefix still empty
    // lists the current directory, and a listing error ends matching like a miss.
    if (ListDirectoryMatching(resolved.empty() ? "." : resolved, same_name, &entries) != 0) break;
    const DirectoryEntry* match = nullptr;
    // readdir order is unspecified, so when several entries differ only in case, the one listed
    // first is taken.
    for (const DirectoryEntry& entry : entries) {
      if (entry.name.size() == parts[i].size() && FoldFileName(entry.name) == folded) {
        match = &entry;
        break;
      }
    }
    if (match == nullptr) break;
    resolved = JoinPath(resolved, match->name);
  }
  // From the first unmatched part on, the given spelling is appended: for "/Data/New.txt" with
  // only "/data" existing, the result is "/data/New.txt".
  for (; i < parts.size(); ++i) resolved = JoinPath(resolved, parts[i]);
  // SplitPath dropped the trailing slash, so it is restored here.
  if (trailing_slash && !resolved.empty() && resolved.back() != '/') resolved += '/';
  return resolved;
}

}  // namespace platform
