/*
 * Compiles a table's stored expression texts and evaluates them on record buffers. Compile sorts
 * each default or computed column and each check into the condition language, an attached SQL
 * program, or a kept SQL text. InitRecord and ComputeOnStore send each column program through
 * Store, which evaluates it over a RecordView and writes the column. TestCheck looks up a check by
 * name and condition. PrepareKey compiles each distinct expression-key text once into keys_, and
 * BuildKey evaluates it into key bytes. Memo, Blob and WideMemo values come through the reader
 * held in large_values_, which each RecordView points at.
 */
#include "db/engine/table_expressions.h"

#include <algorithm>
#include <utility>

#include "db/code_pages.h"
#include "db/coding.h"
#include "db/engine/sql_language.h"
#include "db/slots.h"
#include "db/time_stamp.h"

namespace db::engine {
namespace {

// Bytes of the text key an expression of unknown type gets: a String of 255 characters.
constexpr int kTextKeyLength = 255;

// Marked noreturn, so Store and TestCheck stop here before evaluating anything when an SQL text
// was never compiled.
[[noreturn]] void SqlEngineNeeded(std::string_view text) {
  ThrowEngineError(kErrText, "The SQL engine is needed to evaluate \"" + AnsiToUtf8(text) + "\"");
}

// Large and structural types are refused; any other type, including ones added later to
// ColumnType, is accepted by the default branch.
bool CanBeKeyPart(ColumnType type) {
  switch (type) {
    case ColumnType::kMemo:
    case ColumnType::kBlob:
    case ColumnType::kWideMemo:
    case ColumnType::kRelation:
    case ColumnType::kDirect:
    case ColumnType::kHLine:
      return false;
    default:
      return true;
  }
}

// A record in which every column holds its zero value rather than NULL, so an expression
// evaluated on it shows the kind of value it gives.
std::vector<std::uint8_t> BlankRecord(const ColumnDefs& columns) {
  // Starts all zero; only date-like columns and null indicators are then overwritten.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(columns.record_size()), 0);
  for (int i = 1; i <= columns.count(); ++i) {
    const ColumnDef& column = *columns.column(i);
    auto slot = std::span(record).subspan(column.offset(), column.width());
    if (column.type() == ColumnType::kDate || column.type() == ColumnType::kTimeStamp) {
      // The packed first date is written low byte first into the slot's first two bytes.
      slot[0] = static_cast<std::uint8_t>(kFirstPackedDate & 0xFF);
      slot[1] = static_cast<std::uint8_t>(kFirstPackedDate >> 8);
    }
    // The indicator is the slot's last byte; setting it to 1 keeps the column from reading as
    // NULL, as the blank record needs.
    if (column.has_null_indicator()) slot[slot.size() - 1] = 1;
  }
  return record;
}

}  // namespace

// Holds columns by reference, so the ColumnDefs must outlive the scope.
TableScope::TableScope(const ColumnDefs& columns, VariableLookup variables,
                       ColumnNameMatching names)
    : columns_(columns), variables_(std::move(variables)), names_(names) {}

std::optional<ScopeColumn> TableScope::FindColumn(std::u16string_view name) const {
  // ColumnNumber returns 0 for no match, which becomes nullopt.
  const int number = columns_.ColumnNumber(Utf16ToAnsi(name), names_.exact, names_.collation);
  if (number == 0) return std::nullopt;
  return ScopeColumn{number, columns_.column(number)->type()};
}

std::optional<ScopeColumn> TableScope::FindColumnNumber(int number) const {
  const ColumnDef* column = columns_.column(number);
  if (column == nullptr) return std::nullopt;
  return ScopeColumn{number, column->type()};
}

// The lookup's answer is passed through unchanged, including its own nullopt.
std::optional<Value> TableScope::FindVariable(std::u16string_view name) const {
  if (!variables_) return std::nullopt;
  return variables_(name);
}

Value LargeValue(ColumnType type, std::span<const std::uint8_t> bytes) {
  // Zero bytes give NULL for every large type; any type other than WideMemo, Blob included, is
  // decoded as ANSI text.
  if (bytes.empty()) return Value();
  if (type != ColumnType::kWideMemo) {
    return Value::String(
        AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  return Value::String(LoadUtf16(bytes));
}

RecordView::RecordView(const ColumnDefs& columns, std::span<const std::uint8_t> record,
                       const LargeValueReader* large_values)
    : columns_(columns), record_(record), large_values_(large_values) {}

Value RecordView::ColumnValue(int number) const {
  const ColumnDef* column = columns_.column(number);
  // Only a number that has no column raises; a large column with no reader, or an empty one, reads
  // as NULL instead of failing.
  if (column == nullptr) ThrowEngineError(kErrDataFieldNotFound, std::to_string(number));
  if (IsLargeType(column->type())) {
    if (large_values_ == nullptr || !*large_values_) return Value();
    return LargeValue(column->type(), (*large_values_)(number, record_));
  }
  return ReadColumn(*column, record_);
}

// A leading '@' is always dropped. At level 5, "@A>1" gives text "A>1" with sql false, while "A>1"
// gives sql true. Below level 5, sql is always false.
ExpressionText ClassifyExpression(std::string_view stored, int level) {
  const bool marked = !stored.empty() && stored.front() == '@';
  if (marked) stored.remove_prefix(1);
  return {std::string(stored), level >= 5 && !marked};
}

std::optional<KeyDescription> CompileIndication(std::string_view text, const ColumnDefs& columns) {
  // An empty text, or one of spaces and tabs only, is no indication.
  if (text.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
  const ColumnDef* record_id = columns.column(columns.record_id_column());
  // Errors name the RecordId column, or quote the text itself when the table has none.
  const std::string name = record_id != nullptr ? record_id->name() : std::string(text);
  KeyDescription key;
  try {
    key = ParseKeyDescription(text, columns);
  } catch (const EngineError&) {
    // Any parse error is replaced by the indication error, so callers see one error code for every
    // bad indication.
    ThrowEngineError(kErrAutoIncIndication, AnsiToUtf8(name));
  }
  const bool too_many =
      columns.level() <= 4 && static_cast<int>(key.parts.size()) > kMaxIndicationParts;
  // Parts past the tenth are still checked for type, even where too_many already fails.
  const bool unusable = std::any_of(key.parts.begin(), key.parts.end(), [&](const KeyPart& part) {
    return !CanBeKeyPart(columns.column(part.column)->type());
  });
  if (key.is_expression() || too_many || unusable) {
    ThrowEngineError(kErrAutoIncIndication, AnsiToUtf8(name));
  }
  return key;
}

storage::AutoIncIndication EncodeIndication(const KeyDescription& key, const ColumnDefs& columns) {
  // Zero-initialised, so unused entries stay zero. Parts beyond the tenth are silently dropped
  // here.
  storage::AutoIncIndication stored{};
  constexpr std::size_t kEntrySize = 5;
  for (std::size_t i = 0; i < key.parts.size() && i < kMaxIndicationParts; ++i) {
    const KeyPart& part = key.parts[i];
    // Entry i starts at byte 5*i. For example, column 3 with length 20 gives the bytes 3, 0, 20, 0
    // and then the type code.
    std::uint8_t* entry = stored.data() + i * kEntrySize;
    entry[0] = static_cast<std::uint8_t>(part.column & 0xFF);
    entry[1] = static_cast<std::uint8_t>(part.column >> 8);
    entry[2] = static_cast<std::uint8_t>(part.length & 0xFF);
    entry[3] = static_cast<std::uint8_t>(part.length >> 8);
    entry[4] = static_cast<std::uint8_t>(columns.column(part.column)->type());
  }
  return stored;
}

TableExpressions::TableExpressions(const ColumnDefs& columns, const Collation& collation,
                                   VariableLookup variables)
    : defs_(columns), collation_(collation), scope_(columns, std::move(variables)) {}

std::unique_ptr<TableExpressions> TableExpressions::Compile(const ColumnDefs& columns,
                                                            const std::vector<CheckDef>& checks,
                                                            const Collation& collation,
                                                            VariableLookup variables) {
  // May be null; SQL texts are then kept as text and raise only when evaluated.
  const std::shared_ptr<const SqlLanguage> sql = AttachedSqlLanguage();
  const SqlTableScope sql_scope{columns, {}, {}, variables, &collation};
  std::unique_ptr<TableExpressions> compiled(
      new TableExpressions(columns, collation, std::move(variables)));
  for (int i = 1; i <= columns.count(); ++i) {
    const ColumnDef& column = *columns.column(i);
    // Columns with no expression, or flagged kColumnRange, get no program.
    if (column.expression().empty() || (column.flags() & kColumnRange) != 0) continue;
    ColumnProgram program;
    program.column = i;
    program.computed = (column.flags() & kColumnComputed) != 0;
    program.on_create_only = (column.flags() & kColumnComputedOnCreate) != 0;
    const ExpressionText text = ClassifyExpression(column.expression(), columns.level());
    if (text.sql && sql == nullptr) {
      program.sql = text.text;
    } else {
      try {
        if (text.sql) {
          // The SQL program receives the column number i along with the text.
          program.sql_program = sql->CompileExpression(AnsiToUtf16(text.text), sql_scope, i);
        } else {
          // Compiled against the new object's own scope_, whose lifetime matches the programs it
          // resolves names for.
          program.program = CompiledExpression::Compile(AnsiToUtf16(text.text), compiled->scope_);
        }
      } catch (const EngineError&) {
        // Unlike checks, a column expression that fails to compile fails the whole Compile, naming
        // the column.
        ThrowEngineError(kErrAutoIncIndication, AnsiToUtf8(column.name()));
      }
    }
    compiled->columns_.push_back(std::move(program));
  }
  for (const CheckDef& check : checks) {
    CheckProgram program;
    program.check = check;
    const ExpressionText text = ClassifyExpression(check.condition, columns.level());
    if (text.sql && sql == nullptr) {
      program.sql = text.text;
    } else {
      // A check that does not compile leaves the table readable; storing a record raises
      // the compile error.
      try {
        if (text.sql) {
          program.sql_program = sql->CompileCondition(AnsiToUtf16(text.text), sql_scope);
        } else {
          program.program = CompiledExpression::Compile(AnsiToUtf16(text.text), compiled->scope_);
        }
      } catch (const EngineError& error) {
        program.error = error;
      }
    }
    // Every check gets an entry in input order, including failed ones, so TestCheck can find each
    // and raise its stored error.
    compiled->checks_.push_back(std::move(program));
  }
  return compiled;
}

// Only the collation is set; every evaluation in this class shares it.
EvaluationContext TableExpressions::Context() const {
  EvaluationContext context;
  context.collation = &collation_;
  return context;
}

void TableExpressions::Store(const ColumnProgram& program, std::span<std::uint8_t> record,
                             bool storing) const {
  const ColumnDef& column = *defs_.column(program.column);
  // The SQL text is tested first, so an SQL column without an implementation raises even when its
  // value is not needed.
  if (!program.sql.empty()) SqlEngineNeeded(program.sql);
  const RecordView view(defs_, record, &large_values_);
  const Value value = program.sql_program != nullptr ? program.sql_program->Evaluate(view)
                                                     : program.program->Evaluate(view, Context());
  if (value.is_null()) {
    // During InitRecord, NULL leaves the column as initialised. When storing, NULL is written only
    // to columns that accept it.
    if (!storing) return;
    if (!column.accepts_null()) ThrowEngineError(kErrNullNotAccepted, AnsiToUtf8(column.name()));
  }
  WriteColumn(column, record, value);
}

void TableExpressions::InitRecord(std::span<std::uint8_t> record) const {
  // Runs every program, defaults included, in column order. An expression therefore reads earlier
  // columns already written and later ones still as initialised.
  for (const ColumnProgram& program : columns_) Store(program, record, false);
}

void TableExpressions::ComputeOnStore(std::span<std::uint8_t> record, bool new_record) const {
  for (const ColumnProgram& program : columns_) {
    // A new record gets every computed column. A changed record skips those computed only on
    // create, so they keep their stored value.
    if (!program.computed || (!new_record && program.on_create_only)) continue;
    Store(program, record, true);
  }
}

bool TableExpressions::TestCheck(const CheckDef& check,
                                 std::span<const std::uint8_t> record) const {
  // Matched on both name and condition text, so a check whose condition differs from the compiled
  // one is not found and raises.
  const auto found = std::find_if(checks_.begin(), checks_.end(), [&](const CheckProgram& entry) {
    return entry.check.name == check.name && entry.check.condition == check.condition;
  });
  if (found == checks_.end()) ThrowEngineError(kErrConstraintViolated, check.condition);
  // Order of failures: a missing SQL implementation, then the stored compile error, then
  // evaluation.
  if (!found->sql.empty()) SqlEngineNeeded(found->sql);
  if (found->error) throw *found->error;
  const RecordView view(defs_, record, &large_values_);
  const Truth truth = found->sql_program != nullptr ? found->sql_program->Test(view)
                                                    : found->program->Test(view, Context());
  // Unknown and false both fail the check.
  return truth == Truth::kTrue;
}

void TableExpressions::PrepareKey(KeyDescription& key) {
  // Classified at level 1, so key texts are never SQL and "@X" shares the program of "X". A
  // compile error propagates before anything is inserted into keys_.
  const std::string text = ClassifyExpression(key.expression, 1).text;
  auto found = keys_.find(text);
  if (found == keys_.end()) {
    found = keys_.emplace(text, CompiledExpression::Compile(AnsiToUtf16(text), scope_)).first;
  }
  // A key whose width is already set keeps its stored type and width; only the program is ensured.
  if (key.expression_width > 0) return;
  Value sample;
  try {
    const std::vector<std::uint8_t> blank = BlankRecord(defs_);
    sample = found->second->Evaluate(RecordView(defs_, blank), Context());
  } catch (const EngineError&) {
    // The sample says nothing about the type; the key holds text.
  }
  const int level = defs_.level();
  ColumnType type = ColumnType::kString;
  switch (sample.kind()) {
    case ValueKind::kInteger:
      // Integers become HugeInt from level 3 and Float below. DateTime likewise becomes TimeStamp
      // or Date.
      type = level >= 3 ? ColumnType::kHugeInt : ColumnType::kFloat;
      break;
    case ValueKind::kReal:
      type = ColumnType::kFloat;
      break;
    case ValueKind::kDate:
      type = ColumnType::kDate;
      break;
    case ValueKind::kTime:
      type = ColumnType::kTime;
      break;
    case ValueKind::kDateTime:
      type = level >= 3 ? ColumnType::kTimeStamp : ColumnType::kDate;
      break;
    default:
      break;
  }
  key.expression_type = type;
  // A Time key passes 4 to DataWidth and every other type passes 255, the text length.
  key.expression_width = DataWidth(type, type == ColumnType::kTime ? 4 : kTextKeyLength, level);
}

std::vector<std::uint8_t> TableExpressions::BuildKey(const KeyDescription& key,
                                                     std::span<const std::uint8_t> record) const {
  // Looks up the same level-1 text that PrepareKey stored, so a key not prepared raises
  // kErrInvalidIndexSpec.
  const auto found = keys_.find(ClassifyExpression(key.expression, 1).text);
  if (found == keys_.end()) ThrowEngineError(kErrInvalidIndexSpec, AnsiToUtf8(key.expression));
  SlotFormat format;
  format.type = key.expression_type;
  format.data_width = key.expression_width;
  format.level = defs_.level();
  // A width of 2 selects time precision 2; every other width selects 4.
  format.time_precision = key.expression_width == 2 ? 2 : 4;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(format.width()), 0);
  Value value = found->second->Evaluate(RecordView(defs_, record, &large_values_), Context());
  // A Float key may get an integer result, such as from a level below 3 where PrepareKey mapped
  // integers to Float. It is converted so WriteSlot receives a real.
  if (format.type == ColumnType::kFloat && value.kind() == ValueKind::kInteger) {
    value = Value::Real(static_cast<double>(value.integer()));
  }
  WriteSlot(format, bytes, value);
  return bytes;
}

}  // namespace db::engine
