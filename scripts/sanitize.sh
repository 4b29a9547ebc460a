#!/usr/bin/env bash
# Builds Zandolo and its tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs every test there: any memory fault, leak or undefined behaviour stops
# the test that met it, which then fails. Leaks inside the system's font and X libraries that
# Tk loads are suppressed by name (scripts/lsan.supp); nothing of ours is.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL bound the jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/install_packages.sh clang libclang-rt-dev ccache
source scripts/compiler_cache.sh

SANITIZE="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$SANITIZE -fno-omit-frame-pointer -gline-tables-only" \
  -DCMAKE_EXE_LINKER_FLAGS="$SANITIZE" "${CACHE_LAUNCHER[@]}" >/dev/null
cmake --build build-asan

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
cd build-asan
ctest --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 900
