/*
 * Drives one table of a LocalSession through an owned Accessor, adding a bookmark selection and
 * other operations on top. Condition walks add, toggle, remove or position by matching records,
 * SQL filters are compiled into such conditions, and master/detail links rebuild a detail cursor's
 * selection from its master's values. shown_ records whether selection_ has been swapped into the
 * accessor, so ShowSelection and HideSelection must stay paired with the access mode, as
 * CheckInvariants checks in debug builds. Errors are recorded in the session's last_error and
 * returned as result codes, not thrown. OnRecordMoved keeps the bookmark lists that the accessor
 * does not hold in step when records move.
 */
#include "db/engine/cursor.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "db/code_pages.h"
#include "db/engine/access_path.h"
#include "db/engine/local_session.h"
#include "db/engine/sql_language.h"
#include "db/engine/table_expressions.h"
#include "db/slots.h"
#include "db/value_rules.h"

namespace db::engine {
namespace {

std::string SqlEngineMissing(std::string_view operation) {
  return std::string(operation) + " needs the SQL engine, which is not available";
}

// The name a qualified column reference of a filter may use for the table: its file name
// without directory and extension.
std::string TableNameOf(std::string_view file_name) {
  // Both "/" and "\\" count as separators, and the extension is cut at the last dot. For example,
  // "data/orders.dbf" gives "orders" and "a.b.c" gives "a.b"; a name without a dot is kept whole.
  const std::size_t slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const std::size_t dot = file_name.rfind('.');
  return std::string(file_name.substr(0, dot));
}

// A key text part BuildSearchKey reads back as the same value: numbers, and texts that are
// not empty, do not begin with a blank or "(" and do not hold the separator.
bool KeyTextReadsBack(const ColumnDef& column, std::u16string_view text, char16_t separator) {
  const std::optional<ValueKind> kind = ValueKindOfType(column.type());
  // Booleans, enums, large types, types without a value kind and every kind other than integer or
  // string never qualify. An integer always does.
  if (column.type() == ColumnType::kBoolean || column.type() == ColumnType::kEnum ||
      IsLargeType(column.type()) || !kind) {
    return false;
  }
  if (*kind == ValueKind::kInteger) return true;
  if (*kind != ValueKind::kString) return false;
  return text.find(separator) == std::u16string_view::npos && !text.empty() &&
         text.front() != u' ' && text.front() != u'(';
}

// The ASCII unit separator joins key parts. KeyTextReadsBack rejects any part that contains it.
constexpr char16_t kKeySeparator = u'\x1F';

}  // namespace

Cursor::Cursor(LocalSession& session, int relation, std::string name, int handle)
    : session_(session),
      handle_(handle),
      accessor_(std::make_unique<Accessor>(session, relation, std::move(name))) {
  // The accessor reports record moves through this callback, which captures this. The accessor is
  // owned by the cursor, so the two share one lifetime.
  accessor_->SetRecordMovedCallback([this](std::int32_t moved_to, std::int32_t moved_from) {
    OnRecordMoved(moved_to, moved_from);
  });
}

Cursor::~Cursor() {
  // Iterates over a copy because each detail's Unlink erases that detail from details_. The cursor
  // then detaches from its own master.
  for (Cursor* detail : std::vector<Cursor*>(details_)) detail->Unlink();
  Unlink();
}

void Cursor::CheckInvariants() const {
#ifndef NDEBUG
  // The selection is shown exactly when the accessor is in selection mode. An active filter
  // requires a shown selection, and current_index_ is -1 or an existing slot.
  assert(shown_ == (accessor_->mode() == AccessMode::kSelection));
  assert(!filter_active_ || shown_);
  assert(current_index_ == -1 || accessor_->table().Index(current_index_) != nullptr);
  accessor_->CheckInvariants();
#endif
}

int Cursor::Fail(int result, int number, const std::string& argument) {
  // Records the error and hands back result, so callers can write return Fail(...).
  session_.services().last_error().Record(number, argument);
  return result;
}

int Cursor::FindIndex(std::string_view name) const {
  const Table& table = accessor_->table();
  const Collation& collation = session_.services().collation();
  // Slots may be empty. The first index whose name compares equal under the session's collation
  // wins; -1 means none matched.
  for (int slot = 0; slot < table.indexes().capacity(); ++slot) {
    const IndexDef* index = table.Index(slot);
    if (index != nullptr && collation.Compare(name, std::string_view(index->name)) == 0) {
      return slot;
    }
  }
  return -1;
}

void Cursor::ShowSelection() {
  // Idempotent. The swap puts selection_ into the accessor, and the accessor's previous list goes
  // into selection_.
  if (shown_) return;
  accessor_->SwapSelection(selection_);
  shown_ = true;
  accessor_->SetAccess(AccessMode::kSelection);
}

void Cursor::HideSelection() {
  // Clears filter_active_ even when nothing is shown. The accessor's mode is left as it is, so
  // callers must set another mode or show again before the invariants are checked.
  filter_active_ = false;
  if (!shown_) return;
  accessor_->SwapSelection(selection_);
  shown_ = false;
}

// ---------------------------------------------------------------------------------------
// Access order and current index

int Cursor::SetAccess(std::string_view name, bool keep_selection) {
  CheckInvariants();
  int result = 0;
  // An empty name or the physical name selects physical order. The selection name is accepted only
  // with keep_selection, and any other name must be an open index.
  if (name.empty() || name == kPhysicalAccessName) {
    HideSelection();
    result = accessor_->SetAccess(AccessMode::kPhysical);
  } else if (name == kSelectionAccessName) {
    if (!keep_selection) {
      return Fail(kResultInvalidAccess, kErrInvalidTableAccess, std::string(name));
    }
    ShowSelection();
  } else {
    const int slot = FindIndex(name);
    if (slot < 0 || !accessor_->table().index_file(slot).IsOpen()) {
      return Fail(kResultInvalidAccess, kErrInvalidTableAccess, std::string(name));
    }
    HideSelection();
    result = accessor_->SetAccess(AccessMode::kIndex, slot);
  }
  CheckInvariants();
  // Any negative result from the accessor becomes kResultInvalidAccess.
  return result < 0 ? kResultInvalidAccess : 0;
}

// Both lists in the order of slot's entries (-1: by record number). A record that cannot
// be read sorts first.
void Cursor::SortLists(int slot) {
  // Both the selection and the saved list are reordered, and with slot -1 by record number only.
  Table& table = accessor_->table();
  for (BookmarkList* list : {&selection(), &saved_}) {
    if (slot < 0) {
      list->Sort();
      continue;
    }
    // Keys are read once per record before sorting, so the comparator does no I/O.
    std::map<RecordNumber, std::vector<std::uint8_t>> keys;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
    for (RecordNumber record : list->LiveEntries()) {
      try {
        table.ReadRecord(record, buffer);
        keys[record] = table.IndexEntryKey(slot, buffer, record);
      } catch (const EngineError&) {
        // An empty key marks a record that could not be read. The comparator puts such records
        // first, ordered by record number.
        keys[record].clear();
      }
    }
    list->Sort([&](RecordNumber a, RecordNumber b) {
      const auto& ka = keys[a];
      const auto& kb = keys[b];
      if (ka.empty() || kb.empty()) {
        if (ka.empty() != kb.empty()) return ka.empty();
        return a < b;
      }
      const int order = table.CompareIndexEntries(slot, ka, kb);
      // Records with equal keys are ordered by record number, which makes the order total.
      return order != 0 ? order < 0 : a < b;
    });
  }
  SelectionChanged();
}

int Cursor::SetIndex(std::string_view name) {
  CheckInvariants();
  Table& table = accessor_->table();
  try {
    // An empty name drops the sort specification and the current index, and puts the lists in
    // record order. The accessor's mode is not changed.
    if (name.empty()) {
      sort_specification_.clear();
      current_index_ = -1;
      SortLists(-1);
      return 0;
    }
    const int slot = FindIndex(name);
    if (slot < 0 || !table.index_file(slot).IsOpen()) {
      return Fail(kResultIndexNotFound, kErrIndexNotFound, std::string(name));
    }
    current_index_ = slot;
    sort_specification_ = KeyDescriptionText(table.Index(slot)->key, table.columns());
    // A shown selection keeps selection mode, with only the lists re-sorted. Otherwise the
    // accessor itself walks in index order.
    if (!shown_) accessor_->SetAccess(AccessMode::kIndex, slot);
    // The lists are sorted under a read lock. The inner catch releases it on any exception before
    // the EngineError handler turns the error into kResultIndexNotFound.
    table.Lock(false);
    try {
      SortLists(slot);
    } catch (...) {
      table.Unlock(false);
      throw;
    }
    table.Unlock(false);
  } catch (const EngineError& error) {
    session_.services().last_error().Record(error);
    return kResultIndexNotFound;
  }
  CheckInvariants();
  return 0;
}

// ---------------------------------------------------------------------------------------
// Selecting

int Cursor::BestIndex(const CompiledExpression& program, std::uint32_t options) const {
  // Expression keys are skipped. The comparison is strict, so on equal scores the lower slot is
  // kept, and when no index scores above 0 the result is -1 and the walk stays in physical order.
  const Table& table = accessor_->table();
  int best = -1;
  int best_score = 0;
  for (int slot = 0; slot < table.indexes().capacity(); ++slot) {
    const IndexDef* index = table.Index(slot);
    if (index == nullptr || index->key.is_expression()) continue;
    std::vector<int> columns;
    for (const KeyPart& part : index->key.parts) columns.push_back(part.column);
    const int score = program.RateIndex(columns, options).score;
    if (score > best_score) {
      best = slot;
      best_score = score;
    }
  }
  return best;
}

std::shared_ptr<const CompiledExpression> Cursor::CompileCondition(
    std::u16string_view condition) const {
  // The scope exposes the table's columns and the session's variables, using the services'
  // exact_names setting and collation for name matching.
  const Services& services = session_.services();
  const TableScope scope(accessor_->table().columns(), session_.Variables(),
                         {services.exact_names(), &services.collation()});
  return CompiledExpression::Compile(condition, scope);
}

int Cursor::Select(std::u16string_view condition, std::uint32_t flags,
                   const ProgressCallback& progress) {
  CheckInvariants();
  Services& services = session_.services();
  std::shared_ptr<const CompiledExpression> program;
  // The error is cleared first, so after a successful compile any recorded error comes from the
  // walk.
  services.last_error().Clear();
  try {
    program = CompileCondition(condition);
  } catch (const EngineError& error) {
    services.last_error().Record(error);
    return kResultInvalidSearchCondition;
  }
  // While the selection is shown, only its records are tested.
  return Walk(*program, flags, progress, shown_);
}

int Cursor::Walk(const CompiledExpression& program, std::uint32_t flags,
                 const ProgressCallback& progress, bool over_selection) {
  Services& services = session_.services();
  Table& table = accessor_->table();
  // The string options hold for this walk only.
  EvaluationContext context;
  context.collation = &services.collation();
  // Letter case matters unless kSelectCaseInsensitive is set, and kSelectPrefix compares strings
  // as prefixes. These options apply only to this walk.
  if ((flags & kSelectCaseInsensitive) == 0) context.string_options |= kCompareCaseSensitive;
  if ((flags & kSelectPrefix) != 0) context.string_options |= kComparePrefix;
  const auto mode = static_cast<SelectMode>(flags & kSelectModeMask);

  // Held until the walk is over on every path: an exception that is not the engine's (of
  // the caller's progress callback, or std::bad_alloc) passes through here.
  std::optional<TableLock> lock;
  try {
    // A failure to take the read lock returns before any record is visited.
    lock.emplace(table, false);
  } catch (const EngineError& error) {
    services.last_error().Record(error);
    return kResultTableLocked;
  }
  int matches = 0;
  int result = 0;
  try {
    // A separate accessor walks the table, so the cursor's own position changes only in the
    // positioning modes.
    Accessor walker(session_, accessor_->relation(), "Select_Walk");
    if (over_selection) {
      // The walker reads a copy of the selection, so adding, toggling and removing on the live
      // list does not disturb the walk.
      walker.selection().CopyFrom(selection());
      walker.SetAccess(AccessMode::kSelection);
    } else if (const int slot = BestIndex(program, context.string_options); slot >= 0) {
      walker.SetAccess(AccessMode::kIndex, slot);
    }
    BookmarkList& marks = selection();
    // When the list starts empty, each record is visited once and cannot already be in it, so the
    // Contains check is skipped.
    const bool was_empty = marks.empty();
    const std::int32_t total = walker.Count();
    // Progress is reported about every 1% of the records. For example, 250 records give a step of
    // 2, and 50 records give a step of 1.
    const std::int32_t step = std::max<std::int32_t>(1, total / 100);
    const LargeValueReader large_values = [&table](int column,
                                                   std::span<const std::uint8_t> record) {
      return table.ReadLargeValue(column, record);
    };
    // The view reads the walker's buffer, so each First or Next also changes what program.Test
    // sees.
    const RecordView record(table.columns(), walker.buffer(), &large_values);
    std::int32_t visited = 0;
    result = walker.First();
    while (result == 0) {
      ++visited;
      const RecordNumber current = walker.current_record();
      if (program.Test(record, context) == Truth::kTrue) {
        ++matches;
        bool stop = false;
        switch (mode) {
          case SelectMode::kCount:
            break;
          case SelectMode::kAdd:
            if (was_empty || !marks.Contains(current)) marks.Add(current);
            break;
          case SelectMode::kToggle:
            marks.Toggle(current);
            break;
          case SelectMode::kRemove:
            marks.Remove(current);
            break;
          case SelectMode::kPosition:
          // Both positioning modes move the cursor to the first match and stop the walk, so
          // matches is at most 1.
          case SelectMode::kPositionToo:
            stop = true;
            break;
        }
        if (stop) {
          result = accessor_->GoToRecord(current);
          break;
        }
      }
      // A callback returning 1 cancels the walk. result is then still 0, so the matches counted so
      // far are returned.
      if (progress && visited % step == 0 && progress(visited, total) == 1) break;
      result = walker.Next();
    }
    // Toggle and remove leave gaps in the list, so it is compacted afterwards.
    if (mode == SelectMode::kToggle || mode == SelectMode::kRemove) marks.Compact();
  } catch (const EngineError& error) {
    services.last_error().Record(error);
    result = kResultUnspecifiedError;
  }
  lock.reset();
  SelectionChanged();
  CheckInvariants();
  // kNoRecord is the normal end of the walk. Any other failure is recorded, unless it was already,
  // and becomes kResultUnspecifiedError.
  if (result != 0 && result != kNoRecord) {
    if (result != kResultUnspecifiedError) services.last_error().Record(result);
    return kResultUnspecifiedError;
  }
  return matches;
}

int Cursor::SetFilter(std::u16string_view sql_condition, std::uint32_t flags) {
  // Without an attached SQL language the call fails before any state changes.
  const std::shared_ptr<const SqlLanguage> sql = AttachedSqlLanguage();
  if (sql == nullptr) {
    return Fail(kResultInvalidSearchCondition, kErrText, SqlEngineMissing("CursorSetFilter"));
  }
  CheckInvariants();
  Services& services = session_.services();
  const Table& table = accessor_->table();
  services.last_error().Clear();
  std::u16string text;
  std::shared_ptr<const CompiledExpression> program;
  try {
    // The table name without directory and extension lets qualified column names in the SQL
    // condition be resolved.
    const SqlTableScope scope{table.columns(),
                              AnsiToUtf16(TableNameOf(table.file_name())),
                              {services.exact_names(), &services.collation()},
                              session_.Variables(),
                              &services.collation()};
    // The SQL condition is translated into this file's expression language and compiled like
    // Select. Both case and prefix flags are passed to the translation as well.
    text =
        sql->TranslateFilter(sql_condition, scope,
                             {(flags & kSelectCaseInsensitive) != 0, (flags & kSelectPrefix) != 0});
    program = CompileCondition(text);
  } catch (const std::exception& error) {
    // The catch takes any std::exception, including translation errors. The SQL language records
    // it in last_error.
    sql->RecordFailure(error, services.last_error());
    return kResultInvalidSearchCondition;
  }
  // Text and flags are stored only after a successful compile, so a failing condition keeps the
  // previous filter.
  filter_text_ = std::move(text);
  filter_flags_ = flags;
  // The walk builds the selection anew, so it visits every record of the table, also while
  // the selection is shown.
  selection().Clear();
  SelectionChanged();
  return Walk(*program, flags, {}, false);
}

// ---------------------------------------------------------------------------------------
// Master and detail

int Cursor::Link(Cursor& master, std::int32_t master_record, std::string_view sort_specification,
                 std::string_view link_text) {
  // A detail must belong to the same session as its master and cannot be its own master.
  CheckInvariants();
  Table& detail_table = accessor_->table();
  Table& master_table = master.accessor_->table();
  if (&master.session_ != &session_) {
    return Fail(-kErrLinkAcrossDatabases, kErrLinkAcrossDatabases,
                detail_table.name() + "<->" + master_table.name());
  }
  if (&master == this) {
    return Fail(kResultInvalidEquateJoin, kErrText, "A cursor cannot be its own master");
  }
  // The sort key and the link are parsed before Unlink. A failing specification therefore leaves
  // the previous link in place.
  auto link = std::make_unique<MasterLink>();
  link->master = &master;
  try {
    const Services& services = session_.services();
    if (!sort_specification.empty()) {
      link->sort_key = ParseKeyDescription(sort_specification, detail_table.columns(),
                                           services.exact_names(), &services.collation());
    }
    if (!link_text.empty()) {
      link->link = LinkModel::ParseFieldLists(link_text, session_, detail_table, master_table);
    } else {
      // With no link text, the session's link model supplies the link for this relation pair. The
      // result may hold no TableLink, which BuildLinkedView treats as an unlinked, sorted view.
      link->link =
          session_.link_model().Find(session_, accessor_->relation(), master.accessor_->relation());
    }
  } catch (const EngineError& error) {
    session_.services().last_error().Record(error);
    return kResultInvalidEquateJoin;
  }
  // Only a link parsed from text is registered with the link model, and it is registered after the
  // old link is removed.
  Unlink();
  if (!link_text.empty()) {
    session_.link_model().Register(this, accessor_->relation(), master.accessor_->relation(),
                                   *link->link);
  }
  link_ = std::move(link);
  master.details_.push_back(this);
  return BuildLinkedView(master_record);
}

void Cursor::Unlink() {
  // The cursor is detached from its master's details_ and from the link model, and the link is
  // dropped.
  if (link_ == nullptr) return;
  std::erase(link_->master->details_, this);
  session_.link_model().Unregister(this);
  link_.reset();
}

int Cursor::FollowMaster() {
  // The view is rebuilt only while the detail is in browse state and only when the master's link
  // values have changed since the last build.
  if (link_ == nullptr || !link_->link || accessor_->edit_state() != EditState::kBrowse) return 0;
  try {
    if (MasterValues(0) == link_->values) return 0;
  } catch (const EngineError& error) {
    session_.services().last_error().Record(error);
    return kResultInvalidEquateJoin;
  }
  return BuildLinkedView(0);
}

int Cursor::NewRecord() {
  const int result = accessor_->NewRecord();
  // Values are copied only for a link that copies values. Each master link column is copied as
  // text into the matching detail column.
  if (result != 0 || link_ == nullptr || !link_->link || !link_->link->copies_values) return result;
  Accessor& master = link_->master->accessor();
  const TableLink& link = *link_->link;
  for (std::size_t i = 0; i < link.detail_columns.size(); ++i) {
    std::u16string text;
    int copied = master.GetWideText(link.master_columns[i], text);
    if (copied >= 0) copied = accessor_->SetWideText(link.detail_columns[i], text);
    if (copied < 0) {
      // A failed copy cancels the new record and returns the negative code.
      accessor_->Cancel();
      return copied;
    }
  }
  return 0;
}

std::vector<Value> Cursor::MasterValues(std::int32_t master_record) const {
  const Accessor& master = link_->master->accessor();
  const Table& table = master.table();
  std::span<const std::uint8_t> record = master.buffer();
  std::vector<std::uint8_t> read;
  // A positive master_record reads that record from the master's table. Otherwise the master's
  // current buffer is used.
  if (master_record > 0) {
    read.resize(static_cast<std::size_t>(table.record_size()));
    master.table().ReadRecord(master_record, read);
    record = read;
  } else if (master.current_record() <= 0 && master.edit_state() != EditState::kInsert) {
    return {};
  }
  std::vector<Value> values;
  for (const int column : link_->link->master_columns) {
    values.push_back(ReadColumn(*table.Column(column), record));
  }
  return values;
}

// The first index whose key starts with the detail's link columns (in any order), -1 when
// none.
int Cursor::LinkIndex(const TableLink& link) const {
  Table& table = accessor_->table();
  // For example, with link columns {3, 5}, an index on (5, 3, 7) qualifies but one on (3, 7, 5)
  // does not.
  const std::size_t count = link.detail_columns.size();
  for (int slot = 0; slot < table.indexes().capacity(); ++slot) {
    const IndexDef* index = table.Index(slot);
    if (index == nullptr || index->key.is_expression() || index->key.parts.size() < count ||
        !table.index_file(slot).IsOpen()) {
      continue;
    }
    const bool starts = std::all_of(
        index->key.parts.begin(), index->key.parts.begin() + static_cast<std::ptrdiff_t>(count),
        [&](const KeyPart& part) {
          return std::find(link.detail_columns.begin(), link.detail_columns.end(), part.column) !=
                 link.detail_columns.end();
        });
    if (starts) return slot;
  }
  return -1;
}

// The detail records whose link columns hold the master's values (kColumns), or that the
// relation table pairs with the master's RecordId. The caller holds the read locks.
std::vector<std::int32_t> Cursor::CollectLinked(const TableLink& link,
                                                const std::vector<Value>& values) const {
  std::vector<std::int32_t> records;
  // An empty or null master value links to no record.
  if (values.empty() ||
      std::any_of(values.begin(), values.end(), [](const Value& v) { return v.is_null(); })) {
    return records;
  }
  Table& table = accessor_->table();
  const StringComparison strings{&session_.services().collation(), kCompareCaseSensitive};
  Accessor walker(session_, accessor_->relation(), "Link_Walk");

  if (link.kind == LinkKind::kRelationTable) {
    int relation = session_.FindTable(link.relation_table);
    // The relation table is opened if the session does not have it yet. A negative result is
    // thrown as an engine error.
    if (relation == 0) relation = session_.OpenTable(link.relation_table);
    if (relation < 0) ThrowEngineError(-relation, link.relation_table);
    Table& pairs = *session_.TableAt(relation);
    TableLock lock(pairs, false);
    Accessor rows(session_, relation, "Link_Pairs");
    // The relation table pairs ids in columns 1 and 2. master_owns decides which column holds the
    // master's id, and only values[0] is used.
    const int from = link.master_owns ? 1 : 2;
    const int to = link.master_owns ? 2 : 1;
    std::vector<Value> ids;
    for (int result = rows.First(); result == 0; result = rows.Next()) {
      if (Compare(CompareOp::kEq, ReadColumn(*pairs.Column(from), rows.buffer()), values[0],
                  strings) == Truth::kTrue) {
        ids.push_back(ReadColumn(*pairs.Column(to), rows.buffer()));
      }
    }
    // Every detail record is scanned, and its first link column is checked against the collected
    // ids.
    for (int result = walker.First(); result == 0; result = walker.Next()) {
      const Value id = ReadColumn(*table.Column(link.detail_columns[0]), walker.buffer());
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
        records.push_back(walker.current_record());
      }
    }
    return records;
  }

  // With a matching index, the walk is limited to a key range built from the master's values.
  // Without one, every record is scanned.
  if (const int slot = LinkIndex(link); slot >= 0) {
    // The bounds: the master's values as stored in the detail's columns, in key order.
    const KeyDescription& key = table.Index(slot)->key;
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(table.record_size()), 0);
    std::u16string text;
    bool reads_back = true;
    for (std::size_t i = 0; i < link.detail_columns.size() && reads_back; ++i) {
      const ColumnDef& column = *table.Column(key.parts[i].column);
      const auto pair =
          std::find(link.detail_columns.begin(), link.detail_columns.end(), key.parts[i].column) -
          link.detail_columns.begin();
      try {
        // The master's value is stored into a scratch record the way the detail column would hold
        // it. The text read back from there becomes that column's key part.
        WriteColumn(column, scratch, values[static_cast<std::size_t>(pair)]);
      } catch (const EngineError&) {
        return records;  // no value of the detail's column equals the master's
      }
      const std::u16string part = ColumnText(column, scratch);
      // A part that would not read back disables the range. All records are then compared one by
      // one.
      reads_back = KeyTextReadsBack(column, part, kKeySeparator);
      if (i > 0) text += kKeySeparator;
      text += part;
    }
    if (reads_back) {
      // Each bound is kIndexEntryRecordSize zero bytes followed by the search key, the same layout
      // ShowOwnerRows uses.
      std::vector<std::uint8_t> lower(kIndexEntryRecordSize, 0);
      std::vector<std::uint8_t> upper(kIndexEntryRecordSize, 0);
      const std::vector<std::uint8_t> low =
          BuildSearchKey(key, table.columns(), text, kKeySeparator, KeyBound::kLower);
      const std::vector<std::uint8_t> high =
          BuildSearchKey(key, table.columns(), text, kKeySeparator, KeyBound::kUpper);
      lower.insert(lower.end(), low.begin(), low.end());
      upper.insert(upper.end(), high.begin(), high.end());
      walker.SetAccess(AccessMode::kIndex, slot);
      walker.SetRange(std::move(lower), std::move(upper));
    }
  }
  // The range may hold more than the equal records (key parts shorter than their column,
  // letter case): each record is compared.
  for (int result = walker.First(); result == 0; result = walker.Next()) {
    bool equal = true;
    for (std::size_t i = 0; i < link.detail_columns.size() && equal; ++i) {
      const Value value = ReadColumn(*table.Column(link.detail_columns[i]), walker.buffer());
      equal = Compare(CompareOp::kEq, value, values[i], strings) == Truth::kTrue;
    }
    if (equal) records.push_back(walker.current_record());
  }
  return records;
}

void Cursor::SortBy(const KeyDescription& key, std::vector<std::int32_t>& records) const {
  // Each record's key is built once. stable_sort keeps the collected order for records with equal
  // keys, and read errors propagate to BuildLinkedView.
  Table& table = accessor_->table();
  const KeyOrder order(key, table.columns());
  std::map<std::int32_t, std::vector<std::uint8_t>> keys;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
  for (const std::int32_t record : records) {
    table.ReadRecord(record, buffer);
    keys[record] = BuildRecordKey(key, table.columns(), buffer);
  }
  const Collation& collation = session_.services().collation();
  std::stable_sort(records.begin(), records.end(), [&](std::int32_t a, std::int32_t b) {
    return order.Compare(keys[a], keys[b], collation) < 0;
  });
}

int Cursor::IndexMatching(const KeyDescription& key) const {
  const Table& table = accessor_->table();
  for (int slot = 0; slot < table.indexes().capacity(); ++slot) {
    const IndexDef* index = table.Index(slot);
    // An index matches only when it has the same column count, the same columns in order and the
    // same directions. Otherwise the result is -1 and the order is physical.
    if (index == nullptr || index->key.is_expression() ||
        index->key.parts.size() != key.parts.size()) {
      continue;
    }
    if (std::equal(key.parts.begin(), key.parts.end(), index->key.parts.begin(),
                   [](const KeyPart& a, const KeyPart& b) {
                     return a.column == b.column && a.descending == b.descending;
                   })) {
      return slot;
    }
  }
  return -1;
}

void Cursor::ResetLinkedView() {
  // The view becomes an empty shown selection, and the accessor is moved to no record.
  HideSelection();
  selection_.Clear();
  ShowSelection();
  accessor_->GoToRecord(-1);
}

int Cursor::BuildLinkedView(std::int32_t master_record) {
  // Without a TableLink the detail shows every record, in the sort specification's index order
  // when one matches and in physical order otherwise.
  if (!link_->link) {
    // Not linked: every record, in the order of the sort specification's index.
    HideSelection();
    const int slot = link_->sort_key ? IndexMatching(*link_->sort_key) : -1;
    int result = slot >= 0 ? accessor_->SetAccess(AccessMode::kIndex, slot)
                           : accessor_->SetAccess(AccessMode::kPhysical);
    if (result == 0) result = accessor_->First();
    CheckInvariants();
    return result < 0 && result != kNoRecord ? kResultInvalidEquateJoin : 0;
  }
  std::vector<Value> values;
  std::vector<std::int32_t> records;
  try {
    // Both tables stay read-locked while the records are collected.
    const TableLock master_lock(link_->master->accessor().table(), false);
    const TableLock detail_lock(accessor_->table(), false);
    values = MasterValues(master_record);
    records = CollectLinked(*link_->link, values);
    if (link_->sort_key) SortBy(*link_->sort_key, records);
  } catch (const EngineError& error) {
    session_.services().last_error().Record(error);
    ResetLinkedView();
    return kResultInvalidEquateJoin;
  }
  // The values are kept so FollowMaster can tell when the master has moved to other values.
  link_->values = std::move(values);
  HideSelection();
  selection_.Clear();
  for (const std::int32_t record : records) selection_.Add(record);
  ShowSelection();
  const int result = accessor_->First();
  CheckInvariants();
  // An empty result (kNoRecord) counts as success.
  return result < 0 && result != kNoRecord ? kResultInvalidEquateJoin : 0;
}

int Cursor::SetFilterActive(bool on) {
  CheckInvariants();
  if (on) {
    // Turning the filter on re-sorts the lists to the accessor's current index first. It then
    // shows the selection and remembers the previous mode.
    if (filter_active_) return 0;
    if (accessor_->mode() == AccessMode::kIndex) {
      try {
        SortLists(accessor_->index_slot());
      } catch (const EngineError& error) {
        session_.services().last_error().Record(error);
        return kResultInvalidAccess;
      }
    }
    saved_mode_ = accessor_->mode();
    saved_index_ = accessor_->index_slot();
    ShowSelection();
    filter_active_ = true;
  } else {
    if (!filter_active_) {
      return Fail(kResultInvalidAccess, kErrInvalidTableAccess, kSelectionAccessName.data());
    }
    filter_active_ = false;
    // Turning the filter off restores the current index or physical order, unless the selection
    // was already shown before the filter.
    if (saved_mode_ != AccessMode::kSelection) {
      HideSelection();
      if (current_index_ >= 0) {
        accessor_->SetAccess(AccessMode::kIndex, current_index_);
      } else {
        accessor_->SetAccess(AccessMode::kPhysical);
      }
    }
  }
  CheckInvariants();
  return 0;
}

int Cursor::CompareBookmarks(std::string_view index_name, std::int32_t a, std::int32_t b) {
  // Returns 0 when a comes first, 1 when the two are equal and 2 when b comes first. In selection
  // mode, positions in the selection are compared.
  const auto order = [](auto x, auto y) { return x < y ? 0 : (x == y ? 1 : 2); };
  switch (accessor_->mode()) {
    case AccessMode::kPhysical:
      return order(a, b);
    case AccessMode::kSelection:
      return order(selection().Find(a), selection().Find(b));
    case AccessMode::kIndex:
      break;
  }
  // The index name is used only in index mode.
  const int slot = FindIndex(index_name);
  if (slot < 0) return Fail(kResultIndexNotFound, kErrIndexNotFound, std::string(index_name));
  Table& table = accessor_->table();
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
  const auto key_of = [&](std::int32_t record) {
    try {
      table.ReadRecord(record, buffer);
      return table.IndexEntryKey(slot, buffer, record);
    } catch (const EngineError&) {
      return std::vector<std::uint8_t>();
    }
  };
  const std::vector<std::uint8_t> ka = key_of(a);
  const std::vector<std::uint8_t> kb = key_of(b);
  // An unreadable a sorts first, and otherwise an unreadable b sorts last. Equal keys fall back to
  // record number.
  if (ka.empty()) return 0;
  if (kb.empty()) return 2;
  const int columns = table.CompareIndexEntries(slot, ka, kb);
  if (columns != 0) return columns < 0 ? 0 : 2;
  return order(a, b);
}

int Cursor::ShowOwnerRows(std::int32_t owner_id) {
  CheckInvariants();
  Table& table = accessor_->table();
  int slot = -1;
  // Takes the first open, non-expression index whose key begins with column 1.
  for (int i = 0; i < table.indexes().capacity() && slot < 0; ++i) {
    const IndexDef* index = table.Index(i);
    if (index != nullptr && !index->key.is_expression() && !index->key.parts.empty() &&
        index->key.parts.front().column == 1 && table.index_file(i).IsOpen()) {
      slot = i;
    }
  }
  if (slot < 0) return Fail(kResultIndexNotFound, kErrIndexNotFound, table.name());
  try {
    const KeyDescription& key = table.Index(slot)->key;
    const std::u16string owner = AnsiToUtf16(std::to_string(owner_id));
    std::vector<std::uint8_t> lower(kIndexEntryRecordSize, 0);
    std::vector<std::uint8_t> upper(kIndexEntryRecordSize, 0);
    const std::vector<std::uint8_t> low =
        BuildSearchKey(key, table.columns(), owner + u",1", u',', KeyBound::kLower);
    const std::vector<std::uint8_t> high =
        BuildSearchKey(key, table.columns(), owner + u",2147483647", u',', KeyBound::kUpper);
    lower.insert(lower.end(), low.begin(), low.end());
    upper.insert(upper.end(), high.begin(), high.end());
    HideSelection();
    const int result = accessor_->SetAccess(AccessMode::kIndex, slot);
    // The access mode has changed before the range is set. A failure here returns the accessor's
    // result without recording an error.
    if (result < 0) return result;
    accessor_->SetRange(std::move(lower), std::move(upper));
  } catch (const EngineError& error) {
    session_.services().last_error().Record(error);
    return kResultIndexNotFound;
  }
  const int result = accessor_->First();
  CheckInvariants();
  return result;
}

// ---------------------------------------------------------------------------------------
// Record moves

void Cursor::OnRecordMoved(std::int32_t moved_to, std::int32_t moved_from) {
  // The accessor has fixed the list it holds; the others are fixed here.
  std::vector<BookmarkList*> lists = {&saved_};
  if (!shown_) lists.push_back(&selection_);
  // Bookmarks to moved_to become 0, then those to moved_from are renamed to moved_to. When both
  // numbers are equal, only the first step runs and the callback is not called.
  for (BookmarkList* list : lists) {
    list->Replace(moved_to, 0);
    if (moved_from != moved_to) list->Replace(moved_from, moved_to);
  }
  if (moved_ && moved_from != moved_to) {
    moved_(session_.services().session_handle(), handle_, moved_to, moved_from);
  }
}

}  // namespace db::engine
