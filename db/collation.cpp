/*
 * Compares engine strings. The built-in comparison reads both strings through a MappedReader,
 * which maps accented Windows-1252 or UTF-16 letters to their base letters, reads "ß" as "ss" and
 * "^" as a space, and folds case unless asked not to. The first mapped difference decides; when
 * the mapped strings are equal, the positions of the first accented letters break the tie. Code
 * page 850 strings are converted to Windows-1252 first. A Collation uses a loaded LanguageDriver
 * instead once UseDriver has named one, and refuses to switch to a second driver afterwards.
 */
#include "db/collation.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "db/code_pages.h"
#include "db/engine_error.h"

namespace db {
namespace {

// Engine error numbers raised here.
constexpr int kErrorBadDriver = 138;
// Raised when a Collation that already holds one driver is asked for a driver with another name.
constexpr int kErrorOtherDriver = 147;
// Raised when a driver's compare functions fail the one-call check in Load.
constexpr int kErrorDriverTest = 159;

// A mapping of the 256 Windows-1252 codes.
struct ByteTable {
  std::uint8_t to[256];
};

// Windows-1252 letters with a diacritic and their base letters.
constexpr ByteTable MakeBaseLetters() {
  ByteTable table{};
  // Every code starts as itself, so anything not set below compares by its own code.
  for (int c = 0; c < 256; ++c) table.to[c] = static_cast<std::uint8_t>(c);
  table.to[0x8A] = 'S';
  table.to[0x8C] = 'O';
  table.to[0x9A] = 's';
  table.to[0x9C] = 'o';
  table.to[0x9F] = 'Y';
  for (int c = 0xC0; c <= 0xC6; ++c) table.to[c] = 'A';
  table.to[0xC7] = 'C';
  for (int c = 0xC8; c <= 0xCB; ++c) table.to[c] = 'E';
  for (int c = 0xCC; c <= 0xCF; ++c) table.to[c] = 'I';
  table.to[0xD0] = 'D';
  table.to[0xD1] = 'N';
  for (int c = 0xD2; c <= 0xD6; ++c) table.to[c] = 'O';
  // 0xD7 and 0xF7 are skipped and keep their codes; 0xDF ("ß") is left as it is because
  // MappedReader reads it as two letters.
  table.to[0xD8] = 'O';
  for (int c = 0xD9; c <= 0xDC; ++c) table.to[c] = 'U';
  table.to[0xDD] = 'Y';
  for (int c = 0xE0; c <= 0xE6; ++c) table.to[c] = 'a';
  table.to[0xE7] = 'c';
  for (int c = 0xE8; c <= 0xEB; ++c) table.to[c] = 'e';
  for (int c = 0xEC; c <= 0xEF; ++c) table.to[c] = 'i';
  table.to[0xF0] = 'd';
  table.to[0xF1] = 'n';
  for (int c = 0xF2; c <= 0xF6; ++c) table.to[c] = 'o';
  table.to[0xF8] = 'o';
  for (int c = 0xF9; c <= 0xFC; ++c) table.to[c] = 'u';
  table.to[0xFD] = 'y';
  table.to[0xFF] = 'y';
  return table;
}

constexpr ByteTable kBaseLetters = MakeBaseLetters();
// "ß" has this code in both Windows-1252 and UTF-16, so one constant serves both traits.
constexpr unsigned kSharpS = 0xDF;

struct AnsiTraits {
  // Going through unsigned char keeps bytes above 0x7F in 128-255, so they index the 256-entry
  // tables correctly.
  static unsigned Code(char c) { return static_cast<unsigned char>(c); }
  static unsigned Base(unsigned c) { return kBaseLetters.to[c]; }
  static unsigned Upper(unsigned c) { return AnsiToUpper(static_cast<std::uint8_t>(c)); }
};

struct WideTraits {
  static unsigned Code(char16_t c) { return c; }
  // The same letters as in Windows-1252, found by what they are, not by their code.
  static unsigned Base(unsigned c) {
    // UTF-16 code points 0xC0-0xFF name the same letters as Windows-1252 bytes 0xC0-0xFF. The
    // Windows-1252 letters at 0x80-0x9F have other code points in UTF-16, so the switch handles
    // them.
    if (c >= 0xC0 && c <= 0xFF) return kBaseLetters.to[c];
    switch (c) {
      case 0x0160:
        return 'S';
      case 0x0152:
        return 'O';
      case 0x0161:
        return 's';
      case 0x0153:
        return 'o';
      case 0x0178:
        return 'Y';
      default:
        return c;
    }
  }
  static unsigned Upper(unsigned c) { return Utf16ToUpper(static_cast<char16_t>(c)); }
};

// One side of a comparison: walks the string and hands out mapped characters, a "ß" as two.
template <typename Traits, typename Char>
class MappedReader {
 public:
  explicit MappedReader(std::basic_string_view<Char> text) : text_(text) {}

  // A pending second "s" keeps the reader from ending, so a trailing "ß" still yields both
  // letters.
  bool at_end() const { return !pending_s_ && pos_ == text_.size(); }
  bool has_raw() const { return !pending_s_; }
  unsigned raw() const { return Traits::Code(text_[pos_]); }
  void SkipRaw() { ++pos_; }

  // The next character mapped; marked is set when an accented letter had to be mapped.
  unsigned NextMapped(bool fold_case, bool& marked) {
    marked = false;
    unsigned c;
    if (pending_s_) {
      pending_s_ = false;
      ++pos_;
      c = 's';
    } else {
      const unsigned raw_char = raw();
      if (raw_char == '^') {
        c = ' ';
        ++pos_;
      } else if (raw_char == kSharpS) {
        c = 's';
        pending_s_ = true;
      } else {
        c = Traits::Base(raw_char);
        // Only a letter whose base differs is marked. For example, 0xE9 ("é") maps to 'e' and is
        // marked, while a plain 'e' is not.
        marked = c != raw_char;
        ++pos_;
      }
    }
    return fold_case ? Traits::Upper(c) : c;
  }

 private:
  std::basic_string_view<Char> text_;
  std::size_t pos_ = 0;
  bool pending_s_ = false;
};

template <typename Traits, typename Char>
int CompareBuiltin(std::basic_string_view<Char> a, std::basic_string_view<Char> b,
                   std::uint32_t options) {
  // With the prefix option, a pattern b ending in '*' loses the star and a is cut to b's length.
  // For example, "Smithson" against "Smith*" compares "Smith" with "Smith" and returns 0.
  if ((options & kComparePrefix) != 0 && !b.empty() && b.back() == Char('*')) {
    b.remove_suffix(1);
    if (a.size() > b.size()) a = a.substr(0, b.size());
  }
  const bool fold_case = (options & kCompareCaseSensitive) == 0;
  MappedReader<Traits, Char> left(a);
  MappedReader<Traits, Char> right(b);
  // position counts compared characters. Each mark records the position of that side's first
  // accented letter, or stays -1 if there is none.
  long position = 0;
  long left_mark = -1;
  long right_mark = -1;
  while (!left.at_end() && !right.at_end()) {
    // Identical raw characters are skipped without mapping, so an accent shared by both sides
    // never sets a mark.
    if (left.has_raw() && right.has_raw() && left.raw() == right.raw()) {
      left.SkipRaw();
      right.SkipRaw();
      ++position;
      continue;
    }
    bool left_marked = false;
    bool right_marked = false;
    const unsigned l = left.NextMapped(fold_case, left_marked);
    const unsigned r = right.NextMapped(fold_case, right_marked);
    const bool first_left = left_marked && left_mark < 0;
    const bool first_right = right_marked && right_mark < 0;
    // Two first marks at one position cancel out.
    if (!(first_left && first_right)) {
      if (first_left) left_mark = position;
      if (first_right) right_mark = position;
    }
    // The first difference in mapped characters decides the result, ahead of any accent marks.
    if (l != r) return l < r ? -1 : 1;
    ++position;
  }
  if (!left.at_end()) return 1;
  if (!right.at_end()) return -1;
  // The mapped strings are equal, so the accent marks break the tie. The side with a mark sorts
  // after the side without one, and the earlier mark sorts after the later one. For example, "ée"
  // against "eé" sets left_mark to 0 and right_mark to 1, so the result is 1.
  if (left_mark < 0 && right_mark < 0) return 0;
  if (right_mark < 0) return 1;
  if (left_mark < 0) return -1;
  return left_mark < right_mark ? 1 : (left_mark > right_mark ? -1 : 0);
}

std::int32_t ClampLength(std::size_t length) {
  // The driver takes 32-bit lengths. A longer string is passed with its length capped, so the
  // driver sees only the first 2^31-1 characters.
  return static_cast<std::int32_t>(
      std::min<std::size_t>(length, std::numeric_limits<std::int32_t>::max()));
}

// Driver results of any size are reduced to -1, 0 or 1.
int SignOf(std::int32_t value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

}  // namespace

int CompareAnsi(std::string_view a, std::string_view b, std::uint32_t options) {
  return CompareBuiltin<AnsiTraits, char>(a, b, options);
}

int CompareWide(std::u16string_view a, std::u16string_view b, std::uint32_t options) {
  return CompareBuiltin<WideTraits, char16_t>(a, b, options);
}

int CompareOem(std::string_view a, std::string_view b, std::uint32_t options) {
  // OemToAnsi keeps one byte per byte, so both strings keep their lengths. This path always uses
  // the built-in comparison, never a driver.
  return CompareAnsi(OemToAnsi(a), OemToAnsi(b), options);
}

LanguageDriver::LanguageDriver(std::string name, platform::DynamicLibrary library)
    : name_(std::move(name)), library_(std::move(library)) {}

std::unique_ptr<LanguageDriver> LanguageDriver::Load(const std::string& directory,
                                                     const std::string& name) {
  // The name becomes part of a file name in directory and nothing else.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    ThrowEngineError(kErrorBadDriver, AnsiToUtf8(name));
  std::string path = directory;
  // A '/' is added only to a non-empty directory that lacks one. An empty directory gives a bare
  // file name.
  if (!path.empty() && path.back() != '/') path += '/';
  path += DB_LANG_DRIVER_FILE_PREFIX + name;

  // Every failure here throws kErrorBadDriver: a library that does not open, any of the three
  // functions missing, or a version below the minimum.
  platform::DynamicLibrary library = platform::DynamicLibrary::OpenTrusted(path);
  if (!library.is_open()) ThrowEngineError(kErrorBadDriver, AnsiToUtf8(name));
  const auto get_version = library.FindFunction<DbLangGetVersionFunction>("GetVersion");
  const auto compare_l = library.FindFunction<DbLangCompareStrLFunction>("CompareStrL");
  const auto compare_w = library.FindFunction<DbLangCompareStrWFunction>("CompareStrW");
  if (get_version == nullptr || compare_l == nullptr || compare_w == nullptr)
    ThrowEngineError(kErrorBadDriver, AnsiToUtf8(name));
  const std::int32_t version = get_version();
  if (version < DB_LANG_DRIVER_MIN_VERSION) ThrowEngineError(kErrorBadDriver, AnsiToUtf8(name));
  // Each compare function is called once with "a" against "b". Any result below -1 rejects the
  // driver.
  if (compare_l("a", 1, "b", 1, 0) < -1 || compare_w(u"a", 1, u"b", 1, 0) < -1)
    ThrowEngineError(kErrorDriverTest, AnsiToUtf8(name));

  // The library moves into the driver, which keeps it alongside the function pointers taken from
  // it.
  std::unique_ptr<LanguageDriver> driver(new LanguageDriver(name, std::move(library)));
  driver->version_ = version;
  driver->compare_l_ = compare_l;
  driver->compare_w_ = compare_w;
  return driver;
}

int LanguageDriver::Compare(std::string_view a, std::string_view b, std::uint32_t options) const {
  // Only the case-sensitive and prefix bits reach the driver; all other option bits are dropped.
  return SignOf(compare_l_(a.data(), ClampLength(a.size()), b.data(), ClampLength(b.size()),
                           options & (kCompareCaseSensitive | kComparePrefix)));
}

int LanguageDriver::Compare(std::u16string_view a, std::u16string_view b,
                            std::uint32_t options) const {
  return SignOf(compare_w_(a.data(), ClampLength(a.size()), b.data(), ClampLength(b.size()),
                           options & (kCompareCaseSensitive | kComparePrefix)));
}

Collation::Collation() = default;
Collation::~Collation() = default;
Collation::Collation(Collation&&) noexcept = default;
Collation& Collation::operator=(Collation&&) noexcept = default;

void Collation::UseDriver(const std::string& directory, std::string_view name) {
  // An empty name or "*" asks for no driver and leaves the current state unchanged.
  if (name.empty() || name == "*") return;
  // Once a driver is loaded, naming it again does nothing, and naming a different one throws; a
  // Collation never switches drivers.
  if (driver_ != nullptr) {
    if (driver_->name() != name) ThrowEngineError(kErrorOtherDriver, AnsiToUtf8(name));
    return;
  }
  // If Load throws, driver_ stays null and comparisons keep using the built-in rules.
  driver_ = LanguageDriver::Load(directory, std::string(name));
}

int Collation::Compare(std::string_view a, std::string_view b, std::uint32_t options) const {
  return driver_ != nullptr ? driver_->Compare(a, b, options) : CompareAnsi(a, b, options);
}

int Collation::Compare(std::u16string_view a, std::u16string_view b, std::uint32_t options) const {
  return driver_ != nullptr ? driver_->Compare(a, b, options) : CompareWide(a, b, options);
}

}  // namespace db
