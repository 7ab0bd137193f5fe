/*
 * Implements the per-session services. The constructor draws a connection id and sets up the
 * private directory, and each setter that can break an invariant ends with CheckInvariants. The
 * log is rotated, opened, written and closed under log_mutex_. Write is the locked entry point,
 * while OpenLog, CloseLog and WriteLine expect their caller to hold log_mutex_ already.
 */
#include "db/engine/services.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <string>

#include "platform/date_time.h"
#include "platform/random.h"

namespace db::engine {

namespace {

// Masking to 31 bits keeps the id non-negative, and a draw of 0 is repeated so invariant 1 holds;
// a draw of 0x80000000, for example, masks to 0 and is drawn again.
std::int32_t RandomConnectionId() {
  for (;;) {
    const auto id = static_cast<std::int32_t>(platform::Random32() & 0x7FFFFFFFu);
    if (id != 0) return id;
  }
}

std::string WithTrailingSeparator(std::string directory) {
  // A slash is added only when missing: "/tmp" becomes "/tmp/", while "/tmp/" stays as it is.
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

}  // namespace

// connection_name_ is initialised from connection_id_, which works because connection_id_ is
// declared first and so is set before it.
Services::Services(int session_handle)
    : session_handle_(session_handle),
      connection_id_(RandomConnectionId()),
      connection_name_(std::to_string(connection_id_)),
      last_error_(this),
      private_directory_(WithTrailingSeparator(platform::TempDirectory())) {
  CheckInvariants();
}

Services::~Services() {
  // The last-error record is detached from this log first, so it does not write into the log while
  // the log closes.
  last_error_.SetLog(nullptr);
  std::lock_guard<std::mutex> lock(log_mutex_);
  CloseLog();
}

void Services::SetConnection(std::int32_t id, std::string name) {
  // An id of 0 or below draws a random one, and an empty name becomes the final id in decimal.
  connection_id_ = id > 0 ? id : RandomConnectionId();
  connection_name_ = name.empty() ? std::to_string(connection_id_) : std::move(name);
  CheckInvariants();
}

void Services::SetSettingTexts(std::string first, std::string second) {
  first_setting_text_ = std::move(first);
  second_setting_text_ = std::move(second);
}

void Services::SetPrivateDirectory(const std::string& directory) {
  private_directory_ =
      WithTrailingSeparator(directory.empty() ? platform::TempDirectory() : directory);
  if (!platform::PathExists(private_directory_)) {
    // A private directory that cannot be made shows later, when a file is created in it.
    (void)platform::MakeDirectory(private_directory_);
  }
  CheckInvariants();
}

std::string Services::LogFileName(int generation) const {
  char name[64];
  // %.2d pads the generation to two digits: connection 1234 and generation 3 give
  // DbLog1234_03.txt.
  std::snprintf(name, sizeof name, "DbLog%d_%.2d.txt", connection_id_, generation);
  return private_directory_ + name;
}

int Services::log_level() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return log_level_;
}

bool Services::log_open() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return log_file_.is_open();
}

void Services::SetLogLevel(int level) {
  // Levels out of range are clamped: 9 becomes 4 and -2 becomes 0.
  level = std::clamp(level, 0, kMaxLogLevel);
  std::string failed_name;
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    if (level == 0) {
      // CloseLog runs before the level drops to 0, so its closing line at level 1 still passes the
      // level check.
      CloseLog();
      log_level_ = 0;
    } else {
      // The level is set before OpenLog so that the opening line at level 1 is written.
      log_level_ = level;
      if (!log_file_.is_open()) {
        OpenLog();
        if (!log_file_.is_open()) {
          // A log that could not be opened drops the level back to 0, which keeps invariant 3.
          log_level_ = 0;
          failed_name = LogFileName(1);
        }
      }
    }
  }
  // Recorded outside the log mutex: recording writes to the log.
  if (!failed_name.empty()) last_error_.Record(kErrWriteFile, failed_name);
  // CheckInvariants locks log_mutex_ itself, so it must run after the scope above has released the
  // lock; relocking a std::mutex on the same thread would deadlock.
  CheckInvariants();
}

void Services::OpenLog() {
  (void)platform::DeletePath(LogFileName(kLogGenerations));
  // Renaming from the oldest generation down frees each target first: 04 goes to 05, 03 to 04, and
  // so on down to 01 going to 02.
  for (int generation = kLogGenerations - 1; generation >= 1; --generation) {
    const std::string from = LogFileName(generation);
    if (platform::PathExists(from)) {
      (void)platform::RenamePath(from, LogFileName(generation + 1), true);
    }
  }
  platform::File file;
  if (file.Open(LogFileName(1), platform::FileAccess::kWrite,
                platform::FileCreation::kOpenOrCreate) != 0 ||
      file.Truncate(0) != 0) {
    // On failure log_file_ stays closed, which SetLogLevel checks to reset the level.
    return;
  }
  log_file_ = std::move(file);
  log_position_ = 0;
  WriteLine(1, "Services", "Engine log file opened");
}

void Services::CloseLog() {
  if (!log_file_.is_open()) return;
  WriteLine(1, "Services", "Engine log file closed");
  log_file_.Close();
}

void Services::Write(int level, std::string_view source, std::string_view message) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  WriteLine(level, source, message);
}

void Services::WriteLine(int level, std::string_view source, std::string_view message) {
  // The caller holds log_mutex_; a closed log or a line above the level writes nothing.
  if (!log_file_.is_open() || level > log_level_) return;
  const std::string stamp = platform::FormatDateTime(platform::Now());
  const std::string source_text(source);
  char head[128];
  std::snprintf(head, sizeof head, "%12s %2d %-20s ", stamp.c_str(), level, source_text.c_str());
  std::string line = head;
  line.append(message);
  line += "\r\n";
  // A log line that cannot be written is lost; logging never fails an operation.
  const platform::IoResult result = log_file_.WriteAt(log_position_, line.data(), line.size());
  // The position advances by the bytes actually written, so after a short write the next line
  // follows what did reach the file.
  log_position_ += result.bytes;
}

void Services::UseLanguageDriver(std::string_view name) {
  collation_.UseDriver(library_directory_, name);
  // The name is stored only after UseDriver returns, so a driver that raises leaves the old name;
  // "" and "*" leave it unchanged.
  if (!name.empty() && name != kNoLanguageDriver) language_driver_name_ = std::string(name);
}

void Services::StartTransaction() {
  // Any state other than kNone raises, the keep-lock states included.
  if (transaction_state_ != TransactionState::kNone) ThrowEngineError(kErrTransactionRunning);
  transaction_state_ = TransactionState::kExplicit;
}

void Services::SetFileSystems(std::unique_ptr<storage::FileSystem> database,
                              std::unique_ptr<storage::OSFileSystem> beside) {
  database_file_system_ = std::move(database);
  beside_file_system_ = std::move(beside);
}

void Services::ReleaseFileSystems() {
  // The database file system is closed before it is destroyed.
  if (database_file_system_) database_file_system_->Close();
  database_file_system_.reset();
  beside_file_system_.reset();
  // The session has closed its tables: no temporary table outlives the database.
  memory_file_system_.DeleteClosedFiles();
}

std::string Services::NewMemoryName(std::string_view prefix) {
  std::string name = kMemoryDirectory;
  name.append(prefix);
  // The pre-increment starts the numbers at 1: prefix "q" gives memory:/q1, then memory:/q2.
  name += std::to_string(++memory_names_);
  return name;
}

void Services::SetBlockSizes(int index_page_size, int blob_block_size) {
  // A size of 0 or below keeps the current one.
  if (index_page_size > 0) index_page_size_ = index_page_size;
  if (blob_block_size > 0) blob_block_size_ = blob_block_size;
}

void Services::SetNameOptions(bool exact_names, bool caret_swap) {
  exact_names_ = exact_names;
  caret_swap_ = caret_swap;
}

void Services::CheckInvariants() const {
#ifndef NDEBUG
  assert(connection_id_ != 0);
  assert(!private_directory_.empty() && private_directory_.back() == '/');
  std::lock_guard<std::mutex> lock(log_mutex_);
  assert(log_level_ >= 0 && log_level_ <= kMaxLogLevel);
  assert(!log_file_.is_open() || log_level_ > 0);
#endif
}

}  // namespace db::engine
