// CREATE TABLE, CREATE [UNIQUE] INDEX and DROP run against a session, on a directory and a
// single-file database, with the definitions read back from the tables they made.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/code_pages.h"
#include "db/engine/local_session.h"
#include "db/field_spec.h"
#include "db/slots.h"
#include "db/sql/command/alter_table.h"
#include "db/sql/command/create_index.h"
#include "db/sql/command/create_table.h"
#include "db/sql/command/drop.h"
#include "db/sql/parser/parser.h"
#include "tests/support/scratch_database.h"
#include "tests/support/scratch_directory.h"

namespace db::sql {
namespace {

// Each test gets its own scratch directory and a session connected to a database made there. The
// bool parameter is handed to ScratchDatabase, and the name generator at the end names true
// SingleFile and false Directory, so every test runs against both forms.
class DefinitionCommandTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // ASSERT in SetUp ends the test before its body when Connect returns anything but 0, so no
    // test body runs against an unconnected session.
    ASSERT_EQ(session_.Connect(test_support::ScratchDatabase(scratch_, GetParam()), {}), 0);
  }

  // Parses the text as a statement list and runs only its first statement, so the text must hold
  // at least one. The statement's dynamic type picks the executor, whose return value is passed
  // back unchanged: 0 on success, otherwise a negative or named code such as kCreateTableFailed.
  int Execute(const std::string& sql) {
    std::vector<std::unique_ptr<SqlCommand>> commands =
        Parser().ParseStatementList(Utf8ToUtf16(sql));
    SqlCommand& command = *commands.front();
    if (auto* create = dynamic_cast<SqlCreateTableCommand*>(&command)) {
      return ExecuteCreateTable(session_, *create);
    }
    if (auto* index = dynamic_cast<SqlCreateIndexCommand*>(&command)) {
      return ExecuteCreateIndex(session_, *index);
    }
    if (auto* alter = dynamic_cast<SqlAlterTableCommand*>(&command)) {
      return ExecuteAlterTable(session_, *alter);
    }
    // Anything that is not a create or an alter is taken as a drop. The cast to a reference throws
    // std::bad_cast for any other kind of statement.
    return ExecuteDrop(session_, dynamic_cast<SqlDropCommand&>(command));
  }

  // FindTable returns 0 for a table the session has not opened, and only then is OpenTable called.
  // Repeated calls therefore reach the relation already open, including one opened with a
  // password, without opening it again.
  engine::Table& Open(const std::string& table) {
    int relation = session_.FindTable(table);
    if (relation == 0) relation = session_.OpenTable(table);
    EXPECT_GT(relation, 0) << table;
    return *session_.TableAt(relation);
  }

  // Each column as "name type size null|not-null 'default' 'type text'".
  std::vector<std::string> Columns(const std::string& table) {
    engine::Table& stored = Open(table);
    std::vector<std::string> columns;
    // Column numbers start at 1. For example, b INTEGER DEFAULT 0 reads back as type 16, size 0,
    // null from kColumnAcceptsNull, default '0' and an empty type text.
    for (int n = 1; n <= stored.columns().count(); ++n) {
      const FieldSpec field = DescribeColumn(*stored.Column(n), n);
      columns.push_back(std::string(FieldSpecText(field.name)) + " " + std::to_string(field.type) +
                        " " + std::to_string(field.size) +
                        ((field.flags & kColumnAcceptsNull) != 0 ? " null" : " not-null") + " '" +
                        std::string(FieldSpecText(field.expression)) + "' '" +
                        std::string(FieldSpecText(field.type_text)) + "'");
    }
    return columns;
  }

  // The unique indexes as "name(column numbers)", "-" before a descending part.
  std::vector<std::string> UniqueIndexes(const std::string& table) {
    const IndexSlots& slots = Open(table).indexes();
    std::vector<std::string> indexes;
    // Every slot up to capacity is visited, and empty slots yield nullptr. Non-unique indexes are
    // skipped, so a plain CREATE INDEX never shows up here.
    for (int slot = 0; slot < slots.capacity(); ++slot) {
      const IndexDef* index = slots.at(slot);
      if (index == nullptr || !index->unique) continue;
      std::string text = index->name + "(";
      for (const KeyPart& part : index->key.parts) {
        // A comma goes before every part but the first, recognised by the text still ending in
        // '('. For pb ON p (b DESC, a) this gives pb(-2,1): column 2 descending, then column 1.
        if (text.back() != '(') text += ",";
        text += (part.descending ? "-" : "") + std::to_string(part.column);
      }
      indexes.push_back(text + ")");
    }
    return indexes;
  }

  // Adds a record with the values for the first columns and the memo and blob values by
  // column number: 0 or the engine error number.
  int Insert(const std::string& table, const std::vector<Value>& values,
             const engine::PendingValues& large_values = {}) {
    engine::Table& stored = Open(table);
    // The buffer is sized to the table's record, and InitRecord prepares it before any column is
    // written. Values go to columns 1, 2 and so on by position; columns past the list keep what
    // InitRecord put there.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(stored.record_size()));
    stored.InitRecord(buffer);
    try {
      for (std::size_t i = 0; i < values.size(); ++i) {
        WriteColumn(*stored.Column(static_cast<int>(i) + 1), buffer, values[i]);
      }
      // Memo and blob contents are not written into the buffer. They are handed to AddRecord as
      // large_values, keyed by column number.
      stored.AddRecord(buffer, large_values);
    } catch (const EngineError& error) {
      // A refused record is cancelled before its error number is returned, so a failed insert adds
      // nothing. CheckConstraintRefusesARecord counts one record after a refused insert.
      stored.CancelNewRecord(buffer);
      return error.number();
    }
    return 0;
  }

  // The number of the session's last error. Tests stream it after a failing command to show why,
  // or compare it with the expected engine error after a command returned a failure code.
  int LastError() const { return session_.services().last_error().number(); }

  // Declared before session_, so the directory exists before the session connects to it and is
  // destroyed only after the session is gone.
  test_support::ScratchDirectory scratch_;
  engine::LocalSession session_{1};
};

// One CREATE TABLE statement with the expected Columns and UniqueIndexes texts, in the formats
// those helpers build.
struct CreateCase {
  std::string sql;
  std::vector<std::string> columns;
  std::vector<std::string> unique_indexes;
};

TEST_P(DefinitionCommandTest, CreateTableMakesTheColumnsAndKeysAsked) {
  // Sample readings: CHAR(10) NOT NULL becomes type 1, size 10, not-null. VARCHAR(30) DEFAULT
  // 'n''a' is also type 1, with its doubled quote undone and the default kept in double quotes.
  // FLOAT and REAL both give 3 4. PRIMARY KEY (n) becomes the unique index sys_Primary over column
  // 3, and u_e covers columns 2 and 3. AUTOINC makes id not-null with type text '$id', and ENUM
  // keeps its values as the type text.
  const std::vector<CreateCase> cases = {
      {"CREATE TABLE x (a CHAR(10) NOT NULL, b INTEGER DEFAULT 0)",
       {"a 1 10 not-null '' ''", "b 16 0 null '0' ''"},
       {}},
      {"CREATE TABLE t1 (f FLOAT, g REAL, tm TIME, d DATE, ts TIMESTAMP, bo BOOLEAN, sm SMALLINT, "
       "bt BYTE, bi BIGINT, v VARCHAR(30) DEFAULT 'n''a', w WCHAR(5), mm LONGVARCHAR, "
       "bl LONGVARBINARY, wm LONGVARWCHAR, g2 GUID)",
       {"f 3 4 null '' ''", "g 3 4 null '' ''", "tm 13 3 null '' ''", "d 6 0 null '' ''",
        "ts 17 0 null '' ''", "bo 5 0 null '' ''", "sm 2 0 null '' ''", "bt 4 0 null '' ''",
        "bi 20 0 null '' ''", "v 1 30 null '\"n'a\"' ''", "w 18 5 null '' ''", "mm 7 0 null '' ''",
        "bl 11 0 null '' ''", "wm 19 0 null '' ''", "g2 21 0 null '' ''"},
       {}},
      {"CREATE TABLE t2 (id AUTOINC, e ENUM(rot, gruen), n INTEGER NOT NULL, "
       "PRIMARY KEY (n), CONSTRAINT u_e UNIQUE (e, n))",
       {"id 9 1 not-null '' '$id'", "e 8 2 null '' 'rot,gruen'", "n 16 0 not-null '' ''"},
       {"sys_Primary(3)", "u_e(2,3)"}},
  };
  // All cases create distinct tables in the same database, so they run one after another without
  // dropping anything.
  for (const CreateCase& test : cases) {
    SCOPED_TRACE(test.sql);
    ASSERT_EQ(Execute(test.sql), 0) << LastError();
    // The table name is read back by parsing the statement again and taking the first command's
    // table field, converted to ANSI for Open.
    const std::string name =
        Utf16ToAnsi(Parser().ParseStatementList(Utf8ToUtf16(test.sql))[0]->table);
    EXPECT_EQ(Columns(name), test.columns);
    EXPECT_EQ(UniqueIndexes(name), test.unique_indexes);
  }
}

TEST_P(DefinitionCommandTest, CheckConstraintRefusesARecord) {
  ASSERT_EQ(Execute("CREATE TABLE k (a INTEGER, CONSTRAINT positive CHECK (a > 0))"), 0)
      << LastError();
  // The check's condition is stored with its column names in braces. The value 5 passes it and -5
  // is refused, leaving one record.
  const std::vector<CheckDef>& checks = Open("k").checks();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].name, "positive");
  EXPECT_EQ(checks[0].condition, "{a} > 0");
  EXPECT_EQ(Insert("k", {Value::Integer(5)}), 0);
  EXPECT_NE(Insert("k", {Value::Integer(-5)}), 0);
  EXPECT_EQ(Open("k").RecordCount(), 1);
}

TEST_P(DefinitionCommandTest, LevelFiveKeepsSqlTexts) {
  const std::string sql =
      "CREATE TABLE l5 LEVEL 5 ENCRYPTION Protection PASSWORD 'geheim' "
      "(a INTEGER DEFAULT 1 + 2, id AUTOINC('$a', 3) UNIQUE, CHECK (a < 10))";
  // TableDefinitionOf turns the parsed command into the definition the engine gets. AUTOINC('$a',
  // 3) gives the second column size 3, and the PASSWORD text becomes the definition's password.
  const engine::TableDefinition definition = TableDefinitionOf(
      dynamic_cast<SqlCreateTableCommand&>(*Parser().ParseStatementList(Utf8ToUtf16(sql))[0]));
  EXPECT_EQ(definition.columns[1].size, 3);
  EXPECT_EQ(definition.password, u"geheim");
  ASSERT_EQ(Execute(sql), 0) << LastError();
  EXPECT_LT(session_.OpenTable("l5"), 0);  // the password protects the table
  // A wrong password is refused as well; only the text given with PASSWORD opens the table.
  EXPECT_LT(session_.OpenTable("l5", u"falsch"), 0);
  const int relation = session_.OpenTable("l5", u"geheim");
  ASSERT_GT(relation, 0);
  engine::Table& table = *session_.TableAt(relation);
  EXPECT_EQ(table.level(), 5);
  // At level 5 the default '1 + 2' and the check 'a < 10' stay as SQL texts, without the braces
  // CheckConstraintRefusesARecord shows. Columns finds the relation opened with the password
  // above, since opening it again without the password would fail.
  EXPECT_EQ(Columns("l5"),
            (std::vector<std::string>{"a 16 0 null '1 + 2' ''", "id 9 1 not-null '' '$a'"}));
  // A column-level UNIQUE is recorded as the kColumnUniqueIndication flag on that column.
  EXPECT_NE(table.Column(2)->flags() & kColumnUniqueIndication, 0u);
  ASSERT_EQ(table.checks().size(), 1u);
  EXPECT_EQ(table.checks()[0].condition, "a < 10");
}

TEST_P(DefinitionCommandTest, ForeignKeyNeedsTheParentRow) {
  ASSERT_EQ(Execute("CREATE TABLE kunde (id INTEGER NOT NULL, PRIMARY KEY (id))"), 0);
  ASSERT_EQ(Execute("CREATE TABLE auftrag (nr INTEGER, kunde INTEGER, CONSTRAINT fk FOREIGN KEY "
                    "(kunde) REFERENCES kunde (id) ON DELETE CASCADE)"),
            0)
      << LastError();
  // The key names its columns with a leading '$'. With only ON DELETE CASCADE given, the update
  // action reads back as kForeignKeyRestrict.
  const std::vector<ForeignKeyDef>& keys = Open("auftrag").foreign_keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].parent_table, "kunde");
  EXPECT_EQ(keys[0].parent_columns, std::vector<std::string>{"$id"});
  EXPECT_EQ(keys[0].child_columns, std::vector<std::string>{"$kunde"});
  EXPECT_EQ(keys[0].delete_action, kForeignKeyCascade);
  EXPECT_EQ(keys[0].update_action, kForeignKeyRestrict);
  EXPECT_EQ(Insert("kunde", {Value::Integer(1)}), 0);
  EXPECT_EQ(Insert("auftrag", {Value::Integer(10), Value::Integer(1)}), 0);
  // No row of kunde has id 2, so this child record is refused with kErrNoParentRow.
  EXPECT_EQ(Insert("auftrag", {Value::Integer(11), Value::Integer(2)}), kErrNoParentRow);
}

TEST_P(DefinitionCommandTest, UniqueIndexRefusesDuplicatesAndDropRemovesIt) {
  ASSERT_EQ(Execute("CREATE TABLE p (a INTEGER, b CHAR(5))"), 0);
  // The rows are (1,x), (2,y) and (2,z): column a holds a duplicate, while the pair (b, a) does
  // not.
  for (const auto& [a, b] : {std::pair{1, u"x"}, std::pair{2, u"y"}, std::pair{2, u"z"}}) {
    ASSERT_EQ(Insert("p", {Value::Integer(a), Value::String(b)}), 0);
  }
  // A unique index over a fails on the duplicate 2 and leaves no index named pa. That frees the
  // name for the plain index made afterwards.
  EXPECT_LT(Execute("CREATE UNIQUE INDEX pa ON p (a)"), 0);
  EXPECT_LT(Open("p").IndexNumber("pa"), 0);
  ASSERT_EQ(Execute("CREATE UNIQUE INDEX pb ON p (b DESC, a)"), 0) << LastError();
  EXPECT_EQ(UniqueIndexes("p"), std::vector<std::string>{"pb(-2,1)"});
  ASSERT_EQ(Execute("CREATE INDEX pa ON p (a)"), 0) << LastError();
  EXPECT_GE(Open("p").IndexNumber("pa"), 0);
  // Dropping pa succeeds once. The second drop returns kDropIndexNotFound and records
  // kErrIndexNotFound. pb, made as an ordinary index, is not found when asked for as a full-text
  // index.
  EXPECT_EQ(Execute("DROP INDEX p.pa"), 0) << LastError();
  EXPECT_LT(Open("p").IndexNumber("pa"), 0);
  EXPECT_EQ(Execute("DROP INDEX p.pa"), kDropIndexNotFound);
  EXPECT_EQ(LastError(), kErrIndexNotFound);
  EXPECT_EQ(Execute("DROP FULLTEXTINDEX p.pb"), kDropIndexNotFound);
}

TEST_P(DefinitionCommandTest, DropTableDeletesItsFiles) {
  ASSERT_EQ(Execute("CREATE TABLE gone (a INTEGER)"), 0);
  ASSERT_EQ(Execute("CREATE INDEX ga ON gone (a)"), 0);
  // After DROP TABLE the file is gone and the session holds no relation of that name. The name can
  // then be created again with a different column, which is the only one read back.
  EXPECT_EQ(Execute("DROP TABLE gone"), 0) << LastError();
  EXPECT_FALSE(session_.TableFileExists("gone"));
  EXPECT_EQ(session_.FindTable("gone"), 0);
  ASSERT_EQ(Execute("CREATE TABLE gone (b CHAR(3))"), 0) << LastError();
  EXPECT_EQ(Columns("gone"), std::vector<std::string>{"b 1 3 null '' ''"});
}

// The messages table of the mail-check tool: its unique key over a nullable wide text and a
// nullable integer is carried through the restructure an added constraint makes.
TEST_P(DefinitionCommandTest, AlterTableKeepsRowsAndIndexes) {
  ASSERT_EQ(Execute("CREATE TABLE emails (id AUTOINC, uid VARWCHAR(250), accountid INTEGER, "
                    "betreff LONGVARWCHAR, Datum TIMESTAMP)"),
            0)
      << LastError();
  ASSERT_EQ(Execute("CREATE UNIQUE INDEX emails_uid ON emails (uid, accountid)"), 0);
  ASSERT_EQ(Execute("CREATE INDEX emails_datum ON emails (Datum)"), 0);
  // A wide memo's value is its UTF-16 code units; an empty one would be NULL, which the
  // check does not take.
  const engine::PendingValues subject = {{4, {'H', 0, 'i', 0}}};
  // The same uid under two accounts gives two distinct keys of emails_uid, so both inserts pass.
  for (int account : {1, 2}) {
    ASSERT_EQ(Insert("emails", {Value(), Value::String(u"u1"), Value::Integer(account)}, subject),
              0);
  }
  // A failing ALTER is reported through the last error's message rather than its number.
  ASSERT_EQ(Execute("ALTER TABLE emails ADD CONSTRAINT kein_kaputt CHECK (betreff <> 'Kaputt')"), 0)
      << session_.services().last_error().Message();

  engine::Table& table = Open("emails");
  // The restructure keeps both records, the unique key over columns 2 and 3, the plain Datum index
  // and the new check. Check finds nothing to report for the stored rows.
  EXPECT_EQ(table.RecordCount(), 2);
  EXPECT_EQ(UniqueIndexes("emails"), std::vector<std::string>{"emails_uid(2,3)"});
  EXPECT_GE(table.IndexNumber("emails_datum"), 0);
  ASSERT_EQ(table.checks().size(), 1u);
  EXPECT_EQ(table.checks()[0].name, "kein_kaputt");
  EXPECT_TRUE(table.Check().empty());
  // The unique index still holds: (u1, 2) is taken and refused with kErrNotUnique. The new uid u2
  // passes the index but is refused by the check, because its subject is the text the check
  // forbids.
  EXPECT_EQ(Insert("emails", {Value(), Value::String(u"u1"), Value::Integer(2)}, subject),
            kErrNotUnique);
  EXPECT_EQ(Insert("emails", {Value(), Value::String(u"u2"), Value::Integer(2)},
                   {{4, {'K', 0, 'a', 0, 'p', 0, 'u', 0, 't', 0, 't', 0}}}),
            kErrConstraintViolated);
}

// A Relation column's pairs live in a relation table named after its target, which readers
// of the pairs walk by the owner's id.
TEST_P(DefinitionCommandTest, RelationColumnGetsItsRelationTable) {
  ASSERT_EQ(Execute("CREATE TABLE teile (id AUTOINC, name CHAR(10))"), 0) << LastError();
  // Creating lager with a RELATION(teile) column makes teile.rel. It holds two not-null columns,
  // Owner and Target, and an index Owner of two parts that starts with column 1.
  ASSERT_EQ(Execute("CREATE TABLE lager (id AUTOINC, teile RELATION(teile))"), 0) << LastError();
  ASSERT_TRUE(session_.TableFileExists("teile.rel"));
  engine::Table& pairs = Open("teile.rel");
  EXPECT_EQ(Columns("teile.rel"),
            (std::vector<std::string>{"Owner 16 0 not-null '' ''", "Target 16 0 not-null '' ''"}));
  const int owner_index = pairs.IndexNumber("Owner");
  ASSERT_GE(owner_index, 0);
  ASSERT_EQ(pairs.Index(owner_index)->key.parts.size(), 2u);
  EXPECT_EQ(pairs.Index(owner_index)->key.parts[0].column, 1);
  // A pair is written directly into the relation table, so the second owner's creation can be seen
  // to leave it in place.
  EXPECT_EQ(Insert("teile.rel", {Value::Integer(1), Value::Integer(2)}), 0);
  // A second owner of the same target keeps the pairs already there.
  ASSERT_EQ(Execute("CREATE TABLE regal (id AUTOINC, teile RELATION(teile))"), 0) << LastError();
  EXPECT_EQ(Open("teile.rel").RecordCount(), 1);

  // Unlike lager and regal, ohne_id has no id AUTOINC column. Its creation fails with
  // kErrNoRecordIdColumn and leaves no file behind.
  EXPECT_EQ(Execute("CREATE TABLE ohne_id (nr INTEGER, teile RELATION(teile))"),
            kCreateTableFailed);
  EXPECT_EQ(LastError(), kErrNoRecordIdColumn);
  EXPECT_FALSE(session_.TableFileExists("ohne_id"));
}

// LANGUAGE names the driver the table's texts compare by; a driver that does not load leaves
// no table behind.
TEST_P(DefinitionCommandTest, LanguageReachesTheTable) {
  EXPECT_EQ(Execute("CREATE TABLE sprache LANGUAGE 'XYZ' (a CHAR(5))"), kCreateTableFailed);
  EXPECT_EQ(LastError(), kErrLanguageDriver);
  EXPECT_FALSE(session_.TableFileExists("sprache"));
  // The language '*' is accepted, and the column reads back like any CHAR(5) column.
  ASSERT_EQ(Execute("CREATE TABLE sprache LANGUAGE '*' (a CHAR(5))"), 0) << LastError();
  EXPECT_EQ(Columns("sprache"), std::vector<std::string>{"a 1 5 null '' ''"});
}

TEST_P(DefinitionCommandTest, Errors) {
  // t exists before the cases so that the first case collides with it.
  ASSERT_EQ(Execute("CREATE TABLE t (a INTEGER)"), 0);
  // Each failing statement with the code its executor returns. kCreateTableFailed covers a taken
  // name, a missing referenced table and a default using MOD. kDefinitionTargetMissing covers a
  // missing table or index owner. An index over an unknown column gives the negated
  // kErrInvalidIndexSpec.
  const struct {
    std::string sql;
    int result;
  } cases[] = {
      {"CREATE TABLE t (b INTEGER)", kCreateTableFailed},
      {"CREATE TABLE c (a INTEGER, FOREIGN KEY (a) REFERENCES nowhere (a))", kCreateTableFailed},
      {"CREATE TABLE c (a INTEGER DEFAULT 7 MOD 2)", kCreateTableFailed},
      {"CREATE INDEX i ON nowhere (a)", kDefinitionTargetMissing},
      {"CREATE INDEX i ON t (nocolumn)", -kErrInvalidIndexSpec},
      {"DROP TABLE nowhere", kDefinitionTargetMissing},
      {"DROP INDEX nowhere.i", kDefinitionTargetMissing},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.sql);
    EXPECT_EQ(Execute(test.sql), test.result);
    // Every failure also leaves a nonzero last error.
    EXPECT_NE(LastError(), 0);
  }
  // None of the failed creates of c left a file, and t keeps its single column.
  EXPECT_FALSE(session_.TableFileExists("c"));
  EXPECT_EQ(Columns("t"), std::vector<std::string>{"a 16 0 null '' ''"});
}

// The generator names each instance after the database form, so results read as SingleFile or
// Directory rather than as a bool.
INSTANTIATE_TEST_SUITE_P(Databases, DefinitionCommandTest, ::testing::Bool(),
                         [](const auto& database) {
                           return database.param ? "SingleFile" : "Directory";
                         });

}  // namespace
}  // namespace db::sql
