// Table encryption and passwords: one encryption object per open table, shared by its data,
// memo and blob files; how a table's protection is chosen from its stored password field and
// the supplied password; the password check data stored in the data-file header.
//
// Encrypt and Decrypt work in place on whole buffers (a record, a memo or blob block, a
// check block, a level-5 description block), never change the length, and Decrypt undoes
// Encrypt. Each call stands alone: the same plain buffer always encrypts to the same bytes.
// Headers and index files are never passed through here.
//
// Callers: the table data file chooses or prepares a table's protection and writes and
// checks the check data; it owns the encryption object, which its memo file, blob file and
// file streams use for every record and block.
//
// Texts:
//   - Passwords, as supplied by the user, are UTF-16 (std::u16string_view).
//   - Password-field texts taken and returned by ChooseEncryption and
//     PrepareNewTableProtection are UTF-16 and plain (not scrambled). At levels 1-4 the data
//     file stores the field as a short text of 8-bit characters: it converts the text to its
//     code page and then scrambles the bytes with ScrambleStoredPassword(std::string_view);
//     reading runs the same steps backwards. At level 5 the field is a wide text scrambled
//     with ScrambleStoredPassword(std::u16string_view).
//
// Formats that stored files depend on and that must never change: the fast scramble, the
// password hash and the stored-password scramble (described in encryption.cpp beside their
// code), the block-cipher chaining (BlockCipherEncryption) with the key derivation
// (CipherKeyFromPassword), the password-field markers, and the check data layouts below.
//
// Invariants:
//   1. Encrypt followed by Decrypt with the same object restores every buffer exactly, for
//      every length including 0.
//   2. An object's output depends only on its key and the buffer, never on earlier calls.
//   3. ChooseEncryption accepts every field/password pair that PrepareNewTableProtection
//      produced, and gives the same kind and an encryption with the same bytes.
//
// Errors: password and cipher failures raise db::EngineError kErrWrongPassword (38); a new
// table's unusable password raises kErrInvalidPassword (186); a kind a level cannot hold
// raises kErrNotSupportedAtLevel (117).
//
// Thread safety: an object is immutable after construction; calls may run on any thread.
// The free functions are pure apart from drawing random letters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace db::storage {

// The protection of a table. Stored as a byte in level-5 headers; below level 5 it is
// derived from the password field.
enum class EncryptionKind : std::uint8_t {
  kDefault = 0,     // the session's default kind; resolved before a table is created
  kNone = 1,        // no protection
  kProtection = 2,  // password only, nothing encrypted
  kClassic = 3,     // fast scramble; key from the password's code part
  kFast = 4,        // fast scramble keyed by the password's hash
  kBlowfish = 5,
  kRijndael = 6,  // AES-128
};

class Encryption {
 public:
  virtual ~Encryption() = default;
  virtual void Encrypt(std::uint8_t* buffer, std::size_t length) const = 0;
  virtual void Decrypt(std::uint8_t* buffer, std::size_t length) const = 0;
};

// No encryption (kinds 1 and 2): both operations leave the buffer as it is.
class NoEncryption final : public Encryption {
 public:
  void Encrypt(std::uint8_t*, std::size_t) const override {}
  void Decrypt(std::uint8_t*, std::size_t) const override {}
};

// The engine's own fast keyed byte scramble (kinds 3 and 4).
class FastEncryption final : public Encryption {
 public:
  explicit FastEncryption(std::uint32_t key) : key_(key) {}

  std::uint32_t key() const { return key_; }
  void Encrypt(std::uint8_t* buffer, std::size_t length) const override;
  void Decrypt(std::uint8_t* buffer, std::size_t length) const override;

 private:
  const std::uint32_t key_;
};

// One block cipher with its key schedule, as BlockCipherEncryption drives it.
class BlockCipher {
 public:
  static constexpr std::size_t kMaxBlockSize = 16;

  virtual ~BlockCipher() = default;
  virtual std::size_t block_size() const = 0;
  // One block of block_size() bytes; in and out may be the same buffer.
  virtual void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const = 0;
  virtual void DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const = 0;
};

// Key of the block ciphers: 128 bits.
using CipherKey = std::array<std::uint8_t, 16>;

// MD5 of the password's UTF-16LE code units.
CipherKey CipherKeyFromPassword(std::u16string_view password);

// Cipher block chaining that keeps lengths (kinds 5 and 6). Every call starts from the same
// chaining value, the encryption of an all-zero block under the key, so every buffer is
// encrypted on its own. Full blocks are chained as usual (C[i] = E(P[i] XOR C[i-1])); a
// final partial block of r bytes is XORed with the first r bytes of E(last chaining value),
// where the last chaining value is the last full cipher block or, for a buffer shorter
// than a block, the initial value.
class BlockCipherEncryption : public Encryption {
 public:
  std::size_t block_size() const { return cipher_->block_size(); }
  void Encrypt(std::uint8_t* buffer, std::size_t length) const override;
  void Decrypt(std::uint8_t* buffer, std::size_t length) const override;

 protected:
  explicit BlockCipherEncryption(std::unique_ptr<BlockCipher> cipher);

 private:
  // XORs the first length bytes of E(chain) into tail.
  void MaskTail(const std::uint8_t* chain, std::uint8_t* tail, std::size_t length) const;

  const std::unique_ptr<BlockCipher> cipher_;
  std::array<std::uint8_t, BlockCipher::kMaxBlockSize> initial_chain_{};
};

class BlowfishEncryption final : public BlockCipherEncryption {
 public:
  explicit BlowfishEncryption(const CipherKey& key);
  explicit BlowfishEncryption(std::u16string_view password)
      : BlowfishEncryption(CipherKeyFromPassword(password)) {}
};

class RijndaelEncryption final : public BlockCipherEncryption {
 public:
  explicit RijndaelEncryption(const CipherKey& key);
  explicit RijndaelEncryption(std::u16string_view password)
      : RijndaelEncryption(CipherKeyFromPassword(password)) {}
};

// The engine's own 32-bit hash of a password's UTF-16 code units; the key of kind 4 and of
// kind 3 from level 4.
std::uint32_t PasswordHash(std::u16string_view text);

// The keyless scramble of stored passwords; applying it twice gives the text back. The
// 8-bit form is for the level 1-4 field, the wide form for the level-5 field.
std::string ScrambleStoredPassword(std::string_view text);
std::u16string ScrambleStoredPassword(std::u16string_view text);

// Password-field markers of level-4 tables (kinds 4, 5, 6; kind 3 is recorded as kind 4).
inline constexpr std::u16string_view kFastMarker = u"_en:td_";
inline constexpr std::u16string_view kBlowfishMarker = u"_en:bf_";
inline constexpr std::u16string_view kRijndaelMarker = u"_en:rj_";
// Characters of the level 1-4 password field (a short text 10).
inline constexpr std::size_t kPasswordFieldLength = 10;
// Characters of the level-5 password field (a wide text padded to 40 characters).
inline constexpr std::size_t kLevel5PasswordFieldLength = 40;

// The encryption of a level-5 table (whose header records the kind), or of any table whose
// kind is known:
//   1, 2: NoEncryption;  3: FastEncryption keyed by PasswordHash of the text after the
//   first ";";  4: FastEncryption keyed by PasswordHash(password);  5, 6: the block ciphers
//   keyed by CipherKeyFromPassword(password).
// Kinds 2-6 need a non-empty password, kind 3 also a ";". Failures (including kind 0 and
// unknown kinds) raise kErrWrongPassword.
std::unique_ptr<Encryption> CreateEncryption(EncryptionKind kind, std::u16string_view password);

struct ChosenEncryption {
  EncryptionKind kind = EncryptionKind::kNone;
  std::unique_ptr<Encryption> encryption;
};

// Chooses the protection of a level 1-4 table from its unscrambled password field and the
// supplied password:
//   1. empty field: kind 1, whatever the password;
//   2. a marker: kind 4, 5 or 6; the password must not be empty;
//   3. other field below level 4: a password without ";" gives kind 2 and its first 10
//      characters, upper-cased, must equal the field; a password with ";" gives kind 3: the
//      first 10 characters of the part before the first ";", upper-cased, must equal the
//      field, and the part after it must be a whole number (decimal digits, optionally a
//      leading "-", within 32 bits; a negative number stands for its two's complement),
//      which is the key;
//   4. other field at level 4: kind 2; the first 10 characters of the password must equal
//      the field exactly.
// Upper-casing covers ASCII, Latin-1 and Latin Extended-A letters (the letters of the
// Windows ANSI code page). A failure, or a level outside 1-4, raises kErrWrongPassword.
ChosenEncryption ChooseEncryption(std::u16string_view password_field, std::u16string_view password,
                                  int level);

// Whether a level-5 table's unscrambled password field admits the password: kind 2 stores
// the whole password and it must match exactly; other kinds store nothing to compare.
bool Level5PasswordMatches(EncryptionKind kind, std::u16string_view password_field,
                           std::u16string_view password);

struct NewTableProtection {
  // The kind the new file records (level 5) or reads back as (levels 1-4: kind 3 at level 4
  // becomes kind 4).
  EncryptionKind kind = EncryptionKind::kNone;
  // Plain password-field text to scramble and store: at levels 1-4 the short-text field, at
  // level 5 the description block's field (the password for kind 2, else empty).
  std::u16string password_field;
  std::unique_ptr<Encryption> encryption;
};

// The protection of a new table of the given level (1-5). The field is built from the kind
// (password, or its part before ";" for kind 3 below level 4, cut to 10 characters and
// upper-cased below level 4; a marker for kinds 3-6 at level 4) and the encryption chosen
// from it exactly as on opening.
// Raises kErrNotSupportedAtLevel for a level outside 1-5, a kind outside 1-6 and kinds 4-6
// below level 4; kErrInvalidPassword for an empty password with kinds 2-6, a classic
// password without ";" or code part (below level 4 the code must be a whole number), a
// level-5 kind-2 password longer than 40 characters, and any password that would not open
// the table as the requested kind (for example a level-3 kind-2 password containing ";").
NewTableProtection PrepareNewTableProtection(EncryptionKind kind, std::u16string_view password,
                                             int level);

// Source of random numbers for the check data; empty means the process generator.
using RandomSource = std::function<std::uint32_t()>;

// Check text: 40 UTF-16 code units, random lowercase letters except at fixed positions.
inline constexpr std::size_t kCheckTextLength = 40;

// Level-4 password check block, stored right after the password field as a wide text:
//   OFFSET  SIZE  MEANING
//   0       2     length in characters, 40 (plain)
//   2       80    40 UTF-16LE code units, encrypted as one buffer with the table's cipher:
//                   unit 13  the record size
//                   unit 27  the column count
//                   others   random letters 'a'-'z'
// MakeCheckBlock and VerifyCheckBlock deal with the 80 bytes at offset 2.
inline constexpr std::size_t kCheckBlockSize = 2 * kCheckTextLength;
inline constexpr std::size_t kCheckBlockRecordSizeUnit = 13;
inline constexpr std::size_t kCheckBlockColumnCountUnit = 27;

// The encrypted check block of a table; record size and column count are stored as 16-bit
// code units.
std::array<std::uint8_t, kCheckBlockSize> MakeCheckBlock(const Encryption& encryption,
                                                         int record_size, int column_count,
                                                         const RandomSource& random = {});
// Whether the stored block decrypts to the record size and column count at their units.
// A block that is not kCheckBlockSize bytes long fails.
bool VerifyCheckBlock(const Encryption& encryption, std::span<const std::uint8_t> block,
                      int record_size, int column_count);

// Level-5 check text, the first item of the description block (which is encrypted as a
// whole): a wide text of 40 random lowercase letters with fixed letters at fixed units:
//   unit 5 'v', unit 18 'd', unit 33 'k'
inline constexpr std::size_t kCheckTextUnits[3] = {5, 18, 33};
inline constexpr char16_t kCheckTextLetters[3] = {u'v', u'd', u'k'};

std::u16string MakeCheckText(const RandomSource& random = {});
// Whether a decrypted check text has 40 units and shows the fixed letters.
bool VerifyCheckText(std::u16string_view text);

}  // namespace db::storage
