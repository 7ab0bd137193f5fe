/*
 * Reads a filter table into rules and applies them to a new mail row, rewrites the checkout
 * sender, adds the size and colour items of a marketplace notice to transaction rows, and adds
 * card entries that link a stored message to customers. Each value from mail goes to Form1::RunSql
 * as a parameter that ParamFor builds from the column kind Form1::ColumnKind reports, so an
 * integer column gets an int64 and never receives text. ApplyFilters needs the rules from
 * ReadFilterRules. ApplyTransactionNotice and LinkCustomers run queries through the form.
 */
#include "app/filing_rules.h"

#include <charconv>
#include <exception>

#include "app/form1.h"
#include "app/text_helpers.h"
#include "platform/date_time.h"

namespace app {
namespace {

// Gives -1 for any text that is not exactly one whole number after trimming, e.g. "" or "2a". A
// compare or action of -1 then falls to the default branches of ApplyFilters and does nothing.
int WholeNumber(std::string_view text) {
  text = TrimText(text);
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so the end check rejects trailing junk: "12x" parses
  // 12 but end points at "x".
  if (error != std::errc() || end != text.data() + text.size()) return -1;
  return value;
}

void InsertCardEntry(Form1& form, const std::string& customer_id, DataSet& row) {
  try {
    // When a column is integer-kind and the id or message id is not a whole number, ParamFor gives
    // nullopt and no entry is written.
    const auto customer = ParamFor(form.ColumnKind("karteikarte", "kundenid"), customer_id);
    const auto message = ParamFor(form.ColumnKind("karteikarte", "datei"), row.FieldText("id"));
    if (!customer || !message) return;
    form.RunSql(
        "INSERT INTO karteikarte (kundenid,art,eintrag,datei,datum) VALUES (?,?,?,?,?)",
        {*customer, std::string("email"), row.FieldText("betreff"), *message, platform::Now()});
  } catch (const std::exception&) {
    // A card entry is a convenience: the message stays stored without it.
  }
}

void LinkFirstCustomer(Form1& form, const std::string& column, const std::string& value,
                       DataSet& row) {
  // The column name is spliced into the SQL, so it must be a fixed name; both callers pass
  // literals. Only the value is a parameter.
  auto customers =
      form.RunSql("SELECT id FROM kunden WHERE " + column + " LIKE ?" + kLikeEscapeClause,
                  {LikeLiteral(value)});
  // Only the first matching customer gets a card entry, whatever the row order.
  if (customers && !customers->Eof()) InsertCardEntry(form, customers->FieldText("id"), row);
}

constexpr std::string_view kMemberMarkers[] = {
    "eBay Member:", "Membre eBay:",  "Usuario eBay:", "Utente di eBay:",
    "eBay-lid:",    "Usuarop eBay:", "eBay-Mitglied:"};

}  // namespace

std::optional<SqlParam> ParamFor(FieldKind kind, const std::string& value) {
  // Text and number columns get the untrimmed text. The trim below is only used to test whether
  // the value is a whole number.
  if (kind == FieldKind::kText || kind == FieldKind::kNumber) return value;
  const std::string_view text = TrimText(value);
  long long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Example: " 42 " becomes int64 42 for any kind that reaches here. "4x" gives nullopt for
  // kInteger and the text "4x" for other kinds. An empty value is never a number.
  if (!text.empty() && error == std::errc() && end == text.data() + text.size())
    return static_cast<std::int64_t>(number);
  if (kind == FieldKind::kInteger) return std::nullopt;
  return value;
}

std::vector<FilterRule> ReadFilterRules(DataSet& filters) {
  std::vector<FilterRule> rules;
  // Consumes the dataset from its current row to Eof, so the caller must pass it positioned at the
  // first rule.
  for (; !filters.Eof(); filters.Next()) {
    FilterRule rule;
    rule.compare = WholeNumber(filters.FieldText("schritt1"));
    rule.column = filters.FieldText("schritt2");
    // The needle is lowered once here because ApplyFilters lowers only the row's value before
    // comparing.
    rule.needle = LowerText(filters.FieldText("schritt3"));
    rule.action = WholeNumber(filters.FieldText("schritt4"));
    rule.target = filters.FieldText("target");
    rules.push_back(std::move(rule));
  }
  return rules;
}

bool ApplyFilters(DataSet& row, const std::vector<FilterRule>& rules, std::string& folder) {
  for (const FilterRule& rule : rules) {
    const std::string value = LowerText(row.FieldText(rule.column));
    bool match = false;
    switch (rule.compare) {
      case 0:
        // An empty needle never matches "contains" and always matches "does not contain", so a
        // rule with an empty needle tests nothing.
        match = !rule.needle.empty() && value.find(rule.needle) != std::string::npos;
        break;
      case 1:
        match = rule.needle.empty() || value.find(rule.needle) == std::string::npos;
        break;
      case 2:
        match = value == rule.needle;
        break;
      default:
        break;
    }
    // A rule that does not match changes nothing. Example: two matching rules "invoice" to folder
    // A and then "inv" to folder B leave folder as B.
    if (!match) continue;
    switch (rule.action) {
      case 1:
        folder = rule.target;
        break;
      case 3:
        row.SetFieldText("Marker", rule.target);
        break;
      case 2:
        // Returning here skips the later rules, but a folder or marker set by an earlier rule
        // stays in the caller's variables.
        return false;
      default:
        break;
    }
  }
  return true;
}

std::vector<NoticeUpdate> ReadTransactionNotice(std::string_view notice) {
  std::vector<NoticeUpdate> updates;
  std::string text(notice);
  const std::string name = TextBetween(text, "ebayname=", "<");
  // Each pass handles the first remaining item and then keeps only the text after its "</Item>",
  // so the loop walks the items in order.
  while (text.find("<Item>") != std::string::npos) {
    const std::string item = TextBetween(text, "<Item>", "</Item>");
    NoticeUpdate update;
    update.size = item.find("size") != std::string::npos;
    if (update.size) update.id = TextBetween(text, "<Item>size", "=");
    // When an item names both, the colour id replaces the size id.
    if (item.find("color") != std::string::npos) update.id = TextBetween(text, "<Item>color", "=");
    // Without a member name no update is kept, but the loop still walks every item.
    if (!update.id.empty() && !name.empty()) {
      // The value runs from the first "=" of the remaining text, as the notice is built.
      update.value = TextBetween(text, "=", "<");
      updates.push_back(std::move(update));
    }
    text = TextBetween(text, "</Item>", "LENGTH");
  }
  return updates;
}

void ApplyNoticeUpdate(const NoticeUpdate& update, std::string& title, std::string& number) {
  // Example: title "Shirt", number "100", size value "42 - Blue" gives title "Shirt Blue" and
  // number "100-42". The value "Blue" alone gives "Shirt Blue" and leaves the number unchanged.
  const std::size_t dash = update.value.find('-');
  title += " ";
  if (dash == std::string::npos) {
    title += update.value;
    return;
  }
  title += TrimText(std::string_view(update.value).substr(dash + 1));
  if (update.size) number += "-";
  number += TrimText(std::string_view(update.value).substr(0, dash));
}

void ApplyTransactionNotice(Form1& form, DataSet& row) {
  for (const NoticeUpdate& update : ReadTransactionNotice(row.FieldText("TextPlain"))) {
    // The id stays text here. A notice naming an unknown transaction is skipped.
    auto transaction = form.RunSql("SELECT * FROM transaktionen WHERE id=?", {update.id});
    if (!transaction || transaction->Eof()) continue;
    transaction->Edit();
    std::string title = transaction->FieldText("title");
    std::string number = transaction->FieldText("wrnummer");
    ApplyNoticeUpdate(update, title, number);
    transaction->SetFieldText("title", title);
    // The number is written back only when the update changed it; the title is always written,
    // with at least the added space.
    if (number != transaction->FieldText("wrnummer")) transaction->SetFieldText("wrnummer", number);
    transaction->Post();
  }
}

void FixCheckoutSender(DataSet& row, std::string_view marker) {
  // The empty check matters because find of an empty marker returns 0, which would rewrite every
  // row's sender.
  if (marker.empty() || row.FieldText("von").find(marker) == std::string::npos) return;
  std::string sender = TextBetween(row.FieldText("Header"), "Reply-To:", "LENGTH");
  // Cutting at the first CR and then at the first LF keeps only the rest of the Reply-To line.
  sender = sender.substr(0, sender.find('\r'));
  sender = sender.substr(0, sender.find('\n'));
  row.SetFieldText("von", std::string(TrimText(sender)));
}

void LinkCustomers(Form1& form, DataSet& row) {
  const std::string sender = row.FieldText("von");
  // Both lookups below may add an entry, so one message can get two card entries, even for the
  // same customer.
  if (!TrimText(sender).empty()) LinkFirstCustomer(form, "email", sender, row);

  const std::string display_name = row.FieldText("Absender");
  bool member_mail = false;
  for (const std::string_view marker : kMemberMarkers)
    if (display_name.find(marker) != std::string::npos) member_mail = true;
  if (!member_mail) return;
  // The member name is taken from the text between "(" and ")" after the notice phrase. When that
  // is empty, it is taken from the display name after its ":".
  std::string member = TextBetween(row.FieldText("TextPlain"), "eBay hat diese Mitteilung an", ")");
  member = TextBetween(member, "(", "LENGTH");
  if (member.empty()) member = TextBetween(display_name, ":", "LENGTH");
  if (!TrimText(member).empty()) LinkFirstCustomer(form, "UserID", member, row);
}

}  // namespace app
