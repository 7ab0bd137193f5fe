// Fuzz target for the SQL functions: the input, read as UTF-8 and split at line feeds into
// up to three texts, is converted as a literal of every column type (strictly and leniently);
// every SQL function is evaluated over the values that converted (with their types checked
// first), every CAST target applied, and every aggregate fed each value as a row. The
// engine's error is the only exception a text may cause; any other exception aborts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/sql/functions/sql_functions.h"

namespace {

using db::ColumnType;
using db::Value;
using db::sql::SqlFunction;

template <typename Action>
void Try(Action&& action) {
  try {
    action();
  } catch (const db::EngineError&) {
  }
}

std::vector<Value> Literals(std::u16string_view text) {
  static const std::vector<std::string> kNames = {"rot", "gr\xfcn"};
  std::vector<Value> values;
  for (int code = 0; code <= db::kLastTypeCode; ++code) {
    for (const bool lenient : {false, true}) {
      db::sql::ConversionOptions options;
      options.lenient = lenient;
      options.enum_values = &kNames;
      Try([&] { values.push_back(db::sql::ConvertLiteral(text, ColumnType(code), options)); });
    }
  }
  values.push_back(Value::String(std::u16string(text)));
  return values;
}

void Evaluate(SqlFunction function, std::span<const Value> arguments,
              const db::sql::FunctionEnvironment& environment) {
  std::vector<std::optional<ColumnType>> types;
  for (const Value& argument : arguments) {
    if (argument.is_null()) return;
    types.push_back(db::ColumnTypeOfKind(argument.kind()));
  }
  Try([&] {
    db::sql::StdFunctionResultType(function, types);
    db::sql::EvaluateStdFunction(function, arguments, environment);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string input =
      db::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::vector<Value>> parts;
  std::size_t start = 0;
  while (parts.size() < 3) {
    const std::size_t end = std::min(input.find(u'\n', start), input.size());
    parts.push_back(Literals(std::u16string_view(input).substr(start, end - start)));
    if (end == input.size()) break;
    start = end + 1;
  }
  db::sql::FunctionEnvironment environment;
  environment.now = [] { return db::TimeStamp{1'026'625, 1000}; };
  const std::vector<Value>& first = parts.front();
  const Value& second = parts.size() > 1 ? parts[1].back() : Value::Integer(2);
  const Value& third = parts.size() > 2 ? parts[2].back() : Value::Integer(3);
  for (int number = 1; number <= 50; ++number) {
    const auto function = static_cast<SqlFunction>(number);
    if (db::sql::SqlFunctionName(function).empty() && number != 45 && number != 46) continue;
    for (const Value& value : first) {
      if (db::sql::IsAggregate(function)) {
        db::sql::AggregateState state;
        db::sql::ResetAggregate(function, state);
        const std::array<Value, 2> row = {value, second};
        Try([&] {
          for (const std::vector<Value>& part : parts) {
            db::sql::AccumulateAggregate(function, state, row, environment);
            db::sql::AccumulateAggregate(function, state, std::array{part.back(), value},
                                         environment);
          }
        });
        db::sql::AggregateResult(function, state);
        continue;
      }
      const std::array<Value, 7> arguments = {value, second, third, second, second, third, value};
      const auto [low, high] = db::sql::StdFunctionArgumentCounts(function);
      for (std::size_t count = low; count <= high; ++count)
        Evaluate(function, std::span(arguments.data(), count), environment);
    }
  }
  for (int type = 0; type <= static_cast<int>(db::sql::SqlType::kWChar); ++type) {
    db::sql::DataType target;
    target.type = static_cast<db::sql::SqlType>(type);
    target.length = 3;
    for (const Value& value : first) {
      Try([&] {
        db::sql::CheckCast(db::ColumnTypeOfKind(value.kind()), target);
        db::sql::CastValue(value, target);
      });
    }
  }
  return 0;
}
