/*
 * Implements the block store that memo and blob files share. The file holds a header in block 0
 * and a free list of blocks. Create, Open, Discard and Refresh set first_free_ and highest_ from
 * the header, and ReadHeader marks an implausible header damaged. AllocateAndWrite takes blocks
 * off the free list or appends them, WriteChain strings them into a chain and then writes the
 * header, and ReleaseChain puts a whole chain back in front of the list. Every block number read
 * from the file passes IsReadableBlock first. WriteBlock encrypts and then decrypts in place, so
 * buffers stay plain for the caller.
 */
#include "db/storage/blocked_binary_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include "db/coding.h"
#include "db/engine_error.h"

namespace db::storage {
namespace {

// The setting a bad block size is reported against.
constexpr char kBlockSizeParameter[] = "BlockSize";

}  // namespace

BlockedBinaryFile::BlockedBinaryFile(FileSystem& file_system, std::int32_t owner_id, int level,
                                     const Encryption* encryption, int block_size,
                                     PageManager& manager)
    : storage_(file_system, owner_id, manager), encryption_(encryption), level_(level) {
  // The storage is not open yet, so SetBlockSize's closed-file assertion holds. A bad size raises
  // 49 before any buffer exists.
  SetBlockSize(block_size);
}

BlockedBinaryFile::~BlockedBinaryFile() = default;

bool BlockedBinaryFile::BlockSizeUsable(int block_size) const {
  return block_size >= kMinBlockSize && block_size <= kMaxBlockSize;
}

void BlockedBinaryFile::SetBlockSize(int block_size) {
  assert(!is_open() && "the block size is chosen before the file is created");
  if (!BlockSizeUsable(block_size))
    ThrowEngineError(kErrInvalidParameterValue, kBlockSizeParameter);
  ApplyBlockSize(block_size);
}

// Blocks are reached by byte position, across logical pages where they must, so a block
// size that does not divide the storage page simply uses whole storage pages.
void BlockedBinaryFile::ApplyBlockSize(int block_size) {
  block_size_ = block_size;
  block_size_usable_ = true;
  const int physical = storage_.file_system().GetPageSize();
  // With a 4096-byte storage page, block size 512 gives logical pages of 512 and block size 1000
  // gives pages of 4096.
  storage_.SetPageSize(physical % block_size == 0 ? block_size : physical);
  block_.assign(static_cast<std::size_t>(block_size), 0);
  spare_.assign(static_cast<std::size_t>(block_size), 0);
}

void BlockedBinaryFile::Create(const std::string& name) {
  // Close resets the fields to the closed state before the new file is made.
  Close();
  try {
    storage_.Create(name);
    // First free 1 with highest 0 is an empty file: the free list is empty and the next append
    // gets block 1.
    first_free_ = 1;
    highest_ = 0;
    damaged_ = false;
    std::fill(block_.begin(), block_.end(), std::uint8_t{0});
    StoreI32(block_.data() + kHeaderFirstFreeOffset, first_free_);
    StoreI32(block_.data() + kHeaderHighestOffset, highest_);
    StoreI32(block_.data() + kHeaderBlockSizeOffset, block_size_);
    // The whole block is written, so the new file holds exactly block 0: the header followed by
    // zeros.
    storage_.main_page().WriteAt(0, block_.data(), block_.size());
  } catch (const EngineError&) {
    // The storage is closed before raising 3 with the file name, so a failed Create leaves the
    // object closed.
    Close();
    ThrowEngineError(kErrWriteFile, name);
  }
  CheckInvariants();
}

void BlockedBinaryFile::Open(const std::string& name, bool read_only, bool exclusive) {
  Close();
  try {
    storage_.Open(name, read_only, exclusive);
    // A file shorter than the 12 header bytes is refused here. Any engine error inside the try
    // becomes the kind's open error.
    if (static_cast<std::int64_t>(storage_.GetPageCount()) * storage_.GetPageSize() < kHeaderSize) {
      ThrowEngineError(kErrReadFile, name);
    }
    ReadHeader();
  } catch (const EngineError&) {
    Close();
    ThrowEngineError(OpenErrorNumber(), name);
  }
  CheckInvariants();
}

void BlockedBinaryFile::ReadHeader() {
  // The buffer starts zeroed. If the storage has become shorter than a header after Discard or
  // Refresh, the fields read 0, and first_free_ 0 marks the file damaged.
  std::uint8_t header[kHeaderSize] = {};
  if (static_cast<std::int64_t>(storage_.GetPageCount()) * storage_.GetPageSize() >= kHeaderSize) {
    storage_.main_page().ReadAt(0, header, sizeof header);
  }
  first_free_ = LoadI32(header + kHeaderFirstFreeOffset);
  highest_ = LoadI32(header + kHeaderHighestOffset);
  if (ReadsBlockSize()) {
    const int stored = BlockSizeFromHeader(LoadI32(header + kHeaderBlockSizeOffset));
    // An unusable stored size keeps the old buffers but makes BlocksInFile answer 0, so every
    // block number fails IsReadableBlock.
    if (BlockSizeUsable(stored)) {
      ApplyBlockSize(stored);
    } else {
      block_size_usable_ = false;
      damaged_ = true;
    }
  }
  // first_free_ may equal BlocksInFile(), which is the append point of a file with no free blocks;
  // anything beyond it is damage.
  if (highest_ < 0 || first_free_ < 1 || first_free_ > BlocksInFile()) damaged_ = true;
}

void BlockedBinaryFile::Close() {
  storage_.Close();
  first_free_ = 0;
  highest_ = 0;
  damaged_ = false;
  block_size_usable_ = true;
}

void BlockedBinaryFile::Flush(bool header_first, const FlushBarrier& barrier) {
  storage_.Flush(header_first, barrier);
}

void BlockedBinaryFile::Discard() {
  // A closed file has no storage to drop; otherwise first_free_ and highest_ are read back from
  // the header.
  if (!is_open()) return;
  storage_.Discard();
  ReadHeader();
  CheckInvariants();
}

void BlockedBinaryFile::Refresh() {
  if (!is_open()) return;
  storage_.Refresh();
  ReadHeader();
  CheckInvariants();
}

// Only the storage is reopened; first_free_, highest_ and the damage flag are kept.
void BlockedBinaryFile::Reopen() { storage_.Reopen(); }

void BlockedBinaryFile::Clear() {
  assert(is_open());
  CheckInvariants();
  if (!block_size_usable_) RaiseDamaged(kErrBlobFileDamaged);
  const int page = storage_.GetPageSize();
  // Cuts the file to the pages block 0 needs: one page for block size 512 with 512-byte pages, or
  // for 1000 with 4096-byte pages.
  storage_.SetPageCount((block_size_ + page - 1) / page);
  first_free_ = 1;
  highest_ = 0;
  std::fill(block_.begin(), block_.end(), std::uint8_t{0});
  StoreI32(block_.data() + kHeaderFirstFreeOffset, first_free_);
  StoreI32(block_.data() + kHeaderHighestOffset, highest_);
  StoreI32(block_.data() + kHeaderBlockSizeOffset, block_size_);
  storage_.main_page().WriteAt(0, block_.data(), block_.size());
  CheckInvariants();
}

std::int32_t BlockedBinaryFile::BlocksInFile() const {
  if (!is_open() || !block_size_usable_) return 0;
  const std::int64_t bytes =
      static_cast<std::int64_t>(storage_.GetPageCount()) * storage_.GetPageSize();
  // Very large files are capped at the largest int32 block count.
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(bytes / block_size_, std::numeric_limits<std::int32_t>::max()));
}

bool BlockedBinaryFile::IsReadableBlock(std::int64_t n) const {
  // Block n occupies bytes n x block size onward, so it needs n < BlocksInFile(). Block 0, the
  // header, never qualifies.
  return n >= 1 && n <= highest_ && n < BlocksInFile();
}

std::int32_t BlockedBinaryFile::LinkOf(const std::uint8_t* block) {
  return LoadI32(block + kLinkOffset);
}

void BlockedBinaryFile::SetLink(std::uint8_t* block, std::int32_t link) {
  StoreI32(block + kLinkOffset, link);
}

void BlockedBinaryFile::ReadBlock(std::int32_t n, std::uint8_t* buffer) {
  if (!IsReadableBlock(n)) RaiseDamaged(DamageErrorNumber());
  const auto size = static_cast<std::size_t>(block_size_);
  storage_.main_page().ReadAt(std::int64_t{n} * block_size_, buffer, size);
  if (encryption_ != nullptr) encryption_->Decrypt(buffer, size);
}

void BlockedBinaryFile::WriteBlock(std::int32_t n, std::uint8_t* buffer) {
  assert(n >= 1);
  const auto size = static_cast<std::size_t>(block_size_);
  if (encryption_ == nullptr) {
    storage_.main_page().WriteAt(std::int64_t{n} * block_size_, buffer, size);
    return;
  }
  // Encryption works in place, so the buffer is decrypted again after the write, and also when the
  // write throws. The caller keeps a plain buffer.
  encryption_->Encrypt(buffer, size);
  try {
    storage_.main_page().WriteAt(std::int64_t{n} * block_size_, buffer, size);
  } catch (...) {
    encryption_->Decrypt(buffer, size);
    throw;
  }
  encryption_->Decrypt(buffer, size);
}

void BlockedBinaryFile::WriteHeader() {
  // Only the 12 header bytes are written; the rest of block 0 is left as it is, and the header is
  // never encrypted.
  std::uint8_t header[kHeaderSize];
  StoreI32(header + kHeaderFirstFreeOffset, first_free_);
  StoreI32(header + kHeaderHighestOffset, highest_);
  StoreI32(header + kHeaderBlockSizeOffset, block_size_);
  storage_.main_page().WriteAt(0, header, sizeof header);
}

void BlockedBinaryFile::RaiseDamaged(int number) { ThrowEngineError(number, name()); }

void BlockedBinaryFile::CheckWritable() const {
  assert(is_open());
  // Memo and blob files both raise 113 here.
  if (damaged_ || !block_size_usable_) ThrowEngineError(kErrBlobFileDamaged, name());
}

std::int32_t BlockedBinaryFile::AllocateAndWrite(std::span<std::uint8_t> block, bool last) {
  assert(block.size() == static_cast<std::size_t>(block_size_));
  CheckInvariants();
  std::int32_t number;
  // first_free_ above highest_ means the free list is empty, so the block is appended.
  if (first_free_ > highest_) {
    // The next block's number must still fit in a link's 28 bits.
    if (highest_ >= kMaxBlockNumber - 1) ThrowEngineError(kErrBlockFileTooLarge, name());
    number = highest_ + 1;
    // Linking to number + 1 names the block the next append will get, so appended pieces of one
    // value form a chain.
    SetLink(block.data(), last ? kEndOfChain : number + 1);
    WriteBlock(number, block.data());
    highest_ = number;
    first_free_ = number + 1;
  } else {
    number = first_free_;
    std::int32_t next = 0;
    // An unreadable first free block leaves next at 0, which the check below treats as a broken
    // list.
    if (IsReadableBlock(number)) {
      ReadBlock(number, spare_.data());
      next = LinkOf(spare_.data());
    }
    // A link of 0 or less, or one pointing back at the block itself after masking, is a broken
    // free list. The file is marked damaged and first_free_ moves to the append point.
    if (next <= 0 || (next & kLinkMask) == number) {
      damaged_ = true;
      first_free_ = highest_ + 1;
      ThrowEngineError(kErrBlobFileDamaged, name());
    }
    next &= kLinkMask;
    // Any number above the highest block ends the list: the next block is appended.
    if (next > highest_) next = highest_ + 1;
    SetLink(block.data(), last ? kEndOfChain : next);
    WriteBlock(number, block.data());
    first_free_ = next;
  }
  CheckInvariants();
  return number;
}

std::int32_t BlockedBinaryFile::WriteChain(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return 0;
  const std::size_t per_block = PayloadSize();
  // The count rounds up: a 1012-byte payload at 508 bytes per block takes 2 blocks.
  const std::size_t count = (payload.size() + per_block - 1) / per_block;
  std::int32_t first = 0;
  ChainGuard guard;
  try {
    for (std::size_t i = 0; i < count; ++i) {
      // Zeroing first leaves the bytes after a value's end at 0 in its last block.
      std::fill(block_.begin(), block_.end(), std::uint8_t{0});
      const std::size_t start = i * per_block;
      const std::size_t length = std::min(per_block, payload.size() - start);
      std::memcpy(block_.data() + kPayloadOffset, payload.data() + start, length);
      const std::int32_t number = AllocateAndWrite(block_, i + 1 == count);
      // A free list that leads back into the value being written would make its chain
      // cyclic.
      if (!guard.Visit(number)) {
        damaged_ = true;
        first_free_ = highest_ + 1;
        ThrowEngineError(kErrBlobFileDamaged, name());
      }
      if (i == 0) first = number;
    }
  } catch (...) {
    // The header is written even when a block fails, so blocks already taken count as used and
    // stay off the free list.
    WriteHeader();
    throw;
  }
  WriteHeader();
  return first;
}

void BlockedBinaryFile::ReleaseChain(std::int32_t first, std::int32_t last,
                                     std::uint8_t* last_block) {
  CheckInvariants();
  // Only the last block's link changes, to the old head of the free list; the inner links already
  // lead from first to last.
  SetLink(last_block, first_free_);
  WriteBlock(last, last_block);
  first_free_ = first;
  WriteHeader();
  CheckInvariants();
}

void BlockedBinaryFile::CheckInvariants() const {
#ifndef NDEBUG
  if (!is_open()) {
    assert(first_free_ == 0 && highest_ == 0);
    return;
  }
  assert(damaged_ || (highest_ >= 0 && first_free_ >= 1));
  if (block_size_usable_) {
    const int physical = storage_.file_system().GetPageSize();
    assert(storage_.GetPageSize() == (physical % block_size_ == 0 ? block_size_ : physical));
    assert(block_.size() == static_cast<std::size_t>(block_size_));
    assert(spare_.size() == static_cast<std::size_t>(block_size_));
  }
#endif
}

}  // namespace db::storage
