/*
 * Exercises the SQL parser from the outside, through its statement-list, search-condition and
 * expression entry points. Every statement form in the grammar table is parsed, printed with
 * SqlText, parsed again and compared for structural equality; clones are checked for independence
 * from their source. Targeted tests then check tree shapes, parser options (a locale decimal point
 * and a function catalog), the number, position, token and message of each parse error, and the
 * nesting limits. Parse and ParseOne turn UTF-8 test text into the UTF-16 the parser reads, and
 * Where and SelectOf walk down into a single SELECT by checked casts.
 */
#include "db/sql/parser/parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/time_stamp.h"

namespace db::sql {
namespace {

// A new Parser is built from the options on every call, so no state carries over from one test's
// parse to the next.
std::vector<std::unique_ptr<SqlCommand>> Parse(std::string_view sql,
                                               const ParserOptions& options = {}) {
  // Test text is written as narrow UTF-8 literals, and ParseStatementList takes UTF-16, so the
  // conversion happens here once for every caller.
  return Parser(options).ParseStatementList(Utf8ToUtf16(sql));
}

std::unique_ptr<SqlCommand> ParseOne(std::string_view sql, const ParserOptions& options = {}) {
  // Any parse error propagates as an exception from here; the tests that expect an error rely on
  // that rather than on an empty result.
  std::vector<std::unique_ptr<SqlCommand>> commands = Parse(sql, options);
  // EXPECT rather than ASSERT, because an ASSERT cannot return a value from a non-void helper; the
  // failure is recorded with the SQL and the function continues.
  EXPECT_EQ(commands.size(), 1u) << sql;
  // An empty list yields null, so a caller that keeps going after a failed count must check before
  // dereferencing; a longer list yields its first statement and drops the rest.
  return commands.empty() ? nullptr : std::move(commands.front());
}

// Converts back to UTF-8 so that printed trees compare directly with the narrow expected strings.
std::string Print(const SyntaxNode& node) { return Utf16ToUtf8(node.SqlText()); }

// The WHERE condition of a one-SELECT statement.
const SearchCondition& Where(const SqlCommand& command) {
  // Each dynamic_cast on a reference throws std::bad_cast if the command is not a query or its
  // first primitive is not a SELECT. The WHERE pointer is dereferenced unchecked, so callers must
  // pass a statement that has one.
  const auto& query = dynamic_cast<const SqlQuery&>(command);
  // expression->term->primitive is the leftmost operand of any set-operation chain, so for a UNION
  // this reaches only the first SELECT.
  const auto& select = dynamic_cast<const SelectExpression&>(*query.expression->term->primitive);
  return *select.where;
}

// Same path as Where, stopping at the SELECT itself, for tests that inspect the select list or the
// FROM references.
const SelectExpression& SelectOf(const SqlCommand& command) {
  const auto& query = dynamic_cast<const SqlQuery&>(command);
  // A statement of any other shape makes this cast throw std::bad_cast, which gtest reports as an
  // uncaught exception in the test.
  return dynamic_cast<const SelectExpression&>(*query.expression->term->primitive);
}

// A library of two functions and one aggregate, standing in for the engine's.
class TestCatalog : public FunctionCatalog {
 public:
  // Names match regardless of ASCII case, which is why "leftstr" in a later test still finds
  // LeftStr. The tests call LeftStr with two arguments, Today with none and no parentheses, Round
  // with one or two, and FieldNo with a bare name that comes back with identifier_argument set.
  std::optional<LibraryFunction> FindLibraryFunction(std::u16string_view name) const override {
    if (EqualsIgnoringAsciiCase(name, u"LeftStr")) return LibraryFunction{2, 2, false};
    if (EqualsIgnoringAsciiCase(name, u"Today")) return LibraryFunction{0, 0, false};
    if (EqualsIgnoringAsciiCase(name, u"Round")) return LibraryFunction{1, 2, false};
    if (EqualsIgnoringAsciiCase(name, u"FieldNo")) return LibraryFunction{1, 1, true};
    // Any other name gets no entry, so the parser goes on to treat it as something else, such as a
    // column.
    return std::nullopt;
  }
  // Only Median is known; the test checks just that a call to it becomes a UserAggregate factor.
  std::optional<int> FindUserAggregate(std::u16string_view name) const override {
    if (EqualsIgnoringAsciiCase(name, u"Median")) return 1;
    return std::nullopt;
  }
};

// ---------------------------------------------------------------------------------------
// Every statement form: the SQL text of the parsed tree, and the tree of that text parsed
// again, which must equal the first (structural equality, SyntaxNode::Equals).

struct GrammarCase {
  // The input as a user might write it, with lower-case keywords, optional words and alternative
  // spellings.
  const char* sql;
  // The exact text SqlText must produce, compared byte for byte, including the "\n\r" before every
  // ON and the extra space that follows some parenthesised subqueries.
  const char* printed;
};

// A function-local static is built once on first use and then shared by both table-driven tests
// below; callers get it by const reference.
const std::vector<GrammarCase>& GrammarTable() {
  // The expected texts pin down the printer's normal forms: TOP 0 disappears, || prints as +,
  // NUMERIC as NULL, simple CASE as searched CASE, NOT LIKE as NOT x LIKE, DOUBLE PRECISION and
  // DECIMAL as FLOAT(4), REAL(8) as FLOAT(8), out-of-range TIME precision as TIME(3), bare TRIM as
  // TRIM(BOTH ' ' FROM s), and a qualifier written as a file path keeps only the base file name.
  static const std::vector<GrammarCase> cases = {
      // Queries
      {"select * from userliste", "SELECT * FROM userliste"},
      {"SELECT a AS x FROM t u WHERE b = 1 ORDER BY a DESC",
       "SELECT a x FROM t u WHERE b = 1 ORDER BY a DESC"},
      {"SELECT * FROM emails WHERE Fach<>'Postausgang' AND Fach<>'Gesendete Emails' AND "
       "datum>'01.02.2005'",
       "SELECT * FROM emails WHERE Fach <> 'Postausgang' AND Fach <> 'Gesendete Emails' AND "
       "datum > '01.02.2005'"},
      {"SELECT a-b, a - b, a-b-c FROM t", "SELECT a-b, a - b, a-b-c FROM t"},
      {"SELECT TOP 3 DISTINCT a, b.c AS \"my alias\", t.*, x y.z FROM t",
       "SELECT TOP 3 DISTINCT a, b.c AS \"my alias\", t.*, x AS y.z FROM t"},
      {"SELECT TOP 0 a FROM t", "SELECT a FROM t"},
      {"SELECT a, COUNT(*) FROM t GROUP BY a", "SELECT a, COUNT(*) FROM t GROUP BY a"},
      {"SELECT a FROM t GROUP BY a, b RASTER FROM 1 TO 10 STEP 2 HAVING SUM(b) > 1 ORDER BY 1",
       "SELECT a FROM t GROUP BY a, b RASTER FROM 1 TO 10 STEP 2 HAVING SUM(b) > 1 ORDER BY 1"},
      {"SELECT * FROM t ORDER BY t.a DESCENDING ASC, 2 ASCENDING, \"a b\"",
       "SELECT * FROM t ORDER BY t.a DESC, 2, \"a b\""},
      {"SELECT * FROM t AS u, v w, \"x y\" z, \"order\"",
       "SELECT * FROM t u, v w, \"x y\" z, \"order\""},
      // Joins: chained to the left, every kind, a join on the right side, parentheses.
      {"SELECT * FROM a JOIN b ON a.x = b.x INNER JOIN c ON c.y = b.y",
       "SELECT * FROM a INNER JOIN b\n\rON (a.x = b.x) INNER JOIN c\n\rON (c.y = b.y)"},
      {"SELECT * FROM a LEFT JOIN b ON 1 = 1 RIGHT OUTER JOIN c ON 2 = 2 FULL JOIN d ON (3 = 3)",
       "SELECT * FROM a LEFT OUTER JOIN b\n\rON (1 = 1) RIGHT OUTER JOIN c\n\rON (2 = 2) FULL "
       "OUTER JOIN d\n\rON (3 = 3)"},
      {"SELECT * FROM a JOIN (b JOIN c ON x = 1) ON y = 2",
       "SELECT * FROM a INNER JOIN b INNER JOIN c\n\rON (x = 1)\n\rON (y = 2)"},
      {"SELECT * FROM (a x LEFT JOIN b ON ((p = 1))), c",
       "SELECT * FROM a x LEFT OUTER JOIN b\n\rON ((p = 1)), c"},
      // Set operations, nested to the right; INTERSECT binds tighter.
      {"SELECT a FROM t UNION SELECT b FROM u EXCEPT ALL TABLE v",
       "SELECT a FROM t UNION SELECT b FROM u EXCEPT ALL TABLE v"},
      {"SELECT a FROM t UNION ALL CORRESPONDING BY (a, x.b) SELECT a FROM u INTERSECT "
       "CORRESPONDING (SELECT b FROM w)",
       "SELECT a FROM t UNION ALL CORRESPONDING BY (a, b) SELECT a FROM u INTERSECT "
       "CORRESPONDING (SELECT b FROM w) "},
      {"(SELECT a FROM t UNION SELECT b FROM u) EXCEPT TABLE v",
       "(SELECT a FROM t UNION SELECT b FROM u)  EXCEPT TABLE v"},
      {"TABLE kunden", "TABLE kunden"},
      // Predicates
      {"SELECT * FROM t WHERE a IN (1, 2) AND b NOT BETWEEN 1 AND 5 OR c IS NULL OR d IS NOT "
       "NULL",
       "SELECT * FROM t WHERE a IN (1, 2) AND NOT b BETWEEN 1 AND 5 OR c IS NULL OR d IS NOT "
       "NULL"},
      {"SELECT * FROM t WHERE email NOT LIKE 'm%' AND x HAS 'y' AND NOT (a = 1 OR b != 2)",
       "SELECT * FROM t WHERE NOT email LIKE 'm%' AND x HAS 'y' AND NOT (a = 1 OR b <> 2)"},
      {"SELECT * FROM t WHERE a < 1 AND a <= 2 AND a > 3 AND a >= 4 AND a = 5",
       "SELECT * FROM t WHERE a < 1 AND a <= 2 AND a > 3 AND a >= 4 AND a = 5"},
      {"SELECT * FROM t WHERE x LIKE :p ESCAPE '!' AND y like 'a' escape ''''",
       "SELECT * FROM t WHERE x LIKE :p ESCAPE '!' AND y LIKE 'a' ESCAPE ''''"},
      {"SELECT * FROM t WHERE x = ALL (SELECT y FROM u) AND x > ANY (SELECT y FROM u) AND "
       "x < SOME (SELECT y FROM u) AND NOT x = (SELECT MAX(y) FROM u)",
       "SELECT * FROM t WHERE x = ALL (SELECT y FROM u) AND x > ANY (SELECT y FROM u) AND "
       "x < SOME (SELECT y FROM u) AND NOT x = (SELECT MAX(y) FROM u)"},
      {"SELECT * FROM t WHERE EXISTS (SELECT * FROM u) AND x NOT IN (SELECT y FROM u)",
       "SELECT * FROM t WHERE Exists(SELECT * FROM u)  AND NOT x IN (SELECT y FROM u) "},
      {"SELECT * FROM t WHERE x = ((SELECT y FROM u)) AND z = (TABLE v)",
       "SELECT * FROM t WHERE x = ((SELECT y FROM u) ) AND z = (TABLE v)"},
      {"SELECT * FROM t WHERE x = (1 + 2) * 3 AND y = ((4)) AND z = (5)",
       "SELECT * FROM t WHERE x = (1 + 2) * 3 AND y = ((4)) AND z = (5)"},
      {"SELECT * FROM t WHERE CONTAINS('abc' IN *) AND NOT CONTAINS(:p IN t.*)",
       "SELECT * FROM t WHERE CONTAINS('abc' IN *) AND NOT CONTAINS(:p IN t.*)"},
      // Expressions and operands
      {"SELECT -a, +b, a * b / c DIV d MOD e, a || b, 'it''s', :v, NULL, NUMERIC, TRUE, false "
       "FROM t",
       "SELECT -a, +b, a * b / c DIV d MOD e, a + b, 'it''s', :v, NULL, NULL, TRUE, FALSE FROM "
       "t"},
      {"SELECT 12, 1.50, 31.12.2004, 12:30, 31.12.2004_12:30:05, 007 FROM t",
       "SELECT 12, 1.50, 31.12.2004, 12:30, 31.12.2004_12:30:05, 007 FROM t"},
      {"SELECT DATE '31.12.2004', time '12:30', TimeStamp '31.12.2004 12:30' FROM t",
       "SELECT DATE '31.12.2004', TIME '12:30', TIMESTAMP '31.12.2004 12:30' FROM t"},
      {"SELECT \"Count\", \"select\".x, [my col], $from, \"Date\", t.\"where\" FROM t",
       "SELECT \"Count\", \"select\".x, \"my col\", \"from\", \"Date\", t.\"where\" FROM t"},
      {"SELECT \"C:\\daten\\emails.DAT\".betreff, \"x:t.dat\".a FROM emails",
       "SELECT \"emails\".betreff, \"t\".a FROM emails"},
      {"SELECT CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' ELSE 'z' END, CASE WHEN a > 1 THEN 2 END, "
       "-CASE WHEN b IS NULL THEN 0 ELSE b END FROM t",
       "SELECT CASE WHEN a = 1 THEN 'x' WHEN a = 2 THEN 'y' ELSE 'z' END, CASE WHEN a > 1 THEN 2 "
       "END, -CASE WHEN b IS NULL THEN 0 ELSE b END FROM t"},
      // Functions, the special forms included
      {"SELECT max(a), MIN(a), MAXN(a, b), MINN(a, b), FIRST(a), LAST(a), AVG(a), SUM(a), "
       "COUNT(a), COUNT(*) FROM t",
       "SELECT MAX(a), MIN(a), MAXN(a, b), MINN(a, b), FIRST(a), LAST(a), AVG(a), SUM(a), "
       "COUNT(a), COUNT(*) FROM t"},
      {"SELECT CEILING(a), FLOOR(a), UPPER(s), LOWER(s), LEN(s), CHAR_LENGTH(s), LOG(a), EXP(a), "
       "SIN(a), COS(a), ARCTAN(a), FRAC(a), INT(a), SQRT(a), FULLTEXTRANK(a, b) FROM t",
       "SELECT CEILING(a), FLOOR(a), UPPER(s), LOWER(s), LEN(s), CHAR_LENGTH(s), LOG(a), EXP(a), "
       "SIN(a), COS(a), ARCTAN(a), FRAC(a), INT(a), SQRT(a), FULLTEXTRANK(a, b) FROM t"},
      {"SELECT MAKEDATEX(2004, 12, 31), MAKETIMEX(1, 2, 3, 4), MAKEDATETIMEX(1, 2, 3, 4, 5, 6, "
       "7), CURRENT_DATE, current_time, CURRENT_TIMESTAMP FROM t",
       "SELECT MAKEDATEX(2004, 12, 31), MAKETIMEX(1, 2, 3, 4), MAKEDATETIMEX(1, 2, 3, 4, 5, 6, "
       "7), CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP FROM t"},
      {"SELECT CAST(a AS VARCHAR(20) NOT NULL), CAST(b AS DOUBLE PRECISION), CAST(c AS "
       "BOOLEAN) FROM t",
       "SELECT CAST(a AS VARCHAR(20) NOT NULL), CAST(b AS FLOAT(4)), CAST(c AS BOOLEAN) FROM t"},
      {"SELECT EXTRACT(year FROM d), EXTRACT(WeekDayName FROM d), EXTRACT(millisecond FROM d) "
       "FROM t",
       "SELECT EXTRACT(YEAR FROM d), EXTRACT(WEEKDAYNAME FROM d), EXTRACT(MILLISECOND FROM d) "
       "FROM t"},
      {"SELECT SUBSTRING(s FROM 2 FOR 3), SUBSTRING(s FROM 3) FROM t",
       "SELECT SUBSTRING(s FROM 2 FOR 3), SUBSTRING(s FROM 3) FROM t"},
      {"SELECT TRIM(s), TRIM(LEADING 'x' FROM s), TRIM(TRAILING FROM s), TRIM(BOTH ' ' FROM s) "
       "FROM t",
       "SELECT TRIM(BOTH ' ' FROM s), TRIM(LEADING 'x' FROM s), TRIM(TRAILING ' ' FROM s), "
       "TRIM(BOTH ' ' FROM s) FROM t"},
      {"SELECT PICK(a FROM b > 1 AND c = 2) FROM t GROUP BY d",
       "SELECT PICK(a FROM b > 1 AND c = 2) FROM t GROUP BY d"},
      // INSERT, UPDATE, DELETE
      {"INSERT INTO karteikarte (kundenid,art,eintrag,datei,datum) VALUES "
       "(12,1,'text','','31.12.2004')",
       "INSERT INTO karteikarte (kundenid, art, eintrag, datei, datum) VALUES(12, 1, 'text', '', "
       "'31.12.2004')"},
      {"INSERT INTO t VALUES (1, 2)", "INSERT INTO t VALUES(1, 2)"},
      {"INSERT INTO t (a) VALUES (1)", "INSERT INTO t (a) VALUES(1)"},
      {"INSERT INTO t SELECT * FROM u UNION SELECT * FROM v",
       "INSERT INTO t SELECT * FROM u UNION SELECT * FROM v"},
      {"INSERT INTO t (a, u.b) VALUES SELECT x, y FROM u",
       "INSERT INTO t (a, u.b) SELECT x, y FROM u"},
      {"UPDATE t SET a = b, b = a WHERE c = 2", "UPDATE t SET a = b, b = a WHERE c = 2"},
      {"UPDATE \"order\" SET x = 1", "UPDATE \"order\" SET x = 1"},
      {"DELETE FROM emails WHERE accountid = 3", "DELETE FROM emails WHERE accountid = 3"},
      {"DELETE FROM t", "DELETE FROM t"},
      // CREATE, ALTER, DROP
      {"CREATE TABLE x (a CHAR(10) NOT NULL, b INTEGER DEFAULT 0)",
       "CREATE TABLE x (a CHAR(10) NOT NULL, b INTEGER DEFAULT 0)"},
      {"CREATE TABLE x LEVEL 5 ENCRYPTION aes PASSWORD 'geheim' LANGUAGE 'ANSI' (a "
       "VARCHAR(10), b WCHAR(5), c VARWCHAR(6), d AUTOINC('$a', 5) UNIQUE, e AUTOINC, f "
       "AUTOINC(7), g ENUM(rot, gruen blau), h LINK(y), i RELATION(\"z z\"), j DOUBLE "
       "PRECISION, k REAL(8), l DECIMAL, m TIME(4), n TIME PRECISION (7), o TIME, p BIGINT, q "
       "BOOLEAN, r BYTE, s DATE, t GUID, u LONGVARBINARY, v LONGVARCHAR, w LONGVARWCHAR, x "
       "SMALLINT, y TIMESTAMP NOT NULL)",
       "CREATE TABLE x LANGUAGE 'ANSI' LEVEL 5 PASSWORD 'geheim' ENCRYPTION AES (a VARCHAR(10), "
       "b WCHAR(5), c VARWCHAR(6), d AUTOINC('$a', 5) UNIQUE, e AUTOINC(1), f AUTOINC(7), g "
       "ENUM(rot, gruen, blau), h LINK(y), i RELATION(\"z z\"), j FLOAT(4), k FLOAT(8), l "
       "FLOAT(4), m TIME(4), n TIME(3), o TIME(3), p BIGINT, q BOOLEAN, r BYTE, s DATE, t GUID, "
       "u LONGVARBINARY, v LONGVARCHAR, w LONGVARWCHAR, x SMALLINT, y TIMESTAMP NOT NULL)"},
      {"CREATE TABLE x (a INTEGER, CONSTRAINT pk PRIMARY KEY (a), UNIQUE (b, t.c), CONSTRAINT "
       "fk FOREIGN KEY (e) REFERENCES y (id) ON DELETE CASCADE ON UPDATE NO ACTION, FOREIGN KEY "
       "(f, g) REFERENCES z ON UPDATE CASCADE, CONSTRAINT positiv CHECK (a > 0), CHECK (a < "
       "10))",
       "CREATE TABLE x (a INTEGER, CONSTRAINT pk PRIMARY KEY (a), UNIQUE (b, c), CONSTRAINT fk "
       "FOREIGN KEY (e) REFERENCES y (id) ON DELETE CASCADE, FOREIGN KEY (f, g) REFERENCES z ON "
       "UPDATE CASCADE, CONSTRAINT positiv CHECK (a > 0), CHECK (a < 10))"},
      {"CREATE TABLE x ENCRYPTION Fast PASSWORD 'a1' ENCRYPTION Default PASSWORD '' (a DATE)",
       "CREATE TABLE x (a DATE)"},
      {"CREATE TABLE x ENCRYPTION Protection PASSWORD 'p' (a DATE)",
       "CREATE TABLE x PASSWORD 'p' ENCRYPTION Protection (a DATE)"},
      {"ALTER TABLE x", "ALTER TABLE x"},
      {"ALTER TABLE x LEVEL 4 ENCRYPTION Default ADD COLUMN z INTEGER DEFAULT 1 + 1, ADD "
       "CONSTRAINT c1 CHECK (z > 1), ADD y DATE, ADD PRIMARY KEY (z), ADD CONSTRAINT f "
       "FOREIGN KEY (z) REFERENCES q, DROP COLUMN y, DROP w, DROP CONSTRAINT c2, MODIFY w "
       "VARCHAR(5), MODIFY COLUMN v DATE NOT NULL, RENAME COLUMN a TO b, RENAME c TO d",
       "ALTER TABLE x LEVEL 4 ENCRYPTION Default ADD COLUMN z INTEGER DEFAULT 1 + 1, ADD COLUMN "
       "y DATE, ADD PRIMARY KEY (z), ADD CONSTRAINT f FOREIGN KEY (z) REFERENCES q, ADD "
       "CONSTRAINT c1 CHECK (z > 1), DROP COLUMN y, DROP COLUMN w, DROP CONSTRAINT c2, MODIFY "
       "COLUMN w VARCHAR(5), MODIFY COLUMN v DATE NOT NULL, RENAME COLUMN a TO b, RENAME COLUMN "
       "c TO d"},
      {"ALTER TABLE x ENCRYPTION Blowfish PASSWORD 'neu'",
       "ALTER TABLE x PASSWORD 'neu' ENCRYPTION Blowfish"},
      {"CREATE INDEX i ON t (a b DESC, t.c)", "CREATE INDEX i ON t (a, b DESC, t.c)"},
      {"CREATE UNIQUE INDEX \"by date\" ON t (datum DESC)",
       "CREATE UNIQUE INDEX \"by date\" ON t (datum DESC)"},
      {"CREATE FULLTEXTINDEX f ON t (a, b c) DICTIONARY d CREATE UPDATE",
       "CREATE FULLTEXTINDEX f ON t (a, b, c) DICTIONARY d CREATE UPDATE"},
      {"CREATE FULLTEXTINDEX f ON t () DICTIONARY d UPDATE",
       "CREATE FULLTEXTINDEX f ON t () DICTIONARY d UPDATE"},
      {"DROP TABLE t", "DROP TABLE t"},
      {"DROP INDEX t.i", "DROP INDEX t.i"},
      {"DROP FULLTEXTINDEX t.\"f x\"", "DROP FULLTEXTINDEX t.\"f x\""},
  };
  // The expected texts also fix the print order: CREATE TABLE options come out as LANGUAGE, LEVEL,
  // PASSWORD, ENCRYPTION, and ALTER TABLE's ADD items as columns, primary key, foreign keys and
  // then checks, whatever order they were written in.
  return cases;
}

TEST(ParserTest, EveryStatementFormPrintsAndReadsBackAsTheSameTree) {
  // A single const Parser serves every case, so ParseStatementList is usable on a const parser and
  // the cases must not leak state into each other.
  const Parser parser;
  for (const GrammarCase& test : GrammarTable()) {
    // Tags every failure inside the loop with the input SQL, since all cases share one test.
    SCOPED_TRACE(test.sql);
    std::vector<std::unique_ptr<SqlCommand>> commands;
    // ASSERT_* returns from the whole test function, so the first case that throws or miscounts
    // stops the rest of the table.
    ASSERT_NO_THROW(commands = parser.ParseStatementList(Utf8ToUtf16(test.sql)));
    ASSERT_EQ(commands.size(), 1u);
    // The printed text is kept in UTF-16 so the second parse reads exactly what the printer
    // produced, with no conversion in between.
    const std::u16string printed = commands[0]->SqlText();
    EXPECT_EQ(Utf16ToUtf8(printed), test.printed);
    std::vector<std::unique_ptr<SqlCommand>> again;
    // The printed form must itself be valid input; a case whose printed text cannot be parsed
    // shows that text in the failure.
    ASSERT_NO_THROW(again = parser.ParseStatementList(printed)) << Utf16ToUtf8(printed);
    ASSERT_EQ(again.size(), 1u);
    // Equals compares the trees structurally, so identifiers, operators and literals must all
    // survive the print and reparse.
    EXPECT_TRUE(again[0]->Equals(*commands[0])) << Utf16ToUtf8(printed);
    // Printing the reparsed tree must reproduce the text exactly, so printing is a fixed point
    // after one pass.
    EXPECT_EQ(again[0]->SqlText(), printed);
  }
}

// Clone must give a deep copy: after the copy is changed, the original must print exactly as
// before, which would fail if any subtree were shared.
TEST(ParserTest, CopiesOfEveryStatementFormAreEqualAndIndependent) {
  for (const GrammarCase& test : GrammarTable()) {
    const std::unique_ptr<SqlCommand> command = ParseOne(test.sql);
    ASSERT_NE(command, nullptr);
    // The clone comes back as a plain SyntaxNode; Equals checks it matches the source before
    // anything is changed.
    std::unique_ptr<SyntaxNode> copy = command->Clone();
    EXPECT_TRUE(copy->Equals(*command)) << test.sql;
    const std::u16string before = command->SqlText();
    // Renames table t in the copy; most table entries mention t, so this touches nested references
    // in many statement kinds.
    RenameTable(*copy, u"t", u"renamed");
    // The cast throws std::bad_cast if Clone did not keep the dynamic type; writing the top-level
    // table field covers statements that name no t at all.
    dynamic_cast<SqlCommand&>(*copy).table = u"elsewhere";
    EXPECT_EQ(command->SqlText(), before) << test.sql;
  }
}

// ---------------------------------------------------------------------------------------
// The shape of the trees

TEST(ParserTest, ThreeAndedComparisonsFormOneTerm) {
  // With no OR, all three comparisons are ANDed factors of a single term; the WHERE keeps a list
  // of terms, each a list of factors.
  const auto command = ParseOne(
      "SELECT * FROM emails WHERE Fach<>'Postausgang' AND Fach<>'Gesendete Emails' AND "
      "datum>'01.02.2005'");
  const SearchCondition& where = Where(*command);
  ASSERT_EQ(where.terms.size(), 1u);
  const std::vector<Owned<BooleanFactor>>& factors = where.terms[0].factors;
  ASSERT_EQ(factors.size(), 3u);
  EXPECT_EQ(factors[0]->op, PredicateOperator::kNotEqual);
  EXPECT_EQ(factors[1]->op, PredicateOperator::kNotEqual);
  EXPECT_EQ(factors[2]->op, PredicateOperator::kGreater);
  // PlainColumn gives null unless the left side is a bare column reference; the ASSERT stops the
  // test before a null is dereferenced.
  const ColumnFactor* column = factors[2]->left->PlainColumn();
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->column, u"datum");
  // The quoted date stays a string literal with its text unquoted; compare the unquoted dates
  // below, which become date literals.
  const auto* constant = dynamic_cast<const ConstantFactor*>(factors[2]->right->SingleFactor());
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->literal, LiteralKind::kString);
  EXPECT_EQ(constant->text, u"01.02.2005");
}

TEST(ParserTest, NotBeforeThePredicateNegatesTheFactor) {
  // Both placements of NOT must give the same factor: the LIKE predicate with its negated flag
  // set.
  for (const char* sql : {"SELECT id FROM kunden WHERE email NOT LIKE 'mueller%'",
                          "SELECT id FROM kunden WHERE NOT email LIKE 'mueller%'"}) {
    const auto command = ParseOne(sql);
    const BooleanFactor* factor = Where(*command).SingleFactor();
    ASSERT_NE(factor, nullptr);
    EXPECT_TRUE(factor->negated) << sql;
    EXPECT_EQ(factor->op, PredicateOperator::kLike);
  }
  // Two NOTs cancel.
  const auto command = ParseOne("SELECT id FROM kunden WHERE NOT email NOT LIKE 'm%'");
  // SingleFactor is dereferenced unchecked; the statement holds exactly one predicate, so it is
  // present.
  EXPECT_FALSE(Where(*command).SingleFactor()->negated);
}

TEST(ParserTest, AHyphenInsideANameIsPartOfIt) {
  // With no spaces the hyphen belongs to the name, so a-b is a single column called "a-b".
  const auto joined = ParseOne("SELECT a-b FROM t");
  const ColumnFactor* column = SelectOf(*joined).elements[0].expression->PlainColumn();
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->column, u"a-b");

  // With spaces the same characters are subtraction: rest holds each operator and operand after
  // the first, left to right, so a - b - c gives two entries.
  const auto subtraction = ParseOne("SELECT a - b - c FROM t");
  const Expression& expression = *SelectOf(*subtraction).elements[0].expression;
  ASSERT_EQ(expression.rest.size(), 2u);
  EXPECT_EQ(expression.rest[0].op, AdditiveOperator::kSubtract);
  EXPECT_EQ(expression.rest[1].op, AdditiveOperator::kSubtract);
}

TEST(ParserTest, NumbersWrittenAsDatesAndTimesAreThoseLiterals) {
  // Unquoted d.m.y, h:m and d.m.y_h:m tokens are read as typed literals rather than as numbers.
  const auto command =
      ParseOne("SELECT * FROM t WHERE d = 31.12.2004 AND t = 12:30 AND s = 1.2.2005_8:00");
  const std::vector<Owned<BooleanFactor>>& factors = Where(*command).terms[0].factors;
  // Every right-hand side is a single constant, so the cast must succeed; a null here would fail
  // on dereference below.
  const auto constant = [&](std::size_t i) {
    return dynamic_cast<const ConstantFactor*>(factors[i]->right->SingleFactor());
  };
  EXPECT_EQ(constant(0)->literal, LiteralKind::kDate);
  // A date literal carries a parsed value as well as its literal kind; DayNumber converts the
  // calendar date into the form that value stores.
  EXPECT_EQ(constant(0)->value, Value::Date(DayNumber(CalendarDate{2004, 12, 31})));
  EXPECT_EQ(constant(1)->literal, LiteralKind::kTime);
  // 12:30 is 12.5 hours, and 12.5 × 3,600,000 ms = 45,000,000 ms, scaled to ticks for the time
  // value.
  EXPECT_EQ(constant(1)->value, Value::Time(std::int64_t{45'000'000} * kTicksPerMillisecond));
  EXPECT_EQ(constant(2)->literal, LiteralKind::kTimeStamp);
  // 1.2.2005_8:00 is day 1, month 2, year 2005 with 8 × 3,600,000 = 28,800,000 ms past midnight;
  // PackDate returns an optional, dereferenced here because the date is valid.
  EXPECT_EQ(constant(2)->value, Value::DateTime(TimeStamp{*PackDate(2005, 2, 1), 8 * 3'600'000}));
}

TEST(ParserTest, ParametersAreNamedAndStringsLoseTheirDoubledQuotes) {
  // Tests how the right-hand operands are stored: a named parameter, and a string with a doubled
  // quote inside it.
  const auto command = ParseOne("SELECT * FROM t WHERE x = :v AND y = 'it''s'");
  const std::vector<Owned<BooleanFactor>>& factors = Where(*command).terms[0].factors;
  const auto* parameter = dynamic_cast<const ParameterFactor*>(factors[0]->right->SingleFactor());
  ASSERT_NE(parameter, nullptr);
  // The colon is not part of the stored name, and the parameter's value pointer is null after
  // parsing.
  EXPECT_EQ(parameter->name, u"v");
  EXPECT_EQ(parameter->value, nullptr);
  const auto* text = dynamic_cast<const ConstantFactor*>(factors[1]->right->SingleFactor());
  ASSERT_NE(text, nullptr);
  // The doubled quote in 'it''s' is stored as one quote in text; printing doubles it again, as the
  // grammar table shows.
  EXPECT_EQ(text->text, u"it's");
  // A string constant keeps only its text; unlike the date and time literals above, it carries no
  // parsed value.
  EXPECT_FALSE(text->value.has_value());
}

TEST(ParserTest, SemicolonsSeparateStatements) {
  // A trailing semicolon does not make an empty extra statement, and a newline after a semicolon
  // is fine; two semicolons in a row are an error in the broken-statement table.
  EXPECT_EQ(Parse("SELECT * FROM t; SELECT * FROM u").size(), 2u);
  EXPECT_EQ(Parse("SELECT * FROM t;").size(), 1u);
  EXPECT_EQ(Parse("DELETE FROM t; CREATE INDEX i ON t (a);\nDROP TABLE t").size(), 3u);
}

TEST(ParserTest, SetOperationsNestToTheRightAndJoinsToTheLeft) {
  // Three operands joined by UNION and EXCEPT nest to the right: the top node is the UNION, its
  // rest the EXCEPT.
  const auto sets = ParseOne("SELECT a FROM t UNION SELECT b FROM u EXCEPT SELECT c FROM v");
  const TableExpression& top = *dynamic_cast<const SqlQuery&>(*sets).expression;
  EXPECT_EQ(top.op, SetOperator::kUnion);
  ASSERT_TRUE(top.rest);
  EXPECT_EQ(top.rest->op, SetOperator::kExcept);
  // The third operand, two levels down, has no rest, so the chain ends there.
  EXPECT_FALSE(top.rest->rest->rest);

  // INTERSECT binds tighter: it chains inside the UNION's second operand through term->next, while
  // the first operand's term has no next.
  const auto intersect = ParseOne("SELECT a FROM t UNION SELECT b FROM u INTERSECT TABLE v");
  const TableExpression& union_node = *dynamic_cast<const SqlQuery&>(*intersect).expression;
  EXPECT_FALSE(union_node.term->next);
  EXPECT_TRUE(union_node.rest->term->next);

  // Joins nest to the left: the outermost reference is the last join written, and its left side
  // holds the earlier join.
  const auto joins = ParseOne("SELECT * FROM a JOIN b ON x = 1 LEFT JOIN c ON y = 2");
  // at(0) throws std::out_of_range if the FROM list is empty, rather than reading past the end.
  const TableReference& outer = SelectOf(*joins).from.at(0);
  ASSERT_TRUE(outer.joined);
  EXPECT_EQ(outer.join, JoinKind::kLeft);
  EXPECT_EQ(outer.right->table, u"c");
  ASSERT_TRUE(outer.left->joined);
  EXPECT_EQ(outer.left->join, JoinKind::kInner);
  EXPECT_EQ(outer.left->left->table, u"a");
  EXPECT_EQ(outer.left->right->table, u"b");
}

TEST(ParserTest, TableReferencesKeepTheirCorrelationNames) {
  // Without an alias the correlation name is the table name itself; a dotted alias such as y.z is
  // kept whole.
  const auto command = ParseOne("SELECT * FROM kunden, emails AS e, \"x\" y.z");
  const std::vector<TableReference>& from = SelectOf(*command).from;
  ASSERT_EQ(from.size(), 3u);
  EXPECT_EQ(from[0].correlation, u"kunden");
  EXPECT_EQ(from[1].correlation, u"e");
  EXPECT_EQ(from[2].table, u"x");
  EXPECT_EQ(from[2].correlation, u"y.z");
}

TEST(ParserTest, AParenthesisedComparisonSideIsASubqueryOrAnExpression) {
  // A parenthesised SELECT on the right of = becomes a subquery comparison, while a parenthesised
  // arithmetic expression stays an ordinary predicate.
  const auto command =
      ParseOne("SELECT * FROM t WHERE x = (SELECT MAX(y) FROM u) AND z = (1 + 2) * 3");
  const std::vector<Owned<BooleanFactor>>& factors = Where(*command).terms[0].factors;
  const auto* subquery = dynamic_cast<const SubQueryComparison*>(factors[0].get());
  ASSERT_NE(subquery, nullptr);
  // A plain comparison with a subquery gets quantifier kSingle, unlike the ALL, ANY and SOME
  // forms, and its right expression is left empty.
  EXPECT_EQ(subquery->quantifier, Quantifier::kSingle);
  EXPECT_EQ(subquery->op, PredicateOperator::kEqual);
  EXPECT_FALSE(subquery->right);
  const BooleanFactor& second = *factors[1];
  // typeid on a reference to a polymorphic object gives its dynamic type, so this checks it is
  // exactly BooleanFactor and not a subclass.
  EXPECT_EQ(typeid(second), typeid(BooleanFactor));
  // (1 + 2) * 3 is one term whose rest holds the single multiplication by 3, so the parentheses
  // did not start a subquery.
  EXPECT_EQ(factors[1]->right->first.rest.size(), 1u);
}

TEST(ParserTest, SubqueryPredicatesKeepTheirOperatorAndQuantifier) {
  // Tests each subquery predicate form, and that NOT before EXISTS is kept as negation.
  const auto command = ParseOne(
      "SELECT * FROM t WHERE x IN (SELECT y FROM u) AND NOT EXISTS (SELECT * FROM u) AND "
      "x >= ALL (SELECT y FROM u) AND x LIKE SOME (SELECT y FROM u)");
  const std::vector<Owned<BooleanFactor>>& factors = Where(*command).terms[0].factors;
  const auto sub = [&](std::size_t i) {
    return dynamic_cast<const SubQueryComparison*>(factors[i].get());
  };
  ASSERT_NE(sub(0), nullptr);
  EXPECT_EQ(sub(0)->op, PredicateOperator::kIn);
  // IN with a subquery has quantifier kNone and a left operand; EXISTS has no left operand and
  // records NOT in its negated flag.
  EXPECT_EQ(sub(0)->quantifier, Quantifier::kNone);
  EXPECT_TRUE(sub(0)->left);
  ASSERT_NE(sub(1), nullptr);
  EXPECT_EQ(sub(1)->op, PredicateOperator::kExists);
  EXPECT_TRUE(sub(1)->negated);
  EXPECT_FALSE(sub(1)->left);
  EXPECT_EQ(sub(2)->quantifier, Quantifier::kAll);
  EXPECT_EQ(sub(2)->op, PredicateOperator::kGreaterEqual);
  EXPECT_EQ(sub(3)->quantifier, Quantifier::kSome);
  EXPECT_EQ(sub(3)->op, PredicateOperator::kLike);
}

TEST(ParserTest, LikeTakesAnEscapeCharacter) {
  // ESCAPE takes a one-character string, stored as an optional char; without the clause the
  // optional is empty.
  const auto command =
      ParseOne("SELECT * FROM emails WHERE betreff LIKE :muster ESCAPE '!' AND a LIKE 'b'");
  const std::vector<Owned<BooleanFactor>>& factors = Where(*command).terms[0].factors;
  EXPECT_EQ(factors[0]->escape, u'!');
  EXPECT_FALSE(factors[1]->escape.has_value());
  // ESCAPE stays an ordinary name everywhere else.
  EXPECT_NO_THROW(ParseOne("SELECT escape FROM escape WHERE escape = 1"));
}

TEST(ParserTest, SimpleCaseBecomesConditionsOnCopiesOfTheOperand) {
  // A simple CASE is rewritten into searched form, one condition per WHEN, each comparing its own
  // copy of the operand with the WHEN value.
  const auto command = ParseOne("SELECT CASE a + 1 WHEN 1 THEN 'x' WHEN 2 THEN 'y' END FROM t");
  const auto* operation =
      dynamic_cast<const CaseOperation*>(SelectOf(*command).elements[0].expression->SingleFactor());
  ASSERT_NE(operation, nullptr);
  ASSERT_EQ(operation->conditions.size(), 2u);
  EXPECT_FALSE(operation->has_else());
  const BooleanFactor* first = operation->conditions[0]->SingleFactor();
  const BooleanFactor* second = operation->conditions[1]->SingleFactor();
  EXPECT_EQ(first->op, PredicateOperator::kEqual);
  // The owned pointers compare by their contents here, so this checks equal trees, while the next
  // check shows the two are separate objects.
  EXPECT_TRUE(first->left == second->left);
  EXPECT_NE(first->left.get(), second->left.get());
  // Each copy prints as the whole operand, so an operand with n nodes costs n nodes per WHEN; the
  // last test bounds that growth.
  EXPECT_EQ(Print(*first->left), "a + 1");
}

TEST(ParserTest, CountStarCountsTheConstantOne) {
  // COUNT(*) is stored as COUNT with the integer constant 1 as its only argument, and the grammar
  // table shows it prints back as COUNT(*).
  const auto command = ParseOne("SELECT COUNT(*) FROM t");
  const auto* count =
      dynamic_cast<const StdFunction*>(SelectOf(*command).elements[0].expression->SingleFactor());
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->function, SqlFunction::kCount);
  EXPECT_TRUE(count->is_aggregate());
  ASSERT_EQ(count->arguments.size(), 1u);
  const auto* one = dynamic_cast<const ConstantFactor*>(count->arguments[0]->SingleFactor());
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->value, Value::Integer(1));
}

TEST(ParserTest, TimePrecisionOutsideTwoToFourIsIgnored) {
  // TIME(7) falls back to the default precision 3, TIME(2) is kept, bare TIME gets 3, and FLOAT(9)
  // is kept because the range check applies only to TIME.
  const auto command = ParseOne("CREATE TABLE x (a TIME(7), b TIME(2), c TIME, d FLOAT(9))");
  const auto& create = dynamic_cast<const SqlCreateTableCommand&>(*command);
  EXPECT_EQ(create.columns[0].type.precision, 3);
  EXPECT_EQ(create.columns[1].type.precision, 2);
  EXPECT_EQ(create.columns[2].type.precision, 3);
  EXPECT_EQ(create.columns[3].type.precision, 9);
  EXPECT_EQ(ColumnTypeOf(create.columns[0].type.type), ColumnType::kTime);
}

TEST(ParserTest, TableOptionsHaveTheirDefaults) {
  // CREATE TABLE defaults to level 4 with default encryption, while ALTER TABLE defaults to level
  // 0 with no encryption.
  const auto create = ParseOne("CREATE TABLE x (a INTEGER)");
  const TableOptions& created = dynamic_cast<const SqlCreateTableCommand&>(*create).options;
  EXPECT_EQ(created.level, 4);
  EXPECT_EQ(created.encryption, storage::EncryptionKind::kDefault);
  const auto alter = ParseOne("ALTER TABLE x DROP a");
  const TableOptions& altered = dynamic_cast<const SqlAlterTableCommand&>(*alter).options;
  EXPECT_EQ(altered.level, 0);
  EXPECT_EQ(altered.encryption, storage::EncryptionKind::kNone);
  // The ENCRYPTION name "fast" maps to the kClassic kind, and names match regardless of case.
  const auto fast = ParseOne("ALTER TABLE x ENCRYPTION fast PASSWORD '1a'");
  EXPECT_EQ(dynamic_cast<const SqlAlterTableCommand&>(*fast).options.encryption,
            storage::EncryptionKind::kClassic);
}

TEST(ParserTest, ForeignKeysKeepTheirActions) {
  // Each action is read separately, in any order: CASCADE maps to kForeignKeyCascade and NO ACTION
  // to kForeignKeyRestrict.
  const auto command = ParseOne(
      "CREATE TABLE x (a INTEGER, FOREIGN KEY (a) REFERENCES y (b) ON UPDATE CASCADE ON "
      "DELETE NO ACTION)");
  const ForeignKeyDefinition& key =
      dynamic_cast<const SqlCreateTableCommand&>(*command).foreign_keys.at(0);
  EXPECT_EQ(key.update_action, kForeignKeyCascade);
  EXPECT_EQ(key.delete_action, kForeignKeyRestrict);
  // The referenced column list in parentheses is kept as written; without it the vector is empty,
  // as in the grammar table's REFERENCES z.
  EXPECT_EQ(key.referenced_columns, std::vector<std::u16string>{u"b"});
}

// ---------------------------------------------------------------------------------------
// The other entry points

TEST(ParserTest, SearchConditionEntryPointChecksTheEndOnlyWhenAsked) {
  // With kAnything the parser stops before the first token that cannot continue the condition and
  // ignores the rest; with kEndOfStatement leftover text is an error.
  const Parser parser;
  const std::unique_ptr<SearchCondition> condition =
      parser.ParseSearchCondition(u"a = 1 AND b LIKE 'x%' then more", TextEnd::kAnything);
  EXPECT_EQ(Print(*condition), "a = 1 AND b LIKE 'x%'");
  EXPECT_THROW(parser.ParseSearchCondition(u"a = 1 then more", TextEnd::kEndOfStatement),
               UnexpectedTokenError);
  // Empty text is an error even with kAnything, since at least one predicate is required.
  EXPECT_THROW(parser.ParseSearchCondition(u"", TextEnd::kAnything), UnexpectedTokenError);
}

TEST(ParserTest, ExpressionEntryPointReadsOneExpression) {
  const Parser parser;
  // With kEndOfStatement the whole text must be one expression; parentheses are kept when printed.
  EXPECT_EQ(Print(*parser.ParseExpression(u"a * (b + 1)", TextEnd::kEndOfStatement)),
            "a * (b + 1)");
  // "a b" yields just the column a when trailing text is allowed, and throws when it is not.
  EXPECT_EQ(Print(*parser.ParseExpression(u"a b", TextEnd::kAnything)), "a");
  EXPECT_THROW(parser.ParseExpression(u"a b", TextEnd::kEndOfStatement), UnexpectedTokenError);
}

TEST(ParserTest, LocaleDecimalPointReadsCommasInNumbers) {
  ParserOptions options;
  // With this option a comma inside a number is read as the decimal point.
  options.locale_decimal_point = true;
  const std::unique_ptr<SearchCondition> condition =
      Parser(options).ParseSearchCondition(u"preis > 1,5", TextEnd::kEndOfStatement);
  const auto* constant =
      dynamic_cast<const ConstantFactor*>(condition->SingleFactor()->right->SingleFactor());
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->literal, LiteralKind::kFloat);
  // The stored text is normalised to a dot, 1,5 becoming 1.5, so printing gives the standard form;
  // the value is the real 1.5.
  EXPECT_EQ(constant->text, u"1.5");
  EXPECT_EQ(constant->value, Value::Real(1.5));
  // Without the option the comma ends the number and the unexpected token makes the parse throw.
  EXPECT_THROW(Parser().ParseSearchCondition(u"preis > 1,5", TextEnd::kEndOfStatement),
               UnexpectedTokenError);
}

TEST(ParserTest, CatalogFunctionsComeAfterSqlFunctionsAndBeforeColumns) {
  const TestCatalog catalog;
  ParserOptions options;
  // The options hold a plain pointer to the catalog, which lives on this stack frame, so it must
  // outlive every parse that uses these options.
  options.functions = &catalog;
  // Tests the lookup order: a library function becomes a CoreFunction and Median a UserAggregate,
  // while MAX stays a built-in StdFunction and a quoted "Today" is a column.
  const char* sql =
      "SELECT LeftStr(a, 2), Today, Round(a), Round(a, 1), FieldNo(kunde), Median(a), MAX(a), "
      "\"Today\" FROM t";
  const auto command = ParseOne(sql, options);
  const std::vector<SelectElement>& elements = SelectOf(*command).elements;
  // Returns the dynamic type of the single factor of element i, so each element is checked for the
  // exact node class it became.
  const auto factor_type = [&elements](std::size_t i) -> const std::type_info& {
    const Factor& factor = *elements[i].expression->SingleFactor();
    return typeid(factor);
  };
  EXPECT_EQ(factor_type(0), typeid(CoreFunction));
  const auto* today = dynamic_cast<const CoreFunction*>(elements[1].expression->SingleFactor());
  ASSERT_NE(today, nullptr);
  // Today, written with no parentheses, is still a function call with an empty argument list.
  EXPECT_TRUE(today->arguments.empty());
  const auto* field = dynamic_cast<const CoreFunction*>(elements[4].expression->SingleFactor());
  ASSERT_NE(field, nullptr);
  // FieldNo's bare argument is not read as a column: it is kept as a string constant holding the
  // name, with identifier_argument set.
  EXPECT_TRUE(field->identifier_argument);
  EXPECT_EQ(dynamic_cast<const ConstantFactor&>(*field->arguments[0]->SingleFactor()).text,
            u"kunde");
  EXPECT_EQ(factor_type(5), typeid(UserAggregate));
  EXPECT_EQ(factor_type(6), typeid(StdFunction));
  EXPECT_NE(elements[7].expression->PlainColumn(), nullptr);
  // A library function that needs arguments cannot be a column.
  EXPECT_THROW(ParseOne("SELECT leftstr FROM t", options), UnexpectedTokenError);
  EXPECT_EQ(Print(*command),
            "SELECT LeftStr(a, 2), Today, Round(a), Round(a, 1), FieldNo(kunde), Median(a), "
            "MAX(a), \"Today\" FROM t");
}

TEST(ParserTest, CatalogFunctionsReadBackThroughTheSameCatalog) {
  const TestCatalog catalog;
  ParserOptions options;
  options.functions = &catalog;
  // Reparsing the printed text needs the same catalog: without it LeftStr, Round and FieldNo would
  // not be recognised as functions.
  const auto command = ParseOne("SELECT Round(a, 1), FieldNo(k), \"Today\" FROM t", options);
  const auto again = ParseOne(Utf16ToUtf8(command->SqlText()), options);
  // Equality after the round trip shows FieldNo's name argument and the quoted column both survive
  // printing.
  EXPECT_TRUE(again->Equals(*command));
}

// ---------------------------------------------------------------------------------------
// Broken statements

struct ErrorCase {
  // Input text, parsed as a whole statement list.
  const char* sql;
  // The expected error code, one of the kErr constants.
  int number;
  // 1-based line of the offending token; "\n" and "\r\n" each start a new line.
  int row;
  // 1-based column of the offending token's first character within its line.
  int column;
  // The offending token's text; empty when the parser ran out of input.
  const char* token;
  // The full expected what() string when non-empty.
  const char* message;  // empty: not checked
};

TEST(ParserTest, BrokenStatementsRaiseTheirErrorAtTheOffendingToken) {
  // Columns count characters from 1: in "SELECT * FROM t WHERE x = ?" the ? is character 27. In
  // "SELECT *\r\nFROM t\r\nWHERE ?" the ? is row 3, column 7, since \r\n is one line break.
  const std::vector<ErrorCase> cases = {
      {"", kErrExpected, 1, 1, "",
       "\"SELECT\" expected at row 1, column 1.\r\n\"<end of statement>\" found"},
      {"SELECT * FROM t WHERE x = ?", kErrTokenNotAllowed, 1, 27, "?",
       "SQL syntax error at row 1, column 27: The token \"?\" is not allowed here"},
      {"SELECT * FROM t\nWHERE a = 1\n  AND b = = 2", kErrExpected, 3, 11, "=",
       "\"<identifier>\" expected at row 3, column 11.\r\n\"=\" found"},
      {"SELECT * FROM t WHERE a = = 1", kErrExpected, 1, 27, "=", ""},
      {"SELECT *\r\nFROM t\r\nWHERE ?", kErrTokenNotAllowed, 3, 7, "?", ""},
      {"SELECT * FROM t WHERE (a+1) > 2", kErrExpected, 1, 27, ")",
       "\"=\" expected at row 1, column 27.\r\n\")\" found"},
      {"SELECT TOP 1.5 * FROM t", kErrSyntax, 1, 12, "1.5",
       "SQL syntax error at row 1, column 12: Syntax error"},
      {"SELECT TOP x * FROM t", kErrSyntax, 1, 12, "x", ""},
      {"SELECT * FROM 5", kErrInvalidTableName, 1, 15, "5",
       "SQL syntax error at row 1, column 15: Invalid table name or number"},
      {"SELECT * FROM (SELECT a FROM t)", kErrInvalidTableName, 1, 16, "SELECT", ""},
      {"TABLE (", kErrInvalidTableName, 1, 7, "(", ""},
      {"SELECT EXTRACT(decade FROM d) FROM t", kErrUnknownIdentifier, 1, 16, "decade",
       "SQL syntax error at row 1, column 16: Unknown identifier \"decade\""},
      {"CREATE TABLE t ENCRYPTION Secret (a INTEGER)", kErrUnknownIdentifier, 1, 27, "Secret", ""},
      {"CREATE TABLE t ENCRYPTION AES (a INTEGER)", kErrSyntax, 1, 31, "(", ""},
      {"CREATE TABLE t PASSWORD 'x' (a INTEGER)", kErrSyntax, 1, 29, "(", ""},
      {"ALTER TABLE t PASSWORD 'x'", kErrSyntax, 1, 27, "", ""},
      {"INSERT INTO t (a) VALUES (1, 2)", kErrTooManyValues, 1, 30, "2",
       "SQL syntax error at row 1, column 30: The value list contains more items the the column "
       "list"},
      {"SELECT * FROM t WHERE d = 1.2.3.4", kErrExpressionIncomplete, 1, 27, "1.2.3.4",
       "SQL syntax error at row 1, column 27: Expression not complete"},
      {"SELECT * FROM t WHERE d = 31.13.2004", kErrInvalidDate, 1, 27, "31.13.2004",
       "SQL syntax error at row 1, column 27: \"31.13.2004\" is not a valid date"},
      {"SELECT * FROM t WHERE d = 24:00", kErrInvalidTime, 1, 27, "24:00", ""},
      {"SELECT * FROM t WHERE d = 1_", kErrInvalidTimestamp, 1, 27, "1_", ""},
      {"SELECT a FROM t ORDER BY", kErrExpected, 1, 25, "",
       "\"<identifier>\" expected at row 1, column 25.\r\n\"<end of statement>\" found"},
      {"SELECT a FROM t ORDER BY (a)", kErrExpected, 1, 26, "(", ""},
      {"SELECT * FROM t x y", kErrExpected, 1, 19, "y",
       "\"<end of statement>\" expected at row 1, column 19.\r\n\"y\" found"},
      {"SELECT * FROM t WHERE :1", kErrTokenNotAllowed, 1, 24, "1", ""},
      {"CREATE VIEW v", kErrExpected, 1, 8, "VIEW",
       "\"TABLE\" expected at row 1, column 8.\r\n\"VIEW\" found"},
      {"CREATE UNIQUE TABLE t (a INTEGER)", kErrExpected, 1, 15, "TABLE", ""},
      {"DROP t", kErrExpected, 1, 6, "t", ""},
      {"DROP INDEX i", kErrExpected, 1, 13, "", ""},
      {"ALTER t", kErrExpected, 1, 7, "t", ""},
      {"ALTER TABLE t ADD a INTEGER, FOO", kErrExpected, 1, 30, "FOO",
       "\"ADD\" expected at row 1, column 30.\r\n\"FOO\" found"},
      {"CREATE TABLE t (CONSTRAINT c a INTEGER)", kErrExpected, 1, 30, "a",
       "\"PRIMARY\" expected at row 1, column 30.\r\n\"a\" found"},
      {"CREATE TABLE t (a NUMBER)", kErrExpected, 1, 19, "NUMBER",
       "\"<data type>\" expected at row 1, column 19.\r\n\"NUMBER\" found"},
      {"CREATE TABLE t (a CHAR)", kErrExpected, 1, 23, ")", ""},
      {"CREATE TABLE t (a CHAR(x))", kErrExpected, 1, 24, "x", ""},
      {"CREATE TABLE t (a CHAR(1.5))", kErrSyntax, 1, 24, "1.5", ""},
      {"CREATE TABLE t (a CHAR(99999999999))", kErrSyntax, 1, 24, "99999999999", ""},
      {"CREATE TABLE t (a INTEGER NOT 5)", kErrExpected, 1, 31, "5", ""},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES u ON DELETE SET NULL)", kErrExpected,
       1, 67, "SET", "\"CASCADE\" expected at row 1, column 67.\r\n\"SET\" found"},
      {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES u ON INSERT CASCADE)", kErrExpected,
       1, 60, "INSERT", ""},
      {"CREATE TABLE t (a ENUM())", kErrExpected, 1, 24, ")", ""},
      {"INSERT INTO t (a + 1) VALUES (1)", kErrExpected, 1, 16, "a",
       "\"<column or table name>\" expected at row 1, column 16.\r\n\"a\" found"},
      {"INSERT INTO t 1", kErrExpected, 1, 15, "1",
       "\"(\" expected at row 1, column 15.\r\n\"1\" found"},
      {"INSERT INTO t (a) 1", kErrExpected, 1, 19, "1",
       "\"VALUES\" expected at row 1, column "
       "19.\r\n\"1\" found"},
      {"INSERT INTO t (a) VALUES TABLE u", kErrExpected, 1, 26, "TABLE", ""},
      {"INSERT INTO t TABLE u", kErrExpected, 1, 15, "TABLE", ""},
      {"UPDATE t SET a 1", kErrExpected, 1, 16, "1", ""},
      {"UPDATE t SET -a = 1", kErrExpected, 1, 14, "-", ""},
      {"SELECT * FROM t WHERE a LIKE 'x' ESCAPE 'ab'", kErrTokenNotAllowed, 1, 41, "ab", ""},
      {"SELECT * FROM t WHERE a LIKE 'x' ESCAPE '!' ESCAPE '#'", kErrExpected, 1, 45, "ESCAPE", ""},
      {"SELECT * FROM t WHERE a LIKE 'x' ESCAPE :p", kErrExpected, 1, 41, "p", ""},
      {"SELECT * FROM t WHERE x = (SELECT a FROM)", kErrInvalidTableName, 1, 41, ")", ""},
      {"SELECT * FROM t WHERE x = ((1 +) )", kErrExpected, 1, 32, ")", ""},
      {"SELECT * FROM t WHERE CONTAINS(x IN *)", kErrExpected, 1, 32, "x",
       "\"<string>\" expected at row 1, column 32.\r\n\"x\" found"},
      {"SELECT * FROM t WHERE CONTAINS('x' IN t)", kErrExpected, 1, 40, ")", ""},
      {"SELECT DATE 5 FROM t", kErrExpected, 1, 13, "5", ""},
      {"SELECT * FROM t WHERE a ! b", kErrExpected, 1, 25, "!", ""},
      {"SELECT * FROM t WHERE a | b", kErrExpected, 1, 25, "|", ""},
      {"SELECT * FROM t WHERE a IS 5", kErrExpected, 1, 28, "5",
       "\"NULL\" expected at row 1, column 28.\r\n\"5\" found"},
      {"SELECT a FROM t ORDER BY a ASC DESC", kErrExpected, 1, 32, "DESC", ""},
      {"SELECT * FROM t WHERE x BETWEEN 1 OR 2", kErrExpected, 1, 35, "OR", ""},
      {"SELECT * FROM t WHERE x IN ((SELECT y FROM u))", kErrExpected, 1, 30, "SELECT", ""},
      {"SELECT MAX(a, b) FROM t", kErrExpected, 1, 13, ",", ""},
      {"SELECT MAXN(a) FROM t", kErrExpected, 1, 14, ")", ""},
      {"SELECT CURRENT_DATE() FROM t", kErrExpected, 1, 20, "(", ""},
      {"SELECT TRIM('x' FROM s) FROM t", kErrExpected, 1, 17, "FROM", ""},
      {"SELECT CAST(a AS LONG) FROM t", kErrExpected, 1, 18, "LONG", ""},
      {"SELECT * FROM t;;", kErrExpected, 1, 17, ";", ""},
      {"SELECT a, * FROM t", kErrExpected, 1, 11, "*", ""},
      {"SELECT t.* x FROM t", kErrExpected, 1, 12, "x", ""},
      {"SELECT * FROM t WHERE NOT NOT a = 1", kErrExpected, 1, 27, "NOT", ""},
      {"SELECT CASE WHEN a = 1 THEN 2 FROM t", kErrExpected, 1, 31, "FROM", ""},
      {"SELECT CASE a THEN 2 END FROM t", kErrExpected, 1, 15, "THEN", ""},
      {"SELECT \xF0\x9F\x98\x80 FROM t", kErrTokenNotAllowed, 1, 8, "\xF0\x9F\x98\x80", ""},
  };
  const Parser parser;
  for (const ErrorCase& test : cases) {
    SCOPED_TRACE(test.sql);
    try {
      parser.ParseStatementList(Utf8ToUtf16(test.sql));
      // Reached only if no exception was thrown; ADD_FAILURE records the failure and the loop
      // moves on to the next case.
      ADD_FAILURE() << "no error";
    } catch (const ParserError& error) {
      EXPECT_EQ(error.number(), test.number);
      EXPECT_EQ(error.row(), test.row);
      EXPECT_EQ(error.column(), test.column);
      EXPECT_EQ(Utf16ToUtf8(error.token()), test.token);
      // Only cases with a non-empty message check the full text; the rest check code, position and
      // token only.
      if (*test.message != '\0') {
        EXPECT_STREQ(error.what(), test.message);
      }
      // An error has code kErrExpected exactly when it is an UnexpectedTokenError, so code and
      // type must agree in both directions.
      EXPECT_EQ(error.number() == kErrExpected,
                dynamic_cast<const UnexpectedTokenError*>(&error) != nullptr);
    }
  }
}

TEST(ParserTest, UnexpectedTokenNamesTheExpectedToken) {
  // ORDER must be followed by BY, so the error names BY as expected.
  try {
    Parse("SELECT a FROM t WHERE a > 1 ORDER a");
    FAIL();
  } catch (const UnexpectedTokenError& error) {
    // expected() holds the required token text and description() the token actually found.
    EXPECT_EQ(error.expected(), u"BY");
    EXPECT_EQ(error.description(), "a");
  }
}

TEST(ParserTest, SyntaxErrorsAreRecordedWithTheirLine) {
  // Record copies the error into a LastError, kept outside the try so it can be inspected after
  // the catch.
  LastError record;
  try {
    Parse("SELECT *\nFROM t\nWHERE a = \t?");
    FAIL();
  } catch (const ParserError& error) {
    error.Record(record);
  }
  EXPECT_EQ(record.state(), LastErrorState::kSyntaxError);
  EXPECT_EQ(record.number(), kErrTokenNotAllowed);
  EXPECT_EQ(record.token(), "?");
  // The tab is shown as a single space in the recorded line and counts as one column: W at 1, = at
  // 9, the space at 10, the tab at 11 and ? at 12.
  EXPECT_EQ(record.line(), "WHERE a =  ?");
  EXPECT_EQ(record.column(), 12);
}

// The recorded error keeps the token found and its position, and its message names the
// token that was required there, not the one found.
TEST(ParserTest, UnexpectedTokenIsRecordedWithTheExpectedTokenInItsMessage) {
  // The ErrorCase table above checks the full what() text for this same input; this checks the
  // separate fields LastError keeps.
  LastError record;
  try {
    Parse("SELECT * FROM t WHERE a = = 1");
    FAIL();
  } catch (const ParserError& error) {
    error.Record(record);
  }
  EXPECT_EQ(record.number(), kErrExpected);
  EXPECT_EQ(record.token(), "=");
  EXPECT_EQ(record.column(), 27);
  // Message() holds only the expected part, without the position or the found token that what()
  // adds.
  EXPECT_EQ(record.Message(), "\"<identifier>\" expected");
}

TEST(ParserTest, NestingBeyondTheLimitIsRefused) {
  // Builds SELECT with depth opening parentheses around the constant 1 and as many closing ones.
  const auto nested = [](int depth) {
    return "SELECT " + std::string(static_cast<std::size_t>(depth), '(') + "1" +
           std::string(static_cast<std::size_t>(depth), ')') + " FROM t";
  };
  // Each parenthesis opens an expression; the query expression, its term and the select
  // element's expression take three more levels.
  EXPECT_NO_THROW(Parse(nested(kMaxNesting - 3)));
  try {
    // One level more than the accepted depth must fail with kErrExpressionTooComplex rather than
    // run on without a limit.
    Parse(nested(kMaxNesting - 2));
    FAIL();
  } catch (const ParserError& error) {
    EXPECT_EQ(error.number(), kErrExpressionTooComplex);
  }
  std::string joins = "SELECT * FROM t";
  // Joins nest to the left, as tested above, so a flat list of twice the limit of JOINs still
  // forms a deep tree and is refused.
  for (int i = 0; i < 2 * kMaxNesting; ++i) joins += " JOIN t ON 1 = 1";
  EXPECT_THROW(Parse(joins), ParserError);
  std::string unions = "SELECT * FROM t";
  // Set operations nest to the right, so a long UNION chain deepens the tree as well and is
  // refused in the same way.
  for (int i = 0; i < 2 * kMaxNesting; ++i) unions += " UNION SELECT * FROM t";
  EXPECT_THROW(Parse(unions), ParserError);
  // Long flat chains are no nesting.
  std::string chain = "SELECT * FROM t WHERE a = 1";
  // Each pass adds ANDs and ORs at the same level and an IN list, so ten times the limit in length
  // must still parse.
  for (int i = 0; i < 10 * kMaxNesting; ++i) chain += " AND a + 1 - 2 * 3 = 4 OR b IN (1, 2)";
  EXPECT_NO_THROW(Parse(chain));
}

TEST(ParserTest, CopiesOfCaseOperandsAreBounded) {
  // An operand of about 1,000 nodes, copied once per WHEN.
  std::string operand = "a";
  // 501 references to a joined by 500 plus signs.
  for (int i = 0; i < 500; ++i) operand += " + a";
  // Builds a simple CASE over that operand with the given number of WHEN branches; each branch
  // gets its own copy of the operand.
  const auto simple_case = [&](int whens) {
    std::string sql = "SELECT CASE " + operand;
    for (int i = 0; i < whens; ++i) sql += " WHEN " + std::to_string(i) + " THEN 1";
    return sql + " END FROM t";
  };
  // 90 WHENs copy roughly 90,000 nodes and 110 WHENs roughly 110,000, so the parser's limit on
  // copied operand nodes must lie between these totals.
  EXPECT_NO_THROW(Parse(simple_case(90)));
  try {
    Parse(simple_case(110));
    FAIL();
  } catch (const ParserError& error) {
    // Too many copies are reported with the same code as too-deep nesting.
    EXPECT_EQ(error.number(), kErrExpressionTooComplex);
  }
}

}  // namespace
}  // namespace db::sql
