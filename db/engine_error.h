// The engine's failure vocabulary: engine error numbers with their messages, the exception
// that carries one through evaluation and storage code, and the result codes of the call
// interface with their texts.
//
// Thread safety: all functions are pure; EngineError is an ordinary value.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace db {

// An engine error: a positive engine error number and the argument text that replaces
// "%s" in its message. what() reads "Code = <number>, Description = <argument>".
class EngineError : public std::runtime_error {
 public:
  EngineError(int number, std::string description);

  int number() const { return number_; }
  const std::string& description() const { return description_; }
  // The number's message with "%s" replaced by the description.
  std::string Message() const;

 private:
  int number_;
  std::string description_;
};

[[noreturn]] void ThrowEngineError(int number, std::string description = {});

// The message of an engine error number with "%s" replaced by argument.
std::string EngineErrorMessage(int number, std::string_view argument = {});

// The text of a call-interface result code; "Unknown error" for a code not in the table.
std::string_view ResultCodeText(int code);

}  // namespace db
