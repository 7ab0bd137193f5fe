// Fuzz target for the SQL parser. The first byte chooses the entry point (statement list,
// search condition, expression), whether numbers take the locale decimal point, whether a
// small function catalog is attached, and whether the text is read as UTF-8 or as raw
// UTF-16 code units; the rest is the SQL text.
//
// A parse may fail only with ParserError. A tree that parses must
//   - read back from its own SQL text as an equal tree (parsed without the locale decimal
//     point, which the printed text never needs), unless the printed text nests one level
//     deeper than the limit allows (CASE x WHEN v becomes the condition x = v);
//   - copy into an equal tree, survive a walk, a table renaming and its table list.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/sql/parser/parser.h"
#include "fuzz_support.h"

namespace {

using db::sql::SyntaxNode;

class Catalog : public db::sql::FunctionCatalog {
 public:
  std::optional<db::sql::LibraryFunction> FindLibraryFunction(
      std::u16string_view name) const override {
    if (name == u"Round") return db::sql::LibraryFunction{1, 2, false};
    if (name == u"Today") return db::sql::LibraryFunction{0, 0, false};
    if (name == u"FieldNo") return db::sql::LibraryFunction{1, 1, true};
    return std::nullopt;
  }
  std::optional<int> FindUserAggregate(std::u16string_view name) const override {
    if (name == u"Median") return 1;
    return std::nullopt;
  }
};

class EveryNode : public db::sql::SyntaxNodeVisitor {
 public:
  void VisitNode(SyntaxNode&) override { ++count; }
  std::size_t count = 0;
};

enum class Entry { kStatements, kCondition, kExpression };

// Parses text again from the printed form of a tree and checks it is the same tree.
template <typename Parse>
void CheckReadsBack(const SyntaxNode& tree, Parse parse) {
  const std::u16string printed = tree.SqlText();
  try {
    const std::unique_ptr<SyntaxNode> again = parse(printed);
    fuzz_support::Check(again->Equals(tree));
    fuzz_support::Check(again->SqlText() == printed);
  } catch (const db::sql::ParserError& error) {
    fuzz_support::Check(error.number() == db::kErrExpressionTooComplex);
  }
}

void Exercise(SyntaxNode& tree) {
  const std::unique_ptr<SyntaxNode> copy = tree.Clone();
  fuzz_support::Check(copy->Equals(tree));
  EveryNode walker;
  copy->Walk(walker);
  fuzz_support::Check(walker.count > 0);
  db::sql::RenameTable(*copy, u"t", u"r");
  if (auto* command = dynamic_cast<db::sql::SqlCommand*>(copy.get())) command->TableListText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::u16string text;
  if (mode & 0x20) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                    static_cast<std::uint8_t>(bytes[i + 1]) << 8);
  } else {
    text = db::Utf8ToUtf16(bytes);
  }
  static const Catalog catalog;
  db::sql::ParserOptions options;
  options.locale_decimal_point = (mode & 0x04) != 0;
  options.functions = (mode & 0x08) != 0 ? &catalog : nullptr;
  db::sql::ParserOptions canonical = options;
  canonical.locale_decimal_point = false;
  const db::sql::Parser parser(options);
  const db::sql::Parser reader(canonical);
  const auto end =
      (mode & 0x10) != 0 ? db::sql::TextEnd::kEndOfStatement : db::sql::TextEnd::kAnything;

  switch (static_cast<Entry>((mode & 0x03) % 3)) {
    case Entry::kStatements: {
      std::vector<std::unique_ptr<db::sql::SqlCommand>> commands;
      try {
        commands = parser.ParseStatementList(text);
      } catch (const db::sql::ParserError&) {
        return 0;
      }
      fuzz_support::Check(!commands.empty());
      for (const std::unique_ptr<db::sql::SqlCommand>& command : commands) {
        CheckReadsBack(*command, [&](const std::u16string& printed) {
          std::vector<std::unique_ptr<db::sql::SqlCommand>> again =
              reader.ParseStatementList(printed);
          fuzz_support::Check(again.size() == 1);
          return std::unique_ptr<SyntaxNode>(std::move(again.front()));
        });
        Exercise(*command);
      }
      return 0;
    }
    case Entry::kCondition: {
      std::unique_ptr<db::sql::SearchCondition> condition;
      try {
        condition = parser.ParseSearchCondition(text, end);
      } catch (const db::sql::ParserError&) {
        return 0;
      }
      CheckReadsBack(*condition, [&](const std::u16string& printed) {
        return std::unique_ptr<SyntaxNode>(
            reader.ParseSearchCondition(printed, db::sql::TextEnd::kEndOfStatement));
      });
      Exercise(*condition);
      return 0;
    }
    case Entry::kExpression: {
      std::unique_ptr<db::sql::Expression> expression;
      try {
        expression = parser.ParseExpression(text, end);
      } catch (const db::sql::ParserError&) {
        return 0;
      }
      CheckReadsBack(*expression, [&](const std::u16string& printed) {
        return std::unique_ptr<SyntaxNode>(
            reader.ParseExpression(printed, db::sql::TextEnd::kEndOfStatement));
      });
      Exercise(*expression);
      return 0;
    }
  }
  return 0;
}
