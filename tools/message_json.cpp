/*
 * Builds the JSON text the tools print. JsonString quotes and escapes one byte string, and
 * MessageJson assembles a message's fields and attachments into an object on a single line,
 * running every text through JsonString. MessageJson calls FindParts first and decodes each
 * attachment as it lists it, so a size comes from the decoded body. A failed decode goes into
 * problems without stopping the list.
 */
#include "tools/message_json.h"

#include <cstdint>
#include <cstdio>

#include "mail/encodings.h"
#include "mail/header_codecs.h"
#include "platform/date_time.h"
#include "platform/text_encoding.h"

namespace tools {

std::string JsonString(std::string_view text) {
  // The test covers the whole text: one invalid byte makes every high byte read as Windows-1252,
  // so the bytes C3 A9 of "é" then come out as "Ã©".
  const bool utf8 = platform::IsValidUtf8(text);
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c < 0x80 || utf8) {
      out += ch;
    } else {
      platform::AppendUtf8(out, platform::Cp1252CodePoint(c));
    }
  }
  out += '"';
  return out;
}

std::string MessageJson(std::string_view file, mail::MailMessage& message,
                        std::vector<AttachmentProblem>& problems) {
  message.FindParts();
  const platform::DateTime date = message.GetDate();
  std::string out = "{\"file\":" + JsonString(file);
  out += ",\"subject\":" + JsonString(message.GetSubject());
  out += ",\"from_name\":" + JsonString(message.GetFromName());
  out += ",\"from_address\":" + JsonString(message.GetFromAddress());
  out += ",\"reply_to_address\":" + JsonString(message.GetReplyToAddress());
  // A date with days 0 is written as an empty string.
  out += ",\"date\":" + JsonString(date.days == 0 ? "" : platform::FormatDateTime(date));
  out += ",\"to\":" + JsonString(message.ToList().AddressList());
  out += ",\"cc\":" + JsonString(message.CcList().AddressList());
  out += ",\"bcc\":" + JsonString(message.BccList().AddressList());
  out += ",\"text_plain\":" + JsonString(message.TextPlainText());
  out += ",\"text_html\":" + JsonString(message.TextHTMLText());
  out += ",\"header\":" + JsonString(mail::JoinLines(message.Header()));
  out += ",\"attachments\":[";
  bool first = true;
  for (mail::MailPart* part : message.AttachList()) {
    const std::string file_name = part->GetFileName();
    try {
      // A DecodeError is caught so that the attachment is still listed and the other attachments
      // are still decoded.
      part->Decode();
    } catch (const mail::DecodeError& e) {
      problems.push_back({file_name, e.what()});
    }
    std::string content_id = part->GetHeaderValue("Content-ID");
    // Surrounding angle brackets are stripped only when both are there: "<abc@x>" becomes "abc@x".
    if (content_id.size() >= 2 && content_id.front() == '<' && content_id.back() == '>')
      content_id = content_id.substr(1, content_id.size() - 2);
    if (!first) out += ',';
    first = false;
    out += "{\"file_name\":" + JsonString(file_name);
    out += ",\"content_type\":" + JsonString(part->GetContentType());
    out += ",\"size\":" + std::to_string(part->DecodedBody().size());
    out += ",\"embedded\":";
    out += part->Embedded() ? "true" : "false";
    out += ",\"content_id\":" + JsonString(content_id) + "}";
  }
  out += ']';
  // The field appears only when attachments were left out, so it is always the last field before
  // the closing brace.
  if (message.OmittedAttachments() > 0)
    out += ",\"omitted_attachments\":" + std::to_string(message.OmittedAttachments());
  out += '}';
  return out;
}

}  // namespace tools
