/*
 * Does the record work of the write commands. WriteTarget owns the record buffer, a copy of the
 * record as read and the pending large values, and exposes them as an expression context so that
 * values see the record as assigned so far. A new record goes through StartNew, Assign for each
 * column, then PostNew or CancelNew. An edit goes through StartEdit, Assign, PostEdit, then
 * EndEdit to give the lock back. PrepareWriteCommand picks the command class by the parsed
 * command's type, and PrepareHiddenQuery builds the WHERE query of UPDATE and DELETE.
 */
#include "db/sql/command/write_command.h"

#include <algorithm>
#include <utility>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/slots.h"
#include "db/sql/command/delete_command.h"
#include "db/sql/command/insert_command.h"
#include "db/sql/command/update_command.h"
#include "db/value_functions.h"
#include "db/value_rules.h"

namespace db::sql {
namespace {

std::vector<std::uint8_t> LargeBytes(ColumnType type, const Value& value) {
  // A null large value is stored as no bytes at all.
  if (value.is_null()) return {};
  const Value text = ConvertToKind(value, ValueKind::kString);
  if (type == ColumnType::kWideMemo) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.string().size() * 2);
    for (const char16_t unit : text.string()) {
      // WideMemo keeps UTF-16 code units low byte first: u'A' (0x0041) becomes the bytes 0x41,
      // 0x00.
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
  }
  const std::string ansi = Utf16ToAnsi(text.string());
  return std::vector<std::uint8_t>(ansi.begin(), ansi.end());
}

}  // namespace

WriteTarget::WriteTarget(QueryEnvironment& environment, const std::u16string& table_name)
    : session_(environment.session()),
      relation_(environment.OpenTable(table_name)),
      table_(*environment.session().TableAt(relation_)),
      name_(table_name),
      large_values_([this](int column, std::span<const std::uint8_t> record) {
        const auto pending = pending_.find(column);
        // A value that is assigned but not yet posted is read from pending_ first, so an
        // expression sees a Memo set earlier in the same record.
        return pending != pending_.end() ? pending->second : table_.ReadLargeValue(column, record);
      }),
      context_(table_.columns(), table_name,
               engine::ColumnNameMatching{session_.services().exact_names(), nullptr},
               &large_values_),
      buffer_(static_cast<std::size_t>(table_.record_size()), 0),
      kept_(buffer_.size(), 0) {
  // Done in the body because buffer_ is declared, and so built, after context_.
  context_.SetRecord(buffer_);
  value_options_.context = &context_;
  value_options_.flags.case_insensitive = true;
  value_options_.variables = environment.variables();
  value_options_.parameters = environment.parameters();
}

// An edit still open when the target goes has its record lock given back here.
WriteTarget::~WriteTarget() { EndEdit(); }

ContextColumn WriteTarget::FindColumn(const std::u16string& name) const {
  std::optional<ContextColumn> column = context_.FindColumn(0, name);
  if (!column) ThrowEngineError(kErrUnknownIdentifier, Utf16ToUtf8(name));
  return *column;
}

ContextColumn WriteTarget::ColumnOf(const Expression& reference) const {
  const auto* column = dynamic_cast<const ColumnFactor*>(reference.SingleFactor());
  if (column == nullptr) ThrowEngineError(kErrUnknownIdentifier);
  // A qualifier must name the target itself: in UPDATE t SET t.a = 1 the t passes, while another
  // table's name raises 50 with the full reference.
  if (!column->table.empty() && !context_.TableHasName(0, column->table)) {
    ThrowEngineError(kErrUnknownIdentifier, Utf16ToUtf8(column->ReferenceText()));
  }
  return FindColumn(column->column);
}

int WriteTarget::column_count() const { return table_.ColumnCount(); }

ContextColumn WriteTarget::Column(int number) const {
  const ColumnDef& definition = *table_.Column(number);
  return ContextColumn{number, definition.type(), definition.accepts_null(), &definition};
}

void WriteTarget::StartNew() {
  // Any edit still open is ended first, so its record lock is released before a new record starts.
  EndEdit();
  std::fill(buffer_.begin(), buffer_.end(), std::uint8_t{0});
  pending_.clear();
  table_.InitRecord(buffer_);
}

std::int32_t WriteTarget::PostNew() {
  const std::int32_t record = table_.AddRecord(buffer_, pending_);
  pending_.clear();
  return record;
}

void WriteTarget::CancelNew() {
  pending_.clear();
  table_.CancelNewRecord(buffer_);
}

void WriteTarget::StartEdit(std::int32_t record) {
  EndEdit();
  // The lock is taken before edit_record_ is set, so a refused lock leaves edit_record_ at 0 and a
  // later EndEdit does nothing.
  table_.LockRecord(record);
  edit_record_ = record;
  table_.ReadRecord(record, buffer_);
  // kept_ keeps the record as read, and ChangeRecord receives it together with the edited buffer.
  std::copy(buffer_.begin(), buffer_.end(), kept_.begin());
  pending_.clear();
}

void WriteTarget::PostEdit() {
  table_.ChangeRecord(edit_record_, buffer_, kept_, pending_);
  pending_.clear();
}

void WriteTarget::EndEdit() {
  if (edit_record_ == 0) return;
  edit_record_ = 0;
  pending_.clear();
  table_.UnlockRecord();
}

void WriteTarget::Assign(int column, const Value& value) {
  const ColumnDef& definition = *table_.Column(column);
  const ColumnType type = definition.type();
  if (engine::IsLargeType(type)) {
    pending_[column] = LargeBytes(type, value);
    return;
  }
  // A value of another kind takes the column's: a text by the column's text form (an
  // Enum's value names, a date's forms), anything else by the value rules' conversion.
  const std::optional<ValueKind> kind = ValueKindOfType(type);
  // A null is written as it stands, and so is a value already of the column's kind or one for a
  // column type that has no value kind.
  if (!value.is_null() && kind && value.kind() != *kind) {
    if (value.kind() == ValueKind::kString) {
      WriteColumnText(definition, buffer_, value.string());
    } else {
      WriteColumn(definition, buffer_, ConvertToKind(value, *kind));
    }
    return;
  }
  WriteColumn(definition, buffer_, value);
}

int WriteTarget::Fail(const EngineError& error) const { return session_.Fail(error); }

std::unique_ptr<WriteCommand> PrepareWriteCommand(SqlCommand& command,
                                                  QueryEnvironment& environment) {
  if (auto* insert = dynamic_cast<SqlInsertCommand*>(&command)) {
    return std::make_unique<InsertCommand>(*insert, environment);
  }
  if (auto* update = dynamic_cast<SqlUpdateCommand*>(&command)) {
    return std::make_unique<UpdateCommand>(*update, environment);
  }
  if (auto* erase = dynamic_cast<SqlDeleteCommand*>(&command)) {
    return std::make_unique<DeleteCommand>(*erase, environment);
  }
  // Any other command kind raises the SQL query error with the command's table name.
  ThrowEngineError(kErrSqlQuery, Utf16ToUtf8(command.table));
}

// The hidden query of UPDATE and DELETE: SELECT * FROM target WHERE condition, over a copy of
// the condition, so that the command's own tree stays as the parser made it.
std::unique_ptr<Query> PrepareHiddenQuery(const std::u16string& table,
                                          const SearchCondition& condition,
                                          QueryEnvironment& environment,
                                          Owned<TableExpression>& tree) {
  Owned<SelectExpression> select = MakeOwned<SelectExpression>();
  select->elements.emplace_back();
  TableReference reference;
  reference.table = table;
  // Using the table name as the correlation lets the condition's qualified references, such as
  // t.a, resolve.
  reference.correlation = table;
  select->from.push_back(std::move(reference));
  select->where = Owned<SearchCondition>(
      std::unique_ptr<SearchCondition>(static_cast<SearchCondition*>(condition.Clone().release())));
  Owned<TableTerm> term = MakeOwned<TableTerm>();
  term->primitive = std::move(select);
  tree = MakeOwned<TableExpression>();
  tree->term = std::move(term);
  return PrepareQuery(*tree, environment);
}

}  // namespace db::sql
