// The expression texts of a stored table, compiled once when the table opens and kept for
// as long as it stays open: default values and computed columns, check constraints, the
// AutoInc indication and the keys of expression indexes. Also the scope a text of the
// table is compiled against (the table's columns, optionally the session's variables) and
// the record view it is evaluated on (a record buffer of the table).
//
// Languages: at levels 1 to 4 every text is in the engine's own condition language
// (condition.h); a leading "@" is dropped. At level 5 a text that begins with "@" is in the
// condition language, any other default, computed column or check is SQL, compiled and
// evaluated through the SQL implementation attached when the table's expressions are
// compiled (sql_language.h). Without one, using an SQL text raises error 135 naming it, and
// a table without SQL texts is not affected. Expression index keys are always in the
// condition language.
//
// Callers: Table (InitRecord, add and change, building keys of expression indexes) and the
// session's check hook, all on the session's thread. Compiled programs are immutable, so a
// TableExpressions is only read after Compile.
//
// Invariants:
//  1. Every column with an expression has a compiled program (of the condition language or
//     of SQL), or, for SQL without an attached implementation, its text; a column
//     expression that does not compile fails Compile (145 with the column name).
//  2. Every check has an entry: a program, an SQL text, or the error its text gave when
//     compiled, which TestCheck raises.
//  3. Expression keys are compiled once per distinct text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/collation.h"
#include "db/engine/condition.h"
#include "db/engine_error.h"
#include "db/relation.h"
#include "db/storage/data_file.h"
#include "db/value.h"

namespace db::engine {

class SqlProgram;

// How a scope matches column names (ColumnDefs::ColumnNumber): exactly, or by the
// collation's comparison without options (the built-in one when collation is nullptr).
struct ColumnNameMatching {
  bool exact = false;
  const Collation* collation = nullptr;
};

// What every text of a table is compiled against: the table's columns by name or number,
// and the session's variables when a lookup is given. The table's own expressions match
// names by the built-in comparison; a cursor's conditions by the session's name options.
class TableScope : public ConditionScope {
 public:
  explicit TableScope(const ColumnDefs& columns, VariableLookup variables = {},
                      ColumnNameMatching names = {});
  std::optional<ScopeColumn> FindColumn(std::u16string_view name) const override;
  std::optional<ScopeColumn> FindColumnNumber(int number) const override;
  std::optional<Value> FindVariable(std::u16string_view name) const override;

 private:
  const ColumnDefs& columns_;
  VariableLookup variables_;
  ColumnNameMatching names_;
};

// Memo, Blob and WideMemo columns hold a reference to their value in the memo or blob file.
inline bool IsLargeType(ColumnType type) {
  return type == ColumnType::kMemo || type == ColumnType::kBlob || type == ColumnType::kWideMemo;
}

// The value the stored bytes of a Memo, Blob or WideMemo column stand for in an
// expression: NULL for no bytes, else a text (Windows-1252 bytes, UTF-16LE for WideMemo).
Value LargeValue(ColumnType type, std::span<const std::uint8_t> bytes);

// The bytes of a Memo, Blob or WideMemo column's value for a record buffer.
using LargeValueReader =
    std::function<std::vector<std::uint8_t>(int column, std::span<const std::uint8_t> record)>;

// A record buffer of a table seen by a compiled expression: the one adapter between
// records and expressions, for the table's own expressions and a cursor's condition walk
// alike. Memo, Blob and WideMemo columns are read through large_values; without it they are
// NULL. The buffer must stay in place while the view is used.
class RecordView : public ConditionRecord {
 public:
  RecordView(const ColumnDefs& columns, std::span<const std::uint8_t> record,
             const LargeValueReader* large_values = nullptr);
  Value ColumnValue(int number) const override;

 private:
  const ColumnDefs& columns_;
  std::span<const std::uint8_t> record_;
  const LargeValueReader* large_values_;
};

// A stored expression text with its language resolved.
struct ExpressionText {
  std::string text;  // without a leading "@"
  bool sql = false;
};
ExpressionText ClassifyExpression(std::string_view stored, int level);

// The AutoInc indication as the storage of levels 1 to 4 holds it: up to ten parts.
inline constexpr int kMaxIndicationParts = 10;

// Reads an AutoInc indication (a key description text naming columns of the table). An
// empty text is no indication. Raises 145 with the RecordId column's name when the text
// does not describe a key of the columns or does not fit the indication (more than ten
// parts at levels 1 to 4, an expression, a column that cannot be a key part).
std::optional<KeyDescription> CompileIndication(std::string_view text, const ColumnDefs& columns);

// The stored form of levels 1 to 4: ten entries of five bytes (column number and width,
// 16-bit little-endian, and the type code), zero after the last. key comes from
// CompileIndication.
storage::AutoIncIndication EncodeIndication(const KeyDescription& key, const ColumnDefs& columns);

class TableExpressions {
 public:
  // Compiles the expressions of the columns and the checks. Raises 145 with the column
  // name for a column expression that does not compile. collation is the table's; it
  // must outlive this object, as must columns.
  static std::unique_ptr<TableExpressions> Compile(const ColumnDefs& columns,
                                                   const std::vector<CheckDef>& checks,
                                                   const Collation& collation,
                                                   VariableLookup variables = {});

  // A new record buffer: every default and computed column, in column order. A NULL
  // value leaves the column as initialised: the record is checked when it is stored.
  void InitRecord(std::span<std::uint8_t> record) const;
  // Before a record is stored: every computed column when it is new, otherwise those not
  // marked computed only on create. 47 for NULL in a column that does not accept it, 44
  // for a value of an incompatible type.
  void ComputeOnStore(std::span<std::uint8_t> record, bool new_record) const;
  bool has_column_expressions() const { return !columns_.empty(); }
  // How the expressions read Memo, Blob and WideMemo columns (the table's files, and the
  // values about to be stored).
  void SetLargeValueReader(LargeValueReader reader) { large_values_ = std::move(reader); }

  // Whether the check (by name and condition) holds for the record: true only when its
  // condition is true. 135 for an SQL check without an SQL implementation, the compile
  // error for a text that did not compile, 167 for a check this table does not have.
  bool TestCheck(const CheckDef& check, std::span<const std::uint8_t> record) const;

  // Gives an expression key its program and, when the level leaves them open, the type
  // and width of its values (from the value the expression gives for a blank record).
  // Raises the compile error of the text.
  void PrepareKey(KeyDescription& key);
  // The key bytes of an expression key for a record; PrepareKey must have seen the key.
  std::vector<std::uint8_t> BuildKey(const KeyDescription& key,
                                     std::span<const std::uint8_t> record) const;

 private:
  struct ColumnProgram {
    int column = 0;
    bool computed = false;
    bool on_create_only = false;
    std::string sql;  // non-empty: an SQL text that no SQL implementation compiled
    std::shared_ptr<const CompiledExpression> program;
    std::shared_ptr<const SqlProgram> sql_program;
  };
  struct CheckProgram {
    CheckDef check;
    std::string sql;
    std::optional<EngineError> error;
    std::shared_ptr<const CompiledExpression> program;
    std::shared_ptr<const SqlProgram> sql_program;
  };

  TableExpressions(const ColumnDefs& columns, const Collation& collation, VariableLookup variables);
  void Store(const ColumnProgram& program, std::span<std::uint8_t> record, bool storing) const;
  EvaluationContext Context() const;

  const ColumnDefs& defs_;
  const Collation& collation_;
  TableScope scope_;
  std::vector<ColumnProgram> columns_;
  std::vector<CheckProgram> checks_;
  std::map<std::string, std::shared_ptr<const CompiledExpression>, std::less<>> keys_;
  LargeValueReader large_values_;
};

}  // namespace db::engine
