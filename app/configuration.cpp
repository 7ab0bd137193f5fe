/*
 * Turns the installation's files and folder path into database settings. provider.ini gives a
 * connection line and an optional local location, and a missing file is created empty. The SQL
 * Server password comes from a file named by the environment or from the default file. That file
 * must be a regular file its owner alone can read. The licence folder in the install path chooses
 * the database to switch to.
 */
#include "app/configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/text_helpers.h"

namespace app {

ProviderSettings ReadProviderIni(const std::string& folder) {
  const std::string path = folder + "provider.ini";
  ProviderSettings settings;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    struct stat info;
    // The file exists but cannot be opened, so creating it would not help; only a missing file is
    // created, and empty settings are returned.
    if (stat(path.c_str(), &info) == 0)
      throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
    std::ofstream create(path, std::ios::binary);
    if (!create) throw std::runtime_error("Cannot create " + path + ": " + std::strerror(errno));
    return settings;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // CR LF, CR or LF end a line.
  std::string lines[2];
  std::size_t pos = 0;
  // At most two lines are taken; e.g. "srv\r\n\r\nx" gives "srv" and "", so local_location stays
  // empty.
  for (int line = 0; line < 2 && pos < text.size(); ++line) {
    const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    lines[line] = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  settings.connection = lines[0];
  if (!TrimText(lines[1]).empty()) settings.local_location = lines[1];
  return settings;
}

std::string SqlServerTemplate(std::string_view machine, std::string_view password) {
  // The instance follows the machine after a backslash, e.g. "srv" gives Data
  // Source=srv\ORVEX7_DB.
  return "Provider=SQLOLEDB.1;Password=" + std::string(password) +
         ";Persist Security Info=True;User ID=sa;Initial Catalog=master;Data Source=" +
         std::string(machine) + "\\ORVEX7_DB";
}

std::string ReadPasswordFile(const std::string& path) {
  auto fail = [&](const std::string& why) {
    return std::runtime_error("SQL Server password file " + path + ": " + why);
  };
  // Opened without waiting, so that a FIFO or a device named here cannot block start-up;
  // only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw fail(std::strerror(errno));
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    throw fail(std::strerror(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw fail("not a regular file");
  }
  // Any group or other read bit refuses the file: mode 0640 or 0604 fails, while 0600 and 0400
  // pass.
  if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    ::close(fd);
    throw fail("is readable by group or others; allow its owner only (chmod 600)");
  }
  // The first line is all that is used; a few kilobytes hold any password.
  std::string text(4096, '\0');
  std::size_t length = 0;
  // Reads to end of file or 4096 bytes, whichever comes first; EINTR retries the read instead of
  // failing.
  while (length < text.size()) {
    const ssize_t got = ::read(fd, text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      throw fail(std::strerror(error));
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  ::close(fd);
  text.resize(length);
  // With no newline the whole text read is the password; e.g. "pw\r\nx" gives "pw", and an empty
  // file gives "".
  std::string password = text.substr(0, text.find('\n'));
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

std::string ReadSqlServerPassword() {
  const char* path = std::getenv("VIVEDUVOR_SQL_PASSWORD_FILE");
  return ReadPasswordFile(path != nullptr && *path != '\0' ? path : kDefaultPasswordFile);
}

std::optional<std::string> DatabaseSwitchSql(std::string_view install_folder) {
  constexpr std::string_view kMarker = "zusatzlizenzen";
  std::size_t at = install_folder.find(kMarker);
  // Only a marker followed directly by a separator counts; other matches are skipped and the
  // search resumes after them.
  while (at != std::string_view::npos) {
    const std::size_t after = at + kMarker.size();
    if (after < install_folder.size() &&
        (install_folder[after] == '\\' || install_folder[after] == '/')) {
      std::string_view rest = install_folder.substr(after + 1);
      const std::string name(TrimText(rest.substr(0, rest.find_first_of("\\/"))));
      std::string quoted = "orvexdb_";
      for (const char c : name) {
        quoted += c;
        // Doubling ']' keeps the name inside the brackets: "a]b" gives "USE [orvexdb_a]]b]".
        if (c == ']') quoted += ']';
      }
      return "USE [" + quoted + "]";
    }
    at = install_folder.find(kMarker, after);
  }
  return std::nullopt;
}

}  // namespace app
