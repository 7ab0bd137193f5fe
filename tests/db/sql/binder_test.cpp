/*
 * Tests the binder, which attaches parsed SQL expressions and search conditions to a context of
 * tables. The tests cover name resolution, engine errors raised during preparation, the typing of
 * constants and parameters by the column they meet, variables read at decide time, rewriting of
 * quantified subqueries into EXISTS, and a record context over a stored record buffer. Most tests
 * parse text with Parser, fill PrepareOptions (context, parameters, variables) and call Bind,
 * RewriteSubqueries or PreparedCondition::Prepare, then inspect the bound tree or the decided
 * truth. TwoTables supplies the shared two-table context, and ErrorOf returns the number and
 * message of the error a callable raises.
 */
#include "db/sql/binder/binder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/code_pages.h"
#include "db/column_defs.h"
#include "db/slots.h"
#include "db/sql/binder/record_context.h"
#include "tests/db/sql/sql_test_context.h"

namespace db::sql {
namespace {

using testing::DateValue;
using testing::ErrorOf;
using testing::Prepared;
using testing::TwoTables;

// Each name, bare or qualified and in any letter case, must bind to its table's position in the
// context, its column number in that table and its type. The bound type also becomes the
// expression's result type, so "T.ID" gives position 0, column 13, LongInt, while "u.id" gives
// position 1, column 2.
TEST(BinderTest, NamesResolveOverTheContextsTables) {
  const MemoryContext context = TwoTables();
  const struct {
    const char16_t* text;
    int position;
    int number;
    ColumnType type;
  } cases[] = {
      {u"i", 0, 1, ColumnType::kLongInt},     {u"t.d", 0, 4, ColumnType::kDate},
      {u"K", 1, 1, ColumnType::kLongInt},     {u"u.id", 1, 2, ColumnType::kLongInt},
      {u"T.ID", 0, 13, ColumnType::kLongInt}, {u"fach", 0, 8, ColumnType::kString},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.text));
    auto expression = Parser().ParseExpression(test.text, TextEnd::kEndOfStatement);
    PrepareOptions options;
    options.context = &context;
    Bind(*expression, options);
    // PlainColumn is non-null only for a bare column reference. ASSERT_NE returns from the whole
    // test, so a failing case hides the cases after it.
    const ColumnFactor* column = expression->PlainColumn();
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->binding.context_position, test.position);
    EXPECT_EQ(column->binding.column_number, test.number);
    EXPECT_EQ(column->binding.type, test.type);
    EXPECT_EQ(expression->result_type, test.type);
  }
}

// Every condition here fails inside Bind, and each case fixes both the engine error number and the
// exact message text. An unknown or wrongly qualified name, or a parameter with no parameter list,
// gives 50. A name in both tables gives 174, and a mix of types that won't convert gives 44. Text
// that is no valid number, date, time or timestamp for its column gives 46, 137, 140 or 158.
TEST(BinderTest, PreparationFailuresRaiseTheirEngineError) {
  const MemoryContext context = TwoTables();
  const struct {
    const char16_t* text;
    int number;
    const char* message;
  } cases[] = {
      {u"unknown_column = 1", 50, "Unknown identifier \"unknown_column\""},
      {u"x.i = 1", 50, "Unknown identifier \"x.i\""},
      {u"u.i = 1", 50, "Unknown identifier \"u.i\""},
      {u"id = 1", 174,
       "The identifier \"id\" is ambigous. Please prefix field names by the table and add a "
       "dollar sign ($) to differentiate between fields and variables or procedures"},
      // A date text compared with a computed date is not attached to a column.
      {u"d + 0 > '01.02.2005'", 44, "Type mismatch: WideString->Date"},
      {u"i = 'abc'", 46, "\"abc\" is not a valid number"},
      {u"r = 'abc'", 46, "\"abc\" is not a valid number"},
      {u"d = '32.01.2004'", 137, "\"32.01.2004\" is not a valid date"},
      {u"tm = '25:00'", 140, "\"25:00\" is not a valid time"},
      {u"ts = 'gestern'", 158, "\"gestern\" is not a valid timestamp"},
      {u"d BETWEEN '1.1.2004' AND 'x'", 137, "\"x\" is not a valid date"},
      {u"d IN ('1.1.2004', 'y')", 137, "\"y\" is not a valid date"},
      {u"s = i", 44, "Type mismatch: LongInt->string"},
      {u"i BETWEEN 1 AND s", 44, "Type mismatch: string->LongInt"},
      {u"d = tm", 44, "Type mismatch: Time->Date"},
      {u"s + 1 = 'x'", 44, "Type mismatch: String->Integer"},
      {u"i = :p", 50, "Unknown identifier \":p\""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.text));
    auto condition = Parser().ParseSearchCondition(test.text, TextEnd::kEndOfStatement);
    PrepareOptions options;
    options.context = &context;
    // ErrorOf runs the lambda and returns the raised error as a number and message pair, unpacked
    // here by a structured binding.
    const auto [number, message] = ErrorOf([&] { Bind(*condition, options); });
    EXPECT_EQ(number, test.number);
    EXPECT_EQ(message, test.message);
  }
}

// A constant compared with a column is converted to that column's type. '01.02.2005' becomes a
// date against d but stays a string against text, 12 becomes the string "12" against s, and TRUE
// and 'Ja' both become 1 against the boolean f. Against the computed i + 0 the constant 10 is
// typed HugeInt, while d + 0 keeps Date.
TEST(BinderTest, ConstantsComparedWithAColumnTakeItsType) {
  const MemoryContext context = TwoTables();
  const struct {
    const char16_t* text;
    Value value;  // of the constant
    ColumnType type;
  } cases[] = {
      {u"d > '01.02.2005'", DateValue("01.02.2005"), ColumnType::kDate},
      {u"'01.02.2005' < d", DateValue("01.02.2005"), ColumnType::kDate},
      {u"text > '01.02.2005'", Value::String(u"01.02.2005"), ColumnType::kString},
      {u"r = 2", Value::Real(2), ColumnType::kFloat},
      {u"s = 12", Value::String(u"12"), ColumnType::kString},
      {u"f = TRUE", Value::Integer(1), ColumnType::kBoolean},
      {u"f = 'Ja'", Value::Integer(1), ColumnType::kBoolean},
      {u"d + 0 > 31.12.2004", DateValue("31.12.2004"), ColumnType::kDate},
      {u"i > 10", Value::Integer(10), ColumnType::kLongInt},
      {u"i + 0 > 10", Value::Integer(10), ColumnType::kHugeInt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.text));
    auto condition = Parser().ParseSearchCondition(test.text, TextEnd::kEndOfStatement);
    PrepareOptions options;
    options.context = &context;
    Bind(*condition, options);
    const BooleanFactor& factor = *condition->SingleFactor();
    // The constant may stand on either side of the comparison, so the right operand is tried first
    // and the left one after it.
    auto* constant = dynamic_cast<ConstantFactor*>(factor.right->SingleFactor());
    if (constant == nullptr) constant = dynamic_cast<ConstantFactor*>(factor.left->SingleFactor());
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->value, test.value);
    EXPECT_EQ(constant->result_type, test.type);
  }
}

// Parameters, including ones never declared, are typed by the column they are compared with, and
// the names match regardless of case (:Early finds early).
TEST(BinderTest, ParametersTakeTheTypeOfTheColumnTheyAreComparedWith) {
  const MemoryContext context = TwoTables();
  ParameterList parameters;
  parameters.Declare(u"declared", static_cast<int>(ColumnType::kString));
  parameters.Declare(u"early", 0);
  parameters.SetText(u"early", u"12");
  auto condition = Parser().ParseSearchCondition(
      u"d = :datum AND :declared = i AND :free + 1 = 2 AND s = :Early AND :early2 = r",
      TextEnd::kEndOfStatement);
  PrepareOptions options;
  options.context = &context;
  options.parameters = &parameters;
  // The parameter declared as String, compared with the LongInt column i, makes Bind fail with 44.
  // The condition is therefore parsed again without that term.
  ASSERT_EQ(ErrorOf([&] { Bind(*condition, options); }).first, 44);
  condition = Parser().ParseSearchCondition(
      u"d = :datum AND :free + 1 = 2 AND s = :Early AND :early2 = r", TextEnd::kEndOfStatement);
  Bind(*condition, options);
  EXPECT_EQ(parameters.Find(u"datum")->type, ColumnType::kDate);
  EXPECT_EQ(parameters.Find(u"declared")->type, ColumnType::kString);
  // :free only meets the computed :free + 1, so it gets no type.
  EXPECT_EQ(parameters.Find(u"free")->type, std::nullopt);
  EXPECT_EQ(parameters.Find(u"early")->type, ColumnType::kString);
  // early was declared untyped with the text "12", and binding against s both types it String and
  // keeps its value as the string "12".
  EXPECT_EQ(parameters.Find(u"early")->value, Value::String(u"12"));
  EXPECT_EQ(parameters.Find(u"early2")->type, ColumnType::kFloat);

  // Once a parameter is typed Date, SetText converts its text to a date. An impossible date raises
  // 44, naming the text, and an unknown name raises 50. Declaring "DATUM" again, differing from
  // datum only in case, raises 71.
  parameters.SetText(u"datum", u"31.12.2004");
  EXPECT_EQ(parameters.Find(u"datum")->value, DateValue("31.12.2004"));
  const auto [number, message] = ErrorOf([&] { parameters.SetText(u"datum", u"31.13.2004"); });
  EXPECT_EQ(number, 44);
  EXPECT_EQ(message, "Type mismatch: \"31.13.2004\"->Date");
  EXPECT_EQ(ErrorOf([&] { parameters.SetText(u"nope", u"1"); }),
            std::make_pair(50, std::string("Unknown identifier \"Name\"")));
  EXPECT_EQ(ErrorOf([&] { parameters.Declare(u"DATUM", 6); }).first, 71);
}

// A parameter declared with type 0 takes its type from each text set into it, and each later
// SetText types the same parameter again. "12" becomes HugeInt, a date text becomes Date, "abc"
// becomes WideString and "2.5" becomes Float.
TEST(BinderTest, UntypedParametersTakeTheTypeOfTheirText) {
  ParameterList parameters;
  parameters.Declare(u"p", 0);
  const struct {
    const char16_t* text;
    Value value;
    ColumnType type;
  } cases[] = {
      {u"12", Value::Integer(12), ColumnType::kHugeInt},
      {u"31.12.2004", DateValue("31.12.2004"), ColumnType::kDate},
      {u"abc", Value::String(u"abc"), ColumnType::kWideString},
      {u"2.5", Value::Real(2.5), ColumnType::kFloat},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.text));
    parameters.SetText(u"p", test.text);
    EXPECT_EQ(parameters.Find(u"p")->value, test.value);
    EXPECT_EQ(parameters.Find(u"p")->type, test.type);
  }
}

// Names that are no columns resolve through options.variables, which returns a pointer to an
// optional value. The prepared condition reads the value when deciding, not when preparing. With
// limit 4, i > limit is true and with 5 it is false, so the current i is 5. An emptied limit makes
// Decide raise kErrNoValue instead of treating it as NULL.
TEST(BinderTest, VariablesAreNamesThatAreNoColumns) {
  const MemoryContext context = TwoTables();
  std::optional<Value> limit = Value::Integer(4);
  // Names that the local lambda doesn't know fall through to these session slots, where only Heute
  // has a value, a date.
  SessionVariableSlots session([](std::u16string_view name) -> std::optional<Value> {
    if (name == u"Heute") return DateValue("31.12.2004");
    return std::nullopt;
  });
  PrepareOptions options;
  options.context = &context;
  options.variables = [&](std::u16string_view name) -> const std::optional<Value>* {
    if (name == u"limit") return &limit;
    return session.Find(name);
  };
  auto condition =
      Parser().ParseSearchCondition(u"i > limit AND d = Heute", TextEnd::kEndOfStatement);
  const PreparedCondition prepared = PreparedCondition::Prepare(*condition, options);
  EXPECT_EQ(prepared.Decide(context).truth, Truth::kTrue);
  limit = Value::Integer(5);
  EXPECT_EQ(prepared.Decide(context).truth, Truth::kFalse);
  limit.reset();
  EXPECT_EQ(ErrorOf([&] { prepared.Decide(context); }).first, kErrNoValue);
}

// RewriteSubqueries turns quantified comparisons into EXISTS over a TOP 1 subquery. IN, ANY and
// SOME keep the operator, while ALL negates both the operator and the EXISTS, so i > ALL becomes
// NOT Exists with i <= k. The added comparison is ANDed onto an existing WHERE, with an OR
// condition in parentheses, and goes into HAVING when the subquery aggregates, groups or is
// DISTINCT. A plain EXISTS is left unchanged, and each expected text ends with a space.
TEST(BinderTest, SubqueriesAreRewrittenIntoExists) {
  const struct {
    const char16_t* text;
    const char16_t* rewritten;
  } cases[] = {
      {u"i IN (SELECT k FROM u)", u"Exists(SELECT TOP 1 k FROM u WHERE i = k) "},
      {u"i NOT IN (SELECT k FROM u WHERE k > 0)",
       u"NOT Exists(SELECT TOP 1 k FROM u WHERE k > 0 AND i = k) "},
      {u"i > ALL (SELECT k FROM u WHERE k > 0)",
       u"NOT Exists(SELECT TOP 1 k FROM u WHERE k > 0 AND i <= k) "},
      {u"i = ALL (SELECT k FROM u)", u"NOT Exists(SELECT TOP 1 k FROM u WHERE i <> k) "},
      {u"i < ANY (SELECT k FROM u WHERE a = 1 OR b = 2)",
       u"Exists(SELECT TOP 1 k FROM u WHERE (a = 1 OR b = 2) AND i < k) "},
      {u"i + 1 >= SOME (SELECT MAX(k) FROM u)",
       u"Exists(SELECT TOP 1 MAX(k) FROM u HAVING i + 1 >= MAX(k)) "},
      {u"i = ANY (SELECT k FROM u GROUP BY k HAVING COUNT(*) > 1)",
       u"Exists(SELECT TOP 1 k FROM u GROUP BY k HAVING COUNT(*) > 1 AND i = k) "},
      {u"i IN (SELECT DISTINCT k FROM u)", u"Exists(SELECT TOP 1 DISTINCT k FROM u HAVING i = k) "},
      {u"EXISTS (SELECT * FROM u)", u"Exists(SELECT * FROM u) "},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.text));
    auto condition = Parser().ParseSearchCondition(test.text, TextEnd::kEndOfStatement);
    RewriteSubqueries(*condition);
    EXPECT_EQ(Utf16ToUtf8(condition->SqlText()), Utf16ToUtf8(test.rewritten));
  }
  for (const char16_t* text :
       {u"i IN (SELECT * FROM u)", u"i IN (SELECT k FROM u UNION TABLE v)"}) {
    auto condition = Parser().ParseSearchCondition(text, TextEnd::kEndOfStatement);
    EXPECT_EQ(ErrorOf([&] { RewriteSubqueries(*condition); }).first, kErrSqlQuery);
  }
}

// A stored table's record buffer, bound by the table's names.
TEST(BinderTest, ARecordContextReadsATablesRecordBuffer) {
  ColumnDefs columns(5);
  for (const auto& [name, type, size] :
       {std::tuple{"Betreff", ColumnType::kString, 40}, std::tuple{"Datum", ColumnType::kDate, 0},
        std::tuple{"Anzahl", ColumnType::kLongInt, 0}}) {
    NewColumn column;
    column.name = name;
    column.type_code = static_cast<int>(type);
    column.size = size;
    column.flags = kColumnAcceptsNull;
    columns.Add(column);
  }
  // The buffer is sized by the column definitions, which are numbered from 1. WriteColumn stores
  // each value at its column's place. Value() stores NULL in Anzahl, which every column accepts
  // through kColumnAcceptsNull.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(columns.record_size()));
  WriteColumn(*columns.column(1), record, Value::String(u"Rechnung 12"));
  WriteColumn(*columns.column(2), record, DateValue("31.12.2004"));
  WriteColumn(*columns.column(3), record, Value());
  // The context binds names against these definitions, with "emails" as the table qualifier, and
  // SetRecord points it at the buffer. Names match regardless of case, so betreff finds Betreff.
  // Since Anzahl is NULL, anzahl > 0 is unknown.
  RecordContext context(columns, u"emails");
  context.SetRecord(record);
  const struct {
    const char16_t* text;
    Truth truth;
  } cases[] = {
      {u"betreff LIKE 'Rechnung%' AND datum > '01.12.2004'", Truth::kTrue},
      {u"emails.Datum = 31.12.2004", Truth::kTrue},
      {u"anzahl > 0", Truth::kUnknown},
      {u"anzahl IS NULL", Truth::kTrue},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(Utf16ToUtf8(test.text));
    // Each case builds a fresh Prepared helper and decides its text against the context's current
    // record.
    Prepared prepared(context);
    EXPECT_EQ(prepared.Decide(test.text, context).truth, test.truth);
  }
  // With an empty record, betreff reads as NULL.
  context.SetRecord({});
  Prepared prepared(context);
  EXPECT_EQ(prepared.Decide(u"betreff IS NULL", context).truth, Truth::kTrue);
  auto condition = Parser().ParseSearchCondition(u"betreff = 1", TextEnd::kEndOfStatement);
  // With this ColumnNameMatching, the lowercase betreff no longer finds Betreff, so Bind raises
  // kErrUnknownIdentifier.
  const RecordContext exact(columns, u"emails", engine::ColumnNameMatching{true, nullptr});
  PrepareOptions options;
  options.context = &exact;
  EXPECT_EQ(ErrorOf([&] { Bind(*condition, options); }).first, kErrUnknownIdentifier);
}

}  // namespace
}  // namespace db::sql
