// Files of the operating system: an owned descriptor with positioned reads and writes,
// size, end of file, byte-range locks, and the path services the storage layer needs
// (delete, rename, directories, listing, canonical paths, case-insensitive lookup).
//
// Byte-range locks are open-file-description locks (F_OFD_SETLK): they belong to one open
// of a file, not to the process, so two opens of the same file in one process exclude
// each other just as two processes do, and closing one open drops exactly its own locks.
// A lock is advisory: reads and writes are never refused because of it.
//
// Nothing here throws. Every operation answers an errno value (0 on success) or an
// IoResult carrying one.
//
// Invariants of File:
//   1. fd() is -1 exactly when the file is closed; an open File owns its descriptor and
//      closes it on destruction or Close.
//   2. Every descriptor is opened with O_CLOEXEC, so a child process never inherits it.
//
// Thread safety: a File may be used from several threads at once for reads, writes and
// locks (they are positioned and keep no cursor); Open, Close and moves need exclusive
// use. The free functions may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class FileAccess : std::uint8_t { kRead, kWrite, kReadWrite };

enum class FileCreation : std::uint8_t {
  kOpenExisting,  // fails with ENOENT when the file is missing
  kOpenOrCreate,  // creates a missing file, keeps the contents of an existing one
  kCreateNew,     // fails with EEXIST when the file exists
};

enum class LockKind : std::uint8_t { kShared, kExclusive };

// Outcome of a read or write: the bytes transferred and, when the transfer stopped early
// for another reason than the end of the file, the errno that stopped it.
struct IoResult {
  std::size_t bytes = 0;
  int error = 0;
};

// Identity of a file on its device; two paths name the same file when these are equal.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens path; a file already open is closed first. Answers 0 or errno.
  [[nodiscard]] int Open(const std::string& path, FileAccess access, FileCreation creation);
  void Close();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool readable() const { return is_open() && access_ != FileAccess::kWrite; }
  bool writable() const { return is_open() && access_ != FileAccess::kRead; }

  // Full-length transfers at position: they continue after partial transfers and EINTR
  // and stop only at the end of the file (reads) or on an error.
  IoResult ReadAt(std::uint64_t position, void* buffer, std::size_t count) const;
  IoResult WriteAt(std::uint64_t position, const void* buffer, std::size_t count) const;

  int Size(std::uint64_t* size) const;
  // Sets the end of the file: cuts it or extends it with zeros.
  int Truncate(std::uint64_t size) const;
  // Pushes written data to the device. Writes reach the operating system at once, so this
  // is only needed where a crash must not lose them.
  int Sync() const;
  int Identity(FileId* id) const;

  // Byte-range locks on [start, start + length); length must be above 0. A shared lock
  // needs read access, an exclusive one write access (EBADF otherwise). TryLock answers
  // EAGAIN when another open holds a conflicting lock; WaitLock waits for it.
  int TryLock(LockKind kind, std::uint64_t start, std::uint64_t length) const;
  int WaitLock(LockKind kind, std::uint64_t start, std::uint64_t length) const;
  int Unlock(std::uint64_t start, std::uint64_t length) const;
  // Sets *held to whether another open holds a lock on the range that would conflict with
  // a lock of kind; this open's own locks never count. Needs no particular access.
  int TestLock(LockKind kind, std::uint64_t start, std::uint64_t length, bool* held) const;

 private:
  int fd_ = -1;
  FileAccess access_ = FileAccess::kRead;
};

// A read-only shared mapping of the first bytes of an open file. Reads through it see the
// writes of every open of the file at once, without a system call (one page cache). A read
// of a mapped byte that the file no longer holds raises SIGBUS: map only a part of the
// file that is never cut while the mapping lives.
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping();
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Maps [0, length) of file (length above 0), dropping an earlier mapping. Answers 0 or
  // errno; on failure nothing is mapped.
  [[nodiscard]] int Map(const File& file, std::size_t length);
  void Unmap();

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// What a fault-injecting layer of the tests learns of every change this process makes to
// files (to simulate a machine that loses power, say): told after each change succeeded, on
// the thread that made it, and for a close just before it. An observer must not change
// files itself.
class FileChangeObserver {
 public:
  virtual ~FileChangeObserver() = default;
  // created: the open made the file, which did not exist before.
  virtual void Opened(int fd, const std::string& path, bool created) = 0;
  virtual void Closing(int fd) = 0;
  virtual void Written(int fd, std::uint64_t position, const void* data, std::size_t count) = 0;
  virtual void Truncated(int fd, std::uint64_t size) = 0;
  virtual void Synced(int fd) = 0;
  virtual void Deleted(const std::string& path) = 0;
  virtual void Renamed(const std::string& from, const std::string& to) = 0;
  virtual void DirectorySynced(const std::string& path) = 0;
};

// Installs the observer of every File and path operation of the process; nullptr removes
// it. An observer must outlive its installation.
void SetFileChangeObserver(FileChangeObserver* observer);

enum class PathKind : std::uint8_t { kMissing, kFile, kDirectory, kOther };

struct DirectoryEntry {
  std::string name;
  PathKind kind = PathKind::kOther;
  std::uint64_t size = 0;
};

// Follows symbolic links; a path that cannot be examined (missing, or a component that is
// not a directory) is kMissing.
PathKind GetPathKind(const std::string& path);
// The entry of one path as a directory listing gives it, named by the path's last part;
// false when the path cannot be examined.
bool ExaminePath(const std::string& path, DirectoryEntry* entry);
inline bool PathExists(const std::string& path) { return GetPathKind(path) != PathKind::kMissing; }
// The identity of the file at path (following symbolic links).
int GetFileId(const std::string& path, FileId* id);
int DeletePath(const std::string& path);
// With replace false an existing target makes the rename fail with EEXIST.
int RenamePath(const std::string& from, const std::string& to, bool replace);
// Pushes the entries of a directory (files created, renamed or deleted in it) to the
// device.
int SyncDirectory(const std::string& path);
int MakeDirectory(const std::string& path);
int RemoveDirectory(const std::string& path);
// The entries of a directory without "." and "..", in no particular order.
int ListDirectory(const std::string& path, std::vector<DirectoryEntry>* entries);
// As ListDirectory, with only the entries whose name keep accepts; the others are not
// examined, so a look for one name in a large directory reads no more than its names.
int ListDirectoryMatching(const std::string& path,
                          const std::function<bool(std::string_view)>& keep,
                          std::vector<DirectoryEntry>* entries);

// The absolute path with symbolic links, "." and ".." resolved; the file must exist.
int CanonicalPath(const std::string& path, std::string* canonical);
// The absolute path with "." and ".." removed by text alone; the file need not exist.
std::string AbsolutePath(const std::string& path);
// The directory for temporary files: $TMPDIR when set and not empty, else /tmp.
std::string TempDirectory();

// File names compared the way a case-insensitive file system compares them: ASCII letters
// and the letters of the Latin-1 range (UTF-8) match their other case. FoldFileName gives
// the lower-case form that the comparison uses; it keeps the byte length.
std::string FoldFileName(std::string_view name);
bool FileNamesEqualIgnoringCase(std::string_view a, std::string_view b);
// The path of an existing file or directory whose name differs from path only in case.
// Component by component, an existing exact name wins; otherwise an entry of the directory
// equal ignoring case is taken. From the first component that has no match on, the rest of
// path is kept as given, so the result also serves for creating a new file.
std::string ResolvePathIgnoringCase(const std::string& path);

}  // namespace platform
