// Query: a dataset on the result of an SQL statement, or a statement run without result.
//
// The text is handed to the engine as UTF-16; parameters ":name" in it are found again
// whenever the text changes (ParamCheck). Open runs the statement and opens a cursor on its
// result, live when RequestLive is on and the engine gives a live result (rows can then be
// appended, changed and posted); ExecSql runs a statement and answers nothing but
// RowsAffected. A statement is prepared for a call and released after it unless the caller
// prepared it.
//
// Invariants:
//  1. Prepared() exactly while a statement handle of the database's current connection is held.
//  2. Changing the text closes and unprepares the query.
//
// Thread safety: one thread (the application's).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/components/data_set.h"
#include "db/components/param.h"

namespace db::components {

class Query : public DataSet {
 public:
  explicit Query(std::string component_name = "", const void* owner = nullptr);
  ~Query() override;

  const std::string& Sql() const { return sql_; }
  void SetSql(std::string sql);
  bool ParamCheck() const { return param_check_; }
  void SetParamCheck(bool on) { param_check_ = on; }
  bool RequestLive() const { return request_live_; }
  void SetRequestLive(bool on) { request_live_ = on; }

  std::vector<Param>& Params() { return params_; }
  // The parameter named name, ignoring letter case; raises "Parameter 'name' not found".
  Param& ParamByName(std::string_view name);

  void Prepare();
  void Unprepare();
  // Whether a statement is held; a disconnect of the database releases it.
  bool Prepared() const;
  // Runs a statement without result.
  void ExecSql();
  // Affected rows of the last run; -1 after a failure.
  std::int32_t RowsAffected() const { return rows_affected_; }

 protected:
  std::int16_t OpenCursor(Database& database) override;
  bool CursorCanModify() const override;

 private:
  void SetParamValues();
  [[noreturn]] void RaiseStatementError(const std::string& action, std::int16_t code);

  std::string sql_;
  bool param_check_ = true;
  bool request_live_ = true;
  std::vector<Param> params_;
  std::int16_t statement_ = 0;
  std::int16_t statement_session_ = 0;
  std::uint64_t statement_connection_ = 0;
  std::int32_t rows_affected_ = 0;
};

}  // namespace db::components
