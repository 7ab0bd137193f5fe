// Shared objects loaded at run time (dlopen), for code that is not part of this program:
// the engine's language drivers.
//
// A library is loaded only from a file that passes the trust test, and the file that was
// tested is the file that is loaded: the file is opened once, the test looks at that open
// file, and the loader is handed the same open file (through /proc/self/fd), so renaming or
// replacing the path between the test and the load changes nothing.
//
// Trust test, in this order:
//  1. the path can be opened for reading (else kNotFound);
//  2. it is a regular file (else kNotRegularFile);
//  3. it is owned by root or by the effective user of this process (else kUntrustedOwner);
//  4. neither its group nor others may write it (else kWritableByOthers).
// A file that passes and still cannot be loaded gives kLoadFailed.
//
// Invariants:
//  1. A DynamicLibrary owns at most one loader handle and closes it exactly once.
//  2. FindSymbol on an object that holds no library answers nullptr.
//
// Thread safety: OpenTrusted may be called from any thread. One object is used by one
// thread at a time; symbols found stay valid as long as the object holds the library.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace platform {

enum class LibraryFailure : std::uint8_t {
  kNone,
  kNotFound,
  kNotRegularFile,
  kUntrustedOwner,
  kWritableByOthers,
  kLoadFailed,
};

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library at path after the trust test above. On failure the result holds no
  // library, *failure (when given) says which step refused it and *detail (when given) a
  // readable reason for logs.
  static DynamicLibrary OpenTrusted(const std::string& path, LibraryFailure* failure = nullptr,
                                    std::string* detail = nullptr);

  bool is_open() const { return handle_ != nullptr; }

  // The address of an exported symbol, nullptr when the library does not export it.
  void* FindSymbol(const char* name) const;

  // An exported function as a pointer of type Function, nullptr when absent.
  template <typename Function>
  Function FindFunction(const char* name) const {
    static_assert(sizeof(Function) == sizeof(void*));
    void* address = FindSymbol(name);
    Function function = nullptr;
    if (address != nullptr) std::memcpy(&function, &address, sizeof function);
    return function;
  }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void Close();

  void* handle_ = nullptr;
};

}  // namespace platform
