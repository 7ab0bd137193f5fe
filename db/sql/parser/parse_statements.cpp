// Statements, query expressions, SELECT with its FROM list, INSERT, UPDATE and DELETE.

#include <utility>

#include "db/engine_error.h"
#include "db/sql/parser/number_literal.h"
#include "db/sql/parser/parser_internal.h"

namespace db::sql {

// statement := ( ALTER TABLE alter-table | CREATE create | DELETE delete | DROP drop
//              | INSERT insert | UPDATE update | query-expression ) ( ";" | end )
std::unique_ptr<SqlCommand> Grammar::Statement() {
  std::unique_ptr<SqlCommand> command;
  switch (token().kind) {
    case TokenKind::kAlter:
      Next();
      Expect(TokenKind::kTable);
      command = AlterTable();
      break;
    case TokenKind::kCreate:
      command = Create();
      break;
    case TokenKind::kDelete:
      command = Delete();
      break;
    case TokenKind::kDrop:
      command = Drop();
      break;
    case TokenKind::kInsert:
      command = Insert();
      break;
    case TokenKind::kUpdate:
      command = Update();
      break;
    default: {
      auto query = std::make_unique<SqlQuery>();
      query->expression = QueryExpression();
      command = std::move(query);
      break;
    }
  }
  if (!Accept(TokenKind::kSemicolon) && !At(TokenKind::kEndOfStatement))
    FailExpected(TokenKind::kEndOfStatement);
  return command;
}

// query-expression := query-term [ ( UNION | EXCEPT ) [ ALL ] [ corresponding ]
//                     query-expression ], nested to the right.
std::unique_ptr<TableExpression> Grammar::QueryExpression() {
  Nesting nesting(*this);
  auto expression = std::make_unique<TableExpression>();
  expression->term = QueryTerm();
  if (At(TokenKind::kUnion) || At(TokenKind::kExcept)) {
    expression->op = At(TokenKind::kUnion) ? SetOperator::kUnion : SetOperator::kExcept;
    Next();
    expression->all = Accept(TokenKind::kAll);
    expression->corresponding = Corresponding();
    expression->rest = QueryExpression();
  }
  return expression;
}

// query-term := query-primary [ INTERSECT [ ALL ] [ corresponding ] query-term ]
std::unique_ptr<TableTerm> Grammar::QueryTerm() {
  Nesting nesting(*this);
  auto term = std::make_unique<TableTerm>();
  term->primitive = QueryPrimary();
  if (Accept(TokenKind::kIntersect)) {
    term->all = Accept(TokenKind::kAll);
    term->corresponding = Corresponding();
    term->next = QueryTerm();
  }
  return term;
}

// corresponding := CORRESPONDING [ BY ( column { , column } ) ]
CorrespondingColumns Grammar::Corresponding() {
  if (!Accept(TokenKind::kCorresponding)) return std::nullopt;
  if (!Accept(TokenKind::kBy)) return std::vector<std::u16string>();
  return ColumnNameList();
}

// query-primary := ( query-expression ) | TABLE name | select
std::unique_ptr<TablePrimitive> Grammar::QueryPrimary() {
  if (Accept(TokenKind::kLeftParenthesis)) {
    auto primitive = std::make_unique<TableSimplePrimitive>();
    primitive->query = QueryExpression();
    Expect(TokenKind::kRightParenthesis);
    return primitive;
  }
  if (Accept(TokenKind::kTable)) {
    auto primitive = std::make_unique<TableSimplePrimitive>();
    primitive->name = TableName();
    return primitive;
  }
  if (!At(TokenKind::kSelect)) FailExpected(TokenKind::kSelect);
  return Select();
}

// select := SELECT [ TOP number ] [ DISTINCT ] ( * | element { , element } )
//           FROM table-reference { , table-reference } [ WHERE condition ]
//           [ GROUP BY expression { , expression }
//             [ RASTER FROM expression TO expression STEP expression ] ]
//           [ HAVING condition ] [ ORDER BY sort-item { , sort-item } ]
std::unique_ptr<SelectExpression> Grammar::Select() {
  Expect(TokenKind::kSelect);
  auto select = std::make_unique<SelectExpression>();
  if (Accept(TokenKind::kTop)) {
    // The row limit must be an integer; anything else is a syntax error (25).
    if (!At(TokenKind::kNumber)) Fail(kErrSyntax);
    const NumberLiteral literal = ReadNumberLiteral(NumberText());
    if (literal.error != 0 || literal.kind != LiteralKind::kInteger) Fail(kErrSyntax);
    select->top = literal.value.integer();
    Next();
  }
  select->distinct = Accept(TokenKind::kDistinct);
  if (Accept(TokenKind::kStar)) {
    select->elements.emplace_back();
  } else {
    do {
      select->elements.push_back(SelectItem());
    } while (Accept(TokenKind::kComma));
  }
  Expect(TokenKind::kFrom);
  do {
    select->from.push_back(TableRef());
  } while (Accept(TokenKind::kComma));
  if (Accept(TokenKind::kWhere)) select->where = Condition();
  if (Accept(TokenKind::kGroup)) {
    Expect(TokenKind::kBy);
    do {
      select->group_by.push_back(ValueExpression());
    } while (Accept(TokenKind::kComma));
    if (Accept(TokenKind::kRaster)) {
      Expect(TokenKind::kFrom);
      select->raster_from = ValueExpression();
      Expect(TokenKind::kTo);
      select->raster_to = ValueExpression();
      Expect(TokenKind::kStep);
      select->raster_step = ValueExpression();
    }
  }
  if (Accept(TokenKind::kHaving)) select->having = Condition();
  if (Accept(TokenKind::kOrder)) {
    Expect(TokenKind::kBy);
    do {
      select->order_by.push_back(SortItem());
    } while (Accept(TokenKind::kComma));
  }
  return select;
}

// element := name . * | expression [ [ AS ] alias ]. The first form is tried from a saved
// state; without AS, only an identifier is taken as the alias.
SelectElement Grammar::SelectItem() {
  SelectElement element;
  if (token().IsName()) {
    lexer_.Save();
    std::u16string table = token().Text();
    Next();
    if (Accept(TokenKind::kDot) && Accept(TokenKind::kStar)) {
      element.kind = SelectElementKind::kAllOfTable;
      element.table = std::move(table);
      return element;
    }
    lexer_.Restore();
  }
  element.kind = SelectElementKind::kExpression;
  element.expression = ValueExpression();
  if (Accept(TokenKind::kAs) || At(TokenKind::kIdentifier)) element.alias = Alias();
  return element;
}

// table-reference := ( ( table-reference ) | name [ [ AS ] alias ] ) { join }
// join := ( [ INNER ] JOIN | ( LEFT | RIGHT | FULL ) [ OUTER ] JOIN ) table-reference
//         ON condition, joined to the left.
TableReference Grammar::TableRef() {
  Nesting nesting(*this);
  TableReference reference;
  if (Accept(TokenKind::kLeftParenthesis)) {
    reference = TableRef();
    Expect(TokenKind::kRightParenthesis);
  } else {
    reference.table = TableName();
    reference.correlation = Accept(TokenKind::kAs) || token().IsName() ? Alias() : reference.table;
  }
  while (true) {
    JoinKind kind;
    switch (token().kind) {
      case TokenKind::kInner:
        Next();
        kind = JoinKind::kInner;
        break;
      case TokenKind::kJoin:
        kind = JoinKind::kInner;
        break;
      case TokenKind::kLeft:
        Next();
        Accept(TokenKind::kOuter);
        kind = JoinKind::kLeft;
        break;
      case TokenKind::kRight:
        Next();
        Accept(TokenKind::kOuter);
        kind = JoinKind::kRight;
        break;
      case TokenKind::kFull:
        Next();
        Accept(TokenKind::kOuter);
        kind = JoinKind::kFull;
        break;
      default:
        return reference;
    }
    // Each join of a chain nests the tree one level deeper on its left.
    nesting.Deepen();
    Expect(TokenKind::kJoin);
    TableReference joined;
    joined.joined = true;
    joined.join = kind;
    joined.left = MakeOwned<TableReference>(std::move(reference));
    joined.right = MakeOwned<TableReference>(TableRef());
    Expect(TokenKind::kOn);
    joined.on = JoinCondition();
    reference = std::move(joined);
  }
}

// The SQL text of a join writes ON ( condition ); reading it back must not add a level of
// parentheses, so one pair around a whole ON condition is dropped.
std::unique_ptr<SearchCondition> Grammar::JoinCondition() {
  std::unique_ptr<SearchCondition> condition = Condition();
  BooleanFactor* factor = condition->SingleFactor();
  if (factor != nullptr && !factor->negated && factor->op == PredicateOperator::kCondition)
    return factor->condition.release();
  return condition;
}

// sort-item := token [ . token ] [ DESC ] [ ASC ], each token a name or a number (the
// dialect takes any token here; only these can name a column).
SortSpecification Grammar::SortItem() {
  SortSpecification item;
  for (int part = 0; part < 2; ++part) {
    if (!token().IsName() && !At(TokenKind::kNumber)) FailExpected(TokenKind::kIdentifier);
    item.column += token().Text();
    Next();
    if (part == 1 || !At(TokenKind::kDot)) break;
    item.column += u'.';
    Next();
  }
  if (Accept(TokenKind::kDesc)) item.ascending = false;
  Accept(TokenKind::kAsc);
  return item;
}

// A column of INSERT's list or of UPDATE's SET: an expression that must be a plain column
// reference.
std::unique_ptr<Expression> Grammar::ColumnExpression() {
  const Token start = token();
  std::unique_ptr<Expression> column = ValueExpression();
  if (column->PlainColumn() == nullptr) FailExpectedAt(TokenKind::kQuotedName, start);
  return column;
}

// insert := INSERT INTO name [ ( column { , column } ) ]
//           ( VALUES ( ( expression { , expression } ) | query ) | query ),
// the query starting with SELECT.
std::unique_ptr<SqlCommand> Grammar::Insert() {
  Expect(TokenKind::kInsert);
  Expect(TokenKind::kInto);
  auto insert = std::make_unique<SqlInsertCommand>();
  insert->table = TableName();
  if (Accept(TokenKind::kLeftParenthesis)) {
    do {
      insert->columns.push_back(ColumnExpression());
    } while (Accept(TokenKind::kComma));
    Expect(TokenKind::kRightParenthesis);
  }
  if (Accept(TokenKind::kValues)) {
    if (!At(TokenKind::kSelect)) {
      Expect(TokenKind::kLeftParenthesis);
      do {
        if (!insert->columns.empty() && insert->values.size() == insert->columns.size())
          Fail(kErrTooManyValues);
        insert->values.push_back(ValueExpression());
      } while (Accept(TokenKind::kComma));
      Expect(TokenKind::kRightParenthesis);
      return insert;
    }
  } else if (!At(TokenKind::kSelect)) {
    FailExpected(insert->columns.empty() ? TokenKind::kLeftParenthesis : TokenKind::kValues);
  }
  insert->source = QueryExpression();
  return insert;
}

// update := UPDATE name SET column = expression { , column = expression }
//           [ WHERE condition ]
std::unique_ptr<SqlCommand> Grammar::Update() {
  Expect(TokenKind::kUpdate);
  auto update = std::make_unique<SqlUpdateCommand>();
  update->table = TableName();
  Expect(TokenKind::kSet);
  do {
    update->set_columns.push_back(ColumnExpression());
    Expect(TokenKind::kEqual);
    update->set_values.push_back(ValueExpression());
  } while (Accept(TokenKind::kComma));
  if (Accept(TokenKind::kWhere)) update->where = Condition();
  return update;
}

// delete := DELETE FROM name [ WHERE condition ]
std::unique_ptr<SqlCommand> Grammar::Delete() {
  Expect(TokenKind::kDelete);
  Expect(TokenKind::kFrom);
  auto command = std::make_unique<SqlDeleteCommand>();
  command->table = TableName();
  if (Accept(TokenKind::kWhere)) command->where = Condition();
  return command;
}

}  // namespace db::sql
