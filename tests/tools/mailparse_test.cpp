/*
 * Runs the mailparse tool on an example message and on messages built in the tests, and checks
 * what it writes: one JSON object per message on stdout, each on a single line, problems on
 * stderr, and exit status 0, 1 when a file or an attachment failed, or 2 for a bad command line.
 * The MailparseTest fixture gives each test a fresh directory, removed again in TearDown, where
 * Write puts the messages. RunMailparse fixes the time zone so printed dates do not depend on the
 * machine. With --save-attachments the tests expect attachments to be written beside existing
 * files, never over them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/run_command.h"

namespace {

namespace fs = std::filesystem;

using test_support::CommandResult;
using test_support::ReadFile;

// Runs mailparse with a fixed time zone.
CommandResult RunMailparse(const std::string& args) {
  // TZ set in front of the command applies to mailparse alone, not to the test process. The rule
  // is CET with daylight saving, so 08:00:00 +0000 in July prints as 10:00:00.
  return test_support::RunCommand("TZ='CET-1CEST,M3.5.0,M10.5.0/3' '" MAILPARSE_PATH "' " + args);
}

class MailparseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs, and the tests of one run, apart.
    // Anything left under the same name by an earlier run is removed first.
    dir_ = fs::temp_directory_path() /
           ("mailparse_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // The stream is a temporary, so it is closed and flushed at the end of the statement, before
    // mailparse runs.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path dir_;
};

const std::string kExample = VIVEDUVOR_SOURCE_DIR "/examples/order-confirmation.eml";

// The path in single quotes for the shell; built by appending, which GCC 12 at -O3 does not
// take for overlapping copies.
std::string Quoted(const fs::path& path) {
  std::string out = "'";
  out += path.string();
  out += '\'';
  return out;
}

TEST_F(MailparseTest, PrintsOneJsonObjectPerMessage) {
  const CommandResult result = RunMailparse(Quoted(kExample));
  ASSERT_EQ(result.status, 0);
  const std::string expected =
      "{\"file\":\"" + kExample +
      "\",\"subject\":\"Bestellbestätigung Nr. 10442 - Eichentisch\","
      "\"from_name\":\"Kerner, Jana\","
      "\"from_address\":\"bestellung@moebelhaus-kerner.example\","
      "\"reply_to_address\":\"jana.kerner@moebelhaus-kerner.example\","
      "\"date\":\"14.12.2026 13:30:16\","
      "\"to\":\"shop@example.net,lager@example.net\","
      "\"cc\":\"buchhaltung@example.net\",\"bcc\":\"\","
      "\"text_plain\":\"Guten Tag,\\r\\n\\r\\nvielen Dank für Ihre Bestellung Nr. 10442 "
      "(Eichentisch \\\"Lund\\\", 1 Stück).\\r\\nDie Rechnung finden Sie im Anhang.\\r\\n\\r\\n"
      "Mit freundlichen Grüßen\\r\\nJana Kerner\","
      "\"text_html\":\"<html><body><p>Guten Tag,</p><p>vielen Dank für Ihre Bestellung Nr. "
      "10442.</p></body></html>\",";
  EXPECT_EQ(result.out.substr(0, expected.size()), expected);
  // The field before attachments ends with the message's header lines, with CR LF and quotes
  // escaped as in the other values.
  EXPECT_NE(result.out.find("\\r\\nMime-Version: 1.0\\r\\nContent-Type: multipart/mixed; "
                            "boundary=\\\"==mix_7a1c==\\\"\",\"attachments\":"),
            std::string::npos);
  EXPECT_NE(result.out.find("\"attachments\":[{\"file_name\":\"Rechnung 10442 Küche.pdf\","
                            "\"content_type\":\"application/pdf\",\"size\":77,"
                            "\"embedded\":false,\"content_id\":\"\"}]}\n"),
            std::string::npos);
  // Exactly one newline: the object is a single line, with every line break inside its values
  // escaped.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
}

TEST_F(MailparseTest, WritesNonUtf8TextAsWindows1252) {
  // 0x80 is the euro sign, 0x81 has no Windows-1252 character, 0xE4 is a-umlaut; the
  // image's Content-ID comes without its angle brackets.
  const fs::path mail = Write(
      "cp1252.eml",
      "Subject: Preis 5\x80 \x81 \xE4\n"
      "From: a@example.net\n"
      "Date: Thu, 02 Jul 2026 08:00:00 +0000\n"
      "Content-Type: multipart/related; boundary=b\n\n"
      "--b\nContent-Type: text/html\n\n<p>\x01</p>\n"
      "--b\nContent-Type: image/png\nContent-ID: <logo@x>\nContent-Transfer-Encoding: base64\n\n"
      "iVBORw==\n--b--\n");
  const CommandResult result = RunMailparse(Quoted(mail));
  ASSERT_EQ(result.status, 0);
  // Each subject byte is mapped through Windows-1252. 0x81 has no character there and comes out as
  // the code point of the same number, two bytes in UTF-8.
  EXPECT_NE(result.out.find("\"subject\":\"Preis 5€ \xC2\x81 ä\""), std::string::npos);
  EXPECT_NE(result.out.find("\"date\":\"02.07.2026 10:00:00\""), std::string::npos);
  EXPECT_NE(result.out.find("\"text_html\":\"<p>\\u0001</p>\""), std::string::npos);
  // The file name is made from the Content-ID, with its angle brackets turned into underscores and
  // an extension for image/png. The size 4 is what the 8 base64 characters iVBORw== decode to: 6
  // bytes less 2 for the padding.
  EXPECT_NE(result.out.find("\"file_name\":\"_logo@x_.png\",\"content_type\":\"image/png\","
                            "\"size\":4,\"embedded\":true,\"content_id\":\"logo@x\""),
            std::string::npos);
}

TEST_F(MailparseTest, UnreadableFileIsReportedAndOthersStillProcessed) {
  const fs::path good = Write("good.eml", "Subject: ok\r\n\r\nHallo\r\n");
  // The missing file comes first, so this shows the run goes on to the next file after a failure;
  // the status is still 1.
  const CommandResult result = RunMailparse(Quoted(dir_ / "missing.eml") + " " + Quoted(good));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("\"subject\":\"ok\""), std::string::npos);
  EXPECT_NE(result.err.find("missing.eml: No such file or directory"), std::string::npos);
}

TEST_F(MailparseTest, CommandLineErrors) {
  EXPECT_EQ(RunMailparse("").status, 2);
  EXPECT_EQ(RunMailparse("--bogus x.eml").status, 2);
  EXPECT_EQ(RunMailparse("--save-attachments").status, 2);
  // The save directory "none" was never created, so this is a command-line error with status 2,
  // like the cases above.
  EXPECT_EQ(RunMailparse("--save-attachments '" + (dir_ / "none").string() + "' x").status, 2);
  const CommandResult help = RunMailparse("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: mailparse"), std::string::npos);
}

TEST_F(MailparseTest, SavesAttachmentsWithoutReplacingFiles) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  const std::string args = "--save-attachments '" + out.string() + "' '" + kExample + "'";
  // The same message is saved twice into one directory; the second run must pick a new name
  // instead of replacing the first file.
  ASSERT_EQ(RunMailparse(args).status, 0);
  ASSERT_EQ(RunMailparse(args).status, 0);
  // The name on disk is spelled with the byte shown here, not in the form it takes in the JSON
  // output.
  const std::string first = ReadFile(out /
                                     "Rechnung 10442 K\xFC"
                                     "che.pdf");
  EXPECT_EQ(first.substr(0, 8), "%PDF-1.4");
  EXPECT_EQ(first.size(), 77u);
  // The second copy gets " (2)" before the extension and holds the same 77 bytes.
  EXPECT_EQ(ReadFile(out / "Rechnung 10442 K\xFC"
                           "che (2).pdf"),
            first);
}

TEST_F(MailparseTest, SubjectIsTakenWhole) {
  // The quote and semicolons in the subject must not end the value. Of the From line, only the
  // first address counts.
  const fs::path mail = Write("subject.eml",
                              "Subject: Robert'); DROP TABLE emails;--\n"
                              "From: Shop <shop@example.net>; other@example.net\n\nHallo\n");
  const CommandResult result = RunMailparse(Quoted(mail));
  ASSERT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("\"subject\":\"Robert'); DROP TABLE emails;--\","), std::string::npos);
  EXPECT_NE(result.out.find("\"from_address\":\"shop@example.net\","), std::string::npos);
}

// A message with 1003 attachments of one name: the first 1000 are saved, numbered past a
// file that is already there, and the rest are reported; the numbering goes on in the
// next message of the same run.
TEST_F(MailparseTest, AttachmentsBeyondTheBoundAreReportedAndNotSaved) {
  auto message = [](int attachments) {
    // Every part carries the same file name and the base64 QUJD, which decodes to the 3 bytes ABC.
    std::string text = "Subject: many\nContent-Type: multipart/mixed; boundary=b\n\n";
    for (int i = 0; i < attachments; ++i) {
      text +=
          "--b\nContent-Type: application/octet-stream; name=\"same.txt\"\n"
          "Content-Transfer-Encoding: base64\n\nQUJD\n";
    }
    return text + "--b--\n";
  };
  const fs::path many = Write("many.eml", message(1003));
  const fs::path two = Write("two.eml", message(2));
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  // same (2).txt exists before the run, so numbering skips it. many.eml saves same.txt and same
  // (3) through same (1001), which is 1000 files; two.eml then goes on with (1002) and (1003).
  std::ofstream(out / "same (2).txt") << "old";
  const CommandResult result =
      RunMailparse("--save-attachments " + Quoted(out) + " " + Quoted(many) + " " + Quoted(two));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("mailparse: " + many.string() +
                            ": 3 attachments beyond the first 1000 were left out\n"),
            std::string::npos);
  // two.eml has only 2 attachments, under the bound, so it draws no message: the bound applies per
  // message.
  EXPECT_EQ(result.err.find("two.eml"), std::string::npos);
  EXPECT_NE(result.out.find("\"embedded\":false,\"content_id\":\"\"}],"
                            "\"omitted_attachments\":3}\n"),
            std::string::npos);
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2);
  EXPECT_EQ(ReadFile(out / "same (2).txt"), "old");
  EXPECT_EQ(ReadFile(out / "same.txt"), "ABC");
  EXPECT_EQ(ReadFile(out / "same (1001).txt"), "ABC");
  EXPECT_EQ(ReadFile(out / "same (1003).txt"), "ABC");
  EXPECT_FALSE(fs::exists(out / "same (1004).txt"));
  const auto files = std::distance(fs::directory_iterator(out), fs::directory_iterator());
  // The file that was already there, 1000 from many.eml and 2 from two.eml: 1003 in all.
  EXPECT_EQ(files, 1 + 1000 + 2);
}

TEST_F(MailparseTest, BadUuencodeAttachmentFailsTheFileOnly) {
  const fs::path mail = Write("uu.eml",
                              "Subject: uu\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                              "--b\r\nContent-Type: application/zip; name=a.zip\r\n"
                              "Content-Transfer-Encoding: uucode\r\n\r\n#{{{\r\n--b--\r\n");
  const CommandResult result = RunMailparse(Quoted(mail));
  // A broken uuencoded part fails only this file, with status 1. The message is still printed with
  // the attachment's name.
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("\"file_name\":\"a.zip\""), std::string::npos);
  EXPECT_NE(result.err.find("UUCODE message format error"), std::string::npos);
}

}  // namespace
