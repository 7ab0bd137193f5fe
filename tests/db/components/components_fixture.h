// Test helper: a connected Database named "kelmorvex" on a scratch database of either kind
// (the test parameter: false directory, true single file), with statements run through a
// Query of the components themselves.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/components/database.h"
#include "db/components/error.h"
#include "db/components/query.h"
#include "tests/support/scratch_database.h"
#include "tests/support/scratch_directory.h"

namespace test_support {

// The what() of the DatabaseError an action raises; empty when it raises none.
inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const db::components::DatabaseError& error) {
    return error.what();
  }
  return {};
}

class ComponentsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    location_ = ScratchDatabase(scratch_, GetParam());
    database_.SetDatabaseName("kelmorvex");
    database_.SetLocation(location_);
    database_.Open();
  }

  void Run(const std::string& sql) {
    db::components::Query query("RunQuery");
    query.SetDatabaseName("kelmorvex");
    query.SetSql(sql);
    query.ExecSql();
  }

  // kunden with three rows: (1, Berta, 2), (2, Anton, 1), (3, Carla, 3).
  void Kunden() {
    Run("CREATE TABLE kunden (id AUTOINC, name CHAR(20), num INTEGER)");
    Run("INSERT INTO kunden (name, num) VALUES ('Berta', 2)");
    Run("INSERT INTO kunden (name, num) VALUES ('Anton', 1)");
    Run("INSERT INTO kunden (name, num) VALUES ('Carla', 3)");
  }

  ScratchDirectory scratch_;
  std::string location_;
  db::components::Database database_{"LocalDatabase1"};
};

inline std::string KindName(const ::testing::TestParamInfo<bool>& kind) {
  return kind.param ? "SingleFile" : "Directory";
}

}  // namespace test_support
