/*
 * Tests how a table's column expressions, defaults, auto-increment indications, check conditions
 * and expression indexes are compiled and applied. Most tests create a table file with
 * Table::Create from a fixture definition, reopen it with a hook that routes checks to the table's
 * compiled expressions, add or change records, then read stored columns back or compare index
 * orders. Failures are observed as error numbers through ErrorOf, and after a case Table::Check is
 * expected to report nothing. Table-driven cases switch to a new file name first, so no case works
 * on an earlier case's table.
 */
#include "db/engine/table_expressions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/engine/local_session.h"
#include "db/engine/table.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "tests/support/error_of.h"
#include "tests/support/scratch_directory.h"

namespace db::engine {
namespace {

using Buffer = std::vector<std::uint8_t>;

// Column numbers as Table::Column takes them, counted from 1 in Definition's order, where Id is
// column 1.
constexpr int kName = 2;
constexpr int kQty = 3;
constexpr int kPrice = 4;
constexpr int kTotal = 5;
constexpr int kStatus = 6;
constexpr int kFirstQty = 7;

class TableExpressionsTest : public ::testing::Test {
 protected:
  // scratch_ is declared before file_system_, so the directory exists when file_system_ is built
  // from its path.
  TableExpressionsTest() : file_system_(scratch_.path()) {}

  // Id, Name, Qty, Price, Total = Qty * Price, Status defaulting to 'new', FirstQty = Qty
  // computed only when the record is created; each argument replaces one text. The "@"
  // keeps the texts in the condition language at level 5 too.
  static TableDefinition Definition(int level, std::string total = "@$Qty * $Price",
                                    std::string status = "@'new'", std::string indication = "") {
    TableDefinition definition;
    definition.level = level;
    // Each entry is name, type code, size, flags, expression text and type text; the indication
    // goes into Id's type text, which is where IndicationIsKeptAndIndexed also puts one.
    definition.columns = {
        {"Id", 9, 1, 0, "", indication},
        {"Name", 1, 20, 0, "", ""},
        {"Qty", 16, 0, kColumnAcceptsNull, "", ""},
        {"Price", 3, 2, 0, "", ""},
        {"Total", 3, 2, kColumnComputed, total, ""},
        {"Status", 1, 10, 0, status, ""},
        {"FirstQty", 16, 0, kColumnComputed | kColumnComputedOnCreate, "@$Qty", ""}};
    return definition;
  }

  // The same columns without any column expression.
  static TableDefinition Plain(int level) {
    // Starting from Definition keeps names, types and sizes identical; only the expressions and
    // the two computed flags are removed, while Qty keeps kColumnAcceptsNull.
    TableDefinition definition = Definition(level);
    for (NewColumn& column : definition.columns) {
      column.expression.clear();
      column.flags &= ~(kColumnComputed | kColumnComputedOnCreate);
    }
    return definition;
  }

  std::unique_ptr<Table> Create(const TableDefinition& definition) {
    // The file is written first and then opened anew, so every test works on a table read back
    // from its files, with the check hook installed.
    Table::Create(file_system_, name_, definition);
    return Open();
  }

  std::unique_ptr<Table> Open() {
    TableHooks hooks;
    // Through this hook, AddRecord and ChangeRecord test each check with the same TestCheck that
    // ChecksByLevelAndLanguage also calls directly.
    hooks.evaluate_check = [](const Table& table, const CheckDef& check,
                              std::span<const std::uint8_t> record) {
      return table.expressions()->TestCheck(check, record);
    };
    auto table = std::make_unique<Table>(file_system_, name_, TableOptions{}, hooks);
    table->Open();
    return table;
  }

  static Buffer NewRecord(Table& table, const std::u16string& name, std::int64_t qty,
                          double price = 1.5) {
    Buffer buffer(static_cast<std::size_t>(table.record_size()));
    // InitRecord runs first so that defaults such as Status are in the buffer before Name, Qty and
    // Price are written.
    table.InitRecord(buffer);
    WriteColumn(*table.Column(kName), buffer, Value::String(name));
    WriteColumn(*table.Column(kQty), buffer, Value::Integer(qty));
    WriteColumn(*table.Column(kPrice), buffer, Value::Real(price));
    return buffer;
  }

  static Value Read(Table& table, std::int32_t record, int column) {
    Buffer buffer(static_cast<std::size_t>(table.record_size()));
    // Reads the stored record rather than a caller's buffer, so it shows what AddRecord or
    // ChangeRecord actually wrote.
    table.ReadRecord(record, buffer);
    return ReadColumn(*table.Column(column), buffer);
  }

  static void ExpectClean(Table& table) {
    // Each finding of Table::Check becomes its own test failure, naming the object it concerns.
    for (const TableCheckFinding& finding : table.Check()) {
      ADD_FAILURE() << finding.object << ": " << finding.message;
    }
  }

  // The next case of a table-driven test works on a table of its own.
  void ScratchReset() { name_ = "t" + std::to_string(++generation_) + ".dat"; }

  test_support::ScratchDirectory scratch_;
  storage::OSFileSystem file_system_;
  // Counts resets: the first gives t1.dat, the next t2.dat, and each differs from the starting
  // t.dat.
  int generation_ = 0;
  std::string name_ = "t.dat";
};

TEST_F(TableExpressionsTest, DefaultsAndComputedColumnsAreStored) {
  // At level 4 the '@' texts belong to the condition language, so Total, Status and FirstQty are
  // evaluated by this engine.
  auto table = Create(Definition(4));
  Buffer buffer = NewRecord(*table, u"a", 4, 2.5);
  // The default is already in the buffer before AddRecord, because NewRecord ran InitRecord.
  EXPECT_EQ(ReadColumn(*table->Column(kStatus), buffer), Value::String(u"new"));
  const std::int32_t record = table->AddRecord(buffer);
  // Total is Qty * Price = 4 * 2.5 = 10, and FirstQty copies Qty, 4.
  EXPECT_EQ(Read(*table, record, kTotal), Value::Real(10.0));
  EXPECT_EQ(Read(*table, record, kStatus), Value::String(u"new"));
  EXPECT_EQ(Read(*table, record, kFirstQty), Value::Integer(4));

  // A change recomputes Total but leaves the column computed only on create.
  Buffer old = buffer;
  table->ReadRecord(record, buffer);
  // old must hold the stored record, because ChangeRecord receives the previous values alongside
  // the new ones; the copy made at declaration is overwritten here.
  old = buffer;
  WriteColumn(*table->Column(kQty), buffer, Value::Integer(6));
  // Qty 6 gives Total 6 * 2.5 = 15, while FirstQty keeps the 4 set on creation.
  table->ChangeRecord(record, buffer, old);
  EXPECT_EQ(Read(*table, record, kTotal), Value::Real(15.0));
  EXPECT_EQ(Read(*table, record, kFirstQty), Value::Integer(4));
  ExpectClean(*table);
}

struct BadComputedCase {
  const char* label;
  std::string total;
  int error;
};

TEST_F(TableExpressionsTest, BadComputedValueFailsAddWithoutTrace) {
  // Only a record named 'b' takes the bad branch, so the first add stores 1.0 and the second fails
  // while computing.
  const BadComputedCase cases[] = {
      {"null into a column without NULL", "Choice(Sel($Name = 'b'), null, 1.0)",
       kErrNullNotAccepted},
      {"text into a Float column", "Choice(Sel($Name = 'b'), 'x', 1.0)", kErrTypeMismatch},
  };
  for (const BadComputedCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchReset();
    auto table = Create(Definition(4, c.total));
    Buffer good = NewRecord(*table, u"a", 9);
    table->AddRecord(good);
    Buffer bad = NewRecord(*table, u"b", 1);
    EXPECT_EQ(ErrorOf([&] { table->AddRecord(bad); }), c.error);
    // The failed add leaves one record, and index 0 still lists only record 1, so no partial entry
    // remains.
    EXPECT_EQ(table->RecordCount(), 1);
    EXPECT_EQ(table->IndexOrder(0), (std::vector<std::int32_t>{1}));
    ExpectClean(*table);
  }
}

TEST_F(TableExpressionsTest, ColumnExpressionThatDoesNotCompileFailsCreate) {
  // An unknown column name in Total's expression makes Create fail with kErrAutoIncIndication, and
  // no table file is left.
  EXPECT_EQ(ErrorOf([&] { Table::Create(file_system_, name_, Definition(4, "$Nope * 2")); }),
            kErrAutoIncIndication);
  EXPECT_FALSE(file_system_.FileExists(name_));
}

struct IndicationCase {
  const char* text;
  int level;
  int error;
};

TEST_F(TableExpressionsTest, AutoIncIndicationMustCompileAndFit) {
  // Level 4 accepts one plain column and level 5 a list with a negated column; an unknown name, a
  // parenthesised expression and a list of eleven items are refused.
  const IndicationCase cases[] = {
      {"$Name", 4, 0},
      {"$Name, -$Qty", 5, 0},
      {"$Nope", 4, kErrAutoIncIndication},
      {"($Qty + 1)", 4, kErrAutoIncIndication},
      {"$Name, $Qty, $Price, $Total, $Status, $FirstQty, $Id, $Name, $Qty, $Price, $Total", 4,
       kErrAutoIncIndication},
  };
  for (const IndicationCase& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchReset();
    const int error = ErrorOf([&] {
      Table::Create(file_system_, name_, Definition(c.level, "@$Qty * $Price", "@'new'", c.text));
    });
    EXPECT_EQ(error, c.error);
    // The file exists exactly when the create succeeded.
    EXPECT_EQ(file_system_.FileExists(name_), c.error == 0);
  }
}

TEST_F(TableExpressionsTest, IndicationIsKeptAndIndexed) {
  for (const int level : {4, 5}) {
    SCOPED_TRACE(level);
    ScratchReset();
    // Plain keeps the other expressions out; only Id gets '$Name' as its indication, and its flags
    // are replaced by kColumnUniqueIndication.
    TableDefinition definition = Plain(level);
    definition.columns[0].type_text = "$Name";
    definition.columns[0].flags = kColumnUniqueIndication;
    auto table = Create(definition);
    const auto* id = dynamic_cast<const RecordIdColumnDef*>(table->Column(1));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->indication(), "$Name");
    for (const char16_t* name : {u"c", u"a", u"b"}) {
      Buffer buffer = NewRecord(*table, name, 1);
      table->AddRecord(buffer);
    }
    // The indication is indexed as 'sys_Id'; records 1, 2 and 3 named c, a and b sort as a (2), b
    // (3), c (1).
    const int slot = table->IndexNumber("sys_Id");
    ASSERT_GE(slot, 0);
    EXPECT_EQ(table->IndexOrder(slot), (std::vector<std::int32_t>{2, 3, 1}));
    Buffer twin = NewRecord(*table, u"a", 1);
    // The unique flag refuses a second record named 'a'.
    EXPECT_EQ(ErrorOf([&] { table->AddRecord(twin); }), kErrNotUnique);
    ExpectClean(*table);
  }
}

struct CheckCase {
  const char* label;
  int level;
  std::string condition;
  std::int64_t qty;
  bool holds;
  int error;
};

TEST_F(TableExpressionsTest, ChecksByLevelAndLanguage) {
  // 'Qty > null' is unknown, which counts as not holding. At level 4 a leading '@' is dropped and
  // the text reads as the condition language; at level 5 only '@' texts are read that way, and
  // plain text fails with kErrText.
  const CheckCase cases[] = {
      {"true", 4, "Qty > 2", 3, true, 0},
      {"false", 4, "Qty > 2", 1, false, 0},
      {"unknown is not true", 4, "Qty > null", 3, false, 0},
      {"@ at level 4 is dropped", 4, "@Qty > 2", 3, true, 0},
      {"@ text at level 5", 5, "@Qty > 2", 3, true, 0},
      {"SQL at level 5", 5, "Qty > 2", 3, false, kErrText},
      {"does not compile", 4, "Qty >", 3, false, kErrExpressionIncomplete},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchReset();
    TableDefinition definition = Plain(c.level);
    // The same condition is stored in the table and passed to TestCheck directly, so both paths
    // are compared on one record.
    definition.checks = {{"c", c.condition}};
    auto table = Create(definition);
    Buffer buffer = NewRecord(*table, u"a", c.qty);
    bool holds = false;
    EXPECT_EQ(ErrorOf([&] {
                holds = table->expressions()->TestCheck({"c", c.condition}, buffer);
              }),
              c.error);
    EXPECT_EQ(holds, c.holds);
    const int add_error = ErrorOf([&] { table->AddRecord(buffer); });
    // Add succeeds only when the check holds; otherwise it fails with the check's own error, or
    // with kErrConstraintViolated when the check merely evaluates to false.
    EXPECT_EQ(add_error, c.holds ? 0 : (c.error != 0 ? c.error : kErrConstraintViolated));
    EXPECT_EQ(table->RecordCount(), c.holds ? 1 : 0);
    ExpectClean(*table);
  }
}

TEST_F(TableExpressionsTest, MemoValuesAreSeenByChecksAndComputedColumns) {
  // Note and Summary are appended after FirstQty, which makes them columns 8 and 9.
  constexpr int kNote = 8;
  constexpr int kSummary = 9;
  TableDefinition definition = Plain(4);
  definition.columns.push_back({"Note", 7, 0, 0, "", ""});
  definition.columns.push_back(
      {"Summary", 1, 20, kColumnComputed | kColumnAcceptsNull, "@$Note", ""});
  definition.checks = {{"no_spam", "IsUndef(Note) or Note <> 'spam'"}};
  auto table = Create(definition);
  const auto note = [&](std::string_view text) {
    // Pairs the Note column number with the bytes about to be stored, so the check and Summary see
    // a value that is not yet written.
    return PendingValues{{kNote, Buffer(text.begin(), text.end())}};
  };
  Buffer plain = NewRecord(*table, u"a", 1);
  EXPECT_EQ(table->AddRecord(plain), 1);
  // Without a note, Summary is computed as null.
  EXPECT_TRUE(Read(*table, 1, kSummary).is_null());
  // A new record is checked and computed with the note it is about to store.
  Buffer ham = NewRecord(*table, u"b", 2);
  EXPECT_EQ(table->AddRecord(ham, note("ham")), 2);
  EXPECT_EQ(Read(*table, 2, kSummary), Value::String(u"ham"));
  Buffer spam = NewRecord(*table, u"c", 3);
  EXPECT_EQ(ErrorOf([&] { table->AddRecord(spam, note("spam")); }), kErrConstraintViolated);
  // A change with its new note; a change that keeps the note with the stored one.
  Buffer old(static_cast<std::size_t>(table->record_size()));
  table->ReadRecord(2, old);
  Buffer changed = old;
  // The record buffer is unchanged, yet passing 'spam' as the new note makes the change fail.
  EXPECT_EQ(ErrorOf([&] { table->ChangeRecord(2, changed, old, note("spam")); }),
            kErrConstraintViolated);
  WriteColumn(*table->Column(kQty), changed, Value::Integer(20));
  // No pending values here, so the stored 'ham' is used: the check passes and Summary stays 'ham'.
  table->ChangeRecord(2, changed, old);
  EXPECT_EQ(Read(*table, 2, kSummary), Value::String(u"ham"));
  EXPECT_EQ(table->RecordCount(), 2);
  ExpectClean(*table);
}

// A level-5 file keeps column expressions without their "@", so once stored they read as
// SQL: they fail when used, and a table without them is not affected.
TEST_F(TableExpressionsTest, Level5ColumnExpressionsNeedTheSqlEngine) {
  auto table = Create(Definition(5));
  Buffer buffer(static_cast<std::size_t>(table->record_size()));
  // InitRecord evaluates the Status default, which at level 5 was stored without its '@' and now
  // fails with kErrText.
  EXPECT_EQ(ErrorOf([&] { table->InitRecord(buffer); }), kErrText);

  table.reset();
  ScratchReset();
  // The same columns without expressions work at level 5.
  table = Create(Plain(5));
  Buffer record = NewRecord(*table, u"a", 2, 3.0);
  EXPECT_EQ(table->AddRecord(record), 1);
}

TEST_F(TableExpressionsTest, ExpressionIndexOrdersByItsExpression) {
  auto table = Create(Definition(4));
  const std::vector<std::pair<std::u16string, std::int64_t>> rows = {
      {u"ccc", 1}, {u"a", 3}, {u"bbbb", 2}, {u"dd", 4}};
  for (const auto& [name, qty] : rows) {
    Buffer buffer = NewRecord(*table, name, qty);
    table->AddRecord(buffer);
  }
  // Index key expressions are written in parentheses. Name lengths 3, 1, 4, 2 give the order 2, 4,
  // 1, 3; minus Qty gives -1, -3, -2, -4 and the order 4, 2, 3, 1.
  const int by_length = table->CreateIndex({"ByLength", "(Length($Name))", false});
  const int by_minus = table->CreateIndex({"ByMinus", "(0 - $Qty)", false});
  EXPECT_EQ(table->IndexOrder(by_length), (std::vector<std::int32_t>{2, 4, 1, 3}));
  EXPECT_EQ(table->IndexOrder(by_minus), (std::vector<std::int32_t>{4, 2, 3, 1}));

  // Reopened, the indexes keep their expressions and stay in step with new records.
  table.reset();
  // Reopening reads both index definitions back from the files.
  table = Open();
  // The new record has the longest name, 5, and the largest minus Qty, 0, so it comes last in both
  // indexes.
  Buffer buffer = NewRecord(*table, u"eeeee", 0);
  table->AddRecord(buffer);
  EXPECT_EQ(table->IndexOrder(table->IndexNumber("ByLength")),
            (std::vector<std::int32_t>{2, 4, 1, 3, 5}));
  EXPECT_EQ(table->IndexOrder(table->IndexNumber("ByMinus")),
            (std::vector<std::int32_t>{4, 2, 3, 1, 5}));
  ExpectClean(*table);
}

// Given the session's lookup, a table's texts read the session's variables as they are when
// the texts are compiled.
TEST_F(TableExpressionsTest, TextsReadTheSessionsVariables) {
  LocalSession session(1);
  session.SetVariable(u"Grundpreis", Value::Real(2.5));
  ColumnDefs columns(4);
  columns.Add({"Qty", 16, 0, 0, "", ""});
  columns.Add({"Price", 3, 2, 0, "$Grundpreis * 2", ""});
  const Collation collation;
  // Compile is given the session's variable lookup; the value used is the one at compile time, so
  // Price becomes 2.5 * 2 = 5 and not 100 * 2.
  const auto expressions = TableExpressions::Compile(columns, {}, collation, session.Variables());
  session.SetVariable(u"Grundpreis", Value::Real(100));
  Buffer record(static_cast<std::size_t>(columns.record_size()));
  expressions->InitRecord(record);
  // Column 2 of these definitions is Price.
  EXPECT_EQ(ReadColumn(*columns.column(2), record), Value::Real(5));
  // Without the lookup the name is unknown: the column's expression does not compile.
  EXPECT_EQ(ErrorOf([&] { TableExpressions::Compile(columns, {}, collation); }),
            kErrAutoIncIndication);
}

TEST_F(TableExpressionsTest, ExpressionIndexThatDoesNotCompileIsRefused) {
  auto table = Create(Definition(4));
  // An unknown column in an index expression is refused with kErrUnknownIdentifier, unlike column
  // expressions, which fail with kErrAutoIncIndication.
  EXPECT_EQ(ErrorOf([&] {
              table->CreateIndex({"Bad", "($Nope + 1)", false});
            }),
            kErrUnknownIdentifier);
  // The negative answer shows that no index named Bad was added by the refused call.
  EXPECT_EQ(table->IndexNumber("Bad"), -6);
}

}  // namespace
}  // namespace db::engine
