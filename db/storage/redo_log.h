// The redo log of a table (".tra"): the before-images of every change a transaction made to
// the table, so that the changes can be undone. It exists from the table's first write
// lock inside a transaction until commit (which removes it unread) or rollback (which reads
// it backwards, newest entry first, and undoes each entry). A log found when the table is
// opened belongs to a session that ended inside a transaction and is rolled back at once.
//
// All numbers are little-endian.
//
// File header (kHeaderSize bytes):
//   OFFSET  SIZE  MEANING
//   0       4     magic kRedoLogMagic (0xE0D0C0B0)
//   4       4     0; read as the length field of an entry it ends the backward walk
//
// Entry (appended after the header):
//   OFFSET     SIZE  MEANING
//   0          1     kind (RedoEntryKind)
//   1          4     number, signed: the record number, or for a column text the column
//                    number
//   5          P     payload: none for kAppended; the record's bytes before the change
//                    (record size long) for kModified and kDeleted; the column's bytes for
//                    kAnsiText and its UTF-16LE code units for kWideText
//   5 + P      4     entry length L = 1 + 4 + P, signed
//
// The column texts of a record entry follow that entry, so a backward walk meets them
// first and collects them until it reaches their record entry.
//
// Entries are held back in memory until WriteOut or a backward walk writes them, or until
// they reach kHeldBackLimit bytes: an entry needs to be in the file only once the change it
// undoes can reach the table's files, and the table writes the log out before it flushes
// any of them (changes stay in the page cache until then). A record entry goes into the
// same write as its column texts.
//
// A write the process did not live to finish (SIGKILL can stop a write of more than a page
// part way) leaves a tail that is no whole entry. Every entry of such a write describes a
// change that had not reached the table's files yet, since the log is written first. So when
// the last entry does not read whole, Resume cuts the tail off at the end of the last whole
// entry (one from which the walk reaches the header), within kTornTailWindow bytes of the
// end; a record entry whose column texts were cut goes with them. Damage anywhere else is
// left for the backward walk to report.
//
// Errors (db::EngineError): 3 with the file name when the log cannot be created, written or
// removed; 2 with the name when it cannot be read or holds an entry that does not fit the
// file (a wrong length, an unknown kind, a record image of the wrong size).
//
// Callers: the table layer, under the table's mutex. Not safe for use by two threads at
// once.
//
// Invariants (CheckInvariants in debug builds):
//   1. record_size_ > 0.
//   2. While open, position_ >= kHeaderSize; between appends position_ is the end of the
//      file, and the entries held back follow it, whole.
//   3. entry_kind_ and entry_number_ describe the record entry ReadPrevious read last;
//      texts_ holds only column numbers above 0.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "db/storage/file_system.h"
#include "db/storage/lock_file.h"

namespace db::storage {

enum class RedoEntryKind : std::uint8_t {
  kAppended = 0,
  kModified = 1,
  kDeleted = 2,
  kAnsiText = 3,
  kWideText = 4,
};

// The contents of a Memo, Blob or WideMemo column before a change. The wide text is logged
// when it is not empty, otherwise the ANSI bytes.
struct RedoColumnText {
  std::int32_t column = 0;  // 1-based; texts of column 0 or below are not logged
  std::string ansi;
  std::u16string wide;
  friend bool operator==(const RedoColumnText&, const RedoColumnText&) = default;
};

class RedoLog {
 public:
  static constexpr std::uint32_t kRedoLogMagic = 0xE0D0C0B0;
  static constexpr int kHeaderSize = 8;
  // Kind byte and number before the payload; length after it.
  static constexpr int kEntryPrefixSize = 5;
  static constexpr int kEntryLengthSize = 4;
  static constexpr std::size_t kHeldBackLimit = 65536;
  // The longest tail Resume takes for a write cut short: a batch of held-back entries and
  // a record entry with column texts of ordinary size.
  static constexpr std::int64_t kTornTailWindow = 4 * 65536;

  // The log of the table whose side files share base (lock_file.h: TableSideFileBase),
  // as a file of file_system. Nothing is opened yet.
  RedoLog(FileSystem& file_system, int record_size, LockFileNaming naming, const std::string& base);
  ~RedoLog();
  RedoLog(const RedoLog&) = delete;
  RedoLog& operator=(const RedoLog&) = delete;

  // Creates the file (read-write, exclusive) and writes the header.
  void Start();
  // Opens an existing log for rolling it back, positioned at its end. False when it cannot
  // be opened (missing, or held by a running transaction) or its magic does not match; the
  // table then opens without rollback.
  bool Resume();

  void LogAppended(std::int32_t record);
  void LogModified(std::int32_t record, std::span<const std::uint8_t> before,
                   std::span<const RedoColumnText> texts);
  void LogDeleted(std::int32_t record, std::span<const std::uint8_t> before,
                  std::span<const RedoColumnText> texts);

  // Writes the entries held back.
  void WriteOut();
  // Whether the log holds entries, written or held back.
  bool has_entries() const { return position_ > kHeaderSize || !held_back_.empty(); }
  // Drops every entry: the changes they undo are in the files for good.
  void Clear();
  // Where the next ReadPrevious ends reading: the end of the entries not yet read back.
  std::int64_t position() const { return position_; }
  // The end of every entry logged so far, the ones held back included: a mark that a
  // partial rollback walks back to (whole entries always end there).
  std::int64_t end() const { return position_ + static_cast<std::int64_t>(held_back_.size()); }
  // Cuts the file at end (a position answered by position()): a rollback drops the
  // entries it has undone, so that a rollback cut short goes on with the rest.
  void DropFrom(std::int64_t end);

  // Steps back to the previous record entry, collecting the column texts that follow it.
  // False when the header is reached.
  bool ReadPrevious();
  RedoEntryKind entry_kind() const { return entry_kind_; }
  std::int32_t entry_number() const { return entry_number_; }
  // The before-image of a kModified or kDeleted entry.
  std::span<const std::uint8_t> record() const { return record_; }
  // Column texts of the entry by column number.
  const std::map<std::int32_t, RedoColumnText>& texts() const { return texts_; }

  // Closes and deletes the file; entries held back are dropped.
  void Remove();
  // Writes the entries held back and closes the file.
  void Close();

  bool is_open() const { return stream_.is_open(); }
  const std::string& name() const { return name_; }
  int record_size() const { return record_size_; }

 private:
  void AppendEntry(RedoEntryKind kind, std::int32_t number, std::span<const std::uint8_t> payload);
  // Writes the entries held back once they reach kHeldBackLimit bytes.
  void WriteOutWhenFull();
  void LogRecord(RedoEntryKind kind, std::int32_t record, std::span<const std::uint8_t> before,
                 std::span<const RedoColumnText> texts);
  void Read(std::int64_t position, void* buffer, std::size_t count);
  [[noreturn]] void RaiseDamaged() const;
  void CutTornTail();
  void CheckInvariants() const;

  // Fixed after construction.
  const int record_size_;
  const std::string name_;

  FileSystemStream stream_;
  std::int64_t position_ = 0;
  // Entries not yet written, to go at position_.
  std::vector<std::uint8_t> held_back_;
  // The before-image of the entry being logged, kept for its capacity.
  std::vector<std::uint8_t> image_;
  std::vector<std::uint8_t> record_;
  RedoEntryKind entry_kind_ = RedoEntryKind::kAppended;
  std::int32_t entry_number_ = 0;
  std::map<std::int32_t, RedoColumnText> texts_;
};

}  // namespace db::storage
