// Compound file: virtual files and directories, page chains and the free list, bad files,
// and sharing between processes (children fork first and open the file afterwards).
#include "db/storage/compound_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db/slots.h"
#include "db/storage/compound_file_internal.h"
#include "db/storage/data_file.h"
#include "db/storage/page_manager.h"
#include "platform/file.h"
#include "tests/support/scratch_directory.h"

namespace {

using db::storage::CompoundFileIntf;
using db::storage::FileHandle;
using db::storage::SearchRecord;

constexpr std::int64_t kPage = 8192;

std::vector<std::uint8_t> Pattern(std::size_t size, int seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

std::string ErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const db::EngineError& error) {
    return error.Message();
  }
  return "<no error>";
}

class CompoundFileTest : public ::testing::Test {
 protected:
  CompoundFileTest() : path_(dir_.Join("db.cpf")) { CompoundFileIntf::CreateCompoundFile(path_); }

  std::int64_t OsSize() const {
    return static_cast<std::int64_t>(std::filesystem::file_size(path_));
  }

  void WriteWhole(CompoundFileIntf& fs, const std::string& name,
                  const std::vector<std::uint8_t>& bytes) {
    const FileHandle h = fs.CreateFile(name);
    ASSERT_GE(h, CompoundFileIntf::kFirstHandle) << fs.GetLastError();
    ASSERT_EQ(fs.WriteAt(h, bytes.data(), bytes.size(), 0),
              static_cast<std::int64_t>(bytes.size()));
    fs.CloseFile(h);
  }

  // Writes each file whole through a client of its own.
  void WriteFiles(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files) {
    CompoundFileIntf fs(path_, false, false);
    fs.Open();
    for (const auto& [name, bytes] : files) WriteWhole(fs, name, bytes);
    fs.Close();
  }

  // Runs body on a writing client in a child process that ends without closing anything,
  // as a writer that dies does; answers the child's exit code.
  int InDyingWriter(const std::function<int(CompoundFileIntf&)>& body) {
    const pid_t child = fork();
    if (child == 0) {
      CompoundFileIntf fs(path_, false, false);
      fs.Open();
      _exit(body(fs));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // Whether a journal that an opener must play back lies beside the container: the file
  // stays between journals, with its header cleared.
  bool HotJournal() const {
    std::ifstream in(path_ + ".journal", std::ios::binary);
    std::uint8_t magic[4] = {};
    if (!in.read(reinterpret_cast<char*>(magic), sizeof magic)) return false;
    return db::LoadU32(magic) == db::storage::compound_internal::kJournalMagic;
  }

  std::vector<std::uint8_t> ReadWhole(CompoundFileIntf& fs, const std::string& name) {
    const FileHandle h = fs.OpenFile(name, 0);
    if (h < 0) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fs.GetFileSize(h)));
    if (!bytes.empty()) {
      EXPECT_EQ(fs.ReadAt(h, bytes.data(), bytes.size(), 0), std::ssize(bytes));
    }
    fs.CloseFile(h);
    return bytes;
  }

  test_support::ScratchDirectory dir_;
  std::string path_;
};

TEST_F(CompoundFileTest, FilesAndDirectoriesSurviveReopening) {
  const auto big = Pattern(3 * kPage + 100, 1);
  {
    CompoundFileIntf fs(path_, false, false);
    fs.Open();
    ASSERT_TRUE(fs.CreateDirectory("\\Daten"));
    ASSERT_TRUE(fs.CreateDirectory("Daten\\Alt"));
    WriteWhole(fs, "\\kunden.dat", big);
    WriteWhole(fs, "Daten\\Alt\\notiz.txt", Pattern(10, 2));
    WriteWhole(fs, "leer.dat", {});
    fs.Close();
  }
  CompoundFileIntf fs(path_, true, false);
  fs.Open();
  EXPECT_EQ(ReadWhole(fs, "KUNDEN.DAT"), big);
  EXPECT_EQ(ReadWhole(fs, "/daten/alt/Notiz.txt"), Pattern(10, 2));
  EXPECT_TRUE(ReadWhole(fs, "leer.dat").empty());
  EXPECT_TRUE(fs.FileExists("kunden.dat"));
  EXPECT_FALSE(fs.FileExists("Daten"));

  // "*" with an extension matches every named entry, whatever its extension.
  std::vector<std::string> names;
  SearchRecord record;
  for (bool found = fs.FindFirst("\\*.dat", 0, record); found; found = fs.FindNext(record)) {
    names.push_back(record.name + (record.attributes & db::storage::kAttrDirectory ? "/" : ""));
  }
  fs.FindClose(record);
  EXPECT_EQ(names, (std::vector<std::string>{"Daten/", "kunden.dat", "leer.dat"}));
  ASSERT_TRUE(fs.FindFirst("\\", db::storage::kAttrDirectory, record));
  EXPECT_EQ(record.attributes, db::storage::kAttrDirectory);
  EXPECT_EQ(record.size, 3 * 109);
  EXPECT_EQ(ErrorText([&] { fs.CreateFile("x"); }),
            "Compound file \"" + path_ + "\" not open for writing.");
  fs.Close();
  EXPECT_EQ(ErrorText([&] { fs.OpenFile("x", 0); }), "Compound file \"" + path_ + "\" not open.");
}

TEST_F(CompoundFileTest, FilesGrowShrinkAndGrowAgainReusingFreePages) {
  CompoundFileIntf fs(path_, false, false);
  fs.Open();
  const auto five = Pattern(5 * kPage, 3);
  WriteWhole(fs, "a", five);
  WriteWhole(fs, "b", Pattern(kPage, 3));
  fs.Close();
  fs.Open();
  const std::int64_t full = OsSize();
  EXPECT_EQ(full, 2 * kPage + 6 * kPage);

  // a's pages lie before b's: cutting a frees them without shrinking the file...
  const FileHandle a2 = fs.OpenFile("a", 0);
  fs.SetFileSize(a2, 0);
  EXPECT_EQ(fs.GetFileSize(a2), 0);
  EXPECT_EQ(OsSize(), full);
  // ...and growing again takes them back from the free list.
  const auto again = Pattern(5 * kPage, 4);
  ASSERT_EQ(fs.WriteAt(a2, again.data(), again.size(), 0), 5 * kPage);
  fs.CloseFile(a2);
  fs.Close();
  EXPECT_EQ(OsSize(), full);
  fs.Open();
  EXPECT_EQ(ReadWhole(fs, "a"), again);

  // b's page is the last one: emptying b shrinks the operating-system file.
  const FileHandle b2 = fs.OpenFile("b", 0);
  fs.SetFileSize(b2, 0);
  EXPECT_EQ(OsSize(), full - kPage);
  fs.SetFileSize(b2, kPage + 1);
  EXPECT_EQ(fs.GetFileSize(b2), kPage + 1);
  fs.CloseFile(b2);
  ASSERT_TRUE(fs.DeleteFile("b"));
  ASSERT_TRUE(fs.DeleteFile("a"));
  fs.Close();
  EXPECT_EQ(OsSize(), 2 * kPage);
  fs.Open();
  EXPECT_FALSE(fs.FileExists("a"));
  fs.Close();
}

// A writer that dies in the middle of an operation has written pages of it already (more
// than a file keeps in buffers); the journal it leaves gives the next opener the container
// as it was before. A journal's header is cleared whenever every file was committed, so
// without a hot one the operation was finished.
TEST_F(CompoundFileTest, AWriterThatDiesMidWayLeavesTheContainerAsBefore) {
  const auto old_a = Pattern(3 * kPage, 1);
  const auto old_b = Pattern(2 * kPage + 100, 2);
  const auto new_a = Pattern(100 * kPage, 5);
  WriteFiles({{"a", old_a}, {"b", old_b}});
  ASSERT_EQ(InDyingWriter([&](CompoundFileIntf& fs) {
              // Cutting "a" frees its pages, which the new contents then take and overwrite.
              const FileHandle h = fs.CreateFile("a");
              fs.WriteAt(h, new_a.data(), new_a.size(), 0);
              return 0;
            }),
            0);
  const bool journal_left = HotJournal();
  CompoundFileIntf fs(path_, false, false);
  fs.Open();
  EXPECT_FALSE(HotJournal());
  const std::vector<std::uint8_t> a = ReadWhole(fs, "a");
  if (journal_left) {
    // As before; or cut, when the background thread committed between the cut and the write.
    EXPECT_TRUE(a == old_a || a.empty()) << a.size();
  } else {
    EXPECT_EQ(a, new_a);
  }
  EXPECT_EQ(ReadWhole(fs, "b"), old_b);
  fs.Close();
}

// Pages that a writer cut off the container's end come back with its journal when it dies
// before its changes were committed: restoring the old length alone would give zeros.
TEST_F(CompoundFileTest, PagesCutOffTheEndComeBackWhenTheWriterDies) {
  const auto old_a = Pattern(2 * kPage, 1);
  const auto old_b = Pattern(3 * kPage + 5, 2);
  WriteFiles({{"a", old_a}, {"b", old_b}});
  ASSERT_EQ(InDyingWriter([&](CompoundFileIntf& fs) {
              const FileHandle h = fs.OpenFile("b", 0);
              // The write lock held keeps the background thread from committing.
              if (fs.LockRegion(h, true, {}) != 1) return 3;
              fs.SetFileSize(h, 0);
              return std::filesystem::file_size(path_) == 2 * kPage + 2 * kPage ? 0 : 4;
            }),
            0);
  ASSERT_TRUE(HotJournal());
  CompoundFileIntf fs(path_, false, false);
  fs.Open();
  EXPECT_EQ(ReadWhole(fs, "b"), old_b);
  EXPECT_EQ(ReadWhole(fs, "a"), old_a);
  fs.Close();
}

// The journal file is written over in place: a new header over the entries of an ended
// journal (a writer that died right after writing it) plays none of them back.
TEST_F(CompoundFileTest, ANewJournalHeaderOverTheEntriesOfAnEndedOnePlaysNothingBack) {
  const auto old_a = Pattern(3 * kPage, 1);
  const auto new_a = Pattern(3 * kPage, 2);
  WriteFiles({{"a", old_a}});
  WriteFiles({{"a", new_a}});
  ASSERT_FALSE(HotJournal());
  ASSERT_GT(std::filesystem::file_size(path_ + ".journal"), 16u) << "no entries left behind";
  {
    std::uint8_t header[16] = {};
    db::StoreU32(header, db::storage::compound_internal::kJournalMagic);
    db::StoreU32(header + 4, 0x5A17u);
    db::StoreU64(header + 8, static_cast<std::uint64_t>(OsSize()));
    std::fstream out(path_ + ".journal", std::ios::in | std::ios::out | std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  ASSERT_TRUE(HotJournal());
  CompoundFileIntf fs(path_, false, false);
  fs.Open();
  EXPECT_FALSE(HotJournal());
  EXPECT_EQ(ReadWhole(fs, "a"), new_a);
  fs.Close();
}

// The files of a directory as the process opens, syncs and deletes them, by name.
class FileEvents : public platform::FileChangeObserver {
 public:
  struct Counts {
    int opens = 0;
    int syncs = 0;
    int deletes = 0;
  };

  FileEvents() { platform::SetFileChangeObserver(this); }
  ~FileEvents() override { platform::SetFileChangeObserver(nullptr); }
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;

  // The counts of one name since the last Take of it.
  Counts Take(const std::string& name) {
    std::lock_guard lock(mutex_);
    return std::exchange(counts_[name], {});
  }

  void Opened(int fd, const std::string& path, bool) override {
    std::lock_guard lock(mutex_);
    names_[fd] = Name(path);
    ++counts_[names_[fd]].opens;
  }
  void Closing(int) override {}
  void Written(int, std::uint64_t, const void*, std::size_t) override {}
  void Truncated(int, std::uint64_t) override {}
  void Synced(int fd) override {
    std::lock_guard lock(mutex_);
    ++counts_[names_[fd]].syncs;
  }
  void Deleted(const std::string& path) override {
    std::lock_guard lock(mutex_);
    ++counts_[Name(path)].deletes;
  }
  void Renamed(const std::string&, const std::string&) override {}
  void DirectorySynced(const std::string&) override {
    std::lock_guard lock(mutex_);
    ++counts_["directory"].syncs;
  }

 private:
  static std::string Name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
  }

  std::mutex mutex_;
  std::map<int, std::string> names_;
  std::map<std::string, Counts> counts_;
};

// With durable writes, a sync after pages were overwritten syncs the journal's entries, the
// container and the journal's end once each; the journal file stays open for the next
// commit instead of being made and deleted each time; a sync that finds nothing written
// since the last one syncs nothing.
TEST_F(CompoundFileTest, DurableSyncsReuseTheJournalAndSkipWhatIsOnTheDevice) {
  WriteFiles({{"a", Pattern(3 * kPage, 1)}});
  FileEvents events;
  CompoundFileIntf fs(path_, false, false);
  fs.SetDurableWrites(true);
  fs.Open();
  const FileHandle h = fs.OpenFile("a", 0);
  int journal_opens = 0;
  int journal_deletes = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto page = Pattern(kPage, 10 + round);
    ASSERT_EQ(fs.WriteAt(h, page.data(), page.size(), kPage), kPage);
    for (const int expected_syncs : {2, 0}) {
      ASSERT_TRUE(fs.SyncFile("a"));
      EXPECT_EQ(events.Take("db.cpf").syncs, expected_syncs / 2);
      const FileEvents::Counts journal = events.Take("db.cpf.journal");
      EXPECT_EQ(journal.syncs, expected_syncs);
      // The first round's look for a journal left behind opens it.
      if (round > 0) journal_opens += journal.opens;
      journal_deletes += journal.deletes;
    }
  }
  fs.CloseFile(h);
  fs.Close();
  EXPECT_EQ(journal_opens, 0);
  EXPECT_EQ(journal_deletes, 0);
  EXPECT_FALSE(HotJournal());
}

TEST_F(CompoundFileTest, PositionsAtAndBeyondTheEnd) {
  CompoundFileIntf fs(path_, false, false);
  fs.Open();
  const FileHandle h = fs.CreateFile("f");
  const auto page = Pattern(kPage, 5);
  std::uint8_t byte = 0;
  EXPECT_EQ(fs.WriteAt(h, page.data(), 1, 1), 0);  // beyond the length
  ASSERT_EQ(fs.WriteAt(h, page.data(), page.size(), 0), kPage);
  EXPECT_EQ(fs.ReadAt(h, &byte, 1, kPage + 1), 0);
  EXPECT_EQ(fs.ReadAt(h, &byte, 1, -1), 0);
  EXPECT_EQ(ErrorText([&] { fs.ReadAt(h, &byte, 1, kPage); }), "Invalid file position.");
  EXPECT_TRUE(fs.IsAtEnd(h, kPage));
  ASSERT_EQ(fs.WriteAt(h, page.data(), 3, kPage), 3);  // starts a new page
  EXPECT_EQ(fs.GetFileSize(h), kPage + 3);
  std::vector<std::uint8_t> back(kPage + 3);
  EXPECT_EQ(fs.ReadAt(h, back.data(), back.size() + 50, 0), kPage + 3);
  EXPECT_EQ(back[kPage + 2], page[2]);
  fs.CloseFile(h);
  fs.Close();
}

// A read asking for more than is left gives the bytes up to the end, also when the end lies
// on a page boundary, wherever the read starts.
TEST_F(CompoundFileTest, ReadsUpToTheEndGiveWhatIsLeftAtEverySize) {
  CompoundFileIntf fs(path_, false, false);
  fs.Open();
  for (std::int64_t pages = 0; pages <= 3; ++pages) {
    for (const int delta : {-1, 0, 1}) {
      const std::int64_t size = pages * kPage + delta;
      if (size <= 0) continue;
      const auto bytes = Pattern(static_cast<std::size_t>(size), static_cast<int>(size));
      WriteWhole(fs, "f", bytes);
      const FileHandle h = fs.OpenFile("f", 0);
      for (const std::int64_t start :
           {std::int64_t{0}, size - 1, size / 2, (size - 1) / kPage * kPage}) {
        for (const std::int64_t extra :
             {std::int64_t{0}, std::int64_t{1}, std::int64_t{100}, 3 * kPage}) {
          const std::int64_t wanted = size - start + extra;
          std::vector<std::uint8_t> back(static_cast<std::size_t>(wanted));
          EXPECT_EQ(fs.ReadAt(h, back.data(), back.size(), start), size - start)
              << "size " << size << " from " << start << " asking " << wanted;
          back.resize(static_cast<std::size_t>(size - start));
          EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + start))
              << "size " << size << " from " << start;
        }
      }
      fs.CloseFile(h);
    }
  }
  fs.Close();
}

// A page of a chain that the container no longer holds (cut short behind the open's back,
// or a device that fails) is an error naming the container, not a page of zeros.
TEST_F(CompoundFileTest, APageTheContainerDoesNotHoldIsAnErrorNamingIt) {
  {
    CompoundFileIntf fs(path_, false, false);
    fs.Open();
    WriteWhole(fs, "a", Pattern(3 * kPage, 1));
    fs.Close();
  }
  CompoundFileIntf fs(path_, true, false);
  fs.Open();
  // The table file and the root take pages 0 and 1, "a" pages 2 to 4.
  std::filesystem::resize_file(path_, 3 * kPage + 100);
  const FileHandle h = fs.OpenFile("a", 0);
  std::vector<std::uint8_t> back(3 * kPage);
  EXPECT_EQ(ErrorText([&] { fs.ReadAt(h, back.data(), back.size(), 0); }),
            "Cannot read page 3 of " + path_ + ": End of file reached");
  fs.CloseFile(h);
  fs.Close();
}

TEST_F(CompoundFileTest, RefusalsSetTheLastError) {
  CompoundFileIntf fs(path_, false, false);
  fs.Open();
  ASSERT_TRUE(fs.CreateDirectory("d"));
  const FileHandle open = fs.CreateFile("d\\open.dat");
  ASSERT_GE(open, CompoundFileIntf::kFirstHandle);
  struct Case {
    const char* what;
    std::function<bool()> action;
    int error;
  };
  const std::vector<Case> cases = {
      {"delete an open file", [&] { return fs.DeleteFile("d\\open.dat"); }, 32},
      {"create an open file", [&] { return fs.CreateFile("d\\open.dat") > 0; }, 32},
      {"rename an open file", [&] { return fs.RenameFile("d\\open.dat", "d\\x"); }, 32},
      {"remove a non-empty directory", [&] { return fs.RemoveDirectory("d"); }, 2},
      {"remove the root", [&] { return fs.RemoveDirectory("\\"); }, 2},
      {"create an existing directory", [&] { return fs.CreateDirectory("D"); }, 183},
      {"create in a missing directory", [&] { return fs.CreateFile("nope\\x") > 0; }, 3},
      {"open a missing file", [&] { return fs.OpenFile("missing", 0) > 0; }, 2},
      {"open a directory", [&] { return fs.OpenFile("d", 0) > 0; }, 2},
      {"rename across directories", [&] { return fs.RenameFile("d\\open.dat", "open.dat"); }, 1},
      {"delete a missing file", [&] { return fs.DeleteFile("missing"); }, 2},
      {"size of a bad handle", [&] { return fs.GetFileSize(99) >= 0; }, 6},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.action()) << c.what;
    EXPECT_EQ(fs.GetLastError(), c.error) << c.what;
    EXPECT_EQ(fs.GetLastError(), 0) << c.what;
  }
  fs.CloseFile(open);
  EXPECT_TRUE(fs.RenameFile("d\\open.dat", "d\\renamed.dat"));
  EXPECT_TRUE(fs.DeleteFile("d\\RENAMED.dat"));
  EXPECT_TRUE(fs.RemoveDirectory("d"));
  fs.Close();
}

TEST_F(CompoundFileTest, ReadersMayUpgradeOnlyWhenAlone) {
  CompoundFileIntf first(path_, false, false);
  CompoundFileIntf second(path_, false, false);
  first.Open();
  second.Open();
  const FileHandle h1 = first.CreateFile("f");
  const FileHandle h2 = second.OpenFile("f", 0);
  ASSERT_EQ(first.LockRegion(h1, false, {}), 1);
  EXPECT_EQ(second.LockRegion(h2, true, {}), 0);
  EXPECT_EQ(second.GetLastError(), 32);
  EXPECT_EQ(first.LockRegion(h1, true, {}), 1);
  EXPECT_EQ(first.UnlockRegion(h1, true, {}), 1);
  EXPECT_EQ(first.UnlockRegion(h1, false, {}), 1);
  EXPECT_EQ(ErrorText([&] { first.UnlockRegion(h1, false, {}); }),
            "EndRead without BeginRead called.");
  EXPECT_EQ(ErrorText([&] { first.UnlockRegion(h1, true, {}); }),
            "EndWrite without BeginWrite called.");
  first.Close();
  second.Close();
}

TEST_F(CompoundFileTest, ADataFileRoundTripsInsideTheCompoundFile) {
  CompoundFileIntf fs(path_, false, false);
  fs.Open();
  std::vector<std::uint8_t> record;
  {
    db::storage::PageManager manager;
    db::storage::DataFile1 file(fs, "\\kunden.dat", 1, 4, manager);
    ASSERT_GT(file.AddColumn("Name", 1, "", "", 0, 10), 0);
    ASSERT_EQ(file.Create(db::storage::EncryptionKind::kNone, u""), 0);
    record.assign(static_cast<std::size_t>(file.record_size()), 0);
    const auto* column = file.GetColumn(file.FindColumn("Name"));
    for (const char16_t* name : {u"Kerner", u"Bauer", u"Vogt"}) {
      db::WriteSlot(
          column->slot_format(file.level()),
          std::span<std::uint8_t>(record).subspan(static_cast<std::size_t>(column->offset),
                                                  static_cast<std::size_t>(column->slot_width)),
          db::Value::String(name));
      ASSERT_GT(file.AppendRecord(record), 0);
    }
    file.Flush();
  }
  fs.Close();
  CompoundFileIntf again(path_, true, false);
  again.Open();
  db::storage::PageManager manager;
  db::storage::DataFile1 file(again, "\\kunden.dat", 1, 4, manager);
  file.Open(true, false, u"");
  EXPECT_EQ(file.GetRecordCount(), 3);
  std::vector<std::uint8_t> back(record.size());
  EXPECT_EQ(file.ReadRecord(3, back), 0);
  EXPECT_EQ(back, record);
  file.Close();
  again.Close();
}

TEST(CompoundFileOpenTest, ForeignTruncatedAndNewerFilesAreRefused) {
  test_support::ScratchDirectory dir;
  const std::string path = dir.Join("x.cpf");
  CompoundFileIntf::CreateCompoundFile(path);
  const auto valid = dir.ReadBytes("x.cpf");
  auto newer = valid;
  newer[4] = 2;
  auto short_table = valid;
  short_table.resize(kPage + 100);
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "File " + path + " is not a valid compound file."},
      {{0x81, 0x75, 0xE4}, "File " + path + " is not a valid compound file."},
      {newer, "Do not support compound file version 2 (" + path + ")."},
      {short_table, "Compound file " + path + " is damaged."},
  };
  for (const Case& c : cases) {
    dir.WriteFile("x.cpf", c.bytes);
    CompoundFileIntf fs(path, true, false);
    EXPECT_EQ(ErrorText([&] { fs.Open(); }), c.message);
    EXPECT_FALSE(fs.is_open());
  }
  CompoundFileIntf missing(dir.Join("missing.cpf"), false, false);
  EXPECT_EQ(ErrorText([&] { missing.Open(); }),
            "Cannot open file " + dir.Join("missing.cpf") + ".");
  EXPECT_EQ(ErrorText([&] { CompoundFileIntf::CreateCompoundFile(path); }),
            "Cannot create file " + path + ".");
}

// Child processes that report one byte each through a pipe and wait for a byte from the
// parent before they end. Children still running at the end are killed and reaped.
class Children {
 public:
  ~Children() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Runs body in a child. body calls its argument with the byte to report, which then waits
  // for the parent's go (so whatever body holds stays held); the child exits with 0.
  void Start(const std::function<void(const std::function<void(char)>&)>& body) {
    int report[2];
    int go[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(report[0]);
      ::close(go[1]);
      bool reported = false;
      const auto report_and_wait = [&](char result) {
        reported = true;
        if (::write(report[1], &result, 1) != 1) ::_exit(3);
        char ignored;
        if (::read(go[0], &ignored, 1) != 1) ::_exit(4);
      };
      try {
        body(report_and_wait);
      } catch (...) {
        if (!reported) report_and_wait('E');
      }
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(go[0]);
    pids_.push_back(pid);
    reports_.push_back(report[0]);
    gos_.push_back(go[1]);
  }

  char Report(std::size_t child) {
    char result = '?';
    return ::read(reports_[child], &result, 1) == 1 ? result : '?';
  }

  // Lets every child end and checks that all exited normally.
  void FinishAll() {
    for (int fd : gos_) EXPECT_EQ(::write(fd, "g", 1), 1);
    for (pid_t pid : pids_) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    pids_.clear();
  }

 private:
  std::vector<pid_t> pids_;
  std::vector<int> reports_;
  std::vector<int> gos_;
};

TEST_F(CompoundFileTest, TenProcessesReadAtOnceAndTheEleventhIsRefused) {
  {
    CompoundFileIntf fs(path_, false, false);
    fs.Open();
    WriteWhole(fs, "f", Pattern(100, 6));
    fs.Close();
  }
  Children children;
  for (int i = 0; i < 11; ++i) {
    children.Start([&](const auto& report) {
      CompoundFileIntf fs(path_, false, false);
      try {
        fs.Open();
      } catch (const db::EngineError& error) {
        return report(error.Message() == "Cannot lock file " + path_ + "." ? '0' : 'E');
      }
      const FileHandle h = fs.OpenFile("f", 0);
      if (h < 0) return report('0');
      report(fs.LockRegion(h, false, {}) == 1 ? '1' : '0');
    });
  }
  int readers = 0;
  int refused = 0;
  for (std::size_t i = 0; i < 11; ++i) {
    const char report = children.Report(i);
    readers += report == '1';
    refused += report == '0';
  }
  EXPECT_EQ(readers, 10);
  EXPECT_EQ(refused, 1);
  children.FinishAll();
}

TEST_F(CompoundFileTest, AWriterInOneProcessIsSeenByAReaderInAnother) {
  {
    CompoundFileIntf fs(path_, false, false);
    fs.Open();
    WriteWhole(fs, "f", Pattern(3 * kPage, 7));
    fs.Close();
  }
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  Children children;
  children.Start([&](const auto& report) {
    report([&]() -> char {
      CompoundFileIntf fs(path_, true, false);
      fs.Open();
      const FileHandle h = fs.OpenFile("f", 0);
      std::vector<std::uint8_t> bytes(3 * kPage);
      if (fs.ReadAt(h, bytes.data(), bytes.size(), 0) != 3 * kPage ||
          bytes != Pattern(3 * kPage, 7)) {
        return 'a';
      }
      if (::write(to_parent[1], "r", 1) != 1) return 'w';
      char go;
      // The parent writes meanwhile; this process still has the old pages cached.
      if (::read(to_child[0], &go, 1) != 1) return 'p';
      if (fs.GetFileSize(h) != 4 * kPage) return 's';
      bytes.resize(4 * kPage);
      if (fs.ReadAt(h, bytes.data(), bytes.size(), 0) != 4 * kPage) return 'r';
      return bytes == Pattern(4 * kPage, 8) ? '1' : 'c';
    }());
  });
  char ready = 0;
  ASSERT_EQ(::read(to_parent[0], &ready, 1), 1);
  {
    CompoundFileIntf fs(path_, false, false);
    fs.Open();
    const FileHandle h = fs.OpenFile("f", 0);
    const auto bytes = Pattern(4 * kPage, 8);
    ASSERT_EQ(fs.WriteAt(h, bytes.data(), bytes.size(), 0), 4 * kPage);
    fs.CloseFile(h);
    fs.Close();
  }
  ASSERT_EQ(::write(to_child[1], "w", 1), 1);
  EXPECT_EQ(children.Report(0), '1');
  children.FinishAll();
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

TEST_F(CompoundFileTest, AnExclusiveOpenKeepsOtherProcessesOut) {
  Children children;
  children.Start([&](const auto& report) {
    CompoundFileIntf fs(path_, false, true);
    fs.Open();
    report(fs.is_open() ? '1' : '0');
  });
  ASSERT_EQ(children.Report(0), '1');
  CompoundFileIntf shared(path_, false, false);
  EXPECT_EQ(ErrorText([&] { shared.Open(); }), "Cannot open file " + path_ + ".");
  children.FinishAll();
  shared.Open();
  EXPECT_TRUE(shared.is_open());
  shared.Close();
}

}  // namespace
