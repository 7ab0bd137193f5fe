/*
 * Writes hints and messages to a stream as one output line per input line, each prefixed with the
 * program name, and flushes after every call.
 */
#include "platform/status_reporter.h"

#include <iostream>
#include <utility>

namespace platform {

StatusReporter::StatusReporter(std::string program)
    : StatusReporter(std::move(program), std::cerr) {}

StatusReporter::StatusReporter(std::string program, std::ostream& out)
    : program_(std::move(program)), out_(out) {}

void StatusReporter::SetHint(std::string_view hint) {
  // The hint is stored even when empty, which clears it.
  hint_ = std::string(hint);
  if (!hint.empty()) WriteLines(hint);
}

void StatusReporter::ShowMessage(std::string_view message) { WriteLines(message); }

void StatusReporter::WriteLines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // A final terminator adds no empty line, while empty text still writes a single "<program>: "
  // line; "a\r\nb\n" gives the two lines "a" and "b".
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    out += program_ + ": ";
    out.append(text.substr(start, end - start));
    out += '\n';
    if (end == text.size()) break;
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    if (start == text.size()) break;
  }
  out_ << out << std::flush;
}

}  // namespace platform
