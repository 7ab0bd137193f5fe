/*
 * Adapts the components' database to the tool's Database interface. Each statement is translated
 * by LocalStatementFor, and CacheKeyOf decides whether it may be kept prepared. QueryFor then
 * takes a matching query from the shared PreparedQueries cache or makes a new one, and binds the
 * values. Execute puts the query back right after it runs; OpenQuery hands it to a LocalDataSet,
 * whose destructor returns it through a weak pointer, so a dataset that outlives the database
 * drops its query. Table datasets have no key and never enter the cache.
 */
#include "app/local_database.h"

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <variant>

#include "app/text_helpers.h"
#include "db/components/error.h"
#include "db/components/query.h"
#include "db/components/table.h"

namespace app {
namespace {

namespace dbc = db::components;

// The engine's error "Records must be unique with respect to "%s"".
constexpr std::int16_t kUniqueKeyViolation = 30;

// word must be in upper case, because each character of the tail is compared after toupper.
// Trailing whitespace is skipped first, and the character before the word must not be a letter or
// digit: "name like  " gives true, while "unlike" gives false because of its 'n'.
bool EndsWithWordIgnoringCase(std::string_view text, std::string_view word) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  if (text.size() < word.size()) return false;
  const std::string_view tail = text.substr(text.size() - word.size());
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(tail[i])) != word[i]) return false;
  return text.size() == word.size() ||
         !std::isalnum(static_cast<unsigned char>(text[text.size() - word.size() - 1]));
}

// Rewrites "LIKE :p" at the end of text, with p's pattern escaped by "!", into what the
// local dialect can say.
void TranslateEscapedLike(std::string& text, std::string_view marker, SqlParam& param) {
  // param is the value just bound to marker, and text ends with that marker, so before is all the
  // text up to it.
  const auto* pattern = std::get_if<std::string>(&param);
  const std::string_view before = std::string_view(text).substr(0, text.size() - marker.size());
  if (pattern == nullptr || !EndsWithWordIgnoringCase(before, "LIKE"))
    throw std::invalid_argument("ESCAPE follows no LIKE with a text parameter: " + text);
  std::string plain;
  bool wildcard = false;
  bool escaped_wildcard = false;
  // Strips the "!" escapes and notes both kinds of wildcard: "50!%" gives "50%" with only an
  // escaped wildcard, while "a%" keeps a real one. A "!" as the last character stays as it is.
  for (std::size_t i = 0; i < pattern->size(); ++i) {
    char c = (*pattern)[i];
    if (c == '!' && i + 1 < pattern->size()) {
      c = (*pattern)[++i];
      escaped_wildcard = escaped_wildcard || c == '%' || c == '_';
    } else if (c == '%' || c == '_') {
      wildcard = true;
    }
    plain += c;
  }
  if (wildcard && escaped_wildcard)
    throw std::invalid_argument(
        "the local database cannot match a LIKE pattern that mixes "
        "wildcards and escaped wildcards: " +
        *pattern);
  // With real wildcards the unescaped pattern stays under LIKE; any escapes it had were of
  // characters that LIKE does not treat specially here.
  param = plain;
  if (wildcard) return;
  // Without wildcards the pattern matches exactly its own text.
  std::size_t end = before.size();
  while (std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  // The four characters before end are the "LIKE" that EndsWithWordIgnoringCase found, so "name
  // LIKE :p1" becomes "name = :p1".
  text.replace(end - 4, 4, "=");
}

// The cache key of a statement that may be kept prepared; empty for any other statement.
// The values' kinds are part of it, as the parameters are declared with their types.
std::string CacheKeyOf(const LocalStatement& statement) {
  // Leading whitespace and parentheses are skipped, so "(select ..." yields SELECT. "CREATE TABLE
  // ..." yields CREATE and an empty key, which makes QueryFor clear the cache.
  const std::size_t start = statement.text.find_first_not_of(" \t\r\n(");
  if (start == std::string::npos) return {};
  std::string verb;
  for (std::size_t i = start;
       i < statement.text.size() && std::isalpha(static_cast<unsigned char>(statement.text[i]));
       ++i) {
    verb += static_cast<char>(std::toupper(static_cast<unsigned char>(statement.text[i])));
  }
  if (verb != "SELECT" && verb != "INSERT" && verb != "UPDATE" && verb != "DELETE") return {};
  std::string key;
  key.reserve(statement.params.size() + 1 + statement.text.size());
  for (const auto& [name, value] : statement.params)
    key += static_cast<char>('0' + static_cast<int>(value.index()));
  key += '\n';
  key += statement.text;
  return key;
}

}  // namespace

// Prepared queries waiting for their next run, the least recently used first.
class PreparedQueries {
 public:
  // The kept query of key, or nullptr.
  std::unique_ptr<dbc::Query> Take(const std::string& key) {
    // The entry is removed when it is found, so a kept query is never handed out twice.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first != key) continue;
      std::unique_ptr<dbc::Query> query = std::move(it->second);
      entries_.erase(it);
      return query;
    }
    return nullptr;
  }

  // Keeps a closed query that is still prepared; a query of the same key kept before goes.
  void Keep(std::string key, std::unique_ptr<dbc::Query> query) {
    // Dropping an entry of the same key first keeps keys unique. When the cache is full, the front
    // entry (the one kept longest ago) is evicted, and the newest goes to the back.
    Take(key);
    if (entries_.size() == kCapacity) entries_.erase(entries_.begin());
    entries_.emplace_back(std::move(key), std::move(query));
  }

  void Clear() { entries_.clear(); }

 private:
  // The tool runs about ten statement texts per message; the known-mail look-ups in batches
  // of different lengths are the only texts of which there are more.
  static constexpr std::size_t kCapacity = 16;

  std::vector<std::pair<std::string, std::unique_ptr<dbc::Query>>> entries_;
};

namespace {

// The row dataset of the tool on a dataset of the components. A query of a cached statement
// goes back to the cache when the dataset is released.
class LocalDataSet : public DataSet {
 public:
  explicit LocalDataSet(std::unique_ptr<dbc::DataSet> data_set) : data_set_(std::move(data_set)) {}
  LocalDataSet(std::unique_ptr<dbc::Query> query, std::weak_ptr<PreparedQueries> cache,
               std::string key)
      : data_set_(std::move(query)), cache_(std::move(cache)), key_(std::move(key)) {}
  // Only a dataset built from a keyed query, with a cache still alive, returns its query. Table
  // datasets have an empty key, and an expired cache means the database is gone, so data_set_ is
  // then destroyed as usual. The cast relies on only the query constructor setting a key. A query
  // that fails to close, or is no longer prepared, is destroyed instead of kept.
  ~LocalDataSet() override {
    const std::shared_ptr<PreparedQueries> cache = cache_.lock();
    if (cache == nullptr || key_.empty()) return;
    auto query = std::unique_ptr<dbc::Query>(static_cast<dbc::Query*>(data_set_.release()));
    try {
      query->Close();
    } catch (const std::exception&) {
      return;
    }
    if (query->Prepared()) cache->Keep(std::move(key_), std::move(query));
  }
  LocalDataSet(const LocalDataSet&) = delete;
  LocalDataSet& operator=(const LocalDataSet&) = delete;

  bool Eof() const override { return data_set_->Eof(); }
  void Next() override { data_set_->Next(); }
  int RecordCount() const override { return data_set_->RecordCount(); }
  bool HasField(std::string_view column) const override {
    return data_set_->FindField(column).has_value();
  }
  FieldKind KindOf(std::string_view column) const override {
    const dbc::Field field = data_set_->FieldByName(column);
    switch (field.GetDataType()) {
      case dbc::DataType::kString:
      case dbc::DataType::kMemo:
      case dbc::DataType::kWideString:
      case dbc::DataType::kWideMemo:
      case dbc::DataType::kEnum:
      case dbc::DataType::kGuid:
        return FieldKind::kText;
      case dbc::DataType::kInteger:
      case dbc::DataType::kSmallInt:
      case dbc::DataType::kByte:
      case dbc::DataType::kAutoInc:
      case dbc::DataType::kLargeInt:
        return FieldKind::kInteger;
      case dbc::DataType::kFloat:
        return FieldKind::kNumber;
      case dbc::DataType::kDate:
      case dbc::DataType::kTime:
      case dbc::DataType::kDateTime:
        return FieldKind::kDateTime;
      default:
        return FieldKind::kOther;
    }
  }
  std::string FieldText(std::string_view column) const override {
    return data_set_->FieldByName(column).AsString();
  }
  std::optional<platform::DateTime> FieldDateTime(std::string_view column) const override {
    const dbc::Field field = data_set_->FieldByName(column);
    if (field.IsNull()) return std::nullopt;
    return field.AsDateTime();
  }
  void SetFieldText(std::string_view column, std::string value) override {
    data_set_->FieldByName(column).SetAsString(value);
  }
  void SetFieldDateTime(std::string_view column, platform::DateTime value) override {
    data_set_->FieldByName(column).SetAsDateTime(value);
  }
  // Builds the components' locate over several columns: names joined by ";" with one key each, so
  // {{"a","1"},{"b","2"}} becomes "a;b" with keys "1" and "2".
  bool Locate(const std::vector<std::pair<std::string, std::string>>& values) override {
    std::string fields;
    std::vector<dbc::FieldValue> keys;
    for (const auto& [column, value] : values) {
      if (!fields.empty()) fields += ';';
      fields += column;
      keys.emplace_back(value);
    }
    return data_set_->Locate(fields, keys);
  }
  void Append() override { data_set_->Append(); }
  void Edit() override { data_set_->Edit(); }
  void Post() override {
    try {
      data_set_->Post();
    } catch (const dbc::Error& e) {
      // Only the engine's unique-key error becomes DuplicateKeyError; any other error is rethrown
      // unchanged.
      if (e.engine_error() == kUniqueKeyViolation) throw DuplicateKeyError(e.what());
      throw;
    }
  }
  void Cancel() override { data_set_->Cancel(); }
  void Close() override { data_set_->Close(); }
  // The rows stay in the database's result; the dataset holds only the current one.
  void ForgetRows() override {}

 private:
  std::unique_ptr<dbc::DataSet> data_set_;
  std::weak_ptr<PreparedQueries> cache_;
  std::string key_;  // empty: the query is not kept
};

// Text values are moved out of statement, which QueryFor holds by value. The remaining SqlParam
// alternative is bound as a date-time.
void BindValues(dbc::Query& query, LocalStatement& statement) {
  for (auto& [name, value] : statement.params) {
    dbc::Param& param = query.ParamByName(name);
    std::visit(
        [&param](auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            param.SetAsString(std::move(v));
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            param.SetAsLargeInt(v);
          } else {
            param.SetAsDateTime(v);
          }
        },
        value);
  }
}

}  // namespace

LocalStatement LocalStatementFor(const std::string& sql, const SqlParams& params) {
  LocalStatement out;
  std::string& text = out.text;
  text.reserve(sql.size() + params.size() * 3);
  // quote holds the character that ends the current quoted run (' or ", or ] for [), so a "?"
  // inside a literal or a bracketed name is copied as it is.
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      text += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[') {
      quote = ']';
    } else if (c == '?') {
      // Markers are numbered from 1 in the order they appear: the third "?" becomes ":p3" and
      // takes params[2].
      if (out.params.size() == params.size())
        throw std::invalid_argument("more \"?\" than values in: " + sql);
      const std::string name = "p" + std::to_string(out.params.size() + 1);
      const std::string marker = ":" + name;
      text += marker;
      out.params.emplace_back(name, params[out.params.size()]);
      const std::string_view rest = std::string_view(sql).substr(i + 1);
      // The escape clause right after the marker is not copied. i jumps to its last character, and
      // the loop's ++i moves past it.
      if (rest.starts_with(kLikeEscapeClause)) {
        TranslateEscapedLike(text, marker, out.params.back().second);
        i += std::string_view(kLikeEscapeClause).size();
      }
      continue;
    }
    text += c;
  }
  if (out.params.size() != params.size())
    throw std::invalid_argument("fewer \"?\" than values in: " + sql);
  return out;
}

LocalDatabase::LocalDatabase()
    : database_("LocalDatabase1"), queries_(std::make_shared<PreparedQueries>()) {
  database_.SetDatabaseName(kLocalDatabaseName);
  database_.SetIndexPageSize(4096);
  database_.SetBlobBlockSize(512);
}

LocalDatabase::~LocalDatabase() = default;

void LocalDatabase::Open(const std::string& location) {
  database_.SetLocation(location);
  database_.Open();
}

bool LocalDatabase::Connected() const { return database_.Connected(); }

void LocalDatabase::Close() {
  // The cache is cleared before the database closes, so the kept queries are destroyed while it is
  // still connected.
  queries_->Clear();
  database_.Close();
}

std::unique_ptr<dbc::Query> LocalDatabase::QueryFor(LocalStatement statement,
                                                    const std::string& key) {
  std::unique_ptr<dbc::Query> query;
  if (key.empty()) {
    // A table definition refuses tables that prepared statements of the session hold.
    queries_->Clear();
  } else {
    query = queries_->Take(key);
  }
  // A cached query already carries this exact text, because the key contains it, so only a new
  // query has its SQL set. Values are bound in both cases.
  if (query == nullptr) {
    query = std::make_unique<dbc::Query>("LocalQuery");
    query->SetDatabaseName(kLocalDatabaseName);
    query->SetSql(statement.text);
  }
  BindValues(*query, statement);
  // Statements without a key run unprepared and are thrown away after they run.
  if (!key.empty() && !query->Prepared()) query->Prepare();
  return query;
}

void LocalDatabase::Execute(const std::string& sql, const SqlParams& params) {
  LocalStatement statement = LocalStatementFor(sql, params);
  std::string key = CacheKeyOf(statement);
  std::unique_ptr<dbc::Query> query = QueryFor(std::move(statement), key);
  // If ExecSql throws, the query is destroyed with the exception and is not kept.
  query->ExecSql();
  if (!key.empty()) queries_->Keep(std::move(key), std::move(query));
}

std::unique_ptr<DataSet> LocalDatabase::OpenQuery(const std::string& sql, const SqlParams& params) {
  LocalStatement statement = LocalStatementFor(sql, params);
  std::string key = CacheKeyOf(statement);
  std::unique_ptr<dbc::Query> query = QueryFor(std::move(statement), key);
  query->Open();
  // The query is not kept here. LocalDataSet returns it when the caller releases the dataset, so a
  // result that is still being read is never reused.
  return std::make_unique<LocalDataSet>(std::move(query), queries_, std::move(key));
}

std::unique_ptr<DataSet> LocalDatabase::OpenTable(const std::string& table) {
  auto data_set = std::make_unique<dbc::Table>(table + "_local");
  data_set->SetDatabaseName(kLocalDatabaseName);
  if (table == "listersetup") {
    data_set->SetTableName("listersetup.dat");
    data_set->SetIndexName("listersetup_key.ind");
    data_set->SetFilterOptions({.case_insensitive = true});
    data_set->SetFiltered(true);
    data_set->SetTableLevel(3);
    data_set->SetCapacity(10000000);
  } else {
    data_set->SetTableName(table);
  }
  data_set->Open();
  return std::make_unique<LocalDataSet>(std::move(data_set));
}

}  // namespace app
