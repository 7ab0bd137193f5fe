// String comparison: the built-in comparison of Windows-1252 and UTF-16 texts, the loadable
// language drivers (contract in db/lang_driver_abi.h), and the Collation that is a session's
// choice between the two.
//
// Callers: the slot codecs and index keys (db/slots.h compares slots and keys through a
// Collation), the engine core (a table names its driver on open) and the SQL engine.
//
// Invariants:
//  1. The built-in comparisons are total orders consistent with equality of the mapped
//     texts: Compare(a, b) == -Compare(b, a).
//  2. Every comparison answers -1, 0 or 1, a driver's answer included.
//  3. A Collation loads at most one driver; once loaded, UseDriver never replaces it.
//
// Thread safety: the free functions are pure. A Collation is set up by its session's thread
// and may then be used for comparisons from any thread; loading a driver is not concurrent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/lang_driver_abi.h"
#include "platform/dynamic_library.h"

namespace db {

inline constexpr std::uint32_t kCompareCaseSensitive = DB_LANG_CASE_SENSITIVE;
inline constexpr std::uint32_t kComparePrefix = DB_LANG_PREFIX;

// The text that collates above every text that does not contain it, under the built-in
// comparisons in any letter case: U+FFFF, a noncharacter that no text exchanged holds. A
// prefix followed by it bounds from above the texts that begin with the prefix.
inline constexpr std::u16string_view kHighestCollatingText = u"\uFFFF";

// The built-in comparison: -1, 0 or 1. Differing characters are compared after mapping "^"
// to a blank, "ß" to "ss" and accented letters to their base letter, and (without
// kCompareCaseSensitive) upper-casing; a prefix is less than the longer string; texts equal
// after mapping are ordered by their first accent that had to be mapped (the earlier one is
// greater). With kComparePrefix a trailing "*" of b makes a prefix test.
int CompareAnsi(std::string_view a, std::string_view b, std::uint32_t options = 0);
int CompareWide(std::u16string_view a, std::u16string_view b, std::uint32_t options = 0);
// Level-1 text: both converted to Windows-1252, then CompareAnsi.
int CompareOem(std::string_view a, std::string_view b, std::uint32_t options = 0);

// A loaded language driver (see db/lang_driver_abi.h for the contract).
class LanguageDriver {
 public:
  // Loads "DbLangDriver." + name from directory. Raises 138 with the name when the file is
  // missing, untrusted or not loadable, lacks an export or reports a version below 600; 159
  // when the test comparison of "a" with "b" answers below -1.
  static std::unique_ptr<LanguageDriver> Load(const std::string& directory,
                                              const std::string& name);

  const std::string& name() const { return name_; }
  std::int32_t version() const { return version_; }
  int Compare(std::string_view a, std::string_view b, std::uint32_t options) const;
  int Compare(std::u16string_view a, std::u16string_view b, std::uint32_t options) const;

 private:
  LanguageDriver(std::string name, platform::DynamicLibrary library);

  std::string name_;
  platform::DynamicLibrary library_;
  std::int32_t version_ = 0;
  DbLangCompareStrLFunction compare_l_ = nullptr;
  DbLangCompareStrWFunction compare_w_ = nullptr;
};

// The string comparison of one session: its language driver when one is loaded, else the
// built-in comparison. A session loads at most one driver.
class Collation {
 public:
  Collation();
  ~Collation();
  Collation(Collation&&) noexcept;
  Collation& operator=(Collation&&) noexcept;

  // Makes sure the driver a table names is the session's: "*" and "" need none; the first
  // other name is loaded from directory (errors of LanguageDriver::Load); a different name
  // once a driver is loaded raises 147.
  void UseDriver(const std::string& directory, std::string_view name);
  const LanguageDriver* driver() const { return driver_.get(); }

  int Compare(std::string_view a, std::string_view b, std::uint32_t options = 0) const;
  int Compare(std::u16string_view a, std::u16string_view b, std::uint32_t options = 0) const;

 private:
  std::unique_ptr<LanguageDriver> driver_;
};

}  // namespace db
