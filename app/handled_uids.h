// The messages of one POP3 account that the mail check has dealt with, kept between runs in
// a file of the installation's tmp folder. With it a run that ends early (killed, network
// gone, a database error) never makes a message be skipped for good, and a row the user
// deleted does not come back.
//
// An account starts without a baseline. Until it has one, the scan stops at the fourth
// message that has a row but no entry here, and every older message is entered as
// kBaseline (never looked at), so an installation with rows from before this file existed
// does not import old mail. Reaching the oldest message sets the baseline too. From then on
// every message without an entry is worked on. A message is entered as kPending before its
// row is posted: a row found for it later was stored by a run of ours that ended before it
// could say so, and never counts toward the stop.
//
// File format: text, one entry per line, each ending in LF, appended as the run goes:
//   LINE                   MEANING
//   "viveduvor handled 1"  first line: magic text and version
//   "p UID"                kPending: its row was about to be posted
//   "s UID"                kStored: a row holds the message (stored, or found stored)
//   "d UID"                kDropped: a filter dropped the message
//   "b UID"                kBaseline: older than the baseline, never looked at
//   "B"                    the baseline is set
// UID is the stored uid with its bytes below 0x21, 0x7F and "%" written as "%XX" (two
// upper-case hexadecimal digits). A line that is not one of these is ignored. A last line
// without its LF (a write the process did not live to finish) is cut off when the file is
// opened, before anything is appended.
//
// Durability: entries are written with write(2) at once, so a killed process loses none; they
// are not synced, so a power loss may lose the last ones. That costs nothing: a message whose
// entry is lost is worked on again and found by its row.
//
// Invariants:
//   1. An entry is appended only after what it records happened (the row committed, the drop
//      decided), so a run that dies in between works on the message again.
//   2. The file is changed only by the process holding the account's lock (AccountLock).
//   3. size_ is the length of the file; every line in the file ends in LF.
//
// Thread safety: one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file.h"

namespace app {

enum class Handling : char { kPending = 'p', kStored = 's', kDropped = 'd', kBaseline = 'b' };

class HandledUids {
 public:
  // Opens the file at path, creating it when missing. Raises std::runtime_error naming the
  // file when it cannot be opened, read or written.
  explicit HandledUids(std::string path);

  bool BaselineSet() const { return baseline_; }
  // The entry of uid, or nullptr.
  const Handling* Find(const std::string& uid) const;
  std::size_t size() const { return entries_.size(); }

  // Appends entries in one write (uids that already have an entry change it). Raises
  // std::runtime_error when the write fails.
  void Add(const std::vector<std::string>& uids, Handling how);
  void Add(const std::string& uid, Handling how) { Add(std::vector<std::string>{uid}, how); }
  // Sets the baseline, with the entries that go with it, in one write: a process that dies
  // meanwhile leaves either all of them or none.
  void SetBaseline(const std::vector<std::string>& stored = {},
                   const std::vector<std::string>& older = {});

  // Forgets the uids that are not in present (messages gone from the server), so the file
  // stays as small as the mailbox; rewrites the file (a new file renamed over it) only when
  // that forgets any.
  void KeepOnly(const std::unordered_set<std::string>& present);

  // The uid as written in the file, and back; Decode gives false for a malformed text.
  static std::string Encode(std::string_view uid);
  static bool Decode(std::string_view text, std::string& uid);

 private:
  void Load();
  void Append(const std::string& lines);
  [[noreturn]] void Fail(const std::string& what, int error) const;

  std::string path_;
  platform::File file_;
  std::uint64_t size_ = 0;
  std::unordered_map<std::string, Handling> entries_;
  bool baseline_ = false;
};

}  // namespace app
