/*
 * Implements the text helpers of the call interface. Both CopyOut overloads share one template
 * that cuts the text and adds a terminating zero. TextOf turns a null pointer into an empty view,
 * and AnsiOf converts a UTF-16 text to ANSI through TextOf and Utf16ToAnsi.
 */
#include "db/api/call_support.h"

#include <algorithm>

#include "db/code_pages.h"

namespace db::api {
namespace {

template <typename Char>
void CopyChars(std::basic_string_view<Char> text, Char* buffer, std::int32_t max_length) {
  if (buffer == nullptr || max_length < 1) return;
  // One slot is kept for the zero: a 7-character text with max_length 5 copies 4 characters and
  // writes the zero at index 4.
  const std::size_t count = std::min(text.size(), static_cast<std::size_t>(max_length - 1));
  std::copy_n(text.data(), count, buffer);
  buffer[count] = Char{};
}

}  // namespace

void CopyOut(std::string_view text, char* buffer, std::int32_t max_length) {
  CopyChars(text, buffer, max_length);
}

void CopyOut(std::u16string_view text, char16_t* buffer, std::int32_t max_length) {
  CopyChars(text, buffer, max_length);
}

std::string_view TextOf(const char* text) {
  return text != nullptr ? std::string_view(text) : std::string_view();
}

std::u16string_view TextOf(const char16_t* text) {
  return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}

std::string AnsiOf(const char16_t* text) { return Utf16ToAnsi(TextOf(text)); }

}  // namespace db::api
