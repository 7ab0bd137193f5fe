/*
 * Tests DynamicLibrary::OpenTrusted, which loads a shared object only after checking the file, and
 * the db language drivers and collation built on top of it. The DriverDirectory fixture makes a
 * temporary directory for each test, and Install copies prebuilt test modules into it under the
 * driver file prefix with a chosen mode. The loader tests check the LibraryFailure reported for
 * group- or world-writable files, files owned by another user, missing paths, non-regular files
 * and files that aren't shared objects. The driver tests load drivers by name, check that
 * comparisons pass through the exports, and check the engine error numbers thrown on refusal.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "db/engine_error.h"
#include "db/lang_driver_abi.h"
#include "db/values.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards, into which driver files are copied with
// the permissions each test needs.
class DriverDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "viveduvor-driver-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer; a null return fails the
    // test.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The error_code overload keeps TearDown from throwing if removal fails.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Copies a built module into the directory as "DbLangDriver.<name>" with the given mode.
  std::string Install(const char* module, const std::string& name, mode_t mode = 0755) {
    const fs::path target = dir_ / (std::string(DB_LANG_DRIVER_FILE_PREFIX) + name);
    // overwrite_existing lets a test install the same name again, as the mode cases do in their
    // loop.
    fs::copy_file(module, target, fs::copy_options::overwrite_existing);
    // copy_file carries over the source's permissions, so the mode under test has to be set
    // explicitly.
    EXPECT_EQ(::chmod(target.c_str(), mode), 0);
    return target.string();
  }

  fs::path dir_;
};

TEST_F(DriverDirectory, LoadsATrustedLibraryAndFindsItsExports) {
  const std::string path = Install(TEST_DRIVER_GOOD, "TST");
  // failure starts at a value other than kNone, so the check below proves that OpenTrusted wrote
  // kNone.
  LibraryFailure failure = LibraryFailure::kLoadFailed;
  DynamicLibrary library = DynamicLibrary::OpenTrusted(path, &failure);
  ASSERT_TRUE(library.is_open());
  EXPECT_EQ(failure, LibraryFailure::kNone);

  const auto get_version = library.FindFunction<DbLangGetVersionFunction>("GetVersion");
  ASSERT_NE(get_version, nullptr);
  EXPECT_EQ(get_version(), 600);
  EXPECT_NE(library.FindSymbol("CompareStrW"), nullptr);
  EXPECT_EQ(library.FindSymbol("NoSuchExport"), nullptr);

  // The move transfers the handle: the moved-from library reports closed and finds no symbols.
  DynamicLibrary moved = std::move(library);
  EXPECT_FALSE(library.is_open());
  EXPECT_EQ(library.FindSymbol("GetVersion"), nullptr);
  EXPECT_NE(moved.FindSymbol("GetVersion"), nullptr);
}

TEST_F(DriverDirectory, RefusesFilesOthersCouldHaveChanged) {
  struct Case {
    mode_t mode;
    LibraryFailure expected;
  };
  // Any group or other write bit (020 or 002) refuses the file, as in 0757, 0775 and 0722; detail
  // is filled exactly when the file is refused.
  const Case cases[] = {
      {0755, LibraryFailure::kNone},
      {0700, LibraryFailure::kNone},
      {0757, LibraryFailure::kWritableByOthers},
      {0777, LibraryFailure::kWritableByOthers},
      {0775, LibraryFailure::kWritableByOthers},
      {0722, LibraryFailure::kWritableByOthers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string path = Install(TEST_DRIVER_GOOD, "TST", c.mode);
    LibraryFailure failure = LibraryFailure::kNone;
    std::string detail;
    DynamicLibrary library = DynamicLibrary::OpenTrusted(path, &failure, &detail);
    EXPECT_EQ(failure, c.expected);
    EXPECT_EQ(library.is_open(), c.expected == LibraryFailure::kNone);
    EXPECT_EQ(detail.empty(), c.expected == LibraryFailure::kNone) << detail;
  }
}

TEST_F(DriverDirectory, RefusesFilesOwnedBySomeoneElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const std::string path = Install(TEST_DRIVER_GOOD, "TST");
  // Possible only as root; it gives the file to a uid and gid other than that of the running
  // process.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  LibraryFailure failure = LibraryFailure::kNone;
  EXPECT_FALSE(DynamicLibrary::OpenTrusted(path, &failure).is_open());
  EXPECT_EQ(failure, LibraryFailure::kUntrustedOwner);
}

TEST_F(DriverDirectory, RefusesWhatIsNoLoadableFile) {
  const fs::path missing = dir_ / "missing.so";
  const fs::path directory = dir_ / "sub";
  fs::create_directory(directory);
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path text = dir_ / "text.so";
  std::ofstream(text) << "not a shared object\n";
  ::chmod(text.c_str(), 0644);

  struct Case {
    fs::path path;
    LibraryFailure expected;
  };
  // Only the text file is a regular file, so it alone gets as far as the load and fails there.
  const Case cases[] = {
      {missing, LibraryFailure::kNotFound},
      {directory, LibraryFailure::kNotRegularFile},
      {fifo, LibraryFailure::kNotRegularFile},  // and the open does not wait for a writer
      {text, LibraryFailure::kLoadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    LibraryFailure failure = LibraryFailure::kNone;
    EXPECT_FALSE(DynamicLibrary::OpenTrusted(c.path.string(), &failure).is_open());
    EXPECT_EQ(failure, c.expected);
  }
}

// --- Language drivers on top of the loader ---

int EngineErrorOf(const std::function<void()>& action, std::string* description = nullptr) {
  try {
    action();
  } catch (const db::EngineError& error) {
    if (description != nullptr) *description = error.description();
    return error.number();
  }
  return 0;
}

TEST_F(DriverDirectory, LanguageDriverAnswersThroughItsExports) {
  Install(TEST_DRIVER_GOOD, "TST");
  const std::unique_ptr<db::LanguageDriver> driver = db::LanguageDriver::Load(dir_, "TST");
  EXPECT_EQ(driver->name(), "TST");
  EXPECT_EQ(driver->version(), 600);
  // The test driver sorts in reverse, so these answers cannot come from the built-in order.
  EXPECT_EQ(driver->Compare(std::string_view("a"), std::string_view("b"), 0), 1);
  EXPECT_EQ(driver->Compare(std::u16string_view(u"a"), std::u16string_view(u"b"), 0), 1);
  // Option bit 0 reaches the driver.
  EXPECT_EQ(driver->Compare(std::string_view("a"), std::string_view("A"), 0), 0);
  EXPECT_NE(
      driver->Compare(std::string_view("a"), std::string_view("A"), db::kCompareCaseSensitive), 0);
}

TEST_F(DriverDirectory, LanguageDriverRefusals) {
  struct Case {
    const char* module;  // nullptr: no file at all
    mode_t mode;
    const char* name;
    int error;
  };
  // Every refusal to load throws 138 except a driver whose own test comparison fails, which throws
  // 159. In each case the description is the requested name.
  const Case cases[] = {
      {TEST_DRIVER_OLD, 0755, "OLD", 138},           // version 599
      {TEST_DRIVER_NO_COMPARE_W, 0755, "NOW", 138},  // an export missing
      {nullptr, 0755, "NON", 138},                   // no such file
      {TEST_DRIVER_GOOD, 0757, "WRT", 138},          // world-writable: refused as missing
      {TEST_DRIVER_GOOD, 0755, "../TST", 138},       // not a name in the directory
      {TEST_DRIVER_FAILED_TEST, 0755, "BAD", 159},   // the test comparison fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Names with '/' are never installed, so that case's error can't come from a copy the test
    // made.
    if (c.module != nullptr && std::string(c.name).find('/') == std::string::npos)
      Install(c.module, c.name, c.mode);
    std::string description;
    EXPECT_EQ(EngineErrorOf([&] { db::LanguageDriver::Load(dir_, c.name); }, &description),
              c.error);
    EXPECT_EQ(description, c.name);
  }
}

TEST_F(DriverDirectory, SessionKeepsOneDriver) {
  Install(TEST_DRIVER_GOOD, "TST");
  Install(TEST_DRIVER_GOOD, "OTH");
  db::Collation collation;
  // "*" selects no driver: driver() stays null and comparison uses the built-in order, in which a
  // comes before b.
  collation.UseDriver(dir_, "*");
  EXPECT_EQ(collation.driver(), nullptr);
  EXPECT_EQ(collation.Compare(std::string_view("a"), std::string_view("b")), -1);

  collation.UseDriver(dir_, "TST");
  ASSERT_NE(collation.driver(), nullptr);
  EXPECT_EQ(collation.Compare(std::string_view("a"), std::string_view("b")), 1);
  EXPECT_EQ(collation.Compare(std::u16string_view(u"a"), std::u16string_view(u"b")), 1);

  collation.UseDriver(dir_, "TST");  // the same driver again
  collation.UseDriver(dir_, "*");    // a table without driver
  // After a driver is set, the same name again and "*" are accepted, but a different name throws
  // 147 and leaves the first driver in place.
  EXPECT_EQ(EngineErrorOf([&] { collation.UseDriver(dir_, "OTH"); }), 147);
  EXPECT_EQ(collation.driver()->name(), "TST");
}

TEST_F(DriverDirectory, LevelOneTextNeverGoesThroughTheDriver) {
  Install(TEST_DRIVER_GOOD, "TST");
  db::Collation collation;
  collation.UseDriver(dir_, "TST");
  // The formats differ only in their fourth field, which the test name calls the level. At level 1
  // the result follows the built-in order (-1) even with the reverse-sorting driver set; at level
  // 3 it follows the driver (1).
  const db::SlotFormat level1{db::ColumnType::kString, 4, false, 1, 0};
  const db::SlotFormat level3{db::ColumnType::kString, 4, false, 3, 0};
  const std::uint8_t a[] = {1, 'a', 0, 0};
  const std::uint8_t b[] = {1, 'b', 0, 0};
  EXPECT_EQ(db::CompareSlots(level1, a, b, collation), -1);
  EXPECT_EQ(db::CompareSlots(level3, a, b, collation), 1);
}

}  // namespace
}  // namespace platform
