// mailparse: parses raw Internet messages and prints what the mail-check stores of each,
// one JSON object per file and line.
//
//   mailparse [--save-attachments DIR] FILE...
//
// Line ends may be CR LF or LF. A message keeps at most its first 1000 attachments
// (mail::kMaxAttachments); the JSON object and a line on stderr tell how many more there
// were. Exit status 0 when every file was read and decoded whole, 1 when any was not or lost
// attachments that way (each failure is reported on stderr; the other files are still
// processed), 2 for a wrong command line.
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
#include <unordered_map>
#include <vector>

#include "mail/mail_message.h"
#include "tools/message_json.h"

namespace {

constexpr char kUsage[] =
    "usage: mailparse [--save-attachments DIR] FILE...\n"
    "Parses each raw message FILE (CR LF or LF line ends) and prints one JSON object per\n"
    "file: subject, sender, date, recipients, bodies, header and attachments.\n"
    "  --save-attachments DIR  write each decoded attachment into DIR under its file name\n"
    "  -h, --help              show this help\n";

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

// The folder attachments are saved into, and for each attachment name met so far the next
// number to try: "name (n).ext" for every smaller n was found taken, and files are never
// deleted by this tool, so a run's work stays linear in the attachments it saves.
struct SaveFolder {
  std::string path;  // ends in "/"
  std::unordered_map<std::string, int> next_number;
};

// Writes bytes into the folder under name, or under "name (2).ext" and so on when that
// exists: an attachment never replaces a file already there.
bool SaveAttachment(SaveFolder& folder, const std::string& name, const std::string& bytes,
                    std::string& error) {
  if (name.empty() || name == "." || name == "..") {
    error = "no usable file name";
    return false;
  }
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = stem.size() == name.size() ? "" : name.substr(dot);
  int& n = folder.next_number.try_emplace(name, 1).first->second;
  for (; n < 10000; ++n) {
    const std::string path =
        folder.path + (n == 1 ? name : stem + " (" + std::to_string(n) + ")" + extension);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = path + ": " + std::strerror(errno);
      return false;
    }
    ++n;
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

// Prints the object for one file; false when something of it could not be read or saved,
// or when attachments were left out. folder is null when attachments are not saved.
bool ProcessFile(const std::string& path, SaveFolder* folder) {
  std::string bytes;
  std::string error;
  if (!ReadFile(path, bytes, error)) {
    std::cerr << "mailparse: " << path << ": " << error << "\n";
    return false;
  }
  mail::MailMessage message;
  message.Parse(ToCrLf(bytes), true);
  std::vector<tools::AttachmentProblem> problems;
  std::cout << tools::MessageJson(path, message, problems) << "\n";
  for (const auto& problem : problems)
    std::cerr << "mailparse: " << path << ": attachment " << problem.file_name << ": "
              << problem.error << "\n";
  bool ok = problems.empty();
  if (const std::size_t omitted = message.OmittedAttachments(); omitted > 0) {
    std::cerr << "mailparse: " << path << ": " << omitted << " attachments beyond the first "
              << mail::kMaxAttachments << " were left out\n";
    ok = false;
  }
  if (folder == nullptr) return ok;
  for (mail::MailPart* part : message.AttachList()) {
    if (!part->Decoded()) continue;  // reported above
    const std::string file_name = part->GetFileName();
    if (!SaveAttachment(*folder, file_name, part->DecodedBody(), error)) {
      std::cerr << "mailparse: " << path << ": cannot save attachment " << file_name << ": "
                << error << "\n";
      ok = false;
    }
  }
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
  SaveFolder folder{save_dir, {}};
  if (!folder.path.empty() && folder.path.back() != '/') folder.path += '/';
  bool ok = true;
  for (const std::string& file : files)
    ok = ProcessFile(file, save_dir.empty() ? nullptr : &folder) && ok;
  std::cout.flush();
  return ok ? 0 : 1;
}
