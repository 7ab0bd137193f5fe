// popcheck: checks a POP3 account the way the mail-check does.
//
//   popcheck [--timeout SECONDS] [--retrieve N]... [--delete N]... HOST[(PORT)] USER
//
// The password comes from the environment variable POP3_PASSWORD, never from the command
// line. Prints "count N", then "n uid" for every message (from one UIDL listing, or UIDL n
// per message when the server refuses the listing); --retrieve N prints message N as a JSON
// line (as mailparse does), --delete N deletes message N. Port 995 speaks TLS from the
// start; other ports switch to TLS when the server offers STLS. A message larger than
// VIVEDUVOR_MAX_MESSAGE_BYTES (default 100 MiB) is not retrieved. Exit status 0, 1 when the
// server or the connection failed (why, and the start of the server's last answer, go to
// stderr: whatever the server sends, stderr gets a few kilobytes at most), 2 for a wrong
// command line.
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_message.h"
#include "mail/pop3_client.h"
#include "tools/message_json.h"

namespace {

constexpr char kUsage[] =
    "usage: popcheck [--timeout SECONDS] [--retrieve N]... [--delete N]... HOST[(PORT)] USER\n"
    "Logs in to a POP3 account and lists its messages (\"count N\", then \"n uid\" lines).\n"
    "The password is read from the environment variable POP3_PASSWORD.\n"
    "  --retrieve N       also print message N as a JSON line\n"
    "  --delete N         delete message N\n"
    "  --timeout SECONDS  give up after this long without an answer (default 60)\n"
    "  -h, --help         show this help\n"
    "Port 995 uses TLS from the start; on other ports TLS is used when the server offers\n"
    "STLS. VIVEDUVOR_CA_FILE may name extra trusted certificates. Messages larger than\n"
    "VIVEDUVOR_MAX_MESSAGE_BYTES (default 104857600) are not retrieved.\n";

bool ParseNumber(std::string_view text, int min, int max, int& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= min && out <= max;
}

int Usage(const std::string& message) {
  std::cerr << "popcheck: " << message << "\n" << kUsage;
  return 2;
}

// Prints why an operation failed and the start of the server's last answer.
int Fail(const std::string& what, const mail::Pop3Client& client) {
  std::cerr << "popcheck: " << what;
  const std::string& error = client.LastError();
  const std::string& response = client.LastResponse();
  if (!error.empty()) std::cerr << ": " << mail::ShortResponse(error);
  if (!response.empty() && response != error) {
    const std::string shown = mail::ShortResponse(response);
    std::cerr << (error.empty() ? ": " : "; last answer: ") << shown;
    if (!shown.ends_with('\n')) std::cerr << "\n";
  } else {
    std::cerr << "\n";
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> retrieve;
  std::vector<int> remove;
  int timeout = 60;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](const char* option) -> const char* {
      return i + 1 < argc ? argv[++i] : (Usage(std::string(option) + " needs a value"), nullptr);
    };
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--retrieve" || arg == "--delete" || arg == "--timeout") {
      const char* text = value(argv[i]);
      if (text == nullptr) return 2;
      int number = 0;
      if (arg == "--timeout") {
        if (!ParseNumber(text, 1, 86400, number))
          return Usage("bad --timeout: " + std::string(text));
        timeout = number;
      } else {
        if (!ParseNumber(text, 1, 100000000, number))
          return Usage("bad message number: " + std::string(text));
        (arg == "--retrieve" ? retrieve : remove).push_back(number);
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + std::string(arg));
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() != 2) return Usage("give HOST[(PORT)] and USER");
  const char* password = std::getenv("POP3_PASSWORD");
  if (password == nullptr)
    return Usage("set the password in the environment variable POP3_PASSWORD");

  mail::Pop3Client client;
  client.host = positional[0];
  if (const auto open = client.host.find('('); open != std::string::npos) {
    const auto close = client.host.find(')', open);
    int port = 0;
    if (close == std::string::npos ||
        !ParseNumber(std::string_view(client.host).substr(open + 1, close - open - 1), 1, 65535,
                     port))
      return Usage("bad port in " + client.host);
    client.port = port;
    client.host.resize(open);
  }
  client.user_name = positional[1];
  client.password = password;
  client.SetTimeOut(timeout);
  mail::MailMessage message;
  client.mail_message = &message;

  if (!client.Connect()) return Fail("cannot connect to " + positional[0], client);
  try {
    if (!client.Login()) {
      const int status =
          Fail(client.Connected() ? "login refused" : "connection lost during login", client);
      client.Quit();
      return status;
    }
  } catch (const mail::ProtocolError& e) {
    std::cerr << "popcheck: " << mail::ShortResponse(e.what()) << "\n";
    client.Quit();
    return 1;
  }
  if (client.MessageCount() < 0) return Fail("cannot list the messages", client);
  const int count = client.MessageCount();
  std::cout << "count " << count << "\n";
  // A server that refuses the listing is asked message by message.
  std::vector<std::string> uids;
  const bool listed = client.GetUidlList(uids);
  if (!listed && !client.Connected()) return Fail("cannot list the unique ids", client);
  for (int n = 1; n <= count; ++n) {
    const std::string uid = listed ? uids[static_cast<std::size_t>(n)] : client.GetUidl(n);
    if (!client.Connected()) return Fail("connection lost", client);
    std::cout << n << " " << uid << "\n";
  }
  int status = 0;
  for (const int n : retrieve) {
    if (!client.Retrieve(n)) {
      status = Fail("cannot retrieve message " + std::to_string(n), client);
      continue;
    }
    std::vector<tools::AttachmentProblem> problems;
    std::cout << tools::MessageJson("message " + std::to_string(n), message, problems) << "\n";
    for (const auto& problem : problems) {
      std::cerr << "popcheck: message " << n << ": attachment "
                << mail::ShortResponse(problem.file_name) << ": "
                << mail::ShortResponse(problem.error) << "\n";
      status = 1;
    }
  }
  for (const int n : remove) {
    if (!client.DeleteMessage(n))
      status = Fail("cannot delete message " + std::to_string(n), client);
  }
  if (!client.Quit() && status == 0 && !remove.empty())
    status = Fail("QUIT failed, deletions may not be done", client);
  return status;
}
