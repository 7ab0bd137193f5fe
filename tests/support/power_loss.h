// A machine that loses power, for the crash tests of the storage layer. PowerLossRecorder
// watches every change this process makes to the files of one directory (through the
// platform layer's observer, platform/file.h) and then builds that directory as a power cut
// after any number of those changes would have left it on the device:
//
//   - A file's bytes and length are durable as its last fsync (fdatasync) left them; the
//     writes and cuts after it are lost, or, with PowerLoss::kArbitrarySubset, any subset of
//     them survives (the device wrote pages back in any order), each applied in its order.
//   - The names of the directory (files created, deleted, renamed) are durable as the last
//     fsync of the directory left them; with kArbitrarySubset a prefix of the later name
//     changes survives as well. A file whose name survives keeps its durable bytes: one
//     created and never synced is empty.
//
// The directory's files at construction are taken as durable. Changes through descriptors
// opened before the recorder was installed are not seen.
//
// Thread safety: the recording side may be called from any thread (the engine's background
// threads write too); Restore, cut_count and Stop belong to the test's thread, after the
// recorded work has ended.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace test_support {

enum class PowerLoss : std::uint8_t { kUnsynced, kArbitrarySubset };

class PowerLossRecorder : public platform::FileChangeObserver {
 public:
  explicit PowerLossRecorder(const std::string& directory)
      : directory_(platform::AbsolutePath(directory)) {
    for (const auto& item : std::filesystem::directory_iterator(directory_)) {
      if (!item.is_regular_file()) continue;
      std::ifstream in(item.path(), std::ios::binary);
      initial_.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      names_[item.path().filename().string()] = static_cast<int>(initial_.size()) - 1;
    }
    initial_names_ = names_;
    next_file_ = static_cast<int>(initial_.size());
    platform::SetFileChangeObserver(this);
  }
  ~PowerLossRecorder() override { Stop(); }
  PowerLossRecorder(const PowerLossRecorder&) = delete;
  PowerLossRecorder& operator=(const PowerLossRecorder&) = delete;

  void Stop() { platform::SetFileChangeObserver(nullptr); }

  // The changes recorded so far; a power cut may follow any number 0 ... cut_count() of them.
  std::size_t cut_count() const {
    std::lock_guard lock(mutex_);
    return changes_.size();
  }

  // Whether the cut after the first `cut` changes can leave another state than the cut
  // before it with PowerLoss::kUnsynced: only an fsync makes anything durable.
  bool EndsWithSync(std::size_t cut) const {
    std::lock_guard lock(mutex_);
    if (cut == 0 || cut > changes_.size()) return cut == 0;
    const Kind kind = changes_[cut - 1].kind;
    return kind == Kind::kSync || kind == Kind::kSyncDirectory;
  }

  // Writes into target, an existing empty directory, the files the directory holds after a
  // power cut that followed the first `cut` changes. Cuts asked for in rising order are
  // worked out from the one before.
  void Restore(std::size_t cut, PowerLoss loss, std::mt19937& random,
               const std::string& target) const {
    std::lock_guard lock(mutex_);
    if (!replay_.started || cut < replay_.applied) StartReplay();
    for (; replay_.applied < cut && replay_.applied < changes_.size(); ++replay_.applied) {
      ReplayChange(changes_[replay_.applied]);
    }
    std::map<std::string, int> names = replay_.durable_names;
    std::map<int, Bytes> kept;
    if (loss == PowerLoss::kArbitrarySubset) {
      const std::size_t count = random() % (replay_.pending_names.size() + 1);
      for (std::size_t i = 0; i < count; ++i) ApplyName(names, *replay_.pending_names[i]);
      for (const auto& [file, state] : replay_.files) {
        if (state.pending.empty()) continue;
        Bytes bytes = state.durable;
        for (const Change* change : state.pending) {
          if (random() % 2 == 0) ApplyBytes(bytes, *change);
        }
        kept[file] = std::move(bytes);
      }
    }
    for (const auto& [name, file] : names) {
      const auto found = kept.find(file);
      const Bytes& bytes = found != kept.end() ? found->second : replay_.files.at(file).durable;
      std::ofstream out(target + "/" + name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
  }

  // ---- platform::FileChangeObserver
  void Opened(int fd, const std::string& path, bool created) override {
    const auto name = NameInDirectory(path);
    if (!name) return;
    std::lock_guard lock(mutex_);
    if (created || names_.count(*name) == 0) {
      Change change(Kind::kCreate, next_file_++, *name);
      names_[*name] = change.file;
      changes_.push_back(std::move(change));
    }
    open_[fd] = names_[*name];
  }
  void Closing(int fd) override {
    std::lock_guard lock(mutex_);
    open_.erase(fd);
  }
  void Written(int fd, std::uint64_t position, const void* data, std::size_t count) override {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(fd);
    if (found == open_.end()) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    Change change(Kind::kWrite, found->second);
    change.position = position;
    change.bytes.assign(bytes, bytes + count);
    changes_.push_back(std::move(change));
  }
  void Truncated(int fd, std::uint64_t size) override {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(fd);
    if (found == open_.end()) return;
    Change change(Kind::kTruncate, found->second);
    change.position = size;
    changes_.push_back(std::move(change));
  }
  void Synced(int fd) override {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(fd);
    if (found != open_.end()) changes_.emplace_back(Kind::kSync, found->second);
  }
  void Deleted(const std::string& path) override {
    const auto name = NameInDirectory(path);
    if (!name) return;
    std::lock_guard lock(mutex_);
    if (names_.erase(*name) > 0) changes_.emplace_back(Kind::kDelete, -1, *name);
  }
  void Renamed(const std::string& from, const std::string& to) override {
    const auto old_name = NameInDirectory(from);
    const auto new_name = NameInDirectory(to);
    std::lock_guard lock(mutex_);
    if (!old_name || names_.count(*old_name) == 0) return;
    if (!new_name) {
      names_.erase(*old_name);
      changes_.emplace_back(Kind::kDelete, -1, *old_name);
      return;
    }
    Change change(Kind::kRename, -1, *old_name);
    change.other = *new_name;
    ApplyName(names_, change);
    changes_.push_back(std::move(change));
  }
  void DirectorySynced(const std::string& path) override {
    if (platform::AbsolutePath(path) != directory_) return;
    std::lock_guard lock(mutex_);
    changes_.emplace_back(Kind::kSyncDirectory, -1);
  }

 private:
  using Bytes = std::vector<std::uint8_t>;
  enum class Kind : std::uint8_t {
    kCreate,
    kWrite,
    kTruncate,
    kSync,
    kDelete,
    kRename,
    kSyncDirectory
  };
  struct Change {
    Change(Kind change_kind, int change_file, std::string change_name = {})
        : kind(change_kind), file(change_file), name(std::move(change_name)) {}

    Kind kind;
    int file = -1;
    std::string name;  // kCreate, kDelete, kRename: the name; kRename's new name in other
    std::string other;
    std::uint64_t position = 0;  // kWrite: where; kTruncate: the new length
    Bytes bytes;
  };

  static void ApplyBytes(Bytes& bytes, const Change& change) {
    if (change.kind == Kind::kTruncate) {
      bytes.resize(static_cast<std::size_t>(change.position));
      return;
    }
    const auto end = static_cast<std::size_t>(change.position) + change.bytes.size();
    if (bytes.size() < end) bytes.resize(end);
    std::copy(change.bytes.begin(), change.bytes.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(change.position));
  }

  static void ApplyName(std::map<std::string, int>& names, const Change& change) {
    switch (change.kind) {
      case Kind::kCreate:
        names[change.name] = change.file;
        break;
      case Kind::kDelete:
        names.erase(change.name);
        break;
      case Kind::kRename: {
        const auto found = names.find(change.name);
        if (found == names.end()) break;
        const int file = found->second;
        names.erase(found);
        names[change.other] = file;
        break;
      }
      default:
        break;
    }
  }

  // The name of path inside the watched directory, or nothing for a path elsewhere.
  std::optional<std::string> NameInDirectory(const std::string& path) const {
    const std::string absolute = platform::AbsolutePath(path);
    const std::size_t slash = absolute.find_last_of('/');
    if (slash == std::string::npos || absolute.substr(0, slash) != directory_) return {};
    return absolute.substr(slash + 1);
  }

  // The state after the first `applied` changes: each file's bytes now and as its last
  // fsync left them, with the changes since; the names now and as the directory's last
  // fsync left them, with the name changes since.
  struct FileState {
    Bytes now;
    Bytes durable;
    std::vector<const Change*> pending;
  };
  struct Replay {
    bool started = false;
    std::size_t applied = 0;
    std::map<int, FileState> files;
    std::map<std::string, int> names;
    std::map<std::string, int> durable_names;
    std::vector<const Change*> pending_names;
  };

  void StartReplay() const {
    replay_ = Replay{};
    replay_.started = true;
    for (std::size_t i = 0; i < initial_.size(); ++i) {
      replay_.files[static_cast<int>(i)] = {initial_[i], initial_[i], {}};
    }
    replay_.names = replay_.durable_names = initial_names_;
  }

  void ReplayChange(const Change& change) const {
    switch (change.kind) {
      case Kind::kCreate:
        replay_.files[change.file] = {};
        ApplyName(replay_.names, change);
        replay_.pending_names.push_back(&change);
        break;
      case Kind::kWrite:
      case Kind::kTruncate: {
        FileState& state = replay_.files[change.file];
        ApplyBytes(state.now, change);
        state.pending.push_back(&change);
        break;
      }
      case Kind::kSync: {
        FileState& state = replay_.files[change.file];
        state.durable = state.now;
        state.pending.clear();
        break;
      }
      case Kind::kDelete:
      case Kind::kRename:
        ApplyName(replay_.names, change);
        replay_.pending_names.push_back(&change);
        break;
      case Kind::kSyncDirectory:
        replay_.durable_names = replay_.names;
        replay_.pending_names.clear();
        break;
    }
  }

  const std::string directory_;
  mutable std::mutex mutex_;
  mutable Replay replay_;
  std::vector<Bytes> initial_;                // by file, for the files there at the start
  std::map<std::string, int> initial_names_;  // the names there at the start
  std::map<std::string, int> names_;          // the names now, by what was recorded
  std::map<int, int> open_;                   // descriptor -> file
  int next_file_ = 0;
  std::vector<Change> changes_;
};

}  // namespace test_support
