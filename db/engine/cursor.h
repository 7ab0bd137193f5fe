// A cursor: what one cursor handle of the call interface stands for. It owns an accessor
// on one open table of a local session and adds what the dataset components need: a
// selection and a saved selection (bookmark lists), selections built from conditions in the
// engine's expression language, switching between all records and the selection, access
// by index name, a current index whose key sorts both lists, comparing bookmarks, the
// owner-range positioning of a relation-table cursor, and the link of a detail cursor to a
// master cursor (its selection the records that belong to the master's record).
//
// Callers: the call interface, on the session's thread. The cursor is destroyed before its
// table is closed (the session refuses to close a table that still has one).
//
// Results: operations that stand for a call-interface operation answer that operation's
// result codes (SetAccess 0 or kResultInvalidAccess, SetIndex kResultIndexNotFound, Select
// a count or kResultInvalidSearchCondition, kResultTableLocked, kResultUnspecifiedError,
// ...), after recording the engine error behind a failure in the session's last-error
// record. Navigation and editing go through accessor() and answer the accessor's results.
//
// Where the selection lives: while it is shown (selection order, through SetFilterActive
// or the access name "Markierung"), the selection list is inside the accessor, swapped in;
// selection() always answers the list that is the selection now. Record moves are applied
// once to each live list: the accessor fixes its own, the cursor the others.
//
// Invariants (CheckInvariants in debug builds on entry and exit of state changes):
//   1. shown() exactly when the accessor is in selection order.
//   2. filter_active() implies shown().
//   3. current_index() is -1 or a used index slot of the table.
//   4. A linked cursor is in its master's list of details; a cursor that goes unlinks its
//      details and itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/accessor.h"
#include "db/engine/bookmark_list.h"
#include "db/engine/condition.h"
#include "db/engine/link_model.h"
#include "db/key_description.h"
#include "db/value.h"

namespace db::engine {

class LocalSession;

// Flags of Select and SetFilter.
inline constexpr std::uint32_t kSelectModeMask = 0x0F;
inline constexpr std::uint32_t kSelectCaseInsensitive = 0x10;
inline constexpr std::uint32_t kSelectPrefix = 0x20;

// The mark modes of the low four flag bits.
enum class SelectMode : std::uint8_t {
  kCount = 0,
  kAdd = 1,
  kToggle = 2,
  kRemove = 3,
  kPosition = 4,
  kPositionToo = 5,
};

// The special access names of SetAccess.
inline constexpr std::string_view kPhysicalAccessName = "Nummer";
inline constexpr std::string_view kSelectionAccessName = "Markierung";

class Cursor {
 public:
  // (session handle, cursor handle, new record number, old record number).
  using RecordMovedCallback = std::function<void(int, int, std::int32_t, std::int32_t)>;
  // (records visited, records to visit); answering 1 stops the walk.
  using ProgressCallback = std::function<int(std::int32_t, std::int32_t)>;

  // Raises kErrInvalidTableName when the relation is not an open table of the session.
  Cursor(LocalSession& session, int relation, std::string name, int handle = 0);
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  Accessor& accessor() { return *accessor_; }
  const Accessor& accessor() const { return *accessor_; }
  BookmarkList& selection() { return shown_ ? accessor_->selection() : selection_; }
  BookmarkList& saved_selection() { return saved_; }
  // Call after changing selection() from outside while it is shown.
  void SelectionChanged() { accessor_->SyncSelection(); }

  // Empty or "Nummer": physical order; "Markierung": selection order over the selection
  // (keep_selection must be set); else an index by name. kResultInvalidAccess otherwise,
  // with nothing changed.
  int SetAccess(std::string_view name, bool keep_selection);
  // The current index by name (empty: none); sorts both lists by its key (by record number
  // for none) and, unless the selection is shown, switches to its order.
  int SetIndex(std::string_view name);
  // Marks the records that satisfy condition (engine expression language, which reads the
  // session's variables); flags: mode in the low four bits, kSelectCaseInsensitive,
  // kSelectPrefix. Answers the number of matches.
  int Select(std::u16string_view condition, std::uint32_t flags,
             const ProgressCallback& progress = {});
  // Makes the selection the records that satisfy an SQL search condition, through the
  // attached SQL implementation (sql_language.h): the condition is prepared against the
  // table with lenient constants and the comparison options of the flags, translated into
  // the engine's language, compiled, and kept as filter_text() with the flags; then the
  // selection is emptied and the whole table walked as Select does with the flags' mode.
  // Answers the number of matches; kResultInvalidSearchCondition for a condition that does
  // not parse, prepare, translate or compile, with the selection unchanged (a syntax error
  // is recorded with its position). Without an SQL implementation:
  // kResultInvalidSearchCondition with error kErrText naming the operation.
  int SetFilter(std::u16string_view sql_condition, std::uint32_t flags);
  // Links this cursor as the detail of master, a cursor of the same session (else
  // -kErrLinkAcrossDatabases with error 16 "<detail><-><master>", nothing changed). The link
  // is link_text's field lists (link_model.h; registered in the session's link model while
  // linked) or, for an empty text, the link model's link between the two tables. The
  // selection becomes the detail records that belong to the master's record master_record
  // (0 or less: the master's current record), collected under read locks of both tables
  // through an index whose key starts with the link columns when there is one, else by a
  // walk, and sorted by sort_specification (a key description text of the detail's
  // columns; empty: the order of collection); the cursor shows it and stands on its first
  // record. Without a link between the tables the cursor shows all its records, in the
  // order of an index whose key is the sort specification when there is one, else in
  // physical order. A refused lock resets the cursor to before its first record. Answers
  // 0, or kResultInvalidEquateJoin with the error recorded (a bad link text or sort
  // specification, and a cursor as its own master, change nothing). The cursor stays linked until
  // Link again, Unlink, or either cursor goes.
  int Link(Cursor& master, std::int32_t master_record, std::string_view sort_specification,
           std::string_view link_text);
  // A linked detail rebuilds its selection when the master's current record holds other
  // link values than the selection was built for (the master moved, or its record changed).
  // Accessors tell no moves, so whoever serves the detail (the call interface) calls it
  // before each operation on it. Nothing while the detail edits or inserts a record.
  // Answers 0 or the failure of Link.
  int FollowMaster();
  // Forgets the link; the selection stays.
  void Unlink();
  bool linked() const { return link_ != nullptr; }
  // Starts a new record (Accessor::NewRecord); a detail linked by ordinary columns takes
  // their values from the master's current record.
  int NewRecord();
  int SetFilterActive(bool on);
  // 0 a before b, 1 equal, 2 after; kResultIndexNotFound for an unknown index name in
  // index order.
  int CompareBookmarks(std::string_view index_name, std::int32_t a, std::int32_t b);
  // Relation-table positioning: index order on the first index whose key starts with
  // column 1 (the owner's RecordId), restricted to (owner, 1) .. (owner, 2147483647), on
  // the first record. kResultIndexNotFound without such an index; else the result of First.
  int ShowOwnerRows(std::int32_t owner_id);

  void SetRecordMovedCallback(RecordMovedCallback callback) { moved_ = std::move(callback); }

  int handle() const { return handle_; }
  const std::string& name() const { return accessor_->name(); }
  bool shown() const { return shown_; }
  bool filter_active() const { return filter_active_; }
  int current_index() const { return current_index_; }
  const std::string& sort_specification() const { return sort_specification_; }
  const std::u16string& filter_text() const { return filter_text_; }
  std::uint32_t filter_flags() const { return filter_flags_; }

  void CheckInvariants() const;

 private:
  int FindIndex(std::string_view name) const;
  void ShowSelection();
  void HideSelection();
  void SortLists(int slot);
  void OnRecordMoved(std::int32_t moved_to, std::int32_t moved_from);
  int BestIndex(const CompiledExpression& program, std::uint32_t options) const;
  // Compiles an engine-language condition against the table and the session's variables.
  std::shared_ptr<const CompiledExpression> CompileCondition(std::u16string_view condition) const;
  // The walk of Select and SetFilter: over the selection when over_selection, else over
  // the whole table.
  int Walk(const CompiledExpression& program, std::uint32_t flags, const ProgressCallback& progress,
           bool over_selection);
  int Fail(int result, int number, const std::string& argument);
  // The link's master values for master_record (0 or less: the master's current record);
  // empty when there is no such record.
  std::vector<Value> MasterValues(std::int32_t master_record) const;
  // Builds the linked selection (or the unlinked order) for master_record.
  int BuildLinkedView(std::int32_t master_record);
  std::vector<std::int32_t> CollectLinked(const TableLink& link,
                                          const std::vector<Value>& values) const;
  int LinkIndex(const TableLink& link) const;
  void SortBy(const KeyDescription& key, std::vector<std::int32_t>& records) const;
  int IndexMatching(const KeyDescription& key) const;
  void ResetLinkedView();

  LocalSession& session_;
  const int handle_;
  std::unique_ptr<Accessor> accessor_;
  BookmarkList selection_;
  BookmarkList saved_;
  bool shown_ = false;
  bool filter_active_ = false;
  AccessMode saved_mode_ = AccessMode::kPhysical;
  int saved_index_ = -1;
  int current_index_ = -1;
  std::string sort_specification_;
  std::u16string filter_text_;
  std::uint32_t filter_flags_ = 0;
  RecordMovedCallback moved_;

  struct MasterLink {
    Cursor* master = nullptr;
    std::optional<KeyDescription> sort_key;  // the sort specification
    std::optional<TableLink> link;           // none: the tables are not linked
    std::vector<Value> values;               // the master values the selection belongs to
  };
  std::unique_ptr<MasterLink> link_;
  std::vector<Cursor*> details_;  // the cursors linked to this one as their master
};

}  // namespace db::engine
