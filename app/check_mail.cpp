// The mail-check cycle: every POP3 account (or the one named on the command line), newest
// message first, each unknown message stored once with its attachments and filed.
//
// A message is deleted on the server (when the account asks for it) only after its row is
// posted, or when a filter drops it; an account whose work ends in an error loses nothing.

#include <cxxabi.h>

#include <charconv>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "app/filing_rules.h"
#include "app/form1.h"
#include "app/text_helpers.h"
#include "mail/header_codecs.h"
#include "platform/host_name.h"
#include "platform/text_encoding.h"

namespace app {
namespace {

constexpr int kKnownLimit = 3;  // the fourth known message ends an account's scan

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
  int known = 0;
};

void Form1::CheckMail() {
  attachment_folder_ = FolderPath(
      GetSetting(platform::ComputerName() + "_emailablage", install_folder_ + "data/mailattach/"));
  checkout_sender_ = GetSetting(kCheckoutSenderKey, kDefaultCheckoutSender);
  new_mail_.clear();
  errors_.clear();
  status_.SetHint("Connecte Datenbanken...");

  RunSql("SELECT * FROM userliste");
  const platform::DateTime today{static_cast<double>(static_cast<long long>(platform::Now().days))};
  known_ = RunSql(
      "SELECT * FROM emails WHERE Fach<>'Postausgang' AND Fach<>'Gesendete Emails' AND datum>?",
      {platform::DateTime{today.days - 30}});

  std::unique_ptr<DataSet> accounts =
      account_id_.empty()
          ? RunSql("SELECT * FROM emailaccounts")
          : RunSql("SELECT * FROM emailaccounts WHERE id=?", {IdParam(account_id_)});
  for (; !accounts->Eof(); accounts->Next()) {
    Account account;
    account.id = accounts->FieldText("id");
    account_id_ = account.id;
    {
      std::unique_ptr<DataSet> filters =
          RunSql("SELECT * FROM emailfilter WHERE accountid=?", {IdParam(account.id)});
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

void Form1::CheckPop3Account(Account& account) {
  mail::Pop3Client& client = *account.client;
  client.mail_message = &message_;
  try {
    client.Connect();
    client.Login();
    const int count = client.MessageCount();
    if (count >= 1) {
      account.known = 0;
      for (int q = count; q >= 1; --q) {
        status_.SetHint("Hole Nachrichten " + std::to_string(count - q + 1) + " von " +
                        std::to_string(count));
        WorkOnMessage(account, q);
        if (account.known > kKnownLimit) break;
      }
    }
  } catch (const std::exception& e) {
    if (known_ != nullptr) {
      try {
        known_->Cancel();
      } catch (const std::exception&) {
        // The row was not being appended.
      }
    }
    AddAccountError(account, e);
    status_.SetHint("Emailfehler bei " + account.host +
                    "\rLetzte Meldung: " + client.LastResponse());
    client.Quit();
  }
  client.Quit();
}

void Form1::AddAccountError(const Account& account, const std::exception& error) {
  std::string text;
  for (const std::string& line : errors_) text += line + "\r\n";
  text += account.client->LastResponse() + "\r" + ClassName(error) + "\r" + error.what();
  errors_ = SplitLines(text);
}

void Form1::WorkOnMessage(Account& account, int q) {
  mail::Pop3Client& client = *account.client;
  message_.Clear();
  const std::string uid = StoredUid(client.GetUidl(q));
  if (known_->Locate({{"uid", uid}, {"accountid", account.id}})) {
    ++account.known;
    return;
  }
  // Mail dated more than 30 days back is not in the known set; its row may still exist.
  if (auto stored =
          RunSql("SELECT id FROM emails WHERE uid=? AND accountid=? AND Fach<>'Postausgang' AND "
                 "Fach<>'Gesendete Emails'",
                 {uid, IdParam(account.id)});
      !stored->Eof()) {
    ++account.known;
    return;
  }

  if (!client.Retrieve(q)) {
    // Nothing is stored, so the next run tries this message again.
    if (!client.Connected()) throw std::runtime_error("Verbindung beim Abruf verloren");
    errors_.push_back(
        "Nachricht " + std::to_string(q) + " (" + uid +
        ") konnte nicht abgeholt werden: " + SplitLines(client.LastResponse()).front());
    return;
  }
  message_.FindParts();
  try {
    message_.Decode();
  } catch (const std::exception&) {
    // A body that does not decode is stored as it came.
  }
  if (message_.GetDate().days < platform::EncodeDate(1990, 1, 1)->days)
    message_.SetDate(platform::Now());

  DataSet& row = *known_;
  row.Append();
  row.SetFieldText("uid", uid);
  row.SetFieldText("accountid", account.id);
  row.SetFieldText("betreff", platform::TextToUtf8(message_.GetSubject()));
  const std::string reply_to = message_.GetReplyToAddress();
  row.SetFieldText("von",
                   platform::TextToUtf8(reply_to.empty() ? message_.GetFromAddress() : reply_to));
  row.SetFieldText("Absender", platform::TextToUtf8(message_.GetFromName()));
  row.SetFieldDateTime("Datum", message_.GetDate());
  row.SetFieldText("Empfaenger", platform::TextToUtf8(message_.ToList().AddressList()));
  row.SetFieldText("TextPlain", platform::TextToUtf8(mail::JoinLines(message_.TextPlain())));
  row.SetFieldText("Text", platform::TextToUtf8(mail::JoinLines(message_.TextHTML())));
  row.SetFieldText("cc", platform::TextToUtf8(message_.CcList().AddressList()));
  row.SetFieldText("bcc", platform::TextToUtf8(message_.BccList().AddressList()));
  row.SetFieldText("Header", platform::TextToUtf8(mail::JoinLines(message_.Header())));
  if (row.FieldText("betreff") == "Interface") ApplyTransactionNotice(*this, row);
  StoreAttachments(row, uid);

  std::string folder = "Posteingang";
  if (!ApplyFilters(row, account.filters, folder)) {
    row.Cancel();
    client.DeleteMessage(q);
    return;
  }
  row.SetFieldText("Fach", folder);
  FixCheckoutSender(row, checkout_sender_);
  row.Post();
  if (account.delete_stored) client.DeleteMessage(q);
  LinkCustomers(*this, row);
  new_mail_.push_back(row.FieldText("id") + "-" + account.id + "\\" + folder);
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
