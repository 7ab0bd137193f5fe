/*
 * Exercises the File wrapper and the path helpers, each test in a fresh ScratchDirectory. It
 * covers opening with access and creation modes, positioned reads and writes, truncation,
 * byte-range locks, renames, directory listings, and path normalisation and lookup. Every call is
 * judged by what it returns: an errno code where 0 means success, or an IoResult carrying the
 * bytes moved and an error. The lock tests open one path several times and expect each open to own
 * its locks, so two opens in one process exclude each other. One test forks a child and steps it
 * through two pipes to check the same between processes.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/scratch_directory.h"

namespace platform {
namespace {

using test_support::ScratchDirectory;

// Records a non-fatal failed expectation naming the path when Open fails. The File is returned
// either way, so a caller that goes on may be holding a closed file.
File OpenOrDie(const std::string& path, FileAccess access,
               FileCreation creation = FileCreation::kOpenOrCreate) {
  File file;
  EXPECT_EQ(file.Open(path, access, creation), 0) << path;
  return file;
}

// Sizes the buffer by Size, reads from offset 0, then trims the string to the bytes ReadAt
// actually delivered, so a short read gives a shorter string rather than trailing NULs.
std::string ReadAll(const File& file) {
  std::uint64_t size = 0;
  EXPECT_EQ(file.Size(&size), 0);
  std::string text(size, '\0');
  const IoResult result = file.ReadAt(0, text.data(), text.size());
  EXPECT_EQ(result.error, 0);
  text.resize(result.bytes);
  return text;
}

// --- Opening ---

TEST(FileOpenTest, CreationModesAnswerErrno) {
  ScratchDirectory dir;
  const std::string existing = dir.Join("existing.dat");
  // Creates the file up front; the returned File is a temporary, so every case below opens the
  // path afresh.
  OpenOrDie(existing, FileAccess::kReadWrite);
  // Each case names the errno Open must return, and is_open must hold exactly when that errno is
  // 0; a failed open must leave the File closed.
  const struct {
    std::string path;
    FileAccess access;
    FileCreation creation;
    int error;
  } cases[] = {
      {existing, FileAccess::kRead, FileCreation::kOpenExisting, 0},
      {existing, FileAccess::kReadWrite, FileCreation::kCreateNew, EEXIST},
      {dir.Join("missing.dat"), FileAccess::kRead, FileCreation::kOpenExisting, ENOENT},
      {dir.Join("no/such/dir.dat"), FileAccess::kReadWrite, FileCreation::kOpenOrCreate, ENOENT},
      {dir.path(), FileAccess::kRead, FileCreation::kOpenExisting, EISDIR},
      {dir.Join("fresh.dat"), FileAccess::kReadWrite, FileCreation::kCreateNew, 0},
  };
  for (const auto& c : cases) {
    File file;
    EXPECT_EQ(file.Open(c.path, c.access, c.creation), c.error) << c.path;
    EXPECT_EQ(file.is_open(), c.error == 0) << c.path;
  }
}

TEST(FileOpenTest, DescriptorIsClosedOnExec) {
  ScratchDirectory dir;
  File file = OpenOrDie(dir.Join("a.dat"), FileAccess::kReadWrite);
  EXPECT_NE(fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(FileOpenTest, MoveTransfersOwnership) {
  ScratchDirectory dir;
  File first = OpenOrDie(dir.Join("a.dat"), FileAccess::kReadWrite);
  const int fd = first.fd();
  File second = std::move(first);
  EXPECT_FALSE(first.is_open());
  EXPECT_EQ(second.fd(), fd);
  second.Close();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// --- Positioned reads and writes ---

TEST(FileIoTest, PositionedWritesAndReads) {
  ScratchDirectory dir;
  File file = OpenOrDie(dir.Join("io.dat"), FileAccess::kReadWrite);
  ASSERT_EQ(file.WriteAt(0, "abcdef", 6).bytes, 6u);
  ASSERT_EQ(file.WriteAt(2, "XY", 2).bytes, 2u);
  // Writing past the end leaves a hole of zeros.
  ASSERT_EQ(file.WriteAt(8, "Z", 1).bytes, 1u);
  // Traced: abcdef, then bytes 2 and 3 become XY, then offset 8 lies past the 6-byte end, so bytes
  // 6 and 7 read as zero and the file is 9 bytes long.
  EXPECT_EQ(ReadAll(file), std::string("abXYef\0\0Z", 9));

  // A read reaching past the end returns only the bytes that exist, and one starting at or beyond
  // the end returns 0 bytes; both report error 0.
  const struct {
    std::uint64_t position;
    std::size_t count;
    std::string expected;
  } reads[] = {
      {0, 4, "abXY"},
      {4, 10, std::string("ef\0\0Z", 5)},  // short at the end of the file, no error
      {9, 4, ""},
      {100, 1, ""},
  };
  for (const auto& r : reads) {
    // The '?' fill means a result whose byte count overstated what was read would compare stale
    // filler instead of file content.
    std::string buffer(r.count, '?');
    const IoResult result = file.ReadAt(r.position, buffer.data(), r.count);
    EXPECT_EQ(result.error, 0) << r.position;
    EXPECT_EQ(buffer.substr(0, result.bytes), r.expected) << r.position;
  }
}

TEST(FileIoTest, TruncateCutsAndExtends) {
  ScratchDirectory dir;
  File file = OpenOrDie(dir.Join("size.dat"), FileAccess::kReadWrite);
  ASSERT_EQ(file.WriteAt(0, "0123456789", 10).bytes, 10u);
  // Cutting 10 bytes to 4 and then growing to 6 pads with two zero bytes; the cut bytes 4 and 5 do
  // not come back.
  ASSERT_EQ(file.Truncate(4), 0);
  EXPECT_EQ(ReadAll(file), "0123");
  ASSERT_EQ(file.Truncate(6), 0);
  EXPECT_EQ(ReadAll(file), std::string("0123\0\0", 6));
}

TEST(FileIoTest, ReadOnlyOpenRefusesWrites) {
  ScratchDirectory dir;
  const std::string path = dir.Join("ro.dat");
  // Writes through a read-write temporary so the file exists and has content for the kOpenExisting
  // open below.
  OpenOrDie(path, FileAccess::kReadWrite).WriteAt(0, "keep", 4);
  File file = OpenOrDie(path, FileAccess::kRead, FileCreation::kOpenExisting);
  // A write through a read-only open moves no bytes and reports EBADF; Truncate fails too, and the
  // content stays as first written.
  const IoResult result = file.WriteAt(0, "lost", 4);
  EXPECT_EQ(result.bytes, 0u);
  EXPECT_EQ(result.error, EBADF);
  EXPECT_NE(file.Truncate(0), 0);
  EXPECT_EQ(ReadAll(file), "keep");
}

// --- Byte-range locks ---

TEST(FileLockTest, TwoOpensInOneProcessExcludeEachOther) {
  ScratchDirectory dir;
  const std::string path = dir.Join("locks.dat");
  // Ranges are start and length: 0,4 covers bytes 0 to 3, so a lock at 3 conflicts and one at 4
  // does not; 768,10 covers 768 to 777, so byte 777 conflicts. Only two shared locks coexist. The
  // last case places both ranges near 2^62.
  const struct {
    LockKind first;
    std::uint64_t first_start, first_length;
    LockKind second;
    std::uint64_t second_start, second_length;
    int error;
  } cases[] = {
      {LockKind::kShared, 0, 1, LockKind::kShared, 0, 1, 0},
      {LockKind::kShared, 0, 1, LockKind::kExclusive, 0, 1, EAGAIN},
      {LockKind::kExclusive, 0, 1, LockKind::kShared, 0, 1, EAGAIN},
      {LockKind::kExclusive, 0, 4, LockKind::kExclusive, 3, 1, EAGAIN},
      {LockKind::kExclusive, 0, 4, LockKind::kExclusive, 4, 1, 0},
      {LockKind::kExclusive, 768, 10, LockKind::kExclusive, 777, 1, EAGAIN},
      {LockKind::kExclusive, 1ull << 62, 2, LockKind::kShared, (1ull << 62) + 1, 1, EAGAIN},
  };
  for (const auto& c : cases) {
    // The assertion on the first lock relies on the previous iteration's locks being gone once its
    // two Files went out of scope.
    File a = OpenOrDie(path, FileAccess::kReadWrite);
    File b = OpenOrDie(path, FileAccess::kReadWrite);
    ASSERT_EQ(a.TryLock(c.first, c.first_start, c.first_length), 0);
    EXPECT_EQ(b.TryLock(c.second, c.second_start, c.second_length), c.error)
        << c.first_start << " " << c.second_start;
  }
}

TEST(FileLockTest, SameOpenNeverConflictsWithItself) {
  ScratchDirectory dir;
  File file = OpenOrDie(dir.Join("self.dat"), FileAccess::kReadWrite);
  // Relocking a range this open already holds returns 0 rather than EAGAIN. TestLock ignores the
  // caller's own lock and overwrites the true preset in held with false.
  ASSERT_EQ(file.TryLock(LockKind::kExclusive, 0, 1), 0);
  EXPECT_EQ(file.TryLock(LockKind::kExclusive, 0, 1), 0);
  bool held = true;
  ASSERT_EQ(file.TestLock(LockKind::kExclusive, 0, 1, &held), 0);
  EXPECT_FALSE(held);
}

TEST(FileLockTest, UnlockAndCloseReleaseOnlyTheirOwnLocks) {
  ScratchDirectory dir;
  const std::string path = dir.Join("release.dat");
  File a = OpenOrDie(path, FileAccess::kReadWrite);
  File b = OpenOrDie(path, FileAccess::kReadWrite);
  File c = OpenOrDie(path, FileAccess::kReadWrite);
  ASSERT_EQ(a.TryLock(LockKind::kExclusive, 0, 1), 0);
  ASSERT_EQ(b.TryLock(LockKind::kExclusive, 1, 1), 0);
  // c's range covers bytes 0 and 1, overlapping a's byte 0 and b's byte 1, so it is refused.
  EXPECT_EQ(c.TryLock(LockKind::kExclusive, 0, 2), EAGAIN);
  // Closing a frees byte 0 only; byte 1 stays with b until b unlocks it explicitly.
  a.Close();
  EXPECT_EQ(c.TryLock(LockKind::kExclusive, 0, 1), 0);
  EXPECT_EQ(c.TryLock(LockKind::kExclusive, 1, 1), EAGAIN);
  ASSERT_EQ(b.Unlock(1, 1), 0);
  EXPECT_EQ(c.TryLock(LockKind::kExclusive, 1, 1), 0);
}

TEST(FileLockTest, LockKindsNeedMatchingAccess) {
  ScratchDirectory dir;
  const std::string path = dir.Join("access.dat");
  OpenOrDie(path, FileAccess::kReadWrite);
  File reader = OpenOrDie(path, FileAccess::kRead, FileCreation::kOpenExisting);
  // A shared lock needs read access and an exclusive one needs write access, so the read-only open
  // gets EBADF on the exclusive try.
  EXPECT_EQ(reader.TryLock(LockKind::kShared, 0, 1), 0);
  EXPECT_EQ(reader.TryLock(LockKind::kExclusive, 0, 1), EBADF);
  // A test for conflicts works whatever the access.
  File other = OpenOrDie(path, FileAccess::kRead, FileCreation::kOpenExisting);
  bool held = false;
  // reader holds a shared lock on byte 0, so an exclusive test reports a holder and a shared test
  // does not.
  ASSERT_EQ(other.TestLock(LockKind::kExclusive, 0, 1, &held), 0);
  EXPECT_TRUE(held);
  ASSERT_EQ(other.TestLock(LockKind::kShared, 0, 1, &held), 0);
  EXPECT_FALSE(held);
}

TEST(FileLockTest, RangesBeyondTheLargestOffsetAreRefused) {
  ScratchDirectory dir;
  File file = OpenOrDie(dir.Join("range.dat"), FileAccess::kReadWrite);
  // A zero length is refused rather than taken to mean the rest of the file. Start ~0 with length
  // 1 ends beyond the largest offset.
  EXPECT_EQ(file.TryLock(LockKind::kExclusive, 0, 0), EINVAL);
  EXPECT_EQ(file.TryLock(LockKind::kExclusive, ~0ull, 1), EINVAL);
}

// Child and parent talk through two pipes, one byte per step, so no step depends on time.
class Pipe {
 public:
  Pipe() {
    // Aborts because the fork test cannot proceed without its channels.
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
    // Returns '\0' when the read does not deliver exactly one byte, so the caller's comparison
    // with the expected letter fails.
    return ::read(fds_[0], &c, 1) == 1 ? c : '\0';
  }

 private:
  // fds_[0] is the read end and fds_[1] the write end, as pipe fills them; after fork both
  // processes hold both ends.
  int fds_[2];
};

TEST(FileLockTest, LockExcludesAnotherProcess) {
  ScratchDirectory dir;
  const std::string path = dir.Join("fork.dat");
  OpenOrDie(path, FileAccess::kReadWrite);
  Pipe to_child, to_parent;
  // The child runs only the branch below and leaves through _exit, skipping the exit handlers and
  // buffered output it shares with the parent. Exit codes 2, 3 and 4 tell which child step failed.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Opened after the fork: an inherited descriptor would share the parent's locks.
    File file;
    if (file.Open(path, FileAccess::kReadWrite, FileCreation::kOpenExisting) != 0) _exit(2);
    if (file.TryLock(LockKind::kExclusive, 10, 5) != 0) _exit(3);
    // 'L' tells the parent that the child holds bytes 10 to 14.
    to_parent.Send('L');
    to_child.Receive();
    // Waits until the parent lets go of its lock.
    if (file.WaitLock(LockKind::kExclusive, 100, 1) != 0) _exit(4);
    to_parent.Send('W');
    _exit(0);
  }
  File file = OpenOrDie(path, FileAccess::kReadWrite, FileCreation::kOpenExisting);
  // Byte 100 is taken before the handshake, so the child's WaitLock on it must block until the
  // Unlock below.
  ASSERT_EQ(file.TryLock(LockKind::kExclusive, 100, 1), 0);
  ASSERT_EQ(to_parent.Receive(), 'L');
  // Byte 12 lies inside the child's range 10 to 14; byte 15 is the first byte past it.
  EXPECT_EQ(file.TryLock(LockKind::kShared, 12, 1), EAGAIN);
  EXPECT_EQ(file.TryLock(LockKind::kShared, 15, 1), 0);
  bool held = false;
  ASSERT_EQ(file.TestLock(LockKind::kShared, 10, 1, &held), 0);
  EXPECT_TRUE(held);
  // 'G' releases the child into WaitLock; the parent then unlocks byte 100, and 'W' can arrive
  // only after the child's wait has succeeded.
  to_child.Send('G');
  ASSERT_EQ(file.Unlock(100, 1), 0);
  EXPECT_EQ(to_parent.Receive(), 'W');
  int status = 0;
  // Reaps the child and requires a normal exit with status 0, so a failure code from any child
  // step fails the test.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's locks ended with its process.
  EXPECT_EQ(file.TryLock(LockKind::kExclusive, 10, 5), 0);
}

// --- Paths ---

TEST(PathTest, RenameWithoutReplaceKeepsAnExistingTarget) {
  ScratchDirectory dir;
  OpenOrDie(dir.Join("a.dat"), FileAccess::kReadWrite).WriteAt(0, "a", 1);
  OpenOrDie(dir.Join("b.dat"), FileAccess::kReadWrite).WriteAt(0, "b", 1);
  // Without replace, a rename onto an existing b.dat returns EEXIST and leaves b untouched. Onto a
  // free name it moves the file. With replace true it overwrites b, whose content then reads a.
  EXPECT_EQ(RenamePath(dir.Join("a.dat"), dir.Join("b.dat"), false), EEXIST);
  EXPECT_EQ(ReadAll(OpenOrDie(dir.Join("b.dat"), FileAccess::kRead)), "b");
  EXPECT_EQ(RenamePath(dir.Join("a.dat"), dir.Join("c.dat"), false), 0);
  EXPECT_FALSE(PathExists(dir.Join("a.dat")));
  EXPECT_EQ(RenamePath(dir.Join("c.dat"), dir.Join("b.dat"), true), 0);
  EXPECT_EQ(ReadAll(OpenOrDie(dir.Join("b.dat"), FileAccess::kRead)), "a");
}

TEST(PathTest, DirectoriesAndListing) {
  ScratchDirectory dir;
  // A second MakeDirectory on the same path reports EEXIST rather than success.
  ASSERT_EQ(MakeDirectory(dir.Join("sub")), 0);
  EXPECT_EQ(MakeDirectory(dir.Join("sub")), EEXIST);
  OpenOrDie(dir.Join("sub/x.dat"), FileAccess::kReadWrite).WriteAt(0, "xyz", 3);
  EXPECT_EQ(GetPathKind(dir.Join("sub")), PathKind::kDirectory);
  EXPECT_EQ(GetPathKind(dir.Join("sub/x.dat")), PathKind::kFile);
  // A path that runs through a regular file is reported as missing, not as an error.
  EXPECT_EQ(GetPathKind(dir.Join("sub/x.dat/y")), PathKind::kMissing);
  std::vector<DirectoryEntry> entries;
  // A count of exactly 1 shows that the listing holds no dot entries. Each entry carries its name,
  // its kind and its size in bytes.
  ASSERT_EQ(ListDirectory(dir.Join("sub"), &entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "x.dat");
  EXPECT_EQ(entries[0].kind, PathKind::kFile);
  EXPECT_EQ(entries[0].size, 3u);
  // RemoveDirectory refuses a directory that still has content.
  EXPECT_EQ(RemoveDirectory(dir.Join("sub")), ENOTEMPTY);
  EXPECT_EQ(ListDirectory(dir.Join("none"), &entries), ENOENT);
}

// A filtered listing gives the accepted entries as the whole listing does, and nothing else.
TEST(PathTest, AFilteredListingKeepsTheAcceptedEntries) {
  ScratchDirectory dir;
  OpenOrDie(dir.Join("a.dat"), FileAccess::kReadWrite).WriteAt(0, "xyz", 3);
  OpenOrDie(dir.Join("b.dat"), FileAccess::kReadWrite);
  ASSERT_EQ(MakeDirectory(dir.Join("a.sub")), 0);
  std::vector<DirectoryEntry> entries;
  // Join with an empty name gives the scratch directory itself. The predicate sees bare names, so
  // it keeps a.dat and a.sub and drops b.dat.
  ASSERT_EQ(
      ListDirectoryMatching(
          dir.Join(""), [](std::string_view name) { return name.starts_with("a."); }, &entries),
      0);
  // Sorted by name so the checks do not depend on the order of the listing.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& x, const DirectoryEntry& y) { return x.name < y.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.dat");
  EXPECT_EQ(entries[0].kind, PathKind::kFile);
  EXPECT_EQ(entries[0].size, 3u);
  EXPECT_EQ(entries[1].name, "a.sub");
  EXPECT_EQ(entries[1].kind, PathKind::kDirectory);
  EXPECT_EQ(ListDirectoryMatching(
                dir.Join("none"), [](std::string_view) { return true; }, &entries),
            ENOENT);
}

TEST(PathTest, AbsolutePathRemovesDotsByText) {
  // Dots and repeated slashes are removed as text. A '..' at the root stays at the root, so
  // /a/b/../../.. gives /.
  const struct {
    std::string path, expected;
  } cases[] = {
      {"/a/b/../c", "/a/c"}, {"/a/./b/", "/a/b"}, {"/../x", "/x"},
      {"//a//b", "/a/b"},    {"/", "/"},          {"/a/b/../../..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(AbsolutePath(c.path), c.expected) << c.path;
  char buffer[4096];
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
  // A relative path is taken against the current directory, so it equals the same path joined onto
  // getcwd.
  EXPECT_EQ(AbsolutePath("rel/x"), AbsolutePath(std::string(buffer) + "/rel/x"));
}

TEST(PathTest, CanonicalPathResolvesLinksAndNeedsTheFile) {
  ScratchDirectory dir;
  ASSERT_EQ(MakeDirectory(dir.Join("real")), 0);
  OpenOrDie(dir.Join("real/f.dat"), FileAccess::kReadWrite);
  ASSERT_EQ(::symlink(dir.Join("real").c_str(), dir.Join("link").c_str()), 0);
  std::string through_link, direct;
  // Both spellings reach the same file, one through the link and one with '..' and '.', so their
  // canonical forms must be equal.
  ASSERT_EQ(CanonicalPath(dir.Join("link/../real/./f.dat"), &direct), 0);
  ASSERT_EQ(CanonicalPath(dir.Join("link/f.dat"), &through_link), 0);
  EXPECT_EQ(through_link, direct);
  // Unlike AbsolutePath, a target that does not exist gives ENOENT.
  EXPECT_EQ(CanonicalPath(dir.Join("real/none.dat"), &direct), ENOENT);
}

TEST(PathTest, FileNamesCompareIgnoringCase) {
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Kunden.DAT", "kunden.dat", true},
      {"\xC3\x84nderung.dat", "\xC3\xA4NDERUNG.dat", true},  // Ä / ä
      {"\xC3\x9F.dat", "\xC3\xBF.dat", false},               // ß is not the upper case of ÿ
      {"a\xC3\x97", "a\xC3\xB7", false},                     // × and ÷ are not letters
      {"abc", "abcd", false},
      {"a_b", "a-b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNamesEqualIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(PathTest, ResolvePathIgnoringCaseFindsEveryComponent) {
  ScratchDirectory dir;
  ASSERT_EQ(MakeDirectory(dir.Join("Data")), 0);
  OpenOrDie(dir.Join("Data/Kunden.DAT"), FileAccess::kReadWrite);
  OpenOrDie(dir.Join("Data/mixed.dat"), FileAccess::kReadWrite);
  OpenOrDie(dir.Join("Data/MIXED.dat"), FileAccess::kReadWrite);
  // Components are matched one at a time. An exact name is used when present, otherwise a
  // case-insensitive match. A component with no match keeps its spelling, and so does everything
  // after it, as none/Kunden.DAT shows. Data holds both mixed.dat and MIXED.dat, which is why the
  // exact name must win.
  const struct {
    std::string given, expected;
  } cases[] = {
      {"Data/Kunden.DAT", "Data/Kunden.DAT"},
      {"data/kunden.dat", "Data/Kunden.DAT"},
      {"DATA/KUNDEN.dat", "Data/Kunden.DAT"},
      {"Data/MIXED.dat", "Data/MIXED.dat"},  // an exact name wins over a folded one
      {"data/new.dat", "Data/new.dat"},      // a missing file keeps its name
      {"none/Kunden.DAT", "none/Kunden.DAT"},
      {"data/", "Data/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolvePathIgnoringCase(dir.Join(c.given)), dir.Join(c.expected)) << c.given;
  }
}

}  // namespace
}  // namespace platform
