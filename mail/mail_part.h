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
//   5. One Parse call creates at most kMaxParts parts below the part it rebuilds, so the
//      tree of a message of any size costs memory linear in its text and bounded in count.
//      Each further delimited section or uuencoded block is not parsed (such a block stays
//      in the text part) but counted in UnparsedParts() of the part that holds it.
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
inline constexpr std::size_t kMaxParts = 10'000;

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
  // Sections of this part's body left unparsed because the parse reached kMaxParts.
  std::size_t UnparsedParts() const { return unparsed_parts_; }

  // Header access. Names match without regard to letter case; the first line that begins
  // with the name and ":" counts.
  //
  // The main value of a structured header (the Content-* headers, the address headers,
  // Date, Message-ID, Received and the other fields the Internet message format gives a
  // syntax, see IsStructuredHeader) ends at the first ";" outside double quotes; its
  // ";"-separated parameters follow. Every other header (Subject, Comments, X-... and
  // unknown fields) is free text: its main value is the whole value and it has no
  // parameters.
  bool HasHeader(std::string_view name) const;
  // The main value, blanks trimmed, one pair of enclosing double quotes removed, then a
  // value longer than two characters that begins and ends with a quote character (double or
  // single) loses those two; every "?= =?ISO-8859-1?Q?" is deleted, so adjacent encoded
  // words of that charset join into one.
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

  // What one Parse call carries down the tree: the nesting depth of the part being parsed,
  // its text's offset in the whole text (for progress reports) and the number of parts the
  // call may still create.
  struct ParseContext {
    int depth;
    std::size_t offset;
    std::size_t& parts_left;
  };

  void ParseAt(std::string_view text, bool with_header, const ParseContext& context);
  void ParseMultipart(std::string_view body, const ParseContext& context);
  void ParseUuencoded(std::string_view body, const ParseContext& context);
  // A new empty sub-part, or null when the parse may create no more parts (then the
  // section it was for is counted as unparsed).
  MailPart* AddSubPart(const std::string& boundary, std::size_t& parts_left);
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
  std::size_t unparsed_parts_ = 0;
  bool decoded_ = false;
  bool embedded_ = false;
};

// Whether the header named name has a syntax of its own, with a main value that ends at the
// first ";" outside double quotes (see MailPart). Letter case does not matter.
bool IsStructuredHeader(std::string_view name);

}  // namespace mail
