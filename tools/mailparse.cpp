// mailparse: parses raw Internet messages and prints what the mail-check stores of each,
// one JSON object per file and line.
//
//   mailparse [--save-attachments DIR] FILE...
//
// Line ends may be CR LF or LF. Exit status 0 when every file was read and decoded, 1 when
// any was not (each failure is reported on stderr; the other files are still processed),
// 2 for a wrong command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mail/encodings.h"
#include "mail/mail_message.h"

namespace {

constexpr char kUsage[] =
    "usage: mailparse [--save-attachments DIR] FILE...\n"
    "Parses each raw message FILE (CR LF or LF line ends) and prints one JSON object per\n"
    "file: subject, sender, date, recipients, bodies, header and attachments.\n"
    "  --save-attachments DIR  write each decoded attachment into DIR under its file name\n"
    "  -h, --help              show this help\n";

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

// A JSON string: valid UTF-8 as it stands, anything else read as Windows-1252.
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

bool ReadFile(const std::string& path, std::string& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return false;
  }
  bytes = std::move(buffer).str();
  return true;
}

// Bare LF becomes CR LF; CR LF stays.
std::string ToCrLf(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 32);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
    out += bytes[i];
  }
  return out;
}

// Writes bytes into dir under name, or under "name (2).ext" and so on when that exists:
// an attachment never replaces a file already there.
bool SaveAttachment(const std::string& dir, const std::string& name, const std::string& bytes,
                    std::string& error) {
  if (name.empty() || name == "." || name == "..") {
    error = "no usable file name";
    return false;
  }
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = stem.size() == name.size() ? "" : name.substr(dot);
  std::string base = dir;
  if (!base.empty() && base.back() != '/') base += '/';
  for (int n = 1; n < 10000; ++n) {
    const std::string path =
        base + (n == 1 ? name : stem + " (" + std::to_string(n) + ")" + extension);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = path + ": " + std::strerror(errno);
      return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t w = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
      }
      written += static_cast<std::size_t>(w);
    }
    if (::close(fd) != 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  error = "too many files named " + name;
  return false;
}

// Prints the object for one file; false when something of it could not be read or saved.
bool ProcessFile(const std::string& path, const std::string& save_dir) {
  std::string bytes;
  std::string error;
  if (!ReadFile(path, bytes, error)) {
    std::cerr << "mailparse: " << path << ": " << error << "\n";
    return false;
  }
  bool ok = true;
  mail::MailMessage message;
  message.Parse(ToCrLf(bytes), true);
  message.FindParts();

  const platform::DateTime date = message.GetDate();
  std::string out = "{\"file\":" + JsonString(path);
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
      std::cerr << "mailparse: " << path << ": attachment " << file_name << ": " << e.what()
                << "\n";
      ok = false;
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
    if (!save_dir.empty() && !SaveAttachment(save_dir, file_name, part->DecodedBody(), error)) {
      std::cerr << "mailparse: " << path << ": cannot save attachment " << file_name << ": "
                << error << "\n";
      ok = false;
    }
  }
  out += "]}\n";
  std::cout << out;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string save_dir;
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && (arg == "-h" || arg == "--help")) {
      std::cout << kUsage;
      return 0;
    }
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--save-attachments") {
      if (i + 1 >= argc) {
        std::cerr << "mailparse: --save-attachments needs a directory\n" << kUsage;
        return 2;
      }
      save_dir = argv[++i];
    } else if (!options_done && arg.starts_with("--save-attachments=")) {
      save_dir = std::string(arg.substr(std::strlen("--save-attachments=")));
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      std::cerr << "mailparse: unknown option " << arg << "\n" << kUsage;
      return 2;
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) {
    std::cerr << "mailparse: no message file given\n" << kUsage;
    return 2;
  }
  if (!save_dir.empty()) {
    struct stat info {};
    if (::stat(save_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      std::cerr << "mailparse: " << save_dir << ": not a directory\n";
      return 2;
    }
  }
  bool ok = true;
  for (const std::string& file : files) ok = ProcessFile(file, save_dir) && ok;
  std::cout.flush();
  return ok ? 0 : 1;
}
