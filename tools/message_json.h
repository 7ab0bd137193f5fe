// The JSON form of a parsed message that the command-line tools print: one object on one
// line with the values the mail-check stores.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_message.h"

namespace tools {

// A JSON string literal: valid UTF-8 as it stands, any other text read as Windows-1252
// (a byte Windows-1252 leaves undefined stands for the code point of the same value).
std::string JsonString(std::string_view text);

struct AttachmentProblem {
  std::string file_name;
  std::string error;
};

// The object for a message after Parse; FindParts and the decoding of every attachment
// happen here. Attachments that do not decode are listed in problems (and still printed).
// A message with more attachments than it keeps (mail::kMaxAttachments) gets a last field
// "omitted_attachments" with their number; other messages do not have that field.
std::string MessageJson(std::string_view file, mail::MailMessage& message,
                        std::vector<AttachmentProblem>& problems);

}  // namespace tools
