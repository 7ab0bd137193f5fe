// Test helper of the query tests: a scratch directory database with tables made from a
// compact description, and queries run through the query machinery with their rows as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/engine/local_session.h"
#include "db/slots.h"
#include "db/sql/binder/parameter_list.h"
#include "db/sql/parser/parser.h"
#include "db/sql/plan/query.h"
#include "db/value_rules.h"
#include "tests/support/scratch_directory.h"

namespace db::sql::query_test {

// A cell of a test table: a number, a text or NULL.
struct Cell {
  Cell() = default;  // NULL
  Cell(int number) : value(Value::Integer(number)) {}
  Cell(double number) : value(Value::Real(number)) {}
  Cell(const char* text) : value(Value::String(AnsiToUtf16(text))) {}
  Value value;
};

struct TestColumn {
  std::string name;
  int type_code;  // 16 LongInt, 1 String, 3 Float
};

struct TestTable {
  std::string name;
  std::vector<TestColumn> columns;
  std::vector<std::vector<Cell>> rows;
};

// "a|b|NULL": integers in decimal, reals with four decimals, texts as they are.
inline std::string CellText(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kNull:
      return "NULL";
    case ValueKind::kInteger:
      return std::to_string(value.integer());
    case ValueKind::kReal: {
      char text[64];
      std::snprintf(text, sizeof text, "%.4f", value.real());
      return text;
    }
    default:
      return Utf16ToUtf8(DisplayText(value));
  }
}

inline std::string RowText(const std::vector<Value>& row) {
  std::string text;
  for (std::size_t i = 0; i < row.size(); ++i) text += (i > 0 ? "|" : "") + CellText(row[i]);
  return text;
}

class QueryFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(session_.Connect(scratch_.path(), {}), 0); }

  void CreateTable(const TestTable& table) {
    engine::TableDefinition definition;
    for (const TestColumn& column : table.columns) {
      definition.columns.push_back({column.name, column.type_code, column.type_code == 1 ? 20 : 0,
                                    kColumnAcceptsNull, "", ""});
    }
    ASSERT_EQ(session_.CreateTable(table.name, definition), 0);
    const int relation = session_.OpenTable(table.name);
    ASSERT_GT(relation, 0);
    engine::Table& stored = *session_.TableAt(relation);
    for (const std::vector<Cell>& row : table.rows) {
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(stored.record_size()));
      stored.InitRecord(buffer);
      for (std::size_t i = 0; i < row.size(); ++i) {
        WriteColumn(*stored.Column(static_cast<int>(i) + 1), buffer, row[i].value);
      }
      stored.AddRecord(buffer, engine::PendingValues{});
    }
    ASSERT_EQ(session_.CloseTable(relation), 0);
  }

  // The rows of a query, or the engine error it raised as "error N".
  std::vector<std::string> Run(const std::string& sql) {
    std::vector<std::string> rows;
    std::vector<std::unique_ptr<SqlCommand>> commands;
    try {
      commands = Parser().ParseStatementList(Utf8ToUtf16(sql));
    } catch (const ParserError& error) {
      return {std::string("syntax error: ") + error.what()};
    }
    auto* query = dynamic_cast<SqlQuery*>(commands.front().get());
    if (query == nullptr) return {"not a query"};
    QueryEnvironment environment(session_, &parameters_);
    try {
      std::unique_ptr<Query> prepared = PrepareQuery(*query->expression, environment);
      prepared->Execute();
      QueryResult& result = prepared->result();
      for (std::int64_t n = 1; n <= result.RowCount(); ++n)
        rows.push_back(RowText(result.ReadRow(n)));
      last_columns_ = result.columns();
    } catch (const EngineError& error) {
      rows = {"error " + std::to_string(error.number())};
    }
    environment.CloseOpenedTables();
    return rows;
  }

  test_support::ScratchDirectory scratch_;
  engine::LocalSession session_{1};
  ParameterList parameters_;
  std::vector<ResultColumn> last_columns_;
};

}  // namespace db::sql::query_test
