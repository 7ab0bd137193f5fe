// A cursor: what one cursor handle of the call interface stands for. It owns an accessor
// on one open table of a local session and adds what the dataset components need: a
// selection and a saved selection (bookmark lists), selections built from conditions in the
// engine's expression language, switching between all records and the selection, access
// by index name, a current index whose key sorts both lists, comparing bookmarks, and the
// owner-range positioning of a relation-table cursor.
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
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "db/engine/accessor.h"
#include "db/engine/bookmark_list.h"
#include "db/engine/condition.h"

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
  // Linking through the link model needs the SQL engine's plan: kResultInvalidEquateJoin
  // with error kErrText naming it; nothing changes.
  int Link(int master_handle, std::int32_t master_record, std::string_view sort_specification,
           std::string_view link_text);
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
};

}  // namespace db::engine
