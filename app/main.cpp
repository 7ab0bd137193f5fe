// viveduvor INSTALL_DIR [ACCOUNT_ID]: one mail-check cycle for the installation, then exit.
//
// Exit status: 0 when the cycle ran to its end (errors of single accounts are reported in
// INSTALL_DIR/tmp/lastemailresults.txt), 1 when start-up failed or the cycle ended early,
// 2 for a wrong command line.

#include <malloc.h>

#include <charconv>
#include <chrono>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "app/form1.h"
#include "platform/event_loop.h"
#include "platform/status_reporter.h"

namespace {

constexpr char kUsage[] =
    "usage: viveduvor INSTALL_DIR [ACCOUNT_ID]\n"
    "\n"
    "Checks the POP3 accounts of the installation in INSTALL_DIR (all of them, or only the\n"
    "account with the id ACCOUNT_ID), stores every new message in the business database with\n"
    "its attachments, files it by the account's rules and ends.\n"
    "\n"
    "INSTALL_DIR/provider.ini line 1 names the database: an ODBC connection string\n"
    "(\"Provider=MSDASQL;Driver=...\"), an ADO SQL Server string (\"Provider=SQLOLEDB;...\"), or\n"
    "a SQL Server machine name, whose login password is read from the file named by\n"
    "VIVEDUVOR_SQL_PASSWORD_FILE (default /etc/viveduvor/sqlserver.password, mode 600).\n"
    "\n"
    "Reports: INSTALL_DIR/tmp/neuemails.txt and neuemails2.txt (the stored messages),\n"
    "INSTALL_DIR/tmp/lastemailresults.txt (account errors). Status lines go to stderr.\n"
    "\n"
    "Exit status: 0 cycle completed, 1 start-up failed or cycle ended early, 2 usage error.\n";

int UsageError(std::string_view message) {
  std::cerr << "viveduvor: " << message << "\n" << kUsage;
  return 2;
}

bool WholeNumber(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc < 2 || argc > 3) return UsageError("expected INSTALL_DIR and at most one ACCOUNT_ID");
  if (std::string_view(argv[1]).empty()) return UsageError("INSTALL_DIR is empty");
  const std::string account_id = argc == 3 ? argv[2] : "";
  if (argc == 3 && !WholeNumber(account_id))
    return UsageError("ACCOUNT_ID must be a whole number, not '" + account_id + "'");

  // Large buffers (a message, its parts, its row) are mapped on their own and go back to the
  // system when freed. Left to itself, the allocator raises this threshold after the first
  // large block is freed, and the next messages' buffers then stay in the heap for good.
  // Fixing it also fixes the heap's trim threshold, which is therefore set too: a few MB of
  // free heap are kept, so that the small and middle-sized blocks of every message do not
  // give pages back to the system and fault them in again.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);

  platform::StatusReporter status("viveduvor");
  app::Form1 form(status);
  if (!form.Create(argv[1], account_id)) return 1;

  // The cycle starts from a one-shot timer, once; nothing else waits in this process, so it
  // starts at once.
  platform::EventLoop& loop = platform::EventLoop::ForThisThread();
  bool done = false;
  int result = 1;
  loop.StartTimer(std::chrono::milliseconds(0), [&] {
    try {
      form.CheckMail();
      result = 0;
    } catch (const std::exception& e) {
      status.ShowMessage(e.what());
    }
    done = true;
  });
  while (!done) loop.RunOnce(std::chrono::seconds(1));
  return result;
}
