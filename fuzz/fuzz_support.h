// What the fuzz targets share: a check that stops the run where a promise is broken (an abort,
// which libFuzzer and the replay driver both report with the input), and a
// scratch directory for targets that must hand their input to a file-based reader.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fuzz_support {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

// A directory of its own for the whole run, removed at exit (it must be empty by then).
inline const std::string& ScratchDirectory() {
  static const std::string path = [] {
    std::string pattern = "/tmp/vdv_fuzz_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] { ::rmdir(ScratchDirectory().c_str()); });
    return pattern;
  }();
  return path;
}

}  // namespace fuzz_support
