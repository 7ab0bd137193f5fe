/*
 * Keeps one index's description (key columns or expression, unique and distinct flags, entry
 * count, key length) in the description area of a BTree, and passes key operations on to that
 * tree. Create checks a definition, encodes it and creates the tree. Open and Discard read the
 * description again and check it through DecodeDescription. Flush writes the current counts back
 * before it flushes the tree. Every entry operation goes through Run, which opens the file on
 * demand, brackets the tree call with the access callbacks and turns tree errors into reported
 * negative engine errors. Versions below 4 use a fixed-size description; version 4 and later use a
 * variable-length one that ends with the key length.
 */
#include "db/storage/index_file.h"

#include <cassert>
#include <utility>

#include "db/code_pages.h"
#include "db/coding.h"
#include "db/engine_error.h"
#include "db/storage/btree_format.h"

namespace db::storage {

using namespace btree_format;

namespace {

// Writes one key-column entry at offset at: the column number with kDescendingBit ORed in for a
// descending column, then the width, then the type byte. Create keeps column numbers below
// kDescendingBit, so the flag never mixes with the number. Both values are cut to 16 bits.
void PutKeyEntry(std::vector<std::uint8_t>& bytes, std::size_t at, const IndexKeyColumn& column) {
  const auto number =
      static_cast<std::uint32_t>(column.column) | (column.descending ? kDescendingBit : 0u);
  StoreU16(&bytes[at + kKeyEntryColumn], static_cast<std::uint16_t>(number));
  StoreU16(&bytes[at + kKeyEntryWidth], static_cast<std::uint16_t>(column.width));
  bytes[at + kKeyEntryType] = column.type;
}

// Reverses PutKeyEntry: it masks kDescendingBit off the stored number to get the column and sets
// descending from that bit. A zero column number comes back as column 0, which ends the version
// 1-3 column list in DecodeDescription.
IndexKeyColumn GetKeyEntry(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  const std::uint16_t number = LoadU16(&bytes[at + kKeyEntryColumn]);
  IndexKeyColumn column;
  column.column = number & ~kDescendingBit;
  column.descending = (number & kDescendingBit) != 0;
  column.width = LoadU16(&bytes[at + kKeyEntryWidth]);
  column.type = bytes[at + kKeyEntryType];
  return column;
}

// The longest expression a version 1-3 description holds: its short text runs from byte 10
// to the distinct flag, or to the unique marker of entry 10.
std::size_t V3ExpressionCapacity(bool unique) {
  // The extra minus one leaves room for the length byte stored at kV3ExpressionText, because the
  // text itself starts one byte after it.
  return static_cast<std::size_t>((unique ? kV3UniqueEntry : kV3Distinct) - kV3ExpressionText - 1);
}

}  // namespace

// Versions before 4 ignore expression_width and give every expression key kV3ExpressionWidth
// bytes, so one definition can yield different lengths in different versions.
int IndexDefinition::KeyLength(int version) const {
  if (is_expression()) {
    return kKeyColumns + (version >= 4 ? expression_width : kV3ExpressionWidth);
  }
  int length = kKeyColumns;
  // Each key column adds its width. With no columns the result is only kKeyColumns, and Create
  // rejects that definition before the length is used.
  for (const IndexKeyColumn& column : columns) length += column.width;
  return length;
}

// Only builds the tree object; nothing is opened here. state_ starts as kClosed, and the first
// operation opens the file through EnsureOpen.
IndexFile::IndexFile(FileSystem& file_system, std::string file_name, int version,
                     std::int32_t owner_id, const KeyComparator& comparator,
                     IndexFileCallbacks callbacks, PageManager& manager)
    : file_name_(std::move(file_name)),
      version_(version),
      callbacks_(std::move(callbacks)),
      tree_(std::make_unique<BTree>(file_system, version, owner_id, comparator, manager)) {}

// Close leaves a kDamaged state as it is; it only turns kOpen into kClosed.
IndexFile::~IndexFile() { Close(); }

std::vector<std::uint8_t> IndexFile::EncodeDescription() const {
  const IndexDefinition& d = definition_;
  // Versions 1-3 use a fixed-size block whose unused bytes stay zero. The zero column number after
  // the last entry is what ends the column list when it is decoded.
  if (version_ < 4) {
    std::vector<std::uint8_t> bytes(kV3DescriptionSize, 0);
    if (d.is_expression()) {
      // An expression index stores a marker entry whose column field is then overwritten with
      // kExpressionColumn. DecodeDescription uses that value to tell an expression index from a
      // column index, and the entry's type byte carries the expression type.
      IndexKeyColumn marker{0, false, kV3ExpressionWidth, d.expression_type};
      PutKeyEntry(bytes, kV3KeyDefinition, marker);
      StoreU16(&bytes[kV3KeyDefinition + kKeyEntryColumn],
               static_cast<std::uint16_t>(kExpressionColumn));
      // A single length byte comes before the text, which is why Create limits the length with
      // V3ExpressionCapacity.
      bytes[kV3ExpressionText] = static_cast<std::uint8_t>(d.expression.size());
      for (std::size_t i = 0; i < d.expression.size(); ++i) {
        bytes[kV3ExpressionText + 1 + i] = static_cast<std::uint8_t>(d.expression[i]);
      }
    } else {
      for (std::size_t i = 0; i < d.columns.size(); ++i) {
        PutKeyEntry(bytes, kV3KeyDefinition + i * kKeyEntrySize, d.columns[i]);
      }
    }
    // Uniqueness is stored as a special entry in the kV3UniqueEntry position, not as a flag. That
    // is why a unique index loses one column slot and some expression room.
    if (d.unique) {
      PutKeyEntry(bytes, kV3UniqueEntry, IndexKeyColumn{0, false, 0, kV3UniqueType});
    }
    bytes[kV3Distinct] = distinct_ ? 1 : 0;
    StoreU32(&bytes[kV3EntryCount], static_cast<std::uint32_t>(entry_count_));
    StoreU16(&bytes[kV3DescKeyLength], static_cast<std::uint16_t>(key_length_));
    return bytes;
  }
  // Version 4 and later store the expression as UTF-16 units of two bytes each. The buffer gets
  // two extra bytes after the body for the key length. Example: a 5-unit expression gives a body
  // of kV4ExpressionText - kV4KeyDefinition + 10 bytes.
  const std::u16string text = AnsiToUtf16(d.expression);
  const std::size_t body = d.is_expression()
                               ? kV4ExpressionText - kV4KeyDefinition + 2 * text.size()
                               : kKeyEntrySize * d.columns.size();
  std::vector<std::uint8_t> bytes(kV4KeyDefinition + body + 2, 0);
  StoreU32(&bytes[kV4EntryCount], static_cast<std::uint32_t>(entry_count_));
  bytes[kV4Distinct] = distinct_ ? 1 : 0;
  bytes[kV4IsExpression] = d.is_expression() ? 1 : 0;
  bytes[kV4IsUnique] = d.unique ? 1 : 0;
  StoreU16(&bytes[kV4ColumnCount], static_cast<std::uint16_t>(d.columns.size()));
  if (d.is_expression()) {
    bytes[kV4ExpressionType] = d.expression_type;
    StoreU16(&bytes[kV4ExpressionWidth], static_cast<std::uint16_t>(d.expression_width));
    StoreU16(&bytes[kV4ExpressionLength], static_cast<std::uint16_t>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i) {
      StoreU16(&bytes[kV4ExpressionText + 2 * i], static_cast<std::uint16_t>(text[i]));
    }
  } else {
    for (std::size_t i = 0; i < d.columns.size(); ++i) {
      PutKeyEntry(bytes, kV4KeyDefinition + i * kKeyEntrySize, d.columns[i]);
    }
  }
  // The key length closes the variable-length body, which is why DecodeDescription works out end
  // before it reads the key length.
  StoreU16(&bytes[kV4KeyDefinition + body], static_cast<std::uint16_t>(key_length_));
  return bytes;
}

// Builds the result in locals and assigns the members only after every check has passed, so a
// rejected description leaves the previous definition and counts unchanged.
bool IndexFile::DecodeDescription() {
  BTree& tree = *tree_;
  IndexDefinition d;
  std::int64_t count = 0;
  bool distinct = true;
  int key_length = 0;
  if (version_ < 4) {
    std::vector<std::uint8_t> bytes(kV3DescriptionSize);
    if (tree.ReadDescription(0, bytes) != BTreeResult::kOk) return false;
    const IndexKeyColumn unique_marker = GetKeyEntry(bytes, kV3UniqueEntry);
    // The unique flag is true only when the entry matches the marker EncodeDescription writes
    // exactly; any other content there reads as non-unique.
    d.unique = unique_marker == IndexKeyColumn{0, false, 0, kV3UniqueType};
    if (LoadU16(&bytes[kV3KeyDefinition]) == kExpressionColumn) {
      const std::size_t length = bytes[kV3ExpressionText];
      // Rejects an empty text and a length byte larger than the text area, so the assign below
      // stays inside the expression region.
      if (length == 0 || length > V3ExpressionCapacity(d.unique)) return false;
      d.expression.assign(reinterpret_cast<const char*>(bytes.data()) + kV3ExpressionText + 1,
                          length);
      d.expression_type = bytes[kV3KeyDefinition + kKeyEntryType];
    } else {
      // Reads entries until a zero column number. A unique index has one slot fewer, because its
      // last slot holds the unique marker.
      const int limit = d.unique ? kV3MaxKeyColumns - 1 : kV3MaxKeyColumns;
      for (int i = 0; i < limit; ++i) {
        const IndexKeyColumn column =
            GetKeyEntry(bytes, static_cast<std::size_t>(kV3KeyDefinition + i * kKeyEntrySize));
        if (column.column == 0) break;
        d.columns.push_back(column);
      }
      // A column index without columns is not a valid description.
      if (d.columns.empty()) return false;
    }
    distinct = bytes[kV3Distinct] != 0;
    count = LoadI32(&bytes[kV3EntryCount]);
    key_length = LoadU16(&bytes[kV3DescKeyLength]);
  } else {
    // Version 4 descriptions vary in length, so the tree's recorded length sizes the buffer. It
    // must at least cover the fixed fields plus the two-byte key length.
    const int length = tree.description_length();
    if (length < kV4KeyDefinition + 2) return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (tree.ReadDescription(0, bytes) != BTreeResult::kOk) return false;
    count = LoadI32(&bytes[kV4EntryCount]);
    distinct = bytes[kV4Distinct] != 0;
    d.unique = bytes[kV4IsUnique] != 0;
    std::size_t end = 0;
    if (bytes[kV4IsExpression] != 0) {
      if (static_cast<std::size_t>(length) < kV4ExpressionText + 2) return false;
      d.expression_type = bytes[kV4ExpressionType];
      d.expression_width = LoadU16(&bytes[kV4ExpressionWidth]);
      const std::size_t m = LoadU16(&bytes[kV4ExpressionLength]);
      end = kV4ExpressionText + 2 * m;
      // m counts UTF-16 units. end is where the key length sits, and end plus its two bytes must
      // lie inside the description.
      if (m == 0 || end + 2 > bytes.size()) return false;
      std::u16string text(m, u'\0');
      for (std::size_t i = 0; i < m; ++i) {
        text[i] = static_cast<char16_t>(LoadU16(&bytes[kV4ExpressionText + 2 * i]));
      }
      d.expression = Utf16ToAnsi(text);
      // An expression that converts to an empty string is rejected, because is_expression() would
      // then treat the definition as a column index.
      if (d.expression.empty()) return false;
    } else {
      const std::size_t c = LoadU16(&bytes[kV4ColumnCount]);
      end = kV4KeyDefinition + kKeyEntrySize * c;
      // The column count must be between 1 and kV4MaxKeyEntries, and the entries plus the trailing
      // key length must fit in the bytes read.
      if (c == 0 || c > kV4MaxKeyEntries || end + 2 > bytes.size()) return false;
      for (std::size_t i = 0; i < c; ++i) {
        d.columns.push_back(GetKeyEntry(bytes, kV4KeyDefinition + i * kKeyEntrySize));
      }
    }
    key_length = LoadU16(&bytes[end]);
  }
  // The stored key length must match both the tree's header and the length the decoded definition
  // implies; this keeps CheckInvariants' key-length check true after Open and Discard.
  if (count < 0 || key_length != tree.key_length() || d.KeyLength(version_) != key_length) {
    return false;
  }
  definition_ = std::move(d);
  entry_count_ = count;
  distinct_ = distinct;
  key_length_ = key_length;
  return true;
}

void IndexFile::Create(const IndexDefinition& definition, std::int64_t capacity, int page_size) {
  // Closing first releases a file that is already open before it is created again. A definition
  // that fails the checks below therefore still leaves the index closed.
  Close();
  const IndexDefinition& d = definition;
  // Versions 1-3 have kV3MaxKeyColumns slots, and a unique index gives one of them to the unique
  // marker. Later versions allow kV4MaxKeyEntries.
  const std::size_t column_limit =
      version_ < 4 ? (d.unique ? kV3MaxKeyColumns - 1 : kV3MaxKeyColumns) : kV4MaxKeyEntries;
  if (d.columns.size() > column_limit) ThrowEngineError(kErrTooManyIndexLevels, file_name_);
  if (d.is_expression()) {
    const bool fits = version_ < 4 ? d.expression.size() <= V3ExpressionCapacity(d.unique)
                                   : d.expression.size() <= 0xFFFF && d.expression_width > 0;
    if (!fits || !d.columns.empty()) ThrowEngineError(kErrInvalidIndexSpec, file_name_);
  } else {
    if (d.columns.empty()) ThrowEngineError(kErrInvalidIndexSpec, file_name_);
    for (const IndexKeyColumn& column : d.columns) {
      // Column numbers must stay below kDescendingBit so the descending flag can share their
      // field, and widths must fit the 16-bit width field.
      if (column.column < 1 || column.column >= kDescendingBit || column.width < 1 ||
          column.width > 0xFFFF) {
        ThrowEngineError(kErrInvalidIndexSpec, file_name_);
      }
    }
  }
  const int key_length = d.KeyLength(version_);
  // The description stores the key length in 16 bits.
  if (key_length > 0xFFFF) ThrowEngineError(kErrInvalidIndexSpec, file_name_);
  // The members are set before EncodeDescription because it reads them. A new index starts with no
  // entries and with the distinct flag set.
  definition_ = d;
  key_length_ = key_length;
  entry_count_ = 0;
  distinct_ = true;
  const std::vector<std::uint8_t> description = EncodeDescription();
  if (page_size == 0) page_size = BTree::ChooseIndexPageSize(version_, key_length, capacity);
  // The description area is sized to exactly the encoded bytes; version 4 decoding reads this size
  // back through description_length().
  BTreeResult result =
      tree_->Create(file_name_, page_size, static_cast<int>(description.size()), key_length);
  if (result == BTreeResult::kOk) result = tree_->WriteDescription(0, description);
  // If either step fails, the tree is closed. A page size the tree refuses is reported as an
  // invalid specification, not as a write failure.
  if (result != BTreeResult::kOk) {
    const bool refused = tree_->error() == BTreeError::kInvalidPageSize;
    tree_->Close();
    ThrowEngineError(refused ? kErrInvalidIndexSpec : kErrWriteIndex, file_name_);
  }
  read_only_ = false;
  state_ = IndexFileState::kOpen;
  CheckInvariants();
}

int IndexFile::Open(bool read_only, bool exclusive) {
  Close();
  // Keeps read_only and exclusive so that EnsureOpen can reopen the file in the same mode after a
  // Close.
  read_only_ = read_only;
  exclusive_ = exclusive;
  // A failed open or an invalid description marks the index damaged, after which EnsureOpen stops
  // retrying. Engine error kErrIndexCorrupt is reported, while the caller gets -kErrReadFile.
  if (tree_->Open(file_name_, read_only, exclusive) != BTreeResult::kOk || !DecodeDescription()) {
    tree_->Close();
    state_ = IndexFileState::kDamaged;
    Report(kErrIndexCorrupt);
    return -kErrReadFile;
  }
  state_ = IndexFileState::kOpen;
  CheckInvariants();
  return 0;
}

void IndexFile::Close() {
  tree_->Close();
  if (state_ == IndexFileState::kOpen) state_ = IndexFileState::kClosed;
}

int IndexFile::EnsureOpen() {
  if (state_ == IndexFileState::kOpen) return 0;
  if (state_ == IndexFileState::kDamaged) return -kErrReadFile;
  // A closed index is reopened in the mode of the last Open, or read-write and non-exclusive if
  // Open was never called.
  return Open(read_only_, exclusive_);
}

int IndexFile::Report(int error_number) {
  if (callbacks_.report_error) callbacks_.report_error(error_number, file_name_);
  // Returns the negated number so that callers can write return Report(...).
  return -error_number;
}

template <typename Operation>
int IndexFile::Run(bool write, Operation&& operation) {
  // A failed reopen returns before begin_access, so no end_access call is owed.
  if (const int opened = EnsureOpen(); opened != 0) return opened;
  CheckInvariants();
  if (callbacks_.begin_access) callbacks_.begin_access(write);
  const BTreeResult result = operation();
  // Tree results other than kError pass through as the integer value of their enum.
  int answer = static_cast<int>(result);
  if (result == BTreeResult::kError) {
    const BTreeError error = tree_->error();
    // Running out of pages is the only error mapped to the capacity error. Every other error
    // becomes a read or write error, depending on the kind of operation.
    if (error == BTreeError::kPageLimit) {
      answer = Report(kErrCapacityReached);
    } else {
      answer = Report(write ? kErrWriteIndex : kErrReadIndex);
    }
    // Only a damaged tree closes the file and makes the damaged state stick; other errors leave
    // the index open for the next call.
    if (error == BTreeError::kDamaged) {
      tree_->Close();
      state_ = IndexFileState::kDamaged;
    }
  }
  // end_access follows begin_access on every path that got this far, error or not.
  if (callbacks_.end_access) callbacks_.end_access();
  CheckInvariants();
  return answer;
}

int IndexFile::Insert(std::span<const std::uint8_t> key) {
  return Run(true, [&] {
    const BTreeResult result = tree_->Insert(key);
    // The tree reports whether this insert met equal column values, even when the insert itself
    // failed. The flag is then cleared, and only Create or Clear sets it again.
    if (tree_->equal_columns_seen()) distinct_ = false;
    // Only a successful insert is counted; a duplicate gives a non-kOk result and leaves the count
    // unchanged.
    if (result == BTreeResult::kOk) ++entry_count_;
    return result;
  });
}

int IndexFile::Delete(std::span<const std::uint8_t> key) {
  // The shortcut for an empty index applies only while the file is open. A closed index goes
  // through Run, which opens it first so the count is known.
  if (state_ == IndexFileState::kOpen && entry_count_ == 0) return 1;
  return Run(true, [&] {
    const BTreeResult result = tree_->Delete(key);
    if (result == BTreeResult::kOk && entry_count_ > 0) --entry_count_;
    return result;
  });
}

int IndexFile::First(std::span<std::uint8_t> out) {
  if (state_ == IndexFileState::kOpen && entry_count_ == 0) return 1;
  return Run(false, [&] { return tree_->First(out); });
}

int IndexFile::Last(std::span<std::uint8_t> out) {
  if (state_ == IndexFileState::kOpen && entry_count_ == 0) return 1;
  return Run(false, [&] { return tree_->Last(out); });
}

int IndexFile::FindAtLeast(std::span<const std::uint8_t> key, std::span<std::uint8_t> out) {
  if (state_ == IndexFileState::kOpen && entry_count_ == 0) return 1;
  return Run(false, [&] { return tree_->FindAtLeast(key, out); });
}

int IndexFile::Next(std::span<const std::uint8_t> key, std::span<std::uint8_t> out) {
  if (state_ == IndexFileState::kOpen && entry_count_ == 0) return 1;
  return Run(false, [&] { return tree_->Next(key, out); });
}

int IndexFile::Prior(std::span<const std::uint8_t> key, std::span<std::uint8_t> out) {
  if (state_ == IndexFileState::kOpen && entry_count_ == 0) return 1;
  return Run(false, [&] { return tree_->Prior(key, out); });
}

int IndexFile::Clear() {
  if (state_ == IndexFileState::kOpen && entry_count_ == 0) return 1;
  return Run(true, [&] {
    const BTreeResult result = tree_->Clear();
    if (result == BTreeResult::kOk) {
      entry_count_ = 0;
      distinct_ = true;
    }
    return result;
  });
}

int IndexFile::CountEntries(BTreeCount& count) {
  // count and position are zeroed before the empty-index shortcut, so that case answers with
  // zeros.
  count = {};
  if (state_ == IndexFileState::kOpen && entry_count_ == 0) return 1;
  return Run(false, [&] { return tree_->CountEntries(count); });
}

int IndexFile::EstimatePosition(std::span<const std::uint8_t> key, std::int64_t& position) {
  position = 0;
  if (state_ == IndexFileState::kOpen && entry_count_ == 0) return 1;
  return Run(false, [&] { return tree_->EstimatePosition(key, position); });
}

int IndexFile::Flush() {
  // A closed, damaged or read-only index has nothing to write and returns 0.
  if (state_ != IndexFileState::kOpen || read_only_) return 0;
  // The description is written first, so the flushed file carries the current entry count and
  // distinct flag.
  BTreeResult result = tree_->WriteDescription(0, EncodeDescription());
  if (result == BTreeResult::kOk) result = tree_->Flush();
  return result == BTreeResult::kOk ? 0 : Report(kErrWriteIndex);
}

int IndexFile::Discard() {
  if (state_ != IndexFileState::kOpen) return 0;
  // After the discard, the counts are reloaded from the description on disk, which undoes
  // in-memory changes made since the last Flush. A failure here marks the index damaged.
  if (tree_->Discard() != BTreeResult::kOk || !DecodeDescription()) {
    tree_->Close();
    state_ = IndexFileState::kDamaged;
    return Report(kErrReadIndex);
  }
  return 0;
}

void IndexFile::CheckInvariants() const {
#ifndef NDEBUG
  // These checks exist only in debug builds; with NDEBUG the body is empty.
  assert((state_ == IndexFileState::kOpen) == tree_->IsOpen());
  assert(state_ != IndexFileState::kOpen ||
         (key_length_ == tree_->key_length() && key_length_ == definition_.KeyLength(version_)));
  assert(entry_count_ >= 0);
#endif
}

}  // namespace db::storage
