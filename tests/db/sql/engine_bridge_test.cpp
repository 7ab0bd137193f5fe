/*
 * Tests the bridge that lets the storage engine accept SQL: cursor filters written in SQL, and
 * level-5 table definitions whose defaults, computed columns and checks are SQL texts. The fixture
 * attaches the SQL engine with AttachToEngine before connecting a session in a scratch directory,
 * and TearDown detaches it with AttachSqlLanguage(nullptr). Tests that detach it early check what
 * the engine does without it. SqlFilterTest fills a five-row table and compares three things for
 * each filter: the selected records, the engine-language text the cursor keeps, and its flags. It
 * also checks that a rejected filter leaves the previous selection in place. The level-5 tests
 * build records with InitRecord and AddRecord and read single columns back.
 */
#include "db/sql/engine_bridge/engine_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/engine/cursor.h"
#include "db/engine/local_session.h"
#include "db/engine/sql_language.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "db/time_stamp.h"
#include "tests/support/error_of.h"
#include "tests/support/scratch_directory.h"

namespace db::sql {
namespace {

using engine::Cursor;
using engine::kSelectCaseInsensitive;
using engine::kSelectPrefix;
using engine::Table;
using engine::TableDefinition;
using Buffer = std::vector<std::uint8_t>;
using Records = std::vector<std::int32_t>;

// Packs year, month and day, then turns the packed form into a day number. Both steps return
// optionals that are dereferenced without a check, so callers pass only valid dates.
Value DateValue(int year, int month, int day) {
  return Value::Date(*DayNumberFromPacked(*PackDate(year, month, day)));
}

class EngineBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Attaching comes before Connect, so the session and every table a test opens already see the
    // SQL engine.
    AttachToEngine();
    ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0);
  }
  // Detaching here pairs with the attach in SetUp, so the attachment does not outlive the test.
  void TearDown() override { engine::AttachSqlLanguage(nullptr); }

  // Creates the table from the definition, then opens it and returns the open table.
  Table& Open(const std::string& name, const TableDefinition& definition) {
    EXPECT_EQ(session_.CreateTable(name, definition), 0);
    const int relation = session_.OpenTable(name);
    EXPECT_GT(relation, 0);
    return *session_.TableAt(relation);
  }

  const LastError& last_error() const { return session_.services().last_error(); }

  test_support::ScratchDirectory scratch_;
  engine::LocalSession session_{1};
};

// ---------------------------------------------------------------------------------------
// Cursor filters written in SQL

class SqlFilterTest : public EngineBridgeTest {
 protected:
  void SetUp() override {
    EngineBridgeTest::SetUp();
    TableDefinition definition;
    // Record numbers follow the order of kRows below. Records 1 and 2 differ only in the letter
    // case of Name. Record 4 has no Name, Num or Datum, and record 5 holds a single quote in Name.
    // Id is never written by this loop.
    definition.columns = {{"Id", 9, 1, 0, "", ""},
                          {"Name", 1, 20, kColumnAcceptsNull, "", ""},
                          {"Num", 16, 0, kColumnAcceptsNull, "", ""},
                          {"Datum", 6, 0, 0, "", ""},
                          {"Preis", 3, 2, 0, "", ""}};
    table_ = &Open("kunden", definition);
    relation_ = session_.FindTable("kunden");
    const struct {
      std::optional<std::u16string> name;
      std::optional<std::int64_t> num;
      Value datum;
      double preis;
    } kRows[] = {
        {u"Meier", 10, DateValue(2005, 2, 1), 2.5},
        {u"meier", 20, DateValue(2005, 3, 15), 3.0},
        {u"M\u00FCller", 30, DateValue(2004, 1, 1), 2.75},
        {std::nullopt, std::nullopt, Value(), 0},
        {u"O'Brien", 50, DateValue(2005, 12, 31), 10},
    };
    // For example, Num > 25 selects records 3 and 5 (30 and 50). Record 4's NULL Num matches none
    // of the filters below that test Num, NOT included.
    for (const auto& row : kRows) {
      Buffer buffer(static_cast<std::size_t>(table_->record_size()));
      table_->InitRecord(buffer);
      WriteColumn(*table_->Column(2), buffer, row.name ? Value::String(*row.name) : Value());
      WriteColumn(*table_->Column(3), buffer, row.num ? Value::Integer(*row.num) : Value());
      WriteColumn(*table_->Column(4), buffer, row.datum);
      WriteColumn(*table_->Column(5), buffer, Value::Real(row.preis));
      table_->AddRecord(buffer);
    }
  }

  // Sorted so the comparison does not depend on the order in which the selection holds its
  // entries.
  static Records Selection(Cursor& cursor) {
    Records records = cursor.selection().LiveEntries();
    std::sort(records.begin(), records.end());
    return records;
  }

  Table* table_ = nullptr;
  int relation_ = 0;
};

// SetFilter returns the number of records selected. The cursor keeps the translated engine text
// rather than the SQL, and keeps the flags exactly as passed. With kSelectCaseInsensitive the Name
// test for record 1 also matches record 2. 'Mei*' matches as a prefix only with kSelectPrefix and
// otherwise matches nothing. LIKE 'm%' finds records 1, 2 and 3 without case and only record 2
// with it. '1.000,5' reads as 1000.5, so 3.0, 2.75 and 10 lie between 2.6 and it. The qualifier
// kunden. is dropped.
TEST_F(SqlFilterTest, FlagsAndTheKeptEngineText) {
  const struct {
    const char* sql;
    std::uint32_t flags;
    Records records;
    const char* engine_text;
  } kFilters[] = {
      {"Name = 'Meier'", 1, {1}, "{Name} = 'Meier'"},
      {"Name = 'Meier'", 1 | kSelectCaseInsensitive, {1, 2}, "{Name} = 'Meier'"},
      {"Name = 'mei*'", 1 | kSelectCaseInsensitive | kSelectPrefix, {1, 2}, "{Name} = 'mei*'"},
      {"Name = 'Mei*'", 1 | kSelectPrefix, {1}, "{Name} = 'Mei*'"},
      {"Name = 'Mei*'", 1, {}, "{Name} = 'Mei*'"},
      // Lenient constants: forms the engine's parsers reject; "," before a digit is a
      // decimal separator, before anything else it separates items.
      {"Datum >= '2005.03.15'", 1, {2, 5}, "{Datum} >= 15.03.2005"},
      {"Preis < '1.000,5' AND Preis > 2,6", 1, {2, 3, 5}, "{Preis} < 1000.5 AND {Preis} > 2.6"},
      {"Num IN (10, 30, 50)", 1, {1, 3, 5}, "{Num} in [10, 30, 50]"},
      {"kunden.Num BETWEEN 15 AND 35", 1, {2, 3}, "{Num} VON 15 BIS 35"},
      {"Name LIKE 'm%'", 1 | kSelectCaseInsensitive, {1, 2, 3}, "{Name} LIKE 'm*'"},
      {"Name LIKE 'm%'", 1, {2}, "{Name} LIKE 'm*'"},
      {"Name = 'O''Brien' OR Num IS NULL", 1, {4, 5}, "{Name} = \"O'Brien\" OR IsUndef({Num})"},
      {"NOT Num IN (10, 30)", 1, {2, 5}, "NOT {Num} in [10, 30]"},
  };
  for (const auto& filter : kFilters) {
    SCOPED_TRACE(filter.sql);
    // A new cursor per filter, so no selection carries over between entries.
    Cursor cursor(session_, relation_, "DataSetTable_kunden");
    EXPECT_EQ(cursor.SetFilter(Utf8ToUtf16(filter.sql), filter.flags),
              static_cast<int>(filter.records.size()))
        << last_error().Message();
    EXPECT_EQ(Selection(cursor), filter.records);
    EXPECT_EQ(Utf16ToUtf8(cursor.filter_text()), filter.engine_text);
    EXPECT_EQ(cursor.filter_flags(), filter.flags);
  }
}

// A filter is set first. Every rejected one must return kResultInvalidSearchCondition and leave
// both that selection (records 3 and 5) and that text untouched. An error of 0 is checked by the
// last error's state instead of its number. Subqueries, aggregates, DIV and FULLTEXTRANK give
// kErrText. An unreadable date gives kErrInvalidDate, and a comparison with NULL or between a date
// and a text gives kErrTypeMismatch.
TEST_F(SqlFilterTest, FailuresKeepTheSelection) {
  const struct {
    const char* sql;
    int error;
  } kFailures[] = {
      {"Num >", 0},  // a syntax error: recorded with its position
      {"Num > 1 Name", 0},
      {"Fehlt = 1", kErrUnknownIdentifier},
      {"Num DIV 2 = 1", kErrText},
      {"EXISTS (SELECT * FROM kunden WHERE Num > 1000)", kErrText},
      {"Num IN (SELECT Num FROM kunden WHERE Num > 1000)", kErrText},
      {"COUNT(*) > 1", kErrText},
      {"FULLTEXTRANK('x', 1) > 0", kErrText},
      {"Datum > 'kein Datum'", kErrInvalidDate},
      {"Name < NULL", kErrTypeMismatch},
      {"Datum > Name", kErrTypeMismatch},
  };
  Cursor cursor(session_, relation_, "c");
  ASSERT_EQ(cursor.SetFilter(u"Num > 25", 1), 2);
  for (const auto& failure : kFailures) {
    SCOPED_TRACE(failure.sql);
    EXPECT_EQ(cursor.SetFilter(Utf8ToUtf16(failure.sql), 1), kResultInvalidSearchCondition);
    if (failure.error == 0) {
      EXPECT_EQ(last_error().state(), LastErrorState::kSyntaxError);
    } else {
      EXPECT_EQ(last_error().number(), failure.error);
    }
    EXPECT_EQ(Selection(cursor), (Records{3, 5}));
    EXPECT_EQ(cursor.filter_text(), u"{Num} > 25");
  }
}

// With the SQL engine detached, even a plain comparison is refused, and kErrText is recorded.
TEST_F(SqlFilterTest, WithoutTheSqlEngine) {
  engine::AttachSqlLanguage(nullptr);
  Cursor cursor(session_, relation_, "c");
  EXPECT_EQ(cursor.SetFilter(u"Num > 25", 1), kResultInvalidSearchCondition);
  EXPECT_EQ(last_error().number(), kErrText);
}

// ---------------------------------------------------------------------------------------
// Level-5 defaults, computed columns and checks written in SQL

constexpr int kName = 2;
constexpr int kQty = 3;
constexpr int kStatus = 4;
constexpr int kDatum = 5;
constexpr int kTotal = 6;
constexpr int kKennung = 7;

// The constants kName to kKennung number the columns of this list, with Id as column 1. Defaults
// are SQL texts that InitRecord evaluates. Total is computed from Qty, and Kennung from Name and
// Status. The single check is named gueltig. The two parameters let a test supply a check or a
// Total text that does not prepare.
TableDefinition Level5(std::string check = "Qty > 0 AND Status <> 'x'",
                       std::string total = "Qty * 2.5") {
  TableDefinition definition;
  definition.level = 5;
  definition.columns = {{"Id", 9, 1, 0, "", ""},
                        {"Name", 1, 20, 0, "", ""},
                        {"Qty", 16, 0, kColumnAcceptsNull, "", ""},
                        {"Status", 1, 10, 0, "'neu'", ""},
                        {"Datum", 6, 0, 0, "'01.02.2005'", ""},
                        {"Total", 3, 2, kColumnComputed | kColumnAcceptsNull, total, ""},
                        {"Kennung", 1, 20, kColumnComputed, "UPPER(Name) || '-' || Status", ""}};
  definition.checks = {{"gueltig", check}};
  return definition;
}

// InitRecord fills the defaults first. Name always gets the same text, and Qty is written only
// when given; otherwise it stays as InitRecord left it, which the tests below treat as NULL.
Buffer NewRecord(Table& table, std::optional<std::int64_t> qty) {
  Buffer buffer(static_cast<std::size_t>(table.record_size()));
  table.InitRecord(buffer);
  WriteColumn(*table.Column(kName), buffer, Value::String(u"Meier"));
  if (qty) WriteColumn(*table.Column(kQty), buffer, Value::Integer(*qty));
  return buffer;
}

// Reads the stored record into a fresh buffer and decodes one column from it.
Value Read(Table& table, std::int32_t record, int column) {
  Buffer buffer(static_cast<std::size_t>(table.record_size()));
  table.ReadRecord(record, buffer);
  return ReadColumn(*table.Column(column), buffer);
}

TEST_F(EngineBridgeTest, Level5DefaultsComputedColumnsAndChecks) {
  Table& table = Open("auftrag", Level5());
  Buffer fresh = NewRecord(table, std::nullopt);
  // A new record already holds the defaults: Status 'neu', and Datum from the text '01.02.2005'.
  EXPECT_EQ(ReadColumn(*table.Column(kStatus), fresh), Value::String(u"neu"));
  EXPECT_EQ(ReadColumn(*table.Column(kDatum), fresh), DateValue(2005, 2, 1));

  // Qty 3 gives Total 3 * 2.5 = 7.5. Kennung is the upper-cased Name, a hyphen and the default
  // Status. AddRecord returns the new record number, 1 here.
  Buffer record = NewRecord(table, 3);
  EXPECT_EQ(table.AddRecord(record), 1);
  EXPECT_EQ(Read(table, 1, kTotal), Value::Real(7.5));
  EXPECT_EQ(Read(table, 1, kKennung), Value::String(u"MEIER-neu"));

  // The check is false for 0 and unknown for NULL: neither is stored.
  for (const std::optional<std::int64_t> qty :
       std::vector<std::optional<std::int64_t>>{0, std::nullopt}) {
    Buffer refused = NewRecord(table, qty);
    EXPECT_EQ(ErrorOf([&] { table.AddRecord(refused); }), kErrConstraintViolated);
  }
  // Status 'x' fails the second half of the check, although Qty 2 passes the first.
  Buffer marked = NewRecord(table, 2);
  WriteColumn(*table.Column(kStatus), marked, Value::String(u"x"));
  EXPECT_EQ(ErrorOf([&] { table.AddRecord(marked); }), kErrConstraintViolated);
  // Only the first record was stored; every refused one left nothing behind.
  EXPECT_EQ(table.RecordCount(), 1);
}

// The check 'Qty >' stops short of its right operand, so AddRecord raises kErrExpected. The Total
// text 'Qty * Fehlt' names no column of the definition, and CreateTable returns the negated
// kErrAutoIncIndication for it.
TEST_F(EngineBridgeTest, Level5TextsThatDoNotPrepare) {
  // A check that does not parse leaves the table readable; storing raises its error.
  Table& table = Open("auftrag", Level5("Qty >"));
  Buffer record = NewRecord(table, 3);
  EXPECT_EQ(ErrorOf([&] { table.AddRecord(record); }), kErrExpected);
  // A column expression that does not prepare fails the table's creation.
  EXPECT_EQ(session_.CreateTable("falsch", Level5("Qty > 0", "Qty * Fehlt")),
            -kErrAutoIncIndication);
}

// Without the SQL engine the level-5 table can still be created and opened. InitRecord, which
// fills the SQL defaults, raises kErrText.
TEST_F(EngineBridgeTest, Level5WithoutTheSqlEngine) {
  engine::AttachSqlLanguage(nullptr);
  Table& table = Open("auftrag", Level5());
  Buffer buffer(static_cast<std::size_t>(table.record_size()));
  EXPECT_EQ(ErrorOf([&] { table.InitRecord(buffer); }), kErrText);
}

}  // namespace
}  // namespace db::sql
