#include "mail/mail_part.h"

#include <algorithm>
#include <cstring>

#include "mail/encodings.h"
#include "mail/header_codecs.h"
#include "mail/mail_message.h"

namespace mail {
namespace {

char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ToUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ToLower);
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ToUpper);
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ToLower(text[i]) != ToLower(prefix[i])) return false;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Position of the first c at or after from that is outside double quotes (the quoting state
// is counted from the start of text), or npos.
std::size_t FindOutsideQuotes(std::string_view text, char c, std::size_t from = 0) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && text[i] == c && i >= from) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The header line's name rewritten ("content-id:" -> "Content-ID:") and its value with
// blanks trimmed and runs of blanks outside double quotes made one blank.
std::string NormaliseHeaderLine(std::string_view line) {
  const auto colon = line.find(':');
  std::string out;
  out.reserve(line.size());
  std::string_view value = line;
  if (colon != std::string_view::npos) {
    bool upper = true;
    for (std::size_t i = 0; i <= colon; ++i) {
      const char c = line[i];
      out += upper ? ToUpper(c) : ToLower(c);
      upper = c == '-';
    }
    if (colon >= 3 && line[colon - 3] == '-' && ToLower(line[colon - 2]) == 'i' &&
        ToLower(line[colon - 1]) == 'd') {
      out[colon - 2] = 'I';
      out[colon - 1] = 'D';
    }
    value = line.substr(colon + 1);
  }
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  if (!out.empty()) out += ' ';
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && IsBlank(c)) {
      out += ' ';
      while (i + 1 < value.size() && IsBlank(value[i + 1])) ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view Unquote(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  return text;
}

// Splits a header line into the position after its colon and the end of its main value.
struct MainValue {
  std::size_t begin;  // after the first ":" outside quotes
  std::size_t end;    // at the first ";" outside quotes after it, or the line's end
};

// structured: whether the line's header has parameters (see IsStructuredHeader); the main
// value of any other header runs to the line's end.
MainValue FindMainValue(std::string_view line, bool structured) {
  std::size_t colon = FindOutsideQuotes(line, ':');
  const std::size_t begin = colon == std::string_view::npos ? line.size() : colon + 1;
  const std::size_t end = structured ? FindOutsideQuotes(line, ';', begin) : std::string_view::npos;
  return {begin, end == std::string_view::npos ? line.size() : end};
}

// The text without any occurrence of pattern, built in one pass so that the cost stays
// linear however many there are.
std::string WithoutAll(std::string_view text, std::string_view pattern) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t from = 0;;) {
    const std::size_t pos = text.find(pattern, from);
    out.append(text.substr(from, pos == std::string_view::npos ? pos : pos - from));
    if (pos == std::string_view::npos) return out;
    from = pos + pattern.size();
  }
}

// The ";"-separated parameters after a main value that ends at main_end (at a ";" outside
// quotes, or at the line's end): their [begin, end) ranges, found in one pass.
std::vector<std::pair<std::size_t, std::size_t>> ParameterRanges(std::string_view line,
                                                                 std::size_t main_end) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  if (main_end >= line.size()) return ranges;
  bool quoted = false;
  std::size_t begin = main_end + 1;
  for (std::size_t i = begin; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ';' && !quoted) {
      ranges.emplace_back(begin, i);
      begin = i + 1;
    }
  }
  ranges.emplace_back(begin, line.size());
  return ranges;
}

// The line and offset after a line end: lines end at LF, and the LF's index is returned so
// callers can cut the text before the line break.
struct LineRef {
  std::size_t begin;
  std::size_t end;   // before CR LF or LF
  std::size_t next;  // start of the next line
};

LineRef LineAt(std::string_view text, std::size_t pos) {
  const void* hit = std::memchr(text.data() + pos, '\n', text.size() - pos);
  if (hit == nullptr) return {pos, text.size(), text.size()};
  const auto lf = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
  const std::size_t end = lf > pos && text[lf - 1] == '\r' ? lf - 1 : lf;
  return {pos, end, lf + 1};
}

// The text before a line that starts at line_begin, without the line break just before it.
std::size_t EndBeforeLine(std::string_view text, std::size_t from, std::size_t line_begin) {
  std::size_t end = line_begin;
  if (end > from && text[end - 1] == '\n') --end;
  if (end > from && text[end - 1] == '\r') --end;
  return end;
}

}  // namespace

bool IsStructuredHeader(std::string_view name) {
  // The fields with a syntax of their own; Subject, Comments and any field not named here
  // (X-... among them) are free text, in which a ";" is just a character.
  static constexpr std::string_view kStructured[] = {
      "From",     "Sender",      "Reply-To",   "To",          "Cc",
      "Bcc",      "Date",        "Message-ID", "In-Reply-To", "References",
      "Keywords", "Return-Path", "Received",   "Mime-Version"};
  if (StartsWithNoCase(name, "Content-") || StartsWithNoCase(name, "Resent-")) return true;
  for (const std::string_view structured : kStructured)
    if (name.size() == structured.size() && StartsWithNoCase(name, structured)) return true;
  return false;
}

MailPart::MailPart(MailMessage& message, MailPart* parent) : message_(message), parent_(parent) {}

MailPart::~MailPart() = default;

std::vector<std::string>& MailPart::MutableHeader() {
  HeaderChanged();
  return header_;
}

void MailPart::HeaderChanged() { ++message_.header_revision_; }

void MailPart::Reset() {
  sub_parts_.clear();
  header_.clear();
  // Their memory goes too: a message object is reused for every message of a run, and a
  // large body would otherwise stay allocated until the next larger one.
  std::string().swap(raw_body_);
  std::string().swap(decoded_body_);
  unparsed_parts_ = 0;
  decoded_ = false;
  embedded_ = false;
  HeaderChanged();
}

int MailPart::FindHeader(std::string_view name) const {
  for (std::size_t i = 0; i < header_.size(); ++i) {
    const std::string& line = header_[i];
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name))
      return static_cast<int>(i);
  }
  return -1;
}

bool MailPart::HasHeader(std::string_view name) const { return FindHeader(name) >= 0; }

std::string MailPart::GetHeaderValue(std::string_view name) const {
  const int index = FindHeader(name);
  if (index < 0) return {};
  const std::string_view line = header_[static_cast<std::size_t>(index)];
  const MainValue main = FindMainValue(line, IsStructuredHeader(name));
  std::string_view value = Unquote(Trim(line.substr(main.begin, main.end - main.begin)));
  auto is_quote = [](char c) { return c == '"' || c == '\''; };
  if (value.size() > 2 && is_quote(value.front()) && is_quote(value.back()))
    value = value.substr(1, value.size() - 2);
  // Adjacent encoded words of this charset join into one word.
  return WithoutAll(value, "?= =?ISO-8859-1?Q?");
}

std::string MailPart::GetHeaderParam(std::string_view name, std::string_view param) const {
  const int index = FindHeader(name);
  if (index < 0) return {};
  const std::string_view line = header_[static_cast<std::size_t>(index)];
  const std::string wanted = Upper(Trim(param));
  for (const auto& [begin, end] :
       ParameterRanges(line, FindMainValue(line, IsStructuredHeader(name)).end)) {
    const std::string_view segment = line.substr(begin, end - begin);
    const auto eq = segment.find('=');
    if (eq != std::string_view::npos && Upper(Trim(segment.substr(0, eq))) == wanted)
      return std::string(Unquote(Trim(segment.substr(eq + 1))));
  }
  return {};
}

bool MailPart::HasHeaderParam(std::string_view name, std::string_view param) const {
  return !GetHeaderParam(name, param).empty();
}

void MailPart::SetHeaderValue(std::string_view name, std::string_view value) {
  int index = FindHeader(name);
  HeaderChanged();
  if (value.empty()) {
    if (index >= 0) header_.erase(header_.begin() + index);
    return;
  }
  if (index < 0) {
    header_.push_back(std::string(name) + ": ");
    index = static_cast<int>(header_.size()) - 1;
  }
  std::string& line = header_[static_cast<std::size_t>(index)];
  const MainValue main = FindMainValue(line, IsStructuredHeader(name));
  line = line.substr(0, main.begin) + ' ' + std::string(Trim(value)) + line.substr(main.end);
}

void MailPart::SetHeaderParam(std::string_view name, std::string_view param,
                              std::string_view value) {
  int index = FindHeader(name);
  HeaderChanged();
  if (index < 0) {
    header_.push_back(std::string(name) + ": ");
    index = static_cast<int>(header_.size()) - 1;
  }
  std::string& line = header_[static_cast<std::size_t>(index)];
  const std::string wanted = Upper(Trim(param));
  for (const auto& [begin, end] :
       ParameterRanges(line, FindMainValue(line, IsStructuredHeader(name)).end)) {
    const std::string_view segment = std::string_view(line).substr(begin, end - begin);
    const auto eq = segment.find('=');
    if (eq != std::string_view::npos && Upper(Trim(segment.substr(0, eq))) == wanted) {
      line.replace(begin + eq + 1, end - (begin + eq + 1), value);
      return;
    }
  }
  line += "; ";
  line += param;
  line += '=';
  line += value;
}

std::string MailPart::GetContentType() const { return Lower(GetHeaderValue("Content-Type")); }

std::string MailPart::GetBoundary() const { return GetHeaderParam("Content-Type", "boundary"); }

std::string MailPart::GetFileName() const {
  std::string name = GetHeaderParam("Content-Type", "name");
  if (name.empty()) name = GetHeaderParam("Content-Disposition", "filename");
  if (name.empty()) name = GetHeaderValue("Content-ID");
  if (name.empty()) {
    const std::string type = GetHeaderValue("Content-Type");
    if (!type.empty()) name = type + ExtensionForContentType(type);
  }
  if (name.empty()) name = "unknown";
  name = DecodeEncodedWords(name);
  if (name.find('.') == std::string::npos) name += ExtensionForContentType(GetContentType());
  return CleanFileName(name);
}

std::string MailPart::GetSource() const {
  std::string header;
  for (std::size_t i = 0; i < header_.size(); ++i) {
    if (i > 0) header += "\r\n";
    header += header_[i];
  }
  return FoldHeader(header) + "\r\n" + raw_body_;
}

bool MailPart::Decode() {
  if (decoded_) return true;
  decoded_body_.clear();
  if (!raw_body_.empty()) {
    const std::string encoding = Lower(GetHeaderValue("Content-Transfer-Encoding"));
    if (encoding == "quoted-printable" || encoding == "7bit") {
      decoded_body_ = QuotedPrintableDecode(std::string_view(raw_body_.c_str()));
    } else if (encoding == "base64") {
      Base64DecodeAppend(raw_body_, decoded_body_);
    } else if (encoding == "uucode") {
      // Decoded stays off when this raises, so a later call reports the error again
      // instead of handing out an empty body.
      decoded_body_ = UuDecodeLines(raw_body_);
      raw_body_ = Base64Encode(decoded_body_);
      SetHeaderValue("Content-Transfer-Encoding", "base64");
    } else {
      decoded_body_ = raw_body_;
    }
  }
  decoded_ = true;
  return true;
}

void MailPart::Parse(std::string_view text, bool with_header) {
  std::size_t parts_left = kMaxParts;
  ParseAt(text, with_header, {0, 0, parts_left});
}

MailPart* MailPart::AddSubPart(const std::string& boundary, std::size_t& parts_left) {
  if (parts_left == 0) {
    ++unparsed_parts_;
    return nullptr;
  }
  --parts_left;
  sub_parts_.push_back(std::make_unique<MailPart>(message_, this));
  MailPart& part = *sub_parts_.back();
  part.parent_boundary_ = boundary;
  return &part;
}

void MailPart::ParseAt(std::string_view text, bool with_header, const ParseContext& context) {
  if (const auto zero = text.find('\0'); zero != std::string_view::npos)
    text = text.substr(0, zero);
  Reset();
  message_.parts_changed_ = true;
  const bool report = this == &message_ && message_.on_progress != nullptr;
  if (report) message_.on_progress(text.size(), 0);

  std::size_t pos = 0;
  if (with_header) {
    while (pos < text.size()) {
      const LineRef line = LineAt(text, pos);
      pos = line.next;
      if (report) message_.on_progress(text.size(), pos);
      if (line.end == line.begin) break;
      const std::string_view content = text.substr(line.begin, line.end - line.begin);
      if (IsBlank(content[0]) && !header_.empty()) {
        header_.back() += ' ';
        header_.back().append(content.substr(1));
      } else {
        header_.emplace_back(content);
      }
    }
    for (std::string& line : header_) line = NormaliseHeaderLine(line);
  }

  const std::string_view body = text.substr(pos);
  const ParseContext body_context{context.depth, context.offset + pos, context.parts_left};
  const std::string content_type = GetHeaderValue("Content-Type");
  if (Lower(std::string_view(content_type).substr(0, 10)) == "multipart/" &&
      context.depth < kMaxPartDepth) {
    ParseMultipart(body, body_context);
  } else if (HasHeader("Content-Type") || context.depth >= kMaxPartDepth) {
    raw_body_.assign(body);
  } else {
    ParseUuencoded(body, body_context);
  }
  if (report) message_.on_progress(text.size(), text.size());
}

void MailPart::ParseMultipart(std::string_view body, const ParseContext& context) {
  const std::string boundary = GetBoundary();
  const std::string delimiter = "--" + boundary;
  const bool report = this == &message_ && message_.on_progress != nullptr;
  const std::size_t total = context.offset + body.size();
  std::size_t pos = 0;
  bool preamble = true;
  std::size_t part_begin = 0;
  bool closed = false;  // the last delimiter line was the closing one
  auto add_part = [&](std::size_t end) {
    if (end <= part_begin) return;
    MailPart* part = AddSubPart(boundary, context.parts_left);
    if (part == nullptr) return;
    part->ParseAt(body.substr(part_begin, end - part_begin), true,
                  {context.depth + 1, context.offset + part_begin, context.parts_left});
  };
  while (pos < body.size()) {
    const LineRef line = LineAt(body, pos);
    pos = line.next;
    if (report) message_.on_progress(total, context.offset + pos);
    const std::string_view content = body.substr(line.begin, line.end - line.begin);
    if (content.substr(0, delimiter.size()) != delimiter) continue;
    if (preamble) {
      raw_body_.assign(body.substr(0, line.begin));
      preamble = false;
    } else {
      add_part(EndBeforeLine(body, part_begin, line.begin));
    }
    part_begin = line.next;
    closed = content.substr(delimiter.size(), 2) == "--";
  }
  if (preamble) {
    raw_body_.assign(body);
  } else if (!closed) {
    // A message cut short, or a sender that forgot the closing delimiter: the text after the
    // last delimiter is still a part.
    add_part(body.size());
  }
}

void MailPart::ParseUuencoded(std::string_view body, const ParseContext& context) {
  struct Block {
    std::size_t begin;  // of the "begin" line
    std::size_t end;    // after the "end" line
    std::string name;
    std::string bytes;
  };
  const bool report = this == &message_ && message_.on_progress != nullptr;
  const std::size_t total = context.offset + body.size();
  // The text part and one part per block must fit into what the parse may still create;
  // the blocks beyond stay in the text, undecoded, and are counted as unparsed.
  const std::size_t max_blocks = context.parts_left == 0 ? 0 : context.parts_left - 1;
  std::vector<Block> blocks;
  std::size_t pos = 0;
  std::size_t first_begin = std::string_view::npos;
  while (pos < body.size()) {
    const LineRef line = LineAt(body, pos);
    pos = line.next;
    if (report) message_.on_progress(total, context.offset + pos);
    const std::string_view content = body.substr(line.begin, line.end - line.begin);
    if (content.substr(0, 7) != "begin 6") continue;
    if (first_begin == std::string_view::npos) first_begin = line.begin;
    const bool wanted = blocks.size() < max_blocks;
    Block block{line.begin,
                0,
                std::string(Trim(content.substr(std::min<std::size_t>(10, content.size())))),
                {}};
    bool terminated = false;
    bool valid = true;
    while (pos < body.size()) {
      const LineRef data = LineAt(body, pos);
      pos = data.next;
      if (report) message_.on_progress(total, context.offset + pos);
      const std::string_view data_line = body.substr(data.begin, data.end - data.begin);
      if (data_line.substr(0, 3) == "end") {
        terminated = true;
        break;
      }
      if (data_line.empty() || !valid || !wanted) continue;
      try {
        UuDecodeLineAppend(data_line, block.bytes);
      } catch (const DecodeError&) {
        valid = false;
      }
    }
    if (!terminated) break;
    if (!wanted) {
      ++unparsed_parts_;
      continue;
    }
    // A block that does not decode is left in the text, where nothing of it is lost.
    if (!valid) continue;
    block.end = pos;
    blocks.push_back(std::move(block));
  }

  raw_body_.assign(body.substr(0, std::min(first_begin, body.size())));
  if (blocks.empty()) {
    if (first_begin != std::string_view::npos) raw_body_.assign(body);
    return;
  }
  // The text outside the blocks becomes the first part, the blocks the attachments.
  std::string text;
  std::size_t copied = 0;
  for (const Block& block : blocks) {
    text.append(body.substr(copied, block.begin - copied));
    copied = block.end;
  }
  text.append(body.substr(copied));

  const std::string boundary = GenerateBoundary();
  // The text is not scanned again: what it still holds of "begin" lines are blocks that did
  // not decode or did not fit, and stay text.
  MailPart& text_part = *AddSubPart(boundary, context.parts_left);
  text_part.raw_body_ = QuotedPrintableEncode(text, false);
  text_part.SetHeaderValue("Content-Type", "text/plain");
  text_part.SetHeaderParam("Content-Type", "charset", "\"" + message_.charset + "\"");
  text_part.SetHeaderValue("Content-Transfer-Encoding", "quoted-printable");
  SetHeaderValue("Content-Type", "multipart/mixed");
  SetHeaderParam("Content-Type", "boundary", "\"" + boundary + "\"");

  for (Block& block : blocks) {
    MailPart& part = *AddSubPart(boundary, context.parts_left);
    part.raw_body_ = Base64Encode(block.bytes);
    part.decoded_body_ = std::move(block.bytes);
    part.decoded_ = true;
    const std::string quoted_name = "\"" + block.name + "\"";
    part.SetHeaderValue("Content-Transfer-Encoding", "base64");
    part.SetHeaderValue("Content-Type", ContentTypeForFileName(block.name));
    part.SetHeaderParam("Content-Type", "name", quoted_name);
    part.SetHeaderValue("Content-Disposition", "attachment");
    part.SetHeaderParam("Content-Disposition", "filename", quoted_name);
  }
}

}  // namespace mail
