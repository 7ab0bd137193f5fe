/*
 * Builds stored uids from POP3 unique ids or from message headers; both are shortened with the
 * SHA-256 prefix from ShortDigest.
 */
#include "app/message_uid.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "app/text_helpers.h"
#include "platform/text_encoding.h"

namespace app {

std::string ShortDigest(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success. SHA-256 gives 32 bytes, of which the loop below writes out
  // the first 16.
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < 16 && i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string RowUid(std::string_view uidl) {
  std::string uid = platform::TextToUtf8(StoredUid(uidl));
  uid.erase(std::remove(uid.begin(), uid.end(), '\0'), uid.end());
  if (uid.size() <= kMaxStoredUid) return uid;
  // 37 bytes, "~" and 32 hex digits make exactly kMaxStoredUid, 70. uid is longer than 70 here, so
  // uid[37] exists, and the loop moves the cut back to the start of a multi-byte character.
  std::size_t keep = 37;
  // Never cut inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
  while (keep > 0 && (static_cast<unsigned char>(uid[keep]) & 0xC0) == 0x80) --keep;
  return uid.substr(0, keep) + "~" + ShortDigest(uid);
}

std::string HeaderUid(std::string_view message_source) {
  std::size_t end = message_source.find("\r\n\r\n");
  if (end == std::string_view::npos) end = message_source.size();
  return "hdr-" + ShortDigest(message_source.substr(0, end));
}

}  // namespace app
