// Byte layouts of index files: the header page (page 0) of the two header generations, the
// node pages, the free pages and the index description kept inside the header page. All
// numbers are little-endian. Versions 1 to 3 use 16-bit page numbers, versions 4 and 5
// 32-bit page numbers and a magic number.
//
// Callers: BTree (header and nodes) and IndexFile (description). Nothing else reads these
// offsets; tests pin them by writing and reading raw bytes.
#pragma once

#include <cstdint>

namespace db::storage::btree_format {

// ---- Header page, versions 1 to 3
//
//   OFFSET          SIZE  MEANING
//   0               2     page size (unsigned)
//   2               2     key length in bytes, record number included
//   4               2     entry size = key length + 2
//   6               2     tree height, 0 for an empty tree
//   8               2     number of the highest page in use (unsigned)
//   10              2     n: minimum entries of a node other than the root
//   12              2     2n: maximum entries of a node
//   14              57    index description (below)
//   page size - 2   2     first page of the free list, 0 = none (read back by version 3
//                         only; versions 1 and 2 forget their free pages when reopened)
inline constexpr int kV3PageSize = 0;
inline constexpr int kV3KeyLength = 2;
inline constexpr int kV3EntrySize = 4;
inline constexpr int kV3Height = 6;
inline constexpr int kV3HighestPage = 8;
inline constexpr int kV3MinEntries = 10;
inline constexpr int kV3MaxEntries = 12;
inline constexpr int kV3Description = 14;
inline constexpr int kV3DescriptionSize = 57;
inline constexpr int kV3FreeListFromEnd = 2;  // the free-list head sits at page size - 2

// ---- Header page, versions 4 and 5
//
//   OFFSET  SIZE  MEANING
//   0       4     magic 0x00E537AF
//   4       2     version, equal to the table's level
//   6       4     page size
//   10      2     key length
//   12      2     entry size = key length + 4
//   14      2     tree height
//   16      4     number of the highest page in use
//   20      2     n
//   22      2     2n
//   24      4     first page of the free list, 0 = none
//   28      2     length of the index description in bytes
//   30      var   index description (below)
inline constexpr std::uint32_t kMagic = 0x00E537AF;
inline constexpr int kV4Magic = 0;
inline constexpr int kV4Version = 4;
inline constexpr int kV4PageSize = 6;
inline constexpr int kV4KeyLength = 10;
inline constexpr int kV4EntrySize = 12;
inline constexpr int kV4Height = 14;
inline constexpr int kV4HighestPage = 16;
inline constexpr int kV4MinEntries = 20;
inline constexpr int kV4MaxEntries = 22;
inline constexpr int kV4FreeList = 24;
inline constexpr int kV4DescriptionLength = 28;
inline constexpr int kV4Description = 30;

// ---- Node page
//
//   V1-3  V4-5  SIZE   MEANING
//   0     0     2 / 4  child 0: page of the subtree left of entry 1; 0 in a leaf
//   2     4     2      number of entries k
//   4     6     k * e  entries: the child pointer (2 / 4 bytes) of the subtree right of
//                      the entry's key, then the key
//
// A free page holds in its child-0 word the negated number of the next free page (0 ends
// the list).
inline constexpr int kNodeChild0 = 0;
inline constexpr int kV3NodeCount = 2;
inline constexpr int kV3NodeEntries = 4;
inline constexpr int kV4NodeCount = 4;
inline constexpr int kV4NodeEntries = 6;

// ---- Key
//
//   OFFSET  SIZE  MEANING
//   0       4     record number (signed)
//   4       var   the key columns' slots in definition order, each its definition's width
inline constexpr int kKeyRecordNumber = 0;
inline constexpr int kKeyColumns = 4;

// ---- Key definition entry (5 bytes)
//
//   OFFSET  SIZE  MEANING
//   0       2     column number; bit 15 = descending; 0 ends the list; 0xFFFF in the first
//                 entry marks an expression index
//   2       2     width in bytes
//   4       1     column type code
inline constexpr int kKeyEntrySize = 5;
inline constexpr int kKeyEntryColumn = 0;
inline constexpr int kKeyEntryWidth = 2;
inline constexpr int kKeyEntryType = 4;
inline constexpr std::uint16_t kDescendingBit = 0x8000;
inline constexpr std::uint16_t kExpressionColumn = 0xFFFF;

// ---- Index description, versions 1 to 3 (57 bytes at header offset 14)
//
//   OFFSET  SIZE  MEANING
//   0       50    key definition, 10 entries; an expression index keeps its expression as
//                 a short text (length byte, characters) at byte 10; a unique index has
//                 entry 10 set to column 0, width 0, type 0xFF
//   50      1     distinct flag: 1 while no two entries have equal column values
//   51      4     number of entries
//   55      2     key length
inline constexpr int kV3KeyDefinition = 0;
inline constexpr int kV3KeyEntries = 10;
inline constexpr int kV3ExpressionText = 10;
inline constexpr int kV3UniqueEntry = 45;  // entry 10
inline constexpr std::uint8_t kV3UniqueType = 0xFF;
inline constexpr int kV3Distinct = 50;
inline constexpr int kV3EntryCount = 51;
inline constexpr int kV3DescKeyLength = 55;
inline constexpr int kV3ExpressionWidth = 256;

// ---- Index description, versions 4 and 5 (at header offset 30)
//
//   OFFSET             SIZE  MEANING
//   0                  4     number of entries
//   4                  1     distinct flag
//   5                  1     1 = expression index
//   6                  1     1 = unique index
//   7                  2     number of key columns c
//   9                  5c    key definition entries; for an expression index instead:
//                            type code (1), width (2), expression length m (2), then m
//                            UTF-16 characters
//   9 + 5c / 14 + 2m   2     key length
inline constexpr int kV4EntryCount = 0;
inline constexpr int kV4Distinct = 4;
inline constexpr int kV4IsExpression = 5;
inline constexpr int kV4IsUnique = 6;
inline constexpr int kV4ColumnCount = 7;
inline constexpr int kV4KeyDefinition = 9;
inline constexpr int kV4ExpressionType = 9;
inline constexpr int kV4ExpressionWidth = 10;
inline constexpr int kV4ExpressionLength = 12;
inline constexpr int kV4ExpressionText = 14;
inline constexpr int kV4MaxKeyEntries = 256;

// ---- Limits
inline constexpr int kMaxLevels = 31;
inline constexpr int kMinPageSize = 256;
inline constexpr int kV3MaxPageSize = 32'768;
inline constexpr int kV4MaxPageSize = 16'777'216;
inline constexpr std::int32_t kV3PageLimit = 32'766;
inline constexpr std::int32_t kV4PageLimit = 1'073'741'822;

}  // namespace db::storage::btree_format
