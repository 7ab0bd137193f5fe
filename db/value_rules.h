// The rules by which the engine computes with values: three-valued truth, comparison,
// arithmetic, LIKE and substring matching, the display text of a value, and the value kind
// of a column type. The engine's condition language (db/engine/condition.h) and the SQL
// engine evaluate with these functions and keep no rules of their own, so NULL, collation
// and date rules mean the same in both languages.
//
// Value kinds as numbers (what a number next to a date or time counts):
//   Date      its day number (1 January of year 1 is day 367); Date + n moves n days.
//   DateTime  its day number plus the fraction of the day; DateTime + x moves x days.
//   Time      minutes since midnight; Time + n moves n minutes, wrapping around midnight.
//
// Callers: expression evaluators of every layer. Binding and typing (SQL) use the *Kind
// functions before any value exists; evaluation uses the rest.
//
// Invariants:
//  1. NULL propagates: an arithmetic operation with a NULL operand gives NULL, a comparison
//     with a NULL side is kUnknown; Like and HasText read NULL as the empty text and are
//     never unknown.
//  2. ArithmeticResultKind(op, a, b) is the kind of every value Arithmetic(op, x, y) gives
//     for x of kind a and y of kind b, and nullopt exactly when Arithmetic raises 44 for
//     them. Comparable(a, b) is false exactly when CompareValues raises 44 for such x, y.
//  3. CompareValues is antisymmetric: CompareValues(x, y) == -CompareValues(y, x).
//  4. Failures raise EngineError only: 44 type mismatch, 43 a result out of range, 178
//     division by zero, 42 a sign before a value that is no number.
//
// Thread safety: pure functions; any thread. The Collation a StringComparison names is only
// read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/collation.h"
#include "db/column_types.h"
#include "db/value.h"

namespace db {

// ---------------------------------------------------------------------------------------
// Three-valued truth

enum class Truth : std::uint8_t { kFalse, kTrue, kUnknown };

constexpr Truth TruthOf(bool value) { return value ? Truth::kTrue : Truth::kFalse; }
// The tables of three-valued logic: NOT unknown is unknown; AND is false when either side
// is false, else unknown when either is unknown; OR is true when either side is true, else
// unknown when either is unknown. An AND chain may stop at its first kFalse and an OR chain
// at its first kTrue; neither may stop at kUnknown.
Truth Not(Truth truth);
Truth And(Truth a, Truth b);
Truth Or(Truth a, Truth b);
// A truth as a value: Integer 1 or 0, NULL for unknown.
Value TruthValue(Truth truth);
// A value read as a condition: false for NULL, 0, 0.0 and the empty text, else true.
bool HoldsSomething(const Value& value);

// ---------------------------------------------------------------------------------------
// Kinds and column types

// The names the value operations give kinds in their messages: "Integer", "Real",
// "String", "Time", "Date", "DateTime" ("NULL" for NULL). The slot codecs name kinds by
// the column type they give instead (ValueKindName).
std::string_view OperandKindName(ValueKind kind);
// The kind of a column type's values: Integer for the integer types, Boolean, Enum,
// RecordId and Link; Real for Float; String for the text types, Memo, WideMemo, Blob and
// Guid; Time, Date and DateTime for Time, Date and TimeStamp. nullopt for Relation and the
// types that are never stored.
std::optional<ValueKind> ValueKindOfType(ColumnType type);
// The column type a kind of value decides: Integer HugeInt, Real Float, String WideString,
// Time Time, Date Date, DateTime TimeStamp; nullopt for NULL.
std::optional<ColumnType> ColumnTypeOfKind(ValueKind kind);

// Raises 44 with the two kinds' names joined by joiner ("->" for operators and
// conversions, "<->" for comparisons).
[[noreturn]] void ThrowKindMismatch(ValueKind a, ValueKind b, std::string_view joiner = "->");
// The nearest whole number (halves away from zero); 43 for a value beyond 64 bits or not
// finite.
std::int64_t RoundToInteger(double value);

// ---------------------------------------------------------------------------------------
// Comparison

// How two strings compare: through a session's collation, or the built-in comparison when
// there is none, with the options kCompareCaseSensitive and kComparePrefix (a trailing "*"
// of the right-hand text makes a prefix test). Letter case is ignored unless
// kCompareCaseSensitive is set: SQL conditions prepared without the case-insensitive flag
// pass it.
struct StringComparison {
  const Collation* collation = nullptr;
  std::uint32_t options = 0;

  int Compare(std::u16string_view a, std::u16string_view b) const {
    return collation != nullptr ? collation->Compare(a, b, options) : CompareWide(a, b, options);
  }
};

// Whether values of the two kinds compare (neither NULL):
//   Integer, Date        as 64-bit integers (a Date as its day number);
//   Real on either side  as doubles, against Integer, Date or Real;
//   Time                 with Time; with Integer or Real as its minutes since midnight
//                        (whole minutes against an Integer);
//   DateTime             with DateTime and Date; with Time as that time on the empty date;
//                        with Integer or Real as its day number plus the day's fraction;
//   String               with String only, through the StringComparison.
// Date with Time, and String with anything else, do not compare.
bool Comparable(ValueKind a, ValueKind b);
// -1, 0 or 1 for two values that hold something. 44 with "<kind><-><kind>" for kinds
// that do not compare (and for a NULL side); 43 for a date that is none.
int CompareValues(const Value& a, const Value& b, const StringComparison& strings);

enum class CompareOp : std::uint8_t { kEq, kNe, kLt, kLe, kGt, kGe };

// Whether an order (the sign of a comparison) satisfies the operator.
Truth OrderSatisfies(CompareOp op, int order);
// a op b: kUnknown when either side is NULL; raises as CompareValues.
Truth Compare(CompareOp op, const Value& a, const Value& b, const StringComparison& strings);
// Equality in which NULL equals NULL (grouping, joins): both NULL true, one NULL false.
bool SameValue(const Value& a, const Value& b, const StringComparison& strings);
// The operator with its sides exchanged: a op b == b Mirrored(op) a.
CompareOp Mirrored(CompareOp op);
// The operator that holds exactly when op does not, for comparable non-NULL sides:
// "=" and "<>", "<" and ">=", "<=" and ">".
CompareOp Complement(CompareOp op);

// ---------------------------------------------------------------------------------------
// Arithmetic

// "+" (also SQL's "||"), "-", "*", "/", "DIV", "MOD".
enum class ArithmeticOp : std::uint8_t { kAdd, kSubtract, kMultiply, kDivide, kDiv, kMod };

// The kind of a op b, decided from the kinds (NULL when either is NULL), or nullopt when
// the operation is not defined for them:
//   Integer op Integer         Integer for + - * DIV MOD; Real for /
//   numbers with a Real        Real for + - * / MOD; Integer for DIV
//   String + String            String (concatenation)
//   Date + or - number         Date (a Real is rounded to whole days)
//   Date - Date                Integer (days)
//   DateTime + or - number     DateTime (days, fractions to the nearest millisecond)
//   Time + or - number         Time (minutes, fractions allowed, wrapping at midnight)
//   Time - Time                Real (minutes)
std::optional<ValueKind> ArithmeticResultKind(ArithmeticOp op, ValueKind a, ValueKind b);
// a op b. DIV rounds Real operands to whole numbers first and gives the quotient truncated
// toward zero; MOD gives the remainder with the sign of a. Raises 44 with "<kind>-><kind>"
// where ArithmeticResultKind is nullopt, 178 for "/", DIV or MOD by zero, 43 when the
// result leaves 64 bits, is no finite Real, or no date of the years 1 to 9999.
Value Arithmetic(ArithmeticOp op, const Value& a, const Value& b);
// The sign "-": NULL stays NULL; Integer and Real are negated (43 for the lowest
// Integer); 42 with "-" for any other kind.
Value Negate(const Value& value);

// ---------------------------------------------------------------------------------------
// Text

// The display text of a value (db/text_forms.h): integers in decimal, Reals by RealText,
// a Date "yyyy-mm-dd", a Time "h:nn:ss.zzz", a DateTime both joined by a blank, a String
// itself, NULL the empty text. 43 for a date that is none.
std::u16string DisplayText(const Value& value);

// The wildcard pair of a LIKE pattern: SQL's "%" (any run) and "_" (any one character),
// or the engine language's "*" and "?".
enum class Wildcards : std::uint8_t { kSql, kEngine };

struct LikeOptions {
  Wildcards wildcards = Wildcards::kSql;
  // Case-insensitive matching compares characters upper-cased (no accent folding).
  bool case_sensitive = true;
  // A pattern character after the escape character is matched as itself, a wildcard or
  // the escape character included; an escape character that ends the pattern stands for
  // itself.
  std::optional<char16_t> escape;
};

// Whether the subject matches the pattern: an empty pattern matches everything, trailing
// many-wildcards match the empty rest. Linear in the pattern for each backtracking step
// of the last many-wildcard; no recursion.
bool LikeMatches(std::u16string_view subject, std::u16string_view pattern,
                 const LikeOptions& options);
// LikeMatches on the display texts of two values (NULL reads as the empty text).
bool Like(const Value& subject, const Value& pattern, const LikeOptions& options);
// Whether the display text of part occurs in the display text of subject (HAS: exact; the
// engine language's SIMILAR: case-insensitive). An empty part always occurs.
bool HasText(const Value& subject, const Value& part, bool case_sensitive = true);

}  // namespace db
