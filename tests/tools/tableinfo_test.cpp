// tableinfo end to end: a table with memo and blob values, a wrong password, a file that is
// not a table; tables inside directory and single-file databases with --check and --index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/engine/local_session.h"
#include "db/slots.h"
#include "db/storage/blob_file.h"
#include "db/storage/data_file.h"
#include "db/storage/encryption.h"
#include "db/storage/file_system.h"
#include "db/storage/memo_file.h"
#include "db/storage/page_manager.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_database.h"
#include "tests/support/scratch_directory.h"

namespace {

using db::storage::DataFile1;
using test_support::RunCommand;

// TABLEINFO_PATH is a string literal joined at compile time; callers quote the paths they add.
std::string Tableinfo(const std::string& arguments) { return "'" TABLEINFO_PATH "' " + arguments; }

// Level 4, Blowfish: a text, a memo, a blob and a wide-memo column, one record.
void MakeTable(const test_support::ScratchDirectory& dir) {
  // The table is written with the storage classes directly, into the scratch directory.
  db::storage::OSFileSystem fs(dir.path());
  db::storage::PageManager manager;
  // The table is level 4, which the first test finds in the output as "level":4.
  DataFile1 file(fs, "kunden.dat", 1, 4, manager);
  // AddColumn answers a positive value on success. The type codes 1, 7, 11 and 19 are the text,
  // memo, blob and wide-memo columns.
  ASSERT_GT(file.AddColumn("Name", 1, "", "", 0, 10), 0);
  ASSERT_GT(file.AddColumn("Notiz", 7, "", "", 0, 0), 0);
  ASSERT_GT(file.AddColumn("Bild", 11, "", "", 0, 0), 0);
  ASSERT_GT(file.AddColumn("Gruss", 19, "", "", 0, 0), 0);
  // Create takes the encryption and the password geheim, which the tests later pass with
  // --password.
  ASSERT_EQ(file.Create(db::storage::EncryptionKind::kBlowfish, u"geheim"), 0);

  // The memo and blob files are given the table's encryption object.
  db::storage::MemoFile memo(fs, 1, 4, file.encryption(), manager);
  memo.Create("kunden.mmo");
  db::storage::BlobFile blob(fs, 1, 4, file.encryption(), db::storage::BlobFile::kDefaultBlockSize,
                             manager);
  blob.Create("kunden.blb");
  const std::vector<std::uint8_t> picture = {0x00, 0xff, 0x10, 0xab};

  // One record buffer. slot gives a column's span inside it, from the column's offset and slot
  // width.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(file.record_size()));
  auto slot = [&](const char* name) {
    const auto* column = file.GetColumn(file.FindColumn(name));
    return std::span<std::uint8_t>(record).subspan(static_cast<std::size_t>(column->offset),
                                                   static_cast<std::size_t>(column->slot_width));
  };
  const auto* name = file.GetColumn(file.FindColumn("Name"));
  db::WriteSlot(name->slot_format(file.level()), slot("Name"), db::Value::String(u"Kerner"));
  // Memo and blob values go into the side files; the record slot gets the reference that WriteMemo
  // or WriteBlob answers.
  db::WriteReference(slot("Notiz"), memo.WriteMemo(0, "Erste Zeile\r\nZweite"));
  db::WriteReference(slot("Bild"), blob.WriteBlob(0, picture));
  const std::u16string greeting = u"Gr\u00FC\u00DFe \u20AC";
  std::vector<std::uint8_t> greeting_bytes;
  // The wide memo is stored as UTF-16 little-endian, low byte first: the euro sign 0x20AC becomes
  // 0xAC, 0x20.
  for (const char16_t c : greeting) {
    greeting_bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    greeting_bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  db::WriteReference(slot("Gruss"), blob.WriteBlob(0, greeting_bytes));
  ASSERT_GT(file.AppendRecord(record), 0);
  // All three files are flushed before the function returns, before any tool run reads them.
  memo.Flush();
  blob.Flush();
  file.Flush();
}

// A command line tableinfo refuses: its exit status and a piece of its message on stderr,
// nothing on stdout.
struct RefusalCase {
  std::string arguments;
  int status;
  const char* message;
};

void ExpectRefusals(std::span<const RefusalCase> cases) {
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto result = RunCommand(Tableinfo(c.arguments));
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

TEST(TableinfoTest, PrintsDefinitionAndRecordsWithSideFiles) {
  test_support::ScratchDirectory dir;
  MakeTable(dir);
  const auto result =
      RunCommand(Tableinfo("--password geheim --records '" + dir.Join("kunden.dat") + "'"));
  ASSERT_EQ(result.status, 0) << result.err;
  // Level 4 and one record, as MakeTable made them; the encryption number is checked as the tool
  // prints it.
  EXPECT_NE(result.out.find("\"level\":4,\"encryption\":5,\"record_count\":1"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("{\"name\":\"Notiz\",\"type\":7,\"type_name\":\"Memo\""),
            std::string::npos)
      << result.out;
  // Records come as JSON arrays: the memo with its CR LF escaped, the blob as lowercase hex of the
  // four picture bytes, and the wide memo as UTF-8 text.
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
  // A missing password fails the same way as a wrong one. A plain text file fails on its header,
  // and a missing file is named in the message.
  const RefusalCase cases[] = {
      {"--password falsch '" + dir.Join("kunden.dat") + "'", 1,
       "The supplied user credentials are invalid"},
      {"'" + dir.Join("kunden.dat") + "'", 1, "The supplied user credentials are invalid"},
      {"'" + dir.Join("readme.dat") + "'", 1, "table file header is corrupt"},
      {"'" + dir.Join("missing.dat") + "'", 1, "missing.dat"},
      {"--bogus x.dat", 2, "usage"},
      {"", 2, "usage"},
  };
  ExpectRefusals(cases);
}

// A directory or single-file database with the table "kunden" (AutoInc Id, Name, index
// ByName on Name) holding the names in this order; answers the database location.
std::string MakeDatabase(const test_support::ScratchDirectory& dir, bool single_file,
                         const std::vector<std::u16string>& names) {
  // ScratchDatabase makes the location either the directory itself or an empty shop.vdf, so the
  // same session code serves both kinds.
  const std::string location = test_support::ScratchDatabase(dir, single_file);
  db::engine::LocalSession session(1);
  EXPECT_EQ(session.Connect(location, {}), 0);
  db::engine::TableDefinition definition;
  // Id has type 9 and Name type 1; Column(2) below is Name, the second column.
  definition.columns = {{"Id", 9, 1, 0, "", ""}, {"Name", 1, 20, 0, "", ""}};
  EXPECT_EQ(session.CreateTable("kunden", definition), 0);
  const int relation = session.OpenTable("kunden");
  EXPECT_GT(relation, 0);
  db::engine::Table& table = *session.TableAt(relation);
  // The index is created while the table is still empty, before any record is added.
  table.CreateIndex({"ByName", "Name", false});
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
  for (const std::u16string& name : names) {
    // The buffer is cleared and InitRecord run for every record, so nothing of the previous name
    // stays in it.
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    table.InitRecord(buffer);
    db::WriteColumn(*table.Column(2), buffer, db::Value::String(name));
    table.AddRecord(buffer);
  }
  EXPECT_EQ(session.CloseTable(relation), 0);
  return location;
}

TEST(TableinfoTest, IndexListsEntriesInKeyOrderInBothDatabaseKinds) {
  for (const bool single_file : {false, true}) {
    SCOPED_TRACE(single_file ? "single file" : "directory");
    test_support::ScratchDirectory dir;
    const std::string location = MakeDatabase(dir, single_file, {u"Maier", u"Albers", u"Zorn"});
    const auto by_name = RunCommand(Tableinfo("--index ByName '" + location + "' kunden"));
    ASSERT_EQ(by_name.status, 0) << by_name.err;
    // Records are numbered in insertion order: Maier 1, Albers 2, Zorn 3. The index lists them by
    // name, so the records come out as 2, 1, 3.
    EXPECT_EQ(by_name.out,
              "{\"record\":2,\"key\":[\"Albers\"]}\n"
              "{\"record\":1,\"key\":[\"Maier\"]}\n"
              "{\"record\":3,\"key\":[\"Zorn\"]}\n");
    const auto clean = RunCommand(Tableinfo("--check '" + location + "' kunden"));
    EXPECT_EQ(clean.status, 0) << clean.err;
    // --check on a sound table prints nothing and exits 0.
    EXPECT_EQ(clean.out, "");
    const auto described = RunCommand(Tableinfo("'" + location + "' kunden"));
    EXPECT_EQ(described.status, 0) << described.err;
    EXPECT_NE(described.out.find("\"record_count\":3"), std::string::npos) << described.out;
  }
}

TEST(TableinfoTest, CheckReportsAStaleIndexFile) {
  test_support::ScratchDirectory dir;
  MakeDatabase(dir, false, {u"Maier", u"Albers"});
  // The index file as it is after two records, kept to be written back later.
  const std::string stale = dir.ReadFile("kunden!ByName.ind");
  {
    // The session lives only in this block, so it is gone before the old index file is written
    // back over the current one.
    db::engine::LocalSession session(1);
    ASSERT_EQ(session.Connect(dir.path(), {}), 0);
    const int relation = session.OpenTable("kunden");
    ASSERT_GT(relation, 0);
    db::engine::Table& table = *session.TableAt(relation);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
    table.InitRecord(buffer);
    db::WriteColumn(*table.Column(2), buffer, db::Value::String(u"Zorn"));
    table.AddRecord(buffer);
  }
  dir.WriteFile("kunden!ByName.ind", stale);

  // The table has 3 records but the old index only 2. That gives two findings, each one JSON line
  // on stdout, with status 1 and nothing on stderr.
  const auto result = RunCommand(Tableinfo("--check '" + dir.path() + "' kunden"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "{\"table\":\"kunden\",\"object_kind\":3,\"object\":\"ByName\",\"severity\":2,"
            "\"message\":\"Index has wrong number of items\"}\n"
            "{\"table\":\"kunden\",\"object_kind\":3,\"object\":\"ByName\",\"severity\":1,"
            "\"message\":\"Index does not include all table records\"}\n");

  // An index file that is no index at all keeps the table from opening.
  dir.WriteFile("kunden!ByName.ind", "not an index");
  // An index file that cannot be read at all is an error, not a finding: stderr names the index
  // and stdout stays empty.
  for (const char* option : {"--check", "--index ByName"}) {
    const auto broken = RunCommand(Tableinfo(std::string(option) + " '" + dir.path() + "' kunden"));
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_NE(broken.err.find("ByName"), std::string::npos) << broken.err;
  }
}

// A single-file database whose container is damaged is reported as such in every mode, and
// reading it writes nothing: no control file of a directory database appears beside it.
TEST(TableinfoTest, ADamagedSingleFileDatabaseIsReportedAndLeftAlone) {
  test_support::ScratchDirectory dir;
  const std::string location = MakeDatabase(dir, true, {u"Maier"});
  // The intact container, from which both damaged versions are made.
  const std::string whole = dir.ReadFile("shop.vdf");
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(item.path().filename().string());
    }
    // Sorted, since directory_iterator gives no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  };
  struct Damage {
    const char* what;
    std::string contents;
    const char* message;
  };
  // Either the first four bytes are zeroed or the file is cut to 100 bytes; each damage is tried
  // in every mode.
  const Damage damages[] = {
      {"magic overwritten", std::string(4, '\0') + whole.substr(4),
       " is not a valid compound file."},
      {"cut short", whole.substr(0, 100), "shop.vdf"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    dir.WriteFile("shop.vdf", damage.contents);
    const std::vector<std::string> before = listing();
    for (const char* option : {"", "--records ", "--check ", "--index ByName "}) {
      SCOPED_TRACE(option);
      const auto result = RunCommand(Tableinfo(std::string(option) + "'" + location + "' kunden"));
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_NE(result.err.find(damage.message), std::string::npos) << result.err;
      // Neither the listing nor shop.vdf may change: reading the damaged database creates no file
      // beside it and writes nothing into it.
      EXPECT_EQ(listing(), before);
      EXPECT_EQ(dir.ReadFile("shop.vdf"), damage.contents);
    }
  }
}

TEST(TableinfoTest, BadDatabaseArguments) {
  test_support::ScratchDirectory dir;
  const std::string location = MakeDatabase(dir, false, {u"Maier"});
  const std::string quoted = "'" + location + "'";
  // Status 1 for a missing index, table or database, with the missing name on stderr. Status 2 and
  // usage for a missing table name, two modes at once, an option after the operands, or an extra
  // operand.
  const RefusalCase cases[] = {
      {"--index Fehlt " + quoted + " kunden", 1, "no index Fehlt"},
      {"--check " + quoted + " fehlt", 1, "fehlt"},
      {"--check '" + dir.Join("nirgends") + "' kunden", 1, "nirgends"},
      {"--check " + quoted, 2, "usage"},
      {"--check --index ByName " + quoted + " kunden", 2, "usage"},
      {"--records --check " + quoted + " kunden", 2, "usage"},
      {quoted + " kunden --index", 2, "usage"},
      {quoted + " kunden extra", 2, "usage"},
  };
  ExpectRefusals(cases);
}

}  // namespace
