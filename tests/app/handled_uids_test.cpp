// What the mail check keeps between runs: the handled uids of an account, the account lock,
// and the uid a message is stored under.
#include "app/handled_uids.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "app/account_lock.h"
#include "app/message_uid.h"
#include "tests/support/scratch_directory.h"

namespace app {
namespace {

using test_support::ScratchDirectory;

// The entries are written inside the scope and read back by a fresh object. The last Add for a uid
// wins. SetBaseline stores its first list as kStored and its second list as kBaseline. The size
// counts distinct uids: u1, u2, odd, u3, u4, k1, o1 and o2 make 8.
TEST(HandledUidsTest, EntriesAndBaselineSurviveTheProcess) {
  ScratchDirectory dir;
  const std::string path = dir.Join("k.uids");
  const std::string odd = "a b%c\n\x7F\xC3\xA4";  // blanks, "%", line ends, non-ASCII
  {
    HandledUids handled(path);
    EXPECT_FALSE(handled.BaselineSet());
    EXPECT_EQ(handled.Find("u1"), nullptr);
    handled.Add("u1", Handling::kStored);
    handled.Add({"u2", odd}, Handling::kBaseline);
    handled.Add("u3", Handling::kDropped);
    handled.Add("u1", Handling::kDropped);  // a later entry wins
    handled.Add("u4", Handling::kPending);
    handled.SetBaseline({"k1"}, {"o1", "o2"});
  }
  HandledUids again(path);
  EXPECT_TRUE(again.BaselineSet());
  ASSERT_NE(again.Find("u1"), nullptr);
  EXPECT_EQ(*again.Find("u1"), Handling::kDropped);
  ASSERT_NE(again.Find(odd), nullptr);
  EXPECT_EQ(*again.Find(odd), Handling::kBaseline);
  EXPECT_EQ(*again.Find("u3"), Handling::kDropped);
  EXPECT_EQ(*again.Find("u4"), Handling::kPending);
  EXPECT_EQ(*again.Find("k1"), Handling::kStored);
  EXPECT_EQ(*again.Find("o2"), Handling::kBaseline);
  EXPECT_EQ(again.size(), 8u);
  // One entry a line, whatever the uid holds.
  const std::string text = dir.ReadFile("k.uids");
  EXPECT_EQ(text.find("a b"), std::string::npos);
  // Each line holds a handling letter, a blank and the uid. In the uid, blank, "%", newline and
  // 0x7F are written as %20, %25, %0A and %7F, while non-ASCII bytes stay raw.
  EXPECT_NE(text.find("b a%20b%25c%0A%7F\xC3\xA4\n"), std::string::npos) << text;
}

// A last line without a newline is ignored when read and cut off before the next append. That way
// u3 gets a line of its own, and exactly two uids remain.
TEST(HandledUidsTest, ALineCutShortIsDroppedBeforeTheNextEntry) {
  ScratchDirectory dir;
  const std::string path = dir.Join("k.uids");
  { HandledUids(path).Add("u1", Handling::kStored); }
  dir.WriteFile("k.uids", dir.ReadFile("k.uids") + "s u2-halb");  // the writer died here
  {
    HandledUids handled(path);
    EXPECT_EQ(handled.Find("u2-halb"), nullptr);
    handled.Add("u3", Handling::kStored);
  }
  HandledUids again(path);
  EXPECT_NE(again.Find("u1"), nullptr);
  EXPECT_NE(again.Find("u3"), nullptr);
  EXPECT_EQ(again.size(), 2u);
}

// KeepOnly drops the uids that are missing from the given list. When nothing is dropped, the file
// keeps its size. After a rewrite, the baseline flag survives, later Adds go to the new file, and
// no "k.uids.new" is left behind.
TEST(HandledUidsTest, UidsGoneFromTheServerLeaveTheFile) {
  ScratchDirectory dir;
  const std::string path = dir.Join("k.uids");
  {
    HandledUids handled(path);
    handled.Add({"u1", "u2", "u3"}, Handling::kStored);
    handled.SetBaseline();
    const std::size_t before = dir.ReadFile("k.uids").size();
    handled.KeepOnly({"u1", "u2", "u3", "u4"});  // nothing gone: no rewrite
    EXPECT_EQ(dir.ReadFile("k.uids").size(), before);
    // u1 and u3 are gone from the list. u9 was never an entry, so it adds nothing, and only u2
    // remains.
    handled.KeepOnly({"u2", "u9"});
    EXPECT_EQ(handled.size(), 1u);
    handled.Add("u9", Handling::kStored);  // appends to the new file
  }
  HandledUids again(path);
  EXPECT_TRUE(again.BaselineSet());
  EXPECT_EQ(again.Find("u1"), nullptr);
  EXPECT_NE(again.Find("u2"), nullptr);
  EXPECT_NE(again.Find("u9"), nullptr);
  EXPECT_FALSE(dir.Exists("k.uids.new"));
}

// A file with a first line the reader does not accept, or a path in a missing folder, makes the
// constructor throw.
TEST(HandledUidsTest, AForeignOrUnusableFileIsAnError) {
  ScratchDirectory dir;
  dir.WriteFile("foreign.uids", "something else\ns u1\n");
  EXPECT_THROW(HandledUids(dir.Join("foreign.uids")), std::runtime_error);
  EXPECT_THROW(HandledUids(dir.Join("missing-folder/k.uids")), std::runtime_error);
}

// While one AccountLock for a path is alive, TryTake on that path returns nothing, even in the
// same process. Another path is independent, and the lock is free again once its holder is
// destroyed.
TEST(AccountLockTest, OneHolderAtATime) {
  ScratchDirectory dir;
  const std::string path = dir.Join("k.lock");
  {
    std::optional<AccountLock> first = AccountLock::TryTake(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(AccountLock::TryTake(path).has_value());  // another open, same process
    EXPECT_TRUE(AccountLock::TryTake(dir.Join("other.lock")).has_value());
  }
  EXPECT_TRUE(AccountLock::TryTake(path).has_value());
  EXPECT_THROW(AccountLock::TryTake(dir.Join("missing-folder/k.lock")), std::runtime_error);
}

TEST(MessageUidTest, StoredFormIsBoundedStableAndReadsBack) {
  EXPECT_EQ(RowUid("ab'c/d&e\\f#g"), "ab-c-d-e-f-g");
  EXPECT_EQ(RowUid(std::string("a\0b", 3)), "ab");
  EXPECT_EQ(RowUid("caf\xE9"), "caf\xC3\xA9");  // Windows-1252, as the database keeps it
  // A uid of 70 characters fits and is kept as it is.
  const std::string seventy(70, 'x');
  EXPECT_EQ(RowUid(seventy), seventy);

  const std::string long_a = std::string(5000, 'u') + "a";
  const std::string long_b = std::string(5000, 'u') + "b";
  // A long uid is cut to kMaxStoredUid: 37 characters, then "~", then a tail that is the same for
  // the same input and differs between long_a and long_b.
  const std::string bounded = RowUid(long_a);
  EXPECT_EQ(bounded.size(), kMaxStoredUid);
  EXPECT_EQ(bounded.substr(0, 38), std::string(37, 'u') + "~");
  EXPECT_EQ(RowUid(long_a), bounded);
  EXPECT_NE(RowUid(long_b), bounded);
  // A cut never splits a character.
  const std::string umlauts = RowUid(std::string(36, 'x') + std::string(40, '\xE4'));
  EXPECT_EQ(umlauts.substr(0, 37), std::string(36, 'x') + "~");
}

// Only the text before the first blank line counts, so a different body keeps the uid and a
// different subject changes it. The uid is "hdr-" followed by 32 characters.
TEST(MessageUidTest, HeaderUidFollowsTheHeaderOnly) {
  const std::string a = "From: a@example.de\r\nSubject: x\r\n\r\nBody one\r\n";
  const std::string b = "From: a@example.de\r\nSubject: x\r\n\r\nBody two\r\n";
  const std::string c = "From: a@example.de\r\nSubject: y\r\n\r\nBody one\r\n";
  EXPECT_EQ(HeaderUid(a), HeaderUid(b));
  EXPECT_NE(HeaderUid(a), HeaderUid(c));
  EXPECT_EQ(HeaderUid(a).size(), 4u + 32u);
  EXPECT_EQ(HeaderUid(a).substr(0, 4), "hdr-");
}

}  // namespace
}  // namespace app
