// Table: flushing, the order in which a change reaches the table's files and, with secure
// flushing, the device.
#include "db/engine/table.h"
#include "db/engine/table_internal.h"
#include "db/engine_error.h"

namespace db::engine {

void Table::Flush() { FlushFiles(true, FlushEnd::kDurable); }

void Table::FlushHeldAppends() {
  // A change or delete, which may move records, starts from files that hold every earlier
  // change, so that a flush cut short can leave only its own pages half written.
  if (held_append_bytes_ > 0) FlushFiles(false, FlushEnd::kByCaller);
}

// The writes of one flush in their order, and the fsyncs of secure flushing between them;
// each fsync is done before any write below it starts, and a file that this flush and the
// ones before it left unwritten since its last fsync is not synced again:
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
// a transaction empties the log and fsyncs it (Unlock).
//
// A file system that keeps the write order (a single-file database's container) leaves
// after any crash the state of some point in the sequence of writes, so the same writes in
// the same order need no fsync between them: the flush only writes, and one commit of the
// container makes it durable (CommitWrites), at its end or, with FlushEnd::kByCaller, once
// the caller has written what belongs with it (the emptied log of a finished change).
void Table::FlushFiles(bool with_indexes, FlushEnd end) {
  if (data_ == nullptr || !data_->IsOpen()) return;
  const bool ordered = file_system_.KeepsWriteOrder();
  const bool syncing = options_.secure_flush && !ordered;
  const auto sync = [this](const std::string& file) {
    if (!file_system_.SyncFile(file)) Raise(kErrWriteFile, file);
  };
  // A file needs an fsync only after writes since its last one. Only a flush that syncs
  // takes that note, so that a session without secure flushing cannot hide a write from one
  // with it.
  const auto sync_written = [&](const std::string& file, const auto& take_unsynced) {
    if (syncing && take_unsynced()) sync(file);
  };
  const auto barrier = [&](const std::string& file) -> storage::FlushBarrier {
    if (!syncing) return {};
    return [&sync, file] { sync(file); };
  };
  // The before-images reach the device ahead of the first changed page they undo, so a
  // crash can never leave a change on disk that no log can take back.
  if (redo_ != nullptr) {
    redo_->WriteOut();
    sync_written(redo_->name(), [this] { return redo_->TakeUnsynced(); });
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
      sync_written(memo_->name(), [this] { return memo_->TakeUnsynced(); });
    }
    if (blob_ != nullptr) {
      blob_->Flush(header_first, barrier(blob_->name()));
      sync_written(blob_->name(), [this] { return blob_->TakeUnsynced(); });
    }
  };
  flush_large_files(true);
  data_->Flush();
  sync_written(file_name_, [this] { return data_->TakeUnsynced(); });
  if (!frees_after_flush_.empty()) {
    const std::vector<std::pair<int, std::int32_t>> frees = std::move(frees_after_flush_);
    frees_after_flush_.clear();
    FreeValues(frees);
    flush_large_files(false);
  }
  logged_since_flush_ = false;
  held_append_bytes_ = 0;
  if (with_indexes) {
    for (auto& slot : slots_) {
      if (slot != nullptr && slot->file != nullptr && slot->file->IsOpen()) slot->file->Flush();
    }
    for (auto& slot : slots_) {
      if (slot != nullptr && slot->file != nullptr && slot->file->IsOpen()) {
        sync_written(slot->file->file_name(), [&slot] { return slot->file->TakeUnsynced(); });
      }
    }
  }
  if (end == FlushEnd::kDurable) CommitWrites();
}

void Table::CommitWrites() {
  if (!file_system_.KeepsWriteOrder()) return;
  // Without secure flushing the container's buffers still go to its file, so that a process
  // killed afterwards leaves them there.
  const bool done = options_.secure_flush ? file_system_.SyncFile(file_name_)
                                          : file_system_.WriteBack(file_name_);
  if (!done) Raise(kErrWriteFile, file_name_);
}

}  // namespace db::engine
