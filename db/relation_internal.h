// Helpers the source files of the relation vocabulary share (column_types.cpp,
// column_defs.cpp, key_description.cpp, index_names.cpp, relation.cpp): the engine error
// numbers they raise, Windows-1252 letter codes, and small text helpers on ANSI names. Only
// those files include it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/column_defs.h"
#include "db/engine_error.h"
#include "db/key_description.h"
#include "db/values.h"

namespace db::relation_internal {

// Engine error numbers raised here.
inline constexpr int kErrorKeyTooLong = 11;
inline constexpr int kErrorIndexOpen = 23;
inline constexpr int kErrorBadTableName = 58;
inline constexpr int kErrorTooManyColumns = 59;
inline constexpr int kErrorTooManyKeyParts = 61;
inline constexpr int kErrorTooManyIndexes = 67;
inline constexpr int kErrorBadRange = 70;
inline constexpr int kErrorDuplicateName = 71;
inline constexpr int kErrorTooManyLinks = 73;
inline constexpr int kErrorTwoRecordIds = 76;
inline constexpr int kErrorBadKey = 98;
inline constexpr int kErrorOldLevel = 124;
inline constexpr int kErrorNotAtLevel = 117;
inline constexpr int kErrorUnknownType = 144;
inline constexpr int kErrorNoIndexRight = 149;
inline constexpr int kErrorBadIdentifier = 173;
inline constexpr int kErrorBadIndexName = 176;
inline constexpr int kIndexNotFound = -6;

// Windows-1252 codes of the letters identifiers may use beyond A-Z.
inline constexpr unsigned char kUpperAUmlaut = 0xC4;
inline constexpr unsigned char kUpperOUmlaut = 0xD6;
inline constexpr unsigned char kUpperUUmlaut = 0xDC;
inline constexpr unsigned char kSharpS = 0xDF;
inline constexpr unsigned char kLowerAUmlaut = 0xE4;
inline constexpr unsigned char kLowerOUmlaut = 0xF6;
inline constexpr unsigned char kLowerUUmlaut = 0xFC;

[[noreturn]] inline void Fail(int number, std::string_view ansi_argument) {
  ThrowEngineError(number, AnsiToUtf8(ansi_argument));
}

inline bool IsAsciiLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AnsiToUpper(static_cast<unsigned char>(text[i])) !=
        AnsiToUpper(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

inline bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

inline std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

inline std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The position of the extension's dot in a file name, npos when there is none.
inline std::size_t ExtensionDot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.find_last_of("/\\");
  if (dot == std::string_view::npos) return dot;
  if (slash != std::string_view::npos && slash > dot) return std::string_view::npos;
  return dot;
}

// Key description text without the checks of the level's limits; nullopt when the text
// does not describe a key of these columns (key_description.cpp).
std::optional<KeyDescription> TryParseKey(std::string_view text, const ColumnDefs& columns,
                                          bool exact_names, const Collation* collation);
// Raises 61 for more key parts and 11 for a longer key than the level allows.
void CheckKeyLimits(const KeyDescription& key, int level, std::string_view text);

}  // namespace db::relation_internal
