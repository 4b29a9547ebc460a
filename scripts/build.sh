#!/usr/bin/env bash
# Installs what is missing, then builds the program folder build/program and the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/compiler_cache.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${CACHE_LAUNCHER[@]}" >/dev/null
cmake --build build
