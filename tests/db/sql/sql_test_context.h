// What the binder and evaluator tests share: a small in-memory context of two tables and
// helpers that parse, prepare and evaluate a text against it.
//
// Table t (position 0), one row: i 5, r 2.5, s 'abc', d 31.12.2004, tm 12:00, ts
// 31.12.2004_06:00, n NULL, fach NULL, text '31.12.2004', a 10, b 3, c 2, id 1, email
// 'mueller.x', f TRUE (Boolean). Table u (position 1), one row: k 2, id 7.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "db/engine_error.h"
#include "db/sql/binder/binder.h"
#include "db/sql/binder/memory_context.h"
#include "db/sql/evaluator/prepared.h"
#include "db/sql/parser/parser.h"
#include "db/text_forms.h"
#include "db/time_stamp.h"
#include "db/value.h"

namespace db::sql::testing {

inline Value DateValue(const char* text) {
  return Value::Date(*DayNumberFromPacked(*ParseDate(text)));
}

inline Value TimeValue(const char* text) {
  return Value::Time(std::int64_t{*ParseTime(text)} * kTicksPerMillisecond);
}

inline Value StampValue(const char* text) { return Value::DateTime(*ParseTimeStamp(text)); }

inline MemoryContext TwoTables() {
  MemoryContext context;
  using C = MemoryContext::Column;
  context.AddTable(
      u"t",
      {C{u"i", ColumnType::kLongInt}, C{u"r", ColumnType::kFloat}, C{u"s", ColumnType::kString},
       C{u"d", ColumnType::kDate}, C{u"tm", ColumnType::kTime}, C{u"ts", ColumnType::kTimeStamp},
       C{u"n", ColumnType::kLongInt}, C{u"fach", ColumnType::kString},
       C{u"text", ColumnType::kString}, C{u"a", ColumnType::kLongInt},
       C{u"b", ColumnType::kLongInt}, C{u"c", ColumnType::kLongInt}, C{u"id", ColumnType::kLongInt},
       C{u"email", ColumnType::kString}, C{u"f", ColumnType::kBoolean}});
  context.AddRow(
      0, {Value::Integer(5), Value::Real(2.5), Value::String(u"abc"), DateValue("31.12.2004"),
          TimeValue("12:00"), StampValue("31.12.2004_06:00"), Value(), Value(),
          Value::String(u"31.12.2004"), Value::Integer(10), Value::Integer(3), Value::Integer(2),
          Value::Integer(1), Value::String(u"mueller.x"), Value::Integer(1)});
  context.SetCurrentRow(0, 0);
  context.AddTable(u"u", {C{u"k", ColumnType::kLongInt}, C{u"id", ColumnType::kLongInt}});
  context.AddRow(1, {Value::Integer(2), Value::Integer(7)});
  context.SetCurrentRow(1, 0);
  return context;
}

// Parses, prepares and holds one text against a context.
class Prepared {
 public:
  Prepared(const ExpressionContext& context, PrepareFlags flags = {},
           ParameterList* parameters = nullptr, SubqueryRunner* runner = nullptr) {
    options_.context = &context;
    options_.flags = flags;
    options_.parameters = parameters;
    options_.subqueries = runner;
  }

  PrepareOptions& options() { return options_; }

  Value Evaluate(const std::u16string& text, const ExpressionContext& context,
                 std::optional<ColumnType>* type = nullptr, int* position = nullptr) {
    expression_ = Parser().ParseExpression(text, TextEnd::kEndOfStatement);
    const PreparedExpression prepared = PreparedExpression::Prepare(*expression_, options_);
    if (type != nullptr) *type = expression_->result_type;
    return prepared.Evaluate(context, position);
  }

  Decision Decide(const std::u16string& text, const ExpressionContext& context) {
    condition_ = Parser().ParseSearchCondition(text, TextEnd::kEndOfStatement);
    return PreparedCondition::Prepare(*condition_, options_).Decide(context);
  }

  SearchCondition& condition() { return *condition_; }

 private:
  PrepareOptions options_;
  std::unique_ptr<Expression> expression_;
  std::unique_ptr<SearchCondition> condition_;
};

// The engine error a call raises: its number and message; 0 and "" when it raises none.
template <typename Call>
std::pair<int, std::string> ErrorOf(Call call) {
  try {
    call();
  } catch (const EngineError& error) {
    return {error.number(), error.Message()};
  }
  return {0, ""};
}

}  // namespace db::sql::testing
