// Retrieves every message of a POP3 mailbox with the POP3 client (RETR and parse into the
// message model) and with curl's POP3 support, and prints both times and their ratio.
//
//   pop3_bench HOST PORT USER     (password from POP3_PASSWORD; curl on the PATH)
//
// Both use one plain-text connection for all messages; each side runs `rounds` times
// (default 3) alternately and the best time of each counts.
//
//   pop3_bench --memory MEGABYTES
//
// Peak memory of one retrieval: a child process serves one message of about MEGABYTES MB
// (lines of 76 characters, some of them byte-stuffed) on 127.0.0.1, and the client retrieves
// it without parsing. Prints the growth of the client's peak resident set during Retrieve
// against the message size S. Goal: about one S (the response becomes the message in place).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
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
      config << "url = \"pop3://" << host << ":" << port << "/" << n
             << "\"\noutput = \"/dev/null\"\n";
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

long PeakRssKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads one command line; false when the client hung up.
bool ReadCommand(int fd, std::string& pending, std::string& line) {
  for (;;) {
    if (const auto end = pending.find("\r\n"); end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 2);
      return true;
    }
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

// The child's side: answers one connection's commands, RETR with the stuffed message.
void ServeOneMessage(int listen_fd, std::size_t megabytes) {
  std::string stuffed = "+OK message follows\r\n";
  std::size_t message_size = 0;
  for (std::size_t line = 0; message_size < megabytes * 1000 * 1000; ++line) {
    std::string text(76, static_cast<char>('a' + line % 26));
    if (line % 10 == 0) text[0] = '.';
    message_size += text.size() + 2;
    stuffed += (text[0] == '.' ? "." : "") + text + "\r\n";
  }
  stuffed += ".\r\n";
  const int fd = ::accept(listen_fd, nullptr, nullptr);
  if (fd < 0) return;
  std::string pending;
  std::string line;
  SendAll(fd, "+OK ready\r\n");
  while (ReadCommand(fd, pending, line)) {
    std::string answer = "+OK\r\n";
    if (line == "CAPA") answer = "-ERR\r\n";
    if (line == "LIST") answer = "+OK\r\n1 " + std::to_string(message_size) + "\r\n.\r\n";
    if (line == "RETR 1") {
      SendAll(fd, stuffed);
      continue;
    }
    SendAll(fd, answer);
    if (line == "QUIT") break;
  }
  ::close(fd);
}

int MeasureMemory(std::size_t megabytes) {
  const int listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_fd, 1) != 0 ||
      ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("pop3_bench: listen");
    return 1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    ServeOneMessage(listen_fd, megabytes);
    _exit(0);
  }
  ::close(listen_fd);
  mail::Pop3Client client;
  client.host = "127.0.0.1";
  client.port = ntohs(address.sin_port);
  client.user_name = "bench";
  client.password = "bench";
  client.max_message_size = std::size_t{4} << 30;
  if (!client.Connect() || !client.Login()) {
    std::fprintf(stderr, "pop3_bench: login failed: %s\n", client.LastError().c_str());
    return 1;
  }
  const long before = PeakRssKilobytes();
  const auto start = Clock::now();
  const bool ok = client.Retrieve(1);
  const double seconds = Seconds(Clock::now() - start);
  const long after = PeakRssKilobytes();
  const double size = static_cast<double>(client.MessageSource().size());
  client.Quit();
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ok) {
    std::fprintf(stderr, "pop3_bench: RETR failed: %s\n", client.LastError().c_str());
    return 1;
  }
  const double growth = static_cast<double>(after - before) * 1024;
  std::printf("message %.1f MB in %.2f s; peak RSS %.1f MB before RETR, %.1f MB after\n",
              size / 1e6, seconds, static_cast<double>(before) / 1024,
              static_cast<double>(after) / 1024);
  std::printf("growth of the peak during RETR: %.1f MB = %.2f S\n", growth / 1e6, growth / size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--memory") == 0)
    return MeasureMemory(static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))));
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: pop3_bench HOST PORT USER [ROUNDS]  (password in POP3_PASSWORD)\n");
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
