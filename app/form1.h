// The tool's one owner object: start-up (text formats, command line, provider.ini, the
// choice of database and settings table), the statement helper and settings lookup, and the
// mail-check cycle with its filing rules.
//
// States: created -> started (Create returned true) -> cycle run (CheckMail) -> closed.
// Create stops at the first failing step; the cycle then never runs.
//
// Thread safety: one thread; waiting for the network runs that thread's event loop.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/data_set.h"
#include "mail/mail_message.h"
#include "mail/pop3_client.h"
#include "platform/date_time.h"
#include "platform/status_reporter.h"

namespace app {

class HandledUids;
class LocalDatabase;
class ServerDatabase;

// The listersetup key of the checkout sender marker, and the marker when no row sets it.
inline constexpr char kCheckoutSenderKey[] = "emailcheckoutsender";
inline constexpr char kDefaultCheckoutSender[] = "ebay@ebay";

class Form1 {
 public:
  explicit Form1(platform::StatusReporter& status);
  ~Form1();
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  // The start-up steps for an installation folder and an optional account id (whole number
  // or empty). False when a step failed; its message has been shown.
  bool Create(std::string install_folder, std::string account_id);

  // One whole mail-check cycle; closes the databases at its end. Raises when the cycle ends
  // early (a failing query outside the accounts' guards, a bad port text).
  void CheckMail();

  // One statement on the database the tool runs on: an open dataset for a query (its text
  // contains "SELECT" in any case), none otherwise. The database's errors propagate.
  std::unique_ptr<DataSet> RunSql(const std::string& statement, const SqlParams& params = {});
  // The value of the settings row whose key equals key exactly, or the default.
  std::string GetSetting(const std::string& key, const std::string& default_value);
  // The kind of a column of a business table, learned once per run from the table's empty
  // result; kOther when the table has no such column. The database's errors propagate.
  FieldKind ColumnKind(const std::string& table, const std::string& column);

  const std::string& InstallFolder() const { return install_folder_; }
  const std::string& LocalLocation() const { return local_location_; }
  platform::StatusReporter& Status() { return status_; }

 private:
  struct Account;
  // What became of one message.
  enum class Outcome { kStored, kKnown, kDropped, kFailed };
  void CheckPop3Account(Account& account);
  void ScanMailbox(Account& account, HandledUids& handled);
  const std::string& UidOf(Account& account, int q);
  void LookUpKnownRows(Account& account, const HandledUids& handled);
  bool IsKnown(Account& account, const std::string& uid);
  Outcome WorkOnMessage(Account& account, int q, const std::string& uid, HandledUids& handled);
  void StoreAttachments(DataSet& row, const std::string& uid);
  void AddAccountError(const Account& account, const std::exception& error);
  void AddMessageError(int q, const std::string& uid, const std::string& what,
                       const std::string& reason);
  std::string StatePath(const std::string& account_id, const char* extension) const;
  void CloseDatabases();

  platform::StatusReporter& status_;
  std::string install_folder_;
  std::string account_id_;
  std::string local_location_;
  std::string connection_string_;
  std::unique_ptr<ServerDatabase> server_;
  std::unique_ptr<LocalDatabase> local_;
  // The database statements go to; null until start-up chose one.
  Database* database_ = nullptr;
  std::unique_ptr<DataSet> settings_;
  // Empty results of business tables, for the kinds of their columns.
  std::map<std::string, std::unique_ptr<DataSet>> table_shapes_;

  // The cycle's working state.
  std::string attachment_folder_;
  std::string checkout_sender_;
  std::unique_ptr<DataSet> new_rows_;  // the rows being appended to emails
  mail::MailMessage message_;
  std::vector<std::string> new_mail_;
  std::vector<std::string> errors_;
};

}  // namespace app
