// Differential test: the same queries over the same rows through our SQL and through SQLite
// (the library, as a reference only), compared as multisets of rows, or in order where
// ORDER BY fixes it.
//
// Dialect rules the queries keep to, where the two differ:
//  - Strings of one query differ in more than letter case: sorting, grouping, DISTINCT and
//    set operations compare strings without letter case here, SQLite with it.
//  - No NOT IN over a subquery that yields NULL (here NOT EXISTS of the rewritten subquery),
//    no LIMIT or TOP, no division of integers, no comparison of texts with numbers.
//  - Reals are compared with four decimals.
//  - Set operations nest to the right here (a UNION b EXCEPT c is a UNION (b EXCEPT c)),
//    to the left in SQLite: chains mix no operators.
//
// GeneratedQueries adds random joins and conditions from a fixed seed, and
// StatementsThenQueries random INSERT, UPDATE and DELETE statements, each followed by
// queries (their dialect rules are written down with them); a longer run with another seed:
//   QUERY_DIFF_SEED=7 QUERY_DIFF_COUNT=20000 db_sql_query_differential_test
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/sql/command/write_command.h"
#include "tests/db/sql/query_test_support.h"

namespace db::sql::query_test {
namespace {

using Rows = std::vector<std::string>;

const std::vector<TestTable>& Tables() {
  static const std::vector<TestTable> tables = {
      {"a",
       {{"id", 16}, {"x", 16}, {"s", 1}, {"f", 3}},
       {{1, 10, "apfel", 1.5},
        {2, 20, "birne", -2.25},
        {3, {}, "apfel", 0.0},
        {4, 10, {}, 7.75},
        {5, -5, "", {}},
        {6, 30, "kiwi", 1.5},
        {7, 20, "birne", 3.0}}},
      {"b",
       {{"id", 16}, {"aid", 16}, {"y", 16}, {"t", 1}},
       {{1, 1, 100, "rot"},
        {2, 1, 200, "gruen"},
        {3, 2, {}, "rot"},
        {4, 9, 50, {}},
        {5, {}, 75, "blau"},
        {6, 6, 100, "gelb"}}},
      {"c", {{"bid", 16}, {"z", 16}}, {{1, 1}, {1, 2}, {3, 3}, {7, 4}, {{}, 5}}},
  };
  return tables;
}

struct Query {
  const char* sql;
  bool ordered = false;
};

const std::vector<Query> kQueries = {
    {"SELECT * FROM a"},
    {"SELECT id, s FROM a WHERE x = 20"},
    {"SELECT id FROM a WHERE x > 5 AND x <= 20"},
    {"SELECT id FROM a WHERE x <> 10 OR s = 'apfel'"},
    {"SELECT id FROM a WHERE NOT (x = 10 AND s = 'apfel')"},
    {"SELECT id FROM a WHERE x BETWEEN -5 AND 15"},
    {"SELECT id FROM a WHERE x NOT BETWEEN 0 AND 20"},
    {"SELECT id FROM a WHERE x IN (10, 30, 99)"},
    {"SELECT id FROM a WHERE s IS NULL OR x IS NULL"},
    {"SELECT id FROM a WHERE s LIKE 'b%'"},
    {"SELECT id FROM a WHERE f > 1.5"},
    {"SELECT id, x + id, f * 2 FROM a"},
    {"SELECT a.id, b.id FROM a JOIN b ON a.id = b.aid"},
    {"SELECT a.id, b.id FROM a INNER JOIN b ON a.id = b.aid AND b.y > 100"},
    {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.aid"},
    {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.aid AND b.t = 'rot'"},
    {"SELECT a.id, b.id FROM a RIGHT JOIN b ON a.id = b.aid"},
    {"SELECT a.id, b.id FROM a FULL JOIN b ON a.id = b.aid"},
    {"SELECT a.id, b.id FROM a, b WHERE a.x * 10 = b.y"},
    {"SELECT a.id, b.id FROM a, b WHERE a.id = b.aid AND a.x > 5"},
    {"SELECT a.id, b.id, c.z FROM a, b, c WHERE a.id = b.aid AND b.id = c.bid"},
    {"SELECT a.id, b.id, c.z FROM a JOIN b ON a.id = b.aid LEFT JOIN c ON b.id = c.bid"},
    {"SELECT a.id, b.id, c.z FROM a LEFT JOIN b ON a.id = b.aid LEFT JOIN c ON b.id = c.bid"},
    {"SELECT a.id, c.z FROM a FULL JOIN c ON a.id = c.bid"},
    {"SELECT a.id, b.id FROM a, b WHERE a.x < b.id * 5 AND b.t = 'rot'"},
    {"SELECT p.id, q.id FROM a p, a q WHERE p.x = q.x AND p.id < q.id"},
    {"SELECT id, x FROM a ORDER BY x, id", true},
    {"SELECT id, x FROM a ORDER BY x DESC, id DESC", true},
    {"SELECT s, id FROM a ORDER BY s, id", true},
    {"SELECT a.id, b.y FROM a JOIN b ON a.id = b.aid ORDER BY b.y DESC, a.id", true},
    {"SELECT x, COUNT(*) FROM a GROUP BY x"},
    {"SELECT x, COUNT(*), SUM(id), MIN(f), MAX(s) FROM a GROUP BY x"},
    {"SELECT s, COUNT(x), AVG(f) FROM a GROUP BY s"},
    {"SELECT x, COUNT(*) FROM a GROUP BY x HAVING COUNT(*) > 1"},
    {"SELECT x, SUM(id) FROM a WHERE id > 1 GROUP BY x HAVING SUM(id) > 5"},
    {"SELECT COUNT(*), SUM(x), MIN(x), MAX(x) FROM a"},
    {"SELECT COUNT(*), SUM(x) FROM a WHERE id > 100"},
    {"SELECT b.aid, COUNT(*), SUM(c.z) FROM b JOIN c ON b.id = c.bid GROUP BY b.aid"},
    {"SELECT DISTINCT x FROM a"},
    {"SELECT DISTINCT s FROM a"},
    {"SELECT DISTINCT x, s FROM a"},
    {"SELECT DISTINCT b.t FROM a JOIN b ON a.id = b.aid"},
    {"SELECT x FROM a UNION SELECT y FROM b"},
    {"SELECT x FROM a UNION ALL SELECT y FROM b"},
    {"SELECT x FROM a EXCEPT SELECT aid FROM b"},
    {"SELECT x FROM a INTERSECT SELECT y - 90 FROM b"},
    {"SELECT id FROM a UNION SELECT aid FROM b UNION SELECT bid FROM c"},
    {"SELECT id FROM a WHERE id IN (SELECT aid FROM b)"},
    {"SELECT id FROM a WHERE x IN (SELECT y - 90 FROM b WHERE t = 'rot')"},
    {"SELECT id FROM a WHERE EXISTS (SELECT * FROM b WHERE b.aid = a.id)"},
    {"SELECT id FROM a WHERE NOT EXISTS (SELECT * FROM b WHERE b.aid = a.id)"},
    {"SELECT id FROM a WHERE x + 60 > (SELECT MIN(y) FROM b)"},
    {"SELECT id FROM a WHERE x = (SELECT MAX(x) FROM a)"},
    {"SELECT id FROM b WHERE y = (SELECT MAX(y) FROM b i WHERE i.t = b.t)"},
    {"SELECT id FROM a WHERE EXISTS (SELECT * FROM b WHERE b.aid = a.id AND EXISTS "
     "(SELECT * FROM c WHERE c.bid = b.id))"},
    {"SELECT id FROM a WHERE id IN (SELECT aid FROM b WHERE id IN (SELECT bid FROM c))"},
};

class SqliteDatabase {
 public:
  SqliteDatabase() { sqlite3_open(":memory:", &db_); }
  ~SqliteDatabase() { sqlite3_close(db_); }
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  void Load(const TestTable& table) {
    std::string create = "CREATE TABLE " + table.name + " (";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      const int type = table.columns[i].type_code;
      create += (i > 0 ? ", " : "") + table.columns[i].name +
                (type == 1   ? " TEXT"
                 : type == 3 ? " REAL"
                             : " INTEGER");
    }
    Execute(create + ")");
    for (const std::vector<Cell>& row : table.rows) {
      std::string insert = "INSERT INTO " + table.name + " VALUES (";
      for (std::size_t i = 0; i < row.size(); ++i) {
        const Value& value = row[i].value;
        std::string literal = CellText(value);
        if (value.kind() == ValueKind::kString) literal = "'" + literal + "'";
        insert += (i > 0 ? ", " : "") + literal;
      }
      Execute(insert + ")");
    }
  }

  Rows Query(const std::string& sql) {
    Rows rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      return {std::string("sqlite: ") + sqlite3_errmsg(db_)};
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<Value> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_INTEGER:
            row.push_back(Value::Integer(sqlite3_column_int64(statement, i)));
            break;
          case SQLITE_FLOAT:
            row.push_back(Value::Real(sqlite3_column_double(statement, i)));
            break;
          case SQLITE_NULL:
            row.emplace_back();
            break;
          default:
            row.push_back(Value::String(
                Utf8ToUtf16(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)))));
        }
      }
      rows.push_back(RowText(row));
    }
    sqlite3_finalize(statement);
    return rows;
  }

  // Runs a data-changing statement: the number of rows it changed, or -1 when it failed.
  int Change(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return -1;
    return sqlite3_changes(db_);
  }

 private:
  void Execute(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  sqlite3* db_ = nullptr;
};

class QueryDifferentialTest : public QueryFixture {
 protected:
  // Runs sql on both sides and expects the same rows, as multisets unless ordered; answers
  // whether they agreed.
  bool ExpectSameRows(SqliteDatabase& reference, const std::string& sql, bool ordered = false) {
    Rows ours = Run(sql);
    Rows theirs = reference.Query(sql);
    if (!ordered) {
      std::sort(ours.begin(), ours.end());
      std::sort(theirs.begin(), theirs.end());
    }
    EXPECT_EQ(ours, theirs) << sql;
    return ours == theirs;
  }
};

TEST_F(QueryDifferentialTest, SameRowsAsSqlite) {
  SqliteDatabase reference;
  // The tables stay open for the whole run: every query opening and closing them again
  // would spend the run in the file layer.
  for (const TestTable& table : Tables()) {
    CreateTable(table);
    reference.Load(table);
    ASSERT_GT(session_.OpenTable(table.name), 0);
  }
  for (const Query& query : kQueries) ExpectSameRows(reference, query.sql, query.ordered);
}

// Random FROM lists (up to three tables, every join kind) and WHERE conditions (comparisons
// with constants and columns, BETWEEN, IN, IS NULL, AND, OR, NOT) over the tables above.
class QueryGenerator {
 public:
  explicit QueryGenerator(unsigned seed) : random_(seed) {}

  std::string Next() {
    static const std::vector<std::vector<std::string>> kFroms = {
        {"a", "a.id"},
        {"a, b", "a.id, b.id"},
        {"a JOIN b ON a.id = b.aid", "a.id, b.id"},
        {"a LEFT JOIN b ON a.id = b.aid", "a.id, b.id"},
        {"a RIGHT JOIN b ON a.id = b.aid", "a.id, b.id"},
        {"a FULL JOIN b ON a.id = b.aid", "a.id, b.id"},
        {"a LEFT JOIN b ON a.x * 10 = b.y AND b.t <> 'rot'", "a.id, b.id"},
        {"b JOIN c ON b.id = c.bid", "b.id, c.z"},
        {"a, b, c", "a.id, b.id, c.z"},
        {"a JOIN b ON a.id = b.aid JOIN c ON b.id = c.bid", "a.id, b.id, c.z"},
        {"a LEFT JOIN b ON a.id = b.aid LEFT JOIN c ON b.id = c.bid", "a.id, b.id, c.z"},
        {"a JOIN b ON a.id = b.aid RIGHT JOIN c ON b.id = c.bid", "a.id, b.id, c.z"},
    };
    const std::vector<std::string>& from = kFroms[Pick(kFroms.size())];
    columns_.clear();
    texts_.clear();
    for (const char* table : {"a", "b", "c"}) {
      if (from[0].find(table) == std::string::npos) continue;
      if (table[0] == 'a') {
        columns_.insert(columns_.end(), {"a.id", "a.x"});
        texts_.push_back("a.s");
      } else if (table[0] == 'b') {
        columns_.insert(columns_.end(), {"b.id", "b.aid", "b.y"});
        texts_.push_back("b.t");
      } else {
        columns_.insert(columns_.end(), {"c.bid", "c.z"});
      }
    }
    std::string sql = "SELECT " + from[1] + " FROM " + from[0];
    if (Pick(5) != 0) sql += " WHERE " + Condition(2);
    return sql;
  }

 private:
  std::size_t Pick(std::size_t n) { return random_() % n; }
  std::string Column() { return columns_[Pick(columns_.size())]; }
  std::string Constant() {
    static const int kValues[] = {-5, 0, 1, 2, 3, 5, 6, 9, 10, 20, 30, 50, 75, 100, 200};
    return std::to_string(kValues[Pick(std::size(kValues))]);
  }

  std::string Atom() {
    static const char* kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    switch (Pick(7)) {
      case 0:
        return Column() + " " + kOps[Pick(6)] + " " + Column();
      case 1:
        return Column() + (Pick(3) == 0 ? " NOT" : "") + " BETWEEN " + Constant() + " AND " +
               Constant();
      case 2:
        return Column() + " IN (" + Constant() + ", " + Constant() + ", " + Constant() + ")";
      case 3:
        return Column() + (Pick(2) == 0 ? " IS NULL" : " IS NOT NULL");
      case 4: {
        static const char* kTexts[] = {"'apfel'", "'birne'", "'rot'", "''", "'kiwi'"};
        return texts_[Pick(texts_.size())] + (Pick(2) == 0 ? " = " : " <> ") +
               kTexts[Pick(std::size(kTexts))];
      }
      default:
        return Column() + " " + kOps[Pick(6)] + " " + Constant();
    }
  }

  std::string Condition(int depth) {
    if (depth == 0 || Pick(3) == 0) return Atom();
    switch (Pick(4)) {
      case 0:
        return "NOT (" + Condition(depth - 1) + ")";
      case 1:
        return Condition(depth - 1) + " OR " + Condition(depth - 1);
      case 2:
        return "(" + Condition(depth - 1) + " OR " + Condition(depth - 1) + ") AND " +
               Condition(depth - 1);
      default:
        return Condition(depth - 1) + " AND " + Condition(depth - 1);
    }
  }

  std::mt19937 random_;
  std::vector<std::string> columns_;
  std::vector<std::string> texts_;
};

TEST_F(QueryDifferentialTest, GeneratedQueries) {
  const char* seed_text = std::getenv("QUERY_DIFF_SEED");
  const char* count_text = std::getenv("QUERY_DIFF_COUNT");
  const unsigned seed = seed_text != nullptr ? static_cast<unsigned>(std::atoi(seed_text)) : 1;
  const int count = count_text != nullptr ? std::atoi(count_text) : 1500;
  SqliteDatabase reference;
  // The tables stay open for the whole run: every query opening and closing them again
  // would spend the run in the file layer.
  for (const TestTable& table : Tables()) {
    CreateTable(table);
    reference.Load(table);
    ASSERT_GT(session_.OpenTable(table.name), 0);
  }
  QueryGenerator generator(seed);
  int differences = 0;
  for (int i = 0; i < count && differences < 10; ++i) {
    if (!ExpectSameRows(reference, generator.Next())) ++differences;
  }
}

// Composite indexes on our side: ranges over their leading parts (an "=" on each but the
// last, any bound on that) must give SQLite's rows, for fixed shapes and generated ones.
TEST_F(QueryDifferentialTest, CompositeIndexesKeepTheRows) {
  SqliteDatabase reference;
  std::map<std::string, int> relations;
  for (const TestTable& table : Tables()) {
    CreateTable(table);
    reference.Load(table);
    relations[table.name] = session_.OpenTable(table.name);
    ASSERT_GT(relations[table.name], 0);
  }
  const std::pair<const char*, const char*> kIndexes[] = {{"a", "$x, $id"},
                                                          {"a", "$s, $x"},
                                                          {"b", "$aid, $y"},
                                                          {"b", "$t, $aid, $y"},
                                                          {"c", "$bid, $z"}};
  int number = 0;
  for (const auto& [table, key] : kIndexes) {
    session_.TableAt(relations[table])->CreateIndex({"Ix" + std::to_string(++number), key, false});
  }
  const char* const kShapes[] = {
      "SELECT id FROM a WHERE x = 10 AND id > 1",
      "SELECT id FROM a WHERE x = 20",
      "SELECT id FROM a WHERE x >= 10 AND x < 30",
      "SELECT id FROM a WHERE s = 'apfel' AND x > 0",
      "SELECT id FROM a WHERE s = 'birne' AND x <= 20",
      "SELECT id FROM a WHERE s LIKE 'bi%'",
      "SELECT id FROM b WHERE aid = 1 AND y BETWEEN 100 AND 200",
      "SELECT id FROM b WHERE t = 'rot' AND aid = 2",
      "SELECT id FROM b WHERE t = 'rot' AND aid >= 1 AND y > 50",
      "SELECT a.id, b.id FROM a JOIN b ON b.aid = a.id AND b.y >= 100",
      "SELECT a.id, b.id FROM a LEFT JOIN b ON b.aid = a.id AND b.y < 150",
      "SELECT a.id, c.z FROM a, b, c WHERE b.aid = a.id AND c.bid = b.id AND c.z > 1",
  };
  for (const char* sql : kShapes) ExpectSameRows(reference, sql);
  QueryGenerator generator(3);
  for (int i = 0; i < 300; ++i) ExpectSameRows(reference, generator.Next());
  for (const auto& [table, relation] : relations) EXPECT_EQ(session_.CloseTable(relation), 0);
}

// ---------------------------------------------------------------------------------------
// INSERT, UPDATE and DELETE followed by queries.
//
// Dialect rules of the write statements, besides those above:
//  - INSERT names every column: a column left out holds what a new record holds here (0,
//    an empty text), NULL in SQLite.
//  - A SET value reads no column assigned before it in the same list: here it would read
//    the new value, in SQLite the old one.
//  - Texts are compared with "=" and "<>" only (the order of non-ASCII letters follows the
//    collation here, the bytes in SQLite) and stay within the column's 20 characters.
//  - Reals are binary fractions, so that both sides compute them exactly.
//  - No NULL in an IN list: x IN (NULL, 1) is false here for x = 2, unknown in SQLite.
//  - No BETWEEN with a NULL bound: BETWEEN reads its lower bound only when the upper one
//    holds, so 1 BETWEEN 2 AND NULL is unknown here and false in SQLite.

// Random statements on table w (id, x, s, f) and table v, which receives copies of w's rows.
class WriteGenerator {
 public:
  explicit WriteGenerator(unsigned seed) : random_(seed) {}

  std::string Value(const char* column) {
    static const char* kTexts[] = {"'apfel'",  "'Apfel'", "''",      "'äpfel'", "'café'",
                                   "'straße'", "'ÄÖÜ'",   "'birne'", "NULL"};
    static const char* kNumbers[] = {"0", "1", "-1", "2", "7", "-30", "100", "NULL"};
    static const char* kReals[] = {"0.5", "-2.25", "0", "1.75", "NULL", "-0.125"};
    switch (column[0]) {
      case 's':
        return kTexts[Pick(std::size(kTexts))];
      case 'f':
        return kReals[Pick(std::size(kReals))];
      default:
        return kNumbers[Pick(std::size(kNumbers))];
    }
  }

  std::string Row() {
    return "(" + std::to_string(next_id_++ % 40 - 5) + ", " + Value("x") + ", " + Value("s") +
           ", " + Value("f") + ")";
  }

  std::string Condition(int depth) {
    if (depth == 0 || Pick(3) == 0) return Atom();
    switch (Pick(3)) {
      case 0:
        return "NOT (" + Condition(depth - 1) + ")";
      case 1:
        return "(" + Condition(depth - 1) + " OR " + Condition(depth - 1) + ")";
      default:
        return Condition(depth - 1) + " AND " + Condition(depth - 1);
    }
  }

  std::string Next() {
    switch (Pick(10)) {
      case 0:
      case 1: {
        std::string sql = "INSERT INTO w VALUES " + Row();
        return sql;
      }
      case 2:
        return "INSERT INTO w (f, s, id, x) VALUES (" + Value("f") + ", " + Value("s") + ", " +
               std::to_string(Pick(20)) + ", " + Value("x") + ")";
      case 3:
        return "INSERT INTO v (a, b, c) SELECT x, s, id FROM w WHERE " + Condition(1);
      case 4:
        return "INSERT INTO w (s, f, x, id) SELECT b, 0.5, c, a FROM v WHERE " + Condition(0, "v");
      case 5:
      case 6:
        return "UPDATE w SET " + Assignments() + (Pick(4) != 0 ? " WHERE " + Condition(2) : "");
      case 7:
        return "UPDATE v SET b = " + Value("s") + ", c = a + c WHERE " + Condition(1, "v");
      case 8:
        return "DELETE FROM w WHERE " + Condition(2);
      default:
        return Pick(4) == 0 ? "DELETE FROM v" : "DELETE FROM v WHERE " + Condition(1, "v");
    }
  }

 private:
  std::size_t Pick(std::size_t n) { return random_() % n; }

  std::string Bound() {
    static const char* kBounds[] = {"-30", "-1", "0", "2", "7", "100"};
    return kBounds[Pick(std::size(kBounds))];
  }

  std::string Condition(int depth, const char* table) {
    table_ = table;
    std::string condition = Condition(depth);
    table_ = "w";
    return condition;
  }

  std::string Atom() {
    static const char* kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    const bool v = table_[0] == 'v';
    const std::string number = v ? (Pick(2) == 0 ? "a" : "c") : (Pick(2) == 0 ? "x" : "id");
    const std::string text = v ? "b" : "s";
    switch (Pick(7)) {
      case 0:
        return number + " " + kOps[Pick(6)] + " " + Value("x");
      case 1:
        return number + " BETWEEN " + Bound() + " AND " + Bound();
      case 2:
        return number + " IN (" + Bound() + ", " + Bound() + ")";
      case 3:
        return (Pick(2) == 0 ? number : text) + (Pick(2) == 0 ? " IS NULL" : " IS NOT NULL");
      case 4:
        return text + (Pick(2) == 0 ? " = " : " <> ") + Value("s");
      case 5:
        return v ? "a " + std::string(kOps[Pick(6)]) + " c"
                 : "f " + std::string(kOps[Pick(6)]) + " " + Value("f");
      default:
        return v ? "c > a - 3" : "x + id " + std::string(kOps[Pick(6)]) + " " + Value("x");
    }
  }

  // Assignments in random order; a value reads only columns not assigned before it.
  std::string Assignments() {
    std::vector<std::string> columns = {"x", "s", "f", "id"};
    std::shuffle(columns.begin(), columns.end(), random_);
    columns.resize(1 + Pick(3));
    std::vector<std::string> assigned;
    std::string list;
    for (const std::string& column : columns) {
      const auto free = [&assigned](const char* name) {
        return std::find(assigned.begin(), assigned.end(), name) == assigned.end();
      };
      std::string value = Value(column.c_str());
      if (column == "x" && free("id") && Pick(2) == 0) value = "id * 2 - 3";
      if (column == "x" && Pick(3) == 0) value = "x + 1";
      if (column == "id" && free("x") && Pick(2) == 0) value = "x";
      if (column == "f" && free("x") && Pick(2) == 0) value = "x * 0.5";
      if (column == "f" && Pick(3) == 0) value = "f * 2";
      list += (list.empty() ? "" : ", ") + column + " = " + value;
      assigned.push_back(column);
    }
    return list;
  }

  std::mt19937 random_;
  int next_id_ = 0;
  const char* table_ = "w";
};

class WriteDifferentialTest : public QueryFixture {
 protected:
  // Runs a write statement here: its result, or the prepare error negated.
  int Write(const std::string& sql) {
    std::unique_ptr<SqlCommand> tree =
        std::move(Parser().ParseStatementList(Utf8ToUtf16(sql)).front());
    QueryEnvironment environment(session_, &parameters_);
    int result = 0;
    try {
      std::unique_ptr<WriteCommand> command = PrepareWriteCommand(*tree, environment);
      result = command->Execute();
    } catch (const EngineError& error) {
      result = -error.number();
    }
    environment.CloseOpenedTables();
    return result;
  }
};

TEST_F(WriteDifferentialTest, StatementsThenQueries) {
  const char* seed_text = std::getenv("QUERY_DIFF_SEED");
  const char* count_text = std::getenv("QUERY_DIFF_COUNT");
  const unsigned seed = seed_text != nullptr ? static_cast<unsigned>(std::atoi(seed_text)) : 1;
  const int count = count_text != nullptr ? std::atoi(count_text) / 3 : 500;
  SqliteDatabase reference;
  for (const TestTable& table : {TestTable{"w", {{"id", 16}, {"x", 16}, {"s", 1}, {"f", 3}}, {}},
                                 TestTable{"v", {{"a", 16}, {"b", 1}, {"c", 16}}, {}}}) {
    CreateTable(table);
    reference.Load(table);
  }
  WriteGenerator generator(seed);
  const auto same = [&](const std::string& sql) {
    Rows ours = Run(sql);
    Rows theirs = reference.Query(sql);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs) << sql;
    return ours == theirs;
  };
  for (int i = 0; i < 30; ++i) {
    const std::string sql = "INSERT INTO w VALUES " + generator.Row();
    ASSERT_EQ(Write(sql), 1) << sql;
    ASSERT_EQ(reference.Change(sql), 1) << sql;
  }
  int differences = 0;
  // The first difference ends the run: the tables differ from then on.
  for (int i = 0; i < count && differences == 0; ++i) {
    const std::string sql = generator.Next();
    const int ours = Write(sql);
    const int theirs = reference.Change(sql);
    EXPECT_EQ(ours, theirs) << sql;
    bool equal = ours == theirs && same("SELECT * FROM w") && same("SELECT * FROM v");
    if (i % 10 == 0) {
      equal = same("SELECT x, COUNT(*), SUM(id), MIN(f) FROM w GROUP BY x") && equal;
      equal = same("SELECT id, s FROM w WHERE " + generator.Condition(2)) && equal;
    }
    if (!equal) ++differences;
  }
}

}  // namespace
}  // namespace db::sql::query_test
