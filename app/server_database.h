// The server database behind the tool's Database interface: an ODBC connection and its
// query results.
#pragma once

#include <memory>
#include <string>

#include "app/data_set.h"
#include "server/connection.h"

namespace app {

class ServerDatabase : public Database {
 public:
  ServerDatabase() = default;

  // Connects; raises server::OdbcError when that fails.
  void Open(const std::string& connection_string);

  bool Connected() const override;
  void Close() override;
  void Execute(const std::string& sql, const SqlParams& params) override;
  std::unique_ptr<DataSet> OpenQuery(const std::string& sql, const SqlParams& params) override;
  std::unique_ptr<DataSet> OpenTable(const std::string& table) override;

 private:
  server::Connection connection_;
};

}  // namespace app
