#!/usr/bin/env bash
# Installs what is needed and builds the programs into build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVIVEDUVOR_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
echo "built: build/release/app/viveduvor, build/release/tools/viveduvor-db, build/release/tools/mailparse"
