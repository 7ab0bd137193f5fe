/*
 * Reads the input one line at a time and tracks which quote, if any, is open. AddLine copies each
 * character into the current statement. A ";" outside quotes calls Finish, which moves that
 * statement to the complete list, and the next statement then starts just after the ";".
 * TakeComplete hands out and empties that list, and TakeRest flushes the unfinished tail at the
 * end of the input.
 */
#include "db/components/statement_splitter.h"

#include <utility>

namespace db::components {

bool IsBlank(std::string_view text) {
  // An empty text is blank too, because find_first_not_of then finds nothing.
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void StatementSplitter::AddLine(std::string_view line) {
  ++row_;
  // Lines are joined by "\n". No separator goes in front of a statement that begins at column 1 of
  // this very row, as it does after SkipLine or TakeRest.
  if (row_ > 1 && !(current_.text.empty() && current_.row == row_)) current_.text += '\n';
  int column = 0;
  for (const char c : line) {
    // Only lead bytes advance the column, so a character of several UTF-8 bytes (continuation
    // bytes are 10xxxxxx) counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
    if (quote_ != Quote::kNone) {
      // Each Quote value is its own closing character, so "[" ends at "]". A doubled '' closes the
      // literal and opens it again at once, and both quotes stay in the text.
      if (c == static_cast<char>(quote_)) quote_ = Quote::kNone;
    } else if (c == '\'') {
      quote_ = Quote::kString;
    } else if (c == '"') {
      quote_ = Quote::kName;
    } else if (c == '[') {
      quote_ = Quote::kBracket;
    } else if (c == ';') {
      Finish();
      current_.row = row_;
      // For a ";" at column 7, the next statement starts at column 8 of the same row. The ";"
      // itself is never appended.
      current_.column = column + 1;
      continue;
    }
    current_.text += c;
  }
}

void StatementSplitter::Finish() {
  // The exchange resets current_ to row 1, column 1; callers set the real start afterwards.
  SplitStatement done = std::exchange(current_, SplitStatement{});
  if (!IsBlank(done.text)) complete_.push_back(std::move(done));
}

std::vector<SplitStatement> StatementSplitter::TakeComplete() {
  return std::exchange(complete_, {});
}

bool StatementSplitter::HasPartial() const { return !IsBlank(current_.text); }

std::vector<SplitStatement> StatementSplitter::TakeRest() {
  Finish();
  // An open quote left at the end of the input does not carry over into a later AddLine.
  quote_ = Quote::kNone;
  current_.row = row_ + 1;
  current_.column = 1;
  return TakeComplete();
}

void StatementSplitter::SkipLine() {
  ++row_;
  current_ = SplitStatement{{}, row_ + 1, 1};
}

// Row 1 of the statement is offset by the statement's start column; later rows keep their own
// column. For a statement starting at row 3, column 5: (1, 2) maps to (3, 6) and (2, 4) maps to
// (4, 4).
void StatementSplitter::PositionIn(const SplitStatement& statement, int row, int column,
                                   int* input_row, int* input_column) {
  *input_row = statement.row + row - 1;
  *input_column = row == 1 ? statement.column + column - 1 : column;
}

}  // namespace db::components
