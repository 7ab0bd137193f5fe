// Header codecs: encoded words, header dates, file names, content-type lookups, boundaries,
// header folding and the comma-list form of stored lists.
//
// All texts are 8-bit byte strings; the bytes of a decoded word are kept as they are,
// whatever charset the word names.
//
// Thread safety: pure functions, except that GenerateBoundary draws from the process's
// random generator and the lookups read the process-wide mime.types tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"

namespace mail {

// Decodes every "=?charset?X?text?=" word (X is B, Q or U; anything else reads as Q) of a
// header value, after trimming blanks at both ends. Blanks between words are kept. A word
// whose parts are out of order ends decoding: the rest stays as it is. A U word that is not
// valid uuencode stays undecoded.
std::string DecodeEncodedWords(std::string_view value);

// A Date header value as a local date-time; DateTime{0} when unreadable. A value without a
// month is read as the current local date and time.
platform::DateTime ParseHeaderDate(std::string_view text);
// "Mon, 14 Dec 2026 13:30:16 +0100": the local date-time with the offset in force then.
std::string FormatHeaderDate(platform::DateTime local);

// Content type registered for the file name's extension, "application/octet-stream" when
// none; extension (with its dot) registered for a content type, empty when none.
std::string ContentTypeForFileName(std::string_view file_name);
std::string ExtensionForContentType(std::string_view content_type);

// Trims blanks, keeps at most 254 characters and replaces control characters and
// : \ / * ? " < > | ' by "_".
std::string CleanFileName(std::string_view name);

// "boundary" followed by eight upper-case hex digits of a random number.
std::string GenerateBoundary();

// Folds header text into lines of at most 72 characters where a blank, "," or ";" outside
// quotes allows; every line of the result ends with CR LF.
std::string FoldHeader(std::string_view text);

// Items joined with ","; an item with a blank, control character, comma or double quote is
// written in double quotes with its double quotes doubled; one empty item is "\"\"".
std::string CommaList(const std::vector<std::string>& items);

// Lines joined with CR LF, as header lines and bodies are stored.
std::string JoinLines(const std::vector<std::string>& lines);

// Removes characters up to and including blank from both ends.
std::string_view Trim(std::string_view text);

}  // namespace mail
