// The memo file of a table (".mmo"): the texts of its Memo columns, each a chain of
// 256-byte blocks of the block store (blocked_binary_file.h), referenced from the record
// slot by the chain's first block number (0 = no text).
//
// Memo data block (block size 256; the header's block-size field is written but never read
// back):
//   OFFSET  SIZE  MEANING
//   0       4     link: the next block of the text; -1 in the last block. Readers use its
//                 low 28 bits.
//   4       252   text bytes. The text ends at the first byte 0 or 26 (Ctrl-Z) of a block;
//                 a block without one is full and the text goes on in its linked block. The
//                 last block always holds the end byte (written as 0), so a text of exactly
//                 252 bytes takes a second block holding only the end byte. Bytes after the
//                 end byte are 0.
//
// Text: 8-bit Windows-1252 in memory. A line break is stored as one carriage return (13):
// on writing, a line feed alone or a carriage return followed by a line feed becomes one
// carriage return (a lone carriage return stays); on reading each carriage return comes
// back as carriage return + line feed. Tables below level 2 store the text in code page
// 850. A text is cut at its first byte that would read as an end byte (0, or 26 after the
// conversion), since a reader would stop there anyway.
//
// Callers: the table's record operations (read, write, free the texts of Memo columns) and
// its check. Thread rules and invariants: those of BlockedBinaryFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/storage/blocked_binary_file.h"

namespace db::storage {

class MemoFile final : public BlockedBinaryFile {
 public:
  static constexpr int kBlockSize = 256;
  // Bytes that end a text within a block.
  static constexpr std::uint8_t kEndByte = 0;
  static constexpr std::uint8_t kCtrlZ = 26;
  static constexpr char kCarriageReturn = '\r';
  static constexpr char kLineFeed = '\n';
  // Tables below this level keep their texts in code page 850.
  static constexpr int kFirstAnsiLevel = 2;
  // Category of the check's findings.
  static constexpr char kCheckCategory[] = "Memo";
  // Findings of the check.
  static constexpr char kReadError[] = "Read error";
  static constexpr char kWrongBlockCount[] = "Wrong block count";
  static constexpr char kFreelistCycles[] = "Freelist contains cycles";
  static constexpr char kUnusedNotInFreelist[] = "Unused block not in freelist";

  // One Memo slot of one record, as the check walks them.
  struct Reference {
    std::int32_t record = 0;
    std::string field;
    std::int32_t first_block = 0;
  };

  MemoFile(FileSystem& file_system, std::int32_t owner_id, int level, const Encryption* encryption,
           PageManager& manager = PageManager::Instance());

  // The text of the chain starting at first_block ("" for 0), line breaks as "\r\n".
  // A broken chain raises 112.
  std::string ReadMemo(std::int32_t first_block);
  // The text with each line break as one blank, at most max_length characters.
  std::string ReadMemoAsLine(std::int32_t first_block, std::size_t max_length);
  // Length of the text as ReadMemo gives it (each line break counts two).
  std::int64_t GetMemoLength(std::int32_t first_block);
  // Frees old_first_block's chain (when above 0) and writes text as a new chain; answers
  // its first block, or 0 for an empty text. Raises 113 on a damaged file.
  std::int32_t WriteMemo(std::int32_t old_first_block, std::string_view text);
  // Puts the chain in front of the free list; 0 frees nothing. A broken chain marks the
  // file damaged and raises 112.
  void FreeChain(std::int32_t first_block);

  // The memo check: walks every block, the free list and the chains of the given slots,
  // and answers the findings' messages (category kCheckCategory) in the order found.
  std::vector<std::string> CheckChains(std::span<const Reference> references);

  // The bytes a text is stored as at a level (without the end byte), and back.
  static std::string EncodeText(std::string_view text, int level);
  static std::string DecodeText(std::string_view stored, int level);

 private:
  int OpenErrorNumber() const override;
  int DamageErrorNumber() const override;
  bool ReadsBlockSize() const override { return false; }

  // The stored bytes of a chain up to its end byte, or at least the first limit bytes.
  std::string ReadStored(std::int32_t first_block, std::size_t limit);
  // Where the text of a decrypted block ends within its payload, or the payload size.
  std::size_t EndOfText(const std::uint8_t* block) const;
};

}  // namespace db::storage
