// Retrieves every message of a POP3 mailbox with the POP3 client (RETR and parse into the
// message model) and with curl's POP3 support, and prints both times and their ratio.
//
//   pop3_bench HOST PORT USER     (password from POP3_PASSWORD; curl on the PATH)
//
// Both use one plain-text connection for all messages; each side runs `rounds` times
// (default 3) alternately and the best time of each counts.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "mail/mail_message.h"
#include "mail/pop3_client.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Run {
  double seconds = 0;
  std::size_t bytes = 0;
  int messages = 0;
};

bool RunClient(const std::string& host, int port, const std::string& user,
               const std::string& password, Run& run) {
  const auto start = Clock::now();
  mail::Pop3Client client;
  mail::MailMessage message;
  client.host = host;
  client.port = port;
  client.user_name = user;
  client.password = password;
  client.mail_message = &message;
  if (!client.Connect() || !client.Login()) {
    std::fprintf(stderr, "pop3_bench: login failed: %s\n", client.LastResponse().c_str());
    return false;
  }
  run = {};
  for (int n = 1; n <= client.MessageCount(); ++n) {
    if (!client.Retrieve(n)) {
      std::fprintf(stderr, "pop3_bench: RETR %d failed\n", n);
      return false;
    }
    message.FindParts();
    run.bytes += client.MessageSource().size();
    ++run.messages;
  }
  client.Quit();
  run.seconds = Seconds(Clock::now() - start);
  return true;
}

bool RunCurl(const std::string& host, int port, const std::string& user,
             const std::string& password, int count, double& seconds) {
  // The URLs go into a config file so that the password stays off the command line.
  char config_path[] = "/tmp/pop3_bench_curl_XXXXXX";
  const int fd = mkstemp(config_path);
  if (fd < 0) return false;
  close(fd);
  {
    std::ofstream config(config_path);
    config << "user = \"" << user << ":" << password << "\"\n";
    for (int n = 1; n <= count; ++n)
      config << "url = \"pop3://" << host << ":" << port << "/" << n << "\"\noutput = \"/dev/null\"\n";
  }
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("curl", "curl", "--silent", "--show-error", "--fail", "--config", config_path,
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  seconds = Seconds(Clock::now() - start);
  unlink(config_path);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: pop3_bench HOST PORT USER [ROUNDS]  (password in POP3_PASSWORD)\n");
    return 2;
  }
  const std::string host = argv[1];
  const int port = std::atoi(argv[2]);
  const std::string user = argv[3];
  const int rounds = argc == 5 ? std::max(1, std::atoi(argv[4])) : 3;
  const char* password = std::getenv("POP3_PASSWORD");
  if (password == nullptr) {
    std::fprintf(stderr, "pop3_bench: set POP3_PASSWORD\n");
    return 2;
  }
  double best_client = 1e9;
  double best_curl = 1e9;
  Run run;
  for (int round = 0; round < rounds; ++round) {
    if (!RunClient(host, port, user, password, run)) return 1;
    best_client = std::min(best_client, run.seconds);
    double curl_seconds = 0;
    if (!RunCurl(host, port, user, password, run.messages, curl_seconds)) {
      std::fprintf(stderr, "pop3_bench: curl failed\n");
      return 1;
    }
    best_curl = std::min(best_curl, curl_seconds);
    std::printf("round %d: client %.3f s, curl %.3f s\n", round + 1, run.seconds, curl_seconds);
  }
  const double megabytes = static_cast<double>(run.bytes) / 1e6;
  std::printf("%d messages, %.1f MB\n", run.messages, megabytes);
  std::printf("client (RETR + parse): %.3f s  %.1f MB/s\n", best_client, megabytes / best_client);
  std::printf("curl (RETR only):      %.3f s  %.1f MB/s\n", best_curl, megabytes / best_curl);
  std::printf("ratio client/curl: %.2f\n", best_client / best_curl);
  return 0;
}
