// A SELECT as a Query (query.h): its context and result columns, its plan, and the filling
// of its result: a key set (result kind 3), or for grouped and DISTINCT queries (kind 4) the
// rows of its groups or distinct rows. Also TABLE name, as a SELECT * over the table whose
// key set is named "KeySetResult".
//
// Key set: every qualifying combination's record numbers, in plan order, or, with ORDER BY,
// in the order of the sort items through the session's sorter (which spills to the private
// directory beyond the session's sort budget); TOP stops the fill early. A sorted key set
// whose rows are not the main table's records shown whole (the result is read-only, see
// ShowsMainTableRows) carries the rows' values through the sorter and keeps them while they
// fit in the sort budget, so reading it back reads no records (one with a Memo, Blob,
// WideMemo or Relation column keeps record numbers alone: such values are read when asked).
//
// Grouped: the combinations go through the sorter by the GROUP BY values (the grouping key);
// reading them back in key order, a change of key writes the finished group, with the
// context on the group's last row, so non-aggregate elements take that row's values. When
// every grouping value is an Integer or NULL and the aggregates are the standard ones
// outside subqueries, the groups are first gathered in memory instead (each group's
// aggregate states and last row, found by its key's bytes, which are then its identity),
// without the sort and without reading every row twice; the groups are written in key
// order as above, so the result is the same. Past the sort budget, or at the first other
// grouping value, the gathering is given up and the query groups through the sorter. Memo,
// Blob, WideMemo and Relation elements stay empty; HAVING decides whether a group is kept.
// Aggregates without GROUP BY make one group, written also over no rows. TOP stops once the
// result holds that many rows. The rows are then ordered by ORDER BY, else by their first
// column (stable). RASTER FROM f TO t STEP s counts a position from f by s for every group
// (kept or not) and then appends rows holding only the first grouping column, at the
// position and on by s while it is below t + s. DISTINCT keeps the first row of each run of equal
// keys in the order of the ORDER BY items followed by every other column that can be indexed.
//
// Invariants:
//  1. Every own context position stands for one table reference of FROM, in FROM order.
//  2. One output column per result column; a plain column is copied from its record.
//
// Thread safety: the session's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/column_defs.h"
#include "db/sql/evaluator/prepared.h"
#include "db/sql/evaluator/subquery_runner.h"
#include "db/sql/plan/plan.h"
#include "db/sql/plan/query.h"
#include "db/sql/plan/query_context.h"
#include "db/sql/result/key_set.h"

namespace db::sql {

class SelectQuery final : public Query, private SubqueryRunner {
 public:
  // select must outlive the query.
  SelectQuery(SelectExpression& select, QueryEnvironment& environment, const QueryContext* outer,
              std::string result_name = kSimpleResultSetName);
  ~SelectQuery() override;
  SelectQuery(const SelectQuery&) = delete;
  SelectQuery& operator=(const SelectQuery&) = delete;
  // TABLE name.
  static std::unique_ptr<SelectQuery> ForTable(const std::u16string& table,
                                               QueryEnvironment& environment,
                                               const QueryContext* outer);

  void Prepare();

  void Execute(std::int64_t row_limit = 0) override;
  QueryResult& result() override;
  const std::vector<ResultColumn>& columns() const override { return result_columns_; }
  void CollectRelations(std::set<int>& relations) const override;
  void CollectOuterReferences(std::vector<QueryContext::OuterReference>& out) const override;

  bool grouped() const { return grouped_; }
  const QueryContext& context() const { return context_; }
  // The column number of the main table each result column copies, in result order (0 for
  // a computed column); empty for grouped queries and queries over several tables.
  std::vector<int> MainTableColumns() const {
    std::vector<int> numbers;
    if (grouped_ || context_.own_count() != 1) return numbers;
    for (const OutputColumn& output : outputs_) {
      numbers.push_back(output.position == 0 ? output.number : 0);
    }
    return numbers;
  }
  // Whether the result copies every column of its only table, in table order: its rows are
  // then that table's records, which a reader may edit through it.
  bool ShowsMainTableRows() const;

 private:
  struct OutputColumn {
    int position = -1;  // a plain column: its table's position and column number
    int number = 0;
    Expression* expression = nullptr;
    std::optional<PreparedExpression> prepared;
    bool aggregate = false;
    bool large = false;  // Memo, Blob, WideMemo or Relation
  };
  struct Subquery {
    std::unique_ptr<Query> query;
    std::vector<QueryContext::OuterReference> references;
    std::vector<Value> seen;  // the enclosing values it was last computed for
    bool computed = false;
  };
  struct SortItem {
    int column = 0;  // 0-based output column
    bool descending = false;
  };

  void OpenTables(TableReference& reference);
  // A plain column keeps its table column's definition; an AutoInc column of a join or a
  // grouped query becomes a LongInt, so that the result makes no ids of its own.
  ResultColumn PlainResultColumn(const ColumnDef& definition) const;
  // The column whose definition an aggregate's result keeps: MAX, MIN, MAXN, MINN, FIRST,
  // LAST or PICK of a plain column; nullptr for any other expression.
  const ColumnDef* ColumnAnAggregateKeeps(const Expression& expression) const;
  void AddTableColumns(int position);
  void AddOutput(OutputColumn output, ResultColumn column);
  void CheckGrouping() const;
  int ResolveSortItem(const SortSpecification& item) const;
  void PrepareSubqueries(SyntaxNode& tree);

  Value OutputValue(std::size_t index);
  std::vector<Value> Project();
  void ResetAggregates();
  void AccumulateAggregates();
  void WriteGroup(std::vector<std::vector<Value>>& rows);
  void CollectAggregates();
  bool GroupInMemory(std::vector<std::vector<Value>>& rows, std::int64_t limit);
  void GroupBySorting(std::vector<std::vector<Value>>& rows, std::int64_t limit);

  void FillKeySet(std::int64_t limit);
  void FillGrouped(std::int64_t limit);
  void FillDistinctRows(std::int64_t limit);
  void OrderGroupRows(std::vector<std::vector<Value>>& rows, std::int64_t limit);
  void PrepareRaster();
  void AppendRasterRows(std::vector<std::vector<Value>>& rows) const;
  std::vector<Value> DistinctKey(const std::vector<Value>& row) const;

  // SubqueryRunner
  bool HasRow(const SubQueryComparison& factor, const ExpressionContext& outer) override;
  Value SingleValue(const SubQueryComparison& factor, const ExpressionContext& outer) override;
  Query& Computed(const SubQueryComparison& factor);

  SelectExpression& select_;
  Owned<SelectExpression> owned_select_;  // TABLE name
  QueryEnvironment& environment_;
  std::string result_name_;
  QueryContext context_;
  PrepareOptions value_options_;
  PrepareOptions condition_options_;
  std::map<const TableReference*, int> positions_;
  std::vector<OutputColumn> outputs_;
  std::vector<ResultColumn> result_columns_;
  bool has_aggregates_ = false;
  bool grouped_ = false;
  std::vector<SortItem> sort_;
  // The output columns a sorted key set carries, in the order its sort entries hold them
  // (the sort items' columns first); empty when it carries none.
  std::vector<int> carried_columns_;
  std::vector<PreparedExpression> group_keys_;
  // The aggregate nodes of the select list and HAVING, for grouping in memory, and whether
  // it can be used (a grouping key, no subquery or user aggregate among them).
  std::vector<StdFunction*> aggregate_nodes_;
  bool groups_in_memory_ = false;
  // RASTER: the output column of the first grouping expression and FROM, TO and STEP.
  struct Raster {
    std::size_t column = 0;
    Value from;
    Value to;
    Value step;
  };
  std::optional<Raster> raster_;
  std::int64_t groups_ = 0;  // groups finished in this execution, kept or not
  std::optional<PreparedCondition> where_;
  std::optional<PreparedCondition> having_;
  std::map<const TableReference*, PreparedCondition> on_;
  std::map<const SubQueryComparison*, Subquery> subqueries_;
  std::unique_ptr<Plan> plan_;
  std::unique_ptr<KeySetResult> key_set_;
  int move_listener_ = 0;  // on the main table, while a key set exists
  std::unique_ptr<RowTable> rows_;
};

}  // namespace db::sql
