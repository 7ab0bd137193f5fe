/*
 * Stores the texts of Memo columns as linked chains of fixed-size blocks on top of
 * BlockedBinaryFile, converting line breaks and, below kFirstAnsiLevel, the code page on the way
 * in and out. Writing encodes the text, appends the end byte and hands the bytes to WriteChain.
 * Reading walks the chain through ReadStored, which stops at the first block whose payload holds
 * an end byte, and then decodes the result. FreeChain walks the same way to find the last block
 * before ReleaseChain. CheckChains reads every block once and cross-checks the free list against
 * the chains the given slots reference, reusing the buffer from block_buffer() as the other walks
 * do.
 */
#include "db/storage/memo_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "db/engine_error.h"
#include "db/values.h"

namespace db::storage {
namespace {

// A reader stops at either byte, so both mark the end of a block's text.
bool IsEndByte(std::uint8_t byte) { return byte == MemoFile::kEndByte || byte == MemoFile::kCtrlZ; }

// Builds a check finding, e.g. record 7, field "Notes" and "Block is used twice." give "Record 7,
// field Notes - Block is used twice.".
std::string ChainMessage(std::int32_t record, const std::string& field, const char* what) {
  return "Record " + std::to_string(record) + ", field " + field + " - " + what;
}

// What the check knows of one block.
enum class BlockUse : std::uint8_t { kUnknown, kFree, kUsed };

}  // namespace

MemoFile::MemoFile(FileSystem& file_system, std::int32_t owner_id, int level,
                   const Encryption* encryption, PageManager& manager)
    : BlockedBinaryFile(file_system, owner_id, level, encryption, kBlockSize, manager) {}

int MemoFile::OpenErrorNumber() const { return kErrOpenMemoFile; }

int MemoFile::DamageErrorNumber() const { return kErrMemoFileDamaged; }

std::string MemoFile::EncodeText(std::string_view text, int level) {
  std::string stored;
  stored.reserve(text.size());
  // Each break collapses to one carriage return: "a\r\nb\nc\rd" is stored as "a\rb\rc\rd", so
  // three breaks cost three bytes.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kCarriageReturn) {
      if (i + 1 < text.size() && text[i + 1] == kLineFeed) ++i;
      stored.push_back(kCarriageReturn);
    } else if (c == kLineFeed) {
      stored.push_back(kCarriageReturn);
    } else {
      const auto byte = static_cast<std::uint8_t>(c);
      // The conversion comes before the end-byte test because a byte that only becomes 26 after
      // conversion would also stop a reader.
      const std::uint8_t out = level < kFirstAnsiLevel ? AnsiToOem(byte) : byte;
      // Everything from the first end byte on is dropped, not just that byte.
      if (IsEndByte(out)) break;
      stored.push_back(static_cast<char>(out));
    }
  }
  return stored;
}

std::string MemoFile::DecodeText(std::string_view stored, int level) {
  std::string text;
  // The extra sixteenth is only an estimate of room for the line feed each carriage return grows
  // into; the string still grows if more is needed.
  text.reserve(stored.size() + stored.size() / 16);
  for (const char c : stored) {
    if (c == kCarriageReturn) {
      text.push_back(kCarriageReturn);
      text.push_back(kLineFeed);
    } else {
      const auto byte = static_cast<std::uint8_t>(c);
      text.push_back(static_cast<char>(level < kFirstAnsiLevel ? OemToAnsi(byte) : byte));
    }
  }
  return text;
}

// Answers an index below PayloadSize() when the block holds an end byte; answering exactly
// PayloadSize() means the block is full and the text goes on in its linked block.
std::size_t MemoFile::EndOfText(const std::uint8_t* block) const {
  const std::uint8_t* payload = block + kPayloadOffset;
  const std::size_t size = PayloadSize();
  return static_cast<std::size_t>(std::find_if(payload, payload + size, IsEndByte) - payload);
}

std::string MemoFile::ReadStored(std::int32_t first_block, std::size_t limit) {
  std::string stored;
  // Block number 0 means the slot has no text.
  if (first_block == 0) return stored;
  std::vector<std::uint8_t>& block = block_buffer();
  ChainGuard guard;
  std::int32_t number = first_block;
  while (true) {
    // An unreadable block or one the guard turns down raises the damage error, which ends the walk
    // instead of following a broken link.
    if (!IsReadableBlock(number) || !guard.Visit(number)) RaiseDamaged(kErrMemoFileDamaged);
    ReadBlock(number, block.data());
    const std::size_t end = EndOfText(block.data());
    stored.append(reinterpret_cast<const char*>(block.data() + kPayloadOffset), end);
    // The limit is tested only after whole blocks, so the result can exceed it by up to one
    // payload; a limit of 10 still returns all text bytes of the first block.
    if (end < PayloadSize() || stored.size() >= limit) break;
    // Only the masked low bits are a block number; a last block's link is never followed, because
    // its end byte stops the loop first.
    number = LinkOf(block.data()) & kLinkMask;
  }
  return stored;
}

std::string MemoFile::ReadMemo(std::int32_t first_block) {
  return DecodeText(ReadStored(first_block, std::numeric_limits<std::size_t>::max()), level());
}

std::string MemoFile::ReadMemoAsLine(std::int32_t first_block, std::size_t max_length) {
  // Each stored carriage return becomes one blank in the result, so max_length stored bytes are
  // enough for max_length characters.
  std::string line = DecodeText(ReadStored(first_block, max_length), level());
  // Decoding made each break "\r\n"; a line shows it as one blank.
  std::string result;
  result.reserve(line.size());
  // Example: stored "ab\rcd" with max_length 4 decodes to "ab\r\ncd" and yields "ab c".
  for (std::size_t i = 0; i < line.size() && result.size() < max_length; ++i) {
    if (line[i] == kCarriageReturn && i + 1 < line.size() && line[i + 1] == kLineFeed) {
      result.push_back(' ');
      ++i;
    } else {
      result.push_back(line[i]);
    }
  }
  return result;
}

std::int64_t MemoFile::GetMemoLength(std::int32_t first_block) {
  const std::string stored = ReadStored(first_block, std::numeric_limits<std::size_t>::max());
  // Each stored carriage return decodes to two characters: stored "a\rb" has 3 bytes and a length
  // of 4.
  return static_cast<std::int64_t>(stored.size()) +
         std::count(stored.begin(), stored.end(), kCarriageReturn);
}

std::int32_t MemoFile::WriteMemo(std::int32_t old_first_block, std::string_view text) {
  CheckWritable();
  // The old chain is freed even when the new text turns out empty, so writing "" over a text
  // releases its blocks and answers 0.
  if (old_first_block > 0) FreeChain(old_first_block);
  std::string stored = EncodeText(text, level());
  if (stored.empty()) return 0;
  // The end byte is always stored, so a text of exactly one full payload needs a second block
  // holding only that byte.
  stored.push_back(static_cast<char>(kEndByte));
  return WriteChain(std::span(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()));
}

void MemoFile::FreeChain(std::int32_t first_block) {
  CheckWritable();
  if (first_block == 0) return;
  std::vector<std::uint8_t>& block = block_buffer();
  ChainGuard guard;
  std::int32_t number = first_block;
  while (true) {
    if (!IsReadableBlock(number) || !guard.Visit(number)) {
      // Unlike ReadStored, freeing marks the file damaged before raising, since the free list is
      // about to change.
      MarkDamaged();
      RaiseDamaged(kErrMemoFileDamaged);
    }
    ReadBlock(number, block.data());
    // The block holding the end byte is the chain's last; number then names it for ReleaseChain.
    if (EndOfText(block.data()) < PayloadSize()) break;
    number = LinkOf(block.data()) & kLinkMask;
  }
  ReleaseChain(first_block, number, block.data());
}

std::vector<std::string> MemoFile::CheckChains(std::span<const Reference> references) {
  std::vector<std::string> findings;
  const std::int32_t highest_block = highest();
  // Blocks the file really holds; the rest of 1 .. highest cannot be looked at.
  const std::int32_t last = std::min(highest_block, BlocksInFile() - 1);
  // Block numbers start at 1, so index 0 of the vectors below is never used; count is at least 1
  // even for an empty file.
  const auto count = static_cast<std::size_t>(std::max(last, 0) + 1);
  std::vector<std::int32_t> links(count, 0);
  std::vector<bool> ends(count, false);
  std::vector<BlockUse> use(count, BlockUse::kUnknown);

  // 1. Every block's link and whether it ends a text.
  try {
    std::vector<std::uint8_t>& block = block_buffer();
    for (std::int32_t number = 1; number <= last; ++number) {
      ReadBlock(number, block.data());
      links[static_cast<std::size_t>(number)] = LinkOf(block.data()) & kLinkMask;
      ends[static_cast<std::size_t>(number)] = EndOfText(block.data()) < PayloadSize();
    }
  } catch (const EngineError&) {
    findings.emplace_back(kReadError);
    return findings;
  }
  if (last < highest_block) findings.emplace_back(kWrongBlockCount);

  // 2. The free list.
  for (std::int32_t number = first_free(); number >= 1 && number <= last;) {
    BlockUse& state = use[static_cast<std::size_t>(number)];
    if (state == BlockUse::kFree) {
      findings.emplace_back(kFreelistCycles);
      break;
    }
    state = BlockUse::kFree;
    number = links[static_cast<std::size_t>(number)];
  }

  // 3. The chains of the slots; a finding ends its chain.
  for (const Reference& reference : references) {
    // Each step marks the block used; a block out of range, already free or already used ends that
    // chain with one finding.
    for (std::int32_t number = reference.first_block; number != 0;) {
      if (number < 0 || number > last) {
        findings.push_back(
            ChainMessage(reference.record, reference.field, "Invalid block in chain."));
        break;
      }
      BlockUse& state = use[static_cast<std::size_t>(number)];
      if (state == BlockUse::kFree) {
        findings.push_back(
            ChainMessage(reference.record, reference.field, "Chain contains unused block."));
        break;
      }
      if (state == BlockUse::kUsed) {
        findings.push_back(ChainMessage(reference.record, reference.field, "Block is used twice."));
        break;
      }
      state = BlockUse::kUsed;
      // A block holding the end byte closes the chain, whatever its link says.
      if (ends[static_cast<std::size_t>(number)]) break;
      number = links[static_cast<std::size_t>(number)];
      // A full block linking to 0 leaves the text without its end.
      if (number == 0) {
        findings.push_back(
            ChainMessage(reference.record, reference.field, "Invalid block in chain."));
        break;
      }
    }
  }

  // 4. Blocks lost to both.
  if (findings.empty() && std::find(use.begin() + 1, use.end(), BlockUse::kUnknown) != use.end()) {
    findings.emplace_back(kUnusedNotInFreelist);
  }
  return findings;
}

}  // namespace db::storage
