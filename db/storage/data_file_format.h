// Byte layouts of the table data file, shared by DataFile1 and its tests. All numbers are
// little-endian. A short text of n is a length byte and n bytes (bytes beyond the length
// are filler); an ansi text is a signed 16-bit length and that many bytes; a wide text is a
// signed 16-bit length in characters and that many UTF-16 code units.
//
// Fixed header, levels 1 to 4 (a file whose first four bytes are not kDataFileMagic is a
// level-1 file and those bytes are its record count):
//
//   FIELD            LEVEL 1   LEVEL 2   LEVELS 3, 4   MEANING
//   magic            -         0 (4)     0 (4)         kDataFileMagic
//   level            -         4 (2)     4 (2)         signed 16-bit
//   language driver  -         -         6 (4)         short text 3
//   record count N   0 (4)     6 (4)     10 (4)        signed 32-bit
//   record size      4 (2)     10 (2)    14 (2)        bytes per record, 1 to 32,767
//   column count     6 (2)     12 (2)    16 (2)        bit 15 ignored on reading
//   capacity         -         -         level 4: 18 (4)
//   index names      8 (67)    14 (677)  3: 18 (677); 4: 22 (2252)
//
// Index-name lists:
//   levels 2-4   signed 16-bit count, then 15 (levels 2, 3) or 50 (level 4) slots of 45
//                bytes, each a short text 44
//   level 1      signed 16-bit word whose low 4 bits are the count, then 5 slots of 13
//                bytes (short text 12); names 6 to 15 are ten more 13-byte slots in the
//                side file "<name>.cin"
//   level 5      signed 16-bit count, then 50 slots of 90 bytes, each a signed 16-bit
//                length and up to 44 UTF-16 code units
//
// Column descriptor, levels 1 and 2 (46 bytes):
//   OFFSET  SIZE  MEANING
//   0       1     1
//   1       1     column number (low byte)
//   2       41    name, short text 40; types 10 and 12: "name(table)" cut to 35 characters
//                 in bytes 2-37, and bytes 38-41 hold four link parameters
//   43      1     slot width - 1 (0 for type 12)
//   44      1     precision or length (type 13: 5; read back as 3 when byte 43 > 2, else 2)
//   45      1     low 4 bits type code, high 4 bits stored flags
//
// Column descriptor, level 3 (54 bytes):
//   OFFSET  SIZE  MEANING
//   0       1     1
//   1       1     column number (low byte)
//   2       41    name, short text 40 (types 10 and 12: "name(table)")
//   43      2     slot width - 1 (0 for type 12)
//   45      2     precision or length (type 13: 5)
//   47      1     type code
//   48      1     stored flags (4 bits)
//   49      5     zero
//
// Column descriptor, level 4 (variable): ansi text name; signed 16-bit slot width - 1;
// type code byte; 32-bit flags with kLevel4FlagMarker set (clear: an old 4-bit value); types
// 10 and 12: ansi text linked table; types 3, 8 and 13: signed 16-bit precision.
//
// Trailing sections, levels 1 to 4, in order after the descriptors:
//   1. password field, short text 10 (11 bytes), the text scrambled
//   2. level 4: check block, wide text of 40 units (length plain, units encrypted)
//   3. for each type-8 column: (precision AND 15) short texts 20 (21 bytes each)
//   4. expression texts: below level 4 a short text 255 (256 bytes) per column with flag
//      bit 0; level 4: signed 16-bit count, then per entry a signed 16-bit column number
//      and a wide text
//   5. ranges, per column with flag bit 1: lower and upper bound, two 8-byte doubles
//      (level 1: two 6-byte reals)
//   6. level 4: candidate keys: signed 16-bit count; each kind byte, ansi name, ansi
//      column list
//   7. level 4: constraints: signed 16-bit count; each ansi name, wide expression
//   8. level 4: foreign keys: signed 16-bit count; each ansi name, ansi parent table,
//      wide parent columns, wide child columns, update action twice, delete action
//   9. with a type-9 column: 50-byte AutoInc indication (ten entries of 16-bit column
//      number, 16-bit slot width, type byte) and the signed 32-bit next AutoInc value,
//      so the four bytes before the records hold the next value
//
// Level-5 header:
//   OFFSET  SIZE  MEANING
//   0       4     kDataFileMagic
//   4       2     level 5
//   6       1     encryption kind
//   7       4     record count N
//   11      4     zero, not read
//   15      4     next AutoInc value
//   19      4     zero, not read
//   23      4502  index-name list
//   4525    4     length L of the description block
//   4529    L     description block, encrypted as one buffer
// A new file pads the description with zeros so that the records start at
// floor((4529 + S + 16384) / 8192) x 8192 for a description of S bytes.
//
// Level-5 description block (plain): check text (wide, 40); password field (wide text
// padded with zero units to 40); language driver (wide); capacity (32); zero (32); record
// size (16); zero (16); AutoInc indication (wide, then one zero byte when not empty);
// column count (16); the columns; candidate keys (count; kind byte, wide name, wide
// columns); constraints (count; wide name, wide expression, wide third text); foreign keys
// (count; wide name, wide child columns, wide parent table, wide parent columns, update
// byte, delete byte).
//
// Level-5 column: type byte; wide name; 32-bit flags; signed 16-bit slot width; wide
// expression; types 1, 18: wide text property and signed 16-bit length (not read back);
// types 3, 13: precision byte; types 7, 19: wide text property; type 8: wide text of the
// values separated by line feeds; types 10, 12: wide linked table.
//
// Records: record r (1 .. N) is record size bytes at data start + (r - 1) x record size,
// encrypted as one buffer with the table's cipher.
#pragma once

#include <cstdint>

namespace db::storage::data_file_format {

inline constexpr std::uint32_t kDataFileMagic = 0xFF57AA64u;
inline constexpr std::uint32_t kLevel4FlagMarker = 1u << 7;

// Record count offsets by level (index = level).
inline constexpr int kRecordCountOffset[6] = {0, 0, 6, 10, 10, 7};

// Level 1.
inline constexpr int kL1RecordSize = 4;
inline constexpr int kL1ColumnCount = 6;
inline constexpr int kL1IndexNames = 8;
inline constexpr int kL1IndexNamesSize = 67;
inline constexpr int kL1IndexSlots = 5;
inline constexpr int kL1SideSlots = 10;
inline constexpr int kL1IndexSlotSize = 13;
inline constexpr int kL1IndexCountMask = 0x0F;

// Level 2.
inline constexpr int kLevelOffset = 4;
inline constexpr int kL2RecordSize = 10;
inline constexpr int kL2ColumnCount = 12;
inline constexpr int kL2IndexNames = 14;

// Levels 3 and 4.
inline constexpr int kL3LanguageDriver = 6;
inline constexpr int kLanguageDriverLength = 3;
inline constexpr int kL3RecordSize = 14;
inline constexpr int kL3ColumnCount = 16;
inline constexpr int kL3IndexNames = 18;
inline constexpr int kL4Capacity = 18;
inline constexpr int kL4IndexNames = 22;

// Index-name slots of levels 2 to 4.
inline constexpr int kIndexSlotSize = 45;
inline constexpr int kIndexNameLength = 44;
inline constexpr int kL2IndexSlots = 15;
inline constexpr int kL4IndexSlots = 50;

// Column descriptors.
inline constexpr int kL12DescriptorSize = 46;
inline constexpr int kL3DescriptorSize = 54;
inline constexpr int kDescriptorNameLength = 40;
inline constexpr int kLinkNameLength = 35;
inline constexpr int kLinkParamsOffset = 38;
inline constexpr int kL12WidthOffset = 43;
inline constexpr int kL12PrecisionOffset = 44;
inline constexpr int kL12TypeOffset = 45;
inline constexpr int kL3WidthOffset = 43;
inline constexpr int kL3PrecisionOffset = 45;
inline constexpr int kL3TypeOffset = 47;
inline constexpr int kL3FlagsOffset = 48;
inline constexpr int kOldTimePrecisionMark = 5;

// Trailing sections.
inline constexpr int kPasswordFieldSize = 11;
inline constexpr int kEnumValueLength = 20;
inline constexpr int kOldExpressionLength = 255;
inline constexpr int kIndicationSize = 50;
inline constexpr int kIndicationEntries = 10;

// Level 5.
inline constexpr int kL5Kind = 6;
inline constexpr int kL5RecordCount = 7;
inline constexpr int kL5NextAutoInc = 15;
inline constexpr int kL5IndexNames = 23;
inline constexpr int kL5IndexSlotSize = 90;
inline constexpr int kL5IndexNameLength = 44;
inline constexpr int kL5IndexSlots = 50;
inline constexpr int kL5DescriptionLength = 4525;
inline constexpr int kL5Description = 4529;
inline constexpr int kL5PaddingRoom = 16384;
inline constexpr int kL5DataAlignment = 8192;

}  // namespace db::storage::data_file_format
