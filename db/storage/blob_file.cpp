/*
 * Stores Blob and WideMemo values as block chains on top of the block store. WriteBlob puts a
 * 4-byte length in front of the bytes and hands them to WriteChain. ReadBlob, GetBlobLength and
 * GetBlobTag go through ReadFirstBlock, which leaves the first block in the shared block buffer
 * and checks the stored length against the file's size. FreeChain walks the chain the stored
 * length implies to find its last block, then hands first and last blocks to ReleaseChain.
 */
#include "db/storage/blob_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "db/coding.h"
#include "db/engine_error.h"

namespace db::storage {

BlobFile::BlobFile(FileSystem& file_system, std::int32_t owner_id, int level,
                   const Encryption* encryption, int block_size, PageManager& manager)
    : BlockedBinaryFile(file_system, owner_id, level, encryption, block_size, manager) {}

int BlobFile::OpenErrorNumber() const { return kErrOpenBlobFile; }

int BlobFile::DamageErrorNumber() const { return kErrBlobFileDamaged; }

int BlobFile::BlockSizeFromHeader(std::int32_t stored) const {
  return stored == 0 ? kZeroHeaderBlockSize : stored;
}

std::int64_t BlobFile::BlocksFor(std::int64_t length) const {
  // The length field takes the first four payload bytes of the first block.
  const auto per_block = static_cast<std::int64_t>(PayloadSize());
  // The 4 length bytes count as payload of the first block. With block size 512 a block carries
  // 508 payload bytes, so 504 bytes give (504+4+507)/508 = 1 block and 505 give 1016/508 = 2.
  return (length + (kFirstDataOffset - kPayloadOffset) + per_block - 1) / per_block;
}

std::int32_t BlobFile::ReadFirstBlock(std::int32_t first_block, int number) {
  if (!IsReadableBlock(first_block)) RaiseDamaged(number);
  std::vector<std::uint8_t>& block = block_buffer();
  ReadBlock(first_block, block.data());
  const std::int32_t length = LoadI32(&block[kLengthOffset]);
  // A negative length raises 113 whatever number the caller passed.
  if (length < 0) RaiseDamaged(kErrBlobFileDamaged);
  // The value must fit in the blocks the file holds, which bounds what a read allocates.
  if (BlocksFor(length) > std::min<std::int64_t>(highest(), BlocksInFile() - 1)) {
    RaiseDamaged(number);
  }
  return length;
}

std::vector<std::uint8_t> BlobFile::ReadBlob(std::int32_t first_block) {
  std::vector<std::uint8_t> data;
  // 0 in a record slot means no value.
  if (first_block == 0) return data;
  const std::int32_t length = ReadFirstBlock(first_block, kErrBlobFileDamaged);
  const auto total = static_cast<std::size_t>(length);
  data.reserve(total);
  std::vector<std::uint8_t>& block = block_buffer();
  // The first block carries at most block size - 8 data bytes; a shorter value ends inside it.
  const std::size_t first_part =
      std::min(total, static_cast<std::size_t>(block_size() - kFirstDataOffset));
  data.insert(data.end(), block.begin() + kFirstDataOffset,
              block.begin() + kFirstDataOffset + static_cast<std::ptrdiff_t>(first_part));
  // The guard stops a chain that loops back on itself at the first repeated block. The length
  // check in ReadFirstBlock bounds how many bytes are gathered.
  ChainGuard guard;
  guard.Visit(first_block);
  while (data.size() < total) {
    const std::int32_t next = LinkOf(block.data());
    // The chain ending before total bytes are read also lands here, because a link of -1 is not a
    // readable block.
    if (!IsReadableBlock(next) || !guard.Visit(next)) RaiseDamaged(kErrBlobFileDamaged);
    ReadBlock(next, block.data());
    const std::size_t part = std::min(total - data.size(), PayloadSize());
    data.insert(data.end(), block.begin() + kPayloadOffset,
                block.begin() + kPayloadOffset + static_cast<std::ptrdiff_t>(part));
  }
  return data;
}

std::int32_t BlobFile::WriteBlob(std::int32_t old_first_block, std::span<const std::uint8_t> data) {
  CheckWritable();
  // The length plus its 4-byte prefix must fit a signed 32-bit count, which ReadFirstBlock reads
  // back.
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) -
                        (kFirstDataOffset - kPayloadOffset)) {
    ThrowEngineError(kErrBlockFileTooLarge, name());
  }
  // The old chain is freed first, so its blocks head the free list and the new value reuses them.
  // If freeing throws, nothing new is written.
  if (old_first_block > 0) FreeChain(old_first_block);
  if (data.empty()) return 0;
  // The length sits in payload bytes 0..3, so the data starts at offset 8 of the first block.
  std::vector<std::uint8_t> payload(data.size() + (kFirstDataOffset - kPayloadOffset));
  StoreU32(payload.data(), static_cast<std::uint32_t>(data.size()));
  std::memcpy(payload.data() + (kFirstDataOffset - kPayloadOffset), data.data(), data.size());
  return WriteChain(payload);
}

void BlobFile::FreeChain(std::int32_t first_block) {
  CheckWritable();
  if (first_block == 0) return;
  if (!IsReadableBlock(first_block)) {
    MarkDamaged();
    RaiseDamaged(kErrMemoFileDamaged);
  }
  std::int64_t blocks = 0;
  try {
    // Any error reading the first block marks the file damaged before it propagates, so later
    // writes raise 113.
    blocks = BlocksFor(ReadFirstBlock(first_block, kErrMemoFileDamaged));
  } catch (const EngineError&) {
    MarkDamaged();
    throw;
  }
  std::vector<std::uint8_t>& block = block_buffer();
  ChainGuard guard;
  guard.Visit(first_block);
  std::int32_t number = first_block;
  // Following blocks - 1 links leaves the last block of the chain in the block buffer, as
  // ReleaseChain needs. For a one-block chain, number stays first_block.
  for (std::int64_t read = 1; read < blocks; ++read) {
    number = LinkOf(block.data());
    if (!IsReadableBlock(number) || !guard.Visit(number)) {
      MarkDamaged();
      RaiseDamaged(kErrMemoFileDamaged);
    }
    ReadBlock(number, block.data());
  }
  ReleaseChain(first_block, number, block.data());
}

std::int32_t BlobFile::GetBlobLength(std::int32_t first_block) {
  if (first_block == 0) return 0;
  return ReadFirstBlock(first_block, kErrBlobFileDamaged);
}

std::uint16_t BlobFile::GetBlobTag(std::int32_t first_block) {
  if (first_block == 0) return 0;
  const std::int32_t length = ReadFirstBlock(first_block, kErrBlobFileDamaged);
  // Fewer than two data bytes carry no tag. The bytes come from the block buffer ReadFirstBlock
  // has just filled.
  if (length < 2) return 0;
  const std::vector<std::uint8_t>& block = block_buffer();
  return LoadU16(&block[kFirstDataOffset]);
}

}  // namespace db::storage
