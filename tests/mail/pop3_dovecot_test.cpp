// The POP3 client and the popcheck tool against a real Dovecot, which ctest starts before
// these tests with tests/support/dovecot.sh and names in VIVEDUVOR_DOVECOT_DIR. Every test
// gets its own user with a fresh maildir whose file names are the messages' unique ids.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mail/mail_message.h"
#include "mail/mail_part.h"
#include "mail/pop3_client.h"
#include "tests/support/run_command.h"

namespace mail {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The parameterized login and certificate tests run the same steps over these ports, so each of
// them covers plain text, an upgrade by STLS and TLS from the first byte.
constexpr int kStlsPort = 21110;   // offers STLS
constexpr int kPlainPort = 21111;  // no TLS at all
constexpr int kTlsPort = 995;      // TLS from the first byte

// Far above what any of these conversations needs on a loaded machine, far below the
// client's timeout: a wait that ran into the timeout fails the test.
constexpr auto kNoHang = std::chrono::seconds(10);

// Deliver writes bytes unchanged into a file named uid, so tests compare the sizes LIST reports
// and the text Retrieve returns directly with bytes and uid.
struct StoredMessage {
  std::string uid;    // the file's base name, which the server gives as UIDL
  std::string bytes;  // the file, CR LF line ends
};

using test_support::ReadFile;

// Builds a plain text message with CR LF line ends. The Message-ID comes from a hash of the
// subject, so messages with different subjects get different ids. Each body line gets its own CR
// LF, empty ones too: {"a", ""} ends in "a\r\n\r\n" and so closes with a blank line.
std::string TextMessage(std::string_view subject, const std::vector<std::string>& body) {
  std::string text =
      "From: Ana Weber <ana.weber@example.org>\r\n"
      "To: shop@example.net\r\n"
      "Subject: " +
      std::string(subject) +
      "\r\n"
      "Date: Mon, 14 Dec 2026 13:30:16 +0100\r\n"
      "Message-ID: <" +
      std::to_string(std::hash<std::string_view>()(subject)) +
      "@example.org>\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n"
      "\r\n";
  for (const auto& line : body) text += line + "\r\n";
  return text;
}

// Encodes data as standard base64 and breaks the output into CR LF terminated lines of 76
// characters. Example: "ab" gives the group 0x616200, whose sextets 24, 22 and 8 are "YWI", padded
// to "YWI=\r\n". Empty data gives an empty string.
std::string Base64Lines(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t line = 0;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    // n is the number of real input bytes in this group: 3 except in the last group, which may
    // have 1 or 2.
    const std::size_t n = std::min<std::size_t>(3, data.size() - i);
    std::uint32_t group = 0;
    // Missing bytes count as zero, so the three bytes always fill the top 24 bits of group.
    for (std::size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<unsigned char>(data[i + k]) : 0u);
    // n real bytes cover n+1 sextets, so k <= n takes those from the alphabet and fills the rest
    // of the four characters with '='.
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3f] : '=';
    line += 4;
    // 76 characters are exactly 19 groups of 4, so the check meets 76 exactly and never skips past
    // it.
    if (line == 76) {
      out += "\r\n";
      line = 0;
    }
  }
  // Ends a last, shorter line. A length that is a multiple of 57 bytes already ended on a full
  // line and gets no extra CR LF.
  if (line != 0) out += "\r\n";
  return out;
}

using test_support::CommandResult;
using test_support::RunCommand;

class Pop3DovecotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing directory stops the test in SetUp, before any test body touches the server.
    const char* dir = std::getenv("VIVEDUVOR_DOVECOT_DIR");
    ASSERT_NE(dir, nullptr) << "run through ctest, which starts Dovecot and sets "
                               "VIVEDUVOR_DOVECOT_DIR";
    dir_ = dir;
    ca_file_ = (dir_ / "ca.pem").string();
    ASSERT_TRUE(fs::exists(ca_file_)) << ca_file_;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Builds the user name from the suite and test name, lowercased, with every character that is
    // not a letter or digit turned into '-': Pop3DovecotTest and EmptyMailboxListsNothing give
    // "pop3dovecottest-emptymailboxlistsnothing". In the parameterized suites the '/' in the names
    // becomes '-' as well, so each instantiation gets a user of its own.
    for (const char c : std::string(info->test_suite_name()) + "-" + info->name())
      user_ += std::isalnum(static_cast<unsigned char>(c))
                   ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                   : '-';
    // The password follows from the user name, so AddUser writes the same line on every run and
    // finds it there on a rerun.
    password_ = "pw-" + user_;
  }

  // Makes the user's mailbox hold exactly these messages, in this order.
  void Deliver(const std::vector<StoredMessage>& messages) {
    const fs::path maildir = dir_ / "mail" / user_;
    // Deletes whatever an earlier run left in this user's mailbox, so the listing shows only the
    // messages given here.
    fs::remove_all(maildir);
    for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(maildir / sub);
    // Every message goes into new/, named by its unique id.
    for (const auto& message : messages)
      std::ofstream(maildir / "new" / message.uid, std::ios::binary) << message.bytes;
    // The server reads and writes the mailbox as nobody.
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    ASSERT_NE(nobody, nullptr);
    ASSERT_NE(nogroup, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nogroup->gr_gid;
    ASSERT_EQ(chown(maildir.c_str(), uid, gid), 0);
    // The directory itself was changed above; this loop reaches the subdirectories and message
    // files below it.
    for (const auto& entry : fs::recursive_directory_iterator(maildir))
      ASSERT_EQ(chown(entry.path().c_str(), uid, gid), 0) << entry.path();
    // Registers the user only after the mailbox is complete, so the first login already sees every
    // message.
    AddUser();
  }

  // The server looks at the passwd file at most once a second and rereads it when its time
  // stamp or size changed. The file only ever grows, so a look in a later second than the
  // write finds the new user: the login waits for that second.
  void AddUser() {
    const fs::path passwd = dir_ / "passwd";
    const std::string line = user_ + ":{PLAIN}" + password_ + "\n";
    // If the line is already there, nothing is written, the file's time stamp and size stay the
    // same, and there is nothing to wait for.
    if (ReadFile(passwd).find(line) != std::string::npos) return;
    std::ofstream(passwd, std::ios::binary | std::ios::app) << line;
    const auto now = std::chrono::system_clock::now();
    // Sleeps until 20 ms past the next whole second: a write at 12.3 s waits until 13.02 s.
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) +
                                  std::chrono::milliseconds(20));
  }

  // Returns a client with this test's user, password and CA file, set up but not yet connected.
  std::unique_ptr<Pop3Client> Client(int port, const std::string& host = "127.0.0.1") {
    auto client = std::make_unique<Pop3Client>();
    client->host = host;
    client->port = port;
    client->user_name = user_;
    client->password = password_;
    client->ca_file = ca_file_;
    // 30 s lies well above kNoHang, so a test that measures a wait against kNoHang fails instead
    // of sitting out the client's timeout.
    client->SetTimeOut(30);
    return client;
  }

  // Its ASSERTs return only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test itself.
  static void Open(Pop3Client& client) {
    ASSERT_TRUE(client.Connect()) << client.LastResponse();
    ASSERT_TRUE(client.Login()) << client.LastResponse();
  }

  // The unique ids the server lists now, from a conversation of its own.
  std::vector<std::string> ListedUids() {
    // A new conversation sees only deletions that an earlier QUIT committed; the plain port keeps
    // this check free of TLS.
    auto client = Client(kPlainPort);
    Open(*client);
    std::vector<std::string> uids;
    for (int n = 1; n <= client->MessageCount(); ++n) uids.push_back(client->GetUidl(n));
    // EXPECT instead of ASSERT, because an ASSERT cannot return from a function that returns a
    // value.
    EXPECT_TRUE(client->Quit());
    return uids;
  }

  CommandResult Popcheck(const std::string& environment, const std::string& arguments) {
    // env -u removes any POP3_PASSWORD the test process inherited, so only the environment
    // argument sets it. POPCHECK_PATH is a string literal joined into the quoted program path, and
    // the CA file reaches the tool through VIVEDUVOR_CA_FILE.
    return RunCommand("env -u POP3_PASSWORD VIVEDUVOR_CA_FILE='" + ca_file_ + "' " + environment +
                      " '" POPCHECK_PATH "' " + arguments);
  }

  fs::path dir_;
  std::string ca_file_;
  std::string user_;
  std::string password_;
};

// Three messages with distinct subjects and ids, used in order as messages 1, 2 and 3.
const StoredMessage kFirst{
    "1765715416.first.example",
    TextMessage("Rechnung 10442", {"Guten Tag,", "", "anbei die Rechnung."})};
const StoredMessage kSecond{
    "1765715417.second.example",
    TextMessage("Lieferung", {"Die Lieferung kommt am Freitag.", "Mit freundlichen Gruessen"})};
// The 3000-character line makes the third message much larger than the other two, so a size list
// that mixes up the messages fails.
const StoredMessage kThird{"1765715418.third.example",
                           TextMessage("Mahnung", {std::string(3000, 'x'), "Ende"})};

// ---------------------------------------------------------------------------------------
// Connecting and logging in on each kind of port.

struct PortCase {
  const char* name;
  int port;
  bool secure;
};

// gtest prints the case's name, not its raw bytes, when a parameterized test fails.
void PrintTo(const PortCase& c, std::ostream* out) { *out << c.name; }

class Pop3DovecotLoginTest : public Pop3DovecotTest,
                             public ::testing::WithParamInterface<PortCase> {};

TEST_P(Pop3DovecotLoginTest, LogsInAndListsTheMailbox) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst, kSecond}));
  auto client = Client(GetParam().port);
  ASSERT_TRUE(client->Connect()) << client->LastResponse();
  EXPECT_TRUE(client->Connected());
  EXPECT_EQ(client->Secure(), GetParam().secure);
  // -1 means there is no listing yet: before login the client knows no message count.
  EXPECT_EQ(client->MessageCount(), -1);
  ASSERT_TRUE(client->Login()) << client->LastResponse();
  EXPECT_TRUE(client->LoggedIn());
  EXPECT_EQ(client->MessageCount(), 2);
  // One UIDL after login shows that the listing matches the maildir file names on each kind of
  // port.
  EXPECT_EQ(client->GetUidl(2), kSecond.uid);
  EXPECT_EQ(client->Secure(), GetParam().secure);
  EXPECT_TRUE(client->Quit());
  EXPECT_FALSE(client->Connected());
  EXPECT_FALSE(client->LoggedIn());
  // Quit also resets the TLS state and the count, so a finished client looks like a new one.
  EXPECT_FALSE(client->Secure());
  EXPECT_EQ(client->MessageCount(), -1);
}

// The name generator turns each case into the suffix Plain, Stls or ImplicitTls.
INSTANTIATE_TEST_SUITE_P(Ports, Pop3DovecotLoginTest,
                         ::testing::Values(PortCase{"Plain", kPlainPort, false},
                                           PortCase{"Stls", kStlsPort, true},
                                           PortCase{"ImplicitTls", kTlsPort, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Pop3DovecotTest, CaFileComesFromTheEnvironment) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst}));
  const char* saved = std::getenv("VIVEDUVOR_CA_FILE");
  // The prior value is kept so that the end of the test can set it again.
  const std::optional<std::string> previous =
      saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;

  setenv("VIVEDUVOR_CA_FILE", ca_file_.c_str(), 1);
  // The constructor reads VIVEDUVOR_CA_FILE into ca_file, as the next line checks.
  Pop3Client trusting;
  EXPECT_EQ(trusting.ca_file, ca_file_);
  trusting.host = "127.0.0.1";
  trusting.port = kTlsPort;
  trusting.user_name = user_;
  trusting.password = password_;
  EXPECT_TRUE(trusting.Connect()) << trusting.LastResponse();
  EXPECT_TRUE(trusting.Secure());
  EXPECT_TRUE(trusting.Login()) << trusting.LastResponse();
  EXPECT_TRUE(trusting.Quit());

  // Without it only the system's trust store counts, and that does not know the test CA.
  unsetenv("VIVEDUVOR_CA_FILE");
  Pop3Client plain;
  // After unsetenv the default is empty.
  EXPECT_EQ(plain.ca_file, "");
  plain.host = "127.0.0.1";
  plain.port = kTlsPort;
  EXPECT_FALSE(plain.Connect());
  // The reason for the refusal ends up in LastResponse.
  EXPECT_NE(plain.LastResponse().find("certificate"), std::string::npos) << plain.LastResponse();

  // EXPECTs do not end the test, so this line runs even after a failed check above. When there was
  // no prior value, the variable stays unset.
  if (previous) setenv("VIVEDUVOR_CA_FILE", previous->c_str(), 1);
}

TEST_F(Pop3DovecotTest, WrongPasswordIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst}));
  auto client = Client(kStlsPort);
  // Only the password is wrong, so the refusal comes from the server after a good connection.
  client->password = "not-" + password_;
  ASSERT_TRUE(client->Connect()) << client->LastResponse();
  EXPECT_FALSE(client->Login());
  EXPECT_FALSE(client->LoggedIn());
  EXPECT_EQ(client->MessageCount(), -1);
  // After a refused login the listing stays empty and the message accessors fail.
  EXPECT_TRUE(client->MessageSizes().empty());
  EXPECT_EQ(client->LastResponse().substr(0, 4), "-ERR") << client->LastResponse();
  EXPECT_EQ(client->GetUidl(1), "");
  EXPECT_FALSE(client->Retrieve(1));
  // The connection itself is still good.
  EXPECT_TRUE(client->Connected());
  EXPECT_TRUE(client->Quit());
}

// ---------------------------------------------------------------------------------------
// Listing and unique ids.

TEST_F(Pop3DovecotTest, ListGivesTheFileSizes) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst, kSecond, kThird}));
  auto client = Client(kPlainPort);
  ASSERT_NO_FATAL_FAILURE(Open(*client));
  EXPECT_EQ(client->MessageCount(), 3);
  // Index 0 holds 0, so the size of message n sits at index n, as MessageSizes().at(1) in the
  // large message test relies on.
  const MessageSize expected{0, static_cast<std::int32_t>(kFirst.bytes.size()),
                             static_cast<std::int32_t>(kSecond.bytes.size()),
                             static_cast<std::int32_t>(kThird.bytes.size())};
  EXPECT_EQ(client->MessageSizes(), expected);
  EXPECT_TRUE(client->Quit());
}

TEST_F(Pop3DovecotTest, EmptyMailboxListsNothing) {
  ASSERT_NO_FATAL_FAILURE(Deliver({}));
  auto client = Client(kStlsPort);
  ASSERT_NO_FATAL_FAILURE(Open(*client));
  // An empty mailbox gives a count of 0, not -1, because the login succeeded.
  EXPECT_EQ(client->MessageCount(), 0);
  EXPECT_TRUE(client->MessageSizes().empty());
  EXPECT_FALSE(client->Retrieve(1));
  EXPECT_EQ(client->GetUidl(1), "");
  EXPECT_FALSE(client->DeleteMessage(1));
  EXPECT_TRUE(client->Quit());
}

TEST_F(Pop3DovecotTest, UidlGivesTheFileNames) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst, kSecond, kThird}));
  auto client = Client(kStlsPort);
  ASSERT_NO_FATAL_FAILURE(Open(*client));
  EXPECT_EQ(client->GetUidl(1), kFirst.uid);
  EXPECT_EQ(client->GetUidl(2), kSecond.uid);
  EXPECT_EQ(client->GetUidl(3), kThird.uid);
  EXPECT_TRUE(client->Quit());
}

TEST_F(Pop3DovecotTest, UidlOutOfRangeIsEmptyAndSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst, kSecond}));
  auto client = Client(kPlainPort);
  ASSERT_NO_FATAL_FAILURE(Open(*client));
  ASSERT_EQ(client->GetUidl(1), kFirst.uid);
  const std::string answer = client->LastResponse();
  // Zero, negative, one past the count, far past it, and INT_MAX. The client rejects each of them
  // before sending anything.
  for (const int n : {0, -1, 3, 1000, INT_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(client->GetUidl(n), "");
    EXPECT_FALSE(client->Retrieve(n));
    EXPECT_FALSE(client->DeleteMessage(n));
    // Still the answer to the last command that went out.
    EXPECT_EQ(client->LastResponse(), answer);
  }
  EXPECT_TRUE(client->Connected());
  EXPECT_EQ(client->GetUidl(2), kSecond.uid);
  EXPECT_TRUE(client->Retrieve(2)) << client->LastResponse();
  EXPECT_TRUE(client->Quit());
}

// ---------------------------------------------------------------------------------------
// Retrieval.

TEST_F(Pop3DovecotTest, RetrieveUndoesDotStuffingAndKeepsErrLines) {
  // Lines of dots that the server must dot-stuff and the client must unstuff, and lines that start
  // with "-ERR", which the client must not take for an error status.
  const std::vector<std::string> body = {
      "Guten Tag,",
      ".",
      "..",
      ".eine Zeile mit Punkt",
      "..zwei Punkte",
      "-ERR diese Zeile gehoert zur Nachricht",
      "...",
      "-ERR",
      "Ende.",
  };
  const StoredMessage dotted{"1765715420.dotted.example", TextMessage("Punkte", body)};
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst, dotted}));
  // The plain and implicit TLS ports both go through the same unstuffing.
  for (const int port : {kPlainPort, kTlsPort}) {
    SCOPED_TRACE(port);
    auto client = Client(port);
    MailMessage message;
    // Retrieve fills this message object as well as MessageSource.
    client->mail_message = &message;
    ASSERT_NO_FATAL_FAILURE(Open(*client));
    ASSERT_TRUE(client->Retrieve(2)) << client->LastResponse();
    EXPECT_EQ(client->MessageSource(), dotted.bytes);
    EXPECT_EQ(message.GetSubject(), "Punkte");
    EXPECT_EQ(message.GetFromAddress(), "ana.weber@example.org");
    // FindParts must run before TextPlain can return the body lines.
    message.FindParts();
    EXPECT_EQ(message.TextPlain(), body);
    // A second Retrieve replaces the source and the parsed message with message 1.
    ASSERT_TRUE(client->Retrieve(1)) << client->LastResponse();
    EXPECT_EQ(client->MessageSource(), kFirst.bytes);
    EXPECT_EQ(message.GetSubject(), "Rechnung 10442");
    EXPECT_TRUE(client->Quit());
  }
}

// A long message of lines that begin with "-ERR", then lines that begin with ".", retrieved
// over TLS. The server's TLS records hold 8 KB of its output after login ("+OK Logged in.",
// the listing, then the answer "+OK <size> octets" and the message). The lines are 64 bytes
// long and the header is padded so that they start at multiples of 64 in that output: many
// of the chunks the client reads begin with "-ERR" and end with CR LF.
TEST_F(Pop3DovecotTest, RetrieveOfManyErrAndDotLinesIsNotCutShort) {
  std::vector<std::string> body;
  for (int i = 0; i < 32768; ++i) {
    // "-ERR " plus a six-digit number (100000 to 132767) plus a space makes 12 characters. Padding
    // to 62 plus CR LF gives 64-byte lines, 32768 of them, which is 2 MiB.
    std::string line = "-ERR " + std::to_string(100000 + i) + " ";
    body.push_back(line + std::string(62 - line.size(), 'e'));
  }
  // Lines with even i are a lone ".", the rest start with "..", so every one of them is
  // dot-stuffed on the wire.
  for (int i = 0; i < 1000; ++i) body.push_back(i % 2 == 0 ? "." : ".. punkt " + std::to_string(i));
  std::string bytes;
  // Each step lengthens the subject by one byte, so over at most 64 tries the header length passes
  // through every remainder modulo 64. The size text in before is recomputed each time, because
  // its digit count can change.
  for (std::size_t padding = 0; padding < 64; ++padding) {
    bytes = TextMessage("Fehlerzeilen " + std::string(padding, 'x'), body);
    const std::string size = std::to_string(bytes.size());
    // A model of the server's output before the body: the login answer, the one-line listing and
    // the RETR status line, all carrying the message size.
    const std::string before = "+OK Logged in.\r\n+OK 1 messages:\r\n1 " + size + "\r\n.\r\n" +
                               "+OK " + size + " octets\r\n";
    // Stops when the body, the first byte after the blank line, starts at a multiple of 64, so
    // every body line starts at a multiple of 64 too.
    if ((before.size() + bytes.find("\r\n\r\n") + 4) % 64 == 0) break;
  }
  const StoredMessage err_lines{"1765715421.err-lines.example", bytes};
  ASSERT_NO_FATAL_FAILURE(Deliver({err_lines}));
  for (const int port : {kPlainPort, kStlsPort}) {
    SCOPED_TRACE(port);
    auto client = Client(port);
    ASSERT_NO_FATAL_FAILURE(Open(*client));
    ASSERT_TRUE(client->Retrieve(1)) << client->LastResponse().substr(0, 200);
    // EXPECT_TRUE on == reports only the two sizes on failure instead of printing megabytes.
    EXPECT_TRUE(client->MessageSource() == err_lines.bytes)
        << "got " << client->MessageSource().size() << " of " << err_lines.bytes.size() << " bytes";
    EXPECT_TRUE(client->Quit());
  }
}

TEST_F(Pop3DovecotTest, LargeMessageArrivesIntactWithProgress) {
  // 15 MiB of random bytes that the base64 attachment has to carry through unchanged.
  std::string payload(15 * 1024 * 1024, '\0');
  // A fixed seed gives the same payload on every run, so a failure can be repeated.
  std::mt19937 random(20261214);
  // Only the low 8 bits of each 32-bit draw are kept.
  for (char& c : payload) c = static_cast<char>(random() & 0xff);
  const std::string boundary = "----=_Part_4711";
  const std::string bytes =
      "From: Lager <lager@example.net>\r\n"
      "To: shop@example.net\r\n"
      "Subject: Bestandsliste\r\n"
      "Date: Mon, 14 Dec 2026 13:30:16 +0100\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"" +
      boundary +
      "\"\r\n"
      "\r\n"
      "--" +
      boundary +
      "\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n"
      "\r\n"
      "Die Liste ist angehaengt.\r\n"
      "--" +
      boundary +
      "\r\n"
      "Content-Type: application/octet-stream; name=\"bestand.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"bestand.bin\"\r\n"
      "\r\n" +
      Base64Lines(payload) + "--" + boundary + "--\r\n";
  // 15 MiB of input gives exactly 20 MiB (20971520 characters) of base64, and the CR LF after each
  // 76 characters plus the headers push the message past that bound.
  ASSERT_GT(bytes.size(), 20u * 1024 * 1024);
  ASSERT_NO_FATAL_FAILURE(Deliver({{"1765715422.large.example", bytes}}));

  auto client = Client(kTlsPort);
  MailMessage message;
  client->mail_message = &message;
  std::vector<std::pair<std::size_t, std::size_t>> reports;
  // Records every progress call as a pair of total and current byte counts.
  client->SetOnProgress(
      [&](std::size_t total, std::size_t current) { reports.emplace_back(total, current); });
  ASSERT_NO_FATAL_FAILURE(Open(*client));
  // The listing's size for message 1 must match the file, which is also the total the progress
  // reports must carry.
  ASSERT_EQ(client->MessageSizes().at(1), static_cast<std::int32_t>(bytes.size()));
  ASSERT_TRUE(client->Retrieve(1)) << client->LastResponse().substr(0, 200);
  EXPECT_TRUE(client->MessageSource() == bytes);

  // More than ten calls, each with the message size as total and a count above the one before.
  ASSERT_GT(reports.size(), 10u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].first, bytes.size());
    if (i > 0) {
      EXPECT_GT(reports[i].second, reports[i - 1].second) << i;
    }
  }
  // The last report counts the whole response: the message, its "+OK" line and the end.
  EXPECT_GE(reports.back().second, bytes.size());
  EXPECT_LE(reports.back().second, bytes.size() + 200);

  EXPECT_EQ(message.GetSubject(), "Bestandsliste");
  message.FindParts();
  EXPECT_EQ(message.TextPlain(), std::vector<std::string>{"Die Liste ist angehaengt."});
  ASSERT_EQ(message.AttachList().size(), 1u);
  // The single attachment is the base64 part; decoding it must give back the payload byte for
  // byte.
  MailPart& attachment = *message.AttachList()[0];
  EXPECT_EQ(attachment.GetFileName(), "bestand.bin");
  ASSERT_TRUE(attachment.Decode());
  EXPECT_TRUE(attachment.DecodedBody() == payload);
  EXPECT_TRUE(client->Quit());
}

TEST_F(Pop3DovecotTest, RefusedRetrieveEndsTheWaitAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst, kSecond}));
  auto client = Client(kStlsPort);
  ASSERT_NO_FATAL_FAILURE(Open(*client));
  // The message is now marked as deleted, and the server refuses it from here on.
  ASSERT_TRUE(client->DeleteMessage(1)) << client->LastResponse();
  // The server refuses a deleted message with a single line; waiting for the end of a
  // listing would run into the timeout.
  const auto start = Clock::now();
  EXPECT_FALSE(client->Retrieve(1));
  EXPECT_LT(Clock::now() - start, kNoHang);
  EXPECT_EQ(client->LastResponse().substr(0, 4), "-ERR") << client->LastResponse();
  // A refused retrieve leaves no source behind from an earlier message.
  EXPECT_EQ(client->MessageSource(), "");
  EXPECT_EQ(client->GetUidl(1), "");
  EXPECT_EQ(client->LastResponse().substr(0, 4), "-ERR") << client->LastResponse();
  // The conversation goes on.
  EXPECT_TRUE(client->Retrieve(2)) << client->LastResponse();
  EXPECT_EQ(client->MessageSource(), kSecond.bytes);
  EXPECT_TRUE(client->Quit());
}

// ---------------------------------------------------------------------------------------
// Deleting and quitting.

TEST_F(Pop3DovecotTest, DeletedMessageIsGoneAfterQuit) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst, kSecond, kThird}));
  auto client = Client(kStlsPort);
  ASSERT_NO_FATAL_FAILURE(Open(*client));
  EXPECT_TRUE(client->DeleteMessage(2)) << client->LastResponse();
  // DELE only marks the message; it disappears when Quit commits.
  EXPECT_EQ(client->LastResponse().substr(0, 3), "+OK");
  EXPECT_TRUE(client->Quit());
  // Checked in a new conversation, which shows only committed deletions.
  EXPECT_EQ(ListedUids(), (std::vector<std::string>{kFirst.uid, kThird.uid}));
}

TEST_F(Pop3DovecotTest, DeleteOnRetrieveDeletesEachRetrievedMessage) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst, kSecond, kThird}));
  auto client = Client(kTlsPort);
  // Each successful Retrieve is followed by a deletion of that message in the same session.
  client->delete_on_retrieve = true;
  ASSERT_NO_FATAL_FAILURE(Open(*client));
  ASSERT_TRUE(client->Retrieve(1)) << client->LastResponse();
  EXPECT_EQ(client->MessageSource(), kFirst.bytes);
  ASSERT_TRUE(client->Retrieve(3)) << client->LastResponse();
  EXPECT_EQ(client->MessageSource(), kThird.bytes);
  // Deleted in this session already: the server refuses to hand it out again.
  EXPECT_FALSE(client->Retrieve(1));
  EXPECT_TRUE(client->Quit());
  // Message 2 was never retrieved, so it alone is left.
  EXPECT_EQ(ListedUids(), std::vector<std::string>{kSecond.uid});
}

TEST_F(Pop3DovecotTest, QuitTwiceFailsTheSecondTime) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst}));
  auto client = Client(kPlainPort);
  ASSERT_NO_FATAL_FAILURE(Open(*client));
  EXPECT_TRUE(client->Quit());
  const std::string goodbye = client->LastResponse();
  EXPECT_EQ(goodbye.substr(0, 3), "+OK");
  // The second Quit sends nothing, so LastResponse still holds the first goodbye.
  EXPECT_FALSE(client->Quit());
  EXPECT_EQ(client->LastResponse(), goodbye);
  EXPECT_FALSE(client->Connected());
  EXPECT_EQ(client->MessageCount(), -1);
  // Without a connection, Login and GetUidl fail at once.
  EXPECT_FALSE(client->Login());
  EXPECT_EQ(client->GetUidl(1), "");
}

TEST_F(Pop3DovecotTest, QuitWithoutLoginEndsTheConversation) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst}));
  auto client = Client(kTlsPort);
  ASSERT_TRUE(client->Connect()) << client->LastResponse();
  // QUIT works before login as well and closes the connection.
  EXPECT_TRUE(client->Quit());
  EXPECT_FALSE(client->Connected());
  // The same client connects again.
  ASSERT_NO_FATAL_FAILURE(Open(*client));
  EXPECT_EQ(client->MessageCount(), 1);
  EXPECT_TRUE(client->Quit());
}

// ---------------------------------------------------------------------------------------
// Certificates.

struct CertificateCase {
  const char* name;
  int port;
  const char* host;
  const char* ca;  // file name in the Dovecot directory; empty for none
  // Whether Connect is expected to succeed with this port, host and CA file.
  bool verifies;
};

void PrintTo(const CertificateCase& c, std::ostream* out) { *out << c.name; }

class Pop3DovecotCertificateTest : public Pop3DovecotTest,
                                   public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(Pop3DovecotCertificateTest, ConnectsOnlyWhenTheCertificateVerifies) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst}));
  const CertificateCase& c = GetParam();
  auto client = Client(c.port, c.host);
  // An empty ca means only the system's trust store, which does not know the test CA.
  client->ca_file = *c.ca == '\0' ? "" : (dir_ / c.ca).string();
  const auto start = Clock::now();
  const bool connected = client->Connect();
  // Refusing a certificate must be as quick as accepting one, not a wait for the timeout.
  EXPECT_LT(Clock::now() - start, kNoHang);
  if (c.verifies) {
    ASSERT_TRUE(connected) << client->LastResponse();
    EXPECT_TRUE(client->Secure());
    ASSERT_TRUE(client->Login()) << client->LastResponse();
    EXPECT_EQ(client->MessageCount(), 1);
    EXPECT_TRUE(client->Quit());
    return;
  }
  // A refused certificate leaves the client unconnected and not secure, with the reason in
  // LastResponse.
  EXPECT_FALSE(connected);
  EXPECT_FALSE(client->Connected());
  EXPECT_FALSE(client->Secure());
  EXPECT_NE(client->LastResponse().find("certificate"), std::string::npos)
      << client->LastResponse();
  EXPECT_FALSE(client->Login());
  // Nothing is left over from the failed attempt: the same client gets in once it trusts
  // the right CA and uses a name the certificate carries.
  client->ca_file = ca_file_;
  client->host = "127.0.0.1";
  ASSERT_NO_FATAL_FAILURE(Open(*client));
  EXPECT_TRUE(client->Secure());
  EXPECT_EQ(client->MessageCount(), 1);
  EXPECT_TRUE(client->Quit());
}

// "127.1" reaches 127.0.0.1 but is a name the server's certificate does not carry.
INSTANTIATE_TEST_SUITE_P(
    Certificates, Pop3DovecotCertificateTest,
    ::testing::Values(
        CertificateCase{"ImplicitTlsUnrelatedCa", kTlsPort, "127.0.0.1", "other-ca.pem", false},
        CertificateCase{"StlsUnrelatedCa", kStlsPort, "127.0.0.1", "other-ca.pem", false},
        CertificateCase{"ImplicitTlsNoExtraCa", kTlsPort, "127.0.0.1", "", false},
        CertificateCase{"ImplicitTlsNameNotInCertificate", kTlsPort, "127.1", "ca.pem", false},
        CertificateCase{"StlsNameNotInCertificate", kStlsPort, "127.1", "ca.pem", false},
        CertificateCase{"ImplicitTlsLocalhost", kTlsPort, "localhost", "ca.pem", true},
        CertificateCase{"StlsLocalhost", kStlsPort, "localhost", "ca.pem", true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Pop3DovecotTest, ClosedPortFailsQuicklyWithTheReason) {
  // Nothing listens on port 1, so the connection is refused.
  auto client = Client(1);
  // A long timeout makes sure that a quick failure comes from the refusal and not from running out
  // of time.
  client->SetTimeOut(60);
  const auto start = Clock::now();
  EXPECT_FALSE(client->Connect());
  EXPECT_LT(Clock::now() - start, kNoHang);
  EXPECT_FALSE(client->Connected());
  EXPECT_NE(client->LastResponse().find("refused"), std::string::npos) << client->LastResponse();
  EXPECT_FALSE(client->Login());
  // With no connection there is nothing to quit, so Quit reports failure.
  EXPECT_FALSE(client->Quit());
}

// ---------------------------------------------------------------------------------------
// The popcheck tool.

TEST_F(Pop3DovecotTest, PopcheckListsCountAndUids) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst, kSecond}));
  for (const int port : {kPlainPort, kStlsPort, kTlsPort}) {
    SCOPED_TRACE(port);
    const CommandResult result = Popcheck("POP3_PASSWORD='" + password_ + "'",
                                      "'127.0.0.1(" + std::to_string(port) + ")' " + user_);
    EXPECT_EQ(result.status, 0) << result.err;
    // The output is "count N", then one "number uid" line per message, with nothing on stderr.
    EXPECT_EQ(result.out, "count 2\n1 " + kFirst.uid + "\n2 " + kSecond.uid + "\n");
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(Pop3DovecotTest, PopcheckRetrievePrintsAJsonLine) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst, kSecond}));
  const CommandResult result =
      Popcheck("POP3_PASSWORD='" + password_ + "'",
               "--retrieve 2 '127.0.0.1(" + std::to_string(kStlsPort) + ")' " + user_);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string listing = "count 2\n1 " + kFirst.uid + "\n2 " + kSecond.uid + "\n";
  ASSERT_EQ(result.out.substr(0, listing.size()), listing);
  // Whatever follows the listing is the retrieved message as JSON.
  const std::string json = result.out.substr(listing.size());
  const std::string start = "{\"file\":\"message 2\",\"subject\":\"Lieferung\",";
  EXPECT_EQ(json.substr(0, start.size()), start);
  EXPECT_NE(json.find("\"from_address\":\"ana.weber@example.org\""), std::string::npos) << json;
  EXPECT_NE(json.find("Die Lieferung kommt am Freitag."), std::string::npos) << json;
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.back(), '\n');
  // The only newline is the last character, so the JSON takes up exactly one line.
  EXPECT_EQ(json.find('\n'), json.size() - 1) << json;
  // Retrieving deletes nothing.
  EXPECT_EQ(ListedUids(), (std::vector<std::string>{kFirst.uid, kSecond.uid}));
}

TEST_F(Pop3DovecotTest, PopcheckDeletes) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst, kSecond, kThird}));
  const CommandResult result =
      Popcheck("POP3_PASSWORD='" + password_ + "'",
               "--delete 1 --delete 3 '127.0.0.1(" + std::to_string(kTlsPort) + ")' " + user_);
  EXPECT_EQ(result.status, 0) << result.err;
  // stdout still lists all three messages; the deletions show only in the later conversation.
  EXPECT_EQ(result.out,
            "count 3\n1 " + kFirst.uid + "\n2 " + kSecond.uid + "\n3 " + kThird.uid + "\n");
  EXPECT_EQ(ListedUids(), std::vector<std::string>{kSecond.uid});
}

TEST_F(Pop3DovecotTest, PopcheckWrongPasswordShowsTheServersAnswer) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst}));
  const CommandResult result =
      Popcheck("POP3_PASSWORD='wrong'", "'127.0.0.1(" + std::to_string(kStlsPort) + ")' " + user_);
  // Status 1 means the server or the connection failed; stderr carries the server's -ERR answer.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("-ERR"), std::string::npos) << result.err;
}

TEST_F(Pop3DovecotTest, PopcheckWithoutPasswordIsACommandLineError) {
  ASSERT_NO_FATAL_FAILURE(Deliver({kFirst}));
  // The empty environment and env -u leave POP3_PASSWORD unset.
  const CommandResult result = Popcheck("", "'127.0.0.1(" + std::to_string(kStlsPort) + ")' " + user_);
  // Status 2 marks a usage error, and the message names the missing variable.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("POP3_PASSWORD"), std::string::npos) << result.err;
}

TEST_F(Pop3DovecotTest, PopcheckUnreachableServerFails) {
  // No Deliver is needed, because the connection fails before any login.
  const CommandResult result = Popcheck("POP3_PASSWORD='" + password_ + "'", "'127.0.0.1(1)' " + user_);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("refused"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace mail
