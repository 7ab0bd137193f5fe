// The viveduvor tool end to end: a real Dovecot serves the mailboxes; the business tables are
// kept by a real PostgreSQL reached through ODBC, or by the tool's own local database. ctest
// starts Dovecot and PostgreSQL before these tests.
//
// Every test makes a fresh installation folder with "viveduvor --init" (the local database
// is opened in both modes), reloads the server schema when it runs on the server, seeds its
// rows, gives each of its accounts a fresh Dovecot user whose maildir holds the messages (a
// file's name is the message's UIDL), runs the tool and then looks at the tables, the files
// and the maildir. ctest runs them four times: on the server schema as it is, with
// VIVEDUVOR_E2E_TEXT_IDS=1 on the server variant whose id columns are text, and with
// VIVEDUVOR_E2E_LOCAL=file or =directory on a local database of that kind. The statements
// of the tests are written so that both dialects take them; rows come back as lines whose
// columns are joined by "|", NULL as the empty text. Servers that misbehave in ways Dovecot
// cannot are scripted (tests/mail/scripted_server.h).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/mail/scripted_server.h"
#include "tests/support/run_command.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test_support::CommandResult;
using test_support::ReadFile;
using test_support::RunCommand;
using test_support::ScratchDirectory;

constexpr char kPop[] = "127.0.0.1(21111)";  // Dovecot without TLS
constexpr char kNowhere[] = "127.0.0.1(1)";  // nothing listens there
constexpr char kPassword[] = "Geheim'1\\";

// Mailboxes of the runs that are killed or run side by side, and the number of kills per
// mailbox. The sanitizer build runs the tool several times slower, so it runs these lighter:
// what they prove about lost and doubled rows is proved by the plain build.
#ifdef VIVEDUVOR_E2E_FEWER_MESSAGES
constexpr int kManyMessages = 20;
constexpr int kSomeMessages = 20;
constexpr int kKillRounds = 6;
#else
constexpr int kManyMessages = 200;
constexpr int kSomeMessages = 100;
constexpr int kKillRounds = 20;
#endif

struct Message {
  std::string uid;   // the maildir file name, which Dovecot gives as UIDL
  std::string text;  // "\n" line ends, written with CR LF
};

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? "'\\''"s : std::string(1, c);
  return out + "'";
}

// A SQL string literal.
std::string Q(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? "''"s : std::string(1, c);
  return out + "'";
}

std::string Crlf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::string Base64(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, data.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<unsigned char>(data[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3f] : '=';
    if ((i / 3 + 1) % 19 == 0) out += '\n';
  }
  return out + "\n";
}

// A Date header value some days before now, in UTC.
std::string DaysAgo(int days) {
  const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &parts);
  return text;
}

// A plain-text message; extra header lines go before the body.
std::string TextMail(const std::string& from, const std::string& subject, const std::string& body,
                     const std::string& extra = "") {
  return "From: " + from + "\nTo: shop@example.net\nSubject: " + subject + "\nDate: " + DaysAgo(1) +
         "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n" + extra + "\n" + body +
         "\n";
}

// An attachment part of a multipart/mixed message with boundary "mix".
std::string AttachmentPart(const std::string& header_name, const std::string& contents,
                           const std::string& type = "text/plain") {
  return "--mix\nContent-Type: " + type + "; name=\"" + header_name +
         "\"\nContent-Disposition: attachment\nContent-Transfer-Encoding: base64\n\n" +
         Base64(contents);
}

std::string ComputerName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string name(host);
  name = name.substr(0, name.find('.'));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name.substr(0, 15);
}

// The text of a JSON string or number at text[at]; at moves past it. null gives "".
std::string JsonCell(std::string_view text, std::size_t& at) {
  if (text.compare(at, 4, "null") == 0) {
    at += 4;
    return "";
  }
  std::string out;
  if (text[at] != '"') {
    while (at < text.size() && text[at] != ',' && text[at] != ']') out += text[at++];
    return out;
  }
  for (++at; at < text.size() && text[at] != '"'; ++at) {
    if (text[at] != '\\') {
      out += text[at];
      continue;
    }
    const char escaped = text[++at];
    switch (escaped) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        const unsigned code =
            static_cast<unsigned>(std::stoul(std::string(text.substr(at + 1, 4)), nullptr, 16));
        at += 4;
        // Only control characters are written this way; they are one byte in UTF-8.
        out += static_cast<char>(code);
        break;
      }
      default:
        out += escaped;
    }
  }
  ++at;
  return out;
}

// The rows of viveduvor-db --json (one JSON array a line) as lines of cells joined by "|".
std::string RowsOfJson(std::string_view json) {
  std::string out;
  std::size_t at = 0;
  while ((at = json.find('[', at)) != std::string_view::npos) {
    if (!out.empty()) out += '\n';
    ++at;
    bool first = true;
    while (at < json.size() && json[at] != ']') {
      if (json[at] == ',') ++at;
      if (!first) out += '|';
      first = false;
      out += JsonCell(json, at);
    }
    ++at;
  }
  return out;
}

// A stored date and time, written by PostgreSQL ("2026-02-03 10:20:30") or by the local
// database ("03.02.2026_10:20:30" with or without fractions), as seconds since 1970 (UTC).
std::time_t StampOf(const std::string& text) {
  std::tm parts{};
  int year = 0;
  int month = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &parts.tm_mday, &parts.tm_hour,
                  &parts.tm_min, &parts.tm_sec) != 6 &&
      std::sscanf(text.c_str(), "%d.%d.%d_%d:%d:%d", &parts.tm_mday, &month, &year, &parts.tm_hour,
                  &parts.tm_min, &parts.tm_sec) != 6) {
    ADD_FAILURE() << "not a date and time: " << text;
    return 0;
  }
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  return timegm(&parts);
}

// The lines of a text, none for an empty one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

class ViveduvorE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(VIVEDUVOR_PATH))
        << VIVEDUVOR_PATH << " is missing: the tool has not been built";
    ASSERT_TRUE(fs::exists(fs::path(VIVEDUVOR_DOVECOT_DIR) / "passwd"))
        << "run through ctest, which starts Dovecot";
    const CommandResult init = RunCommand(ShellQuote(VIVEDUVOR_PATH) + " --init " +
                                          (LocalKind() == "directory" ? "--directory " : "") +
                                          ShellQuote(install_.path()));
    ASSERT_EQ(init.status, 0) << init.err;
    ASSERT_EQ(install_.ReadFile("provider.ini"), "");
    if (Local()) return;
    odbc_ = ReadFile(fs::path(VIVEDUVOR_PG_DIR) / "odbc.txt");
    ASSERT_FALSE(odbc_.empty()) << "run through ctest, which starts PostgreSQL";
    const CommandResult schema =
        Psql(std::string(TextIds() ? "-v text_ids=1 " : "") + "-f " +
             ShellQuote(VIVEDUVOR_SOURCE_DIR "/tests/fixtures/server/schema.sql"));
    ASSERT_EQ(schema.status, 0) << schema.err;
    install_.WriteFile("provider.ini", odbc_);
  }

  // "file" or "directory" when this run keeps the tables in a local database of that kind,
  // empty when PostgreSQL keeps them.
  static std::string LocalKind() {
    const char* value = std::getenv("VIVEDUVOR_E2E_LOCAL");
    return value == nullptr ? "" : value;
  }
  static bool Local() { return !LocalKind().empty(); }

  std::string LocalLocation() const {
    return install_.Join(LocalKind() == "directory" ? "db.vdb/" : "db.vdb");
  }

  // An account id as a literal for comparisons with id columns, which are text in one of the
  // server variants.
  static std::string IdLiteral(const std::string& id) { return Local() ? id : Q(id); }

  // Whether this run uses the schema whose id columns are text.
  static bool TextIds() {
    const char* value = std::getenv("VIVEDUVOR_E2E_TEXT_IDS");
    return value != nullptr && std::string_view(value) == "1";
  }

  static CommandResult Psql(const std::string& arguments) {
    return RunCommand("PGCLIENTENCODING=UTF8 PG_PORT=" + std::to_string(VIVEDUVOR_PG_PORT) + " " +
                      ShellQuote(VIVEDUVOR_SOURCE_DIR "/tests/support/postgres.sh") + " psql " +
                      ShellQuote(VIVEDUVOR_PG_DIR) + " " + arguments);
  }

  // Runs statements on the business tables; gives the rows of the last one that is a query
  // (one row a line, columns split by "|", NULL empty), without the last line end. Times
  // are read in UTC. local_statements, when given, replace statements on a local database.
  std::string Sql(const std::string& statements, const std::string& local_statements = "") const {
    if (Local()) {
      const std::string sql = local_statements.empty() ? statements : local_statements;
      const CommandResult result = RunCommand(ShellQuote(VIVEDUVOR_DB_PATH) + " --json " +
                                              ShellQuote(LocalLocation()) + " " + ShellQuote(sql));
      if (result.status != 0) ADD_FAILURE() << sql << "\n" << result.err;
      return RowsOfJson(result.out);
    }
    const CommandResult result = Psql("-c " + ShellQuote("SET TIME ZONE 'UTC'; " + statements));
    if (result.status != 0) ADD_FAILURE() << statements << "\n" << result.err;
    std::string out = result.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Empties the tables, one statement each.
  void Clear(std::initializer_list<const char*> tables) const {
    for (const char* table : tables) Sql("DELETE FROM " + std::string(table));
  }

  // A Dovecot user named after the test, with a fresh maildir holding the messages in this
  // order.
  std::string MakeMailbox(const std::string& suffix, const std::vector<Message>& messages) {
    std::string user = "e2e-";
    for (const char c :
         std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))
      user += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    user += "-" + suffix;
    Fill(user, messages);
    const fs::path passwd = fs::path(VIVEDUVOR_DOVECOT_DIR) / "passwd";
    const std::string line = user + ":{PLAIN}" + kPassword + "\n";
    if (ReadFile(passwd).find(line) == std::string::npos) {
      std::ofstream(passwd, std::ios::binary | std::ios::app) << line;
      new_users_ = true;
    }
    return user;
  }

  // Replaces the maildir's messages.
  static void Fill(const std::string& user, const std::vector<Message>& messages) {
    const fs::path maildir = fs::path(VIVEDUVOR_DOVECOT_DIR) / "mail" / user;
    fs::remove_all(maildir);
    for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(maildir / sub);
    for (const auto& message : messages)
      std::ofstream(maildir / "new" / message.uid, std::ios::binary) << Crlf(message.text);
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    ASSERT_NE(nobody, nullptr);
    ASSERT_NE(nogroup, nullptr);
    ASSERT_EQ(chown(maildir.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(maildir))
      ASSERT_EQ(chown(entry.path().c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
  }

  // The UIDLs of the messages left in the user's maildir.
  static std::set<std::string> Mailbox(const std::string& user) {
    std::set<std::string> uids;
    const fs::path maildir = fs::path(VIVEDUVOR_DOVECOT_DIR) / "mail" / user;
    for (const char* sub : {"new", "cur"})
      for (const auto& entry : fs::directory_iterator(maildir / sub)) {
        const std::string name = entry.path().filename().string();
        uids.insert(name.substr(0, name.find(':')));
      }
    return uids;
  }

  // Adds an account row; gives its id.
  std::string AddAccount(const std::string& user, const std::string& delmails,
                         const std::string& typ = "1", const std::string& pop = kPop,
                         const std::string& password = kPassword) {
    Sql("INSERT INTO emailaccounts (typ, pop, username, kennwort, delmails) VALUES (" + Q(typ) +
        "," + Q(pop) + "," + Q(user) + "," + Q(password) + "," + Q(delmails) + ")");
    return Sql("SELECT MAX(id) FROM emailaccounts");
  }

  void AddFilter(const std::string& account, int comparison, const std::string& column,
                 const std::string& needle, int action, const std::string& target) {
    Sql("INSERT INTO emailfilter (accountid, schritt1, schritt2, schritt3, schritt4, target) "
        "VALUES (" +
        account + "," + std::to_string(comparison) + "," + Q(column) + "," + Q(needle) + "," +
        std::to_string(action) + "," + Q(target) + ")");
  }

  void AddSetting(const std::string& key, const std::string& value) const {
    Sql("INSERT INTO listersetup (\"key\", value) VALUES (" + Q(key) + "," + Q(value) + ")");
  }

  // Dovecot looks at its passwd file at most once a second: a login waits until a later
  // second than the one the file was written in.
  void WaitForNewUsers() {
    if (!new_users_) return;
    const auto now = std::chrono::system_clock::now();
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) +
                                  std::chrono::milliseconds(20));
    new_users_ = false;
  }

  // Runs the tool on the installation folder (given with a trailing "/" unless told not to);
  // environment holds extra "NAME=value " assignments.
  CommandResult Run(const std::string& account = "", bool trailing_slash = true,
                    const std::string& environment = "") {
    WaitForNewUsers();
    std::string command = "TZ=UTC " + environment + "timeout 60 " + ShellQuote(VIVEDUVOR_PATH) +
                          " " + ShellQuote(install_.path() + (trailing_slash ? "/" : ""));
    if (!account.empty()) command += " " + ShellQuote(account);
    return RunCommand(command);
  }

  // Starts the tool in the background, its output thrown away; gives its process id.
  pid_t Start(const std::string& account = "") {
    WaitForNewUsers();
    const std::string folder = install_.path() + "/";
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      setenv("TZ", "UTC", 1);
      if (account.empty()) {
        execl(VIVEDUVOR_PATH, VIVEDUVOR_PATH, folder.c_str(), static_cast<char*>(nullptr));
      } else {
        execl(VIVEDUVOR_PATH, VIVEDUVOR_PATH, folder.c_str(), account.c_str(),
              static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    return pid;
  }

  // Waits for a started tool; its exit status, or -1 when a signal ended it. A tool still
  // running after ten minutes hangs (on a lock, say): it is killed and the answer is -3.
  static int Finish(pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -3;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // On a local database, the table check finds nothing wrong in any table the tool writes.
  void ExpectCleanTableCheck() const {
    if (!Local()) return;
    for (const char* table : {"emails", "karteikarte", "transaktionen"}) {
      const CommandResult check =
          RunCommand(ShellQuote(VIVEDUVOR_DB_PATH) + " " + ShellQuote(LocalLocation()) + " " +
                     ShellQuote(".check "s + table));
      EXPECT_EQ(check.status, 0) << table << "\n" << check.err;
      EXPECT_EQ(check.out, "ok\n") << table;
    }
  }

  // One column of a stored message, found by its stored uid; NULL is empty.
  std::string Column(const std::string& column, const std::string& uid) const {
    return Sql("SELECT " + column + " FROM emails WHERE uid=" + Q(uid));
  }

  // Whether the stored message's column matches a LIKE pattern.
  bool ColumnLike(const std::string& column, const std::string& uid,
                  const std::string& pattern) const {
    return Sql("SELECT count(*) FROM emails WHERE uid=" + Q(uid) + " AND " + column + " LIKE " +
               Q(pattern)) == "1";
  }

  // How far each value of a date-and-time query lies from now, in seconds.
  std::vector<long> SecondsFromNow(const std::string& query) const {
    std::vector<long> out;
    const std::time_t now = std::time(nullptr);
    for (const std::string& line : Lines(Sql(query)))
      out.push_back(std::labs(static_cast<long>(StampOf(line) - now)));
    return out;
  }

  // The lines the new-mail files should hold: every stored row in storing order.
  std::string ExpectedNewMailLines(const std::string& where = "1=1") const {
    std::string lines;
    for (const std::string& row :
         Lines(Sql("SELECT id, accountid, Fach FROM emails WHERE " + where + " ORDER BY id"))) {
      const std::size_t first = row.find('|');
      const std::size_t second = row.find('|', first + 1);
      lines += row.substr(0, first) + "-" + row.substr(first + 1, second - first - 1) + "\\" +
               row.substr(second + 1) + "\r\n";
    }
    return lines;
  }

  // The files below the folder, as relative paths.
  static std::set<std::string> FilesBelow(const std::string& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).string());
    return files;
  }

  std::string odbc_;
  ScratchDirectory install_;
  bool new_users_ = false;
};

// A realistic inbox: bodies and attachments, recipients, Reply-To, embedded images, the
// checkout sender rule, dates that are missing or too old, the report files and the deletion
// of every stored message.
TEST_F(ViveduvorE2eTest, FilesARealisticInbox) {
  AddSetting("emailcheckoutsender", "@kasse.example");
  const std::string mixed =
      "From: \"Weber, Ana\" <ana.weber@example.org>\n"
      "To: shop@example.net, \"Kai Berg\" <kai.berg@example.net>\n"
      "Cc: buchhaltung@example.net\n"
      "Subject: =?utf-8?B?R3LDvMOfZSBhdXMgQmVybGlu?=\n"
      "Date: " +
      DaysAgo(2) +
      "\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"mix\"\n\n"
      "--mix\nContent-Type: multipart/alternative; boundary=\"alt\"\n\n"
      "--alt\nContent-Type: text/plain; charset=utf-8\n\nHallo,\nanbei zwei Listen.\n"
      "--alt\nContent-Type: text/html; charset=utf-8\n\n<p>Hallo</p>\n--alt--\n" +
      AttachmentPart("a.txt", "erste Liste\n") + AttachmentPart("a.txt", "zweite Liste\n") +
      AttachmentPart("b c.pdf", "%PDF-1.4 kein echtes PDF", "application/pdf") + "--mix--\n";
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
  const std::string related =
      "From: Newsletter <news@shop.example>\n"
      "Reply-To: Antwort <antwort@shop.example>\n"
      "To: shop@example.net\n"
      "Subject: Neuheiten\n"
      "Date: " +
      DaysAgo(1) +
      "\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/related; boundary=\"rel\"\n\n"
      "--rel\nContent-Type: text/html; charset=utf-8\n\n<html><img src=\"cid:img1\"></html>\n"
      "--rel\nContent-Type: image/png; name=\"logo.png\"\nContent-ID: <img1>\n"
      "Content-Transfer-Encoding: base64\n\n" +
      Base64(png) + "--rel--\n";
  const std::string checkout =
      "From: Kasse <kasse@kasse.example>\n"
      "Reply-To: \"Max Kaeufer\" <max@kasse.example>\n"
      "To: shop@example.net\n"
      "Subject: Bestellung 4711\n"
      "MIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=utf-8\n\nDanke.\n";
  std::string old = TextMail("alt@example.com", "Alte Post", "Von damals.");
  old.replace(old.find("Date: ") + 6, DaysAgo(1).size(), "Mon, 01 Jul 1985 10:00:00 +0000");
  const std::string user =
      MakeMailbox("a", {{"u7", mixed}, {"u8", related}, {"u9", checkout}, {"u10", old}});
  const std::string account = AddAccount(user, "1");

  const CommandResult run = Run();
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(Sql("SELECT uid FROM emails ORDER BY uid"), "u10\nu7\nu8\nu9");
  EXPECT_EQ(Sql("SELECT DISTINCT accountid, Fach, Marker FROM emails"), account + "|Posteingang|");
  EXPECT_EQ(Column("betreff", "u7"), "Grüße aus Berlin");
  EXPECT_EQ(Column("von", "u7"), "ana.weber@example.org");
  EXPECT_EQ(Column("Absender", "u7"), "Weber, Ana");
  EXPECT_EQ(Column("Empfaenger", "u7"), "shop@example.net,kai.berg@example.net");
  EXPECT_EQ(Column("cc", "u7"), "buchhaltung@example.net");
  EXPECT_EQ(Column("bcc", "u7"), "");
  EXPECT_EQ(Column("TextPlain", "u7"), "Hallo,\r\nanbei zwei Listen.");
  EXPECT_EQ(Column("Text", "u7"), "<p>Hallo</p>");
  EXPECT_EQ(Column("Anhang", "u7"), "u7a.txt,u7a_2.txt,\"u7b c.pdf\"");
  EXPECT_TRUE(ColumnLike("Header", "u7", "%Cc: buchhaltung@example.net\r\nSubject: %"));
  const std::string attachments = install_.Join("data/mailattach");
  EXPECT_EQ(FilesBelow(attachments),
            (std::set<std::string>{"u7a.txt", "u7a_2.txt", "u7b c.pdf", "u8logo.png"}));
  EXPECT_EQ(ReadFile(attachments + "/u7a.txt"), "erste Liste\n");
  EXPECT_EQ(ReadFile(attachments + "/u7a_2.txt"), "zweite Liste\n");
  EXPECT_EQ(ReadFile(attachments + "/u8logo.png"), png);

  EXPECT_EQ(Column("von", "u8"), "antwort@shop.example");
  EXPECT_EQ(Column("Absender", "u8"), "Newsletter");
  EXPECT_EQ(Column("Text", "u8"), "<html><img src=\"cid:img1\"></html>");
  EXPECT_EQ(Column("TextPlain", "u8"), "");
  EXPECT_EQ(Column("Anhang", "u8"), "u8logo.png[img1]");

  EXPECT_EQ(Column("von", "u9"), "\"Max Kaeufer\" <max@kasse.example>");
  EXPECT_EQ(Column("Absender", "u10"), "");
  EXPECT_EQ(Column("von", "u10"), "alt@example.com");
  // No date, or one before 1990: the time of the check.
  for (const char* uid : {"u10", "u9"}) {
    for (const long seconds : SecondsFromNow("SELECT Datum FROM emails WHERE uid=" + Q(uid)))
      EXPECT_LT(seconds, 3600) << uid;
  }
  const std::time_t two_days_ago = std::time(nullptr) - 2 * 86400;
  EXPECT_EQ(StampOf(Column("Datum", "u7")) / 86400, two_days_ago / 86400);

  const std::string lines = ExpectedNewMailLines();
  EXPECT_EQ(install_.ReadFile("tmp/neuemails.txt"), lines);
  EXPECT_EQ(install_.ReadFile("tmp/neuemails2.txt"), lines);
  EXPECT_FALSE(install_.Exists("tmp/lastemailresults.txt"));
  EXPECT_TRUE(Mailbox(user).empty());  // every stored message was deleted
}

// Quotes, backslashes and the characters the uid loses, in every value that is stored.
TEST_F(ViveduvorE2eTest, QuotesAndBackslashesStoreUnchanged) {
  const std::string subject = "Tom's \"Angebot\" C:\\Temp\\ 100% _x_ ''";
  const std::string body = "It's a \"quote\" \\ and ''); DROP TABLE emails; --";
  const std::string text =
      "From: O'Neil \\ Sohn <o'neil\\x@example.ie>\n"
      "To: \"Doe, John\" <j'doe@example.com>, x\\y@example.com\n"
      "Subject: " +
      subject +
      "\n"
      "Date: " +
      DaysAgo(1) +
      "\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"mix\"\n\n"
      "--mix\nContent-Type: text/plain; charset=utf-8\n\n" +
      body + "\n" + AttachmentPart("x.pdf", "pdf", "application/pdf") +
      AttachmentPart("O'Neil's Plan.txt", "plan") + "--mix--\n";
  const std::string user = MakeMailbox("a", {{"ab'c\\d#e&f", text}});
  const std::string account = AddAccount(user, "0");
  AddFilter(account, 0, "betreff", "tom's \"angebot\"", 3, "O'K \\ ok");
  Sql("INSERT INTO kunden (email, UserID) VALUES ('o''neilx@example.ie', '')");
  Sql("INSERT INTO kunden (email, UserID) VALUES ('o''neil\\x@example.ie', '')");
  const std::string customer = Sql("SELECT MAX(id) FROM kunden");

  const CommandResult run = Run();
  ASSERT_EQ(run.status, 0) << run.err;

  const std::string uid = "ab-c-d-e-f";
  EXPECT_EQ(Sql("SELECT uid FROM emails"), uid);
  EXPECT_EQ(Column("betreff", uid), subject);
  EXPECT_EQ(Column("Absender", uid), "O'Neil \\ Sohn");
  EXPECT_EQ(Column("von", uid), "o'neil\\x@example.ie");
  EXPECT_EQ(Column("Empfaenger", uid), "j'doe@example.com,x\\y@example.com");
  EXPECT_EQ(Column("TextPlain", uid), body);
  EXPECT_EQ(Column("Marker", uid), "O'K \\ ok");
  EXPECT_EQ(Column("Anhang", uid), "ab-c-d-e-fx.pdf,\"ab-c-d-e-fO_Neil_s Plan.txt\"");
  EXPECT_EQ(FilesBelow(install_.Join("data/mailattach")),
            (std::set<std::string>{"ab-c-d-e-fx.pdf", "ab-c-d-e-fO_Neil_s Plan.txt"}));
  // The address is matched as it is: the first customer differs only where "\x" would have
  // been read as an escape.
  EXPECT_EQ(Sql("SELECT k.kundenid, k.eintrag FROM karteikarte k JOIN emails e "
                "ON k.datei = CAST(e.id AS VARCHAR(20))"),
            customer + "|" + subject);
}

// Filters of the account in their order: contains, does not contain, equals; folder, marker
// and drop; the later match wins; another account's filters do not apply.
TEST_F(ViveduvorE2eTest, FiltersFileMarkAndDrop) {
  const std::string user = MakeMailbox(
      "a", {{"f1", TextMail("buch@example.de", "Ihre RECHNUNG 12", "Anbei.")},
            {"f2", TextMail("buch@example.de", "Eilige Rechnung", "Schnell.")},
            {"f3", TextMail("Max Muster <max@example.de>", "Angebot", "Kaufen!")},
            {"f4", TextMail("gruss@example.de", "HALLO", "Hallo.")},
            {"f5", TextMail("gruss@example.de", "Hallo Welt", "Hallo.")},
            {"f6", TextMail("kunde@example.de", "Vertrag", "Hiermit meine Kündigung.")}});
  const std::string other = AddAccount("niemand", "0", "2");
  const std::string account = AddAccount(user, "0");
  AddFilter(other, 1, "von", "", 1, "Fremd");
  AddFilter(account, 0, "betreff", "rechnung", 1, "Buchhaltung");
  AddFilter(account, 0, "betreff", "EILIG", 1, "Dringend");
  AddFilter(account, 1, "von", "", 3, "geprüft");
  AddFilter(account, 0, "betreff", "", 1, "Nie");
  AddFilter(account, 2, "Absender", "MAX MUSTER", 2, "");
  AddFilter(account, 2, "betreff", "hallo", 3, "Gruß");
  AddFilter(account, 7, "betreff", "Hallo", 1, "Nie");
  AddFilter(account, 0, "betreff", "hallo", 9, "Nie");
  AddFilter(account, 0, "TextPlain", "kündigung", 1, "Verträge");

  const CommandResult run = Run();
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(Sql("SELECT uid, Fach, Marker FROM emails ORDER BY uid"),
            "f1|Buchhaltung|geprüft\n"
            "f2|Dringend|geprüft\n"
            "f4|Posteingang|Gruß\n"
            "f5|Posteingang|geprüft\n"
            "f6|Verträge|geprüft");
  // The dropped message is deleted although the account keeps its mail; the others stay.
  EXPECT_EQ(Mailbox(user), (std::set<std::string>{"f1", "f2", "f4", "f5", "f6"}));
  EXPECT_EQ(install_.ReadFile("tmp/neuemails.txt"), ExpectedNewMailLines());
  EXPECT_FALSE(install_.Exists("tmp/lastemailresults.txt"));
}

// The marketplace "Interface" notice updates the transactions it names; other mail does not.
TEST_F(ViveduvorE2eTest, InterfaceNoticeUpdatesTransactions) {
  const std::string user = MakeMailbox(
      "a", {{"n1", TextMail("system@ebay.example", "Interface",
                            "<Item>size77=XL-Blue</Item><Item>color78=Rot</Item> ebayname=max<")},
            {"n2", TextMail("system@ebay.example", "Interface", "<Item>size79=L-Gelb</Item>")},
            {"n3", TextMail("system@ebay.example", "Re: Interface",
                            "<Item>size79=M-Grau</Item> ebayname=max<")}});
  AddAccount(user, "1");
  for (const char* values : {"'77', 'Shirt', 'W1'", "'78', 'Hose', 'W2'", "'79', 'Jacke', 'W3'"})
    Sql("INSERT INTO transaktionen (id, title, wrnummer) VALUES (" + std::string(values) + ")");

  const CommandResult run = Run();
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(Sql("SELECT id, title, wrnummer FROM transaktionen ORDER BY id"),
            "77|Shirt Blue|W1-XL\n78|Hose Rot|W2\n79|Jacke|W3");
  EXPECT_EQ(Sql("SELECT uid FROM emails ORDER BY uid"), "n1\nn2\nn3");
}

// Card entries for customers found by the sender's address and by the marketplace member
// name; the address and the name are matched literally, empty ones find nobody; the default
// checkout sender rule empties an address without Reply-To.
TEST_F(ViveduvorE2eTest, LinksCustomersByAddressAndMember) {
  const std::string user = MakeMailbox(
      "a",
      {{"l1", TextMail("Lena Sommer <lena@example.de>", "Frage zu 'Tisch'", "Hallo.")},
       {"l2", TextMail("a_b@x.de", "Unterstrich", "Hallo.")},
       {"l3", TextMail("a%z@x.de", "Prozent", "Hallo.")},
       {"l4", TextMail("\"eBay-Mitglied: musterkauf\" <ebay@ebay.de>", "Kaufabwicklung", "Hallo.")},
       {"l5", TextMail("\"eBay Member: x\" <member@members.example>", "Nachricht",
                       "eBay hat diese Mitteilung an Max (max_k) gesendet.")},
       {"l6", TextMail("\"eBay Member:\" <nobody@nowhere.example>", "Leer", "Hallo.")}});
  AddAccount(user, "0");
  // Ids 1 to 10 in this order.
  for (const char* values :
       {"'lena@example.de', 'lena'", "'axb@x.de', 'p'", "'a_b@x.de', 'q'", "'abcz@x.de', 'r'",
        "'', 's'", "'m@example.de', 'musterkauf'", "'o@example.de', 'maxXk'",
        "'k@example.de', 'max_k'", "'member@members.example', 'u'", "'w@example.de', ''"})
    Sql("INSERT INTO kunden (email, UserID) VALUES (" + std::string(values) + ")");

  const CommandResult run = Run();
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(Column("von", "l4"), "");
  EXPECT_EQ(Sql("SELECT e.uid, k.kundenid, k.art, k.eintrag "
                "FROM karteikarte k JOIN emails e ON k.datei = CAST(e.id AS VARCHAR(20)) "
                "ORDER BY e.uid, k.kundenid"),
            "l1|1|email|Frage zu 'Tisch'\n"
            "l2|3|email|Unterstrich\n"
            "l4|6|email|Kaufabwicklung\n"
            "l5|8|email|Nachricht\n"
            "l5|9|email|Nachricht");
  const std::vector<long> card_ages = SecondsFromNow("SELECT datum FROM karteikarte");
  EXPECT_EQ(card_ages.size(), 5u);
  for (const long seconds : card_ages) EXPECT_LT(seconds, 3600);
}

// The attachment folder named by this computer's setting, and attachment names that try to
// leave it: every file lands inside the folder.
TEST_F(ViveduvorE2eTest, AttachmentsStayInsideTheConfiguredFolder) {
  fs::create_directories(install_.Join("ablage/tief"));
  AddSetting(ComputerName() + "_emailablage", install_.Join("ablage/tief"));
  AddSetting("other_emailablage", install_.Join("falsch"));
  const std::string text =
      "From: x@example.de\nTo: shop@example.net\nSubject: Anhang\nDate: " + DaysAgo(1) +
      "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=mix\n\n"
      "--mix\nContent-Type: text/plain\n\nSiehe Anhang.\n" +
      AttachmentPart("../../evil.txt", "1") + AttachmentPart("..\\..\\evil2.txt", "2") +
      AttachmentPart("C:\\evil3.txt", "3") + AttachmentPart("a<b>c|d*e?.txt", "4") + "--mix--\n";
  const std::string account = AddAccount(MakeMailbox("a", {{"h1", text}}), "1");

  const CommandResult run = Run();
  ASSERT_EQ(run.status, 0) << run.err;

  const std::set<std::string> expected{"h1.._.._evil.txt", "h1.._.._evil2.txt", "h1C__evil3.txt",
                                       "h1a_b_c_d_e_.txt"};
  std::set<std::string> everything{"provider.ini", "tmp/neuemails.txt", "tmp/neuemails2.txt",
                                   "tmp/viveduvor-konto-" + account + ".lock",
                                   "tmp/viveduvor-konto-" + account + ".uids"};
  for (const auto& name : expected) everything.insert("ablage/tief/" + name);
  std::set<std::string> found = FilesBelow(install_.path());
  std::erase_if(found, [](const std::string& name) { return name.starts_with("db.vdb"); });
  EXPECT_EQ(found, everything);
  EXPECT_EQ(Column("Anhang", "h1"),
            "h1.._.._evil.txt,h1.._.._evil2.txt,h1C__evil3.txt,h1a_b_c_d_e_.txt");
  EXPECT_EQ(ReadFile(install_.Join("ablage/tief/h1C__evil3.txt")), "3");
}

// Mail text in Windows-1252 or Latin-1 is stored as UTF-8; UTF-8 stays as it is; a NUL byte
// does not stop the message from being stored.
TEST_F(ViveduvorE2eTest, TextThatIsNotUtf8IsStoredAsUtf8) {
  const std::string latin =
      "From: =?iso-8859-1?Q?J=F6rg_M=FCller?= <joerg@example.de>\n"
      "To: shop@example.net\n"
      "Subject: Gr\xFC\xDF"
      "e vom M\xFCller\n"
      "Date: " +
      DaysAgo(1) +
      "\n"
      "MIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=iso-8859-1\n"
      "Content-Transfer-Encoding: quoted-printable\n\n"
      "F=FCr Sie.\n";
  const std::string utf8 =
      "From: =?utf-8?Q?K=C3=B6lner?= <koeln@example.de>\n"
      "To: shop@example.net\n"
      "Subject: =?utf-8?Q?K=C3=B6ln?=\n"
      "Date: " +
      DaysAgo(1) +
      "\n"
      "X-Notiz: a\0b\n"
      "MIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=utf-8\n"
      "Content-Transfer-Encoding: 8bit\n\n"
      "Grüße aus Köln.\n"s;
  AddAccount(MakeMailbox("a", {{"e1", latin}, {"e2", utf8}}), "1");

  const CommandResult run = Run();
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(Column("betreff", "e1"), "Grüße vom Müller");
  EXPECT_EQ(Column("Absender", "e1"), "Jörg Müller");
  EXPECT_EQ(Column("TextPlain", "e1"), "Für Sie.");
  EXPECT_EQ(Column("betreff", "e2"), "Köln");
  EXPECT_EQ(Column("Absender", "e2"), "Kölner");
  EXPECT_EQ(Column("TextPlain", "e2"), "Grüße aus Köln.");
  EXPECT_TRUE(ColumnLike("Header", "e1", "%Subject: Gr__e vom M_ller%"));
  EXPECT_TRUE(ColumnLike("Header", "e2", "%\r\nX-Notiz: ab\r\nMime-Version: 1.0\r\n%"));
}

// A message is known by its uid and its own account: the same UIDL in two mailboxes is stored
// twice, a row of another account does not count, and a message too old for the recent known
// set is still found on the next run. The date is stored as given.
TEST_F(ViveduvorE2eTest, EachMessageIsStoredOncePerAccount) {
  std::string old = TextMail("alt@example.de", "Februar", "Alt.");
  old.replace(old.find("Date: ") + 6, DaysAgo(1).size(), "Tue, 03 Feb 2026 10:20:30 +0000");
  const std::string shared = TextMail("neu@example.de", "Gemeinsam", "Neu.");
  const std::string first =
      AddAccount(MakeMailbox("a", {{"alt-1", old}, {"gemeinsam-1", shared}}), "0");
  const std::string second = AddAccount(MakeMailbox("b", {{"gemeinsam-1", shared}}), "0");
  Sql("INSERT INTO emails (uid, accountid, betreff, Datum, Fach) "
      "VALUES ('gemeinsam-1', 99, 'fremd', CURRENT_TIMESTAMP, 'Posteingang')");

  CommandResult run = Run();
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string stored =
      "alt-1|" + first + "\ngemeinsam-1|" + first + "\ngemeinsam-1|" + second + "\ngemeinsam-1|99";
  const std::string query = "SELECT uid, accountid FROM emails ORDER BY uid, accountid";
  EXPECT_EQ(Sql(query), stored);
  EXPECT_EQ(StampOf(Column("Datum", "alt-1")), StampOf("2026-02-03 10:20:30"));
  EXPECT_EQ(install_.ReadFile("tmp/neuemails.txt"),
            ExpectedNewMailLines("accountid <> " + IdLiteral("99")));

  install_.Remove("tmp/neuemails.txt");
  install_.Remove("tmp/neuemails2.txt");
  run = Run();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql(query), stored);
  EXPECT_FALSE(install_.Exists("tmp/neuemails.txt"));
  EXPECT_FALSE(install_.Exists("tmp/neuemails2.txt"));
}

// An installation whose database holds rows from before the tool kept its handled uids: the
// scan goes from the newest message down and stops at the fourth one with a row; the older
// ones are never imported, neither now nor in later runs. Messages that come later are.
TEST_F(ViveduvorE2eTest, AnUpgradedInstallationImportsOnlyWhatTheStopRuleLooksAt) {
  std::vector<Message> all;
  for (int n = 1; n <= 11; ++n) {
    const std::string number = (n < 10 ? "0" : "") + std::to_string(n);
    all.push_back({"17650000" + number + ".m" + number,
                   TextMail("serie@example.de", "Nummer " + number, "Text " + number)});
  }
  const std::string user = MakeMailbox("a", std::vector<Message>(all.begin(), all.end() - 1));
  const std::string account = AddAccount(user, "0");
  // 9, 7, 6 and 5 were stored by the version before.
  for (const int n : {9, 7, 6, 5})
    Sql("INSERT INTO emails (uid, accountid, betreff, Datum, Fach) VALUES (" +
        Q(all[static_cast<std::size_t>(n - 1)].uid) + "," + account + ",'alt',CURRENT_TIMESTAMP," +
        "'Posteingang')");

  // The new rows' subjects in storing order (the local dialect orders only by selected
  // columns).
  auto new_subjects = [this] {
    std::string subjects;
    for (const std::string& row :
         Lines(Sql("SELECT betreff, id FROM emails WHERE betreff <> 'alt' ORDER BY id")))
      subjects += (subjects.empty() ? "" : "\n") + row.substr(0, row.find('|'));
    return subjects;
  };
  CommandResult run = Run();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(new_subjects(), "Nummer 10\nNummer 08");
  EXPECT_EQ(install_.ReadFile("tmp/neuemails.txt"), ExpectedNewMailLines("betreff <> 'alt'"));

  // A new message is stored; 4 to 1 stay out, and so does a row the user deleted.
  Fill(user, all);
  Sql("DELETE FROM emails WHERE betreff = 'Nummer 08'");
  run = Run();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(new_subjects(), "Nummer 10\nNummer 11");
}

// Runs killed at random moments of a long cycle, the first one during the first run of
// a new installation, then one run to its end: every message is stored exactly once, none is
// deleted on the server before its row is stored, and with delmails "1" the mailbox ends
// empty. A row deleted afterwards stays deleted. On a local database no kill leaves a lock,
// a journal or a half-written table behind: the next run opens it and the table check is
// clean.
TEST_F(ViveduvorE2eTest, KilledRunsLoseNothingAndStoreNothingTwice) {
  std::vector<Message> messages;
  const std::string all = std::to_string(kManyMessages);
  for (int n = 1; n <= kManyMessages; ++n) {
    char uid[32];
    std::snprintf(uid, sizeof uid, "1766%06d.k%03d", n, n);
    messages.push_back({uid, TextMail("kunde" + std::to_string(n) + "@example.de",
                                      "Bestellung " + std::to_string(n), "Text")});
  }
  std::set<std::string> all_uids;
  for (const Message& message : messages) all_uids.insert(message.uid);
  std::mt19937 random(20261215);
  for (const std::string delmails : {"0", "1"}) {
    SCOPED_TRACE("delmails " + delmails);
    Clear({"emails", "emailaccounts"});
    for (const auto& entry : fs::directory_iterator(install_.Join("tmp"))) fs::remove(entry.path());
    const std::string user = MakeMailbox("d" + delmails, messages);
    const std::string account = AddAccount(user, delmails);
    for (int round = 0; round < kKillRounds; ++round) {
      const std::string before = Sql("SELECT count(*) FROM emails");
      const pid_t pid = Start();
      // Every other kill, the first one included, waits until the run has stored a row, so
      // that it falls in the middle of the storing; the others fall anywhere in a run.
      if (round % 2 == 0 && before != all) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Sql("SELECT count(*) FROM emails") == before &&
               std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      std::uniform_int_distribution<int> delay(0, round % 2 == 0 ? 40 : 400);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
      kill(pid, SIGKILL);
      Finish(pid);
      // Nothing is gone from the server unless its row is stored.
      const std::set<std::string> left = Mailbox(user);
      std::set<std::string> stored;
      for (const std::string& uid :
           Lines(Sql("SELECT uid FROM emails WHERE accountid = " + IdLiteral(account))))
        stored.insert(uid);
      for (const std::string& uid : all_uids) {
        if (left.count(uid) == 0) {
          EXPECT_EQ(stored.count(uid), 1u) << uid << " round " << round;
        }
      }
    }
    const CommandResult run = Run();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Sql("SELECT count(*) FROM emails"), all);
    EXPECT_EQ(Lines(Sql("SELECT DISTINCT uid FROM emails")).size(), all_uids.size());
    EXPECT_EQ(Mailbox(user), delmails == "1" ? std::set<std::string>{} : all_uids);
    EXPECT_FALSE(install_.Exists("tmp/lastemailresults.txt"));
    ExpectCleanTableCheck();

    Sql("DELETE FROM emails WHERE betreff = 'Bestellung 7'");
    ASSERT_EQ(Run().status, 0);
    EXPECT_EQ(Sql("SELECT count(*) FROM emails"), std::to_string(kManyMessages - 1));
  }
}

// Several runs at once on one installation: an account is worked on by one run at a time, the
// others skip it with a status line; runs given different accounts go on side by side. The
// table has no unique index here, so nothing but the lock keeps a message from being stored
// twice. On a local database the processes share its tables, which the table check finds
// clean afterwards.
TEST_F(ViveduvorE2eTest, ConcurrentRunsStoreEachMessageOnce) {
  Sql("DROP INDEX emails_uid; CREATE INDEX emails_uid ON emails (uid, accountid)",
      "DROP INDEX emails.emails_uid; CREATE INDEX emails_uid ON emails (uid, accountid)");
  {
    // A run that finds an account locked skips it and says so.
    const std::string account =
        AddAccount(MakeMailbox("l", {{"l1", TextMail("a@example.de", "Gesperrt", "1")}}), "0");
    const std::string lock_path = install_.Join("tmp/viveduvor-konto-" + account + ".lock");
    const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &range), 0);
    CommandResult run = Run();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Konto " + account + " wird gerade von einem anderen Lauf"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Sql("SELECT count(*) FROM emails"), "0");
    close(fd);
    run = Run();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Sql("SELECT betreff FROM emails"), "Gesperrt");
  }

  struct Case {
    const char* name;
    int processes;
    bool by_account;  // each process is given one of the accounts
    int per_account;  // messages in each of the two mailboxes
  };
  // Full mailboxes for runs given their account on the local database; the server keeps
  // fewer, for the time of the suite.
  for (const Case c :
       {Case{"two runs", 2, false, kSomeMessages}, Case{"three runs", 3, false, kSomeMessages},
        Case{"one run per account", 2, true, Local() ? kManyMessages : kSomeMessages}}) {
    SCOPED_TRACE(c.name);
    Clear({"emails", "emailaccounts"});
    for (const auto& entry : fs::directory_iterator(install_.Join("tmp"))) fs::remove(entry.path());
    std::vector<std::string> accounts;
    for (const char* suffix : {"a", "b"}) {
      std::vector<Message> messages;
      for (int n = 1; n <= c.per_account; ++n)
        messages.push_back({"c" + std::string(suffix) + std::to_string(n),
                            TextMail("p@example.de", "Parallel " + std::to_string(n), "x")});
      accounts.push_back(AddAccount(MakeMailbox(suffix, messages), "0"));
    }
    std::vector<pid_t> pids;
    for (int p = 0; p < c.processes; ++p)
      pids.push_back(Start(c.by_account ? accounts[static_cast<std::size_t>(p) % 2] : ""));
    for (const pid_t pid : pids) EXPECT_EQ(Finish(pid), 0);
    const auto total = static_cast<std::size_t>(2 * c.per_account);
    // Runs given different accounts never wait for each other's lock: both store everything.
    if (c.by_account) {
      EXPECT_EQ(Sql("SELECT count(*) FROM emails"), std::to_string(total));
    }
    // A run that found an account busy skipped it; one more run completes what it left.
    ASSERT_EQ(Run().status, 0);
    EXPECT_EQ(Sql("SELECT count(*) FROM emails"), std::to_string(total));
    EXPECT_EQ(Lines(Sql("SELECT DISTINCT uid, accountid FROM emails")).size(), total);
    EXPECT_FALSE(install_.Exists("tmp/lastemailresults.txt"));
    ExpectCleanTableCheck();
  }
}

// One message that cannot be stored is an error line of its own; the scan goes on and the
// next run tries it again. A row that another writer stored first counts as known. A unique
// id longer than POP3 allows is stored in a bounded form, once.
TEST_F(ViveduvorE2eTest, AFailingMessageDoesNotStopTheScan) {
  const std::string long_uid = std::string(180, 'L') + ".lang";
  const std::string user = MakeMailbox("a", {{"m1", TextMail("a@example.de", "Eins", "1")},
                                             {"m2", TextMail("a@example.de", "Kaputt", "2")},
                                             {long_uid, TextMail("a@example.de", "Lang", "3")},
                                             {"m4", TextMail("a@example.de", "Vier", "4")},
                                             {"m5", TextMail("a@example.de", "Ausgang", "5")}});
  const std::string account = AddAccount(user, "1");
  Sql("ALTER TABLE emails ADD CONSTRAINT kein_kaputt CHECK (betreff <> 'Kaputt')");
  // The known-mail check leaves outgoing folders out, the unique index does not.
  Sql("INSERT INTO emails (uid, accountid, betreff, Datum, Fach) VALUES ('m5'," + account +
      ",'Ausgang',CURRENT_TIMESTAMP,'Postausgang')");

  CommandResult run = Run();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql("SELECT betreff, CHAR_LENGTH(uid) FROM emails ORDER BY betreff"),
            "Ausgang|2\nEins|2\nLang|70\nVier|2");
  const std::string report = install_.ReadFile("tmp/lastemailresults.txt");
  EXPECT_NE(report.find("(m2) konnte nicht gespeichert werden"), std::string::npos) << report;
  // The server names the constraint, the local database its condition.
  EXPECT_NE(report.find(Local() ? "<> 'Kaputt'" : "kein_kaputt"), std::string::npos) << report;
  EXPECT_EQ(report.find("m5"), std::string::npos) << report;
  EXPECT_EQ(Mailbox(user), (std::set<std::string>{"m2"}));

  Sql("ALTER TABLE emails DROP CONSTRAINT kein_kaputt");
  install_.Remove("tmp/lastemailresults.txt");
  run = Run();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql("SELECT count(*) FROM emails"), "5");
  EXPECT_EQ(Lines(Sql("SELECT DISTINCT uid FROM emails")).size(), 5u);
  EXPECT_TRUE(Mailbox(user).empty());
  EXPECT_FALSE(install_.Exists("tmp/lastemailresults.txt"));
}

// Servers that stall, trickle or stream without end: the account ends with an error line, the
// tool neither crashes nor takes a late answer for the next one, and the next account is
// checked. With nothing stored from such an account, its messages come in a later run.
TEST_F(ViveduvorE2eTest, MisbehavingServersEndOnlyTheirAccount) {
  using mail::ReadLine;
  using mail::SendInPieces;
  const std::string message = "From: a@example.de\r\nSubject: Hallo\r\n\r\nText\r\n.\r\n";
  auto session = [](const std::string& listing, std::vector<mail::ServerStep> retr) {
    std::vector<mail::ServerStep> script = {mail::Send("+OK ready\r\n"),
                                            ReadLine(),  // CAPA
                                            mail::Send("-ERR no capabilities\r\n"),
                                            ReadLine(),  // USER
                                            mail::Send("+OK\r\n"),
                                            ReadLine(),  // PASS
                                            mail::Send("+OK\r\n"),
                                            ReadLine(),  // LIST
                                            mail::Send(listing),
                                            ReadLine(),  // UIDL
                                            mail::Send("+OK\r\n1 s1\r\n2 s2\r\n.\r\n"),
                                            ReadLine()};  // RETR
    script.insert(script.end(), retr.begin(), retr.end());
    // Whatever the tool sends after the failed RETR is kept: it must send nothing.
    script.push_back(ReadLine());
    return script;
  };
  struct Case {
    const char* name;
    std::string listing;
    std::vector<mail::ServerStep> retr;  // after the first RETR, then a read of what follows
    const char* reason;                  // in the error line
    const char* last_command;            // the last line the tool sent
  };
  const std::string listing = "+OK\r\n1 40\r\n2 40\r\n.\r\n";
  const Case cases[] = {
      {"no answer to RETR",
       listing,
       {mail::Pause(std::chrono::seconds(3))},
       "Verbindung zum Server verloren",
       "RETR 2"},
      {"half an answer, then silence",
       listing,
       {mail::Send("+OK\r\nFrom: a@example.de\r\n"), mail::Pause(std::chrono::seconds(3)),
        mail::Send("Subject: spaet\r\n\r\n.\r\n")},
       "Verbindung zum Server verloren",
       "RETR 2"},
      {"a line a second",
       listing,
       {SendInPieces("+OK\r\n" + std::string(20, 'x') + "\r\n" + message, 8,
                     std::chrono::milliseconds(900))},
       "Verbindung zum Server verloren",
       "RETR 2"},
      // Message 2 is refused unread; message 1 streams past its cap.
      {"endless stream",
       "+OK\r\n1 40\r\n2 2000000000\r\n.\r\n",
       {mail::SendEndless("+OK\r\n", 64u << 20)},
       "larger than the limit",
       "RETR 1"},
  };
  const std::string good_user = MakeMailbox("g", {{"g1", TextMail("b@example.de", "Gut", "3")}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear({"emails", "emailaccounts"});
    Fill(good_user, {{"g1", TextMail("b@example.de", "Gut", "3")}});
    install_.Remove("tmp/lastemailresults.txt");
    mail::ScriptedServer server(session(c.listing, c.retr));
    const std::string bad =
        AddAccount("x", "1", "1", "127.0.0.1(" + std::to_string(server.Port()) + ")");
    AddAccount(good_user, "1");
    const auto started = std::chrono::steady_clock::now();
    const CommandResult run = Run("", true, "VIVEDUVOR_POP3_TIMEOUT=1 ");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // Nothing of the bad account, the good account's message, and an error line that says
    // why without the server's whole answer.
    EXPECT_EQ(Sql("SELECT uid FROM emails"), "g1");
    const std::string report = install_.ReadFile("tmp/lastemailresults.txt");
    EXPECT_NE(report.find(c.reason), std::string::npos) << report;
    EXPECT_LT(report.size(), 4096u);
    // The connection ended with the failed command: nothing came after it, and no late
    // answer was read as the answer to another command.
    ASSERT_FALSE(server.ReceivedLines().empty());
    EXPECT_EQ(server.ReceivedLines().back(), c.last_command);
    (void)bad;
  }
}

// A server that gives no unique ids: each message is known by its header instead, so a
// second run stores nothing again.
TEST_F(ViveduvorE2eTest, AServerWithoutUniqueIdsStoresEachMessageOnce) {
  const std::string first = "From: a@example.de\r\nSubject: Eins\r\n\r\nText\r\n";
  const std::string second = "From: b@example.de\r\nSubject: Zwei\r\n\r\nText\r\n";
  auto session = [&] {
    mail::ServerScript script = {mail::Send("+OK ready\r\n")};
    script = script + mail::Answer("-ERR no capabilities\r\n") + mail::Answer("+OK\r\n") +
             mail::Answer("+OK\r\n") + mail::Answer("+OK\r\n1 40\r\n2 40\r\n.\r\n") +
             mail::Answer("-ERR no UIDL here\r\n");  // the listing
    for (const std::string* text : {&second, &first}) {
      script = script + mail::Answer("-ERR no UIDL here\r\n") +
               mail::Answer("+OK\r\n" + *text + ".\r\n");
    }
    return script + mail::Answer("+OK bye\r\n");
  };
  mail::ScriptedServer server(std::vector<mail::ServerScript>{session(), session()});
  AddAccount("x", "0", "1", "127.0.0.1(" + std::to_string(server.Port()) + ")");
  for (int run = 0; run < 2; ++run) {
    const CommandResult result = Run();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Sql("SELECT betreff FROM emails WHERE uid LIKE 'hdr-%' ORDER BY betreff"),
              "Eins\nZwei");
    EXPECT_EQ(Sql("SELECT count(*) FROM emails"), "2");
  }
  EXPECT_FALSE(install_.Exists("tmp/lastemailresults.txt"));
}

// With an account id only that account is checked; the folder may come without a trailing
// separator.
TEST_F(ViveduvorE2eTest, ChecksOnlyTheNamedAccount) {
  const std::string first_user = MakeMailbox("a", {{"s1", TextMail("a@example.de", "Eins", "1")}});
  const std::string second_user = MakeMailbox("b", {{"s2", TextMail("b@example.de", "Zwei", "2")}});
  AddAccount(first_user, "1");
  const std::string second = AddAccount(second_user, "1");

  CommandResult run = Run(second, /*trailing_slash=*/false);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql("SELECT uid, accountid FROM emails"), "s2|" + second);
  EXPECT_EQ(Mailbox(first_user), std::set<std::string>{"s1"});
  EXPECT_TRUE(Mailbox(second_user).empty());
  EXPECT_EQ(install_.ReadFile("tmp/neuemails.txt"), ExpectedNewMailLines());

  run = Run("999");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Sql("SELECT count(*) FROM emails"), "1");
  EXPECT_EQ(Mailbox(first_user), std::set<std::string>{"s1"});
}

// An unknown filter column ends that account's work and is reported; the next account is
// still checked and the run ends normally.
TEST_F(ViveduvorE2eTest, AccountErrorIsReportedAndTheRunGoesOn) {
  const std::string broken_user = MakeMailbox("a", {{"k1", TextMail("a@example.de", "Eins", "1")},
                                                    {"k2", TextMail("a@example.de", "Zwei", "2")}});
  const std::string good_user = MakeMailbox("b", {{"g1", TextMail("b@example.de", "Gut", "3")}});
  const std::string broken = AddAccount(broken_user, "1");
  const std::string good = AddAccount(good_user, "1");
  AddFilter(broken, 0, "nosuchcolumn", "x", 1, "X");

  const CommandResult run = Run();
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(Sql("SELECT uid, accountid FROM emails"), "g1|" + good);
  EXPECT_EQ(Mailbox(broken_user), (std::set<std::string>{"k1", "k2"}));
  EXPECT_TRUE(Mailbox(good_user).empty());
  const std::string report = install_.ReadFile("tmp/lastemailresults.txt");
  std::string lower = report;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(lower.find("nosuchcolumn"), std::string::npos) << report;
  EXPECT_EQ(install_.ReadFile("tmp/neuemails.txt"), ExpectedNewMailLines());
}

// A refused login, a server that cannot be reached and an account of another type are not
// errors; with nothing new the report files of an earlier run stay as they were.
TEST_F(ViveduvorE2eTest, QuietAccountsWriteNoReports) {
  const std::string user = MakeMailbox("a", {{"q1", TextMail("a@example.de", "Eins", "1")}});
  AddAccount(user, "1", "1", kPop, "falsch");
  AddAccount(user, "1", "1", kNowhere);
  AddAccount(user, "1", "2");
  install_.WriteFile("tmp/neuemails.txt", "1-1\\Posteingang\r\n");

  const CommandResult run = Run();
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(Sql("SELECT count(*) FROM emails"), "0");
  EXPECT_EQ(Mailbox(user), std::set<std::string>{"q1"});
  EXPECT_FALSE(install_.Exists("tmp/lastemailresults.txt"));
  EXPECT_EQ(install_.ReadFile("tmp/neuemails.txt"), "1-1\\Posteingang\r\n");
  EXPECT_FALSE(install_.Exists("tmp/neuemails2.txt"));
}

// Start-up that cannot reach a usable database, and a cycle that cannot read its tables, end
// with status 1 and leave the mail alone. The local database is opened in both modes, so a
// missing one stops the server mode too.
TEST_F(ViveduvorE2eTest, FailedStartUpLeavesTheMailAlone) {
  const std::string user = MakeMailbox("a", {{"x1", TextMail("a@example.de", "Eins", "1")}});
  AddAccount(user, "1");
  const std::string provider = install_.ReadFile("provider.ini");
  struct Case {
    const char* name;
    std::string provider_ini;
    bool local_database;  // whether db.vdb is there
    const char* sql;      // run before the tool, or nullptr
  };
  const std::string unreachable =
      "Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=viveduvor;"
      "Uid=postgres;Pwd=;\n";
  const Case cases[] = {
      {"no local database", provider, false, nullptr},
      {"no local database at line 2",
       provider + (provider.ends_with('\n') ? "" : "\n") + "irgendwo\n", true, nullptr},
      {"server not reachable", unreachable, true, nullptr},
      {"table emails missing", provider, true, "DROP TABLE emails"},
  };
  const std::string database = install_.Join("db.vdb");
  const std::string moved = install_.Join("db.vdb.weg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install_.WriteFile("provider.ini", c.provider_ini);
    if (!c.local_database) fs::rename(database, moved);
    if (c.sql != nullptr) Sql(c.sql);
    const CommandResult run = Run();
    if (!c.local_database) fs::rename(moved, database);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(run.err.empty());
    EXPECT_EQ(Mailbox(user), std::set<std::string>{"x1"});
    EXPECT_EQ(FilesBelow(install_.Join("tmp")), std::set<std::string>{});
  }
  // Without provider.ini the tool makes it empty and runs on the local database.
  install_.Remove("provider.ini");
  const CommandResult run = Run();
  EXPECT_EQ(install_.ReadFile("provider.ini"), "");
  EXPECT_EQ(run.status, Local() ? 1 : 0) << run.err;  // the local tables lack emails now
}

// Usage errors end with status 2 and a message; --help prints the usage.
TEST_F(ViveduvorE2eTest, CommandLine) {
  const CommandResult help = RunCommand(ShellQuote(VIVEDUVOR_PATH) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("viveduvor --init [--directory] INSTALL_DIR"), std::string::npos);
  // --init refuses an existing database of either kind and leaves it as it was.
  const std::string before = Sql("SELECT count(*) FROM emailaccounts");
  for (const char* kind : {"", "--directory "}) {
    const CommandResult init =
        RunCommand(ShellQuote(VIVEDUVOR_PATH) + " --init " + kind + ShellQuote(install_.path()));
    EXPECT_EQ(init.status, 1);
    EXPECT_NE(init.err.find("exists already"), std::string::npos) << init.err;
  }
  for (const char* arguments : {" --init", " --init --directory", " --init a b"}) {
    const CommandResult init = RunCommand(ShellQuote(VIVEDUVOR_PATH) + arguments);
    EXPECT_EQ(init.status, 2) << arguments;
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM emailaccounts"), before);
  const std::string folder = ShellQuote(install_.path() + "/");
  for (const std::string& arguments :
       {""s, folder + " 1 2", folder + " x1", folder + " 12abc", folder + " 1.5"}) {
    SCOPED_TRACE(arguments);
    const CommandResult run = RunCommand(ShellQuote(VIVEDUVOR_PATH) + " " + arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(run.err.empty());
  }
  EXPECT_EQ(FilesBelow(install_.Join("tmp")), std::set<std::string>{});
}

}  // namespace
