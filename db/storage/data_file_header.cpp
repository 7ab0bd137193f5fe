/*
 * Creates and reads the header of a table data file at levels 1 to 5, following the layouts in
 * data_file_format.h. Create checks the level, the encryption kind and the keys, then builds the
 * header with BuildHeader and writes it, followed by the index names and the record count. At
 * level 5 the description comes from BuildLevel5Description and is padded and encrypted as one
 * buffer. Open calls ReadHeader, which pulls every field through a HeaderReader that raises the
 * corrupt-header error on any read past its limit. After the sections are read, FinishColumns
 * fixes offsets, numbering and names, and the password is confirmed through the check block or
 * check text and then record 1.
 */
#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <utility>

#include "db/engine_error.h"
#include "db/storage/data_file.h"
#include "db/storage/data_file_codec.h"
#include "db/storage/data_file_format.h"
#include "db/values.h"

namespace db::storage {

using namespace data_file_format;

using codec::Corrupt;
using codec::EqualsIgnoringCase;
using codec::FromWide;
using codec::IsLink;
using codec::SplitList;
using codec::StripAt;
using codec::ToWide;

namespace {

// These are the types whose level-4 descriptor ends with a signed 16-bit precision. BuildHeader
// and ReadDescriptors both use this test, so writing and reading stay in step.
bool HasPrecisionField(ColumnType type) {
  return type == ColumnType::kFloat || type == ColumnType::kEnum || type == ColumnType::kTime;
}

// Characters that may stay in a column name read from a level 1-3 descriptor.
bool IsOldNameCharacter(char c) {
  // The byte is compared unsigned so that values such as 0xC4 match their cases.
  // CleanOldColumnNames cuts a name at the first byte that fails this test.
  const auto u = static_cast<std::uint8_t>(c);
  if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) return true;
  switch (u) {
    case '_':
    case '-':
    case '@':
    case '.':
    case 0xC4:  // Ä
    case 0xD6:  // Ö
    case 0xDC:  // Ü
    case 0xE4:  // ä
    case 0xF6:  // ö
    case 0xFC:  // ü
    case 0xDF:  // ß
      return true;
    default:
      return false;
  }
}

// Checks the slot width of a column read from a file against its type; raises 134 when no
// writer could have produced it, so record slots are always decoded within their bounds.
void CheckSlotWidth(DataFileColumn& column, int level) {
  // A negative data width is rejected before any type is looked at.
  const int data = column.data_width();
  if (data < 0) Corrupt();
  switch (column.type) {
    case ColumnType::kString:
      if (data < 1) Corrupt();
      // For string columns the precision is recomputed from the width, so whatever precision the
      // descriptor held is replaced.
      column.precision = TextLengthFromDataWidth(column.type, data);
      return;
    case ColumnType::kWideString:
      // A wide string needs an even data width of at least 2; for example, 3 or 0 is corrupt.
      if (data < 2 || data % 2 != 0) Corrupt();
      column.precision = TextLengthFromDataWidth(column.type, data);
      return;
    case ColumnType::kTime:
      // Width 2 admits precision 1 or 2 and width 4 admits 3 or 4; any other precision is replaced
      // by 2 or 3. For example, width 4 with precision 5 (the mark BuildHeader writes for time
      // columns) becomes 3.
      if (data == 2) {
        if (column.precision != 1 && column.precision != 2) column.precision = 2;
      } else if (data == 4) {
        if (column.precision != 3 && column.precision != 4) column.precision = 3;
      } else {
        Corrupt();
      }
      return;
    // These kinds are dropped by FinishColumns, so their width is not checked.
    case ColumnType::kDirect:
    case ColumnType::kHLine:
      return;
    default:
      // Every other type must have exactly the width DataWidth gives for its type, precision and
      // level.
      if (data != DataWidth(column.type, column.precision, level)) Corrupt();
      return;
  }
}

}  // namespace

// Reads header fields at a running position, from the file (through the main page) or
// from a decrypted buffer. Any field beyond the end is a corrupt header (134).
class DataFile1::HeaderReader {
 public:
  // This form reads from the file through the page's ReadAt, with limit being the file length in
  // bytes, starting at position.
  HeaderReader(ClientPage& page, std::int64_t limit, std::int64_t position)
      : page_(&page), limit_(limit), position_(position) {}
  // This form reads a buffer already in memory, such as the decrypted level-5 description, from
  // offset 0.
  explicit HeaderReader(std::span<const std::uint8_t> memory)
      : memory_(memory.data()), limit_(static_cast<std::int64_t>(memory.size())) {}

  std::int64_t position() const { return position_; }
  void Skip(std::int64_t count) {
    // A negative count is also rejected, so the position never moves backwards.
    if (count < 0 || count > limit_ - position_) Corrupt();
    position_ += count;
  }
  void Bytes(void* out, std::size_t count) {
    // The count is compared with the bytes still remaining instead of adding it to the position,
    // so a huge count cannot wrap around.
    if (static_cast<std::int64_t>(count) > limit_ - position_) Corrupt();
    // A zero-length read, such as an empty text, touches neither the buffer nor the page.
    if (count == 0) return;
    // A non-null memory_ selects the buffer as the source; otherwise the page is read.
    if (memory_ != nullptr) {
      std::copy_n(memory_ + position_, count, static_cast<std::uint8_t*>(out));
    } else {
      page_->ReadAt(position_, out, count);
    }
    position_ += static_cast<std::int64_t>(count);
  }
  std::vector<std::uint8_t> Bytes(std::size_t count) {
    // The check runs before the vector is allocated, so a corrupt length can never allocate more
    // than the bytes left to read.
    if (static_cast<std::int64_t>(count) > limit_ - position_) Corrupt();
    std::vector<std::uint8_t> out(count);
    Bytes(out.data(), count);
    return out;
  }
  std::uint8_t U8() {
    std::uint8_t value = 0;
    Bytes(&value, 1);
    return value;
  }
  std::int16_t I16() {
    std::uint8_t b[2];
    Bytes(b, 2);
    return LoadI16(b);
  }
  std::uint32_t U32() {
    std::uint8_t b[4];
    Bytes(b, 4);
    return LoadU32(b);
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  double F64() {
    std::uint8_t b[8];
    Bytes(b, 8);
    return LoadF64(b);
  }
  // A short text of capacity n (n + 1 bytes); the length byte is cut to n.
  std::string ShortText(int capacity) {
    // All capacity + 1 bytes are always consumed, so the position moves past the filler whatever
    // the length byte says.
    const std::vector<std::uint8_t> raw = Bytes(static_cast<std::size_t>(capacity) + 1);
    // For example, with capacity 3 and a length byte of 200, only 3 characters are taken.
    const int length = std::min<int>(raw[0], capacity);
    return std::string(reinterpret_cast<const char*>(raw.data()) + 1,
                       static_cast<std::size_t>(length));
  }
  std::string AnsiText() {
    const int length = I16();
    // Lengths are signed 16-bit, so a stored 0x8000 reads as -32768 and is rejected.
    if (length < 0) Corrupt();
    std::string text(static_cast<std::size_t>(length), '\0');
    Bytes(text.data(), text.size());
    return text;
  }
  std::u16string WideText() {
    const int length = I16();
    if (length < 0) Corrupt();
    std::u16string text(static_cast<std::size_t>(length), u'\0');
    // Each unit is read as a signed 16-bit value and reinterpreted as an unsigned code unit.
    for (auto& unit : text) unit = static_cast<char16_t>(static_cast<std::uint16_t>(I16()));
    return text;
  }
  int Count() {
    // Counts of list entries share the signed 16-bit encoding; a negative count is corrupt.
    const int count = I16();
    if (count < 0) Corrupt();
    return count;
  }

 private:
  ClientPage* page_ = nullptr;
  const std::uint8_t* memory_ = nullptr;
  std::int64_t limit_;
  std::int64_t position_ = 0;
};

// ---------------------------------------------------------------------------------------
// Creating

int DataFile1::Create(EncryptionKind kind, std::u16string_view password,
                      std::vector<DataFileCandidateKey> candidate_keys,
                      std::vector<DataFileForeignKey> foreign_keys) {
  // Create returns 0 on success, kCreateStorageFailure when the storage cannot be created, and
  // otherwise a negated error number.
  if (level_ < kMinTableLevel || level_ > kMaxTableLevel) return -kErrNotSupportedAtLevel;
  // Levels up to 3 accept only the kinds none, protection and classic.
  if (level_ <= 3 && kind != EncryptionKind::kNone && kind != EncryptionKind::kProtection &&
      kind != EncryptionKind::kClassic) {
    return -kErrNotSupportedAtLevel;
  }
  if (columns_.empty()) return -kErrCorruptHeader;
  // An existing file is never overwritten.
  if (storage_.file_system().FileExists(file_name_)) return -kErrTableFileExists;
  NewTableProtection protection;
  try {
    // The protection is prepared before the file exists, so a rejected kind or password leaves
    // nothing on disk.
    protection = PrepareNewTableProtection(kind, password, level_);
  } catch (const EngineError& error) {
    return -error.number();
  }
  candidate_keys_ = std::move(candidate_keys);
  foreign_keys_ = std::move(foreign_keys);
  // Below level 4 the layout has no sections for candidate keys, constraints or foreign keys.
  if (level_ < 4 && (!candidate_keys_.empty() || !foreign_keys_.empty() || !constraints_.empty())) {
    return -kErrNotSupportedAtLevel;
  }
  try {
    // The page size must be set before Create makes the file.
    storage_.SetPageSize(kCreatePageSize);
    storage_.Create(file_name_);
  } catch (const EngineError&) {
    return kCreateStorageFailure;
  }
  try {
    encryption_kind_ = protection.kind;
    encryption_ = std::move(protection.encryption);
    password_ = std::u16string(password);
    read_only_ = false;
    record_count_ = 0;
    // The record count and the encryption are set first because BuildHeader writes both into the
    // header.
    const std::vector<std::uint8_t> header = BuildHeader(*encryption_, protection.password_field);
    storage_.main_page().WriteAt(0, header.data(), header.size());
    // Records follow the header directly; at level 5 the header is already padded up to the
    // aligned data start.
    data_start_ = static_cast<std::int64_t>(header.size());
    // The index names go into the space BuildHeader left zeroed, and the record count is written
    // after them.
    WriteIndexNames();
    WriteRecordCount();
    storage_.Flush();
  } catch (const EngineError& error) {
    // On failure, pending pages are discarded, the encryption is dropped, and the storage is
    // closed before the file is deleted, so no partial file remains.
    storage_.Discard();
    encryption_.reset();
    storage_.Close();
    storage_.file_system().DeleteFile(file_name_);
    // Page manager failures are reported as a write error; any other engine error returns its own
    // number.
    if (dynamic_cast<const PageManagerError*>(&error) != nullptr) {
      return -kErrWriteFile;
    }
    return -error.number();
  }
  CheckInvariants();
  return 0;
}

std::vector<std::uint8_t> DataFile1::BuildHeader(const Encryption& encryption,
                                                 std::u16string_view password_field) {
  // OEM conversion is switched on only for level 1, so short and ansi texts there are stored in
  // code page 850.
  codec::ByteWriter out(level_ == 1);
  if (level_ == 5) {
    out.U32(kDataFileMagic);
    out.I16(5);
    out.U8(static_cast<std::uint8_t>(encryption_kind_));
    // Fields are written in layout order: kind byte at 6, record count at 7, zero at 11, next
    // AutoInc at 15 and zero at 19.
    out.I32(record_count_);
    out.I32(0);
    out.I32(next_autoinc_);
    out.I32(0);
    // The index-name list is left zeroed here: 2 + 50 × 90 = 4502 bytes, ending at offset 4525.
    out.Zeros(2 + kL5IndexSlots * kL5IndexSlotSize);
    std::vector<std::uint8_t> description = BuildLevel5Description(password_field);
    const std::int64_t size = static_cast<std::int64_t>(description.size());
    // Worked example: for S = 1000, (4529 + 1000 + 16384) / 8192 = 2, so records start at 16384
    // and the description grows to 16384 − 4529 = 11855 bytes. Because the padding room exceeds
    // the alignment, the start always lies beyond 4529 + S, so resize only ever adds zeros.
    const std::int64_t start =
        (kL5Description + size + kL5PaddingRoom) / kL5DataAlignment * kL5DataAlignment;
    description.resize(static_cast<std::size_t>(start - kL5Description), 0);
    // Padding happens before encryption, so the zero filler is encrypted along with the
    // description and L covers the whole block.
    encryption.Encrypt(description.data(), description.size());
    out.I32(static_cast<std::int32_t>(description.size()));
    out.Raw(description);
    return out.Take();
  }
  // Level 1 has no magic number or level field; its first four bytes are the record count.
  if (level_ >= 2) {
    out.U32(kDataFileMagic);
    out.I16(static_cast<std::int16_t>(level_));
  }
  // Only levels 3 and 4 store the language driver, as a short text of 3.
  if (level_ >= 3) out.ShortText(language_driver_, kLanguageDriverLength);
  out.I32(record_count_);
  out.I16(static_cast<std::int16_t>(record_size_));
  out.I16(static_cast<std::int16_t>(columns_.size()));
  if (level_ == 4) out.I32(capacity_);
  // Space for the index names is reserved zeroed: 67 bytes at level 1, 2 + 15 × 45 = 677 at levels
  // 2 and 3, and 2 + 50 × 45 = 2252 at level 4.
  out.Zeros(level_ == 1 ? kL1IndexNamesSize
                        : 2 + (level_ == 4 ? kL4IndexSlots : kL2IndexSlots) * kIndexSlotSize);
  for (const DataFileColumn& column : columns_) {
    // A level-4 descriptor has variable length. Relation columns store width 0. The marker bit
    // tells the reader that all 32 flag bits are present rather than an old 4-bit value.
    if (level_ == 4) {
      out.AnsiText(column.name);
      out.I16(static_cast<std::int16_t>(
          column.type == ColumnType::kRelation ? 0 : column.slot_width - 1));
      out.U8(static_cast<std::uint8_t>(column.type));
      out.U32(column.flags | kLevel4FlagMarker);
      if (IsLink(column.type)) out.AnsiText(column.linked_table);
      if (HasPrecisionField(column.type)) out.I16(static_cast<std::int16_t>(column.precision));
      continue;
    }
    // This start offset is used only by the size assertion below.
    [[maybe_unused]] const std::size_t start = out.size();
    out.U8(1);
    out.U8(static_cast<std::uint8_t>(column.number));
    // Link columns store "name(table)" in the name field, and ReadDescriptors splits it again at
    // the first '('.
    if (IsLink(column.type)) {
      std::string text = column.name + "(" + column.linked_table + ")";
      if (level_ < 3) {
        // The text is cut to 35 characters, occupying bytes 2 to 37. The four link parameters then
        // fill bytes 38 to 41 and one zero byte fills 42, so the width lands at 43.
        out.ShortText(text, kLinkNameLength);
        out.Raw(column.link_params);
        out.Zeros(1);
      } else {
        out.ShortText(text, kDescriptorNameLength);
      }
    } else {
      out.ShortText(column.name, kDescriptorNameLength);
    }
    const int stored_width = column.type == ColumnType::kRelation ? 0 : column.slot_width - 1;
    // Time columns store the fixed mark 5; the reader derives the real precision from the slot
    // width.
    const int precision =
        column.type == ColumnType::kTime ? kOldTimePrecisionMark : column.precision;
    // The flags are packed into 4 bits. At levels 1 and 2 they become the high nibble of the type
    // byte, with the type code in the low nibble.
    const std::uint8_t nibble = StoredFlagNibble(column.type, column.flags);
    if (level_ < 3) {
      out.U8(static_cast<std::uint8_t>(stored_width));
      out.U8(static_cast<std::uint8_t>(precision));
      out.U8(static_cast<std::uint8_t>(static_cast<int>(column.type) | (nibble << 4)));
    } else {
      out.I16(static_cast<std::int16_t>(stored_width));
      out.I16(static_cast<std::int16_t>(precision));
      out.U8(static_cast<std::uint8_t>(column.type));
      out.U8(nibble);
      // Five zero bytes bring the level-3 descriptor to 1 + 1 + 41 + 2 + 2 + 1 + 1 + 5 = 54 bytes.
      out.Zeros(5);
    }
    assert(out.size() - start ==
           static_cast<std::size_t>(level_ < 3 ? kL12DescriptorSize : kL3DescriptorSize));
  }
  // 1. Password field.
  out.ShortTextRaw(ScrambleStoredPassword(FromWide(password_field)), kPasswordFieldLength);
  // 2. Check block.
  if (level_ == 4) {
    // The length of 40 is written plain and the block follows. MakeCheckBlock ties the block to
    // the record size and column count, which the reader passes to VerifyCheckBlock.
    out.I16(static_cast<std::int16_t>(kCheckTextLength));
    const auto block = MakeCheckBlock(encryption, record_size_, static_cast<int>(columns_.size()));
    out.Raw(block);
  }
  // 3. Enumeration values.
  for (const DataFileColumn& column : columns_) {
    if (column.type != ColumnType::kEnum) continue;
    // The number of slots follows precision AND 15, not the size of the value list. For example,
    // precision 3 with two values writes an empty third slot.
    for (int i = 0; i < (column.precision & 15); ++i) {
      const std::size_t index = static_cast<std::size_t>(i);
      out.ShortText(index < column.enum_values.size() ? column.enum_values[index] : std::string(),
                    kEnumValueLength);
    }
  }
  // 4. Expression texts.
  if (level_ < 4) {
    for (const DataFileColumn& column : columns_) {
      // Below level 4, each computed column gets a 256-byte slot in column order, and the reader
      // tests the same flag to know which columns have one.
      if ((column.flags & kColumnComputed) != 0) {
        out.ShortText(column.expression, kOldExpressionLength);
      }
    }
  } else {
    // At level 4 only non-empty expressions are stored, each tagged with its column number, so the
    // reader places them by number.
    int count = 0;
    for (const DataFileColumn& column : columns_) count += column.expression.empty() ? 0 : 1;
    out.I16(static_cast<std::int16_t>(count));
    for (const DataFileColumn& column : columns_) {
      if (column.expression.empty()) continue;
      out.I16(static_cast<std::int16_t>(column.number));
      out.WideText(ToWide(column.expression));
    }
  }
  // 5. Ranges.
  for (const DataFileColumn& column : columns_) {
    if ((column.flags & kColumnRange) == 0) continue;
    // A range column with no entry in ranges_ writes 0 and 0; when several entries match, the last
    // one wins.
    DataFileRange range{column.number, 0, 0};
    for (const DataFileRange& r : ranges_) {
      if (r.column == column.number) range = r;
    }
    // Level 1 stores ranges as 6-byte reals and the other levels as 8-byte doubles.
    if (level_ == 1) {
      out.Real48(range.lower);
      out.Real48(range.upper);
    } else {
      out.F64(range.lower);
      out.F64(range.upper);
    }
  }
  // 6.-8. Keys, constraints, foreign keys.
  if (level_ == 4) {
    // Each list is preceded by its count as a signed 16-bit value, which the reader checks with
    // Count.
    out.I16(static_cast<std::int16_t>(candidate_keys_.size()));
    for (const auto& key : candidate_keys_) {
      out.U8(static_cast<std::uint8_t>(key.kind));
      out.AnsiText(key.name);
      out.AnsiText(key.columns);
    }
    out.I16(static_cast<std::int16_t>(constraints_.size()));
    for (const auto& constraint : constraints_) {
      out.AnsiText(constraint.name);
      out.WideText(ToWide(constraint.expression));
    }
    out.I16(static_cast<std::int16_t>(foreign_keys_.size()));
    for (const auto& key : foreign_keys_) {
      out.AnsiText(key.name);
      out.AnsiText(key.parent_table);
      out.WideText(ToWide(key.parent_columns));
      out.WideText(ToWide(key.child_columns));
      out.U8(key.update_action);
      // The update action is written twice, as the layout requires; the reader discards the first
      // copy.
      out.U8(key.update_action);
      out.U8(key.delete_action);
    }
  }
  // 9. AutoInc indication and next value.
  if (autoinc_column_ != 0) {
    out.Raw(indication_);
    out.I32(next_autoinc_);
  }
  return out.Take();
}

std::vector<std::uint8_t> DataFile1::BuildLevel5Description(std::u16string_view password_field) {
  // The level-5 description is never OEM-converted; its texts are wide.
  codec::ByteWriter out(false);
  out.WideText(MakeCheckText());
  // The scrambled field is stored as a length followed by its units.
  const std::u16string scrambled = ScrambleStoredPassword(password_field);
  out.I16(static_cast<std::int16_t>(scrambled.size()));
  for (char16_t unit : scrambled) out.U16(unit);
  // Zero units pad the field to kLevel5PasswordFieldLength, so the reader can always read that
  // many units. For example, 6 units in a 40-unit field get 34 zero units.
  out.Zeros(2 *
            (kLevel5PasswordFieldLength - std::min(scrambled.size(), kLevel5PasswordFieldLength)));
  out.WideText(ToWide(language_driver_));
  out.I32(capacity_);
  out.I32(0);
  // The record size is followed by a zero 16-bit field that the reader skips.
  out.I16(static_cast<std::int16_t>(record_size_));
  out.I16(0);
  out.WideText(ToWide(indication_text_));
  // The extra zero byte appears only after a non-empty indication; the reader skips it under the
  // same condition.
  if (!indication_text_.empty()) out.U8(0);
  out.I16(static_cast<std::int16_t>(columns_.size()));
  for (const DataFileColumn& column : columns_) {
    out.U8(static_cast<std::uint8_t>(column.type));
    out.WideText(ToWide(column.name));
    out.U32(column.flags);
    // Level 5 stores the slot width itself, not width − 1.
    out.I16(static_cast<std::int16_t>(column.slot_width));
    out.WideText(ToWide(column.expression));
    switch (column.type) {
      case ColumnType::kString:
      case ColumnType::kWideString:
        out.WideText(column.text_property);
        // The reader skips this precision; string precision is recomputed from the width in
        // CheckSlotWidth.
        out.I16(static_cast<std::int16_t>(column.precision));
        break;
      case ColumnType::kFloat:
      case ColumnType::kTime:
        out.U8(static_cast<std::uint8_t>(column.precision));
        break;
      case ColumnType::kMemo:
      case ColumnType::kWideMemo:
        out.WideText(column.text_property);
        break;
      case ColumnType::kEnum: {
        // The values are joined with line feeds. The reader splits them again with SplitList,
        // which trims spaces and skips empty items.
        std::string values;
        for (const std::string& value : column.enum_values) {
          if (!values.empty()) values += '\n';
          values += value;
        }
        out.WideText(ToWide(values));
        break;
      }
      case ColumnType::kLink:
      case ColumnType::kRelation:
        out.WideText(ToWide(column.linked_table));
        break;
      default:
        break;
    }
  }
  out.I16(static_cast<std::int16_t>(candidate_keys_.size()));
  for (const auto& key : candidate_keys_) {
    out.U8(static_cast<std::uint8_t>(key.kind));
    out.WideText(ToWide(key.name));
    out.WideText(ToWide(key.columns));
  }
  out.I16(static_cast<std::int16_t>(constraints_.size()));
  for (const auto& constraint : constraints_) {
    out.WideText(ToWide(constraint.name));
    out.WideText(ToWide(constraint.expression));
    out.WideText(ToWide(constraint.third));
  }
  out.I16(static_cast<std::int16_t>(foreign_keys_.size()));
  // Level 5 stores child columns before the parent table, unlike level 4.
  for (const auto& key : foreign_keys_) {
    out.WideText(ToWide(key.name));
    out.WideText(ToWide(key.child_columns));
    out.WideText(ToWide(key.parent_table));
    out.WideText(ToWide(key.parent_columns));
    out.U8(key.update_action);
    out.U8(key.delete_action);
  }
  return out.Take();
}

// ---------------------------------------------------------------------------------------
// Opening

void DataFile1::Open(bool read_only, bool exclusive, std::u16string_view password) {
  // Closing first drops any state left from an earlier open.
  Close();
  try {
    storage_.Open(file_name_, read_only, exclusive);
  } catch (const PageManagerError& error) {
    // Page manager failures are mapped to engine errors that name the file.
    switch (error.kind()) {
      case PageManagerErrorKind::kStorageAccessDenied:
        ThrowEngineError(kErrNoWriteAccess, file_name_);
      case PageManagerErrorKind::kStorageNotFound:
        ThrowEngineError(kErrFileNotFound, file_name_);
      default:
        ThrowEngineError(kErrCannotOpenFile, file_name_);
    }
  }
  // read_only_ must be set before the header is read, because FinishColumns decides from it
  // whether a repaired record count is written back.
  read_only_ = read_only;
  password_ = std::u16string(password);
  try {
    ReadHeader(password);
  } catch (...) {
    ClearDefinitions();
    encryption_.reset();
    record_page_.Release();
    storage_.Close();
    throw;
  }
  CheckInvariants();
}

void DataFile1::ReadHeader(std::u16string_view password) {
  ClearDefinitions();
  // The read limit is the whole file; for example, 3 pages of 4096 bytes give 12288.
  const std::int64_t length = std::int64_t{storage_.GetPageCount()} * storage_.GetPageSize();
  HeaderReader reader(storage_.main_page(), length, 0);
  const std::uint32_t first = reader.U32();
  int column_count = 0;
  // A first word that is not the magic number marks a level-1 file, and that word is the record
  // count.
  if (first != kDataFileMagic) {
    level_ = 1;
    record_count_ = static_cast<std::int32_t>(first);
    record_size_ = reader.I16();
    // Bit 15 of the column count is ignored; for example, 0x8003 gives 3 columns.
    column_count = static_cast<std::uint16_t>(reader.I16()) & 0x7FFF;
    // Index names are skipped here and read separately by ReadIndexNames.
    reader.Skip(kL1IndexNamesSize);
  } else {
    level_ = reader.I16();
    if (level_ < 2 || level_ > kMaxTableLevel) Corrupt();
    // Level 5 has its own layout, so the rest of this function does not apply to it.
    if (level_ == 5) {
      ReadLevel5Header(reader, password);
      return;
    }
    if (level_ >= 3) language_driver_ = reader.ShortText(kLanguageDriverLength);
    record_count_ = reader.I32();
    record_size_ = reader.I16();
    column_count = static_cast<std::uint16_t>(reader.I16()) & 0x7FFF;
    if (level_ == 4) capacity_ = reader.I32();
    reader.Skip(2 + (level_ == 4 ? kL4IndexSlots : kL2IndexSlots) * kIndexSlotSize);
  }
  // The capacity checked here is read from the file only at level 4.
  if (column_count == 0 || column_count > kMaxColumns || record_size_ <= 0 || capacity_ < 1 ||
      record_count_ < 0) {
    Corrupt();
  }
  ReadIndexNames();
  // Descriptors and trailing sections continue from the reader's current position, so they must be
  // read in file order.
  ReadDescriptors(reader, column_count);
  ReadTrailingSections(reader, password);
}

void DataFile1::ReadDescriptors(HeaderReader& reader, int column_count) {
  // Level-1 texts are stored in code page 850 and are converted back to ANSI.
  const bool oem = level_ == 1;
  for (int i = 0; i < column_count; ++i) {
    DataFileColumn column;
    // Numbers follow stored order, including columns of kinds that FinishColumns later drops.
    column.number = i + 1;
    int stored_width = 0;
    if (level_ == 4) {
      column.name = reader.AnsiText();
      stored_width = reader.I16();
      const int type = reader.U8();
      if (type > kLastTypeCode) Corrupt();
      column.type = static_cast<ColumnType>(type);
      const std::uint32_t flags = reader.U32();
      // With the marker set, the flags are taken as stored minus the marker; for example, 0x85
      // gives 0x05. Without it, the low 4 bits are an old nibble and are converted.
      column.flags =
          (flags & kLevel4FlagMarker) != 0
              ? (flags & ~kLevel4FlagMarker)
              : FlagsFromStoredNibble(column.type, static_cast<std::uint8_t>(flags & 15), level_);
      if (IsLink(column.type)) column.linked_table = reader.AnsiText();
      if (HasPrecisionField(column.type)) column.precision = reader.I16();
    } else {
      // The whole fixed-size descriptor (46 or 54 bytes) is consumed, so the position stays
      // aligned whatever the fields contain.
      const std::vector<std::uint8_t> raw = reader.Bytes(
          static_cast<std::size_t>(level_ < 3 ? kL12DescriptorSize : kL3DescriptorSize));
      // The name's length byte at offset 2 is cut to 40, and the text starts at offset 3.
      const int name_length = std::min<int>(raw[2], kDescriptorNameLength);
      std::string name(reinterpret_cast<const char*>(raw.data()) + 3,
                       static_cast<std::size_t>(name_length));
      int type = 0;
      std::uint8_t nibble = 0;
      if (level_ < 3) {
        stored_width = raw[kL12WidthOffset];
        column.precision = raw[kL12PrecisionOffset];
        type = raw[kL12TypeOffset] & 15;
        nibble = static_cast<std::uint8_t>(raw[kL12TypeOffset] >> 4);
      } else {
        // The 16-bit width and precision fields are reinterpreted as signed.
        stored_width = static_cast<std::int16_t>(LoadU16(&raw[kL3WidthOffset]));
        column.precision = static_cast<std::int16_t>(LoadU16(&raw[kL3PrecisionOffset]));
        type = raw[kL3TypeOffset];
        nibble = static_cast<std::uint8_t>(raw[kL3FlagsOffset] & 15);
      }
      if (type > kLastTypeCode) Corrupt();
      column.type = static_cast<ColumnType>(type);
      // Below level 3 a link name is cut to 35 characters, because bytes 38 to 41 hold the link
      // parameters.
      if (IsLink(column.type) && level_ < 3) {
        name.resize(std::min<std::size_t>(name.size(), kLinkNameLength));
        std::copy_n(raw.begin() + kLinkParamsOffset, 4, column.link_params.begin());
      }
      // OEM conversion happens after the cut and before the name is split at '('.
      if (oem) name = OemToAnsi(name);
      if (IsLink(column.type)) {
        const std::size_t open = name.find('(');
        // For example, "Owner(People)" gives the name "Owner" and the linked table "People"; when
        // ')' is missing, the table runs to the end of the name.
        if (open != std::string::npos) {
          std::size_t close = name.find(')', open);
          if (close == std::string::npos) close = name.size();
          column.linked_table = name.substr(open + 1, close - open - 1);
          name.resize(open);
        }
      }
      column.name = std::move(name);
      // A time column's precision comes from its width: a stored width above 2 gives 3, otherwise
      // 2.
      if (column.type == ColumnType::kTime) column.precision = stored_width > 2 ? 3 : 2;
      column.flags = FlagsFromStoredNibble(column.type, nibble, level_);
    }
    // A memo column must have stored width 3, a slot of 4 bytes; any other width is reported as an
    // old table version.
    if (column.type == ColumnType::kMemo && stored_width != 3) {
      ThrowEngineError(kErrOldTableVersion);
    }
    // Relation columns always get slot width 0, whatever was stored.
    column.slot_width = column.type == ColumnType::kRelation ? 0 : stored_width + 1;
    // Negative widths and widths beyond kMaxRecordSize are rejected.
    if (column.slot_width < 0 || column.slot_width > kMaxRecordSize) Corrupt();
    // A record-id precision is normalized to 0 or 10.
    if (column.type == ColumnType::kRecordId) column.precision = column.precision == 0 ? 0 : 10;
    // Below level 4 only the low 4 bits of an enum precision give its value count.
    if (column.type == ColumnType::kEnum && level_ < 4) column.precision &= 15;
    columns_.push_back(std::move(column));
  }
}

void DataFile1::ReadTrailingSections(HeaderReader& reader, std::u16string_view password) {
  const bool oem = level_ == 1;
  // 1. Password field (the length byte is plain, the characters scrambled).
  const std::string field = ScrambleStoredPassword(reader.ShortText(kPasswordFieldLength));
  // 2. Check block.
  std::vector<std::uint8_t> check_block;
  // The check block exists only at level 4. It is kept and verified later, once the encryption is
  // chosen.
  if (level_ == 4) {
    if (reader.I16() != static_cast<std::int16_t>(kCheckTextLength)) Corrupt();
    check_block = reader.Bytes(kCheckBlockSize);
  }
  // 3. Enumeration values.
  for (DataFileColumn& column : columns_) {
    if (column.type != ColumnType::kEnum) continue;
    // The same precision AND 15 count used by the writer decides how many values are read.
    for (int i = 0; i < (column.precision & 15); ++i) {
      std::string value = reader.ShortText(kEnumValueLength);
      column.enum_values.push_back(oem ? OemToAnsi(value) : std::move(value));
    }
  }
  // 4. Expression texts.
  if (level_ < 4) {
    for (DataFileColumn& column : columns_) {
      // Only computed columns have an expression slot below level 4.
      if ((column.flags & kColumnComputed) == 0) continue;
      std::string text = reader.ShortText(kOldExpressionLength);
      column.expression = oem ? OemToAnsi(text) : std::move(text);
    }
  } else {
    const int count = reader.Count();
    for (int i = 0; i < count; ++i) {
      const int number = reader.I16();
      // A leading '@' is removed from the expression.
      std::string text = StripAt(FromWide(reader.WideText()));
      // Entries whose column number falls outside the stored columns are read but discarded.
      if (number >= 1 && number <= GetStoredColumnCount()) {
        columns_[static_cast<std::size_t>(number - 1)].expression = std::move(text);
      }
    }
  }
  // 5. Ranges.
  for (const DataFileColumn& column : columns_) {
    if ((column.flags & kColumnRange) == 0) continue;
    DataFileRange range{column.number, 0, 0};
    // At level 1 both 6-byte reals are read in a single 12-byte read.
    if (level_ == 1) {
      std::uint8_t bytes[12];
      reader.Bytes(bytes, sizeof bytes);
      range.lower = Real48ToDouble(std::span<const std::uint8_t, 6>(bytes, 6));
      range.upper = Real48ToDouble(std::span<const std::uint8_t, 6>(bytes + 6, 6));
    } else {
      range.lower = reader.F64();
      range.upper = reader.F64();
    }
    ranges_.push_back(range);
  }
  // 6.-8. Keys, constraints, foreign keys.
  if (level_ == 4) {
    const int keys = reader.Count();
    for (int i = 0; i < keys; ++i) {
      DataFileCandidateKey key;
      key.kind = static_cast<CandidateKeyKind>(reader.U8());
      key.name = reader.AnsiText();
      key.columns = reader.AnsiText();
      candidate_keys_.push_back(std::move(key));
    }
    const int constraints = reader.Count();
    for (int i = 0; i < constraints; ++i) {
      DataFileConstraint constraint;
      constraint.name = reader.AnsiText();
      constraint.expression = FromWide(reader.WideText());
      constraints_.push_back(std::move(constraint));
    }
    const int foreign = reader.Count();
    for (int i = 0; i < foreign; ++i) {
      DataFileForeignKey key;
      key.name = reader.AnsiText();
      key.parent_table = reader.AnsiText();
      key.parent_columns = FromWide(reader.WideText());
      key.child_columns = FromWide(reader.WideText());
      reader.U8();  // first copy of the update action
      key.update_action = reader.U8();
      key.delete_action = reader.U8();
      foreign_keys_.push_back(std::move(key));
    }
  }
  // 9. AutoInc indication and next value.
  const bool has_autoinc = std::any_of(columns_.begin(), columns_.end(), [](const auto& c) {
    return c.type == ColumnType::kRecordId;
  });
  if (has_autoinc) {
    reader.Bytes(indication_.data(), indication_.size());
    next_autoinc_ = reader.I32();
  }
  // The records begin immediately after the last trailing section.
  data_start_ = reader.position();

  // Columns are finished before the encryption is chosen.
  FinishColumns();

  // The password: the field decides the protection, the check block and record 1 confirm it.
  ChosenEncryption chosen = ChooseEncryption(ToWide(field), password, level_);
  // At level 4 the check block must verify under the chosen encryption; other levels rely on the
  // password field and record 1.
  if (level_ == 4 &&
      !VerifyCheckBlock(*chosen.encryption, check_block, record_size_, GetStoredColumnCount())) {
    ThrowEngineError(kErrWrongPassword);
  }
  encryption_kind_ = chosen.kind;
  encryption_ = std::move(chosen.encryption);
  // Record 1 is checked only after encryption_ is set, because ReadRecord decrypts through it.
  CheckFirstRecord();
}

void DataFile1::ReadLevel5Header(HeaderReader& reader, std::u16string_view password) {
  // The kind byte must lie between kNone and kRijndael.
  const std::uint8_t kind = reader.U8();
  if (kind < static_cast<std::uint8_t>(EncryptionKind::kNone) ||
      kind > static_cast<std::uint8_t>(EncryptionKind::kRijndael)) {
    Corrupt();
  }
  record_count_ = reader.I32();
  // These skips pass over the zero fields at offsets 11 and 19.
  reader.Skip(4);
  next_autoinc_ = reader.I32();
  reader.Skip(4);
  reader.Skip(2 + kL5IndexSlots * kL5IndexSlotSize);
  const std::int32_t length = reader.I32();
  if (length < 0) Corrupt();
  // Bytes checks the length against the rest of the file before allocating the block.
  std::vector<std::uint8_t> block = reader.Bytes(static_cast<std::size_t>(length));
  // The records start right after the description block.
  data_start_ = reader.position();
  if (record_count_ < 0) Corrupt();
  ReadIndexNames();

  encryption_kind_ = static_cast<EncryptionKind>(kind);
  std::unique_ptr<Encryption> encryption = CreateEncryption(encryption_kind_, password);
  // The whole block is decrypted at once with the encryption built from the kind and the password.
  encryption->Decrypt(block.data(), block.size());
  // The check text comes first; a wrong key shows there before anything is parsed.
  if (block.size() < 2 + kCheckBlockSize) Corrupt();
  HeaderReader description(block);
  // Under a wrong key the check text's length usually comes out wrong, which is reported as a
  // wrong password rather than corruption.
  if (description.I16() != static_cast<std::int16_t>(kCheckTextLength)) {
    ThrowEngineError(kErrWrongPassword);
  }
  std::u16string check(kCheckTextLength, u'\0');
  for (auto& unit : check)
    unit = static_cast<char16_t>(static_cast<std::uint16_t>(description.I16()));
  if (!VerifyCheckText(check)) ThrowEngineError(kErrWrongPassword);
  const int field_length = description.I16();
  // The field length must lie between 0 and the field size. All slots are read so the position
  // moves past the padding, and only the first field_length units are kept.
  if (field_length < 0 || field_length > static_cast<int>(kLevel5PasswordFieldLength)) Corrupt();
  std::u16string field;
  for (std::size_t i = 0; i < kLevel5PasswordFieldLength; ++i) {
    const auto unit = static_cast<char16_t>(static_cast<std::uint16_t>(description.I16()));
    if (static_cast<int>(i) < field_length) field.push_back(unit);
  }
  // The scrambled field must match the given password under the file's encryption kind.
  if (!Level5PasswordMatches(encryption_kind_, ScrambleStoredPassword(field), password)) {
    ThrowEngineError(kErrWrongPassword);
  }
  language_driver_ = FromWide(description.WideText());
  capacity_ = description.I32();
  description.Skip(4);
  record_size_ = description.I16();
  description.Skip(2);
  indication_text_ = FromWide(description.WideText());
  // This skips the zero byte that follows a non-empty indication.
  if (!indication_text_.empty()) description.Skip(1);
  const int column_count = description.I16();
  // These checks run after the fixed fields and before the columns.
  if (column_count <= 0 || column_count > kMaxColumns || record_size_ <= 0 || capacity_ < 1) {
    Corrupt();
  }
  for (int i = 0; i < column_count; ++i) {
    DataFileColumn column;
    column.number = i + 1;
    const int type = description.U8();
    if (type > kLastTypeCode) Corrupt();
    column.type = static_cast<ColumnType>(type);
    column.name = FromWide(description.WideText());
    column.flags = description.U32();
    column.slot_width = description.I16();
    // Level 5 stores the slot width directly, so only negative widths are rejected here.
    if (column.slot_width < 0) Corrupt();
    column.expression = StripAt(FromWide(description.WideText()));
    switch (column.type) {
      case ColumnType::kString:
      case ColumnType::kWideString:
        column.text_property = description.WideText();
        // The string precision stored here is skipped.
        description.Skip(2);
        break;
      case ColumnType::kFloat:
      case ColumnType::kTime:
        column.precision = description.U8();
        break;
      case ColumnType::kMemo:
      case ColumnType::kWideMemo:
        column.text_property = description.WideText();
        break;
      case ColumnType::kEnum:
        column.enum_values = SplitList(FromWide(description.WideText()), '\n');
        // An enum may hold at most kMaxEnumValues values, and its precision becomes the number of
        // values read.
        if (column.enum_values.size() > static_cast<std::size_t>(kMaxEnumValues)) Corrupt();
        column.precision = static_cast<int>(column.enum_values.size());
        break;
      case ColumnType::kLink:
      case ColumnType::kRelation:
        column.linked_table = FromWide(description.WideText());
        break;
      default:
        break;
    }
    // Memo slots at level 5 must be 4 bytes wide.
    if (column.type == ColumnType::kMemo && column.slot_width != 4) {
      ThrowEngineError(kErrOldTableVersion);
    }
    columns_.push_back(std::move(column));
  }
  const int keys = description.Count();
  for (int i = 0; i < keys; ++i) {
    DataFileCandidateKey key;
    key.kind = static_cast<CandidateKeyKind>(description.U8());
    key.name = FromWide(description.WideText());
    key.columns = FromWide(description.WideText());
    candidate_keys_.push_back(std::move(key));
  }
  const int constraints = description.Count();
  for (int i = 0; i < constraints; ++i) {
    DataFileConstraint constraint;
    constraint.name = FromWide(description.WideText());
    constraint.expression = FromWide(description.WideText());
    constraint.third = FromWide(description.WideText());
    constraints_.push_back(std::move(constraint));
  }
  const int foreign = description.Count();
  for (int i = 0; i < foreign; ++i) {
    DataFileForeignKey key;
    key.name = FromWide(description.WideText());
    key.child_columns = FromWide(description.WideText());
    key.parent_table = FromWide(description.WideText());
    key.parent_columns = FromWide(description.WideText());
    key.update_action = description.U8();
    key.delete_action = description.U8();
    foreign_keys_.push_back(std::move(key));
  }
  // The encryption is installed last, after the check text and the password field have both been
  // verified.
  FinishColumns();
  encryption_ = std::move(encryption);
}

void DataFile1::FinishColumns() {
  // Offsets run over every stored descriptor, the dropped kinds included.
  int offset = 0;
  // Offsets accumulate over every stored column. For example, widths 10, 4 and 8 give offsets 0,
  // 10 and 14, and their total of 22 must not exceed the record size.
  for (DataFileColumn& column : columns_) {
    CheckSlotWidth(column, level_);
    column.offset = offset;
    offset += column.slot_width;
    if (offset > record_size_) Corrupt();
  }
  // Direct and line columns are removed only after the offsets are fixed, so the remaining columns
  // keep their record positions.
  std::erase_if(columns_, [](const DataFileColumn& column) {
    return column.type == ColumnType::kDirect || column.type == ColumnType::kHLine;
  });
  if (columns_.empty()) Corrupt();
  // Ranges and expressions refer to the numbers as stored; renumber both together.
  for (DataFileRange& range : ranges_) {
    // For example, with stored columns 1, 2 (a line) and 3, a range on column 3 moves to column 2.
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].number == range.column) range.column = static_cast<int>(i) + 1;
    }
  }
  // The remaining columns are numbered 1 to n in their stored order.
  for (std::size_t i = 0; i < columns_.size(); ++i) columns_[i].number = static_cast<int>(i) + 1;
  // Names in level 1 to 3 descriptors are cut down to allowed characters.
  if (level_ < 4) CleanOldColumnNames();

  const std::string table = TableNameFromFileName(file_name_);
  const bool dat = file_name_.size() >= 4 &&
                   EqualsIgnoringCase(file_name_.substr(file_name_.size() - 4), ".dat");
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    DataFileColumn& column = columns_[i];
    // In a ".dat" file (case ignored), a link target of "@" means the table itself.
    if (IsLink(column.type) && column.linked_table == "@" && dat) column.linked_table = table;
    // An empty name becomes "Column" plus the column's number, such as "Column3".
    if (column.name.empty())
      column.name = std::string("Column").append(std::to_string(column.number));
    bool clash = false;
    // A name clashes when an earlier column already uses it, compared without regard to case.
    for (std::size_t j = 0; j < i; ++j)
      clash = clash || EqualsIgnoringCase(columns_[j].name, column.name);
    if (clash) {
      const std::string base = column.name;
      for (int suffix = 2;; ++suffix) {
        const std::string tail = std::string("_").append(std::to_string(suffix));
        // The base is cut so that name plus tail fits kMaxNameLength. Suffixes count up from 2, so
        // "Name" becomes "Name_2", or "Name_3" when that is taken; every other column is checked,
        // later ones included.
        std::string candidate =
            base.substr(0, std::min(base.size(), kMaxNameLength - tail.size())) + tail;
        bool used = false;
        for (std::size_t j = 0; j < columns_.size(); ++j) {
          used = used || (j != i && EqualsIgnoringCase(columns_[j].name, candidate));
        }
        if (!used) {
          column.name = std::move(candidate);
          break;
        }
      }
    }
    // When several record-id columns exist, the last one's number is kept.
    if (column.type == ColumnType::kRecordId) autoinc_column_ = column.number;
    if (column.type == ColumnType::kMemo && !column.name.empty()) needs_memo_ = true;
    if (column.type == ColumnType::kBlob || column.type == ColumnType::kWideMemo)
      needs_blob_ = true;
  }

  // A record count beyond what the file can hold is lowered; a read-only open keeps the
  // repair in memory.
  const std::int64_t length = std::int64_t{storage_.GetPageCount()} * storage_.GetPageSize();
  // Example: a file of 16384 bytes with data starting at 4096 and 100-byte records has room for
  // 122 records, so a stored count of 500 drops to 122.
  const std::int64_t room = std::max<std::int64_t>(0, (length - data_start_) / record_size_);
  if (record_count_ > room) {
    record_count_ = static_cast<std::int32_t>(room);
    // The lowered count is written back only when the file is open for writing.
    if (!read_only_) WriteRecordCount();
  }
}

// Each name keeps its prefix up to the first disallowed character, then loses any trailing
// underscores. For example, "Price EUR" becomes "Price" and "Total__" becomes "Total".
void DataFile1::CleanOldColumnNames() {
  for (DataFileColumn& column : columns_) {
    std::size_t keep = 0;
    while (keep < column.name.size() && IsOldNameCharacter(column.name[keep])) ++keep;
    column.name.resize(keep);
    while (!column.name.empty() && column.name.back() == '_') column.name.pop_back();
  }
}

void DataFile1::CheckFirstRecord() {
  // An empty table has no record to test, so the password cannot be confirmed this way.
  if (record_count_ <= 0) return;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(record_size_));
  // A failed read of record 1 is taken as a wrong password.
  if (ReadRecord(1, record) != 0) ThrowEngineError(kErrWrongPassword);
  for (const DataFileColumn& column : columns_) {
    // Columns with no slot bytes have nothing to test.
    if (column.type == ColumnType::kDirect || column.type == ColumnType::kHLine ||
        column.slot_width == 0) {
      continue;
    }
    const SlotFormat format = column.slot_format(level_);
    const auto slot = std::span<const std::uint8_t>(record).subspan(
        static_cast<std::size_t>(column.offset), static_cast<std::size_t>(column.slot_width));
    // Each slot must look plausible for its format; an implausible value after decryption points
    // to a wrong key.
    if (!SlotIsPlausible(format, slot)) ThrowEngineError(kErrWrongPassword);
  }
}

}  // namespace db::storage
