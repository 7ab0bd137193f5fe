// Test helper: where a test's database lies in a scratch directory, as a directory database
// (the directory itself) or as a single-file database ("shop.vdf" in it, created empty).
#pragma once

#include <string>

#include "db/storage/compound_file.h"
#include "tests/support/scratch_directory.h"

namespace test_support {

inline std::string ScratchDatabase(const ScratchDirectory& dir, bool single_file) {
  if (!single_file) return dir.path();
  const std::string location = dir.Join("shop.vdf");
  db::storage::CompoundFileIntf::CreateCompoundFile(location);
  return location;
}

}  // namespace test_support
