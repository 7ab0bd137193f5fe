#!/usr/bin/env bash
# Runs every test twice: in a plain build, then under AddressSanitizer and
# UndefinedBehaviorSanitizer. The fuzz corpora are replayed as tests in both builds. In
# between, a clang build checks the thread-safety annotations.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

run_build() {  # name, cmake options...
  local dir="build/$1"
  shift
  echo "=== build $dir"
  cmake -G Ninja -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== test $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_build plain -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Clang checks the engine's thread-safety annotations (db/thread_annotations.h) while it
# compiles; building is the whole check, so nothing is run in this build.
echo "=== build build/clang (thread-safety analysis)"
cmake -G Ninja -S . -B build/clang -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror=thread-safety" -DVIVEDUVOR_BENCH=OFF >/dev/null
cmake --build build/clang -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The PostgreSQL ODBC driver loses a few bytes of its own on some prepared-statement paths.
export LSAN_OPTIONS=suppressions=$PWD/tests/server/lsan.supp
run_build sanitize -DCMAKE_BUILD_TYPE=Debug -DVIVEDUVOR_SANITIZE=ON -DVIVEDUVOR_BENCH=OFF
