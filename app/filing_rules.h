// The rules that file a new mail row: the account's filters, the marketplace "Interface"
// notice that updates transactions, the checkout sender correction and the links from a
// stored message to known customers as card entries.
//
// All values from mail reach SQL as parameters; LIKE patterns are escaped so that they match
// the value exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data_set.h"

namespace app {

class Form1;

// One emailfilter row.
struct FilterRule {
  int compare = -1;    // 0 contains, 1 does not contain, 2 equals (ignoring case)
  std::string column;  // the emails column tested
  std::string needle;
  int action = 0;  // 1 folder := target, 2 drop, 3 Marker := target
  std::string target;
};

std::vector<FilterRule> ReadFilterRules(DataSet& filters);

// A value compared with or stored into a column of the given kind, as a statement parameter,
// so that every server takes it whatever type the business database gives its columns: a
// whole number for an integer column (nullopt when the value is none: no row can match it),
// the text for text and number columns; for a column of another kind a whole number when the
// value is one, else the text.
std::optional<SqlParam> ParamFor(FieldKind kind, const std::string& value);

// Walks the rules in order; later rules override the folder and marker of earlier ones.
// Returns false when a rule drops the message (walking stops there). A rule naming a column
// the row lacks raises the dataset's error.
bool ApplyFilters(DataSet& row, const std::vector<FilterRule>& rules, std::string& folder);

// One item of a marketplace "Interface" notice: a transaction id and the value of its
// "size" or "color" item.
struct NoticeUpdate {
  std::string id;
  std::string value;
  bool size = false;  // a size item ("color" wins when an item has both)
};

// The items of a notice whose text names a member ("ebayname=" up to "<"); none without.
std::vector<NoticeUpdate> ReadTransactionNotice(std::string_view notice);

// The transaction's title and article number after the item: the value after its first "-"
// (or the whole value) is added to the title; the part before it to the number, after a
// "-" for sizes.
void ApplyNoticeUpdate(const NoticeUpdate& update, std::string& title, std::string& number);

// For a row whose betreff is "Interface": adds the notice's sizes and colours to the
// titles and article numbers of the transactions it names.
void ApplyTransactionNotice(Form1& form, DataSet& row);

// When von contains the marker, von becomes the raw value of the first Reply-To header line.
void FixCheckoutSender(DataSet& row, std::string_view marker);

// After the row is posted: card entries for the customer whose email matches von and the
// customer whose marketplace name the message names.
void LinkCustomers(Form1& form, DataSet& row);

}  // namespace app
