// The block store under a table's memo and blob files: a file of fixed-size blocks, block 0
// a plain header, every other block a data block of some value's chain or a free block.
// MemoFile and BlobFile derive from it and define what a chain holds; this class owns the
// header, the free list, block reading and writing (with the table's encryption), chain
// allocation and freeing, and the damage rules.
//
// Block n starts at byte n x block size. All numbers are little-endian.
//
// Block 0, the header, never encrypted:
//   OFFSET  SIZE             MEANING
//   0       4                first free block; when no block is free, the number the next
//                            appended block will get (highest block + 1)
//   4       4                highest block number in use
//   8       4                block size
//   12      block size - 12  not used (zero)
//
// Blocks 1 .. highest, each encrypted as one buffer with the table's cipher:
//   OFFSET  SIZE             MEANING
//   0       4                link, signed: the next block of the chain, -1 in the last
//                            block of a chain; in a free block the next free block
//   4       block size - 4   payload (what it holds is up to MemoFile and BlobFile)
//
// Free list: the first free block's link names the next free block, and so on; the list
// ends at a number above the highest block. Freeing a chain puts the whole chain in front
// of the list: its last block's link becomes the old first free block and its first block
// the new first free block, without touching the inner links. Allocating takes the first
// free block; its old link becomes the new first free block and, unless the block is the
// last of the value being written, the block's new link too. An appended block links to
// the number the next appended block will get. So the pieces of one value, written in
// sequence, always form a correct chain, and a freed chain's blocks come back in order.
//
// Block numbers stay below 2^28: an append whose block number + 1 needs more than 28 bits
// raises engine error 156 "Memo/blob file exceeds maximum size".
//
// Damage. Stored numbers are never trusted: every block number is checked against the
// highest block and the blocks the file holds before it is read, and every chain walk is
// bounded by the highest block, so a cyclic or broken chain is reported as damage and never
// loops. A file whose header is implausible on opening (unusable block size, first free
// block beyond the file) is marked damaged; so is a file in which freeing or allocating
// met a broken link. Writing into a damaged file raises engine error 113 "Blob file is
// damaged" for both kinds of file; the flag stays until the file is opened again.
//
// Errors: the open failure of the kind (31 memo, 111 blob) when the file cannot be opened
// or holds no header; 3 with the file name when it cannot be created; 112 "Memo file is
// damaged" for a broken link met while freeing a chain (both kinds); 113 for a broken free
// list, for writes into a damaged file; the kind's damage error (112 memo, 113 blob) for a
// broken chain met while reading; 156 when block numbers run out. Read and write failures
// of the page manager pass through as its errors (2 and 3).
//
// Callers: the table (open, close, flush, discard, refresh) and its record operations
// through MemoFile and BlobFile. Thread rules: an object belongs to its table and is used
// by one thread at a time (the table's lock); it reads and writes only through its own
// client storage of the page manager.
//
// Invariants (checked in debug builds on entry and exit of state changes):
//   1. Closed: first_free_ and highest_ are 0. Open: highest_ >= 0 and first_free_ >= 1
//      unless the file is marked damaged.
//   2. When the block size is usable, the client storage's logical page size is the block
//      size when that divides the storage page size, else the storage page size.
//   3. Both block buffers hold exactly block_size_ bytes when the block size is usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/storage/encryption.h"
#include "db/storage/file_system.h"
#include "db/storage/page_manager.h"

namespace db::storage {

class BlockedBinaryFile {
 public:
  // Header (block 0) layout.
  static constexpr int kHeaderFirstFreeOffset = 0;
  static constexpr int kHeaderHighestOffset = 4;
  static constexpr int kHeaderBlockSizeOffset = 8;
  static constexpr int kHeaderSize = 12;
  // Data block layout.
  static constexpr int kLinkOffset = 0;
  static constexpr int kPayloadOffset = 4;
  // Link of the last block of a chain.
  static constexpr std::int32_t kEndOfChain = -1;
  // Readers of memo chains and of the free list use the low 28 bits of a link.
  static constexpr std::int32_t kLinkMask = 0x0FFFFFFF;
  // Block numbers stay below 2^28.
  static constexpr std::int32_t kMaxBlockNumber = 0x0FFFFFFF;
  // Block sizes a file may have: the header must fit in block 0, and stored sizes above
  // the maximum mark the file damaged.
  static constexpr int kMinBlockSize = kHeaderSize;
  static constexpr int kMaxBlockSize = 65768;

  virtual ~BlockedBinaryFile();
  BlockedBinaryFile(const BlockedBinaryFile&) = delete;
  BlockedBinaryFile& operator=(const BlockedBinaryFile&) = delete;

  // Creates (or cuts) the file with the current block size: block 0 holds first free
  // block 1, highest block 0 and the block size. Raises 3 with the name on failure.
  void Create(const std::string& name);
  // Opens the file and reads the header; an implausible header marks the file damaged
  // (see the class comment). Raises the kind's open error (31 or 111) with the name when
  // the file cannot be opened or is too short for a header; the storage is then closed.
  void Open(const std::string& name, bool read_only, bool exclusive);
  void Close();
  // Writes the changed blocks, the header last. With header_first the header goes first:
  // right for changes that only allocate (blocks taken off the free list or appended), so
  // that a flush cut short leaves those blocks out of the free list, unused, instead of a
  // free list that runs into a chain. Changes that free chains want the header last. The
  // barrier runs between the header's tile and the others (ClientStorage::Flush); with an
  // fsync there, a power cut cannot reorder them either.
  void Flush(bool header_first = false, const FlushBarrier& barrier = {});
  // Drops the unflushed changes and reads the header again.
  void Discard();
  // After another process wrote the file: refreshes the storage and reads the header again.
  void Refresh();
  void Reopen();
  // Empties the file: block 0 rewritten, the file cut to one block.
  void Clear();

  // The block size Create uses; only while the file is closed. Open replaces it with the
  // header's where the kind reads it back. Raises 49 for a size outside kMinBlockSize ..
  // kMaxBlockSize.
  void SetBlockSize(int block_size);
  // The table's encryption (not owned; nullptr = plain).
  void SetEncryption(const Encryption* encryption) { encryption_ = encryption; }

  // Writes block (block_size() bytes, its link field overwritten) into the next block of
  // the free list or a new block at the end, and answers that block's number. last marks
  // the last block of a chain (link -1). Does not write the header; the value's writer
  // does, after its last block.
  std::int32_t AllocateAndWrite(std::span<std::uint8_t> block, bool last);

  bool is_open() const { return storage_.IsOpen(); }
  bool damaged() const { return damaged_; }
  int block_size() const { return block_size_; }
  std::int32_t first_free() const { return first_free_; }
  std::int32_t highest() const { return highest_; }
  int level() const { return level_; }
  const std::string& name() const { return storage_.name(); }
  // Whole blocks (block 0 included) the file holds, as the page manager sees its length;
  // 0 when the block size is unusable.
  std::int32_t BlocksInFile() const;

 protected:
  BlockedBinaryFile(FileSystem& file_system, std::int32_t owner_id, int level,
                    const Encryption* encryption, int block_size, PageManager& manager);

  // What a derived kind decides.
  virtual int OpenErrorNumber() const = 0;    // 31 or 111
  virtual int DamageErrorNumber() const = 0;  // 112 or 113, for broken chains met reading
  // Whether the header's block size is read back (blob) or the fixed size kept (memo).
  virtual bool ReadsBlockSize() const = 0;
  // The block size of a header value; only called when ReadsBlockSize().
  virtual int BlockSizeFromHeader(std::int32_t stored) const { return stored; }

  // Payload bytes per data block.
  std::size_t PayloadSize() const { return static_cast<std::size_t>(block_size_ - kPayloadOffset); }
  // Whether block n is a data block the file holds: 1 <= n <= highest and n < BlocksInFile().
  bool IsReadableBlock(std::int64_t n) const;
  // Reads block n, decrypted, into buffer (block_size() bytes); raises the kind's damage
  // error when n is not a readable block.
  void ReadBlock(std::int32_t n, std::uint8_t* buffer);
  // Encrypts buffer, writes it as block n and decrypts it again.
  void WriteBlock(std::int32_t n, std::uint8_t* buffer);
  static std::int32_t LinkOf(const std::uint8_t* block);
  static void SetLink(std::uint8_t* block, std::int32_t link);

  // Remembers the blocks one chain walk has visited, so a walk that meets a block again
  // stops at once instead of running on to its bound.
  class ChainGuard {
   public:
    // False when n was visited before.
    bool Visit(std::int32_t n) { return seen_.insert(n).second; }

   private:
    std::unordered_set<std::int32_t> seen_;
  };

  // Raises 113 when the file is marked damaged or not usable for writing.
  void CheckWritable() const;
  // Writes payload as a new chain of blocks (each holding block size - 4 payload bytes,
  // the last one zero-filled behind it) and answers its first block, or 0 for an empty
  // payload. Writes the header afterwards, also when a block fails.
  std::int32_t WriteChain(std::span<const std::uint8_t> payload);
  // Puts the chain first .. last in front of the free list and writes the header; last is
  // in buffer (decrypted) and is written with its new link.
  void ReleaseChain(std::int32_t first, std::int32_t last, std::uint8_t* last_block);
  void WriteHeader();
  [[noreturn]] void RaiseDamaged(int number);
  void MarkDamaged() { damaged_ = true; }

  std::vector<std::uint8_t>& block_buffer() { return block_; }
  std::vector<std::uint8_t>& spare_buffer() { return spare_; }
  ClientStorage& storage() { return storage_; }

  void CheckInvariants() const;

 private:
  void ReadHeader();
  void ApplyBlockSize(int block_size);
  bool BlockSizeUsable(int block_size) const;

  ClientStorage storage_;
  const Encryption* encryption_;
  const int level_;
  int block_size_;
  bool block_size_usable_ = true;
  std::int32_t first_free_ = 0;
  std::int32_t highest_ = 0;
  bool damaged_ = false;
  std::vector<std::uint8_t> block_;
  std::vector<std::uint8_t> spare_;
};

}  // namespace db::storage
