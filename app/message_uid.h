// The uid under which a message is stored and remembered: the POP3 unique id in the form the
// emails table keeps it, or, for a server that gives none, one derived from the message.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace app {

// Longest uid stored as it came: the most the POP3 standard allows a unique id.
inline constexpr std::size_t kMaxStoredUid = 70;

// The unique id as stored: each of ' & / \ # replaced by "-", text that is not UTF-8 read as
// Windows-1252 and NUL bytes dropped (as the database keeps text), so the stored value reads
// back exactly. A longer result than kMaxStoredUid is cut to its first 37 bytes (at a
// character boundary), "~" and 32 hexadecimal digits of the SHA-256 of the whole: at most
// kMaxStoredUid bytes, the same for the same id, different for ids that share their start.
std::string RowUid(std::string_view uidl);

// The uid of a message whose server gives no unique id: "hdr-" and 32 hexadecimal digits of
// the SHA-256 of the message's header as retrieved (everything before the first empty line).
// The header of a message on the server does not change, so neither does the uid.
std::string HeaderUid(std::string_view message_source);

// The first 16 bytes of the SHA-256 of data as 32 lower-case hexadecimal digits.
std::string ShortDigest(std::string_view data);

}  // namespace app
