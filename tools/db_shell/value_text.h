// How the database shell writes values: as cells of its aligned table output, as JSON, and as
// SQL literals that the dialect's parser reads back to the same value.
//
// Canonical forms: dates "dd.mm.yyyy", times "hh:nn:ss" with ".zzz" when the milliseconds
// are not 0, timestamps date "_" time; these are also the dialect's date, time and timestamp
// literals, so a value shown can be pasted into a statement. Booleans are "True" and
// "False"; numbers use "." and the shortest digits that read back to the same number.
//
// Invariants:
//  1. SqlLiteral(v) parsed as an expression gives v again (for the kinds the dialect has
//     literals of; a Real without a fraction reads back as an Integer of the same value).
//  2. JsonValue always writes valid JSON: texts escaped, numbers finite.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string>

#include "db/column_types.h"
#include "db/value.h"

namespace tools::db_shell {

// The text of a cell; NULL is "NULL". type is the result column's type, which says whether an
// Integer is a Boolean.
std::string CellText(const db::Value& value, db::ColumnType type);
// A JSON value: numbers as numbers, NULL as null, Booleans as true and false, everything
// else as a string of its canonical text.
std::string JsonValue(const db::Value& value, db::ColumnType type);
// A literal of the dialect: 'text' with quotes doubled, numbers, dates, times and timestamps
// as numbers in their canonical form, TRUE and FALSE, NULL.
std::string SqlLiteral(const db::Value& value, db::ColumnType type);

// The display width of UTF-8 text in terminal columns, counting each code point as one.
std::size_t DisplayWidth(const std::string& utf8);

}  // namespace tools::db_shell
