/*
 * Pure text routines for trimming, marker-based extraction, character filtering and replacement,
 * Latin-1-aware lower case, LIKE escaping, folder paths and Content-IDs. TextBetween trims through
 * TrimText. AttachmentFileName keeps its state only in the UsedFileNames passed in, so one object
 * must serve every attachment of a message.
 */
#include "app/text_helpers.h"

namespace app {
namespace {

bool BlankOrControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Counts space, control bytes and DEL; bytes above 0x7F, such as UTF-8 lead bytes, never count.
  return u <= ' ' || u == 0x7F;
}

}  // namespace

std::string_view TrimText(std::string_view text) {
  while (!text.empty() && BlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && BlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

std::string TextBetween(std::string_view source, std::string_view start, std::string_view end) {
  std::string_view work = source;
  if (!start.empty()) {
    const std::size_t at = source.find(start);
    if (at == std::string_view::npos) return {};
    work = source.substr(at + start.size());
  }
  // An empty end marker gives empty text, like a missing one; e.g. TextBetween("a=1;", "a=", ";")
  // finds "1;" after the start and cuts it to "1".
  if (end != "LENGTH") {
    const std::size_t at = end.empty() ? std::string_view::npos : work.find(end);
    work = at == std::string_view::npos ? std::string_view() : work.substr(0, at);
  }
  return std::string(TrimText(work));
}

std::string CleanFileName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (std::string_view("/\\:*?\"<>|").find(c) == std::string_view::npos) out += c;
  return out;
}

std::string StoredUid(std::string_view uidl) {
  std::string out(uidl);
  for (char& c : out)
    if (c == '\'' || c == '&' || c == '/' || c == '\\' || c == '#') c = '-';
  return out;
}

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      // U+00C0 to U+00DE are C3 80 to C3 9E; their lower-case letters are 0x20 higher,
      // except the multiplication sign U+00D7.
      const auto next = static_cast<unsigned char>(out[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) out[i + 1] = static_cast<char>(next + 32);
      // Skips the second byte so it is never read as a lead byte; e.g. "É" (C3 89) becomes C3 A9,
      // "é".
      ++i;
    }
  }
  return out;
}

std::string LikeLiteral(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // e.g. "50%_off" becomes "50!%!_off".
    if (c == '%' || c == '_' || c == '[' || c == ']' || c == '!') out += '!';
    out += c;
  }
  return out;
}

std::string AttachmentFileName(std::string name, UsedFileNames& used) {
  if (name.find_first_not_of('.') == std::string::npos) name.insert(name.begin(), '_');
  if (used.names_.insert(name).second) return name;
  const std::size_t dot = name.rfind('.');
  // A leading dot or no dot puts the number at the end: ".bashrc" gives ".bashrc_2", while
  // "scan.pdf" gives "scan_2.pdf".
  const std::size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
  // Names only ever join used, so the numbers this name tried before still give used names.
  int& n = used.next_number_.try_emplace(name, 2).first->second;
  for (;; ++n) {
    std::string candidate = name.substr(0, stem) + "_" + std::to_string(n) + name.substr(stem);
    if (used.names_.insert(candidate).second) {
      // The stored counter moves past the number just given, so a third "scan.pdf" starts at
      // "scan_3.pdf".
      ++n;
      return candidate;
    }
  }
}

std::string FolderPath(std::string_view folder) {
  std::string out(folder);
  for (char& c : out)
    if (c == '\\') c = '/';
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

std::string ContentIdOf(std::string_view part_source) {
  const std::size_t at = part_source.find("ID: <");
  if (at == std::string_view::npos) return {};
  // Offset 5 skips "ID: <"; with no ">" the whole taken text is returned.
  std::string_view id = part_source.substr(at + 5, 1110);
  return std::string(id.substr(0, id.find('>')));
}

}  // namespace app
