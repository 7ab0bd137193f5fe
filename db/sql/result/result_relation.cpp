#include "db/sql/result/result_relation.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string_view>

#include "db/code_pages.h"
#include "db/collation.h"
#include "db/column_defs.h"
#include "db/column_types.h"
#include "db/engine/table.h"
#include "db/engine_error.h"
#include "db/sql/command/write_command.h"
#include "db/sql/plan/select_query.h"
#include "db/sql/result/key_set.h"
#include "db/sql/statement/table_uses.h"
#include "db/storage/memory_file_system.h"
#include "db/value_rules.h"
#include "platform/file.h"
#include "platform/random.h"

namespace db::sql {
namespace {

constexpr char kTemporaryPrefix[] = "~ResultTable_";
// Levels below 4 restrict column names; a result column may be named by its SQL text.
constexpr int kTemporaryLevel = 4;

// The main table's relation when the query's rows are that table's records, shown with
// exactly its columns; 0 otherwise.
int LiveRelation(Query& query) {
  auto* select = dynamic_cast<SelectQuery*>(&query);
  if (select == nullptr || dynamic_cast<KeySetResult*>(&select->result()) == nullptr) return 0;
  const std::vector<int> copied = select->MainTableColumns();
  const engine::Table& table = select->context().table(0);
  if (copied.empty() || static_cast<int>(copied.size()) != table.ColumnCount()) return 0;
  const std::vector<ResultColumn>& columns = select->columns();
  for (std::size_t i = 0; i < copied.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    if (copied[i] != number) return 0;
    // An alias renames the column: the table's own column would show another name.
    if (columns[i].name != AnsiToUtf16(table.Column(number)->name())) return 0;
  }
  return select->context().relation(0);
}

// A text column's length: the longest value of the column when the result gives none.
int TextLength(const ResultColumn& column, std::size_t index,
               const std::vector<std::vector<Value>>& rows) {
  if (column.size > 0) return column.size;
  std::size_t longest = 1;
  for (const std::vector<Value>& row : rows) {
    const Value& value = row[index];
    if (value.is_null()) continue;
    const Value text =
        value.kind() == ValueKind::kString ? value : ConvertToKind(value, ValueKind::kString);
    longest = std::max(longest, text.string().size());
  }
  return static_cast<int>(longest);
}

// The stored column of a result column. Columns that would need what a result column does
// not carry (a Link's target, an Enum's values when it came from no table column) or that
// would make values of their own (an AutoInc) hold their values as text or integer instead.
NewColumn TemporaryColumn(const ResultColumn& column, std::size_t index,
                          const std::vector<std::vector<Value>>& rows) {
  NewColumn stored;
  stored.name = Utf16ToAnsi(column.name);
  stored.flags = kColumnAcceptsNull;
  stored.size = column.size;
  switch (column.type) {
    case ColumnType::kRecordId:
    case ColumnType::kLink:
    case ColumnType::kRelation:
      stored.type_code = static_cast<int>(ColumnType::kLongInt);
      stored.size = 0;
      break;
    case ColumnType::kEnum:
      // With its value names the column stays an Enum, its ordinals read as names.
      if (!column.type_text.empty()) {
        stored.type_code = static_cast<int>(ColumnType::kEnum);
        stored.type_text = column.type_text;
        break;
      }
      stored.type_code = static_cast<int>(ColumnType::kString);
      stored.size = TextLength({column.name, column.type, 0, {}}, index, rows);
      break;
    case ColumnType::kString:
    case ColumnType::kWideString:
      stored.type_code = static_cast<int>(column.type);
      stored.size = TextLength(column, index, rows);
      break;
    default:
      stored.type_code = static_cast<int>(column.type);
      break;
  }
  return stored;
}

// Result names are unique without regard to letter case in UTF-16; as Windows-1252 two may
// meet (characters the code page lacks), so a clash gets a number, as the result does.
void MakeNamesUnique(std::vector<NewColumn>& columns) {
  const auto taken = [&columns](const std::string& name, std::size_t before) {
    for (std::size_t i = 0; i < before; ++i) {
      if (CompareWide(AnsiToUtf16(columns[i].name), AnsiToUtf16(name)) == 0) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string base = columns[i].name.empty() ? std::string("Column") : columns[i].name;
    std::string name = base;
    for (int n = 1; taken(name, i); ++n) {
      const std::string suffix = "_" + std::to_string(n);
      name = base.substr(0, static_cast<std::size_t>(kMaxNameLength) - suffix.size()) + suffix;
    }
    columns[i].name = name;
  }
}

// About what the rows take in memory as values; their copy as records takes no more.
std::size_t RowBytes(const std::vector<std::vector<Value>>& rows) {
  std::size_t bytes = 0;
  for (const std::vector<Value>& row : rows) {
    for (const Value& value : row) {
      bytes += sizeof(Value);
      if (value.kind() == ValueKind::kString) bytes += value.string().size() * sizeof(char16_t);
    }
  }
  return bytes;
}

// A name no table file in the private directory has; other processes may share the
// directory, hence the random part.
std::string NewFileName(const engine::LocalSession& session) {
  static std::atomic<unsigned> counter{0};
  std::string name;
  do {
    name = session.services().private_directory() + kTemporaryPrefix +
           std::to_string(platform::Random32()) + "_" + std::to_string(++counter);
  } while (platform::PathExists(name + engine::kDataFileExtension));
  return name;
}

}  // namespace

std::unique_ptr<ResultRelation> ResultRelation::Open(engine::LocalSession& session, Query& query) {
  if (const int relation = LiveRelation(query); relation > 0) {
    auto live = std::make_unique<ResultRelation>(session, ResultRelationKind::kLive, Token{});
    const auto& key_set = static_cast<KeySetResult&>(query.result());
    std::vector<std::int32_t> records;
    records.reserve(static_cast<std::size_t>(key_set.RowCount()));
    for (std::int64_t row = 1; row <= key_set.RowCount(); ++row) {
      records.push_back(key_set.Entry(row)[0]);
    }
    live->OpenLive(relation, records);
    return live;
  }
  auto temporary =
      std::make_unique<ResultRelation>(session, ResultRelationKind::kTemporary, Token{});
  temporary->OpenTemporary(query.result());
  return temporary;
}

ResultRelation::ResultRelation(engine::LocalSession& session, ResultRelationKind kind, Token)
    : session_(session), kind_(kind) {}

ResultRelation::~ResultRelation() {
  if (kind_ == ResultRelationKind::kLive) {
    ReleaseTableUses(session_, held_);
  } else if (!temporary_name_.empty()) {
    (void)session_.DeleteTable(temporary_name_);
  }
}

void ResultRelation::OpenLive(int relation, const std::vector<std::int32_t>& records) {
  held_ = AcquireTableUses(session_, {}, {relation});
  relation_ = relation;
  records_ = records;
}

void ResultRelation::OpenTemporary(QueryResult& result) {
  std::vector<std::vector<Value>> rows;
  rows.reserve(static_cast<std::size_t>(result.RowCount()));
  for (std::int64_t row = 1; row <= result.RowCount(); ++row) rows.push_back(result.ReadRow(row));

  engine::TableDefinition definition;
  definition.level = kTemporaryLevel;
  for (std::size_t i = 0; i < result.columns().size(); ++i) {
    definition.columns.push_back(TemporaryColumn(result.columns()[i], i, rows));
  }
  MakeNamesUnique(definition.columns);

  // Within the session's sort budget the table lives in memory; a larger one goes to the
  // private directory, as the sorter's runs do.
  const bool in_memory = RowBytes(rows) <= session_.sort_memory_budget();
  temporary_name_ =
      in_memory ? session_.services().NewMemoryName(kTemporaryPrefix) : NewFileName(session_);
  storage::FileSystem& file_system =
      in_memory ? static_cast<storage::FileSystem&>(session_.services().memory_file_system())
                : session_.services().path_file_system();
  engine::Table::Create(file_system, temporary_name_ + engine::kDataFileExtension, definition);
  const std::uint16_t writing = kAccessDefault | kAccessExclusive;
  if (const int opened = session_.OpenTable(temporary_name_, {}, writing); opened < 0) {
    ThrowEngineError(-opened, temporary_name_);
  } else {
    relation_ = opened;
  }
  engine::Table& table = *session_.TableAt(relation_);
  {
    QueryEnvironment environment(session_, nullptr);
    WriteTarget target(environment, AnsiToUtf16(temporary_name_));
    // One write lock over all rows: the table reaches its files once, not after each row.
    table.Lock(true);
    try {
      for (const std::vector<Value>& row : rows) {
        target.StartNew();
        for (std::size_t i = 0; i < row.size(); ++i) {
          target.Assign(static_cast<int>(i) + 1, row[i]);
        }
        target.PostNew();
      }
    } catch (...) {
      table.Unlock(true);
      throw;
    }
    table.Unlock(true);
  }
  // Without access rights from now on: the rows of such a result cannot be changed.
  table.set_access_flags(kAccessExclusive);
}

void ResultRelation::Show(engine::Cursor& cursor) const {
  if (kind_ != ResultRelationKind::kLive) return;
  engine::BookmarkList& selection = cursor.selection();
  selection.Clear();
  for (const std::int32_t record : records_) selection.Add(record);
  if (const int result = cursor.SetAccess(engine::kSelectionAccessName, true); result < 0) {
    ThrowEngineError(kErrInvalidTableAccess, std::string(engine::kSelectionAccessName));
  }
}

void ResultRelation::FollowAppend(engine::Cursor& cursor) const {
  if (kind_ != ResultRelationKind::kLive || !cursor.shown()) return;
  const std::int32_t record = cursor.accessor().current_record();
  if (record < 1 || cursor.selection().Contains(record)) return;
  cursor.selection().Add(record);
  cursor.SelectionChanged();
}

}  // namespace db::sql
