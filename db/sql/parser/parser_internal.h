// The recursive descent behind Parser: one Grammar per call of an entry point, holding the
// lexer and the nesting depth. Its rules are spread over three files by the part of the
// dialect they read: parse_statements.cpp (statements, queries, SELECT, FROM, INSERT,
// UPDATE, DELETE), parse_conditions.cpp (search conditions, predicates, expressions,
// function calls, CASE) and parse_definitions.cpp (data types, CREATE, ALTER, DROP).
//
// Every rule starts at the current token and leaves the token after what it read as the
// current one. A rule returns the node it built; on failure the exception unwinds it, and
// every partly built node with it (they are owned by unique_ptr or Owned all along).
//
// Invariants:
//  1. depth_ counts the rules that may recurse and are open (conditions, expressions,
//     queries, table references and the joins of a chain); it never exceeds kMaxNesting.
//  2. copied_nodes_ never exceeds kMaxCopiedNodes.
//
// Thread safety: one Grammar is one parse on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/sql/parser/lexer.h"
#include "db/sql/parser/parser.h"
#include "db/sql/tree/tree.h"

namespace db::sql {

class Grammar {
 public:
  Grammar(std::u16string_view text, const ParserOptions& options);

  // Entry points; each reads the first token itself.
  std::vector<std::unique_ptr<SqlCommand>> StatementList();
  std::unique_ptr<SearchCondition> WholeCondition(TextEnd end);
  std::unique_ptr<Expression> WholeExpression(TextEnd end);

 private:
  // Opens one nesting level for its lifetime; Deepen opens another, closed with the rest.
  class Nesting {
   public:
    explicit Nesting(Grammar& grammar);
    ~Nesting();
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    void Deepen();

   private:
    Grammar& grammar_;
    int levels_ = 0;
  };

  // Tokens
  const Token& token() const { return lexer_.token(); }
  bool At(TokenKind kind) const { return lexer_.token().kind == kind; }
  void Next() { lexer_.Next(); }
  bool Accept(TokenKind kind);
  void Expect(TokenKind kind);
  bool AtWord(std::u16string_view word) const;

  // Errors at the current token, or at a token read earlier.
  [[noreturn]] void Fail(int number) const;
  [[noreturn]] void FailAt(int number, const Token& at) const;
  [[noreturn]] void FailExpected(TokenKind expected) const;
  [[noreturn]] void FailExpectedAt(TokenKind expected, const Token& at) const;

  // Names and numbers
  std::u16string Name();       // identifier, quoted name or string; else "<identifier>"
  std::u16string TableName();  // the same; else error 58
  std::u16string Alias();      // name { "." name }, joined with "."
  std::vector<std::u16string> ColumnNameList();  // ( column { , column } )
  std::u16string ColumnName();                   // name [ . name ]: the last part
  int SmallInteger();                            // a number that is an int; else 25
  std::u16string NumberText() const;

  // parse_statements.cpp
  std::unique_ptr<SqlCommand> Statement();
  std::unique_ptr<TableExpression> QueryExpression();
  std::unique_ptr<TableTerm> QueryTerm();
  std::unique_ptr<TablePrimitive> QueryPrimary();
  CorrespondingColumns Corresponding();
  std::unique_ptr<SelectExpression> Select();
  SelectElement SelectItem();
  TableReference TableRef();
  std::unique_ptr<SearchCondition> JoinCondition();
  SortSpecification SortItem();
  std::unique_ptr<Expression> ColumnExpression();
  std::unique_ptr<SqlCommand> Insert();
  std::unique_ptr<SqlCommand> Update();
  std::unique_ptr<SqlCommand> Delete();

  // parse_conditions.cpp
  std::unique_ptr<SearchCondition> Condition();
  BooleanTerm ConditionTerm();
  std::unique_ptr<BooleanFactor> ConditionFactor();
  std::unique_ptr<BooleanFactor> Predicate(std::unique_ptr<Expression> left, bool negated);
  std::unique_ptr<BooleanFactor> ComparisonWithParenthesis(std::unique_ptr<BooleanFactor> factor);
  std::unique_ptr<BooleanFactor> Contains(bool negated);
  void Escape(BooleanFactor& factor);
  std::unique_ptr<Expression> ValueExpression();
  Term ValueTerm();
  std::unique_ptr<Factor> ValueFactor();
  std::unique_ptr<Factor> IdentifierFactor();
  std::unique_ptr<Factor> ColumnReference(bool quoted);
  std::unique_ptr<Factor> NumberConstant();
  std::unique_ptr<Factor> Case();
  std::unique_ptr<Factor> SqlFunctionCall(const FunctionName& entry);
  std::unique_ptr<Factor> CoreFunctionCall(const LibraryFunction& entry);
  std::unique_ptr<Factor> UserAggregateCall(int argument_count);
  void Arguments(Function& function, int count);

  // parse_definitions.cpp
  DataType Type();
  std::unique_ptr<SqlCommand> Create();
  std::unique_ptr<SqlCommand> CreateTable();
  std::unique_ptr<SqlCommand> CreateIndex(bool unique);
  std::unique_ptr<SqlCommand> CreateFulltextIndex();
  std::unique_ptr<SqlCommand> AlterTable();
  std::unique_ptr<SqlCommand> Drop();
  TableOptions Options(TableOptions options);
  ColumnDefinition ColumnDef();
  // CHECK, FOREIGN KEY, PRIMARY KEY or UNIQUE after an optional constraint name; false when
  // the current token starts none of them.
  bool Constraint(std::vector<CandidateKeyDefinition>& keys,
                  std::vector<ForeignKeyDefinition>& foreign_keys,
                  std::vector<CheckConstraint>& checks, const std::u16string& name);
  ForeignKeyDefinition ForeignKey(std::u16string name);

  Lexer lexer_;
  const FunctionCatalog* functions_;
  int depth_ = 0;
  std::size_t copied_nodes_ = 0;  // nodes copied for CASE x WHEN …
};

}  // namespace db::sql
