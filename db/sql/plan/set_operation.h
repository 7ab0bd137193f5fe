// UNION, EXCEPT and INTERSECT of two queries as a Query (query.h), with its result
// "SetOpResult": rows of values.
//
// Column matching: by position (the operands must have as many columns: 57), by the names of
// CORRESPONDING BY (50 for a name missing on either side), or with CORRESPONDING alone each
// left column that the right operand has by name. A matched pair must be of comparable kinds
// (44 with both type names joined by "<->"); the result column takes the left column's
// definition, with the longer length of two text columns.
//
// UNION: the left rows, then the right ones; without ALL the later duplicates of a row are
// dropped. EXCEPT and INTERSECT read the left rows in key order (the matched columns), only
// the first of each run of equal keys without ALL, and keep a row when the right operand has
// its key (INTERSECT) or has it not (EXCEPT). Rows are equal in the sense of the result
// order (row_codec.h).
//
// Thread safety: the session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "db/sql/plan/query.h"

namespace db::sql {

enum class SetOperationKind : std::uint8_t { kUnion, kExcept, kIntersect };

class SetOperationQuery final : public Query {
 public:
  SetOperationQuery(std::unique_ptr<Query> left, std::unique_ptr<Query> right,
                    SetOperationKind kind, bool all, const CorrespondingColumns& corresponding);

  void Execute(std::int64_t row_limit = 0) override;
  QueryResult& result() override { return *result_; }
  const std::vector<ResultColumn>& columns() const override { return result_->columns(); }
  void CollectRelations(std::set<int>& relations) const override;
  void CollectOuterReferences(std::vector<QueryContext::OuterReference>& out) const override;

 private:
  std::vector<std::vector<Value>> Rows(Query& operand, bool left) const;

  std::unique_ptr<Query> left_;
  std::unique_ptr<Query> right_;
  const SetOperationKind kind_;
  const bool all_;
  std::vector<std::pair<int, int>> pairs_;  // matched (left, right) column indexes
  std::unique_ptr<RowTable> result_;
};

}  // namespace db::sql
