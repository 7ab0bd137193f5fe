// The engine's value layer in one include: how column values are represented, converted and
// compared. Each part has its own header, enough where only that part is needed:
//
//   db/code_pages.h   code page 850 and Windows-1252, UTF-16 and UTF-8
//   db/collation.h    string comparison, language drivers and a session's Collation
//   db/time_stamp.h   packed dates, day numbers, times and timestamps
//   db/text_forms.h   canonical and display texts of values, and their parsers
//   db/value.h        the engine's value type
//   db/slots.h        slot encodings (the byte layouts), slot texts, column access, index keys
//   db/value_rules.h  truth, comparison, arithmetic, LIKE and display texts of values
//
// Callers: the storage layer, the engine core and the SQL engine. Each part depends only on
// parts listed above it (slots.h on all those above it); none depends on this header.
#pragma once

#include "db/code_pages.h"
#include "db/collation.h"
#include "db/slots.h"
#include "db/text_forms.h"
#include "db/time_stamp.h"
#include "db/value.h"
#include "db/value_rules.h"
