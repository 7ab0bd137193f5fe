// The installation's configuration: provider.ini, the server connection string made from it,
// the SQL Server login password and the database a licence folder switches to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// Where the SQL Server login password is kept unless VIVEDUVOR_SQL_PASSWORD_FILE names
// another file.
inline constexpr char kDefaultPasswordFile[] = "/etc/viveduvor/sqlserver.password";

struct ProviderSettings {
  std::string connection;      // line 1, unchanged
  std::string local_location;  // line 2 when its trimmed text is not empty
};

// Reads folder + "provider.ini"; creates it empty when it does not exist. Raises
// std::runtime_error when the file can be neither read nor created.
ProviderSettings ReadProviderIni(const std::string& folder);

// The connection string for line 1: empty for "" and "LOCAL_DB"; as written when it names a
// provider ("provider=" in any case); otherwise the SQL Server template with line 1 as the
// machine name, whose password password_source gives (called only then).
template <typename PasswordSource>
std::string ConnectionStringFor(const std::string& line, PasswordSource password_source);

// The SQL Server login password: the first line of the file named by
// VIVEDUVOR_SQL_PASSWORD_FILE, or of kDefaultPasswordFile. Raises std::runtime_error when the
// file is missing, unreadable, or readable by group or others.
std::string ReadSqlServerPassword();
std::string ReadPasswordFile(const std::string& path);

// The statement that switches to the licence folder's database: for a folder containing
// "zusatzlizenzen\" (or "/"), "USE [orvexdb_<name>]" with the trimmed folder name up to the
// next separator and "]" doubled; nullopt for other folders.
std::optional<std::string> DatabaseSwitchSql(std::string_view install_folder);

std::string SqlServerTemplate(std::string_view machine, std::string_view password);

template <typename PasswordSource>
std::string ConnectionStringFor(const std::string& line, PasswordSource password_source) {
  if (line.empty() || line == "LOCAL_DB") return {};
  std::string lower = line;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (lower.find("provider=") != std::string::npos) return line;
  return SqlServerTemplate(line, password_source());
}

}  // namespace app
