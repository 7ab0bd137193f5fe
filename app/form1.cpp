#include "app/form1.h"

#include <cctype>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/configuration.h"
#include "app/local_database.h"
#include "app/server_database.h"
#include "app/text_helpers.h"
#include "platform/file.h"

namespace app {

Form1::Form1(platform::StatusReporter& status) : status_(status) {}

Form1::~Form1() = default;

bool Form1::Create(std::string install_folder, std::string account_id) {
  // The process's text formats are fixed by platform/date_time and never taken from the
  // system's locale; nothing to set here.
  install_folder_ = FolderPath(install_folder);
  account_id_ = std::move(account_id);
  try {
    // Where the local database lives: a directory database "db.vdb/" when that directory
    // exists, else the single-file database "db.vdb".
    local_location_ = install_folder_ + "db.vdb";
    if (platform::GetPathKind(local_location_) == platform::PathKind::kDirectory)
      local_location_ += '/';

    const ProviderSettings provider = ReadProviderIni(install_folder_);
    if (!provider.local_location.empty()) local_location_ = provider.local_location;

    // The local database is opened in both modes, before any server connection.
    local_ = std::make_unique<LocalDatabase>();
    local_->Open(local_location_);

    connection_string_ = ConnectionStringFor(provider.connection, ReadSqlServerPassword);
    if (!connection_string_.empty()) {
      server_ = std::make_unique<ServerDatabase>();
      server_->Open(connection_string_);
      try {
        server_->Execute("USE orvexdb", {});
      } catch (const std::exception&) {
        // The connection stays on the catalog its string names.
      }
      if (const auto switch_sql = DatabaseSwitchSql(install_folder_)) {
        try {
          server_->Execute(*switch_sql, {});
        } catch (const std::exception&) {
          // As above: a missing licence database leaves the connection where it is.
        }
      }
    }

    if (server_ != nullptr && server_->Connected()) {
      database_ = server_.get();
    } else {
      database_ = local_.get();
    }
    settings_ = database_->OpenTable("listersetup");
  } catch (const std::exception& e) {
    status_.ShowMessage(e.what());
    return false;
  }
  return true;
}

std::unique_ptr<DataSet> Form1::RunSql(const std::string& statement, const SqlParams& params) {
  if (database_ == nullptr) throw std::logic_error("RunSql without a database");
  std::string upper = statement;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.find("SELECT") != std::string::npos) return database_->OpenQuery(statement, params);
  database_->Execute(statement, params);
  return nullptr;
}

std::string Form1::GetSetting(const std::string& key, const std::string& default_value) {
  if (settings_ != nullptr && settings_->Locate({{"key", key}}))
    return settings_->FieldText("value");
  return default_value;
}

FieldKind Form1::ColumnKind(const std::string& table, const std::string& column) {
  std::unique_ptr<DataSet>& shape = table_shapes_[table];
  if (shape == nullptr) shape = RunSql("SELECT * FROM " + table + " WHERE 1=0");
  return shape->HasField(column) ? shape->KindOf(column) : FieldKind::kOther;
}

void Form1::CloseDatabases() {
  table_shapes_.clear();
  new_rows_.reset();
  settings_.reset();
  database_ = nullptr;
  if (server_ != nullptr) server_->Close();
  if (local_ != nullptr) local_->Close();
}

}  // namespace app
