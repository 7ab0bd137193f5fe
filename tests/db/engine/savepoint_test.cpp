// Savepoints of a session's transaction: rolling back to a mark undoes exactly the changes
// made after it, in every table, and leaves the transaction running.
#include <gtest/gtest.h>

#include <string>

#include "db/engine/local_session.h"
#include "db/engine_error.h"
#include "tests/support/engine_test_table.h"
#include "tests/support/scratch_database.h"

namespace db::engine {
namespace {

using test_support::Contents;
using test_support::Describe;
using test_support::Model;

class SavepointTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    location_ = test_support::ScratchDatabase(scratch_, GetParam());
    ASSERT_EQ(session_.Connect(location_, {}), 0);
    for (const char* name : {"a", "b"}) {
      ASSERT_EQ(session_.CreateTable(name, test_support::TestTableDefinition()), 0);
    }
    a_ = OpenTable("a");
    b_ = OpenTable("b");
  }

  Table* OpenTable(const std::string& name) {
    const int relation = session_.OpenTable(name);
    EXPECT_GT(relation, 0) << name;
    return session_.TableAt(relation);
  }

  static void ExpectClean(Table& table) {
    for (const TableCheckFinding& finding : table.Check()) {
      ADD_FAILURE() << table.name() << " " << finding.object << ": " << finding.message;
    }
  }

  static void Steps(test_support::RandomTableSteps& steps, Table& table, int count) {
    table.Lock(true);
    for (int i = 0; i < count; ++i) steps.Step(table);
    table.Unlock(true);
  }

  test_support::ScratchDirectory scratch_;
  std::string location_;
  LocalSession session_{1};
  Table* a_ = nullptr;
  Table* b_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Databases, SavepointTest, ::testing::Bool(), [](const auto& database) {
  return database.param ? "SingleFile" : "Directory";
});

// Adds, changes with memo and blob values and deletes on both sides of the mark, in a table
// changed before it and one changed only after it; then a commit keeps what came before.
TEST_P(SavepointTest, RollbackToMarkKeepsEarlierChanges) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    test_support::RandomTableSteps steps(seed, 1000 * seed);
    Steps(steps, *a_, 8);
    const Model committed_a = Contents(*a_);
    const Model committed_b = Contents(*b_);
    ASSERT_EQ(session_.StartTransaction(), 0);
    Steps(steps, *a_, 12);
    const Model marked_a = Contents(*a_);
    const Savepoint savepoint = session_.MarkSavepoint();
    ASSERT_TRUE(savepoint.valid());
    Steps(steps, *a_, 15);
    Steps(steps, *b_, 10);
    // The statement that failed still holds its write lock while it rolls back.
    a_->Lock(true);
    ASSERT_EQ(session_.RollbackToSavepoint(savepoint), 0);
    a_->Unlock(true);
    EXPECT_EQ(Contents(*a_), marked_a) << Describe(Contents(*a_));
    EXPECT_EQ(Contents(*b_), committed_b);
    ExpectClean(*a_);
    ExpectClean(*b_);
    ASSERT_TRUE(session_.in_transaction());
    // The transaction goes on: a later rollback takes back what came before the mark too.
    Steps(steps, *b_, 3);
    if (seed % 2 == 0) {
      ASSERT_EQ(session_.Rollback(), 0);
      EXPECT_EQ(Contents(*a_), committed_a);
      EXPECT_EQ(Contents(*b_), committed_b);
    } else {
      const Model changed_b = Contents(*b_);
      ASSERT_EQ(session_.Commit(), 0);
      EXPECT_EQ(Contents(*a_), marked_a);
      EXPECT_EQ(Contents(*b_), changed_b);
    }
    ExpectClean(*a_);
    ExpectClean(*b_);
  }
  // What the commits kept is in the files.
  const Model kept = Contents(*a_);
  session_.Disconnect();
  ASSERT_EQ(session_.Connect(location_, {}), 0);
  EXPECT_EQ(Contents(*OpenTable("a")), kept);
}

// Marks taken one after another roll back one after another.
TEST_P(SavepointTest, NestedMarks) {
  test_support::RandomTableSteps steps(7, 1);
  ASSERT_EQ(session_.StartTransaction(), 0);
  Steps(steps, *a_, 6);
  const Savepoint first = session_.MarkSavepoint();
  const Model at_first = Contents(*a_);
  Steps(steps, *a_, 6);
  const Savepoint second = session_.MarkSavepoint();
  const Model at_second = Contents(*a_);
  Steps(steps, *a_, 6);
  ASSERT_EQ(session_.RollbackToSavepoint(second), 0);
  EXPECT_EQ(Contents(*a_), at_second);
  // Nothing after the mark: nothing to undo.
  ASSERT_EQ(session_.RollbackToSavepoint(second), 0);
  EXPECT_EQ(Contents(*a_), at_second);
  ASSERT_EQ(session_.RollbackToSavepoint(first), 0);
  EXPECT_EQ(Contents(*a_), at_first);
  ExpectClean(*a_);
  ASSERT_EQ(session_.Commit(), 0);
}

TEST_P(SavepointTest, NoTransactionNoSavepoint) {
  const Savepoint outside = session_.MarkSavepoint();
  EXPECT_FALSE(outside.valid());
  EXPECT_EQ(session_.RollbackToSavepoint(outside), kResultTransactionError);
  ASSERT_EQ(session_.StartTransaction(), 0);
  EXPECT_EQ(session_.RollbackToSavepoint(outside), kResultTransactionError);
  const Savepoint inside = session_.MarkSavepoint();
  ASSERT_EQ(session_.Commit(), 0);
  ASSERT_EQ(session_.StartTransaction(), 0);
  // A mark of a transaction that ended means nothing to the next one.
  EXPECT_EQ(session_.RollbackToSavepoint(inside), kResultTransactionError);
  ASSERT_EQ(session_.Rollback(), 0);
}

}  // namespace
}  // namespace db::engine
