// Key descriptions: the columns (or the expression) an index orders its entries by, and
// their text form ("$Name, -$Num:10", "(expression)").
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/column_defs.h"

namespace db {

class Collation;

// ---------------------------------------------------------------------------------------
// Key descriptions

struct KeyPart {
  int column = 0;  // 1-based column number
  bool descending = false;
  int length = 0;  // bytes the part takes in a key (a text part may be shorter than its column)
};

// Either a list of key parts or one expression.
struct KeyDescription {
  std::vector<KeyPart> parts;
  std::string expression;  // non-empty for an expression index
  // Type and width of an expression's value, when known.
  ColumnType expression_type = ColumnType::kString;
  int expression_width = 0;

  bool is_expression() const { return !expression.empty(); }
  int KeyLength() const;  // bytes of all parts, without the record number
};

struct KeyTextOptions {
  bool plain_names = false;    // leave out the "$" before names
  bool numbers = false;        // column numbers instead of names
  bool always_length = false;  // write the ":" length of every part
};

// "(" expression ")" for an expression index; otherwise the parts joined by ", ", each "-"
// when descending, "$" unless plain names, the column name ("?" for a column number outside
// the list; the number when asked for), and ":" with the length in characters when the
// part's length differs from the column's width or when asked for.
std::string KeyDescriptionText(const KeyDescription& key, const ColumnDefs& columns,
                               const KeyTextOptions& options = {});

// Reads every key description text KeyDescriptionText writes. A part names a column (with or
// without "$"; a name may hold ",", ":" and blanks) or gives its number; ":" and a length may
// follow: characters of a String or WideString prefix, or the byte length of any other
// column, which must be its width with the null byte. Raises 98 with the text when it does
// not describe a key of these columns, then 61 for more parts than the level allows and 11
// for a longer key.
KeyDescription ParseKeyDescription(std::string_view text, const ColumnDefs& columns,
                                   bool exact_names = false, const Collation* collation = nullptr);

}  // namespace db
