// The SQL engine's side of the engine's way to SQL (db/engine/sql_language.h): level-5 SQL
// defaults, computed columns and checks of a table, and SQL cursor filters.
//
// A default, computed column or check is parsed as the engine's SQL calculation or
// condition object reads it (the text after a complete expression or condition is not
// examined), prepared without flags against the one table the text belongs to (a
// RecordContext: its columns by the session's name options, the session's variables as
// they are when the table opens, no parameters) and evaluated by the SQL evaluator. A
// default's or computed column's text value is read as a literal of its column's type
// (DEFAULT '01.02.2005' on a Date column is that date).
//
// A cursor filter is parsed as a whole text with "," also read as decimal separator,
// prepared with lenient constants and the cursor's comparison options, and printed in the
// engine's language (db/sql/engine_text) without table qualifiers, with its constants
// converted by the column each is compared with. A subquery (EXISTS, and IN, ANY, SOME and
// ALL, which preparation turns into EXISTS) raises 135: the engine's language cannot
// evaluate it, and its placeholder "Exists(1)" would let every record through.
//
// Identifiers that name no SQL function may name functions of the engine's built-in
// library (db/value_functions.h), with its argument counts.
//
// Attachment: AttachToEngine makes a bridge the process's SQL implementation. Whoever
// links the SQL engine calls it once before sessions open tables: the call interface when
// it starts, and tests.
//
// Thread safety: a bridge holds no state and serves any number of threads. A compiled
// program serialises its evaluations, since an SQL program keeps its evaluation state.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "db/engine/sql_language.h"

namespace db::sql {

class EngineBridge final : public engine::SqlLanguage {
 public:
  std::shared_ptr<const engine::SqlProgram> CompileExpression(std::u16string_view text,
                                                              const engine::SqlTableScope& scope,
                                                              int column) const override;
  std::shared_ptr<const engine::SqlProgram> CompileCondition(
      std::u16string_view text, const engine::SqlTableScope& scope) const override;
  std::u16string TranslateFilter(std::u16string_view text, const engine::SqlTableScope& scope,
                                 const engine::SqlFilterOptions& options) const override;
  void RecordFailure(const std::exception& error, LastError& record) const override;
};

// Attaches an EngineBridge as the engine's SQL implementation (engine::AttachSqlLanguage).
void AttachToEngine();

}  // namespace db::sql
