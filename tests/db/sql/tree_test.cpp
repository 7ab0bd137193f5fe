/*
 * Tests the syntax tree the parser builds and the operations on it. These include renaming a table
 * in its references, listing the tables a command names, the order of a visitor walk, and
 * aggregates reached by visitors. Other tests cover structural equality, clones that keep binder
 * data, printing names and literals so they parse back, and freeing trees on another thread. Each
 * test parses a text with ParseOne and checks the tree directly or through its printed SqlText.
 */
#include "db/sql/tree/tree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/code_pages.h"
#include "db/sql/parser/parser.h"

namespace db::sql {
namespace {

// The text must hold exactly one command. A wrong count is recorded by EXPECT_EQ, and the first
// command is handed over.
std::unique_ptr<SqlCommand> ParseOne(std::string_view sql) {
  std::vector<std::unique_ptr<SqlCommand>> commands = Parser().ParseStatementList(Utf8ToUtf16(sql));
  EXPECT_EQ(commands.size(), 1u);
  return std::move(commands.front());
}

std::string Print(const SyntaxNode& node) { return Utf16ToUtf8(node.SqlText()); }

TEST(TreeTest, RenamingATableRequalifiesOnlyItsReferences) {
  const auto command = ParseOne(
      "SELECT t.a, a, u.a, T.b, t.* FROM t, u WHERE t.a = 1 AND EXISTS (SELECT * FROM v WHERE "
      "v.x = t.a) ORDER BY t.a, u.a, ta.b");
  // Qualifiers t and T become r, and FROM t gets the correlation r. Unqualified a, u.a, v.x and
  // ta.b stay as they are. The expected text keeps the printer's double space before ORDER BY.
  RenameTable(*command, u"t", u"r");
  EXPECT_EQ(Print(*command),
            "SELECT r.a, a, u.a, r.b, r.* FROM t r, u WHERE r.a = 1 AND Exists(SELECT * FROM v "
            "WHERE v.x = r.a)  ORDER BY r.a, u.a, ta.b");
}

TEST(TreeTest, RenamingReachesSetListsAndConditionsOfUpdates) {
  const auto command = ParseOne("UPDATE t SET a = t.b + 1 WHERE t.c = 2");
  // The name "T" matches the qualifier t without regard to case. The UPDATE target keeps its name,
  // while t.b and t.c are requalified.
  RenameTable(*command, u"T", u"KeySetResult");
  EXPECT_EQ(Print(*command), "UPDATE t SET a = KeySetResult.b + 1 WHERE KeySetResult.c = 2");
}

TEST(TreeTest, TableListNamesEveryTableOnce) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"SELECT * FROM t, u JOIN v ON 1 = 1 WHERE EXISTS (SELECT * FROM T) UNION TABLE w",
       "\"t\",\"u\",\"v\",\"w\""},
      {"INSERT INTO x SELECT * FROM y", "\"x\",\"y\""},
      {"UPDATE x SET a = 1 WHERE b IN (SELECT c FROM z)", "\"x\",\"z\""},
      {"DROP TABLE z", "\"z\""},
      {"CREATE INDEX i ON k (a)", "\"k\""},
  };
  for (const auto& [sql, tables] : cases)
    EXPECT_EQ(Utf16ToUtf8(ParseOne(sql)->TableListText()), tables) << sql;
}

// Records the nodes of a walk: operands by their text, every other node by its class.
class WalkRecorder : public SyntaxNodeVisitor {
 public:
  std::vector<std::string> seen;

  void VisitNode(SyntaxNode& node) override {
    // typeid gives a mangled name such as N2db3sql8SqlQueryE. The last digit precedes the class
    // name, and the substr length drops the final E.
    std::string name = typeid(node).name();
    // Strip the mangled namespace prefix down to the class name.
    const std::size_t pos = name.find_last_of("0123456789");
    seen.push_back(name.substr(pos + 1, name.size() - pos - 2));
  }
  // These overloads take column and constant nodes away from VisitNode. That is why the expected
  // walk shows "a" and "1" rather than class names.
  void Visit(ColumnFactor& node) override { seen.push_back(Utf16ToUtf8(node.column)); }
  void Visit(ConstantFactor& node) override { seen.push_back(Utf16ToUtf8(node.text)); }
};

TEST(TreeTest, AWalkVisitsParentsBeforeChildrenInWrittenOrder) {
  const auto command = ParseOne("SELECT a FROM t WHERE b BETWEEN 1 AND 2");
  WalkRecorder recorder;
  command->Walk(recorder);
  // Each node comes before its children, in the order the text was written. BETWEEN's three
  // operands follow the BooleanFactor in turn.
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"SqlQuery",
                                                     "TableExpression",
                                                     "TableTerm",
                                                     "SelectExpression",
                                                     "SelectElement",
                                                     "Expression",
                                                     "Term",
                                                     "a",
                                                     "TableReference",
                                                     "SearchCondition",
                                                     "BooleanTerm",
                                                     "BooleanFactor",
                                                     "Expression",
                                                     "Term",
                                                     "b",
                                                     "Expression",
                                                     "Term",
                                                     "1",
                                                     "Expression",
                                                     "Term",
                                                     "2"}));
}

// Counts and resets aggregates the way the grouping stage will.
class AggregateCounter : public SyntaxNodeVisitor {
 public:
  int aggregates = 0;
  void Visit(StdFunction& node) override {
    // COUNT, MAX, PICK and SUM count as aggregates, giving 4. UPPER is skipped.
    if (!node.is_aggregate()) return;
    ++aggregates;
    // Writing 7 into the accumulator is what makes the tree differ from a fresh parse of its own
    // printed text.
    node.aggregate.count = 7;
  }
};

TEST(TreeTest, VisitorsSeeAggregatesEverywhereIncludingPick) {
  const auto command = ParseOne(
      "SELECT a, COUNT(*), MAX(b) + 1, UPPER(c), CASE WHEN a > 1 THEN PICK(b FROM c = 1) END "
      "FROM t GROUP BY a HAVING SUM(c) > 1");
  AggregateCounter counter;
  command->Walk(counter);
  EXPECT_EQ(counter.aggregates, 4);
  // The accumulators changed; a fresh parse differs until they are reset.
  EXPECT_FALSE(command->Equals(*ParseOne(Print(*command))));
}

TEST(TreeTest, SubqueryAndFulltextFactorsReachTheBooleanFactorOverload) {
  class FactorCounter : public SyntaxNodeVisitor {
   public:
    int factors = 0;
    void Visit(BooleanFactor&) override { ++factors; }
  } counter;
  ParseOne(
      "SELECT * FROM t WHERE a = 1 AND EXISTS (SELECT * FROM u WHERE b = 2) AND "
      "CONTAINS('x' IN *)")
      ->Walk(counter);
  // The four factors are a = 1, EXISTS, the subquery's b = 2 and CONTAINS.
  EXPECT_EQ(counter.factors, 4);
}

TEST(TreeTest, EqualityComparesWholeSubtrees) {
  const auto base = ParseOne("SELECT a FROM t WHERE x = 1");
  // Keyword case and spacing do not matter. Each text in the loop changes one detail, and every
  // such change breaks equality.
  EXPECT_TRUE(base->Equals(*ParseOne("select a from t where x=1")));
  for (const char* other :
       {"SELECT a FROM t WHERE NOT x = 1", "SELECT a FROM t WHERE x = -1",
        "SELECT a FROM t WHERE x = 1.0", "SELECT a FROM t WHERE x = '1'",
        "SELECT a FROM t WHERE x <> 1", "SELECT a FROM t WHERE \"x\" = 1",
        "SELECT a FROM t WHERE t.x = 1", "SELECT a FROM t WHERE x = (SELECT 1 FROM u)",
        "SELECT A FROM t WHERE x = 1", "SELECT a FROM t u WHERE x = 1",
        "SELECT a FROM t WHERE x = 1 ORDER BY a", "SELECT DISTINCT a FROM t WHERE x = 1"})
    EXPECT_FALSE(base->Equals(*ParseOne(other))) << other;
  // A DELETE with the same condition is a different kind of command and does not compare equal.
  EXPECT_FALSE(base->Equals(*ParseOne("DELETE FROM t WHERE x = 1")));
}

TEST(TreeTest, CopiesKeepWhatBindingAttached) {
  const auto command = ParseOne("SELECT a FROM t WHERE b = :p");
  auto& query = dynamic_cast<SqlQuery&>(*command);
  auto& select = dynamic_cast<SelectExpression&>(*query.expression->term->primitive);
  ColumnFactor* column = select.elements[0].expression->PlainColumn();
  // Binder data is attached by hand: a column binding and a parameter slot pointing at a local
  // value.
  column->binding = ColumnBinding{0, 3, ColumnType::kDate, false};
  const std::optional<Value> slot = Value::Integer(5);
  auto* parameter =
      dynamic_cast<ParameterFactor*>(select.where->SingleFactor()->right->SingleFactor());
  parameter->value = &slot;

  const std::unique_ptr<SyntaxNode> copy = command->Clone();
  EXPECT_TRUE(copy->Equals(*command));
  auto& copied_select =
      dynamic_cast<SelectExpression&>(*dynamic_cast<SqlQuery&>(*copy).expression->term->primitive);
  EXPECT_EQ(copied_select.elements[0].expression->PlainColumn()->binding.column_number, 3);
  // The clone copies the binding into a separate node but keeps pointing at the same parameter
  // slot.
  EXPECT_NE(copied_select.elements[0].expression->PlainColumn(), column);
  EXPECT_EQ(
      dynamic_cast<ParameterFactor*>(copied_select.where->SingleFactor()->right->SingleFactor())
          ->value,
      &slot);
}

TEST(TreeTest, NamesAndLiteralsArePrintedSoThatTheyReadBack) {
  struct Case {
    std::unique_ptr<SyntaxNode> node;
    const char* printed;
  };
  const auto column = [](std::u16string table, std::u16string name) {
    return std::make_unique<ColumnFactor>(std::move(table), std::move(name));
  };
  std::vector<Case> cases;
  // The cases show which names are printed with quotes: mixed case, the words date and select, an
  // embedded quote (which is doubled), a leading digit, and the empty name.
  cases.push_back({column(u"", u"betreff"), "betreff"});
  cases.push_back({column(u"", u"Count"), "\"Count\""});
  cases.push_back({column(u"", u"date"), "\"date\""});
  cases.push_back({column(u"", u"select"), "\"select\""});
  cases.push_back({column(u"", u"a\"b"), "\"a\"\"b\""});
  cases.push_back({column(u"", u"1a"), "\"1a\""});
  cases.push_back({column(u"", u""), "\"\""});
  cases.push_back({column(u"x y", u"from"), "\"x y\".\"from\""});
  cases.push_back({column(u"MAX", u"x"), "\"MAX\".x"});
  cases.push_back({std::make_unique<ConstantFactor>(LiteralKind::kString, u"it's"), "'it''s'"});
  cases.push_back(
      {std::make_unique<ConstantFactor>(LiteralKind::kTypedDate, u"1.1.2005"), "DATE '1.1.2005'"});
  auto element = std::make_unique<SelectElement>();
  element->kind = SelectElementKind::kExpression;
  element->expression = std::make_unique<Expression>(MakeOwned<ColumnFactor>(u"", u"a"));
  element->alias = u"Kunden Nr";
  cases.push_back({std::move(element), "a AS \"Kunden Nr\""});
  auto reference = std::make_unique<TableReference>();
  reference->table = u"emails";
  // A correlation equal to the table's name prints as the name alone.
  reference->correlation = u"emails";
  cases.push_back({std::move(reference), "emails"});
  auto sort = std::make_unique<SortSpecification>();
  sort->column = u"x y";
  sort->ascending = false;
  cases.push_back({std::move(sort), "\"x y\" DESC"});

  for (const Case& test : cases) {
    EXPECT_EQ(Print(*test.node), test.printed);
    // Only Factor nodes are parsed back. The select element, the table reference and the sort
    // specification are compared only as printed text.
    if (auto* factor = dynamic_cast<Factor*>(test.node.get())) {
      const std::unique_ptr<Expression> again =
          Parser().ParseExpression(test.node->SqlText(), TextEnd::kEndOfStatement);
      ASSERT_NE(again->SingleFactor(), nullptr);
      // A name read back from quotes is marked quoted; compare what it names.
      if (auto* read = dynamic_cast<ColumnFactor*>(again->SingleFactor())) {
        auto* written = dynamic_cast<ColumnFactor*>(factor);
        EXPECT_EQ(read->table, written->table) << test.printed;
        EXPECT_EQ(read->column, written->column) << test.printed;
      } else {
        EXPECT_TRUE(again->SingleFactor()->Equals(*factor)) << test.printed;
      }
    }
  }
}

// Node memory is cached per thread: trees built on threads that have ended, and freed on
// another thread, must come apart cleanly (and under the sanitizers, without a leak).
TEST(TreeTest, TreesMayBeFreedOnAnotherThreadThanTheOneThatBuiltThem) {
  // Four builder threads each fill their own slot of trees, so no two threads write the same
  // element.
  std::vector<std::unique_ptr<SqlCommand>> trees(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < trees.size(); ++i) {
    threads.emplace_back([&trees, i] {
      // Some garbage on the builder's own cache first.
      for (int round = 0; round < 50; ++round)
        ParseOne("SELECT a, b + 1 FROM t WHERE c = 1 AND d LIKE 'x%' OR e IN (1, 2, 3)");
      trees[i] = ParseOne("SELECT * FROM t WHERE a = " + std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < trees.size(); ++i)
    EXPECT_EQ(Print(*trees[i]), "SELECT * FROM t WHERE a = " + std::to_string(i));
  // The trees are freed on the main thread after their builders have ended. A fresh parse
  // afterwards still has to print correctly.
  trees.clear();
  EXPECT_EQ(Print(*ParseOne("SELECT x FROM y")), "SELECT x FROM y");
}

}  // namespace
}  // namespace db::sql
