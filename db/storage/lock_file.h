// The lock file of a table (".net", the net file) and its move log (".mov"): how sessions
// in one process or in several share a table.
//
// The lock file holds one header with the table's lock state and change counter, and one
// slot per attached session with what that session holds or waits for. Every operation
// first takes the header lock, an exclusive byte-range lock on bytes 0-3, so the header and
// the slots are only read and written by one session at a time. Byte 55 of each slot (the
// liveness byte) stays byte-locked by its owner while it is attached: when another session
// can lock it, the owner is gone and its slot is stale. The move log lists the records
// that changed their number (a delete moves the last record into the gap), so that other
// sessions can correct the record numbers they keep.
//
// Byte locks are open-file-description locks (platform/file.h): each LockFile opens its
// files itself, so two LockFile objects of one process exclude each other exactly as two
// processes do, and a process that dies loses every lock at once. Lock files are always
// files of the operating system: the LockFile reaches them through the platform layer
// (names resolved by an OSFileSystem), because it must create them without cutting them,
// compare the open file with the file at its path, and delete them while it still holds
// their header lock, none of which a FileSystemStream offers.
//
// All numbers are little-endian.
//
// Lock file header (kHeaderSize bytes at offset 0):
//   OFFSET  SIZE  MEANING
//   0       4     magic kLockFileMagic (0x834BCF55)
//   4       2     version kLockFileVersion (5)
//   6       8     change counter: raised by one whenever a session releases the write lock
//   14      2     table option word (the table layer's)
//   16      2     lock state, signed: the number of read locks held, -1 while a write lock
//                 is held
//   18      2     number of sessions waiting for a lock
//   20      2     number of sessions waiting to upgrade a read lock to a write lock
//   22      2     number of slots
//   24      2     number of attached sessions
//
// Slot i (kSlotSize bytes at kHeaderSize + kSlotSize x i):
//   OFFSET  SIZE  MEANING
//   0       4     connection id of the session (0 in a free slot)
//   4       4     second id, written as 0; a slot is free when both ids are 0
//   8       41    connection name: a length byte, then up to 40 characters (Windows-1252),
//                 zero filled
//   49      1     lock held: 0 none, 1 read, 2 write
//   50      1     lock waited for: 0 none, 1 read, 2 write
//   51      4     number of the record the session edits (0 = none), signed
//   55      1     liveness byte, 255: byte-locked by the owning session while attached.
//                 Written once when the slot is taken; only bytes 0-54 are rewritten later.
//
// Move log entry (appended at the end, kMoveEntrySize bytes each):
//   OFFSET  SIZE  MEANING
//   0       4     new record number, signed
//   4       4     old record number, signed
//
// The lock file and move log exist while a session is attached. The last session to detach
// deletes both while it still holds the header lock, but only when its open file still is
// the file at the path (an outsider may have replaced it). A session that attaches and
// then finds, under the header lock, that its open file is no longer the file at the path
// (deleted by the last detach in between) closes it and starts over.
//
// Slot lifecycle (SlotState) and the table lock a slot holds (TableLock):
//   kFree     -> kAttached   Attach
//   kAttached -> kFree       Detach, or another session's stale-slot cleaning once the
//                            owner is gone
// While attached, the held lock moves only along:
//   kNone  -> kRead          LockTable(kNone, kRead)
//   kNone  -> kWrite         LockTable(kNone, kWrite)
//   kRead  -> kWrite         LockTable(kRead, kWrite): the upgrade, only for the only reader
//   kRead  -> kNone          ReleaseTable(kRead, kNone)
//   kWrite -> kNone          ReleaseTable(kWrite, kNone): raises the change counter
//   kWrite -> kRead          ReleaseTable(kWrite, kRead): raises the change counter
// A refused LockTable that may wait marks the slot as waiting (and the header's waiting
// counts) until it is granted or gives up.
//
// Record locks under the write lock. While a session holds the table's write lock no other
// session can change a record, nor take a table lock, so LockRecord and UnlockRecord keep
// the number in memory (slot_.record) and it reaches the file with the whole slot when the
// write lock goes (ReleaseTable, or any other rewrite of the slot). Until then the file may
// name an older number of this session, which only refuses others longer. The check
// against the other slots still sees every lock they hold, those taken before the write
// lock and those a session takes without any table lock meanwhile (the table layer allows
// that): it reads them through a shared mapping of the file (mapping_), without a system
// call and without the header lock, since a slot's record number is only ever written in
// place. A lock another session takes without a table lock while this one holds a record
// in memory is not refused; it lets that session do nothing with the record before it has
// the write lock itself, and the table layer checks the record lock again then.
//
// Errors (db::EngineError): 107 for a connection id of 0; 3 with the file name when the
// lock file or move log cannot be created; 1 with the name when it cannot be opened; 185
// with the name for a file of the wrong magic, version or shape (a file whose header bytes
// are all zeros is taken as new: a power cut lost its header writes, since lock files are
// never synced); 2 and 3 with the name for
// failed reads and writes; 110 with the name when a byte lock fails for another reason
// than a conflicting holder; 109 "net file contains read and write locks" when the slots
// hold a write lock and a read lock at once.
//
// Callers: the table layer (one LockFile per open table of a session), under the table's
// mutex; the session's unlock thread reaches it through the same mutex. A LockFile is not
// safe for use by two threads at once.
//
// Invariants (CheckInvariants in debug builds on entry and exit of state changes):
//   1. attached() exactly when the lock file and the move log are open and slot_index_ >= 0;
//      header_lock_count_ is 0 while not attached, except inside Attach.
//   2. held_ is kNone while not attached; while attached slot_.held equals held_ between
//      operations.
//   3. move_position_ >= 0 and a multiple of kMoveEntrySize.
//   4. header_lock_count_ >= 0; while it is above 0 this object holds bytes 0-3 of the
//      lock file.
//   5. record_unwritten_ is set only while the write lock is held (or its release failed
//      to write the slot); while it is set, slot_.record is this session's record lock and
//      the file's slot may name another number.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/storage/file_system.h"
#include "platform/file.h"

namespace db::storage {

// Which extensions a table's lock file, move log and redo log take.
enum class LockFileNaming : std::uint8_t {
  kStandard,     // ".net", ".mov", ".tra"
  kAlternative,  // ".rnt", ".rmv", ".rtr"
};

std::string_view LockFileExtension(LockFileNaming naming);
std::string_view MoveLogExtension(LockFileNaming naming);
std::string_view RedoLogExtension(LockFileNaming naming);

// The name a table's lock file, move log and redo log share before their extension.
// Directory database: the table's file name without its extension ("dir/kunden.dat" ->
// "dir/kunden"). Single-file database: beside the compound file, its name without
// extension, "!", and the table name ("dir/shop.vdf", "\kunden.dat" -> "dir/shop!kunden").
std::string TableSideFileBase(std::string_view table_file);
std::string CompoundSideFileBase(std::string_view compound_file, std::string_view table_file);

enum class TableLock : std::uint8_t { kNone = 0, kRead = 1, kWrite = 2 };

enum class SlotState : std::uint8_t { kFree, kAttached };

// One slot as GetInfo reports it.
struct LockFileSlotInfo {
  std::int32_t connection_id = 0;
  std::string name;
  bool in_use = false;
  int lock = 0;  // 0 none, 1 read, -1 write
  std::int32_t record = 0;
};

struct LockFileInfo {
  std::int16_t lock_state = 0;
  std::int16_t waiting = 0;
  std::int16_t upgrading = 0;
  std::int16_t slot_count = 0;
  std::int16_t attached = 0;
  std::vector<LockFileSlotInfo> slots;
};

// One entry of the move log.
struct RecordMove {
  std::int32_t new_number = 0;
  std::int32_t old_number = 0;
  friend bool operator==(const RecordMove&, const RecordMove&) = default;
};

class LockFile {
 public:
  static constexpr std::uint32_t kLockFileMagic = 0x834BCF55;
  static constexpr std::uint16_t kLockFileVersion = 5;
  static constexpr int kHeaderSize = 26;
  static constexpr int kSlotSize = 56;
  // Bytes of a slot that are read and rewritten; the liveness byte follows them.
  static constexpr int kSlotDataSize = 55;
  static constexpr int kMoveEntrySize = 8;
  static constexpr int kMaxConnectionName = 40;
  static constexpr std::uint8_t kLivenessByte = 255;
  // Header lock: bytes [0, 4).
  static constexpr std::int64_t kHeaderLockStart = 0;
  static constexpr std::int64_t kHeaderLockLength = 4;
  // Waits poll with this pause. A table lock waits up to kTableLockWait of pauses, the
  // first of them shorter: kFirstPause doubled at each retry up to the base pause.
  static constexpr std::chrono::milliseconds kBasePause{5};
  static constexpr std::chrono::microseconds kFirstPause{50};
  static constexpr std::chrono::milliseconds kTableLockWait{20000};
  // How often Attach starts over when the last detach deleted the file under it.
  static constexpr int kAttachRetries = 100;

  // Header offsets.
  static constexpr int kMagicOffset = 0;
  static constexpr int kVersionOffset = 4;
  static constexpr int kCounterOffset = 6;
  static constexpr int kOptionOffset = 14;
  static constexpr int kLockStateOffset = 16;
  static constexpr int kWaitingOffset = 18;
  static constexpr int kUpgradingOffset = 20;
  static constexpr int kSlotCountOffset = 22;
  static constexpr int kAttachedOffset = 24;
  // Slot offsets.
  static constexpr int kSlotIdOffset = 0;
  static constexpr int kSlotSecondIdOffset = 4;
  static constexpr int kSlotNameOffset = 8;
  static constexpr int kSlotHeldOffset = 49;
  static constexpr int kSlotWaitedOffset = 50;
  static constexpr int kSlotRecordOffset = 51;
  static constexpr int kSlotLivenessOffset = 55;

  // Told about every stale slot that this session clears, with the slot as it was.
  using StaleSlotCallback = std::function<void(const LockFileSlotInfo&)>;

  // The file system resolves the names given to Attach (its root is the database's
  // directory, or the compound file's). A connection id of 0 raises 107; an empty name
  // becomes "Conn<n>" with n random in 1..999; longer names are cut to 40 characters.
  LockFile(OSFileSystem& file_system, std::int32_t connection_id, std::string connection_name,
           StaleSlotCallback on_stale_slot = {});
  // Detaches when still attached; errors are swallowed there (closing the files gives the
  // locks back in any case, and the slot becomes stale).
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Attaches to the lock file base + extension, creating it (and the move log) when
  // missing. The move log is read from its current end on.
  void Attach(const std::string& base, LockFileNaming naming);
  // Gives back the table lock still held, clears the slot and, when no session remains
  // attached, deletes the lock file and the move log.
  void Detach();

  // Asks for the table lock wanted while holding current. Answers whether it is held
  // afterwards. A refused request waits (polling) unless no_wait is set or the caller
  // holds the header lock itself, since then no other session could give way.
  bool LockTable(TableLock current, TableLock wanted, bool no_wait);
  // Gives back released, keeping kept (kRead after kWrite turns the write lock into a
  // read lock; otherwise kNone).
  void ReleaseTable(TableLock released, TableLock kept);
  // ReleaseTable, but only when some session waits for a lock; answers whether it did.
  bool ReleaseIfWaited(TableLock released, TableLock kept);

  // Record locks: granted when no other slot edits the record. A refusal is retried once
  // after a pause and once more when stale slots were cleared. Under the write lock the
  // number stays in memory until the write lock goes.
  bool LockRecord(std::int32_t record);
  void UnlockRecord();
  // Every slot editing old_number now edits new_number.
  void RenumberRecordLocks(std::int32_t old_number, std::int32_t new_number);

  // Appends (old, new) to the move log; ReadMove gives the entries this session has not
  // read yet, oldest first, leaving out the session's own entries written while it had
  // read all before them.
  void NoteMove(std::int32_t old_number, std::int32_t new_number);
  std::optional<RecordMove> ReadMove();

  // Whether another session raised the change counter since this session last looked.
  // A true answer is given once per change: the counter read is remembered.
  bool HasChanged();
  // After cleaning stale slots, whether this is the only attached session. On true the
  // header lock stays held until the caller calls UnlockHeader.
  bool IsOnlySession();
  LockFileInfo GetInfo();
  void SetTableOption(std::uint16_t option);
  // Clears the slots of sessions that are gone and recounts the header; answers the number
  // of slots cleared.
  int CleanStaleSlots();

  // The header lock, nested: only the outermost calls lock and unlock bytes 0-3. Locking
  // reads the header and this session's slot.
  void LockHeader();
  void UnlockHeader();

  bool attached() const { return slot_index_ >= 0; }
  TableLock held() const { return held_; }
  SlotState slot_state() const { return attached() ? SlotState::kAttached : SlotState::kFree; }
  int slot_index() const { return slot_index_; }
  std::int32_t connection_id() const { return connection_id_; }
  const std::string& connection_name() const { return connection_name_; }
  const std::string& lock_file_name() const { return lock_name_; }
  const std::string& move_log_name() const { return move_name_; }
  std::uint64_t seen_counter() const { return seen_counter_; }

 private:
  struct Header {
    std::uint32_t magic = kLockFileMagic;
    std::uint16_t version = kLockFileVersion;
    std::uint64_t counter = 0;
    std::uint16_t option = 0;
    std::int16_t lock_state = 0;
    std::int16_t waiting = 0;
    std::int16_t upgrading = 0;
    std::int16_t slot_count = 0;
    std::int16_t attached = 0;
    friend bool operator==(const Header&, const Header&) = default;
  };
  struct Slot {
    std::int32_t id = 0;
    std::int32_t second_id = 0;
    std::string name;
    std::uint8_t held = 0;
    std::uint8_t waited = 0;
    std::int32_t record = 0;
    bool in_use() const { return id != 0 || second_id != 0; }
  };

  static std::array<std::uint8_t, kHeaderSize> EncodeHeader(const Header& header);
  static Header DecodeHeader(const std::uint8_t* bytes);
  static std::array<std::uint8_t, kSlotDataSize> EncodeSlot(const Slot& slot);
  static Slot DecodeSlot(const std::uint8_t* bytes);
  static std::int64_t SlotPosition(int index);
  static LockFileSlotInfo SlotInfo(const Slot& slot);

  // Opens (creating when missing) the lock file and takes its header lock; false when the
  // file at the path turned out to be another one, so Attach must start over.
  // Whether the file holds no header that a writer left (new, or lost to a power cut).
  bool HeaderLost();
  bool OpenLockedLockFile();
  void AttachLocked();
  void CloseFiles();
  void DeleteFilesIfOurs();

  void ReadHeader();
  void WriteHeader();
  Slot ReadSlot(int index);
  void WriteSlot(int index, const Slot& slot);
  // Writes slot_ whole, a record lock kept in memory included.
  void WriteOwnSlot();
  std::vector<Slot> ReadAllSlots();
  // Under the header lock: cleans stale slots, recounts and rewrites the header.
  int CleanStaleSlotsLocked();
  // Under the header lock: grants wanted when the lock state allows it.
  bool TryGrantTable(TableLock wanted);
  void SetWaitMarks(TableLock wanted, bool waiting);
  void ReleaseTableLocked(TableLock released, TableLock kept);
  bool TryLockRecordLocked(std::int32_t record);
  // The header and slots through mapping_, mapped (again) when the header counts slots
  // beyond the mapped ones; answers the number of whole slots to check.
  std::size_t MappedSlots();
  // Whether a slot other than this session's, of the first slots of the lock file's bytes
  // at file, is in use and edits record.
  bool OtherSlotEdits(const std::uint8_t* file, std::size_t slots, std::int32_t record) const;
  // Under the header lock: writes the record field of this session's slot.
  void WriteOwnRecord(std::int32_t record);
  // The header lock without reading anything (nested like LockHeader).
  class HeaderGuard;
  void LockHeaderBytes();

  void ReadAt(const platform::File& file, const std::string& name, std::int64_t position,
              void* buffer, std::size_t count);
  void WriteAt(const platform::File& file, const std::string& name, std::int64_t position,
               const void* buffer, std::size_t count);
  std::int64_t SizeOf(const platform::File& file, const std::string& name);
  // Tries an exclusive byte lock; false when another open holds it.
  bool TryLockBytes(std::int64_t start, std::int64_t length);
  void UnlockBytes(std::int64_t start, std::int64_t length);
  [[noreturn]] void RaiseInvalid() const;

  void CheckInvariants() const;

  // Fixed after construction.
  OSFileSystem& file_system_;
  const std::int32_t connection_id_;
  const std::string connection_name_;
  const StaleSlotCallback on_stale_slot_;

  // State of the attachment.
  std::string lock_name_;
  std::string move_name_;
  std::string lock_path_;
  std::string move_path_;
  platform::File lock_file_;
  platform::File move_file_;
  Header header_;
  int slot_index_ = -1;
  Slot slot_;
  TableLock held_ = TableLock::kNone;
  std::uint64_t seen_counter_ = 0;
  std::int64_t move_position_ = 0;
  int header_lock_count_ = 0;
  // The record lock in slot_.record is not in the file yet (record locks under the write
  // lock).
  bool record_unwritten_ = false;
  // Read buffer of the record-lock check, kept to spare an allocation per check.
  std::vector<std::uint8_t> scratch_;
  // The lock file's whole slots as they were when mapped (record locks under the write
  // lock); kept while attached.
  platform::FileMapping mapping_;
};

}  // namespace db::storage
