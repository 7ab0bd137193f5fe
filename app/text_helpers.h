// Small text operations of the mail-check tool: taking marketplace notices and header lines
// apart, file names, and values made safe for SQL LIKE.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace app {

// The text between the first start marker and the next end marker, trimmed of blanks and
// control characters at both ends. An empty start means from the beginning; the end marker
// "LENGTH" means to the end. A missing start or end marker gives an empty text.
std::string TextBetween(std::string_view source, std::string_view start, std::string_view end);

// Deletes each of / \ : * ? " < > | from the text.
std::string CleanFileName(std::string_view text);

// Blanks and control characters cut from both ends.
std::string_view TrimText(std::string_view text);

// The POP3 unique id as stored: each of ' & / \ # replaced by "-".
std::string StoredUid(std::string_view uidl);

// Lower case for comparisons: ASCII letters and the letters of Latin-1 (UTF-8 text).
std::string LowerText(std::string_view text);

// A LIKE pattern that matches exactly the value with ESCAPE '!': "%", "_", "[", "]" and "!"
// are escaped.
std::string LikeLiteral(std::string_view value);
inline constexpr char kLikeEscapeClause[] = " ESCAPE '!'";

// The attachment file names one message has given out, and for each name asked for the
// next number AttachmentFileName tries, so that n attachments of one name cost linear time.
// Every number below that one gave a name already given out.
class UsedFileNames {
 private:
  friend std::string AttachmentFileName(std::string name, UsedFileNames& used);
  std::unordered_set<std::string> names_;
  std::unordered_map<std::string, int> next_number_;
};

// The name an attachment file gets in the attachment folder: a name made of dots only ("",
// ".", "..") gets a leading "_"; a name already in used gets "_2", "_3" ... before its
// extension, the first of them not in used. The result is added to used.
std::string AttachmentFileName(std::string name, UsedFileNames& used);

// "Folder" with "\" read as "/" and a trailing "/" added when missing.
std::string FolderPath(std::string_view folder);

// The text of a part's "Content-ID: <...>" (at most 1110 characters after "ID: <", cut before
// the first ">"); empty when there is none.
std::string ContentIdOf(std::string_view part_source);

}  // namespace app
