/*
 * Coordinates the sessions that share one table through a lock file and a move log stored beside
 * it. A session attaches by claiming a slot after the header and keeps a one-byte OS lock on that
 * slot's liveness byte for as long as it is attached. A slot whose liveness byte another session
 * can lock belongs to a dead session, and CleanStaleSlotsLocked clears it. The header holds the
 * shared table-lock state, the waiter counts and a change counter; every read-modify-write of the
 * header or the slots runs under an exclusive byte-range header lock, which LockHeader or
 * HeaderGuard takes with a nesting count. Record locks are record numbers stored in slots; under
 * the write lock they are checked through a memory mapping and kept in memory until the write lock
 * is released. The move log is an append-only list of record renumberings that each attached
 * session reads from its own position.
 */
#include "db/storage/lock_file.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "db/coding.h"
#include "db/engine_error.h"
#include "platform/random.h"

namespace db::storage {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Returns the index just past the last slash or backslash, or 0 when the path has none.
std::size_t NameStart(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? 0 : separator + 1;
}

// A dot before the name start belongs to a directory, so in that case the path is returned whole.
// Example: dir.v1/table stays dir.v1/table, while dir/table.dat gives dir/table.
std::string WithoutExtension(std::string_view path) {
  const std::size_t start = NameStart(path);
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < start) return std::string(path);
  return std::string(path.substr(0, dot));
}

// An empty name gets a pseudo-random name from Conn1 to Conn999. Every name is cut to
// kMaxConnectionName bytes, so EncodeSlot never has to shorten it.
std::string MakeConnectionName(std::string name) {
  if (name.empty()) {
    name = "Conn" + std::to_string(platform::Random32() % 999 + 1);
  }
  if (name.size() > static_cast<std::size_t>(LockFile::kMaxConnectionName)) {
    name.resize(LockFile::kMaxConnectionName);
  }
  return name;
}

std::int32_t CheckedConnectionId(std::int32_t id) {
  // Id 0 is refused because a slot whose ids are both zero counts as unused (see OtherSlotEdits).
  if (id == 0) ThrowEngineError(kErrInvalidConnectionId);
  return id;
}

// Compares the identity of the open handle with whatever the path names now. If either lookup
// fails the result is false, so a deleted or replaced file counts as a different file.
bool SameFile(const platform::File& file, const std::string& path) {
  platform::FileId open_id;
  platform::FileId path_id;
  return file.Identity(&open_id) == 0 && platform::GetFileId(path, &path_id) == 0 &&
         open_id == path_id;
}

// Opens path for reading and writing, creating it when missing but never cutting it.
void OpenOrCreate(platform::File& file, const std::string& path, const std::string& name) {
  // Checked before the open only to pick the error: a failure on an existing file is an open
  // error, and on a missing one a write error.
  const bool existed = platform::PathExists(path);
  if (file.Open(path, platform::FileAccess::kReadWrite, platform::FileCreation::kOpenOrCreate) !=
      0) {
    ThrowEngineError(existed ? kErrCannotOpenFile : kErrWriteFile, name);
  }
}

}  // namespace

std::string_view LockFileExtension(LockFileNaming naming) {
  return naming == LockFileNaming::kStandard ? ".net" : ".rnt";
}
std::string_view MoveLogExtension(LockFileNaming naming) {
  return naming == LockFileNaming::kStandard ? ".mov" : ".rmv";
}
std::string_view RedoLogExtension(LockFileNaming naming) {
  return naming == LockFileNaming::kStandard ? ".tra" : ".rtr";
}

std::string TableSideFileBase(std::string_view table_file) { return WithoutExtension(table_file); }

// Example: compound file data/db.cmp with table dir/orders.dat gives data/db!orders.
std::string CompoundSideFileBase(std::string_view compound_file, std::string_view table_file) {
  std::string_view table = table_file.substr(NameStart(table_file));
  while (!table.empty() && IsSeparator(table.front())) table.remove_prefix(1);
  return WithoutExtension(compound_file) + "!" + WithoutExtension(table);
}

// Holds the header lock for its lifetime. Without read, the header and the own slot are
// not read: for the operations that read what they need themselves or need nothing of it.
class LockFile::HeaderGuard {
 public:
  // The nesting count in LockHeaderBytes and LockHeader lets guards stack; the destructor undoes
  // exactly one level.
  explicit HeaderGuard(LockFile& file, bool read = true) : file_(file) {
    if (read) {
      file_.LockHeader();
    } else {
      file_.LockHeaderBytes();
    }
  }
  ~HeaderGuard() { file_.UnlockHeader(); }
  HeaderGuard(const HeaderGuard&) = delete;
  HeaderGuard& operator=(const HeaderGuard&) = delete;

 private:
  LockFile& file_;
};

LockFile::LockFile(OSFileSystem& file_system, std::int32_t connection_id,
                   std::string connection_name, StaleSlotCallback on_stale_slot)
    : file_system_(file_system),
      connection_id_(CheckedConnectionId(connection_id)),
      connection_name_(MakeConnectionName(std::move(connection_name))),
      on_stale_slot_(std::move(on_stale_slot)) {
  CheckInvariants();
}

LockFile::~LockFile() {
  try {
    // Detach can throw. The destructor catches std::exception and still closes the files, and
    // closing them releases the OS byte locks.
    Detach();
  } catch (const std::exception&) {
    CloseFiles();
  }
}

// --- Layout ---

std::array<std::uint8_t, LockFile::kHeaderSize> LockFile::EncodeHeader(const Header& header) {
  // Each field goes to its fixed offset. The signed counts are stored as 16-bit words, and
  // DecodeHeader casts them back.
  std::array<std::uint8_t, kHeaderSize> bytes{};
  StoreU32(&bytes[kMagicOffset], header.magic);
  StoreU16(&bytes[kVersionOffset], header.version);
  StoreU64(&bytes[kCounterOffset], header.counter);
  StoreU16(&bytes[kOptionOffset], header.option);
  StoreU16(&bytes[kLockStateOffset], static_cast<std::uint16_t>(header.lock_state));
  StoreU16(&bytes[kWaitingOffset], static_cast<std::uint16_t>(header.waiting));
  StoreU16(&bytes[kUpgradingOffset], static_cast<std::uint16_t>(header.upgrading));
  StoreU16(&bytes[kSlotCountOffset], static_cast<std::uint16_t>(header.slot_count));
  StoreU16(&bytes[kAttachedOffset], static_cast<std::uint16_t>(header.attached));
  return bytes;
}

LockFile::Header LockFile::DecodeHeader(const std::uint8_t* bytes) {
  Header header;
  header.magic = LoadU32(bytes + kMagicOffset);
  header.version = LoadU16(bytes + kVersionOffset);
  header.counter = LoadU64(bytes + kCounterOffset);
  header.option = LoadU16(bytes + kOptionOffset);
  header.lock_state = static_cast<std::int16_t>(LoadU16(bytes + kLockStateOffset));
  header.waiting = static_cast<std::int16_t>(LoadU16(bytes + kWaitingOffset));
  header.upgrading = static_cast<std::int16_t>(LoadU16(bytes + kUpgradingOffset));
  header.slot_count = static_cast<std::int16_t>(LoadU16(bytes + kSlotCountOffset));
  header.attached = static_cast<std::int16_t>(LoadU16(bytes + kAttachedOffset));
  return header;
}

std::array<std::uint8_t, LockFile::kSlotDataSize> LockFile::EncodeSlot(const Slot& slot) {
  std::array<std::uint8_t, kSlotDataSize> bytes{};
  StoreU32(&bytes[kSlotIdOffset], static_cast<std::uint32_t>(slot.id));
  StoreU32(&bytes[kSlotSecondIdOffset], static_cast<std::uint32_t>(slot.second_id));
  // A longer name is cut; its length byte comes before the name bytes.
  const std::size_t length =
      std::min(slot.name.size(), static_cast<std::size_t>(kMaxConnectionName));
  bytes[kSlotNameOffset] = static_cast<std::uint8_t>(length);
  std::memcpy(&bytes[kSlotNameOffset + 1], slot.name.data(), length);
  bytes[kSlotHeldOffset] = slot.held;
  bytes[kSlotWaitedOffset] = slot.waited;
  StoreU32(&bytes[kSlotRecordOffset], static_cast<std::uint32_t>(slot.record));
  return bytes;
}

LockFile::Slot LockFile::DecodeSlot(const std::uint8_t* bytes) {
  Slot slot;
  slot.id = static_cast<std::int32_t>(LoadU32(bytes + kSlotIdOffset));
  slot.second_id = static_cast<std::int32_t>(LoadU32(bytes + kSlotSecondIdOffset));
  // The length byte is clamped, so a corrupt file cannot make the copy read past the name field.
  const std::size_t length =
      std::min<std::size_t>(bytes[kSlotNameOffset], static_cast<std::size_t>(kMaxConnectionName));
  slot.name.assign(reinterpret_cast<const char*>(bytes + kSlotNameOffset + 1), length);
  slot.held = bytes[kSlotHeldOffset];
  slot.waited = bytes[kSlotWaitedOffset];
  slot.record = static_cast<std::int32_t>(LoadU32(bytes + kSlotRecordOffset));
  return slot;
}

std::int64_t LockFile::SlotPosition(int index) {
  // The product is computed in 64 bits, so large slot indexes do not overflow int.
  return kHeaderSize + std::int64_t{kSlotSize} * index;
}

LockFileSlotInfo LockFile::SlotInfo(const Slot& slot) {
  LockFileSlotInfo info;
  info.connection_id = slot.id;
  info.name = slot.name;
  info.in_use = slot.in_use();
  // Maps the held byte to -1 for write, 1 for read and 0 otherwise, which is the same sign rule
  // the header's lock_state uses.
  info.lock = slot.held == static_cast<std::uint8_t>(TableLock::kWrite)  ? -1
              : slot.held == static_cast<std::uint8_t>(TableLock::kRead) ? 1
                                                                         : 0;
  info.record = slot.record;
  return info;
}

// --- File access ---

void LockFile::ReadAt(const platform::File& file, const std::string& name, std::int64_t position,
                      void* buffer, std::size_t count) {
  const platform::IoResult result =
      file.ReadAt(static_cast<std::uint64_t>(position), buffer, count);
  // A short read or write throws, so these helpers never return partial data.
  if (result.bytes != count) ThrowEngineError(kErrReadFile, name);
}

void LockFile::WriteAt(const platform::File& file, const std::string& name, std::int64_t position,
                       const void* buffer, std::size_t count) {
  const platform::IoResult result =
      file.WriteAt(static_cast<std::uint64_t>(position), buffer, count);
  if (result.bytes != count) ThrowEngineError(kErrWriteFile, name);
}

std::int64_t LockFile::SizeOf(const platform::File& file, const std::string& name) {
  std::uint64_t size = 0;
  if (file.Size(&size) != 0) ThrowEngineError(kErrReadFile, name);
  return static_cast<std::int64_t>(size);
}

// Tries a non-blocking exclusive lock on a byte range. EAGAIN or EACCES mean another holder and
// return false; any other error throws.
bool LockFile::TryLockBytes(std::int64_t start, std::int64_t length) {
  const int error =
      lock_file_.TryLock(platform::LockKind::kExclusive, static_cast<std::uint64_t>(start),
                         static_cast<std::uint64_t>(length));
  if (error == 0) return true;
  if (error == EAGAIN || error == EACCES) return false;
  ThrowEngineError(kErrLockingError, lock_name_);
}

void LockFile::UnlockBytes(std::int64_t start, std::int64_t length) {
  // Failing to unlock leaves a lock that closing the file gives back anyway.
  (void)lock_file_.Unlock(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(length));
}

void LockFile::RaiseInvalid() const { ThrowEngineError(kErrInvalidLockFile, lock_name_); }

void LockFile::ReadHeader() {
  std::array<std::uint8_t, kHeaderSize> bytes{};
  // A file shorter than the header, or with the wrong magic, the wrong version or a negative slot
  // count, is rejected as invalid. header_ is replaced only after these checks.
  if (SizeOf(lock_file_, lock_name_) < kHeaderSize) RaiseInvalid();
  ReadAt(lock_file_, lock_name_, 0, bytes.data(), bytes.size());
  const Header header = DecodeHeader(bytes.data());
  if (header.magic != kLockFileMagic || header.version != kLockFileVersion ||
      header.slot_count < 0) {
    RaiseInvalid();
  }
  header_ = header;
}

void LockFile::WriteHeader() {
  const auto bytes = EncodeHeader(header_);
  WriteAt(lock_file_, lock_name_, 0, bytes.data(), bytes.size());
}

LockFile::Slot LockFile::ReadSlot(int index) {
  std::array<std::uint8_t, kSlotDataSize> bytes{};
  ReadAt(lock_file_, lock_name_, SlotPosition(index), bytes.data(), bytes.size());
  return DecodeSlot(bytes.data());
}

void LockFile::WriteSlot(int index, const Slot& slot) {
  const auto bytes = EncodeSlot(slot);
  WriteAt(lock_file_, lock_name_, SlotPosition(index), bytes.data(), bytes.size());
}

std::vector<LockFile::Slot> LockFile::ReadAllSlots() {
  const std::int64_t size = SizeOf(lock_file_, lock_name_);
  // Only slots that lie wholly inside the file are read, so a header count larger than the file's
  // length never causes a read past the end.
  const std::int64_t whole = std::max<std::int64_t>(0, (size - kHeaderSize) / kSlotSize);
  const auto count = static_cast<int>(std::min<std::int64_t>(header_.slot_count, whole));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * kSlotSize);
  if (count > 0) ReadAt(lock_file_, lock_name_, kHeaderSize, bytes.data(), bytes.size());
  std::vector<Slot> slots;
  slots.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    slots.push_back(DecodeSlot(bytes.data() + static_cast<std::size_t>(i) * kSlotSize));
  }
  return slots;
}

// --- Header lock ---

void LockFile::LockHeaderBytes() {
  assert(lock_file_.is_open());
  // Nested calls only raise the count. The OS lock is taken once and released when UnlockHeader
  // brings the count back to zero.
  if (header_lock_count_ > 0) {
    ++header_lock_count_;
    return;
  }
  // Sleeps kBasePause between tries until the lock is free; there is no timeout.
  while (!TryLockBytes(kHeaderLockStart, kHeaderLockLength)) {
    std::this_thread::sleep_for(kBasePause);
  }
  header_lock_count_ = 1;
}

void LockFile::LockHeader() {
  assert(lock_file_.is_open());
  if (header_lock_count_ > 0) {
    ++header_lock_count_;
    return;
  }
  // Only the outermost LockHeader reads header_ and the own slot from the file again; nested calls
  // use what is in memory.
  LockHeaderBytes();
  try {
    ReadHeader();
    if (attached()) {
      // A record lock kept in memory under the write lock is newer than the file's.
      const std::int32_t record = slot_.record;
      slot_ = ReadSlot(slot_index_);
      if (record_unwritten_) slot_.record = record;
    }
  } catch (...) {
    // If the read fails, the lock is released and the count reset, so the object does not go on
    // believing it holds the lock.
    header_lock_count_ = 0;
    UnlockBytes(kHeaderLockStart, kHeaderLockLength);
    throw;
  }
}

void LockFile::UnlockHeader() {
  // Tolerates a lock already dropped by a failure in between (the file was closed).
  if (header_lock_count_ == 0) return;
  if (--header_lock_count_ == 0) UnlockBytes(kHeaderLockStart, kHeaderLockLength);
}

// --- Attach and detach ---

void LockFile::Attach(const std::string& base, LockFileNaming naming) {
  CheckInvariants();
  assert(!attached());
  lock_name_ = base + std::string(LockFileExtension(naming));
  move_name_ = base + std::string(MoveLogExtension(naming));
  const std::size_t name_start = NameStart(lock_name_);
  // Creates the directory part of the lock name first, so that OpenOrCreate can create the file.
  if (name_start > 0) file_system_.EnsureDirectory(lock_name_.substr(0, name_start - 1));
  try {
    // Each attempt resolves both paths again, because a detaching session may delete the file
    // between attempts. After kAttachRetries failed attempts the attach fails with
    // kErrCannotOpenFile.
    for (int attempt = 0; attempt < kAttachRetries; ++attempt) {
      lock_path_ = platform::ResolvePathIgnoringCase(file_system_.ResolveName(lock_name_));
      move_path_ = platform::ResolvePathIgnoringCase(file_system_.ResolveName(move_name_));
      // When it returns true, OpenLockedLockFile still holds the header lock at count 1, and
      // AttachLocked releases it at its end.
      if (OpenLockedLockFile()) {
        AttachLocked();
        CheckInvariants();
        return;
      }
    }
  } catch (...) {
    CloseFiles();
    throw;
  }
  CloseFiles();
  ThrowEngineError(kErrCannotOpenFile, lock_name_);
}

bool LockFile::OpenLockedLockFile() {
  OpenOrCreate(lock_file_, lock_path_, lock_name_);
  while (!TryLockBytes(kHeaderLockStart, kHeaderLockLength)) {
    std::this_thread::sleep_for(kBasePause);
  }
  header_lock_count_ = 1;
  // The last session to detach may have deleted this file between the open and the lock.
  if (!SameFile(lock_file_, lock_path_)) {
    CloseFiles();
    return false;
  }
  // A new or zeroed file gets a default header before the checking read below.
  if (HeaderLost()) {
    header_ = Header{};
    WriteHeader();
  }
  ReadHeader();
  return true;
}

bool LockFile::HeaderLost() {
  // Every writer writes the whole header under the header lock, the first one into an empty
  // file. A file whose header bytes are all zeros (as many as it has) is new, or one whose
  // header writes a power cut lost while its length lasted (lock files are never synced):
  // either way there is nobody whose state it could hold.
  const auto count =
      static_cast<std::size_t>(std::min<std::int64_t>(SizeOf(lock_file_, lock_name_), kHeaderSize));
  std::array<std::uint8_t, kHeaderSize> bytes{};
  ReadAt(lock_file_, lock_name_, 0, bytes.data(), count);
  // Only count bytes are read and the rest of the array stays zero, so an empty file also counts
  // as lost.
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

void LockFile::AttachLocked() {
  // Stale slots are cleared first, so they can be reused and the header counts are recomputed.
  CleanStaleSlotsLocked();
  const std::vector<Slot> slots = ReadAllSlots();
  int index = -1;
  for (int i = 0; i < static_cast<int>(slots.size()); ++i) {
    // A free slot is claimed only if its liveness byte can be locked; a slot that another
    // attaching session holds is skipped.
    if (!slots[i].in_use() && TryLockBytes(SlotPosition(i) + kSlotLivenessOffset, 1)) {
      index = i;
      break;
    }
  }
  // If no slot can be reused, a new one is appended at slot_count. slot_count is a signed 16-bit
  // field, so INT16_MAX is the limit.
  if (index < 0) {
    if (header_.slot_count == INT16_MAX) ThrowEngineError(kErrNetworkError, "net file is full");
    index = header_.slot_count;
    if (!TryLockBytes(SlotPosition(index) + kSlotLivenessOffset, 1)) {
      ThrowEngineError(kErrLockingError, lock_name_);
    }
  }
  slot_ = Slot{};
  slot_.id = connection_id_;
  slot_.name = connection_name_;
  // The whole slot is written: the encoded data part plus kLivenessByte in the liveness position.
  std::array<std::uint8_t, kSlotSize> bytes{};
  const auto data = EncodeSlot(slot_);
  std::copy(data.begin(), data.end(), bytes.begin());
  bytes[kSlotLivenessOffset] = kLivenessByte;
  WriteAt(lock_file_, lock_name_, SlotPosition(index), bytes.data(), bytes.size());
  header_.slot_count = static_cast<std::int16_t>(std::max<int>(header_.slot_count, index + 1));
  header_.attached = static_cast<std::int16_t>(header_.attached + 1);
  WriteHeader();
  slot_index_ = index;
  held_ = TableLock::kNone;
  // HasChanged compares against this value, so changes made before attaching are not reported.
  seen_counter_ = header_.counter;

  OpenOrCreate(move_file_, move_path_, move_name_);
  // Reading of the move log starts at its current end, rounded down to whole entries. A new
  // session therefore skips earlier moves and any torn entry at the tail.
  move_position_ = SizeOf(move_file_, move_name_) / kMoveEntrySize * kMoveEntrySize;
  UnlockHeader();
}

void LockFile::Detach() {
  CheckInvariants();
  if (!attached()) return;
  LockHeader();
  try {
    // A held table lock is released first, so the header's lock state and counter are correct
    // before the slot is emptied.
    if (held_ != TableLock::kNone) ReleaseTableLocked(held_, TableLock::kNone);
    // This runs under the header lock, so other sessions see the unlocked byte only together with
    // the cleared slot.
    UnlockBytes(SlotPosition(slot_index_) + kSlotLivenessOffset, 1);
    slot_ = Slot{};
    WriteOwnSlot();
    slot_index_ = -1;
    header_.attached = static_cast<std::int16_t>(std::max(0, header_.attached - 1));
    WriteHeader();
    CleanStaleSlotsLocked();
    // The last session to leave deletes both files, and DeleteFilesIfOurs checks each file's
    // identity first.
    if (header_.attached == 0) DeleteFilesIfOurs();
  } catch (...) {
    CloseFiles();
    throw;
  }
  CloseFiles();
  CheckInvariants();
}

void LockFile::DeleteFilesIfOurs() {
  // Still under the header lock: a session that opened the file meanwhile finds it gone
  // once it gets the lock, and starts over. A file that is no longer ours stays.
  if (SameFile(move_file_, move_path_)) (void)platform::DeletePath(move_path_);
  if (SameFile(lock_file_, lock_path_)) (void)platform::DeletePath(lock_path_);
}

// Also resets the per-attachment state, so attached() becomes false and CheckInvariants holds for
// a detached object. Closing the lock file drops every OS byte lock this session held.
void LockFile::CloseFiles() {
  mapping_.Unmap();
  move_file_.Close();
  lock_file_.Close();
  header_lock_count_ = 0;
  slot_index_ = -1;
  held_ = TableLock::kNone;
  slot_ = Slot{};
  record_unwritten_ = false;
  move_position_ = 0;
}

// Writes only the data part of the slot, leaving the liveness byte as it is, and marks the record
// as written.
void LockFile::WriteOwnSlot() {
  WriteSlot(slot_index_, slot_);
  record_unwritten_ = false;
}

// --- Stale slots ---

int LockFile::CleanStaleSlots() {
  CheckInvariants();
  HeaderGuard guard(*this);
  const int cleared = CleanStaleSlotsLocked();
  CheckInvariants();
  return cleared;
}

int LockFile::CleanStaleSlotsLocked() {
  // A copy of the header, so the header is written only when some value has changed.
  const Header before = header_;
  const std::int64_t size = SizeOf(lock_file_, lock_name_);
  const std::int64_t whole = std::max<std::int64_t>(0, (size - kHeaderSize) / kSlotSize);
  // When the file is shorter than the header claims, the count is cut to whole slots and the file
  // trimmed to match. If this session's own slot is lost that way, the file is invalid.
  if (whole < header_.slot_count) {
    header_.slot_count = static_cast<std::int16_t>(whole);
    if (lock_file_.Truncate(static_cast<std::uint64_t>(SlotPosition(header_.slot_count))) != 0) {
      ThrowEngineError(kErrWriteFile, lock_name_);
    }
    if (slot_index_ >= header_.slot_count) RaiseInvalid();
  }
  std::vector<Slot> slots = ReadAllSlots();
  std::vector<LockFileSlotInfo> cleared;
  for (int i = 0; i < static_cast<int>(slots.size()); ++i) {
    if (i == slot_index_ || !slots[i].in_use()) continue;
    const std::int64_t liveness = SlotPosition(i) + kSlotLivenessOffset;
    // A live session keeps its liveness byte locked, so getting the lock means the owner is gone;
    // the byte is released again at once.
    if (!TryLockBytes(liveness, 1)) continue;
    UnlockBytes(liveness, 1);
    cleared.push_back(SlotInfo(slots[i]));
    // The dead writer may have changed the table without raising the counter.
    if (slots[i].held == static_cast<std::uint8_t>(TableLock::kWrite)) ++header_.counter;
    slots[i] = Slot{};
    WriteSlot(i, slots[i]);
  }
  // The counts are recomputed from the remaining slots and replace what the header said. Example:
  // two slots holding read, one of them waiting for write, give lock_state 2, waiting 1 and
  // upgrading 1.
  int readers = 0;
  int writers = 0;
  int waiting = 0;
  int upgrading = 0;
  int in_use = 0;
  for (const Slot& slot : slots) {
    if (!slot.in_use()) continue;
    ++in_use;
    if (slot.held == static_cast<std::uint8_t>(TableLock::kRead)) ++readers;
    if (slot.held == static_cast<std::uint8_t>(TableLock::kWrite)) ++writers;
    if (slot.waited != 0) ++waiting;
    if (slot.held == static_cast<std::uint8_t>(TableLock::kRead) &&
        slot.waited == static_cast<std::uint8_t>(TableLock::kWrite)) {
      ++upgrading;
    }
  }
  // TryGrantTable never grants readers and a writer at the same time, so finding both throws a
  // network error.
  if (writers > 0 && readers > 0) {
    ThrowEngineError(kErrNetworkError, "net file contains read and write locks");
  }
  header_.lock_state = static_cast<std::int16_t>(writers > 0 ? -1 : readers);
  header_.waiting = static_cast<std::int16_t>(waiting);
  header_.upgrading = static_cast<std::int16_t>(upgrading);
  header_.attached = static_cast<std::int16_t>(in_use);
  if (!(header_ == before)) WriteHeader();
  // The callbacks run after the header is written, while the header lock is still held.
  if (on_stale_slot_) {
    for (const LockFileSlotInfo& info : cleared) on_stale_slot_(info);
  }
  return static_cast<int>(cleared.size());
}

// --- Table locks ---

bool LockFile::TryGrantTable(TableLock wanted) {
  // A write lock covers read, and a lock already held is granted again without touching the file.
  if (held_ == TableLock::kWrite || held_ == wanted) return true;
  if (wanted == TableLock::kRead) {
    // lock_state is -1 while a writer holds the table, otherwise the number of readers. Read
    // requires no writer; write requires zero readers, or exactly one when that reader is this
    // session upgrading.
    if (header_.lock_state < 0) return false;
    header_.lock_state = static_cast<std::int16_t>(header_.lock_state + 1);
  } else {
    const std::int16_t required = held_ == TableLock::kRead ? 1 : 0;
    if (header_.lock_state != required) return false;
    header_.lock_state = -1;
  }
  // A grant ends any wait this session had registered, so its waiting and upgrading marks are
  // taken back.
  if (slot_.waited != 0) {
    header_.waiting = static_cast<std::int16_t>(std::max(0, header_.waiting - 1));
    if (held_ == TableLock::kRead && wanted == TableLock::kWrite) {
      header_.upgrading = static_cast<std::int16_t>(std::max(0, header_.upgrading - 1));
    }
    slot_.waited = 0;
  }
  slot_.held = static_cast<std::uint8_t>(wanted);
  // The slot and the header are both written under the header lock, so no other session sees one
  // without the other.
  WriteOwnSlot();
  WriteHeader();
  held_ = wanted;
  return true;
}

// Returns early if the slot is already in the requested wait state, so the counts are never raised
// or lowered twice.
void LockFile::SetWaitMarks(TableLock wanted, bool waiting) {
  const bool upgrade = held_ == TableLock::kRead && wanted == TableLock::kWrite;
  const int step = waiting ? 1 : -1;
  if ((slot_.waited != 0) == waiting) return;
  slot_.waited = waiting ? static_cast<std::uint8_t>(wanted) : 0;
  header_.waiting = static_cast<std::int16_t>(std::max(0, header_.waiting + step));
  if (upgrade) {
    header_.upgrading = static_cast<std::int16_t>(std::max(0, header_.upgrading + step));
  }
  WriteOwnSlot();
  WriteHeader();
}

bool LockFile::LockTable(TableLock current, TableLock wanted, bool no_wait) {
  CheckInvariants();
  assert(attached());
  assert(current == held_);
  (void)current;
  if (wanted == TableLock::kNone) return true;
  HeaderGuard guard(*this);
  if (TryGrantTable(wanted)) return true;
  // While the caller holds the header lock nobody else can give way.
  if (no_wait || header_lock_count_ > 1) return false;
  // The marks let current holders see through ReleaseIfWaited that someone is waiting.
  SetWaitMarks(wanted, true);
  // A holder mostly lets go within a fraction of the base pause (one statement), so the
  // pauses start short and double up to the base pause; the wait ends after the same
  // pause time as kTableLockWait / kBasePause base pauses would take.
  std::chrono::microseconds pause = kFirstPause;
  // The first pause is kFirstPause doubled, and each later one doubles again up to kBasePause. The
  // loop ends once the summed pauses reach kTableLockWait.
  for (std::chrono::microseconds waited{0}; waited < kTableLockWait; waited += pause) {
    pause = std::min<std::chrono::microseconds>(pause * 2, kBasePause);
    // The header lock is dropped during the sleep so holders can release. LockHeader then reads
    // the header and own slot again.
    UnlockHeader();
    std::this_thread::sleep_for(pause);
    LockHeader();
    if (TryGrantTable(wanted)) {
      CheckInvariants();
      return true;
    }
  }
  // One last try after clearing dead sessions, whose locks may have been what blocked the grant.
  if (CleanStaleSlotsLocked() > 0 && TryGrantTable(wanted)) {
    CheckInvariants();
    return true;
  }
  // On timeout the wait marks are withdrawn, so holders no longer see a waiter.
  SetWaitMarks(wanted, false);
  CheckInvariants();
  return false;
}

void LockFile::ReleaseTableLocked(TableLock released, TableLock kept) {
  assert(released == held_);
  released = held_;
  if (released == TableLock::kRead) {
    if (header_.lock_state > 0) {
      header_.lock_state = static_cast<std::int16_t>(header_.lock_state - 1);
    }
    slot_.held = 0;
    held_ = TableLock::kNone;
  } else if (released == TableLock::kWrite) {
    // Releasing a write lock raises the change counter. This session's seen value is raised with
    // it, so HasChanged does not report the session's own writes.
    ++header_.counter;
    seen_counter_ = header_.counter;
    held_ = kept == TableLock::kRead ? TableLock::kRead : TableLock::kNone;
    // Keeping read turns the exclusive state into exactly one reader.
    header_.lock_state = held_ == TableLock::kRead ? 1 : 0;
    slot_.held = static_cast<std::uint8_t>(held_);
  } else {
    return;
  }
  // WriteOwnSlot also stores a record lock that was kept only in memory under the write lock.
  WriteOwnSlot();
  WriteHeader();
}

void LockFile::ReleaseTable(TableLock released, TableLock kept) {
  CheckInvariants();
  assert(attached());
  HeaderGuard guard(*this);
  ReleaseTableLocked(released, kept);
  CheckInvariants();
}

bool LockFile::ReleaseIfWaited(TableLock released, TableLock kept) {
  CheckInvariants();
  assert(attached());
  HeaderGuard guard(*this);
  // Releases only when some session is waiting; otherwise the lock is kept and false is returned.
  if (header_.waiting <= 0) return false;
  ReleaseTableLocked(released, kept);
  CheckInvariants();
  return true;
}

// --- Record locks ---

std::size_t LockFile::MappedSlots() {
  const auto whole_slots = [this] {
    return mapping_.size() < static_cast<std::size_t>(kHeaderSize)
               ? std::size_t{0}
               : (mapping_.size() - kHeaderSize) / kSlotSize;
  };
  const auto header_count = [this] {
    const std::uint8_t* bytes = mapping_.data();
    if (LoadU32(bytes + kMagicOffset) != kLockFileMagic ||
        LoadU16(bytes + kVersionOffset) != kLockFileVersion) {
      RaiseInvalid();
    }
    const auto count = static_cast<std::int16_t>(LoadU16(bytes + kSlotCountOffset));
    if (count < 0) RaiseInvalid();
    return static_cast<std::size_t>(count);
  };
  const auto own = static_cast<std::size_t>(slot_index_);
  // The existing mapping is reused while it covers the header's slot count and the own slot;
  // otherwise the file is mapped again up to its whole slots.
  if (mapping_.data() != nullptr && header_count() <= whole_slots() && own < whole_slots()) {
    return header_count();
  }
  // Attaching sessions append slots; the file is never cut below its whole slots while
  // this session is attached, so mapping those is safe.
  const std::int64_t size = SizeOf(lock_file_, lock_name_);
  const std::int64_t whole = std::max<std::int64_t>(0, (size - kHeaderSize) / kSlotSize);
  if (whole <= slot_index_) ThrowEngineError(kErrReadFile, lock_name_);
  if (mapping_.Map(lock_file_, static_cast<std::size_t>(SlotPosition(static_cast<int>(whole)))) !=
      0) {
    ThrowEngineError(kErrReadFile, lock_name_);
  }
  // Returns the smaller of the header count and the mapped slots, so a slot that is counted but
  // not fully present is not scanned.
  return std::min(header_count(), whole_slots());
}

bool LockFile::OtherSlotEdits(const std::uint8_t* file, std::size_t slots,
                              std::int32_t record) const {
  for (std::size_t i = 0; i < slots; ++i) {
    if (static_cast<int>(i) == slot_index_) continue;
    const std::uint8_t* bytes = file + kHeaderSize + i * kSlotSize;
    // A slot is in use when either id is non-zero; the own slot is skipped above.
    const bool in_use =
        LoadU32(bytes + kSlotIdOffset) != 0 || LoadU32(bytes + kSlotSecondIdOffset) != 0;
    if (in_use && static_cast<std::int32_t>(LoadU32(bytes + kSlotRecordOffset)) == record) {
      return true;
    }
  }
  return false;
}

bool LockFile::TryLockRecordLocked(std::int32_t record) {
  // One read brings the header and every slot: the header says how many slots there are,
  // and the count seen last is read at once, so a second read is needed only when the
  // file has grown since.
  int count = std::max<int>(header_.slot_count, slot_index_ + 1);
  std::size_t read = 0;
  for (;;) {
    const std::size_t wanted = kHeaderSize + static_cast<std::size_t>(count) * kSlotSize;
    scratch_.resize(wanted);
    const platform::IoResult result = lock_file_.ReadAt(0, scratch_.data(), wanted);
    if (result.error != 0) ThrowEngineError(kErrReadFile, lock_name_);
    if (result.bytes < static_cast<std::size_t>(kHeaderSize)) RaiseInvalid();
    const Header header = DecodeHeader(scratch_.data());
    if (header.magic != kLockFileMagic || header.version != kLockFileVersion ||
        header.slot_count < 0) {
      RaiseInvalid();
    }
    header_ = header;
    read = result.bytes;
    // Stops when the file ended before the bytes asked for, or when the header claims no more
    // slots than were read. Otherwise it reads again with the larger count.
    if (read < wanted || header.slot_count <= count) break;
    count = header.slot_count;
  }
  const auto own = static_cast<std::size_t>(SlotPosition(slot_index_));
  // The own slot must have been read in full.
  if (own + kSlotDataSize > read) ThrowEngineError(kErrReadFile, lock_name_);
  const std::size_t whole =
      std::min((read - kHeaderSize) / kSlotSize, static_cast<std::size_t>(header_.slot_count));
  if (OtherSlotEdits(scratch_.data(), whole, record)) return false;
  // slot_ is refreshed from the same read before the record number is written.
  slot_ = DecodeSlot(scratch_.data() + own);
  WriteOwnRecord(record);
  return true;
}

void LockFile::WriteOwnRecord(std::int32_t record) {
  // The other bytes of the slot are this session's own and unchanged; another session
  // rewrites the slot only under the header lock (renumbering), which the caller holds.
  std::array<std::uint8_t, 4> bytes{};
  StoreU32(bytes.data(), static_cast<std::uint32_t>(record));
  WriteAt(lock_file_, lock_name_, SlotPosition(slot_index_) + kSlotRecordOffset, bytes.data(),
          bytes.size());
  slot_.record = record;
  record_unwritten_ = false;
}

bool LockFile::LockRecord(std::int32_t record) {
  CheckInvariants();
  assert(attached());
  // Record numbers below 1 are never locked.
  if (record <= 0) return false;
  if (held_ == TableLock::kWrite) {
    // Under the write lock the check reads the slots through the mapping, without the
    // header lock, and the record stays in memory until the write lock goes (see the
    // header comment).
    const std::size_t slots = MappedSlots();
    // No file write happens here. The number stays only in slot_ until the write lock is released.
    if (!OtherSlotEdits(mapping_.data(), slots, record)) {
      slot_.record = record;
      record_unwritten_ = true;
      CheckInvariants();
      return true;
    }
  } else {
    // The check reads everything it needs itself, so the header lock alone is taken.
    HeaderGuard guard(*this, false);
    if (TryLockRecordLocked(record)) return true;
  }
  // After a conflict the session pauses once and retries under the full header lock, then once
  // more if stale slots were cleared. Otherwise it returns false.
  std::this_thread::sleep_for(kBasePause);
  HeaderGuard guard(*this);
  if (TryLockRecordLocked(record)) return true;
  return CleanStaleSlotsLocked() > 0 && TryLockRecordLocked(record);
}

void LockFile::UnlockRecord() {
  CheckInvariants();
  assert(attached());
  // Under the write lock the release stays in memory, as the lock itself did.
  if (held_ == TableLock::kWrite) {
    if (slot_.record != 0) {
      slot_.record = 0;
      record_unwritten_ = true;
    }
    return;
  }
  // No read is needed: slot_.record is 0 only after this session wrote 0 there (another
  // session's renumbering turns one record number into another, never into 0), and
  // writing 0 releases whatever number the slot holds now.
  HeaderGuard guard(*this, false);
  if (slot_.record == 0 && !record_unwritten_) return;
  WriteOwnRecord(0);
}

void LockFile::RenumberRecordLocks(std::int32_t old_number, std::int32_t new_number) {
  CheckInvariants();
  assert(attached());
  HeaderGuard guard(*this);
  std::vector<Slot> slots = ReadAllSlots();
  for (int i = 0; i < static_cast<int>(slots.size()); ++i) {
    // Record locks that other sessions hold on old_number move to the new number with the record.
    if (i == slot_index_ || !slots[i].in_use() || slots[i].record != old_number) continue;
    slots[i].record = new_number;
    WriteSlot(i, slots[i]);
  }
  if (slot_.record != old_number) return;
  slot_.record = new_number;
  // Under the write lock the own slot is written later along with everything else; otherwise it is
  // written at once.
  if (held_ == TableLock::kWrite) {
    record_unwritten_ = true;
  } else {
    WriteOwnSlot();
  }
}

// --- Move log ---

void LockFile::NoteMove(std::int32_t old_number, std::int32_t new_number) {
  CheckInvariants();
  assert(attached());
  // The move log needs nothing of the header.
  HeaderGuard guard(*this, false);
  // A torn entry left by a dead writer is overwritten, so entries stay aligned.
  const std::int64_t end = SizeOf(move_file_, move_name_) / kMoveEntrySize * kMoveEntrySize;
  std::array<std::uint8_t, kMoveEntrySize> bytes{};
  // Each entry holds the new number and then the old one, 4 bytes each, and ReadMove reads them in
  // that order.
  StoreU32(&bytes[0], static_cast<std::uint32_t>(new_number));
  StoreU32(&bytes[4], static_cast<std::uint32_t>(old_number));
  WriteAt(move_file_, move_name_, end, bytes.data(), bytes.size());
  // The session's own moves are not read back: it has applied them already.
  if (move_position_ >= end) move_position_ = end + kMoveEntrySize;
}

std::optional<RecordMove> LockFile::ReadMove() {
  CheckInvariants();
  assert(attached());
  // The move log needs nothing of the header.
  HeaderGuard guard(*this, false);
  // Returns nothing until a whole entry lies past the read position; entries are read in file
  // order.
  if (SizeOf(move_file_, move_name_) < move_position_ + kMoveEntrySize) return std::nullopt;
  std::array<std::uint8_t, kMoveEntrySize> bytes{};
  ReadAt(move_file_, move_name_, move_position_, bytes.data(), bytes.size());
  move_position_ += kMoveEntrySize;
  return RecordMove{static_cast<std::int32_t>(LoadU32(&bytes[0])),
                    static_cast<std::int32_t>(LoadU32(&bytes[4]))};
}

// --- Queries ---

bool LockFile::HasChanged() {
  CheckInvariants();
  assert(attached());
  HeaderGuard guard(*this);
  // Each rise of the counter is reported once.
  if (header_.counter <= seen_counter_) return false;
  seen_counter_ = header_.counter;
  return true;
}

bool LockFile::IsOnlySession() {
  CheckInvariants();
  assert(attached());
  // When the result is true, the header lock taken here stays held. On false or on an exception it
  // is released before returning.
  LockHeader();
  try {
    CleanStaleSlotsLocked();
  } catch (...) {
    UnlockHeader();
    throw;
  }
  if (header_.attached == 1) return true;
  UnlockHeader();
  return false;
}

LockFileInfo LockFile::GetInfo() {
  CheckInvariants();
  assert(attached());
  HeaderGuard guard(*this);
  LockFileInfo info;
  info.lock_state = header_.lock_state;
  info.waiting = header_.waiting;
  info.upgrading = header_.upgrading;
  info.slot_count = header_.slot_count;
  info.attached = header_.attached;
  const std::vector<Slot> slots = ReadAllSlots();
  for (int i = 0; i < static_cast<int>(slots.size()); ++i) {
    // The own slot is taken from memory, which may hold a record lock not yet written.
    info.slots.push_back(SlotInfo(i == slot_index_ ? slot_ : slots[i]));
  }
  return info;
}

void LockFile::SetTableOption(std::uint16_t option) {
  CheckInvariants();
  assert(attached());
  HeaderGuard guard(*this);
  // The option goes straight to the file under the header lock.
  header_.option = option;
  WriteHeader();
}

void LockFile::CheckInvariants() const {
#ifndef NDEBUG
  // These checks exist only in debug builds.
  const bool files_open = lock_file_.is_open() && move_file_.is_open();
  assert(attached() == (files_open && slot_index_ >= 0));
  assert(attached() || held_ == TableLock::kNone);
  assert(!attached() || slot_.held == static_cast<std::uint8_t>(held_));
  assert(move_position_ >= 0 && move_position_ % kMoveEntrySize == 0);
  assert(header_lock_count_ >= 0);
  assert(attached() || header_lock_count_ == 0);
  assert(header_lock_count_ == 0 || lock_file_.is_open());
#endif
}

}  // namespace db::storage
