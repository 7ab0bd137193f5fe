/*
 * Forwards the tool's Database and DataSet calls to a server::Connection and the server::Query
 * objects it returns. ToParams converts the values on each call. ServerDataSet owns its query and
 * maps field types and duplicate-key errors onto the tool's own kinds. Nothing is cached between
 * statements.
 */
#include "app/server_database.h"

#include <type_traits>
#include <utility>
#include <vector>

namespace app {
namespace {

// Maps each SqlParam alternative to the server parameter of the same kind and keeps their order;
// the last alternative is taken as a date-time.
std::vector<server::Param> ToParams(const SqlParams& params) {
  std::vector<server::Param> out;
  out.reserve(params.size());
  for (const SqlParam& param : params) {
    out.push_back(std::visit(
        [](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            return server::Param::Text(value);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return server::Param::Integer(value);
          } else {
            return server::Param::DateTime(value);
          }
        },
        param));
  }
  return out;
}

class ServerDataSet : public DataSet {
 public:
  explicit ServerDataSet(std::unique_ptr<server::Query> query) : query_(std::move(query)) {}

  bool Eof() const override { return query_->Eof(); }
  void Next() override { query_->Next(); }
  int RecordCount() const override { return query_->RecordCount(); }
  bool HasField(std::string_view column) const override { return query_->HasField(column); }
  // The switch lists every server field type, and kOther breaks to the shared return below.
  // Decimal columns count as numbers; date, time and date-time all count as kDateTime.
  FieldKind KindOf(std::string_view column) const override {
    switch (query_->FieldTypeOf(column)) {
      case server::Query::FieldType::kText:
        return FieldKind::kText;
      case server::Query::FieldType::kInteger:
        return FieldKind::kInteger;
      case server::Query::FieldType::kDecimal:
        return FieldKind::kNumber;
      case server::Query::FieldType::kDate:
      case server::Query::FieldType::kTime:
      case server::Query::FieldType::kDateTime:
        return FieldKind::kDateTime;
      case server::Query::FieldType::kOther:
        break;
    }
    return FieldKind::kOther;
  }
  std::string FieldText(std::string_view column) const override {
    return query_->FieldText(column);
  }
  std::optional<platform::DateTime> FieldDateTime(std::string_view column) const override {
    return query_->FieldDateTime(column);
  }
  void SetFieldText(std::string_view column, std::string value) override {
    query_->SetFieldText(column, std::move(value));
  }
  void SetFieldDateTime(std::string_view column, platform::DateTime value) override {
    query_->SetFieldDateTime(column, value);
  }
  bool Locate(const std::vector<std::pair<std::string, std::string>>& values) override {
    return query_->Locate(values);
  }
  void Append() override { query_->Append(); }
  void Edit() override { query_->Edit(); }
  // Only an ODBC error that reports a duplicate key becomes DuplicateKeyError, so callers handle
  // it the same way for both databases. Any other error is rethrown as it is.
  void Post() override {
    try {
      query_->Post();
    } catch (const server::OdbcError& e) {
      if (e.IsDuplicateKey()) throw DuplicateKeyError(e.what());
      throw;
    }
  }
  void Cancel() override { query_->Cancel(); }
  void Close() override { query_->Close(); }
  // Forwarded to the query, whereas the local dataset ignores this call.
  void ForgetRows() override { query_->ForgetRows(); }

 private:
  std::unique_ptr<server::Query> query_;
};

}  // namespace

void ServerDatabase::Open(const std::string& connection_string) {
  connection_.Open(connection_string);
}

bool ServerDatabase::Connected() const { return connection_.Connected(); }

void ServerDatabase::Close() { connection_.Close(); }

void ServerDatabase::Execute(const std::string& sql, const SqlParams& params) {
  connection_.Execute(sql, ToParams(params));
}

std::unique_ptr<DataSet> ServerDatabase::OpenQuery(const std::string& sql,
                                                   const SqlParams& params) {
  // The parameters are converted again on each call, and the dataset takes sole ownership of the
  // query that the connection returns.
  return std::make_unique<ServerDataSet>(connection_.OpenQuery(sql, ToParams(params)));
}

std::unique_ptr<DataSet> ServerDatabase::OpenTable(const std::string& table) {
  return std::make_unique<ServerDataSet>(connection_.OpenTable(table));
}

}  // namespace app
