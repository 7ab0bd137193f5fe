/*
 * Takes the system host name, keeps the part before the first dot, cuts it to 15 characters and
 * upper-cases it; when gethostname fails the result is empty.
 */
#include "platform/host_name.h"

#include <unistd.h>

#include <cctype>
#include <climits>

namespace platform {

std::string ComputerName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  std::string name(buffer);
  name = name.substr(0, name.find('.'));
  if (name.size() > 15) name.resize(15);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace platform
