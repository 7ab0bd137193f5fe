// Cuts an SQL script into statements (the database shell's input, the schema of a new
// database): a statement ends at a ";" that stands outside a string literal ('…', a quote
// inside doubled) and outside a quoted name ("…" or […]), and may span lines. Each statement keeps where it starts in the whole input, so an error
// position inside it can be given as a position of the input.
//
// Positions: rows are input lines from 1; columns count characters (code points) from 1.
//
// Invariants:
//  1. The texts handed out, joined with the ";" that ended them, are the input as given
//     (lines joined by "\n").
//  2. A statement's text holds no ";" outside literals and quoted names, and no statement
//     is blank.
//
// Thread safety: one thread at a time per object.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace db::components {

struct SplitStatement {
  std::string text;  // without the ending ";"
  int row = 1;       // where text's first character stands in the input
  int column = 1;
};

class StatementSplitter {
 public:
  // Adds one input line (without its line end).
  void AddLine(std::string_view line);
  // The statements ended by a ";" since the last call.
  std::vector<SplitStatement> TakeComplete();
  // Whether text that is not blank waits for its ";".
  bool HasPartial() const;
  // At the end of the input: the text after the last ";" as a statement, when not blank.
  std::vector<SplitStatement> TakeRest();
  // Skips a line that is not SQL (a dot command), counting it as an input row.
  void SkipLine();

  // The input row of the text's position offset (0-based) in a statement, and its column.
  static void PositionIn(const SplitStatement& statement, int row, int column, int* input_row,
                         int* input_column);

 private:
  enum class Quote : char { kNone = 0, kString = '\'', kName = '"', kBracket = ']' };

  void Finish();

  std::vector<SplitStatement> complete_;
  SplitStatement current_;
  Quote quote_ = Quote::kNone;
  int row_ = 0;  // the row of the last line added
};

// Whether text holds nothing but blanks, tabs and line ends.
bool IsBlank(std::string_view text);

}  // namespace db::components
