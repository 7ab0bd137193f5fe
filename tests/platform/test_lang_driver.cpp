// A language driver for the loading tests. It sorts in reverse byte order, so a test can
// tell its answers from the built-in comparison, and ignores ASCII letter case unless asked
// to keep it, so a test can see the option bits arrive. Compile-time switches break the
// interface in the ways the loader must notice:
//   TEST_DRIVER_VERSION            the version GetVersion reports (default 600);
//   TEST_DRIVER_WITHOUT_COMPARE_W  CompareStrW is not exported;
//   TEST_DRIVER_FAILS_TEST         the compare functions answer -2.
#define DB_LANG_DRIVER_IMPLEMENTATION
#include "db/lang_driver_abi.h"

#ifndef TEST_DRIVER_VERSION
#define TEST_DRIVER_VERSION 600
#endif

namespace {

template <typename Char>
int32_t ReverseCompare(const Char* a, int32_t a_length, const Char* b, int32_t b_length,
                       uint32_t options) {
#ifdef TEST_DRIVER_FAILS_TEST
  (void)a, (void)a_length, (void)b, (void)b_length, (void)options;
  return -2;
#else
  const bool fold = (options & DB_LANG_CASE_SENSITIVE) == 0;
  auto folded = [fold](Char c) {
    const auto code = static_cast<uint32_t>(c);
    return fold && code >= 'a' && code <= 'z' ? code - 32 : code;
  };
  const int32_t common = a_length < b_length ? a_length : b_length;
  for (int32_t i = 0; i < common; ++i) {
    const uint32_t left = folded(a[i]);
    const uint32_t right = folded(b[i]);
    if (left != right) return left < right ? 1 : -1;
  }
  if (a_length == b_length) return 0;
  return a_length < b_length ? 1 : -1;
#endif
}

}  // namespace

extern "C" {

int32_t GetVersion(void) { return TEST_DRIVER_VERSION; }

int32_t CompareStrL(const char* a, int32_t a_length, const char* b, int32_t b_length,
                    uint32_t options) {
  return ReverseCompare(reinterpret_cast<const unsigned char*>(a), a_length,
                        reinterpret_cast<const unsigned char*>(b), b_length, options);
}

#ifndef TEST_DRIVER_WITHOUT_COMPARE_W
int32_t CompareStrW(const char16_t* a, int32_t a_length, const char16_t* b, int32_t b_length,
                    uint32_t options) {
  return ReverseCompare(a, a_length, b, b_length, options);
}
#endif

}  // extern "C"
