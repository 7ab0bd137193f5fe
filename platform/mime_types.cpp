/*
 * Parses a mime.types file into two lower-cased maps, extension to content type and content type
 * to dotted extension, and answers lookups from them. The constructor reads line by line, strips
 * "#" comments, keeps the first mapping it meets for each key, and then overrides the extension of
 * a few listed types. System() builds one shared instance from an environment-selected or default
 * path.
 */
#include "platform/mime_types.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

constexpr char kDefaultContentType[] = "application/octet-stream";

// Types whose first extension in mime.types is not the one people and programs expect.
constexpr std::pair<const char*, const char*> kPreferredExtensions[] = {
    {"image/jpeg", ".jpg"},
    {"audio/mpeg", ".mp3"},
    {"video/mpeg", ".mpg"},
    {"video/quicktime", ".mov"},
    {"application/x-msdos-program", ".exe"},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

MimeTypes::MimeTypes(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string type;
    if (!(fields >> type)) continue;
    type = Lower(type);
    std::string extension;
    while (fields >> extension) {
      extension = Lower(extension);
      // try_emplace keeps the first entry: the earliest type listing an extension owns it, and a
      // line "image/jpeg jpeg jpg" first gives ".jpeg".
      type_by_extension_.try_emplace(extension, type);
      extension_by_type_.try_emplace(type, "." + extension);
    }
  }
  // Only types the file listed are overridden, so a type absent from the file gains no extension.
  for (const auto& [type, extension] : kPreferredExtensions)
    if (extension_by_type_.count(type)) extension_by_type_[type] = extension;
}

const MimeTypes& MimeTypes::System() {
  static const MimeTypes instance([] {
    const char* path = std::getenv("VIVEDUVOR_MIME_TYPES");
    return std::string(path != nullptr && *path != '\0' ? path : "/etc/mime.types");
  }());
  return instance;
}

std::string MimeTypes::ContentTypeForFileName(std::string_view file_name) const {
  // The last dot decides, so "a.tar.gz" looks up "gz"; a name ending in a dot looks up an empty
  // extension, which no parsed line can supply.
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return kDefaultContentType;
  const auto it = type_by_extension_.find(Lower(file_name.substr(dot + 1)));
  return it == type_by_extension_.end() ? kDefaultContentType : it->second;
}

std::string MimeTypes::ExtensionForContentType(std::string_view content_type) const {
  const auto it = extension_by_type_.find(Lower(content_type));
  return it == extension_by_type_.end() ? std::string() : it->second;
}

}  // namespace platform
