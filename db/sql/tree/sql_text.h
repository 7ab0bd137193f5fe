// How the statement tree writes names and literals into SQL text so that the text reads back
// as the same tree: names that the lexer would not read as one plain identifier are put in
// double quotes, string literals in single quotes, with the quote character doubled inside.
//
// Callers: the PrintSql operations of the tree's nodes.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/sql/tree/node.h"

namespace db::sql {

// Whether the lexer reads name as one identifier token with the same text: an identifier
// start, identifier characters, and no reserved word.
bool IsPlainIdentifier(std::u16string_view name);

// A table, correlation, index, constraint or alias name: plain, or in double quotes.
void AppendName(std::u16string& out, std::u16string_view name);
// The column part of a column reference inside an expression, where an identifier may also
// read as a function call or a typed literal: in double quotes also when it is an SQL
// function name or DATE, TIME or TIMESTAMP, and always when quoted is set.
void AppendColumnName(std::u16string& out, std::u16string_view name, bool quoted);
// text in single quotes, inner single quotes doubled.
void AppendStringLiteral(std::u16string& out, std::u16string_view text);
// A text made of names joined by "." (an alias, a sort column): each part as AppendName.
void AppendDottedName(std::u16string& out, std::u16string_view text);

// A whole number in decimal.
void AppendInteger(std::u16string& out, long long number);

// Prints the nodes of a list, separated by separator.
template <typename NodeList>
void AppendList(std::u16string& out, const NodeList& nodes, std::u16string_view separator) {
  bool first = true;
  for (const auto& node : nodes) {
    if (!first) out += separator;
    first = false;
    if constexpr (requires { node->PrintSql(out); })
      node->PrintSql(out);
    else
      node.PrintSql(out);
  }
}

void AppendNames(std::u16string& out, const std::vector<std::u16string>& names,
                 std::u16string_view separator);

}  // namespace db::sql
