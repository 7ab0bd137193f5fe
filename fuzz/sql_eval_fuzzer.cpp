// Fuzz target for binding and evaluating SQL. The first byte chooses a condition or an
// expression, the preparation flags and whether a subquery runner is attached; the rest is
// the SQL text (UTF-8). The text is parsed, bound against a small in-memory table of a few
// column types whose rows hold NULLs as well, and evaluated on every row, and the aggregates
// it holds are accumulated over the rows.
//
// Parsing may fail with ParserError, binding and evaluation with EngineError only. A
// decision's deciding position lies between kNoPosition and the last table position.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/sql/binder/memory_context.h"
#include "db/sql/evaluator/prepared.h"
#include "db/sql/parser/parser.h"
#include "db/text_forms.h"
#include "db/time_stamp.h"
#include "fuzz_support.h"

namespace {

using db::Value;
using db::sql::MemoryContext;

Value DateOf(const char* text) {
  return Value::Date(*db::DayNumberFromPacked(*db::ParseDate(text)));
}

MemoryContext& Rows() {
  static MemoryContext context = [] {
    MemoryContext rows;
    using C = MemoryContext::Column;
    rows.AddTable(u"t", {C{u"i", db::ColumnType::kLongInt}, C{u"r", db::ColumnType::kFloat},
                         C{u"s", db::ColumnType::kString}, C{u"d", db::ColumnType::kDate},
                         C{u"tm", db::ColumnType::kTime}, C{u"ts", db::ColumnType::kTimeStamp},
                         C{u"b", db::ColumnType::kBoolean}});
    rows.AddRow(0, {Value::Integer(5), Value::Real(2.5), Value::String(u"abc"),
                    DateOf("31.12.2004"), Value::Time(12 * 3600 * 1000 * db::kTicksPerMillisecond),
                    Value::DateTime(*db::ParseTimeStamp("31.12.2004_06:00")), Value::Integer(1)});
    rows.AddRow(0, {Value(), Value(), Value(), Value(), Value(), Value(), Value()});
    rows.AddRow(
        0, {Value::Integer(-9223372036854775807 - 1), Value::Real(-0.0), Value::String(u"%_*?!x"),
            DateOf("01.01.0001"), Value::Time(0),
            Value::DateTime(*db::ParseTimeStamp("31.12.9999_23:59:59.999")), Value::Integer(0)});
    rows.AddTable(u"u", {C{u"k", db::ColumnType::kLongInt}, C{u"w", db::ColumnType::kWideString}});
    rows.AddRow(1, {Value::Integer(2), Value::String(u"Straße")});
    rows.SetCurrentRow(1, 0);
    return rows;
  }();
  return context;
}

class Runner : public db::sql::SubqueryRunner {
 public:
  bool HasRow(const db::sql::SubQueryComparison&, const db::sql::ExpressionContext&) override {
    return (++calls_ & 1) != 0;
  }
  Value SingleValue(const db::sql::SubQueryComparison&,
                    const db::sql::ExpressionContext&) override {
    return (++calls_ & 1) != 0 ? Value::Integer(3) : Value();
  }

 private:
  unsigned calls_ = 0;
};

// Evaluates on every row of t; evaluate is called once per row.
template <typename Evaluate, typename Prepared>
void OverRows(Prepared& prepared, Evaluate evaluate) {
  MemoryContext& rows = Rows();
  prepared.ResetAggregates();
  for (int row = 0; row < rows.RowCount(0); ++row) {
    rows.SetCurrentRow(0, row);
    try {
      evaluate();
      prepared.AccumulateAggregates(rows);
    } catch (const db::EngineError&) {
    }
  }
  try {
    evaluate();
  } catch (const db::EngineError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::u16string text =
      db::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  MemoryContext& rows = Rows();
  db::sql::ParameterList parameters;
  parameters.Declare(u"p", 0);
  parameters.SetText(u"p", u"31.12.2004");
  parameters.Declare(u"q", 0);
  Runner runner;
  db::sql::PrepareOptions options;
  options.context = &rows;
  options.flags = {(mode & 0x02) != 0, (mode & 0x04) != 0, (mode & 0x08) != 0, (mode & 0x10) != 0};
  options.parameters = &parameters;
  options.subqueries = (mode & 0x20) != 0 ? &runner : nullptr;
  options.now = [] { return db::TimeStamp{*db::ParseDate("24.12.2004"), 0}; };
  const db::sql::Parser parser;
  try {
    if ((mode & 0x01) != 0) {
      std::unique_ptr<db::sql::SearchCondition> condition =
          parser.ParseSearchCondition(text, db::sql::TextEnd::kEndOfStatement);
      db::sql::PreparedCondition prepared =
          db::sql::PreparedCondition::Prepare(*condition, options);
      OverRows(prepared, [&] {
        const db::sql::Decision decision = prepared.Decide(rows);
        fuzz_support::Check(decision.position >= db::sql::kNoPosition &&
                            decision.position < rows.TableCount());
      });
    } else {
      std::unique_ptr<db::sql::Expression> expression =
          parser.ParseExpression(text, db::sql::TextEnd::kEndOfStatement);
      db::sql::PreparedExpression prepared =
          db::sql::PreparedExpression::Prepare(*expression, options);
      OverRows(prepared, [&] { prepared.Evaluate(rows); });
    }
  } catch (const db::sql::ParserError&) {
  } catch (const db::EngineError&) {
  }
  return 0;
}
