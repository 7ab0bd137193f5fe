/*
 * Tests the Field component on a table "kinds" with one column of each supported type, on both
 * database kinds. It covers the definitions derived from column types, the round trip of each
 * value and of NULL through Post and reopening, blob links that read through to an external file,
 * and the starting values of columns an INSERT leaves out. FieldTest's SetUp first runs the
 * fixture's connection, then creates and opens the table. Reopen closes and opens it again and
 * moves to the last row, so values are read back from storage. Text forms show dates as
 * day.month.year.
 */
#include "db/components/field.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db/components/table.h"
#include "tests/db/components/components_fixture.h"

namespace db::components {
namespace {

platform::DateTime Moment() {
  // The date's day count plus the time-of-day value of 13:45:30.250. The 250 milliseconds are
  // checked after reading back, since the text form drops them.
  return platform::DateTime{platform::EncodeDate(2026, 12, 16)->days +
                            *platform::EncodeTime(13, 45, 30, 250)};
}

class FieldTest : public test_support::ComponentsTest {
 protected:
  void SetUp() override {
    ComponentsTest::SetUp();
    Run("CREATE TABLE kinds (id AUTOINC, s CHAR(20), w VARWCHAR(20), i INTEGER, sm SMALLINT, "
        "bt BYTE, h BIGINT, f FLOAT, b BOOLEAN, d DATE, t TIME, ts TIMESTAMP, g GUID, "
        "m LONGVARCHAR, wm LONGVARWCHAR, bl LONGVARBINARY)");
    table_.SetDatabaseName("kelmorvex");
    table_.SetTableName("kinds");
    table_.Open();
  }
  void Reopen() {
    table_.Close();
    table_.Open();
    // Each test that calls Reopen appends one row, so the last row is the one just written.
    table_.Last();
  }

  Table table_{"Kinds1"};
};

INSTANTIATE_TEST_SUITE_P(Kinds, FieldTest, ::testing::Values(false, true), test_support::KindName);

TEST_P(FieldTest, DefinitionsFollowTheColumnTypes) {
  struct Case {
    const char* name;
    DataType type;
    FieldKind kind;
    std::int32_t size;
  };
  // The text columns report their declared length, and the GUID reports 38, the length of its
  // braced text. BYTE shares the SmallInt kind, and the wide memo is handled as a blob.
  const Case cases[] = {
      {"id", DataType::kAutoInc, FieldKind::kAutoInc, 20},
      {"s", DataType::kString, FieldKind::kText, 20},
      {"w", DataType::kWideString, FieldKind::kWideText, 20},
      {"i", DataType::kInteger, FieldKind::kInteger, 0},
      {"sm", DataType::kSmallInt, FieldKind::kSmallInt, 0},
      {"bt", DataType::kByte, FieldKind::kSmallInt, 0},
      {"h", DataType::kLargeInt, FieldKind::kLargeInt, 0},
      {"f", DataType::kFloat, FieldKind::kFloat, 0},
      {"b", DataType::kBoolean, FieldKind::kBoolean, 0},
      {"d", DataType::kDate, FieldKind::kDate, 0},
      {"t", DataType::kTime, FieldKind::kTime, 0},
      {"ts", DataType::kDateTime, FieldKind::kDateTime, 0},
      {"g", DataType::kGuid, FieldKind::kGuid, 38},
      {"m", DataType::kMemo, FieldKind::kMemo, 0},
      {"wm", DataType::kWideMemo, FieldKind::kBlob, 0},
      {"bl", DataType::kBlob, FieldKind::kBlob, 255},
  };
  // The field count matches the case count, so every column is checked.
  ASSERT_EQ(table_.FieldCount(), std::size(cases));
  for (const Case& c : cases) {
    const Field field = table_.FieldByName(c.name);
    EXPECT_EQ(field.GetDataType(), c.type) << c.name;
    EXPECT_EQ(field.Kind(), c.kind) << c.name;
    EXPECT_EQ(field.Size(), c.size) << c.name;
    // Only the AutoInc column cannot hold NULL.
    EXPECT_EQ(field.Required(), c.type == DataType::kAutoInc) << c.name;
  }
}

TEST_P(FieldTest, EveryKindKeepsItsValueAndItsNull) {
  const std::string long_memo = std::string(5000, 'x') + " Grüße";
  // The explicit length 6 keeps the embedded NUL. Splitting the literal stops \xff from absorbing
  // "abc" as hex digits.
  const std::string bytes(
      "\0\x01\xff"
      "abc",
      6);
  struct Case {
    const char* name;
    std::function<void(Field)> set;
    std::string text;
  };
  // "sm" and "t" are set from text, so parsing is tested too, not just typed setters.
  const std::vector<Case> cases = {
      {"s", [](Field f) { f.SetAsString("Größe"); }, "Größe"},
      {"w", [](Field f) { f.SetAsString("Größe €"); }, "Größe €"},
      {"i", [](Field f) { f.SetAsInteger(-70000); }, "-70000"},
      {"sm", [](Field f) { f.SetAsString("-12"); }, "-12"},
      {"bt", [](Field f) { f.SetAsInteger(200); }, "200"},
      {"h", [](Field f) { f.SetAsInteger(1000000000000); }, "1000000000000"},
      {"f", [](Field f) { f.SetAsFloat(2.5); }, "2.5"},
      {"b", [](Field f) { f.SetAsBoolean(true); }, "True"},
      {"d", [](Field f) { f.SetAsDateTime(Moment()); }, "16.12.2026"},
      {"t", [](Field f) { f.SetAsString("13:45:30"); }, "13:45:30"},
      {"ts", [](Field f) { f.SetAsDateTime(Moment()); }, "16.12.2026 13:45:30"},
      {"g", [](Field f) { f.SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEF}"); },
       "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {"m", [&](Field f) { f.SetAsString(long_memo); }, long_memo},
      {"wm", [](Field f) { f.SetAsString("Grüße €"); }, "Grüße €"},
      {"bl", [&](Field f) { f.SetAsString(bytes); }, bytes},
  };
  // All columns are filled in one appended row and written by a single Post.
  table_.Append();
  for (const Case& c : cases) c.set(table_.FieldByName(c.name));
  table_.Post();
  Reopen();
  for (const Case& c : cases) {
    const Field field = table_.FieldByName(c.name);
    EXPECT_FALSE(field.IsNull()) << c.name;
    EXPECT_EQ(field.AsString(), c.text) << c.name;
  }
  // AsString shows only whole seconds, so the milliseconds are read through Decode.
  const platform::DateParts stamp = platform::Decode(table_.FieldByName("ts").AsDateTime());
  EXPECT_EQ(stamp.millisecond, 250);
  EXPECT_TRUE(table_.FieldByName("b").AsBoolean());
  EXPECT_DOUBLE_EQ(table_.FieldByName("f").AsFloat(), 2.5);

  table_.Edit();
  // Clear on every column, then read back: each must be NULL with an empty text.
  for (const Case& c : cases) table_.FieldByName(c.name).Clear();
  table_.Post();
  Reopen();
  for (const Case& c : cases) {
    const Field field = table_.FieldByName(c.name);
    EXPECT_TRUE(field.IsNull()) << c.name;
    EXPECT_EQ(field.AsString(), "") << c.name;
  }
}

TEST_P(FieldTest, BlobLinkShowsTheExternalFileAfterItsHeader) {
  const std::string name = "anhang.bin";
  // Built with an explicit length so the NUL byte stays. Then come the name's length byte, another
  // zero and the name itself.
  std::string header("\x01\x00", 2);
  header += static_cast<char>(name.size());
  header += '\0';
  header += name;
  table_.Append();
  table_.FieldByName("bl").SetAsString(header);
  table_.Post();
  {
    // The file is written after Post, so its content is read only when the row is fetched again.
    std::ofstream file(scratch_.Join(name), std::ios::binary);
    file << "Inhalt\n";
  }
  Reopen();
  EXPECT_EQ(table_.FieldByName("bl").AsString(), header + "Inhalt\n");
  scratch_.Remove(name);
  Reopen();
  // With the linked file gone, the whole value reads empty, header included.
  EXPECT_EQ(table_.FieldByName("bl").AsString(), "");
}

// A new row's column is NULL when it accepts NULL and has no default; a column that must
// hold a value starts at its type's zero (a date at 1 January of year 1).
TEST_P(FieldTest, ColumnsAnInsertLeavesOutAreNullUnlessTheyMustHoldAValue) {
  Run("CREATE TABLE leer (id AUTOINC, s CHAR(5), i INTEGER, ts TIMESTAMP, d DATE, t TIME, "
      "f FLOAT, w VARWCHAR(5), e ENUM(rot, gruen), n INTEGER NOT NULL, "
      "nts TIMESTAMP NOT NULL, nd DATE NOT NULL, k INTEGER DEFAULT 7)");
  // The first row leaves out every column but s. The second names ts and i with explicit NULL, and
  // both rows must read the same.
  Run("INSERT INTO leer (s) VALUES ('x')");
  Run("INSERT INTO leer (s, ts, i) VALUES ('y', NULL, NULL)");
  struct Case {
    const char* name;
    bool null;
    const char* text;
  };
  const Case cases[] = {
      {"i", true, ""},
      {"ts", true, ""},
      {"d", true, ""},
      {"t", true, ""},
      {"f", true, ""},
      {"w", true, ""},
      {"e", true, ""},
      {"n", false, "0"},
      {"nts", false, "01.01.0001"},
      {"nd", false, "01.01.0001"},
      {"k", false, "7"},
  };
  Table table("Leer1");
  table.SetDatabaseName("kelmorvex");
  table.SetTableName("leer");
  table.Open();
  for (const char* row : {"x", "y"}) {
    SCOPED_TRACE(row);
    // Confirms the rows come back in insertion order before their columns are checked.
    ASSERT_EQ(table.FieldByName("s").AsString(), row);
    for (const Case& c : cases) {
      const Field field = table.FieldByName(c.name);
      EXPECT_EQ(field.IsNull(), c.null) << c.name;
      EXPECT_EQ(field.AsString(), c.text) << c.name;
    }
    // Moves to row "y" for the second pass.
    table.Next();
  }
}

}  // namespace
}  // namespace db::components
