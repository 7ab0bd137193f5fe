// The file system in memory: bytes, sizes and names as a file system keeps them, sharing and
// byte-range locks between its opens.
#include "db/storage/memory_file_system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/engine_error.h"

namespace db::storage {
namespace {

// Walks the FindFirst/FindNext search for pattern and gathers each name in the order it is
// returned. FindClose runs even when FindFirst finds nothing, and then the result is empty.
std::vector<std::string> Found(MemoryFileSystem& files, const std::string& pattern) {
  std::vector<std::string> names;
  SearchRecord record;
  for (bool found = files.FindFirst(pattern, 0, record); found; found = files.FindNext(record)) {
    names.push_back(record.name);
  }
  files.FindClose(record);
  return names;
}

TEST(MemoryFileSystemTest, KeepsBytesAndSizesAndCutsAtCreate) {
  MemoryFileSystem files;
  const FileHandle handle = files.CreateFile("dir/T.dat");
  ASSERT_GT(handle, 0);
  // Writing 3 bytes at offset 5 grows the file to 5 + 3 = 8, and the gap before it reads back as
  // zero bytes.
  EXPECT_EQ(files.WriteAt(handle, "abc", 3, 5), 3);
  EXPECT_EQ(files.GetFileSize(handle), 8);
  char read[10] = {};
  // Past the end a read is short, with the end-of-file reason.
  EXPECT_EQ(files.ReadAt(handle, read, sizeof read, 4), 4);
  EXPECT_EQ(std::string(read, 4), std::string("\0abc", 4));
  EXPECT_EQ(files.GetLastError(), kErrorHandleEof);
  // Starting past the end returns 0 bytes rather than an error count.
  EXPECT_EQ(files.ReadAt(handle, read, 1, 100), 0);
  files.SetFileSize(handle, 2);
  EXPECT_TRUE(files.IsAtEnd(handle, 2));
  files.CloseFile(handle);
  // After close, WriteAt reports failure as -1 with an error code, while GetFileSize on the same
  // handle throws EngineError.
  EXPECT_EQ(files.WriteAt(handle, "x", 1, 0), -1);
  EXPECT_EQ(files.GetLastError(), kErrorInvalidHandle);
  EXPECT_THROW(files.GetFileSize(handle), EngineError);

  // The directory part is ignored and letter case does not count.
  const FileHandle again = files.OpenFile("t.DAT", kOpenRead | kShareDenyNone);
  ASSERT_GT(again, 0);
  EXPECT_EQ(files.GetFileSize(again), 2);
  // A read-only open refuses writes with access denied, and refuses resizing by throwing.
  EXPECT_EQ(files.WriteAt(again, "x", 1, 0), -1);
  EXPECT_EQ(files.GetLastError(), kErrorAccessDenied);
  EXPECT_THROW(files.SetFileSize(again, 0), EngineError);
  files.CloseFile(again);
  // CreateFile on an existing name empties it, here from 2 bytes to 0.
  const FileHandle cut = files.CreateFile("T.dat");
  EXPECT_EQ(files.GetFileSize(cut), 0);
  files.CloseFile(cut);
  EXPECT_TRUE(files.SyncFile("T.dat"));
}

TEST(MemoryFileSystemTest, FindsDeletesAndRenamesByName) {
  MemoryFileSystem files;
  // Each file is closed at once, so no open blocks the renames and deletes below.
  for (const char* name : {"a.dat", "A.mmo", "b.dat"}) files.CloseFile(files.CreateFile(name));
  EXPECT_EQ(Found(files, "*"), (std::vector<std::string>{"a.dat", "A.mmo", "b.dat"}));
  // The directory part of the pattern is dropped and the extension matches regardless of case.
  EXPECT_EQ(Found(files, "x/*.DAT"), (std::vector<std::string>{"a.dat", "b.dat"}));
  EXPECT_EQ(Found(files, "a.*"), (std::vector<std::string>{"a.dat", "A.mmo"}));
  // ? stands for exactly one character.
  EXPECT_EQ(Found(files, "?.dat"), (std::vector<std::string>{"a.dat", "b.dat"}));
  EXPECT_EQ(Found(files, "c*"), std::vector<std::string>{});
  // A search that matches nothing leaves kErrorFileNotFound.
  EXPECT_EQ(files.GetLastError(), kErrorFileNotFound);
  EXPECT_TRUE(files.FileExists("B.DAT"));

  // Renaming onto a name that already exists fails instead of replacing it.
  EXPECT_FALSE(files.RenameFile("a.dat", "b.dat"));
  EXPECT_EQ(files.GetLastError(), kErrorAlreadyExists);
  EXPECT_TRUE(files.RenameFile("a.dat", "c.dat"));
  EXPECT_EQ(Found(files, "*.dat"), (std::vector<std::string>{"b.dat", "c.dat"}));
  EXPECT_TRUE(files.DeleteFile("C.dat"));
  // The name is gone after the first delete, so a second one fails.
  EXPECT_FALSE(files.DeleteFile("c.dat"));
  EXPECT_EQ(files.GetLastError(), kErrorFileNotFound);

  const FileHandle open = files.OpenFile("b.dat", kOpenRead | kShareDenyNone);
  // DeleteClosedFiles spares b.dat because a handle still has it open; once that handle closes,
  // nothing is left.
  files.DeleteClosedFiles();
  EXPECT_EQ(Found(files, "*"), std::vector<std::string>{"b.dat"});
  files.CloseFile(open);
  files.DeleteClosedFiles();
  EXPECT_EQ(files.file_count(), 0);
}

TEST(MemoryFileSystemTest, ExclusiveOpensAndFileOperationsRespectOtherOpens) {
  MemoryFileSystem files;
  files.CloseFile(files.CreateFile("t.dat"));
  struct Case {
    std::uint8_t first;
    std::uint8_t second;
    bool second_opens;
  };
  // Each row gives the first open's mode, the second open's mode, and whether the second may open
  // while the first is held.
  const Case cases[] = {
      {kOpenRead | kShareDenyNone, kOpenReadWrite | kShareDenyNone, true},
      {kOpenRead | kShareDenyNone, kOpenRead | kShareExclusive, false},
      {kOpenReadWrite | kShareExclusive, kOpenRead | kShareDenyNone, false},
      {kOpenRead | kShareCompat, kOpenRead | kShareDenyWrite, false},
  };
  for (const Case& c : cases) {
    // The first mode goes in the high byte, so a failure shows which row it came from.
    SCOPED_TRACE(static_cast<int>(c.first) * 256 + c.second);
    const FileHandle first = files.OpenFile("t.dat", c.first);
    ASSERT_GT(first, 0);
    const FileHandle second = files.OpenFile("t.dat", c.second);
    EXPECT_EQ(second > 0, c.second_opens);
    if (second > 0) {
      files.CloseFile(second);
    } else {
      EXPECT_EQ(files.GetLastError(), kErrorSharingViolation);
    }
    // Any open handle, even one that denies nothing, blocks delete, rename and re-create of the
    // file.
    EXPECT_FALSE(files.DeleteFile("t.dat"));
    EXPECT_FALSE(files.RenameFile("t.dat", "u.dat"));
    EXPECT_LT(files.CreateFile("t.dat"), 1);
    EXPECT_EQ(files.GetLastError(), kErrorSharingViolation);
    files.CloseFile(first);
  }
}

TEST(MemoryFileSystemTest, RegionLocksRefuseOtherHandlesOnly) {
  MemoryFileSystem files;
  files.CloseFile(files.CreateFile("t.dat"));
  const FileHandle writer = files.OpenFile("t.dat", kOpenReadWrite | kShareDenyNone);
  const FileHandle reader = files.OpenFile("t.dat", kOpenRead | kShareDenyNone);
  const FileHandle other_reader = files.OpenFile("t.dat", kOpenRead | kShareDenyNone);
  // Ranges end before their second value, so {10, 20} covers bytes 10 to 19.
  EXPECT_EQ(files.LockRegion(reader, false, {10, 20}), 1);
  EXPECT_EQ(files.LockRegion(other_reader, false, {15, 16}), 1);
  // A reader's lock is shared; a writer's is exclusive.
  EXPECT_EQ(files.LockRegion(writer, true, {19, 30}), 0);
  // Byte 19 is still held by the reader's {10, 20}, so the request is refused.
  EXPECT_EQ(files.GetLastError(), kErrorLockViolation);
  // {20, 30} starts where the reader's lock ends, so there is no overlap.
  EXPECT_EQ(files.LockRegion(writer, true, {20, 30}), 1);
  // A handle's own exclusive lock does not refuse it.
  EXPECT_EQ(files.LockRegion(writer, true, {25, 26}), 1);
  EXPECT_EQ(files.LockRegion(reader, false, {29, 31}), 0);
  // Unlocking part of a lock keeps the rest.
  EXPECT_EQ(files.UnlockRegion(writer, true, {20, 25}), 1);
  EXPECT_EQ(files.LockRegion(reader, false, {20, 25}), 1);
  // Byte 25 is still held by the writer's remaining lock.
  EXPECT_EQ(files.LockRegion(reader, false, {25, 27}), 0);
  // An empty range is a bad argument (-1), not a conflict (0).
  EXPECT_EQ(files.LockRegion(reader, false, {0, 0}), -1);
  EXPECT_EQ(files.GetLastError(), kErrorInvalidParameter);
  // Closing a handle gives its locks up.
  files.CloseFile(writer);
  EXPECT_EQ(files.LockRegion(reader, false, {25, 27}), 1);
  files.CloseFile(reader);
  files.CloseFile(other_reader);
}

}  // namespace
}  // namespace db::storage
