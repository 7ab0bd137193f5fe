/*
 * Compiles the SQL default, computed column or check of one table into a program the engine runs
 * per record, and turns cursor filters into the engine's own expression text. Each program owns a
 * Binding (the scope's columns, variables and collation), the parsed tree and the prepared form
 * built from both, declared in that order so that construction follows it. Evaluation goes through
 * a RecordAdapter that shows the engine's record as a one-table context, under the program's
 * mutex. TranslateFilter binds against a Binding of its own and prints with EngineText, and
 * RecordFailure lets parser errors record themselves.
 */
#include "db/sql/engine_bridge/engine_bridge.h"

#include <mutex>
#include <optional>
#include <utility>

#include "db/sql/binder/binder.h"
#include "db/sql/binder/record_context.h"
#include "db/sql/engine_text/engine_text.h"
#include "db/sql/evaluator/prepared.h"
#include "db/sql/functions/core_function_catalog.h"
#include "db/sql/functions/sql_functions.h"
#include "db/sql/parser/parser.h"
#include "db/value_rules.h"

namespace db::sql {
namespace {

// A filter also reads "," as decimal separator; the table's own texts do not.
Parser MakeParser(bool filter) {
  ParserOptions options;
  options.locale_decimal_point = filter;
  options.functions = &CoreFunctionCatalog();
  return Parser(options);
}

// The record a program evaluates, as the SQL evaluator reads the tables of its context.
class RecordAdapter final : public ExpressionContext {
 public:
  RecordAdapter(const RecordContext& names, const engine::ConditionRecord& record)
      : names_(names), record_(record) {}

  // The text belongs to exactly one table, so position 0 is the only one the evaluator can ask
  // about.
  int TableCount() const override { return 1; }
  bool TableHasName(int position, std::u16string_view qualifier) const override {
    return names_.TableHasName(position, qualifier);
  }
  std::optional<ContextColumn> FindColumn(int position, std::u16string_view name) const override {
    return names_.FindColumn(position, name);
  }
  // The table position is ignored; the record's value is copied into the caller's scratch, and the
  // returned reference is only as valid as that scratch.
  const Value& ColumnValue(int, int number, Value& scratch) const override {
    scratch = record_.ColumnValue(number);
    return scratch;
  }

 private:
  const RecordContext& names_;
  const engine::ConditionRecord& record_;
};

// What a text of one table is bound against: the table's columns and the session's
// variables. A prepared tree points into it, so it stays in place as long as the tree.
class Binding {
 public:
  explicit Binding(const engine::SqlTableScope& scope)
      : context_(scope.columns, scope.table_name, scope.names),
        variables_(scope.variables),
        collation_(scope.collation) {}
  // Copying is deleted because Options hands out &context_; a copy would leave prepared trees
  // pointing at the original.
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

  const RecordContext& context() const { return context_; }

  // The options point at context_, so this Binding must outlive whatever is prepared or bound with
  // them.
  PrepareOptions Options(PrepareFlags flags) {
    PrepareOptions options;
    options.context = &context_;
    options.flags = flags;
    options.variables = variables_.Slots();
    options.collation = collation_;
    return options;
  }

 private:
  RecordContext context_;
  SessionVariableSlots variables_;
  const Collation* collation_;
};

class ConditionProgram final : public engine::SqlProgram {
 public:
  // Members initialise in declaration order: binding_ and tree_ exist before prepared_ is built
  // from *tree_. kAnything leaves any text after a complete condition unread.
  ConditionProgram(std::u16string_view text, const engine::SqlTableScope& scope)
      : binding_(scope),
        tree_(MakeParser(false).ParseSearchCondition(text, TextEnd::kAnything)),
        prepared_(PreparedCondition::Prepare(*tree_, binding_.Options({}))) {}

  Truth Test(const engine::ConditionRecord& record) const override {
    // The prepared condition keeps evaluation state, so concurrent Test calls on one shared
    // program run one at a time.
    const std::lock_guard lock(mutex_);
    // Only the truth of the decision is kept; Evaluate turns it into a value.
    return prepared_.Decide(RecordAdapter(binding_.context(), record)).truth;
  }
  Value Evaluate(const engine::ConditionRecord& record) const override {
    return TruthValue(Test(record));
  }

 private:
  Binding binding_;
  std::unique_ptr<SearchCondition> tree_;
  PreparedCondition prepared_;
  mutable std::mutex mutex_;
};

class ExpressionProgram final : public engine::SqlProgram {
 public:
  ExpressionProgram(std::u16string_view text, const engine::SqlTableScope& scope,
                    const ColumnDef& column)
      : binding_(scope),
        tree_(MakeParser(false).ParseExpression(text, TextEnd::kAnything)),
        prepared_(PreparedExpression::Prepare(*tree_, binding_.Options({}))),
        column_(column) {}

  Value Evaluate(const engine::ConditionRecord& record) const override {
    Value value;
    {
      const std::lock_guard lock(mutex_);
      // Only the evaluation is locked; the conversion below reads just value and column_.
      value = prepared_.Evaluate(RecordAdapter(binding_.context(), record));
    }
    // A text result is converted only for a column whose values are not strings, e.g. '01.02.2005'
    // on a Date column becomes that date. An enum column passes its value list to the conversion.
    if (value.kind() != ValueKind::kString ||
        ValueKindOfType(column_.type()) == ValueKind::kString) {
      return value;
    }
    ConversionOptions options;
    if (const auto* enumeration = dynamic_cast<const EnumColumnDef*>(&column_))
      options.enum_values = &enumeration->values();
    return ConvertLiteral(value.string(), column_.type(), options);
  }
  Truth Test(const engine::ConditionRecord& record) const override {
    // An expression used as a test is true when its converted value holds something.
    return TruthOf(HoldsSomething(Evaluate(record)));
  }

 private:
  Binding binding_;
  std::unique_ptr<Expression> tree_;
  PreparedExpression prepared_;
  // Refers to the definition inside scope.columns, which must outlive the program.
  const ColumnDef& column_;
  mutable std::mutex mutex_;
};

}  // namespace

std::shared_ptr<const engine::SqlProgram> EngineBridge::CompileExpression(
    std::u16string_view text, const engine::SqlTableScope& scope, int column) const {
  const ColumnDef* definition = scope.columns.column(column);
  // An unknown column number raises kErrDataFieldNotFound with the number as text.
  if (definition == nullptr) ThrowEngineError(kErrDataFieldNotFound, std::to_string(column));
  return std::make_shared<ExpressionProgram>(text, scope, *definition);
}

std::shared_ptr<const engine::SqlProgram> EngineBridge::CompileCondition(
    std::u16string_view text, const engine::SqlTableScope& scope) const {
  return std::make_shared<ConditionProgram>(text, scope);
}

std::u16string EngineBridge::TranslateFilter(std::u16string_view text,
                                             const engine::SqlTableScope& scope,
                                             const engine::SqlFilterOptions& options) const {
  Binding binding(scope);
  const std::unique_ptr<SearchCondition> condition =
      MakeParser(true).ParseSearchCondition(text, TextEnd::kEndOfStatement);
  PrepareFlags flags;
  // Lenient constants, together with the cursor's case and prefix options, become the bind flags.
  flags.lenient_constants = true;
  flags.case_insensitive = options.case_insensitive;
  flags.prefix_comparison = options.prefix_comparison;
  Bind(*condition, binding.Options(flags));
  // The Binding and tree live only for this call; the result is plain text. Without the Exists
  // placeholder, any subquery left after binding makes the printer throw.
  return EngineText(*condition, {.unqualified_columns = true, .exists_placeholder = false});
}

void EngineBridge::RecordFailure(const std::exception& error, LastError& record) const {
  // Parser errors record themselves; every other exception is recorded generically.
  if (const auto* syntax = dynamic_cast<const ParserError*>(&error))
    syntax->Record(record, true);
  else
    record.RecordException(error);
}

void AttachToEngine() { engine::AttachSqlLanguage(std::make_shared<EngineBridge>()); }

}  // namespace db::sql
