// Speed of the SQL front end, in one program.
//
// Parsing: a mixed set of statements of a few KB each (a long SELECT with joins and a long
// WHERE, a wide INSERT, an UPDATE of many columns, a CREATE TABLE of many columns and
// constraints, a UNION of queries with subqueries, a select list of functions and CASE, and
// the mail check's own short statements as one statement list), each parsed into its trees.
// MB/s counts 10^6 characters of SQL text (all ASCII here, so also bytes of UTF-8). The goal
// is 50 MB/s for the mixed set on the 2-core reference machine, in a Release build.
//
// Evaluation: a bound three-factor WHERE condition decided for each of 1,000,000 in-memory
// records, in rows per second; the goal is 20 M rows/s on the same machine and build.
//
// The inputs are built once, deterministically, before any timing, and each statement text
// is checked to parse into the number of statements it was built from.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "db/code_pages.h"
#include "db/sql/binder/memory_context.h"
#include "db/sql/evaluator/prepared.h"
#include "db/sql/parser/parser.h"

namespace {

struct Input {
  const char* name;
  std::u16string text;
  std::size_t statements;
};

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Number(std::size_t i) { return std::to_string(i); }

std::string LongSelect() {
  std::string sql =
      "SELECT e.id, e.betreff, e.absender, e.datum, k.name, k.vorname, k.email AS kunden_email, "
      "t.betrag, t.artikel, COUNT(*) FROM emails e JOIN kunden k ON k.email = e.absender LEFT "
      "OUTER JOIN transaktionen t ON t.kundenid = k.id AND t.datum >= e.datum WHERE e.Fach <> "
      "'Postausgang' AND e.Fach <> 'Gesendete Emails' AND e.datum > '01.02.2005'";
  for (std::size_t i = 0; sql.size() < 3000; ++i) {
    sql += " AND (e.betreff LIKE 'Rechnung " + Number(i) + "%' OR k.plz BETWEEN " +
           Number(10000 + i) + " AND " + Number(20000 + i) + " OR t.status IN (1, 2, " + Number(i) +
           ") OR e.datum = 31.12.2004)";
  }
  return sql + " GROUP BY e.id, e.betreff HAVING COUNT(*) > 1 ORDER BY e.datum DESC, 2";
}

std::string WideInsert() {
  std::string columns;
  std::string values;
  for (std::size_t i = 0; columns.size() + values.size() < 3000; ++i) {
    if (i > 0) {
      columns += ", ";
      values += ", ";
    }
    columns += "spalte" + Number(i);
    switch (i % 4) {
      case 0:
        values += "'Text mit ''Anfuehrung'' " + Number(i) + "'";
        break;
      case 1:
        values += Number(i * 7919);
        break;
      case 2:
        values += "1." + Number(i % 12 + 1) + ".2005";
        break;
      default:
        values += ":wert" + Number(i);
        break;
    }
  }
  return "INSERT INTO karteikarte (" + columns + ") VALUES (" + values + ")";
}

std::string ManyColumnUpdate() {
  std::string sql = "UPDATE emails SET ";
  for (std::size_t i = 0; sql.size() < 3000; ++i) {
    if (i > 0) sql += ", ";
    sql += "feld" + Number(i) + " = feld" + Number(i) + " * 2 + " + Number(i) + " - :p" +
           Number(i % 5);
  }
  return sql + " WHERE accountid = 3 AND gelesen IS NULL";
}

std::string WideCreateTable() {
  static const char* const kTypes[] = {
      "INTEGER",     "VARCHAR(80)",        "DATE",   "TIMESTAMP", "FLOAT", "BOOLEAN",
      "LONGVARCHAR", "WCHAR(20) NOT NULL", "TIME(3)"};
  std::string sql = "CREATE TABLE archiv LEVEL 4 (id AUTOINC UNIQUE";
  for (std::size_t i = 0; sql.size() < 2800; ++i)
    sql += ", spalte" + Number(i) + " " + kTypes[i % 9] + (i % 3 == 0 ? " DEFAULT 0" : "");
  return sql +
         ", CONSTRAINT pk PRIMARY KEY (id), UNIQUE (spalte1, spalte2), CONSTRAINT fk FOREIGN KEY "
         "(spalte0) REFERENCES kunden (id) ON DELETE CASCADE, CHECK (spalte0 > 0 AND spalte4 < "
         "1000.5))";
}

std::string UnionOfSubqueries() {
  std::string sql;
  for (std::size_t i = 0; sql.size() < 3000; ++i) {
    if (i > 0) sql += " UNION ";
    sql +=
        "SELECT id, name FROM kunden WHERE EXISTS (SELECT * FROM emails WHERE emails.kunde = "
        "kunden.id AND emails.datum > 1." +
        Number(i % 12 + 1) +
        ".2005) AND id IN (SELECT kundenid FROM transaktionen WHERE betrag > " + Number(i) + ")";
  }
  return sql;
}

std::string FunctionsAndCase() {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; sql.size() < 3000; ++i) {
    if (i > 0) sql += ", ";
    sql += "CASE WHEN EXTRACT(YEAR FROM datum) = " + Number(2000 + i % 10) +
           " THEN UPPER(SUBSTRING(betreff FROM 1 FOR 10)) ELSE TRIM(LEADING 'x' FROM name) END, "
           "CAST(betrag AS VARCHAR(20)), MAX(betrag) - MIN(betrag)";
  }
  return sql + " FROM emails GROUP BY datum";
}

std::string MailCheckStatements(std::size_t& count) {
  std::string sql;
  for (count = 0; sql.size() < 3000; ++count) {
    if (count % 2 == 0) {
      sql += "SELECT * FROM emails WHERE accountid = " + Number(count) + " AND uid = 'UID-" +
             Number(count * 31) + "'; ";
    } else {
      sql += "INSERT INTO emails (accountid, uid, betreff, datum) VALUES (" + Number(count) +
             ", 'UID-" + Number(count * 31) + "', 'Ihre Bestellung " + Number(count) +
             "', '31.12.2004');\n";
    }
  }
  return sql;
}

const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = [] {
    std::size_t mail_check_count = 0;
    const std::string mail_check = MailCheckStatements(mail_check_count);
    return std::vector<Input>{
        {"LongSelect", Wide(LongSelect()), 1},
        {"WideInsert", Wide(WideInsert()), 1},
        {"ManyColumnUpdate", Wide(ManyColumnUpdate()), 1},
        {"WideCreateTable", Wide(WideCreateTable()), 1},
        {"UnionOfSubqueries", Wide(UnionOfSubqueries()), 1},
        {"FunctionsAndCase", Wide(FunctionsAndCase()), 1},
        {"MailCheckStatements", Wide(mail_check), mail_check_count},
    };
  }();
  return inputs;
}

void CountMegabytes(benchmark::State& state, std::size_t characters) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * characters));
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(characters) / 1e6,
      benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------------------------------
// Parsing

void BM_ParseMixed(benchmark::State& state) {
  const db::sql::Parser parser;
  std::size_t characters = 0;
  for (const Input& input : Inputs()) characters += input.text.size();
  for (auto _ : state) {
    for (const Input& input : Inputs()) {
      auto commands = parser.ParseStatementList(input.text);
      benchmark::DoNotOptimize(commands.data());
    }
  }
  CountMegabytes(state, characters);
}

void BM_Parse(benchmark::State& state, const Input* input) {
  const db::sql::Parser parser;
  for (auto _ : state) {
    auto commands = parser.ParseStatementList(input->text);
    benchmark::DoNotOptimize(commands.data());
  }
  CountMegabytes(state, input->text.size());
}

// ---------------------------------------------------------------------------------------
// Evaluation: a bound three-factor WHERE condition of mixed kinds (an integer, a Real and a
// string column) decided for each of 1,000,000 in-memory records, in evaluated rows per
// second (goal 20 M rows/s). The values are spread so that almost every row reaches the
// second factor and most reach LIKE.

constexpr int kEvaluationRows = 1'000'000;
constexpr char16_t kEvaluationCondition[] = u"a > 10 AND b < 900.5 AND c LIKE 'x%'";

db::sql::MemoryContext& EvaluationRows() {
  static db::sql::MemoryContext rows = [] {
    db::sql::MemoryContext context;
    context.AddTable(u"t", {{u"a", db::ColumnType::kLongInt},
                            {u"b", db::ColumnType::kFloat},
                            {u"c", db::ColumnType::kString}});
    std::uint32_t seed = 12345;
    for (int i = 0; i < kEvaluationRows; ++i) {
      seed = seed * 1103515245u + 12345u;
      const std::uint32_t r = seed >> 8;
      std::u16string text = (r & 1) != 0 ? u"x-" : u"y-";
      text += static_cast<char16_t>(u'a' + r % 26);
      context.AddRow(0, {db::Value::Integer(r % 1000), db::Value::Real((r >> 10) % 1000 + 0.25),
                         db::Value::String(std::move(text))});
    }
    return context;
  }();
  return rows;
}

void BM_EvaluateWhere(benchmark::State& state) {
  db::sql::MemoryContext& context = EvaluationRows();
  const auto condition =
      db::sql::Parser().ParseSearchCondition(kEvaluationCondition, db::sql::TextEnd::kAnything);
  db::sql::PrepareOptions options;
  options.context = &context;
  const db::sql::PreparedCondition where = db::sql::PreparedCondition::Prepare(*condition, options);
  std::int64_t qualifying = 0;
  for (auto _ : state) {
    qualifying = 0;
    for (int row = 0; row < kEvaluationRows; ++row) {
      context.SetCurrentRow(0, row);
      qualifying += where.Qualifies(context) ? 1 : 0;
    }
    benchmark::DoNotOptimize(qualifying);
  }
  state.counters["rows/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kEvaluationRows, benchmark::Counter::kIsRate);
  state.counters["qualifying"] = static_cast<double>(qualifying);
}

bool InputsParseAsBuilt() {
  const db::sql::Parser parser;
  for (const Input& input : Inputs()) {
    try {
      if (parser.ParseStatementList(input.text).size() != input.statements) {
        std::fprintf(stderr, "sql_bench: %s parses into another number of statements\n",
                     input.name);
        return false;
      }
    } catch (const db::sql::ParserError& error) {
      std::fprintf(stderr, "sql_bench: %s does not parse: %s\n", input.name, error.what());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!InputsParseAsBuilt()) return 1;
  std::size_t characters = 0;
  for (const Input& input : Inputs()) characters += input.text.size();
  std::printf("Parsing %zu statement texts, %zu characters in all (goal: 50 MB/s mixed)\n",
              Inputs().size(), characters);
  std::printf("Evaluating %s over %d records (goal: 20 M rows/s)\n",
              db::Utf16ToUtf8(kEvaluationCondition).c_str(), kEvaluationRows);
  benchmark::RegisterBenchmark("ParseMixed", BM_ParseMixed)->Unit(benchmark::kMicrosecond);
  for (const Input& input : Inputs())
    benchmark::RegisterBenchmark((std::string("Parse/") + input.name).c_str(), BM_Parse, &input)
        ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("EvaluateWhere", BM_EvaluateWhere)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
