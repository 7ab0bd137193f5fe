// Query datasets: rows held in memory, a current row, and the insert/edit cycle that writes
// single rows back.
//
// States and transitions (Query::State):
//   kBrowse --Append--> kInsert   a new all-NULL row becomes the current row
//   kBrowse --Edit----> kEdit     a copy of the current row is edited (not at the end)
//   kInsert/kEdit --Post--> kBrowse    after the server took the row; a failed Post keeps
//                                      the state so the caller can correct or Cancel
//   kInsert/kEdit --Cancel--> kBrowse  the copy is dropped; after Append the current row is
//                                      the one before it
// Moving (First, Next, Locate) or calling Append or Edit while a change is pending posts it
// first, as the datasets the application was written against do. Close drops everything.
//
// Values are kept as the text FieldText returns (plus the date-time for date columns); Post
// converts each set value to its column's type. Booleans read as the driver hands them
// ("1"/"0" from both SQL Server's bit and psqlODBC's default bool-as-char).

#include <algorithm>
#include <charconv>

#include "platform/text_encoding.h"
#include "server/odbc_internal.h"

namespace server {
namespace {

using internal::ColumnKind;
using internal::QueryData;
using internal::Row;
using internal::Value;

void CheckOpen(const QueryData& data) {
  if (data.closed) throw OdbcError("Query is closed");
}

std::size_t ColumnIndex(const QueryData& data, std::string_view name) {
  for (std::size_t i = 0; i < data.columns.size(); ++i) {
    if (internal::EqualsNoCase(data.columns[i].name, name)) return i;
  }
  throw OdbcError("Column '" + std::string(name) + "' not found");
}

std::optional<std::size_t> IdColumn(const QueryData& data) {
  for (std::size_t i = 0; i < data.columns.size(); ++i) {
    if (internal::EqualsNoCase(data.columns[i].name, "id")) return i;
  }
  return std::nullopt;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The table after the first FROM of the query, which must be a plain identifier.
std::string PostTable(std::string_view sql) {
  const std::string lower = internal::AsciiLower(sql);
  for (std::size_t at = lower.find("from"); at != std::string::npos;
       at = lower.find("from", at + 1)) {
    const std::size_t after = at + 4;
    if (at == 0 || !IsBlank(lower[at - 1]) || after >= lower.size() || !IsBlank(lower[after])) {
      continue;
    }
    std::size_t begin = after;
    while (begin < sql.size() && IsBlank(sql[begin])) ++begin;
    std::size_t end = begin;
    while (end < sql.size() && !IsBlank(sql[end]) && sql[end] != ';' && sql[end] != ')') ++end;
    const std::string_view table = sql.substr(begin, end - begin);
    if (!internal::IsPlainIdentifier(table)) break;
    return std::string(table);
  }
  throw OdbcError("Cannot post: no table");
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The set value as a parameter of the column's type.
Param ParamFor(const internal::Column& column, const Value& value) {
  if (value.null) return Param::Null();
  switch (internal::KindOf(column.sql_type)) {
    case ColumnKind::kInteger: {
      std::string text = Trimmed(value.text);
      if (column.sql_type == SQL_BIT) {
        const std::string lower = internal::AsciiLower(text);
        if (lower == "true") text.assign(1, '1');
        if (lower == "false") text.assign(1, '0');
      }
      std::int64_t number = 0;
      const char* first = text.data() + (text.starts_with('+') ? 1 : 0);
      const char* last = text.data() + text.size();
      const auto [end, error] = std::from_chars(first, last, number);
      if (error != std::errc() || end != last || first == last) {
        throw OdbcError("Column '" + column.name + "' needs a whole number");
      }
      return Param::Integer(number);
    }
    case ColumnKind::kDecimal: {
      std::string text = Trimmed(value.text);
      for (char& c : text) {
        if (c == ',') c = '.';
      }
      double number = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
      if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw OdbcError("Column '" + column.name + "' needs a number");
      }
      // Sent as text so no decimal digit is lost on the way; both servers read it.
      return Param::Text(text);
    }
    case ColumnKind::kDate:
    case ColumnKind::kTime:
    case ColumnKind::kDateTime: {
      std::optional<platform::DateTime> date = value.date_time;
      if (!date) date = platform::ParseDateTime(Trimmed(value.text));
      if (!date) throw OdbcError("Column '" + column.name + "' needs a date");
      return Param::DateTime(*date);
    }
    case ColumnKind::kText:
    case ColumnKind::kOther:
      break;
  }
  // Held by the query until the statement has run.
  return Param::TextView(value.text);
}

std::shared_ptr<internal::OdbcLink> LiveLink(const QueryData& data) {
  auto link = data.link.lock();
  if (!link || !link->connected) throw OdbcError("Cannot post: the connection is closed");
  return link;
}

// Runs the INSERT of the set columns and returns the id the server assigned, when the
// result has an id column.
std::optional<Value> Insert(const QueryData& data, const std::string& table) {
  const auto link = LiveLink(data);
  std::vector<std::string> names;
  std::vector<Param> params;
  for (std::size_t i = 0; i < data.columns.size(); ++i) {
    if (!data.assigned[i]) continue;
    names.push_back(data.columns[i].name);
    params.push_back(ParamFor(data.columns[i], data.buffer[i]));
  }
  const std::optional<std::size_t> id = IdColumn(data);
  const std::string id_name = id ? data.columns[*id].name : std::string();
  internal::Statement statement(*link);
  statement.Run(InsertSql(data.dialect, table, names, id_name), params);
  if (!id) {
    statement.DrainResults();
    return std::nullopt;
  }
  internal::ResultSet result;
  if (data.dialect == Dialect::kGeneric) {
    // Without a way to hand back the id with the INSERT, the largest id is the best guess;
    // right only while nobody else inserts into the table at the same moment.
    statement.DrainResults();
    internal::Statement max_id(*link);
    max_id.Run("SELECT MAX(" + internal::QuoteIdentifier(data.dialect, id_name) + ") FROM " + table,
               {});
    result = max_id.ReadResult();
  } else {
    result = statement.ReadResult();
    statement.DrainResults();
  }
  if (result.rows.empty() || result.rows.front().empty()) {
    throw OdbcError("Cannot post: the server returned no id");
  }
  return result.rows.front().front();
}

void Update(const QueryData& data, const std::string& table) {
  const std::optional<std::size_t> id = IdColumn(data);
  if (!id) throw OdbcError("Cannot post: the result has no id column");
  const Value& id_value = data.rows[data.current][*id];
  if (id_value.null) throw OdbcError("Cannot post: the row has no id");
  std::string assignments;
  std::vector<Param> params;
  for (std::size_t i = 0; i < data.columns.size(); ++i) {
    if (!data.assigned[i]) continue;
    if (!assignments.empty()) assignments += ", ";
    assignments += internal::QuoteIdentifier(data.dialect, data.columns[i].name) + " = ?";
    params.push_back(ParamFor(data.columns[i], data.buffer[i]));
  }
  if (params.empty()) return;
  params.push_back(ParamFor(data.columns[*id], id_value));
  const auto link = LiveLink(data);
  internal::Statement statement(*link);
  statement.Run("UPDATE " + table + " SET " + assignments + " WHERE " +
                    internal::QuoteIdentifier(data.dialect, data.columns[*id].name) + " = ?",
                params);
  if (statement.RowCount() == 0) {
    throw OdbcError("Cannot post: the row with id " + id_value.text + " no longer exists");
  }
  statement.DrainResults();
}

}  // namespace

Query::Query(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Query::~Query() = default;

bool Query::Eof() const {
  CheckOpen(*impl_);
  return state_ != State::kInsert && impl_->current >= impl_->rows.size();
}

void Query::First() {
  CheckOpen(*impl_);
  if (state_ != State::kBrowse) Post();
  impl_->current = 0;
}

void Query::Next() {
  CheckOpen(*impl_);
  if (state_ != State::kBrowse) Post();
  if (impl_->current < impl_->rows.size()) ++impl_->current;
}

int Query::RecordCount() const {
  CheckOpen(*impl_);
  return static_cast<int>(impl_->rows.size());
}

bool Query::HasField(std::string_view column) const {
  CheckOpen(*impl_);
  for (const internal::Column& c : impl_->columns) {
    if (internal::EqualsNoCase(c.name, column)) return true;
  }
  return false;
}

std::vector<std::string> Query::FieldNames() const {
  CheckOpen(*impl_);
  std::vector<std::string> names;
  for (const internal::Column& c : impl_->columns) names.push_back(c.name);
  return names;
}

Query::FieldType Query::FieldTypeOf(std::string_view column) const {
  CheckOpen(*impl_);
  switch (internal::KindOf(impl_->columns[ColumnIndex(*impl_, column)].sql_type)) {
    case ColumnKind::kText:
      return FieldType::kText;
    case ColumnKind::kInteger:
      return FieldType::kInteger;
    case ColumnKind::kDecimal:
      return FieldType::kDecimal;
    case ColumnKind::kDate:
      return FieldType::kDate;
    case ColumnKind::kTime:
      return FieldType::kTime;
    case ColumnKind::kDateTime:
      return FieldType::kDateTime;
    case ColumnKind::kOther:
      break;
  }
  return FieldType::kOther;
}

namespace {

// The field of the current row, or of the row being inserted or edited.
const Value& CurrentValue(const QueryData& data, Query::State state, std::string_view column) {
  CheckOpen(data);
  const std::size_t index = ColumnIndex(data, column);
  if (state != Query::State::kBrowse) return data.buffer[index];
  if (data.current >= data.rows.size()) throw OdbcError("No current row (end of data)");
  return data.rows[data.current][index];
}

}  // namespace

std::string Query::FieldText(std::string_view column) const {
  return CurrentValue(*impl_, state_, column).text;
}

bool Query::FieldIsNull(std::string_view column) const {
  return CurrentValue(*impl_, state_, column).null;
}

std::optional<platform::DateTime> Query::FieldDateTime(std::string_view column) const {
  const Value& value = CurrentValue(*impl_, state_, column);
  if (value.null) return std::nullopt;
  if (value.date_time) return value.date_time;
  const ColumnKind kind = internal::KindOf(impl_->columns[ColumnIndex(*impl_, column)].sql_type);
  if (kind == ColumnKind::kText) return platform::ParseDateTime(Trimmed(value.text));
  return std::nullopt;
}

void Query::SetFieldText(std::string_view column, std::string value) {
  CheckOpen(*impl_);
  const std::size_t index = ColumnIndex(*impl_, column);
  if (state_ == State::kBrowse) throw OdbcError("Dataset not in edit or insert mode");
  const ColumnKind kind = internal::KindOf(impl_->columns[index].sql_type);
  // Held as the server will store it (UTF-8, NUL bytes gone), so the row reads the same
  // after Post as after reading it back.
  if (!platform::IsValidUtf8(value)) value = platform::TextToUtf8(value);
  value.erase(std::remove(value.begin(), value.end(), '\0'), value.end());
  Value field;
  // Only a text column can hold an empty text; elsewhere empty means NULL.
  field.null = value.empty() && kind != ColumnKind::kText;
  if (kind == ColumnKind::kDate || kind == ColumnKind::kTime || kind == ColumnKind::kDateTime) {
    field.date_time = platform::ParseDateTime(Trimmed(value));
    if (field.date_time) value = platform::FormatDateTime(*field.date_time);
  }
  field.text = std::move(value);
  impl_->buffer[index] = std::move(field);
  impl_->assigned[index] = true;
}

void Query::SetFieldDateTime(std::string_view column, platform::DateTime value) {
  CheckOpen(*impl_);
  const std::size_t index = ColumnIndex(*impl_, column);
  if (state_ == State::kBrowse) throw OdbcError("Dataset not in edit or insert mode");
  Value field;
  field.null = false;
  field.date_time = value;
  field.text = platform::FormatDateTime(value);
  impl_->buffer[index] = std::move(field);
  impl_->assigned[index] = true;
}

bool Query::Locate(const std::vector<std::pair<std::string, std::string>>& values) {
  CheckOpen(*impl_);
  if (state_ != State::kBrowse) Post();
  std::vector<std::pair<std::size_t, const std::string*>> wanted;
  for (const auto& [column, text] : values) wanted.emplace_back(ColumnIndex(*impl_, column), &text);
  for (std::size_t row = 0; row < impl_->rows.size(); ++row) {
    bool match = true;
    for (const auto& [index, text] : wanted) {
      if (impl_->rows[row][index].text != *text) {
        match = false;
        break;
      }
    }
    if (match) {
      impl_->current = row;
      return true;
    }
  }
  return false;
}

void Query::Append() {
  CheckOpen(*impl_);
  if (state_ != State::kBrowse) Post();
  impl_->position_before_append = impl_->current;
  impl_->buffer.assign(impl_->columns.size(), Value{});
  impl_->assigned.assign(impl_->columns.size(), false);
  state_ = State::kInsert;
}

void Query::Edit() {
  CheckOpen(*impl_);
  if (state_ != State::kBrowse) return;
  if (impl_->current >= impl_->rows.size()) throw OdbcError("Cannot edit: no current row");
  impl_->buffer = impl_->rows[impl_->current];
  impl_->assigned.assign(impl_->columns.size(), false);
  state_ = State::kEdit;
}

void Query::Post() {
  CheckOpen(*impl_);
  if (state_ == State::kBrowse) throw OdbcError("Dataset not in edit or insert mode");
  const std::string table = PostTable(impl_->sql);
  if (state_ == State::kInsert) {
    if (std::optional<Value> id = Insert(*impl_, table)) {
      impl_->buffer[*IdColumn(*impl_)] = std::move(*id);
    }
    impl_->rows.push_back(std::move(impl_->buffer));
    impl_->current = impl_->rows.size() - 1;
  } else {
    Update(*impl_, table);
    impl_->rows[impl_->current] = std::move(impl_->buffer);
  }
  impl_->buffer.clear();
  impl_->assigned.clear();
  state_ = State::kBrowse;
}

void Query::Cancel() {
  CheckOpen(*impl_);
  if (state_ == State::kInsert) impl_->current = impl_->position_before_append;
  impl_->buffer.clear();
  impl_->assigned.clear();
  state_ = State::kBrowse;
}

void Query::ForgetRows() {
  CheckOpen(*impl_);
  if (state_ != State::kBrowse) throw OdbcError("Cannot forget rows while a row is pending");
  std::vector<Row>().swap(impl_->rows);
  impl_->current = 0;
}

void Query::Close() {
  impl_->rows.clear();
  impl_->columns.clear();
  impl_->buffer.clear();
  impl_->assigned.clear();
  impl_->current = 0;
  impl_->closed = true;
  state_ = State::kBrowse;
}

}  // namespace server
