// Fuzz target for the engine-language text of SQL trees. The first byte chooses a condition
// or an expression, whether the tree is bound first (against a small in-memory table, with
// a parameter that holds a value and one that does not) and the printing options; the rest
// is the SQL text (UTF-8). The text is parsed, printed in the engine's language, and the
// printed text compiled by the engine's condition language against the same columns.
//
// Parsing may fail with ParserError; binding, printing and compiling with EngineError only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "db/code_pages.h"
#include "db/engine/condition.h"
#include "db/engine_error.h"
#include "db/sql/binder/memory_context.h"
#include "db/sql/binder/parameter_list.h"
#include "db/sql/engine_text/engine_text.h"
#include "db/sql/evaluator/prepared.h"
#include "db/sql/parser/parser.h"

namespace {

using db::ColumnType;
using db::sql::MemoryContext;

constexpr std::pair<std::u16string_view, ColumnType> kColumns[] = {
    {u"i", ColumnType::kLongInt}, {u"r", ColumnType::kFloat}, {u"s", ColumnType::kString},
    {u"d", ColumnType::kDate},    {u"tm", ColumnType::kTime}, {u"ts", ColumnType::kTimeStamp},
    {u"b", ColumnType::kBoolean}, {u"e", ColumnType::kEnum},  {u"c", ColumnType::kChar},
    {u"m", ColumnType::kMemo},    {u"g", ColumnType::kGuid}};

MemoryContext& Table() {
  static MemoryContext context = [] {
    MemoryContext table;
    std::vector<MemoryContext::Column> columns;
    for (const auto& [name, type] : kColumns) columns.push_back({std::u16string(name), type});
    table.AddTable(u"t", std::move(columns));
    return table;
  }();
  return context;
}

// The same columns as the engine's language sees them.
class Scope : public db::engine::ConditionScope {
 public:
  std::optional<db::engine::ScopeColumn> FindColumn(std::u16string_view name) const override {
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
      if (db::CompareWide(kColumns[i].first, name) == 0)
        return db::engine::ScopeColumn{i + 1, kColumns[i].second};
    return std::nullopt;
  }
  std::optional<db::engine::ScopeColumn> FindColumnNumber(int number) const override {
    if (number < 1 || number > static_cast<int>(std::size(kColumns))) return std::nullopt;
    return db::engine::ScopeColumn{number, kColumns[number - 1].second};
  }
  std::optional<db::Value> FindVariable(std::u16string_view) const override { return std::nullopt; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::u16string text =
      db::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  db::sql::ParameterList parameters;
  parameters.Declare(u"p", 0);
  parameters.SetText(u"p", u"x'y\"%_");
  parameters.Declare(u"q", 0);
  db::sql::PrepareOptions options;
  options.context = &Table();
  options.flags.lenient_constants = (mode & 0x10) != 0;
  options.parameters = &parameters;
  const db::sql::EngineTextOptions printing{(mode & 0x04) != 0, (mode & 0x08) == 0};
  const db::sql::Parser parser;
  try {
    std::u16string engine_text;
    if ((mode & 0x01) != 0) {
      std::unique_ptr<db::sql::SearchCondition> condition =
          parser.ParseSearchCondition(text, db::sql::TextEnd::kEndOfStatement);
      if ((mode & 0x02) != 0) db::sql::Bind(*condition, options);
      engine_text = db::sql::EngineText(*condition, printing);
    } else {
      std::unique_ptr<db::sql::Expression> expression =
          parser.ParseExpression(text, db::sql::TextEnd::kEndOfStatement);
      if ((mode & 0x02) != 0) db::sql::Bind(*expression, options);
      engine_text = db::sql::EngineText(*expression, printing);
    }
    db::engine::CompiledExpression::Compile(engine_text, Scope());
  } catch (const db::sql::ParserError&) {
  } catch (const db::EngineError&) {
  }
  return 0;
}
