// Text of unknown encoding, as mail and old databases deliver it, made into Unicode.
//
// The rule everywhere: bytes that form valid UTF-8 are UTF-8; any other text is
// Windows-1252, where a byte that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) stands for the code point of the same value.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

bool IsValidUtf8(std::string_view text);
void AppendUtf8(std::string& out, std::uint32_t code_point);
// The code point a Windows-1252 byte stands for.
std::uint32_t Cp1252CodePoint(unsigned char c);
// The text as UTF-8 by the rule above.
std::string TextToUtf8(std::string_view text);
// The text as UTF-16 by the rule above.
std::u16string TextToUtf16(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace platform
