// Table: flushing, the order in which a change reaches the table's files and, with secure
// flushing, the device.
#include "db/engine/table.h"
#include "db/engine/table_internal.h"
#include "db/engine_error.h"

namespace db::engine {

void Table::Flush() { FlushFiles(true); }

void Table::FlushHeldAppends() {
  // A change or delete, which may move records, starts from files that hold every earlier
  // change, so that a flush cut short can leave only its own pages half written.
  if (held_append_bytes_ > 0) FlushFiles(false);
}

// The writes of one flush in their order, and the fsyncs of secure flushing between them;
// each fsync is done before any write below it starts:
//   1. the redo log's entries held back                    fsync of the log and its directory
//   2. memo, then blob file: a new length, if any          fsync
//                            the header (blocks taken)     fsync
//                            the new chains' blocks        fsync
//   3. data file: the records, the header last             fsync
//   4. memo, then blob file, when chains were given up:
//                            the freed chains' links       fsync
//                            the header (free list)        fsync
//   5. index files (with_indexes)                          fsync of each
// Committing then deletes the redo log and fsyncs the directory (Commit); a change outside
// a transaction empties the log and fsyncs it (Unlock). In a single-file database every
// fsync is one of the container, with its journal's own order (compound_file_internal.h).
void Table::FlushFiles(bool with_indexes) {
  if (data_ == nullptr || !data_->IsOpen()) return;
  const auto sync = [this](const std::string& file) {
    if (options_.secure_flush && !file_system_.SyncFile(file)) Raise(kErrWriteFile, file);
  };
  const auto barrier = [&](const std::string& file) -> storage::FlushBarrier {
    if (!options_.secure_flush) return {};
    return [&sync, file] { sync(file); };
  };
  // A container that buffers its files (a single-file database) gets its buffers written
  // out as well, so a process killed afterwards leaves them in the file.
  const auto write_back = [this](const std::string& file) {
    if (!options_.secure_flush && !file_system_.WriteBack(file)) Raise(kErrWriteFile, file);
  };
  // The before-images reach the device ahead of the first changed page they undo, so a
  // crash can never leave a change on disk that no log can take back.
  if (redo_ != nullptr) {
    redo_->WriteOut();
    sync(redo_->name());
    write_back(redo_->name());
  }
  // New memo and blob chains reach their files before the records that refer to them, and
  // the chains that changes, deletes and failed operations gave up are freed only once the
  // data file no longer refers to them. Until then memo and blob blocks are only ever
  // allocated, so their first flush writes the header first (the blocks taken leave the
  // free list at once) and the flush of the frees writes it last (the freed chains are
  // linked before the header names them): a flush cut short leaves at most blocks that
  // nothing uses, never a record pointing at a free block or a free list running into a
  // chain.
  // With secure flushing an fsync also parts a file's header from its other blocks, so that
  // a power cut cannot keep one without the other.
  const auto flush_large_files = [&](bool header_first) {
    if (memo_ != nullptr) {
      memo_->Flush(header_first, barrier(memo_->name()));
      sync(memo_->name());
    }
    if (blob_ != nullptr) {
      blob_->Flush(header_first, barrier(blob_->name()));
      sync(blob_->name());
    }
  };
  flush_large_files(true);
  data_->Flush();
  sync(file_name_);
  write_back(file_name_);
  if (!frees_after_flush_.empty()) {
    const std::vector<std::pair<int, std::int32_t>> frees = std::move(frees_after_flush_);
    frees_after_flush_.clear();
    FreeValues(frees);
    flush_large_files(false);
    write_back(file_name_);
  }
  logged_since_flush_ = false;
  held_append_bytes_ = 0;
  if (with_indexes) {
    for (auto& slot : slots_) {
      if (slot != nullptr && slot->file != nullptr && slot->file->IsOpen()) slot->file->Flush();
    }
  }
  if (!with_indexes) return;
  for (auto& slot : slots_) {
    if (slot != nullptr && slot->file != nullptr && slot->file->IsOpen()) {
      sync(slot->file->file_name());
    }
  }
}

}  // namespace db::engine
