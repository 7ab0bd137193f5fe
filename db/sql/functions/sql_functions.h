// The meaning of the SQL engine's function nodes: the conversion of literal text by column
// type, the result type and value of every SQL function by number, CAST, the aggregates
// with their reset, accumulate and read steps, and the engine's built-in function library
// as far as SQL can call it. The binder asks for result types and checks at preparation;
// the evaluator asks for values. Computations the engine's condition language shares
// (numbers, date parts, trimming, ...) come from db/value_functions.h, so both languages
// compute them alike.
//
// The NULL rule of non-aggregate functions (NULL as soon as one argument is NULL, the rest
// not evaluated) belongs to the evaluator: EvaluateStdFunction and EvaluateCoreFunction are
// only called with arguments that hold something.
//
// Aggregates (the Part of the dialect that leaves five of them open is filled in here):
//   MAX(x), MIN(x)    the largest / smallest non-NULL x (comparison of the value rules).
//   SUM(x)            the sum of the non-NULL x; NULL when there are none. HugeInt for
//                     integer arguments, Float for Float ones; 139 for any other type.
//   AVG(x)            the sum of the non-NULL x divided by their count, as a Float; NULL
//                     when there are none; 139 for a non-numeric type.
//   COUNT(x)          the number of rows whose x is not NULL (COUNT(*) is COUNT(1)).
//   FIRST(x), LAST(x) the first / last non-NULL x in the order the rows are accumulated.
//   MAXN(x, y)        the x of the row with the largest non-NULL y; of rows with equal y
//   MINN(x, y)        the first wins. Rows whose y is NULL are skipped; x itself may be
//                     NULL. MINN likewise with the smallest y.
//   PICK(x FROM c)    the first non-NULL x among the rows for which c holds. The evaluator
//                     decides c and accumulates only the rows it passes.
// Reset makes every accumulator NULL and every count 0; an aggregate read before any row
// is NULL (COUNT 0).
//
// Invariants:
//  1. StdFunctionResultType(f, types) is the column type whose kind every non-NULL result
//     of EvaluateStdFunction(f, ...) or AggregateResult(f, ...) has for arguments of those
//     types; nullopt only where an argument is untyped and decides the result.
//  2. Failures raise EngineError only, with the numbers and texts documented per function.
//
// Thread safety: pure functions; an AggregateState belongs to one evaluation at a time.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/column_types.h"
#include "db/sql/dialect.h"
#include "db/sql/tree/definition.h"
#include "db/sql/tree/function.h"
#include "db/value.h"
#include "db/value_functions.h"
#include "db/value_rules.h"

namespace db::sql {

// ---------------------------------------------------------------------------------------
// Literal text by column type

struct ConversionOptions {
  // A Float, Date, Time or TimeStamp text the engine's parsers reject is read once more in
  // the forms an operating system's locale would write. The engine's parsers already read
  // the C/POSIX forms ("1.5", "12/31/04", "12:30:00") and the process's German ones
  // ("1,5", "31.12.2004"); the second reading adds, after dropping blanks around the
  // text: numbers with thousands separators ("1.234.567,5", "1,234,567.5": with both
  // separators the last one is the decimal separator, a separator that occurs more than
  // once separates thousands); dates whose four-digit year comes first ("2004/12/31",
  // "2004.12.31"); times with "." between the fields ("12.30", "12.30.15"); timestamps
  // whose date and time are separated by "T", "_" or blanks, each part read leniently.
  // Integer texts only lose the blanks around them.
  bool lenient = false;
  // Enum: the column's value names (Windows-1252 text, ordinal 1 first); nullptr when
  // there are none.
  const std::vector<std::string>* enum_values = nullptr;
};

// The value of literal text read as a value of a column of the type:
//   Char, String, Memo, WideString, WideMemo   the text itself
//   Blob                                        the text itself (its characters are the bytes)
//   Guid                                        the registry form "{...}" of the GUID the
//                                               text names; 44 "\"text\"->Guid" otherwise
//   Float          the engine's number parser; 46 "\"text\" is not a valid number"
//   Boolean        the true words "True", "Wahr", "J", "Ja", "Yes", "Y", "1" give 1, the
//                  false words "False", "Falsch", "N", "Nein", "No", "0" give 0 (any letter
//                  case, blanks around ignored); 44 "\"text\"->Boolean" otherwise
//   Date           the engine's date parser; 137 "\"text\" is not a valid date"; an empty
//                  text is the empty date, NULL
//   Time           the engine's time parser; 140 "\"text\" is not a valid time"
//   TimeStamp      the engine's timestamp parser; 158 "\"text\" is not a valid timestamp"
//   Enum           a whole number, or the position of the value name that equals the
//                  text (letter case ignored); it must be 1 to the number of names (1 to
//                  15 without names); 50 "Unknown identifier \"text\"" otherwise
//   Relation       NULL
//   SmallInt, Byte, LongInt, HugeInt, RecordId, Link   a 64-bit integer; 46
// Other types (never stored) keep the text.
Value ConvertLiteral(std::u16string_view text, ColumnType type, const ConversionOptions& options);

// ---------------------------------------------------------------------------------------
// SQL functions

struct FunctionEnvironment {
  StringComparison strings;  // MAX, MIN, MAXN, MINN compare strings by it
  // The current moment for CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP; empty: the
  // system clock. A statement passes one moment so that all its rows see the same time.
  std::function<TimeStamp()> now;
};

// The result type of a function over arguments of the types (nullopt: untyped, such as a
// parameter without a value). Raises 139 for SUM or AVG of a type that is no number, 44
// "<type>-><Float>" for a numeric function (CEILING, FLOOR, LOG, SIN ... SQRT) of a text,
// date or time type, 135 "FULLTEXTRANK is not supported".
//   MAX MIN MAXN MINN FIRST LAST PICK CEILING FLOOR      the first argument's type
//   AVG LOG SIN COS ARCTAN EXP FRAC SQRT                  Float
//   SUM                  HugeInt for integer types, Float for Float (nullopt untyped)
//   COUNT, EXTRACT, LEN, CHAR_LENGTH                      LongInt
//   EXTRACT(WEEKDAYNAME ...), UPPER, LOWER, SUBSTRING, TRIM   String
//   INT HugeInt; MAKEDATEX Date; MAKETIMEX Time; MAKEDATETIMEX TimeStamp
//   the LIKE key bounds (45, 46) WideString
//   CURRENT_DATE Date, CURRENT_TIME Time, CURRENT_TIMESTAMP TimeStamp
std::optional<ColumnType> StdFunctionResultType(
    SqlFunction function, std::span<const std::optional<ColumnType>> argument_types);

// The fewest and most arguments a call of the function has, as the parser builds calls
// (function.h): TRIM and the LIKE key bounds 1 or 2, SUBSTRING 2 or 3, the others their
// dialect count.
std::pair<std::size_t, std::size_t> StdFunctionArgumentCounts(SqlFunction function);

// The value of a function that is no aggregate, for arguments that are not NULL (see the
// header comment). The value has the kind of the result type for the arguments' types.
//   CEILING, FLOOR          the whole number above / below, of the argument's kind
//   INT                     truncated toward zero; FRAC the rest
//   SIN COS ARCTAN SQRT     on the argument as a Real; 43 when SQRT's argument is negative
//   LOG, EXP                NULL where the result is no finite number (LOG of x <= 0, EXP
//                           overflow)
//   UPPER, LOWER            the display text, letters converted
//   EXTRACT                 the argument converted to a DateTime (a Date at midnight, a Time
//                           on the empty date, a text by the timestamp parser, a number as
//                           a day number); the date parts of the empty date are NULL.
//                           WEEKDAY counts Monday as 1; WEEKDAYNAME is the German name
//                           ("Montag" ... "Sonntag"); WEEK is the ISO 8601 week
//   SUBSTRING(s, a [, n])   the display text of s from position a (1-based; below 1 counts
//                           as 1) to the end, then its first n characters (n below 0: none)
//   TRIM(s, c)              s without the characters of c on one or both sides; an empty c
//                           removes nothing
//   LEN, CHAR_LENGTH        the number of UTF-16 units of the display text
//   MAKEDATEX(y, m, d), MAKETIMEX(h, n, s, ms), MAKEDATETIMEX(y, m, d, h, n, s, ms)
//                           43 for a field out of range
//   45, 46 (pattern [, escape])  the text of the pattern before its first unescaped "%" or
//                           "_" (escaped characters taken as themselves); 46 appends
//                           kHighestCollatingText (db/collation.h)
//   CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP   from the environment's now
//   FULLTEXTRANK            135 "FULLTEXTRANK is not supported"
// Arithmetic failures raise as the value rules do (43, 44); an aggregate number is a
// programmer error.
Value EvaluateStdFunction(SqlFunction function, std::span<const Value> arguments,
                          const FunctionEnvironment& environment);

// ---------------------------------------------------------------------------------------
// Aggregates (meanings in the header comment)

void ResetAggregate(SqlFunction function, AggregateState& state);
// Adds the current row: row_arguments are the aggregate's argument values for it (NULL
// included; COUNT(*) passes the constant 1). Raises 44 or 43 as the value rules do (MAX of
// a String after an Integer, SUM beyond 64 bits).
void AccumulateAggregate(SqlFunction function, AggregateState& state,
                         std::span<const Value> row_arguments,
                         const FunctionEnvironment& environment);
// The aggregate's value so far (AVG divides here).
Value AggregateResult(SqlFunction function, const AggregateState& state);

// ---------------------------------------------------------------------------------------
// CAST

// Preparation: raises 44 "<argument type name>-><target type name>" (column type display
// names, "NULL" for an untyped argument) for the targets AUTOINC, LONGVARCHAR,
// LONGVARBINARY, LONGVARWCHAR and RELATION, and 44 "<kind>-><kind>" (the value rules'
// kind names) for kinds that do not convert (CanConvertKind).
void CheckCast(std::optional<ColumnType> argument_type, const DataType& target);
// The column type of the target (ColumnTypeOf).
ColumnType CastResultType(const DataType& target);
// The value converted to the target's type: a text (blanks around it dropped) as a literal
// of the type (ConvertLiteral), any other value by ConvertToKind, a BOOLEAN 1 for any value
// other than 0. SMALLINT, BYTE, INTEGER, LINK and ENUM raise 43 for a number beyond their
// range; CHAR, VARCHAR, WCHAR and VARWCHAR cut the text to the target's length when it has
// one. NULL stays NULL.
Value CastValue(const Value& value, const DataType& target);

// ---------------------------------------------------------------------------------------
// The engine's built-in function library

// SQL calls the library functions that the engine's condition language has (see
// db/value_functions.h for the list and meanings): Ceil, Floor, Int, Frac, Sqrt, Log, Exp,
// Sin, Cos, ArcTan, Year, Month, Day, Hour, Minute, Second, Millisecond, Week, WeekDayNo,
// DayOfWeek, MakeDate, MakeTime, MakeDateTime, CombineDateTime, Length, LTrim, RTrim,
// LeftStr, RightStr, Today, Now. Names in any letter case of A-Z.
using CoreFunctionEntry = ValueFunctionEntry;

// nullptr when the name is no library function.
const CoreFunctionEntry* FindCoreFunction(std::u16string_view name);
// The result type (the entry's result kind as a column type). Raises 177 for fewer
// arguments than the entry's minimum and 45 with the name for more than its maximum.
std::optional<ColumnType> CoreFunctionResultType(
    const CoreFunctionEntry& entry, std::span<const std::optional<ColumnType>> argument_types);
// The function's value for arguments that are not NULL; raises as CallValueFunction.
Value EvaluateCoreFunction(const CoreFunctionEntry& entry, std::span<const Value> arguments,
                           const FunctionEnvironment& environment);

// User-defined aggregates are classes of the engine's own programming language, which this
// engine does not have: preparation raises 132 "Unknown class \"name\"".
[[noreturn]] void CheckUserAggregate(std::u16string_view name);

}  // namespace db::sql
