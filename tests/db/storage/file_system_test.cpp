/*
 * Tests the directory-rooted file system and the stream built on it, using real files in scratch
 * directories. The name tests check that names are resolved against a root and matched without
 * regard to case. The sharing tests check that open modes keep other opens out, in this process
 * and in a forked one. The stream tests check status codes, reopening after a short transfer,
 * whole-buffer encryption and counted locks. A recording cipher and a file system that can cut the
 * next transfer short or refuse locks from a script feed these checks, and a last test checks the
 * critical section across threads.
 */
#include "db/storage/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "db/engine_error.h"
#include "platform/file.h"
#include "tests/support/scratch_directory.h"

namespace db::storage {
namespace {

// Each constant joins one access flag with one share flag, so a case table can name a whole open
// mode in one value.
constexpr std::uint8_t kReadShared = kOpenRead | kShareDenyNone;                // 64
constexpr std::uint8_t kReadWriteShared = kOpenReadWrite | kShareDenyNone;      // 66
constexpr std::uint8_t kReadExclusive = kOpenRead | kShareExclusive;            // 16
constexpr std::uint8_t kReadWriteExclusive = kOpenReadWrite | kShareExclusive;  // 18

using test_support::ScratchDirectory;

// Adds 0x5A to every byte and remembers the length of every call, so a test can tell that
// whole buffers were handed over.
class AddCipher : public Encryption {
 public:
  // The length is recorded before the bytes change, so there is one entry for each call, even a
  // call of length zero. Addition wraps within a byte, so 0xB0 + 0x5A gives 0x0A.
  void Encrypt(std::uint8_t* buffer, std::size_t length) const override {
    calls.push_back(length);
    for (std::size_t i = 0; i < length; ++i)
      buffer[i] = static_cast<std::uint8_t>(buffer[i] + 0x5A);
  }
  // Undoes Encrypt byte for byte: 0x0A - 0x5A wraps back to 0xB0, so a decrypted read gives back
  // exactly what an encrypted write was given.
  void Decrypt(std::uint8_t* buffer, std::size_t length) const override {
    calls.push_back(length);
    for (std::size_t i = 0; i < length; ++i)
      buffer[i] = static_cast<std::uint8_t>(buffer[i] - 0x5A);
  }
  // It is mutable because both overrides are const. Encrypt and Decrypt share one list, so a test
  // sees every call in order.
  mutable std::vector<std::size_t> calls;
};

// A directory file system whose transfers and locks can be made to fail on purpose.
class FaultyFileSystem : public OSFileSystem {
 public:
  using OSFileSystem::OSFileSystem;

  // The next transfer moves only this many bytes and leaves this last error.
  void FailNextTransfer(std::int64_t bytes, int last_error) {
    // fail_bytes_ of -1 means nothing is armed. Any value of zero or more arms only the next
    // ReadAt or WriteAt, whichever comes first.
    fail_bytes_ = bytes;
    fail_error_ = last_error;
  }
  // LockRegion answers these results first, in order, before asking the real file.
  std::vector<int> lock_answers;
  // These count every call, including those refused by lock_answers, so a test can check how often
  // a stream retried.
  int lock_calls = 0;
  int unlock_calls = 0;
  // Entries are pushed in call order, so index 0 always belongs to the first LockRegion call.
  std::vector<bool> lock_write_flags;
  std::vector<ByteRange> lock_ranges;

  std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t count,
                      std::int64_t position) override {
    // Fault disarms itself, so the call after a faulted one reaches the real file again.
    if (fail_bytes_ >= 0) return Fault(handle, buffer, count, position, false);
    return OSFileSystem::ReadAt(handle, buffer, count, position);
  }
  std::int64_t WriteAt(FileHandle handle, const void* buffer, std::size_t count,
                       std::int64_t position) override {
    // The const_cast only lets both directions share Fault's signature. On the write path the
    // buffer is handed on to WriteAt and is not changed.
    if (fail_bytes_ >= 0) return Fault(handle, const_cast<void*>(buffer), count, position, true);
    return OSFileSystem::WriteAt(handle, buffer, count, position);
  }
  // The call is recorded before the script is read. An answer of 1 falls through to the real lock,
  // and any other answer is returned with a lock-violation error. For example, with answers {0, 0}
  // the first two calls return 0 and the third asks the file.
  int LockRegion(FileHandle handle, bool write, ByteRange range) override {
    ++lock_calls;
    lock_write_flags.push_back(write);
    lock_ranges.push_back(range);
    if (!lock_answers.empty()) {
      const int answer = lock_answers.front();
      lock_answers.erase(lock_answers.begin());
      if (answer != 1) {
        SetLastError(kErrorLockViolation);
        return answer;
      }
    }
    return OSFileSystem::LockRegion(handle, write, range);
  }
  // Unlocks are only counted and are passed on unchanged, so a real lock taken through LockRegion
  // is really released.
  int UnlockRegion(FileHandle handle, bool write, ByteRange range) override {
    ++unlock_calls;
    return OSFileSystem::UnlockRegion(handle, write, range);
  }

 private:
  // Moves min(fail_bytes_, count) bytes through the real call, ignores its result, and returns
  // that count. Armed with 2 and asked for 4, it moves 2 bytes and returns 2.
  std::int64_t Fault(FileHandle handle, void* buffer, std::size_t count, std::int64_t position,
                     bool write) {
    const auto bytes = static_cast<std::size_t>(std::min<std::int64_t>(fail_bytes_, count));
    // The fault is disarmed before the real transfer, so a fault serves exactly one call.
    fail_bytes_ = -1;
    if (bytes > 0) {
      if (write) {
        OSFileSystem::WriteAt(handle, buffer, bytes, position);
      } else {
        OSFileSystem::ReadAt(handle, buffer, bytes, position);
      }
    }
    // This comes after the real call, so the injected error replaces whatever that call left as
    // the last error.
    SetLastError(fail_error_);
    return static_cast<std::int64_t>(bytes);
  }

  std::int64_t fail_bytes_ = -1;
  int fail_error_ = kErrorNone;
};

// --- Names ---

TEST(OSFileSystemNamesTest, ResolvesAgainstTheRoot) {
  // Backslashes become slashes and ".." climbs one level but stops at "/". A leading separator or
  // a drive with a separator is taken as absolute, and "x:" with no separator is kept as given.
  const struct {
    std::string name, expected;
  } cases[] = {
      {"kunden.dat", "/db/data/kunden.dat"},
      {".\\kunden.dat", "/db/data/kunden.dat"},
      {"./kunden.dat", "/db/data/kunden.dat"},
      {"..\\kunden.dat", "/db/kunden.dat"},
      {"..\\..\\kunden.dat", "/kunden.dat"},
      {"../../../kunden.dat", "/kunden.dat"},
      {".\\..\\kunden.dat", "/db/kunden.dat"},
      {"sub\\kunden.dat", "/db/data/sub/kunden.dat"},
      {"\\other\\kunden.dat", "/other/kunden.dat"},
      {"/other/kunden.dat", "/other/kunden.dat"},
      {"C:\\other\\kunden.dat", "C:/other/kunden.dat"},
      {"x:kunden.dat", "x:kunden.dat"},
  };
  // Trailing, backslash and doubled separators in the root must all reduce to the same root, so
  // every case is checked against four spellings.
  for (const std::string root : {"/db/data", "/db/data/", "\\db\\data\\", "/db/data//"}) {
    OSFileSystem fs(root);
    EXPECT_EQ(fs.GetRootDir(), "/db/data") << root;
    for (const auto& c : cases)
      EXPECT_EQ(fs.ResolveName(c.name), c.expected) << root << " " << c.name;
  }
}

// With no root, only separators are converted and ".." is kept. With the root "/", ".." cannot
// climb above it.
TEST(OSFileSystemNamesTest, WithoutRootNamesStayAsGiven) {
  OSFileSystem fs;
  EXPECT_EQ(fs.GetRootDir(), "");
  EXPECT_EQ(fs.ResolveName("..\\kunden.dat"), "../kunden.dat");
  EXPECT_EQ(fs.ResolveName("kunden.dat"), "kunden.dat");
  OSFileSystem top("/");
  EXPECT_EQ(top.GetRootDir(), "/");
  EXPECT_EQ(top.ResolveName("kunden.dat"), "/kunden.dat");
  EXPECT_EQ(top.ResolveName("..\\kunden.dat"), "/kunden.dat");
}

// The file on disk has mixed case. Each spelling must reach it through open, exists, expand and
// canonical name alike.
TEST(OSFileSystemNamesTest, FindsFilesWhoseNameDiffersInCase) {
  ScratchDirectory dir;
  ASSERT_EQ(platform::MakeDirectory(dir.Join("Tables")), 0);
  dir.WriteFile("Tables/Kunden.DAT", "abc");
  OSFileSystem fs(dir.path());
  for (const std::string name : {"Tables\\Kunden.DAT", "tables\\kunden.dat", "TABLES/KUNDEN.DAT"}) {
    const FileHandle handle = fs.OpenFile(name, kReadShared);
    ASSERT_GT(handle, 0) << name;
    char buffer[3];
    EXPECT_EQ(fs.ReadAt(handle, buffer, 3, 0), 3);
    fs.CloseFile(handle);
    EXPECT_TRUE(fs.FileExists(name)) << name;
    // ExpandFileName gives back the spelling stored on disk, not the spelling it was asked with.
    EXPECT_EQ(fs.ExpandFileName(name), dir.Join("Tables/Kunden.DAT")) << name;
    EXPECT_EQ(fs.CanonicalName(name), fs.CanonicalName("Tables/Kunden.DAT")) << name;
  }
  // A different extension is not matched. A directory does not count as a file, even when it is
  // named through ".\\".
  EXPECT_FALSE(fs.FileExists("tables\\kunden.mmo"));
  // A directory is not a file.
  EXPECT_FALSE(fs.FileExists("tables"));
  EXPECT_FALSE(fs.FileExists(".\\Tables"));
}

// Each expected list is in byte order, with uppercase before lowercase, so the search must return
// names in that order. "*.*" also matches "d", which has no dot, while "?.*" does not. Directories
// appear only when kAttrDirectory is asked for, and a missing directory gives an empty result.
TEST(OSFileSystemNamesTest, SearchMatchesMasksIgnoringCase) {
  ScratchDirectory dir;
  for (const std::string name : {"a.dat", "B.DAT", "c.ind", "d"}) dir.WriteFile(name, "x");
  ASSERT_EQ(platform::MakeDirectory(dir.Join("sub.dat")), 0);
  OSFileSystem fs(dir.path());
  const struct {
    std::string pattern;
    std::uint32_t attributes;
    std::vector<std::string> names;
  } cases[] = {
      {"*.dat", 0, {"B.DAT", "a.dat"}},
      {"*.DAT", kAttrDirectory, {"B.DAT", "a.dat", "sub.dat"}},
      {"?.*", 0, {"B.DAT", "a.dat", "c.ind"}},
      {"*.*", 0, {"B.DAT", "a.dat", "c.ind", "d"}},
      {"b.dat", 0, {"B.DAT"}},
      {"a.dat", 0, {"a.dat"}},
      {"sub.dat", 0, {}},
      {"sub.dat", kAttrDirectory, {"sub.dat"}},
      {"*.mmo", 0, {}},
      {"missing\\*.dat", 0, {}},
  };
  for (const auto& c : cases) {
    SearchRecord record;
    std::vector<std::string> found;
    // FindClose runs even when FindFirst found nothing, so a record must be closable in that state
    // too.
    for (bool more = fs.FindFirst(c.pattern, c.attributes, record); more;
         more = fs.FindNext(record)) {
      found.push_back(record.name);
      // Only sub.dat may carry the directory attribute.
      EXPECT_EQ((record.attributes & kAttrDirectory) != 0, record.name == "sub.dat");
    }
    fs.FindClose(record);
    EXPECT_EQ(found, c.names) << c.pattern;
  }
}

// The target is checked without regard to case: a.dat cannot become B.dat while b.dat exists, and
// b.dat is left as it was. A rename that only changes the case of the same file is allowed, and
// the file is still found afterwards by its old lowercase spelling.
TEST(OSFileSystemNamesTest, RenameRefusesAnExistingTargetButChangesCase) {
  ScratchDirectory dir;
  dir.WriteFile("a.dat", "a");
  dir.WriteFile("b.dat", "b");
  OSFileSystem fs(dir.path());
  EXPECT_FALSE(fs.RenameFile("a.dat", "B.dat"));
  EXPECT_EQ(fs.GetLastError(), kErrorAlreadyExists);
  EXPECT_EQ(dir.ReadFile("b.dat"), "b");
  EXPECT_TRUE(fs.RenameFile("A.DAT", "A.dat"));
  EXPECT_EQ(dir.ReadFile("A.dat"), "a");
  EXPECT_FALSE(platform::PathExists(dir.Join("a.dat")));
  EXPECT_TRUE(fs.RenameFile("a.dat", "c.dat"));
  EXPECT_EQ(dir.ReadFile("c.dat"), "a");
}

// --- Missing files and failures of the file system ---

TEST(OSFileSystemTest, MissingFilesFailWithTheirLastError) {
  // Each failure returns below 1 or false and leaves a last error. A missing directory in
  // CreateFile also reports file-not-found.
  ScratchDirectory dir;
  OSFileSystem fs(dir.path());
  EXPECT_LT(fs.OpenFile("none.dat", kReadShared), 1);
  EXPECT_EQ(fs.GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(fs.DeleteFile("none.dat"));
  EXPECT_EQ(fs.GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(fs.RenameFile("none.dat", "other.dat"));
  EXPECT_EQ(fs.GetLastError(), kErrorFileNotFound);
  EXPECT_LT(fs.CreateFile("nodir\\new.dat"), 1);
  EXPECT_EQ(fs.GetLastError(), kErrorFileNotFound);
  // Opening read-only never creates the file.
  EXPECT_FALSE(platform::PathExists(dir.Join("none.dat")));
}

// An unknown handle makes GetFileSize throw with kErrText instead of returning a count. IsAtEnd is
// true only when the position equals the size, here 3.
TEST(OSFileSystemTest, SizeFailuresRaiseTheirMessages) {
  ScratchDirectory dir;
  dir.WriteFile("a.dat", "abc");
  OSFileSystem fs(dir.path());
  try {
    fs.GetFileSize(12345);
    FAIL() << "no exception";
  } catch (const EngineError& error) {
    EXPECT_EQ(error.number(), kErrText);
    EXPECT_EQ(error.Message(), "Windows cannot determine file size (6).");
  }
  const FileHandle handle = fs.OpenFile("a.dat", kReadShared);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(fs.GetFileSize(handle), 3);
  EXPECT_TRUE(fs.IsAtEnd(handle, 3));
  EXPECT_FALSE(fs.IsAtEnd(handle, 2));
  try {
    // The handle was opened read-only, so cutting the file throws and the three bytes stay.
    fs.SetFileSize(handle, 0);
    FAIL() << "no exception";
  } catch (const EngineError& error) {
    EXPECT_EQ(error.Message(), "Cannot set end of of file");
  }
  fs.CloseFile(handle);
  EXPECT_EQ(dir.ReadFile("a.dat"), "abc");
}

// CreateFile finds the existing file without regard to case, cuts it to zero and holds it so that
// even a shared read open fails until it is closed.
TEST(OSFileSystemTest, CreateCutsAnExistingFileAndHoldsItExclusively) {
  ScratchDirectory dir;
  dir.WriteFile("a.dat", "old contents");
  OSFileSystem fs(dir.path());
  const FileHandle created = fs.CreateFile("A.DAT");
  ASSERT_GT(created, 0);
  EXPECT_EQ(fs.GetFileSize(created), 0);
  EXPECT_LT(fs.OpenFile("a.dat", kReadShared), 1);
  EXPECT_EQ(fs.GetLastError(), kErrorSharingViolation);
  fs.CloseFile(created);
  const FileHandle opened = fs.OpenFile("a.dat", kReadShared);
  EXPECT_GT(opened, 0);
  // While it is open elsewhere, creating must not cut it.
  dir.WriteFile("b.dat", "keep");
  const FileHandle b = fs.OpenFile("b.dat", kReadShared);
  // Creating over a file that is open elsewhere fails with a sharing violation instead of cutting
  // it.
  EXPECT_LT(fs.CreateFile("b.dat"), 1);
  EXPECT_EQ(fs.GetLastError(), kErrorSharingViolation);
  EXPECT_EQ(dir.ReadFile("b.dat"), "keep");
  fs.CloseFile(b);
  fs.CloseFile(opened);
}

// Every mode, even a fully shared one, blocks delete and rename with a sharing violation. After
// the close, delete succeeds under a different case.
TEST(OSFileSystemTest, DeleteAndRenameRefuseAFileInUse) {
  ScratchDirectory dir;
  dir.WriteFile("a.dat", "a");
  OSFileSystem fs(dir.path());
  for (const std::uint8_t mode :
       {kReadShared, kReadWriteShared, kReadExclusive, kReadWriteExclusive}) {
    const FileHandle handle = fs.OpenFile("a.dat", mode);
    ASSERT_GT(handle, 0);
    EXPECT_FALSE(fs.DeleteFile("a.dat")) << int{mode};
    EXPECT_EQ(fs.GetLastError(), kErrorSharingViolation);
    EXPECT_FALSE(fs.RenameFile("a.dat", "b.dat")) << int{mode};
    EXPECT_EQ(fs.GetLastError(), kErrorSharingViolation);
    fs.CloseFile(handle);
  }
  EXPECT_TRUE(fs.DeleteFile("A.dat"));
  EXPECT_FALSE(platform::PathExists(dir.Join("a.dat")));
}

// --- Exclusive opens ---

TEST(OSFileSystemSharingTest, ExclusiveOpenIsTheOnlyOpen) {
  // A shared read or read-write open admits a second shared open, and so does a shared read
  // followed by a deny-write read. An exclusive open on either side keeps the other out. A
  // compatibility open with write access also refuses a later shared read.
  ScratchDirectory dir;
  dir.WriteFile("t.dat", "data");
  const struct {
    std::uint8_t first, second;
    bool second_opens;
  } cases[] = {
      {kReadShared, kReadShared, true},
      {kReadWriteShared, kReadWriteShared, true},
      {kReadShared, kOpenRead | kShareDenyWrite, true},
      {kReadWriteExclusive, kReadShared, false},
      {kReadShared, kReadWriteExclusive, false},
      {kReadExclusive, kReadShared, false},
      {kReadShared, kReadExclusive, false},
      {kReadExclusive, kReadExclusive, false},
      {kReadExclusive, kReadWriteExclusive, false},
      {kReadWriteExclusive, kReadExclusive, false},
      {kOpenReadWrite | kShareCompat, kReadShared, false},
  };
  for (const auto& c : cases) {
    // Each case gets its own file system, so no handle from an earlier case can skew the result.
    OSFileSystem fs(dir.path());
    const FileHandle first = fs.OpenFile("t.dat", c.first);
    ASSERT_GT(first, 0);
    const FileHandle second = fs.OpenFile("t.dat", c.second);
    EXPECT_EQ(second > 0, c.second_opens) << int{c.first} << " then " << int{c.second};
    if (second > 0) {
      fs.CloseFile(second);
    } else {
      EXPECT_EQ(fs.GetLastError(), kErrorSharingViolation);
    }
    fs.CloseFile(first);
    // Once the first is closed the second may always open.
    const FileHandle again = fs.OpenFile("t.dat", c.second);
    EXPECT_GT(again, 0);
    fs.CloseFile(again);
  }
}

// Carries one-byte messages between the test and a forked child. Failing to create the pipe or to
// send aborts, since the two processes could not stay in step.
class Pipe {
 public:
  Pipe() {
    if (::pipe(fds_) != 0) std::abort();
  }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void Send(char c) const {
    if (::write(fds_[1], &c, 1) != 1) std::abort();
  }
  char Receive() const {
    char c = 0;
    // Any failed read gives '\0', which matches none of the expected replies, so the assertion
    // fails instead of passing by chance.
    return ::read(fds_[0], &c, 1) == 1 ? c : '\0';
  }

 private:
  int fds_[2];
};

// The child opens the file and holds it until the parent signals. The parent checks its own open
// against the child's open, and expects delete to fail in every case while the child holds the
// file.
TEST(OSFileSystemSharingTest, ExclusiveOpenHoldsAgainstAnotherProcess) {
  ScratchDirectory dir;
  dir.WriteFile("t.dat", "data");
  const struct {
    std::uint8_t child_mode, parent_mode;
    bool parent_opens;
  } cases[] = {
      {kReadWriteExclusive, kReadShared, false},
      {kReadExclusive, kReadWriteShared, false},
      {kReadShared, kReadExclusive, false},
      {kReadWriteShared, kReadShared, true},
  };
  for (const auto& c : cases) {
    Pipe to_child, to_parent;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child ends with _exit, which skips the atexit handlers and stdio flushes that the forked
    // copy shares with the parent.
    if (pid == 0) {
      // The file is opened after the fork, so the child's open is its own.
      OSFileSystem fs(dir.path());
      const FileHandle handle = fs.OpenFile("t.dat", c.child_mode);
      to_parent.Send(handle > 0 ? 'O' : 'F');
      // This blocks until the parent has finished its checks, so the child's handle stays open the
      // whole time.
      to_child.Receive();
      _exit(0);
    }
    // Waiting for 'O' ensures that the child's open is in place before the parent tries its own.
    ASSERT_EQ(to_parent.Receive(), 'O');
    OSFileSystem fs(dir.path());
    const FileHandle handle = fs.OpenFile("t.dat", c.parent_mode);
    EXPECT_EQ(handle > 0, c.parent_opens) << int{c.child_mode} << " / " << int{c.parent_mode};
    if (handle > 0) fs.CloseFile(handle);
    EXPECT_FALSE(fs.DeleteFile("t.dat"));
    to_child.Send('E');
    int status = 0;
    // Once the child has exited, its open is gone, so the parent's reopen must succeed.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const FileHandle after = fs.OpenFile("t.dat", c.parent_mode);
    EXPECT_GT(after, 0);
    fs.CloseFile(after);
  }
}

// --- Streams ---

TEST(FileSystemStreamTest, OpenAndCreateStatuses) {
  // A closed stream answers -1 for both size and read. Create in a missing directory gives -3 with
  // kWriteError. Delete works on a closed stream through the remembered name, and a second Delete
  // gives -3. A name longer than kMaxStreamName is refused like a missing file.
  ScratchDirectory dir;
  OSFileSystem fs(dir.path());
  FileSystemStream stream(fs);
  EXPECT_EQ(stream.Open("none.dat", kReadWriteShared), -1);
  EXPECT_EQ(stream.status(), StreamStatus::kOpenError);
  EXPECT_FALSE(stream.is_open());
  EXPECT_EQ(stream.GetSize(), -1);
  EXPECT_EQ(stream.Read(0, nullptr, 0, false), -1);
  EXPECT_EQ(stream.Create("nodir\\x.dat", kReadWriteShared), -3);
  EXPECT_EQ(stream.status(), StreamStatus::kWriteError);
  ASSERT_EQ(stream.Create("new.dat", kReadWriteShared), 0);
  EXPECT_TRUE(stream.is_open());
  EXPECT_EQ(stream.GetSize(), 0);
  ASSERT_EQ(stream.Write(0, "hello", 5, false), 0);
  EXPECT_EQ(stream.GetSize(), 5);
  ASSERT_EQ(stream.SetSize(2), 0);
  EXPECT_EQ(stream.Close(), 0);
  EXPECT_FALSE(stream.is_open());
  EXPECT_EQ(dir.ReadFile("new.dat"), "he");
  EXPECT_EQ(stream.Delete(), 0);
  EXPECT_FALSE(platform::PathExists(dir.Join("new.dat")));
  EXPECT_EQ(stream.Delete(), -3);
  EXPECT_EQ(stream.Open(std::string(kMaxStreamName + 1, 'n'), kReadShared), -1);
}

// Every provoke leaves the stream with a failed status. RaiseError turns that status into the
// matching error number and puts the stream's name into the message. The lambdas capture nothing,
// so they convert to plain function pointers.
TEST(FileSystemStreamTest, FailedStatusesRaiseTheMatchingEngineError) {
  ScratchDirectory dir;
  dir.WriteFile("a.dat", "abc");
  OSFileSystem fs(dir.path());
  FileSystemStream stream(fs);
  const struct {
    int (*provoke)(FileSystemStream&);
    int number;
  } cases[] = {
      {[](FileSystemStream& s) { return int{s.Open("none.dat", kReadShared)}; },
       kErrCannotOpenFile},
      {[](FileSystemStream& s) {
         char buffer[8];
         s.Open("a.dat", kReadShared);
         // The file holds 3 bytes, so asking for 8 is a short read.
         return int{s.Read(0, buffer, 8, false)};
       },
       kErrReadFile},
      {[](FileSystemStream& s) {
         s.Open("a.dat", kReadShared);
         // The stream is read-only, so the write fails.
         return int{s.Write(0, "x", 1, false)};
       },
       kErrWriteFile},
  };
  for (const auto& c : cases) {
    EXPECT_LT(c.provoke(stream), 0);
    try {
      stream.RaiseError();
      FAIL() << "no exception";
    } catch (const EngineError& error) {
      EXPECT_EQ(error.number(), c.number);
      EXPECT_NE(error.Message().find(stream.name()), std::string::npos) << error.Message();
    }
  }
}

// A short transfer with a lock violation gives -9 and keeps the handle. An end-of-file or general
// failure on read gives -2 and closes it. A full disk on write gives -3 and closes it. The next
// read then reopens the file in the mode it was opened with, so the handle is unchanged only when
// it stayed open.
TEST(FileSystemStreamTest, ShortTransfersSetStatusAndCloseUnlessLocked) {
  ScratchDirectory dir;
  dir.WriteFile("a.dat", "0123456789");
  const struct {
    bool write;
    int last_error;
    std::int16_t result;
    bool stays_open;
  } cases[] = {
      {false, kErrorLockViolation, -9, true},   {false, kErrorHandleEof, -2, false},
      {false, kErrorGeneralFailure, -2, false}, {true, kErrorLockViolation, -9, true},
      {true, kErrorDiskFull, -3, false},
  };
  for (const auto& c : cases) {
    FaultyFileSystem fs(dir.path());
    FileSystemStream stream(fs);
    ASSERT_EQ(stream.Open("a.dat", kReadWriteShared), 0);
    const FileHandle before = stream.handle();
    // The fault is armed after Open, so it cuts only the 4-byte transfer, to 2 bytes.
    fs.FailNextTransfer(2, c.last_error);
    char buffer[4] = {'w', 'x', 'y', 'z'};
    const std::int16_t result =
        c.write ? stream.Write(0, buffer, 4, false) : stream.Read(0, buffer, 4, false);
    EXPECT_EQ(result, c.result) << c.write << " " << c.last_error;
    EXPECT_EQ(stream.is_open(), c.stays_open);
    // The next operation reopens the file as it was opened.
    ASSERT_EQ(stream.Read(6, buffer, 4, false), 0);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(stream.status(), StreamStatus::kOk);
    EXPECT_EQ(stream.handle() == before, c.stays_open);
    EXPECT_EQ(stream.mode(), kReadWriteShared);
  }
}

// Reading 8 from a 3-byte file gives -2 and closes the handle. The reopen uses the exclusive mode
// again, so it fails while another handle is open. Once it succeeds, it keeps others out.
TEST(FileSystemStreamTest, ReopenKeepsTheExclusiveMode) {
  ScratchDirectory dir;
  dir.WriteFile("a.dat", "abc");
  OSFileSystem fs(dir.path());
  FileSystemStream stream(fs);
  ASSERT_EQ(stream.Open("a.dat", kReadExclusive), 0);
  char buffer[8];
  ASSERT_EQ(stream.Read(0, buffer, 8, false), -2);  // past the end: handle closed
  ASSERT_FALSE(stream.is_open());
  const FileHandle other = fs.OpenFile("a.dat", kReadShared);
  ASSERT_GT(other, 0);
  // The stream cannot come back while someone else has the file open.
  EXPECT_EQ(stream.Read(0, buffer, 3, false), -1);
  EXPECT_EQ(stream.status(), StreamStatus::kOpenError);
  fs.CloseFile(other);
  ASSERT_EQ(stream.Read(0, buffer, 3, false), 0);
  EXPECT_LT(fs.OpenFile("a.dat", kReadShared), 1);
}

// On a read-only stream, reading, sizing and locking work, while Write and SetSize return -3. The
// contents and the nanosecond modification time must not change, which shows that nothing reached
// the file.
TEST(FileSystemStreamTest, ReadOnlyStreamNeverWrites) {
  ScratchDirectory dir;
  dir.WriteFile("a.dat", "original");
  struct stat before {};
  ASSERT_EQ(::stat(dir.Join("a.dat").c_str(), &before), 0);
  OSFileSystem fs(dir.path());
  for (const std::uint8_t mode : {kReadShared, kReadExclusive}) {
    FileSystemStream stream(fs);
    ASSERT_EQ(stream.Open("a.dat", mode), 0);
    char buffer[8];
    EXPECT_EQ(stream.Read(0, buffer, 8, false), 0);
    EXPECT_EQ(stream.GetSize(), 8);
    EXPECT_EQ(stream.Lock(), 0);
    EXPECT_EQ(stream.Unlock(), 0);
    EXPECT_EQ(stream.Write(0, "changed!", 8, false), -3);
    EXPECT_EQ(stream.SetSize(0), -3);
    EXPECT_EQ(stream.Close(), 0);
  }
  struct stat after {};
  ASSERT_EQ(::stat(dir.Join("a.dat").c_str(), &after), 0);
  EXPECT_EQ(dir.ReadFile("a.dat"), "original");
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// An encrypted write ciphers a copy and leaves the caller's string as it was, while WritePlain
// bypasses the cipher. Each whole buffer makes one cipher call, and a read decrypts only after
// every requested byte has arrived.
TEST(FileSystemStreamTest, EncryptsWholeBuffersAndLeavesTheCallersPlain) {
  ScratchDirectory dir;
  OSFileSystem fs(dir.path());
  AddCipher cipher;
  FileSystemStream stream(fs, &cipher);
  ASSERT_EQ(stream.Create("e.dat", kReadWriteShared), 0);
  std::string record = "plain record";
  ASSERT_EQ(stream.Write(4, record.data(), record.size(), true), 0);
  EXPECT_EQ(record, "plain record");
  ASSERT_EQ(stream.WritePlain(0, "head", 4), 0);
  EXPECT_EQ(cipher.calls, std::vector<std::size_t>{record.size()});
  const std::string on_disk = dir.ReadFile("e.dat");
  EXPECT_EQ(on_disk.substr(0, 4), "head");
  // The first record byte on disk is 'p' shifted by the cipher, which shows that the file holds
  // ciphertext.
  EXPECT_EQ(on_disk[4], static_cast<char>('p' + 0x5A));
  std::string back(record.size(), '\0');
  ASSERT_EQ(stream.Read(4, back.data(), back.size(), true), 0);
  EXPECT_EQ(back, record);
  EXPECT_EQ(cipher.calls.back(), record.size());
  // Without the flag the bytes pass untouched.
  ASSERT_EQ(stream.Read(4, back.data(), back.size(), false), 0);
  EXPECT_EQ(back, on_disk.substr(4));
  // A short read is not decrypted.
  cipher.calls.clear();
  std::string tail(40, '\0');
  // The file holds 16 bytes, 4 of head and 12 of record, so asking for 40 from offset 4 is short
  // and gives -2.
  EXPECT_EQ(stream.Read(4, tail.data(), tail.size(), true), -2);
  EXPECT_TRUE(cipher.calls.empty());
  // More than the scratch buffer holds cannot be encrypted in one piece.
  std::vector<std::uint8_t> big(FileSystem::kScratchSize + 1, 1);
  // One byte over kScratchSize is refused with -3 before anything is written, so the file is
  // unchanged.
  EXPECT_EQ(stream.Write(0, big.data(), big.size(), true), -3);
  EXPECT_EQ(dir.ReadFile("e.dat"), on_disk);
  std::vector<std::uint8_t> largest(FileSystem::kScratchSize, 1);
  EXPECT_EQ(stream.Write(0, largest.data(), largest.size(), true), 0);
  EXPECT_EQ(cipher.calls, std::vector<std::size_t>{FileSystem::kScratchSize});
  // Without an encryption object the flag changes nothing.
  FileSystemStream plain(fs);
  ASSERT_EQ(plain.Open("e.dat", kReadWriteShared), 0);
  ASSERT_EQ(plain.Write(0, "ABCD", 4, true), 0);
  EXPECT_EQ(dir.ReadFile("e.dat").substr(0, 4), "ABCD");
}

// Only the first Lock takes the system lock and only the last Unlock releases it. The lock covers
// the byte range [0, 1). It is a write lock whenever the mode includes write access, including
// write-only, and a read lock otherwise.
TEST(FileSystemStreamTest, NestedLocksTouchByteZeroOnce) {
  ScratchDirectory dir;
  dir.WriteFile("a.dat", "abc");
  const struct {
    std::uint8_t mode;
    bool write_flag;
  } cases[] = {
      {kReadShared, false},
      {kReadWriteShared, true},
      {kOpenWrite | kShareDenyNone, true},
  };
  for (const auto& c : cases) {
    FaultyFileSystem fs(dir.path());
    FileSystemStream stream(fs);
    ASSERT_EQ(stream.Open("a.dat", c.mode), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(stream.Lock(), 0);
    EXPECT_EQ(stream.lock_count(), 3);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(stream.Unlock(), 0);
    EXPECT_EQ(stream.lock_count(), 0);
    EXPECT_EQ(fs.lock_calls, 1);
    EXPECT_EQ(fs.unlock_calls, 1);
    ASSERT_EQ(fs.lock_write_flags.size(), 1u);
    EXPECT_EQ(fs.lock_write_flags[0], c.write_flag);
    EXPECT_EQ(fs.lock_ranges[0].start, 0);
    EXPECT_EQ(fs.lock_ranges[0].end, 1);
  }
}

// Answer 0 is a refusal that is retried, and a negative answer fails at once with -6. With {0, 0}
// and 5 retries, the third call reaches the real lock and gives 0. With {0, 0, 0} and 2 retries,
// the first try and two retries are all refused, which gives -9 after 3 calls. A failed Lock
// leaves lock_count at 0.
TEST(FileSystemStreamTest, RefusedLockIsRetriedThenGivesUp) {
  ScratchDirectory dir;
  dir.WriteFile("a.dat", "abc");
  const struct {
    std::vector<int> answers;
    int retries;
    std::int16_t result;
    int calls;
  } cases[] = {
      {{0, 0}, 5, 0, 3},
      {{0, 0, 0}, 2, -9, 3},
      {{-1}, 5, -6, 1},
      {{0, -2}, 5, -6, 2},
  };
  for (const auto& c : cases) {
    FaultyFileSystem fs(dir.path());
    fs.lock_answers = c.answers;
    FileSystemStream stream(fs);
    stream.SetLockRetry({c.retries, std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
    ASSERT_EQ(stream.Open("a.dat", kReadWriteShared), 0);
    EXPECT_EQ(stream.Lock(), c.result);
    EXPECT_EQ(fs.lock_calls, c.calls);
    EXPECT_EQ(stream.lock_count(), c.result == 0 ? 1 : 0);
  }
}

// Two streams of one process open separate handles, and a lock held through one excludes the
// other. With zero retries, Lock makes one attempt.
TEST(FileSystemStreamTest, LockExcludesAnotherStreamOfTheSameProcess) {
  ScratchDirectory dir;
  dir.WriteFile("a.dat", "abc");
  OSFileSystem fs(dir.path());
  FileSystemStream first(fs);
  FileSystemStream second(fs);
  second.SetLockRetry({0, std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  ASSERT_EQ(first.Open("a.dat", kReadWriteShared), 0);
  ASSERT_EQ(second.Open("a.dat", kReadWriteShared), 0);
  ASSERT_EQ(first.Lock(), 0);
  EXPECT_EQ(second.Lock(), -9);
  EXPECT_EQ(second.status(), StreamStatus::kRegionLocked);
  ASSERT_EQ(first.Unlock(), 0);
  EXPECT_EQ(second.Lock(), 0);
  // Ranges: true when granted, false when another stream holds them.
  EXPECT_TRUE(first.LockRange(true, 26, 4));
  EXPECT_FALSE(second.LockRange(true, 28, 1));
  EXPECT_TRUE(second.LockRange(true, 30, 1));
  EXPECT_TRUE(first.UnlockRange(true, 26, 4));
  EXPECT_TRUE(second.LockRange(true, 28, 1));
}

// The lock count survives the close, so the reopen takes byte zero again and other streams stay
// excluded until Unlock.
TEST(FileSystemStreamTest, ReopenDuringALockTakesByteZeroAgain) {
  ScratchDirectory dir;
  dir.WriteFile("a.dat", "abc");
  OSFileSystem fs(dir.path());
  FileSystemStream stream(fs);
  FileSystemStream other(fs);
  other.SetLockRetry({0, std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  ASSERT_EQ(stream.Open("a.dat", kReadWriteShared), 0);
  ASSERT_EQ(other.Open("a.dat", kReadWriteShared), 0);
  ASSERT_EQ(stream.Lock(), 0);
  char buffer[8];
  ASSERT_EQ(stream.Read(0, buffer, 8, false), -2);  // closes the handle and its lock
  ASSERT_EQ(stream.Read(0, buffer, 3, false), 0);   // reopens and locks again
  EXPECT_EQ(other.Lock(), -9);
  ASSERT_EQ(stream.Unlock(), 0);
  EXPECT_EQ(other.Lock(), 0);
}

// --- CriticalSection ---

// Enters the section again on its own thread and tries it from others, which the
// thread-safety analysis does not model.
void EnterAgainAndFromOtherThreads() NO_THREAD_SAFETY_ANALYSIS {
  // The owning thread may enter again without blocking. Other threads fail TryEnter until every
  // Enter is matched by a Leave: here the count is 2 after Enter and TryEnter, so one Leave still
  // leaves it held.
  CriticalSection section;
  section.Enter();
  EXPECT_TRUE(section.TryEnter());
  std::atomic<int> other_result{-1};
  std::thread([&] { other_result = section.TryEnter() ? 1 : 0; }).join();
  EXPECT_EQ(other_result, 0);
  section.Leave();
  std::thread([&] { other_result = section.TryEnter() ? 1 : 0; }).join();
  EXPECT_EQ(other_result, 0);  // still entered once
  section.Leave();
  std::thread([&] {
    const bool entered = section.TryEnter();
    if (entered) section.Leave();
    other_result = entered ? 1 : 0;
  }).join();
  EXPECT_EQ(other_result, 1);
  {
    // Guard holds the section for its scope and leaves it on exit, so TryEnter on this thread
    // succeeds afterwards.
    CriticalSection::Guard guard(section);
    std::thread([&] { other_result = section.TryEnter() ? 1 : 0; }).join();
    EXPECT_EQ(other_result, 0);
  }
  EXPECT_TRUE(section.TryEnter());
  section.Leave();
}

// The body is in a separate function only so it can carry the annotation that turns off the
// thread-safety analysis.
TEST(CriticalSectionTest, HolderMayEnterAgainOthersMayNot) { EnterAgainAndFromOtherThreads(); }

}  // namespace
}  // namespace db::storage
