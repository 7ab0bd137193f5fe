/*
 * Prints query expressions back to SQL and lists their children for walking. Set operations print
 * as their left part, the operator with ALL and CORRESPONDING, then the right part, recursing
 * through rest and next. A SELECT prints its clauses in written order, and names are quoted
 * through the sql_text helpers so that the text parses back to an equal tree. Each ForEachChild
 * reports owned nodes in the same order PrintSql writes them.
 */
#include "db/sql/tree/query.h"

#include "db/sql/dialect.h"
#include "db/sql/tree/sql_text.h"
#include "db/sql/tree/tree.h"

namespace db::sql {
namespace {

// The keyword carries its own surrounding spaces. A nullopt list writes nothing more, and an empty
// list writes CORRESPONDING alone. For example, ALL with {a, b} gives " UNION ALL CORRESPONDING BY
// (a, b) ".
void AppendSetOperation(std::u16string& out, std::u16string_view keyword, bool all,
                        const CorrespondingColumns& corresponding) {
  out += keyword;
  if (all) out += u"ALL ";
  if (!corresponding) return;
  out += u"CORRESPONDING ";
  if (corresponding->empty()) return;
  out += u"BY (";
  AppendNames(out, *corresponding, u", ");
  out += u") ";
}

// A sort column reads back from the same text when it is a column number or one or two
// plain identifiers joined by "."; any other text is written as one quoted name.
bool IsPlainSortColumn(std::u16string_view column) {
  // An empty column is not plain, so it is written as a quoted name.
  if (column.empty()) return false;
  bool digits = true;
  // A column made only of digits, such as "3", is a column number and is printed bare.
  for (const char16_t c : column) digits = digits && IsDigit(c);
  if (digits) return true;
  // Only the first dot splits the text: "t.c" is checked as "t" and "c".
  const std::size_t dot = column.find(u'.');
  if (dot == std::u16string_view::npos) return IsPlainIdentifier(column);
  return IsPlainIdentifier(column.substr(0, dot)) && IsPlainIdentifier(column.substr(dot + 1));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TableExpression, TableTerm, TableSimplePrimitive

void TableExpression::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  // term is dereferenced without a check, so every TableExpression must have one.
  visit(*term);
  if (rest) visit(*rest);
}

void TableExpression::PrintSql(std::u16string& out) const {
  term->PrintSql(out);
  if (!rest) return;
  // Only kUnion is tested, so any other operator that comes with a rest prints as EXCEPT.
  AppendSetOperation(out, op == SetOperator::kUnion ? u" UNION " : u" EXCEPT ", all, corresponding);
  rest->PrintSql(out);
}

void TableTerm::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  visit(*primitive);
  if (next) visit(*next);
}

void TableTerm::PrintSql(std::u16string& out) const {
  primitive->PrintSql(out);
  if (!next) return;
  // INTERSECT has no operator field: the presence of next alone means an INTERSECT follows.
  AppendSetOperation(out, u" INTERSECT ", all, corresponding);
  next->PrintSql(out);
}

void TableSimplePrimitive::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  if (query) visit(*query);
}

void TableSimplePrimitive::PrintSql(std::u16string& out) const {
  // A parenthesised query is printed in place of the name and is followed by a trailing space.
  if (query) {
    out += u'(';
    query->PrintSql(out);
    out += u") ";
    return;
  }
  out += u"TABLE ";
  AppendName(out, name);
}

// ---------------------------------------------------------------------------------------
// SelectElement, TableReference, SortSpecification

void SelectElement::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  if (expression) visit(*expression);
}

void SelectElement::PrintSql(std::u16string& out) const {
  // The kind decides which fields are read: table only for kAllOfTable, expression only for
  // kExpression.
  switch (kind) {
    case SelectElementKind::kAllColumns:
      out += u'*';
      return;
    case SelectElementKind::kAllOfTable:
      AppendName(out, table);
      out += u".*";
      return;
    case SelectElementKind::kExpression:
      expression->PrintSql(out);
      if (alias.empty()) return;
      // Without AS only an identifier is read as the alias.
      if (IsPlainIdentifier(alias)) {
        out += u' ';
        out += alias;
      } else {
        // Any alias that is not one plain identifier is written after AS, each dot-separated part
        // plain or quoted.
        out += u" AS ";
        AppendDottedName(out, alias);
      }
      return;
  }
}

void TableReference::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  // Unjoined references hold no child nodes, so they report nothing. Joined ones report left,
  // right, then the ON condition, as written.
  if (left) visit(*left);
  if (right) visit(*right);
  if (on) visit(*on);
}

void TableReference::PrintSql(std::u16string& out) const {
  if (!joined) {
    AppendName(out, table);
    // A correlation equal to the table name means no alias was given, so only the table is
    // printed. Table t with correlation x prints "t x".
    if (correlation != table) {
      out += u' ';
      AppendDottedName(out, correlation);
    }
    return;
  }
  // left, right and on are all dereferenced, so a joined reference must have all three.
  left->PrintSql(out);
  switch (join) {
    case JoinKind::kCross:
    case JoinKind::kInner:
      out += u" INNER JOIN ";
      break;
    case JoinKind::kLeft:
      out += u" LEFT OUTER JOIN ";
      break;
    case JoinKind::kRight:
      out += u" RIGHT OUTER JOIN ";
      break;
    case JoinKind::kFull:
      out += u" FULL OUTER JOIN ";
      break;
  }
  right->PrintSql(out);
  out += u"\n\rON (";
  on->PrintSql(out);
  out += u')';
}

// A sort specification holds only text, so it has no children.
void SortSpecification::ForEachChild(const std::function<void(SyntaxNode&)>&) {}

void SortSpecification::PrintSql(std::u16string& out) const {
  // Plain columns keep their form, so "t.c" stays qualified and "2" stays a number. Any other text
  // is quoted whole as a single name.
  if (IsPlainSortColumn(column))
    out += column;
  else
    AppendName(out, column);
  // Ascending is the default, so only DESC is ever written.
  if (!ascending) out += u" DESC";
}

// ---------------------------------------------------------------------------------------
// SelectExpression

void SelectExpression::ForEachChild(const std::function<void(SyntaxNode&)>& visit) {
  for (SelectElement& element : elements) visit(element);
  for (TableReference& reference : from) visit(reference);
  if (where) visit(*where);
  // Each GROUP BY entry is dereferenced, so none may be null.
  for (Owned<Expression>& expression : group_by) visit(*expression);
  if (raster_from) visit(*raster_from);
  if (raster_to) visit(*raster_to);
  if (raster_step) visit(*raster_step);
  if (having) visit(*having);
  for (SortSpecification& item : order_by) visit(item);
}

void SelectExpression::PrintSql(std::u16string& out) const {
  out += u"SELECT ";
  // A top of 0 means no TOP clause.
  if (top > 0) {
    out += u"TOP ";
    AppendInteger(out, top);
    out += u' ';
  }
  if (distinct) out += u"DISTINCT ";
  AppendList(out, elements, u", ");
  // FROM is written even when from is empty.
  out += u" FROM ";
  AppendList(out, from, u", ");
  if (where) {
    out += u" WHERE ";
    where->PrintSql(out);
  }
  if (!group_by.empty()) {
    out += u" GROUP BY ";
    AppendList(out, group_by, u", ");
    // RASTER is printed only inside a GROUP BY. raster_to and raster_step are dereferenced
    // whenever raster_from is set.
    if (raster_from) {
      out += u" RASTER FROM ";
      raster_from->PrintSql(out);
      out += u" TO ";
      raster_to->PrintSql(out);
      out += u" STEP ";
      raster_step->PrintSql(out);
    }
  }
  if (having) {
    out += u" HAVING ";
    having->PrintSql(out);
  }
  // Sort items print through AppendList separated by commas, each using its own plain-or-quoted
  // rule.
  if (!order_by.empty()) {
    out += u" ORDER BY ";
    AppendList(out, order_by, u", ");
  }
}

}  // namespace db::sql
