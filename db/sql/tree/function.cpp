/*
 * Prints function-call nodes back as SQL and exposes their arguments to visitors. Every PrintSql
 * starts with PrintSign, then the name. StdFunction rebuilds the special forms COUNT(*), EXTRACT,
 * SUBSTRING and TRIM from their fixed argument layout, while the other calls print a plain comma
 * list. ForEachArgument is the shared child walk, and PickFunction adds its condition after the
 * arguments.
 */
#include "db/sql/tree/function.h"

#include "db/sql/tree/sql_text.h"
#include "db/sql/tree/tree.h"

namespace db::sql {
namespace {

// COUNT(*) is kept as COUNT of the unsigned integer constant 1.
bool IsCountStarArgument(const Expression& argument) {
  // COUNT(*) stored as the constant 1 prints as COUNT(*) again; a hand-written COUNT(1) looks the
  // same and also prints COUNT(*), while COUNT(-1) or COUNT(1.0) print their argument.
  const auto* constant = dynamic_cast<const ConstantFactor*>(argument.SingleFactor());
  return constant != nullptr && constant->sign == Sign::kNone &&
         constant->literal == LiteralKind::kInteger && constant->text == u"1";
}

}  // namespace

void Function::ForEachArgument(const std::function<void(SyntaxNode&)>& visit) {
  // Visits arguments in stored order, so the argument layout decides the order and not the written
  // text: TRIM(LEADING c FROM s) visits s before c.
  for (Owned<Expression>& argument : arguments) visit(*argument);
}

// ---------------------------------------------------------------------------------------
// StdFunction

void StdFunction::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  ForEachArgument(visit);
}

void StdFunction::PrintSql(std::u16string& out) const {
  PrintSign(out);
  out += SqlFunctionName(function);
  // With no arguments there are no parentheses at all, and the function prints as its bare name.
  if (arguments.empty()) return;
  out += u'(';
  switch (function) {
    case SqlFunction::kCount:
      if (IsCountStarArgument(*arguments[0]))
        out += u'*';
      else
        arguments[0]->PrintSql(out);
      break;
    case SqlFunction::kExtractYear:
    case SqlFunction::kExtractMonth:
    case SqlFunction::kExtractDay:
    case SqlFunction::kExtractWeekday:
    case SqlFunction::kExtractWeekdayName:
    case SqlFunction::kExtractHour:
    case SqlFunction::kExtractMillisecond:
    case SqlFunction::kExtractMinute:
    case SqlFunction::kExtractSecond:
    case SqlFunction::kExtractWeek:
      // EXTRACT's part is not an argument; it comes from the function number, and the single
      // argument follows FROM.
      out += ExtractPartName(function);
      out += u" FROM ";
      arguments[0]->PrintSql(out);
      break;
    case SqlFunction::kSubstring:
      arguments[0]->PrintSql(out);
      out += u" FROM ";
      arguments[1]->PrintSql(out);
      // SUBSTRING has 2 or 3 arguments; FOR appears only with the third one, the length.
      if (arguments.size() > 2) {
        out += u" FOR ";
        arguments[2]->PrintSql(out);
      }
      break;
    case SqlFunction::kTrimBoth:
    case SqlFunction::kTrimLeading:
    case SqlFunction::kTrimTrailing:
      // The mode comes from the function number. The trim character (argument 1) prints before
      // FROM and the string (argument 0) after it, the reverse of the stored order: kTrimBoth with
      // arguments s and ' ' prints "BOTH ' ' FROM s" inside the parentheses.
      out += function == SqlFunction::kTrimBoth      ? u"BOTH "
             : function == SqlFunction::kTrimLeading ? u"LEADING "
                                                     : u"TRAILING ";
      arguments[1]->PrintSql(out);
      out += u" FROM ";
      arguments[0]->PrintSql(out);
      break;
    default:
      AppendList(out, arguments, u", ");
      break;
  }
  out += u')';
}

// ---------------------------------------------------------------------------------------
// PickFunction

void PickFunction::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  ForEachArgument(visit);
  // The condition is visited only when it is set, and always after the arguments.
  if (condition) visit(*condition);
}

void PickFunction::PrintSql(std::u16string& out) const {
  PrintSign(out);
  out += u"PICK(";
  // Prints only the first argument; the argument and the condition are dereferenced without a
  // check, so both must be set.
  arguments[0]->PrintSql(out);
  out += u" FROM ";
  condition->PrintSql(out);
  out += u')';
}

// ---------------------------------------------------------------------------------------
// CastFunction

void CastFunction::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  ForEachArgument(visit);
}

void CastFunction::PrintSql(std::u16string& out) const {
  PrintSign(out);
  out += u"CAST(";
  arguments[0]->PrintSql(out);
  out += u" AS ";
  PrintDataType(out, target);
  out += u')';
}

// ---------------------------------------------------------------------------------------
// CoreFunction, UserAggregate

void CoreFunction::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  ForEachArgument(visit);
}

void CoreFunction::PrintSql(std::u16string& out) const {
  PrintSign(out);
  out += name;
  if (arguments.empty()) return;
  out += u'(';
  // identifier_argument switches the form only when argument 0 is a lone constant. Its text then
  // prints bare and unquoted, and any further arguments are not printed. Otherwise all the
  // arguments print as a comma list.
  const auto* identifier = identifier_argument
                               ? dynamic_cast<const ConstantFactor*>(arguments[0]->SingleFactor())
                               : nullptr;
  if (identifier != nullptr)
    out += identifier->text;
  else
    AppendList(out, arguments, u", ");
  out += u')';
}

void UserAggregate::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  ForEachArgument(visit);
}

void UserAggregate::PrintSql(std::u16string& out) const {
  PrintSign(out);
  out += name;
  // Unlike CoreFunction, this always prints the parentheses, even with no arguments: "name()".
  out += u'(';
  AppendList(out, arguments, u", ");
  out += u')';
}

}  // namespace db::sql
