// The parsed message: the root part with its bodies, attachments and header values.
//
// After Parse, FindParts classifies the tree: the first text/plain and text/html parts that
// serve as bodies fill TextPlain and TextHTML, and every other leaf part is an attachment.
// Address lists are read from the header each time it has changed.
//
// Invariants (after FindParts):
//   1. AttachList() holds at most kMaxAttachments parts, the first ones in tree order, so
//      whoever saves them writes a bounded number of files for any message.
//   2. OmittedAttachments() counts the attachments beyond those and every section the
//      parse left unparsed (MailPart::UnparsedParts, each counted as one attachment).
//
// Thread safety: one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "mail/mail_part.h"
#include "platform/date_time.h"

namespace mail {

enum class EncodingType { etBase64, etQuotedPrintable, etNoEncoding, et7Bit };

// total bytes of the text being parsed, bytes read so far.
using ProgressEvent = std::function<void(std::size_t total, std::size_t current)>;

inline constexpr std::size_t kMaxAttachments = 1000;

// Names and addresses of one address header ("To", "Cc" or "Bcc") of a message.
class MailRecipients {
 public:
  MailRecipients(const MailMessage& message, std::string header_name);

  const std::string& HeaderName() const { return header_name_; }
  const std::vector<std::string>& Names() const;
  const std::vector<std::string>& Addresses() const;
  // The addresses in comma-list form.
  std::string AddressList() const;

 private:
  void Refresh() const;

  const MailMessage& message_;
  const std::string header_name_;
  mutable std::vector<std::string> names_;
  mutable std::vector<std::string> addresses_;
  mutable long long parsed_revision_ = -1;
};

class MailMessage : public MailPart {
 public:
  MailMessage();

  void Clear();
  // Classifies the tree into bodies and attachments; does nothing unless a parse happened
  // since the last call.
  void FindParts();

  const MailPartList& AttachList() const { return attach_list_; }
  // Attachments left out of AttachList (see the invariants); callers report them.
  std::size_t OmittedAttachments() const { return omitted_attachments_; }
  // The lines of the text bodies: their parts' decoded text up to a first zero byte, split at
  // CR LF, CR or LF (a final line break adds no line). Split when first asked for.
  const std::vector<std::string>& TextPlain() const;
  const std::vector<std::string>& TextHTML() const;
  // The same lines joined with CR LF, made in one pass without the list of lines: a large
  // body is then held once more, not three times.
  std::string TextPlainText() const;
  std::string TextHTMLText() const;
  MailPart* TextPlainPart() const { return text_plain_part_; }
  MailPart* TextHTMLPart() const { return text_html_part_; }
  MailPart* MixedPart() const { return mixed_part_; }
  MailPart* RelatedPart() const { return related_part_; }
  MailPart* AlternativePart() const { return alternative_part_; }
  bool PartsChanged() const { return parts_changed_; }

  std::string GetFromName() const;
  std::string GetFromAddress() const;
  std::string GetReplyToAddress() const;
  std::string GetSubject() const;
  // The Date header as local date-time; DateTime{0} when unreadable.
  platform::DateTime GetDate() const;
  void SetDate(platform::DateTime value);

  MailRecipients& ToList() { return to_list_; }
  MailRecipients& CcList() { return cc_list_; }
  MailRecipients& BccList() { return bcc_list_; }
  const MailRecipients& ToList() const { return to_list_; }
  const MailRecipients& CcList() const { return cc_list_; }
  const MailRecipients& BccList() const { return bcc_list_; }

  // Counts every change of any header of the message's parts.
  long long HeaderRevision() const { return header_revision_; }

  std::string charset = "iso-8859-1";  // given to text parts the parser creates
  EncodingType text_encoding = EncodingType::etQuotedPrintable;  // for composing only
  ProgressEvent on_progress;

 private:
  friend class MailPart;

  void ForgetParts();
  void Classify(MailPart& part);
  bool Take(MailPart& part, const std::string& type);

  MailPartList attach_list_;
  std::size_t omitted_attachments_ = 0;
  mutable std::vector<std::string> text_plain_;
  mutable std::vector<std::string> text_html_;
  mutable bool text_plain_split_ = false;
  mutable bool text_html_split_ = false;
  MailPart* text_plain_part_ = nullptr;
  MailPart* text_html_part_ = nullptr;
  MailPart* mixed_part_ = nullptr;
  MailPart* related_part_ = nullptr;
  MailPart* alternative_part_ = nullptr;
  bool parts_changed_ = false;
  long long header_revision_ = 0;
  MailRecipients to_list_;
  MailRecipients cc_list_;
  MailRecipients bcc_list_;
};

}  // namespace mail
