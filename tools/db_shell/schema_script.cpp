/*
 * Builds the SQL that recreates stored tables: a CREATE TABLE holding columns, candidate keys,
 * foreign keys and checks, followed by CREATE INDEX lines and one INSERT line per record. It also
 * orders a set of tables so that foreign-key parents and relation-making tables come first. Each
 * public function reaches its table through OpenedTable, which closes the table on exit only when
 * it opened it, and record reads run under a ReadLock. Column types go through kTypeMappings in
 * DataTypeOf, and DEFAULT and CHECK texts go through StoredTextAsSql. Whatever cannot be expressed
 * is appended to the caller's notes instead of failing.
 */
#include "tools/db_shell/schema_script.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "db/code_pages.h"
#include "db/coding.h"
#include "db/collation.h"
#include "db/column_defs.h"
#include "db/engine/table.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "db/sql/parser/number_literal.h"
#include "db/sql/tree/definition.h"
#include "db/sql/tree/sql_text.h"
#include "db/storage/data_file.h"
#include "db/storage/page_manager.h"
#include "platform/file.h"
#include "tools/db_shell/value_text.h"

namespace tools::db_shell {
namespace {

using db::ColumnType;
using db::sql::SqlType;

// Tables at or above this level keep expression texts that StoredTextAsSql treats as SQL already,
// unless the text starts with '@'.
constexpr int kSqlTextLevel = 5;

// A table of the session, opened for the script and closed again unless it was open before.
class OpenedTable {
 public:
  // A relation the session already has (FindTable returning a positive number) is reused as is.
  // Otherwise the table is opened, and a negative OpenTable result throws the session's last
  // error, so no object is left holding a failed open.
  OpenedTable(db::engine::LocalSession& session, const std::string& name,
              const std::u16string& password)
      : session_(session) {
    relation_ = session.FindTable(name);
    if (relation_ > 0) return;
    relation_ = session.OpenTable(name, password);
    if (relation_ < 0) {
      const db::LastError& error = session.services().last_error();
      db::ThrowEngineError(error.number(), error.argument());
    }
    // Set only after a successful open, so the destructor never closes a table that some other
    // holder had open.
    opened_here_ = true;
  }
  ~OpenedTable() {
    if (opened_here_) session_.CloseTable(relation_);
  }
  OpenedTable(const OpenedTable&) = delete;
  OpenedTable& operator=(const OpenedTable&) = delete;

  // The table is looked up from the stored relation number on each call, and the result is not
  // checked for null.
  db::engine::Table& table() const { return *session_.TableAt(relation_); }

 private:
  db::engine::LocalSession& session_;
  int relation_ = 0;
  bool opened_here_ = false;
};

// Holds the table's read lock while its records are read.
class ReadLock {
 public:
  // Lock and Unlock get the same false argument, and the destructor releases the lock even when a
  // read inside the scope throws.
  explicit ReadLock(db::engine::Table& table) : table_(table) { table_.Lock(false); }
  ~ReadLock() { table_.Unlock(false); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  db::engine::Table& table_;
};

std::u16string Wide(std::string_view ansi) { return db::AnsiToUtf16(ansi); }

std::string Utf8(const std::u16string& text) { return db::Utf16ToUtf8(text); }

std::u16string Name(std::string_view ansi) {
  std::u16string out;
  db::sql::AppendName(out, Wide(ansi));
  return out;
}

std::u16string ColumnName(std::string_view ansi) {
  std::u16string out;
  db::sql::AppendColumnName(out, Wide(ansi), false);
  return out;
}

// The kept column list ("$a", "$b") as names.
std::vector<std::u16string> PlainNames(const std::vector<std::string>& kept) {
  std::vector<std::u16string> names;
  for (const std::string& name : kept)
    names.push_back(Wide(std::string_view(name).substr(name.starts_with('$') ? 1 : 0)));
  return names;
}

std::vector<std::u16string> PlainNames(std::string_view comma_separated) {
  // KeepColumnList splits the text first, so the '$' stripping above applies to each part.
  return PlainNames(db::KeepColumnList(comma_separated));
}

// The number a new table's AutoInc column starts at: one above the highest value the table
// holds. The table keeps no start value of its own, and an INSERT that gives the column a
// value does not move the counter on, so a copy whose counter started lower would hand out
// values its rows already have.
int AutoIncStart(db::engine::Table& table, const db::ColumnDef& column) {
  // Every record is read under the read lock. Values that are not integers are skipped, so an
  // empty table, or one holding no integer, gives highest 0 and a start of 1.
  const ReadLock lock(table);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(table.record_size()));
  std::int64_t highest = 0;
  for (std::int32_t r = 1; r <= table.RecordCount(); ++r) {
    table.ReadRecord(r, record);
    const db::Value value = db::ReadColumn(column, record);
    if (value.kind() == db::ValueKind::kInteger) highest = std::max(highest, value.integer());
  }
  // Clamping before the +1 keeps the result within int32. A highest of 41 gives 42, and a highest
  // at or above INT32_MAX gives INT32_MAX. Since highest starts at 0, the result is never below 1.
  return static_cast<int>(
      std::min<std::int64_t>(highest, std::int64_t{std::numeric_limits<std::int32_t>::max()} - 1) +
      1);
}

// The SQL type each stored column type comes from (CHAR and VARCHAR both make String
// columns; a one-character Char column has no SQL type of its own).
struct TypeMapping {
  ColumnType column;
  SqlType sql;
};
// DataTypeOf searches this table linearly. A column type missing from it yields a note, and the
// column is left out of the script.
constexpr TypeMapping kTypeMappings[] = {
    {ColumnType::kChar, SqlType::kVarChar},        {ColumnType::kString, SqlType::kVarChar},
    {ColumnType::kWideString, SqlType::kVarWChar}, {ColumnType::kSmallInt, SqlType::kSmallInt},
    {ColumnType::kFloat, SqlType::kFloat},         {ColumnType::kByte, SqlType::kByte},
    {ColumnType::kBoolean, SqlType::kBoolean},     {ColumnType::kDate, SqlType::kDate},
    {ColumnType::kMemo, SqlType::kLongVarChar},    {ColumnType::kEnum, SqlType::kEnum},
    {ColumnType::kRecordId, SqlType::kAutoInc},    {ColumnType::kLink, SqlType::kLink},
    {ColumnType::kBlob, SqlType::kLongVarBinary},  {ColumnType::kRelation, SqlType::kRelation},
    {ColumnType::kTime, SqlType::kTime},           {ColumnType::kLongInt, SqlType::kInteger},
    {ColumnType::kTimeStamp, SqlType::kTimeStamp}, {ColumnType::kWideMemo, SqlType::kLongVarWChar},
    {ColumnType::kHugeInt, SqlType::kBigInt},      {ColumnType::kGuid, SqlType::kGuid},
};

// The SQL type that maps to the column's type, with its size and text.
std::optional<db::sql::DataType> DataTypeOf(db::engine::Table& table, const db::ColumnDef& column,
                                            std::vector<std::string>& notes,
                                            const std::string& where) {
  // The loop keeps the last matching entry; each column type appears once here, so that entry is
  // the only match.
  const TypeMapping* mapping = nullptr;
  for (const TypeMapping& entry : kTypeMappings)
    if (entry.column == column.type()) mapping = &entry;
  if (mapping == nullptr) {
    notes.push_back(where + ": a column of type " +
                    db::ColumnTypeName(static_cast<int>(column.type())) + " has no SQL type");
    return std::nullopt;
  }
  db::sql::DataType type;
  type.type = mapping->sql;
  type.nullable = column.accepts_null();
  switch (mapping->sql) {
    case SqlType::kVarChar:
    case SqlType::kVarWChar:
      // For text types the size parameter is the length. A Char column is forced to length 1
      // whatever its size, and a note records it.
      type.length = column.SizeParameter();
      if (column.type() == ColumnType::kChar) {
        notes.push_back(where + ": a Char column becomes VARCHAR(1)");
        type.length = 1;
      }
      break;
    case SqlType::kFloat:
    case SqlType::kTime:
      // For Float and Time, the size parameter is carried as the SQL precision.
      type.precision = column.SizeParameter();
      break;
    case SqlType::kEnum:
    case SqlType::kLink:
    case SqlType::kRelation:
      // The column's type text is passed to the SQL type widened but otherwise unchanged.
      type.text = Wide(column.TypeText());
      break;
    case SqlType::kAutoInc:
      // For AutoInc, the precision field carries the start value rather than a size, and computing
      // it reads the whole table. The text field carries the column's indication, and unique
      // follows the kColumnUniqueIndication flag.
      type.precision = AutoIncStart(table, column);
      type.text = Wide(static_cast<const db::RecordIdColumnDef&>(column).indication());
      type.unique = (column.flags() & db::kColumnUniqueIndication) != 0;
      break;
    default:
      break;
  }
  return type;
}

// A quoted text of the engine's language ('…' or "…", the quote doubled inside) as an SQL
// string literal; nullopt when text is not exactly one such string.
std::optional<std::u16string> EngineStringAsSql(std::u16string_view text) {
  // Examples: the text 'a''b' yields content a'b. The text 'a'b fails, because the quote that ends
  // the loop at index 2 is not the last character.
  if (text.size() < 2 || (text[0] != u'\'' && text[0] != u'"')) return std::nullopt;
  const char16_t quote = text[0];
  std::u16string content;
  std::size_t i = 1;
  for (; i < text.size(); ++i) {
    if (text[i] != quote) {
      content += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == quote) {
      content += quote;
      ++i;
    } else {
      break;
    }
  }
  // The text is accepted only when the loop stopped on a quote that is the last character. Running
  // off the end (no closing quote) leaves i equal to the size, so this test fails too.
  if (i + 1 != text.size()) return std::nullopt;
  std::u16string literal;
  // The content is quoted again by SQL's own rules in AppendStringLiteral.
  db::sql::AppendStringLiteral(literal, content);
  return literal;
}

// A DEFAULT text of the engine's language as SQL when it is a plain literal.
std::optional<std::u16string> EngineLiteralAsSql(std::u16string_view text) {
  if (db::sql::EqualsIgnoringAsciiCase(text, u"null")) return u"NULL";
  if (auto literal = EngineStringAsSql(text)) return literal;
  // An optional '-' must be followed by digits: the first must be a digit, all must be number
  // parts, and ReadNumberLiteral must parse them without error. The text is then returned
  // unchanged, sign included. So -12 passes, while -.5 and a lone - fail.
  const std::u16string_view digits = text.substr(!text.empty() && text[0] == u'-' ? 1 : 0);
  if (digits.empty() || !db::sql::IsDigit(digits[0])) return std::nullopt;
  for (const char16_t c : digits)
    if (!db::sql::IsNumberPart(c)) return std::nullopt;
  if (db::sql::ReadNumberLiteral(digits).error != 0) return std::nullopt;
  return std::u16string(text);
}

// An expression text as the table keeps it, in SQL: level-5 texts without "@" are SQL
// already; others only when they are a plain literal.
std::optional<std::u16string> StoredTextAsSql(const std::string& stored, int level,
                                              bool literal_only) {
  // Only texts at the SQL level without an '@' prefix pass through whole. For the rest, the offset
  // from starts_with (0 or 1) drops the '@', and only a plain literal converts.
  if (level >= kSqlTextLevel && !stored.starts_with('@')) return Wide(stored);
  if (literal_only) {
    return EngineLiteralAsSql(Wide(std::string_view(stored).substr(stored.starts_with('@'))));
  }
  return std::nullopt;
}

std::vector<db::storage::DataFileCandidateKey> CandidateKeys(db::engine::LocalSession& session,
                                                             const std::string& table,
                                                             const std::u16string& password) {
  // The table's data file is opened directly with a private PageManager over levels 1 to
  // kMaxTableLevel, only its candidate keys are taken, and the file is closed. SchemaScript calls
  // this before opening the table through the session.
  db::storage::PageManager manager;
  db::storage::DataFile1 file(*session.services().database_file_system(),
                              session.ResolveTableFileName(table), 1, db::kMaxTableLevel, manager);
  file.Open(true, false, password);
  std::vector<db::storage::DataFileCandidateKey> keys = file.candidate_keys();
  file.Close();
  return keys;
}

// Any index whose kind is not kUser is skipped by AppendIndexes and gets no CREATE INDEX.
bool IsIntegrityIndex(const db::IndexDef& index) { return index.kind != db::IndexKind::kUser; }

void AppendIndexes(std::u16string& out, const db::engine::Table& table,
                   std::vector<std::string>& notes) {
  // Every slot up to capacity is visited and empty slots are skipped, so indexes come out in slot
  // order.
  for (int slot = 0; slot < table.indexes().capacity(); ++slot) {
    const db::IndexDef* index = table.Index(slot);
    if (index == nullptr || IsIntegrityIndex(*index)) continue;
    const std::string where = table.name() + "." + index->name;
    if (index->key.is_expression()) {
      notes.push_back(where + ": an expression index is left out");
      continue;
    }
    std::u16string line = index->unique ? u"CREATE UNIQUE INDEX " : u"CREATE INDEX ";
    line += Name(index->name) + u" ON " + Name(table.name()) + u" (";
    bool first = true;
    for (const db::KeyPart& part : index->key.parts) {
      const db::ColumnDef* column = table.Column(part.column);
      // A key part whose column does not resolve is dropped from the list instead of raising an
      // error.
      if (column == nullptr) continue;
      if (!first) line += u", ";
      first = false;
      line += ColumnName(column->name());
      if (part.descending) line += u" DESC";
      // A part of nonzero length shorter than its column's data width is written as a whole-column
      // part, and a note records it.
      if (part.length != 0 && part.length < column->data_width())
        notes.push_back(where + ": the index part on " + column->name() +
                        " covers its whole column");
    }
    out += line + u");\n";
  }
}

}  // namespace

// Columns are numbered from 1. An error opening the table is swallowed and gives an empty list, so
// callers ordering or skipping tables carry on.
std::vector<std::string> RelationTablesMadeBy(db::engine::LocalSession& session,
                                              const std::string& table,
                                              const std::u16string& password) {
  std::vector<std::string> made;
  try {
    const OpenedTable opened(session, table, password);
    for (int number = 1; number <= opened.table().ColumnCount(); ++number) {
      const db::ColumnDef& column = *opened.table().Column(number);
      if (column.type() == ColumnType::kRelation) made.push_back(column.TypeText() + ".rel");
    }
  } catch (const db::EngineError&) {
    // The script reports it when it reaches the table.
  }
  return made;
}

// First, each table collects its parents: its foreign-key parent tables, plus, for a relation
// table, the tables that make it. Tables are then placed in passes, each taking in input order
// every unplaced table whose parents are all placed. Example: with {A, B} and A keyed to B, the
// first pass skips A and places B, and the second places A, giving B, A.
std::vector<std::string> TablesInCreateOrder(db::engine::LocalSession& session,
                                             const std::vector<std::string>& tables,
                                             const std::u16string& password) {
  std::vector<std::vector<std::string>> parents(tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    try {
      const OpenedTable opened(session, tables[i], password);
      for (const db::ForeignKeyDef& key : opened.table().foreign_keys())
        parents[i].push_back(key.parent_table);
    } catch (const db::EngineError&) {
      // The script reports it when it reaches the table.
    }
  }
  // A relation table comes after the tables whose CREATE TABLE makes it.
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // Each table is opened a second time here; a failure gives an empty list and adds no edge.
    for (const std::string& made : RelationTablesMadeBy(session, tables[i], password)) {
      for (std::size_t j = 0; j < tables.size(); ++j)
        if (j != i && platform::FileNamesEqualIgnoringCase(made, tables[j]))
          parents[j].push_back(tables[i]);
    }
  }
  std::vector<std::string> order;
  std::vector<bool> placed(tables.size(), false);
  // Names compare case-insensitively, like file names. A parent that is not in the list counts as
  // placed, so it never blocks.
  const auto is_placed = [&](const std::string& name) -> bool {
    for (std::size_t j = 0; j < tables.size(); ++j)
      if (platform::FileNamesEqualIgnoringCase(tables[j], name)) return placed[j];
    return true;  // a parent outside the script
  };
  // Each pass either places at least one table or ends the loop through the cycle case, so there
  // are at most tables.size() passes.
  while (order.size() < tables.size()) {
    bool progress = false;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (placed[i]) continue;
      bool ready = true;
      for (const std::string& parent : parents[i])
        if (!platform::FileNamesEqualIgnoringCase(parent, tables[i]) && !is_placed(parent))
          ready = false;
      if (!ready) continue;
      placed[i] = true;
      order.push_back(tables[i]);
      progress = true;
    }
    if (progress) continue;
    // A cycle of foreign keys: the rest in the order given.
    for (std::size_t i = 0; i < tables.size(); ++i)
      if (!placed[i]) order.push_back(tables[i]);
    break;
  }
  return order;
}

// Candidate keys are read before the session opens the table. The statement is built in UTF-16 and
// converted to UTF-8 once at the end, and LEVEL is written only when the table's level differs
// from kCreateTableLevel.
std::string SchemaScript(db::engine::LocalSession& session, const std::string& table_name,
                         const std::u16string& password, std::vector<std::string>& notes) {
  const std::vector<db::storage::DataFileCandidateKey> keys =
      CandidateKeys(session, table_name, password);
  const OpenedTable opened(session, table_name, password);
  db::engine::Table& table = opened.table();
  const int level = table.level();
  std::u16string out = u"CREATE TABLE " + Name(table.name());
  if (level != db::sql::kCreateTableLevel) {
    out += u" LEVEL ";
    db::sql::AppendInteger(out, level);
  }
  // Only a note is added; the password never appears in the script.
  if (!password.empty()) notes.push_back(table.name() + ": created without its password");
  out += u" (";
  bool first = true;
  // Starts each definition on its own indented line, with a comma before all but the first, and
  // returns out for the caller to append to. Columns, keys, foreign keys and checks all go through
  // it, so the commas stay right when items are skipped.
  const auto next = [&]() -> std::u16string& {
    if (!first)
      out += u",\n  ";
    else
      out += u"\n  ";
    first = false;
    return out;
  };
  for (int number = 1; number <= table.ColumnCount(); ++number) {
    const db::ColumnDef& column = *table.Column(number);
    const std::string where = table.name() + "." + column.name();
    const std::optional<db::sql::DataType> type = DataTypeOf(table, column, notes, where);
    // A column with no SQL type is dropped entirely; DataTypeOf already added its note.
    if (!type) continue;
    std::u16string& line = next();
    line += ColumnName(column.name()) + u" ";
    db::sql::PrintDataType(line, *type);
    // The flags are tested in order: range first, then computed, and otherwise the text is treated
    // as a DEFAULT, which is kept only if it converts.
    if (column.expression().empty()) continue;
    if ((column.flags() & db::kColumnRange) != 0) {
      notes.push_back(where + ": its range " + column.expression() + " is left out");
    } else if ((column.flags() & (db::kColumnComputed | db::kColumnComputedOnCreate)) != 0) {
      notes.push_back(where + ": its computed value " + column.expression() + " is left out");
    } else if (const auto text = StoredTextAsSql(column.expression(), level, true)) {
      line += u" DEFAULT " + *text;
    } else {
      notes.push_back(where + ": its DEFAULT " + column.expression() + " is left out");
    }
  }
  for (const db::storage::DataFileCandidateKey& key : keys) {
    // Key column names lose a leading '$' through PlainNames.
    db::sql::CandidateKeyDefinition definition{Wide(key.name), key.kind, PlainNames(key.columns)};
    definition.PrintSql(next());
  }
  for (const db::ForeignKeyDef& key : table.foreign_keys()) {
    db::sql::ForeignKeyDefinition definition;
    definition.name = Wide(key.name);
    definition.columns = PlainNames(key.child_columns);
    definition.referenced_table = Wide(key.parent_table);
    definition.referenced_columns = PlainNames(key.parent_columns);
    definition.delete_action = key.delete_action;
    definition.update_action = key.update_action;
    definition.PrintSql(next());
  }
  for (const db::CheckDef& check : table.checks()) {
    // literal_only is false for checks, so a check below the SQL level or with an '@' prefix is
    // always noted and dropped.
    const auto text = StoredTextAsSql(check.condition, level, false);
    if (!text) {
      notes.push_back(table.name() + ": the check " +
                      (check.name.empty() ? std::string() : check.name + " ") + "(" +
                      check.condition + ") is left out");
      continue;
    }
    std::u16string& line = next();
    if (!check.name.empty()) line += u"CONSTRAINT " + Name(check.name) + u" ";
    line += u"CHECK (" + *text + u")";
  }
  // The CREATE TABLE is closed before the indexes, which follow as separate statements.
  out += u"\n);\n";
  AppendIndexes(out, table, notes);
  return Utf8(out);
}

// The column list and INSERT head are built once and converted to UTF-8, and each record appends
// its values in the same column order.
void WriteInsertScript(db::engine::LocalSession& session, const std::string& table_name,
                       const std::u16string& password, std::FILE* out,
                       std::vector<std::string>& notes) {
  const OpenedTable opened(session, table_name, password);
  db::engine::Table& table = opened.table();
  // Relation columns hold no value of their own; every other column is written.
  std::vector<int> columns;
  std::u16string head = u"INSERT INTO " + Name(table.name()) + u" (";
  for (int number = 1; number <= table.ColumnCount(); ++number) {
    const db::ColumnDef& column = *table.Column(number);
    if (column.type() == ColumnType::kRelation) continue;
    if (column.type() == ColumnType::kBlob)
      notes.push_back(table.name() + "." + column.name() + ": blob values are written as NULL");
    if (!columns.empty()) head += u", ";
    head += ColumnName(column.name());
    columns.push_back(number);
  }
  head += u") VALUES (";
  const std::string prefix = Utf8(head);
  // The lock is taken only after the head is built, and it is held for the whole record loop.
  const ReadLock lock(table);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(table.record_size()));
  for (std::int32_t r = 1; r <= table.RecordCount(); ++r) {
    table.ReadRecord(r, record);
    std::string line = prefix;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const db::ColumnDef& column = *table.Column(columns[i]);
      if (i > 0) line += ", ";
      // A zero in the 4-byte reference at the column's offset is written as NULL. It is computed
      // for every column but used only by the two memo types.
      const bool empty = db::ReadReference(std::span<const std::uint8_t>(record).subspan(
                             static_cast<std::size_t>(column.offset()), 4)) == 0;
      switch (column.type()) {
        case ColumnType::kMemo: {
          if (empty) {
            line += "NULL";
            break;
          }
          // Memo bytes are read as ANSI text and widened before quoting.
          const std::vector<std::uint8_t> bytes = table.ReadLargeValue(columns[i], record);
          line += SqlLiteral(db::Value::String(db::AnsiToUtf16(std::string_view(
                                 reinterpret_cast<const char*>(bytes.data()), bytes.size()))),
                             column.type());
          break;
        }
        case ColumnType::kWideMemo:
          line += empty ? "NULL"
                        : SqlLiteral(db::Value::String(
                                         db::LoadUtf16(table.ReadLargeValue(columns[i], record))),
                                     column.type());
          break;
        case ColumnType::kBlob:
          line += "NULL";
          break;
        case ColumnType::kEnum: {
          // An Enum is written through its value text, and an empty text becomes NULL.
          const std::u16string text = db::ColumnText(column, record);
          line += text.empty() ? "NULL" : SqlLiteral(db::Value::String(text), column.type());
          break;
        }
        default:
          line += SqlLiteral(db::ReadColumn(column, record), column.type());
          break;
      }
    }
    line += ");\n";
    // Each line is written as soon as it is built, so a read that throws later leaves the earlier
    // INSERTs in the output.
    std::fputs(line.c_str(), out);
  }
}

}  // namespace tools::db_shell
