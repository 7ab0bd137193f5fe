// Test helpers: running a command line and reading a whole file.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct CommandResult {
  int status = -1;  // the exit status, -1 when the command did not exit normally
  std::string out;
  std::string err;
};

// Runs a shell command line; its standard output and standard error are kept apart.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  std::string err_path =
      (std::filesystem::temp_directory_path() / "viveduvor-test-stderr-XXXXXX").string();
  const int fd = mkstemp(err_path.data());
  if (fd < 0) return result;
  close(fd);
  const std::string line = command + " 2>'" + err_path + "'";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe != nullptr) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  result.err = ReadFile(err_path);
  std::filesystem::remove(err_path);
  return result;
}

}  // namespace test_support
