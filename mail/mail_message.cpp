/*
 * Gives MailMessage its views of the part tree and headers. Classify walks the parts depth first
 * and picks the first multipart/mixed, related and alternative containers, the plain and HTML text
 * parts and the attachments. FindParts reruns it only while parts_changed_ is set, after
 * ForgetParts has dropped every pointer it stored. MailRecipients re-parses its header only when
 * the message's header revision changes. Address parsing marks each character as quoted or not, so
 * "<", "," and ";" inside double quotes do not count.
 */
#include "mail/mail_message.h"

#include "mail/encodings.h"
#include "mail/header_codecs.h"

namespace mail {
namespace {

// One entry of an address header value: its characters without the double quotes, each
// marked whether it stood inside quotes.
struct AddressEntry {
  // quoted has the same length as chars; quoted[i] tells whether chars[i] stood between double
  // quotes.
  std::string chars;
  std::vector<bool> quoted;

  // Index of the first "<" outside quotes, or npos.
  std::size_t OpenAngle() const {
    // E.g. "\"A, B\" <box>" is stored as "A, B <box>" with its first four characters quoted, so
    // the comma splits nothing and this returns 5.
    for (std::size_t i = 0; i < chars.size(); ++i)
      if (chars[i] == '<' && !quoted[i]) return i;
    return std::string::npos;
  }
};

// Splits at "," and ";" outside double quotes. With keep_last, the text after the last
// separator is an entry too when the value is not empty.
std::vector<AddressEntry> SplitAddresses(std::string_view value, bool keep_last) {
  // Double quotes only toggle the state and are not kept; after an unmatched quote no separator
  // splits.
  std::vector<AddressEntry> entries;
  AddressEntry current;
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ',' || c == ';')) {
      entries.push_back(std::move(current));
      current = {};
    } else {
      current.chars += c;
      current.quoted.push_back(quoted);
    }
  }
  // An empty value gives no entries; a trailing separator gives an empty last entry, so "a," gives
  // "a" and "".
  if (keep_last && !value.empty()) entries.push_back(std::move(current));
  return entries;
}

bool IsAddressSeparator(char c) { return c == ' ' || c == ',' || c == ';' || c == '<' || c == '>'; }

std::string DisplayName(const AddressEntry& entry) {
  const std::size_t angle = entry.OpenAngle();
  // Without an unquoted "<" the entry has no name.
  if (angle == std::string::npos) return {};
  return DecodeEncodedWords(Trim(std::string_view(entry.chars).substr(0, angle)));
}

// The address of a From or Reply-To entry: a "<" starts it afresh, a ">" ends it.
std::string SenderAddress(const AddressEntry& entry) {
  // Every unquoted "<" restarts the address, so "a <b>" gives "b"; without brackets the unquoted
  // non-separators are joined, so "box one" gives "boxone".
  std::string address;
  for (std::size_t i = 0; i < entry.chars.size(); ++i) {
    const char c = entry.chars[i];
    if (entry.quoted[i]) continue;
    if (c == '<') {
      address.clear();
    } else if (c == '>') {
      break;
    } else if (!IsAddressSeparator(c)) {
      address += c;
    }
  }
  return std::string(Trim(address));
}

AddressEntry FirstEntry(std::string_view value) {
  std::vector<AddressEntry> entries = SplitAddresses(value, true);
  return entries.empty() ? AddressEntry{} : std::move(entries.front());
}

// Text up to the first zero byte, split at CR LF, CR or LF; a final line break adds no line.
std::vector<std::string> SplitLines(std::string_view text) {
  // "a\r\nb\n" gives {"a", "b"} and "a\n\nb" gives {"a", "", "b"}.
  if (const auto zero = text.find('\0'); zero != std::string_view::npos)
    text = text.substr(0, zero);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// JoinLines(SplitLines(text)) in one pass: every line break becomes CR LF, a final one goes.
std::string JoinedLines(std::string_view text) {
  if (const auto zero = text.find('\0'); zero != std::string_view::npos)
    text = text.substr(0, zero);
  // Calls emit(segment, break_follows) for each piece between line breaks.
  auto walk = [&](auto&& emit) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r' && text[i] != '\n') continue;
      const std::size_t segment_end = i;
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      emit(text.substr(start, segment_end - start), i + 1 < text.size());
      start = i + 1;
    }
    if (start < text.size()) emit(text.substr(start), false);
  };
  // The first walk only sums sizes so out is allocated once; more is true when text follows the
  // break, so "a\nb\n" becomes "a\r\nb".
  std::size_t size = 0;
  walk([&](std::string_view segment, bool more) { size += segment.size() + (more ? 2 : 0); });
  std::string out;
  out.reserve(size);
  walk([&](std::string_view segment, bool more) {
    out.append(segment);
    if (more) out += "\r\n";
  });
  return out;
}

}  // namespace

// Splits on the first call only; the flag is set even without a text part, so later calls return
// the same cached, possibly empty, vector until ForgetParts.
const std::vector<std::string>& MailMessage::TextPlain() const {
  if (!text_plain_split_ && text_plain_part_ != nullptr)
    text_plain_ = SplitLines(text_plain_part_->DecodedBody());
  text_plain_split_ = true;
  return text_plain_;
}

const std::vector<std::string>& MailMessage::TextHTML() const {
  if (!text_html_split_ && text_html_part_ != nullptr)
    text_html_ = SplitLines(text_html_part_->DecodedBody());
  text_html_split_ = true;
  return text_html_;
}

// Not cached: each call decodes and joins afresh.
std::string MailMessage::TextPlainText() const {
  return text_plain_part_ == nullptr ? std::string() : JoinedLines(text_plain_part_->DecodedBody());
}

std::string MailMessage::TextHTMLText() const {
  return text_html_part_ == nullptr ? std::string() : JoinedLines(text_html_part_->DecodedBody());
}

MailRecipients::MailRecipients(const MailMessage& message, std::string header_name)
    : message_(message), header_name_(std::move(header_name)) {}

const std::vector<std::string>& MailRecipients::Names() const {
  Refresh();
  return names_;
}

const std::vector<std::string>& MailRecipients::Addresses() const {
  Refresh();
  return addresses_;
}

std::string MailRecipients::AddressList() const { return CommaList(Addresses()); }

// names_ and addresses_ gain one item each per entry, so they stay the same length.
void MailRecipients::Refresh() const {
  if (parsed_revision_ == message_.HeaderRevision()) return;
  parsed_revision_ = message_.HeaderRevision();
  names_.clear();
  addresses_.clear();
  for (const AddressEntry& entry : SplitAddresses(message_.GetHeaderValue(header_name_), true)) {
    const std::size_t angle = entry.OpenAngle();
    std::string address;
    // Without "<" the name is empty and the address is the whole entry, quoted characters
    // included, minus separators and trimmed: "A box" stays "A box".
    if (angle == std::string::npos) {
      for (const char c : entry.chars)
        if (c != ',' && c != ';' && c != '<' && c != '>') address += c;
      names_.emplace_back();
      addresses_.emplace_back(Trim(address));
      continue;
    }
    for (std::size_t i = angle + 1; i < entry.chars.size(); ++i)
      if (!entry.quoted[i] && !IsAddressSeparator(entry.chars[i])) address += entry.chars[i];
    names_.push_back(DisplayName(entry));
    addresses_.push_back(std::move(address));
  }
}

// The message is its own root part with no parent; each recipient list keeps a reference to it for
// reading headers.
MailMessage::MailMessage()
    : MailPart(*this, nullptr),
      to_list_(*this, "To"),
      cc_list_(*this, "Cc"),
      bcc_list_(*this, "Bcc") {}

void MailMessage::Clear() {
  Reset();
  ForgetParts();
  // With parts_changed_ cleared, FindParts does nothing until it is set again.
  parts_changed_ = false;
}

void MailMessage::ForgetParts() {
  attach_list_.clear();
  omitted_attachments_ = 0;
  text_plain_.clear();
  text_html_.clear();
  text_plain_split_ = false;
  text_html_split_ = false;
  text_plain_part_ = nullptr;
  text_html_part_ = nullptr;
  mixed_part_ = nullptr;
  related_part_ = nullptr;
  alternative_part_ = nullptr;
}

void MailMessage::FindParts() {
  if (!parts_changed_) return;
  ForgetParts();
  parts_changed_ = false;
  Classify(*this);
}

// Each part is classified before its children. E.g. mixed [alternative [plain, html], file]: mixed
// and alternative become containers, plain and html are taken as text, and file, whose parent is
// mixed once an alternative was found, becomes an attachment.
void MailMessage::Classify(MailPart& part) {
  const std::string type = part.GetContentType();
  const bool leaf = part.SubParts().empty();
  // Only the first part of each multipart type is a container; later ones fall through.
  if (mixed_part_ == nullptr && type == "multipart/mixed") {
    mixed_part_ = &part;
  } else if (related_part_ == nullptr && type == "multipart/related") {
    related_part_ = &part;
  } else if (alternative_part_ == nullptr && type == "multipart/alternative") {
    alternative_part_ = &part;
  } else {
    MailPart* parent = part.Parent();
    bool taken = false;
    if (&part == this && leaf && type.compare(0, 5, "text/") == 0) {
      taken = Take(part, type);
    } else if (&part == this && leaf && type.empty()) {
      taken = Take(part, "text/plain");
    } else if (parent != nullptr && ((parent == mixed_part_ && alternative_part_ == nullptr) ||
                                     parent == related_part_ || parent == alternative_part_)) {
      taken = Take(part, type);
    }
    // Leaves not taken, including text that failed to decode or was empty, become attachments;
    // non-leaf parts never do.
    if (!taken && leaf) {
      part.embedded_ = parent != nullptr && parent == related_part_;
      if (attach_list_.size() < kMaxAttachments) {
        attach_list_.push_back(&part);
      } else {
        ++omitted_attachments_;
      }
    }
  }
  // Parts a part could not parse are counted as omitted too.
  omitted_attachments_ += part.UnparsedParts();
  for (const auto& sub_part : part.SubParts()) Classify(*sub_part);
}

bool MailMessage::Take(MailPart& part, const std::string& type) {
  // Only the first plain and first HTML parts are taken; a second text/plain leaf becomes an
  // attachment.
  const bool plain = type == "text/plain" && text_plain_part_ == nullptr;
  const bool html = type == "text/html" && text_html_part_ == nullptr;
  if (!plain && !html) return false;
  try {
    part.Decode();
  } catch (const DecodeError&) {
    return false;  // kept as an attachment, so its text is not lost
  }
  // An empty body is not taken, so a later part of the same type still can be.
  if (part.DecodedBody().empty()) return false;
  if (plain) {
    text_plain_part_ = &part;
  } else {
    text_html_part_ = &part;
  }
  return true;
}

std::string MailMessage::GetFromName() const {
  return DisplayName(FirstEntry(GetHeaderValue("From")));
}

std::string MailMessage::GetFromAddress() const {
  return SenderAddress(FirstEntry(GetHeaderValue("From")));
}

std::string MailMessage::GetReplyToAddress() const {
  return SenderAddress(FirstEntry(GetHeaderValue("Reply-To")));
}

std::string MailMessage::GetSubject() const {
  return DecodeEncodedWords(GetHeaderValue("Subject"));
}

platform::DateTime MailMessage::GetDate() const { return ParseHeaderDate(GetHeaderValue("Date")); }

void MailMessage::SetDate(platform::DateTime value) {
  SetHeaderValue("Date", FormatHeaderDate(value));
}

}  // namespace mail
