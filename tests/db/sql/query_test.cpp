// Queries on real tables: SQL text in, rows out, one table of cases per feature.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/sql/result/key_set.h"
#include "db/sql/result/row_codec.h"
#include "tests/db/sql/query_test_support.h"

namespace db::sql::query_test {
namespace {

using Rows = std::vector<std::string>;

// One statement with its expected rows, each row written as its cells joined by "|" and a NULL
// cell as "NULL"; a statement that fails is expected as a single row "error N". any_order marks
// cases whose row order is not fixed, such as joins.
struct Case {
  const char* sql;
  Rows rows;
  bool any_order = false;
};

// Every test starts with the tables kunden and orders from SetUp. Each table case is one Case, so
// a new feature test is a new Check list.
class QueryTest : public QueryFixture {
 protected:
  // The base set-up runs first, before any table is created.
  void SetUp() override {
    QueryFixture::SetUp();
    // A {} cell is NULL. carl has no ort and dora no umsatz, which drives the IS NULL, outer-join
    // and NULL-ordering cases below. anna and dora share berlin.
    CreateTable({"kunden",
                 {{"id", 16}, {"name", 1}, {"ort", 1}, {"umsatz", 3}},
                 {{1, "anna", "berlin", 10.5},
                  {2, "bert", "hamburg", 20.0},
                  {3, "carl", {}, 5.25},
                  {4, "dora", "berlin", {}},
                  {5, "emil", "koeln", 30.0}}});
    // Order 4 points at kunde 9, which has no customer, and order 5 has a NULL kunde. The joins,
    // grouping and subqueries below lean on these two orders.
    CreateTable({"orders",
                 {{"id", 16}, {"kunde", 16}, {"betrag", 16}},
                 {{1, 1, 100}, {2, 1, 50}, {3, 2, 70}, {4, 9, 10}, {5, {}, 5}}});
  }

  // Because EXPECT_EQ is used, every case runs even after one fails, and the SQL text is attached
  // to the failure.
  void Check(const std::vector<Case>& cases) {
    for (const Case& test : cases) {
      Rows rows = Run(test.sql);
      Rows expected = test.rows;
      // Sorting both sides compares the rows as multisets, so only their content is checked, not
      // their order.
      if (test.any_order) {
        std::sort(rows.begin(), rows.end());
        std::sort(expected.begin(), expected.end());
      }
      EXPECT_EQ(rows, expected) << test.sql;
    }
  }
};

// The sorter compares encoded rows; they must order as the values do, and read back whole.
TEST(RowCodecTest, EncodedRowsOrderAsTheirValues) {
  TimeStamp stamp;
  stamp.date = 2004 * 512 + 12 * 32 + 31;
  stamp.milliseconds = 5;
  // Two-column rows mixing NULL, Integer against Real, strings differing only in case, the empty
  // string, and date and time kinds, so that ordering is checked across kinds as well as within
  // one.
  const std::vector<std::vector<Value>> rows = {
      {Value(), Value::Integer(1)},
      {Value::Integer(-3), Value()},
      {Value::Integer(2), Value::Real(0.5)},
      {Value::Real(1.5), Value::Integer(0)},
      {Value::String(u"Apfel"), Value()},
      {Value::String(u"apfel"), Value::Integer(1)},
      {Value::String(u"birne"), Value()},
      {Value::String(u""), Value::Time(7)},
      {Value::Date(100), Value::DateTime(stamp)},
      {Value::Time(9), Value::Date(3)},
  };
  // The first column sorts ascending and the second descending, so each pair checks both
  // directions.
  const std::vector<bool> descending = {false, true};
  for (const auto& a : rows) {
    // Decoding needs the column count, here 2, and must give back every value unchanged.
    EXPECT_EQ(DecodeRow(EncodeRow(a), a.size()), a);
    for (const auto& b : rows) {
      // Pairs whose first values are of different kinds that do not compare are skipped. A NULL on
      // either side compares with anything, so those pairs still run.
      if (a[0].kind() != b[0].kind() && !Comparable(a[0].kind(), b[0].kind()) && !a[0].is_null() &&
          !b[0].is_null())
        continue;
      // The second column only decides the order when the first values tie (CompareForOrder is 0).
      // A tie that would lead to incomparable second values is skipped.
      if (a[1].kind() != b[1].kind() && !Comparable(a[1].kind(), b[1].kind()) && !a[1].is_null() &&
          !b[1].is_null() && CompareForOrder(a[0], b[0]) == 0)
        continue;
      // The byte comparison of encodings, given 2 columns and the same directions, must return the
      // same result as the value comparison.
      EXPECT_EQ(CompareEncodedRows(EncodeRow(a), EncodeRow(b), 2, descending),
                CompareRows(a, b, descending))
          << RowText(a) << " / " << RowText(b);
    }
  }
}

// Reals print with four decimals. NOT (ort = 'berlin' AND id = 1) keeps id 3: its unknown ort =
// 'berlin' ANDed with a false id = 1 is false, and NOT makes it true. In the BETWEEN case, id 2 is
// hamburg, and id 3's NULL ort makes <> unknown, so only 4 is left. An unknown table gives error
// 58, and an unknown qualifier or column gives error 50.
TEST_F(QueryTest, SingleTable) {
  Check({
      {"SELECT * FROM kunden",
       {"1|anna|berlin|10.5000", "2|bert|hamburg|20.0000", "3|carl|NULL|5.2500",
        "4|dora|berlin|NULL", "5|emil|koeln|30.0000"}},
      {"SELECT name FROM kunden WHERE id = 3", {"carl"}},
      {"SELECT name FROM kunden WHERE ort = 'berlin'", {"anna", "dora"}},
      {"SELECT name FROM kunden WHERE umsatz > 10", {"anna", "bert", "emil"}},
      {"SELECT id FROM kunden WHERE id BETWEEN 2 AND 4 AND ort <> 'hamburg'", {"4"}},
      {"SELECT id FROM kunden WHERE NOT (ort = 'berlin' AND id = 1)", {"2", "3", "4", "5"}},
      {"SELECT id FROM kunden WHERE ort IS NULL OR umsatz IS NULL", {"3", "4"}},
      {"SELECT TOP 2 id FROM kunden", {"1", "2"}},
      {"SELECT id * 10 + 1, name FROM kunden WHERE id < 3", {"11|anna", "21|bert"}},
      {"SELECT * FROM nix", {"error 58"}},
      {"SELECT x.* FROM kunden", {"error 50"}},
      {"SELECT nix FROM kunden", {"error 50"}},
      {"TABLE orders", {"1|1|100", "2|1|50", "3|2|70", "4|9|10", "5|NULL|5"}},
  });
}

// k.* expands to the four table columns. The repeated id is renamed id_1 so that names stay
// distinct. An alias becomes the name, and an unnamed expression is named by its text.
TEST_F(QueryTest, ResultColumns) {
  Run("SELECT k.*, id, name AS n, id + 1 FROM kunden k");
  std::vector<std::string> names;
  // last_columns_ holds the result columns of the last Run; names come as UTF-16 and are compared
  // as UTF-8.
  for (const ResultColumn& column : last_columns_) names.push_back(Utf16ToUtf8(column.name));
  EXPECT_EQ(names,
            (std::vector<std::string>{"id", "name", "ort", "umsatz", "id_1", "n", "id + 1"}));
  EXPECT_EQ(last_columns_[1].type, ColumnType::kString);
  EXPECT_EQ(last_columns_[3].type, ColumnType::kFloat);
}

// NULL sorts before every value ascending and after them descending (3|NULL first, 4|NULL last).
// TOP takes its rows after the sort. ORDER BY 2 refers to the second select column, and ordering
// by a column missing from the select list is error 50.
TEST_F(QueryTest, OrderByAndTop) {
  Check({
      {"SELECT name FROM kunden ORDER BY name DESC", {"emil", "dora", "carl", "bert", "anna"}},
      {"SELECT id, ort FROM kunden ORDER BY ort, id",
       {"3|NULL", "1|berlin", "4|berlin", "2|hamburg", "5|koeln"}},
      {"SELECT k.id, umsatz FROM kunden k ORDER BY k.umsatz DESC",
       {"5|30.0000", "2|20.0000", "1|10.5000", "3|5.2500", "4|NULL"}},
      {"SELECT TOP 2 name, umsatz FROM kunden ORDER BY umsatz DESC",
       {"emil|30.0000", "bert|20.0000"}},
      {"SELECT id FROM kunden ORDER BY ort", {"error 50"}},
      {"SELECT id, name FROM kunden ORDER BY 2 DESC",
       {"5|emil", "4|dora", "3|carl", "2|bert", "1|anna"}},
      {"SELECT id FROM kunden ORDER BY nix", {"error 50"}},
  });
}

// The inner join drops orders 4 and 5, which have no customer. LEFT adds carl, dora and emil with
// NULL, RIGHT adds orders 4 and 5 with a NULL name, and FULL adds both. A condition in ON only
// filters matches: anna loses order 50 but is not NULL-padded. The self join pairs 2|1 and 3|2.
TEST_F(QueryTest, Joins) {
  Check({
      {"SELECT k.name, o.betrag FROM kunden k JOIN orders o ON k.id = o.kunde",
       {"anna|100", "anna|50", "bert|70"},
       true},
      {"SELECT k.name, o.betrag FROM kunden k, orders o WHERE k.id = o.kunde AND o.betrag > 60",
       {"anna|100", "bert|70"},
       true},
      {"SELECT k.name, o.betrag FROM kunden k LEFT JOIN orders o ON k.id = o.kunde",
       {"anna|100", "anna|50", "bert|70", "carl|NULL", "dora|NULL", "emil|NULL"},
       true},
      {"SELECT k.name, o.betrag FROM kunden k RIGHT JOIN orders o ON k.id = o.kunde",
       {"anna|100", "anna|50", "bert|70", "NULL|10", "NULL|5"},
       true},
      {"SELECT k.name, o.betrag FROM kunden k FULL JOIN orders o ON k.id = o.kunde",
       {"anna|100", "anna|50", "bert|70", "carl|NULL", "dora|NULL", "emil|NULL", "NULL|10",
        "NULL|5"},
       true},
      {"SELECT k.name, o.betrag FROM kunden k LEFT JOIN orders o ON k.id = o.kunde AND o.betrag > "
       "60",
       {"anna|100", "bert|70", "carl|NULL", "dora|NULL", "emil|NULL"},
       true},
      {"SELECT a.id, b.id FROM kunden a, kunden b WHERE a.id = b.id + 1 AND b.id < 3",
       {"2|1", "3|2"},
       true},
  });
}

// Without ORDER BY, groups come out in key order with the NULL group first. The NULL kunde forms
// one group, and selecting the ungrouped betrag is error 172. COUNT(*) over no rows still gives
// one row, 0. RASTER FROM 1 TO 5 STEP 1 adds keys 3 to 5 with NULL counts, STEP 0 adds nothing,
// and the raster with only COUNT(*) selected fails with error 14.
TEST_F(QueryTest, Grouping) {
  Check({
      {"SELECT kunde, COUNT(*), SUM(betrag) FROM orders GROUP BY kunde",
       {"NULL|1|5", "1|2|150", "2|1|70", "9|1|10"}},
      {"SELECT kunde, COUNT(*) FROM orders GROUP BY kunde HAVING COUNT(*) > 1", {"1|2"}},
      {"SELECT betrag, COUNT(*) FROM orders GROUP BY kunde", {"error 172"}},
      {"SELECT COUNT(*) FROM orders WHERE id > 100", {"0"}},
      {"SELECT COUNT(*), MAX(betrag), MIN(betrag) FROM orders", {"5|100|5"}},
      {"SELECT TOP 1 kunde, COUNT(*) FROM orders GROUP BY kunde", {"NULL|1"}},
      {"SELECT kunde, SUM(betrag) FROM orders GROUP BY kunde ORDER BY 2 DESC",
       {"1|150", "2|70", "9|10", "NULL|5"}},
      {"SELECT DISTINCT ort FROM kunden", {"NULL", "berlin", "hamburg", "koeln"}},
      {"SELECT DISTINCT ort FROM kunden ORDER BY ort DESC", {"koeln", "hamburg", "berlin", "NULL"}},
      {"SELECT DISTINCT kunde FROM orders WHERE kunde < 5", {"1", "2"}},
      {"SELECT kunde, COUNT(*) FROM orders WHERE kunde < 5 GROUP BY kunde "
       "RASTER FROM 1 TO 5 STEP 1",
       {"1|2", "2|1", "3|NULL", "4|NULL", "5|NULL"}},
      {"SELECT kunde, COUNT(*) FROM orders WHERE kunde < 5 GROUP BY kunde "
       "RASTER FROM 1 TO 4 STEP 0",
       {"1|2", "2|1"}},
      {"SELECT COUNT(*) FROM orders GROUP BY kunde RASTER FROM 1 TO 5 STEP 1", {"error 14"}},
  });
}

// UNION removes duplicates and keeps one NULL, here last. UNION ALL keeps every row, the first
// query's rows before the second's. Different column counts are error 57, and String against
// Integer is error 44. CORRESPONDING BY (id) keeps only id from each side.
TEST_F(QueryTest, SetOperations) {
  Check({
      {"SELECT id FROM kunden UNION SELECT kunde FROM orders",
       {"1", "2", "3", "4", "5", "9", "NULL"}},
      {"SELECT kunde FROM orders UNION ALL SELECT kunde FROM orders WHERE kunde = 1",
       {"1", "1", "2", "9", "NULL", "1", "1"}},
      {"SELECT id FROM kunden EXCEPT SELECT kunde FROM orders", {"3", "4", "5"}},
      {"SELECT id FROM kunden INTERSECT SELECT kunde FROM orders", {"1", "2"}},
      {"SELECT id, name FROM kunden UNION SELECT id FROM orders", {"error 57"}},
      {"SELECT id, name FROM kunden WHERE id < 3 UNION CORRESPONDING BY (id) "
       "SELECT id, betrag FROM orders WHERE id > 3",
       {"1", "2", "4", "5"}},
      {"SELECT name FROM kunden UNION SELECT id FROM orders", {"error 44"}},
  });
}

// AVG skips NULL: (10.5 + 20 + 5.25 + 30) / 4 = 16.4375, so only bert and emil exceed it. ALL
// compares against {1, 2} once kunde < 5 drops 9 and NULL. In the correlated MAX, order 5's NULL
// kunde matches no inner row, so its MAX is NULL and = is not true.
TEST_F(QueryTest, Subqueries) {
  Check({
      {"SELECT id FROM kunden WHERE id IN (SELECT kunde FROM orders)", {"1", "2"}},
      {"SELECT id FROM kunden k WHERE EXISTS (SELECT * FROM orders o WHERE o.kunde = k.id)",
       {"1", "2"}},
      {"SELECT id FROM kunden k WHERE NOT EXISTS (SELECT * FROM orders WHERE kunde = k.id)",
       {"3", "4", "5"}},
      {"SELECT name FROM kunden WHERE umsatz > (SELECT AVG(umsatz) FROM kunden)", {"bert", "emil"}},
      {"SELECT id FROM kunden WHERE id = ANY (SELECT kunde FROM orders)", {"1", "2"}},
      {"SELECT id FROM kunden WHERE id > ALL (SELECT kunde FROM orders WHERE kunde < 5)",
       {"3", "4", "5"}},
      {"SELECT id FROM orders o WHERE betrag = (SELECT MAX(betrag) FROM orders i "
       "WHERE i.kunde = o.kunde)",
       {"1", "3", "4"}},
      {"SELECT id FROM kunden WHERE id IN (SELECT kunde FROM orders WHERE betrag IN "
       "(SELECT betrag FROM orders WHERE betrag > 60))",
       {"1", "2"}},
  });
}

// The query is prepared and executed by hand so that its result stays open while a record of
// kunden is deleted underneath it.
TEST_F(QueryTest, KeySetFollowsDeletesOfItsMainTable) {
  // OR o.kunde IS NULL pairs order 5 (betrag 5) with every customer, giving 8 rows.
  const std::vector<std::unique_ptr<SqlCommand>> commands = Parser().ParseStatementList(
      u"SELECT k.name, o.betrag FROM kunden k, orders o WHERE k.id = o.kunde OR o.kunde IS NULL");
  QueryEnvironment environment(session_, &parameters_);
  std::unique_ptr<Query> query =
      PrepareQuery(*dynamic_cast<SqlQuery&>(*commands.front()).expression, environment);
  query->Execute();
  // Rows are read by 1-based number up to a fresh RowCount on each call, then sorted, because the
  // key-set order is not fixed.
  const auto rows = [&query] {
    Rows texts;
    for (std::int64_t n = 1; n <= query->result().RowCount(); ++n) {
      texts.push_back(RowText(query->result().ReadRow(n)));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  // anna has three rows (100, 50, 5), bert two, and the others one each.
  ASSERT_EQ(rows(), (Rows{"anna|100", "anna|5", "anna|50", "bert|5", "bert|70", "carl|5", "dora|5",
                          "emil|5"}));
  // Deleting anna (record 1) moves emil (record 5) into record 1.
  engine::Table& kunden = *session_.TableAt(session_.FindTable("kunden"));
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kunden.record_size()));
  kunden.Lock(true);
  kunden.ReadRecord(1, buffer);
  // The record is read into the buffer first and handed to the delete; both run under
  // Lock(true)/Unlock(true). Afterwards anna's three rows are gone and emil still reads emil|5
  // from the record he moved into.
  kunden.DeleteRecord(1, buffer);
  kunden.Unlock(true);
  EXPECT_EQ(rows(), (Rows{"bert|5", "bert|70", "carl|5", "dora|5", "emil|5"}));
  // The query is released before the tables it opened are closed.
  query.reset();
  environment.CloseOpenedTables();
}

// A long run of deletes with the key set read in between: entries of a deleted record go
// (several per record in a join), entries of the moved last record follow it, rows appended
// or read between deletes stay in order; so do the values a sorted key set carries.
TEST_F(QueryTest, KeySetFollowsARunOfDeletes) {
  // The plain join gives a key set without values, and the ORDER BY variant gives a sorted one
  // that carries them (carries_values).
  const struct {
    const char* table;
    const char* order;
    bool carried;
  } kinds[] = {{"zahlen", "", false}, {"sortiert", " ORDER BY o.id DESC, z.n", true}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.table);
    std::vector<std::vector<Cell>> rows;
    // 300 records with n = i, so record k initially holds n = k - 1.
    for (int i = 0; i < 300; ++i) rows.push_back({i, i % 3});
    CreateTable({kind.table, {{"n", 16}, {"r", 16}}, rows});
    // Only orders 1 and 2 pass o.id <= 2, so each n appears in exactly two rows: 600 in all.
    const std::vector<std::unique_ptr<SqlCommand>> commands =
        Parser().ParseStatementList(Utf8ToUtf16(std::string("SELECT z.n, o.id FROM ") + kind.table +
                                                " z, orders o WHERE o.id <= 2" + kind.order));
    QueryEnvironment environment(session_, &parameters_);
    std::unique_ptr<Query> query =
        PrepareQuery(*dynamic_cast<SqlQuery&>(*commands.front()).expression, environment);
    query->Execute();
    EXPECT_EQ(dynamic_cast<KeySetResult&>(query->result()).carries_values(), kind.carried);
    engine::Table& zahlen = *session_.TableAt(session_.FindTable(kind.table));
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(zahlen.record_size()));
    // The model: n by record number.
    std::vector<int> at_record(1, -1);
    for (int i = 0; i < 300; ++i) at_record.push_back(i);
    const auto read = [&query] {
      Rows texts;
      for (std::int64_t n = 1; n <= query->result().RowCount(); ++n) {
        texts.push_back(RowText(query->result().ReadRow(n)));
      }
      return texts;
    };
    // The rows in key-set order (the planner picks the join's order), two per n.
    Rows expected = read();
    ASSERT_EQ(expected.size(), 600u);
    zahlen.Lock(true);
    // Each round deletes 50 values of n, so 100 rows go. Round 0 takes n % 3 == 0 with even n / 3
    // (0, 6, 12, ...), round 1 takes 4, 10, ..., and round 2 takes 2, 8, .... After the three
    // rounds, 300 rows remain.
    for (int round = 0; round < 3; ++round) {
      // Every record whose n has remainder round, in an order that moves other records.
      for (std::int32_t record = 1; record < static_cast<std::int32_t>(at_record.size());) {
        const int n = at_record[static_cast<std::size_t>(record)];
        // The record number only advances past a kept record. After a delete, the moved record is
        // examined at the same number.
        if (n % 3 != round || (n / 3) % 2 != round % 2) {
          ++record;
          continue;
        }
        zahlen.ReadRecord(record, buffer);
        zahlen.DeleteRecord(record, buffer);
        // Mirrors the table: the last record moves into the hole left by the delete.
        at_record[static_cast<std::size_t>(record)] = at_record.back();
        at_record.pop_back();
        // Rows start with z.n. The trailing "|" keeps deleting 1 from also removing 10, 11 and so
        // on.
        const std::string gone = std::to_string(n) + "|";
        std::erase_if(expected, [&gone](const std::string& row) { return row.starts_with(gone); });
      }
      // RowCount must shrink as soon as the deletes happen, before any row is read.
      EXPECT_EQ(query->result().RowCount(), static_cast<std::int64_t>(expected.size()));
      EXPECT_EQ(read(), expected) << "round " << round;
    }
    zahlen.Unlock(true);
    query.reset();
    environment.CloseOpenedTables();
  }
}

// A sorted result that cannot be edited through carries its rows' values through the sorter,
// also through spilled runs, and keeps them while they fit in the sort budget; past it, and
// for the rows of a table shown whole, it keeps record numbers. The rows are the same.
TEST_F(QueryTest, SortedResultsCarryTheirValuesWithinTheBudget) {
  struct Row {
    int n;
    std::string s;  // empty: NULL
  };
  std::vector<Row> model;
  std::vector<std::vector<Cell>> rows;
  for (int i = 0; i < 3000; ++i) {
    // 7919 shares no factor with 3000, so n takes each value 0 to 2999 exactly once, in scrambled
    // order. Every tenth row has a NULL s, and the others hold s1 to s9.
    model.push_back({(i * 7919) % 3000, i % 10 == 0 ? "" : "s" + std::to_string(i % 10)});
    const Row& row = model.back();
    rows.push_back({row.n, row.s.empty() ? Cell() : Cell(row.s.c_str())});
  }
  CreateTable({"gross", {{"n", 16}, {"s", 1}}, rows});
  const std::string private_directory = scratch_.Join("private/");
  session_.services().SetPrivateDirectory(private_directory);
  // The expected text comes from a stable sort of the model, so ties keep record order. n_first
  // picks the column order: false for "SELECT s, n", true for SELECT *.
  const auto texts = [&model](auto less, bool n_first) {
    std::vector<Row> sorted = model;
    std::stable_sort(sorted.begin(), sorted.end(), less);
    Rows out;
    for (const Row& row : sorted) {
      const std::string s = row.s.empty() ? "NULL" : row.s;
      const std::string n = std::to_string(row.n);
      out.push_back(n_first ? n + "|" + s : s + "|" + n);
    }
    return out;
  };
  const Rows by_n_down = texts([](const Row& a, const Row& b) { return a.n > b.n; }, false);
  const Rows by_s_down =
      texts([](const Row& a, const Row& b) { return a.s != b.s ? a.s > b.s : a.n < b.n; }, false);
  const Rows whole = texts([](const Row& a, const Row& b) { return a.n < b.n; }, true);
  // An entry of the first query takes about 46 bytes in the sorter, its values about 26 in
  // the result: at 96 KB the sorter spills while the result keeps the values.
  const struct {
    const char* sql;
    std::size_t budget;
    bool carried;
    const Rows& rows;
  } cases[] = {
      {"SELECT s, n FROM gross ORDER BY n DESC", std::size_t{1} << 20, true, by_n_down},
      {"SELECT s, n FROM gross ORDER BY n DESC", 96 * 1024, true, by_n_down},
      {"SELECT s, n FROM gross ORDER BY n DESC", 4096, false, by_n_down},
      {"SELECT s, n FROM gross ORDER BY s DESC, n", 96 * 1024, true, by_s_down},
      {"SELECT * FROM gross ORDER BY n", std::size_t{1} << 20, false, whole},
  };
  // The cases give carried values within 1 MB, carried values through spilled runs at 96 KB,
  // record numbers at 4096 bytes, and record numbers for SELECT * whatever the budget.
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.sql) + " within " + std::to_string(test.budget));
    // The budget is set before the query is prepared and executed.
    session_.SetSortMemoryBudget(test.budget);
    const std::vector<std::unique_ptr<SqlCommand>> commands =
        Parser().ParseStatementList(Utf8ToUtf16(test.sql));
    QueryEnvironment environment(session_, &parameters_);
    std::unique_ptr<Query> query =
        PrepareQuery(*dynamic_cast<SqlQuery&>(*commands.front()).expression, environment);
    query->Execute();
    EXPECT_EQ(dynamic_cast<KeySetResult&>(query->result()).carries_values(), test.carried);
    Rows read;
    for (std::int64_t n = 1; n <= query->result().RowCount(); ++n) {
      read.push_back(RowText(query->result().ReadRow(n)));
    }
    EXPECT_EQ(read, test.rows);
    // Whether the sorter spilled or not, its run files are gone by the time the rows have been
    // read.
    EXPECT_TRUE(std::filesystem::is_empty(private_directory));
    query.reset();
    environment.CloseOpenedTables();
  }
}

// Grouping gathers groups in memory when it can; past the budget, or at a key that is not an
// Integer, it groups through the sorter. Either way the rows are the same.
TEST_F(QueryTest, GroupingInMemoryAndThroughTheSorterAgree) {
  std::vector<std::vector<Cell>> rows;
  for (int i = 0; i < 600; ++i) {
    // g is NULL for every seventh i and i % 40 otherwise, h is i % 2, v is i, and s is "A" when i
    // % 3 == 0 and "a" otherwise.
    rows.push_back({i % 7 == 0 ? Cell() : Cell(i % 40), i % 2, i, i % 3 == 0 ? "A" : "a"});
  }
  CreateTable({"posten", {{"g", 16}, {"h", 16}, {"v", 16}, {"s", 1}}, rows});
  const char* const queries[] = {
      "SELECT g, COUNT(*), SUM(v), MAX(v) FROM posten GROUP BY g",
      "SELECT g, h, COUNT(*) FROM posten GROUP BY g, h HAVING SUM(v) > 3000 ORDER BY 3 DESC",
      "SELECT TOP 5 h, g, MIN(v) FROM posten GROUP BY h, g",
      "SELECT g FROM posten WHERE v > 300 GROUP BY g",
      "SELECT s, COUNT(*), SUM(v) FROM posten GROUP BY s",
      ("SELECT h, COUNT(*) FROM posten GROUP BY h HAVING MAX(v) > (SELECT 500 FROM orders "
       "WHERE id = 1)"),
  };
  std::vector<Rows> in_memory;
  for (const char* sql : queries) in_memory.push_back(Run(sql));
  // 40 values of i % 40 plus the NULL group.
  EXPECT_EQ(in_memory[0].size(), 41u);
  // The NULL group holds i = 0, 7, ..., 595: 86 rows, sum 7 * (0 + ... + 85) = 25585, maximum 595.
  EXPECT_EQ(in_memory[0].front(), "NULL|86|25585|595");
  // "A" and "a" fall into one group, shown as "a", whose sum is 0 + ... + 599 = 179700.
  EXPECT_EQ(in_memory[4], (Rows{"a|600|179700"}));
  // A 1 KB budget forces every grouping through the sorter. The rows must then match the in-memory
  // results exactly, order included.
  session_.SetSortMemoryBudget(1024);
  for (std::size_t i = 0; i < std::size(queries); ++i) {
    EXPECT_EQ(Run(queries[i]), in_memory[i]) << queries[i];
  }
}

TEST_F(QueryTest, RangesGiveTheSameRowsAsAWalk) {
  // The first run creates a temporary index on umsatz for its range.
  const Rows before = Run("SELECT id FROM kunden WHERE umsatz >= 10.5 AND umsatz < 30");
  EXPECT_EQ(before, (Rows{"1", "2"}));
  EXPECT_TRUE(std::filesystem::exists(scratch_.Join("kunden!tmp000.ind")));
  Check({
      {"SELECT id FROM kunden WHERE umsatz >= 10.5 AND umsatz < 30", {"1", "2"}, true},
      {"SELECT id FROM kunden WHERE umsatz = 20", {"2"}},
      {"SELECT id FROM kunden WHERE umsatz > :p", {"error 161"}},
      {"SELECT id FROM kunden WHERE ort = 'berlin' AND id >= 4", {"4"}, true},
      {"SELECT k.id, o.id FROM orders o, kunden k WHERE k.id = o.kunde AND o.betrag = 70", {"2|3"}},
  });
}

// Ranges over the leading parts of composite indexes, LIKE prefixes and the text
// comparisons an index order cannot serve: the rows are those of a walk over the table.
TEST_F(QueryTest, CompositeAndLikeRangesLoseNoRows) {
  // The data mixes "Berlin" with "berlin", a NULL ort, NULL fach and menge values, a negative
  // menge, a name of one non-ASCII byte that reads back in its two-byte UTF-8 form, and a name
  // containing "%".
  CreateTable({"lager",
               {{"ort", 1}, {"fach", 16}, {"menge", 16}, {"name", 1}},
               {{"berlin", 1, 10, "apfel"},
                {"berlin", 2, 20, "Apfelmus"},
                {"Berlin", 3, 30, "birne"},
                {"berlin", {}, 40, "aepfel"},
                {{}, 1, 50, "\xE4pfel"},
                {"hamburg", 2, {}, "apfelsaft"},
                {"hamburg", 1, 15, "Zitrone"},
                {"koeln", 2, 25, "zwiebel"},
                {"berlin", 2, 5, "ap"},
                {"berlin", 1, -5, "a%b"}}});
  const int relation = session_.OpenTable("lager");
  ASSERT_GT(relation, 0);
  engine::Table& lager = *session_.TableAt(relation);
  // Two composite indexes over (ort, fach) and (fach, menge), and one over name, give the planner
  // ranges to choose from.
  lager.CreateIndex({"ByOrtFach", "$ort, $fach", false});
  lager.CreateIndex({"ByFachMenge", "$fach, $menge", false});
  lager.CreateIndex({"ByName", "$name", false});
  // Equality on text is case-sensitive ("Berlin" is never returned for 'berlin'). Rows whose later
  // key part is NULL (aepfel) still match an equality on the leading part, but drop out of a range
  // on that later part. LIKE prefixes are case-sensitive too, and ESCAPE makes "\%" a literal
  // percent sign. In ort > 'Z', every lower-case ort passes, while "Berlin" and the NULL ort do
  // not.
  Check({
      // The later parts of the index stay open (they bounded the range once and lost rows).
      {"SELECT name FROM lager WHERE ort = 'berlin'",
       {"apfel", "Apfelmus", "aepfel", "ap", "a%b"},
       true},
      {"SELECT name FROM lager WHERE ort = 'berlin' AND fach = 2", {"Apfelmus", "ap"}, true},
      {"SELECT name FROM lager WHERE ort = 'berlin' AND fach >= 2", {"Apfelmus", "ap"}, true},
      {"SELECT name FROM lager WHERE ort = 'berlin' AND fach < 2", {"apfel", "a%b"}, true},
      {"SELECT name FROM lager WHERE ort = 'berlin' AND fach = 1 AND menge > 0", {"apfel"}},
      {"SELECT name FROM lager WHERE fach = 2 AND menge BETWEEN 5 AND 20",
       {"Apfelmus", "ap"},
       true},
      {"SELECT name FROM lager WHERE fach = 1 AND menge > 0",
       {"apfel", "Zitrone", "\xC3\xA4pfel"},
       true},
      {"SELECT name FROM lager WHERE fach >= 2",
       {"Apfelmus", "birne", "apfelsaft", "zwiebel", "ap"},
       true},
      {"SELECT name FROM lager WHERE menge < 20", {"apfel", "Zitrone", "ap", "a%b"}, true},
      {"SELECT name FROM lager WHERE name LIKE 'ap%'", {"apfel", "apfelsaft", "ap"}, true},
      {"SELECT name FROM lager WHERE name LIKE 'Ap%'", {"Apfelmus"}},
      {"SELECT name FROM lager WHERE name LIKE 'a\\%%' ESCAPE '\\'", {"a%b"}},
      {"SELECT name FROM lager WHERE name LIKE '%fel'", {"apfel", "aepfel", "\xC3\xA4pfel"}, true},
      {"SELECT name FROM lager WHERE ort = 'berlin' AND name LIKE 'a%'",
       {"apfel", "aepfel", "ap", "a%b"},
       true},
      // Upper-case letters sort before lower-case ones in SQL's comparison, not in the
      // index: no text range.
      {"SELECT name FROM lager WHERE ort > 'Z'",
       {"apfel", "Apfelmus", "aepfel", "apfelsaft", "Zitrone", "zwiebel", "ap", "a%b"},
       true},
      {"SELECT k.name, l.name FROM kunden k, lager l WHERE l.ort = 'berlin' AND l.fach = k.id",
       {"anna|apfel", "anna|a%b", "bert|Apfelmus", "bert|ap"},
       true},
  });
  // Closing the relation opened above returns 0.
  EXPECT_EQ(session_.CloseTable(relation), 0);
}

// Without an index, the best-restricted columns get a temporary index: two when the first
// is restricted by "=", and the inner table of a join gets one on its join column also
// when the outer table has no restriction of its own.
TEST_F(QueryTest, TemporaryIndexesForTheBestRestrictedColumns) {
  // Each case names the table whose index slots are searched after the run and the key text one of
  // its indexes must have.
  struct IndexCase {
    const char* sql;
    Rows rows;
    const char* table;
    const char* key;
  };
  const IndexCase cases[] = {
      {"SELECT name FROM kunden WHERE umsatz > 5 AND id = 2", {"bert"}, "kunden", "$id, $umsatz"},
      {"SELECT k.name, o.betrag FROM kunden k, orders o WHERE o.kunde = k.id",
       {"anna|100", "anna|50", "bert|70"},
       "orders",
       "$kunde"},
  };
  for (const IndexCase& test : cases) {
    // The table is opened here to get a relation number whose index slots can be listed after the
    // query.
    const int relation = session_.OpenTable(test.table);
    ASSERT_GT(relation, 0);
    Rows rows = Run(test.sql);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, test.rows) << test.sql;
    engine::Table& table = *session_.TableAt(relation);
    std::vector<std::string> keys;
    // A negative first slot means there are none, and empty slots return null and are skipped.
    for (int slot = table.FirstIndexSlot(); slot >= 0 && slot <= table.LastIndexSlot(); ++slot) {
      if (const IndexDef* index = table.Index(slot); index != nullptr)
        keys.push_back(KeyDescriptionText(index->key, table.columns()));
    }
    // In the first case, id is restricted by "=" and so leads the key, followed by umsatz. In the
    // second, orders gets an index on its join column although kunden has no restriction.
    EXPECT_NE(std::find(keys.begin(), keys.end(), test.key), keys.end())
        << test.sql << ": " << ::testing::PrintToString(keys);
    EXPECT_EQ(session_.CloseTable(relation), 0);
  }
}

TEST_F(QueryTest, SortWithinATinyBudgetSpillsAndLeavesNoFiles) {
  std::vector<std::vector<Cell>> rows;
  // As above, n is a permutation of 0 to 2999, so the descending sort must give exactly 2999 down
  // to 0.
  for (int i = 0; i < 3000; ++i) rows.push_back({(i * 7919) % 3000, "x"});
  CreateTable({"gross", {{"n", 16}, {"s", 1}}, rows});
  const std::string private_directory = scratch_.Join("private/");
  session_.services().SetPrivateDirectory(private_directory);
  // At 4 KB, both the sort and the grouping below spill to runs.
  session_.SetSortMemoryBudget(4096);
  const Rows sorted = Run("SELECT n FROM gross ORDER BY n DESC");
  ASSERT_EQ(sorted.size(), 3000u);
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(sorted[static_cast<std::size_t>(i)], std::to_string(2999 - i));
  const Rows grouped = Run("SELECT n, COUNT(*) FROM gross WHERE n < 3 GROUP BY n");
  EXPECT_EQ(grouped, (Rows{"0|1", "1|1", "2|1"}));
  // Spilling leaves no run files behind in the private directory.
  EXPECT_TRUE(std::filesystem::is_empty(private_directory));
}

}  // namespace
}  // namespace db::sql::query_test
