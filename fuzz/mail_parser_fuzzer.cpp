// Fuzz target for the MIME parser: the input is the raw text of one message as POP3
// retrieval would deliver it.
//
// Everything a mail check does with a retrieved message runs on it: the parse, the
// classification into bodies and attachments, the decoding, file name and source text of
// every part and the header values that get stored. A DecodeError (a body or block that is
// not valid uuencode) is an ordinary outcome; any other exception escapes and is reported.
// The tree's structural promises are checked after the parse and after FindParts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mail/encodings.h"
#include "mail/mail_message.h"
#include "mail/mail_part.h"

namespace {

using fuzz_support::Check;

template <typename Call>
void TolerateDecodeError(Call&& call) {
  try {
    std::forward<Call>(call)();
  } catch (const mail::DecodeError&) {
  }
}

// All parts of the tree in pre-order, walked without recursion so that the fuzzer itself
// never runs out of stack, whatever depth the parser lets through.
std::vector<mail::MailPart*> AllParts(mail::MailMessage& message) {
  std::vector<mail::MailPart*> parts;
  std::vector<mail::MailPart*> pending{&message};
  while (!pending.empty()) {
    mail::MailPart* part = pending.back();
    pending.pop_back();
    parts.push_back(part);
    const auto& subs = part->SubParts();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) pending.push_back(it->get());
  }
  return parts;
}

void CheckTree(mail::MailMessage& message, const std::vector<mail::MailPart*>& parts) {
  Check(message.Parent() == nullptr);
  Check(parts.size() <= mail::kMaxParts + 1);
  for (const mail::MailPart* part : parts) {
    Check(&part->Message() == &message);
    for (const auto& sub : part->SubParts()) {
      Check(sub != nullptr);
      Check(sub->Parent() == part);
    }
  }
}

void CheckClassification(const mail::MailMessage& message) {
  Check(message.AttachList().size() <= mail::kMaxAttachments);
  for (const mail::MailPart* part : message.AttachList()) {
    Check(part != nullptr);
    Check(&part->Message() == &message);
    Check(part->SubParts().empty());
  }
  for (const mail::MailPart* part :
       {message.TextPlainPart(), message.TextHTMLPart(), message.MixedPart(), message.RelatedPart(),
        message.AlternativePart()}) {
    if (part != nullptr) Check(&part->Message() == &message);
  }
  Check(!message.PartsChanged());
}

void ReadHeaderValues(const mail::MailMessage& message) {
  TolerateDecodeError([&] { static_cast<void>(message.GetFromName()); });
  TolerateDecodeError([&] { static_cast<void>(message.GetFromAddress()); });
  TolerateDecodeError([&] { static_cast<void>(message.GetReplyToAddress()); });
  TolerateDecodeError([&] { static_cast<void>(message.GetSubject()); });
  static_cast<void>(message.GetDate());
  for (const mail::MailRecipients* list :
       {&message.ToList(), &message.CcList(), &message.BccList()}) {
    TolerateDecodeError([&] {
      static_cast<void>(list->AddressList());
      Check(list->Names().size() == list->Addresses().size());
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  mail::MailMessage message;
  std::size_t last_reported = 0;
  message.on_progress = [&](std::size_t total, std::size_t current) {
    Check(current <= total);
    Check(current >= last_reported);
    last_reported = current;
  };
  message.Parse(text, true);
  std::vector<mail::MailPart*> parts = AllParts(message);
  CheckTree(message, parts);

  TolerateDecodeError([&] { message.FindParts(); });
  if (!message.PartsChanged()) CheckClassification(message);

  // FindParts only decodes; it never adds or removes parts.
  Check(AllParts(message) == parts);
  for (mail::MailPart* part : parts) {
    TolerateDecodeError([&] {
      part->Decode();
      Check(part->Decoded());
    });
    TolerateDecodeError([&] { static_cast<void>(part->GetFileName()); });
    static_cast<void>(part->GetSource());
  }
  ReadHeaderValues(message);
  return 0;
}
