/*
 * Exercises SocketTalk's request and response cycle against a ScriptedServer, which plays a fixed
 * script of sends, line reads, pauses and hang-ups on a loopback port. Each test builds a
 * RecordingTalk whose hooks append to vectors. It connects with StartWait(1) ahead of Open, so the
 * greeting is awaited as response kind 1. It then drives Exchange, which sends a command with a
 * terminator and a kind and blocks in Wait until the response completes or fails. The assertions
 * read the buffer, last result, error text, kind and terminator that the talk leaves behind, plus
 * what the hooks recorded and which lines the server received.
 */
#include "mail/socket_talk.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
#include "platform/tcp_client.h"
#include "tests/mail/scripted_server.h"

namespace mail {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Greeting for scripts that don't examine it; the first test shows any first chunk completes the
// greeting anyway.
constexpr char kGreeting[] = "+OK ready\r\n";
// Terminator for multi-line answers: such a response is complete once the whole received text ends
// with this sequence.
constexpr char kEndOfList[] = "\r\n.\r\n";
// Generous bound for "the wait ended and did not hang".
constexpr auto kNoHang = std::chrono::seconds(10);

// A talk on its own loop that records what its hooks were called with.
struct RecordingTalk {
  // The hooks capture this, so a RecordingTalk must stay at its address while talk can call them;
  // every test keeps it as a local that is never copied or moved.
  RecordingTalk() {
    talk.on_data = [this](SocketTalk&, int, bool&, std::string_view chunk) {
      chunks.emplace_back(chunk);
    };
    // kind is the value given to StartWait or Send; the cancel test shows it can already be 0 when
    // this runs.
    talk.on_response = [this](SocketTalk&, int kind, bool&, std::string_view response) {
      responses.emplace_back(kind, std::string(response));
    };
    talk.on_error = [this](SocketTalk&, int kind, int result) {
      errors.emplace_back(kind, result);
    };
    talk.on_disconnect = [this](SocketTalk&) { ++disconnects; };
    talk.on_progress = [this](std::size_t total, std::size_t current) {
      progress.emplace_back(total, current);
    };
  }

  // Connects to server and waits for its greeting.
  void Connect(const ScriptedServer& server) {
    // StartWait arms a kind-1 wait before Open, so the greeting that may arrive as soon as the
    // connection is made is taken as that response; the tests expect it recorded with kind 1.
    talk.StartWait(1);
    talk.Socket().Open("127.0.0.1", server.Port(), false, {});
    talk.Wait();
  }

  // Sends command and waits for the response; returns how long the wait took.
  Clock::duration Exchange(const std::string& command, const std::string& terminator, int kind) {
    // The clock is read before Send, so the measured time covers sending as well as waiting, which
    // the timeout tests compare against their bounds.
    const auto start = Clock::now();
    talk.Send(command, terminator, kind);
    talk.Wait();
    return Clock::now() - start;
  }

  // loop is declared before talk because members are built in declaration order and talk takes a
  // reference to loop; it is also destroyed after talk.
  platform::EventLoop loop;
  SocketTalk talk{loop};
  std::vector<std::string> chunks;
  std::vector<std::pair<int, std::string>> responses;
  std::vector<std::pair<int, int>> errors;
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  int disconnects = 0;
};

// Concatenates the pieces so that recorded chunks or a multi-chunk script can be compared with one
// whole response.
std::string Joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& part : parts) all += part;
  return all;
}

// The greetings include ones without CR LF and an error reply, so completion can't depend on a
// terminator or on the reply's status; afterwards the kind is 0 and nothing waits.
TEST(SocketTalkTest, GreetingIsCompleteWithTheFirstChunkWhateverItEndsWith) {
  for (const std::string greeting : {"+OK ready\r\n", "+OK no line end", "-ERR busy\r\n", "*"}) {
    SCOPED_TRACE(greeting);
    // The rest of the line follows only when the client asks, so it cannot join the
    // greeting's chunk.
    ScriptedServer server({Send(greeting), ReadLine(), Send(" rest\r\n")});
    RecordingTalk r;
    r.Connect(server);
    EXPECT_EQ(r.talk.Buffer(), greeting);
    EXPECT_EQ(r.talk.LastResult(), kResultNone);
    EXPECT_FALSE(r.talk.Waiting());
    EXPECT_EQ(r.talk.Kind(), 0);
    EXPECT_EQ(r.responses, (std::vector<std::pair<int, std::string>>{{1, greeting}}));

    // The second exchange shows that " rest\r\n", held back until the server reads NEXT, starts a
    // fresh buffer rather than being appended to the greeting.
    r.Exchange("NEXT\r\n", "\r\n", 2);
    EXPECT_EQ(r.talk.Buffer(), " rest\r\n");
    r.talk.Socket().Close();
    EXPECT_EQ(server.ReceivedLines(), std::vector<std::string>{"NEXT"});
  }
}

TEST(SocketTalkTest, SingleLineResponseInTwoChunksCompletesWithTheSecond) {
  // The 200 ms pause makes "+OK 2 3" arrive as its own chunk without CR LF, so the response can
  // only complete when "20\r\n" follows.
  ScriptedServer server(
      {Send(kGreeting), ReadLine(), Send("+OK 2 3"), Pause(milliseconds(200)), Send("20\r\n")});
  RecordingTalk r;
  r.Connect(server);
  r.responses.clear();
  r.chunks.clear();
  r.Exchange("STAT\r\n", "\r\n", 5);
  EXPECT_EQ(r.talk.Buffer(), "+OK 2 320\r\n");
  EXPECT_EQ(Joined(r.chunks), "+OK 2 320\r\n");
  EXPECT_EQ(r.responses, (std::vector<std::pair<int, std::string>>{{5, "+OK 2 320\r\n"}}));
  // Kind and terminator are both cleared once the response completes.
  EXPECT_EQ(r.talk.Kind(), 0);
  EXPECT_TRUE(r.talk.Terminator().empty());
  EXPECT_TRUE(r.errors.empty());
  r.talk.Socket().Close();
  EXPECT_EQ(server.ReceivedLines(), std::vector<std::string>{"STAT"});
}

TEST(SocketTalkTest, MultiLineResponseCompletesOnlyOnTheDotLine) {
  // Each list is one response in the chunks the server sends; only the last chunk makes the
  // received text end with CR LF "." CR LF.
  const std::vector<std::vector<std::string>> cases = {
      {"+OK 2 messages\r\n1 120\r\n", "2 4400\r\n", ".\r\n"},
      {"+OK\r\n", "\r\n", ".", "\r\n"},
      {"+OK\r\nline\r\n.", "\r\n"},
      {"+OK\r\n..\r\n", "x\r\n.\r\n"},
      {"+OK\r\n.\r\nnot the end\r\n", ".\r\n"},
  };
  for (const auto& chunks : cases) {
    const std::string whole = Joined(chunks);
    SCOPED_TRACE(whole);
    // ReadLine holds back every response chunk until the client's LIST has arrived; the 100 ms
    // pauses keep the chunks separate.
    ServerScript script = {Send(kGreeting), ReadLine()};
    for (const auto& chunk : chunks) {
      script.push_back(Send(chunk));
      script.push_back(Pause(milliseconds(100)));
    }
    ScriptedServer server(script);
    RecordingTalk r;
    r.Connect(server);
    r.responses.clear();
    // The terminator is matched against the end of all text received, not within a chunk: in the
    // fifth case the CR LF "." CR LF inside the first chunk does not complete it, while in the
    // second case the sequence is split over three chunks and still does.
    r.Exchange("LIST\r\n", kEndOfList, 5);
    EXPECT_EQ(r.talk.Buffer(), whole);
    EXPECT_EQ(r.responses, (std::vector<std::pair<int, std::string>>{{5, whole}}));
    EXPECT_EQ(r.talk.LastResult(), kResultNone);
  }
}

TEST(SocketTalkTest, SilenceEndsTheWaitWithATimeout) {
  ScriptedServer server({Send(kGreeting), ReadLine(), Silence()});
  RecordingTalk r;
  // timeout is in seconds, as the error text checked below shows.
  r.talk.timeout = 1;
  r.Connect(server);
  const auto took = r.Exchange("NOOP\r\n", "\r\n", 3);
  // kNoHang only proves the wait ended; the one-second timeout is what ends it.
  EXPECT_LT(took, kNoHang);
  EXPECT_EQ(r.talk.LastResult(), kResultTimeout);
  EXPECT_EQ(r.errors, (std::vector<std::pair<int, int>>{{3, kResultTimeout}}));
  EXPECT_FALSE(r.talk.Waiting());
  EXPECT_FALSE(r.talk.succeeded);
  EXPECT_EQ(r.talk.Kind(), 0);
  EXPECT_EQ(r.talk.LastError(), "no answer for 1 seconds");
  EXPECT_EQ(r.responses.size(), 1u);  // the greeting only
  // A late answer would be read as the answer to the next command.
  EXPECT_FALSE(r.talk.Socket().Active());
}

TEST(SocketTalkTest, EachChunkRestartsTheTimeout) {
  // Eleven bytes, 0.3 s apart: three seconds in all against a one-second timeout.
  const std::string answer = "+OK 12345\r\n";
  // One byte every 300 ms makes eleven pieces spanning about 3 s, against a 1 s timeout.
  ScriptedServer server(
      {Send(kGreeting), ReadLine(), SendInPieces(answer, 1, milliseconds(300)), ReadLine()});
  RecordingTalk r;
  r.talk.timeout = 1;
  r.Connect(server);
  r.Exchange("SLOW\r\n", "\r\n", 4);
  EXPECT_EQ(r.talk.Buffer(), answer);
  EXPECT_EQ(r.talk.LastResult(), kResultNone);
  // No timeout fired although the whole answer took longer than timeout, so the timer measures
  // silence between chunks rather than the whole answer.
  EXPECT_TRUE(r.errors.empty());
  // More than two chunks confirms that the answer really arrived in pieces, each of which could
  // restart the timer.
  EXPECT_GT(r.chunks.size(), 2u);
}

TEST(SocketTalkTest, TrickleEndsAtTheOverallBound) {
  // One byte every 0.3 s never lets the one-second timeout pass; the bound of 1 s + 1000
  // bytes at 1000 bytes/s does.
  ScriptedServer server({Send(kGreeting), ReadLine(),
                         SendInPieces(std::string(40, 'x') + "\r\n", 1, milliseconds(300))});
  RecordingTalk r;
  r.talk.timeout = 1;
  r.talk.min_rate = 1000;
  // Worked bound: 1 s + 1000 bytes / 1000 bytes/s = 2 s. At one byte per 0.3 s only about seven
  // bytes arrive by then, so the allowance, not the byte count, sets the bound, matching "2
  // seconds" in the error text.
  r.talk.answer_allowance = 1000;
  r.Connect(server);
  const auto took = r.Exchange("SLOW\r\n", "\r\n", 4);
  // The 42 bytes would need over 12 s; ending between 2 and 4 s shows the overall bound, not the
  // last byte, ended the wait.
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_EQ(r.talk.LastResult(), kResultTimeout);
  EXPECT_EQ(r.errors, (std::vector<std::pair<int, int>>{{4, kResultTimeout}}));
  EXPECT_EQ(r.talk.LastError(), "answer took longer than 2 seconds");
  EXPECT_FALSE(r.talk.Waiting());
  EXPECT_FALSE(r.talk.Socket().Active());
}

TEST(SocketTalkTest, OverallBoundGrowsWithTheBytesReceived) {
  // 6,000 bytes in 0.2-s pieces of 500 bytes: 2.4 s, past 1 s + the 1,000-byte allowance at
  // 1,000 bytes/s, but within 1 s + the bytes received so far at that rate.
  std::string answer = "+OK\r\n";
  while (answer.size() < 6000) answer += "a listing line of some length\r\n";
  // The closing dot line lets kEndOfList complete the answer with its last piece.
  answer += ".\r\n";
  ScriptedServer server(
      {Send(kGreeting), ReadLine(), SendInPieces(answer, 500, milliseconds(200)), ReadLine()});
  RecordingTalk r;
  r.talk.timeout = 1;
  r.talk.min_rate = 1000;
  r.talk.answer_allowance = 1000;
  r.Connect(server);
  // Worked: about 2,500 bytes arrive per second, so after t seconds the bound is 1 s + 2.5·t s,
  // always above t; a fixed 1,000-byte allowance would give 2 s and end the wait before the 2.4 s
  // answer is in.
  r.Exchange("LIST\r\n", kEndOfList, 5);
  EXPECT_EQ(r.talk.Buffer(), answer);
  EXPECT_EQ(r.talk.LastResult(), kResultNone);
  EXPECT_TRUE(r.talk.LastError().empty());
  // The connection stays open after a completed answer, unlike after the overall bound or a
  // timeout.
  EXPECT_TRUE(r.talk.Socket().Active());
}

TEST(SocketTalkTest, CancelFromTheDataHookEndsTheWaitAtOnce) {
  ScriptedServer server({Send(kGreeting), ReadLine(), Send("-ERR stop\r\n"), Silence()});
  RecordingTalk r;
  r.talk.timeout = 20;
  r.Connect(server);
  r.responses.clear();
  // on_data is replaced only after Connect, so the greeting was still recorded by the default hook
  // and only the LIST answer triggers Cancel.
  r.talk.on_data = [](SocketTalk& talk, int, bool&, std::string_view) { talk.Cancel(); };
  const auto took = r.Exchange("LIST\r\n", kEndOfList, 5);
  EXPECT_LT(took, kNoHang);
  // "-ERR stop\r\n" never ends with kEndOfList, so Cancel, not the terminator, is what ended this
  // wait.
  EXPECT_EQ(r.talk.Buffer(), "-ERR stop\r\n");
  EXPECT_EQ(r.talk.LastResult(), kResultNone);
  EXPECT_FALSE(r.talk.Waiting());
  EXPECT_FALSE(r.talk.succeeded);
  // The response counts as complete, with the kind already cleared by Cancel.
  EXPECT_EQ(r.responses, (std::vector<std::pair<int, std::string>>{{0, "-ERR stop\r\n"}}));
  EXPECT_TRUE(r.errors.empty());
}

TEST(SocketTalkTest, ResponseLongerThanTheCapEndsTheWaitAndTheConnection) {
  ScriptedServer server({Send(kGreeting), ReadLine(), SendEndless("+OK ")});
  RecordingTalk r;
  r.talk.timeout = 20;
  r.Connect(server);
  // max_response is set after Connect, so the cap applies only to this answer.
  r.talk.max_response = 1000;
  const auto took = r.Exchange("USER x\r\n", "\r\n", 2);
  EXPECT_LT(took, kNoHang);
  EXPECT_EQ(r.talk.LastResult(), static_cast<int>(platform::SocketError::kReceive));
  // Result 2 here is the same value that the previous line checks against SocketError::kReceive.
  EXPECT_EQ(r.errors, (std::vector<std::pair<int, int>>{{2, 2}}));
  EXPECT_FALSE(r.talk.Waiting());
  EXPECT_FALSE(r.talk.Socket().Active());
  // The buffer is expected to exceed the cap, so data past it is kept; the 3 MiB margin (3 << 20
  // bytes) above the cap limits how far it may go.
  EXPECT_GT(r.talk.Buffer().size(), 1000u);
  EXPECT_LT(r.talk.Buffer().size(), 1000u + (3u << 20));
}

TEST(SocketTalkTest, DisconnectMidResponseEndsTheWait) {
  ScriptedServer server(
      {Send(kGreeting), ReadLine(), Send("+OK 3 messages\r\n1 10\r\n"), HangUp()});
  RecordingTalk r;
  r.talk.timeout = 20;
  r.Connect(server);
  r.responses.clear();
  const auto took = r.Exchange("LIST\r\n", kEndOfList, 5);
  EXPECT_LT(took, kNoHang);
  // The disconnect hook runs exactly once, and the partial list stays in the buffer.
  EXPECT_EQ(r.disconnects, 1);
  EXPECT_EQ(r.talk.Buffer(), "+OK 3 messages\r\n1 10\r\n");
  EXPECT_FALSE(r.talk.Waiting());
  EXPECT_FALSE(r.talk.succeeded);
  EXPECT_EQ(r.talk.Kind(), 0);
  EXPECT_TRUE(r.talk.Terminator().empty());
  EXPECT_FALSE(r.talk.Socket().Active());
  // A response cut off by the hang-up is never passed to on_response.
  EXPECT_TRUE(r.responses.empty());
  EXPECT_EQ(r.talk.LastError(), "connection lost");
}

TEST(SocketTalkTest, PacketSizeSendsInPiecesAndReportsProgress) {
  // total is 5 + 10,000 + 2 = 10,007 bytes, so a 1000-byte packet size gives eleven pieces.
  const std::string command = "DATA " + std::string(10000, 'x') + "\r\n";
  const std::size_t total = command.size();
  ScriptedServer server(
      {Send(kGreeting), ReadLine(), Send("+OK got it\r\n"), ReadLine(), Send("+OK short\r\n")});
  RecordingTalk r;
  r.Connect(server);

  // The test expects packet_size back at 0 after the exchange, so it must be set again before each
  // paced command.
  r.talk.packet_size = 1000;
  r.Exchange(command, "\r\n", 9);
  EXPECT_EQ(r.talk.packet_size, 0u);
  EXPECT_EQ(r.talk.Buffer(), "+OK got it\r\n");
  ASSERT_FALSE(r.progress.empty());
  // Progress runs from (total, 0) to (total, total), with total the length of the whole command.
  EXPECT_EQ(r.progress.front(), std::make_pair(total, std::size_t{0}));
  EXPECT_EQ(r.progress.back(), std::make_pair(total, total));
  std::vector<std::size_t> currents;
  for (const auto& [reported_total, current] : r.progress) {
    EXPECT_EQ(reported_total, total);
    if (!currents.empty()) {
      EXPECT_GE(current, currents.back());
    }
    currents.push_back(current);
  }
  // Every multiple of 1000 below total must appear, one report per piece sent.
  for (std::size_t sent = 1000; sent < total; sent += 1000)
    EXPECT_NE(std::find(currents.begin(), currents.end(), sent), currents.end()) << sent;

  // A command that fits in one piece goes out whole, without progress.
  r.progress.clear();
  // 100 exceeds the six bytes of "NOOP\r\n", so this command fits in one piece.
  r.talk.packet_size = 100;
  r.Exchange("NOOP\r\n", "\r\n", 3);
  EXPECT_EQ(r.talk.packet_size, 0u);
  EXPECT_EQ(r.talk.Buffer(), "+OK short\r\n");
  EXPECT_TRUE(r.progress.empty());

  r.talk.Socket().Close();
  // ReceivedLines holds lines without CR LF, hence total - 2.
  EXPECT_EQ(server.ReceivedLines(),
            (std::vector<std::string>{command.substr(0, total - 2), "NOOP"}));
}

TEST(SocketTalkTest, ReportsReceiveProgressAgainstTheExpectedSize) {
  const std::string answer = "+OK\r\n12345678901234567890\r\n.\r\n";
  ScriptedServer server({Send(kGreeting), ReadLine(), Send("+OK\r\n"), Pause(milliseconds(100)),
                         Send("12345678901234567890\r\n"), Pause(milliseconds(100)),
                         Send(".\r\n")});
  RecordingTalk r;
  r.Connect(server);
  r.progress.clear();
  // expected_size becomes the total in each progress report, while current counts bytes received,
  // ending at the answer's 30 bytes (5 + 22 + 3), not at 40; afterwards expected_size is back at
  // 0.
  r.talk.expected_size = 40;
  r.Exchange("RETR 1\r\n", kEndOfList, 6);
  EXPECT_EQ(r.talk.Buffer(), answer);
  ASSERT_FALSE(r.progress.empty());
  for (const auto& [total, current] : r.progress) EXPECT_EQ(total, 40u);
  EXPECT_EQ(r.progress.back().second, answer.size());
  EXPECT_EQ(r.talk.expected_size, 0u);
}

TEST(SocketTalkTest, ConnectingToAClosedPortReportsAConnectError) {
  // A bound socket that does not listen: connections to its port are refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // address starts with port 0, so bind takes a free port and getsockname writes that port back
  // into address.
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);

  RecordingTalk r;
  r.talk.timeout = 20;
  const auto start = Clock::now();
  // Same order as Connect, done inline so that the refusal can be timed; it must end the wait well
  // within timeout 20.
  r.talk.StartWait(1);
  r.talk.Socket().Open("127.0.0.1", ntohs(address.sin_port), false, {});
  r.talk.Wait();
  EXPECT_LT(Clock::now() - start, kNoHang);
  // The failure is reported under the armed kind 1, and its result also becomes LastResult.
  EXPECT_EQ(r.errors, (std::vector<std::pair<int, int>>{{1, 3}}));
  EXPECT_EQ(r.talk.LastResult(), 3);
  EXPECT_FALSE(r.talk.Waiting());
  EXPECT_FALSE(r.talk.Socket().Active());
  EXPECT_FALSE(r.talk.LastError().empty());
  ::close(fd);
}

}  // namespace
}  // namespace mail
