/*
 * Tests Pop3Client against ScriptedServer, a loopback server thread that plays a fixed list of
 * send, read, pause and hang-up steps, so each test decides exactly which bytes arrive and when.
 * Scripts are built from UpToCapa, UpToList and Answer and joined with operator+, and each step
 * pair must match the order in which the client sends its commands. A Session owns the event loop
 * and the client. Each test calls client operations and then checks the client's state and
 * server.ReceivedLines(). ReceivedLines joins the server thread, so it is called only after the
 * client has quit or lost the connection.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mail/mail_message.h"
#include "mail/pop3_client.h"
#include "platform/event_loop.h"
#include "tests/mail/scripted_server.h"

namespace mail {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// Generous bound for "the wait ended and did not hang"; the clients wait 20 s otherwise.
constexpr auto kNoHang = std::chrono::seconds(10);

constexpr char kGreeting[] = "+OK scripted POP3 server ready\r\n";
// No STLS line is listed, so any session built on the default UpToCapa() stays in plain text and
// goes straight on to USER.
constexpr char kCapa[] = "+OK capability list follows\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n";
// Sent through Answer(kBye), so the server reads the QUIT line first and the test can find "QUIT"
// in ReceivedLines.
constexpr char kBye[] = "+OK bye\r\n";
// Ends in CR LF and has no line starting with a dot, so RetrAnswer only has to add the ".\r\n"
// terminator, and MessageSource() can be compared with it byte for byte.
constexpr char kMessage[] =
    "From: Anna <anna@example.org>\r\nSubject: hello\r\n\r\nfirst line\r\nlast line\r\n";

// Takes the left list by value and appends to that copy, so expressions such as kLoginLines +
// Lines{"QUIT"} leave kLoginLines unchanged.
Lines operator+(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// The server's side up to its answer to CAPA.
ServerScript UpToCapa(std::string capa = kCapa) {
  // Greeting first, then one ReadLine for the client's CAPA, then the capability answer. The
  // default argument lets a test replace only the CAPA answer.
  return {Send(kGreeting), ReadLine(), Send(std::move(capa))};
}

// The server's side up to its answer to LIST, with USER and PASS accepted.
ServerScript UpToList(std::string list) {
  // Three read-and-answer pairs in the order the client sends USER, PASS and LIST, so the listing
  // passed in is always the answer to LIST.
  return UpToCapa() + ServerScript{ReadLine(), Send("+OK\r\n"),
                                   ReadLine(), Send("+OK logged in\r\n"),
                                   ReadLine(), Send(std::move(list))};
}

// Connect sends CAPA, as the STLS test's received lines show, and Login sends the other three, so
// a session that logs in on a plain-text server always starts with these four lines.
const Lines kLoginLines = {"CAPA", "USER anna", "PASS secret", "LIST"};

// The RETR answer for kMessage.
std::string RetrAnswer() { return std::string("+OK message follows\r\n") + kMessage + ".\r\n"; }

// A client on its own event loop, aimed at a scripted server.
struct Session {
  // The timeout is 20 (seconds, going by the kNoHang note); tests that need a quick failure lower
  // it with SetTimeOut(1) after construction.
  explicit Session(const ScriptedServer& server) {
    client.host = "127.0.0.1";
    client.port = server.Port();
    client.user_name = "anna";
    client.password = "secret";
    client.SetTimeOut(20);
  }

  // Login is not attempted when Connect fails, because && short-circuits.
  bool LogIn() { return client.Connect() && client.Login(); }

  // Declared before client, so the loop is built before the client that takes it by reference and
  // is destroyed after it.
  platform::EventLoop loop;
  Pop3Client client{loop};
};

// --- Login and the listing ---

TEST(Pop3ScriptedTest, ListingGivesCountAndSizes) {
  struct Case {
    std::string list;
    int count;
    MessageSize sizes;
  };
  // count is the highest listed message number, and sizes is indexed by that number with slot 0
  // unused. For example, "1 10" and "3 30" give count 3 and sizes {0, 10, 0, 30}, where message
  // 2's slot stays 0.
  const Case cases[] = {
      {"+OK 0 messages\r\n.\r\n", 0, {}},
      {"+OK\r\n.\r\n", 0, {}},
      {"+OK\r\n1 120\r\n2 4400\r\n.\r\n", 2, {0, 120, 4400}},
      {"+OK 2 messages (4520 octets)\r\n1 120\r\n2 4400\r\n.\r\n", 2, {0, 120, 4400}},
      // The count is the number of the last listed message, not the number of lines.
      {"+OK\r\n1 10\r\n3 30\r\n.\r\n", 3, {0, 10, 0, 30}},
      // A size that is not a number counts as 0, one too large for its type as the largest.
      {"+OK\r\n1 big\r\n2\r\n.\r\n", 2, {0, 0, 0}},
      {"+OK\r\n1 2147483648\r\n.\r\n", 1, {0, INT32_MAX}},
  };
  // Each case gets a fresh server and session, so no script or client state carries over from one
  // case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    ScriptedServer server(UpToList(c.list) + Answer(kBye));
    Session s(server);
    ASSERT_TRUE(s.client.Connect());
    EXPECT_TRUE(s.client.Connected());
    // -1 stands for "no listing yet": it holds between Connect and Login and again after Quit.
    EXPECT_EQ(s.client.MessageCount(), -1);
    EXPECT_TRUE(s.client.Login());
    EXPECT_TRUE(s.client.LoggedIn());
    EXPECT_EQ(s.client.MessageCount(), c.count);
    EXPECT_EQ(s.client.MessageSizes(), c.sizes);
    // LastResponse keeps the whole multi-line LIST answer, including its terminating dot line, not
    // just the status line.
    EXPECT_EQ(s.client.LastResponse(), c.list);
    EXPECT_TRUE(s.client.Quit());
    EXPECT_EQ(s.client.MessageCount(), -1);
    EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"QUIT"}));
  }
}

TEST(Pop3ScriptedTest, RefusedLoginSendsNoFurtherCommand) {
  struct Case {
    ServerScript script;
    std::string refusal;
    Lines sent;
  };
  // The first case refuses PASS and the second refuses USER. In both, the expected lines stop at
  // the refused command, so a refusal must keep Login from sending anything further, LIST
  // included.
  const Case cases[] = {
      {UpToCapa() + Answer("+OK\r\n") + Answer("-ERR invalid password\r\n"),
       "-ERR invalid password\r\n",
       {"CAPA", "USER anna", "PASS secret"}},
      {UpToCapa() + Answer("-ERR unknown user\r\n"),
       "-ERR unknown user\r\n",
       {"CAPA", "USER anna"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    ScriptedServer server(c.script + Answer(kBye));
    Session s(server);
    ASSERT_TRUE(s.client.Connect());
    EXPECT_FALSE(s.client.Login());
    EXPECT_FALSE(s.client.LoggedIn());
    // A refused login leaves the connection open, which is why the Quit below still succeeds and
    // sends QUIT.
    EXPECT_TRUE(s.client.Connected());
    EXPECT_EQ(s.client.MessageCount(), -1);
    EXPECT_EQ(s.client.LastResponse(), c.refusal);
    EXPECT_TRUE(s.client.Quit());
    EXPECT_EQ(server.ReceivedLines(), c.sent + Lines{"QUIT"});
  }
}

TEST(Pop3ScriptedTest, UnreadableListingRaisesProtocolError) {
  // The cases cover a message number too large to parse, one above the allowed maximum, a
  // non-number, a negative number, a bad line between good ones, and a number above the count
  // implied by the last line.
  const std::string lists[] = {
      "+OK\r\n99999999999 10\r\n.\r\n",
      "+OK\r\n10000001 10\r\n.\r\n",  // one above the most messages a listing may name
      "+OK\r\nx 10\r\n.\r\n",
      "+OK\r\n-1 10\r\n.\r\n",
      "+OK\r\n1 10\r\nabc 20\r\n2 30\r\n.\r\n",
      // Message 5 lies beyond the count the last line gives.
      "+OK\r\n5 10\r\n2 20\r\n.\r\n",
  };
  for (const std::string& list : lists) {
    SCOPED_TRACE(list);
    ScriptedServer server(UpToList(list) + Answer(kBye));
    Session s(server);
    ASSERT_TRUE(s.client.Connect());
    // Login throws ProtocolError instead of returning false, and the client keeps no partial
    // listing, as the next two checks show.
    EXPECT_THROW(s.client.Login(), ProtocolError);
    EXPECT_EQ(s.client.MessageCount(), -1);
    EXPECT_TRUE(s.client.MessageSizes().empty());
    // Without a listing, message 1 counts as out of range: the expected lines show that no RETR is
    // sent.
    EXPECT_FALSE(s.client.Retrieve(1));
    EXPECT_TRUE(s.client.Quit());
    EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"QUIT"}));
  }
}

// --- The greeting and CAPA ---

TEST(Pop3ScriptedTest, GreetingWithoutOkRefusesTheConnection) {
  // greeting is a copy, not a reference, because the braced list holds string literals and a new
  // std::string is built for each one. The cases are: no status at all, an IMAP-style line, a
  // lowercase "+ok", "-ERR", and a truncated "+O" with no line end.
  for (const std::string greeting :
       {"HELLO\r\n", "* OK IMAP4rev1 ready\r\n", "+ok lower case\r\n", "-ERR busy\r\n", "+O"}) {
    SCOPED_TRACE(greeting);
    // Silence keeps the connection open without answering, so the client alone decides to give up.
    // An empty ReceivedLines shows it did not even send CAPA.
    ScriptedServer server({Send(greeting), Silence()});
    Session s(server);
    EXPECT_FALSE(s.client.Connect());
    EXPECT_FALSE(s.client.Connected());
    EXPECT_EQ(s.client.LastResponse(), greeting);
    EXPECT_FALSE(s.client.Login());
    EXPECT_TRUE(server.ReceivedLines().empty());
  }
}

TEST(Pop3ScriptedTest, SilentServerFailsTheConnectionAfterTheTimeout) {
  ScriptedServer server({Silence()});
  Session s(server);
  // SetTimeOut overrides the 20 set by Session. The kNoHang bound then shows that the 1 s timeout,
  // not the default one, ended the wait.
  s.client.SetTimeOut(1);
  const auto start = Clock::now();
  EXPECT_FALSE(s.client.Connect());
  EXPECT_LT(Clock::now() - start, kNoHang);
  EXPECT_FALSE(s.client.Connected());
  // The client sets a non-empty explanation in LastResponse even though the server sent nothing.
  EXPECT_FALSE(s.client.LastResponse().empty());  // why it failed
}

TEST(Pop3ScriptedTest, ServerWithoutStlsIsSpokenToInPlainText) {
  // The cases are: CAPA refused, a list without STLS, an empty list, and lines that merely contain
  // "STLS" inside a longer word. None of them may lead the client to send STLS.
  const std::string capas[] = {
      "-ERR unknown command\r\n",
      "+OK\r\nUSER\r\nUIDL\r\n.\r\n",
      "+OK\r\n.\r\n",
      "+OK\r\nX-STLS-LATER\r\nSTLSX\r\n.\r\n",
  };
  for (const std::string& capa : capas) {
    SCOPED_TRACE(capa);
    // After CAPA come three plain "+OK" answers for USER, PASS and LIST, the last listing one
    // message.
    ScriptedServer server(UpToCapa(capa) + Answer("+OK\r\n") + Answer("+OK\r\n") +
                          Answer("+OK\r\n1 120\r\n.\r\n") + Answer(kBye));
    Session s(server);
    EXPECT_TRUE(s.LogIn());
    EXPECT_FALSE(s.client.Secure());
    EXPECT_EQ(s.client.MessageCount(), 1);
    EXPECT_TRUE(s.client.Quit());
    EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"QUIT"}));
  }
}

TEST(Pop3ScriptedTest, FailedStlsDoesNotFallBackToPlainText) {
  // The server accepts STLS and then hangs up instead of starting a handshake. Connect must fail
  // quickly and must not go on to USER in plain text.
  ScriptedServer server(UpToCapa("+OK\r\nSTLS\r\nUSER\r\n.\r\n") +
                        ServerScript{ReadLine(), Send("+OK begin TLS\r\n"), HangUp()});
  Session s(server);
  const auto start = Clock::now();
  EXPECT_FALSE(s.client.Connect());
  EXPECT_LT(Clock::now() - start, kNoHang);
  EXPECT_FALSE(s.client.Connected());
  EXPECT_FALSE(s.client.Login());
  // Only CAPA and STLS reach the server, so neither the user name nor the password was sent after
  // the failed upgrade.
  EXPECT_EQ(server.ReceivedLines(), (Lines{"CAPA", "STLS"}));
}

// --- Commands after login ---

TEST(Pop3ScriptedTest, UidlGivesTheIdAfterTheNumber) {
  // The single-message UIDL answer is "+OK <number> <id>", and GetUidl returns only the part after
  // the number.
  ScriptedServer server(UpToList("+OK\r\n1 10\r\n2 20\r\n3 30\r\n.\r\n") +
                        Answer("+OK 3 1a2b3c\r\n") + Answer("-ERR no such message\r\n") +
                        Answer(kBye));
  Session s(server);
  ASSERT_TRUE(s.LogIn());
  EXPECT_EQ(s.client.GetUidl(3), "1a2b3c");
  // A refused UIDL gives an empty string, and the refusal itself stays in LastResponse.
  EXPECT_EQ(s.client.GetUidl(1), "");
  EXPECT_EQ(s.client.LastResponse(), "-ERR no such message\r\n");
  EXPECT_TRUE(s.client.Quit());
  EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"UIDL 3", "UIDL 1", "QUIT"}));
}

TEST(Pop3ScriptedTest, NumbersOutsideTheListingSendNothing) {
  struct Case {
    std::string list;
    std::vector<int> numbers;
  };
  // Valid numbers run from 1 to the listed count. The first case probes both sides of 1..2 and the
  // int extremes; the second uses an empty mailbox, where even 1 is out of range.
  const Case cases[] = {
      {"+OK\r\n1 10\r\n2 20\r\n.\r\n", {-1, 0, 3, INT_MAX, INT_MIN}},
      {"+OK 0 messages\r\n.\r\n", {-1, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    ScriptedServer server(UpToList(c.list) + Answer(kBye));
    Session s(server);
    ASSERT_TRUE(s.LogIn());
    // All three operations reject each number before sending anything, so ReceivedLines ends with
    // kLoginLines and QUIT alone.
    for (const int n : c.numbers) {
      SCOPED_TRACE(n);
      EXPECT_FALSE(s.client.Retrieve(n));
      EXPECT_EQ(s.client.GetUidl(n), "");
      EXPECT_FALSE(s.client.DeleteMessage(n));
    }
    // Nothing was sent, so the last response is still the listing.
    EXPECT_EQ(s.client.LastResponse(), c.list);
    EXPECT_TRUE(s.client.Quit());
    EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"QUIT"}));
  }
}

// After the first Quit, the client is disconnected and has forgotten the mailbox. A second Quit
// returns false, and LastResponse still being kBye shows it sent nothing.
TEST(Pop3ScriptedTest, QuitTwiceSendsOnlyOneQuit) {
  ScriptedServer server(UpToList("+OK\r\n1 10\r\n.\r\n") + Answer(kBye));
  Session s(server);
  ASSERT_TRUE(s.LogIn());
  EXPECT_TRUE(s.client.Quit());
  EXPECT_FALSE(s.client.Connected());
  EXPECT_FALSE(s.client.LoggedIn());
  EXPECT_EQ(s.client.MessageCount(), -1);
  EXPECT_FALSE(s.client.Quit());
  EXPECT_EQ(s.client.LastResponse(), kBye);
  EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"QUIT"}));
}

// --- Retrieval ---

TEST(Pop3ScriptedTest, RefusedRetrieveEndsTheWaitAtOnce) {
  // The server answers RETR with a single "-ERR" line, and Retrieve must return as soon as that
  // line arrives rather than wait for a multi-line body.
  ScriptedServer server(UpToList("+OK\r\n1 120\r\n.\r\n") + Answer("-ERR no such message\r\n") +
                        Answer(kBye));
  Session s(server);
  ASSERT_TRUE(s.LogIn());
  const auto start = Clock::now();
  EXPECT_FALSE(s.client.Retrieve(1));
  EXPECT_LT(Clock::now() - start, kNoHang);
  EXPECT_EQ(s.client.LastResponse(), "-ERR no such message\r\n");
  // A server refusal is not a client error: LastError stays empty, and the reason is only in
  // LastResponse.
  EXPECT_EQ(s.client.LastError(), "");
  EXPECT_TRUE(s.client.MessageSource().empty());
  EXPECT_TRUE(s.client.Connected());
  EXPECT_TRUE(s.client.Quit());
  EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"RETR 1", "QUIT"}));
}

TEST(Pop3ScriptedTest, RefusalSplitAcrossReadsStillEndsTheWait) {
  // "-ERR" arrives first and the rest of its line later: the wait must end when the line is
  // complete, not run into the timeout.
  ScriptedServer server(
      UpToList("+OK\r\n1 120\r\n.\r\n") +
      ServerScript{ReadLine(), SendInPieces("-ERR no such message\r\n", 4, milliseconds(50))} +
      Answer(kBye));
  Session s(server);
  // The 30 s timeout is longer than kNoHang, so finishing within kNoHang shows that the wait ended
  // when the line was complete, not because the timeout ran out.
  s.client.SetTimeOut(30);
  ASSERT_TRUE(s.LogIn());
  const auto start = Clock::now();
  EXPECT_FALSE(s.client.Retrieve(1));
  EXPECT_LT(Clock::now() - start, kNoHang);
  EXPECT_EQ(s.client.LastResponse(), "-ERR no such message\r\n");
  EXPECT_TRUE(s.client.Quit());
}

TEST(Pop3ScriptedTest, RetrieveUndoesDotStuffing) {
  // Dot-stuffed lines: "..leading dot" becomes ".leading dot", ".." becomes ".", and "..." becomes
  // "..". A dot inside a line is left alone, and the lone "." only ends the answer.
  ScriptedServer server(
      UpToList("+OK\r\n1 80\r\n.\r\n") +
      Answer("+OK 80 octets\r\nSubject: dots\r\n\r\n..leading dot\r\n..\r\n...\r\n"
             "a . inside\r\n.\r\n") +
      Answer(kBye));
  Session s(server);
  ASSERT_TRUE(s.LogIn());
  EXPECT_TRUE(s.client.Retrieve(1));
  EXPECT_EQ(s.client.MessageSource(),
            "Subject: dots\r\n\r\n.leading dot\r\n.\r\n..\r\na . inside\r\n");
  // For RETR, LastResponse holds only the status line, while the body goes to MessageSource.
  EXPECT_EQ(s.client.LastResponse(), "+OK 80 octets\r\n");
  EXPECT_EQ(s.client.LastError(), "");
  EXPECT_TRUE(s.client.Quit());
}

TEST(Pop3ScriptedTest, ZeroBytesDoNotCutTheParsedMessageShort) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL bytes in the script, which a plain literal would cut off
  // at the first NUL.
  ScriptedServer server(
      UpToList("+OK\r\n1 80\r\n.\r\n") +
      Answer("+OK\r\nSubject: a\0b\r\nX-Note: c\r\n\r\nfirst\0\r\nlast\r\n.\r\n"s) + Answer(kBye));
  Session s(server);
  MailMessage message;
  // Setting mail_message before Retrieve makes the client also parse the retrieved source into
  // this MailMessage.
  s.client.mail_message = &message;
  ASSERT_TRUE(s.LogIn());
  EXPECT_TRUE(s.client.Retrieve(1));
  // The raw source keeps the NULs, while the parsed subject and body checked below drop them:
  // "a\0b" becomes "ab".
  EXPECT_EQ(s.client.MessageSource(), "Subject: a\0b\r\nX-Note: c\r\n\r\nfirst\0\r\nlast\r\n"s);
  EXPECT_EQ(message.GetSubject(), "ab");
  EXPECT_EQ(message.GetHeaderValue("X-Note"), "c");
  EXPECT_EQ(message.RawBody(), "first\r\nlast\r\n");
  EXPECT_TRUE(s.client.Quit());
}

TEST(Pop3ScriptedTest, ErrAtTheStartOfALaterChunkIsPartOfTheMessage) {
  // The 150 ms pauses make the "-ERR" line arrive as a separate read after the "+OK" status line.
  // Since the answer has already begun, that line is body text, not a refusal.
  ScriptedServer server(UpToList("+OK\r\n1 80\r\n.\r\n") +
                        ServerScript{ReadLine(), Send("+OK\r\nSubject: x\r\n\r\n"),
                                     Pause(milliseconds(150)), Send("-ERR only a line\r\n"),
                                     Pause(milliseconds(150)), Send("end\r\n.\r\n")} +
                        Answer(kBye));
  Session s(server);
  ASSERT_TRUE(s.LogIn());
  EXPECT_TRUE(s.client.Retrieve(1));
  EXPECT_EQ(s.client.MessageSource(), "Subject: x\r\n\r\n-ERR only a line\r\nend\r\n");
  EXPECT_TRUE(s.client.Connected());
  EXPECT_TRUE(s.client.Quit());
}

TEST(Pop3ScriptedTest, AnswersSplitByteByByte) {
  // Each answer goes out one byte per write with 1 ms between writes, so every response parser has
  // to put its lines together from many reads.
  const auto bytewise = [](std::string answer) {
    return ServerScript{ReadLine(), SendInPieces(std::move(answer), 1, milliseconds(1))};
  };
  // The greeting is whole: its first chunk completes it.
  ScriptedServer server(ServerScript{Send(kGreeting)} + bytewise(kCapa) + bytewise("+OK\r\n") +
                        bytewise("+OK logged in\r\n") +
                        bytewise("+OK 2 messages\r\n1 80\r\n2 40\r\n.\r\n") +
                        bytewise("+OK 2 uid-two\r\n") + bytewise(RetrAnswer()) +
                        bytewise("+OK deleted\r\n") + bytewise(kBye));
  Session s(server);
  MailMessage message;
  s.client.mail_message = &message;
  ASSERT_TRUE(s.LogIn());
  EXPECT_EQ(s.client.MessageCount(), 2);
  EXPECT_EQ(s.client.MessageSizes(), (MessageSize{0, 80, 40}));
  EXPECT_EQ(s.client.GetUidl(2), "uid-two");
  EXPECT_TRUE(s.client.Retrieve(1));
  EXPECT_EQ(s.client.MessageSource(), kMessage);
  EXPECT_EQ(message.GetSubject(), "hello");
  EXPECT_TRUE(s.client.DeleteMessage(1));
  EXPECT_TRUE(s.client.Quit());
  EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"UIDL 2", "RETR 1", "DELE 1", "QUIT"}));
}

TEST(Pop3ScriptedTest, DeleteOnRetrieveSendsDeleAfterASuccessfulRetr) {
  // The first RETR is refused and the second succeeds. The expected lines show DELE only after the
  // successful one.
  ScriptedServer server(UpToList("+OK\r\n1 10\r\n2 80\r\n.\r\n") +
                        Answer("-ERR message locked\r\n") + Answer(RetrAnswer()) +
                        Answer("+OK message 2 deleted\r\n") + Answer(kBye));
  Session s(server);
  // Set before LogIn, so it applies to every Retrieve in this session.
  s.client.delete_on_retrieve = true;
  ASSERT_TRUE(s.LogIn());
  EXPECT_FALSE(s.client.Retrieve(1));
  EXPECT_TRUE(s.client.Retrieve(2));
  EXPECT_EQ(s.client.MessageSource(), kMessage);
  EXPECT_TRUE(s.client.Quit());
  EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"RETR 1", "RETR 2", "DELE 2", "QUIT"}));
}

TEST(Pop3ScriptedTest, RetrieveReportsProgressAgainstTheListedSize) {
  const std::string answer = RetrAnswer();
  // The listed size is the full answer length, status line and terminating dot included, so the
  // total reported by each progress call can be compared with answer.size().
  ScriptedServer server(UpToList("+OK\r\n1 " + std::to_string(answer.size()) + "\r\n.\r\n") +
                        ServerScript{ReadLine(), SendInPieces(answer, 20, milliseconds(20))} +
                        Answer(kBye));
  Session s(server);
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  // The callback receives (total, current). Twenty-byte pieces 20 ms apart make the client report
  // progress several times during one retrieval.
  s.client.SetOnProgress(
      [&](std::size_t total, std::size_t current) { progress.emplace_back(total, current); });
  ASSERT_TRUE(s.LogIn());
  EXPECT_TRUE(s.client.Retrieve(1));
  ASSERT_FALSE(progress.empty());
  for (const auto& [total, current] : progress) EXPECT_EQ(total, answer.size());
  // The final report reaches the listed total, so progress counts every byte of the answer, not
  // just the message source.
  EXPECT_EQ(progress.back().second, answer.size());
  EXPECT_TRUE(s.client.Quit());
}

TEST(Pop3ScriptedTest, MessageLongerThanListedIsTakenWithinTheCap) {
  std::string body;
  while (body.size() < 300'000) body += "a line of a message much longer than listed\r\n";
  ScriptedServer server(UpToList("+OK\r\n1 100\r\n.\r\n") +
                        Answer("+OK\r\nSubject: big\r\n\r\n" + body + ".\r\n") + Answer(kBye));
  Session s(server);
  ASSERT_TRUE(s.LogIn());
  EXPECT_TRUE(s.client.Retrieve(1));
  EXPECT_EQ(s.client.MessageSource(), "Subject: big\r\n\r\n" + body);
  EXPECT_TRUE(s.client.Quit());
}

TEST(Pop3ScriptedTest, DisconnectMidRetrieveForgetsTheMailbox) {
  // The server sends a status line and one header line and then hangs up without the terminator.
  // Retrieve must fail and keep none of the partial source.
  ScriptedServer server(UpToList("+OK\r\n1 100\r\n.\r\n") +
                        ServerScript{ReadLine(), Send("+OK\r\nSubject: cut\r\n"), HangUp()});
  Session s(server);
  ASSERT_TRUE(s.LogIn());
  const auto start = Clock::now();
  EXPECT_FALSE(s.client.Retrieve(1));
  EXPECT_LT(Clock::now() - start, kNoHang);
  EXPECT_TRUE(s.client.MessageSource().empty());
  EXPECT_EQ(s.client.MessageCount(), -1);
  EXPECT_TRUE(s.client.MessageSizes().empty());
  EXPECT_FALSE(s.client.Connected());
  EXPECT_FALSE(s.client.LoggedIn());
  EXPECT_EQ(s.client.LastError(), "connection lost");
  // Quit returns false because the connection is already gone, and the expected lines end at RETR
  // 1, so no QUIT was sent.
  EXPECT_FALSE(s.client.Quit());
  EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"RETR 1"}));
}

TEST(Pop3ScriptedTest, NegativeAnswerFollowedByMoreTextEndsTheConnection) {
  // A "-ERR" line followed by more bytes in the same answer makes the client drop the connection.
  // The UIDL answer the script would give next is never asked for.
  ScriptedServer server(UpToList("+OK\r\n1 100\r\n.\r\n") +
                        Answer("-ERR no such message\r\nSubject: late\r\n") +
                        ServerScript{ReadLine(), Send("+OK 1 uid-one\r\n")});
  Session s(server);
  ASSERT_TRUE(s.LogIn());
  EXPECT_FALSE(s.client.Retrieve(1));
  EXPECT_FALSE(s.client.Connected());
  EXPECT_EQ(s.client.MessageCount(), -1);
  EXPECT_EQ(s.client.LastError(), "more text after the negative answer");
  // After the disconnect, GetUidl sends nothing and returns an empty string, as the missing "UIDL
  // 1" line shows.
  EXPECT_EQ(s.client.GetUidl(1), "");
  EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"RETR 1"}));
}

TEST(Pop3ScriptedTest, MessageLargerThanTheCapIsRefusedWithoutRetr) {
  // Message 1 is one byte over the limit, message 3's size saturates at INT32_MAX, and message 2
  // at 80 bytes fits.
  const std::string list = "+OK\r\n1 1001\r\n2 80\r\n3 2147483648\r\n.\r\n";
  ScriptedServer server(UpToList(list) + Answer(RetrAnswer()) + Answer(kBye));
  Session s(server);
  s.client.max_message_size = 1000;
  ASSERT_TRUE(s.LogIn());
  EXPECT_FALSE(s.client.Retrieve(1));
  EXPECT_EQ(s.client.LastError(), "message 1 is larger than the limit of 1000 bytes");
  EXPECT_FALSE(s.client.Retrieve(3));
  EXPECT_EQ(s.client.LastError(), "message 3 is larger than the limit of 1000 bytes");
  // The listing is still the last response, which shows that the refusals were decided from the
  // listed sizes without sending RETR.
  EXPECT_EQ(s.client.LastResponse(), list);
  EXPECT_TRUE(s.client.Connected());
  EXPECT_TRUE(s.client.Retrieve(2));
  EXPECT_EQ(s.client.MessageSource(), kMessage);
  EXPECT_EQ(s.client.LastError(), "");
  EXPECT_TRUE(s.client.Quit());
  EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"RETR 2", "QUIT"}));
}

// --- The UIDL listing ---

TEST(Pop3ScriptedTest, UidlListGivesEveryIdWithOneCommand) {
  const std::string long_uid(5000, 'u');
  // The script answers with a 5000-character id and a "zz top" line that has no message number.
  // Message 3 is not listed at all.
  ScriptedServer server(UpToList("+OK\r\n1 10\r\n2 20\r\n3 30\r\n.\r\n") +
                        Answer("+OK\r\n1 aaa\r\n2 " + long_uid + "\r\nzz top\r\n.\r\n") +
                        Answer(kBye));
  Session s(server);
  ASSERT_TRUE(s.LogIn());
  // The vector starts with a stale entry, so the test also checks that GetUidlList replaces the
  // contents instead of appending.
  std::vector<std::string> uids = {"left over"};
  EXPECT_TRUE(s.client.GetUidlList(uids));
  // The result is indexed by message number, with slot 0 empty. The unnumbered line is ignored and
  // message 3, which the answer omits, gets an empty id.
  EXPECT_EQ(uids, (std::vector<std::string>{"", "aaa", long_uid, ""}));
  EXPECT_EQ(s.client.LastError(), "");
  EXPECT_TRUE(s.client.Quit());
  EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"UIDL", "QUIT"}));
}

TEST(Pop3ScriptedTest, RefusedUidlListLeavesTheConnectionForUidlPerMessage) {
  // UIDL without a number is refused, then the per-message UIDL 1 is answered on the same
  // connection.
  ScriptedServer server(UpToList("+OK\r\n1 10\r\n.\r\n") + Answer("-ERR not supported\r\n") +
                        Answer("+OK 1 aaa\r\n") + Answer(kBye));
  Session s(server);
  ASSERT_TRUE(s.LogIn());
  std::vector<std::string> uids = {"left over"};
  EXPECT_FALSE(s.client.GetUidlList(uids));
  // On refusal the vector is emptied rather than left with stale data, and the connection stays
  // usable.
  EXPECT_TRUE(uids.empty());
  EXPECT_TRUE(s.client.Connected());
  EXPECT_EQ(s.client.LastError(), "");
  EXPECT_EQ(s.client.LastResponse(), "-ERR not supported\r\n");
  EXPECT_EQ(s.client.GetUidl(1), "aaa");
  EXPECT_TRUE(s.client.Quit());
  EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"UIDL", "UIDL 1", "QUIT"}));
}

TEST(Pop3ScriptedTest, UidlListOfAnEmptyMailboxSendsNothing) {
  ScriptedServer server(UpToList("+OK 0 messages\r\n.\r\n") + Answer(kBye));
  Session s(server);
  ASSERT_TRUE(s.LogIn());
  std::vector<std::string> uids;
  EXPECT_TRUE(s.client.GetUidlList(uids));
  // With no messages, no UIDL is sent and the result is just the empty slot 0.
  EXPECT_EQ(uids, std::vector<std::string>{""});
  EXPECT_TRUE(s.client.Quit());
  EXPECT_EQ(server.ReceivedLines(), (kLoginLines + Lines{"QUIT"}));
}

TEST(Pop3ScriptedTest, ConnectsAgainAfterTheServerHungUp) {
  // Two scripts are played on two accepted connections in turn: the first hangs up on RETR, and
  // the second lists two messages so the test can tell that the listing was read again.
  ScriptedServer server(std::vector<ServerScript>{
      UpToList("+OK\r\n1 100\r\n.\r\n") + ServerScript{ReadLine(), HangUp()},
      UpToList("+OK\r\n1 100\r\n2 200\r\n.\r\n") + Answer(RetrAnswer()) + Answer(kBye)});
  Session s(server);
  ASSERT_TRUE(s.LogIn());
  EXPECT_FALSE(s.client.Retrieve(1));
  EXPECT_FALSE(s.client.Connected());
  ASSERT_TRUE(s.LogIn());
  EXPECT_EQ(s.client.MessageCount(), 2);
  EXPECT_TRUE(s.client.Retrieve(1));
  EXPECT_EQ(s.client.MessageSource(), kMessage);
  EXPECT_TRUE(s.client.Quit());
  // ReceivedLines covers both connections in order, with the full login sequence repeated on the
  // second.
  EXPECT_EQ(server.ReceivedLines(),
            (kLoginLines + Lines{"RETR 1"} + kLoginLines + Lines{"RETR 1", "QUIT"}));
}

// --- Servers that never stop talking ---

TEST(Pop3ScriptedTest, EndlessSingleLineAnswerEndsAtTheCap) {
  // In each case the server sends a prefix and then 'a's with no line break at the point the named
  // operation reads a single-line answer. The client must give up once the line passes
  // kMaxPop3LineResponse.
  struct Case {
    const char* what;
    ServerScript script;
    // Returns true only if every step succeeds, so EXPECT_FALSE holds wherever the endless answer
    // stops the chain.
    std::function<bool(Pop3Client&)> run;  // the operation that meets the endless answer
  };
  const Case cases[] = {
      {"greeting", {SendEndless("+OK ")}, [](Pop3Client& c) { return c.Connect(); }},
      {"CAPA",
       {Send(kGreeting), ReadLine(), SendEndless("+OK ")},
       [](Pop3Client& c) { return c.Connect(); }},
      {"USER", UpToCapa() + ServerScript{ReadLine(), SendEndless("+OK ")},
       [](Pop3Client& c) { return c.Connect() && c.Login(); }},
      {"PASS", UpToCapa() + Answer("+OK\r\n") + ServerScript{ReadLine(), SendEndless("+OK ")},
       [](Pop3Client& c) { return c.Connect() && c.Login(); }},
      {"UIDL", UpToList("+OK\r\n1 10\r\n.\r\n") + ServerScript{ReadLine(), SendEndless("+OK 1 ")},
       [](Pop3Client& c) { return c.Connect() && c.Login() && !c.GetUidl(1).empty(); }},
      {"DELE", UpToList("+OK\r\n1 10\r\n.\r\n") + ServerScript{ReadLine(), SendEndless("+OK ")},
       [](Pop3Client& c) { return c.Connect() && c.Login() && c.DeleteMessage(1); }},
      // A listing of one message may take 1 MiB + 8 KiB.
      {"UIDL listing",
       UpToList("+OK\r\n1 10\r\n.\r\n") + ServerScript{ReadLine(), SendEndless("+OK\r\n1 ")},
       [](Pop3Client& c) {
         std::vector<std::string> uids;
         return c.Connect() && c.Login() && c.GetUidlList(uids);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.script);
    Session s(server);
    const auto start = Clock::now();
    EXPECT_FALSE(c.run(s.client));
    EXPECT_LT(Clock::now() - start, kNoHang);
    EXPECT_FALSE(s.client.Connected());
    EXPECT_EQ(s.client.MessageCount(), -1);
    EXPECT_GT(s.client.LastResponse().size(), kMaxPop3LineResponse);
    // The lower bound shows the client read past the cap before stopping. The upper bound, cap
    // plus 3 MiB, shows it stopped soon after, well before the 32 MiB the server would send.
    EXPECT_LT(s.client.LastResponse().size(), kMaxPop3LineResponse + (3u << 20));
    EXPECT_TRUE(s.client.LastError().starts_with("response longer than "));
  }
}

TEST(Pop3ScriptedTest, EndlessRetrieveEndsAtTheCap) {
  struct Case {
    std::size_t max_message_size;
    std::size_t cap;
  };
  // The expected cap depends on both the listed size (1000) and max_message_size. The first case
  // gives 4000 bytes plus 1 MiB; the second gives 10 000 plus kRetrSlack.
  const Case cases[] = {
      // Four times the listed size and a megabyte,
      {kDefaultMaxMessageBytes, 1000 * 4 + (1u << 20)},
      // but never much more than the largest message taken.
      {10'000, 10'000 + kRetrSlack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    ScriptedServer server(UpToList("+OK\r\n1 1000\r\n.\r\n") +
                          ServerScript{ReadLine(), SendEndless("+OK\r\n")});
    Session s(server);
    s.client.max_message_size = c.max_message_size;
    ASSERT_TRUE(s.LogIn());
    const auto start = Clock::now();
    EXPECT_FALSE(s.client.Retrieve(1));
    EXPECT_LT(Clock::now() - start, kNoHang);
    EXPECT_TRUE(s.client.MessageSource().empty());
    EXPECT_FALSE(s.client.Connected());
    EXPECT_EQ(s.client.MessageCount(), -1);
    // The error message contains the exact cap, so this check pins down the value the client
    // computed.
    EXPECT_EQ(s.client.LastError(), "response longer than " + std::to_string(c.cap) + " bytes");
    EXPECT_GT(s.client.LastResponse().size(), c.cap);
    EXPECT_LT(s.client.LastResponse().size(), c.cap + (3u << 20));
  }
}

// --- Answers that stall or trickle ---

TEST(Pop3ScriptedTest, StalledRetrieveEndsTheConnection) {
  // After the client gave up, the server sends the rest of its answer and would answer a
  // UIDL: none of that may be taken as the answer to a later command.
  const ServerScript late_rest = {Send("last line\r\n.\r\n"), ReadLine(),
                                  Send("+OK 1 uid-one\r\n")};
  struct Case {
    const char* what;
    ServerScript stall;
  };
  // Both stalls last 2.5 s against a 1 s timeout. In the first the body has begun; in the second
  // not even the status line has been sent.
  const Case cases[] = {
      {"partial answer",
       {ReadLine(), Send("+OK\r\nSubject: slow\r\n\r\n"), Pause(milliseconds(2500))}},
      {"no answer", {ReadLine(), Pause(milliseconds(2500)), Send("+OK\r\nSubject: slow\r\n\r\n")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // late_rest follows the stall, so data for the abandoned RETR and an answer for a possible
    // UIDL both arrive after the client gave up.
    ScriptedServer server(UpToList("+OK\r\n1 80\r\n.\r\n") + c.stall + late_rest);
    Session s(server);
    s.client.SetTimeOut(1);
    ASSERT_TRUE(s.LogIn());
    const auto start = Clock::now();
    EXPECT_FALSE(s.client.Retrieve(1));
    EXPECT_LT(Clock::now() - start, kNoHang);
    EXPECT_FALSE(s.client.Connected());
    EXPECT_EQ(s.client.MessageCount(), -1);
    EXPECT_EQ(s.client.LastError(), "no answer for 1 seconds");
    EXPECT_TRUE(s.client.MessageSource().empty());
    // Neither call reaches the server, as the expected lines show. The client closed the
    // connection instead of reading the late bytes as a new answer.
    EXPECT_EQ(s.client.GetUidl(1), "");
    EXPECT_FALSE(s.client.Retrieve(1));
    EXPECT_EQ(server.ReceivedLines(), kLoginLines + Lines{"RETR 1"});
  }
}

TEST(Pop3ScriptedTest, TricklingAnswerEndsAtTheOverallBound) {
  // Every piece comes within the one-second timeout, so only the bound on the whole answer
  // can end these waits; each answer would be complete after about six seconds.
  std::string lines = "+OK\r\n";
  // The answer comes to 125 bytes plus the 3-byte terminator. At 6 bytes every 300 ms that is 22
  // pieces and about 6.3 s. The DELE answer is 23 bytes at one byte per 300 ms, about 6.6 s.
  for (int i = 0; i < 20; ++i) lines += "line\r\n";
  struct Case {
    const char* what;
    ServerScript script;
    std::function<bool(Pop3Client&)> run;
  };
  const Case cases[] = {
      {"RETR",
       UpToList("+OK\r\n1 60\r\n.\r\n") +
           ServerScript{ReadLine(), SendInPieces(lines + ".\r\n", 6, milliseconds(300))},
       [](Pop3Client& c) { return c.Retrieve(1); }},
      {"DELE",
       UpToList("+OK\r\n1 60\r\n.\r\n") +
           ServerScript{ReadLine(),
                        SendInPieces("+OK message 1 deleted\r\n", 1, milliseconds(300))},
       [](Pop3Client& c) { return c.DeleteMessage(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.script);
    Session s(server);
    s.client.SetTimeOut(1);
    ASSERT_TRUE(s.LogIn());
    const auto start = Clock::now();
    EXPECT_FALSE(c.run(s.client));
    // The 5 s bound is below both completion times, so passing shows that the client's overall
    // bound ended the wait, not the end of the answer.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(s.client.Connected());
    EXPECT_EQ(s.client.MessageCount(), -1);
    // 1 s + (the 60 listed bytes and 1 KiB, or 1 KiB) at 1 KiB/s.
    EXPECT_EQ(s.client.LastError(), "answer took longer than 2 seconds");
  }
}

}  // namespace
}  // namespace mail
