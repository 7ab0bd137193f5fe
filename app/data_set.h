// What the mail-check tool needs of a database: statements with parameters, query results
// as datasets with a current row that can be appended to and edited, and a table opened
// whole. The server database and, later, the local database each provide one Database.
//
// Every failure of a database raises an exception derived from std::exception whose what()
// is the message the user sees; the callers decide whether it ends start-up, an account's
// work or nothing.
//
// Thread safety: used by the tool's one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/date_time.h"

namespace app {

// A statement parameter, bound to the "?" markers in order.
using SqlParam = std::variant<std::string, std::int64_t, platform::DateTime>;
using SqlParams = std::vector<SqlParam>;

// What a column holds, as far as binding a value to it is concerned.
enum class FieldKind { kText, kInteger, kNumber, kDateTime, kOther };

// Raised by Post when a unique key or index of the table already holds the row's key.
class DuplicateKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DataSet {
 public:
  virtual ~DataSet() = default;

  virtual bool Eof() const = 0;
  virtual void Next() = 0;
  virtual int RecordCount() const = 0;

  // Column names are matched without regard to letter case; a name the dataset lacks raises.
  virtual bool HasField(std::string_view column) const = 0;
  virtual FieldKind KindOf(std::string_view column) const = 0;
  virtual std::string FieldText(std::string_view column) const = 0;
  virtual std::optional<platform::DateTime> FieldDateTime(std::string_view column) const = 0;
  virtual void SetFieldText(std::string_view column, std::string value) = 0;
  virtual void SetFieldDateTime(std::string_view column, platform::DateTime value) = 0;

  // Moves to the first row whose columns equal the values exactly (letter case significant,
  // whole value); false, and the current row unchanged, when there is none.
  virtual bool Locate(const std::vector<std::pair<std::string, std::string>>& values) = 0;

  virtual void Append() = 0;
  virtual void Edit() = 0;
  // Writes the appended or edited row; after an append the row's "id" column holds the id
  // the database gave it. A row refused for its unique key raises DuplicateKeyError; the
  // row then stays pending, as after any failed Post.
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  virtual void Close() = 0;
  // Forgets the rows held so far (read or posted), so a dataset used only for appending does
  // not keep every row it posted; it stays open for more.
  virtual void ForgetRows() = 0;
};

class Database {
 public:
  virtual ~Database() = default;

  virtual bool Connected() const = 0;
  virtual void Close() = 0;
  virtual void Execute(const std::string& sql, const SqlParams& params) = 0;
  // The result positioned on its first row.
  virtual std::unique_ptr<DataSet> OpenQuery(const std::string& sql, const SqlParams& params) = 0;
  virtual std::unique_ptr<DataSet> OpenTable(const std::string& table) = 0;
};

}  // namespace app
