// The engine's way to SQL: the interface through which the engine has texts written in SQL
// compiled and evaluated, without knowing the SQL engine. The SQL engine (db/sql) implements
// it and attaches its implementation; db/engine never includes db/sql.
//
// What the engine hands over:
//   - the level-5 defaults and computed columns written in SQL: compiled against the
//     table's columns into a program that gives a value for a record;
//   - the level-5 check conditions written in SQL: a program that decides a record;
//   - a cursor filter's SQL search condition: translated into the engine's condition
//     language, prepared with lenient constants and the cursor's comparison options; the
//     cursor then compiles and walks that text like a CursorSelect condition.
//
// Attachment: one implementation serves the whole process. Whoever links the SQL engine
// attaches it once, before sessions open tables (the call interface when it starts, and
// tests); tables compile their texts when they open, without a session to ask, which is
// why the attachment is process-wide rather than per session. Without an attachment (a
// build or process without the SQL engine) every SQL text raises error 135 naming it, as
// it always has, and texts of the engine's own language are not affected.
//
// Invariants:
//  1. A program never changes the scope it was compiled against; its Evaluate and Test are
//     const and may be called from any thread (the implementation serialises what it must).
//  2. Failures raise EngineError only (syntax errors as a kind of EngineError that
//     RecordFailure knows), with the numbers of the SQL engine's preparation and evaluation.
//
// Thread safety: AttachSqlLanguage and AttachedSqlLanguage may be called from any thread;
// an attached implementation must allow concurrent calls.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "db/collation.h"
#include "db/engine/condition.h"
#include "db/engine/table_expressions.h"
#include "db/engine_error.h"
#include "db/relation.h"
#include "db/value.h"
#include "db/value_rules.h"

namespace db::engine {

// The table an SQL text belongs to. The references must outlive the programs compiled
// against it.
struct SqlTableScope {
  const ColumnDefs& columns;
  std::u16string table_name;             // qualified references may name it
  ColumnNameMatching names;              // how column names compare
  VariableLookup variables;              // the session's variables; may be empty
  const Collation* collation = nullptr;  // strings compare by it; nullptr: built-in
};

// The cursor's comparison options an SQL filter is prepared with (besides lenient
// constants, which a filter always has).
struct SqlFilterOptions {
  bool case_insensitive = false;
  bool prefix_comparison = false;
};

// An SQL default, computed column or check compiled for one table.
class SqlProgram {
 public:
  virtual ~SqlProgram() = default;
  // The value for the record (a compiled expression).
  virtual Value Evaluate(const ConditionRecord& record) const = 0;
  // The truth for the record (a compiled condition).
  virtual Truth Test(const ConditionRecord& record) const = 0;
};

class SqlLanguage {
 public:
  virtual ~SqlLanguage() = default;

  // An SQL value expression whose values are stored in the scope's column number column
  // (a default or computed column): a text value the expression gives for a column of
  // another kind is read as a literal of the column's type.
  virtual std::shared_ptr<const SqlProgram> CompileExpression(std::u16string_view text,
                                                              const SqlTableScope& scope,
                                                              int column) const = 0;
  // An SQL search condition.
  virtual std::shared_ptr<const SqlProgram> CompileCondition(std::u16string_view text,
                                                             const SqlTableScope& scope) const = 0;
  // An SQL search condition of a cursor filter written in the engine's condition language.
  virtual std::u16string TranslateFilter(std::u16string_view text, const SqlTableScope& scope,
                                         const SqlFilterOptions& options) const = 0;

  // Records a failure of the operations above as a session's last error: a syntax error
  // with its position (state kSyntaxError), an engine error as itself, anything else as
  // error 123.
  virtual void RecordFailure(const std::exception& error, LastError& record) const = 0;
};

// Attaches the process's SQL implementation (nullptr detaches it). Tables opened later
// compile their SQL texts with it; tables already open keep what they compiled.
void AttachSqlLanguage(std::shared_ptr<const SqlLanguage> language);
// The attached implementation, or nullptr.
std::shared_ptr<const SqlLanguage> AttachedSqlLanguage();

}  // namespace db::engine
