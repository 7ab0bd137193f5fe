/*
 * Exercises the page manager through ClientStorage and ClientPage on real files in a scratch
 * directory. Logical pages of 512 to 32768 bytes map onto 8192-byte storage pages, held in cached
 * tiles. The tests check sizing, bounds, several clients sharing one storage, write-back, discard,
 * refresh, read and write faults, the cache limit and use from two threads. RecordingLog captures
 * what the manager logs, FaultyFileSystem makes the read or write at one chosen file position
 * fail, and Raised turns an expected PageManagerError into a value to compare. Each test builds
 * its own directory, file system and manager, so no cache or storage state crosses tests.
 */
#include "db/storage/page_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "db/engine_error.h"
#include "db/storage/file_system.h"
#include "platform/file.h"
#include "tests/support/scratch_directory.h"

namespace db::storage {
namespace {

// Size in bytes of one storage page; the expected file sizes and write positions below are
// multiples of it, and a logical page size of 4096 puts two logical pages in each.
constexpr int kPage = 8192;
// Owner number passed to ClientStorage where the test needs no distinct owners; the sharing and
// thread tests pass their own numbers instead.
constexpr std::int32_t kOwner = 7;

using test_support::ScratchDirectory;

// EngineLog that keeps every line written to it, so a test can check level, source and text after
// the manager has run.
class RecordingLog : public EngineLog {
 public:
  struct Line {
    int level;
    std::string source, message;
    bool operator==(const Line&) const = default;
  };
  void Write(int level, std::string_view source, std::string_view message) override {
    lines.push_back({level, std::string(source), std::string(message)});
  }
  // True only for a line from source "Page Manager" with exactly this level and message; the tests
  // see level 1 with the open notice, 2 with count and cache warnings, and 3 alongside raised
  // errors.
  bool Has(int level, const std::string& message) const {
    for (const Line& line : lines) {
      if (line.level == level && line.message == message && line.source == "Page Manager") {
        return true;
      }
    }
    return false;
  }
  std::vector<Line> lines;
};

// A directory file system whose reads and writes at chosen positions fail.
class FaultyFileSystem : public OSFileSystem {
 public:
  using OSFileSystem::OSFileSystem;

  // File position whose WriteAt fails; -1 matches none of the positions the tests write, so it
  // leaves every write working.
  std::int64_t fail_write_at = -1;
  std::int64_t fail_read_at = -1;
  std::vector<std::int64_t> writes;

  std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t count,
                      std::int64_t position) override {
    if (position == fail_read_at) {
      // Only a call starting exactly at fail_read_at fails, and the last error is set first so the
      // failure carries an error code.
      SetLastError(kErrorGeneralFailure);
      return -1;
    }
    return OSFileSystem::ReadAt(handle, buffer, count, position);
  }
  std::int64_t WriteAt(FileHandle handle, const void* buffer, std::size_t count,
                       std::int64_t position) override {
    // Recorded before the fault check, so a failing write also appears in writes.
    writes.push_back(position);
    if (position == fail_write_at) {
      SetLastError(kErrorDiskFull);
      return -1;
    }
    return OSFileSystem::WriteAt(handle, buffer, count, position);
  }
};

// Runs body and answers the PageManagerError it raised.
template <typename Body>
PageManagerError Raised(Body body) {
  // Only PageManagerError is caught; any other exception leaves the test.
  try {
    body();
  } catch (const PageManagerError& error) {
    return error;
  }
  // ADD_FAILURE marks the test failed but returns, so the caller's comparisons on the returned
  // error still run.
  ADD_FAILURE() << "no PageManagerError";
  return PageManagerError(PageManagerErrorKind::kPageManager, 0, "", "");
}

std::string Filled(std::size_t size, char c) { return std::string(size, c); }

// --- Page sizes ---

TEST(PageManagerPageSizeTest, LogicalPagesMapOntoStoragePages) {
  // Each case gives a logical page size, how many logical pages are written, and the expected tile
  // count. A tile is the larger of the two units: five 4096-byte pages fill 20480 bytes, which is
  // 3 storage pages and 3 tiles, while two 32768-byte pages fill 8 storage pages but make only 2
  // tiles.
  const struct {
    int page_size;
    int pages_written;
    int tiles;
  } cases[] = {
      {512, 16, 1}, {1024, 8, 1},  {2048, 8, 2},  {4096, 5, 3},
      {8192, 3, 3}, {16384, 3, 3}, {32768, 2, 2},
  };
  for (const auto& c : cases) {
    ScratchDirectory dir;
    OSFileSystem fs(dir.path());
    PageManager manager;
    ClientStorage client(fs, kOwner, manager);
    client.SetPageSize(c.page_size);
    client.Create("t.dat");
    EXPECT_EQ(client.GetPageSize(), c.page_size);
    ClientPage& page = client.main_page();
    for (int n = 0; n < c.pages_written; ++n) {
      page.Want(n);
      page.WriteI32(0, 1000 + n);
      // The last two bytes of each page hold its number, showing that page n lands at n *
      // page_size in the file and that no two pages overlap.
      page.WriteU16(c.page_size - 2, static_cast<std::uint16_t>(n));
    }
    page.Release();
    EXPECT_EQ(manager.TileCount(client.storage_id()), c.tiles) << c.page_size;
    // Rounded up to whole storage pages: five 4096-byte pages give (20480 + 8191) / 8192 = 3.
    const std::int64_t storage_pages =
        (static_cast<std::int64_t>(c.pages_written) * c.page_size + kPage - 1) / kPage;
    // The page count covers the whole rounded storage, not just the pages written: for 4096 it is
    // 3 * 8192 / 4096 = 6, one more than written.
    EXPECT_EQ(client.GetPageCount(), storage_pages * kPage / c.page_size) << c.page_size;
    client.Flush();
    client.Close();
    const std::string file = dir.ReadFile("t.dat");
    ASSERT_EQ(static_cast<std::int64_t>(file.size()), storage_pages * kPage) << c.page_size;
    for (int n = 0; n < c.pages_written; ++n) {
      const std::size_t at = static_cast<std::size_t>(n) * c.page_size;
      // WriteI32 stores low byte first, so byte 0 holds (1000 + n) & 0xFF and byte 1 holds the
      // next eight bits.
      EXPECT_EQ(static_cast<unsigned char>(file[at]), (1000 + n) & 0xFF) << c.page_size << " " << n;
      EXPECT_EQ(static_cast<unsigned char>(file[at + 1]), (1000 + n) >> 8);
      EXPECT_EQ(static_cast<unsigned char>(file[at + c.page_size - 2]), n);
    }
    // Read back through a second manager, from the file.
    PageManager fresh;
    // A second manager has an empty cache, so every value read below must come from the file
    // itself.
    ClientStorage reader(fs, kOwner, fresh);
    reader.SetPageSize(c.page_size);
    // The second argument true opens read-only, as IsReadOnly confirms in the writer test below.
    reader.Open("t.dat", true, false);
    for (int n = 0; n < c.pages_written; ++n) {
      reader.main_page().Load(n);
      EXPECT_EQ(reader.main_page().ReadI32(0), 1000 + n);
      EXPECT_EQ(reader.main_page().ReadU16(c.page_size - 2), n);
    }
  }
}

TEST(PageManagerPageSizeTest, LargePagesStartTheirTileAtAMultiple) {
  ScratchDirectory dir;
  dir.WriteFile("t.dat", Filled(6 * kPage, 'x'));
  OSFileSystem fs(dir.path());
  PageManager manager;
  ClientStorage client(fs, kOwner, manager);
  client.SetPageSize(2 * kPage);
  client.Open("t.dat", false, false);
  // Six storage pages read as 16384-byte pages give 3 logical pages; page 1 covers storage pages 2
  // and 3 in one tile, so offset kPage in it is file byte 3 * kPage, and the cache holds exactly 2
  // * kPage.
  EXPECT_EQ(client.GetPageCount(), 3);
  client.main_page().Load(1);
  client.main_page().WriteU8(kPage, 'B');  // second storage page of logical page 1
  client.Flush();
  EXPECT_EQ(dir.ReadFile("t.dat")[3 * kPage], 'B');
  EXPECT_EQ(manager.TileCount(client.storage_id()), 1);
  EXPECT_EQ(manager.cache_size(), 2 * kPage);
}

TEST(PageManagerPageSizeTest, SizesThatDoNotFitAreRefused) {
  ScratchDirectory dir;
  OSFileSystem fs(dir.path());
  PageManager manager;
  ClientStorage client(fs, kOwner, manager);
  // Zero, a negative size, 3000, 12288 and 8193 are all refused with the same text.
  for (const int size : {0, -512, 3000, 12288, 8193}) {
    const PageManagerError error = Raised([&] { client.SetPageSize(size); });
    EXPECT_EQ(error.text(), "Setting page size: Invalid page size") << size;
  }
  // No size was ever accepted, so the size still reads 0 after the five refusals.
  EXPECT_EQ(client.GetPageSize(), 0);
}

TEST(PageManagerPageSizeTest, ChangingTilesPerPageFreesTheTiles) {
  ScratchDirectory dir;
  dir.WriteFile("t.dat", Filled(4 * kPage, 'x'));
  OSFileSystem fs(dir.path());
  PageManager manager;
  ClientStorage client(fs, kOwner, manager);
  client.Open("t.dat", false, false);
  ClientPage other(client);
  client.main_page().Load(0);
  other.Load(1);
  EXPECT_EQ(manager.TileCount(client.storage_id()), 2);
  client.SetPageSize(4096);  // still one storage page per tile: nothing changes
  EXPECT_EQ(manager.TileCount(client.storage_id()), 2);
  // 16384 spans two storage pages, so the one-storage-page tiles no longer fit and all are
  // dropped: the tile count and cache size fall to 0, and the main page, loaded at 0, is released
  // to -1.
  client.SetPageSize(2 * kPage);
  EXPECT_EQ(manager.TileCount(client.storage_id()), 0);
  EXPECT_EQ(manager.cache_size(), 0);
  EXPECT_EQ(client.main_page().page_no(), -1);
  // A page still on the old tile moves to a fresh one on its next access.
  EXPECT_EQ(other.ReadU8(0), 'x');
  // The access reads 'x' from the file into one new tile.
  EXPECT_EQ(manager.TileCount(client.storage_id()), 1);
}

// --- Positioning ---

TEST(PageManagerPositionTest, LoadOutsideThePagesRaises) {
  ScratchDirectory dir;
  dir.WriteFile("t.dat", Filled(2 * kPage, 'x'));
  OSFileSystem fs(dir.path());
  PageManager manager;
  RecordingLog log;
  manager.SetLog(&log);
  ClientStorage client(fs, kOwner, manager);
  client.SetPageSize(4096);
  client.Open("t.dat", false, false);
  ASSERT_EQ(client.GetPageCount(), 4);
  // The file holds 2 * 8192 / 4096 = 4 pages, numbered 0 to 3; -1, 4 and 100 all fall outside.
  for (const std::int32_t n : {-1, 4, 100}) {
    const PageManagerError error = Raised([&] { client.main_page().Load(n); });
    EXPECT_EQ(error.kind(), PageManagerErrorKind::kPageManager);
    EXPECT_EQ(error.text(), "Loading page: Invalid page no") << n;
    // An out-of-range load reports the read-file number, with the storage's file name as the
    // description.
    EXPECT_EQ(error.number(), kErrReadFile);
    EXPECT_EQ(error.description(), "t.dat");
  }
  // The refusal is also logged at level 3 with the context part of the text, before the colon.
  EXPECT_TRUE(log.Has(3, "Loading page"));
  // Page 3, the last valid page, loads and reads its last byte.
  client.main_page().Load(3);
  EXPECT_EQ(client.main_page().ReadU8(4095), 'x');
}

TEST(PageManagerPositionTest, WantBeyondTheEndReachesTheFileOnlyAtFlush) {
  ScratchDirectory dir;
  OSFileSystem fs(dir.path());
  PageManager manager;
  ClientStorage client(fs, kOwner, manager);
  client.SetPageSize(4096);
  client.Create("t.dat");
  EXPECT_EQ(client.GetPageCount(), 0);
  // Want positions on a page past the end without reading it: the page reads as zeros and the
  // count grows to 6 at once, yet nothing reaches the file before Flush.
  client.main_page().Want(5);
  EXPECT_EQ(client.main_page().ReadI32(0), 0);
  client.main_page().WriteI32(0, -2);
  EXPECT_EQ(client.GetPageCount(), 6);
  EXPECT_EQ(dir.ReadFile("t.dat").size(), 0u);
  client.Flush();
  const std::string file = dir.ReadFile("t.dat");
  // Six 4096-byte pages make 24576 bytes, exactly 3 storage pages; pages 0 to 4 are written as
  // zeros.
  ASSERT_EQ(file.size(), 3u * kPage);
  // The four bytes WriteI32 stored, low byte first, at the start of page 5, byte 5 * 4096.
  EXPECT_EQ(file.substr(5 * 4096, 4), "\xFE\xFF\xFF\xFF");
  EXPECT_EQ(file.substr(0, 4096), std::string(4096, '\0'));
}

TEST(PageManagerPositionTest, SetPageCountCutsTheStorage) {
  const struct {
    std::int32_t count;
    std::int64_t file_pages;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {8, 4}};
  for (const auto& c : cases) {
    ScratchDirectory dir;
    OSFileSystem fs(dir.path());
    PageManager manager;
    ClientStorage client(fs, kOwner, manager);
    client.SetPageSize(4096);
    client.Create("t.dat");
    for (int n = 0; n < 8; ++n) {
      client.main_page().Want(n);
      client.main_page().WriteU8(0, static_cast<std::uint8_t>('a' + n));
    }
    client.SetPageCount(c.count);
    // A change of the count releases the main page.
    EXPECT_EQ(client.main_page().page_no(), c.file_pages == 4 ? 7 : -1);
    EXPECT_EQ(manager.TileCount(client.storage_id()), c.file_pages) << c.count;
    client.Flush();
    const std::string file = dir.ReadFile("t.dat");
    ASSERT_EQ(static_cast<std::int64_t>(file.size()), c.file_pages * kPage) << c.count;
    // Every logical page inside the kept storage pages keeps its letter, even past the count: with
    // count 3, page 3 shares storage page 1 with page 2 and still holds 'd'.
    for (std::int64_t n = 0; n < c.file_pages * 2; ++n) {
      EXPECT_EQ(file[static_cast<std::size_t>(n) * 4096], 'a' + n);
    }
  }
}

TEST(PageManagerPositionTest, AccessorsAreLittleEndianAndStayInsideThePage) {
  ScratchDirectory dir;
  OSFileSystem fs(dir.path());
  PageManager manager;
  ClientStorage client(fs, kOwner, manager);
  client.SetPageSize(1024);
  client.Create("t.dat");
  ClientPage& page = client.main_page();
  page.Want(1);
  page.WriteU16(0, 0x1234);
  page.WriteI32(2, -2);
  page.WriteBytes(6, "abcdef", 6);
  // The ranges overlap, and the copy behaves as if through a buffer: 'abcdef' at 6..11 becomes
  // 'ab' followed by 'abcdef' at 6..13.
  page.Move(6, 8, 6);  // overlapping
  EXPECT_EQ(page.ReadU16(0), 0x1234);
  EXPECT_EQ(page.ReadI32(2), -2);
  char text[8] = {};
  page.ReadBytes(6, text, 8);
  EXPECT_EQ(std::string(text, 8), "ababcdef");
  const std::uint8_t* data = page.Data();
  EXPECT_EQ(data[0], 0x34);
  EXPECT_EQ(data[1], 0x12);
  EXPECT_EQ(data[2], 0xFE);
  EXPECT_EQ(data[5], 0xFF);
  const struct {
    int offset;
    std::size_t count;
  } outside[] = {{-1, 1}, {1023, 2}, {1024, 1}, {0, 1025}};
  for (const auto& o : outside) {
    EXPECT_EQ(Raised([&] { page.ReadBytes(o.offset, text, o.count); }).text(),
              "Reading page: Offset outside page");
    EXPECT_EQ(Raised([&] { page.WriteBytes(o.offset, text, o.count); }).text(),
              "Writing page: Offset outside page");
  }
  ClientPage unpositioned(client);
  // A page object that has never loaded or wanted a page refuses access.
  EXPECT_EQ(Raised([&] { unpositioned.ReadU8(0); }).text(), "Reading page: No page loaded");
  client.Flush();
  // Logical page 1 of 1024 bytes lies at byte 1024 of storage page 0.
  EXPECT_EQ(dir.ReadFile("t.dat").substr(1024, 2), "\x34\x12");
}

TEST(PageManagerPositionTest, CopyToAndSpanningTransfers) {
  ScratchDirectory dir;
  OSFileSystem fs(dir.path());
  PageManager manager;
  ClientStorage client(fs, kOwner, manager);
  client.SetPageSize(512);
  client.Create("t.dat");
  ClientPage page(client);
  const std::string text = Filled(700, 'q') + "end";
  // WriteAt and ReadAt take a byte position in the whole storage rather than in one page, and
  // carry the transfer across the 512-byte pages it touches.
  page.WriteAt(300, text.data(), text.size());  // pages 0, 1 and 2
  std::string back(text.size(), '\0');
  page.ReadAt(300, back.data(), back.size());
  EXPECT_EQ(back, text);
  page.Load(1);
  // CopyTo copies the loaded page's bytes to page 20 and leaves the page object there; byte 0 of
  // page 1 is storage byte 512, text index 212, which is a 'q'.
  page.CopyTo(20);
  EXPECT_EQ(page.page_no(), 20);
  EXPECT_EQ(page.ReadU8(0), 'q');
  client.main_page().Load(1);
  client.main_page().CopyTo(21);
  EXPECT_EQ(client.main_page().page_no(), 21);
  char tail[3];
  // Offset 488 of page 1 is storage byte 1000 = 300 + 700, where "end" starts.
  client.main_page().ReadBytes(488, tail, 3);
  EXPECT_EQ(std::string(tail, 3), "end");
  // Writing page 21 grew the storage to 22 * 512 = 11264 bytes, rounded up to 2 storage pages.
  // These hold pages 0 to 31, so page 32 is the first out of range.
  EXPECT_EQ(Raised([&] { page.ReadAt(32 * 512, tail, 1); }).text(),
            "Loading page: Invalid page no");
}

// --- Sharing ---

TEST(PageManagerSharingTest, TwoClientsShareOneStorageAndItsTiles) {
  ScratchDirectory dir;
  dir.WriteFile("Kunden.dat", Filled(kPage, 'k'));
  OSFileSystem fs(dir.path());
  PageManager manager;
  RecordingLog log;
  manager.SetLog(&log);
  {
    ClientStorage first(fs, 1, manager);
    {
      ClientStorage second(fs, 2, manager);
      first.Open("Kunden.dat", false, false);
      // Another spelling and case of the same file name resolves to the storage already open
      // rather than to a second one.
      second.Open(".\\KUNDEN.DAT", false, false);
      EXPECT_EQ(first.storage_id(), second.storage_id());
      EXPECT_EQ(manager.open_storage_count(), 1);
      first.main_page().Load(0);
      first.main_page().WriteU8(10, 'F');
      second.main_page().Load(0);
      // The second client sees the first client's unflushed byte because both pages use the one
      // shared tile, which was loaded only once.
      EXPECT_EQ(second.main_page().ReadU8(10), 'F');
      EXPECT_EQ(manager.TileCount(first.storage_id()), 1);
      EXPECT_EQ(manager.tiles_loaded(), 1);
      // Flushing through either client writes the shared modified tile.
      second.Flush();
      EXPECT_EQ(dir.ReadFile("Kunden.dat")[10], 'F');
    }
    // The first client still holds the storage after the second is gone, so the file stays open
    // and refuses an exclusive open.
    EXPECT_EQ(manager.open_storage_count(), 1);
    // The file is still held open.
    EXPECT_LT(fs.OpenFile("kunden.dat", kOpenRead | kShareExclusive), 1);
  }
  // Once the last client is gone, the storage closes and its tiles leave the cache, so the
  // exclusive open now succeeds.
  EXPECT_EQ(manager.open_storage_count(), 0);
  EXPECT_EQ(manager.cache_size(), 0);
  const FileHandle handle = fs.OpenFile("kunden.dat", kOpenRead | kShareExclusive);
  EXPECT_GT(handle, 0);
  fs.CloseFile(handle);
  // Two opens of one storage log the level-1 open notice only once.
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(),
                       RecordingLog::Line{1, "Page Manager", "Storage \"Kunden.dat\" opened."}),
            1);
}

TEST(PageManagerSharingTest, AWriterReopensAReadOnlyStorageForWriting) {
  ScratchDirectory dir;
  dir.WriteFile("t.dat", Filled(kPage, 'r'));
  OSFileSystem fs(dir.path());
  PageManager manager;
  ClientStorage reader(fs, 1, manager);
  ClientStorage writer(fs, 2, manager);
  reader.Open("t.dat", true, false);
  EXPECT_TRUE(reader.IsReadOnly());
  // The writer's open makes the shared storage writable, and the reader then sees the written byte
  // through the same tile.
  writer.Open("t.dat", false, false);
  EXPECT_FALSE(writer.IsReadOnly());
  writer.main_page().Load(0);
  writer.main_page().WriteU8(0, 'W');
  writer.Flush();
  EXPECT_EQ(dir.ReadFile("t.dat")[0], 'W');
  reader.main_page().Load(0);
  EXPECT_EQ(reader.main_page().ReadU8(0), 'W');
}

TEST(PageManagerSharingTest, StoragePositionsAreReused) {
  ScratchDirectory dir;
  for (const std::string name : {"a.dat", "b.dat", "c.dat"}) dir.WriteFile(name, "x");
  OSFileSystem fs(dir.path());
  PageManager manager;
  RecordingLog log;
  manager.SetLog(&log);
  ClientStorage a(fs, 1, manager), b(fs, 1, manager), c(fs, 1, manager), d(fs, 1, manager);
  a.Open("a.dat", false, false);
  b.Open("b.dat", false, false);
  c.Open("c.dat", false, false);
  // Positions count from 1 in opening order: a is 1, b is 2, c is 3.
  EXPECT_EQ(c.storage_id(), 3);
  a.Close();
  b.Close();
  d.Create("d.dat");  // the highest free position
  EXPECT_EQ(d.storage_id(), 2);
  // With three storages open, no count warning has been logged yet.
  EXPECT_FALSE(log.Has(2, "There are 3 open storages"));
  a.Open("a.dat", false, false);  // the lowest free position
  EXPECT_EQ(a.storage_id(), 1);
  // Positions 1, 2 and 3 are taken, so e.dat gets the next new one, 4, and the fourth open storage
  // brings the level-2 count warning.
  b.Create("e.dat");
  EXPECT_EQ(b.storage_id(), 4);
  EXPECT_TRUE(log.Has(2, "There are 4 open storages"));
}

// --- Errors of opening and creating ---

TEST(PageManagerErrorTest, OpeningAndCreatingFailures) {
  ScratchDirectory dir;
  dir.WriteFile("held.dat", "x");
  OSFileSystem fs(dir.path());
  PageManager manager;
  RecordingLog log;
  manager.SetLog(&log);
  ClientStorage client(fs, kOwner, manager);

  PageManagerError missing = Raised([&] { client.Open("none.dat", false, false); });
  EXPECT_EQ(missing.kind(), PageManagerErrorKind::kStorageNotFound);
  EXPECT_EQ(missing.number(), kErrFileNotFound);
  EXPECT_EQ(missing.text(), "Storage \"none.dat\" not found");
  // Message gives the user-facing wording, while text names the storage as it was asked for.
  EXPECT_EQ(missing.Message(), "File not found or access denied: \"none.dat\"");

  const FileHandle holder = fs.OpenFile("held.dat", kOpenReadWrite | kShareExclusive);
  ASSERT_GT(holder, 0);
  // Another exclusive handle blocks even a read-only open; the error carries the access-denied
  // kind, the write-access number and the file system's sharing-violation text.
  PageManagerError denied = Raised([&] { client.Open("held.dat", true, false); });
  EXPECT_EQ(denied.kind(), PageManagerErrorKind::kStorageAccessDenied);
  EXPECT_EQ(denied.number(), kErrNoWriteAccess);
  EXPECT_EQ(denied.text(),
            "Cannot open storage \"held.dat\": " + FileErrorText(kErrorSharingViolation));

  // Create on a held file fails as a general page-manager error, and the check below shows it
  // leaves the existing contents untouched.
  PageManagerError create = Raised([&] { client.Create("held.dat"); });
  EXPECT_EQ(create.kind(), PageManagerErrorKind::kPageManager);
  EXPECT_EQ(create.number(), kErrCannotCreateFile);
  EXPECT_EQ(create.text(), "Cannot create storage held.dat: Error 32");
  EXPECT_TRUE(log.Has(3, "Cannot create storage held.dat"));
  fs.CloseFile(holder);
  EXPECT_EQ(dir.ReadFile("held.dat"), "x");
  EXPECT_FALSE(client.IsOpen());
  EXPECT_EQ(manager.open_storage_count(), 0);
  // Neither open error is logged.
  for (const auto& line : log.lines) EXPECT_NE(line.level, 1);
  // The one logged line is the create failure at level 3.
  EXPECT_EQ(log.lines.size(), 1u);
}

// --- Flush, discard, refresh, reopen ---

TEST(PageManagerWriteBackTest, FlushWritesEachModifiedTileOnce) {
  ScratchDirectory dir;
  dir.WriteFile("t.dat", Filled(4 * kPage, '.'));
  FaultyFileSystem fs(dir.path());
  PageManager manager;
  ClientStorage client(fs, kOwner, manager);
  client.Open("t.dat", false, false);
  ClientPage page(client);
  // Pages 3 and 1 are changed out of order at offset 5; page 2 is only read, so its tile stays
  // clean.
  for (const int n : {3, 1}) {
    page.Load(n);
    page.WriteU8(5, 'm');
  }
  page.Load(2);  // read only
  EXPECT_EQ(manager.ModifiedTileCount(client.storage_id()), 2);
  client.Flush();
  // Each tile once, and only from its first changed byte on.
  EXPECT_EQ(fs.writes, (std::vector<std::int64_t>{1 * kPage + 5, 3 * kPage + 5}));
  EXPECT_EQ(manager.ModifiedTileCount(client.storage_id()), 0);
  // A second flush finds nothing modified and adds no write.
  client.Flush();
  EXPECT_EQ(fs.writes.size(), 2u);
  const std::string file = dir.ReadFile("t.dat");
  EXPECT_EQ(file.size(), 4u * kPage);
  EXPECT_EQ(file[kPage + 5], 'm');
  // The page that was only read keeps its original '.'.
  EXPECT_EQ(file[2 * kPage + 5], '.');
}

TEST(PageManagerWriteBackTest, DiscardDropsTheChanges) {
  ScratchDirectory dir;
  dir.WriteFile("t.dat", Filled(2 * kPage, 'o'));
  OSFileSystem fs(dir.path());
  PageManager manager;
  ClientStorage client(fs, kOwner, manager);
  ClientStorage other(fs, kOwner + 1, manager);
  client.Open("t.dat", false, false);
  other.Open("t.dat", false, false);
  client.main_page().Load(1);
  client.main_page().WriteU8(0, 'X');
  other.main_page().Load(1);
  // Discard through the other client also drops the first client's change, because both use the
  // one shared tile.
  other.Discard();
  EXPECT_EQ(manager.ModifiedTileCount(client.storage_id()), 0);
  // Both pages read the file again.
  EXPECT_EQ(client.main_page().ReadU8(0), 'o');
  EXPECT_EQ(other.main_page().ReadU8(0), 'o');
  client.Flush();
  // The file is unchanged byte for byte.
  EXPECT_EQ(dir.ReadFile("t.dat"), Filled(2 * kPage, 'o'));
}

TEST(PageManagerWriteBackTest, RefreshSeesAnotherWriterAndRefusesModifiedTiles) {
  ScratchDirectory dir;
  dir.WriteFile("t.dat", Filled(kPage, 'a'));
  OSFileSystem fs(dir.path());
  PageManager manager;
  RecordingLog log;
  manager.SetLog(&log);
  ClientStorage client(fs, kOwner, manager);
  client.Open("t.dat", false, false);
  ClientPage pinned(client);
  pinned.Load(0);
  EXPECT_EQ(pinned.ReadU8(0), 'a');
  client.main_page().Load(0);
  client.main_page().WriteU8(1, 'm');
  // Refresh refuses while any tile of the storage is modified, and logs the refusal at level 3.
  const PageManagerError error = Raised([&] { client.Refresh(); });
  EXPECT_EQ(error.text(), "Cannot invalidate storage t.dat: Storage contains modified tile");
  EXPECT_TRUE(log.Has(3, "Cannot invalidate storage t.dat"));
  // After Discard no tile is modified; the pinned page reads 'a' again from the reloaded tile.
  client.Discard();
  EXPECT_EQ(pinned.ReadU8(0), 'a');

  // Another writer (here: the file itself) grows and changes the file.
  dir.WriteFile("t.dat", Filled(kPage, 'b') + Filled(kPage, 'c'));
  EXPECT_EQ(pinned.ReadU8(0), 'a');  // still cached
  // The page count is not read again from the file before Refresh.
  EXPECT_EQ(client.GetPageCount(), 1);
  client.Refresh();
  EXPECT_EQ(client.GetPageCount(), 2);
  // Refresh drops the cached tiles, so the pinned page reads the file's new first byte.
  EXPECT_EQ(pinned.ReadU8(0), 'b');
  pinned.Load(1);
  EXPECT_EQ(pinned.ReadU8(0), 'c');
}

TEST(PageManagerWriteBackTest, ReopenKeepsTheStorageUsable) {
  ScratchDirectory dir;
  dir.WriteFile("t.dat", Filled(kPage, 'a'));
  OSFileSystem fs(dir.path());
  PageManager manager;
  ClientStorage client(fs, kOwner, manager);
  // The third argument true opens exclusively, as the check after Reopen shows.
  client.Open("t.dat", false, true);
  client.main_page().Load(0);
  client.main_page().WriteU8(0, 'z');
  // Reopen keeps the modified tile, so the Flush that follows still writes 'z'.
  client.Reopen();
  client.Flush();
  EXPECT_EQ(dir.ReadFile("t.dat")[0], 'z');
  // Still exclusive after the reopen.
  EXPECT_LT(fs.OpenFile("t.dat", kOpenRead | kShareDenyNone), 1);
}

// --- Faults ---

TEST(PageManagerFaultTest, AFailingWriteRaisesAndLosesNoOtherPage) {
  ScratchDirectory dir;
  dir.WriteFile("t.dat", Filled(4 * kPage, '.'));
  FaultyFileSystem fs(dir.path());
  PageManager manager;
  RecordingLog log;
  manager.SetLog(&log);
  ClientStorage client(fs, kOwner, manager);
  client.Open("t.dat", false, false);
  ClientPage page(client);
  for (int n = 0; n < 4; ++n) {
    page.Load(n);
    page.WriteU8(0, static_cast<std::uint8_t>('0' + n));
  }
  // The write of tile 2, at byte 2 * kPage, fails.
  fs.fail_write_at = 2 * kPage;
  const PageManagerError error = Raised([&] { client.Flush(); });
  EXPECT_EQ(error.number(), kErrWriteFile);
  EXPECT_EQ(error.description(), "t.dat");
  EXPECT_EQ(error.text(), "Saving tile: Cannot write tile to storage");
  EXPECT_EQ(error.Message(), "Error while writing to file \"t.dat\"");
  EXPECT_TRUE(log.Has(3, "Saving tile"));
  // Tiles go in file order with the first (the header's) last: tile 1 was written, tile 0
  // waits with the failing tile and those after it.
  const std::string partial = dir.ReadFile("t.dat");
  EXPECT_EQ(partial[0], '.');
  EXPECT_EQ(partial[kPage], '1');
  // The tiles not written are still modified and still hold their bytes.
  EXPECT_EQ(manager.ModifiedTileCount(client.storage_id()), 3);
  for (int n = 0; n < 4; ++n) {
    page.Load(n);
    EXPECT_EQ(page.ReadU8(0), '0' + n);
  }
  fs.fail_write_at = -1;
  // With the fault gone, the retry writes the three remaining tiles.
  client.Flush();
  const std::string file = dir.ReadFile("t.dat");
  for (int n = 0; n < 4; ++n) EXPECT_EQ(file[static_cast<std::size_t>(n) * kPage], '0' + n);
}

TEST(PageManagerFaultTest, AFailingReadRaisesAndCachesNothing) {
  ScratchDirectory dir;
  dir.WriteFile("t.dat", Filled(2 * kPage, 'r'));
  FaultyFileSystem fs(dir.path());
  PageManager manager;
  ClientStorage client(fs, kOwner, manager);
  client.Open("t.dat", false, false);
  // The read of tile 1, at byte kPage, fails, and the failed tile is not left in the cache.
  fs.fail_read_at = kPage;
  const PageManagerError error = Raised([&] { client.main_page().Load(1); });
  EXPECT_EQ(error.text(), "Loading tile: Cannot read tile from storage");
  EXPECT_EQ(error.number(), kErrReadFile);
  EXPECT_EQ(manager.cache_size(), 0);
  client.main_page().Load(0);
  client.main_page().Release();
  client.Discard();
  // A tile that must be read again and cannot be.
  client.main_page().Load(0);
  client.main_page().WriteU8(0, 'x');
  // Discarding the modified tile makes its next access read it again from the file.
  client.Discard();
  fs.fail_read_at = 0;
  EXPECT_EQ(Raised([&] { client.main_page().ReadU8(0); }).text(),
            "Reloading tile: Cannot read tile from storage");
  fs.fail_read_at = -1;
  // Once reads work again, the discarded 'x' is gone and the file's 'r' comes back.
  EXPECT_EQ(client.main_page().ReadU8(0), 'r');
}

// --- Cache limit ---

TEST(PageManagerCacheTest, SweepFreesCleanTilesThatNoPagePins) {
  ScratchDirectory dir;
  dir.WriteFile("t.dat", Filled(20 * kPage, 'c'));
  OSFileSystem fs(dir.path());
  // A cache limit of 4 * kPage bytes, room for four single-storage-page tiles.
  PageManager manager(4 * kPage);
  RecordingLog log;
  manager.SetLog(&log);
  ClientStorage client(fs, kOwner, manager);
  client.Open("t.dat", true, false);
  ClientPage pinned(client);
  pinned.Load(19);
  // Twelve more tiles pass through the main page; loads past the limit sweep out clean tiles that
  // no page pins, so the cache stays within the limit.
  for (int n = 0; n < 12; ++n) client.main_page().Load(n);
  EXPECT_LE(manager.cache_size(), 4 * kPage);
  // 13 is the pinned page 19 plus pages 0 to 11, each loaded once.
  EXPECT_EQ(manager.tiles_loaded(), 13);
  EXPECT_EQ(client.loads(), 13);
  // Sweeping itself logs nothing.
  EXPECT_TRUE(log.lines.size() == 1);  // only the open
  // The pinned tile survived every sweep.
  pinned.Load(19);
  EXPECT_EQ(manager.tiles_loaded(), 13);
}

TEST(PageManagerCacheTest, ModifiedTilesKeepTheCacheOverItsLimit) {
  ScratchDirectory dir;
  OSFileSystem fs(dir.path());
  PageManager manager(4 * kPage);
  RecordingLog log;
  manager.SetLog(&log);
  ClientStorage client(fs, kOwner, manager);
  client.Create("t.dat");
  // Eight modified tiles cannot be freed, so the cache grows to 8 * kPage, twice the limit, and a
  // level-2 warning is logged.
  for (int n = 0; n < 8; ++n) {
    client.main_page().Want(n);
    client.main_page().WriteU8(0, static_cast<std::uint8_t>(n));
  }
  EXPECT_EQ(manager.cache_size(), 8 * kPage);
  EXPECT_TRUE(log.Has(2, "Cache size is over limit (32768) but cannot be reduced"));
  client.Flush();
  const std::size_t warnings = log.lines.size();
  client.main_page().Want(8);  // the sweep now frees the flushed tiles
  EXPECT_EQ(manager.cache_size(), kPage);
  // No new warning: after this sweep the cache is back within the limit.
  EXPECT_EQ(log.lines.size(), warnings);
  const std::string file = dir.ReadFile("t.dat");
  for (int n = 0; n < 8; ++n) EXPECT_EQ(file[static_cast<std::size_t>(n) * kPage], n);
}

TEST(PageManagerCacheTest, DiscardedTilesLeaveAtTheNextSweep) {
  ScratchDirectory dir;
  dir.WriteFile("t.dat", Filled(8 * kPage, 'f'));
  OSFileSystem fs(dir.path());
  PageManager manager(4 * kPage);
  ClientStorage client(fs, kOwner, manager);
  client.Open("t.dat", false, false);
  for (int n = 0; n < 6; ++n) {
    client.main_page().Load(n);
    client.main_page().WriteU8(0, 'd');
  }
  EXPECT_EQ(manager.cache_size(), 6 * kPage);
  // Discard clears the changes but frees no tile; the six tiles stay counted until the sweep on
  // the next load.
  client.Discard();
  client.main_page().Load(6);
  // Only the newly loaded tile of page 6 remains.
  EXPECT_EQ(manager.cache_size(), kPage);
  client.main_page().Load(0);
  // Page 0's discarded 'd' is gone, and the page is read again from the file.
  EXPECT_EQ(client.main_page().ReadU8(0), 'f');
}

// --- Threads ---

TEST(PageManagerThreadTest, TwoThreadsWorkThroughOneManager) {
  ScratchDirectory dir;
  dir.WriteFile("shared.dat", Filled(16 * kPage, 's'));
  OSFileSystem fs(dir.path());
  // A limit of six tiles, far below the 32 both threads touch (8 of their own each plus 16
  // shared), forces sweeps while both threads run.
  PageManager manager(6 * kPage);
  auto work = [&](int id) {
    const std::string name = "own" + std::to_string(id) + ".dat";
    ClientStorage own(fs, id, manager);
    own.SetPageSize(4096);
    own.Create(name);
    ClientStorage shared(fs, id, manager);
    shared.Open("shared.dat", true, false);
    ClientPage reader(shared);
    // Each round rewrites all 16 of the thread's own pages and reads the shared file in a rotating
    // order; the Flush after every round makes the own tiles clean, so a sweep can free them.
    for (int round = 0; round < 40; ++round) {
      for (int n = 0; n < 16; ++n) {
        own.main_page().Want(n);
        own.main_page().WriteI32(8, round * 100 + n + id);
        reader.Load((n + round) % 16);
        // The last byte of every shared storage page is 's'; any other value would show tiles
        // mixed up between storages or threads.
        if (reader.ReadU8(kPage - 1) != 's') ADD_FAILURE() << "shared page changed";
      }
      own.Flush();
    }
    for (int n = 0; n < 16; ++n) {
      own.main_page().Load(n);
      // The last round, 39, wrote 3900 + n + id to each of the thread's own pages.
      if (own.main_page().ReadI32(8) != 3900 + n + id) ADD_FAILURE() << "lost write " << n;
    }
  };
  std::thread first(work, 1);
  std::thread second(work, 2);
  first.join();
  second.join();
  // Both threads' ClientStorage objects were destroyed when work returned, closing every storage
  // and emptying the cache.
  EXPECT_EQ(manager.open_storage_count(), 0);
  EXPECT_EQ(manager.cache_size(), 0);
  for (const int id : {1, 2}) {
    const std::string file = dir.ReadFile("own" + std::to_string(id) + ".dat");
    // Sixteen 4096-byte pages make 8 storage pages.
    ASSERT_EQ(file.size(), 8u * kPage);
    // The low byte of the last page's value, read straight from the file.
    EXPECT_EQ(static_cast<unsigned char>(file[15 * 4096 + 8]), (3900 + 15 + id) & 0xFF);
  }
}

}  // namespace
}  // namespace db::storage
