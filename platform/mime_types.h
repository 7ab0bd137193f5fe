// Content types of file extensions and extensions of content types, read from a
// mime.types file (by default /etc/mime.types): lines "type ext1 ext2 ...", "#" comments.
//
// Lookups are case-insensitive. The extension for a type is the first one the file lists,
// except for a few common types whose first listed extension is not the usual one
// (image/jpeg gives ".jpg"). A missing file behaves as an empty one.
//
// Thread safety: a MimeTypes is immutable after construction; System() is built once.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

class MimeTypes {
 public:
  // Reads the file at path; an unreadable file leaves the tables empty.
  explicit MimeTypes(const std::string& path);

  // The process-wide tables from /etc/mime.types, or from the file named by the
  // environment variable VIVEDUVOR_MIME_TYPES when it is set.
  static const MimeTypes& System();

  // "application/pdf" for "Bericht.PDF"; "application/octet-stream" when the name has no
  // extension or the extension is not listed.
  std::string ContentTypeForFileName(std::string_view file_name) const;
  // ".pdf" for "application/pdf" (any letter case); empty when the type is not listed.
  std::string ExtensionForContentType(std::string_view content_type) const;

 private:
  std::unordered_map<std::string, std::string> type_by_extension_;  // "pdf" -> type
  std::unordered_map<std::string, std::string> extension_by_type_;  // type -> ".pdf"
};

}  // namespace platform
