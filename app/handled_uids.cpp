/*
 * Keeps in memory and in an append-only text file which uids of one account were handled. The
 * constructor opens the file, cuts off an unfinished last line and loads the entries. Add and
 * SetBaseline write their lines in one append and update the map only after the write succeeds.
 * KeepOnly rewrites the whole file through a temporary file and reopens it. size_ is the offset of
 * the next append, so each write goes through Append or KeepOnly to keep it equal to the file
 * length.
 */
#include "app/handled_uids.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace app {
namespace {

constexpr std::string_view kMagic = "viveduvor handled 1";

// Space, control bytes, DEL and "%" are escaped so that an encoded uid holds no LF and no space,
// which keeps each line as one letter, one space and one field.
bool NeedsEscape(unsigned char c) { return c < 0x21 || c == 0x7F || c == '%'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

HandledUids::HandledUids(std::string path) : path_(std::move(path)) {
  if (const int error = file_.Open(path_, platform::FileAccess::kReadWrite,
                                   platform::FileCreation::kOpenOrCreate))
    Fail("Cannot open", error);
  Load();
}

void HandledUids::Fail(const std::string& what, int error) const {
  throw std::runtime_error(what + " " + path_ + ": " + std::strerror(error));
}

// Example: the uid "a b%" encodes as "a%20b%25": the space 0x20 becomes "%20" and "%" 0x25 becomes
// "%25".
std::string HandledUids::Encode(std::string_view uid) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(uid.size());
  for (const char c : uid) {
    const auto u = static_cast<unsigned char>(c);
    if (NeedsEscape(u)) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

bool HandledUids::Decode(std::string_view text, std::string& uid) {
  uid.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u != '%') {
      // A raw byte that Encode would have escaped marks the line as malformed, so Load skips it.
      if (NeedsEscape(u)) return false;
      uid += text[i];
      continue;
    }
    // "%" needs two more characters: for "%41" i is 0, i+2 is 2 and the size is 3, so it passes;
    // "%4" fails. Lower-case hex digits are accepted too.
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    uid += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

void HandledUids::Load() {
  if (const int error = file_.Size(&size_)) Fail("Cannot read", error);
  std::string text(size_, '\0');
  const platform::IoResult read = file_.ReadAt(0, text.data(), text.size());
  if (read.error != 0) Fail("Cannot read", read.error);
  text.resize(read.bytes);
  // A line cut short by a dying writer would run into the next entry appended.
  const std::size_t complete = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
  if (complete != text.size()) {
    // Truncating before any append keeps invariant 3. Without it the next entry would be glued to
    // the partial line.
    if (const int error = file_.Truncate(complete)) Fail("Cannot write", error);
    text.resize(complete);
  }
  size_ = complete;
  // A new or empty file gets only the magic line. There is nothing to parse.
  if (size_ == 0) {
    Append(std::string(kMagic) + "\n");
    return;
  }
  std::size_t pos = 0;
  bool first = true;
  std::string uid;
  while (pos < text.size()) {
    // After the truncation the text ends in LF, so this find always succeeds and end - pos is
    // never npos-based.
    const std::size_t end = text.find('\n', pos);
    const std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (first) {
      first = false;
      // Any other first line aborts construction. The text shown is capped at 40 bytes, so a
      // binary file does not flood the message.
      if (line != kMagic)
        throw std::runtime_error(path_ + " is not a file of handled messages (first line \"" +
                                 std::string(line.substr(0, 40)) + "\")");
      continue;
    }
    if (line == "B") {
      baseline_ = true;
    } else if (line.size() > 2 && line[1] == ' ' &&
               (line[0] == 'p' || line[0] == 's' || line[0] == 'd' || line[0] == 'b') &&
               Decode(line.substr(2), uid)) {
      // Map assignment makes a later line for the same uid win, which is how Add changes an entry
      // in the file.
      entries_[uid] = static_cast<Handling>(line[0]);
    }
  }
}

void HandledUids::Append(const std::string& lines) {
  const platform::IoResult written = file_.WriteAt(size_, lines.data(), lines.size());
  // A short write with no error code is reported as EIO.
  if (written.error != 0 || written.bytes != lines.size()) {
    // Whatever part reached the file ends without its LF or is a whole line: cut it off so
    // the file stays as the entries in memory say.
    const int error = written.error != 0 ? written.error : EIO;
    (void)file_.Truncate(size_);
    Fail("Cannot write", error);
  }
  // size_ grows only after a whole write, so a failed call leaves it at the truncated length.
  size_ += lines.size();
}

const Handling* HandledUids::Find(const std::string& uid) const {
  const auto it = entries_.find(uid);
  // The pointer points into entries_, so it stays valid only while that entry is not erased, as
  // KeepOnly does for gone uids.
  return it == entries_.end() ? nullptr : &it->second;
}

namespace {

void AddLines(const std::vector<std::string>& uids, Handling how, std::string& lines) {
  for (const std::string& uid : uids) {
    lines += static_cast<char>(how);
    lines += ' ';
    lines += HandledUids::Encode(uid);
    lines += '\n';
  }
}

}  // namespace

void HandledUids::Add(const std::vector<std::string>& uids, Handling how) {
  std::string lines;
  AddLines(uids, how, lines);
  // An empty list writes nothing and leaves the map untouched.
  if (lines.empty()) return;
  Append(lines);
  // The map changes only after Append returned; a throwing write leaves memory and file in
  // agreement.
  for (const std::string& uid : uids) entries_[uid] = how;
}

void HandledUids::SetBaseline(const std::vector<std::string>& stored,
                              const std::vector<std::string>& older) {
  std::string lines;
  AddLines(stored, Handling::kStored, lines);
  AddLines(older, Handling::kBaseline, lines);
  // "B" is written only once per file. With the baseline already set and both lists empty, nothing
  // is written.
  if (!baseline_) lines += "B\n";
  if (lines.empty()) return;
  Append(lines);
  for (const std::string& uid : stored) entries_[uid] = Handling::kStored;
  for (const std::string& uid : older) entries_[uid] = Handling::kBaseline;
  baseline_ = true;
}

void HandledUids::KeepOnly(const std::unordered_set<std::string>& present) {
  std::size_t gone = 0;
  for (const auto& entry : entries_)
    if (present.count(entry.first) == 0) ++gone;
  // Counting first means the costly rewrite happens only when at least one uid is gone.
  if (gone == 0) return;
  std::string text(kMagic);
  text += '\n';
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (present.count(it->first) == 0) {
      it = entries_.erase(it);
      continue;
    }
    text += static_cast<char>(it->second);
    text += ' ';
    text += Encode(it->first);
    text += '\n';
    ++it;
  }
  // The baseline line goes last, after the kept entries, so a reload sees the same state.
  if (baseline_) text += "B\n";
  // A new file renamed over the old one: a crash leaves one or the other whole.
  const std::string fresh = path_ + ".new";
  platform::File out;
  if (const int error =
          out.Open(fresh, platform::FileAccess::kWrite, platform::FileCreation::kOpenOrCreate))
    Fail("Cannot create", error);
  const platform::IoResult written = out.WriteAt(0, text.data(), text.size());
  int error = written.error != 0 ? written.error : (written.bytes != text.size() ? EIO : 0);
  // Truncating covers a ".new" file left longer by an earlier failed run, since it is opened
  // without being emptied.
  if (error == 0) error = out.Truncate(text.size());
  // The data is synced before the rename, so the renamed file cannot turn up empty or partial
  // after a crash.
  if (error == 0) error = out.Sync();
  out.Close();
  if (error == 0) error = platform::RenamePath(fresh, path_, /*replace=*/true);
  if (error != 0) {
    (void)platform::DeletePath(fresh);
    Fail("Cannot write", error);
  }
  // file_ still refers to the replaced file, so it is closed and the new one opened. kOpenExisting
  // makes a vanished file an error instead of a silent empty one.
  file_.Close();
  if (const int reopen = file_.Open(path_, platform::FileAccess::kReadWrite,
                                    platform::FileCreation::kOpenExisting))
    Fail("Cannot open", reopen);
  size_ = text.size();
}

}  // namespace app
