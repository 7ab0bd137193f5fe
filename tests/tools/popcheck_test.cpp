// popcheck against scripted POP3 servers: the UIDL listing with its fallback, and what
// reaches stderr when a server answers without end.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/mail/scripted_server.h"
#include "tests/support/run_command.h"

namespace {

using mail::Answer;
using mail::ReadLine;
using mail::ScriptedServer;
using mail::Send;
using mail::SendEndless;
using mail::ServerScript;
using test_support::CommandResult;
using Lines = std::vector<std::string>;

constexpr char kBye[] = "+OK bye\r\n";
// However much a server sends, stderr gets a few lines of at most about a kilobyte.
constexpr std::size_t kMaxStderr = 4096;

// Greeting, CAPA without STLS, USER and PASS accepted, then list as the answer to LIST.
ServerScript UpToList(std::string list) {
  // The four Answers line up, in order, with the commands in kLoginLines. The CAPA answer lists
  // UIDL and no STLS, so popcheck logs in without TLS and may use UIDL.
  return ServerScript{Send("+OK ready\r\n")} + Answer("+OK\r\nUIDL\r\n.\r\n") + Answer("+OK\r\n") +
         Answer("+OK\r\n") + Answer(std::move(list));
}

const Lines kLoginLines = {"CAPA", "USER anna", "PASS secret", "LIST"};

// The password reaches popcheck through POP3_PASSWORD, not the command line, and env adds more
// variables in front. The server address is quoted because the shell would take its parentheses as
// syntax.
CommandResult RunPopcheck(const ScriptedServer& server, const std::string& args,
                          const std::string& env = "") {
  return test_support::RunCommand("POP3_PASSWORD=secret " + env +
                                  " '" POPCHECK_PATH "' --timeout 5 " + args + " '127.0.0.1(" +
                                  std::to_string(server.Port()) + ")' anna");
}

TEST(PopcheckTest, ListsTheUidsWithOneCommandOrOnePerMessage) {
  struct Case {
    const char* what;
    ServerScript uids;
    Lines sent;
  };
  // With the UIDL listing refused, popcheck falls back to one UIDL n for each message that LIST
  // gave, here 1 and 2. The output is the same in both cases.
  const Case cases[] = {
      {"listing", Answer("+OK\r\n1 aaa\r\n2 bbb\r\n.\r\n"), {"UIDL"}},
      {"refused listing",
       Answer("-ERR no listing\r\n") + Answer("+OK 1 aaa\r\n") + Answer("+OK 2 bbb\r\n"),
       {"UIDL", "UIDL 1", "UIDL 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(UpToList("+OK\r\n1 10\r\n2 20\r\n.\r\n") + c.uids + Answer(kBye));
    const CommandResult result = RunPopcheck(server, "");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "count 2\n1 aaa\n2 bbb\n");
    EXPECT_EQ(result.err, "");
    Lines expected = kLoginLines;
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    expected.push_back("QUIT");
    // The server saw exactly these commands, in this order, ending with QUIT.
    EXPECT_EQ(server.ReceivedLines(), expected);
  }
}

TEST(PopcheckTest, StderrStaysShortWhateverTheServerSends) {
  struct Case {
    const char* what;
    ServerScript script;
    std::string args;
    std::string env;
    std::string reason;  // expected on stderr
  };
  // 5,000,000 digits come before the x, so the bad LIST line is far longer than stderr may be.
  const std::string long_line(5'000'000, '7');
  // In the endless LIST case, 40u << 20 is 41,943,040 bytes. The 2,000,000,000-byte message is
  // over the default limit of 104,857,600 (100 times 1,048,576), and the 1000-byte one is over the
  // limit of 999 set through VIVEDUVOR_MAX_MESSAGE_BYTES; in these last two the script has no
  // answer to RETR, only the bye.
  const Case cases[] = {
      {"endless LIST", UpToList("") + ServerScript{SendEndless("+OK\r\n1 ", 40u << 20)}, "", "",
       "connection lost during login: connection lost; last answer: +OK\r\n1 aaa"},
      {"LIST line of 5 MB", UpToList("+OK\r\n" + long_line + "x 10\r\n.\r\n") + Answer(kBye), "",
       "", "bad LIST response: 777"},
      {"endless RETR",
       UpToList("+OK\r\n1 1000\r\n.\r\n") + Answer("+OK\r\n1 aaa\r\n.\r\n") +
           ServerScript{ReadLine(), SendEndless("+OK\r\n")},
       "--retrieve 1", "",
       "cannot retrieve message 1: response longer than 1052576 bytes; last answer: +OK\r\n"},
      {"message of 2 GB",
       UpToList("+OK\r\n1 2000000000\r\n.\r\n") + Answer("+OK\r\n1 aaa\r\n.\r\n") + Answer(kBye),
       "--retrieve 1", "",
       "cannot retrieve message 1: message 1 is larger than the limit of 104857600 bytes"},
      {"message above the limit set",
       UpToList("+OK\r\n1 1000\r\n.\r\n") + Answer("+OK\r\n1 aaa\r\n.\r\n") + Answer(kBye),
       "--retrieve 1", "VIVEDUVOR_MAX_MESSAGE_BYTES=999",
       "cannot retrieve message 1: message 1 is larger than the limit of 999 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.script);
    const CommandResult result = RunPopcheck(server, c.args, c.env);
    EXPECT_EQ(result.status, 1);
    EXPECT_LT(result.err.size(), kMaxStderr);
    // When the reason is missing, only the first kMaxStderr bytes of stderr are printed.
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err.substr(0, kMaxStderr);
  }
}

}  // namespace
