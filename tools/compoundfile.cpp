// compoundfile: makes, fills, lists and empties compound files (single-file databases).
//
//   compoundfile create FILE           a new, empty compound file
//   compoundfile pack [--force] DIR FILE  a new compound file holding every file of DIR,
//                                      subdirectories included; an existing FILE is only
//                                      replaced with --force
//   compoundfile unpack FILE DIR       writes every file of FILE below DIR (created when
//                                      missing); existing files are never overwritten
//   compoundfile ls FILE               one line per entry, recursively: size, modification
//                                      time (yyyy-mm-dd hh:mm:ss), path with "/" between
//                                      directories, directories ending in "/"
//
// Names inside a compound file compare ignoring case and hold at most 79 characters, so pack
// refuses longer names and names of one directory that differ only in case. unpack refuses
// names that could leave DIR ("..", ".", names with "/") or that hold control characters,
// and never follows a symbolic link found below DIR. ls and the messages show control
// characters, DEL and bytes that are no UTF-8 as \xHH, C1 controls as \u00HH and "\" as
// "\\". Exit codes: 0 done; 1 failure (message on stderr); 2 wrong command line.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/engine_error.h"
#include "db/storage/compound_file.h"
#include "platform/date_time.h"
#include "platform/file.h"
#include "platform/text_encoding.h"

namespace {

constexpr char kUsage[] =
    "usage: compoundfile create FILE\n"
    "       compoundfile pack [--force] DIR FILE\n"
    "       compoundfile unpack FILE DIR\n"
    "       compoundfile ls FILE\n"
    "  create  write a new, empty compound file (never replaces FILE)\n"
    "  pack    write a new compound file with every file of DIR; --force replaces FILE\n"
    "  unpack  write the files of FILE below DIR (existing files are not overwritten)\n"
    "  ls      list every entry: size, modification time, path\n"
    "  -h, --help  show this help\n";

constexpr std::size_t kMaxName = 79;
constexpr std::size_t kChunk = 64 * 1024;

using db::storage::CompoundFileIntf;
using db::storage::CompoundSearchState;
using db::storage::FileHandle;
namespace fs = std::filesystem;

class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Entry {
  std::string name;
  bool directory = false;
  std::int64_t size = 0;
  double modified = 0;
};

// The entries of one directory of the compound file ("" is the root).
std::vector<Entry> ListEntries(CompoundFileIntf& file, const std::string& directory) {
  std::vector<Entry> entries;
  db::storage::SearchRecord record;
  for (bool found = file.FindFirst(directory + "\\*", db::storage::kAttrDirectory, record); found;
       found = file.FindNext(record)) {
    const auto* state = dynamic_cast<const CompoundSearchState*>(record.state.get());
    entries.push_back({record.name, (record.attributes & db::storage::kAttrDirectory) != 0,
                       state != nullptr ? state->full_size : record.size,
                       state != nullptr ? state->modified : 0});
  }
  file.FindClose(record);
  return entries;
}

// The length of the UTF-8 sequence a lead byte begins, 0 for a byte that begins none.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether a name holds a C0 or C1 control character or DEL, which a terminal may take as a
// command.
bool HasControlCharacter(const std::string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // C1 controls U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
        platform::IsValidUtf8(name.substr(i, 2))) {
      return true;
    }
  }
  return false;
}

// A name as it may reach a terminal: control characters and DEL as \xHH, C1 controls as
// \u00HH, bytes that are no UTF-8 as \xHH, and the backslash doubled, so every shown name
// says which bytes it has.
std::string VisibleName(const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  const auto escape = [&](const char* prefix, unsigned char byte) {
    shown += prefix;
    shown += kHex[byte >> 4];
    shown += kHex[byte & 15];
  };
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        escape("\\x", byte);
      } else if (byte == '\\') {
        shown += "\\\\";
      } else {
        shown += name[i];
      }
      ++i;
      continue;
    }
    const std::size_t length = SequenceLength(byte);
    if (length == 0 || i + length > name.size() || !platform::IsValidUtf8(name.substr(i, length))) {
      escape("\\x", byte);
      ++i;
      continue;
    }
    if (byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      escape("\\u00", static_cast<unsigned char>(name[i + 1]));
    } else {
      shown.append(name, i, length);
    }
    i += length;
  }
  return shown;
}

std::string FormatTime(double days) {
  const platform::DateParts p = platform::Decode(platform::DateTime{days});
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return text;
}

void List(CompoundFileIntf& file, const std::string& directory, const std::string& shown) {
  for (const Entry& entry : ListEntries(file, directory)) {
    const std::string path = shown + VisibleName(entry.name) + (entry.directory ? "/" : "");
    std::printf("%lld %s %s\n", static_cast<long long>(entry.size),
                FormatTime(entry.modified).c_str(), path.c_str());
    if (entry.directory) List(file, directory + "\\" + entry.name, path);
  }
}

std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot read " + path.string());
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw ToolError("cannot read " + path.string());
  return bytes;
}

// Checks the names of one host directory before anything is written.
void CheckNames(const fs::path& directory) {
  std::vector<std::string> seen;
  for (const auto& item : fs::directory_iterator(directory)) {
    const std::string name = item.path().filename().string();
    if (name.size() > kMaxName) {
      throw ToolError("name longer than 79 characters: " + item.path().string());
    }
    for (const std::string& other : seen) {
      if (platform::FileNamesEqualIgnoringCase(other, name)) {
        throw ToolError("names differ only in case: " + (directory / other).string() + " and " +
                        item.path().string());
      }
    }
    seen.push_back(name);
    if (item.is_directory() && !item.is_symlink()) CheckNames(item.path());
  }
}

void PackDirectory(CompoundFileIntf& file, const fs::path& host, const std::string& inside) {
  for (const auto& item : fs::directory_iterator(host)) {
    const std::string target = inside + "\\" + item.path().filename().string();
    if (item.is_symlink()) {
      std::fprintf(stderr, "compoundfile: skipping symbolic link %s\n", item.path().c_str());
    } else if (item.is_directory()) {
      if (!file.CreateDirectory(target)) {
        throw ToolError("cannot create directory " + target + " (error " +
                        std::to_string(file.GetLastError()) + ")");
      }
      PackDirectory(file, item.path(), target);
    } else if (item.is_regular_file()) {
      const std::string bytes = ReadHostFile(item.path());
      const FileHandle handle = file.CreateFile(target);
      if (handle < 0) {
        throw ToolError("cannot create " + target + " (error " +
                        std::to_string(file.GetLastError()) + ")");
      }
      const std::int64_t written = file.WriteAt(handle, bytes.data(), bytes.size(), 0);
      file.CloseFile(handle);
      if (written != static_cast<std::int64_t>(bytes.size())) {
        throw ToolError("cannot write " + target);
      }
    }
  }
}

bool SafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         !HasControlCharacter(name);
}

void Unpack(CompoundFileIntf& file, const std::string& inside, const fs::path& host) {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(host))) {
    throw ToolError("refusing to write through symbolic link " + host.string());
  }
  fs::create_directories(host, error);
  if (!fs::is_directory(host)) throw ToolError("cannot create directory " + host.string());
  for (const Entry& entry : ListEntries(file, inside)) {
    if (!SafeName(entry.name)) {
      throw ToolError("unsafe name in compound file: " + VisibleName(entry.name));
    }
    const std::string source = inside + "\\" + entry.name;
    const fs::path target = host / entry.name;
    if (entry.directory) {
      Unpack(file, source, target);
      continue;
    }
    platform::File out;
    if (out.Open(target.string(), platform::FileAccess::kWrite,
                 platform::FileCreation::kCreateNew) != 0) {
      throw ToolError("cannot create " + target.string() + " (does it exist already?)");
    }
    const FileHandle handle = file.OpenFile(source, 0);
    if (handle < 0) throw ToolError("cannot open " + source);
    std::vector<char> buffer(kChunk);
    const std::int64_t size = file.GetFileSize(handle);
    for (std::int64_t at = 0; at < size;) {
      const std::int64_t n = file.ReadAt(handle, buffer.data(), buffer.size(), at);
      if (n <= 0 ||
          out.WriteAt(static_cast<std::uint64_t>(at), buffer.data(), static_cast<std::size_t>(n))
                  .bytes != static_cast<std::size_t>(n)) {
        file.CloseFile(handle);
        throw ToolError("cannot copy " + source + " to " + target.string());
      }
      at += n;
    }
    file.CloseFile(handle);
  }
}

int Run(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool force = args.size() == 4 && args[0] == "pack" && args[1] == "--force";
  const std::size_t at = force ? 2 : 1;
  const std::string command = args.empty() ? "" : args[0];
  const bool ok = ((command == "create" || command == "ls") && args.size() == 2) ||
                  (command == "unpack" && args.size() == 3) ||
                  (command == "pack" && args.size() == (force ? 4u : 3u));
  if (!ok) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (command == "create") {
    CompoundFileIntf::CreateCompoundFile(args[1]);
  } else if (command == "ls") {
    CompoundFileIntf file(args[1], true, false);
    file.Open();
    List(file, "", "");
    file.Close();
  } else if (command == "unpack") {
    CompoundFileIntf file(args[1], true, false);
    file.Open();
    Unpack(file, "", args[2]);
    file.Close();
  } else {
    const fs::path source = args[at];
    const std::string target = args[at + 1];
    if (!fs::is_directory(source)) throw ToolError("not a directory: " + source.string());
    CheckNames(source);
    if (fs::exists(target)) {
      if (!force) throw ToolError(target + " exists; use pack --force to replace it");
      if (!fs::is_regular_file(target) || !CompoundFileIntf::IsCompoundFile(target)) {
        throw ToolError(target + " is not a compound file; not replacing it");
      }
      fs::remove(target);
    }
    CompoundFileIntf::CreateCompoundFile(target);
    CompoundFileIntf file(target, false, true);
    file.Open();
    PackDirectory(file, source, "");
    file.Close();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const db::EngineError& error) {
    std::fprintf(stderr, "compoundfile: %s\n", error.Message().c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "compoundfile: %s\n", error.what());
  }
  return 1;
}
