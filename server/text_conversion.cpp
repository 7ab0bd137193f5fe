// Text across the ODBC boundary. The application's texts are bytes of mixed origin: mail
// decoded to UTF-8, older texts in Windows-1252; platform/text_encoding tells them apart.
// NUL cannot be stored in a text column of every server, so it is dropped.
#include <algorithm>

#include "platform/text_encoding.h"
#include "server/odbc_internal.h"

namespace server::internal {

std::u16string ToUtf16(std::string_view text) {
  std::u16string out = platform::TextToUtf16(text);
  out.erase(std::remove(out.begin(), out.end(), u'\0'), out.end());
  return out;
}

std::string ToUtf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

}  // namespace server::internal
