/*
 * Provides the storage encryption schemes, the password handling that picks one when a table opens
 * and the random check values written beside the data. FastEncryption is a keyed byte scramble,
 * and BlowfishEncryption and RijndaelEncryption share BlockCipherEncryption's chained-block mode
 * over a Nettle cipher; all of them transform buffers in place without changing their length.
 * ChooseEncryption reads a stored password field and the user's password at levels 1 to 4 and
 * returns the kind and the matching scheme. PrepareNewTableProtection builds that field for a new
 * table and then runs it back through ChooseEncryption, so a table is only created if the same
 * password reopens it.
 */
#include "db/storage/encryption.h"

#include <nettle/aes.h>
#include <nettle/blowfish.h>
#include <nettle/md5.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <optional>

#include "db/coding.h"
#include "db/engine_error.h"
#include "platform/random.h"

namespace db::storage {
namespace {

// ---------------------------------------------------------------------------------------
// Fast scramble (FastEncryption). STORED FORMAT: records, memo and blob blocks of kind 3
// and 4 tables are written with it; never change it.
//
//   state = key XOR 0x3C6EF372
//   chain = 0xA5
//   for every byte b, first to last:
//     state = state * 1664525 + 1013904223   (mod 2^32)
//     mask  = state >> 24                     (top byte)
//     c     = ((b XOR mask) + chain) mod 256
//     chain = c
//   Decryption runs the same state sequence: b = ((c - chain) mod 256) XOR mask; chain = c.
// ---------------------------------------------------------------------------------------
constexpr std::uint32_t kFastKeyMix = 0x3C6EF372u;
constexpr std::uint8_t kFastChainStart = 0xA5;
constexpr std::uint32_t kFastMultiplier = 1664525u;
constexpr std::uint32_t kFastIncrement = 1013904223u;

// Advances the caller's state in place, so successive calls walk one sequence that Encrypt and
// Decrypt must consume in the same order, one step per byte.
std::uint8_t NextFastMask(std::uint32_t& state) {
  state = state * kFastMultiplier + kFastIncrement;
  return static_cast<std::uint8_t>(state >> 24);
}

// ---------------------------------------------------------------------------------------
// Password hash (PasswordHash). STORED FORMAT: it keys kind 4 tables and kind 3 tables from
// level 4; never change it.
//
//   h = 0x5D1F2C47
//   for every UTF-16 code unit u, first to last: h = rotate_left(h, 5) + u   (mod 2^32)
// ---------------------------------------------------------------------------------------
constexpr std::uint32_t kPasswordHashStart = 0x5D1F2C47u;
constexpr int kPasswordHashRotation = 5;

// ---------------------------------------------------------------------------------------
// Stored-password scramble (ScrambleStoredPassword). STORED FORMAT: every password field is
// written with it; never change it.
//
//   character i (0-based) becomes character XOR kStoredPasswordMask[i mod 16]; for wide
//   texts only the low byte of the code unit takes part.
// Every mask is below 0x80, so ASCII stays ASCII and a UTF-16 surrogate stays a surrogate
// of the same half; XOR makes the scramble its own inverse.
// ---------------------------------------------------------------------------------------
constexpr std::uint8_t kStoredPasswordMask[16] = {0x4B, 0x19, 0x6E, 0x27, 0x53, 0x0D, 0x7A, 0x31,
                                                  0x64, 0x1F, 0x48, 0x05, 0x72, 0x2C, 0x59, 0x36};

// Adapts Nettle's Blowfish to BlockCipher using the 16-byte CipherKey; one context serves both
// directions.
class BlowfishCipher final : public BlockCipher {
 public:
  explicit BlowfishCipher(const CipherKey& key) {
    // A weak key (reported by the return value) still gives a working cipher; the key comes
    // from the user's password and cannot be refused here.
    static_cast<void>(blowfish128_set_key(&context_, key.data()));
  }
  std::size_t block_size() const override { return BLOWFISH_BLOCK_SIZE; }
  void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const override {
    blowfish_encrypt(&context_, BLOWFISH_BLOCK_SIZE, out, in);
  }
  void DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const override {
    blowfish_decrypt(&context_, BLOWFISH_BLOCK_SIZE, out, in);
  }

 private:
  blowfish_ctx context_;
};

// Keeps two key schedules because Nettle expands the AES key separately for encryption and
// decryption.
class Aes128Cipher final : public BlockCipher {
 public:
  explicit Aes128Cipher(const CipherKey& key) {
    aes128_set_encrypt_key(&encrypt_context_, key.data());
    aes128_set_decrypt_key(&decrypt_context_, key.data());
  }
  std::size_t block_size() const override { return AES_BLOCK_SIZE; }
  void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const override {
    aes128_encrypt(&encrypt_context_, AES_BLOCK_SIZE, out, in);
  }
  void DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const override {
    aes128_decrypt(&decrypt_context_, AES_BLOCK_SIZE, out, in);
  }

 private:
  aes128_ctx encrypt_context_;
  aes128_ctx decrypt_context_;
};

// MaskTail and Decrypt hold blocks in stack arrays of kMaxBlockSize bytes, so every cipher block
// must fit.
static_assert(BLOWFISH_BLOCK_SIZE <= BlockCipher::kMaxBlockSize);
static_assert(AES_BLOCK_SIZE <= BlockCipher::kMaxBlockSize);
// CipherKeyFromPassword writes the MD5 digest straight into a CipherKey, which must also be a
// valid AES-128 key.
static_assert(MD5_DIGEST_SIZE == std::tuple_size_v<CipherKey>);
static_assert(AES128_KEY_SIZE == std::tuple_size_v<CipherKey>);

// XORs mask into target byte by byte; target and mask may be the same length only, and no bounds
// are checked.
void XorInto(std::uint8_t* target, const std::uint8_t* mask, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) target[i] ^= mask[i];
}

[[noreturn]] void ThrowWrongPassword() { ThrowEngineError(kErrWrongPassword); }
[[noreturn]] void ThrowInvalidPassword() { ThrowEngineError(kErrInvalidPassword); }
[[noreturn]] void ThrowNotSupportedAtLevel() { ThrowEngineError(kErrNotSupportedAtLevel); }

// Upper case of one code unit for the letters of ASCII, Latin-1 and Latin Extended-A.
char16_t UpperUnit(char16_t c) {
  // Plain ASCII letters, e.g. u'q' (0x71) becomes u'Q' (0x51).
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  // Latin-1 small letters sit 0x20 above their capitals, e.g. 0xE9 becomes 0xC9; 0xF7 is the
  // division sign and has no capital.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  // 0xFF is the one Latin-1 small letter whose capital lies in Latin Extended-A.
  if (c == 0xFF) return 0x178;
  // Latin Extended-A pairs capital/small as even/odd, except in 0x139-0x148 and
  // 0x179-0x17E where the capital is odd; 0x130, 0x131, 0x138, 0x149 and 0x17F have no
  // simple pairing and stay.
  const bool odd_small =
      (c >= 0x101 && c <= 0x12F) || (c >= 0x133 && c <= 0x137) || (c >= 0x14B && c <= 0x177);
  const bool even_small = (c >= 0x13A && c <= 0x148) || (c >= 0x17A && c <= 0x17E);
  // E.g. 0x101 (odd, small) becomes 0x100, while 0x13A (even, small in the shifted range) becomes
  // 0x139.
  if ((odd_small && (c & 1) == 1) || (even_small && (c & 1) == 0)) {
    return static_cast<char16_t>(c - 1);
  }
  return c;
}

// Upper-cases unit by unit; letters outside these ranges and surrogates pass through unchanged.
std::u16string UpperCase(std::u16string_view text) {
  std::u16string result(text);
  std::transform(result.begin(), result.end(), result.begin(), UpperUnit);
  return result;
}

// Clamps count to the text size, so a short password yields the whole text rather than failing.
std::u16string_view FirstCharacters(std::u16string_view text, std::size_t count) {
  return text.substr(0, std::min(count, text.size()));
}

// The classic key: decimal digits with an optional leading "-", within 32 bits.
std::optional<std::uint32_t> ParseClassicKey(std::u16string_view text) {
  // A lone "-" is stripped to empty and then refused.
  const bool negative = !text.empty() && text.front() == u'-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    // Checking after each digit stops long inputs before the 64-bit accumulator could overflow;
    // "4294967296" is refused.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (negative) {
    // Negatives reach down to -2147483648 and are stored in two's complement, e.g. "-1" gives
    // 0xFFFFFFFF.
    if (value > std::uint64_t{1} << 31) return std::nullopt;
    return static_cast<std::uint32_t>(0 - value);
  }
  return static_cast<std::uint32_t>(value);
}

bool IsMarker(std::u16string_view field) {
  return field == kFastMarker || field == kBlowfishMarker || field == kRijndaelMarker;
}

// Uses the supplied source when one is set and the platform generator otherwise; e.g. a value of
// 27 gives u'b'.
char16_t RandomLetter(const RandomSource& random) {
  const std::uint32_t value = random ? random() : platform::Random32();
  return static_cast<char16_t>(u'a' + value % 26);
}

std::array<char16_t, kCheckTextLength> RandomLetters(const RandomSource& random) {
  std::array<char16_t, kCheckTextLength> letters;
  for (char16_t& letter : letters) letter = RandomLetter(random);
  return letters;
}

}  // namespace

// E.g. the first output byte is ((b XOR first mask) + 0xA5) mod 256, and that output byte becomes
// the chain for the second.
void FastEncryption::Encrypt(std::uint8_t* buffer, std::size_t length) const {
  std::uint32_t state = key_ ^ kFastKeyMix;
  std::uint8_t chain = kFastChainStart;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t mask = NextFastMask(state);
    buffer[i] = static_cast<std::uint8_t>((buffer[i] ^ mask) + chain);
    chain = buffer[i];
  }
}

void FastEncryption::Decrypt(std::uint8_t* buffer, std::size_t length) const {
  std::uint32_t state = key_ ^ kFastKeyMix;
  std::uint8_t chain = kFastChainStart;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t mask = NextFastMask(state);
    // The ciphertext byte must be kept before the overwrite because it, not the plain byte, is the
    // next chain value.
    const std::uint8_t cipher = buffer[i];
    buffer[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(cipher - chain) ^ mask);
    chain = cipher;
  }
}

// Hashes the password as UTF-16 little-endian bytes, low byte first, so the key depends on every
// code unit; an empty password still yields the MD5 of no bytes.
CipherKey CipherKeyFromPassword(std::u16string_view password) {
  md5_ctx context;
  md5_init(&context);
  for (char16_t unit : password) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(unit & 0xFF),
                                   static_cast<std::uint8_t>(unit >> 8)};
    md5_update(&context, sizeof bytes, bytes);
  }
  CipherKey key;
  md5_digest(&context, key.size(), key.data());
  return key;
}

BlockCipherEncryption::BlockCipherEncryption(std::unique_ptr<BlockCipher> cipher)
    : cipher_(std::move(cipher)) {
  // A null cipher or an oversized block would overrun the fixed kMaxBlockSize arrays used below.
  assert(cipher_ != nullptr && cipher_->block_size() <= BlockCipher::kMaxBlockSize);
  // initial_chain_ starts zeroed; encrypting it gives E(0).
  cipher_->EncryptBlock(initial_chain_.data(), initial_chain_.data());
}

// Encrypts the last ciphertext block, or E(0) when there were no full blocks, and XORs the first
// length bytes into a partial tail, so output keeps the input length and both directions apply the
// same mask.
void BlockCipherEncryption::MaskTail(const std::uint8_t* chain, std::uint8_t* tail,
                                     std::size_t length) const {
  std::uint8_t mask[BlockCipher::kMaxBlockSize];
  cipher_->EncryptBlock(chain, mask);
  XorInto(tail, mask, length);
}

// Full blocks use CBC with E(0) as the starting vector. E.g. with Blowfish's 8-byte block, 20
// bytes give two chained blocks and a 4-byte tail masked by MaskTail.
void BlockCipherEncryption::Encrypt(std::uint8_t* buffer, std::size_t length) const {
  const std::size_t block = cipher_->block_size();
  const std::uint8_t* chain = initial_chain_.data();
  std::size_t position = 0;
  // position never passes length because it only grows while a full block remains, so the unsigned
  // subtraction cannot wrap.
  for (; length - position >= block; position += block) {
    std::uint8_t* current = buffer + position;
    XorInto(current, chain, block);
    cipher_->EncryptBlock(current, current);
    // chain points at the ciphertext just written in the buffer, which is the vector for the next
    // block.
    chain = current;
  }
  if (position < length) MaskTail(chain, buffer + position, length - position);
}

void BlockCipherEncryption::Decrypt(std::uint8_t* buffer, std::size_t length) const {
  const std::size_t block = cipher_->block_size();
  std::uint8_t chain[BlockCipher::kMaxBlockSize];
  std::memcpy(chain, initial_chain_.data(), block);
  std::size_t position = 0;
  for (; length - position >= block; position += block) {
    std::uint8_t* current = buffer + position;
    std::uint8_t cipher_block[BlockCipher::kMaxBlockSize];
    // The ciphertext is copied out before the in-place decryption because it is the chain for the
    // next block and for the tail mask.
    std::memcpy(cipher_block, current, block);
    cipher_->DecryptBlock(current, current);
    XorInto(current, chain, block);
    std::memcpy(chain, cipher_block, block);
  }
  if (position < length) MaskTail(chain, buffer + position, length - position);
}

BlowfishEncryption::BlowfishEncryption(const CipherKey& key)
    : BlockCipherEncryption(std::make_unique<BlowfishCipher>(key)) {}

RijndaelEncryption::RijndaelEncryption(const CipherKey& key)
    : BlockCipherEncryption(std::make_unique<Aes128Cipher>(key)) {}

// Rotates left by 5 and adds each code unit modulo 2^32; an empty text hashes to the start value.
std::uint32_t PasswordHash(std::u16string_view text) {
  std::uint32_t hash = kPasswordHashStart;
  for (char16_t unit : text) {
    hash = ((hash << kPasswordHashRotation) | (hash >> (32 - kPasswordHashRotation))) + unit;
  }
  return hash;
}

// Narrow form: XORs each byte with the mask, cycling every 16 bytes; e.g. "a" (0x61) becomes 0x2A,
// and applying it twice restores the input.
std::string ScrambleStoredPassword(std::string_view text) {
  std::string result(text);
  for (std::size_t i = 0; i < result.size(); ++i) {
    result[i] = static_cast<char>(static_cast<std::uint8_t>(result[i]) ^
                                  kStoredPasswordMask[i % std::size(kStoredPasswordMask)]);
  }
  return result;
}

// Wide form: the whole code unit is XORed, but since masks are below 0x80 only its low seven bits
// change; character 17 uses the mask at index 1.
std::u16string ScrambleStoredPassword(std::u16string_view text) {
  std::u16string result(text);
  for (std::size_t i = 0; i < result.size(); ++i) {
    result[i] =
        static_cast<char16_t>(result[i] ^ kStoredPasswordMask[i % std::size(kStoredPasswordMask)]);
  }
  return result;
}

std::unique_ptr<Encryption> CreateEncryption(EncryptionKind kind, std::u16string_view password) {
  if (kind == EncryptionKind::kNone) return std::make_unique<NoEncryption>();
  // Every kind except kNone needs a password; this check comes before the switch, so even
  // kProtection refuses an empty one.
  if (password.empty()) ThrowWrongPassword();
  switch (kind) {
    case EncryptionKind::kProtection:
      return std::make_unique<NoEncryption>();
    case EncryptionKind::kClassic: {
      // Only the text after the first ';' is hashed into the key; the part before it is ignored
      // here.
      const std::size_t separator = password.find(u';');
      if (separator == std::u16string_view::npos) ThrowWrongPassword();
      return std::make_unique<FastEncryption>(PasswordHash(password.substr(separator + 1)));
    }
    case EncryptionKind::kFast:
      return std::make_unique<FastEncryption>(PasswordHash(password));
    case EncryptionKind::kBlowfish:
      return std::make_unique<BlowfishEncryption>(password);
    case EncryptionKind::kRijndael:
      return std::make_unique<RijndaelEncryption>(password);
    case EncryptionKind::kDefault:
    case EncryptionKind::kNone:
      break;
  }
  // Kind 0 and bytes outside the enumeration (a damaged level-5 header).
  ThrowWrongPassword();
}

ChosenEncryption ChooseEncryption(std::u16string_view password_field, std::u16string_view password,
                                  int level) {
  // Level 5 passwords go through Level5PasswordMatches instead; any other level is rejected as a
  // wrong password.
  if (level < 1 || level > 4) ThrowWrongPassword();
  if (password_field.empty()) {
    return {EncryptionKind::kNone, std::make_unique<NoEncryption>()};
  }
  // A marker means the field carries no password text, and the key comes from the password itself.
  if (IsMarker(password_field)) {
    const EncryptionKind kind = password_field == kFastMarker       ? EncryptionKind::kFast
                                : password_field == kBlowfishMarker ? EncryptionKind::kBlowfish
                                                                    : EncryptionKind::kRijndael;
    return {kind, CreateEncryption(kind, password)};
  }
  if (level == 4) {
    // Level 4 compares the stored prefix as written, case-sensitively, with no upper-casing.
    if (FirstCharacters(password, kPasswordFieldLength) != password_field) ThrowWrongPassword();
    return {EncryptionKind::kProtection, std::make_unique<NoEncryption>()};
  }
  const std::size_t separator = password.find(u';');
  // Without ';' at levels 1 to 3 this is a protection password, compared upper-cased, so "secret"
  // opens a table storing "SECRET".
  if (separator == std::u16string_view::npos) {
    if (UpperCase(FirstCharacters(password, kPasswordFieldLength)) != password_field) {
      ThrowWrongPassword();
    }
    return {EncryptionKind::kProtection, std::make_unique<NoEncryption>()};
  }
  // With ';' the name before it must match the field and the digits after it are the key itself,
  // not a hash.
  const std::u16string_view name = password.substr(0, separator);
  if (UpperCase(FirstCharacters(name, kPasswordFieldLength)) != password_field) {
    ThrowWrongPassword();
  }
  const std::optional<std::uint32_t> key = ParseClassicKey(password.substr(separator + 1));
  if (!key) ThrowWrongPassword();
  return {EncryptionKind::kClassic, std::make_unique<FastEncryption>(*key)};
}

bool Level5PasswordMatches(EncryptionKind kind, std::u16string_view password_field,
                           std::u16string_view password) {
  // Only a protection password is compared here, against the whole stored field; every other kind
  // returns true without looking at the password.
  return kind != EncryptionKind::kProtection || password_field == password;
}

NewTableProtection PrepareNewTableProtection(EncryptionKind kind, std::u16string_view password,
                                             int level) {
  const auto kind_value = static_cast<int>(kind);
  // Refuses levels outside 1 to 5 and kind numbers outside 1 to 6.
  if (level < 1 || level > 5 || kind_value < 1 || kind_value > 6) ThrowNotSupportedAtLevel();
  // Below level 4 only kinds numbered up to 3 are allowed.
  if (level < 4 && kind_value > 3) ThrowNotSupportedAtLevel();
  if (kind != EncryptionKind::kNone && password.empty()) ThrowInvalidPassword();

  const std::size_t separator = password.find(u';');
  if (kind == EncryptionKind::kClassic && level != 4) {
    // Below level 4 the code part is the key itself, at level 5 the hashed key text; either
    // way the name part and the code part must both be there.
    if (separator == std::u16string_view::npos || separator == 0 ||
        separator + 1 == password.size()) {
      ThrowInvalidPassword();
    }
    // Below level 4 the code part must also parse as a classic key, the same way ChooseEncryption
    // will read it later.
    if (level < 4 && !ParseClassicKey(password.substr(separator + 1))) ThrowInvalidPassword();
  }

  if (level == 5) {
    std::u16string field;
    if (kind == EncryptionKind::kProtection) {
      // Level 5 keeps the whole protection password in the field, so it may not exceed that
      // field's length.
      if (password.size() > kLevel5PasswordFieldLength) ThrowInvalidPassword();
      field = password;
    }
    // At level 5 the field is empty for every kind but protection.
    return {kind, std::move(field), CreateEncryption(kind, password)};
  }

  std::u16string field;
  EncryptionKind expected = kind;
  switch (kind) {
    case EncryptionKind::kNone:
      break;
    case EncryptionKind::kProtection:
      field = FirstCharacters(password, kPasswordFieldLength);
      // Below level 4 the field is stored upper-cased to match the case-insensitive comparison in
      // ChooseEncryption.
      if (level < 4) field = UpperCase(field);
      break;
    case EncryptionKind::kClassic:
      if (level < 4) {
        field = UpperCase(FirstCharacters(password.substr(0, separator), kPasswordFieldLength));
      } else {
        // At level 4 a classic request is stored as the fast marker, so it reopens as kFast keyed
        // by the hash of the whole password, name part included.
        field = kFastMarker;
        expected = EncryptionKind::kFast;
      }
      break;
    case EncryptionKind::kFast:
      field = kFastMarker;
      break;
    case EncryptionKind::kBlowfish:
      field = kBlowfishMarker;
      break;
    case EncryptionKind::kRijndael:
      field = kRijndaelMarker;
      break;
    case EncryptionKind::kDefault:
      ThrowNotSupportedAtLevel();
  }

  // The table must open again with the same password as the kind asked for.
  ChosenEncryption chosen;
  try {
    chosen = ChooseEncryption(field, password, level);
  } catch (const EngineError&) {
    // Any engine error raised while reopening becomes an invalid-password error for the caller.
    ThrowInvalidPassword();
  }
  // E.g. a protection password whose first characters equal a marker would reopen as an encrypted
  // kind, so it is refused.
  if (chosen.kind != expected) ThrowInvalidPassword();
  return {expected, std::move(field), std::move(chosen.encryption)};
}

std::array<std::uint8_t, kCheckBlockSize> MakeCheckBlock(const Encryption& encryption,
                                                         int record_size, int column_count,
                                                         const RandomSource& random) {
  std::array<char16_t, kCheckTextLength> units = RandomLetters(random);
  // Only the low 16 bits of each count are stored, and VerifyCheckBlock compares them the same
  // way.
  units[kCheckBlockRecordSizeUnit] = static_cast<char16_t>(record_size);
  units[kCheckBlockColumnCountUnit] = static_cast<char16_t>(column_count);
  std::array<std::uint8_t, kCheckBlockSize> block;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Units are written low byte first.
    block[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
    block[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  encryption.Encrypt(block.data(), block.size());
  return block;
}

bool VerifyCheckBlock(const Encryption& encryption, std::span<const std::uint8_t> block,
                      int record_size, int column_count) {
  // A block of the wrong size fails the check instead of being copied past the array's end.
  if (block.size() != kCheckBlockSize) return false;
  std::array<std::uint8_t, kCheckBlockSize> plain;
  std::copy(block.begin(), block.end(), plain.begin());
  // Decrypting a copy leaves the caller's block unchanged; a wrong key is unlikely to reproduce
  // both stored counts.
  encryption.Decrypt(plain.data(), plain.size());
  const auto unit = [&plain](std::size_t i) {
    return static_cast<char16_t>(LoadU16(&plain[2 * i]));
  };
  return unit(kCheckBlockRecordSizeUnit) == static_cast<char16_t>(record_size) &&
         unit(kCheckBlockColumnCountUnit) == static_cast<char16_t>(column_count);
}

std::u16string MakeCheckText(const RandomSource& random) {
  std::array<char16_t, kCheckTextLength> units = RandomLetters(random);
  for (std::size_t i = 0; i < std::size(kCheckTextUnits); ++i) {
    // Fixed letters overwrite chosen positions of the random text, and only those positions are
    // checked later.
    units[kCheckTextUnits[i]] = kCheckTextLetters[i];
  }
  return std::u16string(units.begin(), units.end());
}

bool VerifyCheckText(std::u16string_view text) {
  // The other positions hold random letters and are not checked, so any text of the right length
  // with the fixed letters in place passes.
  if (text.size() != kCheckTextLength) return false;
  for (std::size_t i = 0; i < std::size(kCheckTextUnits); ++i) {
    if (text[kCheckTextUnits[i]] != kCheckTextLetters[i]) return false;
  }
  return true;
}

}  // namespace db::storage
