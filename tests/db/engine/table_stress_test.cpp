// Long sequences of table operations, transactions across a crash, and several processes
// on one table, each on a directory database and on a single-file database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/engine/local_session.h"
#include "db/engine/table.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "db/storage/compound_file.h"
#include "tests/support/engine_test_table.h"
#include "tests/support/error_of.h"
#include "tests/support/scratch_directory.h"

namespace db::engine {
namespace {

using Buffer = std::vector<std::uint8_t>;

using namespace test_support::table_columns;

using test_support::Contents;
using test_support::Describe;
using test_support::Large;
using test_support::Model;
using test_support::Row;

// Runs body in a child process; answers its exit code (128 + signal when killed). Every
// file of the database is opened inside the child.
int InChild(const std::function<int()>& body) {
  // The child runs body and leaves through _exit, so no atexit handlers or static destructors of
  // the copied test state run in it.
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = body();
    } catch (...) {
      // An exception that escapes body gives exit code 2.
      code = 2;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal answers 128 plus the signal number, such as 137 for SIGKILL;
  // otherwise its exit code.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Two processes that take turns, each waiting for the other's signal through a pipe. Each
// pipe's write end stays open only in the process that writes it, so one that dies ends
// the other's wait.
class Turns {
 public:
  Turns() {
    // Both pipes are needed to take turns; if either cannot be made, the process aborts.
    if (pipe(to_first_) != 0 || pipe(to_second_) != 0) std::abort();
  }
  ~Turns() {
    // Close sets each end to -1, so ends already closed in Run are skipped here.
    for (int* fd : {&to_first_[0], &to_first_[1], &to_second_[0], &to_second_[1]}) Close(*fd);
  }
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  // Sends one byte; false when the write did not complete, for example when no reader is left.
  bool SignalFirst() const { return write(to_first_[1], "x", 1) == 1; }
  bool SignalSecond() const { return write(to_second_[1], "x", 1) == 1; }
  bool AwaitInFirst() const { return Await(to_first_[0]); }
  bool AwaitInSecond() const { return Await(to_second_[0]); }

  // Runs first and second in child processes; answers their exit codes (128 + signal when
  // killed, 1 for an exception).
  std::pair<int, int> Run(const std::function<int()>& first, const std::function<int()>& second) {
    const pid_t pid = fork();
    if (pid == 0) {
      // The first child drops its copy of the write end to itself; it keeps the end to the second,
      // which after the next close no other process holds.
      Close(to_first_[1]);
      int code = 1;
      try {
        code = first();
      } catch (...) {
      }
      _exit(code);
    }
    // Closed in the parent before the second child is forked, so only the first child can write to
    // the second.
    Close(to_second_[1]);
    // The second body runs in a nested fork, and the parent blocks here until it exits.
    const int second_code = InChild(second);
    // The parent held this write end while the second child ran; once it is closed no writer is
    // left, and a first child still waiting reads end-of-file.
    Close(to_first_[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit codes are decoded as in InChild.
    return {WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status), second_code};
  }

 private:
  // Answers false on end-of-file or error, which happens once every write end of the pipe is
  // closed.
  static bool Await(int fd) {
    char c;
    return read(fd, &c, 1) == 1;
  }
  static void Close(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  int to_first_[2];
  int to_second_[2];
};

class TableStressTest : public ::testing::TestWithParam<DatabaseKind> {
 protected:
  std::string Location() const {
    // A single-file database is the file db.vdf inside the scratch directory; a directory database
    // is the directory itself.
    return GetParam() == DatabaseKind::kSingleFile ? scratch_.Join("db.vdf") : scratch_.path();
  }

  void SetUp() override {
    if (GetParam() == DatabaseKind::kSingleFile) {
      // Only the single-file kind needs its container made before a session can connect to it.
      storage::CompoundFileIntf::CreateCompoundFile(Location());
    }
  }

  // Connects session and opens table "t", creating it first when create is set.
  static Table& Open(LocalSession& session, const std::string& location, bool create,
                     bool secure = false) {
    ConnectOptions options;
    options.secure_flush = secure;
    // Failures throw EngineError, so a child body ends in its catch and the parent sees a nonzero
    // code.
    if (session.Connect(location, options) != 0) throw EngineError(kErrText, "connect");
    if (create) {
      if (session.CreateTable("t", test_support::TestTableDefinition()) != 0) {
        throw EngineError(kErrText, "create");
      }
    }
    // A relation number above 0 means success; any other answer goes into the message together
    // with the last error.
    const int relation = session.OpenTable("t");
    if (relation <= 0) {
      throw EngineError(kErrText, "open " + std::to_string(relation) + ": " +
                                      session.services().last_error().Message());
    }
    Table& table = *session.TableAt(relation);
    // The ByName index is made only when the table is created; later opens rely on the one already
    // in the files.
    if (create) table.CreateIndex({"ByName", "Name", false});
    return table;
  }

  // Creates table "t" in a child process, so that this process has opened no file of it.
  static int CreateInChild(const std::string& location) {
    // The create happens in another process, so the test process keeps no handle on the table's
    // files when it forks the workers.
    return InChild([&] {
      LocalSession session(1);
      Open(session, location, true);
      session.Disconnect();
      return 0;
    });
  }

  static Buffer NewRecord(Table& table, std::int64_t num, const std::u16string& name) {
    Buffer buffer(static_cast<std::size_t>(table.record_size()));
    // InitRecord comes first, so Id gets its auto-increment value and the defaults are set before
    // Name and Num are written.
    table.InitRecord(buffer);
    WriteColumn(*table.Column(kName), buffer, Value::String(name));
    WriteColumn(*table.Column(kNum), buffer, Value::Integer(num));
    return buffer;
  }

  static std::string Findings(Table& table) {
    // Joins all findings into one string, empty for a table that checks clean, so a failing
    // assertion prints every finding.
    std::string text;
    for (const TableCheckFinding& finding : table.Check()) {
      text += finding.object + ": " + finding.message + "\n";
    }
    return text;
  }

  static std::int32_t RecordOf(Table& table, std::int64_t num) {
    Buffer buffer(static_cast<std::size_t>(table.record_size()));
    // Scans records by number for the one whose Num equals num; 0 means none, since record numbers
    // start at 1.
    for (std::int32_t record = 1; record <= table.RecordCount(); ++record) {
      table.ReadRecord(record, buffer);
      if (ReadColumn(*table.Column(kNum), buffer).integer() == num) return record;
    }
    return 0;
  }

  std::int64_t FileSize(LocalSession& session, const std::string& name) {
    // Uses the database's own file system, so the size is found inside a single-file database too;
    // -1 means no such file.
    storage::FileSystem& file_system = *session.services().database_file_system();
    storage::SearchRecord found;
    const bool exists = file_system.FindFirst(name, 0, found);
    // FindClose is called whether or not the search found the file.
    file_system.FindClose(found);
    return exists ? found.size : -1;
  }

  test_support::ScratchDirectory scratch_;
};

TEST_P(TableStressTest, RandomOperationsKeepFilesConsistentWithModel) {
  LocalSession session(1);
  Table& table = Open(session, Location(), true);
  Model model;
  // A fixed seed makes every run repeat the same sequence of steps.
  std::mt19937 random(77);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 4; ++round) {
    for (int step = 0; step < 700; ++step) {
      // Num is drawn from 0 to 399, so adds and changes often hit a Num that is already taken.
      const std::int64_t num = pick(400);
      // Memo text is 0, 300 or 600 bytes and the blob 0 or 700, so some steps store no large value
      // at all.
      const Row row{u"n" + std::u16string(1, static_cast<char16_t>(u'a' + pick(26))),
                    std::string(static_cast<std::size_t>(pick(3) * 300), 'x'),
                    Buffer(static_cast<std::size_t>(pick(2) * 700), 7)};
      // Operation 0 adds, 1 deletes and 2 changes; an empty table can only add.
      const int operation = table.RecordCount() == 0 ? 0 : pick(3);
      if (operation == 0) {
        Buffer buffer = NewRecord(table, num, row.name);
        const int error = ErrorOf([&] { table.AddRecord(buffer, Large(row)); });
        if (error == 0) {
          table.UnlockRecord();
          model[num] = row;
        } else {
          // A refused add must be a clash with a Num the model already has.
          ASSERT_EQ(error, kErrNotUnique);
          ASSERT_TRUE(model.contains(num));
          // CancelNewRecord gives back the auto-increment value that NewRecord handed out for the
          // refused record.
          table.CancelNewRecord(buffer);
        }
        continue;
      }
      // A random existing record number from 1 to RecordCount.
      const std::int32_t record = 1 + pick(table.RecordCount());
      Buffer old(static_cast<std::size_t>(table.record_size()));
      table.ReadRecord(record, old);
      const std::int64_t old_num = ReadColumn(*table.Column(kNum), old).integer();
      if (operation == 1) {
        table.DeleteRecord(record, old);
        // The model is keyed by Num read from the record, not by record number, which changes when
        // deletes move records.
        model.erase(old_num);
        continue;
      }
      Buffer changed = old;
      WriteColumn(*table.Column(kName), changed, Value::String(row.name));
      WriteColumn(*table.Column(kNum), changed, Value::Integer(num));
      const int error = ErrorOf([&] { table.ChangeRecord(record, changed, old, Large(row)); });
      if (error == 0) {
        model.erase(old_num);
        model[num] = row;
      } else {
        ASSERT_EQ(error, kErrNotUnique);
        // Only a change to another, taken Num may fail; keeping the same Num never clashes.
        ASSERT_TRUE(num != old_num && model.contains(num));
      }
    }
    // After each round of 700 steps the files are checked and compared with the model, so a fault
    // shows up near the round that made it.
    ASSERT_EQ(Findings(table), "") << "round " << round;
    ASSERT_EQ(Describe(Contents(table)), Describe(model)) << "round " << round;
  }
  session.Disconnect();
  LocalSession again(1);
  // A new session reads everything back from the files, so the final state must have reached them.
  Table& reopened = Open(again, Location(), false);
  EXPECT_EQ(Findings(reopened), "");
  EXPECT_EQ(Contents(reopened), model);
}

TEST_P(TableStressTest, FailedAddAndChangeLeaveFilesUnchangedAndFreeTheirBlocks) {
  LocalSession session(1);
  Table& table = Open(session, Location(), true);
  const Row row{u"first", std::string(2000, 'm'), Buffer(3000, 1)};
  Buffer first = NewRecord(table, 1, row.name);
  table.AddRecord(first, Large(row));
  Buffer second = NewRecord(table, 2, u"second");
  table.AddRecord(second, {});
  // Flushes before measuring, so the sizes include the first record's memo and blob.
  table.Flush();
  const std::int64_t memo_size = FileSize(session, "t.mmo");
  const std::int64_t blob_size = FileSize(session, "t.blb");
  // The order of index 0 is taken before the failed attempts and must be the same after them.
  const std::vector<std::int32_t> order = table.IndexOrder(0);
  for (int attempt = 0; attempt < 30; ++attempt) {
    Buffer duplicate = NewRecord(table, 1, u"dup");
    // Num 1 is taken, so each add fails while carrying the first row's 2000-byte memo and
    // 3000-byte blob.
    EXPECT_EQ(ErrorOf([&] { table.AddRecord(duplicate, Large(row)); }), kErrNotUnique);
    table.CancelNewRecord(duplicate);
    Buffer changed(static_cast<std::size_t>(table.record_size()));
    table.ReadRecord(2, changed);
    const Buffer old = changed;
    // Changing record 2's Num to 1 clashes with the first record, with the same large values
    // attached.
    WriteColumn(*table.Column(kNum), changed, Value::Integer(1));
    EXPECT_EQ(ErrorOf([&] { table.ChangeRecord(2, changed, old, Large(row)); }), kErrNotUnique);
  }
  table.Flush();
  EXPECT_EQ(table.RecordCount(), 2);
  EXPECT_EQ(table.IndexOrder(0), order);
  // Thirty failed attempts with 5000 bytes of large values each leave both files at their earlier
  // sizes.
  EXPECT_EQ(FileSize(session, "t.mmo"), memo_size);
  EXPECT_EQ(FileSize(session, "t.blb"), blob_size);
  EXPECT_EQ(Findings(table), "");
  EXPECT_EQ(Contents(table), (Model{{1, row}, {2, {u"second", "", {}}}}));
}

TEST_P(TableStressTest, AutoIncValueComesBackOnlyWhenItWasTheLastHandedOut) {
  LocalSession session(1);
  Table& table = Open(session, Location(), true);
  const auto id_of = [&](const Buffer& buffer) {
    return ReadColumn(*table.Column(kId), buffer).integer();
  };
  // a takes the next value and is cancelled while it is still the latest handed out.
  Buffer a = NewRecord(table, 1, u"a");
  table.CancelNewRecord(a);
  Buffer b = NewRecord(table, 2, u"b");
  EXPECT_EQ(id_of(b), id_of(a));  // given back
  Buffer c = NewRecord(table, 3, u"c");
  table.CancelNewRecord(b);  // c was handed out after b: b stays used
  Buffer d = NewRecord(table, 4, u"d");
  EXPECT_EQ(id_of(c), id_of(b) + 1);
  EXPECT_EQ(id_of(d), id_of(c) + 1);
  table.AddRecord(d, {});
  // next_autoinc is one past d's value, the highest handed out so far.
  EXPECT_EQ(table.next_autoinc(), id_of(d) + 1);
}

TEST_P(TableStressTest, RollbackRestoresDataLargeValuesAndIndexes) {
  LocalSession session(1);
  Table& table = Open(session, Location(), true);
  Model before;
  for (int num = 1; num <= 30; ++num) {
    // Names vary over 26 letters, memo text is 40 times num bytes and blobs 50 times num, so each
    // record's large values differ.
    const Row row{u"r" + std::u16string(1, static_cast<char16_t>(u'a' + num % 26)),
                  std::string(static_cast<std::size_t>(num * 40), 'n'),
                  Buffer(static_cast<std::size_t>(num * 50), static_cast<std::uint8_t>(num))};
    Buffer buffer = NewRecord(table, num, row.name);
    table.AddRecord(buffer, Large(row));
    before[num] = row;
  }
  // The ByName order is captured before the transaction so the rollback can be compared against
  // it.
  const std::vector<std::int32_t> by_name = table.IndexOrder(table.IndexNumber("ByName"));
  ASSERT_EQ(session.StartTransaction(), 0);
  // Ten changes, for Num 1, 4, ..., 28, move each to Num plus 100 and name zz; then ten deletes,
  // for Num 2, 5, ..., 29, and ten adds, 200 to 209.
  for (int num = 1; num <= 30; num += 3) {
    // Records are looked up by Num because each delete can move another record to a new number.
    const std::int32_t record = RecordOf(table, num);
    Buffer old(static_cast<std::size_t>(table.record_size()));
    table.ReadRecord(record, old);
    Buffer changed = old;
    WriteColumn(*table.Column(kName), changed, Value::String(u"zz"));
    WriteColumn(*table.Column(kNum), changed, Value::Integer(num + 100));
    table.ChangeRecord(record, changed, old, Large({u"zz", "changed", {9, 9}}));
  }
  for (int num = 2; num <= 30; num += 3) {
    const std::int32_t record = RecordOf(table, num);
    Buffer old(static_cast<std::size_t>(table.record_size()));
    table.ReadRecord(record, old);
    table.DeleteRecord(record, old);
  }
  for (int num = 200; num < 210; ++num) {
    Buffer buffer = NewRecord(table, num, u"new");
    table.AddRecord(buffer, Large({u"new", "added", {1}}));
  }
  // Rollback must restore contents, the ByName order and a clean check, and end the transaction.
  ASSERT_EQ(session.Rollback(), 0);
  EXPECT_EQ(Contents(table), before);
  EXPECT_EQ(table.IndexOrder(table.IndexNumber("ByName")), by_name);
  EXPECT_EQ(Findings(table), "");
  EXPECT_FALSE(table.in_transaction());
}

TEST_P(TableStressTest, CommitWithSecureFlushReachesTheFilesAndDropsTheLog) {
  LocalSession session(1);
  // The last argument turns secure flushing on for this session.
  Table& table = Open(session, Location(), true, true);
  ASSERT_EQ(session.StartTransaction(), 0);
  Buffer buffer = NewRecord(table, 1, u"kept");
  table.AddRecord(buffer, Large({u"kept", "note", {1, 2}}));
  // While the transaction is open the table has a t.tra file; Commit removes it.
  EXPECT_TRUE(session.services().database_file_system()->FileExists("t.tra"));
  ASSERT_EQ(session.Commit(), 0);
  EXPECT_FALSE(session.services().database_file_system()->FileExists("t.tra"));
  session.Disconnect();
  LocalSession again(1);
  // A new session reads the committed record from the files.
  Table& reopened = Open(again, Location(), false);
  EXPECT_EQ(Contents(reopened), (Model{{1, {u"kept", "note", {1, 2}}}}));
  EXPECT_EQ(Findings(reopened), "");
}

TEST_P(TableStressTest, TransactionOfKilledProcessIsRolledBackOnNextOpen) {
  const std::string location = Location();
  // The first child stores 40 base records and disconnects cleanly.
  ASSERT_EQ(InChild([&] {
              LocalSession session(1);
              Table& table = Open(session, location, true);
              for (int num = 1; num <= 40; ++num) {
                Buffer buffer = NewRecord(table, num, u"base");
                table.AddRecord(buffer, Large({u"base", std::string(300, 'b'), {3}}));
              }
              session.Disconnect();
              return 0;
            }),
            0);
  ASSERT_EQ(InChild([&] {
              LocalSession session(1);
              Table& table = Open(session, location, false);
              // Each early return has its own code, so the parent's failed assertion shows which
              // step went wrong.
              if (session.StartTransaction() != 0) return 3;
              for (int num = 100; num < 120; ++num) {
                Buffer buffer = NewRecord(table, num, u"added");
                table.AddRecord(buffer, Large({u"added", "a", {4}}));
              }
              // Appends without memo or blob values wait in the cache: these reach the
              // files with the first change below, the last ones never.
              for (int num = 200; num < 220; ++num) {
                Buffer buffer = NewRecord(table, num, u"plain");
                table.AddRecord(buffer);
              }
              // Changes odd records 1 to 29 with memo values, the first change after the held
              // plain appends.
              for (std::int32_t record = 1; record <= 30; record += 2) {
                Buffer old(static_cast<std::size_t>(table.record_size()));
                table.ReadRecord(record, old);
                Buffer changed = old;
                WriteColumn(*table.Column(kName), changed, Value::String(u"changed"));
                table.ChangeRecord(record, changed, old, Large({u"changed", "c", {}}));
              }
              for (int i = 0; i < 10; ++i) {
                Buffer old(static_cast<std::size_t>(table.record_size()));
                // Deletes whatever record holds number 5 + i at that moment; each delete may move
                // another record into the gap.
                table.ReadRecord(5 + i, old);
                table.DeleteRecord(5 + i, old);
              }
              for (int num = 300; num < 320; ++num) {
                Buffer buffer = NewRecord(table, num, u"plain");
                table.AddRecord(buffer);
              }
              // A refused change still writes out the appends held before it.
              Buffer old(static_cast<std::size_t>(table.record_size()));
              table.ReadRecord(1, old);
              Buffer duplicate = old;
              // Num 300 belongs to a record added just above, so this change is refused with
              // kErrNotUnique.
              WriteColumn(*table.Column(kNum), duplicate, Value::Integer(300));
              if (ErrorOf([&] { table.ChangeRecord(1, duplicate, old); }) != kErrNotUnique) {
                return 5;
              }
              // SIGKILL ends the process without Disconnect, Commit or Rollback; return 4 is
              // reached only if the kill failed.
              kill(getpid(), SIGKILL);
              return 4;
            }),
            128 + SIGKILL);
  LocalSession session(1);
  // Opening the table again must undo the whole transaction: only the 40 base records remain and
  // t.tra is gone.
  Table& table = Open(session, location, false);
  EXPECT_EQ(Findings(table), "");
  Model expected;
  for (int num = 1; num <= 40; ++num) expected[num] = {u"base", std::string(300, 'b'), {3}};
  EXPECT_EQ(Describe(Contents(table)), Describe(expected));
  EXPECT_FALSE(session.services().database_file_system()->FileExists("t.tra"));
}

TEST_P(TableStressTest, RollbackKilledHalfwayGoesOnAtTheNextOpen) {
  const std::string location = Location();
  Model base;
  // Ten base records, each with its own memo text and a one-byte blob.
  for (int num = 1; num <= 10; ++num) base[num] = {u"base", "n" + std::to_string(num), {7}};
  ASSERT_EQ(InChild([&] {
              LocalSession session(1);
              Table& table = Open(session, location, true);
              for (const auto& [num, row] : base) {
                Buffer buffer = NewRecord(table, num, row.name);
                table.AddRecord(buffer, Large(row));
              }
              session.Disconnect();
              return 0;
            }),
            0);
  // The rollback removes four appended records; the process is killed at the first,
  // second, ... of them, with the steps undone before already in the files. The last
  // round is not killed.
  for (int kill_at = 1; kill_at <= 5; ++kill_at) {
    SCOPED_TRACE(kill_at);
    const int code = InChild([&] {
      LocalSession session(1);
      Table& table = Open(session, location, false);
      if (session.StartTransaction() != 0) return 3;
      // Adds without large values, so only record files and indexes change.
      const auto add = [&](int num) {
        Buffer buffer = NewRecord(table, num, u"new");
        table.AddRecord(buffer);
      };
      const auto remove = [&](std::int32_t record) {
        Buffer old(static_cast<std::size_t>(table.record_size()));
        table.ReadRecord(record, old);
        table.DeleteRecord(record, old);
      };
      // A delete that moves a record of the base into the gap, between appends: undoing
      // the appends twice would take that record away.
      add(99);
      remove(11);
      remove(2);
      add(100);
      add(101);
      Buffer old(static_cast<std::size_t>(table.record_size()));
      table.ReadRecord(3, old);
      Buffer changed = old;
      WriteColumn(*table.Column(kName), changed, Value::String(u"changed"));
      table.ChangeRecord(3, changed, old, Large({u"changed", "c", {}}));
      remove(4);
      add(102);
      int removals = 0;
      // The listener is called for each record move during the rollback; the kill_at-th call kills
      // the process with the rollback half done.
      table.AddMoveListener([&](std::int32_t, std::int32_t) {
        if (++removals == kill_at) kill(getpid(), SIGKILL);
      });
      // Only the fifth round survives to return, since the rollback does not reach a fifth move.
      return session.Rollback() == 0 ? 0 : 4;
    });
    // Rounds 1 to 4 must die by SIGKILL and round 5 must exit 0.
    ASSERT_EQ(code, kill_at <= 4 ? 128 + SIGKILL : 0);
    LocalSession session(1);
    Table& table = Open(session, location, false);
    EXPECT_EQ(Findings(table), "");
    // Wherever the kill fell, the next open completes the rollback and the base is intact.
    EXPECT_EQ(Describe(Contents(table)), Describe(base));
    EXPECT_FALSE(session.services().database_file_system()->FileExists("t.tra"));
    session.Disconnect();
  }
}

// A process doing adds, changes and deletes with memo and blob values, inside and outside
// transactions, is killed at random moments, also while it opens the table and rolls back
// what the previous one left. Each time the next open finds a table whose check shows no
// damage (blocks lost to every chain are wasted space, not damage).
TEST_P(TableStressTest, KilledAtRandomMomentsLeavesAConsistentTable) {
  const std::string location = Location();
  ASSERT_EQ(CreateInChild(location), 0);
  // A fixed seed makes the kill delays the same in every run.
  std::mt19937 random(2026);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        LocalSession session(1);
        Table& table = Open(session, location, false);
        // Each round's child draws its steps from its own seed.
        test_support::RandomTableSteps steps(static_cast<unsigned>(round), round * 1'000'000);
        bool in_transaction = false;
        // An endless loop: the child ends only through the parent's kill or an exception.
        for (int step = 0;; ++step) {
          // Every eighth step commits an open transaction or, for half of the picks, starts one; a
          // failed commit leaves in_transaction set.
          if (step % 8 == 0) {
            if (in_transaction) {
              in_transaction = session.Commit() != 0;
            } else if (steps.Pick(2) == 0) {
              in_transaction = session.StartTransaction() == 0;
            }
          }
          steps.Step(table);
        }
      } catch (const EngineError& error) {
        std::fprintf(stderr, "child: %s\n", error.Message().c_str());
        _exit(2);
      } catch (...) {
        _exit(3);
      }
    }
    // Waits 1 to 30 ms before the kill, so the child can die while opening, rolling back or
    // stepping.
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 30000)(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that ends by itself has thrown; its code, 2 or 3, and its stderr line tell which
    // kind.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
    LocalSession session(1);
    Table& table = Open(session, location, false);
    std::string damage;
    for (const TableCheckFinding& finding : table.Check()) {
      // Any finding other than this message counts as damage.
      if (finding.message != storage::MemoFile::kUnusedNotInFreelist) {
        damage += finding.object + ": " + finding.message + "\n";
      }
    }
    EXPECT_EQ(damage, "");
    session.Disconnect();
  }
}

std::string KindName(const ::testing::TestParamInfo<DatabaseKind>& kind) {
  // Gives each instantiation a readable suffix instead of its parameter index.
  return kind.param == DatabaseKind::kDirectory ? "Directory" : "SingleFile";
}

INSTANTIATE_TEST_SUITE_P(Databases, TableStressTest,
                         ::testing::Values(DatabaseKind::kDirectory, DatabaseKind::kSingleFile),
                         KindName);

// Several processes on one table, coordinated by its lock file: beside the table in a
// directory database, beside the container in a single-file database.
class TableProcessesTest : public TableStressTest {};

TEST_P(TableProcessesTest, ConcurrentInsertsArriveExactlyOnce) {
  const std::string location = Location();
  ASSERT_EQ(CreateInChild(location), 0);
  // Four children each add 40 rows with Num child * 1000 + i, so no two children's Nums collide.
  constexpr int kChildren = 4;
  constexpr int kRows = 40;
  std::vector<pid_t> children;
  for (int child = 0; child < kChildren; ++child) {
    const pid_t pid = fork();
    if (pid == 0) {
      int code = 0;
      try {
        // Each child gets its own session id, 1 to 4.
        LocalSession session(child + 1);
        Table& table = Open(session, location, false);
        for (int i = 0; i < kRows; ++i) {
          const int num = child * 1000 + i;
          Buffer buffer = NewRecord(table, num, u"p");
          table.AddRecord(buffer, Large({u"p", std::to_string(num), {}}));
          // What the session's background thread does after 50 ms idle, at once, and a
          // pause: a process that takes the lock again at once would starve the others,
          // which poll for it.
          table.ReleaseIdleLock(std::chrono::milliseconds(0));
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        session.Disconnect();
      } catch (...) {
        code = 1;
      }
      _exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Each child must exit 0, meaning none of its adds or its disconnect threw.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  LocalSession session(1);
  Table& table = Open(session, location, false);
  Model expected;
  for (int child = 0; child < kChildren; ++child) {
    for (int i = 0; i < kRows; ++i) {
      expected[child * 1000 + i] = {u"p", std::to_string(child * 1000 + i), {}};
    }
  }
  // 4 * 40 = 160 records: none lost and none stored twice.
  EXPECT_EQ(table.RecordCount(), kChildren * kRows);
  EXPECT_EQ(Contents(table), expected);
  EXPECT_EQ(Findings(table), "");
}

TEST_P(TableProcessesTest, RecordLockAndCommittedChangeAreSeenByAnotherProcess) {
  const std::string location = Location();
  ASSERT_EQ(InChild([&] {
              LocalSession session(1);
              Table& table = Open(session, location, true);
              Buffer buffer = NewRecord(table, 1, u"old");
              table.AddRecord(buffer, {});
              session.Disconnect();
              return 0;
            }),
            0);
  // The editor locks record 1, lets the reader try, then changes the record.
  Turns turns;
  const auto [editor, reader] = turns.Run(
      [&] {
        LocalSession session(1);
        Table& table = Open(session, location, false);
        // The record is locked before the reader is signalled, so the reader's lock attempt is
        // sure to meet it.
        table.LockRecord(1);
        Buffer old(static_cast<std::size_t>(table.record_size()));
        table.ReadRecord(1, old);
        turns.SignalSecond();
        // false means the reader ended without signalling.
        if (!turns.AwaitInFirst()) return 3;
        Buffer changed = old;
        WriteColumn(*table.Column(kName), changed, Value::String(u"new"));
        table.ChangeRecord(1, changed, old);
        table.UnlockRecord();
        turns.SignalSecond();
        // Waits until the reader has read, so the editor's disconnect cannot come before the read.
        turns.AwaitInFirst();
        session.Disconnect();
        return 0;
      },
      [&] {
        LocalSession session(2);
        Table& table = Open(session, location, false);
        if (!turns.AwaitInSecond()) return 3;
        // The first is signalled whatever the outcome, so it is never left waiting.
        const int error = ErrorOf([&] { table.LockRecord(1); });
        turns.SignalFirst();
        if (error != kErrRecordLocked) return 4;
        if (!turns.AwaitInSecond()) return 5;
        // Read after the editor has changed and unlocked the record, so it must see 'new'.
        const Model seen = Contents(table);
        turns.SignalFirst();
        return seen.at(1).name == u"new" ? 0 : 6;
      });
  EXPECT_EQ(editor, 0);
  EXPECT_EQ(reader, 0);
}

// A delete in one process moves the last record into the gap; another process that edits
// that record learns of the move at its next lock: its record lock and its move listeners
// follow the record to its new number.
TEST_P(TableProcessesTest, RecordMovesAreSeenByAnotherProcess) {
  const std::string location = Location();
  ASSERT_EQ(InChild([&] {
              LocalSession session(1);
              Table& table = Open(session, location, true);
              for (int num = 1; num <= 3; ++num) {
                Buffer buffer = NewRecord(table, num, u"r");
                table.AddRecord(buffer, {});
              }
              session.Disconnect();
              return 0;
            }),
            0);
  Turns turns;
  const auto [editor, deleter] = turns.Run(
      [&] {
        LocalSession session(1);
        Table& table = Open(session, location, false);
        std::vector<std::pair<std::int32_t, std::int32_t>> moves;
        table.AddMoveListener([&](std::int32_t deleted, std::int32_t moved_from) {
          moves.emplace_back(deleted, moved_from);
        });
        // Locks record 3, the last of the three, then lets go of the table lock so the deleter can
        // work.
        table.LockRecord(3);
        table.ReleaseIdleLock(std::chrono::milliseconds(0));
        turns.SignalSecond();
        if (!turns.AwaitInFirst()) return 3;
        // Taking the table lock again is where the editor learns of the move, as locked_record and
        // the listener show afterwards.
        table.Lock(false);
        Buffer buffer(static_cast<std::size_t>(table.record_size()));
        table.ReadRecord(1, buffer);
        const std::int64_t num = ReadColumn(*table.Column(kNum), buffer).integer();
        table.Unlock(false);
        // Record 3 was moved into number 1: the record lock follows it, record 1 holds Num 3, and
        // the listener received (deleted 1, moved from 3).
        if (table.locked_record() != 1) return 4;
        if (num != 3) return 5;
        if (moves != std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 3}}) return 6;
        table.UnlockRecord();
        session.Disconnect();
        return 0;
      },
      [&] {
        LocalSession session(2);
        Table& table = Open(session, location, false);
        if (!turns.AwaitInSecond()) return 3;
        // Deleting record 1 moves record 3, the last, into its place.
        table.DeleteRecord(1, {});
        table.ReleaseIdleLock(std::chrono::milliseconds(0));
        session.Disconnect();
        // Signals only after disconnecting, so the editor sees a finished delete.
        return turns.SignalFirst() ? 0 : 4;
      });
  EXPECT_EQ(editor, 0);
  EXPECT_EQ(deleter, 0);
}

// The same two database kinds and run names as TableStressTest.
INSTANTIATE_TEST_SUITE_P(Databases, TableProcessesTest,
                         ::testing::Values(DatabaseKind::kDirectory, DatabaseKind::kSingleFile),
                         KindName);

}  // namespace
}  // namespace db::engine
