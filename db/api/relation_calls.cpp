// The relation operations of the call interface.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/api/call_interface.h"
#include "db/api/call_support.h"
#include "db/code_pages.h"
#include "db/column_defs.h"
#include "db/key_description.h"
#include "db/relation.h"

namespace db::api {
namespace {

// What -103 stands for: an output buffer too small for the link's column lists. It has no
// text of its own in the result-code table.
constexpr int kResultBufferTooSmall = -103;

// The file part of a path.
std::string_view FilePart(std::string_view path) {
  // Both separators count. "C:\data\t.db" gives "t.db", a path with no separator is returned
  // whole, and a trailing separator gives an empty view.
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string ColumnNames(const engine::Table& table, const std::vector<int>& columns) {
  // Names are comma-joined in the order of columns. A column with no definition adds no name, but
  // a comma is still added once the list is non-empty.
  std::string names;
  for (int column : columns) {
    if (!names.empty()) names += ',';
    if (const ColumnDef* def = table.Column(column); def != nullptr) names += def->name();
  }
  return names;
}

bool Fits(const std::string& text, std::int32_t max_length) {
  // The size must be strictly below max_length, which leaves one place free. A 10-character list
  // fits only when max_length is at least 11, and a negative max_length never fits.
  return static_cast<std::int64_t>(text.size()) < max_length;
}

}  // namespace
}  // namespace db::api

using namespace db;
using namespace db::api;

extern "C" {

std::int16_t VdbRelationOpen(std::int16_t session, const char16_t* name, const char16_t* password,
                             std::uint16_t access_flags, std::int16_t /*tolerate*/) {
  // The session is looked up outside Guarded, so an unknown session handle reports
  // kResultInvalidSessionHandle rather than the open error.
  engine::LocalSession* local = HandleTables::Instance().Session(session);
  if (local == nullptr) return kResultInvalidSessionHandle;
  return Narrow(Guarded(local, kResultCannotOpenTable, [&] {
    const std::u16string key(TextOf(password));
    // OpenTable returns a positive relation number or a negated engine error. The specific errors
    // are mapped first, and any other value of 0 or less becomes kResultCannotOpenTable.
    const int relation = local->OpenTable(AnsiOf(name), key, access_flags);
    if (relation == -kErrTooManyTables) return kResultOutOfMemory;
    if (relation == -kErrWrongPassword) return kResultWrongPassword;
    if (relation <= 0) return kResultCannotOpenTable;
    // When registering the opened table fails, it is closed again, so no table stays open without
    // a registration. The close result is ignored because the call already reports failure.
    if (local->RegisterTable(relation, key) < 0) {
      (void)local->CloseTable(relation);
      return kResultCannotOpenTable;
    }
    // The caller gets the relation handle, not the engine's relation number.
    return local->RelationHandle(relation);
  }));
}

std::int16_t VdbRelationFind(std::int16_t session, const char16_t* name) {
  return Narrow(WithSession(session, [&](engine::LocalSession& local) {
    const int relation = local.FindTable(AnsiOf(name));
    // 0 means no open table of that name. Any result of 0 or less from FindTable is reported as 0.
    return relation > 0 ? local.RelationHandle(relation) : 0;
  }));
}

std::int16_t VdbRelationCheckCount(std::int16_t relation) {
  return Narrow(WithRelation(relation, [&](const RelationRef& ref) {
    return static_cast<int>(ref.table->checks().size());
  }));
}

std::int16_t VdbRelationCheckInfo(std::int16_t relation, std::int16_t index, VdbCheckInfo* info) {
  return Narrow(WithRelation(relation, [&](const RelationRef& ref) {
    const std::vector<CheckDef>& checks = ref.table->checks();
    // Check indexes count from 0. The index is tested before info, so a bad index with a null info
    // still reports kResultIndexNotFound.
    if (index < 0 || index >= static_cast<int>(checks.size())) return kResultIndexNotFound;
    if (info == nullptr) return kResultWrongContext;
    const CheckDef& check = checks[static_cast<std::size_t>(index)];
    CopyField(info->name, std::string_view(check.name));
    CopyField(info->condition, std::u16string_view(AnsiToUtf16(check.condition)));
    return kResultOk;
  }));
}

std::int16_t VdbRelationForeignKeyCount(std::int16_t relation) {
  return Narrow(WithRelation(relation, [&](const RelationRef& ref) {
    return static_cast<int>(ref.table->foreign_keys().size());
  }));
}

std::int16_t VdbRelationForeignKeyInfo(std::int16_t relation, std::int16_t index,
                                       VdbForeignKeyInfo* info) {
  return Narrow(WithRelation(relation, [&](const RelationRef& ref) {
    const std::vector<ForeignKeyDef>& keys = ref.table->foreign_keys();
    // Foreign key indexes count from 1, unlike check indexes: index 1 reads keys[0]. An
    // out-of-range index reports kResultUnknownColumn.
    if (index < 1 || index > static_cast<int>(keys.size())) return kResultUnknownColumn;
    if (info == nullptr) return kResultWrongContext;
    const ForeignKeyDef& key = keys[static_cast<std::size_t>(index - 1)];
    CopyField(info->name, std::string_view(key.name));
    CopyField(info->parent_table, std::string_view(key.parent_table));
    // The column lists are written as text built by ColumnListText.
    CopyField(info->child_columns, std::string_view(ColumnListText(key.child_columns)));
    CopyField(info->parent_columns, std::string_view(ColumnListText(key.parent_columns)));
    info->update_action = key.update_action;
    info->delete_action = key.delete_action;
    return kResultOk;
  }));
}

// The engine keeps no full-text indexes yet: every stored table has none.
std::int16_t VdbRelationFullTextCount(std::int16_t relation) {
  // The count still goes through WithRelation, so an invalid relation handle gets the same result
  // as the other relation calls.
  return Narrow(WithRelation(relation, [](const RelationRef&) { return 0; }));
}

std::int16_t VdbRelationFullTextInfo(std::int16_t relation, std::int16_t /*index*/,
                                     VdbFullTextInfo* /*info*/) {
  // Every index is reported as not found, which matches the count of 0.
  return Narrow(WithRelation(relation, [](const RelationRef&) { return kResultIndexNotFound; }));
}

std::int16_t VdbRelationTableInfo(std::int16_t relation, VdbTableInfo* info) {
  return Narrow(WithRelation(relation, [&](const RelationRef& ref) {
    if (info == nullptr) return kResultWrongContext;
    CopyField(info->file_name, std::string_view(ref.table->file_name()));
    info->level = static_cast<std::int16_t>(ref.table->level());
    // The session's language driver stands for the data file's: a session's tables share one.
    CopyField(info->language_driver,
              std::string_view(ref.session->services().language_driver_name()));
    // Both fields are always reported as 0.
    info->encryption = 0;
    info->data_file_value = 0;
    return kResultOk;
  }));
}

std::int16_t VdbRelationIndexNames(std::int16_t relation, char* buffer, std::int32_t max_length) {
  return Narrow(WithRelation(relation, [&](const RelationRef& ref) {
    std::string names;
    // Slots from FirstIndexSlot to LastIndexSlot are visited, and empty slots are skipped. A
    // negative first slot means the loop body never runs and an empty list is copied out.
    const int last = ref.table->LastIndexSlot();
    for (int slot = ref.table->FirstIndexSlot(); slot >= 0 && slot <= last; ++slot) {
      const IndexDef* index = ref.table->Index(slot);
      if (index == nullptr) continue;
      if (!names.empty()) names += ',';
      names += index->name;
    }
    CopyOut(names, buffer, max_length);
    return kResultOk;
  }));
}

std::int16_t VdbRelationIndexKey(std::int16_t relation, const char* index_name, char* buffer,
                                 std::int32_t max_length, std::int16_t plain_names,
                                 std::int16_t length_mode) {
  return Narrow(WithRelation(relation, [&](const RelationRef& ref) {
    // A negative index number means the name is unknown and leaves index null. The error is also
    // recorded in the session's last error along with the name asked for.
    const int slot = ref.table->IndexNumber(TextOf(index_name));
    const IndexDef* index = slot >= 0 ? ref.table->Index(slot) : nullptr;
    if (index == nullptr) {
      ref.session->services().last_error().Record(kErrIndexNotFound, TextOf(index_name));
      return kResultIndexNotFound;
    }
    KeyTextOptions options;
    options.plain_names = plain_names != 0;
    options.always_length = length_mode != 0;
    CopyOut(KeyDescriptionText(index->key, ref.table->columns(), options), buffer, max_length);
    // On success the result is 1 for a unique index and 0 otherwise, not kResultOk.
    return index->unique ? 1 : 0;
  }));
}

std::int16_t VdbRelationName(std::int16_t relation, char* buffer, std::int32_t max_length,
                             std::int16_t with_extension) {
  return Narrow(WithRelation(relation, [&](const RelationRef& ref) {
    // With with_extension set, the last component of the data file's path is written; otherwise
    // the table's own name is.
    CopyOut(with_extension != 0 ? FilePart(ref.table->file_name())
                                : std::string_view(ref.table->name()),
            buffer, max_length);
    return kResultOk;
  }));
}

std::int16_t VdbRelationFileName(std::int16_t relation, const char* table_name, char* buffer,
                                 std::int32_t max_length) {
  return Narrow(WithRelation(relation, [&](const RelationRef& ref) {
    // The relation only selects the session. The name resolved is table_name, which may belong to
    // a different table from the relation's own.
    CopyOut(ref.session->ResolveTableFileName(std::string(TextOf(table_name))), buffer, max_length);
    return kResultOk;
  }));
}

std::int16_t VdbRelationLinkInfo(std::int16_t relation, std::int16_t master, char* detail_columns,
                                 std::int32_t detail_max, char* master_columns,
                                 std::int32_t master_max) {
  return Narrow(WithRelation(relation, [&](const RelationRef& ref) {
    // master is a relation number of the same session, not a relation handle. 0 is returned when
    // that slot holds no table or the link model has no link between the two.
    const engine::Table* master_table = ref.session->TableAt(master);
    if (master_table == nullptr) return 0;
    const auto link = ref.session->link_model().Find(*ref.session, ref.relation, master);
    if (!link.has_value()) return 0;
    const std::string detail_names = ColumnNames(*ref.table, link->detail_columns);
    const std::string master_names = ColumnNames(*master_table, link->master_columns);
    // Both lists are checked before either is written, so with kResultBufferTooSmall neither
    // buffer is touched.
    if (!Fits(detail_names, detail_max) || !Fits(master_names, master_max)) {
      return kResultBufferTooSmall;
    }
    CopyOut(detail_names, detail_columns, detail_max);
    CopyOut(master_names, master_columns, master_max);
    // On success the master's relation handle is returned.
    return ref.session->RelationHandle(master);
  }));
}

std::int32_t VdbRelationRecordCount(std::int16_t relation) {
  return WithRelation(relation, [&](const RelationRef& ref) {
    // Returned as int32 without Narrow, so counts above the int16 range pass through. A negative
    // engine count is reported as 0.
    return std::max<std::int32_t>(0, ref.table->RecordCount());
  });
}

std::int16_t VdbRelationColumnsTo(std::int16_t relation, std::int16_t other, char* buffer,
                                  std::int32_t max_length) {
  return Narrow(WithRelation(relation, [&](const RelationRef& ref) {
    std::string names;
    // Column numbers run from 1 to ColumnCount inclusive. Only link columns of type kRelation
    // whose target resolves to the relation number other are taken.
    for (int column = 1; column <= ref.table->ColumnCount(); ++column) {
      const auto* def = dynamic_cast<const LinkColumnDef*>(ref.table->Column(column));
      if (def == nullptr || def->type() != ColumnType::kRelation) continue;
      if (ref.session->FindTable(def->target()) != other) continue;
      names += def->name();
      // Each name is followed by a NUL, so two matching columns a and b give "a\0b\0".
      names += '\0';
    }
    CopyOut(names, buffer, max_length);
    return kResultOk;
  }));
}

}  // extern "C"
