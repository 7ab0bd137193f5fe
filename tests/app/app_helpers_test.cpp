// The text helpers and the configuration of the mail-check tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "app/configuration.h"
#include "app/filing_rules.h"
#include "app/text_helpers.h"
#include "tests/support/scratch_directory.h"

namespace app {
namespace {

// TextBetween returns the text after the first occurrence of start up to the next occurrence of
// end. An empty start reads from the beginning. A missing start or end, or an empty end, gives an
// empty result. With end "LENGTH" the expected result runs to the end of the source, and the
// blanks, tab and line ends around it are removed.
TEST(TextBetweenTest, Cases) {
  struct Case {
    const char* source;
    const char* start;
    const char* end;
    const char* expected;
  };
  const Case cases[] = {
      {"ebayname=abc<br>", "ebayname=", "<", "abc"},
      {"host(995)", "(", ")", "995"},
      {"host(995)", "", "(", "host"},
      {"abc", "x", ")", ""},  // start missing
      {"a(b", "(", ")", ""},  // end missing
      {"a(b", "(", "", ""},   // empty end
      {"x: \tline 1\r\nline 2 \r\n", ":", "LENGTH", "line 1\r\nline 2"},
      {"a=1 b=2", "=", " ", "1"},  // the first occurrence of each marker
  };
  // The streamed source and markers name the failing case, because the table itself has no case
  // names.
  for (const Case& c : cases)
    EXPECT_EQ(TextBetween(c.source, c.start, c.end), c.expected)
        << c.source << " | " << c.start << " | " << c.end;
}

TEST(FileNameTest, CleaningAndUniqueNames) {
  EXPECT_EQ(CleanFileName("a/b:c*.pdf"), "abc.pdf");
  EXPECT_EQ(CleanFileName("\\?\"<>|x"), "x");
  // Only the slashes go, so the dots of both ".." parts stay and join into four dots in front of
  // "evil.txt".
  EXPECT_EQ(CleanFileName("../../evil.txt"), "....evil.txt");

  // One UsedFileNames object is shared by every call below, so each result depends on all earlier
  // calls. A repeat gets "_2", "_3" and so on before the extension, or at the end when there is no
  // extension.
  UsedFileNames used;
  EXPECT_EQ(AttachmentFileName("u7a.txt", used), "u7a.txt");
  EXPECT_EQ(AttachmentFileName("u7a.txt", used), "u7a_2.txt");
  EXPECT_EQ(AttachmentFileName("u7a.txt", used), "u7a_3.txt");
  EXPECT_EQ(AttachmentFileName("README", used), "README");
  EXPECT_EQ(AttachmentFileName("README", used), "README_2");
  // The names "..", "" and "." get a leading underscore, so none of them can name a folder or be
  // empty.
  EXPECT_EQ(AttachmentFileName("..", used), "_..");
  EXPECT_EQ(AttachmentFileName("", used), "_");
  EXPECT_EQ(AttachmentFileName(".", used), "_.");
  // A numbered name that an attachment itself carries is skipped, never given out twice.
  EXPECT_EQ(AttachmentFileName("u7a_5.txt", used), "u7a_5.txt");
  EXPECT_EQ(AttachmentFileName("u7a.txt", used), "u7a_4.txt");
  EXPECT_EQ(AttachmentFileName("u7a.txt", used), "u7a_6.txt");
  // An explicitly requested numbered name that is already in use is treated as a base of its own
  // and gets "_2".
  EXPECT_EQ(AttachmentFileName("u7a_4.txt", used), "u7a_4_2.txt");
  EXPECT_EQ(AttachmentFileName("_", used), "__2");

  // Many attachments of one name each get the next number.
  UsedFileNames many;
  std::set<std::string> given;
  // The first "scan.pdf" carries no number and the i-th one carries "_i", so 5000 calls give 5000
  // distinct names ending at "scan_5000.pdf".
  for (int i = 1; i <= 5000; ++i) given.insert(AttachmentFileName("scan.pdf", many));
  EXPECT_EQ(given.size(), 5000u);
  EXPECT_EQ(given.count("scan_5000.pdf"), 1u);
}

TEST(TextHelpersTest, UidLikeLowerFolderContentId) {
  EXPECT_EQ(StoredUid("ab'c/d&e\\f#g"), "ab-c-d-e-f-g");
  EXPECT_EQ(LikeLiteral("a_b%c[d]e!f"), "a!_b!%c![d!]e!!f");
  // LowerText lowers the ASCII letters; the expected text also shows one of the two multi-byte
  // sequences changed and the other kept.
  EXPECT_EQ(LowerText("RECHNUNG \xC3\x9C"
                      "BER \xC3\x97"),
            "rechnung \xC3\xBC"
            "ber \xC3\x97");
  // FolderPath turns backslashes into slashes and adds a trailing slash only when one is missing.
  EXPECT_EQ(FolderPath("C:\\x\\data"), "C:/x/data/");
  EXPECT_EQ(FolderPath("/srv/att/"), "/srv/att/");
  EXPECT_EQ(ContentIdOf("Content-Type: image/png\r\nContent-ID: <img1>\r\n\r\nxx"), "img1");
  EXPECT_EQ(ContentIdOf("Content-Type: image/png\r\n\r\nxx"), "");
  // A Content-ID with no closing ">" still yields text, and the expected size shows the result cut
  // at 1110 characters.
  EXPECT_EQ(ContentIdOf("Content-ID: <" + std::string(2000, 'a')).size(), 1110u);
}

// Each <Item> gives one update with id "77", the digits after the kind name. A "size" value
// "XL-Blue" splits at the dash: "-XL" goes to the number and " Blue" to the title. A "color" value
// without a dash only extends the title. "S-Grün" adds "S" to the number without the dash.
TEST(TransactionNoticeTest, ItemsAndTheirEffect) {
  struct Case {
    const char* notice;
    const char* title;  // after applying every item to title "T" and number "N"
    const char* number;
  };
  const Case cases[] = {
      {"<Item>size77=XL-Blue</Item> ebayname=max<", "T Blue", "N-XL"},
      {"<Item>color77=Rot</Item> ebayname=max<", "T Rot", "N"},
      {"<Item>color77=S-Gr\xC3\xBCn</Item> ebayname=max<", "T Gr\xC3\xBCn", "NS"},
      {"<Item>size77=XL-Blue</Item>", "T", "N"},  // no member name: nothing applies
      // The value starts at the first "=" of the remaining text, which here is the member's.
      {"ebayname=max< <Item>size77=M-Rot</Item><Item>size77=L-Gelb</Item>", "T max Gelb", "N-L"},
      {"ebayname=max< <Item>size77=M-Rot", "T", "N"},  // no closing tag, no value end
  };
  for (const Case& c : cases) {
    std::string title = "T";
    std::string number = "N";
    // Updates are applied in order to the same title and number, so a later item adds to what an
    // earlier one wrote.
    for (const NoticeUpdate& update : ReadTransactionNotice(c.notice)) {
      EXPECT_EQ(update.id, "77") << c.notice;
      ApplyNoticeUpdate(update, title, number);
    }
    EXPECT_EQ(title, c.title) << c.notice;
    EXPECT_EQ(number, c.number) << c.notice;
  }
  // Without a member name the loop still consumes every item and ends.
  EXPECT_TRUE(ReadTransactionNotice(std::string(10000, '<') + "<Item>size1=a</Item>").empty());
}

// An empty value or exactly "LOCAL_DB" means the local database and gives an empty string. A
// string containing "PROVIDER=" is passed through as it is. In none of these three cases is the
// password callback called.
TEST(ConfigurationTest, ConnectionStringChoice) {
  int asked = 0;
  auto password = [&] {
    ++asked;
    return std::string("geheim");
  };
  EXPECT_EQ(ConnectionStringFor("", password), "");
  EXPECT_EQ(ConnectionStringFor("LOCAL_DB", password), "");
  EXPECT_EQ(ConnectionStringFor("PROVIDER=SQLOLEDB.1;Data Source=X", password),
            "PROVIDER=SQLOLEDB.1;Data Source=X");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(ConnectionStringFor("SRV01", password),
            "Provider=SQLOLEDB.1;Password=geheim;Persist Security Info=True;User ID=sa;"
            "Initial Catalog=master;Data Source=SRV01\\ORVEX7_DB");
  // A leading blank makes it a machine name, not the local marker.
  EXPECT_NE(ConnectionStringFor(" LOCAL_DB", password).find("Data Source= LOCAL_DB\\"),
            std::string::npos);
  EXPECT_EQ(asked, 2);
}

TEST(ConfigurationTest, DatabaseSwitch) {
  // The folder after a "zusatzlizenzen" folder becomes the database name in a USE statement.
  // Blanks around it are trimmed, and a "]" inside it is doubled.
  EXPECT_EQ(DatabaseSwitchSql("D:\\apps\\zusatzlizenzen\\filiale2\\"), "USE [orvexdb_filiale2]");
  EXPECT_EQ(DatabaseSwitchSql("/opt/zusatzlizenzen/ f ] 2 /"), "USE [orvexdb_f ]] 2]");
  EXPECT_EQ(DatabaseSwitchSql("D:\\apps\\"), std::nullopt);
  // A missing "zusatzlizenzen" folder, or one spelled with different case, gives no statement.
  EXPECT_EQ(DatabaseSwitchSql("D:\\Zusatzlizenzen\\x\\"), std::nullopt);  // exact case
}

TEST(ConfigurationTest, ProviderIni) {
  test_support::ScratchDirectory dir;
  const std::string folder = dir.path() + "/";
  // A missing provider.ini is created empty, and the settings come back empty.
  ProviderSettings settings = ReadProviderIni(folder);  // missing: created empty
  EXPECT_EQ(settings.connection, "");
  EXPECT_TRUE(dir.Exists("provider.ini"));
  EXPECT_EQ(dir.ReadFile("provider.ini"), "");

  // Line one is the connection. A second line of blanks only gives an empty location, and any
  // further line is ignored.
  dir.WriteFile("provider.ini", "SRV01\r\n   \r\nignored\n");
  settings = ReadProviderIni(folder);
  EXPECT_EQ(settings.connection, "SRV01");
  EXPECT_EQ(settings.local_location, "");

  // A lone CR also ends a line.
  dir.WriteFile("provider.ini", " LOCAL_DB \rD:\\shared\\data\\\n");
  settings = ReadProviderIni(folder);
  EXPECT_EQ(settings.connection, " LOCAL_DB ");  // unchanged, not trimmed
  EXPECT_EQ(settings.local_location, "D:\\shared\\data\\");
}

// The trailing newline is dropped and ";" is kept. Refusal messages name "chmod 600" and never
// contain the password.
TEST(ConfigurationTest, PasswordFileMustBePrivate) {
  test_support::ScratchDirectory dir;
  const std::string path = dir.Join("sqlserver.password");
  dir.WriteFile("sqlserver.password", "s3cr;et\n");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(ReadPasswordFile(path), "s3cr;et");

  // Each of these modes gives read access beyond the owner, so each one must be refused.
  for (const mode_t mode : {0640, 0604, 0644}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    try {
      ReadPasswordFile(path);
      ADD_FAILURE() << "mode " << mode << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos);
      EXPECT_EQ(std::string(e.what()).find("s3cr"), std::string::npos);
    }
  }
  EXPECT_THROW(ReadPasswordFile(dir.Join("missing")), std::runtime_error);

  // A FIFO (or any other file that is not a regular one) is refused without waiting for a
  // writer that never comes.
  const std::string fifo = dir.Join("fifo.password");
  // The FIFO gets mode 0600, so its refusal can only come from its file type, not from its
  // permissions.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  try {
    ReadPasswordFile(fifo);
    ADD_FAILURE() << "a FIFO was read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
  }
  // A directory is refused as well.
  EXPECT_THROW(ReadPasswordFile(dir.path()), std::runtime_error);
}

// For an integer column, the value is trimmed and parsed, and a non-integer gives no parameter at
// all. Text and number columns bind the string as it is. Other kinds bind an integer when the
// whole text is one, and the string otherwise.
TEST(ConfigurationTest, ValuesAreBoundWithTheTypeOfTheirColumn) {
  struct Case {
    FieldKind kind;
    const char* value;
    std::optional<SqlParam> expected;
  };
  const Case cases[] = {
      {FieldKind::kInteger, "42", SqlParam{std::int64_t{42}}},
      {FieldKind::kInteger, " 7 ", SqlParam{std::int64_t{7}}},
      {FieldKind::kInteger, "7a", std::nullopt},  // no integer row can match it
      {FieldKind::kText, "42", SqlParam{std::string("42")}},
      {FieldKind::kNumber, "42", SqlParam{std::string("42")}},
      {FieldKind::kOther, "42", SqlParam{std::int64_t{42}}},
      {FieldKind::kOther, "k-1", SqlParam{std::string("k-1")}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParamFor(c.kind, c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace app
