#include "tools/message_json.h"

#include <cstdint>
#include <cstdio>

#include "mail/encodings.h"
#include "platform/date_time.h"

namespace tools {
namespace {

// Code points of the bytes 0x80..0x9F in Windows-1252; 0 where it defines none (the byte
// then stands for the code point of the same value).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      min = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    std::uint32_t code = c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string JsonString(std::string_view text) {
  const bool utf8 = IsValidUtf8(text);
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c < 0x80 || utf8) {
      out += ch;
    } else if (c < 0xA0 && kCp1252High[c - 0x80] != 0) {
      AppendUtf8(out, kCp1252High[c - 0x80]);
    } else {
      AppendUtf8(out, c);
    }
  }
  out += '"';
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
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
  out += ",\"date\":" + JsonString(date.days == 0 ? "" : platform::FormatDateTime(date));
  out += ",\"to\":" + JsonString(message.ToList().AddressList());
  out += ",\"cc\":" + JsonString(message.CcList().AddressList());
  out += ",\"bcc\":" + JsonString(message.BccList().AddressList());
  out += ",\"text_plain\":" + JsonString(JoinLines(message.TextPlain()));
  out += ",\"text_html\":" + JsonString(JoinLines(message.TextHTML()));
  out += ",\"header\":" + JsonString(JoinLines(message.Header()));
  out += ",\"attachments\":[";
  bool first = true;
  for (mail::MailPart* part : message.AttachList()) {
    const std::string file_name = part->GetFileName();
    try {
      part->Decode();
    } catch (const mail::DecodeError& e) {
      problems.push_back({file_name, e.what()});
    }
    std::string content_id = part->GetHeaderValue("Content-ID");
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
  out += "]}";
  return out;
}

}  // namespace tools
