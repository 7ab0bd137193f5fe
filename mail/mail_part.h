// The message model: a tree of MIME parts, parsed from Internet message text.
//
// A MailPart holds its header lines (unfolded and normalised), its body as it stood in the
// message (RawBody) and, after Decode, without its transfer encoding (DecodedBody). A part
// owns its sub-parts; every part belongs to one MailMessage, the root of the tree.
//
// Invariants:
//   1. Every part's Message() is the root of its tree; the root's Parent() is null.
//   2. A part's sub-parts have it as Parent() and appear in SubParts() in text order.
//   3. Decoded() on means DecodedBody() is the decoding of RawBody() as the header says.
//   4. Parse never fails on malformed text: it bounds nesting at kMaxPartDepth (deeper
//      multiparts are kept as leaves) and reads only the text it was given, up to the
//      first zero byte.
//
// Thread safety: a message and its parts are used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

class MailMessage;
class MailPart;

// An ordered list of parts that does not own them.
using MailPartList = std::vector<MailPart*>;

inline constexpr int kMaxPartDepth = 32;

class MailPart {
 public:
  MailPart(MailMessage& message, MailPart* parent);
  virtual ~MailPart();
  MailPart(const MailPart&) = delete;
  MailPart& operator=(const MailPart&) = delete;

  const std::vector<std::string>& Header() const { return header_; }
  // For building parts by hand; every edit of the header goes through here or the setters.
  std::vector<std::string>& MutableHeader();
  std::string& RawBody() { return raw_body_; }
  const std::string& RawBody() const { return raw_body_; }
  std::string& DecodedBody() { return decoded_body_; }
  const std::string& DecodedBody() const { return decoded_body_; }
  const std::string& ParentBoundary() const { return parent_boundary_; }
  MailMessage& Message() const { return message_; }
  MailPart* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<MailPart>>& SubParts() const { return sub_parts_; }
  bool Decoded() const { return decoded_; }
  bool Embedded() const { return embedded_; }

  // Header access. Names match without regard to letter case; the first line that begins
  // with the name and ":" counts.
  bool HasHeader(std::string_view name) const;
  // The value up to the first ";" outside double quotes, trimmed and unquoted.
  std::string GetHeaderValue(std::string_view name) const;
  // The value of a ";"-separated parameter after the main value.
  std::string GetHeaderParam(std::string_view name, std::string_view param) const;
  bool HasHeaderParam(std::string_view name, std::string_view param) const;
  // An empty value deletes the line; otherwise the main value is replaced, parameters kept.
  void SetHeaderValue(std::string_view name, std::string_view value);
  void SetHeaderParam(std::string_view name, std::string_view param, std::string_view value);

  // Content-Type value in lower case, and its boundary parameter.
  std::string GetContentType() const;
  std::string GetBoundary() const;
  // The name to save the part's content under, cleaned for use as a file name.
  std::string GetFileName() const;
  // Folded header lines, an empty line and the raw body.
  std::string GetSource() const;

  // Fills DecodedBody from RawBody by Content-Transfer-Encoding, once. Raises DecodeError
  // for a "uucode" body that is not valid uuencode; the part then stays undecoded.
  bool Decode();

  // Rebuilds the part from message text whose lines end with CR LF (a bare LF is read as a
  // line end too). Without a header, the whole text is the body.
  void Parse(std::string_view text, bool with_header);

 protected:
  // Destroys the sub-parts and empties header, bodies and flags.
  void Reset();

 private:
  friend class MailMessage;

  void ParseAt(std::string_view text, bool with_header, int depth, std::size_t offset);
  void ParseMultipart(std::string_view body, int depth, std::size_t offset);
  void ParseUuencoded(std::string_view body, int depth, std::size_t offset);
  MailPart& AddSubPart(const std::string& boundary);
  // Index of the first header line named name, or -1.
  int FindHeader(std::string_view name) const;
  void HeaderChanged();

  MailMessage& message_;
  MailPart* const parent_;
  std::vector<std::string> header_;
  std::string raw_body_;
  std::string decoded_body_;
  std::string parent_boundary_;
  std::vector<std::unique_ptr<MailPart>> sub_parts_;
  bool decoded_ = false;
  bool embedded_ = false;
};

}  // namespace mail
