// tableinfo end to end: a table with memo and blob values, a wrong password, a file that is
// not a table.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/slots.h"
#include "db/storage/blob_file.h"
#include "db/storage/data_file.h"
#include "db/storage/encryption.h"
#include "db/storage/file_system.h"
#include "db/storage/memo_file.h"
#include "db/storage/page_manager.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_directory.h"

namespace {

using db::storage::DataFile1;
using test_support::RunCommand;

std::string Tableinfo(const std::string& arguments) { return "'" TABLEINFO_PATH "' " + arguments; }

// Level 4, Blowfish: a text, a memo, a blob and a wide-memo column, one record.
void MakeTable(const test_support::ScratchDirectory& dir) {
  db::storage::OSFileSystem fs(dir.path());
  db::storage::PageManager manager;
  DataFile1 file(fs, "kunden.dat", 1, 4, manager);
  ASSERT_GT(file.AddColumn("Name", 1, "", "", 0, 10), 0);
  ASSERT_GT(file.AddColumn("Notiz", 7, "", "", 0, 0), 0);
  ASSERT_GT(file.AddColumn("Bild", 11, "", "", 0, 0), 0);
  ASSERT_GT(file.AddColumn("Gruss", 19, "", "", 0, 0), 0);
  ASSERT_EQ(file.Create(db::storage::EncryptionKind::kBlowfish, u"geheim"), 0);

  db::storage::MemoFile memo(fs, 1, 4, file.encryption(), manager);
  memo.Create("kunden.mmo");
  db::storage::BlobFile blob(fs, 1, 4, file.encryption(), db::storage::BlobFile::kDefaultBlockSize,
                             manager);
  blob.Create("kunden.blb");
  const std::vector<std::uint8_t> picture = {0x00, 0xff, 0x10, 0xab};

  std::vector<std::uint8_t> record(static_cast<std::size_t>(file.record_size()));
  auto slot = [&](const char* name) {
    const auto* column = file.GetColumn(file.FindColumn(name));
    return std::span<std::uint8_t>(record).subspan(static_cast<std::size_t>(column->offset),
                                                   static_cast<std::size_t>(column->slot_width));
  };
  const auto* name = file.GetColumn(file.FindColumn("Name"));
  db::WriteSlot(name->slot_format(file.level()), slot("Name"), db::Value::String(u"Kerner"));
  db::WriteReference(slot("Notiz"), memo.WriteMemo(0, "Erste Zeile\r\nZweite"));
  db::WriteReference(slot("Bild"), blob.WriteBlob(0, picture));
  const std::u16string greeting = u"Gr\u00FC\u00DFe \u20AC";
  std::vector<std::uint8_t> greeting_bytes;
  for (const char16_t c : greeting) {
    greeting_bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    greeting_bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  db::WriteReference(slot("Gruss"), blob.WriteBlob(0, greeting_bytes));
  ASSERT_GT(file.AppendRecord(record), 0);
  memo.Flush();
  blob.Flush();
  file.Flush();
}

TEST(TableinfoTest, PrintsDefinitionAndRecordsWithSideFiles) {
  test_support::ScratchDirectory dir;
  MakeTable(dir);
  const auto result =
      RunCommand(Tableinfo("--password geheim --records '" + dir.Join("kunden.dat") + "'"));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\"level\":4,\"encryption\":5,\"record_count\":1"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("{\"name\":\"Notiz\",\"type\":7,\"type_name\":\"Memo\""),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\"records\":[[\"Kerner\",\"Erste Zeile\\r\\nZweite\",\"00ff10ab\","
                            "\"Gr\xC3\xBC\xC3\x9F"
                            "e \xE2\x82\xAC\"]]"),
            std::string::npos)
      << result.out;
}

TEST(TableinfoTest, WrongPasswordAndForeignFilesFailWithTheEngineMessage) {
  test_support::ScratchDirectory dir;
  MakeTable(dir);
  dir.WriteFile("readme.dat", "This is not a table at all, just some text.\n");
  const struct {
    std::string arguments;
    int status;
    const char* message;
  } cases[] = {
      {"--password falsch '" + dir.Join("kunden.dat") + "'", 1,
       "The supplied user credentials are invalid"},
      {"'" + dir.Join("kunden.dat") + "'", 1, "The supplied user credentials are invalid"},
      {"'" + dir.Join("readme.dat") + "'", 1, "table file header is corrupt"},
      {"'" + dir.Join("missing.dat") + "'", 1, "missing.dat"},
      {"--bogus x.dat", 2, "usage"},
      {"", 2, "usage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto result = RunCommand(Tableinfo(c.arguments));
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

}  // namespace
