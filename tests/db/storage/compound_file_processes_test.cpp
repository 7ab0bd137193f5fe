// Compound file shared by several processes that open it, change it and close it again over
// and over: each waits its turn for the others' locks instead of giving up, and no change is
// lost or made twice.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "db/storage/compound_file.h"
#include "tests/support/scratch_directory.h"

namespace {

using db::storage::CompoundFileIntf;
using db::storage::FileHandle;

constexpr std::int64_t kNumber = sizeof(std::int64_t);
constexpr int kWriters = 3;
constexpr int kRounds = 4;
constexpr int kBurst = 100;
// A writer works between its changes, as a session does between statements; it keeps
// the lock meanwhile unless another process queues for it.
constexpr auto kWork = std::chrono::milliseconds(5);
// A child still running after this long hangs; the alarm ends it and the test fails.
constexpr unsigned kChildSeconds = 120;

// Exit codes of a child: the step that failed.
enum ChildExit : int {
  kDone = 0,
  kOpenFailed = 10,
  kFileFailed = 11,
  kLockFailed = 12,
  kReadFailed = 13,
  kWriteFailed = 14,
  kCounterWentBack = 15,
};

std::int64_t ReadNumber(CompoundFileIntf& fs, FileHandle handle, std::int64_t position) {
  std::int64_t value = -1;
  return fs.ReadAt(handle, &value, sizeof value, position) == kNumber ? value : -1;
}

// Writer: each burst raises the shared counter and appends the next number to the
// writer's own file, both under one write lock.
int Writer(const std::string& path, int writer) {
  const std::string own = "w" + std::to_string(writer);
  for (int round = 0; round < kRounds; ++round) {
    CompoundFileIntf fs(path, false, false);
    try {
      fs.Open();
    } catch (const db::EngineError&) {
      return kOpenFailed;
    }
    const FileHandle mine = round == 0 ? fs.CreateFile(own) : fs.OpenFile(own, 0);
    const FileHandle counter = fs.OpenFile("counter", 0);
    if (mine < 0 || counter < 0) return kFileFailed;
    for (int step = 0; step < kBurst; ++step) {
      if (fs.LockRegion(counter, true, {}) != 1) return kLockFailed;
      const std::int64_t count = ReadNumber(fs, counter, 0);
      if (count < 0) return kReadFailed;
      const std::int64_t next = count + 1;
      const std::int64_t number = std::int64_t{round} * kBurst + step;
      if (fs.WriteAt(counter, &next, sizeof next, 0) != kNumber ||
          fs.WriteAt(mine, &number, sizeof number, number * kNumber) != kNumber) {
        return kWriteFailed;
      }
      fs.UnlockRegion(counter, true, {});
      std::this_thread::sleep_for(kWork);
    }
    fs.Close();
  }
  return kDone;
}

// Reader: a read-only client that opens the file over and over and never sees the counter
// go back.
int Reader(const std::string& path) {
  std::int64_t last = 0;
  for (int round = 0; round < kRounds * kBurst; ++round) {
    CompoundFileIntf fs(path, true, false);
    try {
      fs.Open();
    } catch (const db::EngineError&) {
      return kOpenFailed;
    }
    const FileHandle counter = fs.OpenFile("counter", 0);
    if (counter < 0) return kFileFailed;
    const std::int64_t count = ReadNumber(fs, counter, 0);
    if (count < 0) return kReadFailed;
    if (count < last) return kCounterWentBack;
    last = count;
    fs.Close();
  }
  return kDone;
}

TEST(CompoundFileProcessesTest, WritersAndAReaderTakeTurnsWithoutLosingAChange) {
  test_support::ScratchDirectory dir;
  const std::string path = dir.Join("db.cpf");
  CompoundFileIntf::CreateCompoundFile(path);
  {
    CompoundFileIntf fs(path, false, false);
    fs.Open();
    const FileHandle counter = fs.CreateFile("counter");
    const std::int64_t zero = 0;
    ASSERT_EQ(fs.WriteAt(counter, &zero, sizeof zero, 0), kNumber);
    fs.Close();
  }
  // The parent holds no client while the children run, so no thread of it is forked.
  std::vector<pid_t> children;
  for (int child = 0; child <= kWriters; ++child) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(kChildSeconds);
      _exit(child < kWriters ? Writer(path, child) : Reader(path));
    }
    children.push_back(pid);
  }
  for (std::size_t child = 0; child < children.size(); ++child) {
    int status = 0;
    ASSERT_EQ(waitpid(children[child], &status, 0), children[child]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kDone)
        << "child " << child << " status " << status;
  }

  CompoundFileIntf fs(path, false, false);
  fs.Open();
  const FileHandle counter = fs.OpenFile("counter", 0);
  EXPECT_EQ(ReadNumber(fs, counter, 0), std::int64_t{kWriters} * kRounds * kBurst);
  for (int writer = 0; writer < kWriters; ++writer) {
    const FileHandle own = fs.OpenFile("w" + std::to_string(writer), 0);
    ASSERT_GE(own, CompoundFileIntf::kFirstHandle);
    ASSERT_EQ(fs.GetFileSize(own), std::int64_t{kRounds} * kBurst * kNumber);
    for (std::int64_t number = 0; number < kRounds * kBurst; ++number) {
      ASSERT_EQ(ReadNumber(fs, own, number * kNumber), number) << "writer " << writer;
    }
  }
  fs.Close();
}

}  // namespace
