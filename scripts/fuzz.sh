#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, then runs each on its seeds (fuzz/corpus/TARGET)
# for FUZZ_SECONDS (default 45), FUZZ_JOBS at once (default: one per core). Fails when any target
# crashes, leaks, hangs or runs away with memory; the input that did it is left in
# build-fuzz/crashes/TARGET/ and its report in build-fuzz/logs/TARGET.log.
# Rerun one input: build-fuzz/fuzz/fuzz_TARGET FILE
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/install_packages.sh clang libclang-rt-dev ccache
source scripts/compiler_cache.sh

TARGETS=(settings_file objects_json pack_file picture_file tflite_file model_bundle)
SECONDS_EACH=${FUZZ_SECONDS:-45}
# Inputs may grow to 1 MiB, far past what mutation reaches in one run, so the bound keeps no
# kind of input out (a deeply nested JSON document included).
MAX_LEN=$((1 << 20))

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANDOLO_FUZZ=ON \
  "${CACHE_LAUNCHER[@]}" >/dev/null
cmake --build build-fuzz --target "${TARGETS[@]/#/fuzz_}"

out=build-fuzz
rm -rf "$out/crashes" "$out/logs"
mkdir -p "$out/logs"

run() {
  local t=$1
  mkdir -p "$out/crashes/$t" "$out/found/$t"
  # New inputs go to found/, kept between local runs; the seeds in the checkout are only read.
  if "$out/fuzz/fuzz_$t" "$out/found/$t" "fuzz/corpus/$t" -max_total_time="$SECONDS_EACH" -max_len="$MAX_LEN" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/crashes/$t/" \
      >"$out/logs/$t.log" 2>&1; then
    echo "fuzz $t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$t.log" | grep -o '[0-9]*$') runs, no crash"
  else
    echo "fuzz $t: FAILED, see $out/logs/$t.log and $out/crashes/$t/"
    grep -m1 -A12 -E '^==[0-9]+==ERROR|runtime error|^ALARM|out-of-memory|deadly signal' "$out/logs/$t.log" || tail -20 "$out/logs/$t.log"
    return 1
  fi
}
export -f run
export out SECONDS_EACH MAX_LEN
export UBSAN_OPTIONS=print_stacktrace=1
# Most targets write each input to a file first; in memory that runs about ten times as often.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

if printf '%s\n' "${TARGETS[@]}" | xargs -P "${FUZZ_JOBS:-$(nproc)}" -I{} bash -c 'run {}'; then
  echo "fuzz: ${#TARGETS[@]} passed, 0 failed"
else
  echo "fuzz: a target failed (inputs in $out/crashes/)"
  exit 1
fi
