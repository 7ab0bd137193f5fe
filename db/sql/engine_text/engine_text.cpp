/*
 * Prints a bound SQL condition or expression as text of the engine's own expression language.
 * Printer walks the tree recursively: a condition becomes OR-joined AND lists of boolean factors,
 * an expression becomes terms and factors, and each node kind picks its spelling: columns in
 * braces, constants as canonical text, CASE as nested Choice(Sel(...)), and SQL functions as
 * library names or rewritten forms. Any node the language cannot express throws kErrText through
 * CannotWrite, quoting the node's SQL text. Strings go through AppendEngineString, which splits a
 * text with both quote kinds into pieces joined by "+".
 */
#include "db/sql/engine_text/engine_text.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/text_forms.h"
#include "db/time_stamp.h"
#include "db/value_rules.h"

namespace db::sql {
namespace {

void AppendAscii(std::u16string& out, std::string_view text) {
  // Each byte is widened as unsigned, so it maps to the code point of the same number and never
  // sign-extends.
  for (const char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
}

[[noreturn]] void CannotWrite(const SyntaxNode& node) {
  // Never returns; every caller relies on the throw to stop printing the unsupported node.
  ThrowEngineError(kErrText, Utf16ToUtf8(node.SqlText()) +
                                 " cannot be written in the engine's expression language");
}

// Column types whose constants must print as quoted text, used when a non-string constant is
// compared with such a column.
bool IsTextType(ColumnType type) {
  switch (type) {
    case ColumnType::kChar:
    case ColumnType::kString:
    case ColumnType::kMemo:
    case ColumnType::kBlob:
    case ColumnType::kWideString:
    case ColumnType::kWideMemo:
    case ColumnType::kGuid:
      return true;
    default:
      return false;
  }
}

// A Real the language reads back as the same Real: the shortest exact digits, "." as
// separator and always a fraction (a whole number would read as an Integer).
void AppendReal(std::u16string& out, double value) {
  // Infinity and NaN have no text and raise kErrOutOfRange.
  if (!std::isfinite(value)) ThrowEngineError(kErrOutOfRange);
  // Fixed notation of the largest double has 309 integer digits, so 400 characters hold any
  // shortest round-trip text.
  char buffer[400];
  const std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (written.ec != std::errc()) ThrowEngineError(kErrOutOfRange);
  const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  AppendAscii(out, text);
  // Without a fraction the language would read an Integer: 2.0 prints as "2" from to_chars and
  // becomes "2.0"; 0.1 stays "0.1".
  if (text.find('.') == std::string_view::npos) out += u".0";
}

// The canonical text of a value that is not text; "null" for NULL and the empty date.
void AppendValue(std::u16string& out, const Value& value, std::optional<ColumnType> type) {
  switch (value.kind()) {
    case ValueKind::kNull:
      out += u"null";
      return;
    case ValueKind::kInteger:
      // An Integer compared with a Boolean column prints as a word: 0 gives False, any other
      // number True.
      if (type == ColumnType::kBoolean) {
        out += value.integer() != 0 ? u"True" : u"False";
        return;
      }
      AppendAscii(out, std::to_string(value.integer()));
      return;
    case ValueKind::kReal:
      AppendReal(out, value.real());
      return;
    case ValueKind::kString:
      AppendEngineString(out, value.string());
      return;
    case ValueKind::kTime:
      AppendAscii(
          out, TimeText(static_cast<std::int32_t>(value.time_ticks() / kTicksPerMillisecond), 4));
      return;
    case ValueKind::kDate: {
      // A day number with no packed form prints null, as the empty date does.
      const std::optional<std::int32_t> packed = PackedFromDayNumber(value.day_number());
      if (!packed || *packed == kEmptyDate) {
        out += u"null";
        return;
      }
      AppendAscii(out, DateText(*packed));
      return;
    }
    case ValueKind::kDateTime:
      AppendAscii(out, TimeStampText(value.date_time(), 4));
      return;
  }
}

// An unprepared typed literal, converted by the engine's own parsers.
void AppendTypedLiteral(std::u16string& out, const ConstantFactor& constant) {
  // The engine's parsers take narrow text, so the literal is converted to the ANSI code page
  // first.
  const std::string text = Utf16ToAnsi(constant.text);
  switch (constant.literal) {
    case LiteralKind::kTypedDate: {
      const std::optional<std::int32_t> packed = ParseDate(text);
      if (!packed) ThrowEngineError(kErrInvalidDate, Utf16ToUtf8(constant.text));
      if (*packed == kEmptyDate) {
        out += u"null";
        return;
      }
      AppendAscii(out, DateText(*packed));
      return;
    }
    case LiteralKind::kTypedTime: {
      const std::optional<std::int32_t> milliseconds = ParseTime(text);
      if (!milliseconds) ThrowEngineError(kErrInvalidTime, Utf16ToUtf8(constant.text));
      AppendAscii(out, TimeText(*milliseconds, 4));
      return;
    }
    // Only the three typed kinds reach this function, so the default case is the timestamp; its
    // date part must also be a valid packed date.
    default: {
      const std::optional<TimeStamp> value = ParseTimeStamp(text);
      if (!value || !IsValidPackedDate(value->date)) {
        ThrowEngineError(kErrInvalidTimestamp, Utf16ToUtf8(constant.text));
      }
      AppendAscii(out, TimeStampText(*value, 4));
      return;
    }
  }
}

bool IsNullLiteral(const Expression& expression) {
  // Only an unsigned NULL standing alone counts; -NULL or NULL + 1 do not.
  const auto* constant = dynamic_cast<const ConstantFactor*>(expression.SingleFactor());
  return constant != nullptr && constant->sign == Sign::kNone &&
         constant->literal == LiteralKind::kNull;
}

std::u16string_view ComparisonText(PredicateOperator op) {
  switch (op) {
    case PredicateOperator::kEqual:
    // NULL-equal comparison prints as a plain "=".
    case PredicateOperator::kEqualNullsEqual:
      return u"=";
    case PredicateOperator::kNotEqual:
      return u"<>";
    case PredicateOperator::kLess:
      return u"<";
    case PredicateOperator::kLessEqual:
      return u"<=";
    case PredicateOperator::kGreater:
      return u">";
    case PredicateOperator::kGreaterEqual:
      return u">=";
    default:
      // Non-comparison operators give empty text.
      return u"";
  }
}

// The engine's name of an SQL function that maps onto one function of the language with
// the same arguments; empty for the others.
std::u16string_view PlainFunctionName(SqlFunction function) {
  switch (function) {
    case SqlFunction::kCeiling:
      return u"Ceil";
    case SqlFunction::kExtractYear:
      return u"Year";
    case SqlFunction::kExtractMonth:
      return u"Month";
    case SqlFunction::kExtractDay:
      return u"DAY";
    case SqlFunction::kExtractWeekday:
      return u"WeekDayNo";
    case SqlFunction::kExtractWeekdayName:
      return u"DayOfWeek";
    case SqlFunction::kExtractHour:
      return u"Hour";
    case SqlFunction::kExtractMillisecond:
      return u"Millisecond";
    case SqlFunction::kExtractMinute:
      return u"Minute";
    case SqlFunction::kExtractSecond:
      return u"Second";
    case SqlFunction::kExtractWeek:
      return u"Week";
    case SqlFunction::kFloor:
      return u"Floor";
    case SqlFunction::kLog:
      return u"Log";
    case SqlFunction::kMakeDateX:
      return u"MakeDate";
    case SqlFunction::kMakeDateTimeX:
      return u"MakeDateTime";
    case SqlFunction::kMakeTimeX:
      return u"MakeTime";
    case SqlFunction::kLen:
    // LEN and CHAR_LENGTH both print as Length.
    case SqlFunction::kCharLength:
      return u"Length";
    case SqlFunction::kSin:
      return u"Sin";
    case SqlFunction::kCos:
      return u"Cos";
    case SqlFunction::kArcTan:
      return u"ArcTan";
    case SqlFunction::kExp:
      return u"Exp";
    case SqlFunction::kFrac:
      return u"Frac";
    case SqlFunction::kInt:
      return u"Int";
    case SqlFunction::kSqrt:
      return u"Sqrt";
    default:
      return u"";
  }
}

class Printer {
 public:
  explicit Printer(const EngineTextOptions& options) : options_(options) {}

  std::u16string out;

  void Condition(const SearchCondition& condition) {
    // Terms and factors print flat; a parenthesised sub-condition keeps its parentheses through
    // the kCondition case.
    bool first_term = true;
    for (const BooleanTerm& term : condition.terms) {
      if (!first_term) out += u" OR ";
      first_term = false;
      bool first_factor = true;
      for (const Owned<BooleanFactor>& factor : term.factors) {
        if (!first_factor) out += u" AND ";
        first_factor = false;
        BooleanFactorText(*factor);
      }
    }
  }

  void ExpressionText(const Expression& expression) {
    TermText(expression.first);
    for (const Expression::Operand& operand : expression.rest) {
      out += operand.op == AdditiveOperator::kAdd ? u" + " : u" - ";
      TermText(operand.term);
    }
  }

 private:
  void TermText(const Term& term) {
    FactorText(*term.first);
    for (const Term::Operand& operand : term.rest) {
      switch (operand.op) {
        case MultiplicativeOperator::kMultiply:
          out += u" * ";
          break;
        case MultiplicativeOperator::kDivide:
          out += u" / ";
          break;
        case MultiplicativeOperator::kDiv:
        case MultiplicativeOperator::kMod:
          // DIV and MOD have no spelling in the language; the whole term is named in the error.
          CannotWrite(term);
      }
      FactorText(*operand.factor);
    }
  }

  void List(const std::vector<Owned<Expression>>& items) {
    bool first = true;
    for (const Owned<Expression>& item : items) {
      if (!first) out += u", ";
      first = false;
      ExpressionText(*item);
    }
  }

  // ---- Factors

  void FactorText(const Factor& factor) {
    // The sign is written before any factor kind, including a parenthesis or function.
    if (factor.sign == Sign::kMinus) out += u'-';
    if (factor.sign == Sign::kPlus) out += u'+';
    if (const auto* constant = dynamic_cast<const ConstantFactor*>(&factor)) {
      ConstantText(*constant);
    } else if (const auto* column = dynamic_cast<const ColumnFactor*>(&factor)) {
      ColumnText(*column);
    } else if (const auto* parameter = dynamic_cast<const ParameterFactor*>(&factor)) {
      ParameterText(*parameter);
    } else if (const auto* inner = dynamic_cast<const ParenthesisedFactor*>(&factor)) {
      out += u'(';
      ExpressionText(*inner->expression);
      out += u')';
    } else if (const auto* choice = dynamic_cast<const CaseOperation*>(&factor)) {
      CaseText(*choice, 0);
    } else if (const auto* pick = dynamic_cast<const PickFunction*>(&factor)) {
      CannotWrite(*pick);
    } else if (const auto* function = dynamic_cast<const StdFunction*>(&factor)) {
      StdFunctionText(*function);
    } else if (const auto* library = dynamic_cast<const CoreFunction*>(&factor)) {
      CoreFunctionText(*library);
    } else {
      // Falls through to here for every factor kind not matched above.
      CannotWrite(factor);  // CAST, user-defined aggregates
    }
  }

  void ConstantText(const ConstantFactor& constant) {
    const std::optional<ColumnType> type = constant.result_type;
    // An empty text constant prints null when its result type is known and is neither String nor
    // WideString, e.g. '' compared with an Integer column; an unknown type keeps it a string.
    if (constant.literal == LiteralKind::kNull ||
        (constant.text.empty() && type && *type != ColumnType::kString &&
         *type != ColumnType::kWideString)) {
      out += u"null";
      return;
    }
    // Constants without a prepared value print from their literal: typed literals through the
    // engine's parsers, truth words, quoted strings, and numbers as written.
    if (!constant.value) {
      switch (constant.literal) {
        case LiteralKind::kTypedDate:
        case LiteralKind::kTypedTime:
        case LiteralKind::kTypedTimeStamp:
          AppendTypedLiteral(out, constant);
          return;
        case LiteralKind::kTrue:
        case LiteralKind::kFalse:
          out += constant.literal == LiteralKind::kTrue ? u"True" : u"False";
          return;
        case LiteralKind::kString:
          AppendEngineString(out, constant.text);
          return;
        default:
          out += constant.text;
          return;
      }
    }
    const bool truth_literal =
        constant.literal == LiteralKind::kTrue || constant.literal == LiteralKind::kFalse;
    // A prepared non-string value compared with a text column prints as its quoted display text,
    // e.g. 5 against a String column becomes '5'. A TRUE or FALSE literal without a result type is
    // printed as Boolean, so it appears as a word.
    if (type && IsTextType(*type) && constant.value->kind() != ValueKind::kString)
      AppendEngineString(out, DisplayText(*constant.value));
    else
      AppendValue(out, *constant.value, type || !truth_literal ? type : ColumnType::kBoolean);
  }

  void ColumnText(const ColumnFactor& column) {
    // With unqualified_columns the bare column name is written, otherwise the reference with its
    // qualifier.
    const std::u16string reference =
        options_.unqualified_columns ? column.column : column.ReferenceText();
    // The braces cannot quote a "}", so such a name cannot be written.
    if (reference.find(u'}') != std::u16string::npos) CannotWrite(column);
    out += u'{';
    out += reference;
    out += u'}';
  }

  void ParameterText(const ParameterFactor& parameter) {
    // A parameter without a bound value raises kErrNoValue naming ":name"; a bound value prints
    // like a constant of the parameter's result type.
    if (parameter.value == nullptr || !*parameter.value) {
      ThrowEngineError(kErrNoValue, ":" + Utf16ToUtf8(parameter.name));
    }
    AppendValue(out, **parameter.value, parameter.result_type);
  }

  void CaseText(const CaseOperation& operation, std::size_t from) {
    // Each WHEN becomes Choice(Sel(condition), value, rest), with the ELSE value or NULL after the
    // last one. CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END prints Choice(Sel(a), 1,
    // Choice(Sel(b), 2, 3)).
    if (from == operation.conditions.size()) {
      if (operation.has_else())
        ExpressionText(*operation.values.back());
      else
        out += u"NULL";
      return;
    }
    out += u"Choice(Sel(";
    Condition(*operation.conditions[from]);
    out += u"), ";
    ExpressionText(*operation.values[from]);
    out += u", ";
    CaseText(operation, from + 1);
    out += u')';
  }

  void StdFunctionText(const StdFunction& function) {
    const std::vector<Owned<Expression>>& arguments = function.arguments;
    switch (function.function) {
      case SqlFunction::kSubstring: {
        // SUBSTRING(s FROM p FOR n) prints LeftStr(RightStr(s, Length(s) - p + 1), n), with s
        // written twice. For 'abcdef' from 3 for 2: RightStr keeps 6 - 3 + 1 = 4 characters,
        // 'cdef', and LeftStr keeps 'cd'. Without FOR only the RightStr part is printed.
        if (arguments.size() > 2) out += u"LeftStr(";
        out += u"RightStr(";
        ExpressionText(*arguments[0]);
        out += u", Length(";
        ExpressionText(*arguments[0]);
        out += u") - ";
        ExpressionText(*arguments[1]);
        out += u" + 1)";
        if (arguments.size() > 2) {
          out += u", ";
          ExpressionText(*arguments[2]);
          out += u')';
        }
        return;
      }
      case SqlFunction::kTrimBoth:
      case SqlFunction::kTrimLeading:
      case SqlFunction::kTrimTrailing: {
        // The trim characters must be exactly the unsigned literal ' ', since LTrim and RTrim only
        // take the text; anything else cannot be written.
        const auto* blank = dynamic_cast<const ConstantFactor*>(arguments[1]->SingleFactor());
        if (blank == nullptr || blank->sign != Sign::kNone ||
            blank->literal != LiteralKind::kString || blank->text != u" ") {
          CannotWrite(function);
        }
        const std::u16string_view open =
            function.function == SqlFunction::kTrimBoth      ? u"LTrim(RTrim("
            : function.function == SqlFunction::kTrimLeading ? u"LTrim("
                                                             : u"RTrim(";
        out += open;
        ExpressionText(*arguments[0]);
        out += function.function == SqlFunction::kTrimBoth ? u"))" : u")";
        return;
      }
      case SqlFunction::kCurrentDate:
        // The current-date and current-time functions map to the language's Today and Now; a
        // timestamp combines both.
        out += u"Today";
        return;
      case SqlFunction::kCurrentTime:
        out += u"Now";
        return;
      case SqlFunction::kCurrentTimestamp:
        out += u"CombineDateTime(Today, Now)";
        return;
      default:
        break;
    }
    const std::u16string_view name = PlainFunctionName(function.function);
    // Functions with no plain equivalent, aggregates among them, cannot be written.
    if (name.empty()) CannotWrite(function);
    out += name;
    out += u'(';
    List(arguments);
    out += u')';
  }

  void CoreFunctionText(const CoreFunction& function) {
    out += function.name;
    // A library function without arguments is written without parentheses.
    if (function.arguments.empty()) return;
    out += u'(';
    const auto* identifier =
        function.identifier_argument
            ? dynamic_cast<const ConstantFactor*>(function.arguments[0]->SingleFactor())
            : nullptr;
    // When the function flags an identifier argument and the first argument is a single constant,
    // that constant's raw text is written unquoted in place of the argument list.
    if (identifier != nullptr)
      out += identifier->text;
    else
      List(function.arguments);
    out += u')';
  }

  // ---- Conditions

  void BooleanFactorText(const BooleanFactor& factor) {
    if (factor.negated) out += u"NOT ";
    if (const auto* subquery = dynamic_cast<const SubQueryComparison*>(&factor)) {
      // Only EXISTS prints, and only as the placeholder Exists(1) when the options allow it; every
      // other subquery throws. A preceding NOT stays in front.
      if (subquery->op != PredicateOperator::kExists || !options_.exists_placeholder)
        CannotWrite(factor);
      out += u"Exists(1)";
      return;
    }
    switch (factor.op) {
      case PredicateOperator::kCondition:
        out += u'(';
        Condition(*factor.condition);
        out += u')';
        return;
      case PredicateOperator::kIsNull:
        out += u"IsUndef(";
        ExpressionText(*factor.left);
        out += u')';
        return;
      case PredicateOperator::kIsNotNull:
        out += u"NOT IsUndef (";
        ExpressionText(*factor.left);
        out += u')';
        return;
      case PredicateOperator::kIn:
        ExpressionText(*factor.left);
        out += u" in [";
        List(factor.values);
        out += u']';
        return;
      case PredicateOperator::kBetween:
        ExpressionText(*factor.left);
        // BETWEEN uses the language's own range words between the value and its two bounds.
        out += u" VON ";
        ExpressionText(*factor.right);
        out += u" BIS ";
        ExpressionText(*factor.upper);
        return;
      case PredicateOperator::kLike:
        ExpressionText(*factor.left);
        out += u" LIKE ";
        LikePattern(factor);
        return;
      case PredicateOperator::kHas:
        ExpressionText(*factor.left);
        out += u" HAS ";
        ExpressionText(*factor.right);
        return;
      case PredicateOperator::kContains:
      // CannotWrite never returns, so these cases do not fall into the default.
      case PredicateOperator::kExists:
        CannotWrite(factor);
      default:
        ComparisonText(factor);
        return;
    }
  }

  void ComparisonText(const BooleanFactor& factor) {
    const std::u16string_view op = sql::ComparisonText(factor.op);
    const bool left_null = IsNullLiteral(*factor.left);
    const bool right_null = IsNullLiteral(*factor.right);
    // A comparison with a NULL literal prints the other side alone: a = NULL gives "NOT a", a <>
    // NULL gives "a", and any other operator raises kErrTypeMismatch. When both sides are NULL the
    // left one is printed, as null.
    if (left_null || right_null) {
      if (factor.op == PredicateOperator::kEqual ||
          factor.op == PredicateOperator::kEqualNullsEqual) {
        out += u"NOT ";
      } else if (factor.op != PredicateOperator::kNotEqual) {
        ThrowEngineError(kErrTypeMismatch, "NULL " + Utf16ToUtf8(op));
      }
      ExpressionText(right_null ? *factor.left : *factor.right);
      return;
    }
    ExpressionText(*factor.left);
    out += u' ';
    out += op;
    out += u' ';
    ExpressionText(*factor.right);
  }

  // The pattern with SQL's wildcards as the language's: "%" "*", "_" "?".
  void LikePattern(const BooleanFactor& factor) {
    const Factor* single = factor.right->SingleFactor();
    const auto* constant = dynamic_cast<const ConstantFactor*>(single);
    const auto* parameter = dynamic_cast<const ParameterFactor*>(single);
    std::optional<std::u16string> pattern;
    // The pattern is known only for an unsigned string constant, from its prepared value or raw
    // text, or for a bound string parameter; otherwise the right side prints as an expression and
    // an ESCAPE cannot be honoured.
    if (constant != nullptr && constant->sign == Sign::kNone) {
      if (constant->value && constant->value->kind() == ValueKind::kString)
        pattern = constant->value->string();
      else if (!constant->value && constant->literal == LiteralKind::kString)
        pattern = constant->text;
    } else if (parameter != nullptr && parameter->sign == Sign::kNone &&
               parameter->value != nullptr && *parameter->value &&
               (*parameter->value)->kind() == ValueKind::kString) {
      pattern = (*parameter->value)->string();
    }
    if (!pattern) {
      if (factor.escape) CannotWrite(factor);
      ExpressionText(*factor.right);
      return;
    }
    std::u16string translated;
    for (std::size_t i = 0; i < pattern->size(); ++i) {
      const char16_t c = (*pattern)[i];
      // An escape character copies the next character literally, e.g. 'a\%b%' with escape '\'
      // becomes 'a%b*'. An escape in last position is treated as an ordinary character.
      if (factor.escape && c == *factor.escape && i + 1 < pattern->size()) {
        const char16_t literal = (*pattern)[++i];
        // With an ESCAPE, a literal * or ? would become a wildcard of the language and cannot be
        // kept literal, so it throws.
        if (literal == u'*' || literal == u'?') CannotWrite(factor);
        translated += literal;
      } else if (c == u'%') {
        translated += u'*';
      } else if (c == u'_') {
        translated += u'?';
      } else {
        if (factor.escape && (c == u'*' || c == u'?')) CannotWrite(factor);
        translated += c;
      }
    }
    AppendEngineString(out, translated);
  }

  const EngineTextOptions& options_;
};

// A piece of text holding quotes of at most one kind, quoted by the other kind.
void AppendPiece(std::u16string& out, std::u16string_view piece) {
  // A piece holding ' is wrapped in ", any other piece in '; a piece must not hold both kinds.
  const char16_t quote = piece.find(u'\'') != std::u16string_view::npos ? u'"' : u'\'';
  out += quote;
  out += piece;
  out += quote;
}

}  // namespace

std::u16string EngineText(const SearchCondition& condition, const EngineTextOptions& options) {
  Printer printer(options);
  printer.Condition(condition);
  return std::move(printer.out);
}

std::u16string EngineText(const Expression& expression, const EngineTextOptions& options) {
  Printer printer(options);
  printer.ExpressionText(expression);
  return std::move(printer.out);
}

void AppendEngineString(std::u16string& out, std::u16string_view text) {
  std::size_t start = 0;
  char16_t used = 0;  // the quote kind the current piece holds
  // A new piece starts wherever the quote kind changes: a'b"c gives "a'b"+'"c'. A text without
  // quotes, the empty one included, is one piece in '.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'\'' && c != u'"') continue;
    if (used != 0 && c != used) {
      AppendPiece(out, text.substr(start, i - start));
      out += u'+';
      start = i;
    }
    used = c;
  }
  AppendPiece(out, text.substr(start));
}

}  // namespace db::sql
