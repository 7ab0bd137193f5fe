// Number literals of the SQL dialect: a number token is an integer, a floating-point number,
// a date, a time or a timestamp, decided by the characters it contains:
//   1. any "_": a timestamp (date and time joined by "_"), e.g. 31.12.2004_12:30;
//   2. otherwise exactly two ".": a date, e.g. 31.12.2004;
//   3. otherwise any ":": a time of day, e.g. 12:30;
//   4. otherwise more than two ".": error 41 ("Expression not complete");
//   5. otherwise a 64-bit integer if the whole text is one, else a floating-point number if
//      the whole text is one, else error 46 ("\"%s\" is not a valid number").
// Dates, times and timestamps are read with the engine's timestamp text parser and reduced to
// their date or time of day; a text it rejects is error 137, 140 or 158.
//
// Callers: the parser (number tokens) and, later, the statement's untyped parameters, whose
// texts are classified the same way.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string_view>

#include "db/sql/tree/expression.h"
#include "db/value.h"

namespace db::sql {

struct NumberLiteral {
  int error = 0;  // the engine error number when the text is no literal; then kind and
                  // value are meaningless
  LiteralKind kind = LiteralKind::kInteger;  // kInteger, kFloat, kDate, kTime or kTimeStamp
  Value value;                               // Integer, Real, Date, Time or DateTime
};

// text uses "." as decimal separator.
NumberLiteral ReadNumberLiteral(std::u16string_view text);

}  // namespace db::sql
