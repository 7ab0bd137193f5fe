// The cursor operations of the call interface.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/api/call_interface.h"
#include "db/api/call_support.h"
#include "db/code_pages.h"
#include "db/column_defs.h"
#include "db/engine/access_path.h"
#include "db/field_spec.h"
#include "db/key_description.h"
#include "db/relation.h"
#include "db/slots.h"
#include "db/value_rules.h"

namespace db::api {
namespace {

// VdbCursorColumnSpec copies a FieldSpec into the caller's VdbFieldSpec byte for byte with memcpy.
// These checks make the build fail if the size or any listed field offset of the two records ever
// differs.
static_assert(sizeof(VdbFieldSpec) == sizeof(FieldSpec));
static_assert(offsetof(VdbFieldSpec, name) == offsetof(FieldSpec, name));
static_assert(offsetof(VdbFieldSpec, flags) == offsetof(FieldSpec, flags));
static_assert(offsetof(VdbFieldSpec, expression) == offsetof(FieldSpec, expression));
static_assert(offsetof(VdbFieldSpec, type_text) == offsetof(FieldSpec, type_text));
static_assert(offsetof(VdbFieldSpec, type) == offsetof(FieldSpec, type));
static_assert(offsetof(VdbFieldSpec, size) == offsetof(FieldSpec, size));
static_assert(offsetof(VdbFieldSpec, offset) == offsetof(FieldSpec, offset));
static_assert(offsetof(VdbFieldSpec, width) == offsetof(FieldSpec, width));

// A navigation result of the accessor as the call interface answers it.
int NavigationResult(int result, int success) {
  // Any non-negative accessor result counts as success and is replaced by the caller's success
  // value: 1 for First and Last, kResultOk for MoveBy, the record or position for the Goto calls.
  // Only engine::kNoRecord becomes kResultRecordNotFound; every other negative result becomes
  // kResultReadError.
  if (result >= 0) return success;
  return result == engine::kNoRecord ? kResultRecordNotFound : kResultReadError;
}

// Refuses an operation whose engine side does not exist yet, with an error that names it.
int NotAvailable(engine::LocalSession& session, int result, std::string_view what) {
  // The message is what followed by " are not available", so "Full-text indexes" is recorded as
  // "Full-text indexes are not available" under kErrText. The chosen result code is then answered
  // unchanged.
  session.services().last_error().Record(kErrText, std::string(what) + " are not available");
  return result;
}

// The column number goes straight to the table. Each caller treats a nullptr answer as
// kResultUnknownColumn.
const ColumnDef* ColumnOf(engine::Cursor& cursor, int column) {
  return cursor.accessor().table().Column(column);
}

// Engine results are negated error codes. The three locking codes map to
// kResultTableAccessNotPossible, and any other negative result maps to kResultCannotWriteRecord.
int EditResult(int result) {
  if (result >= 0) return kResultOk;
  if (result == -kErrTableLocked || result == -kErrRecordLocked || result == -kErrLockingError) {
    return kResultTableAccessNotPossible;
  }
  return kResultCannotWriteRecord;
}

// -kErrNotADataField maps to kResultUnknownColumn and -kErrNotInEditMode to kResultNotInEditMode.
// Every other failure of SetText or SetWideText maps to kResultReadError.
int SetTextResult(int result) {
  if (result >= 0) return kResultOk;
  if (result == -kErrNotADataField) return kResultUnknownColumn;
  if (result == -kErrNotInEditMode) return kResultNotInEditMode;
  return kResultReadError;
}

// Ends an insert (post true: stores it) or an edit.
int EndEdit(engine::Cursor& cursor, engine::EditState state, bool post) {
  engine::Accessor& accessor = cursor.accessor();
  // The state is checked before Post or Cancel is called. This keeps the insert calls from ending
  // an edit and the edit calls from ending an insert. A mismatch answers kResultNotInEditMode and
  // leaves the accessor untouched.
  if (accessor.edit_state() != state) return kResultNotInEditMode;
  return post ? EditResult(accessor.Post()) : EditResult(accessor.Cancel());
}

// Answers the full length of the value, not the number of characters copied. For example, a
// 10-character value with max_length 4 copies 3 characters and a zero, then answers 10. An answer
// of max_length or more therefore means the copy was cut.
template <typename Char>
std::int32_t CopyValue(std::basic_string_view<Char> value, Char* buffer, std::int32_t max_length) {
  CopyOut(value, buffer, max_length);
  return static_cast<std::int32_t>(value.size());
}

// Relation tables: column 1 the owner's RecordId, column 2 the target's.
constexpr int kOwnerColumn = 1;
constexpr int kTargetColumn = 2;
// The name given to the cursor that VdbCursorLinkedTable opens on a relation's pair table.
constexpr std::string_view kRelationTableCursorName = "RelTable_Access";

// The Relation column of that name (letter case ignored), or nullptr.
const LinkColumnDef* RelationColumn(const engine::Table& table, std::string_view name) {
  // Columns are numbered from 1 to ColumnCount. Only LinkColumnDef columns whose type is kRelation
  // are considered, and the first one whose name matches is returned.
  for (int number = 1; number <= table.ColumnCount(); ++number) {
    const auto* column = dynamic_cast<const LinkColumnDef*>(table.Column(number));
    if (column == nullptr || column->type() != ColumnType::kRelation) continue;
    const std::string& own = column->name();
    if (own.size() == name.size() &&
        std::equal(own.begin(), own.end(), name.begin(), [](char a, char b) {
          // Lengths are compared first, then each byte of both names is folded with AnsiToUpper,
          // so "Owners" matches "OWNERS".
          return AnsiToUpper(static_cast<std::uint8_t>(a)) ==
                 AnsiToUpper(static_cast<std::uint8_t>(b));
        })) {
      return column;
    }
  }
  return nullptr;
}

// The record number of the pair (owner, target) among the rows the accessor shows; 0 when
// there is none.
std::int32_t FindPair(engine::Accessor& rows, std::int32_t owner, std::int32_t target) {
  const engine::Table& table = rows.table();
  // The walk uses the accessor itself, so it moves the accessor's current record. The walk stops
  // at the first matching row, or at the first negative result from First or Next. Record numbers
  // start at 1, which leaves 0 free to mean "not found".
  for (int result = rows.First(); result >= 0; result = rows.Next()) {
    if (ReadColumn(*table.Column(kOwnerColumn), rows.buffer()).integer() == owner &&
        ReadColumn(*table.Column(kTargetColumn), rows.buffer()).integer() == target) {
      return rows.current_record();
    }
  }
  return 0;
}

// Sorts the cursor's selection by the columns of a key description text (an expression
// key is refused with 98): NULL first, each part descending when it says so, ties by record
// number.
int SortSelection(engine::Cursor& cursor, engine::LocalSession& session,
                  std::string_view specification) {
  engine::Table& table = cursor.accessor().table();
  const engine::Services& services = session.services();
  // The text is parsed against the table's columns, with the session's exact-names setting and
  // collation.
  const KeyDescription key = ParseKeyDescription(specification, table.columns(),
                                                 services.exact_names(), &services.collation());
  // Only column keys can be sorted here. The thrown EngineError is caught by the Guarded in
  // VdbCursorSortSelection and answered as kResultInvalidIndexDefinition.
  if (key.is_expression()) ThrowEngineError(kErrInvalidIndexSpec, std::string(specification));
  engine::BookmarkList& selection = cursor.selection();
  // Key values are read once per record, up front, so the comparator never reads the table while
  // the selection is being sorted.
  std::map<std::int32_t, std::vector<Value>> keys;
  {
    // The lock is scoped to this block, so it is released before the sort and before
    // SelectionChanged runs.
    engine::TableLock lock(table, false);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(table.record_size()));
    for (const std::int32_t record : selection.LiveEntries()) {
      // Entries outside 1..RecordCount get no key values. Any comparison involving such an entry
      // falls through to the record-number order below.
      if (record < 1 || record > table.RecordCount()) continue;
      table.ReadRecord(record, buffer);
      std::vector<Value>& values = keys[record];
      for (const KeyPart& part : key.parts) {
        values.push_back(ReadColumn(*table.Column(part.column), buffer));
      }
    }
  }
  const StringComparison strings{&services.collation(), 0};
  selection.Sort([&](std::int32_t a, std::int32_t b) {
    const auto left = keys.find(a);
    const auto right = keys.find(b);
    if (left != keys.end() && right != keys.end()) {
      for (std::size_t i = 0; i < key.parts.size(); ++i) {
        const Value& x = left->second[i];
        const Value& y = right->second[i];
        // When one side is NULL, the difference y.is_null() - x.is_null() is -1 if only x is NULL
        // and 1 if only y is NULL. An ascending part therefore puts NULL first. Two NULLs give 0,
        // and the next part decides.
        const int order = x.is_null() || y.is_null()
                              ? static_cast<int>(y.is_null()) - static_cast<int>(x.is_null())
                              : CompareValues(x, y, strings);
        // A descending part answers order > 0, so larger values come first. The same inversion
        // moves NULLs after the other values for that part.
        if (order != 0) return key.parts[i].descending ? order > 0 : order < 0;
      }
    }
    // Ties across all parts, and pairs lacking key values, are ordered by record number. This
    // keeps the comparison a strict ordering with no equal elements.
    return a < b;
  });
  cursor.SelectionChanged();
  return kResultOk;
}

}  // namespace
}  // namespace db::api

using namespace db;
using namespace db::api;

extern "C" {

std::int16_t VdbCursorOpen(std::int16_t relation, const char* name) {
  // The relation handle is checked outside Guarded, so an invalid handle answers
  // kResultInvalidRelationHandle without recording anything. An engine error while opening answers
  // kResultCannotOpenTable.
  const RelationRef ref = HandleTables::Instance().Relation(relation);
  if (ref.session == nullptr) return kResultInvalidRelationHandle;
  return Narrow(Guarded(ref.session, kResultCannotOpenTable, [&] {
    const int handle =
        HandleTables::Instance().AddCursor(ref.session->services().session_handle(), *ref.session,
                                           ref.relation, std::string(TextOf(name)));
    // A non-positive handle from AddCursor is recorded as cursor capacity reached and answered
    // kResultOutOfMemory.
    if (handle > 0) return handle;
    ref.session->services().last_error().Record(kErrCapacityReached, "cursors");
    return kResultOutOfMemory;
  }));
}

std::int16_t VdbCursorClose(std::int16_t cursor) {
  // Remote cursors (handles of 256 and above) are left open: they count as invalid.
  if (HandleTables::Instance().Cursor(cursor) == nullptr) return kResultInvalidTableHandle;
  // Guarded gets a null session here, so a failure while removing records no last error and only
  // answers a result code.
  return Narrow(Guarded(nullptr, kResultEngineError, [&] {
    HandleTables::Instance().RemoveCursor(cursor);
    return kResultOk;
  }));
}

std::int16_t VdbCursorColumnCount(std::int16_t cursor) {
  return Narrow(WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    return c.accessor().table().ColumnCount();
  }));
}

std::int16_t VdbCursorColumnSpec(std::int16_t cursor, std::int16_t column, VdbFieldSpec* spec) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    // The column is checked before the spec pointer, so an unknown column takes precedence over a
    // null spec.
    const ColumnDef* def = ColumnOf(c, column);
    if (def == nullptr) return kResultUnknownColumn;
    if (spec == nullptr) return kResultWrongContext;
    const FieldSpec record = DescribeColumn(*def, column);
    // The byte copy depends on the layout checks at the top of this file.
    std::memcpy(spec, &record, sizeof(record));
    return kResultOk;
  }));
}

std::int16_t VdbCursorColumnType(std::int16_t cursor, std::int16_t column) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    const ColumnDef* def = ColumnOf(c, column);
    if (def == nullptr) return kResultUnknownColumn;
    // The type code from DescribeColumn is the answer itself, narrowed to int16 like every other
    // int16 call.
    return static_cast<int>(DescribeColumn(*def, column).type);
  }));
}

std::int16_t VdbCursorEnumOrdinal(std::int16_t cursor, std::int16_t column, const char* text) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    const ColumnDef* def = ColumnOf(c, column);
    if (def == nullptr) return kResultUnknownColumn;
    // Only enumeration columns have ordinals; any other column kind answers
    // kResultWrongColumnType. The value from OrdinalOf is passed back as is.
    const auto* enumeration = dynamic_cast<const EnumColumnDef*>(def);
    if (enumeration == nullptr) return kResultWrongColumnType;
    return enumeration->OrdinalOf(TextOf(text));
  }));
}

std::int16_t VdbCursorFirst(std::int16_t cursor) {
  return Narrow(WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    // First and Last answer 1 on success, while MoveBy answers kResultOk.
    return NavigationResult(c.accessor().First(), 1);
  }));
}

std::int16_t VdbCursorLast(std::int16_t cursor) {
  return Narrow(WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    return NavigationResult(c.accessor().Last(), 1);
  }));
}

std::int16_t VdbCursorMoveBy(std::int16_t cursor, std::int32_t count) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    return NavigationResult(c.accessor().MoveBy(count), kResultOk);
  }));
}

std::int16_t VdbCursorNextMarked(std::int16_t cursor, std::int16_t direction,
                                 std::int16_t from_end) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    // Works on a snapshot of the selection's live entries, in selection order. With from_end
    // nonzero, or when the current record is not marked, the search starts at the first entry
    // going forward or the last going backward. Otherwise it starts at the neighbour of the
    // current record.
    const std::vector<std::int32_t> marked = c.selection().LiveEntries();
    if (marked.empty()) return kResultRecordNotFound;
    // Any negative direction goes backward; zero counts as forward.
    const bool forward = direction >= 0;
    std::ptrdiff_t at = forward ? 0 : static_cast<std::ptrdiff_t>(marked.size()) - 1;
    if (from_end == 0) {
      const auto here = std::find(marked.begin(), marked.end(), c.accessor().current_record());
      if (here != marked.end()) at = (here - marked.begin()) + (forward ? 1 : -1);
    }
    // Example: with marked [4, 9, 12] and current record 9, forward gives index 2 and goes to
    // record 12. Backward from record 4 gives index -1, which answers kResultRecordNotFound.
    if (at < 0 || at >= static_cast<std::ptrdiff_t>(marked.size())) return kResultRecordNotFound;
    const int result = c.accessor().GoToRecord(marked[static_cast<std::size_t>(at)]);
    if (result >= 0) return 1;
    // Unlike NavigationResult, any other failure answers kResultTableAccessNotPossible.
    return result == engine::kNoRecord ? kResultRecordNotFound : kResultTableAccessNotPossible;
  }));
}

// On success the requested record number is answered, as an int32 without narrowing.
std::int32_t VdbCursorGotoRecord(std::int16_t cursor, std::int32_t record) {
  return WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    return NavigationResult(c.accessor().GoToRecord(record), record);
  });
}

std::int32_t VdbCursorGotoPosition(std::int16_t cursor, std::int32_t position) {
  return WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    // On success the position, not the record reached, is answered. The record value only serves
    // to tell success from failure.
    const std::int32_t record = c.accessor().GoToPosition(position);
    return NavigationResult(record, position);
  });
}

// This and the following int32 calls skip Narrow, so record numbers and counts above 32767 reach
// the caller intact.
std::int32_t VdbCursorRecordNumber(std::int16_t cursor) {
  return WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    return static_cast<int>(c.accessor().current_record());
  });
}

std::int32_t VdbCursorPosition(std::int16_t cursor) {
  return WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    return static_cast<int>(c.accessor().SequenceNumber());
  });
}

std::int32_t VdbCursorRecordCount(std::int16_t cursor) {
  return WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    return static_cast<int>(c.accessor().Count());
  });
}

std::int16_t VdbCursorIsSequenced(std::int16_t cursor) {
  // Every valid handle answers 1. An invalid one still answers kResultInvalidTableHandle.
  return Narrow(WithCursor(cursor, [](engine::Cursor&, engine::LocalSession&) { return 1; }));
}

std::int16_t VdbCursorTableLevel(std::int16_t cursor) {
  return Narrow(WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    return c.accessor().table().level();
  }));
}

std::int16_t VdbCursorRelation(std::int16_t cursor) {
  return Narrow(WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession& session) {
    // Maps the accessor's relation back to the handle the session gives it.
    return session.RelationHandle(c.accessor().relation());
  }));
}

std::int16_t VdbCursorNew(std::int16_t cursor) {
  return Narrow(WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    // The record is started through the cursor rather than its accessor. Any negative answer
    // becomes kResultCannotWriteRecord.
    return c.NewRecord() >= 0 ? kResultOk : kResultCannotWriteRecord;
  }));
}

std::int16_t VdbCursorNewLinked(std::int16_t cursor, std::int16_t master) {
  // master is only checked to be a valid cursor handle; the record is then started exactly as in
  // VdbCursorNew.
  if (HandleTables::Instance().Cursor(master) == nullptr) return kResultInvalidTableHandle;
  // A detail linked to master takes the link values from the master's current record.
  return VdbCursorNew(cursor);
}

std::int16_t VdbCursorPostNew(std::int16_t cursor) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    // The insert is posted first. Only after a successful post does the entry's result, if set,
    // get the appended record through FollowAppend. The entry is looked up again by the same
    // handle that WithCursor resolved.
    const int result = EndEdit(c, engine::EditState::kInsert, true);
    const CursorEntry* entry = HandleTables::Instance().Cursor(cursor);
    if (result == kResultOk && entry->result != nullptr) entry->result->FollowAppend(c);
    return result;
  }));
}

std::int16_t VdbCursorCancelNew(std::int16_t cursor) {
  return Narrow(WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    return EndEdit(c, engine::EditState::kInsert, false);
  }));
}

std::int16_t VdbCursorEdit(std::int16_t cursor) {
  return Narrow(WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    // Edit's answer goes through EditResult, so a lock conflict answers
    // kResultTableAccessNotPossible.
    return EditResult(c.accessor().Edit());
  }));
}

std::int16_t VdbCursorPostEdit(std::int16_t cursor) {
  return Narrow(WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    return EndEdit(c, engine::EditState::kEdit, true);
  }));
}

std::int16_t VdbCursorCancelEdit(std::int16_t cursor) {
  return Narrow(WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    return EndEdit(c, engine::EditState::kEdit, false);
  }));
}

std::int16_t VdbCursorDelete(std::int16_t cursor) {
  return Narrow(WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    // Any negative answer from Delete becomes kResultCannotDeleteRecord.
    return c.accessor().Delete() >= 0 ? kResultOk : kResultCannotDeleteRecord;
  }));
}

std::int32_t VdbCursorGetText(std::int16_t cursor, std::int16_t column, char* buffer,
                              std::int32_t max_length) {
  return WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    std::string text;
    const int result = c.accessor().GetText(column, text);
    // A failed read answers a result code. A successful read answers the full text length through
    // CopyValue, so the caller can detect a cut copy and retry with a larger buffer.
    if (result < 0) return result == -kErrNotADataField ? kResultUnknownColumn : kResultReadError;
    return CopyValue(std::string_view(text), buffer, max_length);
  });
}

std::int32_t VdbCursorGetWideText(std::int16_t cursor, std::int16_t column, char16_t* buffer,
                                  std::int32_t max_length) {
  return WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    std::u16string text;
    const int result = c.accessor().GetWideText(column, text);
    // Same as the byte variant, counted in UTF-16 code units.
    if (result < 0) return result == -kErrNotADataField ? kResultUnknownColumn : kResultReadError;
    return CopyValue(std::u16string_view(text), buffer, max_length);
  });
}

std::int16_t VdbCursorSetText(std::int16_t cursor, std::int16_t column, const char* bytes,
                              std::int32_t length) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    // A negative length or a null pointer reads bytes as zero-terminated, and null gives empty
    // text. Otherwise exactly length bytes are taken, including any zero bytes among them.
    const std::string_view text = length < 0 || bytes == nullptr
                                      ? TextOf(bytes)
                                      : std::string_view(bytes, static_cast<std::size_t>(length));
    return SetTextResult(c.accessor().SetText(column, text));
  }));
}

std::int16_t VdbCursorSetWideText(std::int16_t cursor, std::int16_t column, const char16_t* text,
                                  std::int32_t length) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    // Same rule as the byte variant, with length counted in char16_t units.
    const std::u16string_view value =
        length < 0 || text == nullptr ? TextOf(text)
                                      : std::u16string_view(text, static_cast<std::size_t>(length));
    return SetTextResult(c.accessor().SetWideText(column, value));
  }));
}

std::int16_t VdbCursorGetBuffer(std::int16_t cursor, std::uint8_t* buffer,
                                std::int32_t max_length) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    const std::span<const std::uint8_t> record = c.accessor().buffer();
    if (buffer != nullptr && max_length > 0) {
      // At most max_length bytes of the raw record buffer are copied, with no terminating zero.
      // The answer is kResultOk even when the copy was cut.
      std::copy_n(record.data(), std::min(record.size(), static_cast<std::size_t>(max_length)),
                  buffer);
    }
    return kResultOk;
  }));
}

std::int16_t VdbCursorSetBuffer(std::int16_t cursor, const std::uint8_t* buffer,
                                std::int32_t length) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    // The caller must pass exactly the record's size. A null buffer or any other length answers
    // kResultInvalidRecord before SetBuffer is called.
    if (buffer == nullptr || length != static_cast<std::int32_t>(c.accessor().buffer().size())) {
      return kResultInvalidRecord;
    }
    const int result = c.accessor().SetBuffer(std::span(buffer, static_cast<std::size_t>(length)));
    return result >= 0 ? kResultOk : kResultInvalidRecord;
  }));
}

std::int32_t VdbCursorAutoIncValue(std::int16_t cursor) {
  return WithCursor(cursor, [](engine::Cursor& c, engine::LocalSession&) {
    return static_cast<int>(c.accessor().AutoIncValue());
  });
}

std::int16_t VdbCursorAssignAutoInc(std::int16_t cursor, std::int32_t value) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    // AssignAutoInc gives no result code, so the call answers kResultOk unless it throws. A throw
    // is handled by WithCursor's Guarded.
    c.accessor().AssignAutoInc(value);
    return kResultOk;
  }));
}

std::int16_t VdbCursorLinkText(std::int16_t cursor, std::int16_t /*column*/,
                               std::int32_t /*record_id*/, char* /*buffer*/,
                               std::int32_t /*max_length*/) {
  return Narrow(WithCursor(cursor, [](engine::Cursor&, engine::LocalSession& session) {
    // The handle check still runs first, so an invalid cursor answers kResultInvalidTableHandle. A
    // valid one records the not-available message and answers kResultWrongContext.
    return NotAvailable(session, kResultWrongContext, "Link display texts");
  }));
}

std::int32_t VdbCursorLookupLink(std::int16_t cursor, std::int16_t /*column*/,
                                 const char* /*text*/) {
  return WithCursor(cursor, [](engine::Cursor&, engine::LocalSession& session) {
    // Answered as an int32 without narrowing, with the same not-available error as
    // VdbCursorLinkText.
    return NotAvailable(session, kResultWrongContext, "Link display texts");
  });
}

std::int16_t VdbCursorSetAccess(std::int16_t cursor, const char* name,
                                std::int16_t keep_selection) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    // The cursor's own answer is passed back; keep_selection counts as true for any nonzero value.
    return c.SetAccess(TextOf(name), keep_selection != 0);
  }));
}

std::int16_t VdbCursorSetIndex(std::int16_t cursor, const char* index_name) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    return c.SetIndex(TextOf(index_name));
  }));
}

std::int32_t VdbCursorSetFilter(std::int16_t cursor, const char16_t* condition,
                                std::uint32_t flags) {
  return WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    // The filter's answer is passed back as an int32, without Narrow.
    return c.SetFilter(TextOf(condition), flags);
  });
}

std::int32_t VdbCursorSelect(std::int16_t cursor, const char16_t* condition, std::uint32_t flags,
                             VdbProgressCallback progress) {
  return WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession& session) {
    // An exception of the caller's callback stops the walk here instead of unwinding through
    // the engine, which holds the table's read lock while it walks.
    std::optional<std::string> thrown;
    engine::Cursor::ProgressCallback report;
    if (progress != nullptr) {
      // The wrapper keeps an exception's message in thrown and answers 1 to the engine. A normal
      // return passes the callback's value through.
      report = [progress, &thrown](std::int32_t visited, std::int32_t total) {
        try {
          return static_cast<int>(progress(visited, total));
        } catch (const std::exception& error) {
          thrown = error.what();
        } catch (...) {
          thrown = "unknown";
        }
        return 1;
      };
    }
    // report stays empty when progress is null.
    const int result = c.Select(TextOf(condition), flags, report);
    // If the callback threw, the Select result is dropped. The kept message is recorded under
    // kErrException and the call answers kResultException, just as Guarded would for a direct
    // throw.
    if (!thrown.has_value()) return result;
    session.services().last_error().Record(kErrException, *thrown);
    return kResultException;
  });
}

std::int16_t VdbCursorSetFilterActive(std::int16_t cursor, std::int16_t on) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    return c.SetFilterActive(on != 0);
  }));
}

std::int16_t VdbCursorSortSelection(std::int16_t cursor, const char* sort_specification) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession& session) {
    // The inner Guarded catches EngineError itself, so a bad specification answers
    // kResultInvalidIndexDefinition instead of WithCursor's kResultEngineError.
    return Guarded(&session, kResultInvalidIndexDefinition,
                   [&] { return SortSelection(c, session, TextOf(sort_specification)); });
  }));
}

std::int16_t VdbCursorLink(std::int16_t cursor, std::int16_t master, std::int32_t master_record,
                           const char* sort_specification, const char* link_text) {
  // The master handle is resolved before the detail's, so an invalid master answers
  // kResultInvalidTableHandle with no error recorded.
  CursorEntry* master_entry = HandleTables::Instance().Cursor(master);
  if (master_entry == nullptr) return kResultInvalidTableHandle;
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    return c.Link(*master_entry->cursor, master_record, TextOf(sort_specification),
                  TextOf(link_text));
  }));
}

std::int16_t VdbCursorCompareBookmarks(std::int16_t cursor, const char* index_name,
                                       std::int32_t first, std::int32_t second) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    return c.CompareBookmarks(TextOf(index_name), first, second);
  }));
}

std::int16_t VdbCursorLinkedTable(std::int16_t cursor, const std::uint8_t* record,
                                  const char* column_name) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession& session) {
    engine::Table& table = c.accessor().table();
    // The owner table must have a RecordId column. A column number of zero or less is recorded as
    // kErrNoRecordIdColumn.
    const int record_id = table.record_id_column();
    if (record_id <= 0) {
      session.services().last_error().Record(kErrNoRecordIdColumn);
      return kResultNoRecordIdColumn;
    }
    const LinkColumnDef* column = RelationColumn(table, TextOf(column_name));
    if (column == nullptr) {
      session.services().last_error().Record(kErrNotADataField, TextOf(column_name));
      return kResultUnknownColumn;
    }
    const std::span<const std::uint8_t> owner_record =
        record != nullptr ? std::span(record, c.accessor().buffer().size()) : c.accessor().buffer();
    const auto owner =
        static_cast<std::int32_t>(ReadColumn(*table.Column(record_id), owner_record).integer());
    const std::string pairs_name =
        LinkedTableFileName(column->target(), ColumnType::kRelation, table.level());
    int pairs = session.FindTable(pairs_name);
    // An already open pair table is reused. When FindTable answers 0, the table is opened, and a
    // negative OpenTable answer gives kResultRelationTableNotFound.
    if (pairs == 0) pairs = session.OpenTable(pairs_name);
    if (pairs < 0) return kResultRelationTableNotFound;
    HandleTables& tables = HandleTables::Instance();
    // The new cursor is registered in the same session as the owner's cursor, and its handle is
    // what this call answers on success.
    const int handle = tables.AddCursor(session.services().session_handle(), session, pairs,
                                        std::string(kRelationTableCursorName));
    if (handle <= 0) {
      session.services().last_error().Record(kErrCapacityReached, "cursors");
      return kResultOutOfMemory;
    }
    // ShowOwnerRows limits the new cursor to the owner's rows. kNoRecord still answers the handle.
    // Any other failure removes the new cursor again and answers kResultIndexNotFound.
    const int shown = tables.Cursor(handle)->cursor->ShowOwnerRows(owner);
    if (shown < 0 && shown != engine::kNoRecord) {
      tables.RemoveCursor(handle);
      return kResultIndexNotFound;
    }
    return handle;
  }));
}

std::int16_t VdbCursorRelationSet(std::int16_t cursor, std::int32_t owner_id,
                                  std::int32_t old_target_id, std::int32_t new_target_id) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    // Rows are pairs with the owner in column 1 and the target in column 2. Old 0 with new nonzero
    // inserts a pair, for example owner 7 with new 15 stores (7, 15). Old 15 with new 0 deletes
    // (7, 15), and old 15 with new 20 retargets that row. Old and new both 0 change nothing.
    engine::Accessor& rows = c.accessor();
    if (old_target_id == 0) {
      if (new_target_id == 0) return kResultOk;
      if (rows.NewRecord() < 0) return kResultCannotWriteRecord;
      // Ids are written as decimal text. If either write fails, the insert is cancelled so the
      // accessor does not stay in insert mode.
      if (rows.SetText(kOwnerColumn, std::to_string(owner_id)) < 0 ||
          rows.SetText(kTargetColumn, std::to_string(new_target_id)) < 0) {
        (void)rows.Cancel();
        return kResultCannotWriteRecord;
      }
      return EditResult(rows.Post());
    }
    const std::int32_t found = FindPair(rows, owner_id, old_target_id);
    if (found <= 0) return kResultRecordNotFound;
    // FindPair stops on the match, but the accessor is positioned on it again explicitly before
    // Delete or Edit.
    if (rows.GoToRecord(found) < 0) return kResultRecordNotFound;
    if (new_target_id == 0) return rows.Delete() >= 0 ? kResultOk : kResultCannotDeleteRecord;
    if (const int result = rows.Edit(); result < 0) return EditResult(result);
    // Only the target column changes, since the owner already matches. A failed write cancels the
    // edit before answering.
    if (rows.SetText(kTargetColumn, std::to_string(new_target_id)) < 0) {
      (void)rows.Cancel();
      return kResultCannotWriteRecord;
    }
    return EditResult(rows.Post());
  }));
}

// The engine does not tell whether another session changed a table since a cursor last
// looked: the cursor keeps its order and the answer is "unchanged".
std::int16_t VdbCursorRefresh(std::int16_t cursor, std::int16_t /*reread*/) {
  // Any valid cursor answers 0, and reread is ignored.
  return Narrow(WithCursor(cursor, [](engine::Cursor&, engine::LocalSession&) { return 0; }));
}

std::int32_t VdbCursorWordFilter(std::int16_t cursor, const char* /*index_description*/,
                                 const char16_t* /*search_text*/, std::int16_t /*mode*/) {
  return WithCursor(cursor, [](engine::Cursor&, engine::LocalSession& session) {
    // Any valid cursor records the not-available message and answers kResultIndexNotAvailable.
    return NotAvailable(session, kResultIndexNotAvailable, "Full-text indexes");
  });
}

std::int16_t VdbCursorSetCallback(std::int16_t cursor, VdbRecordMovedCallback callback) {
  return Narrow(WithCursor(cursor, [&](engine::Cursor& c, engine::LocalSession&) {
    if (callback == nullptr) {
      // A null callback clears the cursor's callback by setting an empty function.
      c.SetRecordMovedCallback({});
      return kResultOk;
    }
    c.SetRecordMovedCallback(
        [callback](int session, int handle, std::int32_t moved_to, std::int32_t moved_from) {
          callback(static_cast<std::int16_t>(session), static_cast<std::int16_t>(handle), moved_to,
                   moved_from);
        });
    return kResultOk;
  }));
}

}  // extern "C"
