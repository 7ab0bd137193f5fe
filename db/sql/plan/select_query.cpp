/*
 * Prepares and runs one SELECT. Prepare opens the FROM tables into a QueryContext, builds the
 * result columns and their bound expressions, prepares WHERE, HAVING, ON and the subqueries,
 * resolves ORDER BY and builds the plan. Execute then fills one of two results. An ungrouped query
 * appends record numbers to a KeySetResult, going through an engine::Sorter when ORDER BY is
 * given. A grouped query (aggregates, DISTINCT or GROUP BY) computes value rows into a RowTable,
 * grouping in a hash map when its keys allow and by sorting otherwise. Subqueries are recomputed
 * on demand through Computed, which the bound expressions reach via value_options_.subqueries.
 */
#include "db/sql/plan/select_query.h"

#include <algorithm>
#include <span>
#include <unordered_map>
#include <utility>

#include "db/code_pages.h"
#include "db/collation.h"
#include "db/engine/sorter.h"
#include "db/engine_error.h"
#include "db/sql/plan/planner.h"
#include "db/sql/result/row_codec.h"
#include "db/sql/tree/visitor.h"

namespace db::sql {

namespace {

// Result column names are cut to this many characters, including any "_n" suffix added to make
// them unique.
constexpr std::size_t kMaxNameLength = 40;
// Each record number takes this many bytes at the front of a sorter entry, one per own table.
constexpr std::size_t kRecordBytes = sizeof(std::int32_t);

class AggregateFinder : public SyntaxNodeVisitor {
 public:
  // found stays true once set, so one aggregate anywhere in the walked tree marks the whole tree.
  void Visit(StdFunction& node) override { found = found || node.is_aggregate(); }
  void Visit(UserAggregate&) override { found = true; }
  bool found = false;
};

bool HasAggregate(SyntaxNode& node) {
  AggregateFinder finder;
  node.Walk(finder);
  return finder.found;
}

// Outputs of these types are not computed into grouped rows or DISTINCT keys, and their presence
// stops values from being carried through the sort.
bool IsLarge(ColumnType type) {
  return type == ColumnType::kMemo || type == ColumnType::kBlob || type == ColumnType::kWideMemo ||
         type == ColumnType::kRelation;
}

// The subquery factors of a tree that no other subquery holds.
void FindSubqueries(SyntaxNode& node, std::vector<SubQueryComparison*>& found) {
  // The walk stops at a subquery, so any subqueries nested inside it are left to that subquery's
  // own preparation.
  if (auto* subquery = dynamic_cast<SubQueryComparison*>(&node)) {
    found.push_back(subquery);
    return;
  }
  node.ForEachChild([&found](SyntaxNode& child) { FindSubqueries(child, found); });
}

std::optional<int> SortNumber(std::u16string_view text) {
  // At most 6 digits are accepted, which keeps number well within int (at most 999999). "2" gives
  // 2, while "2a" gives none and is then resolved as a name.
  if (text.empty() || text.size() > 6) return std::nullopt;
  int number = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    number = number * 10 + (c - u'0');
  }
  return number;
}

// The records of a sorter entry and the rest after them.
void ReadRecords(std::string_view entry, std::size_t count, std::vector<std::int32_t>& records) {
  records.clear();
  // Record i is read from byte offset i * 4 of the entry.
  for (std::size_t i = 0; i < count; ++i) records.push_back(ReadInt32(entry, i * kRecordBytes));
}

// Adds the aggregate nodes of a tree to found; false when the tree holds what grouping in
// memory cannot keep per group (a subquery, whose own aggregates are not the tree's, or a
// user aggregate).
bool FindAggregates(SyntaxNode& node, std::vector<StdFunction*>& found) {
  // A subquery or user aggregate stops the search below that node and makes the result false; the
  // parent still visits that node's siblings.
  if (dynamic_cast<SubQueryComparison*>(&node) != nullptr ||
      dynamic_cast<UserAggregate*>(&node) != nullptr) {
    return false;
  }
  auto* function = dynamic_cast<StdFunction*>(&node);
  if (function != nullptr && function->is_aggregate()) found.push_back(function);
  bool usable = true;
  node.ForEachChild(
      [&found, &usable](SyntaxNode& child) { usable = FindAggregates(child, found) && usable; });
  return usable;
}

// The sorter's prefix (sorter.h) for an entry whose sort key starts with value: NULL below
// every Integer, Integers in their order; none for other kinds.
std::optional<std::uint64_t> SortPrefix(const Value& value, bool descending) {
  std::uint64_t prefix = 0;
  if (value.kind() == ValueKind::kInteger) {
    constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
    // XOR with the sign bit maps signed order onto unsigned order, so -1 becomes 0x7FFF...FF and 0
    // becomes 0x8000...00. The max with 1 keeps every Integer above NULL's 0.
    prefix = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(value.integer()) ^ kSignBit);
  } else if (!value.is_null()) {
    return std::nullopt;
  }
  // Inverting every bit reverses the order, so for a descending key NULL gets the highest prefix.
  return descending ? ~prefix : prefix;
}

// The comparator skips the record-number bytes and compares only the first count encoded values
// after them, each in its own direction.
engine::Sorter::Less RowOrder(std::size_t prefix, std::size_t count, std::vector<bool> descending) {
  return
      [prefix, count, descending = std::move(descending)](std::string_view a, std::string_view b) {
        return CompareEncodedRows(a.substr(prefix), b.substr(prefix), count, descending) < 0;
      };
}

}  // namespace

SelectQuery::SelectQuery(SelectExpression& select, QueryEnvironment& environment,
                         const QueryContext* outer, std::string result_name)
    : select_(select),
      environment_(environment),
      result_name_(std::move(result_name)),
      context_(environment.session(), outer) {
  value_options_.context = &context_;
  value_options_.flags.case_insensitive = true;
  value_options_.variables = environment.variables();
  value_options_.parameters = environment.parameters();
  value_options_.subqueries = this;
  // The copy is made after value_options_ is complete, so the case flag is the only difference
  // between the two option sets.
  condition_options_ = value_options_;
  condition_options_.flags.case_insensitive = false;
}

SelectQuery::~SelectQuery() {
  // A listener is registered in Prepare only for an ungrouped query with at least one table, and 0
  // means none was registered.
  if (move_listener_ != 0) context_.table(0).RemoveMoveListener(move_listener_);
}

// Builds a one-element SELECT over the table, with the table's name also as its correlation name.
// select_ refers to this expression, so owned_select_ keeps it alive for as long as the query
// lives.
std::unique_ptr<SelectQuery> SelectQuery::ForTable(const std::u16string& table,
                                                   QueryEnvironment& environment,
                                                   const QueryContext* outer) {
  Owned<SelectExpression> select = MakeOwned<SelectExpression>();
  select->elements.emplace_back();
  TableReference reference;
  reference.table = table;
  reference.correlation = table;
  select->from.push_back(std::move(reference));
  auto query = std::make_unique<SelectQuery>(*select, environment, outer, kKeySetResultName);
  query->owned_select_ = std::move(select);
  return query;
}

// ---------------------------------------------------------------------------------------
// Preparation

void SelectQuery::OpenTables(TableReference& reference) {
  // The left side is opened before the right, so positions follow FROM order depth-first.
  if (reference.joined) {
    OpenTables(*reference.left);
    OpenTables(*reference.right);
    return;
  }
  const int relation = environment_.OpenTable(reference.table);
  engine::Table* table = environment_.session().TableAt(relation);
  // positions_ maps each table reference to its context position for the planner.
  positions_[&reference] =
      context_.AddTable(*table, relation, environment_.AliasName(reference), reference.correlation);
}

void SelectQuery::AddOutput(OutputColumn output, ResultColumn column) {
  const auto taken = [this](const std::u16string& name) {
    return std::any_of(result_columns_.begin(), result_columns_.end(),
                       [&name](const ResultColumn& c) { return CompareWide(c.name, name) == 0; });
  };
  // Duplicate names get _1, _2 and so on, replacing the tail so the result stays within 40
  // characters. A second "id" becomes "id_1"; a repeated 40-character name becomes its first 38
  // characters plus "_1".
  std::u16string base = column.name.substr(0, kMaxNameLength);
  std::u16string name = base;
  for (int n = 1; taken(name); ++n) {
    const std::string number = "_" + std::to_string(n);
    const std::u16string suffix(number.begin(), number.end());
    name = base.substr(0, kMaxNameLength - std::min(kMaxNameLength, suffix.size())) + suffix;
  }
  column.name = std::move(name);
  output.large = IsLarge(column.type);
  outputs_.push_back(std::move(output));
  result_columns_.push_back(std::move(column));
}

// For MAX, MIN, MAXN, MINN, FIRST, LAST or PICK whose first argument is a plain column of an own
// table, this gives that column's definition so an enum result can keep its type text; otherwise
// it gives nullptr.
const ColumnDef* SelectQuery::ColumnAnAggregateKeeps(const Expression& expression) const {
  const auto* function = dynamic_cast<const StdFunction*>(expression.SingleFactor());
  if (function == nullptr || function->arguments.empty()) return nullptr;
  switch (function->function) {
    case SqlFunction::kMax:
    case SqlFunction::kMin:
    case SqlFunction::kMaxN:
    case SqlFunction::kMinN:
    case SqlFunction::kFirst:
    case SqlFunction::kLast:
    case SqlFunction::kPick:
      break;
    default:
      return nullptr;
  }
  const ColumnFactor* plain = function->arguments.front()->PlainColumn();
  // Variables, unbound columns (position < 0) and enclosing-query columns (position >=
  // own_count()) do not qualify.
  if (plain == nullptr || plain->variable != nullptr || plain->binding.context_position < 0 ||
      plain->binding.context_position >= context_.own_count()) {
    return nullptr;
  }
  return context_.table(plain->binding.context_position).Column(plain->binding.column_number);
}

ResultColumn SelectQuery::PlainResultColumn(const ColumnDef& definition) const {
  ResultColumn column{
      AnsiToUtf16(definition.name()), definition.type(), definition.SizeParameter(), {}};
  // A RecordId column keeps its type only in a single-table ungrouped query; otherwise it is given
  // as LongInt with size 0.
  if (column.type == ColumnType::kRecordId && (context_.own_count() > 1 || grouped_)) {
    column.type = ColumnType::kLongInt;
    column.size = 0;
  } else if (column.type == ColumnType::kEnum) {
    column.type_text = definition.TypeText();
  }
  return column;
}

void SelectQuery::AddTableColumns(int position) {
  const engine::Table& table = context_.table(position);
  // Column numbers run from 1 to ColumnCount().
  for (int number = 1; number <= table.ColumnCount(); ++number) {
    const ColumnDef& definition = *table.Column(number);
    OutputColumn output;
    output.position = position;
    output.number = number;
    AddOutput(std::move(output), PlainResultColumn(definition));
  }
}

// Runs only when some element has an aggregate. "*" and "t.*" then raise 172, and each element
// without an aggregate must equal a GROUP BY key by SQL text. SELECT a, COUNT(*) GROUP BY a
// passes; SELECT a+1, COUNT(*) GROUP BY a raises with "a+1".
void SelectQuery::CheckGrouping() const {
  if (!has_aggregates_) return;
  for (const SelectElement& element : select_.elements) {
    if (element.kind != SelectElementKind::kExpression) {
      ThrowEngineError(kErrNotInGroupBy, "*");
    }
    if (HasAggregate(*element.expression)) continue;
    const std::u16string text = element.expression->SqlText();
    const bool grouped = std::any_of(
        select_.group_by.begin(), select_.group_by.end(),
        [&text](const Owned<Expression>& key) { return CompareWide(key->SqlText(), text) == 0; });
    if (!grouped) ThrowEngineError(kErrNotInGroupBy, Utf16ToUtf8(text));
  }
}

void SelectQuery::PrepareSubqueries(SyntaxNode& tree) {
  std::vector<SubQueryComparison*> found;
  FindSubqueries(tree, found);
  for (SubQueryComparison* factor : found) {
    // Subquery factors that carry no query are skipped and get no entry.
    if (!factor->query) continue;
    Subquery& entry = subqueries_[factor];
    entry.query = PrepareQuery(*factor->query, environment_, &context_);
    // Outer references are collected only after the subquery's preparation, because binding it is
    // what records them in its context.
    entry.query->CollectOuterReferences(entry.references);
  }
}

void SelectQuery::Prepare() {
  // Tables are opened before anything is bound, so column names can resolve against the context.
  for (TableReference& reference : select_.from) OpenTables(reference);

  for (SelectElement& element : select_.elements) {
    if (element.kind == SelectElementKind::kExpression && HasAggregate(*element.expression)) {
      has_aggregates_ = true;
    }
  }
  grouped_ = has_aggregates_ || select_.distinct || !select_.group_by.empty();
  if (grouped_) result_name_ = kGroupResultSetName;
  // The grouping check uses only SQL text, so it can run before the elements are bound.
  CheckGrouping();

  for (SelectElement& element : select_.elements) {
    switch (element.kind) {
      case SelectElementKind::kAllColumns:
        for (int position = 0; position < context_.own_count(); ++position) {
          AddTableColumns(position);
        }
        break;
      case SelectElementKind::kAllOfTable: {
        int found = -1;
        // Only own tables are searched, and the first position answering to the name is used.
        for (int position = 0; position < context_.own_count() && found < 0; ++position) {
          if (context_.TableHasName(position, element.table)) found = position;
        }
        if (found < 0) ThrowEngineError(kErrUnknownIdentifier, Utf16ToUtf8(element.table));
        AddTableColumns(found);
        break;
      }
      case SelectElementKind::kExpression: {
        Expression& expression = *element.expression;
        OutputColumn output;
        output.expression = &expression;
        output.aggregate = HasAggregate(expression);
        output.prepared = PreparedExpression::Prepare(expression, value_options_);
        ResultColumn column;
        const ColumnFactor* plain = expression.PlainColumn();
        // A plain own column also records its position and number, which ResolveSortItem and
        // MainTableColumns-based checks use, and takes its name and type from the column
        // definition.
        if (plain != nullptr && plain->variable == nullptr &&
            plain->binding.context_position >= 0 &&
            plain->binding.context_position < context_.own_count()) {
          output.position = plain->binding.context_position;
          output.number = plain->binding.column_number;
          const ColumnDef& definition = *context_.table(output.position).Column(output.number);
          column = PlainResultColumn(definition);
        } else {
          column.name = expression.SqlText();
          // A computed element whose type the binder left unset is given as SmallInt.
          column.type = expression.result_type.value_or(ColumnType::kSmallInt);
          if (const ColumnDef* kept = ColumnAnAggregateKeeps(expression);
              kept != nullptr && column.type == ColumnType::kEnum) {
            column.type_text = kept->TypeText();
          }
        }
        // An alias replaces the name, but AddOutput still makes it unique.
        if (!element.alias.empty()) column.name = element.alias;
        AddOutput(std::move(output), std::move(column));
        break;
      }
    }
  }
  for (Owned<Expression>& key : select_.group_by) {
    group_keys_.push_back(PreparedExpression::Prepare(*key, value_options_));
  }
  if (select_.where) where_ = PreparedCondition::Prepare(*select_.where, condition_options_);
  if (select_.having) having_ = PreparedCondition::Prepare(*select_.having, condition_options_);
  // The raster needs the outputs built above, because it looks for the first GROUP BY key among
  // them.
  if (select_.raster_from) PrepareRaster();
  // This runs after HAVING is prepared, because it collects aggregate nodes from the bound HAVING
  // tree too.
  CollectAggregates();
  std::vector<TableReference*> joins;
  // ON conditions are prepared for each joined reference, its children before itself.
  const std::function<void(TableReference&)> collect = [&](TableReference& reference) {
    if (!reference.joined) return;
    collect(*reference.left);
    collect(*reference.right);
    if (reference.on) {
      on_.emplace(&reference, PreparedCondition::Prepare(*reference.on, condition_options_));
    }
  };
  for (TableReference& reference : select_.from) collect(reference);
  // After binding: it moves the operands of IN, ANY, SOME and ALL into their subqueries.
  PrepareSubqueries(select_);

  // ORDER BY items resolve against the finished outputs, so this must follow the select list.
  for (const SortSpecification& item : select_.order_by) {
    sort_.push_back({ResolveSortItem(item), !item.ascending});
  }
  const bool large = std::any_of(outputs_.begin(), outputs_.end(),
                                 [](const OutputColumn& output) { return output.large; });
  // Values are carried through the sort only for an ungrouped, sorted query without large outputs
  // that does not show whole main-table rows. The sort columns come first, then each other output
  // once: with 3 outputs and ORDER BY 2, carried_columns_ is [1, 0, 2].
  if (!grouped_ && !sort_.empty() && !large && !ShowsMainTableRows()) {
    for (const SortItem& item : sort_) carried_columns_.push_back(item.column);
    for (int i = 0; i < static_cast<int>(outputs_.size()); ++i) {
      if (std::none_of(sort_.begin(), sort_.end(),
                       [i](const SortItem& item) { return item.column == i; })) {
        carried_columns_.push_back(i);
      }
    }
  }

  PlanRequest request;
  request.context = &context_;
  request.from = &select_.from;
  request.positions = &positions_;
  request.where = select_.where.get();
  request.prepared_where = where_ ? &*where_ : nullptr;
  request.on = [this](const TableReference& reference) -> const PreparedCondition* {
    const auto found = on_.find(&reference);
    return found != on_.end() ? &found->second : nullptr;
  };
  request.options = &condition_options_;
  plan_ = BuildPlan(request);

  if (grouped_) {
    // A grouped result holds computed value rows, while a key set holds record numbers and uses
    // Project to compute a row's values.
    rows_ = std::make_unique<RowTable>(result_name_, result_columns_);
  } else {
    key_set_ = std::make_unique<KeySetResult>(result_name_, result_columns_, context_,
                                              [this] { return Project(); });
    if (context_.own_count() > 0) {
      // Only deletions in the table at position 0 are followed; the key set is told the deleted
      // record and the record moved into its place.
      move_listener_ =
          context_.table(0).AddMoveListener([this](std::int32_t deleted, std::int32_t moved_from) {
            key_set_->FollowDelete(deleted, moved_from);
          });
    }
  }
}

// True when MainTableColumns gives exactly 1, 2, ..., n for a table 0 of n columns, in that order.
bool SelectQuery::ShowsMainTableRows() const {
  const std::vector<int> copied = MainTableColumns();
  if (copied.empty() || static_cast<int>(copied.size()) != context_.table(0).ColumnCount()) {
    return false;
  }
  for (std::size_t i = 0; i < copied.size(); ++i) {
    if (copied[i] != static_cast<int>(i) + 1) return false;
  }
  return true;
}

int SelectQuery::ResolveSortItem(const SortSpecification& item) const {
  // A number is taken as a 1-based output index: ORDER BY 2 gives index 1, and 0 or a number past
  // the outputs raises 50.
  if (const std::optional<int> number = SortNumber(item.column)) {
    if (*number < 1 || *number > static_cast<int>(outputs_.size()))
      ThrowEngineError(kErrUnknownIdentifier, Utf16ToUtf8(item.column));
    return *number - 1;
  }
  const std::size_t dot = item.column.find(u'.');
  const std::u16string_view qualifier = dot == std::u16string::npos
                                            ? std::u16string_view()
                                            : std::u16string_view(item.column).substr(0, dot);
  const std::u16string_view name = dot == std::u16string::npos
                                       ? std::u16string_view(item.column)
                                       : std::u16string_view(item.column).substr(dot + 1);
  // An unqualified name is first matched against result column names, aliases included.
  if (qualifier.empty()) {
    for (std::size_t i = 0; i < result_columns_.size(); ++i) {
      if (CompareWide(result_columns_[i].name, name) == 0) return static_cast<int>(i);
    }
  }
  // A base column that a result column copies.
  for (int position = 0; position < context_.own_count(); ++position) {
    // TableHasName marks the position, so the FindColumn below is a qualified lookup.
    if (!qualifier.empty() && !context_.TableHasName(position, qualifier)) continue;
    const std::optional<ContextColumn> column = context_.FindColumn(position, name);
    if (!column) continue;
    // A base column only resolves when some output copies it plainly. For "ORDER BY t.a" the
    // output with t's position and a's number is used; if none copies it, 50 is raised.
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      if (outputs_[i].position == position && outputs_[i].number == column->number)
        return static_cast<int>(i);
    }
  }
  ThrowEngineError(kErrUnknownIdentifier, Utf16ToUtf8(item.column));
}

// ---------------------------------------------------------------------------------------
// Values

Value SelectQuery::OutputValue(std::size_t index) {
  OutputColumn& output = outputs_[index];
  // Outputs from * and t.* have no prepared expression and read their column straight from the
  // context.
  if (output.prepared) return output.prepared->Evaluate(context_);
  Value scratch;
  return context_.ColumnValue(output.position, output.number, scratch);
}

std::vector<Value> SelectQuery::Project() {
  std::vector<Value> row;
  row.reserve(outputs_.size());
  for (std::size_t i = 0; i < outputs_.size(); ++i) row.push_back(OutputValue(i));
  return row;
}

void SelectQuery::ResetAggregates() {
  for (OutputColumn& output : outputs_) {
    if (output.aggregate) output.prepared->ResetAggregates();
  }
  if (having_) having_->ResetAggregates();
}

void SelectQuery::AccumulateAggregates() {
  for (OutputColumn& output : outputs_) {
    if (output.aggregate) output.prepared->AccumulateAggregates(context_);
  }
  if (having_) having_->AccumulateAggregates(context_);
}

void SelectQuery::CollectAggregates() {
  // In-memory grouping needs GROUP BY keys and no subquery or user aggregate in any aggregated
  // output or in HAVING.
  if (group_keys_.empty()) return;
  std::vector<StdFunction*> found;
  bool usable = true;
  for (OutputColumn& output : outputs_) {
    if (output.aggregate) usable = FindAggregates(*output.expression, found) && usable;
  }
  if (select_.having) usable = FindAggregates(*select_.having, found) && usable;
  if (!usable) return;
  // Nodes are made unique by address because swap_states swaps each listed node once, and a
  // duplicate would swap its state straight back.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  aggregate_nodes_ = std::move(found);
  groups_in_memory_ = true;
}

void SelectQuery::WriteGroup(std::vector<std::vector<Value>>& rows) {
  // groups_ counts every group, including those HAVING rejects, and the raster uses it. Large
  // outputs are NULL in grouped rows.
  ++groups_;
  std::vector<Value> row;
  row.reserve(outputs_.size());
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    row.push_back(outputs_[i].large ? Value() : OutputValue(i));
  }
  if (having_ && !having_->Qualifies(context_)) return;
  rows.push_back(std::move(row));
}

// ---------------------------------------------------------------------------------------
// Execution

QueryResult& SelectQuery::result() {
  if (key_set_) return *key_set_;
  return *rows_;
}

void SelectQuery::Execute(std::int64_t row_limit) {
  // Each execution marks every subquery as not computed, so each is recomputed at least once when
  // first used.
  for (auto& [factor, subquery] : subqueries_) subquery.computed = false;
  std::int64_t limit = select_.top;
  // The smaller positive bound of TOP and row_limit wins: TOP 10 with row_limit 1 gives 1, and 0
  // means no bound.
  if (row_limit > 0 && (limit == 0 || row_limit < limit)) limit = row_limit;
  // The locks are held while the result is filled.
  ContextReadLocks locks(context_);
  if (grouped_) {
    FillGrouped(limit);
  } else {
    FillKeySet(limit);
  }
}

void SelectQuery::FillKeySet(std::int64_t limit) {
  key_set_->Clear();
  plan_->Reset();
  const std::size_t width = static_cast<std::size_t>(context_.own_count());
  std::vector<std::int32_t> records;
  if (sort_.empty()) {
    while (plan_->Next()) {
      records.clear();
      context_.CurrentRecords(records);
      // A query with no own tables still gives one record 0 per plan row, so each such row becomes
      // a key-set row.
      if (records.empty()) records.push_back(0);
      key_set_->Append(records);
      if (limit > 0 && key_set_->RowCount() >= limit) return;
    }
    return;
  }
  std::vector<bool> descending;
  for (const SortItem& item : sort_) descending.push_back(item.descending);
  // Entries start with the record numbers, with at least one 4-byte slot so a table-less query has
  // the same layout when read back.
  const std::size_t prefix = std::max<std::size_t>(width, 1) * kRecordBytes;
  engine::Sorter sorter(environment_.session().services().private_directory(),
                        RowOrder(prefix, sort_.size(), descending),
                        environment_.session().sort_memory_budget());
  // Carried values follow the sort values in the entries; the sort items' columns come first
  // among them, so they are the sort values.
  const bool carry = !carried_columns_.empty();
  if (carry) key_set_->CarryValues(carried_columns_, environment_.session().sort_memory_budget());
  // Written values are either every carried column, with the sort columns first, or only the sort
  // columns, so in either case the first sort_.size() values are the sort key.
  const std::size_t values = carry ? carried_columns_.size() : sort_.size();
  std::string entry;
  while (plan_->Next()) {
    records.clear();
    context_.CurrentRecords(records);
    if (records.empty()) records.push_back(0);
    entry.clear();
    for (std::int32_t record : records) AppendInt32(entry, record);
    std::optional<std::uint64_t> first_prefix;
    for (std::size_t i = 0; i < values; ++i) {
      const int column = carry ? carried_columns_[i] : sort_[i].column;
      const Value value = OutputValue(static_cast<std::size_t>(column));
      // Only the first sort value gives a prefix, and only when it is an Integer or NULL.
      if (i == 0) first_prefix = SortPrefix(value, sort_.front().descending);
      AppendValue(entry, value);
    }
    if (first_prefix) {
      sorter.Add(entry, *first_prefix);
    } else {
      sorter.Add(entry);
    }
  }
  sorter.Finish();
  key_set_->Reserve(sorter.entry_count());
  while (sorter.Next(entry)) {
    // max(width, 1) matches the number of record slots written at the front of each entry.
    ReadRecords(entry, std::max<std::size_t>(width, 1), records);
    if (carry) {
      key_set_->Append(records, std::string_view(entry).substr(prefix));
    } else {
      key_set_->Append(records);
    }
    if (limit > 0 && key_set_->RowCount() >= limit) return;
  }
}

// DISTINCT without aggregates or GROUP BY goes through FillDistinctRows. Without keys, all rows
// form one group: the context is placed on the last row, or on no record if no row was read. One
// row is then written even for an empty input, so COUNT(*) over no rows still gives a row.
void SelectQuery::FillGrouped(std::int64_t limit) {
  rows_->Clear();
  if (!has_aggregates_ && select_.group_by.empty()) {
    FillDistinctRows(limit);
    return;
  }
  std::vector<std::vector<Value>> rows;
  groups_ = 0;
  plan_->Reset();
  ResetAggregates();
  if (group_keys_.empty()) {
    std::vector<std::int32_t> last;
    bool any = false;
    while (plan_->Next()) {
      AccumulateAggregates();
      last.clear();
      context_.CurrentRecords(last);
      any = true;
    }
    if (any) {
      context_.SetRecords(last);
    } else {
      for (int position = 0; position < context_.own_count(); ++position) {
        context_.SetRecord(position, 0);
      }
    }
    WriteGroup(rows);
  } else if (!groups_in_memory_ || !GroupInMemory(rows, limit)) {
    rows.clear();
    groups_ = 0;
    plan_->Reset();
    ResetAggregates();
    GroupBySorting(rows, limit);
  }
  // Raster rows are appended before ordering, so they are sorted together with the groups.
  if (raster_) AppendRasterRows(rows);
  OrderGroupRows(rows, limit);
}

// Each group holds its own copy of every aggregate state in held. For each row, the group's states
// are swapped into the nodes, accumulated, and swapped back. The method returns false, with no
// rows written, when a key value is neither NULL nor Integer or the cost estimate passes the sort
// memory budget.
bool SelectQuery::GroupInMemory(std::vector<std::vector<Value>>& rows, std::int64_t limit) {
  const std::size_t width = static_cast<std::size_t>(context_.own_count());
  const std::size_t states = aggregate_nodes_.size();
  const std::size_t budget = environment_.session().sort_memory_budget();
  // What a group costs besides its key's bytes: the map's node and the key's string, the
  // aggregate states and the last row's records.
  const std::size_t group_cost = 96 + states * sizeof(AggregateState) + width * kRecordBytes;
  std::vector<AggregateState> fresh;
  for (const StdFunction* node : aggregate_nodes_) fresh.push_back(node->aggregate);
  std::unordered_map<std::string, std::size_t> index;
  std::vector<const std::string*> keys;
  std::vector<AggregateState> held;  // states of group g at g * states
  std::vector<std::int32_t> last;    // records of group g at g * width
  std::size_t memory = 0;
  const auto swap_states = [&](std::size_t group) {
    for (std::size_t i = 0; i < states; ++i) {
      std::swap(aggregate_nodes_[i]->aggregate, held[group * states + i]);
    }
  };
  std::string key;
  std::vector<std::int32_t> records;
  while (plan_->Next()) {
    key.clear();
    for (const PreparedExpression& expression : group_keys_) {
      const Value value = expression.Evaluate(context_);
      if (!value.is_null() && value.kind() != ValueKind::kInteger) return false;
      AppendValue(key, value);
    }
    const auto [found, added] = index.try_emplace(key, keys.size());
    if (added) {
      memory += key.size() + group_cost;
      if (memory > budget) return false;
      // A pointer to the map's key stays valid across rehashing, because unordered_map keeps its
      // elements in place.
      keys.push_back(&found->first);
      held.insert(held.end(), fresh.begin(), fresh.end());
      last.resize(last.size() + width);
    }
    const std::size_t group = found->second;
    swap_states(group);
    AccumulateAggregates();
    swap_states(group);
    records.clear();
    context_.CurrentRecords(records);
    // The group keeps its last row's records, so its non-aggregate outputs read that row when it
    // is written.
    std::copy(records.begin(), records.end(),
              last.begin() + static_cast<std::ptrdiff_t>(group * width));
  }
  std::vector<std::size_t> order(keys.size());
  for (std::size_t group = 0; group < order.size(); ++group) order[group] = group;
  // Keys are distinct, so their order leaves no ties.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return CompareEncodedRows(*keys[a], *keys[b], group_keys_.size()) < 0;
  });
  for (const std::size_t group : order) {
    swap_states(group);
    context_.SetRecords(std::span<const std::int32_t>(last).subspan(group * width, width));
    WriteGroup(rows);
    swap_states(group);
    // The limit is checked after each group is written, so groups rejected by HAVING do not count
    // towards it.
    if (limit > 0 && static_cast<std::int64_t>(rows.size()) >= limit) break;
  }
  return true;
}

// Each entry holds the row's record numbers followed by its encoded keys, and the sorter orders by
// the keys. Equal keys come out next to each other, and a group is written when the key changes,
// with the context on that group's last row. Keys 1, 1, 2 give the group for 1 when 2 arrives and
// the group for 2 after the loop.
void SelectQuery::GroupBySorting(std::vector<std::vector<Value>>& rows, std::int64_t limit) {
  const auto full = [&] { return limit > 0 && static_cast<std::int64_t>(rows.size()) >= limit; };
  const std::size_t width = static_cast<std::size_t>(context_.own_count());
  std::vector<std::int32_t> records;
  std::vector<std::int32_t> last;
  const std::size_t prefix = width * kRecordBytes;
  engine::Sorter sorter(environment_.session().services().private_directory(),
                        RowOrder(prefix, group_keys_.size(), {}),
                        environment_.session().sort_memory_budget());
  std::string entry;
  while (plan_->Next()) {
    records.clear();
    context_.CurrentRecords(records);
    entry.clear();
    for (std::int32_t record : records) AppendInt32(entry, record);
    for (const PreparedExpression& key : group_keys_) AppendValue(entry, key.Evaluate(context_));
    sorter.Add(entry);
  }
  sorter.Finish();
  // The keys are compared encoded, as the sorter ordered them.
  std::string previous_key;
  bool any = false;
  while (sorter.Next(entry)) {
    ReadRecords(entry, width, records);
    const std::string_view key = std::string_view(entry).substr(prefix);
    if (any && CompareEncodedRows(key, previous_key, group_keys_.size()) != 0) {
      context_.SetRecords(last);
      WriteGroup(rows);
      if (full()) break;
      // Aggregates are reset only after the finished group is written, so the current row starts
      // the new group.
      ResetAggregates();
    }
    context_.SetRecords(records);
    AccumulateAggregates();
    last = records;
    previous_key.assign(key);
    any = true;
  }
  // The last group is written unless the limit was already reached.
  if (any && !full()) {
    context_.SetRecords(last);
    WriteGroup(rows);
  }
}

// The first GROUP BY key must equal the SQL text of a non-aggregate output, which becomes the
// raster column; otherwise kErrNotADataField is raised.
void SelectQuery::PrepareRaster() {
  const std::u16string key = select_.group_by.front()->SqlText();
  Raster raster;
  bool found = false;
  for (std::size_t i = 0; i < outputs_.size() && !found; ++i) {
    if (outputs_[i].expression != nullptr && !outputs_[i].aggregate &&
        CompareWide(outputs_[i].expression->SqlText(), key) == 0) {
      raster.column = i;
      found = true;
    }
  }
  if (!found) ThrowEngineError(kErrNotADataField, Utf16ToUtf8(key));
  // The bounds read no table: they are computed once, here.
  PrepareOptions options = value_options_;
  options.context = nullptr;
  Value* values[] = {&raster.from, &raster.to, &raster.step};
  Expression* expressions[] = {select_.raster_from.get(), select_.raster_to.get(),
                               select_.raster_step.get()};
  for (int i = 0; i < 3; ++i) {
    *values[i] = PreparedExpression::Prepare(*expressions[i], options).Evaluate(context_);
  }
  raster_ = std::move(raster);
}

void SelectQuery::AppendRasterRows(std::vector<std::vector<Value>>& rows) const {
  // Bounds that are NULL or do not compare end the appending, as does a step that does not
  // move the position on.
  try {
    // The position first skips past the groups_ existing groups, then rows are appended until it
    // reaches to + step. With from 1, to 5, step 1 and 2 groups, it starts at 3 with an end of 6,
    // giving rows 3, 4 and 5.
    const Value end = Arithmetic(ArithmeticOp::kAdd, raster_->to, raster_->step);
    Value position = raster_->from;
    for (std::int64_t group = 0; group < groups_; ++group) {
      position = Arithmetic(ArithmeticOp::kAdd, position, raster_->step);
    }
    while (!position.is_null() && !end.is_null() && CompareForOrder(position, end) < 0) {
      Value next = Arithmetic(ArithmeticOp::kAdd, position, raster_->step);
      if (next.is_null() || CompareForOrder(next, position) <= 0) break;
      // Raster rows are NULL except in the raster column.
      std::vector<Value> row(outputs_.size());
      row[raster_->column] = std::move(position);
      rows.push_back(std::move(row));
      position = std::move(next);
    }
  } catch (const EngineError&) {
  }
}

// The key holds the sort columns in sort order, then every other non-large output in order: with 3
// outputs and ORDER BY 3, it is [c3, c1, c2].
std::vector<Value> SelectQuery::DistinctKey(const std::vector<Value>& row) const {
  std::vector<Value> key;
  std::vector<bool> used(row.size(), false);
  for (const SortItem& item : sort_) {
    const auto column = static_cast<std::size_t>(item.column);
    key.push_back(row[column]);
    used[column] = true;
  }
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (!used[i] && !outputs_[i].large) key.push_back(row[i]);
  }
  return key;
}

void SelectQuery::OrderGroupRows(std::vector<std::vector<Value>>& rows, std::int64_t limit) {
  std::vector<bool> descending;
  std::vector<std::size_t> columns;
  for (const SortItem& item : sort_) {
    descending.push_back(item.descending);
    columns.push_back(static_cast<std::size_t>(item.column));
  }
  // For DISTINCT, every remaining non-large output joins the key in ascending order. Without
  // DISTINCT or ORDER BY, rows are sorted by their first column.
  if (select_.distinct) {
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      if (std::find(columns.begin(), columns.end(), i) == columns.end() && !outputs_[i].large) {
        columns.push_back(i);
        descending.push_back(false);
      }
    }
  } else if (columns.empty() && !outputs_.empty()) {
    columns.push_back(0);
    descending.push_back(false);
  }
  const auto key_of = [&columns](const std::vector<Value>& row) {
    std::vector<Value> key;
    for (std::size_t column : columns) key.push_back(row[column]);
    return key;
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    return CompareRows(key_of(a), key_of(b), descending) < 0;
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Only key columns are compared, so rows that differ only in large outputs count as
    // duplicates, and the first after the stable sort is kept.
    if (select_.distinct && i > 0 && CompareRows(key_of(rows[i]), key_of(rows[i - 1])) == 0) {
      continue;
    }
    rows_->Append(std::move(rows[i]));
    if (limit > 0 && rows_->RowCount() >= limit) break;
  }
}

// Each entry is the encoded DistinctKey followed by the encoded whole row, and the sorter compares
// only the key_count key values from offset 0. Equal keys arrive next to each other, and only the
// first of each run is appended.
void SelectQuery::FillDistinctRows(std::int64_t limit) {
  std::vector<bool> descending;
  for (const SortItem& item : sort_) descending.push_back(item.descending);
  std::size_t key_count = 0;
  {
    // The key's length depends only on the sort items and the large flags, so a row of NULLs is
    // enough to measure it.
    std::vector<Value> probe(outputs_.size());
    key_count = DistinctKey(probe).size();
  }
  // Key columns past the sort items are ascending.
  descending.resize(key_count, false);
  engine::Sorter sorter(environment_.session().services().private_directory(),
                        RowOrder(0, key_count, descending),
                        environment_.session().sort_memory_budget());
  plan_->Reset();
  std::string entry;
  while (plan_->Next()) {
    std::vector<Value> row(outputs_.size());
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      if (!outputs_[i].large) row[i] = OutputValue(i);
    }
    entry = EncodeRow(DistinctKey(row));
    entry += EncodeRow(row);
    sorter.Add(entry);
  }
  sorter.Finish();
  std::vector<Value> previous;
  bool any = false;
  while (sorter.Next(entry)) {
    std::vector<Value> both = DecodeRow(entry, key_count + outputs_.size());
    std::vector<Value> key(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(key_count));
    if (any && CompareRows(key, previous) == 0) continue;
    rows_->Append(
        std::vector<Value>(both.begin() + static_cast<std::ptrdiff_t>(key_count), both.end()));
    previous = std::move(key);
    any = true;
    if (limit > 0 && rows_->RowCount() >= limit) break;
  }
}

// ---------------------------------------------------------------------------------------
// Subqueries

Query& SelectQuery::Computed(const SubQueryComparison& factor) {
  const auto found = subqueries_.find(&factor);
  // A factor that was not prepared by PrepareSubqueries raises kErrSqlQuery.
  if (found == subqueries_.end()) ThrowEngineError(kErrSqlQuery);
  Subquery& subquery = found->second;
  bool stale = !subquery.computed;
  if (!subquery.references.empty()) {
    std::vector<Value> values;
    values.reserve(subquery.references.size());
    for (const QueryContext::OuterReference& reference : subquery.references) {
      Value scratch;
      values.push_back(context_.ColumnValue(reference.position, reference.column, scratch));
    }
    // A correlated subquery is recomputed when any enclosing column it reads differs from the
    // values seen at its last computation.
    if (values != subquery.seen) {
      subquery.seen = std::move(values);
      stale = true;
    }
  }
  if (stale) {
    // One row is enough, because HasRow and SingleValue read at most the first row.
    subquery.query->Execute(1);
    subquery.computed = true;
  }
  return *subquery.query;
}

bool SelectQuery::HasRow(const SubQueryComparison& factor, const ExpressionContext&) {
  return Computed(factor).result().RowCount() > 0;
}

Value SelectQuery::SingleValue(const SubQueryComparison& factor, const ExpressionContext&) {
  QueryResult& result = Computed(factor).result();
  if (result.RowCount() == 0) return Value();
  std::vector<Value> row = result.ReadRow(1);
  // Gives the first column of the first row; a subquery with no row or no columns gives NULL.
  return row.empty() ? Value() : std::move(row.front());
}

void SelectQuery::CollectRelations(std::set<int>& relations) const {
  for (int position = 0; position < context_.own_count(); ++position) {
    relations.insert(context_.relation(position));
  }
  // Each subquery adds its own relations and, through its own CollectRelations, those of its
  // subqueries.
  for (const auto& [factor, subquery] : subqueries_) subquery.query->CollectRelations(relations);
}

void SelectQuery::CollectOuterReferences(std::vector<QueryContext::OuterReference>& out) const {
  // These references are positions in this query's enclosing context, and each is added to out
  // only once.
  for (const QueryContext::OuterReference& reference : context_.outer_references()) {
    if (std::find(out.begin(), out.end(), reference) == out.end()) out.push_back(reference);
  }
}

}  // namespace db::sql
