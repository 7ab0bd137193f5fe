// The mail-check cycle: every POP3 account (or the one named on the command line), newest
// message first, each unknown message stored once with its attachments and filed.
//
// What must hold:
//   1. A message is deleted on the server (when the account asks for it) only after its row
//      is posted, or when a filter drops it.
//   2. One process at a time works on an account (AccountLock); the messages it dealt with
//      are remembered (HandledUids: pending before a row is posted, stored once it is
//      committed), so no interruption makes a message be skipped for good, and no message
//      is stored twice.
//   3. A message that fails (refused, too large, a database error while storing) is an error
//      line of its own; the scan goes on and the next run tries it again. Only a lost
//      connection ends the account's work: nothing read after a failed command is trusted.

#include <cxxabi.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <unordered_set>

#include "app/account_lock.h"
#include "app/filing_rules.h"
#include "app/form1.h"
#include "app/handled_uids.h"
#include "app/message_uid.h"
#include "app/text_helpers.h"
#include "mail/header_codecs.h"
#include "platform/host_name.h"
#include "platform/text_encoding.h"

namespace app {
namespace {

// Before an account's baseline is set, the fourth message found with a row ends its scan.
constexpr std::size_t kKnownLimit = 3;

std::string ClassName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : mangled;
}

// The text split at CR LF, CR or LF; a line end at the very end starts no further line.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

// Writes the lines, each ending in CR LF, replacing the file; raises when that fails.
void SaveLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) out << line << "\r\n";
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + path);
}

// Text as the database keeps it: UTF-8 stays as it is, anything else is read as Windows-1252.
std::string Utf8(std::string text) {
  if (platform::IsValidUtf8(text)) return text;
  return platform::TextToUtf8(text);
}

// Seconds a POP3 server may stay silent: VIVEDUVOR_POP3_TIMEOUT when it holds a whole number
// from 1 to 3600, else the client's default.
std::optional<int> Pop3Timeout() {
  const char* text = std::getenv("VIVEDUVOR_POP3_TIMEOUT");
  if (text == nullptr) return std::nullopt;
  const std::string_view value(text);
  int seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || seconds < 1 ||
      seconds > 3600)
    return std::nullopt;
  return seconds;
}

// The POP3 connection failed in the middle of the account's work.
class ConnectionLost : public std::runtime_error {
 public:
  explicit ConnectionLost(const mail::Pop3Client& client)
      : std::runtime_error("Verbindung zum Server verloren" +
                           (client.LastError().empty()
                                ? std::string()
                                : ": " + mail::ShortResponse(client.LastError()))) {}
};

// Why a command of the client failed: the client's reason when the server gave no complete
// answer (or the command was never sent), else the first line of the server's answer.
std::string FailureReason(const mail::Pop3Client& client) {
  if (!client.LastError().empty()) return mail::ShortResponse(client.LastError());
  const std::vector<std::string> lines = SplitLines(client.LastResponse());
  return lines.empty() ? std::string() : mail::ShortResponse(lines.front());
}

void SaveFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot create file \"" + path + "\"");
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("Cannot write file \"" + path + "\"");
}

}  // namespace

struct Form1::Account {
  std::string id;
  std::string host;
  std::vector<FilterRule> filters;
  bool delete_stored = false;
  std::unique_ptr<mail::Pop3Client> client;
  // Entry q: the row uid of message q once learned, empty before.
  std::vector<std::string> uids;
  // Uids whose rows were looked up in one go, and those of them that have a row.
  std::unordered_set<std::string> looked_up;
  std::unordered_set<std::string> stored;
  // The message whose text the client holds (retrieved to learn its uid), 0 for none.
  int retrieved = 0;
};

void Form1::CheckMail() {
  attachment_folder_ = FolderPath(
      GetSetting(platform::ComputerName() + "_emailablage", install_folder_ + "data/mailattach/"));
  checkout_sender_ = GetSetting(kCheckoutSenderKey, kDefaultCheckoutSender);
  new_mail_.clear();
  errors_.clear();
  status_.SetHint("Connecte Datenbanken...");

  RunSql("SELECT * FROM userliste");
  // New rows are appended to an empty result of the table. Whether a message is known is
  // asked of the database by its uid (LookUpKnownRows, IsKnown), so no row needs to be read
  // into memory; a set of every recent row with its texts would grow with the mailbox.
  new_rows_ = RunSql("SELECT * FROM emails WHERE 1=0");

  std::unique_ptr<DataSet> accounts;
  if (account_id_.empty()) {
    accounts = RunSql("SELECT * FROM emailaccounts");
  } else if (const auto id = ParamFor(ColumnKind("emailaccounts", "id"), account_id_)) {
    accounts = RunSql("SELECT * FROM emailaccounts WHERE id=?", {*id});
  }
  for (; accounts != nullptr && !accounts->Eof(); accounts->Next()) {
    Account account;
    account.id = accounts->FieldText("id");
    account_id_ = account.id;
    if (const auto id = ParamFor(ColumnKind("emailfilter", "accountid"), account.id)) {
      std::unique_ptr<DataSet> filters =
          RunSql("SELECT * FROM emailfilter WHERE accountid=?", {*id});
      account.filters = ReadFilterRules(*filters);
    }
    const std::string pop = accounts->FieldText("pop");
    status_.SetHint(
        "Pr\xC3\xBC"
        "fe " +
        pop);
    if (accounts->FieldText("typ") != "1") continue;

    account.client = std::make_unique<mail::Pop3Client>();
    mail::Pop3Client& client = *account.client;
    if (const auto timeout = Pop3Timeout()) client.SetTimeOut(*timeout);
    client.host = pop;
    if (pop.find('(') != std::string::npos) {
      const std::string port = TextBetween(pop, "(", ")");
      int value = 0;
      const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
      if (port.empty() || error != std::errc() || end != port.data() + port.size() || value < 1 ||
          value > 65535)
        throw std::runtime_error("'" + port + "' ist keine g\xC3\xBCltige Portnummer (Konto " +
                                 account.id + ")");
      client.port = value;
      client.host = TextBetween(pop, "", "(");
    }
    account.host = client.host;
    client.user_name = accounts->FieldText("username");
    client.password = accounts->FieldText("kennwort");
    account.delete_stored = accounts->FieldText("delmails") == "1";
    CheckPop3Account(account);
  }
  accounts.reset();

  if (!errors_.empty()) SaveLines(install_folder_ + "tmp/lastemailresults.txt", errors_);
  if (!new_mail_.empty()) {
    for (const char* name : {"tmp/neuemails.txt", "tmp/neuemails2.txt"}) {
      try {
        SaveLines(install_folder_ + name, new_mail_);
      } catch (const std::exception&) {
        // The lists are hints for the application; the mail is stored either way.
      }
    }
  }
  status_.SetHint("");
  CloseDatabases();
}

std::string Form1::StatePath(const std::string& account_id, const char* extension) const {
  // Account ids are numbers in every schema seen; anything else is written so that it
  // cannot leave the folder or clash with another id.
  std::string name = "viveduvor-konto-";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : account_id) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_') {
      name += c;
    } else {
      name += '%';
      name += kHex[u >> 4];
      name += kHex[u & 0x0F];
    }
  }
  return install_folder_ + "tmp/" + name + extension;
}

void Form1::CheckPop3Account(Account& account) {
  mail::Pop3Client& client = *account.client;
  client.mail_message = &message_;
  std::optional<AccountLock> lock;
  try {
    lock = AccountLock::TryTake(StatePath(account.id, ".lock"));
    if (!lock) {
      status_.SetHint("Konto " + account.id +
                      " wird gerade von einem anderen Lauf gepr\xC3\xBC"
                      "ft; \xC3\xBC"
                      "bersprungen");
      return;
    }
    HandledUids handled(StatePath(account.id, ".uids"));
    client.Connect();
    client.Login();
    if (client.MessageCount() >= 1) ScanMailbox(account, handled);
  } catch (const std::exception& e) {
    if (new_rows_ != nullptr) {
      try {
        new_rows_->Cancel();
      } catch (const std::exception&) {
        // The row was not being appended.
      }
    }
    AddAccountError(account, e);
    status_.SetHint("Emailfehler bei " + account.host +
                    "\rLetzte Meldung: " + mail::ShortResponse(client.LastResponse()));
    client.Quit();
  }
  client.Quit();
}

const std::string& Form1::UidOf(Account& account, int q) {
  std::string& uid = account.uids[static_cast<std::size_t>(q)];
  if (!uid.empty()) return uid;
  mail::Pop3Client& client = *account.client;
  const std::string uidl = client.GetUidl(q);
  if (!uidl.empty()) {
    uid = RowUid(uidl);
    return uid;
  }
  if (!client.Connected()) throw ConnectionLost(client);
  // A server without unique ids: the message itself gives one.
  message_.Clear();
  if (client.Retrieve(q)) {
    account.retrieved = q;
    uid = HeaderUid(client.MessageSource());
    client.ReleaseMessageSource();
  } else if (!client.Connected()) {
    throw ConnectionLost(client);
  }
  return uid;
}

void Form1::LookUpKnownRows(Account& account, const HandledUids& handled) {
  const auto account_param = ParamFor(new_rows_->KindOf("accountid"), account.id);
  if (!account_param) return;
  std::vector<std::string> wanted;
  for (std::size_t q = 1; q < account.uids.size(); ++q) {
    const std::string& uid = account.uids[q];
    if (uid.empty()) continue;
    if (const Handling* how = handled.Find(uid); how == nullptr || *how == Handling::kPending)
      wanted.push_back(uid);
  }
  constexpr std::size_t kBatch = 200;
  for (std::size_t first = 0; first < wanted.size(); first += kBatch) {
    const std::size_t last = std::min(wanted.size(), first + kBatch);
    std::string sql =
        "SELECT uid FROM emails WHERE accountid=? AND Fach<>'Postausgang' AND "
        "Fach<>'Gesendete Emails' AND uid IN (";
    SqlParams params{*account_param};
    for (std::size_t i = first; i < last; ++i) {
      sql += i == first ? "?" : ",?";
      params.emplace_back(wanted[i]);
    }
    sql += ")";
    for (auto rows = RunSql(sql, params); !rows->Eof(); rows->Next())
      account.stored.insert(rows->FieldText("uid"));
    account.looked_up.insert(wanted.begin() + static_cast<std::ptrdiff_t>(first),
                             wanted.begin() + static_cast<std::ptrdiff_t>(last));
  }
}

bool Form1::IsKnown(Account& account, const std::string& uid) {
  if (account.looked_up.count(uid) != 0) return account.stored.count(uid) != 0;
  const auto account_param = ParamFor(new_rows_->KindOf("accountid"), account.id);
  if (!account_param) return false;
  return !RunSql(
              "SELECT id FROM emails WHERE uid=? AND accountid=? AND Fach<>'Postausgang' AND "
              "Fach<>'Gesendete Emails'",
              {uid, *account_param})
              ->Eof();
}

void Form1::ScanMailbox(Account& account, HandledUids& handled) {
  mail::Pop3Client& client = *account.client;
  const int count = client.MessageCount();
  account.uids.assign(static_cast<std::size_t>(count) + 1, std::string());
  std::vector<std::string> listing;
  if (client.GetUidlList(listing)) {
    for (std::size_t q = 1; q < account.uids.size() && q < listing.size(); ++q)
      if (!listing[q].empty()) account.uids[q] = RowUid(listing[q]);
  } else if (!client.Connected()) {
    throw ConnectionLost(client);
  }
  // Uids of messages gone from the server leave the file; only a complete listing tells.
  auto forget_gone_messages = [&] {
    std::unordered_set<std::string> present;
    for (std::size_t q = 1; q < account.uids.size(); ++q) {
      if (account.uids[q].empty()) return;
      present.insert(account.uids[q]);
    }
    handled.KeepOnly(present);
  };
  forget_gone_messages();
  LookUpKnownRows(account, handled);

  // Before the baseline: messages with a row but no entry, seen in this run.
  std::vector<std::string> known_rows;
  const bool baseline = handled.BaselineSet();
  for (int q = count; q >= 1; --q) {
    const std::string uid = UidOf(account, q);
    if (uid.empty()) {
      AddMessageError(q, uid, "konnte nicht abgeholt werden", FailureReason(client));
      continue;
    }
    const Handling* how = handled.Find(uid);
    if (how != nullptr && *how != Handling::kPending) {
      // A deletion the server did not carry out (the run ended before QUIT) is asked again.
      if (*how == Handling::kDropped || (*how == Handling::kStored && account.delete_stored))
        client.DeleteMessage(q);
      continue;
    }
    // A run of ours was posting its row when it ended: a row found now is that run's.
    const bool ours = how != nullptr;
    status_.SetHint("Hole Nachrichten " + std::to_string(count - q + 1) + " von " +
                    std::to_string(count));
    Outcome outcome = Outcome::kKnown;
    if (!IsKnown(account, uid)) outcome = WorkOnMessage(account, q, uid, handled);
    switch (outcome) {
      case Outcome::kStored:
        handled.Add(uid, Handling::kStored);
        break;
      case Outcome::kDropped:
        handled.Add(uid, Handling::kDropped);
        break;
      case Outcome::kFailed:
        break;
      case Outcome::kKnown:
        if (account.delete_stored) client.DeleteMessage(q);
        if (baseline || ours) {
          handled.Add(uid, Handling::kStored);
          break;
        }
        known_rows.push_back(uid);
        if (known_rows.size() > kKnownLimit) {
          // The stop point: older messages are never looked at, now or later.
          std::vector<std::string> older;
          for (int p = q - 1; p >= 1; --p)
            if (const std::string& old_uid = UidOf(account, p); !old_uid.empty())
              older.push_back(old_uid);
          handled.SetBaseline(known_rows, older);
          forget_gone_messages();
          return;
        }
        break;
    }
  }
  if (!baseline) handled.SetBaseline(known_rows);
  forget_gone_messages();
}

void Form1::AddAccountError(const Account& account, const std::exception& error) {
  std::string text;
  for (const std::string& line : errors_) text += line + "\r\n";
  text += mail::ShortResponse(account.client->LastResponse()) + "\r" + ClassName(error) + "\r" +
          error.what();
  errors_ = SplitLines(text);
}

void Form1::AddMessageError(int q, const std::string& uid, const std::string& what,
                            const std::string& reason) {
  std::string line = "Nachricht " + std::to_string(q) + " (" + uid + ") " + what;
  if (!reason.empty()) line += ": " + reason;
  for (const std::string& part : SplitLines(line)) errors_.push_back(part);
}

Form1::Outcome Form1::WorkOnMessage(Account& account, int q, const std::string& uid,
                                    HandledUids& handled) {
  mail::Pop3Client& client = *account.client;
  if (account.retrieved != q) {
    message_.Clear();
    if (!client.Retrieve(q)) {
      // Nothing is stored, so the next run tries this message again.
      if (!client.Connected()) throw ConnectionLost(client);
      AddMessageError(q, uid, "konnte nicht abgeholt werden", FailureReason(client));
      return Outcome::kFailed;
    }
    client.ReleaseMessageSource();
  }
  account.retrieved = 0;
  DataSet& row = *new_rows_;
  bool posted = false;
  try {
    message_.FindParts();
    try {
      message_.Decode();
    } catch (const std::exception&) {
      // A body that does not decode is stored as it came.
    }
    if (message_.GetDate().days < platform::EncodeDate(1990, 1, 1)->days)
      message_.SetDate(platform::Now());

    row.Append();
    row.SetFieldText("uid", uid);
    row.SetFieldText("accountid", account.id);
    row.SetFieldText("betreff", Utf8(message_.GetSubject()));
    const std::string reply_to = message_.GetReplyToAddress();
    row.SetFieldText("von", Utf8(reply_to.empty() ? message_.GetFromAddress() : reply_to));
    row.SetFieldText("Absender", Utf8(message_.GetFromName()));
    row.SetFieldDateTime("Datum", message_.GetDate());
    row.SetFieldText("Empfaenger", Utf8(message_.ToList().AddressList()));
    row.SetFieldText("TextPlain", Utf8(message_.TextPlainText()));
    row.SetFieldText("Text", Utf8(message_.TextHTMLText()));
    row.SetFieldText("cc", Utf8(message_.CcList().AddressList()));
    row.SetFieldText("bcc", Utf8(message_.BccList().AddressList()));
    row.SetFieldText("Header", Utf8(mail::JoinLines(message_.Header())));
    if (row.FieldText("betreff") == "Interface") ApplyTransactionNotice(*this, row);
    StoreAttachments(row, uid);
    if (const std::size_t omitted = message_.OmittedAttachments(); omitted > 0)
      AddMessageError(q, uid,
                      "hat mehr als " + std::to_string(mail::kMaxAttachments) +
                          " Anh\xC3\xA4nge; " + std::to_string(omitted) +
                          " davon wurden nicht gespeichert",
                      "");
    // The row holds all it needs of the message: its parts go before the row is sent.
    message_.Clear();

    std::string folder = "Posteingang";
    if (!ApplyFilters(row, account.filters, folder)) {
      row.Cancel();
      client.DeleteMessage(q);
      return Outcome::kDropped;
    }
    row.SetFieldText("Fach", folder);
    FixCheckoutSender(row, checkout_sender_);
    handled.Add(uid, Handling::kPending);
    try {
      row.Post();
    } catch (const DuplicateKeyError&) {
      // Another run stored it first.
      row.Cancel();
      return Outcome::kKnown;
    }
    posted = true;
    if (account.delete_stored) client.DeleteMessage(q);
    new_mail_.push_back(row.FieldText("id") + "-" + account.id + "\\" + folder);
    LinkCustomers(*this, row);
  } catch (const std::exception& e) {
    if (!posted) {
      try {
        row.Cancel();
      } catch (const std::exception&) {
        // Nothing was pending.
      }
    }
    AddMessageError(q, uid,
                    posted ? "ist gespeichert, aber nicht mit Kunden verkn\xC3\xBCpft"
                           : "konnte nicht gespeichert werden",
                    ClassName(e) + ": " + e.what());
  }
  if (!posted) return Outcome::kFailed;
  // The posted row need not stay in memory.
  row.ForgetRows();
  return Outcome::kStored;
}

void Form1::StoreAttachments(DataSet& row, const std::string& uid) {
  std::vector<std::string> names;
  UsedFileNames used;
  for (mail::MailPart* part : message_.AttachList()) {
    try {
      if (part->DecodedBody().empty()) part->Decode();
      const std::string name =
          AttachmentFileName(CleanFileName(platform::TextToUtf8(uid + part->GetFileName())), used);
      if (!part->Embedded()) {
        names.push_back(name);
        SaveFile(attachment_folder_ + name, part->DecodedBody());
      } else {
        SaveFile(attachment_folder_ + name, part->DecodedBody());
        names.push_back(name + "[" + platform::TextToUtf8(ContentIdOf(part->GetSource())) + "]");
      }
    } catch (const std::exception& e) {
      status_.ShowMessage(ClassName(e) + ": " + e.what());
    }
  }
  row.SetFieldText("Anhang", mail::CommaList(names));
}

}  // namespace app
