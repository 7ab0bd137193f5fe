// compoundfile end to end: pack and unpack a tree, listing, refusals and bad command lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/scratch_directory.h"

namespace {

using test_support::RunCommand;
namespace fs = std::filesystem;

// Builds the shell command line: COMPOUNDFILE_PATH is a string literal joined at compile time, and
// the single quotes keep a path with spaces as one word.
std::string Tool(const std::string& arguments) { return "'" COMPOUNDFILE_PATH "' " + arguments; }

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// Every regular file below root by relative path, with its bytes.
std::map<std::string, std::string> Tree(const std::string& root) {
  // An ordered map, so two trees compare equal with operator== whatever order the iterator visits
  // them in. Directories map to "<dir>", so an empty directory such as in/leer must come back too,
  // and an empty file differs from a missing one.
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).string();
    files[relative] = item.is_directory() ? "<dir>" : test_support::ReadFile(item.path());
  }
  return files;
}

// Packs dir's "in" into file and unpacks it into "out": the trees are the same.
void ExpectRoundTrip(const test_support::ScratchDirectory& dir, const std::string& file) {
  // Packing and unpacking go through the tool's command line. A nonzero status stops the
  // comparison and prints the tool's stderr.
  auto result = RunCommand(Tool("pack " + Quote(dir.Join("in")) + " " + Quote(file)));
  ASSERT_EQ(result.status, 0) << result.err;
  result = RunCommand(Tool("unpack " + Quote(file) + " " + Quote(dir.Join("out"))));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Tree(dir.Join("out")), Tree(dir.Join("in")));
}

TEST(CompoundfileTest, PackThenUnpackGivesIdenticalBytes) {
  test_support::ScratchDirectory dir;
  fs::create_directories(dir.Join("in/Daten/Alt"));
  fs::create_directories(dir.Join("in/leer"));
  // 3 * 8192 + 77 = 24653 bytes: three whole pages and part of a fourth. The bytes i * 13 vary,
  // and the first one is zero.
  std::string big(3 * 8192 + 77, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
  dir.WriteFile("in/kunden.dat", big);
  dir.WriteFile("in/Daten/notiz.txt", "Erste Zeile\r\n");
  dir.WriteFile("in/Daten/Alt/nichts.bin", "");
  const std::string file = dir.Join("db.cpf");
  ExpectRoundTrip(dir, file);

  auto result = RunCommand(Tool("ls " + Quote(file)));
  ASSERT_EQ(result.status, 0) << result.err;
  // ls prints each entry on its own line after a space, with directories ending in a slash and
  // nested names carrying their full relative path.
  for (const char* line : {" Daten/\n", " Daten/Alt/\n", " Daten/Alt/nichts.bin\n",
                           " Daten/notiz.txt\n", " leer/\n"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out;
  }
  // The size of kunden.dat, 24653, must appear, followed by a space.
  EXPECT_NE(result.out.find("24653 "), std::string::npos) << result.out;
  // The ^ anchors at the start of the whole output, so this checks that the first line begins with
  // a size, a date and a time in this layout.
  EXPECT_TRUE(testing::internal::RE::PartialMatch(
      result.out,
      testing::internal::RE("^[0-9]+ [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ")));

  // Unpacking again would overwrite: refused.
  result = RunCommand(Tool("unpack " + Quote(file) + " " + Quote(dir.Join("out"))));
  // Status 1 and "cannot create", because out was already made by the first unpack.
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot create"), std::string::npos) << result.err;
}

// Files of every size from 0 to 70,000 bytes: steps of 997 bytes cross every page boundary
// at another offset, and the sizes next to each page multiple are there as well.
TEST(CompoundfileTest, FilesOfEverySizeAroundPageBoundariesComeBackWhole) {
  test_support::ScratchDirectory dir;
  fs::create_directories(dir.Join("in"));
  std::vector<std::size_t> sizes;
  // 71 sizes, from 0 up to 69790 in steps of 997.
  for (std::size_t size = 0; size <= 70000; size += 997) sizes.push_back(size);
  // Pages at 8192, 16384 and so on up to 65536, eight in all. Each adds the sizes one below, at
  // and one above the page multiple.
  for (std::size_t page = 8192; page <= 70000; page += 8192) {
    for (const std::size_t size : {page - 1, page, page + 1}) sizes.push_back(size);
  }
  for (const std::size_t size : sizes) {
    std::string bytes(size, '\0');
    // Adding size to the pattern makes files of different sizes differ in content, not only in
    // length.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + size);
    dir.WriteFile("in/f" + std::to_string(size), bytes);
  }
  const std::string file = dir.Join("db.cpf");
  ExpectRoundTrip(dir, file);
}

// Entry names are bytes: ls shows control characters, C1 controls and bytes that are no
// UTF-8 as escapes, so no name can move the cursor or start an escape sequence; unpack
// refuses to make files of names with control characters.
TEST(CompoundfileTest, ControlCharactersInNamesAreShownEscapedAndNotUnpacked) {
  test_support::ScratchDirectory dir;
  fs::create_directories(dir.Join("in"));
  struct Name {
    std::string stored;
    std::string shown;
    bool unpacked;
  };
  // stored is the name written to disk, shown is what ls must print, and unpacked says whether
  // unpack may create the file. Names with bytes that are no UTF-8 are still unpacked; only
  // control characters are refused.
  const std::vector<Name> names = {
      {"line\nbreak", "line\\x0abreak", false},
      {"esc\x1b[2Jx", "esc\\x1b[2Jx", false},
      {"del\x7f", "del\\x7f", false},
      {"c1\xc2\x9bx", "c1\\u009bx", false},
      {"bad\xff\xfeutf8", "bad\\xff\\xfeutf8", true},
      {"cut\xc3", "cut\\xc3", true},
      {"Gr\xc3\xbc\xc3\x9f"
       "e",
       "Gr\xc3\xbc\xc3\x9f"
       "e",
       true},
  };
  for (const Name& name : names) dir.WriteFile("in/" + name.stored, "x");
  const std::string file = dir.Join("db.cpf");
  auto result = RunCommand(Tool("pack " + Quote(dir.Join("in")) + " " + Quote(file)));
  ASSERT_EQ(result.status, 0) << result.err;

  result = RunCommand(Tool("ls " + Quote(file)));
  ASSERT_EQ(result.status, 0) << result.err;
  for (const Name& name : names) {
    EXPECT_NE(result.out.find(" " + name.shown + "\n"), std::string::npos) << name.shown;
  }
  // '\n' is left out because it ends every line of the listing. Any other byte below 0x20, or DEL,
  // would mean a name reached the output raw.
  const auto is_control = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n') || byte == 0x7f;
  };
  EXPECT_TRUE(std::none_of(result.out.begin(), result.out.end(), is_control)) << result.out;

  // Each name is packed alone, in its own scratch directory, so the unpack outcome of one name
  // cannot be affected by another.
  for (const Name& name : names) {
    test_support::ScratchDirectory one;
    fs::create_directories(one.Join("in"));
    one.WriteFile("in/" + name.stored, "x");
    const std::string packed = one.Join("one.cpf");
    ASSERT_EQ(RunCommand(Tool("pack " + Quote(one.Join("in")) + " " + Quote(packed))).status, 0);
    result = RunCommand(Tool("unpack " + Quote(packed) + " " + Quote(one.Join("out"))));
    EXPECT_EQ(result.status, name.unpacked ? 0 : 1) << name.shown << result.err;
    // Exists uses the stored bytes, so a refused name must leave no file of exactly that name.
    EXPECT_EQ(one.Exists("out/" + name.stored), name.unpacked) << name.shown;
    if (!name.unpacked) {
      // The refusal message shows the name in the same escaped form that ls uses.
      EXPECT_NE(result.err.find("unsafe name in compound file: " + name.shown), std::string::npos)
          << result.err;
    }
  }
}

// Each case gives the arguments, the exit status (1 for a refusal, 2 for a bad command line) and a
// piece of the stderr message.
TEST(CompoundfileTest, RefusalsAreClearMessages) {
  test_support::ScratchDirectory dir;
  fs::create_directories(dir.Join("case"));
  dir.WriteFile("case/Kunden.dat", "a");
  dir.WriteFile("case/KUNDEN.DAT", "b");
  fs::create_directories(dir.Join("long"));
  // 80 characters, one more than the 79 the message names.
  dir.WriteFile("long/" + std::string(80, 'n'), "x");
  fs::create_directories(dir.Join("ok"));
  // A file that is not a compound file: pack must refuse it both with and without --force, and
  // create must not overwrite it.
  dir.WriteFile("existing.cpf", "not a compound file");
  dir.WriteFile("foreign.bin", std::string(100, 'z'));
  struct Case {
    std::string arguments;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"pack " + Quote(dir.Join("case")) + " " + Quote(dir.Join("a.cpf")), 1,
       "names differ only in case"},
      {"pack " + Quote(dir.Join("long")) + " " + Quote(dir.Join("b.cpf")), 1,
       "name longer than 79 characters"},
      {"pack " + Quote(dir.Join("ok")) + " " + Quote(dir.Join("existing.cpf")), 1,
       "use pack --force"},
      {"pack --force " + Quote(dir.Join("ok")) + " " + Quote(dir.Join("existing.cpf")), 1,
       "is not a compound file; not replacing it"},
      {"ls " + Quote(dir.Join("foreign.bin")), 1,
       "File " + dir.Join("foreign.bin") + " is not a valid compound file."},
      {"ls " + Quote(dir.Join("missing.cpf")), 1, "Cannot open file"},
      {"create " + Quote(dir.Join("existing.cpf")), 1, "Cannot create file"},
      {"pack", 2, "usage:"},
      {"frobnicate x", 2, "usage:"},
  };
  for (const Case& c : cases) {
    const auto result = RunCommand(Tool(c.arguments));
    EXPECT_EQ(result.status, c.status) << c.arguments;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.arguments << ": " << result.err;
  }
  // After all cases, existing.cpf still holds its original bytes.
  EXPECT_EQ(test_support::ReadFile(dir.Join("existing.cpf")), "not a compound file");
  const auto help = RunCommand(Tool("--help"));
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("compoundfile pack"), std::string::npos);

  // --force replaces a compound file.
  ASSERT_EQ(RunCommand(Tool("create " + Quote(dir.Join("c.cpf")))).status, 0);
  // A real compound file still needs --force: status 1 without it, 0 with it.
  EXPECT_EQ(
      RunCommand(Tool("pack " + Quote(dir.Join("ok")) + " " + Quote(dir.Join("c.cpf")))).status, 1);
  EXPECT_EQ(
      RunCommand(Tool("pack --force " + Quote(dir.Join("ok")) + " " + Quote(dir.Join("c.cpf"))))
          .status,
      0);
}

}  // namespace
