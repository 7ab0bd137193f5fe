// DataSet: the row-at-a-time view on one engine cursor that Table and Query share. It finds
// its Database by name, reads the column descriptions into FieldDefs, moves over the rows
// (First/Next/Prior/Last with Bof/Eof), presents the current row's values through Field,
// changes rows (Append/Edit/Post/Cancel/Delete), locates rows by key values and applies the
// engine filter.
//
// Rows: the current row is the cursor's record buffer, read with CursorGetBuffer, and its
// bookmark (the physical record number). Memo and blob values are read on demand with
// CursorGetText/CursorGetWideText; changed ones wait in the dataset until Post writes them.
//
// Lifecycle (DataSetState; allowed transitions):
//   kInactive --Open--> kBrowse
//   kBrowse --Edit--> kEdit,   kBrowse --Append--> kInsert
//   kEdit, kInsert --Post or Cancel--> kBrowse
//   any --Close--> kInactive (a pending row is dropped)
//
// Invariants:
//  1. Active() exactly when the dataset has a cursor and is attached to its database.
//  2. In kBrowse the record buffer holds the row at bookmark_, or no row when Bof() && Eof().
//  3. Pending memo and blob values exist only in kEdit and kInsert.
//  4. The field definitions are the cursor's columns, in column order, while active.
//
// Thread safety: one thread (the application's); the engine's callbacks reach a dataset only
// through the process-wide database list.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/components/field.h"

namespace db::components {

class Database;

enum class DataSetState : std::uint8_t { kInactive, kBrowse, kEdit, kInsert };

struct LocateOptions {
  bool case_insensitive = false;
  bool partial_key = false;
};

struct FilterOptions {
  bool case_insensitive = false;
  bool no_partial_compare = false;
};

class DataSet {
 public:
  DataSet(std::string component_name, const void* owner);
  virtual ~DataSet();
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  const std::string& Name() const { return component_name_; }
  void SetName(std::string component_name) { component_name_ = std::move(component_name); }
  const void* Owner() const { return owner_; }

  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(std::string name);
  // The database found (or created) when the dataset opened; nullptr while inactive.
  components::Database* GetDatabase() const { return database_; }

  // ---- Opening and closing
  void Open();
  void Close();
  bool Active() const { return state_ != DataSetState::kInactive; }
  void SetActive(bool active);
  DataSetState State() const { return state_; }
  // Whether rows may be appended, changed and deleted.
  bool CanModify() const { return can_modify_; }

  // ---- Navigation
  void First();
  void Last();
  void Next();
  void Prior();
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  // Rows the dataset shows (the filtered ones when filtered).
  std::int32_t RecordCount() const;
  // The physical record number of the current row; 0 when there is none.
  std::int32_t Bookmark() const { return bookmark_; }
  // Makes the row of a bookmark current; false when it is not visible.
  bool GotoBookmark(std::int32_t bookmark);

  // ---- Fields
  const std::vector<FieldDef>& FieldDefs() const { return field_defs_; }
  std::size_t FieldCount() const { return field_defs_.size(); }
  // The field named name, ignoring letter case; raises "Field 'name' not found".
  Field FieldByName(std::string_view name);
  std::optional<Field> FindField(std::string_view name);
  Field Fields(std::size_t index);

  // ---- Changing rows
  void Append();
  void Edit();
  void Post();
  void Cancel();
  void Delete();

  // ---- Searching
  // key_fields separated by ";", one value per key field. Moves to the first matching row
  // and answers true; false (position unchanged) when none matches.
  bool Locate(std::string_view key_fields, const std::vector<FieldValue>& values,
              LocateOptions options = {});

  const std::string& Filter() const { return filter_; }
  void SetFilter(std::string condition);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool filtered);
  const components::FilterOptions& GetFilterOptions() const { return filter_options_; }
  void SetFilterOptions(components::FilterOptions options);

  // (percent done, stop): set stop to end a long walk.
  std::function<void(DataSet& sender, int percent_done, bool& stop)> on_progress;

  // Called by the database when it disconnects.
  void CloseForDatabase() { Close(); }

 protected:
  // The subclass's cursor on the data, with the database connected: a handle above 0.
  virtual std::int16_t OpenCursor(Database& database) = 0;
  // After the fields are known (index selection of a table) and before the first row.
  virtual void AfterOpenCursor() {}
  // Before the cursor is closed.
  virtual void BeforeCloseCursor() {}
  // Whether the cursor just opened accepts changes.
  virtual bool CursorCanModify() const = 0;

  std::int16_t Cursor() const { return cursor_; }
  Database& RequireDatabase();
  // Raises the failure of an engine call with the action text.
  [[noreturn]] void RaiseEngineError(const std::string& action, std::int16_t code) const;
  // Positions on the first row again (after the cursor's order or selection changed).
  void Resync();

 private:
  friend class Field;

  FieldValue ReadFieldValue(std::size_t index) const;
  void WriteFieldValue(std::size_t index, const FieldValue& value);
  bool FieldIsNull(std::size_t index) const;
  std::string ReadLongValue(const FieldDef& def) const;
  std::string ResolveBlobLink(std::string stored) const;
  void CheckEditing() const;
  void CheckActive() const;
  void BuildFieldDefs();
  void FetchCurrent();
  void ClearRow();
  // Moves the cursor with one of CursorFirst/Last/MoveBy; false at the end (-11).
  bool MoveCursor(std::int16_t result);
  void LeaveEditing();
  void ApplyFilter();
  void WritePendingLongValues(const std::string& action);
  void AfterRowRemoved();

  std::string component_name_;
  const void* owner_;
  std::string database_name_;
  components::Database* database_ = nullptr;

  DataSetState state_ = DataSetState::kInactive;
  std::int16_t cursor_ = 0;
  bool can_modify_ = false;
  int level_ = 0;
  std::vector<FieldDef> field_defs_;
  std::int32_t record_size_ = 0;
  std::vector<std::uint8_t> record_;
  std::int32_t bookmark_ = 0;
  // Before the first row: the next read positions with CursorFirst; after the last: with
  // CursorLast.
  bool bof_ = true;
  bool eof_ = true;
  bool before_first_ = false;
  bool after_last_ = false;
  bool row_changed_ = false;
  std::int32_t bookmark_before_insert_ = 0;
  // Memo and blob values: those read for the current row, and those set while editing.
  mutable std::map<std::size_t, std::string> long_values_;
  std::map<std::size_t, std::string> pending_long_values_;

  std::string filter_;
  bool filtered_ = false;
  // Whether the cursor shows the selection of the filter.
  bool filter_active_ = false;
  components::FilterOptions filter_options_;
};

}  // namespace db::components
