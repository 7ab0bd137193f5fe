/*
 * Exercises the table engine end to end in a scratch directory. Each test creates "t.dat" from the
 * shared test definition, opens it with a lock file beside it, and drives it through adds,
 * changes, deletes, record locks, transactions and index creation, treating every Check() finding
 * as a failure. Several tests fork child processes, either to run concurrent sessions on one file
 * or to end a process at a chosen write through CrashingFileSystem. The parent then reopens the
 * table and checks that what remains matches an allowed state. The fixture helpers build records
 * and read values, and they need a table already opened by OpenTable.
 */
#include "db/engine/table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/engine_error.h"
#include "db/slots.h"
#include "tests/support/engine_test_table.h"
#include "tests/support/error_of.h"
#include "tests/support/scratch_directory.h"

namespace db::engine {
namespace {

using Buffer = std::vector<std::uint8_t>;

using namespace test_support::table_columns;

// The options of table "t.dat" of a directory, its lock file beside it.
TableOptions OptionsBeside(storage::OSFileSystem& file_system) {
  // Every table the tests open, including those in forked children with their own file system,
  // takes its options from here, so sessions on one directory use the same lock files derived from
  // "t.dat".
  TableOptions options;
  options.lock_files = {&file_system, storage::TableSideFileBase("t.dat")};
  return options;
}

class TableTest : public ::testing::Test {
 protected:
  // scratch_ is declared before file_system_, so it is constructed first and its path exists when
  // the file system is rooted there.
  TableTest() : file_system_(scratch_.path()) {}

  // Starts from the shared test definition and replaces only its checks and foreign keys. Create
  // writes the table file, so this must run before OpenTable; looping tests clear the directory
  // and call it again.
  void CreateTable(std::vector<CheckDef> checks = {}, std::vector<ForeignKeyDef> keys = {}) {
    TableDefinition definition = test_support::TestTableDefinition();
    definition.checks = std::move(checks);
    definition.foreign_keys = std::move(keys);
    Table::Create(file_system_, "t.dat", definition);
  }

  // Each call builds an independent Table; a distinct connection id makes it a separate session
  // for record locks, as the tests with ids 2 and 3 rely on. Empty default hooks leave checks
  // without an evaluator.
  std::unique_ptr<Table> OpenTable(TableHooks hooks = {}, std::int32_t connection = 1) {
    TableOptions options = OptionsBeside(file_system_);
    options.connection_id = connection;
    auto table = std::make_unique<Table>(file_system_, "t.dat", options, std::move(hooks));
    table->Open();
    return table;
  }

  // InitRecord must come first: the tests show it fills the Id column with an auto-increment
  // value, which CancelNewRecord can give back. The buffer is only stored once it is passed to
  // AddRecord.
  static Buffer NewRecord(Table& table, const std::u16string& name, std::int64_t num) {
    Buffer buffer(static_cast<std::size_t>(table.record_size()));
    table.InitRecord(buffer);
    WriteColumn(*table.Column(kName), buffer, Value::String(name));
    WriteColumn(*table.Column(kNum), buffer, Value::Integer(num));
    return buffer;
  }

  // Record numbers run from 1 to RecordCount(), as every loop in these tests uses them.
  static std::int64_t Num(Table& table, std::int32_t record) {
    Buffer buffer(static_cast<std::size_t>(table.record_size()));
    table.ReadRecord(record, buffer);
    return ReadColumn(*table.Column(kNum), buffer).integer();
  }

  // Pairs the note column with the string's bytes and the data column with the blob, for AddRecord
  // or ChangeRecord to store beside the record.
  static PendingValues Large(const std::string& note, std::vector<std::uint8_t> data) {
    return {{kNote, std::vector<std::uint8_t>(note.begin(), note.end())}, {kData, std::move(data)}};
  }

  // Uses non-fatal failures, so every finding is reported rather than only the first.
  static void ExpectClean(Table& table) {
    for (const TableCheckFinding& finding : table.Check()) {
      ADD_FAILURE() << finding.object << ": " << finding.message;
    }
  }

  test_support::ScratchDirectory scratch_;
  storage::OSFileSystem file_system_;
};

TEST_F(TableTest, CreateAddReopenAndRead) {
  CreateTable();
  {
    auto table = OpenTable();
    Buffer buffer = NewRecord(*table, u"Anna", 7);
    // The first record gets record number 1 and, as read back below, Id 1.
    EXPECT_EQ(table->AddRecord(buffer, Large("hello", {1, 2, 3})), 1);
    table->Close();
  }
  // Reading after a Close and a fresh open shows the record and both large values reached the
  // files.
  auto table = OpenTable();
  ASSERT_EQ(table->RecordCount(), 1);
  Buffer buffer(static_cast<std::size_t>(table->record_size()));
  table->ReadRecord(1, buffer);
  EXPECT_EQ(ReadColumn(*table->Column(kName), buffer).string(), u"Anna");
  EXPECT_EQ(ReadColumn(*table->Column(kId), buffer).integer(), 1);
  const Buffer note = table->ReadLargeValue(kNote, buffer);
  EXPECT_EQ(std::string(note.begin(), note.end()), "hello");
  EXPECT_EQ(table->ReadLargeValue(kData, buffer), (Buffer{1, 2, 3}));
  // The definition alone yields two indexes whose names the engine chooses, in this order.
  EXPECT_EQ(table->Index(0)->name, "sys_Unique0");
  EXPECT_EQ(table->Index(1)->name, "sys_Inr");
  ExpectClean(*table);
}

TEST_F(TableTest, RandomChangesKeepIndexesConsistent) {
  CreateTable();
  auto table = OpenTable();
  table->CreateIndex({"ByName", "Name", false});
  // Num is unique in the table, since duplicates are refused with kErrNotUnique, so a map keyed by
  // Num also serves as the expected contents.
  std::map<std::int64_t, std::u16string> model;  // Num -> Name
  std::mt19937 random(1234);
  for (int round = 0; round < 6; ++round) {
    for (int step = 0; step < 60; ++step) {
      // Action 0 adds, 1 deletes and 2 changes. When the table is empty, any action falls back to
      // an add, because there is no record to pick.
      const int action = static_cast<int>(random() % 3);
      const std::int64_t num = static_cast<std::int64_t>(random() % 80);
      const std::u16string name =
          u"n" + std::u16string(1, static_cast<char16_t>(u'a' + random() % 26));
      if (action == 0 || table->RecordCount() == 0) {
        Buffer buffer = NewRecord(*table, name, num);
        const int error = ErrorOf([&] { table->AddRecord(buffer, Large("x", {9})); });
        if (model.count(num) != 0) {
          EXPECT_EQ(error, kErrNotUnique);
          // Gives back the Id the refused record took, as AutoIncHandOutAndGiveBack checks.
          table->CancelNewRecord(buffer);
        } else {
          EXPECT_EQ(error, 0);
          model[num] = name;
        }
      } else {
        // Maps the random value onto 1..RecordCount(); with 5 records, random() % 5 gives 0..4 and
        // so records 1..5.
        const auto record = static_cast<std::int32_t>(1 + random() % table->RecordCount());
        Buffer old(static_cast<std::size_t>(table->record_size()));
        table->ReadRecord(record, old);
        const std::int64_t old_num = ReadColumn(*table->Column(kNum), old).integer();
        if (action == 1) {
          table->DeleteRecord(record, old);
          model.erase(old_num);
        } else {
          Buffer changed = old;
          WriteColumn(*table->Column(kNum), changed, Value::Integer(num));
          WriteColumn(*table->Column(kName), changed, Value::String(name));
          const int error =
              ErrorOf([&] { table->ChangeRecord(record, changed, old, Large("y", {})); });
          // Changing a record to its own Num is no conflict. On a refused change the model stays
          // as it was, so the per-round comparison also proves the stored record was left
          // unchanged.
          if (num != old_num && model.count(num) != 0) {
            EXPECT_EQ(error, kErrNotUnique);
          } else {
            EXPECT_EQ(error, 0);
            model.erase(old_num);
            model[num] = name;
          }
        }
      }
    }
    // Checked once per round of 60 steps rather than after every step.
    ExpectClean(*table);
    ASSERT_EQ(table->RecordCount(), static_cast<std::int32_t>(model.size()));
    std::map<std::int64_t, std::u16string> stored;
    Buffer buffer(static_cast<std::size_t>(table->record_size()));
    // Scanning by record number rebuilds the contents without going through any index.
    for (std::int32_t record = 1; record <= table->RecordCount(); ++record) {
      table->ReadRecord(record, buffer);
      stored[ReadColumn(*table->Column(kNum), buffer).integer()] =
          ReadColumn(*table->Column(kName), buffer).string();
    }
    EXPECT_EQ(stored, model);
  }
  // A reopened table describes its stored index as it was created.
  const std::vector<std::int32_t> order = table->IndexOrder(table->IndexNumber("ByName"));
  table->Close();
  table = OpenTable();
  const int slot = table->IndexNumber("ByName");
  ASSERT_GE(slot, 0);
  ASSERT_EQ(table->Index(slot)->key.parts.size(), 1u);
  EXPECT_EQ(table->Index(slot)->key.parts[0].column, kName);
  EXPECT_EQ(table->IndexOrder(slot), order);
}

TEST_F(TableTest, DeleteMovesLastRecordIntoGap) {
  CreateTable();
  auto table = OpenTable();
  for (int i = 1; i <= 10; ++i) {
    Buffer buffer = NewRecord(*table, u"x", i);
    table->AddRecord(buffer);
  }
  Buffer buffer(static_cast<std::size_t>(table->record_size()));
  table->ReadRecord(3, buffer);
  table->DeleteRecord(3, buffer);
  // With 10 records, deleting record 3 moves the last one, Num 10, into the gap, leaving 9
  // records.
  EXPECT_EQ(Num(*table, 3), 10);
  table->ReadRecord(9, buffer);
  // Record 9 is now the last, so deleting it moves nothing and leaves 8; a further delete of 9 is
  // past the end.
  table->DeleteRecord(9, buffer);
  EXPECT_EQ(table->RecordCount(), 8);
  EXPECT_EQ(ErrorOf([&] { table->DeleteRecord(9, buffer); }), kErrRecordNotFound);
  ExpectClean(*table);
}

// check_passes and parent_exists are what the hooks report; num is the new record's Num and error
// the code its add must fail with.
struct FailedAddCase {
  const char* label;
  bool check_passes;
  bool parent_exists;
  std::int64_t num;
  int error;
};

TEST_F(TableTest, FailedAddLeavesNoTrace) {
  const FailedAddCase cases[] = {
      {"unique", true, true, 1, kErrNotUnique},
      {"check", false, true, 2, kErrConstraintViolated},
      {"parent", true, false, 2, kErrNoParentRow},
  };
  // The hooks decide the check and foreign-key outcomes, so the expressions are never evaluated
  // here. The "unique" case uses Num 1 to collide with the first record.
  CreateTable({{"c1", "Num > 0"}}, {{"fk", {"$Num"}, "p", {"$Id"}, 0, 0}});
  for (const FailedAddCase& c : cases) {
    SCOPED_TRACE(c.label);
    TableHooks hooks;
    hooks.evaluate_check = [&](const Table&, const CheckDef&, std::span<const std::uint8_t>) {
      return c.check_passes;
    };
    // Starts true so the first record passes the foreign-key hook. The hook captures it by
    // reference, so setting it to the case's value after OpenTable still takes effect.
    bool parent = true;
    hooks.parent_exists = [&](Table&, const ForeignKeyDef&, std::span<const std::uint8_t>) {
      return parent;
    };
    auto table = OpenTable(hooks);
    // Only the first case adds the base record; later cases reopen the same file and find it
    // there.
    if (table->RecordCount() == 0) {
      Buffer first = NewRecord(*table, u"a", 1);
      table->AddRecord(first, Large("first", {1}));
    }
    parent = c.parent_exists;
    Buffer buffer = NewRecord(*table, u"b", c.num);
    // Large memo and blob values give the failed add storage to leave behind. Check() and the
    // unchanged index order below confirm none is left.
    EXPECT_EQ(
        ErrorOf([&] { table->AddRecord(buffer, Large(std::string(600, 'm'), Buffer(2000, 7))); }),
        c.error);
    EXPECT_EQ(table->RecordCount(), 1);
    ExpectClean(*table);
    // Index 0 (sys_Unique0 in the first test) still holds only record 1.
    EXPECT_EQ(table->IndexOrder(0), (std::vector<std::int32_t>{1}));
  }
}

TEST_F(TableTest, MissingConditionHookIsAnEngineError) {
  CreateTable({{"c1", "Num > 0"}});
  auto table = OpenTable();
  Buffer buffer = NewRecord(*table, u"a", 1);
  // Without an evaluate_check hook, the defined check cannot be evaluated: the add fails with
  // kErrText and stores nothing.
  EXPECT_EQ(ErrorOf([&] { table->AddRecord(buffer); }), kErrText);
  EXPECT_EQ(table->RecordCount(), 0);
}

// Traced: a takes Id 1 and gives it back, so b takes 1 again; c takes 2; b's 1 is no longer the
// latest value handed out, so d takes 3.
TEST_F(TableTest, AutoIncHandOutAndGiveBack) {
  CreateTable();
  auto table = OpenTable();
  auto id = [&](const Buffer& buffer) { return ReadColumn(*table->Column(kId), buffer).integer(); };
  Buffer a = NewRecord(*table, u"a", 1);
  EXPECT_EQ(id(a), 1);
  table->CancelNewRecord(a);
  Buffer b = NewRecord(*table, u"b", 2);
  EXPECT_EQ(id(b), 1);  // given back, handed out again
  Buffer c = NewRecord(*table, u"c", 3);
  EXPECT_EQ(id(c), 2);
  table->CancelNewRecord(b);  // another value was handed out since: stays used
  Buffer d = NewRecord(*table, u"d", 4);
  EXPECT_EQ(id(d), 3);
}

TEST_F(TableTest, SecondRecordLockOfOneTableIsRefused) {
  CreateTable();
  auto table = OpenTable();
  for (int i = 1; i <= 2; ++i) {
    Buffer buffer = NewRecord(*table, u"x", i);
    table->AddRecord(buffer);
  }
  // Locking the same record again is accepted, and a different record is refused while one is
  // held. After both unlocks, record 2 can be locked.
  table->LockRecord(1);
  table->LockRecord(1);
  EXPECT_EQ(ErrorOf([&] { table->LockRecord(2); }), kErrRecordLocked);
  table->UnlockRecord();
  table->UnlockRecord();
  table->LockRecord(2);
  table->UnlockRecord();
}

// Many records edited under one write lock, as an UPDATE does: a record that another
// session locks in the middle of the run is refused, and every record this session edited
// is free again once the write lock is gone.
TEST_F(TableTest, RecordLocksOfAnotherSessionHoldUnderAWriteLock) {
  CreateTable();
  auto table = OpenTable();
  auto other = OpenTable({}, 2);
  for (int i = 1; i <= 3; ++i) {
    Buffer buffer = NewRecord(*table, u"x", i);
    table->AddRecord(buffer);
  }
  // If LockRecord throws, the lambda stops before any change, so a refused record keeps its old
  // Num. The new value is read through Num before ChangeRecord.
  auto edit = [&](std::int32_t record) {
    table->LockRecord(record);
    Buffer old(static_cast<std::size_t>(table->record_size()));
    table->ReadRecord(record, old);
    Buffer changed = old;
    WriteColumn(*table->Column(kNum), changed, Value::Integer(Num(*table, record) + 10));
    table->ChangeRecord(record, changed, old);
    table->UnlockRecord();
  };
  // The table-wide write lock does not stop the other session from taking a record lock in the
  // middle of the run.
  table->Lock(true);
  edit(1);
  other->LockRecord(2);
  EXPECT_EQ(ErrorOf([&] { edit(2); }), kErrRecordLocked);
  edit(3);
  table->Unlock(true);
  other->UnlockRecord();
  for (std::int32_t record : {1, 3}) {
    // ErrorOf returns 0 when no error was raised; the streamed record number labels a failure.
    EXPECT_EQ(ErrorOf([&] { other->LockRecord(record); }), 0) << record;
    other->UnlockRecord();
  }
  EXPECT_EQ(Num(*table, 1), 11);
  EXPECT_EQ(Num(*table, 2), 2);
  EXPECT_EQ(Num(*table, 3), 13);
}

// A delete moves the table's last record into the hole: another session's lock on that
// record moves with it, so a third session cannot take the record while it is edited.
TEST_F(TableTest, RecordLockMovesWithTheRecordADeleteMoves) {
  CreateTable();
  auto table = OpenTable();
  auto holder = OpenTable({}, 2);
  auto third = OpenTable({}, 3);
  for (int i = 1; i <= 3; ++i) {
    Buffer buffer = NewRecord(*table, u"x", i);
    table->AddRecord(buffer);
  }
  // Record 3 is the last one, so deleting record 1 moves it, together with the holder's lock, to
  // record number 1.
  holder->LockRecord(3);
  Buffer buffer(static_cast<std::size_t>(table->record_size()));
  table->ReadRecord(1, buffer);
  table->DeleteRecord(1, buffer);
  ASSERT_EQ(Num(*table, 1), 3);
  EXPECT_EQ(ErrorOf([&] { third->LockRecord(1); }), kErrRecordLocked);
  holder->UnlockRecord();
  EXPECT_EQ(ErrorOf([&] { third->LockRecord(1); }), 0);
  third->UnlockRecord();
}

// An index that another session adds to the table, as the planner does with a temporary
// one, gets the rows this session adds afterwards.
TEST_F(TableTest, IndexesAddedByAnotherSessionGetThisSessionsRows) {
  for (const char* index : {"ByName", "tmp000"}) {
    SCOPED_TRACE(index);
    // Each index name gets a fresh directory, so the second pass does not see the first pass's
    // table or index.
    std::filesystem::remove_all(scratch_.path());
    std::filesystem::create_directories(scratch_.path());
    CreateTable();
    auto table = OpenTable();
    auto other = OpenTable({}, 2);
    Buffer buffer = NewRecord(*table, u"Anna", 1);
    table->AddRecord(buffer);
    other->CreateIndex({index, "Name", false});
    for (int i = 2; i <= 3; ++i) {
      buffer = NewRecord(*table, u"x" + std::u16string(1, static_cast<char16_t>(u'0' + i)), i);
      table->AddRecord(buffer);
    }
    // The table finds the index the other session created without being reopened.
    EXPECT_GE(table->IndexNumber(index), 0);
    ExpectClean(*table);
    ExpectClean(*other);
    // Three entries: the record added before the index was created plus the two added after.
    EXPECT_EQ(other->IndexOrder(other->IndexNumber(index)).size(), 3u);
    table->Close();
    other->Close();
  }
}

TEST_F(TableTest, RollbackRestoresDataLargeValuesAndIndexes) {
  CreateTable();
  auto table = OpenTable();
  for (int i = 1; i <= 5; ++i) {
    Buffer buffer = NewRecord(*table, u"x", i);
    table->AddRecord(buffer,
                     Large("note" + std::to_string(i), Buffer(700, static_cast<std::uint8_t>(i))));
  }
  table->StartTransaction();
  Buffer buffer(static_cast<std::size_t>(table->record_size()));
  table->ReadRecord(2, buffer);
  table->DeleteRecord(2, buffer);
  table->ReadRecord(1, buffer);
  Buffer changed = buffer;
  WriteColumn(*table->Column(kNum), changed, Value::Integer(100));
  table->ChangeRecord(1, changed, buffer, Large("changed", {}));
  Buffer added = NewRecord(*table, u"new", 50);
  table->AddRecord(added);
  // The comma operator locks record 1 and then commits. Commit is refused while a record lock is
  // held, so the transaction stays open for the Rollback below once the lock is released.
  EXPECT_EQ(ErrorOf([&] { table->LockRecord(1), table->Commit(); }), kErrLocksOnTable);
  table->UnlockRecord();
  table->Rollback();
  ASSERT_EQ(table->RecordCount(), 5);
  std::map<std::int64_t, std::string> notes;
  // Record numbers after the rollback need not match the original order, so notes are keyed by
  // Num.
  for (std::int32_t record = 1; record <= 5; ++record) {
    table->ReadRecord(record, buffer);
    const Buffer note = table->ReadLargeValue(kNote, buffer);
    const auto num = ReadColumn(*table->Column(kNum), buffer).integer();
    notes[num] = std::string(note.begin(), note.end());
    EXPECT_EQ(table->ReadLargeValue(kData, buffer), Buffer(700, static_cast<std::uint8_t>(num)));
  }
  EXPECT_EQ(notes, (std::map<std::int64_t, std::string>{
                       {1, "note1"}, {2, "note2"}, {3, "note3"}, {4, "note4"}, {5, "note5"}}));
  ExpectClean(*table);
  // The transaction's log side file "t.tra" is gone after the rollback, as it is after a commit.
  EXPECT_FALSE(scratch_.Exists("t.tra"));
}

TEST_F(TableTest, CommitKeepsChangesAndRemovesLog) {
  CreateTable();
  auto table = OpenTable();
  table->StartTransaction();
  Buffer buffer = NewRecord(*table, u"a", 1);
  table->AddRecord(buffer);
  // The log exists as soon as the transaction has made a change.
  EXPECT_TRUE(scratch_.Exists("t.tra"));
  table->Commit();
  EXPECT_FALSE(scratch_.Exists("t.tra"));
  table->Close();
  EXPECT_EQ(OpenTable()->RecordCount(), 1);
}

TEST_F(TableTest, KilledTransactionIsRolledBackAtOpen) {
  CreateTable();
  {
    auto table = OpenTable();
    for (int i = 1; i <= 20; ++i) {
      Buffer buffer = NewRecord(*table, u"x", i);
      table->AddRecord(buffer);
    }
    table->Close();
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto table = OpenTable({}, 2);
    table->StartTransaction();
    Buffer buffer(static_cast<std::size_t>(table->record_size()));
    // Each pass deletes record 1 and adds a record with Num 100 or above, so any change that
    // survived would show in the Num values.
    for (int i = 0; i < 5; ++i) {
      table->ReadRecord(1, buffer);
      table->DeleteRecord(1, buffer);
      Buffer added = NewRecord(*table, u"y", 100 + i);
      table->AddRecord(added);
    }
    table->Flush();  // let part of the transaction reach the files
    // SIGKILL allows no cleanup. _exit only runs if raise returns, and it keeps the child from
    // running the rest of the test program.
    raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(scratch_.Exists("t.tra"));
  auto table = OpenTable();
  EXPECT_FALSE(scratch_.Exists("t.tra"));
  ASSERT_EQ(table->RecordCount(), 20);
  std::set<std::int64_t> nums;
  for (std::int32_t record = 1; record <= 20; ++record) nums.insert(Num(*table, record));
  // Twenty distinct values with a smallest of 1 and a largest of 20 must be exactly 1..20, so
  // nothing of the child's transaction survived the rollback done at open.
  EXPECT_EQ(nums.size(), 20u);
  EXPECT_EQ(*nums.begin(), 1);
  EXPECT_EQ(*nums.rbegin(), 20);
  ExpectClean(*table);
}

// Ends the process at the chosen write once armed: a crash at any point of a flush.
class CrashingFileSystem : public storage::OSFileSystem {
 public:
  // Lets the parent tell an exit at the chosen write from a child that ran to its end with
  // _exit(0).
  static constexpr int kCrashed = 42;
  using OSFileSystem::OSFileSystem;

  int crash_at = 0;  // writes to go, the last one not done; 0: never

  std::int64_t WriteAt(storage::FileHandle handle, const void* buffer, std::size_t count,
                       std::int64_t position) override {
    // The pre-decrement lets crash_at - 1 writes through: with 3, writes 1 and 2 happen and the
    // process exits before the third. Once it reaches 0, the crash_at > 0 test stays false. _exit
    // skips destructors, so nothing more reaches the files.
    if (crash_at > 0 && --crash_at == 0) _exit(kCrashed);
    return OSFileSystem::WriteAt(handle, buffer, count, position);
  }
};

// The process ends at the first, second, ... write of a change, an add and a delete with
// memo values, inside a transaction and outside one. After the next open the table holds
// the state before the transaction, or outside one the state after some prefix of the
// operations, its indexes agree with it, and its memo chains are sound.
TEST_F(TableTest, CrashAtAnyWriteLeavesAConsistentTable) {
  using Notes = std::map<std::int64_t, std::string>;
  const std::string one = "one" + std::string(700, '1');
  const std::string two = "two" + std::string(900, '2');
  const std::string changed_note = "changed" + std::string(1200, 'c');
  // Each record's note, "#", and the size of its blob value.
  const Notes base = {{1, one + "#600"}, {2, two + "#600"}};
  // The states after the change, after the add and after the delete. The change leaves record 1
  // with a 2-byte blob, and the add gives Num 4 a 300-byte blob.
  const std::vector<Notes> after_each = {
      {{1, changed_note + "#2"}, {2, two + "#600"}},
      {{1, changed_note + "#2"}, {2, two + "#600"}, {4, "added#300"}},
      {{1, changed_note + "#2"}, {4, "added#300"}}};
  // Rebuilds the same starting files before every crash point, so each child starts from identical
  // storage.
  const auto make_base = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    CreateTable();
    auto table = OpenTable();
    for (const auto& [num, note] : std::map<std::int64_t, std::string>{{1, one}, {2, two}}) {
      Buffer buffer = NewRecord(*table, u"base", num);
      table->AddRecord(buffer, Large(note, Buffer(600, static_cast<std::uint8_t>(num))));
    }
    // The blocks of a deleted record wait in the free list, for the change below to reuse.
    Buffer doomed = NewRecord(*table, u"doomed", 3);
    table->AddRecord(doomed, Large(std::string(1500, '3'), Buffer(900, 3)));
    table->DeleteRecord(3, {});
    table->Close();
  };
  // Builds each entry as note, "#", and blob size, the same form as base and after_each.
  const auto read_notes = [](Table& table) {
    Notes found;
    Buffer buffer(static_cast<std::size_t>(table.record_size()));
    for (std::int32_t record = 1; record <= table.RecordCount(); ++record) {
      table.ReadRecord(record, buffer);
      const std::vector<std::uint8_t> note = table.ReadLargeValue(kNote, buffer);
      found[ReadColumn(*table.Column(kNum), buffer).integer()] =
          std::string(note.begin(), note.end()) + "#" +
          std::to_string(table.ReadLargeValue(kData, buffer).size());
    }
    return found;
  };
  // Short enough for a failure message: each note's length and start.
  const auto outline = [](const Notes& notes) {
    std::string text;
    for (const auto& [num, note] : notes) {
      // For Num 1 of base, the note is 703 characters plus "#600", giving "1:one11/707#600 ".
      text += std::to_string(num) + ":" + note.substr(0, 5) + "/" + std::to_string(note.size()) +
              note.substr(note.rfind('#')) + " ";
    }
    return text;
  };
  // Blocks lost to both the free list and every chain are wasted space, not damage.
  const auto damage = [](Table& table) {
    std::string text;
    for (const TableCheckFinding& finding : table.Check()) {
      // Every other finding counts as damage and is collected into the returned text.
      if (finding.message != storage::MemoFile::kUnusedNotInFreelist) text += finding.message + ";";
    }
    return text;
  };
  for (const bool transaction : {true, false}) {
    // There is no upper bound in the loop itself: it ends once a child finishes without reaching
    // its crash point. The ASSERT_LT below stops a run that never does.
    for (int crash_at = 1;; ++crash_at) {
      SCOPED_TRACE(std::string(transaction ? "in a transaction" : "no transaction") +
                   ", crash at write " + std::to_string(crash_at));
      make_base();
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        CrashingFileSystem file_system(scratch_.path());
        Table table(file_system, "t.dat", OptionsBeside(file_system), {});
        table.Open();
        if (transaction) table.StartTransaction();
        // Armed only after Open and StartTransaction, so counting starts with the writes of the
        // change.
        file_system.crash_at = crash_at;
        Buffer old(static_cast<std::size_t>(table.record_size()));
        table.ReadRecord(1, old);
        Buffer changed = old;
        table.ChangeRecord(1, changed, old, Large(changed_note, {1, 2}));
        Buffer added = NewRecord(table, u"added", 4);
        table.AddRecord(added, Large("added", Buffer(300, 4)));
        table.DeleteRecord(2, {});
        table.Flush();
        // Inside the transaction the end is a crash too: the next open rolls it all back.
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // Both the crash exit and the normal end go through _exit, so the child must have exited
      // rather than been signalled.
      ASSERT_TRUE(WIFEXITED(status));
      auto table = OpenTable();
      const Notes found = read_notes(*table);
      std::vector<std::string> allowed = {outline(base)};
      // Inside a transaction only the state before it is allowed. Outside one, any prefix of the
      // three operations may have reached the files.
      if (!transaction) {
        for (const Notes& state : after_each) allowed.push_back(outline(state));
      }
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), outline(found)), allowed.end())
          << outline(found);
      EXPECT_EQ(damage(*table), "");
      // Using the free list afterwards shows no block handed out twice.
      Notes expected = found;
      // Three new records with 800-character notes reuse free blocks. If one block were handed out
      // twice, a later note would overwrite an earlier one and the comparison below would fail.
      for (std::int64_t num = 10; num < 13; ++num) {
        const std::string note(800, static_cast<char>('a' + num));
        expected[num] = note + "#1";
        Buffer buffer = NewRecord(*table, u"later", num);
        table->AddRecord(buffer, Large(note, {5}));
      }
      EXPECT_EQ(damage(*table), "");
      EXPECT_EQ(outline(read_notes(*table)), outline(expected));
      table->Close();
      // Breaks only after the checks, so the run that completes without a crash is verified as
      // well.
      if (WEXITSTATUS(status) == 0) break;
      ASSERT_EQ(WEXITSTATUS(status), CrashingFileSystem::kCrashed);
      ASSERT_LT(crash_at, 200);
    }
  }
}

// Random adds, changes and deletes with memo and blob values, inside and outside
// transactions, each round ended at a random write (also while the open rolls back what
// the round before left). After each round every value reads back and the check shows no
// damage.
TEST_F(TableTest, CrashAtRandomWritesOfRandomOperations) {
  CreateTable();
  // Opens and closes once so the first child starts from a table that has already been opened.
  OpenTable()->Close();
  std::mt19937 random(5);
  for (int round = 0; round < 120; ++round) {
    const int crash_at = 1 + static_cast<int>(random() % 300);
    SCOPED_TRACE("round " + std::to_string(round) + ", crash at write " + std::to_string(crash_at));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CrashingFileSystem file_system(scratch_.path());
      file_system.crash_at = crash_at;
      // crash_at is armed before Open, so a crash can fall inside the rollback that the open
      // performs for the previous round's leftovers.
      Table table(file_system, "t.dat", OptionsBeside(file_system), {});
      try {
        table.Open();
        // Seeded by the round number, so each round's operations repeat from run to run.
        test_support::RandomTableSteps steps(static_cast<unsigned>(round), round * 1'000'000);
        bool in_transaction = false;
        for (int step = 0; step < 400; ++step) {
          // Every 8 steps, an open transaction is committed; otherwise a new one starts when
          // Pick(2) returns 0.
          if (step % 8 == 0) {
            if (in_transaction) {
              table.Commit();
              in_transaction = false;
            } else if (steps.Pick(2) == 0) {
              table.StartTransaction();
              in_transaction = true;
            }
          }
          steps.Step(table);
        }
      } catch (const EngineError& error) {
        // An EngineError is a failure, not a crash; exit code 2 tells the parent so, apart from
        // kCrashed and a normal end.
        std::fprintf(stderr, "child: %s\n", error.Message().c_str());
        _exit(2);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2);
    auto table = OpenTable();
    std::string damage;
    for (const TableCheckFinding& finding : table->Check()) {
      if (finding.message != storage::MemoFile::kUnusedNotInFreelist) {
        damage += finding.message + ";";
      }
    }
    Buffer buffer(static_cast<std::size_t>(table->record_size()));
    for (std::int32_t record = 1; record <= table->RecordCount(); ++record) {
      table->ReadRecord(record, buffer);
      // A large value that cannot be read raises an error code here instead of ending the test.
      const int error = ErrorOf([&] {
        table->ReadLargeValue(kNote, buffer);
        table->ReadLargeValue(kData, buffer);
      });
      if (error != 0) damage += "record " + std::to_string(record) + ": " + std::to_string(error);
    }
    ASSERT_EQ(damage, "");
    table->Close();
  }
}

TEST_F(TableTest, SeveralProcessesInsertIntoOneTable) {
  CreateTable();
  constexpr int kProcesses = 3;
  constexpr int kRows = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // gtest assertions in a child are not seen by the parent, so failures come back only through
    // the exit code.
    if (child == 0) {
      int code = 0;
      try {
        auto table = OpenTable({}, 10 + p);
        for (int i = 0; i < kRows; ++i) {
          // Num p * 1000 + i cannot collide across processes, because i stays below 25.
          Buffer buffer = NewRecord(*table, u"p", p * 1000 + i);
          table->AddRecord(buffer);
        }
        table->Close();
      } catch (const std::exception&) {
        code = 1;
      }
      _exit(code);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto table = OpenTable();
  ASSERT_EQ(table->RecordCount(), kProcesses * kRows);
  std::set<std::int64_t> nums;
  std::set<std::int64_t> ids;
  Buffer buffer(static_cast<std::size_t>(table->record_size()));
  for (std::int32_t record = 1; record <= table->RecordCount(); ++record) {
    table->ReadRecord(record, buffer);
    nums.insert(ReadColumn(*table->Column(kNum), buffer).integer());
    ids.insert(ReadColumn(*table->Column(kId), buffer).integer());
  }
  EXPECT_EQ(nums.size(), static_cast<std::size_t>(kProcesses * kRows));
  // Distinct Ids show that the processes never handed out the same auto-increment value twice.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kProcesses * kRows));
  ExpectClean(*table);
}

TEST_F(TableTest, BadFilesGiveEngineErrors) {
  scratch_.WriteFile("bad.dat", std::string(100, 'x'));
  // Constructing the Table alone, without Open, already raises an error for a 100-byte file of 'x'
  // and for a file that does not exist.
  EXPECT_NE(ErrorOf([&] { Table table(file_system_, "bad.dat"); }), 0);
  EXPECT_NE(ErrorOf([&] { Table table(file_system_, "missing.dat"); }), 0);
}

}  // namespace
}  // namespace db::engine
