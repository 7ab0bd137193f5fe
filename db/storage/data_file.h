// The table data file (".dat"): a header that describes a table (level, record count,
// record size, columns, index names, protection, keys and constraints) followed by a dense
// array of fixed-size records. DataFile1 reads and writes the files of table levels 1 to 5
// through one client storage of the page manager, so header and record changes stay in the
// cache until the table flushes or discards them. The storage's main page serves the
// header; a second client page serves the records, so a scan or a run of appends does not
// move the header's page back and forth. The byte layouts are written down in
// data_file_format.h beside their offsets.
//
// Callers: the table layer defines columns (AddColumn) and creates the file, or opens an
// existing one, then reads, writes, appends and removes records and flushes at the end of
// a change. tableinfo and the fuzz target open files read-only.
//
// Records are numbered 1 .. N and all are live: there are no deleted-record marks. The
// table layer deletes record r by moving record N into slot r and calling RemoveLastRecord,
// so record numbers are not stable.
//
// Results: operations named after the table layer's calls answer 0 or a positive value on
// success and a negated engine error number on failure (kNoRecord for "no record", -2 for a
// page-manager failure inside a record operation). Open raises EngineError.
//
// Invariants (CheckInvariants in debug builds):
//   1. While open, record_size_ > 0, 0 < column count <= kMaxColumns, and every column's
//      offset plus slot width lies within the record size; offsets are the running sum of
//      the slot widths of the stored descriptors in order (never-stored kinds included).
//   2. record_count_ >= 0, and while open the storage's page count covers
//      data_start_ + record_count_ x record_size_ whenever the count was written.
//   3. encryption_ is set exactly while the file is open.
//   4. An opened read-only file is never written, not even by a repair.
//
// Thread safety: a DataFile1 belongs to one session thread at a time, like its client
// storage.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/relation.h"
#include "db/storage/encryption.h"
#include "db/storage/file_system.h"
#include "db/storage/page_manager.h"

namespace db::storage {

// One column as the data file stores it. Texts are Windows-1252 ("ANSI").
struct DataFileColumn {
  int number = 0;  // 1-based
  std::string name;
  std::string linked_table;  // types 10 and 12
  int slot_width = 0;        // data bytes plus the null byte
  int precision = 0;         // length, precision, enumeration count, AutoInc 0 or 10
  ColumnType type = ColumnType::kChar;
  std::uint32_t flags = 0;
  std::string expression;  // default or computed expression (no leading "@")
  std::vector<std::string> enum_values;
  std::array<std::uint8_t, 4> link_params{};  // levels 1 and 2, kept as stored
  std::u16string text_property;               // level 5, types 1, 18, 7, 19; kept as stored
  int offset = 0;                             // in the record

  bool has_null_byte() const { return (flags & kColumnNullIndicator) != 0; }
  int data_width() const { return slot_width - (has_null_byte() ? 1 : 0); }
  // How the column's value lies in its record slot, for the slot codecs of values.h.
  SlotFormat slot_format(int level) const {
    SlotFormat format;
    format.type = type;
    format.data_width = data_width();
    format.null_indicator = has_null_byte();
    format.level = level;
    format.time_precision = type == ColumnType::kTime ? precision : 0;
    return format;
  }
};

struct DataFileCandidateKey {
  CandidateKeyKind kind = CandidateKeyKind::kPrimary;
  std::string name;
  std::string columns;  // comma-separated
  friend bool operator==(const DataFileCandidateKey&, const DataFileCandidateKey&) = default;
};

struct DataFileConstraint {
  std::string name;
  std::string expression;
  std::string third;  // level 5 only, kept as stored
  friend bool operator==(const DataFileConstraint&, const DataFileConstraint&) = default;
};

struct DataFileForeignKey {
  std::string name;
  std::string parent_table;
  std::string parent_columns;  // comma-separated
  std::string child_columns;   // comma-separated
  std::uint8_t update_action = kForeignKeyRestrict;
  std::uint8_t delete_action = kForeignKeyRestrict;
  friend bool operator==(const DataFileForeignKey&, const DataFileForeignKey&) = default;
};

struct DataFileRange {
  int column = 0;  // 1-based
  double lower = 0;
  double upper = 0;
};

// The 50-byte indication of the AutoInc column (levels 1 to 4).
using AutoIncIndication = std::array<std::uint8_t, 50>;

class DataFile1 {
 public:
  static constexpr std::int32_t kNoRecord = -19;
  static constexpr std::int32_t kPageManagerFailure = -2;
  // Create's answer when the storage itself cannot be created.
  static constexpr int kCreateStorageFailure = -3;
  static constexpr std::int32_t kDefaultCapacity = 10'000'000;
  static constexpr std::int32_t kNoAutoIncValue = static_cast<std::int32_t>(0x80000000u);
  static constexpr int kCreatePageSize = 4096;

  // file_name is the storage name of the data file in file_system. level is the level of a
  // table about to be defined; Open replaces it with the file's.
  DataFile1(FileSystem& file_system, std::string file_name, std::int32_t owner_id, int level = 4,
            PageManager& manager = PageManager::Instance());
  ~DataFile1();
  DataFile1(const DataFile1&) = delete;
  DataFile1& operator=(const DataFile1&) = delete;

  FileSystem& GetFileSystem() const { return storage_.file_system(); }
  PageManager& page_manager() const { return storage_.manager(); }
  bool IsOpen() const { return storage_.IsOpen(); }
  const std::string& file_name() const { return file_name_; }

  // ---- Defining a new table (before Create)
  // Returns the new column's number or a negated engine error (59, 144, 117, 73, 173, 71,
  // 70). type_text is the enumeration list of type 8 or the linked table of types 10 and
  // 12; default_text is the expression, or with kColumnRange "lower;upper".
  int AddColumn(std::string_view name, int type_code, std::string_view default_text,
                std::string_view type_text, std::uint32_t flags, int size);
  void AddConstraint(std::string_view name, std::string_view expression);
  void SetLanguageDriver(std::string_view name) { language_driver_ = std::string(name); }
  void SetCapacity(std::int32_t capacity) { capacity_ = capacity; }
  void SetIndexNames(std::vector<std::string> names) { index_names_ = std::move(names); }
  void SetIndicationText(std::string_view text) { indication_text_ = std::string(text); }

  // Creates the file with the defined columns and the protection asked for. Returns 0, a
  // negated engine error (117, 72, 186; 3 for a failed write, after which the half-written
  // file is removed), or kCreateStorageFailure.
  int Create(EncryptionKind kind, std::u16string_view password,
             std::vector<DataFileCandidateKey> candidate_keys = {},
             std::vector<DataFileForeignKey> foreign_keys = {});
  // Opens an existing file and tests the password. Raises EngineError: 115, 37, 1 for the
  // storage; 134 for an unknown level or an impossible header; 124 for an old Memo column;
  // 38 for a wrong password or cipher.
  void Open(bool read_only, bool exclusive, std::u16string_view password);
  void Close();

  // ---- Header facts
  int level() const { return level_; }
  EncryptionKind encryption_kind() const { return encryption_kind_; }
  const Encryption* encryption() const { return encryption_.get(); }
  const std::string& language_driver() const { return language_driver_; }
  std::int32_t GetRecordCount() const { return record_count_; }
  int record_size() const { return record_size_; }
  std::int32_t capacity() const { return capacity_; }
  std::int64_t data_start() const { return data_start_; }
  std::int64_t GetDataEnd() const {
    return data_start_ + std::int64_t{record_count_} * record_size_;
  }
  int GetStoredColumnCount() const { return static_cast<int>(columns_.size()); }
  // Column 1 .. count; nullptr outside.
  const DataFileColumn* GetColumn(int number) const;
  // The number of the column with that name (ignoring case), 0 when none.
  int FindColumn(std::string_view name) const;
  const std::vector<DataFileCandidateKey>& candidate_keys() const { return candidate_keys_; }
  const std::vector<DataFileConstraint>& constraints() const { return constraints_; }
  const std::vector<DataFileForeignKey>& foreign_keys() const { return foreign_keys_; }
  const std::vector<DataFileRange>& ranges() const { return ranges_; }
  int autoinc_column() const { return autoinc_column_; }  // 0 when none
  bool needs_memo_file() const { return needs_memo_; }
  bool needs_blob_file() const { return needs_blob_; }
  const std::string& indication_text() const { return indication_text_; }

  // ---- Storage
  void Flush();
  void Discard();
  void Refresh();
  void Reopen();
  int Truncate();
  bool HasRoom() const { return record_count_ < 0x7FFFFFFF; }

  // ---- Records
  std::int32_t FirstRecord() const { return record_count_ > 0 ? 1 : kNoRecord; }
  std::int32_t LastRecord() const { return record_count_ > 0 ? record_count_ : kNoRecord; }
  std::int32_t NextRecord(std::int32_t record) const {
    return record < record_count_ ? record + 1 : kNoRecord;
  }
  std::int32_t PriorRecord(std::int32_t record) const {
    return record >= 2 ? record - 1 : kNoRecord;
  }
  // buffer holds at least record_size() bytes. Record numbers outside 1 .. N give kNoRecord.
  // A file opened read-only is never written: the changing calls answer -kErrNoWriteAccess
  // (or raise it, where they answer nothing).
  std::int32_t ReadRecord(std::int32_t record, std::span<std::uint8_t> buffer);
  std::int32_t WriteRecord(std::int32_t record, std::span<const std::uint8_t> buffer);
  // Returns the new record count.
  std::int32_t AppendRecord(std::span<const std::uint8_t> buffer);
  std::int32_t RemoveLastRecord();

  // ---- AutoInc
  // The value in the AutoInc slot of a record buffer; kNoAutoIncValue without such a column.
  std::int32_t GetAutoIncValue(std::span<const std::uint8_t> buffer) const;
  int SetAutoIncValue(std::span<std::uint8_t> buffer, std::int32_t value) const;
  std::int32_t GetNextAutoInc() const { return next_autoinc_; }
  void SetNextAutoInc(std::int32_t value);
  void SetNextAutoIncCached(std::int32_t value) { next_autoinc_ = value; }
  void AssignAutoInc(std::span<std::uint8_t> buffer);
  void NoteAutoInc(std::span<const std::uint8_t> buffer);
  void ReleaseAutoInc(std::int32_t value);
  // Clears 1280 bytes of buffer and copies the 50-byte indication into them.
  void GetIndication(std::span<std::uint8_t, 1280> buffer) const;
  void SetIndication(const AutoIncIndication& indication);

  // ---- Index names
  const std::vector<std::string>& index_names() const { return index_names_; }
  void ReadIndexNames();
  void WriteIndexNames();
  // Removes the i-th name (1-based) and writes the list.
  void DeleteIndexName(int number);

  void CheckInvariants() const;

 private:
  class HeaderReader;

  void ReadHeader(std::u16string_view password);
  void ReadLevel5Header(HeaderReader& reader, std::u16string_view password);
  void ReadDescriptors(HeaderReader& reader, int column_count);
  void ReadTrailingSections(HeaderReader& reader, std::u16string_view password);
  void FinishColumns();
  void CleanOldColumnNames();
  void CheckFirstRecord();
  std::vector<std::uint8_t> BuildHeader(const Encryption& encryption,
                                        std::u16string_view password_field);
  std::vector<std::uint8_t> BuildLevel5Description(std::u16string_view password_field);
  std::int64_t RecordCountOffset() const;
  void WriteRecordCount();
  void SetPageCountFor(std::int64_t end);
  std::string SideFileName() const;
  void ClearDefinitions();

  const std::string file_name_;
  ClientStorage storage_;
  ClientPage record_page_;
  int level_;
  EncryptionKind encryption_kind_ = EncryptionKind::kNone;
  std::unique_ptr<Encryption> encryption_;
  std::u16string password_;
  bool read_only_ = false;
  std::string language_driver_;
  std::int32_t record_count_ = 0;
  int record_size_ = 0;
  std::int32_t capacity_ = kDefaultCapacity;
  std::vector<DataFileColumn> columns_;
  std::vector<std::string> index_names_;
  std::vector<DataFileCandidateKey> candidate_keys_;
  std::vector<DataFileConstraint> constraints_;
  std::vector<DataFileForeignKey> foreign_keys_;
  std::vector<DataFileRange> ranges_;
  int autoinc_column_ = 0;
  AutoIncIndication indication_{};
  std::string indication_text_;  // level 5
  std::int32_t next_autoinc_ = 1;
  std::int64_t data_start_ = 0;
  std::int32_t page_count_set_ = -1;  // the page count last given to the storage, -1 unknown
  bool needs_memo_ = false;
  bool needs_blob_ = false;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace db::storage
