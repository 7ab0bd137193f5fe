// The last error of a call-interface session as its text, with its number when asked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/api/call_interface.h"

namespace test_support {

inline std::string ApiLastError(std::int16_t session, std::int16_t* number = nullptr) {
  char text[300];
  std::int16_t code = 0;
  EXPECT_EQ(VdbSessionGetLastError(session, &code, text, sizeof(text)), 0);
  if (number != nullptr) *number = code;
  return text;
}

}  // namespace test_support
