// The compound file: a single-file database keeps all its table files as virtual files and
// directories inside one operating-system file (layout in compound_file_format.h).
//
// CompoundFileIntf is the FileSystem one client sees; streams and the page manager reach the
// virtual files through it. Every client of the same compound file in one process shares one
// CompoundFileImpl (compound_file.cpp), which owns the operating-system file, the page
// buffers of the open virtual files, the lock between processes and a background thread
// (CompoundFileThread) that gives that lock back about 50 ms after the last use.
//
// Names inside a compound file: "\" separates directories ("/" is taken as well), a leading
// separator is optional, names compare ignoring case and hold at most 79 characters.
//
// Locking between processes (shared mode): bytes 768-777 of the file are lock bytes. A
// reading process holds one of them exclusively, a writing process all ten, so up to ten
// processes read at once and a writer excludes every other process. An exclusive open takes
// no lock bytes; it holds the reserved open byte of the file-system layer exclusively
// instead (see file_system.h), so no other open anywhere can reach the file while it lasts.
//
// Waiting for the lock: a process that wants the lock first takes byte 778, the queue byte,
// and holds it while it tries the lock bytes every 1-2 ms; once it has them it gives the
// queue byte up. The holder gives an idle lock back about 50 ms after its last use, and
// within about 2 ms (at the end of its current operation) while another process holds the
// queue byte. A process that gave its lock back and wants it again finds the queue taken
// and waits behind the process that waited first, so busy processes take turns instead of
// one keeping the file. Processes that do not know the queue byte still share the file
// through the lock bytes alone. A wait ends after 5 seconds: opening then raises "Cannot
// lock file <name>.", an operation answers -1 (or false) with last error 32, and
// LockRegion answers 0.
//
// Errors: operations report failures through their result and GetLastError (2 not found,
// 3 path not found, 6 invalid handle, 32 in use or lock not available, 183 already exists,
// 1 invalid request). Using a client that is not open, writing through a read-only client,
// a file that is not a compound file, a damaged one and failed writes raise EngineError
// (kErrText) or CompoundFileError with the messages documented at the raising functions.
//
// Invariants of CompoundFileIntf:
//   1. The client is open exactly when it holds a CompoundFileImpl and a client slot.
//   2. Every non-empty handle slot refers to an open virtual file of that CompoundFileImpl
//      and holds one use of it.
//
// Thread safety: a client may be used from several threads; the shared CompoundFileImpl's
// mutex serialises every operation. A successful LockRegion keeps that mutex entered by the
// calling thread until the matching UnlockRegion, which must come from the same thread.
// Open and Close must not race other calls on the same client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/engine_error.h"
#include "db/storage/file_system.h"

namespace db::storage {

class CompoundFileImpl;
class CompoundVirtualFile;

// A failure of the compound file's own machinery (a page that cannot be written, lock
// bookkeeping, the background thread). Carries kErrText with the message.
class CompoundFileError : public EngineError {
 public:
  explicit CompoundFileError(std::string message) : EngineError(kErrText, std::move(message)) {}
};

// What FindFirst leaves in SearchRecord::state for FindNext; callers may also read the
// times of the entry found last.
class CompoundSearchState : public SearchState {
 public:
  std::string directory;  // path of the directory scanned
  std::string pattern;    // name part of the search, at most 259 characters
  std::int32_t next_entry = 0;
  double created = 0;          // days since 30.12.1899, local time
  double modified = 0;         // same form
  std::int64_t full_size = 0;  // the record's size holds only the low 32 bits
};

class CompoundFileIntf : public FileSystem {
 public:
  static constexpr int kPageSize = 8192;
  static constexpr FileHandle kFirstHandle = 32;

  // Nothing is opened until Open.
  CompoundFileIntf(std::string file_name, bool read_only, bool exclusive);
  // Closes the client when it is still open.
  ~CompoundFileIntf() override;

  // Writes a new, empty compound file at path: version 1, two pages (the table file and an
  // empty root directory), no free pages. An existing file is never overwritten: that
  // raises EngineError kErrText "Cannot create file <path>.", as any other failure does.
  static void CreateCompoundFile(const std::string& path);
  // True when the file at path begins with the compound-file magic.
  static bool IsCompoundFile(const std::string& path);

  std::string GetRootDir() const override { return "\\"; }
  int GetPageSize() const override { return kPageSize; }
  void SetOption(int value) override { option_ = value; }
  void SetLastError(int code) override { last_error_ = code; }
  // Durable writes (a session's secure flushing): from the next Open on, the journal is on
  // the device before a page it protects is overwritten and the container before the
  // journal ends, so that a power cut leaves the container as a journal can restore it.
  // Every client of the process then gets them.
  void SetDurableWrites(bool durable) { durable_writes_ = durable; }
  // Joins the process's CompoundFileImpl of the same file name (shared mode) or opens a new
  // one. Raises "Cannot open file <name>.", "Cannot lock file <name>.", "File <name> is not
  // a valid compound file.", "Do not support compound file version <v> (<name>)." and
  // "Compound file <name> is damaged.".
  void Open() override;
  // Releases every handle and the client slot; the last client closes the compound file.
  void Close() override;
  // The last error, which is cleared by reading it.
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
  // Read or write lock of the whole compound file for this client; the range is ignored.
  int LockRegion(FileHandle handle, bool write, ByteRange range) override;
  int UnlockRegion(FileHandle handle, bool write, ByteRange range) override;
  bool CreateDirectory(const std::string& name) override;
  bool RemoveDirectory(const std::string& name) override;
  // The pattern's name part matches every named entry when it begins with "*", else equal
  // names ignoring case. "\" with kAttrDirectory yields the root itself.
  bool FindFirst(const std::string& pattern, std::uint32_t attributes,
                 SearchRecord& record) override;
  bool FindNext(SearchRecord& record) override;
  void FindClose(SearchRecord& record) override;
  bool DeleteFile(const std::string& name) override;
  // Both names must lie in the same directory; an existing entry of the new name is
  // refused (last error 183).
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
  // A name without a directory gets "\" in front.
  std::string ExpandFileName(const std::string& name) override;
  bool EnsureDirectory(const std::string&) override { return true; }
  // Every virtual file's changed pages and the directory and page tables are written into
  // the compound file, which is then fsynced as a whole: one name stands for all of them.
  // False with last error 2 when name is no file of the compound file.
  bool SyncFile(const std::string& name) override;
  // As SyncFile, without the fsync.
  bool WriteBack(const std::string& name) override;
  std::string CanonicalName(const std::string& name) override;

  bool is_open() const { return impl_ != nullptr; }
  const std::string& file_name() const { return file_name_; }
  bool read_only() const { return read_only_; }
  bool exclusive() const { return exclusive_; }

 private:
  class ReadScope;
  class WriteScope;

  // Raises "Compound file "<name>" not open." (and, when writing, "... not open for
  // writing.") for a client that cannot do the operation.
  void CheckUsable(bool writing) const;
  // The handle's virtual file, or null (last error 6).
  CompoundVirtualFile* FileOf(FileHandle handle);
  FileHandle AddHandle(CompoundVirtualFile& file);
  void CheckInvariants() const;

  const std::string file_name_;
  const bool read_only_;
  const bool exclusive_;
  const bool shared_;
  bool durable_writes_ = false;
  int option_ = 0;
  std::shared_ptr<CompoundFileImpl> impl_;
  int client_ = -1;
  // Guarded by the CompoundFileImpl's mutex: handle h is handles_[h - kFirstHandle], a
  // virtual file of impl_ or null when empty.
  std::vector<CompoundVirtualFile*> handles_;
  std::atomic<int> last_error_{0};
};

}  // namespace db::storage
