// Where a tool without a window tells what it is doing: status hints and messages for the
// user, as lines on standard error. Nothing waits for an answer.
//
// Thread safety: one thread at a time.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace platform {

class StatusReporter {
 public:
  // Lines go to out (standard error by default), each prefixed with "<program>: ".
  explicit StatusReporter(std::string program);
  StatusReporter(std::string program, std::ostream& out);

  // The status line; an empty hint writes nothing. CR, LF and CR LF inside start new lines.
  void SetHint(std::string_view hint);
  const std::string& Hint() const { return hint_; }
  // A message the user must see (an error, a warning).
  void ShowMessage(std::string_view message);

 private:
  void WriteLines(std::string_view text);

  std::string program_;
  std::ostream& out_;
  std::string hint_;
};

}  // namespace platform
