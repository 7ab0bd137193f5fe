// viveduvor INSTALL_DIR [ACCOUNT_ID]: one mail-check cycle for the installation, then exit.
// viveduvor --init [--directory] INSTALL_DIR: a new installation on a new local database.
//
// Exit status: 0 when the cycle ran to its end (errors of single accounts are reported in
// INSTALL_DIR/tmp/lastemailresults.txt) or the installation was made, 1 when start-up failed,
// the cycle ended early or the installation could not be made, 2 for a wrong command line.

#include <malloc.h>

#include <charconv>
#include <chrono>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "app/form1.h"
#include "app/init.h"
#include "platform/event_loop.h"
#include "platform/status_reporter.h"

namespace {

constexpr char kUsage[] =
    "usage: viveduvor INSTALL_DIR [ACCOUNT_ID]\n"
    "       viveduvor --init [--directory] INSTALL_DIR\n"
    "\n"
    "Checks the POP3 accounts of the installation in INSTALL_DIR (all of them, or only the\n"
    "account with the id ACCOUNT_ID), stores every new message in the business database with\n"
    "its attachments, files it by the account's rules and ends.\n"
    "\n"
    "--init makes a new installation in INSTALL_DIR: tmp/, data/mailattach/, an empty\n"
    "provider.ini and the local database INSTALL_DIR/db.vdb (a single file; with --directory\n"
    "the directory INSTALL_DIR/db.vdb/) holding the business tables. It refuses an existing\n"
    "database. Add accounts and filters with viveduvor-db INSTALL_DIR/db.vdb.\n"
    "\n"
    "INSTALL_DIR/provider.ini line 1 names the database: empty or \"LOCAL_DB\" for the local\n"
    "database INSTALL_DIR/db.vdb (line 2 may name another location), an ODBC connection string\n"
    "(\"Provider=MSDASQL;Driver=...\"), an ADO SQL Server string (\"Provider=SQLOLEDB;...\"), or\n"
    "a SQL Server machine name, whose login password is read from the file named by\n"
    "VIVEDUVOR_SQL_PASSWORD_FILE (default /etc/viveduvor/sqlserver.password, mode 600).\n"
    "\n"
    "Reports: INSTALL_DIR/tmp/neuemails.txt and neuemails2.txt (the stored messages),\n"
    "INSTALL_DIR/tmp/lastemailresults.txt (account errors). Status lines go to stderr.\n"
    "\n"
    "Exit status: 0 cycle completed (or installation made), 1 start-up failed, cycle ended\n"
    "early (or installation not made), 2 usage error.\n";

int UsageError(std::string_view message) {
  std::cerr << "viveduvor: " << message << "\n" << kUsage;
  return 2;
}

bool WholeNumber(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

int Init(int argc, char** argv) {
  app::LocalDatabaseKind kind = app::LocalDatabaseKind::kSingleFile;
  std::string folder;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--directory" && kind == app::LocalDatabaseKind::kSingleFile) {
      kind = app::LocalDatabaseKind::kDirectory;
    } else if (!arg.starts_with("-") && folder.empty() && !arg.empty()) {
      folder = arg;
    } else {
      return UsageError("--init takes [--directory] and one INSTALL_DIR");
    }
  }
  if (folder.empty()) return UsageError("--init needs INSTALL_DIR");
  try {
    app::InitInstallation(folder, kind);
  } catch (const std::exception& e) {
    std::cerr << "viveduvor: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc >= 2 && std::string_view(argv[1]) == "--init") return Init(argc, argv);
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
