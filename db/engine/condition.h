// The engine's own expression language: the conditions of CursorSelect and of kept cursor
// filters (Locate builds them), the texts the SQL engine prints for its trees, and the
// expression texts of tables (defaults, computed columns, check conditions, AutoInc
// indications, expression keys). A text is compiled once against a scope (the columns of a
// table and the session's variables) into an immutable program, which is then evaluated
// for any number of records and may be shared between threads.
//
// Grammar (EBNF; keywords in any letter case, each group one token):
//
//   text       = condition [ ".." ] ;                        (two dots end the text)
//   condition  = conjunct { OR conjunct } ;                  OR  = "or" | "oder" | "\"
//   conjunct   = negation { AND negation } ;                 AND = "and" | "und" | "&" | ","
//   negation   = NOT negation | relation ;                   NOT = "not" | "nicht" | "~"
//   relation   = sum [ compare sum
//                    | LIKE sum                              LIKE = "like" | "wie" | "?"
//                    | HAS sum                               HAS  = "has" | "hat" | "enthält" | "|"
//                    | SIMILAR sum                           SIMILAR = "similar" | "ähnlich"
//                    | FROM sum UPTO sum                     FROM = "von" | "from"
//                    | "in" "[" [ sum { "," sum } ] "]" ] ;  UPTO = "bis" | "upto" | "<="
//   compare    = "=" | NE | "<" | UPTO | ">" | ">=" ;       NE = "<>" | "><" | "#"
//   sum        = term { ( "+" | "-" ) term } ;
//   term       = sign { ( "*" | "/" ) sign } ;
//   sign       = ( "-" | "+" ) sign | primary ;
//   primary    = number | string | reference | "(" condition ")"
//              | "null" | "true" | "false" | "wahr" | "falsch"
//              | function [ "(" [ argument { "," argument } ] ")" ] ;
//   argument   = condition ;                                 ("," separates, it is no AND here)
//   reference  = "$" name | "$" digits | "{" any text but "}" "}" ;
//   string     = "'" { char | "''" } "'" | '"' { char | '""' } '"' ;
//   number     = digits [ "." digits | "," digits ]          integer or real (no blank before ",")
//              | digits "." digits "." digits [ "_" time ]   date dd.mm.yyyy, timestamp
//              | digits ":" digits [ ":" digits [ "." digits ] ] ;   time
//
// Functions: IsUndef(x), Exists(x), Sel(c1, ..., cn) (the number of the first true
// condition, n + 1 when none), Choice(i, v1, ..., vn) (vi, NULL outside 1..n; only the
// chosen value is evaluated), Ceil, Floor, Int, Frac, Sqrt, Log, Exp, Sin, Cos, ArcTan, Year,
// Month, Day, Hour, Minute, Second, Millisecond, Week, WeekDayNo (Monday 1), DayOfWeek
// (Sunday 1), MakeDate(y, m, d), MakeTime(h, n, s), MakeDateTime(y, m, d, h, n, s),
// CombineDateTime(date, time), Length, LTrim, RTrim, LeftStr(s, n), RightStr(s, n), Today,
// Now (the time of day).
//
// Values: truth, comparison, arithmetic, LIKE and display texts follow the engine's value
// rules (db/value_rules.h), the same the SQL engine uses. Conditions are three-valued: a
// comparison with a NULL side is unknown; NOT keeps unknown; AND and OR follow the
// three-valued tables and stop at the first member that decides. A value used as a
// condition is true when it holds something: NULL, 0 and the empty text are false ("not
// $col" finds the records where col is empty). LIKE ("*" and "?"), HAS (exact substring),
// SIMILAR (substring ignoring letter case), IsUndef and Exists are never unknown.
//
// Strings compare through the session's collation with the options of the evaluation:
// without kCompareCaseSensitive letter case is ignored (LIKE included), with kComparePrefix
// a trailing "*" of the right text makes a prefix test. A string constant compared with a
// Date, Time, TimeStamp, Boolean or number column is converted to the column's kind when
// compiling.
//
// Invariants:
//  1. A CompiledExpression never changes after Compile; Evaluate and Test are const and
//     touch nothing but their arguments, so one program serves any number of threads.
//  2. Compiling any text gives a program or an EngineError; nesting deeper than
//     kMaxNesting fails with 60, so evaluation recursion is bounded as well.
//  3. Evaluation raises only EngineError (44 type mismatch, 43 range, 178 division by zero,
//     whatever the record interface raises).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/collation.h"
#include "db/relation.h"
#include "db/value.h"
#include "db/value_rules.h"

namespace db::engine {

inline constexpr int kMaxNesting = 64;

// A column as the scope knows it.
struct ScopeColumn {
  int number = 0;  // 1-based
  ColumnType type = ColumnType::kString;
};

// A session variable by name, or nothing (LocalSession::Variables gives the session's).
using VariableLookup = std::function<std::optional<Value>(std::u16string_view name)>;

// What a text is compiled against: the table's (or cursor's) columns and the session's
// variables. Names are compared as the implementer of the scope decides (the table layer
// uses the built-in comparison without options).
class ConditionScope {
 public:
  virtual ~ConditionScope() = default;
  virtual std::optional<ScopeColumn> FindColumn(std::u16string_view name) const = 0;
  // "$" followed by digits names a column by its number.
  virtual std::optional<ScopeColumn> FindColumnNumber(int number) const = 0;
  // A session variable's value, read once when compiling.
  virtual std::optional<Value> FindVariable(std::u16string_view name) const = 0;
};

// The current record: a column's value by its number.
class ConditionRecord {
 public:
  virtual ~ConditionRecord() = default;
  virtual Value ColumnValue(int number) const = 0;
};

struct EvaluationContext {
  const Collation* collation = nullptr;  // nullptr: the built-in comparison
  std::uint32_t string_options = 0;      // kCompareCaseSensitive, kComparePrefix
  std::optional<TimeStamp> now;          // Today and Now; the clock when unset
};

// How well an index serves a condition. Only members of the condition's top-level AND
// chain of the forms column op constant, constant op column and column FROM a UPTO b
// count. The cursor still tests every record in the range with the condition.
struct IndexRating {
  int score = 0;                    // 0: no use; each equal part counts 2, a range 1
  std::vector<Value> equal_values;  // values of the leading key columns fixed by "="
  // A range on the key column after the equal parts.
  bool has_range = false;
  std::optional<Value> lower;
  bool lower_inclusive = true;
  std::optional<Value> upper;
  bool upper_inclusive = true;
  // The range is the keys beginning with the text in lower (a "*" prefix comparison).
  bool prefix = false;
};

class CompiledExpression {
 public:
  // Raises EngineError: 41 incomplete text, 45 a token out of place (also too many
  // arguments), 56 a missing quote, "}", ")", "]" or BIS, 46, 137, 140, 158 a bad number,
  // date, time or timestamp (also a string constant that does not convert to the column
  // compared with it), 50 an unknown column, variable or function, 177 too few arguments,
  // 60 too deep nesting.
  static std::shared_ptr<const CompiledExpression> Compile(std::u16string_view text,
                                                           const ConditionScope& scope);

  Value Evaluate(const ConditionRecord& record, const EvaluationContext& context) const;
  Truth Test(const ConditionRecord& record, const EvaluationContext& context) const;

  // key_columns: the index's key column numbers in key order.
  IndexRating RateIndex(std::span<const int> key_columns, std::uint32_t string_options) const;

  // The column numbers the program reads, ascending, without repeats.
  const std::vector<int>& columns() const { return columns_; }

  struct Node;
  ~CompiledExpression();
  CompiledExpression(std::vector<Node> nodes, std::vector<int> columns);

 private:
  std::vector<Node> nodes_;  // the root is the last node
  std::vector<int> columns_;
};

// Compiles and tests in one step, for callers that need a program once.
Truth TestCondition(std::u16string_view text, const ConditionScope& scope,
                    const ConditionRecord& record, const EvaluationContext& context);

}  // namespace db::engine
