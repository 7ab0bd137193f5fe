/*
 * Keeps an undo log of record changes in a file: a header starting with a magic number, then
 * entries each made of a kind byte, a four-byte number, a payload and a trailing length, so the
 * file can be walked from its end. LogAppended, LogModified and LogDeleted add entries to the
 * in-memory held_back_ buffer, which WriteOut appends at position_; a modified or deleted record's
 * entry is followed by one text entry per column text. Start makes a new log, and Resume opens an
 * existing one and cuts a torn tail. ReadPrevious then walks backwards, gathering texts into
 * texts_ until it meets their record entry, and Clear, DropFrom and Remove shorten or delete the
 * file.
 */
#include "db/storage/redo_log.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "db/coding.h"
#include "db/engine_error.h"

namespace db::storage {
namespace {

// Start and Resume both open the file with this mode, asking for read-write access with exclusive
// sharing.
constexpr std::uint8_t kOpenMode = kOpenReadWrite | kShareExclusive;

// Text kinds are the ones ReadPrevious gathers into texts_ instead of returning them as entries.
bool IsText(std::uint8_t kind) {
  return kind == static_cast<std::uint8_t>(RedoEntryKind::kAnsiText) ||
         kind == static_cast<std::uint8_t>(RedoEntryKind::kWideText);
}

// The entries of a log's bytes walked backwards as ReadPrevious walks them, without their
// contents: Start gives the start of the whole entry ending at end, or -1.
class EntryWalk {
 public:
  EntryWalk(std::span<const std::uint8_t> bytes, int record_size)
      : bytes_(bytes), record_size_(record_size) {}

  // Start checks the same length, kind and payload rules that ReadPrevious enforces. For example,
  // with a record size of 100, a modified entry has length prefix + 100 and starts at end minus
  // the length field minus that length; the same length with kind kAppended gives -1, because an
  // appended entry's payload must be empty.
  std::int64_t Start(std::int64_t end) const {
    // An end too close to the header to hold even an empty entry, or one past the bytes, has no
    // entry ending there; in particular, Start(kHeaderSize) is -1.
    if (end < RedoLog::kHeaderSize + RedoLog::kEntryPrefixSize + RedoLog::kEntryLengthSize ||
        end > static_cast<std::int64_t>(bytes_.size()))
      return -1;
    const auto length =
        static_cast<std::int32_t>(LoadU32(&bytes_[static_cast<std::size_t>(end) - 4]));
    const std::int64_t start = end - RedoLog::kEntryLengthSize - length;
    if (length < RedoLog::kEntryPrefixSize || start < RedoLog::kHeaderSize) return -1;
    const std::uint8_t kind = bytes_[static_cast<std::size_t>(start)];
    const auto number =
        static_cast<std::int32_t>(LoadU32(&bytes_[static_cast<std::size_t>(start) + 1]));
    const std::int64_t payload = length - RedoLog::kEntryPrefixSize;
    switch (static_cast<RedoEntryKind>(kind)) {
      case RedoEntryKind::kAppended:
        return payload == 0 ? start : -1;
      case RedoEntryKind::kModified:
      case RedoEntryKind::kDeleted:
        return payload == record_size_ ? start : -1;
      case RedoEntryKind::kAnsiText:
        return number > 0 ? start : -1;
      case RedoEntryKind::kWideText:
        return number > 0 && payload % 2 == 0 ? start : -1;
    }
    // A kind byte that matches no known kind, such as torn bytes, ends the walk.
    return -1;
  }

  // Whether the entries ending at end read whole back to the header.
  bool ReadsWhole(std::int64_t end) const {
    // Steps from entry start to entry start. Landing exactly on kHeaderSize means every entry back
    // to the header parsed; a -1 on the way means end lies inside or after damage.
    while (end != RedoLog::kHeaderSize) {
      end = Start(end);
      if (end < 0) return false;
    }
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  int record_size_;
};

}  // namespace

RedoLog::RedoLog(FileSystem& file_system, int record_size, LockFileNaming naming,
                 const std::string& base)
    : record_size_(record_size),
      name_(base + std::string(RedoLogExtension(naming))),
      stream_(file_system) {
  assert(record_size_ > 0);
  CheckInvariants();
}

RedoLog::~RedoLog() {
  try {
    if (stream_.is_open()) WriteOut();
  } catch (const EngineError&) {
    // nothing to report to: a log dropped here never had a flushed change to undo
  }
}

void RedoLog::Start() {
  CheckInvariants();
  // A failed create is reported as a write error with the log's name. The header is zeroed apart
  // from the magic at its start, and entries begin right after it.
  if (stream_.Create(name_, kOpenMode) != 0) ThrowEngineError(kErrWriteFile, name_);
  std::array<std::uint8_t, kHeaderSize> header{};
  StoreU32(header.data(), kRedoLogMagic);
  if (stream_.WritePlain(0, header.data(), header.size()) != 0) stream_.RaiseError();
  position_ = kHeaderSize;
  CheckInvariants();
}

bool RedoLog::Resume() {
  CheckInvariants();
  if (stream_.Open(name_, kOpenMode) != 0) return false;
  const std::int64_t size = stream_.GetSize();
  std::array<std::uint8_t, 4> magic{};
  // Resume returns false instead of raising when the file cannot be opened, is shorter than the
  // header or lacks the magic; in the last two cases the stream is closed again, so the log stays
  // closed.
  if (size < kHeaderSize || stream_.Read(0, magic.data(), magic.size(), false) != 0 ||
      LoadU32(magic.data()) != kRedoLogMagic) {
    stream_.Close();
    return false;
  }
  // position_ starts at the file's end, so CutTornTail sees everything that was written.
  position_ = size;
  CutTornTail();
  CheckInvariants();
  return true;
}

void RedoLog::CutTornTail() {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(position_));
  Read(0, bytes.data(), bytes.size());
  const EntryWalk walk(bytes, record_size_);
  // A tail that ends in a whole entry was written whole: damage before it is no cut write.
  if (position_ == kHeaderSize || walk.Start(position_) >= 0) return;
  const std::int64_t lowest = std::max<std::int64_t>(kHeaderSize, position_ - kTornTailWindow);
  // Searches downward for the largest end within kTornTailWindow bytes from which entries read
  // whole back to the header, and cuts the file there. When no end in that window reads whole, the
  // file is left as it is.
  for (std::int64_t end = position_ - 1; end >= lowest; --end) {
    if (!walk.ReadsWhole(end)) continue;
    // Column texts cut off their record entry: the entry goes with them, or its undo would
    // restore the record without them.
    if (IsText(bytes[static_cast<std::size_t>(end)])) {
      // bytes[end] is the kind byte of the first entry past the whole part. When it is a text, the
      // loop steps back over the texts before it and then over the first non-text entry. Example:
      // a record entry R, whole texts T1 and T2, and a torn T3: end moves from T3's start to T2's
      // start, then T1's start, then R's start.
      for (std::int64_t start = walk.Start(end); start >= 0; start = walk.Start(start)) {
        end = start;
        if (!IsText(bytes[static_cast<std::size_t>(start)])) break;
      }
    }
    // position_ follows the new end of the file, so later entries are written there.
    if (stream_.SetSize(end) != 0) stream_.RaiseError();
    position_ = end;
    return;
  }
}

void RedoLog::AppendEntry(RedoEntryKind kind, std::int32_t number,
                          std::span<const std::uint8_t> payload) {
  // length counts the prefix and payload but not the trailing length field. For example, a 6-byte
  // wide text gives length prefix + 6, and held_back_ grows by that plus kEntryLengthSize.
  const std::size_t length = kEntryPrefixSize + payload.size();
  const std::size_t start = held_back_.size();
  held_back_.resize(start + length + kEntryLengthSize);
  std::uint8_t* bytes = held_back_.data() + start;
  bytes[0] = static_cast<std::uint8_t>(kind);
  StoreU32(&bytes[1], static_cast<std::uint32_t>(number));
  if (!payload.empty()) std::memcpy(&bytes[kEntryPrefixSize], payload.data(), payload.size());
  // The length goes last so that a backward reader finds it at the entry's end.
  StoreU32(&bytes[length], static_cast<std::uint32_t>(length));
}

void RedoLog::WriteOutWhenFull() {
  // Entries stay in memory until the buffer reaches kHeldBackLimit, or until ReadPrevious,
  // DropFrom, Close or the destructor forces a WriteOut.
  if (held_back_.size() >= kHeldBackLimit) WriteOut();
}

void RedoLog::WriteOut() {
  if (held_back_.empty()) return;
  // The whole buffer goes in one write at position_. If the write fails, the stream raises, and
  // neither position_ nor the buffer changes.
  if (stream_.WritePlain(position_, held_back_.data(), held_back_.size()) != 0) {
    stream_.RaiseError();
  }
  position_ += static_cast<std::int64_t>(held_back_.size());
  held_back_.clear();
}

void RedoLog::LogAppended(std::int32_t record) {
  CheckInvariants();
  AppendEntry(RedoEntryKind::kAppended, record, {});
  WriteOutWhenFull();
  CheckInvariants();
}

void RedoLog::LogModified(std::int32_t record, std::span<const std::uint8_t> before,
                          std::span<const RedoColumnText> texts) {
  LogRecord(RedoEntryKind::kModified, record, before, texts);
}

void RedoLog::LogDeleted(std::int32_t record, std::span<const std::uint8_t> before,
                         std::span<const RedoColumnText> texts) {
  LogRecord(RedoEntryKind::kDeleted, record, before, texts);
}

void RedoLog::LogRecord(RedoEntryKind kind, std::int32_t record,
                        std::span<const std::uint8_t> before,
                        std::span<const RedoColumnText> texts) {
  CheckInvariants();
  assert(before.size() == static_cast<std::size_t>(record_size_));
  // The entry always carries exactly one record of bytes, whatever the caller handed in.
  image_.assign(static_cast<std::size_t>(record_size_), 0);
  std::copy_n(before.begin(), std::min(before.size(), image_.size()), image_.begin());
  AppendEntry(kind, record, image_);
  for (const RedoColumnText& text : texts) {
    // Texts with a column of 0 or below are skipped, since ReadPrevious treats such a number as
    // damage.
    if (text.column <= 0) continue;
    // A non-empty wide text wins over ansi. When both are empty, an ansi entry with an empty
    // payload is still written.
    if (!text.wide.empty()) {
      // Each char16_t unit becomes two bytes, so 3 units give a 6-byte payload, which ReadPrevious
      // checks to be even.
      std::vector<std::uint8_t> units(text.wide.size() * 2);
      for (std::size_t i = 0; i < text.wide.size(); ++i) {
        StoreU16(&units[2 * i], text.wide[i]);
      }
      AppendEntry(RedoEntryKind::kWideText, text.column, units);
    } else {
      AppendEntry(
          RedoEntryKind::kAnsiText, text.column,
          std::span(reinterpret_cast<const std::uint8_t*>(text.ansi.data()), text.ansi.size()));
    }
  }
  // The entry and its texts go in one write (only whole groups are held back): a log cut
  // short after the entry would restore the record without its memo and blob values.
  WriteOutWhenFull();
  CheckInvariants();
}

void RedoLog::Read(std::int64_t position, void* buffer, std::size_t count) {
  if (stream_.Read(position, buffer, count, false) != 0) stream_.RaiseError();
}

void RedoLog::RaiseDamaged() const { ThrowEngineError(kErrReadFile, name_); }

bool RedoLog::ReadPrevious() {
  CheckInvariants();
  // Held-back entries are written first so that the walk sees them. The texts and record are
  // cleared so that a returned entry carries only its own texts.
  WriteOut();
  texts_.clear();
  record_.clear();
  for (;;) {
    if (position_ < kHeaderSize) RaiseDamaged();
    std::array<std::uint8_t, kEntryLengthSize> length_bytes{};
    Read(position_ - kEntryLengthSize, length_bytes.data(), length_bytes.size());
    const auto length = static_cast<std::int32_t>(LoadU32(length_bytes.data()));
    // A zero length is accepted only at the header's end, where it ends the walk with false;
    // anywhere else it is damage.
    if (length == 0) {
      if (position_ != kHeaderSize) RaiseDamaged();
      return false;
    }
    const std::int64_t start = position_ - kEntryLengthSize - length;
    if (length < kEntryPrefixSize || start < kHeaderSize) RaiseDamaged();
    std::vector<std::uint8_t> entry(static_cast<std::size_t>(length));
    Read(start, entry.data(), entry.size());
    const std::uint8_t kind_byte = entry[0];
    const auto number = static_cast<std::int32_t>(LoadU32(&entry[1]));
    const std::span<const std::uint8_t> payload(entry.data() + kEntryPrefixSize,
                                                entry.size() - kEntryPrefixSize);
    // Text entries follow their record entry in the file, so walking backwards meets them first:
    // each is stored in texts_ by column, position_ steps over it, and the loop goes on to the
    // entry before.
    switch (static_cast<RedoEntryKind>(kind_byte)) {
      case RedoEntryKind::kAppended:
        if (!payload.empty()) RaiseDamaged();
        break;
      case RedoEntryKind::kModified:
      case RedoEntryKind::kDeleted:
        if (payload.size() != static_cast<std::size_t>(record_size_)) RaiseDamaged();
        break;
      case RedoEntryKind::kAnsiText:
        if (number <= 0) RaiseDamaged();
        texts_[number].column = number;
        texts_[number].ansi.assign(payload.begin(), payload.end());
        position_ = start;
        continue;
      case RedoEntryKind::kWideText: {
        if (number <= 0 || payload.size() % 2 != 0) RaiseDamaged();
        RedoColumnText& text = texts_[number];
        text.column = number;
        text.wide.resize(payload.size() / 2);
        for (std::size_t i = 0; i < text.wide.size(); ++i) {
          text.wide[i] = static_cast<char16_t>(LoadU16(&payload[2 * i]));
        }
        position_ = start;
        continue;
      }
      default:
        RaiseDamaged();
    }
    // position_ moves to the record entry's start, so the next call reads the entry before it.
    position_ = start;
    entry_kind_ = static_cast<RedoEntryKind>(kind_byte);
    entry_number_ = number;
    record_.assign(payload.begin(), payload.end());
    CheckInvariants();
    return true;
  }
}

// Held-back entries are dropped unwritten, and the file is cut back to just its header.
void RedoLog::Clear() {
  CheckInvariants();
  held_back_.clear();
  if (stream_.SetSize(kHeaderSize) != 0) stream_.RaiseError();
  position_ = kHeaderSize;
  CheckInvariants();
}

void RedoLog::DropFrom(std::int64_t end) {
  CheckInvariants();
  // Writes the held-back entries first, then sets the file's length to end, which may not lie
  // below position_ or inside the header.
  WriteOut();
  assert(end >= position_ && end >= kHeaderSize);
  if (stream_.SetSize(end) != 0) stream_.RaiseError();
  CheckInvariants();
}

void RedoLog::Close() {
  if (stream_.is_open()) WriteOut();
  held_back_.clear();
  stream_.Close();
}

void RedoLog::Remove() {
  CheckInvariants();
  held_back_.clear();
  // The stream is closed before the file is deleted. A missing file is no error, but a failed
  // delete raises a write error; a position_ of 0 matches the closed stream.
  stream_.Close();
  FileSystem& file_system = stream_.file_system();
  if (file_system.FileExists(name_) && !file_system.DeleteFile(name_)) {
    ThrowEngineError(kErrWriteFile, name_);
  }
  position_ = 0;
}

// Checked only in debug builds: a position inside the header is allowed only while the stream is
// closed, held-back bytes only while it is open, and entry_kind_ is always a record kind, never a
// text kind.
void RedoLog::CheckInvariants() const {
#ifndef NDEBUG
  assert(record_size_ > 0);
  assert(!stream_.is_open() || position_ >= kHeaderSize);
  assert(held_back_.empty() || stream_.is_open());
  assert(entry_kind_ == RedoEntryKind::kAppended || entry_kind_ == RedoEntryKind::kModified ||
         entry_kind_ == RedoEntryKind::kDeleted);
  for (const auto& [column, text] : texts_) assert(column > 0 && text.column == column);
#endif
}

}  // namespace db::storage
