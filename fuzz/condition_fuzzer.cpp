// Fuzz target for the engine's condition language: the input, read as UTF-8, is compiled
// against a small table of columns of every value kind; a text that compiles is tested and
// evaluated on two records (one with values, one all NULL) in case-sensitive, case-insensitive
// and prefix mode, and rated against two indexes. The engine's error is the only exception a
// text may cause; any other exception aborts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "db/code_pages.h"
#include "db/engine/condition.h"
#include "db/engine_error.h"

namespace {

using db::ColumnType;
using db::Value;

constexpr std::array<ColumnType, 6> kTypes = {ColumnType::kString, ColumnType::kLongInt,
                                              ColumnType::kFloat,  ColumnType::kDate,
                                              ColumnType::kTime,   ColumnType::kTimeStamp};
constexpr std::array<std::u16string_view, 6> kNames = {u"s", u"i", u"f", u"d", u"t", u"ts"};

class Scope : public db::engine::ConditionScope {
 public:
  std::optional<db::engine::ScopeColumn> FindColumn(std::u16string_view name) const override {
    for (std::size_t i = 0; i < kNames.size(); ++i)
      if (name == kNames[i]) return db::engine::ScopeColumn{static_cast<int>(i) + 1, kTypes[i]};
    return std::nullopt;
  }
  std::optional<db::engine::ScopeColumn> FindColumnNumber(int number) const override {
    if (number < 1 || number > static_cast<int>(kTypes.size())) return std::nullopt;
    return db::engine::ScopeColumn{number, kTypes[static_cast<std::size_t>(number) - 1]};
  }
  std::optional<Value> FindVariable(std::u16string_view name) const override {
    if (name == u"v") return Value::Integer(3);
    return std::nullopt;
  }
};

class Record : public db::engine::ConditionRecord {
 public:
  explicit Record(bool empty) : empty_(empty) {}
  Value ColumnValue(int number) const override {
    if (empty_) return Value();
    switch (number) {
      case 1:
        return Value::String(u"Abc*");
      case 2:
        return Value::Integer(-5);
      case 3:
        return Value::Real(0.5);
      case 4:
        return Value::Date(732'000);
      case 5:
        return Value::Time(360'000'000);
      default:
        return Value::DateTime(db::TimeStamp{1'026'625, 1000});
    }
  }

 private:
  bool empty_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text =
      db::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  const Scope scope;
  std::shared_ptr<const db::engine::CompiledExpression> program;
  try {
    program = db::engine::CompiledExpression::Compile(text, scope);
  } catch (const db::EngineError&) {
    return 0;
  }
  constexpr std::array<std::uint32_t, 3> kOptions = {
      db::kCompareCaseSensitive, 0, db::kCompareCaseSensitive | db::kComparePrefix};
  for (const bool empty : {false, true}) {
    const Record record(empty);
    for (const std::uint32_t options : kOptions) {
      db::engine::EvaluationContext context;
      context.string_options = options;
      context.now = db::TimeStamp{1'026'625, 0};
      try {
        program->Test(record, context);
      } catch (const db::EngineError&) {
      }
      try {
        program->Evaluate(record, context);
      } catch (const db::EngineError&) {
      }
    }
  }
  const std::vector<int> key1 = {1, 2};
  const std::vector<int> key2 = {4};
  program->RateIndex(key1, db::kComparePrefix);
  program->RateIndex(key2, 0);
  return 0;
}
