// The slot codecs: the bytes of every column type inside a record slot, read and written as
// engine values (db/value.h) or canonical texts (db/text_forms.h), compared as index keys
// do; column access in record buffers; and index keys, built from key texts or from records.
//
// Callers: the storage layer (data and index files read slots and compare keys), the engine
// core (tables, cursors) and the SQL engine (expression values).
//
// Texts: 8-bit strings are Windows-1252 ("ANSI"); level-1 files hold code page 850 ("OEM")
// text, converted on every read and write of a slot (db/code_pages.h). Engine String values
// are UTF-16.
//
// Slot encodings (all numbers little-endian; a column with kColumnNullIndicator has one more
// byte after its data: 1 holds a value, 0 is NULL, and reading takes any non-zero as 1):
//
//   TYPE                    DATA BYTES                MEANING
//   Char                    1                         the character code
//   String, n <= 255        1 + n                     length byte, then the characters
//   String, n >= 256        2 + n                     16-bit length, then the characters
//   WideString              2 + 2n                    16-bit length in characters, UTF-16
//   SmallInt                2                         signed
//   Byte, Boolean, Enum     1                         Boolean 0/1; Enum ordinal 1-15, 0 none
//   LongInt, RecordId, Link 4                         signed (Link: the target's RecordId)
//   Memo, Blob, WideMemo    4                         reference into the memo or blob file
//   HugeInt                 8                         signed
//   Float                   8 (level 1: 6)            IEEE double (level 1: Real48)
//   Date                    4                         packed date, 0 empty
//   Time, precision 1-2     2                         minutes since midnight
//   Time, precision 3-4     4                         milliseconds since midnight
//   TimeStamp               4 + 4                     packed date, then milliseconds
//   Guid                    16                        Data1 (32-bit), Data2, Data3 (16-bit),
//                                                     Data4 (8 bytes)
// Text is cut to the slot's capacity; bytes after it are zero. Date, Memo, Enum, Link, Blob
// and WideMemo hold NULL as their empty value 0.
//
// The slots of more than one field:
//
//   OFFSET  SIZE  MEANING
//   String, data width up to 256
//   0       1     length in bytes
//   1       n     the characters
//   String, data width above 256
//   0       2     length in bytes
//   2       n     the characters
//   WideString
//   0       2     length in characters
//   2       2n    UTF-16 code units
//   TimeStamp
//   0       4     packed date
//   4       4     milliseconds since midnight, 0 to 86,399,999
//   Guid
//   0       4     Data1
//   4       2     Data2
//   6       2     Data3
//   8       8     Data4
//   Real48
//   0       1     exponent biased by 129; 0 means the value 0
//   1       5     the 39-bit fraction of 1.f, least significant byte first; bit 7 of
//                 the last byte is the sign
//
// Invariants:
//  1. Decoding never reads outside the slot: a length beyond the slot's capacity is cut to
//     it, so corrupt bytes give odd values but never a fault (SlotIsPlausible reports them).
//  2. Encoding writes every byte of the slot, so equal values give equal slots.
//
// Thread safety: free functions are pure; comparisons use the given Collation, which allows
// any thread once set up.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/collation.h"
#include "db/relation.h"
#include "db/value.h"

namespace db {

// ---------------------------------------------------------------------------------------
// Slot codecs

double Real48ToDouble(std::span<const std::uint8_t, 6> bytes);
// False (bytes unchanged) for values beyond the format's range, infinities and NaN; values
// too small for it become 0.
bool DoubleToReal48(double value, std::span<std::uint8_t, 6> bytes);

// A slot is exactly format.width() bytes. ReadSlot gives NULL for a null-indicator byte of 0
// and for the empty value of Date, Enum and Link; Memo, Blob, WideMemo and Relation have no
// value of their own (engine error 162). WriteSlot converts between Integer and Real and
// between Date and DateTime, stores NULL as the null-indicator byte or the empty value (the
// caller decides whether the column may hold NULL), and raises 44 "Type mismatch: <value
// type>-><column type>" for other kinds and 43 for numbers outside the type's range.
Value ReadSlot(const SlotFormat& format, std::span<const std::uint8_t> slot);
void WriteSlot(const SlotFormat& format, std::span<std::uint8_t> slot, const Value& value);
bool SlotIsNull(const SlotFormat& format, std::span<const std::uint8_t> slot);
// The 32-bit reference of a Memo, Blob or WideMemo slot.
std::int32_t ReadReference(std::span<const std::uint8_t> slot);
void WriteReference(std::span<std::uint8_t> slot, std::int32_t reference);
// False for bytes no encoder writes: a text length beyond the capacity, an Enum above 15, a
// negative RecordId, Link, TimeStamp or Time.
bool SlotIsPlausible(const SlotFormat& format, std::span<const std::uint8_t> slot);

// Orders two slots of one format as index keys do: NULL first, texts through the collation
// (level 1 always built-in, after conversion), numbers, dates and times by value.
int CompareSlots(const SlotFormat& format, std::span<const std::uint8_t> a,
                 std::span<const std::uint8_t> b, const Collation& collation,
                 std::uint32_t options = 0);

// The canonical text of a slot: texts as stored, Boolean "True"/"False", Memo and WideMemo
// "Memo" and Blob "Blob" when set, Enum the value name (enum_column given), numbers in
// decimal, dates, times and timestamps canonical, Guid in registry form; NULL empty.
std::u16string SlotText(const SlotFormat& format, std::span<const std::uint8_t> slot,
                        const EnumColumnDef* enum_column = nullptr);
// Stores a text as the slot's value. Raises 46 for a bad number or Guid, 137, 140, 158 for a
// bad date, time or timestamp, 43 for a number outside the type's range, 162 for Memo,
// Blob, WideMemo and Relation. Enum texts are resolved through enum_column.
void WriteSlotText(const SlotFormat& format, std::span<std::uint8_t> slot, std::u16string_view text,
                   const EnumColumnDef* enum_column = nullptr);

// The same for a column of a record buffer (at its offset and width).
Value ReadColumn(const ColumnDef& column, std::span<const std::uint8_t> record);
void WriteColumn(const ColumnDef& column, std::span<std::uint8_t> record, const Value& value);
std::u16string ColumnText(const ColumnDef& column, std::span<const std::uint8_t> record);
void WriteColumnText(const ColumnDef& column, std::span<std::uint8_t> record,
                     std::u16string_view text);

// ---------------------------------------------------------------------------------------
// Key texts

// Which end of a range a search key marks.
enum class KeyBound : std::uint8_t { kLower, kUpper };

// Finds the RecordId of the target record a Link key part names by text (through the
// target's default index); raises an engine error when it cannot.
using LinkResolver =
    std::function<std::int32_t(const LinkColumnDef& column, std::u16string_view text)>;

// Builds the search key of an index from a key text: the parts' values in index order,
// separated by separator, leading blanks of each part skipped, a part optionally in "(" and
// ")". Missing trailing parts get the greatest value of their type for an upper bound on an
// ascending part or a lower bound on a descending one, else the least. Each part takes its
// KeyPart length; a Link part that is not a whole number goes through resolve_link. Text
// parts beyond the key's parts are ignored. Errors as WriteSlotText; 98 for a key whose
// parts do not fit its columns.
std::vector<std::uint8_t> BuildSearchKey(const KeyDescription& key, const ColumnDefs& columns,
                                         std::u16string_view text, char16_t separator,
                                         KeyBound bound, const LinkResolver& resolve_link = {});

// The slot format of one key part: the column's format with the part's length.
SlotFormat KeyPartFormat(const KeyPart& part, const ColumnDef& column);

// The key of a record buffer for a key of columns: each part the column's slot as stored,
// a text part shorter than its column holding the text cut to the part's length. An
// expression key needs the evaluator and raises 98 here.
std::vector<std::uint8_t> BuildRecordKey(const KeyDescription& key, const ColumnDefs& columns,
                                         std::span<const std::uint8_t> record);

// Orders two keys of one description part by part (a descending part reversed).
int CompareKeys(const KeyDescription& key, const ColumnDefs& columns,
                std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                const Collation& collation);

// A key description worked out once, for comparing many keys of it (an index's comparator
// compares on every step of every search). Raises 98 for a key that does not fit its
// columns, as CompareKeys does.
class KeyOrder {
 public:
  KeyOrder(const KeyDescription& key, const ColumnDefs& columns);
  int Compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
              const Collation& collation) const;

 private:
  struct Part {
    SlotFormat format;
    bool descending = false;
  };
  std::vector<Part> parts_;
};

}  // namespace db
