/*
 * Tests memo and blob files, which store values as chains of fixed-size blocks after a header
 * block holding the first free block, the highest block and the block size, each block starting
 * with a four-byte link that is -1 at a chain's end. The fixture builds MemoFile and BlobFile
 * objects over a scratch directory, all sharing one PageManager. Tests call Flush before reading a
 * file's bytes back, then compare them with images built from the layout. FileImage writes such
 * images directly, so open, read, free, write and the chain check can be run against damaged
 * headers, links, lengths and free lists.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/engine_error.h"
#include "db/storage/blob_file.h"
#include "db/storage/blocked_binary_file.h"
#include "db/storage/encryption.h"
#include "db/storage/file_system.h"
#include "db/storage/memo_file.h"
#include "db/storage/page_manager.h"
#include "platform/file.h"
#include "tests/support/scratch_directory.h"

namespace db::storage {
namespace {

// Passed as the owner argument to every MemoFile and BlobFile built here.
constexpr std::int32_t kOwner = 3;
// Files are sized in storage pages: a new memo file is exactly this long, and truncating to it
// cuts off larger values.
constexpr int kStoragePage = 8192;
// Memo files use this block size whatever their header says, leaving 252 payload bytes after the
// four-byte link.
constexpr int kMemoBlock = 256;

using Bytes = std::vector<std::uint8_t>;

using test_support::ScratchDirectory;

// Little-endian 32-bit value as four bytes.
void PutI32(Bytes& bytes, std::size_t offset, std::int32_t value) {
  // Going through an unsigned value keeps the shifts defined for negative inputs, so -1 becomes
  // four 0xFF bytes.
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// A block file built byte by byte from the layout: block 0 the header, then data blocks.
class FileImage {
 public:
  // Writes the three header fields at offsets 0, 4 and 8 and leaves every other byte zero. The
  // length defaults to one storage page, as a file the classes create. Callers keep each block
  // they add within that length.
  FileImage(int block_size, std::int32_t first_free, std::int32_t highest,
            std::int32_t stored_block_size, std::size_t length = kStoragePage)
      : block_size_(block_size), bytes_(length, 0) {
    PutI32(bytes_, 0, first_free);
    PutI32(bytes_, 4, highest);
    PutI32(bytes_, 8, stored_block_size);
  }
  // Block n: link, then payload from offset 4.
  FileImage& Block(std::int32_t n, std::int32_t link, const Bytes& payload) {
    // Block n starts at n times the block size: block 2 of a 256-byte image starts at byte 512,
    // with its payload at 516.
    const auto start = static_cast<std::size_t>(n) * static_cast<std::size_t>(block_size_);
    PutI32(bytes_, start, link);
    std::copy(payload.begin(), payload.end(),
              bytes_.begin() + static_cast<std::ptrdiff_t>(start + 4));
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  int block_size_;
  Bytes bytes_;
};

Bytes Repeat(std::size_t count, std::uint8_t byte) { return Bytes(count, byte); }

// Bytes (i * 31 + seed) % 251: the run repeats only after 251 bytes, so a shifted or swapped block
// changes the comparison. Different seeds give different contents for rewrites of the same size.
Bytes Pattern(std::size_t count, unsigned seed) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251);
  return bytes;
}

// Printable text without line breaks or end bytes.
std::string Text(std::size_t count, char first = 'a') {
  // Letters cycle from first through 26 values, so first 'a' gives a to z, and the text never
  // holds a break or an end byte.
  std::string text(count, ' ');
  for (std::size_t i = 0; i < count; ++i)
    text[i] = static_cast<char>(first + static_cast<char>(i % 26));
  return text;
}

// Returns the EngineError number the body threw, or 0 when it returned normally. Exceptions of
// other types pass through.
template <typename Body>
int ErrorOf(Body body) {
  try {
    body();
  } catch (const EngineError& error) {
    return error.number();
  }
  return 0;
}

struct CipherCase {
  const char* name;
  // Makes a new cipher object on each call, so a writer and a later reader use separate objects
  // built from the same key. The "plain" case returns null, which the tests pass on as no
  // encryption.
  std::function<std::unique_ptr<Encryption>()> make;
};

const CipherCase kCiphers[] = {
    {"plain", [] { return std::unique_ptr<Encryption>(); }},
    {"fast",
     [] { return std::unique_ptr<Encryption>(std::make_unique<FastEncryption>(0x5A17C3u)); }},
    {"blowfish",
     [] { return std::unique_ptr<Encryption>(std::make_unique<BlowfishEncryption>(u"secret")); }},
    {"rijndael",
     [] { return std::unique_ptr<Encryption>(std::make_unique<RijndaelEncryption>(u"secret")); }},
};

class MemoBlobTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.Join(name); }

  // Replaces the whole file with bytes and aborts when that fails, so a test never runs against a
  // half-written image.
  void WriteFile(const std::string& name, const Bytes& bytes) const {
    platform::File file;
    if (file.Open(Path(name), platform::FileAccess::kReadWrite,
                  platform::FileCreation::kOpenOrCreate) != 0 ||
        file.Truncate(0) != 0 || file.WriteAt(0, bytes.data(), bytes.size()).error != 0) {
      std::abort();
    }
  }
  // Returns an empty vector when the file cannot be opened, and shrinks to the bytes actually
  // read.
  Bytes ReadFile(const std::string& name) const {
    platform::File file;
    std::uint64_t size = 0;
    if (file.Open(Path(name), platform::FileAccess::kRead, platform::FileCreation::kOpenExisting) !=
            0 ||
        file.Size(&size) != 0) {
      return {};
    }
    Bytes bytes(size);
    bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()).bytes);
    return bytes;
  }
  void Truncate(const std::string& name, std::uint64_t size) const {
    platform::File file;
    if (file.Open(Path(name), platform::FileAccess::kReadWrite,
                  platform::FileCreation::kOpenExisting) != 0 ||
        file.Truncate(size) != 0) {
      std::abort();
    }
  }
  // Returns an empty vector when the file ends before the block does, so comparing it with a full
  // expected block fails instead of reading past the end.
  static Bytes BlockOf(const Bytes& file, std::int32_t n, int block_size) {
    const auto start = static_cast<std::ptrdiff_t>(n) * block_size;
    if (file.size() < static_cast<std::size_t>(start + block_size)) return {};
    return Bytes(file.begin() + start, file.begin() + start + block_size);
  }

  // Creates t.mmo afresh. Level 5 and no encryption are the defaults the round-trip tests use.
  std::unique_ptr<MemoFile> NewMemo(int level = 5, const Encryption* encryption = nullptr) {
    auto memo = std::make_unique<MemoFile>(fs_, kOwner, level, encryption, manager_);
    memo->Create("t.mmo");
    return memo;
  }
  // Opens the existing t.mmo with a new object, so a test sees only what the earlier object
  // flushed.
  std::unique_ptr<MemoFile> OpenMemo(int level = 5, const Encryption* encryption = nullptr) {
    auto memo = std::make_unique<MemoFile>(fs_, kOwner, level, encryption, manager_);
    memo->Open("t.mmo", false, true);
    return memo;
  }
  std::unique_ptr<BlobFile> NewBlob(int block_size = BlobFile::kDefaultBlockSize,
                                    const Encryption* encryption = nullptr) {
    auto blob = std::make_unique<BlobFile>(fs_, kOwner, 5, encryption, block_size, manager_);
    blob->Create("t.blb");
    return blob;
  }
  std::unique_ptr<BlobFile> OpenBlob(const Encryption* encryption = nullptr) {
    auto blob = std::make_unique<BlobFile>(fs_, kOwner, 5, encryption, BlobFile::kDefaultBlockSize,
                                           manager_);
    blob->Open("t.blb", false, true);
    return blob;
  }

  // dir_ is declared before fs_ because fs_ is built from dir_.path().
  ScratchDirectory dir_;
  OSFileSystem fs_{dir_.path()};
  PageManager manager_;
};

// --- Round trips ---

TEST_F(MemoBlobTest, MemoTextsOfEverySizeRoundTrip) {
  // Sizes around block edges: text plus its end byte fill one block at 251 characters and need a
  // second at 252, and likewise around 504.
  const std::size_t kSizes[] = {0, 1, 251, 252, 253, 503, 504, 505, 2000};
  for (const CipherCase& cipher : kCiphers) {
    for (const std::size_t size : kSizes) {
      SCOPED_TRACE(std::string(cipher.name) + " size " + std::to_string(size));
      const auto encryption = cipher.make();
      const std::string text = Text(size);
      std::int32_t ref = 0;
      {
        auto memo = NewMemo(5, encryption.get());
        ref = memo->WriteMemo(0, text);
        // Reference 0 stands for no value. The first value's chain starts at block 1, directly
        // after the header.
        EXPECT_EQ(ref, size == 0 ? 0 : 1);
        // Text plus the end byte, 252 bytes a block.
        EXPECT_EQ(memo->highest(),
                  static_cast<std::int32_t>(size == 0 ? 0 : (size + 1 + 251) / 252));
        EXPECT_EQ(memo->ReadMemo(ref), text);
        EXPECT_EQ(memo->GetMemoLength(ref), static_cast<std::int64_t>(size));
        memo->Flush();
      }
      // The first object is gone once its scope ends, so this read checks what the flush put in
      // the file.
      auto memo = OpenMemo(5, encryption.get());
      EXPECT_FALSE(memo->damaged());
      EXPECT_EQ(memo->ReadMemo(ref), text);
    }
  }
}

TEST_F(MemoBlobTest, BlobsOfEverySizeRoundTrip) {
  // Includes the smallest size here, 256, and 1000, which is not a power of two.
  const int kBlockSizes[] = {512, 256, 4096, 16384, 1000};
  for (const CipherCase& cipher : kCiphers) {
    for (const int bs : kBlockSizes) {
      const auto b = static_cast<std::size_t>(bs);
      for (const std::size_t size :
           {std::size_t{0}, std::size_t{1}, std::size_t{2}, b - 8, b - 7, b - 4, b, 3 * b + 5}) {
        SCOPED_TRACE(std::string(cipher.name) + " block " + std::to_string(bs) + " size " +
                     std::to_string(size));
        const auto encryption = cipher.make();
        const Bytes data = Pattern(size, static_cast<unsigned>(bs));
        std::int32_t ref = 0;
        {
          auto blob = NewBlob(bs, encryption.get());
          ref = blob->WriteBlob(0, data);
          EXPECT_EQ(ref, size == 0 ? 0 : 1);
          // Length field plus data, block size - 4 bytes a block.
          EXPECT_EQ(blob->highest(),
                    static_cast<std::int32_t>((size == 0 ? 0 : (size + 4 + b - 5) / (b - 4))));
          EXPECT_EQ(blob->ReadBlob(ref), data);
          EXPECT_EQ(blob->GetBlobLength(ref), static_cast<std::int32_t>(size));
          blob->Flush();
        }
        auto blob = OpenBlob(encryption.get());
        EXPECT_FALSE(blob->damaged());
        EXPECT_EQ(blob->block_size(), bs);
        EXPECT_EQ(blob->ReadBlob(ref), data);
        // The tag is the first two data bytes read little-endian, and 0 for values shorter than
        // two bytes.
        EXPECT_EQ(blob->GetBlobTag(ref),
                  size < 2 ? 0 : static_cast<std::uint16_t>(data[0] | data[1] << 8));
      }
    }
  }
}

// 504 bytes plus length and link fill block 1 of a 512-byte file. 505 bytes need blocks 2 and 3,
// so highest reaches 3.
TEST_F(MemoBlobTest, BlobOfBlockSizeMinusEightFitsOneBlock) {
  auto blob = NewBlob(512);
  const std::int32_t one = blob->WriteBlob(0, Pattern(504, 1));
  EXPECT_EQ(blob->highest(), 1);
  const std::int32_t two = blob->WriteBlob(0, Pattern(505, 2));
  EXPECT_EQ(two, one + 1);
  EXPECT_EQ(blob->highest(), 3);
}

// Each break, whether CRLF, a lone LF or a lone CR, is stored as one CR and read back as CRLF. The
// length counts the read-back form: "a\nb" is stored as 3 bytes and reports 4.
TEST_F(MemoBlobTest, LineBreaksAreStoredAsOneCarriageReturn) {
  struct Case {
    const char* written;
    const char* read;
    std::int64_t length;
    const char* stored;  // payload bytes of block 1 up to the end byte
  };
  const Case kCases[] = {
      {"a\r\nb", "a\r\nb", 4, "a\rb"},
      {"a\nb", "a\r\nb", 4, "a\rb"},
      {"a\rb", "a\r\nb", 4, "a\rb"},
      {"\n\r\n", "\r\n\r\n", 4, "\r\r"},
      {"a\n\nb\r", "a\r\n\r\nb\r\n", 8, "a\r\rb\r"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.written);
    {
      auto memo = NewMemo();
      const std::int32_t ref = memo->WriteMemo(0, c.written);
      EXPECT_EQ(memo->ReadMemo(ref), c.read);
      EXPECT_EQ(memo->GetMemoLength(ref), c.length);
      memo->Flush();
    }
    const Bytes block = BlockOf(ReadFile("t.mmo"), 1, kMemoBlock);
    const std::string stored(c.stored);
    // The expected block is link -1, the stored bytes, then zeros. The zero right after the stored
    // bytes is the end byte.
    Bytes expected(kMemoBlock, 0);
    PutI32(expected, 0, -1);
    std::copy(stored.begin(), stored.end(), expected.begin() + 4);
    EXPECT_EQ(block, expected);
  }
}

// Line reading shows each break as one blank and stops after the given number of characters.
// Reference 0 gives an empty line.
TEST_F(MemoBlobTest, ReadAsLineShowsBreaksAsBlanksAndStopsAtTheLength) {
  auto memo = NewMemo();
  const std::string long_text = "first\r\nsecond\nthird " + Text(600);
  const std::int32_t ref = memo->WriteMemo(0, long_text);
  EXPECT_EQ(memo->ReadMemoAsLine(ref, 1000), "first second third " + Text(600));
  EXPECT_EQ(memo->ReadMemoAsLine(ref, 8), "first se");
  EXPECT_EQ(memo->ReadMemoAsLine(ref, 0), "");
  EXPECT_EQ(memo->ReadMemoAsLine(0, 10), "");
}

// Byte 0x1A and byte 0 both end a text. A text whose first byte is 0 is empty, so nothing is
// stored and the reference is 0.
TEST_F(MemoBlobTest, TextsEndAtTheFirstEndByte) {
  auto memo = NewMemo();
  EXPECT_EQ(memo->ReadMemo(memo->WriteMemo(0, std::string("ab\x1A"
                                                          "cd"))),
            "ab");
  EXPECT_EQ(memo->ReadMemo(memo->WriteMemo(0, std::string("xy\0z", 4))), "xy");
  EXPECT_EQ(memo->WriteMemo(0, std::string("\0abc", 4)), 0);
}

// Level 1 stores the letters converted to code page 850 and converts them back on reading. Levels
// 2 and 5 store the bytes unchanged.
TEST_F(MemoBlobTest, LevelOneTextsAreStoredInCodePage850) {
  // "Grüße" in Windows-1252, and the same letters in code page 850.
  const std::string ansi =
      "Gr\xFC\xDF"
      "e";
  const std::string oem =
      "Gr\x81\xE1"
      "e";
  struct Case {
    int level;
    std::string stored;
  };
  for (const Case& c : {Case{1, oem}, Case{2, ansi}, Case{5, ansi}}) {
    SCOPED_TRACE(c.level);
    {
      auto memo = NewMemo(c.level);
      EXPECT_EQ(memo->ReadMemo(memo->WriteMemo(0, ansi)), ansi);
      memo->Flush();
    }
    const Bytes block = BlockOf(ReadFile("t.mmo"), 1, kMemoBlock);
    ASSERT_EQ(block.size(), static_cast<std::size_t>(kMemoBlock));
    // Payload starts at offset 4, so the five letters take offsets 4 to 8 and block[9] must be the
    // end byte.
    EXPECT_EQ(std::string(block.begin() + 4, block.begin() + 4 + 5), c.stored);
    EXPECT_EQ(block[9], 0);
  }
}

// --- Reuse of freed blocks ---

TEST_F(MemoBlobTest, RewritingReusesTheFreedBlocks) {
  auto memo = NewMemo();
  // 600 characters plus the end byte need 3 blocks, 1 to 3.
  std::int32_t ref = memo->WriteMemo(0, Text(600));
  ASSERT_EQ(memo->highest(), 3);
  for (int round = 0; round < 5; ++round) {
    // Each rewrite frees the old chain first, so the new value gets the same blocks back and
    // highest stays 3.
    ref = memo->WriteMemo(ref, Text(600, 'A' + static_cast<char>(round)));
    EXPECT_EQ(ref, 1);
    EXPECT_EQ(memo->highest(), 3);
  }
  EXPECT_EQ(memo->ReadMemo(ref), Text(600, 'E'));
  memo->Flush();
  const std::size_t size = ReadFile("t.mmo").size();
  // 700 characters plus the end byte still fit 3 blocks, so the file does not grow.
  ref = memo->WriteMemo(ref, Text(700));
  memo->Flush();
  EXPECT_EQ(ReadFile("t.mmo").size(), size);

  auto blob = NewBlob(512);
  // 1500 bytes plus the length field need (1504 + 507) / 508 = 3 blocks of 512.
  std::int32_t bref = blob->WriteBlob(0, Pattern(1500, 1));
  const std::int32_t highest = blob->highest();
  for (unsigned round = 0; round < 5; ++round) {
    bref = blob->WriteBlob(bref, Pattern(1500, round + 2));
    EXPECT_EQ(bref, 1);
    EXPECT_EQ(blob->highest(), highest);
  }
  EXPECT_EQ(blob->ReadBlob(bref), Pattern(1500, 6));
}

// FreeChain puts the freed chain in front of the free list, linking its last block to the old
// first free block.
TEST_F(MemoBlobTest, FreedChainsComeBackInChainOrder) {
  {
    auto memo = NewMemo();
    const std::int32_t a = memo->WriteMemo(0, Text(400));  // blocks 1, 2
    const std::int32_t b = memo->WriteMemo(0, Text(400));  // blocks 3, 4
    memo->FreeChain(a);
    EXPECT_EQ(memo->first_free(), 1);
    memo->FreeChain(b);
    EXPECT_EQ(memo->first_free(), 3);
    // The free list is now 3, 4, 1, 2, then the next appended block 5.
    const std::int32_t c = memo->WriteMemo(0, Text(1200));
    EXPECT_EQ(c, 3);
    EXPECT_EQ(memo->highest(), 5);
    EXPECT_EQ(memo->first_free(), 6);
    EXPECT_EQ(memo->ReadMemo(c), Text(1200));
    memo->Flush();
  }
  const Bytes file = ReadFile("t.mmo");
  // The chain's links must follow the allocation order, with -1 in block 5.
  const std::int32_t kOrder[] = {3, 4, 1, 2, 5};
  for (std::size_t i = 0; i < 5; ++i) {
    const Bytes block = BlockOf(file, kOrder[i], kMemoBlock);
    Bytes link(4);
    PutI32(link, 0, i + 1 < 5 ? kOrder[i + 1] : -1);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), link) << "block " << kOrder[i];
  }
}

// 1400 bytes need 3 blocks of 512, so b gets block 4. Freeing a makes the free list 1, 2, 3, then
// 5.
TEST_F(MemoBlobTest, AThreeBlockChainIsReusedBlockForBlock) {
  auto blob = NewBlob(512);
  const std::int32_t a = blob->WriteBlob(0, Pattern(1400, 1));  // 3 blocks
  const std::int32_t b = blob->WriteBlob(0, Pattern(10, 2));
  EXPECT_EQ(b, 4);
  blob->FreeChain(a);
  EXPECT_EQ(blob->first_free(), a);
  Bytes block(512, 0);
  EXPECT_EQ(blob->AllocateAndWrite(block, false), 1);
  EXPECT_EQ(blob->AllocateAndWrite(block, false), 2);
  // Three allocations use up the freed chain, so the first free block moves on to 5 while highest
  // stays 4.
  EXPECT_EQ(blob->AllocateAndWrite(block, true), 3);
  EXPECT_EQ(blob->first_free(), 5);
  EXPECT_EQ(blob->highest(), 4);
}

// Writing an empty value over an existing one frees its chain and returns reference 0. Reading,
// length and tag of reference 0 give empty results.
TEST_F(MemoBlobTest, EmptyValuesStoreNothingAndFreeTheOldChain) {
  auto memo = NewMemo();
  const std::int32_t ref = memo->WriteMemo(0, Text(10));
  EXPECT_EQ(memo->WriteMemo(ref, ""), 0);
  EXPECT_EQ(memo->first_free(), 1);
  EXPECT_EQ(memo->ReadMemo(0), "");
  EXPECT_EQ(memo->GetMemoLength(0), 0);

  auto blob = NewBlob();
  const std::int32_t bref = blob->WriteBlob(0, Pattern(10, 1));
  EXPECT_EQ(blob->WriteBlob(bref, {}), 0);
  EXPECT_EQ(blob->first_free(), 1);
  EXPECT_TRUE(blob->ReadBlob(0).empty());
  EXPECT_EQ(blob->GetBlobLength(0), 0);
  EXPECT_EQ(blob->GetBlobTag(0), 0);
}

TEST_F(MemoBlobTest, ClearAndDiscardStartOver) {
  auto memo = NewMemo();
  // 3000 characters plus the end byte need 12 blocks. They are flushed, so highest 12 is in the
  // file.
  memo->WriteMemo(0, Text(3000));
  memo->Flush();
  // This value takes block 13 and is never flushed.
  const std::int32_t ref = memo->WriteMemo(0, Text(10));
  // Discard drops the change since the flush: highest is back to 12, so reference 13 now lies past
  // highest and reads as damage.
  memo->Discard();
  EXPECT_EQ(memo->highest(), 12);
  EXPECT_EQ(memo->first_free(), 13);
  EXPECT_EQ(ErrorOf([&] { memo->ReadMemo(ref); }), kErrMemoFileDamaged);
  // Clear empties the file: no blocks, the first free block 1, and after a flush one storage page.
  memo->Clear();
  EXPECT_EQ(memo->highest(), 0);
  EXPECT_EQ(memo->first_free(), 1);
  EXPECT_EQ(memo->WriteMemo(0, "x"), 1);
  memo->Flush();
  EXPECT_EQ(ReadFile("t.mmo").size(), static_cast<std::size_t>(kStoragePage));
}

// --- Bytes on disk ---

TEST_F(MemoBlobTest, NewMemoFileHeaderBytes) {
  {
    // A new file holds only the header, padded with zeros to one storage page.
    auto memo = NewMemo();
    memo->Flush();
  }
  Bytes expected(kStoragePage, 0);
  PutI32(expected, 0, 1);           // first free block
  PutI32(expected, 4, 0);           // highest block
  PutI32(expected, 8, kMemoBlock);  // block size
  EXPECT_EQ(ReadFile("t.mmo"), expected);
}

TEST_F(MemoBlobTest, MemoChainBytes) {
  {
    auto memo = NewMemo();
    // 300 characters take block 1 (252) and block 2 (48 plus the end byte), leaving the first free
    // block at 3.
    EXPECT_EQ(memo->WriteMemo(0, std::string(300, 'x')), 1);
    memo->Flush();
  }
  const Bytes file = ReadFile("t.mmo");
  ASSERT_EQ(file.size(), static_cast<std::size_t>(kStoragePage));
  Bytes header(kMemoBlock, 0);
  PutI32(header, 0, 3);
  PutI32(header, 4, 2);
  PutI32(header, 8, kMemoBlock);
  Bytes first(kMemoBlock, 'x');
  PutI32(first, 0, 2);
  Bytes last(kMemoBlock, 0);
  PutI32(last, 0, -1);
  std::fill(last.begin() + 4, last.begin() + 4 + 48, 'x');  // 300 - 252 bytes, then the end byte
  EXPECT_EQ(BlockOf(file, 0, kMemoBlock), header);
  EXPECT_EQ(BlockOf(file, 1, kMemoBlock), first);
  EXPECT_EQ(BlockOf(file, 2, kMemoBlock), last);
  // The rest of the storage page after the three blocks stays zero.
  EXPECT_EQ(Bytes(file.begin() + 3 * kMemoBlock, file.end()),
            Bytes(kStoragePage - 3 * kMemoBlock, 0));
}

TEST_F(MemoBlobTest, BlobChainBytes) {
  const Bytes data = Pattern(600, 9);
  {
    auto blob = NewBlob(512);
    EXPECT_EQ(blob->WriteBlob(0, data), 1);
    blob->Flush();
  }
  const Bytes file = ReadFile("t.blb");
  Bytes header(512, 0);
  PutI32(header, 0, 3);
  PutI32(header, 4, 2);
  PutI32(header, 8, 512);
  Bytes first(512, 0);
  PutI32(first, 0, 2);
  // Block 1 holds the link, the length 600 and the first 504 data bytes. Block 2 holds the last 96
  // after its link.
  PutI32(first, 4, 600);
  std::copy(data.begin(), data.begin() + 504, first.begin() + 8);
  Bytes last(512, 0);
  PutI32(last, 0, -1);
  std::copy(data.begin() + 504, data.end(), last.begin() + 4);
  EXPECT_EQ(BlockOf(file, 0, 512), header);
  EXPECT_EQ(BlockOf(file, 1, 512), first);
  EXPECT_EQ(BlockOf(file, 2, 512), last);
}

// Freeing changes only the header's first free block and the chain's last link, and highest stays
// 2.
TEST_F(MemoBlobTest, FreeingPutsTheChainInFrontOfTheFreeList) {
  {
    auto memo = NewMemo();
    const std::int32_t ref = memo->WriteMemo(0, std::string(300, 'x'));
    memo->FreeChain(ref);
    memo->Flush();
  }
  const Bytes file = ReadFile("t.mmo");
  Bytes header(kMemoBlock, 0);
  PutI32(header, 0, 1);  // the chain's first block
  PutI32(header, 4, 2);
  PutI32(header, 8, kMemoBlock);
  Bytes first(kMemoBlock, 'x');
  PutI32(first, 0, 2);  // inner link untouched
  Bytes last(kMemoBlock, 0);
  PutI32(last, 0, 3);  // the old first free block
  std::fill(last.begin() + 4, last.begin() + 4 + 48, 'x');
  EXPECT_EQ(BlockOf(file, 0, kMemoBlock), header);
  EXPECT_EQ(BlockOf(file, 1, kMemoBlock), first);
  EXPECT_EQ(BlockOf(file, 2, kMemoBlock), last);
}

// For each cipher the header block stays plain while the data block, link included, is stored
// encrypted.
TEST_F(MemoBlobTest, DataBlocksAreEncryptedAndTheHeaderIsNot) {
  for (const CipherCase& cipher : kCiphers) {
    SCOPED_TRACE(cipher.name);
    const auto encryption = cipher.make();
    {
      auto memo = NewMemo(5, encryption.get());
      memo->WriteMemo(0, "secret text");
      memo->Flush();
    }
    const Bytes file = ReadFile("t.mmo");
    Bytes header(kMemoBlock, 0);
    PutI32(header, 0, 2);
    PutI32(header, 4, 1);
    PutI32(header, 8, kMemoBlock);
    Bytes plain(kMemoBlock, 0);
    PutI32(plain, 0, -1);
    const std::string text = "secret text";
    std::copy(text.begin(), text.end(), plain.begin() + 4);
    // The same cipher made afresh encrypts the plain block to the bytes on disk.
    const auto again = cipher.make();
    // With no cipher, again is null and the block on disk must equal the plain block.
    if (again != nullptr) again->Encrypt(plain.data(), plain.size());
    EXPECT_EQ(BlockOf(file, 0, kMemoBlock), header);
    EXPECT_EQ(BlockOf(file, 1, kMemoBlock), plain);
  }
}

// --- Damage ---

TEST_F(MemoBlobTest, EmptyFilesCannotBeOpened) {
  // A file of zero bytes cannot be opened, and neither can a missing one. The memo stays closed
  // after the failure.
  WriteFile("t.mmo", {});
  WriteFile("t.blb", {});
  MemoFile memo(fs_, kOwner, 5, nullptr, manager_);
  BlobFile blob(fs_, kOwner, 5, nullptr, 512, manager_);
  EXPECT_EQ(ErrorOf([&] { memo.Open("t.mmo", false, true); }), kErrOpenMemoFile);
  EXPECT_FALSE(memo.is_open());
  EXPECT_EQ(ErrorOf([&] { blob.Open("t.blb", false, true); }), kErrOpenBlobFile);
  EXPECT_EQ(ErrorOf([&] { memo.Open("missing.mmo", false, true); }), kErrOpenMemoFile);
}

TEST_F(MemoBlobTest, TruncatedFilesAreDamaged) {
  std::int32_t mref = 0;
  std::int32_t bref = 0;
  {
    auto memo = NewMemo();
    // 10000 characters plus the end byte need 40 blocks. With the header that is 41 × 256 = 10496
    // bytes, more than one page.
    mref = memo->WriteMemo(0, Text(10000));  // 40 blocks, two storage pages
    memo->Flush();
    auto blob = NewBlob(512);
    bref = blob->WriteBlob(0, Pattern(20000, 3));  // 40 blocks
    blob->Flush();
  }
  // Cutting both files back to one page leaves their highest blocks past the end, so opening marks
  // them damaged.
  Truncate("t.mmo", kStoragePage);
  Truncate("t.blb", kStoragePage);
  auto memo = OpenMemo();
  EXPECT_TRUE(memo->damaged());
  EXPECT_EQ(ErrorOf([&] { memo->ReadMemo(mref); }), kErrMemoFileDamaged);
  EXPECT_EQ(ErrorOf([&] { memo->GetMemoLength(mref); }), kErrMemoFileDamaged);
  // Writes on a damaged memo file report the blob-file error number, as the later memo cases do
  // too.
  EXPECT_EQ(ErrorOf([&] { memo->WriteMemo(0, "x"); }), kErrBlobFileDamaged);
  auto blob = OpenBlob();
  EXPECT_TRUE(blob->damaged());
  EXPECT_EQ(ErrorOf([&] { blob->ReadBlob(bref); }), kErrBlobFileDamaged);
  EXPECT_EQ(ErrorOf([&] { blob->WriteBlob(0, Pattern(3, 1)); }), kErrBlobFileDamaged);
}

// Each image holds a chain that loops, leaves the valid block range or starts there. Reading, line
// reading and length all report memo damage.
TEST_F(MemoBlobTest, CyclicAndOutOfRangeMemoChainsAreDamage) {
  struct Case {
    const char* name;
    FileImage image;
    std::int32_t ref;
  };
  const Case kCases[] = {
      {"cycle",
       FileImage(kMemoBlock, 3, 2, kMemoBlock)
           .Block(1, 2, Repeat(252, 'a'))
           .Block(2, 1, Repeat(252, 'b')),
       1},
      {"self link", FileImage(kMemoBlock, 2, 1, kMemoBlock).Block(1, 1, Repeat(252, 'a')), 1},
      {"link past highest", FileImage(kMemoBlock, 2, 1, kMemoBlock).Block(1, 99, Repeat(252, 'a')),
       1},
      {"link to header", FileImage(kMemoBlock, 2, 1, kMemoBlock).Block(1, 0, Repeat(252, 'a')), 1},
      {"reference past highest",
       FileImage(kMemoBlock, 2, 1, kMemoBlock).Block(1, -1, Repeat(3, 'a')), 7},
      {"negative reference", FileImage(kMemoBlock, 2, 1, kMemoBlock).Block(1, -1, Repeat(3, 'a')),
       -4},
      {"highest past the file",
       FileImage(kMemoBlock, 2, 40, kMemoBlock).Block(31, 32, Repeat(252, 'a')), 31},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile("t.mmo", c.image.bytes());
    auto memo = OpenMemo();
    EXPECT_EQ(ErrorOf([&] { memo->ReadMemo(c.ref); }), kErrMemoFileDamaged);
    EXPECT_EQ(ErrorOf([&] { memo->ReadMemoAsLine(c.ref, 100000); }), kErrMemoFileDamaged);
    EXPECT_EQ(ErrorOf([&] { memo->GetMemoLength(c.ref); }), kErrMemoFileDamaged);
    // Some cases already mark the file damaged while reading. FreeChain is tried only on the
    // others, and it then marks the file damaged.
    if (!memo->damaged()) {
      EXPECT_EQ(ErrorOf([&] { memo->FreeChain(c.ref); }), kErrMemoFileDamaged);
      EXPECT_TRUE(memo->damaged());
    }
    EXPECT_EQ(ErrorOf([&] { memo->WriteMemo(0, "x"); }), kErrBlobFileDamaged);
  }
}

TEST_F(MemoBlobTest, CyclicAndOutOfRangeBlobChainsAreDamage) {
  auto length = [](std::int32_t value) {
    Bytes bytes(4);
    PutI32(bytes, 0, value);
    return bytes;
  };
  struct Case {
    const char* name;
    FileImage image;
    std::int32_t ref;
    int free_error;
  };
  // Every image opens undamaged. Reading then reports damage, and freeing reports the error the
  // case lists.
  const Case kCases[] = {
      // 2000 bytes need four blocks; the chain runs 1, 2, 1.
      {"cycle", FileImage(512, 6, 5, 512).Block(1, 2, length(2000)).Block(2, 1, {}), 1,
       kErrMemoFileDamaged},
      {"longer than the blocks the file holds",
       FileImage(512, 3, 15000000, 512).Block(1, 2, length(20000)).Block(2, 3, {}), 1,
       kErrMemoFileDamaged},
      {"longer than the file", FileImage(512, 3, 2, 512).Block(1, 2, length(2000)).Block(2, -1, {}),
       1, kErrMemoFileDamaged},
      {"link past highest", FileImage(512, 3, 2, 512).Block(1, 99, length(600)), 1,
       kErrMemoFileDamaged},
      {"link to header", FileImage(512, 3, 2, 512).Block(1, 0, length(600)), 1,
       kErrMemoFileDamaged},
      {"negative link", FileImage(512, 3, 2, 512).Block(1, -1, length(600)), 1,
       kErrMemoFileDamaged},
      {"negative length", FileImage(512, 2, 1, 512).Block(1, -1, length(-1)), 1,
       kErrBlobFileDamaged},
      {"reference past highest", FileImage(512, 2, 1, 512).Block(1, -1, length(1)), 2,
       kErrMemoFileDamaged},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile("t.blb", c.image.bytes());
    auto blob = OpenBlob();
    ASSERT_FALSE(blob->damaged());
    EXPECT_EQ(ErrorOf([&] { blob->ReadBlob(c.ref); }), kErrBlobFileDamaged);
    EXPECT_EQ(ErrorOf([&] { blob->FreeChain(c.ref); }), c.free_error);
    EXPECT_TRUE(blob->damaged());
    EXPECT_EQ(ErrorOf([&] { blob->WriteBlob(0, Pattern(5, 1)); }), kErrBlobFileDamaged);
  }
}

// Four 0xFF bytes make the length -1, which length and tag both report as damage.
TEST_F(MemoBlobTest, NegativeBlobLengthIsDamage) {
  WriteFile("t.blb", FileImage(512, 2, 1, 512).Block(1, -1, {0xFF, 0xFF, 0xFF, 0xFF}).bytes());
  auto blob = OpenBlob();
  EXPECT_EQ(ErrorOf([&] { blob->GetBlobLength(1); }), kErrBlobFileDamaged);
  EXPECT_EQ(ErrorOf([&] { blob->GetBlobTag(1); }), kErrBlobFileDamaged);
}

// In each image the first free block 1 has a bad link. Opening succeeds, and the first write finds
// the bad link and marks the file damaged.
TEST_F(MemoBlobTest, BrokenFreeListsRefuseAllocation) {
  struct Case {
    const char* name;
    FileImage image;
  };
  const Case kCases[] = {
      {"negative link", FileImage(kMemoBlock, 1, 2, kMemoBlock).Block(1, -5, {}).Block(2, -1, {})},
      {"link to header", FileImage(kMemoBlock, 1, 2, kMemoBlock).Block(1, 0, {}).Block(2, -1, {})},
      {"self link", FileImage(kMemoBlock, 1, 2, kMemoBlock).Block(1, 1, {}).Block(2, -1, {})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile("t.mmo", c.image.bytes());
    auto memo = OpenMemo();
    ASSERT_FALSE(memo->damaged());
    EXPECT_EQ(ErrorOf([&] { memo->WriteMemo(0, "x"); }), kErrBlobFileDamaged);
    EXPECT_TRUE(memo->damaged());
    // The first free block ends up at 3, one past highest 2.
    EXPECT_EQ(memo->first_free(), 3);
    EXPECT_EQ(ErrorOf([&] { memo->WriteMemo(0, "x"); }), kErrBlobFileDamaged);
    // Opening again clears the flag.
    memo.reset();
    memo = OpenMemo();
    // The damaged flag belongs to the open object, so a fresh open starts without it.
    EXPECT_FALSE(memo->damaged());
  }
}

// 700 characters plus the end byte need 3 blocks, and following the list 2, 3, 2 would give block
// 2 twice.
TEST_F(MemoBlobTest, AFreeListLeadingBackIntoTheValueIsDamage) {
  // 2 -> 3 -> 2: a three-block value would get block 2 twice.
  WriteFile("t.mmo", FileImage(kMemoBlock, 2, 3, kMemoBlock)
                         .Block(1, -1, {})
                         .Block(2, 3, {})
                         .Block(3, 2, {})
                         .bytes());
  auto memo = OpenMemo();
  EXPECT_EQ(ErrorOf([&] { memo->WriteMemo(0, Text(700)); }), kErrBlobFileDamaged);
  EXPECT_TRUE(memo->damaged());
}

// Header checks at open: each bad field marks a blob file damaged, and the block size then reads
// 512.
TEST_F(MemoBlobTest, ImplausibleHeadersMarkTheFileDamaged) {
  struct Case {
    const char* name;
    std::int32_t first_free, highest, block_size;
    bool damaged;
    int block_size_after;
    std::size_t length = kStoragePage;
  };
  const Case kCases[] = {
      {"plain", 1, 0, 512, false, 512},
      {"block size 0 reads 4096", 1, 0, 0, false, 4096},
      {"negative block size", 1, 0, -512, true, 512},
      {"block size too small", 1, 0, 8, true, 512},
      {"largest block size", 1, 0, 65768, false, 65768, 2 * 65768},
      {"largest block size, file too short", 1, 0, 65768, true, 65768},
      {"block size too large", 1, 0, 65769, true, 512},
      {"first free beyond the file", 17, 0, 512, true, 512},
      {"first free 0", 0, 0, 512, true, 512},
      {"negative highest", 1, -3, 512, true, 512},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile("t.blb", FileImage(512, c.first_free, c.highest, c.block_size, c.length).bytes());
    auto blob = OpenBlob();
    EXPECT_EQ(blob->damaged(), c.damaged);
    EXPECT_EQ(blob->block_size(), c.block_size_after);
    EXPECT_EQ(ErrorOf([&] { blob->WriteBlob(0, Pattern(5, 1)); }),
              c.damaged ? kErrBlobFileDamaged : 0);
  }
}

TEST_F(MemoBlobTest, HeaderBlockSizeZeroMeans4096) {
  // A blob value's block payload starts with its four-byte length, here 3.
  const Bytes data = {3, 0, 0, 0, 'a', 'b', 'c'};  // length 3, then the data
  // A stored block size of 0 is read as 4096, so the one-page file holds the header and block 1.
  WriteFile("t.blb", FileImage(4096, 2, 1, 0).Block(1, -1, data).bytes());
  auto blob = OpenBlob();
  EXPECT_EQ(blob->block_size(), 4096);
  EXPECT_EQ(blob->ReadBlob(1), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(blob->GetBlobTag(1), 'a' | 'b' << 8);
}

// A memo file keeps its 256-byte blocks even when its header says 4096.
TEST_F(MemoBlobTest, MemoFilesIgnoreTheStoredBlockSize) {
  Bytes payload = {'h', 'i', 0};
  WriteFile("t.mmo", FileImage(kMemoBlock, 2, 1, 4096).Block(1, -1, payload).bytes());
  auto memo = OpenMemo();
  EXPECT_FALSE(memo->damaged());
  EXPECT_EQ(memo->block_size(), kMemoBlock);
  EXPECT_EQ(memo->ReadMemo(1), "hi");
}

TEST_F(MemoBlobTest, BlockNumbersStopBelow2To28) {
  // highest block 2^28 - 3: one more block fits, the one after would need 29 bits.
  constexpr std::int32_t kHighest = (1 << 28) - 3;
  Bytes header(kMemoBlock, 0);
  PutI32(header, 0, kHighest + 1);
  PutI32(header, 4, kHighest);
  PutI32(header, 8, kMemoBlock);
  // The header alone, then stretched to (kHighest + 1) × 256 bytes so that highest lies within the
  // file.
  WriteFile("t.mmo", header);
  {
    platform::File file;
    ASSERT_EQ(file.Open(Path("t.mmo"), platform::FileAccess::kReadWrite,
                        platform::FileCreation::kOpenExisting),
              0);
    if (file.Truncate(std::uint64_t{kHighest + 1} * kMemoBlock) != 0) {
      // Skips on file systems that cannot stretch a file to that size.
      GTEST_SKIP() << "no room for a sparse file";
    }
  }
  auto memo = OpenMemo();
  ASSERT_FALSE(memo->damaged());
  EXPECT_EQ(memo->WriteMemo(0, "x"), kHighest + 1);
  EXPECT_EQ(memo->ReadMemo(kHighest + 1), "x");
  // Being too large is refused without marking the file damaged.
  EXPECT_EQ(ErrorOf([&] { memo->WriteMemo(0, "y"); }), kErrBlockFileTooLarge);
  EXPECT_FALSE(memo->damaged());
  memo->Close();
  // Cuts the stretched file back to empty so it does not stay in the scratch directory.
  Truncate("t.mmo", 0);
}

// A block size of 11 in the constructor is refused, and so are 70000 and 0 through SetBlockSize,
// although a stored 0 is read as 4096.
TEST_F(MemoBlobTest, BadBlockSizeSettingsAreRefused) {
  EXPECT_EQ(ErrorOf([&] { BlobFile blob(fs_, kOwner, 5, nullptr, 11, manager_); }),
            kErrInvalidParameterValue);
  BlobFile blob(fs_, kOwner, 5, nullptr, 512, manager_);
  EXPECT_EQ(ErrorOf([&] { blob.SetBlockSize(70000); }), kErrInvalidParameterValue);
  EXPECT_EQ(ErrorOf([&] { blob.SetBlockSize(0); }), kErrInvalidParameterValue);
}

// --- The memo check ---

TEST_F(MemoBlobTest, CheckOfAFileThisClassWroteFindsNothing) {
  auto memo = NewMemo();
  std::vector<MemoFile::Reference> refs;
  std::int32_t spare = 0;
  for (int i = 1; i <= 8; ++i) {
    const std::int32_t ref = memo->WriteMemo(0, Text(static_cast<std::size_t>(i) * 130));
    if (i % 3 == 0) {
      spare = memo->WriteMemo(spare, Text(static_cast<std::size_t>(i) * 50));
    }
    // A reference names the record, the field and the value's first block.
    refs.push_back({i, "Notes", ref});
  }
  refs[2].first_block = memo->WriteMemo(refs[2].first_block, "");
  refs[5].first_block = memo->WriteMemo(refs[5].first_block, Text(900));
  refs.push_back({9, "Other", spare});
  EXPECT_EQ(memo->CheckChains(refs), std::vector<std::string>{});
}

// Each image has one kind of fault, and the check returns its findings in the order of the
// references given.
TEST_F(MemoBlobTest, CheckReportsEachKindOfFault) {
  const Bytes full = Repeat(252, 'a');
  const Bytes end = {'z', 0};
  using Refs = std::vector<MemoFile::Reference>;
  struct Case {
    const char* name;
    FileImage image;
    Refs refs;
    std::vector<std::string> findings;
  };
  const Case kCases[] = {
      {"sound",
       FileImage(kMemoBlock, 3, 2, kMemoBlock).Block(1, 2, full).Block(2, -1, end),
       Refs{{1, "Notes", 1}, {2, "Notes", 0}},
       {}},
      {"free list cycle",
       FileImage(kMemoBlock, 2, 3, kMemoBlock).Block(1, -1, end).Block(2, 3, {}).Block(3, 2, {}),
       Refs{{1, "Notes", 1}},
       {"Freelist contains cycles"}},
      {"invalid block",
       FileImage(kMemoBlock, 3, 2, kMemoBlock).Block(1, 2, full).Block(2, -1, end),
       Refs{{1, "Notes", 1}, {2, "Notes", 9}, {3, "Notes", -2}},
       {"Record 2, field Notes - Invalid block in chain.",
        "Record 3, field Notes - Invalid block in chain."}},
      {"link to header",
       FileImage(kMemoBlock, 2, 1, kMemoBlock).Block(1, 0, full),
       Refs{{4, "Text", 1}},
       {"Record 4, field Text - Invalid block in chain."}},
      {"unused block in chain",
       FileImage(kMemoBlock, 2, 2, kMemoBlock).Block(1, 2, full).Block(2, 3, {}),
       Refs{{1, "Notes", 1}},
       {"Record 1, field Notes - Chain contains unused block."}},
      {"used twice",
       FileImage(kMemoBlock, 3, 2, kMemoBlock).Block(1, 2, full).Block(2, -1, end),
       Refs{{1, "Notes", 1}, {2, "Notes", 2}},
       {"Record 2, field Notes - Block is used twice."}},
      {"cyclic chain",
       FileImage(kMemoBlock, 3, 2, kMemoBlock).Block(1, 2, full).Block(2, 1, full),
       Refs{{1, "Notes", 1}},
       {"Record 1, field Notes - Block is used twice."}},
      {"lost block",
       FileImage(kMemoBlock, 3, 2, kMemoBlock).Block(1, -1, end).Block(2, -1, end),
       Refs{{1, "Notes", 1}},
       {"Unused block not in freelist"}},
      {"wrong block count",
       FileImage(kMemoBlock, 41, 40, kMemoBlock).Block(1, -1, end),
       Refs{{1, "Notes", 1}},
       {"Wrong block count"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile("t.mmo", c.image.bytes());
    auto memo = OpenMemo();
    EXPECT_EQ(memo->CheckChains(c.refs), c.findings);
  }
}

// A directory file system whose reads of one position fail.
class FailingReadFileSystem : public OSFileSystem {
 public:
  using OSFileSystem::OSFileSystem;
  // -1 matches no read position, so reads fail only once a test sets a real position.
  std::int64_t fail_read_at = -1;
  std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t count,
                      std::int64_t position) override {
    // Sets the general-failure error, then returns -1 as a failed read does.
    if (position == fail_read_at) {
      SetLastError(kErrorGeneralFailure);
      return -1;
    }
    return OSFileSystem::ReadAt(handle, buffer, count, position);
  }
};

TEST_F(MemoBlobTest, CheckReportsReadErrors) {
  // Blocks 32 and 33 lie in the second storage page, which cannot be read.
  WriteFile("t.mmo", FileImage(kMemoBlock, 34, 33, kMemoBlock, 2 * kStoragePage).bytes());
  FailingReadFileSystem failing(dir_.path());
  failing.fail_read_at = kStoragePage;
  MemoFile memo(failing, kOwner, 5, nullptr, manager_);
  memo.Open("t.mmo", false, true);
  EXPECT_EQ(memo.CheckChains({}), std::vector<std::string>{"Read error"});
}

// A new blob file has no chains and no free list, so the check finds nothing.
TEST_F(MemoBlobTest, BlobCheckFindsNothing) {
  auto blob = NewBlob();
  EXPECT_TRUE(blob->CheckChains().empty());
}

}  // namespace
}  // namespace db::storage
