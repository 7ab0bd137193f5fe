// Test helper: a fresh directory under the temporary directory, removed with everything in
// it when the object goes.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

class ScratchDirectory {
 public:
  ScratchDirectory() : ScratchDirectory(std::filesystem::temp_directory_path()) {}
  // A fresh directory below parent instead of the temporary directory.
  explicit ScratchDirectory(const std::filesystem::path& parent) {
    std::string pattern = (parent / "viveduvor_test_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

  bool Exists(const std::string& name) const { return std::filesystem::exists(Join(name)); }
  void Remove(const std::string& name) const { std::filesystem::remove(Join(name)); }

  // Replaces the file's contents.
  void WriteFile(const std::string& name, const std::string& contents) const {
    std::ofstream out(Join(name), std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) std::abort();
  }
  void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    WriteFile(name, std::string(bytes.begin(), bytes.end()));
  }
  // The whole file as bytes, empty when it cannot be read.
  std::vector<std::uint8_t> ReadBytes(const std::string& name) const {
    std::ifstream in(Join(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The whole file, or "<missing>" when it cannot be read.
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Join(name), std::ios::binary);
    if (!in) return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string path_;
};

}  // namespace test_support
