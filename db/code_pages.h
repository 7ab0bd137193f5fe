// The character sets of the engine's texts: code page 850 ("OEM"), the text of level-1 files,
// and Windows-1252 ("ANSI"), the engine's 8-bit strings, one character at a time and for
// whole strings; Windows-1252 to and from UTF-16 (engine String values) and UTF-8 (messages
// and files); upper-casing in both.
//
// Callers: the slot codecs (level-1 text is converted on every read and write of a slot), the
// string comparison, and everything that turns engine texts into messages or files.
//
// Invariants:
//  1. Every byte and every UTF-16 unit converts to something: a character the target lacks
//     becomes a look-alike, "_" or "?", malformed UTF-8 reads as U+FFFD. Nothing throws.
//  2. The byte conversions keep the length: one byte in, one byte out.
//
// Thread safety: pure functions over constant tables; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace db {

// Code page 850 and Windows-1252, one character at a time and for whole strings. Control
// codes 0x0F, 0x14 and 0x15 read as "¤", "¶" and "§"; 0xFF stays 0xFF; box-drawing
// characters read as "+", "-", "=", "|" and "#"; characters that code page 850 lacks are
// written as a look-alike or "_".
std::uint8_t OemToAnsi(std::uint8_t c);
std::uint8_t AnsiToOem(std::uint8_t c);
std::string OemToAnsi(std::string_view text);
std::string AnsiToOem(std::string_view text);

// Windows-1252 and UTF-16 / UTF-8. Characters Windows-1252 lacks become "?"; malformed
// UTF-8 reads as U+FFFD.
std::u16string AnsiToUtf16(std::string_view text);
std::string Utf16ToAnsi(std::u16string_view text);
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

std::uint8_t AnsiToUpper(std::uint8_t c);
char16_t Utf16ToUpper(char16_t c);

}  // namespace db
