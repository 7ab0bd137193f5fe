// The blob file of a table (".blb"): the values of its Blob and WideMemo columns as byte
// sequences, each a chain of blocks of the block store (blocked_binary_file.h), referenced
// from the record slot by the chain's first block number (0 = no value).
//
// Block size: taken from the header on opening (a stored 0 reads as 4096); a new file gets
// the database's blob block size setting (512 unless set).
//
// First block of a value:
//   OFFSET  SIZE              MEANING
//   0       4                 link: the next block, -1 when this is the only block
//   4       4                 the value's total length in bytes, signed
//   8       block size - 8    the first data bytes
// Each further block:
//   OFFSET  SIZE              MEANING
//   0       4                 link: the next block, -1 in the last block
//   4       block size - 4    data bytes
// A chain has exactly as many blocks as its length needs; bytes after the value's end are 0.
// So a value of block size - 8 bytes fits one block and one byte more takes a second.
//
// Callers: the table's record operations (read, write, free Blob and WideMemo values) and
// its check. Thread rules and invariants: those of BlockedBinaryFile.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "db/storage/blocked_binary_file.h"

namespace db::storage {

class BlobFile final : public BlockedBinaryFile {
 public:
  static constexpr int kDefaultBlockSize = 512;
  // A header block size of 0 stands for this size.
  static constexpr int kZeroHeaderBlockSize = 4096;
  // First block layout.
  static constexpr int kLengthOffset = 4;
  static constexpr int kFirstDataOffset = 8;

  BlobFile(FileSystem& file_system, std::int32_t owner_id, int level, const Encryption* encryption,
           int block_size = kDefaultBlockSize, PageManager& manager = PageManager::Instance());

  // The value of the chain starting at first_block (empty for 0). A broken chain or a
  // negative length raises 113.
  std::vector<std::uint8_t> ReadBlob(std::int32_t first_block);
  // Frees old_first_block's chain (when above 0) and writes data as a new chain; answers
  // its first block, or 0 for no bytes. Raises 113 on a damaged file, 156 for a value
  // longer than a signed 32-bit length.
  std::int32_t WriteBlob(std::int32_t old_first_block, std::span<const std::uint8_t> data);
  // Puts the chain in front of the free list; 0 frees nothing. A broken link marks the
  // file damaged and raises 112; a negative length raises 113.
  void FreeChain(std::int32_t first_block);
  // The blob file has nothing to check: no findings.
  std::vector<std::string> CheckChains() const { return {}; }
  // The stored length (0 for no value); a negative length raises 113.
  std::int32_t GetBlobLength(std::int32_t first_block);
  // The first two data bytes as a little-endian 16-bit value; 0 for a shorter value.
  std::uint16_t GetBlobTag(std::int32_t first_block);

 private:
  int OpenErrorNumber() const override;
  int DamageErrorNumber() const override;
  bool ReadsBlockSize() const override { return true; }
  int BlockSizeFromHeader(std::int32_t stored) const override;

  // Reads the first block into the block buffer and answers the stored length; raises
  // `number` for an unreadable block or a length that the blocks the file holds cannot
  // carry, and 113 for a negative length.
  std::int32_t ReadFirstBlock(std::int32_t first_block, int number);
  // Blocks a value of length bytes occupies.
  std::int64_t BlocksFor(std::int64_t length) const;
};

}  // namespace db::storage
