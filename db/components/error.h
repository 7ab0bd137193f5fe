// The exceptions of the database components: misuse of a component, failures of the engine
// reached through the call interface, SQL syntax errors and statements that were opened as
// queries but produced no result.
//
// Hierarchy: DatabaseError (every failure of the components; its what() is the message the
// user sees) ← Error (an engine call failed: result code and engine error number) ← SqlError
// (an SQL text did not parse: row and column); NoResultSetError derives from DatabaseError.
//
// Thread safety: plain exception values.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace db::components {

// Component-level misuse: a property changed at the wrong time, a field that does not exist,
// a dataset that cannot be modified.
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure of the engine: the call interface's result code (negative, or 0 when the failure
// was found by the component) and the engine's error number (0 when there was none).
class Error : public DatabaseError {
 public:
  Error(const std::string& message, std::int16_t result_code, std::int16_t engine_error)
      : DatabaseError(message), result_code_(result_code), engine_error_(engine_error) {}

  std::int16_t result_code() const { return result_code_; }
  std::int16_t engine_error() const { return engine_error_; }

 private:
  std::int16_t result_code_;
  std::int16_t engine_error_;
};

// An SQL text that did not parse; row and column are 1-based.
class SqlError : public Error {
 public:
  SqlError(const std::string& message, std::int16_t result_code, std::int16_t engine_error,
           std::int32_t row, std::int32_t column)
      : Error(message, result_code, engine_error), row_(row), column_(column) {}

  std::int32_t row() const { return row_; }
  std::int32_t column() const { return column_; }

 private:
  std::int32_t row_;
  std::int32_t column_;
};

// A statement opened as a query produced no result; the message is the SQL text.
class NoResultSetError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

}  // namespace db::components
