// The computer's name as the business database knows it.
#pragma once

#include <string>

namespace platform {

// The host name up to its first dot, upper-cased, at most 15 characters; empty when the
// system reports none.
std::string ComputerName();

}  // namespace platform
