/*
 * Checks MimeTypes against a small file in the system mime.types layout, written afresh for each
 * test. Lookups go both ways: a file name's last extension gives a content type, and a content
 * type gives back an extension. The tests also cover the behaviour for a missing file and the
 * shared System instance. Lookups ignore case on both sides, and commented-out lines count as
 * absent. Unknown input gives application/octet-stream or an empty extension.
 */
#include "platform/mime_types.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

// A small mime.types in the system's layout: type, then its extensions, "#" comments.
constexpr char kMimeTypes[] =
    "# MIME type\t\t\tExtensions\n"
    "\n"
    "application/pdf\t\t\t\tpdf\n"
    "application/x-msdos-program\t\tcom exe bat dll\n"
    "application/x-no-extension\n"
    "audio/mpeg\t\t\t\tmpga mpega mp2 mp3 m4a\n"
    "image/jpeg\t\t\t\tjpeg jpg jpe\n"
    "image/png   png  # trailing comment\n"
    "# image/gif gif\n"
    "text/plain\t\t\t\ttxt text conf\n"
    "video/mpeg\t\t\t\tmpeg mpg mpe\n"
    "video/quicktime\t\t\t\tqt mov\n"
    "Application/X-Mixed-Case\tMIXED\n";

class MimeTypesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the directory by process id keeps parallel test processes from writing to the same
    // file.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("viveduvor_mime_types_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "mime.types").string();
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before any test reads the file.
    std::ofstream(path_) << kMimeTypes;
  }
  void TearDown() override {
    std::error_code ignored;
    // Errors go to ignored, so cleanup cannot throw from TearDown.
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(MimeTypesTest, ContentTypeForFileNameFollowsTheExtension) {
  const MimeTypes types(path_);
  const struct {
    const char* file_name;
    const char* content_type;
  } cases[] = {
      {"Bericht.pdf", "application/pdf"},
      {"Bericht.PDF", "application/pdf"},
      {"Foto.jpg", "image/jpeg"},
      {"Foto.JPEG", "image/jpeg"},
      {"Bild.png", "image/png"},
      {"notes.txt", "text/plain"},
      {"setup.exe", "application/x-msdos-program"},
      {"track.mp3", "audio/mpeg"},
      {"odd.mixed", "application/x-mixed-case"},
      // Only the last extension counts.
      {"archive.pdf.txt", "text/plain"},
      {"Re: Bericht 12.2026.pdf", "application/pdf"},
      // No extension, an unknown one, or one that is only in a comment.
      {"README", "application/octet-stream"},
      {"file.", "application/octet-stream"},
      {"file.xyz", "application/octet-stream"},
      {"anim.gif", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(types.ContentTypeForFileName(c.file_name), c.content_type);
  }
}

TEST_F(MimeTypesTest, ExtensionIsTheFirstListedOrTheUsualOne) {
  const MimeTypes types(path_);
  // The first extension listed is returned unless the type has a customary one: the image/jpeg
  // line starts with jpeg, yet .jpg is expected.
  const struct {
    const char* content_type;
    const char* extension;
  } cases[] = {
      {"application/pdf", ".pdf"},
      {"text/plain", ".txt"},
      {"image/png", ".png"},
      {"APPLICATION/PDF", ".pdf"},
      {"application/x-mixed-case", ".mixed"},
      // Types whose first listed extension is not the usual one.
      {"image/jpeg", ".jpg"},
      {"audio/mpeg", ".mp3"},
      {"video/mpeg", ".mpg"},
      {"video/quicktime", ".mov"},
      {"application/x-msdos-program", ".exe"},
      {"Image/JPEG", ".jpg"},
      // Not listed, listed without extensions, or only in a comment.
      {"application/x-unknown", ""},
      {"application/x-no-extension", ""},
      {"image/gif", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(types.ExtensionForContentType(c.content_type), c.extension);
  }
}

TEST_F(MimeTypesTest, MissingFileActsAsAnEmptyOne) {
  // Constructing from a path that does not exist does not throw; every lookup then gives its
  // default.
  const MimeTypes types((dir_ / "does-not-exist").string());
  EXPECT_EQ(types.ContentTypeForFileName("Bericht.pdf"), "application/octet-stream");
  EXPECT_EQ(types.ExtensionForContentType("application/pdf"), "");
  EXPECT_EQ(types.ExtensionForContentType("image/jpeg"), "");
}

TEST(MimeTypesSystemTest, KnowsCommonTypes) {
  // The skip message says a non-empty VIVEDUVOR_MIME_TYPES names another file. The checks below
  // assume /etc/mime.types.
  const char* override_path = std::getenv("VIVEDUVOR_MIME_TYPES");
  if (override_path != nullptr && *override_path != '\0')
    GTEST_SKIP() << "VIVEDUVOR_MIME_TYPES names another file";
  if (!std::filesystem::exists("/etc/mime.types")) GTEST_SKIP() << "no /etc/mime.types";
  const MimeTypes& types = MimeTypes::System();
  // System hands back the same instance on each call, compared by address.
  EXPECT_EQ(&types, &MimeTypes::System());
  EXPECT_EQ(types.ContentTypeForFileName("Bericht.pdf"), "application/pdf");
  EXPECT_EQ(types.ExtensionForContentType("application/pdf"), ".pdf");
}

}  // namespace
}  // namespace platform
