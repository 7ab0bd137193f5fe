/*
 * Exercises the storage encryption layer, from raw buffer round trips up to the rules that pick a
 * cipher for a table and the check data that separates a right key from a wrong one. Small helpers
 * build a fixed byte pattern, hex-encode results so mismatches print readably, encrypt a copy of a
 * buffer, turn a thrown EngineError into its number, and supply a counting RandomSource so check
 * data repeats across runs. The block-cipher tests rebuild the chaining by hand over Nettle's
 * single-block Blowfish and AES-128 calls and compare byte for byte, while fixed hex and hash
 * values pin the stored formats. Table-driven cases then walk CreateEncryption, ChooseEncryption
 * and PrepareNewTableProtection through kinds, passwords and levels, and a round-trip test checks
 * that a prepared table reopens through ChooseEncryption with the same cipher.
 */
#include "db/storage/encryption.h"

#include <gtest/gtest.h>
#include <nettle/aes.h>
#include <nettle/blowfish.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/engine_error.h"

namespace db::storage {
namespace {

// Covers empty input, lengths below, at and just past the 8-byte Blowfish and 16-byte AES blocks,
// and longer buffers, so both the whole-block chain and the partial tail are hit.
constexpr std::size_t kLengths[] = {0, 1, 7, 8, 13, 15, 16, 17, 100, 4096};

std::vector<std::uint8_t> Pattern(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  // Byte i is (i * 37 + 11) mod 256, e.g. 11, 48, 85 for i = 0, 1, 2. Because 37 is odd the values
  // only repeat after 256 bytes, so neighbouring blocks never hold equal plaintext.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return bytes;
}

std::string Hex(const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    // High nibble first, so the byte 0xAB prints as "ab".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); }

// The vector is taken by value, so the caller's bytes stay untouched and only the returned copy is
// encrypted in place.
std::vector<std::uint8_t> Encrypted(const Encryption& encryption, std::vector<std::uint8_t> bytes) {
  encryption.Encrypt(bytes.data(), bytes.size());
  return bytes;
}

// The engine error number a call raises, 0 when it raises nothing.
template <typename Call>
int ErrorOf(Call&& call) {
  // Only EngineError is caught; any other exception still fails the test. A call that returns
  // normally yields 0.
  try {
    call();
  } catch (const EngineError& error) {
    return error.number();
  }
  return 0;
}

// A fixed sequence instead of the process generator.
RandomSource Counter() {
  // The counter lives behind a shared pointer, so copies of the returned callable advance one
  // shared count. Post-increment makes the sequence 0, 7, 14, 21, and so on.
  auto next = std::make_shared<std::uint32_t>(0);
  return [next] { return (*next)++ * 7u; };
}

// Casts any int unchecked, which lets the tables feed out-of-range kinds such as 0, 7 and 255.
EncryptionKind Kind(int value) { return static_cast<EncryptionKind>(value); }

// ---------------------------------------------------------------------------------------
// Buffers

TEST(EncryptionTest, EveryKindRoundTripsEveryLengthAndKeepsItsBounds) {
  // Sixteen 0xEE bytes after the data catch any write past the given length, such as a cipher
  // rounding up to a whole block.
  constexpr std::size_t kGuard = 16;
  for (int kind = 1; kind <= 6; ++kind) {
    // The password holds a semicolon because kind 3 rejects a password without one (see the
    // CreateEncryption cases).
    const auto encryption = CreateEncryption(Kind(kind), u"Geheim;4711");
    for (std::size_t length : kLengths) {
      const std::vector<std::uint8_t> plain = Pattern(length);
      std::vector<std::uint8_t> buffer(length + kGuard, 0xEE);
      std::copy(plain.begin(), plain.end(), buffer.begin());
      // Encrypt and Decrypt get only the length, so the guard bytes must come back unchanged as
      // well as the data.
      encryption->Encrypt(buffer.data(), length);
      encryption->Decrypt(buffer.data(), length);
      EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + length), plain)
          << "kind " << kind << " length " << length;
      EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + length, buffer.end()),
                std::vector<std::uint8_t>(kGuard, 0xEE))
          << "kind " << kind << " length " << length;
    }
  }
}

// Same object twice and a fresh object with the same password must give identical bytes, so no
// call may mix in per-call state or randomness.
TEST(EncryptionTest, SameInputGivesSameBytesAndCiphersChangeThem) {
  for (int kind = 1; kind <= 6; ++kind) {
    const auto first = CreateEncryption(Kind(kind), u"Geheim;4711");
    const auto second = CreateEncryption(Kind(kind), u"Geheim;4711");
    for (std::size_t length : kLengths) {
      const std::vector<std::uint8_t> plain = Pattern(length);
      const std::vector<std::uint8_t> once = Encrypted(*first, plain);
      EXPECT_EQ(Encrypted(*first, plain), once) << "kind " << kind << " length " << length;
      EXPECT_EQ(Encrypted(*second, plain), once) << "kind " << kind << " length " << length;
      // Only kinds 3 to 6 must change the bytes, and only from 8 bytes on; kinds 1 and 2 are
      // checked below as leaving data plain.
      if (kind >= 3 && length >= 8) {
        EXPECT_NE(once, plain) << "kind " << kind << " length " << length;
      }
    }
  }
}

TEST(EncryptionTest, ProtectionOnlyKindsLeaveBytesPlain) {
  for (int kind : {1, 2}) {
    const std::vector<std::uint8_t> plain = Pattern(100);
    EXPECT_EQ(Encrypted(*CreateEncryption(Kind(kind), u"x"), plain), plain);
  }
}

TEST(EncryptionTest, DifferentKeysGiveDifferentBytes) {
  const std::vector<std::uint8_t> plain = Pattern(40);
  // FastEncryption takes a numeric key while the two block ciphers take a password; a one-step
  // change in either must change 40 bytes of output.
  EXPECT_NE(Encrypted(FastEncryption(1), plain), Encrypted(FastEncryption(2), plain));
  EXPECT_NE(Encrypted(BlowfishEncryption(u"a"), plain), Encrypted(BlowfishEncryption(u"b"), plain));
  EXPECT_NE(Encrypted(RijndaelEncryption(u"a"), plain), Encrypted(RijndaelEncryption(u"b"), plain));
}

// ---------------------------------------------------------------------------------------
// Block ciphers against Nettle's raw block functions, chained by hand here.

struct RawCipher {
  // Block size in bytes; ReferenceChain walks the data in steps of it.
  std::size_t block;
  // Encrypts exactly one block from the first pointer to the second. ReferenceChain passes the
  // same pointer for both, so in-place use must work.
  std::function<void(const std::uint8_t*, std::uint8_t*)> encrypt;
};

// Chaining as the format defines it: IV = E(0); C[i] = E(P[i] ^ C[i-1]); a tail of r bytes
// is XORed with E(last chain).
std::vector<std::uint8_t> ReferenceChain(const RawCipher& cipher, std::vector<std::uint8_t> data) {
  // The chain starts as an all-zero block and is encrypted in place to give the first chaining
  // value E(0).
  std::vector<std::uint8_t> chain(cipher.block, 0);
  cipher.encrypt(chain.data(), chain.data());
  std::size_t at = 0;
  // Runs while a whole block remains. With 13 bytes and 8-byte blocks it runs once (at = 0) and
  // leaves at = 8.
  for (; at + cipher.block <= data.size(); at += cipher.block) {
    for (std::size_t i = 0; i < cipher.block; ++i) data[at + i] ^= chain[i];
    cipher.encrypt(&data[at], &data[at]);
    // The ciphertext just written becomes the chaining value for the next block.
    chain.assign(data.begin() + at, data.begin() + at + cipher.block);
  }
  // A partial tail of 1 to block-1 bytes is masked instead of block-encrypted, so the output
  // length always equals the input length. Empty data returns empty.
  if (at < data.size()) {
    std::vector<std::uint8_t> mask(cipher.block);
    // The mask is E(last ciphertext block), or E(E(0)) when no whole block came first, e.g. for 7
    // bytes under Blowfish.
    cipher.encrypt(chain.data(), mask.data());
    for (std::size_t i = 0; at + i < data.size(); ++i) data[at + i] ^= mask[i];
  }
  return data;
}

CipherKey CountingKey() {
  CipherKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

TEST(BlockCipherTest, BlowfishMatchesHandChainedNettleBlocks) {
  const CipherKey key = CountingKey();
  // Held by a shared pointer so every copy of the std::function below uses one live key schedule.
  auto context = std::make_shared<blowfish_ctx>();
  blowfish128_set_key(context.get(), key.data());
  const RawCipher raw{BLOWFISH_BLOCK_SIZE, [context](const std::uint8_t* in, std::uint8_t* out) {
                        // Nettle's block calls take the destination before the source, hence out
                        // before in.
                        blowfish_encrypt(context.get(), BLOWFISH_BLOCK_SIZE, out, in);
                      }};
  // Built straight from the raw key, bypassing password hashing, so both sides run with identical
  // key bytes.
  const BlowfishEncryption encryption(key);
  for (std::size_t length : kLengths) {
    // Compared as hex strings so a failure prints the differing bytes readably.
    EXPECT_EQ(Hex(Encrypted(encryption, Pattern(length))),
              Hex(ReferenceChain(raw, Pattern(length))))
        << length;
  }
}

TEST(BlockCipherTest, RijndaelMatchesHandChainedNettleBlocks) {
  const CipherKey key = CountingKey();
  auto context = std::make_shared<aes128_ctx>();
  aes128_set_encrypt_key(context.get(), key.data());
  const RawCipher raw{AES_BLOCK_SIZE, [context](const std::uint8_t* in, std::uint8_t* out) {
                        aes128_encrypt(context.get(), AES_BLOCK_SIZE, out, in);
                      }};
  const RijndaelEncryption encryption(key);
  for (std::size_t length : kLengths) {
    EXPECT_EQ(Hex(Encrypted(encryption, Pattern(length))),
              Hex(ReferenceChain(raw, Pattern(length))))
        << length;
  }
}

// Hex-encodes the first 16 bytes of the derived key; an empty password is included as an edge
// case.
TEST(BlockCipherTest, KeyIsMd5OfUtf16LittleEndianPassword) {
  // Expected digests computed outside this code base from the UTF-16LE bytes.
  EXPECT_EQ(Hex(CipherKeyFromPassword(u"").data(), 16), "d47674ac2c7e54972b55dccb0338e717");
  EXPECT_EQ(Hex(CipherKeyFromPassword(u"abc").data(), 16), "ce6c67182861bfe1a99d08a44141c2b9");
  EXPECT_EQ(Hex(CipherKeyFromPassword(u"Geheim").data(), 16), "eb672553a8324067497da307f7420b02");
}

TEST(BlockCipherTest, TailDependsOnTheFullBlocksBeforeIt) {
  // Two 13-byte records that differ only in their first byte differ in their tail too.
  std::vector<std::uint8_t> a = Pattern(13);
  std::vector<std::uint8_t> b = a;
  // Flips one bit in the first full Blowfish block only.
  b[0] ^= 1;
  const BlowfishEncryption encryption(u"Geheim");
  a = Encrypted(encryption, a);
  b = Encrypted(encryption, b);
  // Bytes 8 to 12 are the 5-byte tail, masked with E(C[0]). Changing P[0] changes C[0], hence the
  // mask, hence every tail byte.
  EXPECT_NE(std::vector<std::uint8_t>(a.begin() + 8, a.end()),
            std::vector<std::uint8_t>(b.begin() + 8, b.end()));
}

// ---------------------------------------------------------------------------------------
// Stored formats. The fast scramble, hash and password scramble values were computed once by
// an independent script from the formats as documented in encryption.cpp; the block-cipher
// values were produced once by this implementation after the hand-chained check above.
// They pin the formats that stored files depend on.

TEST(StoredFormatTest, FastScramblePasswordHashAndCiphersStayFixed) {
  // Thirteen bytes give Blowfish one whole block plus a 5-byte tail, while for AES all 13 bytes
  // are tail.
  const std::vector<std::uint8_t> plain = Pattern(13);
  EXPECT_EQ(Hex(Encrypted(FastEncryption(0x12345678u), plain)), "7ec22b93364489a69856d89953");
  EXPECT_EQ(Hex(Encrypted(FastEncryption(0), plain)), "e7a19905dc246145510c3234e9");
  EXPECT_EQ(PasswordHash(u""), 0x5D1F2C47u);
  EXPECT_EQ(PasswordHash(u"Geheim"), 0x6BCD6C9Fu);
  EXPECT_EQ(Hex(Encrypted(BlowfishEncryption(u"Geheim"), plain)), "25501e264487f198c4280ee185");
  EXPECT_EQ(Hex(Encrypted(RijndaelEncryption(u"Geheim"), plain)), "88b785619298f151f3d8039f58");
}

TEST(StoredFormatTest, PasswordScrambleStaysFixed) {
  // The narrow overload; the wide one is pinned by the round-trip test below.
  const std::string scrambled = ScrambleStoredPassword(std::string_view("GEHEIM"));
  EXPECT_EQ(Hex(reinterpret_cast<const std::uint8_t*>(scrambled.data()), scrambled.size()),
            "0c5c26621a40");
}

// ---------------------------------------------------------------------------------------
// Password hash and stored-password scramble

TEST(PasswordHashTest, DependsOnEveryUnitAndItsOrder) {
  // Order, letter case and the case of a non-ASCII letter must each change the hash, and a literal
  // must hash like an owned std::u16string holding the same units.
  EXPECT_NE(PasswordHash(u"ab"), PasswordHash(u"ba"));
  EXPECT_NE(PasswordHash(u"Geheim"), PasswordHash(u"geheim"));
  EXPECT_NE(PasswordHash(u"\u00e4"), PasswordHash(u"\u00c4"));
  EXPECT_EQ(PasswordHash(u"Geheim"), PasswordHash(std::u16string(u"Geheim")));
}

TEST(StoredPasswordScrambleTest, IsItsOwnInverseAndHidesTheText) {
  // The four-byte entry is built with an explicit length so its leading NUL and high bytes
  // survive. Empty input must stay empty, since it is the one case allowed to equal its scramble.
  const std::string narrow[] = {"",
                                "A",
                                "GEHEIM",
                                "_en:td_",
                                std::string("\x00\xff\x7f\x80", 4),
                                "A PASSWORD LONGER THAN SIXTEEN CHARACTERS"};
  for (const std::string& text : narrow) {
    const std::string scrambled = ScrambleStoredPassword(std::string_view(text));
    EXPECT_EQ(scrambled.size(), text.size());
    if (!text.empty()) {
      EXPECT_NE(scrambled, text);
    }
    // Scrambling twice restores the text, so one function serves both storing and reading.
    EXPECT_EQ(ScrambleStoredPassword(std::string_view(scrambled)), text);
  }
  // Includes a non-ASCII letter, a character outside ASCII and Latin-1, and a surrogate pair:
  // U+1F600 takes two UTF-16 units.
  const std::u16string wide[] = {u"", u"Geheim", u"\u00dcbung\u20ac", u"\U0001F600x",
                                 u"a wide password longer than sixteen units"};
  for (const std::u16string& text : wide) {
    const std::u16string scrambled = ScrambleStoredPassword(std::u16string_view(text));
    EXPECT_EQ(scrambled.size(), text.size());
    if (!text.empty()) {
      EXPECT_NE(scrambled, text);
    }
    EXPECT_EQ(ScrambleStoredPassword(std::u16string_view(scrambled)), text);
  }
}

TEST(StoredPasswordScrambleTest, KeepsAsciiAsciiAndSurrogatesInTheirHalf) {
  const std::string scrambled = ScrambleStoredPassword(std::string_view("SECRET PASSWORD!"));
  // ASCII in must give ASCII out.
  for (char c : scrambled) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  const std::u16string wide = ScrambleStoredPassword(std::u16string_view(u"\U0001F600"));
  // A high surrogate stays in D800-DBFF and a low one in DC00-DFFF, so the output keeps a
  // well-formed surrogate pair.
  EXPECT_GE(wide[0], 0xD800);
  EXPECT_LE(wide[0], 0xDBFF);
  EXPECT_GE(wide[1], 0xDC00);
  EXPECT_LE(wide[1], 0xDFFF);
}

// ---------------------------------------------------------------------------------------
// CreateEncryption

TEST(CreateEncryptionTest, FailuresAreWrongPassword) {
  struct Case {
    int kind;
    const char16_t* password;
    int error;
  };
  // Kind 1 accepts an empty password, kinds 2 to 6 reject it, kind 3 needs a semicolon but not a
  // numeric code, and kinds 0, 7 and 255 fail with the same number as an empty password.
  const Case cases[] = {
      {1, u"", 0},  {2, u"x", 0},        {3, u"a;b", 0}, {4, u"x", 0},  {5, u"x", 0},
      {6, u"x", 0}, {2, u"", 38},        {3, u"", 38},   {4, u"", 38},  {5, u"", 38},
      {6, u"", 38}, {3, u"no code", 38}, {0, u"x", 38},  {7, u"x", 38}, {255, u"x", 38},
  };
  for (const Case& c : cases) {
    // The created object is discarded; only whether and what the call throws is checked.
    EXPECT_EQ(ErrorOf([&] { CreateEncryption(Kind(c.kind), c.password); }), c.error)
        << "kind " << c.kind;
  }
}

TEST(CreateEncryptionTest, KeysFollowTheKind) {
  const std::vector<std::uint8_t> plain = Pattern(33);
  // Level-5 classic hashes the text after ";"; kind 4 hashes the whole password.
  EXPECT_EQ(Encrypted(*CreateEncryption(EncryptionKind::kClassic, u"name;code"), plain),
            Encrypted(FastEncryption(PasswordHash(u"code")), plain));
  // Unlike kClassic, kFast hashes the whole password including the name and semicolon.
  EXPECT_EQ(Encrypted(*CreateEncryption(EncryptionKind::kFast, u"name;code"), plain),
            Encrypted(FastEncryption(PasswordHash(u"name;code")), plain));
  // The factory's block-cipher objects must match ones built from the key CipherKeyFromPassword
  // derives.
  EXPECT_EQ(Encrypted(*CreateEncryption(EncryptionKind::kBlowfish, u"pw"), plain),
            Encrypted(BlowfishEncryption(CipherKeyFromPassword(u"pw")), plain));
  EXPECT_EQ(Encrypted(*CreateEncryption(EncryptionKind::kRijndael, u"pw"), plain),
            Encrypted(RijndaelEncryption(CipherKeyFromPassword(u"pw")), plain));
}

// ---------------------------------------------------------------------------------------
// ChooseEncryption

TEST(ChooseEncryptionTest, Rules) {
  struct Case {
    const char16_t* field;
    const char16_t* password;
    int level;
    int kind;   // expected kind, 0 when the choice fails
    int error;  // expected engine error
  };
  // Code ranges are pinned at both ends: 4294967295 and -1 pass, while 4294967296, -2147483649, an
  // empty code, a space, a second semicolon and non-digits all fail. Levels 0 and 5 fail even with
  // an empty field.
  const Case cases[] = {
      // Empty field: no protection, whatever is supplied.
      {u"", u"", 3, 1, 0},
      {u"", u"anything", 4, 1, 0},
      // Markers: kinds 4-6, a password is needed.
      {u"_en:td_", u"Geheim", 4, 4, 0},
      {u"_en:bf_", u"Geheim", 4, 5, 0},
      {u"_en:rj_", u"Geheim", 4, 6, 0},
      {u"_en:td_", u"", 4, 0, 38},
      {u"_en:bf_", u"", 4, 0, 38},
      {u"_en:rj_", u"", 4, 0, 38},
      // Password only below level 4: compared upper-cased, first 10 characters.
      {u"GEHEIM", u"geheim", 3, 2, 0},
      {u"GEHEIM", u"GeHeIm", 1, 2, 0},
      {u"GEHEIM", u"GEHEIM", 2, 2, 0},
      {u"\u00dcBUNG", u"\u00fcbung", 3, 2, 0},
      {u"ABCDEFGHIJ", u"abcdefghijKLM", 3, 2, 0},
      {u"GEHEIM", u"geheim2", 3, 0, 38},
      {u"GEHEIM", u"", 3, 0, 38},
      // Classic below level 4: name part upper-cased, code part a whole number.
      {u"KASSE", u"kasse;4711", 3, 3, 0},
      {u"KASSE", u"Kasse;-1", 2, 3, 0},
      {u"KASSE", u"kasse;4294967295", 3, 3, 0},
      {u"KASSE", u"kasse;4294967296", 3, 0, 38},
      {u"KASSE", u"kasse;-2147483649", 3, 0, 38},
      {u"KASSE", u"kasse;47x1", 3, 0, 38},
      {u"KASSE", u"kasse;", 3, 0, 38},
      {u"KASSE", u"kasse; 4711", 3, 0, 38},
      {u"KASSE", u"kasse;47;11", 3, 0, 38},
      {u"KASSE", u"other;4711", 3, 0, 38},
      {u"ABCDEFGHIJ", u"abcdefghijk;5", 3, 3, 0},
      // Level 4: exact case, first 10 characters.
      {u"Geheim", u"Geheim", 4, 2, 0},
      {u"Geheim", u"geheim", 4, 0, 38},
      {u"GEHEIM", u"geheim", 4, 0, 38},
      {u"abcdefghij", u"abcdefghijXYZ", 4, 2, 0},
      {u"Kasse;4711", u"Kasse;4711", 4, 2, 0},
      // Levels outside 1-4 are not chosen here.
      {u"", u"", 0, 0, 38},
      {u"", u"", 5, 0, 38},
  };
  for (const Case& c : cases) {
    // Stays 0 when ChooseEncryption throws, which is why failing rows expect kind 0.
    int kind = 0;
    const int error = ErrorOf([&] {
      const ChosenEncryption chosen = ChooseEncryption(c.field, c.password, c.level);
      // A failed ASSERT here only returns from the lambda, so kind also stays 0 and the row is
      // flagged again below.
      ASSERT_NE(chosen.encryption, nullptr);
      kind = static_cast<int>(chosen.kind);
    });
    const std::u16string field(c.field);
    const std::u16string password(c.password);
    // Each UTF-16 unit is narrowed to a char, so non-ASCII text prints garbled in failure labels
    // only.
    const std::string label = "field " + std::string(field.begin(), field.end()) + ", password " +
                              std::string(password.begin(), password.end()) + ", level " +
                              std::to_string(c.level);
    EXPECT_EQ(error, c.error) << label;
    EXPECT_EQ(kind, c.kind) << label;
  }
}

TEST(ChooseEncryptionTest, ClassicNumberIsTheKey) {
  const std::vector<std::uint8_t> plain = Pattern(50);
  // The classic code is the FastEncryption key itself, not a hash. -1 wraps to 0xFFFFFFFF, so
  // signed input is taken modulo 2^32.
  EXPECT_EQ(Encrypted(*ChooseEncryption(u"KASSE", u"kasse;4711", 3).encryption, plain),
            Encrypted(FastEncryption(4711), plain));
  EXPECT_EQ(Encrypted(*ChooseEncryption(u"KASSE", u"kasse;-1", 3).encryption, plain),
            Encrypted(FastEncryption(0xFFFFFFFFu), plain));
  // With the level-4 marker, the same classic-looking password is hashed whole instead.
  EXPECT_EQ(Encrypted(*ChooseEncryption(u"_en:td_", u"kasse;4711", 4).encryption, plain),
            Encrypted(FastEncryption(PasswordHash(u"kasse;4711")), plain));
}

TEST(Level5PasswordTest, OnlyProtectionComparesTheStoredPassword) {
  // For kProtection the stored password must match exactly, case included. For kBlowfish the
  // result is true even with an empty stored value.
  EXPECT_TRUE(Level5PasswordMatches(EncryptionKind::kProtection, u"Geheim", u"Geheim"));
  EXPECT_FALSE(Level5PasswordMatches(EncryptionKind::kProtection, u"Geheim", u"geheim"));
  EXPECT_TRUE(Level5PasswordMatches(EncryptionKind::kBlowfish, u"", u"Geheim"));
}

// ---------------------------------------------------------------------------------------
// New tables

TEST(NewTableProtectionTest, FieldsKindsAndErrors) {
  struct Case {
    int kind;
    const char16_t* password;
    int level;
    const char16_t* field;  // expected plain field
    int stored_kind;        // expected kind
    int error;
  };
  // Level 3 upper-cases the field, levels 2 to 4 cut it to 10 units, and level 4 keeps case. Kind
  // 3 at level 4 becomes kind 4 with the _en:td_ marker, even without a semicolon. At level 5 only
  // kind 2 stores a field.
  const Case cases[] = {
      {1, u"", 3, u"", 1, 0},
      {1, u"ignored", 4, u"", 1, 0},
      {2, u"Geheim", 3, u"GEHEIM", 2, 0},
      {2, u"Geheimnisvolles", 2, u"GEHEIMNISV", 2, 0},
      {2, u"Geheimnisvolles", 4, u"Geheimnisv", 2, 0},
      {3, u"Kasse;4711", 3, u"KASSE", 3, 0},
      {3, u"Kasse;4711", 4, u"_en:td_", 4, 0},
      {3, u"Kasse", 4, u"_en:td_", 4, 0},
      {4, u"Geheim", 4, u"_en:td_", 4, 0},
      {5, u"Geheim", 4, u"_en:bf_", 5, 0},
      {6, u"Geheim", 4, u"_en:rj_", 6, 0},
      {2, u"Geheim", 5, u"Geheim", 2, 0},
      {3, u"Kasse;code", 5, u"", 3, 0},
      {6, u"Geheim", 5, u"", 6, 0},
      // Classic without a usable code part.
      {3, u"Kasse", 3, nullptr, 0, 186},
      {3, u"Kasse;", 3, nullptr, 0, 186},
      {3, u";4711", 3, nullptr, 0, 186},
      {3, u"Kasse;abc", 3, nullptr, 0, 186},
      {3, u"Kasse", 5, nullptr, 0, 186},
      // Empty passwords.
      {2, u"", 3, nullptr, 0, 186},
      {5, u"", 4, nullptr, 0, 186},
      {6, u"", 5, nullptr, 0, 186},
      // Passwords that would open as another kind.
      {2, u"Kasse;4711", 3, nullptr, 0, 186},
      {2, u"_en:bf_", 4, nullptr, 0, 186},
      {2, u"12345678901234567890123456789012345678901", 5, nullptr, 0, 186},
      // Kinds the level cannot hold.
      {4, u"Geheim", 3, nullptr, 0, 117},
      {5, u"Geheim", 1, nullptr, 0, 117},
      {0, u"Geheim", 4, nullptr, 0, 117},
      {7, u"Geheim", 5, nullptr, 0, 117},
      {2, u"Geheim", 6, nullptr, 0, 117},
      {2, u"Geheim", 0, nullptr, 0, 117},
  };
  for (const Case& c : cases) {
    const std::u16string password(c.password);
    const std::string label = "kind " + std::to_string(c.kind) + ", password " +
                              std::string(password.begin(), password.end()) + ", level " +
                              std::to_string(c.level);
    NewTableProtection made;
    const int error =
        ErrorOf([&] { made = PrepareNewTableProtection(Kind(c.kind), password, c.level); });
    EXPECT_EQ(error, c.error) << label;
    // Field and kind are read only for rows that expected and got success, so a null expected
    // field is never turned into a string.
    if (error != 0 || c.error != 0) continue;
    EXPECT_EQ(made.password_field, std::u16string(c.field)) << label;
    EXPECT_EQ(static_cast<int>(made.kind), c.stored_kind) << label;
    ASSERT_NE(made.encryption, nullptr) << label;
  }
}

TEST(NewTableProtectionTest, OpensAgainWithTheSameCipher) {
  struct Case {
    int kind;
    const char16_t* password;
    int level;
  };
  const Case cases[] = {{1, u"", 2},       {2, u"geheim", 3},     {3, u"kasse;4711", 1},
                        {2, u"Geheim", 4}, {3, u"kasse;4711", 4}, {4, u"Geheim", 4},
                        {5, u"Geheim", 4}, {6, u"Geheim", 4}};
  const std::vector<std::uint8_t> plain = Pattern(77);
  for (const Case& c : cases) {
    // Levels stay within 1 to 4 because ChooseEncryption rejects other levels.
    const NewTableProtection made = PrepareNewTableProtection(Kind(c.kind), c.password, c.level);
    // The stored field from preparation is what a later open sees, so the same password and level
    // must pick the same kind and key.
    const ChosenEncryption chosen = ChooseEncryption(made.password_field, c.password, c.level);
    EXPECT_EQ(chosen.kind, made.kind) << c.kind;
    EXPECT_EQ(Encrypted(*chosen.encryption, plain), Encrypted(*made.encryption, plain)) << c.kind;
  }
}

// ---------------------------------------------------------------------------------------
// Check data

TEST(CheckBlockTest, VerifiesWithTheRightKeyOnly) {
  struct Case {
    std::shared_ptr<Encryption> right;
    std::shared_ptr<Encryption> wrong;
  };
  // Each wrong key differs minimally: letter case, a numeric key one higher, a trailing space, or
  // a different word.
  const Case cases[] = {
      {std::make_shared<FastEncryption>(PasswordHash(u"Geheim")),
       std::make_shared<FastEncryption>(PasswordHash(u"geheim"))},
      {std::make_shared<FastEncryption>(4711), std::make_shared<FastEncryption>(4712)},
      {std::make_shared<BlowfishEncryption>(u"Geheim"),
       std::make_shared<BlowfishEncryption>(u"Geheim ")},
      {std::make_shared<RijndaelEncryption>(u"Geheim"),
       std::make_shared<RijndaelEncryption>(u"Falsch")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Record size 1234 and column count 17 go into the block; Counter makes the filler letters
    // repeat across runs.
    const auto block = MakeCheckBlock(*cases[i].right, 1234, 17, Counter());
    EXPECT_TRUE(VerifyCheckBlock(*cases[i].right, block, 1234, 17)) << i;
    EXPECT_FALSE(VerifyCheckBlock(*cases[i].wrong, block, 1234, 17)) << i;
    // Changing either the record size or the column count by one must also fail.
    EXPECT_FALSE(VerifyCheckBlock(*cases[i].right, block, 1235, 17)) << i;
    EXPECT_FALSE(VerifyCheckBlock(*cases[i].right, block, 1234, 18)) << i;
  }
}

TEST(CheckBlockTest, PlainLayoutAndBadSizes) {
  // NoEncryption leaves the bytes plain, so the layout can be read directly.
  const NoEncryption none;
  const auto block = MakeCheckBlock(none, 32767, 999, Counter());
  for (std::size_t unit = 0; unit < kCheckTextLength; ++unit) {
    // Each unit is two bytes, low byte first.
    const int value = block[2 * unit] | (block[2 * unit + 1] << 8);
    if (unit == kCheckBlockRecordSizeUnit) {
      EXPECT_EQ(value, 32767);
    } else if (unit == kCheckBlockColumnCountUnit) {
      EXPECT_EQ(value, 999);
    } else {
      EXPECT_TRUE(value >= 'a' && value <= 'z') << unit;
    }
  }
  EXPECT_TRUE(VerifyCheckBlock(none, block, 32767, 999));
  // A block cut by one byte and an empty span must both be rejected.
  EXPECT_FALSE(VerifyCheckBlock(none, std::span(block).first(79), 32767, 999));
  EXPECT_FALSE(VerifyCheckBlock(none, {}, 32767, 999));
}

TEST(CheckBlockTest, ProcessGeneratorGivesLettersToo) {
  const NoEncryption none;
  // Without a RandomSource the process generator fills the letters.
  const auto block = MakeCheckBlock(none, 100, 3);
  EXPECT_TRUE(VerifyCheckBlock(none, block, 100, 3));
  // Unit 0 is a letter unit: low byte a lowercase letter, high byte zero.
  EXPECT_TRUE(block[0] >= 'a' && block[0] <= 'z' && block[1] == 0);
}

TEST(CheckTextTest, FixedLettersAmongRandomOnes) {
  const std::u16string text = MakeCheckText(Counter());
  ASSERT_EQ(text.size(), kCheckTextLength);
  for (char16_t c : text) EXPECT_TRUE(c >= u'a' && c <= u'z');
  // These three positions hold the same letters whatever the generator returns; VerifyCheckText
  // relies on them.
  EXPECT_EQ(text[5], u'v');
  EXPECT_EQ(text[18], u'd');
  EXPECT_EQ(text[33], u'k');
  EXPECT_TRUE(VerifyCheckText(text));
  EXPECT_TRUE(VerifyCheckText(MakeCheckText()));

  std::u16string damaged = text;
  // Changing a single fixed letter must fail, as must a text one unit short, one unit long, or
  // empty.
  damaged[18] = u'e';
  EXPECT_FALSE(VerifyCheckText(damaged));
  EXPECT_FALSE(VerifyCheckText(text.substr(0, 39)));
  EXPECT_FALSE(VerifyCheckText(text + u"a"));
  EXPECT_FALSE(VerifyCheckText(u""));
}

TEST(CheckTextTest, DescriptionBlockReadWithWrongKeyFails) {
  // The check text travels inside the encrypted description block: length, then the units.
  const std::u16string text = MakeCheckText(Counter());
  // The first two bytes hold the text length as a little-endian 16-bit value, followed by each
  // unit low byte first.
  std::vector<std::uint8_t> block = {40, 0};
  for (char16_t c : text) {
    block.push_back(static_cast<std::uint8_t>(c & 0xFF));
    block.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  // Padded with zeros to 300 bytes, which is 18 AES blocks plus a 12-byte tail and 37
  // Blowfish-sized blocks plus 4, so both chain and tail paths run.
  block.resize(300, 0);
  // Encrypts with one object and decrypts with the other, then reads the text units back from byte
  // offset 2.
  const auto read_back = [&block](const Encryption& writer, const Encryption& reader) {
    std::vector<std::uint8_t> bytes = block;
    writer.Encrypt(bytes.data(), bytes.size());
    reader.Decrypt(bytes.data(), bytes.size());
    std::u16string units;
    for (std::size_t i = 0; i < kCheckTextLength; ++i) {
      units.push_back(static_cast<char16_t>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8)));
    }
    return units;
  };
  const RijndaelEncryption right(u"Geheim");
  const RijndaelEncryption wrong(u"Geheim2");
  EXPECT_TRUE(VerifyCheckText(read_back(right, right)));
  // A wrong Rijndael password or a wrong fast key must garble the text enough that VerifyCheckText
  // rejects it.
  EXPECT_FALSE(VerifyCheckText(read_back(right, wrong)));
  EXPECT_FALSE(VerifyCheckText(read_back(FastEncryption(1), FastEncryption(2))));
}

}  // namespace
}  // namespace db::storage
