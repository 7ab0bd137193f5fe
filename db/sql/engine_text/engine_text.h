// The engine-language text of SQL trees: a search condition or value expression written in
// the engine's own expression language (db/engine/condition.h), for the places where the
// engine stores or evaluates an SQL condition in its language (cursor filters written in
// SQL, and later the RASTER expressions of grouped queries).
//
// Operands:
//   column, variable   "{" reference "}" (with its table qualifier unless the options drop
//                      it); a name holding "}" cannot be written
//   NULL               "null"; so is any constant with an empty text whose type is not
//                      String or WideString (an Enum, Date or Char constant '' is no value)
//   text constants     types Char, String, Memo, Blob, WideString, WideMemo, Guid, and a
//                      string literal not yet typed: in single quotes, in double quotes when
//                      the text holds a single quote; a text holding both quote kinds is cut
//                      into pieces, each holding quotes of one kind only (a cut comes before
//                      a quote of the other kind than the piece has used), each piece quoted
//                      so and the pieces joined by "+"
//   other constants    the canonical text of the value, as the language reads it back as the
//                      same value: an integer in decimal, a Real with "." as separator (and
//                      always a fraction, so it stays a Real), a Date "dd.mm.yyyy", a Time
//                      "hh:nn:ss.zzz", a TimeStamp "dd.mm.yyyy_hh:nn:ss.zzz", a Boolean
//                      "True" or "False", an Enum its ordinal (the language compares an Enum
//                      column by its ordinal). A prepared constant prints its converted
//                      value; an unprepared one its literal (a typed literal converted by
//                      the engine's parsers: 137, 140 or 158 when its text is none)
//   parameter          its current value as a constant of the value's kind; a parameter
//                      without a value raises 161 with ":" and its name (the language has
//                      no parameters)
//   sign, parentheses  as in SQL
// Conditions: AND and OR chains as " AND " and " OR ", "NOT " before a negated factor, a
// parenthesised condition in "(" ")", comparisons left op right with "=", "<>", "<", "<=",
// ">", ">=", "LIKE", "HAS"; BETWEEN as left " VON " lower " BIS " upper; IN list as left
// " in [" items "]"; IS NULL as "IsUndef(" left ")", IS NOT NULL as "NOT IsUndef (" left
// ")"; EXISTS as "Exists(1)" (unless the options refuse it); a comparison with the NULL literal on
// one side as "NOT " and the other side for "=", the other side alone for "<>", 44 "NULL <op>" for
// the others. LIKE: a constant pattern with "%" replaced by "*" and "_" by "?"; with ESCAPE the
// escaped characters are taken literally, and a pattern that would need a literal "*" or "?", or
// one that is no constant, cannot be written. Any other pattern prints as it stands.
// CASE: nested "Choice(Sel(" condition "), " value ", " … ")" with "NULL" for a missing
// ELSE. Functions: CEILING Ceil, EXTRACT YEAR Year, MONTH Month, DAY DAY, WEEKDAY
// WeekDayNo, WEEKDAYNAME DayOfWeek, HOUR Hour, MILLISECOND Millisecond, MINUTE Minute,
// SECOND Second, WEEK Week, FLOOR Floor, LOG Log, MAKEDATEX MakeDate, MAKEDATETIMEX
// MakeDateTime, MAKETIMEX MakeTime (all arguments as written), TRIM LTrim(RTrim( / LTrim( /
// RTrim( (blanks only), LEN and CHAR_LENGTH Length, SIN Sin, COS Cos, ARCTAN ArcTan, EXP
// Exp, FRAC Frac, INT Int, SQRT Sqrt, CURRENT_DATE Today, CURRENT_TIME Now,
// CURRENT_TIMESTAMP CombineDateTime(Today, Now); SUBSTRING(s FROM a FOR n) as
// LeftStr(RightStr(s, Length(s) - a + 1), n), without FOR only the RightStr part; a library
// function of the engine as called.
//
// What the language cannot say raises 135 with "<SQL text> cannot be written in the
// engine's expression language": DIV and MOD, CAST, UPPER, LOWER, PICK, the aggregates
// (COUNT(*) included: the language evaluates one record at a time and has no groups),
// FULLTEXTRANK (the language has no full-text search to rank by), TRIM of other characters
// than blanks, subquery comparisons other than EXISTS (preparation rewrites IN, ALL, ANY
// and SOME into EXISTS), CONTAINS, and the LIKE cases above. An aggregate or FULLTEXTRANK
// thus fails here, by name, rather than later as a function the language does not know.
//
// Callers: the SQL side of the engine's bridge (db/sql/engine_bridge), any thread.
//
// Thread safety: pure functions over a tree no thread changes.
#pragma once

#include <string>
#include <string_view>

#include "db/sql/tree/tree.h"

namespace db::sql {

struct EngineTextOptions {
  // Column references without their table qualifier, for a text the engine compiles
  // against the columns of one table.
  bool unqualified_columns = false;
  // EXISTS as "Exists(1)", which holds for every record. A text the engine decides record
  // by record (a cursor filter) clears it, so that a subquery, which the language cannot
  // evaluate, raises 135 instead of letting every record through.
  bool exists_placeholder = true;
};

// Raise EngineError as the header describes.
std::u16string EngineText(const SearchCondition& condition, const EngineTextOptions& options = {});
std::u16string EngineText(const Expression& expression, const EngineTextOptions& options = {});

// A text as a string constant of the engine's language, by the quoting rule above.
void AppendEngineString(std::u16string& out, std::u16string_view text);

}  // namespace db::sql
