// A file system whose files are byte vectors in this process's memory, for tables that no
// other process sees and that need not outlive their session (a query's result copied into
// a table of its own). Tables, indexes, memo and blob files work on it unchanged; nothing
// reaches the operating system: SyncFile and WriteBack only answer true.
//
// Names. The store is flat: "/" and "\" both separate names, a name's directory part is
// ignored, and the last name is found without regard to letter case (platform::FoldFileName),
// so "dir/T.dat" and "t.dat" are one file. Directories cannot be made; FindFirst matches its
// mask ("*" any run of characters, "?" one character) against every file.
//
// Sharing and locks hold between the opens of this object, as OSFileSystem keeps them
// between opens anywhere: an exclusive open (sharing 0x00 or 0x10, and CreateFile) must be
// the only open of its file; deleting, renaming or creating a file that is open fails with
// kErrorSharingViolation. A byte-range lock is exclusive when its handle may write, shared
// otherwise; a lock refused because another handle holds an overlapping one answers 0 with
// kErrorLockViolation. A handle's own locks never refuse it: locking again replaces them in
// the range, as unlocking removes them.
//
// Failures answer through results and GetLastError (one per thread), as the interface says;
// GetFileSize and SetFileSize raise for an unknown handle (and SetFileSize for a negative
// size or a handle without write access), with OSFileSystem's messages. A write that memory
// cannot hold fails with kErrorDiskFull.
//
// Thread safety: every operation takes the object's mutex; any thread may call.
//
// Invariants (CheckInvariants in debug builds):
//   1. Every open handle names a file of the store, and a file's open count is the number
//      of handles on it.
//   2. A file with an exclusive open has exactly one open.
//   3. Every lock belongs to an open handle of its file and covers a non-empty range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/storage/file_system.h"

namespace db::storage {

class MemoryFileSystem : public FileSystem {
 public:
  MemoryFileSystem();
  ~MemoryFileSystem() override;

  // Deletes every file that no handle holds open.
  void DeleteClosedFiles();
  int file_count() const;

  std::string GetRootDir() const override { return {}; }
  int GetPageSize() const override { return OSFileSystem::kPageSize; }
  void SetOption(int) override {}
  void SetLastError(int code) override;
  void Open() override {}
  void Close() override {}
  int GetLastError() override;
  FileHandle CreateFile(const std::string& name) override;
  FileHandle OpenFile(const std::string& name, std::uint8_t mode) override;
  std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t count,
                      std::int64_t position) override;
  std::int64_t WriteAt(FileHandle handle, const void* buffer, std::size_t count,
                       std::int64_t position) override;
  std::int64_t GetFileSize(FileHandle handle) override;
  void SetFileSize(FileHandle handle, std::int64_t size) override;
  bool IsAtEnd(FileHandle handle, std::int64_t position) override;
  void CloseFile(FileHandle handle) override;
  int LockRegion(FileHandle handle, bool write, ByteRange range) override;
  int UnlockRegion(FileHandle handle, bool write, ByteRange range) override;
  bool CreateDirectory(const std::string& name) override;
  bool RemoveDirectory(const std::string& name) override;
  bool FindFirst(const std::string& pattern, std::uint32_t attributes,
                 SearchRecord& record) override;
  bool FindNext(SearchRecord& record) override;
  void FindClose(SearchRecord& record) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
  std::string ExpandFileName(const std::string& name) override;
  bool EnsureDirectory(const std::string&) override { return true; }
  bool SyncFile(const std::string& name) override;
  bool WriteBack(const std::string& name) override;

 private:
  struct File;
  struct Handle;

  // The file of a handle, or nullptr with the last error set. The caller holds mutex_.
  Handle* HandleOf(FileHandle handle);
  FileHandle OpenLocked(const std::string& name, std::uint8_t mode, bool create);
  void RemoveLocks(File& file, FileHandle handle, ByteRange range);
  void CheckInvariants() const;

  mutable std::mutex mutex_;
  // By folded last name.
  std::map<std::string, std::unique_ptr<File>> files_;
  std::map<FileHandle, Handle> handles_;
  FileHandle next_handle_ = 1;
};

}  // namespace db::storage
