// The on-disk layout of a compound file: the single operating-system file that holds every
// table file of a single-file database as virtual files and directories.
//
// The file is an array of pages of kCompoundPageSize bytes; page n starts at byte n x 8192.
// All numbers are little-endian. Page 0 begins with the header:
//
//   OFFSET  SIZE            MEANING
//   0       4               magic kCompoundMagic (bytes 81 75 E4 39)
//   4       4               format version; versions above kCompoundVersion are refused
//   8       4               not interpreted (a new file gets 0)
//   12      4               page count: pages in the file and entries of the allocation table
//   16      4               size in bytes of the root directory
//   20      4               first page of the free-page list; negative when the list is empty
//   24      4               change counter, raised by every process that takes the write lock
//   28      740             not interpreted
//   768     10              lock bytes between processes; never read nor written on purpose
//   778     1               queue byte between processes (see compound_file.h); never read
//                           nor written on purpose
//   779     245             not interpreted
//   1024    4 x page count  page-allocation table
//
// Bytes 768-1023 are never read: a read of page 0 takes bytes 0-767 and 1024 to the end.
// Page 0 is always written whole, so those bytes carry whatever the buffer holds.
//
// Allocation table entry of page p: the next page of p's chain, kEndOfChain at the end of
// a chain, kDetachedPage for a page taken off the free list when the file shrank. Free pages
// form one more chain starting at header offset 20. The header and the table are themselves
// a virtual file (the table file, chain starting at page 0, length 1024 + 4 x page count);
// the root directory is a virtual directory whose chain starts at page 1.
//
// A directory is a virtual file of packed entries; entry i lies at byte i x kEntrySize and
// only entries that end within the directory's length exist:
//
//   OFFSET  SIZE  MEANING
//   0       80    name, zero-terminated, at most 79 characters; empty = free entry
//   80      1     attributes; kEntryDirectory set = directory
//   81      8     size in bytes (signed 64-bit)
//   89      8     creation time: days since 30.12.1899 as an 8-byte float, the fraction
//                 giving the time of day
//   97      8     last modification time (same form)
//   105     4     first page (signed 32-bit); -1 for a file without pages
//
// A deleted entry has an empty name, attributes 0, size 0 and first page kDetachedPage.
#pragma once

#include <cstdint>

namespace db::storage::compound {

inline constexpr std::uint32_t kCompoundMagic = 0x39E47581;
inline constexpr std::int32_t kCompoundVersion = 1;
inline constexpr std::int32_t kCompoundPageSize = 8192;

inline constexpr std::int64_t kHeaderMagic = 0;
inline constexpr std::int64_t kHeaderVersion = 4;
inline constexpr std::int64_t kHeaderUnused = 8;
inline constexpr std::int64_t kHeaderPageCount = 12;
inline constexpr std::int64_t kHeaderRootSize = 16;
inline constexpr std::int64_t kHeaderFreeList = 20;
inline constexpr std::int64_t kHeaderChangeCounter = 24;
// The bytes of the header that opening reads.
inline constexpr std::int64_t kHeaderReadSize = 28;
inline constexpr std::int64_t kLockBytesStart = 768;
inline constexpr std::int64_t kLockByteCount = 10;
inline constexpr std::int64_t kQueueByte = 778;
// Bytes [kSkippedStart, kSkippedEnd) of page 0 are never read.
inline constexpr std::int64_t kSkippedStart = 768;
inline constexpr std::int64_t kSkippedEnd = 1024;
inline constexpr std::int64_t kAllocationTable = 1024;

inline constexpr std::int32_t kEndOfChain = -1;
inline constexpr std::int32_t kDetachedPage = INT32_MIN;  // 0x80000000
inline constexpr std::int32_t kTableFilePage = 0;
inline constexpr std::int32_t kRootDirectoryPage = 1;

inline constexpr std::int64_t kEntrySize = 109;
inline constexpr std::int64_t kEntryName = 0;
inline constexpr std::int64_t kEntryNameSize = 80;
inline constexpr std::int64_t kEntryAttributes = 80;
inline constexpr std::int64_t kEntrySizeField = 81;
inline constexpr std::int64_t kEntryCreated = 89;
inline constexpr std::int64_t kEntryModified = 97;
inline constexpr std::int64_t kEntryFirstPage = 105;
inline constexpr std::size_t kMaxNameLength = 79;
inline constexpr std::uint8_t kEntryDirectory = 0x01;

}  // namespace db::storage::compound
