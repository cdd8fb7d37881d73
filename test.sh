#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test through ctest, then runs each fuzz target briefly.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
source cmake/deps.sh
tellurion_install_deps "${TELLURION_BUILD_DEPS[@]}" "${TELLURION_TEST_DEPS[@]}"

# A comma-decimal locale: number texts must not depend on the process locale.
if ! locale -a 2>/dev/null | grep -qi '^es_AR\.utf-\?8$'; then
  localedef -i es_AR -f UTF-8 es_AR.UTF-8 2>/dev/null || sudo localedef -i es_AR -f UTF-8 es_AR.UTF-8
fi

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== Build (ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" \
  -DTELLURION_SANITIZE=ON -DTELLURION_BENCH=ON >/dev/null
cmake --build build-asan -j "$jobs"

echo "== Tests"
ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 300

if [ -f tests/tsan.txt ]; then
  echo "== Thread tests (ThreadSanitizer)"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" \
    -DTELLURION_TSAN=ON -DTELLURION_GUI=OFF >/dev/null
  # tests/tsan.txt: one line per binary: <test target> <gtest filter>
  while read -r target filter; do
    [ -z "$target" ] && continue
    case "$target" in \#*) continue ;; esac
    cmake --build build-tsan -j "$jobs" --target "$target"
    TSAN_OPTIONS=halt_on_error=1 "build-tsan/tests/$target" --gtest_filter="$filter"
  done < tests/tsan.txt
fi

echo "== Fuzz targets"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1 -g" -DTELLURION_FUZZ=ON -DTELLURION_TESTS=OFF >/dev/null
fuzzers=()
for src in tests/fuzz/fuzz_*.cpp; do
  [ -e "$src" ] || continue
  fuzzers+=("$(basename "$src" .cpp)")
done
if [ ${#fuzzers[@]} -gt 0 ]; then
  cmake --build build-fuzz -j "$jobs" --target "${fuzzers[@]}"
  for f in "${fuzzers[@]}"; do
    corpus="build-fuzz/corpus/$f"
    mkdir -p "$corpus"
    seeds=()
    [ -d "tests/fuzz/seeds/$f" ] && seeds=("tests/fuzz/seeds/$f")
    echo "-- $f"
    "build-fuzz/tests/fuzz/$f" -max_total_time="${FUZZ_SECONDS:-20}" -rss_limit_mb=2048 \
      -print_final_stats=0 "$corpus" "${seeds[@]}" 2>&1 | tail -n 3
    [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz target $f failed"; exit 1; }
  done
fi
echo "== All tests passed"
