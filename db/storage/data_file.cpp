/*
 * Implements the table data file: defining columns, reading and writing fixed-size records,
 * keeping the AutoInc counter and storing index names in each level's layout. AddColumn builds
 * each column's offset as the running sum of slot widths, and that sum becomes record_size_.
 * Record calls address slot r at data_start_ + (r - 1) x record_size_ through record_page_ and
 * pass the bytes through encryption_. Header facts such as the record count, the next AutoInc
 * value and the index names are written through the storage's main page. Every record operation
 * needs an open file, because encryption_ is dereferenced without a check.
 */
#include "db/storage/data_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <utility>

#include "db/engine_error.h"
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

// record_page_ is built from storage_, which works only because storage_ is declared before
// record_page_ in the class.
DataFile1::DataFile1(FileSystem& file_system, std::string file_name, std::int32_t owner_id,
                     int level, PageManager& manager)
    : file_name_(std::move(file_name)),
      storage_(file_system, owner_id, manager),
      record_page_(storage_),
      level_(level) {}

// Close releases the encryption, the record page and the storage, and clears the definitions, so
// destroying an open file needs no separate Close call.
DataFile1::~DataFile1() { Close(); }

const DataFileColumn* DataFile1::GetColumn(int number) const {
  // Numbers are 1-based, so 0 (the "no AutoInc column" value) gives nullptr; GetAutoIncValue and
  // SetAutoIncValue rely on this.
  if (number < 1 || number > GetStoredColumnCount()) return nullptr;
  return &columns_[static_cast<std::size_t>(number - 1)];
}

int DataFile1::FindColumn(std::string_view name) const {
  for (const DataFileColumn& column : columns_) {
    // Searches linearly and answers the first case-insensitive match; AddColumn uses a nonzero
    // answer to reject a duplicate name.
    if (EqualsIgnoringCase(column.name, name)) return column.number;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Defining columns

int DataFile1::AddColumn(std::string_view name, int type_code, std::string_view default_text,
                         std::string_view type_text, std::uint32_t flags, int size) {
  // Rejects the column when kMaxColumns columns already exist.
  if (GetStoredColumnCount() > kMaxColumns - 1) return -kErrTooManyColumns;
  if (type_code < 0 || type_code > kLastTypeCode) return -kErrUnknownFieldType;
  const auto type = static_cast<ColumnType>(type_code);
  if (type == ColumnType::kString || type == ColumnType::kWideString) {
    // Below level 4 a string column may be at most 255 long; for example size 300 at level 3 is
    // refused.
    if (size > (level_ < 4 ? 255 : kMaxRecordSize)) return -kErrNotSupportedAtLevel;
  }
  // Type codes from 16 upward need level 3 or higher.
  if (type_code >= 16 && level_ < 3) return -kErrNotSupportedAtLevel;
  if (type == ColumnType::kLink && (flags & kColumnNoLinkIndex) == 0) {
    // Counts the existing link columns that take part in link indexing, that is, those without
    // kColumnNoLinkIndex.
    const auto indexed = std::count_if(columns_.begin(), columns_.end(), [](const auto& c) {
      return c.type == ColumnType::kLink && (c.flags & kColumnNoLinkIndex) == 0;
    });
    if (indexed >= kMaxIndexedLinks) return -kErrTooManyLinkFields;
  }
  // Below level 4 a default text is accepted only as a computed expression or a range.
  if (level_ < 4 && !default_text.empty() && (flags & kColumnComputed) == 0 &&
      (flags & kColumnRange) == 0) {
    return -kErrNotSupportedAtLevel;
  }
  // Memo, blob, relation and wide memo columns can carry a default text only as a range.
  if (!default_text.empty() && (flags & kColumnRange) == 0 &&
      (type == ColumnType::kMemo || type == ColumnType::kBlob || type == ColumnType::kRelation ||
       type == ColumnType::kWideMemo)) {
    return -kErrNotSupportedAtLevel;
  }
  if (!IsValidColumnName(name, level_)) return -kErrInvalidIdentifier;
  if (FindColumn(name) != 0) return -kErrDuplicateIdentifier;
  if (type == ColumnType::kRecordId && autoinc_column_ != 0) return -kErrMultipleAutoInc;

  DataFileColumn column;
  column.number = GetStoredColumnCount() + 1;
  column.name = std::string(name);
  // Below level 4 spaces become underscores, so "Last Name" is stored as "Last_Name"; the
  // duplicate test above used the name as given.
  if (level_ < 4) std::replace(column.name.begin(), column.name.end(), ' ', '_');
  column.type = type;
  column.flags = NormalizeColumnFlags(type, flags, level_);
  // size is the starting precision, and each type below overrides it.
  int precision = size;
  switch (type) {
    case ColumnType::kChar:
      precision = 1;
      break;
    case ColumnType::kString:
    case ColumnType::kWideString:
      if (precision <= 0) precision = kDefaultStringLength;
      break;
    case ColumnType::kEnum:
      column.enum_values = SplitList(type_text, ',');
      if (static_cast<int>(column.enum_values.size()) > kMaxEnumValues) {
        return -kErrNotSupportedAtLevel;
      }
      precision = static_cast<int>(column.enum_values.size());
      break;
    case ColumnType::kRecordId:
      // A negative size means no precision (0), and any other size means 10. The same size also
      // seeds next_autoinc_ further down: -1 starts at 1 and 500 starts at 500.
      precision = size < 0 ? 0 : 10;
      break;
    case ColumnType::kTime:
      precision = TimeColumnDef::EffectivePrecision(size, level_);
      break;
    case ColumnType::kFloat:
      // Float precision is held to 0..15, so 20 becomes 15 and -3 becomes 0.
      precision = std::clamp(size, 0, 15);
      break;
    default:
      precision = 0;
      break;
  }
  if (IsLink(type)) column.linked_table = std::string(type_text);
  column.precision = precision;
  // The null byte is counted only when the normalized flags ask for it, so a 4-byte value with the
  // null indicator takes a 5-byte slot.
  column.slot_width = DataWidth(type, precision, level_) + (column.has_null_byte() ? 1 : 0);
  // Every rejection up to the range parsing happens before ranges_, columns_ or the record size
  // change, so a refused column leaves the definition as it was.
  if (record_size_ + column.slot_width > kMaxRecordSize) return -kErrTooManyColumns;

  std::string text(default_text);
  if (level_ < 5) text = StripAt(std::move(text));
  if ((column.flags & kColumnRange) != 0) {
    // A range text has the form "lower;upper" and is split at the first ';'. For example "0;100"
    // gives the bounds 0 and 100. A missing ';' or a half that does not parse is refused.
    const std::size_t separator = text.find(';');
    if (separator == std::string::npos) return -kErrInvalidRange;
    const auto lower = ParseReal(text.substr(0, separator));
    const auto upper = ParseReal(text.substr(separator + 1));
    if (!lower || !upper) return -kErrInvalidRange;
    ranges_.push_back({column.number, *lower, *upper});
  } else {
    // A range column keeps no expression; any other column keeps its default or computed text.
    column.expression = std::move(text);
  }
  if (type == ColumnType::kRecordId) {
    // Only one record-id column is allowed (checked above), so this is set once per definition.
    autoinc_column_ = column.number;
    next_autoinc_ = size < 0 ? 1 : size;
  }
  // The offset is the record size so far. For example, a 5-byte first column sits at 0 and the
  // next column at 5.
  column.offset = record_size_;
  record_size_ += column.slot_width;
  // These flags tell the caller which side files the table needs.
  if (type == ColumnType::kMemo) needs_memo_ = true;
  if (type == ColumnType::kBlob || type == ColumnType::kWideMemo) needs_blob_ = true;
  columns_.push_back(std::move(column));
  return columns_.back().number;
}

// Appends the constraint without checking it; the third field stays empty.
void DataFile1::AddConstraint(std::string_view name, std::string_view expression) {
  constraints_.push_back({std::string(name), std::string(expression), {}});
}

void DataFile1::Close() {
  // Close runs this first, so encryption_ is null afterwards, and reading or writing a record on a
  // closed file dereferences null.
  encryption_.reset();
  // The record page is released before its storage closes.
  record_page_.Release();
  storage_.Close();
  // Clearing the definitions lets the same object define or open another table; level_,
  // read_only_, password_ and encryption_kind_ are not reset.
  ClearDefinitions();
}

void DataFile1::ClearDefinitions() {
  columns_.clear();
  index_names_.clear();
  candidate_keys_.clear();
  constraints_.clear();
  foreign_keys_.clear();
  ranges_.clear();
  autoinc_column_ = 0;
  indication_.fill(0);
  indication_text_.clear();
  next_autoinc_ = 1;
  record_count_ = 0;
  record_size_ = 0;
  capacity_ = kDefaultCapacity;
  language_driver_.clear();
  data_start_ = 0;
  page_count_set_ = -1;
  needs_memo_ = false;
  needs_blob_ = false;
}

// ---------------------------------------------------------------------------------------
// Storage

void DataFile1::Flush() {
  try {
    storage_.Flush();
  } catch (const PageManagerError&) {
    // A page-manager failure surfaces as an EngineError carrying kErrWriteFile and this file's
    // name.
    ThrowEngineError(kErrWriteFile, file_name_);
  }
}

void DataFile1::Discard() {
  storage_.Discard();
  // Forgetting the last page count makes the next SetPageCountFor pass the count to the storage
  // again.
  page_count_set_ = -1;
}

void DataFile1::Refresh() {
  storage_.Refresh();
  page_count_set_ = -1;
  std::uint8_t bytes[4];
  // The record count is reloaded from its 4-byte header field, because another session may have
  // changed it.
  storage_.main_page().ReadAt(RecordCountOffset(), bytes, 4);
  record_count_ = static_cast<std::int32_t>(LoadU32(bytes));
}

void DataFile1::Reopen() {
  storage_.Reopen();
  // Like Discard and Refresh, this forces the next page-count update through to the storage.
  page_count_set_ = -1;
}

int DataFile1::Truncate() {
  if (read_only_) return -kErrNoWriteAccess;
  // Only the count changes; WriteRecordCount then shrinks the page count to the pages that cover
  // data_start_.
  record_count_ = 0;
  WriteRecordCount();
  return 0;
}

// The table is indexed by level, so level_ must be a valid level for it.
std::int64_t DataFile1::RecordCountOffset() const { return kRecordCountOffset[level_]; }

void DataFile1::SetPageCountFor(std::int64_t end) {
  const std::int64_t page = storage_.GetPageSize();
  // Rounds up, with at least one page. With 4096-byte pages an end of 10000 gives 3 pages, and an
  // end of 0 gives 1.
  const std::int64_t pages = std::max<std::int64_t>(1, (end + page - 1) / page);
  // A count that does not fit the storage's 32-bit page count raises kErrWriteFile before anything
  // changes.
  if (pages > std::numeric_limits<std::int32_t>::max()) ThrowEngineError(kErrWriteFile, file_name_);
  // Appends change the page count once per page; skipping the unchanged ones keeps the
  // manager's lock out of the common case.
  if (pages == page_count_set_) return;
  // A shorter file frees the tiles beyond its end; the record page must not stay on one.
  record_page_.Release();
  // The cached count is updated only after the storage has accepted it, so a failure here makes
  // the next call retry.
  storage_.SetPageCount(static_cast<std::int32_t>(pages));
  page_count_set_ = static_cast<std::int32_t>(pages);
}

void DataFile1::WriteRecordCount() {
  // Both steps below may throw; AppendRecord and RemoveLastRecord catch this and restore
  // record_count_.
  assert(!read_only_);
  std::uint8_t bytes[4];
  StoreU32(bytes, static_cast<std::uint32_t>(record_count_));
  storage_.main_page().WriteAt(RecordCountOffset(), bytes, 4);
  SetPageCountFor(GetDataEnd());
}

// ---------------------------------------------------------------------------------------
// Records

std::int32_t DataFile1::ReadRecord(std::int32_t record, std::span<std::uint8_t> buffer) {
  if (record < 1 || record > record_count_) return kNoRecord;
  // A buffer that is too short is reported as a page-manager failure rather than as an engine
  // error.
  if (buffer.size() < static_cast<std::size_t>(record_size_)) return kPageManagerFailure;
  // Computed in 64 bits. For example, data_start_ 2048, record_size_ 100 and record 3 give 2048 +
  // 200 = 2248.
  const std::int64_t position = data_start_ + std::int64_t{record - 1} * record_size_;
  try {
    record_page_.ReadAt(position, buffer.data(), static_cast<std::size_t>(record_size_));
  } catch (const PageManagerError&) {
    return kPageManagerFailure;
  }
  // Decryption happens in place in the caller's buffer.
  encryption_->Decrypt(buffer.data(), static_cast<std::size_t>(record_size_));
  return 0;
}

std::int32_t DataFile1::WriteRecord(std::int32_t record, std::span<const std::uint8_t> buffer) {
  // Only the lower bound is checked here, because AppendRecord writes at record_count_ + 1 before
  // the count grows.
  if (record < 1) return kNoRecord;
  if (read_only_) return -kErrNoWriteAccess;
  if (buffer.size() < static_cast<std::size_t>(record_size_)) return kPageManagerFailure;
  // Encrypting a copy in scratch_ leaves the caller's buffer in plain form; scratch_ is reused
  // across writes.
  scratch_.assign(buffer.begin(), buffer.begin() + record_size_);
  encryption_->Encrypt(scratch_.data(), scratch_.size());
  const std::int64_t position = data_start_ + std::int64_t{record - 1} * record_size_;
  try {
    record_page_.WriteAt(position, scratch_.data(), scratch_.size());
  } catch (const PageManagerError&) {
    return kPageManagerFailure;
  }
  return 0;
}

std::int32_t DataFile1::AppendRecord(std::span<const std::uint8_t> buffer) {
  if (!HasRoom()) return -kErrCapacityReached;
  // The bytes are written first and the count is raised afterwards. If the count write throws, the
  // count goes back and the written slot lies past the end, unused.
  const std::int32_t result = WriteRecord(record_count_ + 1, buffer);
  if (result != 0) return result;
  ++record_count_;
  try {
    WriteRecordCount();
  } catch (const EngineError&) {
    --record_count_;
    return kPageManagerFailure;
  }
  // The new count is also the number of the appended record.
  return record_count_;
}

std::int32_t DataFile1::RemoveLastRecord() {
  if (read_only_) return -kErrNoWriteAccess;
  if (record_count_ <= 0) return kNoRecord;
  // Only the count shrinks. On success the answer is the new count, so removing the only record
  // returns 0.
  --record_count_;
  try {
    WriteRecordCount();
  } catch (const EngineError&) {
    ++record_count_;
    return kPageManagerFailure;
  }
  return record_count_;
}

// ---------------------------------------------------------------------------------------
// AutoInc

std::int32_t DataFile1::GetAutoIncValue(std::span<const std::uint8_t> buffer) const {
  const DataFileColumn* column = GetColumn(autoinc_column_);
  if (column == nullptr || buffer.size() < static_cast<std::size_t>(column->offset + 4)) {
    // Without an AutoInc column, autoinc_column_ is 0 and GetColumn gives nullptr. The answer is
    // then kNoAutoIncValue, as it is for a buffer shorter than the slot's 4 bytes.
    return kNoAutoIncValue;
  }
  return static_cast<std::int32_t>(LoadU32(buffer.data() + column->offset));
}

int DataFile1::SetAutoIncValue(std::span<std::uint8_t> buffer, std::int32_t value) const {
  const DataFileColumn* column = GetColumn(autoinc_column_);
  // Fails with -1 in the same cases in which GetAutoIncValue answers kNoAutoIncValue.
  if (column == nullptr || buffer.size() < static_cast<std::size_t>(column->offset + 4)) return -1;
  StoreU32(buffer.data() + column->offset, static_cast<std::uint32_t>(value));
  return 0;
}

void DataFile1::SetNextAutoInc(std::int32_t value) {
  if (read_only_) ThrowEngineError(kErrNoWriteAccess, file_name_);
  // The cached value always changes. Below level 5 the header copy, held in the 4 bytes just
  // before data_start_, is written only when the table has an AutoInc column; level 5 keeps it at
  // a fixed offset.
  next_autoinc_ = value;
  std::uint8_t bytes[4];
  StoreU32(bytes, static_cast<std::uint32_t>(value));
  const std::int64_t position = level_ == 5 ? kL5NextAutoInc : data_start_ - 4;
  if (level_ != 5 && autoinc_column_ == 0) return;
  storage_.main_page().WriteAt(position, bytes, 4);
}

void DataFile1::AssignAutoInc(std::span<std::uint8_t> buffer) {
  std::int32_t value = GetAutoIncValue(buffer);
  // Without an AutoInc column the buffer and the counter are left alone.
  if (value == kNoAutoIncValue && autoinc_column_ == 0) return;
  // A value below the counter is replaced by it. For example, with the counter at 7, a buffer
  // holding 0 gets 7 and the counter moves to 8; a buffer holding 20 keeps 20 and the counter
  // moves to 21.
  if (value < next_autoinc_) {
    value = next_autoinc_;
    SetAutoIncValue(buffer, value);
  }
  SetNextAutoInc(value + 1);
}

void DataFile1::NoteAutoInc(std::span<const std::uint8_t> buffer) {
  if (autoinc_column_ == 0) return;
  const std::int32_t value = GetAutoIncValue(buffer);
  // Moves the counter past a value that is already stored. A value of 50 with the counter at 10
  // gives 51; a value of 5 changes nothing.
  if (value >= next_autoinc_) SetNextAutoInc(value + 1);
}

void DataFile1::ReleaseAutoInc(std::int32_t value) {
  // Gives a value back only if it was the last one handed out. With the counter at 8, releasing 7
  // sets it to 7; releasing 5 changes nothing.
  if (next_autoinc_ == value + 1) SetNextAutoInc(value);
}

void DataFile1::GetIndication(std::span<std::uint8_t, 1280> buffer) const {
  // The buffer is zeroed first, so only its first 50 bytes carry the indication.
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  std::copy(indication_.begin(), indication_.end(), buffer.begin());
}

void DataFile1::SetIndication(const AutoIncIndication& indication) {
  indication_ = indication;
  // The cache always changes. The header copy, written just before the next-AutoInc field, is
  // updated only for an open file below level 5 that has an AutoInc column.
  if (IsOpen() && level_ < 5 && autoinc_column_ != 0) {
    storage_.main_page().WriteAt(data_start_ - 4 - kIndicationSize, indication_.data(),
                                 indication_.size());
  }
}

// ---------------------------------------------------------------------------------------
// Index names

std::string DataFile1::SideFileName() const {
  const std::size_t dot = file_name_.find_last_of('.');
  const std::size_t slash = file_name_.find_last_of("/\\");
  // A dot counts as the start of an extension only after the last separator, so "dir.v/table"
  // gives "dir.v/table.cin" and "t.dat" gives "t.cin".
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_extension ? file_name_.substr(0, dot) : file_name_) + ".cin";
}

void DataFile1::ReadIndexNames() {
  index_names_.clear();
  ClientPage& page = storage_.main_page();
  const std::int64_t length = std::int64_t{storage_.GetPageCount()} * storage_.GetPageSize();
  auto read = [&](std::int64_t position, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // Any read past the storage's current page count is treated as a corrupt file.
    if (position + static_cast<std::int64_t>(count) > length) Corrupt();
    page.ReadAt(position, bytes.data(), count);
    return bytes;
  };
  auto short_text = [&](const std::uint8_t* slot, int capacity) {
    // The first byte gives the length, capped at the slot's capacity; a length byte of 200 in a
    // 30-byte slot yields 30 characters.
    const int n = std::min<int>(slot[0], capacity);
    return std::string(reinterpret_cast<const char*>(slot) + 1, static_cast<std::size_t>(n));
  };
  if (level_ == 1) {
    const auto block = read(kL1IndexNames, kL1IndexNamesSize);
    // At level 1 the count is masked and only the first kL1IndexSlots names lie in the header; the
    // others come from the side file, and all are converted from OEM to ANSI.
    const int count = LoadU16(block.data()) & kL1IndexCountMask;
    for (int i = 0; i < std::min(count, kL1IndexSlots); ++i) {
      index_names_.push_back(
          OemToAnsi(short_text(block.data() + 2 + i * kL1IndexSlotSize, kL1IndexSlotSize - 1)));
    }
    if (count > kL1IndexSlots) {
      FileSystem& fs = storage_.file_system();
      const FileHandle handle = fs.OpenFile(SideFileName(), kOpenRead | kShareDenyNone);
      // A side file that is missing or short leaves only the header's names, without an error.
      if (handle == kNoHandle || handle <= 0) return;
      std::uint8_t side[kL1SideSlots * kL1IndexSlotSize] = {};
      const std::int64_t got = fs.ReadAt(handle, side, sizeof side, 0);
      fs.CloseFile(handle);
      if (got != static_cast<std::int64_t>(sizeof side)) return;
      for (int i = 0; i < count - kL1IndexSlots; ++i) {
        index_names_.push_back(
            OemToAnsi(short_text(side + i * kL1IndexSlotSize, kL1IndexSlotSize - 1)));
      }
    }
    return;
  }
  if (level_ == 5) {
    const auto block = read(kL5IndexNames, 2 + kL5IndexSlots * kL5IndexSlotSize);
    // Counts and lengths are read as signed 16-bit values and clamped, so a negative value gives 0
    // names or an empty name.
    const int count =
        std::clamp<int>(static_cast<std::int16_t>(LoadU16(block.data())), 0, kL5IndexSlots);
    for (int i = 0; i < count; ++i) {
      const std::uint8_t* slot = block.data() + 2 + i * kL5IndexSlotSize;
      const int n =
          std::clamp<int>(static_cast<std::int16_t>(LoadU16(slot)), 0, kL5IndexNameLength);
      std::u16string name;
      for (int c = 0; c < n; ++c) name.push_back(static_cast<char16_t>(LoadU16(slot + 2 + 2 * c)));
      index_names_.push_back(FromWide(name));
    }
    return;
  }
  // Levels 2 to 4 share one slot layout; only the offset and, at level 4, the number of slots
  // differ.
  const int offset = level_ == 2 ? kL2IndexNames : level_ == 3 ? kL3IndexNames : kL4IndexNames;
  const int slots = level_ == 4 ? kL4IndexSlots : kL2IndexSlots;
  const auto block = read(offset, static_cast<std::size_t>(2 + slots * kIndexSlotSize));
  const int count = std::clamp<int>(static_cast<std::int16_t>(LoadU16(block.data())), 0, slots);
  for (int i = 0; i < count; ++i) {
    index_names_.push_back(short_text(block.data() + 2 + i * kIndexSlotSize, kIndexNameLength));
  }
}

void DataFile1::WriteIndexNames() {
  // Called from DeleteIndexName as well, so deleting a name on a read-only file raises.
  if (read_only_) ThrowEngineError(kErrNoWriteAccess, file_name_);
  codec::ByteWriter out(level_ == 1);
  int offset = 0;
  if (level_ == 1) {
    offset = kL1IndexNames;
    // At most 15 names are counted at level 1; the names past the header slots go to the side
    // file, which is rewritten whole.
    const int count = std::min<int>(static_cast<int>(index_names_.size()), 15);
    out.I16(static_cast<std::int16_t>(count));
    // Every slot is written, with unused ones left empty, so the block keeps its full size
    // whatever the count.
    for (int i = 0; i < kL1IndexSlots; ++i) {
      out.ShortText(i < count ? index_names_[static_cast<std::size_t>(i)] : std::string(),
                    kL1IndexSlotSize - 1);
    }
    if (count > kL1IndexSlots) {
      codec::ByteWriter side(true);
      for (int i = kL1IndexSlots; i < kL1IndexSlots + kL1SideSlots; ++i) {
        side.ShortText(i < count ? index_names_[static_cast<std::size_t>(i)] : std::string(),
                       kL1IndexSlotSize - 1);
      }
      FileSystem& fs = storage_.file_system();
      const FileHandle handle = fs.CreateFile(SideFileName());
      // Failing to create or fully write the side file raises kErrWriteFile naming the side file;
      // the main header has not been written yet at that point.
      if (handle == kNoHandle || handle <= 0) ThrowEngineError(kErrWriteFile, SideFileName());
      const std::vector<std::uint8_t> bytes = side.Take();
      const std::int64_t written = fs.WriteAt(handle, bytes.data(), bytes.size(), 0);
      fs.CloseFile(handle);
      if (written != static_cast<std::int64_t>(bytes.size())) {
        ThrowEngineError(kErrWriteFile, SideFileName());
      }
    }
  } else if (level_ == 5) {
    offset = kL5IndexNames;
    const int count = std::min<int>(static_cast<int>(index_names_.size()), kL5IndexSlots);
    out.I16(static_cast<std::int16_t>(count));
    for (int i = 0; i < kL5IndexSlots; ++i) {
      std::u16string name =
          i < count ? ToWide(index_names_[static_cast<std::size_t>(i)]) : std::u16string();
      // Names are cut to kL5IndexNameLength UTF-16 units and padded with zeros, so every slot has
      // the same size.
      name.resize(std::min<std::size_t>(name.size(), kL5IndexNameLength));
      out.I16(static_cast<std::int16_t>(name.size()));
      for (char16_t unit : name) out.U16(unit);
      out.Zeros(2 * (kL5IndexNameLength - name.size()));
    }
  } else {
    offset = level_ == 2 ? kL2IndexNames : level_ == 3 ? kL3IndexNames : kL4IndexNames;
    const int slots = level_ == 4 ? kL4IndexSlots : kL2IndexSlots;
    const int count = std::min<int>(static_cast<int>(index_names_.size()), slots);
    out.I16(static_cast<std::int16_t>(count));
    for (int i = 0; i < slots; ++i) {
      out.ShortText(i < count ? index_names_[static_cast<std::size_t>(i)] : std::string(),
                    kIndexNameLength);
    }
  }
  const std::vector<std::uint8_t> bytes = out.Take();
  // The whole block for the level goes to the main page in one write at that level's offset.
  storage_.main_page().WriteAt(offset, bytes.data(), bytes.size());
}

void DataFile1::DeleteIndexName(int number) {
  // An out-of-range number is ignored; otherwise later names move down one number and the whole
  // list is rewritten.
  if (number < 1 || number > static_cast<int>(index_names_.size())) return;
  index_names_.erase(index_names_.begin() + (number - 1));
  WriteIndexNames();
}

void DataFile1::CheckInvariants() const {
#ifndef NDEBUG
  // A closed file is not checked, and the checks exist only in builds without NDEBUG.
  if (!IsOpen()) return;
  assert(encryption_ != nullptr);
  assert(record_size_ > 0 && record_size_ <= kMaxRecordSize);
  assert(!columns_.empty() && GetStoredColumnCount() <= kMaxColumns);
  assert(record_count_ >= 0);
  for (const DataFileColumn& column : columns_) {
    assert(column.offset + column.slot_width <= record_size_);
  }
#endif
}

}  // namespace db::storage
