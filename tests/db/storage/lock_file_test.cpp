#include "db/storage/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/engine_error.h"
#include "tests/support/scratch_directory.h"

namespace db::storage {
namespace {

using test_support::ScratchDirectory;

constexpr std::chrono::seconds kGenerous{30};

// A forked process running body, with a byte channel in each direction. The child never
// touches gtest: it reports through the channel and its exit code (0 success, 100 an
// exception). The parent kills and reaps a child that is still running when the object goes.
class ChildProcess {
 public:
  using Body = std::function<int(ChildProcess&)>;

  explicit ChildProcess(const Body& body) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      in_ = to_child[0];
      out_ = from_child[1];
      int code = 100;
      try {
        code = body(*this);
      } catch (...) {
      }
      ::_exit(code);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = from_child[0];
    out_ = to_child[1];
  }
  ~ChildProcess() {
    Kill();
    ::close(in_);
    ::close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Send(char c) { (void)!::write(out_, &c, 1); }
  // The next byte from the other side, nullopt on timeout or when the other side is gone.
  std::optional<char> Receive(std::chrono::milliseconds timeout = kGenerous) {
    pollfd poll_fd{in_, POLLIN, 0};
    if (::poll(&poll_fd, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char c = 0;
    if (::read(in_, &c, 1) != 1) return std::nullopt;
    return c;
  }
  // Waits for the child's end: its exit code, 128 + signal, or -1 after the timeout (the
  // child is then killed).
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Kill();
    return -1;
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int in_ = -1;
  int out_ = -1;
};

// Polls the lock file's information until check holds or the generous timeout ends.
bool WaitForInfo(LockFile& file, const std::function<bool(const LockFileInfo&)>& check) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check(file.GetInfo())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}
std::uint16_t U16At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

class LockFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<LockFile> Session(std::int32_t id, std::string name = "",
                                    LockFile::StaleSlotCallback on_stale = {}) {
    auto file = std::make_unique<LockFile>(file_system_, id, std::move(name), std::move(on_stale));
    file->Attach("kunden", LockFileNaming::kStandard);
    return file;
  }

  ScratchDirectory dir_;
  OSFileSystem file_system_{dir_.path()};
};

// Header and slot bytes, read back against the written layout.
TEST_F(LockFileTest, HeaderAndSlotBytesFollowTheLayout) {
  auto session = Session(0x01020304, "Alpha");
  // Taken before the write lock, the record lock is in the file at once.
  ASSERT_TRUE(session->LockRecord(7));
  ASSERT_TRUE(session->LockTable(TableLock::kNone, TableLock::kWrite, true));
  session->SetTableOption(0xABCD);

  std::vector<std::uint8_t> bytes = dir_.ReadBytes("kunden.net");
  ASSERT_EQ(bytes.size(), 26u + 56u);
  EXPECT_EQ(U32At(bytes, 0), 0x834BCF55u);
  EXPECT_EQ(U16At(bytes, 4), 5);
  EXPECT_EQ(U32At(bytes, 6), 0u);  // change counter, low half
  EXPECT_EQ(U32At(bytes, 10), 0u);
  EXPECT_EQ(U16At(bytes, 14), 0xABCD);
  EXPECT_EQ(U16At(bytes, 16), 0xFFFF);  // write lock: -1
  EXPECT_EQ(U16At(bytes, 18), 0);
  EXPECT_EQ(U16At(bytes, 20), 0);
  EXPECT_EQ(U16At(bytes, 22), 1);
  EXPECT_EQ(U16At(bytes, 24), 1);
  const std::size_t slot = 26;
  EXPECT_EQ(U32At(bytes, slot + 0), 0x01020304u);
  EXPECT_EQ(U32At(bytes, slot + 4), 0u);
  EXPECT_EQ(bytes[slot + 8], 5);
  EXPECT_EQ(std::string(bytes.begin() + slot + 9, bytes.begin() + slot + 14), "Alpha");
  for (std::size_t i = slot + 14; i < slot + 49; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[slot + 49], 2);  // write held
  EXPECT_EQ(bytes[slot + 50], 0);
  EXPECT_EQ(U32At(bytes, slot + 51), 7u);
  EXPECT_EQ(bytes[slot + 55], 255);

  // Under the write lock a record lock stays in memory, also through operations that read
  // the slot back, until the write lock goes.
  session->UnlockRecord();
  ASSERT_TRUE(session->LockRecord(9));
  session->SetTableOption(0xABCE);
  EXPECT_EQ(session->GetInfo().slots.at(0).record, 9);
  EXPECT_EQ(U32At(dir_.ReadBytes("kunden.net"), slot + 51), 7u);

  // Releasing the write lock into a read lock raises the counter.
  session->ReleaseTable(TableLock::kWrite, TableLock::kRead);
  bytes = dir_.ReadBytes("kunden.net");
  EXPECT_EQ(U32At(bytes, 6), 1u);
  EXPECT_EQ(U16At(bytes, 16), 1);
  EXPECT_EQ(bytes[slot + 49], 1);
  EXPECT_EQ(U32At(bytes, slot + 51), 9u);
}

TEST(LockFileNamingTest, SideFileNames) {
  struct Case {
    std::string table;
    std::string compound;  // empty: a directory database
    std::string base;
  };
  const Case cases[] = {
      {"kunden.dat", "", "kunden"},
      {"data/kunden.dat", "", "data/kunden"},
      {"C:\\db\\kunden", "", "C:\\db\\kunden"},
      {"my.dir/kunden", "", "my.dir/kunden"},
      {"\\kunden.dat", "shop.vdf", "shop!kunden"},
      {"kunden.dat", "/srv/db/shop.vdf", "/srv/db/shop!kunden"},
  };
  for (const Case& c : cases) {
    const std::string base =
        c.compound.empty() ? TableSideFileBase(c.table) : CompoundSideFileBase(c.compound, c.table);
    EXPECT_EQ(base, c.base) << c.table;
  }
  EXPECT_EQ(LockFileExtension(LockFileNaming::kStandard), ".net");
  EXPECT_EQ(MoveLogExtension(LockFileNaming::kStandard), ".mov");
  EXPECT_EQ(RedoLogExtension(LockFileNaming::kStandard), ".tra");
  EXPECT_EQ(LockFileExtension(LockFileNaming::kAlternative), ".rnt");
  EXPECT_EQ(MoveLogExtension(LockFileNaming::kAlternative), ".rmv");
  EXPECT_EQ(RedoLogExtension(LockFileNaming::kAlternative), ".rtr");
}

TEST_F(LockFileTest, AlternativeAndCompoundNamingCreateTheirFiles) {
  LockFile alternative(file_system_, 1, "A");
  alternative.Attach("kunden", LockFileNaming::kAlternative);
  EXPECT_TRUE(dir_.Exists("kunden.rnt"));
  EXPECT_TRUE(dir_.Exists("kunden.rmv"));
  LockFile compound(file_system_, 2, "B");
  compound.Attach(CompoundSideFileBase("shop.vdf", "\\kunden.dat"), LockFileNaming::kStandard);
  EXPECT_TRUE(dir_.Exists("shop!kunden.net"));
  EXPECT_TRUE(dir_.Exists("shop!kunden.mov"));
  alternative.Detach();
  compound.Detach();
  EXPECT_FALSE(dir_.Exists("kunden.rnt"));
  EXPECT_FALSE(dir_.Exists("shop!kunden.net"));
}

TEST_F(LockFileTest, ConnectionIdAndName) {
  try {
    LockFile file(file_system_, 0, "x");
    FAIL() << "no error";
  } catch (const EngineError& error) {
    EXPECT_EQ(error.number(), kErrInvalidConnectionId);
  }
  LockFile unnamed(file_system_, 1, "");
  ASSERT_TRUE(unnamed.connection_name().starts_with("Conn"));
  const int number = std::stoi(unnamed.connection_name().substr(4));
  EXPECT_GE(number, 1);
  EXPECT_LE(number, 999);
  LockFile long_name(file_system_, 2, std::string(60, 'n'));
  EXPECT_EQ(long_name.connection_name().size(), 40u);
}

// Two sessions of one process exclude each other as two processes do.
TEST_F(LockFileTest, SessionsOfOneProcessShareTableLocks) {
  auto a = Session(1, "A");
  auto b = Session(2, "B");
  ASSERT_TRUE(a->LockTable(TableLock::kNone, TableLock::kRead, true));
  ASSERT_TRUE(b->LockTable(TableLock::kNone, TableLock::kRead, true));
  EXPECT_EQ(a->GetInfo().lock_state, 2);
  EXPECT_FALSE(a->LockTable(TableLock::kRead, TableLock::kWrite, true));
  b->ReleaseTable(TableLock::kRead, TableLock::kNone);
  ASSERT_TRUE(a->LockTable(TableLock::kRead, TableLock::kWrite, true));
  EXPECT_EQ(a->GetInfo().lock_state, -1);
  EXPECT_FALSE(b->LockTable(TableLock::kNone, TableLock::kRead, true));
  EXPECT_FALSE(b->LockTable(TableLock::kNone, TableLock::kWrite, true));

  EXPECT_FALSE(b->HasChanged());
  a->ReleaseTable(TableLock::kWrite, TableLock::kNone);
  EXPECT_TRUE(b->HasChanged());
  EXPECT_FALSE(b->HasChanged());
  EXPECT_FALSE(a->HasChanged());  // its own release
  EXPECT_FALSE(b->ReleaseIfWaited(TableLock::kNone, TableLock::kNone));
}

TEST_F(LockFileTest, RecordLocksMoveLogAndOnlySession) {
  auto a = Session(1, "A");
  EXPECT_TRUE(a->IsOnlySession());
  a->UnlockHeader();
  auto b = Session(2, "B");
  EXPECT_FALSE(a->IsOnlySession());

  ASSERT_TRUE(a->LockRecord(9));
  EXPECT_FALSE(b->LockRecord(9));
  EXPECT_TRUE(b->LockRecord(10));
  // A delete moved record 9 into position 3.
  b->RenumberRecordLocks(9, 3);
  b->NoteMove(9, 3);
  EXPECT_FALSE(b->LockRecord(3));
  EXPECT_EQ(a->GetInfo().slots[0].record, 3);
  EXPECT_EQ(a->ReadMove(), (RecordMove{3, 9}));
  EXPECT_EQ(a->ReadMove(), std::nullopt);
  EXPECT_EQ(b->ReadMove(), std::nullopt);  // its own
  a->UnlockRecord();
  EXPECT_TRUE(b->LockRecord(3));

  const LockFileInfo info = a->GetInfo();
  ASSERT_EQ(info.slots.size(), 2u);
  EXPECT_EQ(info.attached, 2);
  EXPECT_EQ(info.slots[1].name, "B");
  EXPECT_EQ(info.slots[1].connection_id, 2);
  EXPECT_TRUE(info.slots[1].in_use);
  EXPECT_EQ(info.slots[1].record, 3);
}

// The record check reads the slots as many as it saw last time at once: sessions that
// attached since (more slots) and their record locks must still be seen.
TEST_F(LockFileTest, RecordCheckSeesSlotsAddedSinceTheLastLook) {
  auto a = Session(1, "A");
  auto b = Session(2, "B");
  auto c = Session(3, "C");
  ASSERT_TRUE(c->LockRecord(7));
  EXPECT_FALSE(a->LockRecord(7));
  EXPECT_TRUE(a->LockRecord(8));
  EXPECT_FALSE(b->LockRecord(8));
  c->UnlockRecord();
  EXPECT_TRUE(b->LockRecord(7));
}

TEST_F(LockFileTest, LastDetachDeletesBothFilesAndAttachRecreatesThem) {
  auto a = Session(1, "A");
  auto b = Session(2, "B");
  a->Detach();
  EXPECT_TRUE(dir_.Exists("kunden.net"));
  EXPECT_TRUE(dir_.Exists("kunden.mov"));
  EXPECT_EQ(b->GetInfo().attached, 1);
  b->Detach();
  EXPECT_FALSE(dir_.Exists("kunden.net"));
  EXPECT_FALSE(dir_.Exists("kunden.mov"));
  a->Attach("kunden", LockFileNaming::kStandard);
  EXPECT_TRUE(dir_.Exists("kunden.net"));
  EXPECT_EQ(a->GetInfo().attached, 1);
}

// A file put at the path by someone else while the session was attached is not deleted.
TEST_F(LockFileTest, DetachLeavesAFileThatIsNotItsOwn) {
  auto a = Session(1, "A");
  ASSERT_EQ(std::rename(dir_.Join("kunden.net").c_str(), dir_.Join("moved.net").c_str()), 0);
  dir_.WriteFile("kunden.net", "foreign");
  a->Detach();
  EXPECT_EQ(dir_.ReadFile("kunden.net"), "foreign");
}

TEST_F(LockFileTest, ForeignAndDamagedFilesRaiseInvalidLockFile) {
  std::vector<std::uint8_t> wrong_version(26, 0);
  wrong_version[0] = 0x55;
  wrong_version[1] = 0xCF;
  wrong_version[2] = 0x4B;
  wrong_version[3] = 0x83;
  wrong_version[4] = 4;
  std::vector<std::uint8_t> random(300);
  std::uint32_t seed = 12345;
  for (auto& byte : random) {
    seed = seed * 1103515245 + 12345;
    byte = static_cast<std::uint8_t>(seed >> 16);
  }
  const std::vector<std::uint8_t> cases[] = {
      {1, 2, 3},
      wrong_version,
      random,
  };
  for (const auto& contents : cases) {
    dir_.WriteFile("kunden.net", contents);
    LockFile file(file_system_, 1, "A");
    try {
      file.Attach("kunden", LockFileNaming::kStandard);
      FAIL() << "attached to a bad file of " << contents.size() << " bytes";
    } catch (const EngineError& error) {
      EXPECT_EQ(error.number(), kErrInvalidLockFile);
      EXPECT_EQ(error.description(), "kunden.net");
    }
    EXPECT_FALSE(file.attached());
  }
}

// A file whose header bytes are all zeros is what a power cut leaves of a lock file whose
// writes never reached the device (lock files are never synced): it is taken as new.
TEST_F(LockFileTest, AHeaderOfZerosIsTakenAsNew) {
  for (const std::size_t size : {std::size_t{10}, std::size_t{26}, std::size_t{26 + 56 + 20}}) {
    dir_.WriteFile("kunden.net", std::vector<std::uint8_t>(size, 0));
    LockFile file(file_system_, 1, "A");
    file.Attach("kunden", LockFileNaming::kStandard);
    EXPECT_TRUE(file.attached()) << size;
    EXPECT_EQ(file.GetInfo().attached, 1) << size;
    file.Detach();
  }
}

// A slot count beyond the file's end shrinks to the whole slots the file holds.
TEST_F(LockFileTest, SlotCountBeyondTheFileIsCut) {
  std::vector<std::uint8_t> bytes(26 + 56 + 20, 0);
  bytes[0] = 0x55;
  bytes[1] = 0xCF;
  bytes[2] = 0x4B;
  bytes[3] = 0x83;
  bytes[4] = 5;
  bytes[22] = 40;                // slot count
  bytes[26] = 9;                 // a slot in use whose owner is gone
  bytes[26 + 49] = 2;            // holding the write lock
  bytes[16] = bytes[17] = 0xFF;  // lock state -1
  dir_.WriteFile("kunden.net", bytes);
  std::vector<std::int32_t> cleared;
  auto session =
      Session(1, "A", [&](const LockFileSlotInfo& slot) { cleared.push_back(slot.connection_id); });
  EXPECT_EQ(cleared, std::vector<std::int32_t>{9});
  const LockFileInfo info = session->GetInfo();
  EXPECT_EQ(info.slot_count, 1);
  EXPECT_EQ(info.attached, 1);
  EXPECT_EQ(info.lock_state, 0);
  EXPECT_EQ(session->slot_index(), 0);
  EXPECT_EQ(dir_.ReadBytes("kunden.net").size(), 26u + 56u);
}

// --- Several processes ---

class LockFileProcessTest : public LockFileTest {
 protected:
  // A child that attaches, takes lock, reports 'l', then waits for 'x' to release and
  // detach, and reports 'd'.
  ChildProcess::Body HoldLock(std::int32_t id, TableLock lock) {
    const std::string root = dir_.path();
    return [root, id, lock](ChildProcess& channel) {
      OSFileSystem file_system(root);
      LockFile file(file_system, id, "child");
      file.Attach("kunden", LockFileNaming::kStandard);
      if (!file.LockTable(TableLock::kNone, lock, true)) return 1;
      channel.Send('l');
      if (channel.Receive() != 'x') return 2;
      file.ReleaseTable(lock, TableLock::kNone);
      file.Detach();
      channel.Send('d');
      return 0;
    };
  }
};

TEST_F(LockFileProcessTest, ReadersCoexistAndAWriterWaitsUntilTheyLeave) {
  ChildProcess reader1(HoldLock(11, TableLock::kRead));
  ChildProcess reader2(HoldLock(12, TableLock::kRead));
  const std::string root = dir_.path();
  ChildProcess writer([root](ChildProcess& channel) {
    OSFileSystem file_system(root);
    LockFile file(file_system, 13, "writer");
    if (channel.Receive() != 'g') return 1;
    file.Attach("kunden", LockFileNaming::kStandard);
    if (!file.LockTable(TableLock::kNone, TableLock::kWrite, false)) return 2;
    channel.Send('w');
    file.ReleaseTable(TableLock::kWrite, TableLock::kNone);
    file.Detach();
    return 0;
  });
  ASSERT_EQ(reader1.Receive(), 'l');
  ASSERT_EQ(reader2.Receive(), 'l');
  auto observer = Session(1, "observer");
  EXPECT_EQ(observer->GetInfo().lock_state, 2);

  writer.Send('g');
  ASSERT_TRUE(WaitForInfo(*observer, [](const LockFileInfo& info) { return info.waiting == 1; }));
  EXPECT_EQ(observer->GetInfo().lock_state, 2);  // still the two readers

  reader1.Send('x');
  EXPECT_EQ(reader1.Receive(), 'd');
  EXPECT_EQ(observer->GetInfo().lock_state, 1);
  reader2.Send('x');
  EXPECT_EQ(reader2.Receive(), 'd');
  EXPECT_EQ(writer.Receive(), 'w');
  EXPECT_EQ(reader1.Wait(), 0);
  EXPECT_EQ(reader2.Wait(), 0);
  EXPECT_EQ(writer.Wait(), 0);
  const LockFileInfo info = observer->GetInfo();
  EXPECT_EQ(info.lock_state, 0);
  EXPECT_EQ(info.waiting, 0);
  EXPECT_EQ(info.attached, 1);
  EXPECT_TRUE(observer->HasChanged());
}

TEST_F(LockFileProcessTest, UpgradeWorksOnlyForTheSingleReader) {
  ChildProcess other_reader(HoldLock(21, TableLock::kRead));
  ASSERT_EQ(other_reader.Receive(), 'l');
  auto session = Session(1, "A");
  ASSERT_TRUE(session->LockTable(TableLock::kNone, TableLock::kRead, true));
  EXPECT_FALSE(session->LockTable(TableLock::kRead, TableLock::kWrite, true));
  other_reader.Send('x');
  ASSERT_EQ(other_reader.Receive(), 'd');
  EXPECT_TRUE(session->LockTable(TableLock::kRead, TableLock::kWrite, true));
  EXPECT_EQ(session->GetInfo().lock_state, -1);
  EXPECT_EQ(other_reader.Wait(), 0);
}

TEST_F(LockFileProcessTest, KilledProcessSlotIsCleanedByTheNextSession) {
  const std::string root = dir_.path();
  ChildProcess victim([root](ChildProcess& channel) {
    OSFileSystem file_system(root);
    LockFile file(file_system, 31, "victim");
    file.Attach("kunden", LockFileNaming::kStandard);
    // The record lock first: under the write lock it would stay in memory.
    if (!file.LockRecord(5) || !file.LockTable(TableLock::kNone, TableLock::kWrite, true)) {
      return 1;
    }
    channel.Send('l');
    channel.Receive(std::chrono::hours(1));
    return 0;
  });
  ASSERT_EQ(victim.Receive(), 'l');
  victim.Kill();

  std::vector<LockFileSlotInfo> cleared;
  auto session = Session(1, "A", [&](const LockFileSlotInfo& slot) { cleared.push_back(slot); });
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].connection_id, 31);
  EXPECT_EQ(cleared[0].name, "victim");
  EXPECT_EQ(cleared[0].lock, -1);
  EXPECT_EQ(cleared[0].record, 5);
  const LockFileInfo info = session->GetInfo();
  EXPECT_EQ(info.attached, 1);
  EXPECT_EQ(info.lock_state, 0);
  EXPECT_TRUE(session->LockRecord(5));
  EXPECT_TRUE(session->LockTable(TableLock::kNone, TableLock::kWrite, true));
}

TEST_F(LockFileProcessTest, RecordLocksConflictAcrossProcesses) {
  const std::string root = dir_.path();
  ChildProcess child([root](ChildProcess& channel) {
    OSFileSystem file_system(root);
    LockFile file(file_system, 51, "child");
    file.Attach("kunden", LockFileNaming::kStandard);
    if (!file.LockRecord(9)) return 1;
    channel.Send('l');
    if (channel.Receive() != 'x') return 2;
    file.UnlockRecord();
    channel.Send('u');
    if (channel.Receive() != 'y') return 3;
    return file.LockRecord(4) ? 4 : 0;  // the parent holds 4 by now
  });
  ASSERT_EQ(child.Receive(), 'l');
  auto session = Session(1, "A");
  EXPECT_FALSE(session->LockRecord(9));
  EXPECT_TRUE(session->LockRecord(4));
  child.Send('x');
  ASSERT_EQ(child.Receive(), 'u');
  EXPECT_TRUE(session->LockRecord(9));
  EXPECT_TRUE(session->LockRecord(4));
  child.Send('y');
  EXPECT_EQ(child.Wait(), 0);
}

// Under the write lock this session's record locks stay in memory, yet the check still sees
// every lock of another process: one taken before the write lock, and one taken without a
// table lock while it is held. The record held in memory reaches the file, and refuses the
// other process, once the write lock goes.
TEST_F(LockFileProcessTest, RecordLocksUnderTheWriteLockSeeOtherProcesses) {
  const std::string root = dir_.path();
  ChildProcess child([root](ChildProcess& channel) {
    OSFileSystem file_system(root);
    LockFile file(file_system, 52, "child");
    file.Attach("kunden", LockFileNaming::kStandard);
    if (!file.LockRecord(9)) return 1;
    channel.Send('l');
    if (channel.Receive() != 'x') return 2;
    file.UnlockRecord();
    if (!file.LockRecord(3)) return 3;
    channel.Send('m');
    if (channel.Receive() != 'y') return 4;
    file.UnlockRecord();
    return file.LockRecord(4) ? 5 : 0;  // the parent holds 4 in the file by now
  });
  ASSERT_EQ(child.Receive(), 'l');
  auto session = Session(1, "A");
  ASSERT_TRUE(session->LockTable(TableLock::kNone, TableLock::kWrite, true));
  EXPECT_FALSE(session->LockRecord(9));
  EXPECT_TRUE(session->LockRecord(4));
  session->UnlockRecord();
  child.Send('x');
  ASSERT_EQ(child.Receive(), 'm');
  EXPECT_FALSE(session->LockRecord(3));
  EXPECT_TRUE(session->LockRecord(9));
  EXPECT_TRUE(session->LockRecord(4));
  session->ReleaseTable(TableLock::kWrite, TableLock::kNone);
  child.Send('y');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(LockFileProcessTest, LastDetachAcrossProcessesDeletesTheFiles) {
  ChildProcess child(HoldLock(61, TableLock::kRead));
  ASSERT_EQ(child.Receive(), 'l');
  auto session = Session(1, "A");
  session->Detach();
  EXPECT_TRUE(dir_.Exists("kunden.net"));
  child.Send('x');
  ASSERT_EQ(child.Receive(), 'd');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(dir_.Exists("kunden.net"));
  EXPECT_FALSE(dir_.Exists("kunden.mov"));
}

// Sessions attaching while others detach (and delete the files) never fail and never
// lose each other.
TEST_F(LockFileProcessTest, AttachAndDetachRacesStayConsistent) {
  const std::string root = dir_.path();
  auto churn = [root](std::int32_t id) {
    return [root, id](ChildProcess& channel) {
      OSFileSystem file_system(root);
      if (channel.Receive() != 'g') return 1;
      for (int round = 0; round < 200; ++round) {
        LockFile file(file_system, id, "churn");
        file.Attach("kunden", LockFileNaming::kStandard);
        if (!file.LockTable(TableLock::kNone, TableLock::kRead, false)) return 2;
        if (file.GetInfo().lock_state < 1) return 3;
        file.ReleaseTable(TableLock::kRead, TableLock::kNone);
        file.Detach();
      }
      return 0;
    };
  };
  ChildProcess first(churn(71));
  ChildProcess second(churn(72));
  ChildProcess third(churn(73));
  first.Send('g');
  second.Send('g');
  third.Send('g');
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(third.Wait(), 0);
  EXPECT_FALSE(dir_.Exists("kunden.net"));
  EXPECT_FALSE(dir_.Exists("kunden.mov"));
}

}  // namespace
}  // namespace db::storage
