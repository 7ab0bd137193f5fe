// File systems and file streams: how the storage layer reaches its files.
//
// Every storage file (data, index, memo, blob and lock files) is reached through a
// FileSystem and read and written through a FileSystemStream on it, or through the page
// manager, which talks to the FileSystem directly. OSFileSystem is the files of one
// directory of the operating system (a directory database); the compound file of a
// single-file database is another FileSystem, built elsewhere on this interface.
//
// Names. OSFileSystem resolves every name against its root directory: "/" and "\" both
// separate names; a name that begins with a separator or a drive ("C:") is taken as it
// is; otherwise one leading ".\" is dropped, each leading "..\" moves one directory up
// from the root, and the rest is joined to the root. The file found is the one of that
// name, or, when it does not exist, the one whose name differs only in case (tables made
// on case-insensitive systems may name their files in another case).
//
// Sharing between opens. Open modes carry an access (bits 0-1) and a sharing (bits 4-6).
// An exclusive open (sharing 0x00 or 0x10) must be the only open of its file; every other
// sharing is taken as "deny none". This is enforced with open-file-description byte-range
// locks on two reserved bytes far beyond any data, so it holds between opens in one
// process and between processes alike:
//
//   OFFSET          SIZE  MEANING
//   2^62            1     open byte: held by every open of the file. An exclusive open
//                         with write access holds it exclusively, every other open shared.
//   2^62 + 1        1     exclusive byte: held shared by an exclusive open without write
//                         access (which cannot take an exclusive lock).
//
// A shared open locks the open byte and then fails when another open holds the exclusive
// byte; a read-only exclusive open locks both bytes and then fails when another open holds
// the open byte. Because each side locks before it tests, two opens racing each other
// never both succeed (both may fail). Deleting or renaming a file that is open anywhere
// fails with kErrorSharingViolation, as creating (truncating) it does.
//
// Failures. File-system operations report failure through their result and GetLastError
// (codes below); OSFileSystem raises only from GetFileSize and SetFileSize (and from
// IsAtEnd, which asks for the size). Stream operations never raise for input/output
// failures: they set the stream's status and answer it negated (a 16-bit engine result).
//
// Invariants of FileSystemStream:
//   1. handle() is kNoHandle or a handle of file_system() (a positive number).
//   2. lock_count() >= 0. While the handle is open and the count is above 0 the stream
//      holds its lock on byte 0 (a handle reopened during an outstanding Lock takes it
//      again); Open, Create and Close start over at 0.
//   3. name() holds at most kMaxStreamName characters.
//   4. status() is one of the StreamStatus values.
//
// Thread safety: a FileSystem may be used from any thread; OSFileSystem guards its handle
// table, and its last error is per thread. SetRootDir must happen before the file system is
// shared. A FileSystemStream belongs to one thread at a time. CriticalSection is the
// mutex the storage and table layers share between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "db/storage/encryption.h"
#include "db/thread_annotations.h"

namespace platform {
class File;
}  // namespace platform

namespace db::storage {

// A file of a file system; valid handles are positive.
using FileHandle = std::int32_t;
inline constexpr FileHandle kNoHandle = -1;

// Open modes: access in bits 0-1, sharing in bits 4-6.
inline constexpr std::uint8_t kOpenRead = 0x00;
inline constexpr std::uint8_t kOpenWrite = 0x01;
inline constexpr std::uint8_t kOpenReadWrite = 0x02;
inline constexpr std::uint8_t kOpenAccessMask = 0x03;
inline constexpr std::uint8_t kShareCompat = 0x00;
inline constexpr std::uint8_t kShareExclusive = 0x10;
inline constexpr std::uint8_t kShareDenyWrite = 0x20;
inline constexpr std::uint8_t kShareDenyRead = 0x30;
inline constexpr std::uint8_t kShareDenyNone = 0x40;
inline constexpr std::uint8_t kShareMask = 0x70;

inline constexpr bool OpenModeWrites(std::uint8_t mode) { return (mode & kOpenAccessMask) != 0; }
inline constexpr bool OpenModeIsExclusive(std::uint8_t mode) {
  const std::uint8_t share = mode & kShareMask;
  return share == kShareCompat || share == kShareExclusive;
}

// Last-error codes of every file system. The storage layer tests for some of them by
// number (33 region locked, 32 file in use, 2 not found).
inline constexpr int kErrorNone = 0;
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorTooManyOpenFiles = 4;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorInvalidHandle = 6;
inline constexpr int kErrorNoMoreFiles = 18;
inline constexpr int kErrorGeneralFailure = 31;
inline constexpr int kErrorSharingViolation = 32;
inline constexpr int kErrorLockViolation = 33;
inline constexpr int kErrorHandleEof = 38;
inline constexpr int kErrorFileExists = 80;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorDiskFull = 112;
inline constexpr int kErrorDirectoryNotEmpty = 145;
inline constexpr int kErrorAlreadyExists = 183;
inline constexpr int kErrorNameTooLong = 206;

// A short description of a last-error code, for messages.
std::string FileErrorText(int code);

// Attributes of a search result.
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSysFile = 0x04;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;

// The bytes [start, end) of a file.
struct ByteRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// What a file system keeps between FindFirst and FindClose.
class SearchState {
 public:
  virtual ~SearchState() = default;
};

struct SearchRecord {
  std::string name;  // without its directory
  std::uint32_t attributes = 0;
  std::int64_t size = 0;
  std::unique_ptr<SearchState> state;
};

class FileSystem {
 public:
  // The largest buffer one encrypted stream write may carry.
  static constexpr std::size_t kScratchSize = 65535;

  FileSystem();
  virtual ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  virtual std::string GetRootDir() const = 0;
  virtual int GetPageSize() const = 0;
  // A setting some file systems keep; the directory file system ignores it.
  virtual void SetOption(int value) = 0;
  virtual void SetLastError(int code) = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual int GetLastError() = 0;

  // Creates the file or cuts an existing one to length 0, opened read-write and exclusive.
  // Answers the handle, or a value below 1 on failure.
  virtual FileHandle CreateFile(const std::string& name) = 0;
  virtual FileHandle OpenFile(const std::string& name, std::uint8_t mode) = 0;
  // Answer the bytes transferred (fewer than count at the end of the file or on failure,
  // with the reason in the last error), or -1 when nothing could be done.
  virtual std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t count,
                              std::int64_t position) = 0;
  virtual std::int64_t WriteAt(FileHandle handle, const void* buffer, std::size_t count,
                               std::int64_t position) = 0;
  virtual std::int64_t GetFileSize(FileHandle handle) = 0;
  virtual void SetFileSize(FileHandle handle, std::int64_t size) = 0;
  virtual bool IsAtEnd(FileHandle handle, std::int64_t position) = 0;
  virtual void CloseFile(FileHandle handle) = 0;
  // Answer 1 when done, 0 when another holder refuses the lock (last error
  // kErrorLockViolation), a negative value for other failures.
  virtual int LockRegion(FileHandle handle, bool write, ByteRange range) = 0;
  virtual int UnlockRegion(FileHandle handle, bool write, ByteRange range) = 0;
  virtual bool CreateDirectory(const std::string& name) = 0;
  virtual bool RemoveDirectory(const std::string& name) = 0;
  // Entries matching pattern ("*" and "?" in its last name); directories only when
  // attributes include kAttrDirectory. The record must be closed with FindClose.
  virtual bool FindFirst(const std::string& pattern, std::uint32_t attributes,
                         SearchRecord& record) = 0;
  virtual bool FindNext(SearchRecord& record) = 0;
  virtual void FindClose(SearchRecord& record) = 0;
  virtual bool DeleteFile(const std::string& name) = 0;
  virtual bool RenameFile(const std::string& old_name, const std::string& new_name) = 0;
  virtual std::string ExpandFileName(const std::string& name) = 0;
  virtual bool EnsureDirectory(const std::string& directory) = 0;
  // Pushes everything written to the named file so far, and the directory entry that
  // names it, to the device: once this answers true, a crash of the machine cannot lose
  // it. The file is named rather than given by handle because the page manager, not the
  // table, owns the handles of storage files; every open of a file reaches the same data.
  // False (reason in the last error) when the file cannot be reached or the device fails.
  virtual bool SyncFile(const std::string& name) = 0;
  // Pushes everything written to the named file so far to where other processes, and a
  // later open after this process died, read it, without waiting for the device. Writes of
  // an operating-system file are there at once (true); a container that buffers its files
  // writes its buffers out.
  virtual bool WriteBack(const std::string& name);

  // A key that is equal for two names exactly when they name the same file; the page
  // manager shares storages by it. By default the expanded name in upper case.
  virtual std::string CanonicalName(const std::string& name);

  // True when a search with attributes 0 finds an entry that is not a directory.
  bool FileExists(const std::string& name);

  // The scratch buffer for encrypting outgoing data, reserved while the guard lives.
  class Scratch {
   public:
    explicit Scratch(FileSystem& owner)
        : lock_(owner.scratch_mutex_), data_(owner.scratch_.get()) {}
    std::uint8_t* data() const { return data_; }

   private:
    std::lock_guard<std::mutex> lock_;
    std::uint8_t* data_;
  };

 private:
  std::mutex scratch_mutex_;
  const std::unique_ptr<std::uint8_t[]> scratch_;
};

// The files of one operating-system directory.
class OSFileSystem : public FileSystem {
 public:
  static constexpr std::int64_t kOpenByte = std::int64_t{1} << 62;
  static constexpr std::int64_t kExclusiveByte = kOpenByte + 1;
  static constexpr int kPageSize = 8192;

  OSFileSystem();
  explicit OSFileSystem(const std::string& root);
  ~OSFileSystem() override;

  // Stores the root without its trailing separator ("" = names are used as given).
  void SetRootDir(const std::string& root);
  // The path a name stands for, before the lookup that ignores case.
  std::string ResolveName(const std::string& name) const;

  std::string GetRootDir() const override { return root_; }
  int GetPageSize() const override { return kPageSize; }
  void SetOption(int value) override;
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
  // Raises EngineError kErrText "Windows cannot determine file size (<code>)." on failure.
  std::int64_t GetFileSize(FileHandle handle) override;
  // Raises EngineError kErrText "Cannot set end of of file" on failure.
  void SetFileSize(FileHandle handle, std::int64_t size) override;
  bool IsAtEnd(FileHandle handle, std::int64_t position) override;
  void CloseFile(FileHandle handle) override;
  // An exclusive lock whatever write says; on a handle without write access, which cannot
  // hold one, a shared lock (it still excludes every writer).
  int LockRegion(FileHandle handle, bool write, ByteRange range) override;
  int UnlockRegion(FileHandle handle, bool write, ByteRange range) override;
  // 1 when another open holds a lock on some byte of the range, 0 when none does, -1 on
  // failure. Locks of the handle itself do not count, and none is taken or given up.
  int TestRegion(FileHandle handle, ByteRange range);
  bool CreateDirectory(const std::string& name) override;
  bool RemoveDirectory(const std::string& name) override;
  bool FindFirst(const std::string& pattern, std::uint32_t attributes,
                 SearchRecord& record) override;
  bool FindNext(SearchRecord& record) override;
  void FindClose(SearchRecord& record) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
  std::string ExpandFileName(const std::string& name) override;
  bool EnsureDirectory(const std::string& directory) override;
  // fsync of the file through an open of its own (sharing rules do not apply to it), then
  // of its directory.
  bool SyncFile(const std::string& name) override;
  // fsync of an open file's bytes and length, not of its directory entry. False, with the
  // last error set, when the device fails.
  bool SyncHandle(FileHandle handle);
  std::string CanonicalName(const std::string& name) override;

 private:
  struct OpenEntry;

  // The existing file a name stands for (or the path to create it at).
  std::string FindPath(const std::string& name) const;
  FileHandle OpenPath(const std::string& path, std::uint8_t mode, bool create);
  FileHandle AddHandle(std::unique_ptr<OpenEntry> entry);
  // The open file of handle when range is a non-empty range from a position at or after 0;
  // otherwise nullptr with the last error set. The caller holds handles_mutex_.
  const platform::File* RegionFile(FileHandle handle, ByteRange range);

  std::string root_;
  mutable std::shared_mutex handles_mutex_;
  std::map<FileHandle, std::unique_ptr<OpenEntry>> handles_;
  FileHandle next_handle_ = 1;
};

// Stream status; operations answer it negated.
enum class StreamStatus : std::int16_t {
  kOk = 0,
  kOpenError = 1,
  kReadError = 2,
  kWriteError = 3,
  kLockError = 6,
  kRegionLocked = 9,
};

// How Lock retries a refused lock: up to retries more attempts, each after a pause of
// pause plus a random part below pause_spread.
struct LockRetry {
  int retries = 1000;
  std::chrono::milliseconds pause{100};
  std::chrono::milliseconds pause_spread{100};
};

inline constexpr std::size_t kMaxStreamName = 255;

// A file of a file system opened as a positioned, lockable stream that can encrypt whole
// buffers on their way out and decrypt them on their way in.
//
// An operation that needs the file while the handle is closed first reopens it with the
// stored name and mode (a short read or write closes the handle unless another process's
// lock caused it).
class FileSystemStream {
 public:
  // The encryption object (none = plain) is not owned; it must outlive the stream.
  explicit FileSystemStream(FileSystem& file_system, const Encryption* encryption = nullptr);
  ~FileSystemStream();
  FileSystemStream(const FileSystemStream&) = delete;
  FileSystemStream& operator=(const FileSystemStream&) = delete;

  std::int16_t Open(const std::string& name, std::uint8_t mode);
  // Creates (or cuts) the file, then opens it with mode.
  std::int16_t Create(const std::string& name, std::uint8_t mode);
  std::int16_t Close();
  // A full read is decrypted in place when decrypt is set and there is an encryption.
  std::int16_t Read(std::int64_t position, void* buffer, std::size_t count, bool decrypt);
  // With encrypt set and an encryption, the bytes are encrypted in the file system's
  // scratch buffer (at most FileSystem::kScratchSize of them); the caller's buffer stays
  // plain.
  std::int16_t Write(std::int64_t position, const void* buffer, std::size_t count, bool encrypt);
  std::int16_t WritePlain(std::int64_t position, const void* buffer, std::size_t count) {
    return Write(position, buffer, count, false);
  }
  // The size, or the negated status when the file cannot be reached.
  std::int64_t GetSize();
  std::int16_t SetSize(std::int64_t size);
  std::int16_t Delete();
  // Nested whole-file lock through byte 0; only the outermost Lock and Unlock touch it.
  std::int16_t Lock();
  std::int16_t Unlock();
  bool LockRange(bool write, std::int64_t start, std::int64_t length);
  bool UnlockRange(bool write, std::int64_t start, std::int64_t length);

  // Raises the engine error of the last failure: kErrCannotOpenFile, kErrReadFile or
  // kErrWriteFile with the file name, kErrLockingError for the lock statuses.
  [[noreturn]] void RaiseError() const;

  void SetEncryption(const Encryption* encryption) { encryption_ = encryption; }
  void SetLockRetry(const LockRetry& retry) { lock_retry_ = retry; }

  StreamStatus status() const { return status_; }
  bool is_open() const { return handle_ != kNoHandle; }
  FileHandle handle() const { return handle_; }
  const std::string& name() const { return name_; }
  std::uint8_t mode() const { return mode_; }
  int lock_count() const { return lock_count_; }
  FileSystem& file_system() const { return file_system_; }

 private:
  // Reopens a closed handle with the stored name and mode (and takes byte 0 again when a
  // Lock is outstanding); false, with the status set, on failure.
  bool EnsureHandle();
  StreamStatus LockByteZero();
  std::int16_t Fail(StreamStatus status);
  std::int16_t Succeed();
  void CloseHandle();
  void CheckInvariants() const;

  FileSystem& file_system_;
  const Encryption* encryption_;
  StreamStatus status_ = StreamStatus::kOk;
  FileHandle handle_ = kNoHandle;
  std::string name_;
  std::uint8_t mode_ = 0;
  int lock_count_ = 0;
  LockRetry lock_retry_;
};

// A mutex that the thread holding it may enter again, shared by the storage and table
// layers (each open compound file and each open table owns one).
class CAPABILITY("mutex") CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Waits without limit; raises EngineError kErrText "Enter mutex failed" when the wait
  // itself fails.
  void Enter() ACQUIRE();
  // Does not wait: false when another thread holds the mutex.
  bool TryEnter() TRY_ACQUIRE(true);
  void Leave() RELEASE();
  // Tells the thread-safety analysis that the calling thread holds the section, entered
  // in a function it cannot follow (a scope object that may fail to enter it).
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

  // Holds the section for its lifetime.
  class SCOPED_CAPABILITY Guard {
   public:
    explicit Guard(CriticalSection& section) ACQUIRE(section) : section_(section) {
      section_.Enter();
    }
    ~Guard() RELEASE() { section_.Leave(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    CriticalSection& section_;
  };

 private:
  std::recursive_mutex mutex_;
};

}  // namespace db::storage
