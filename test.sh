#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings are errors), runs every test through ctest (the fuzz targets replay their
# committed corpora there, label "fuzz"), runs the thread tests (with and without the
# toolkit) under ThreadSanitizer,
# then explores with the libFuzzer targets side by side within one time budget.
# Exits non-zero on any failure.
#
#   ./test.sh           the gate: exploration budget FUZZ_SECONDS (default 60 s in total)
#   ./test.sh --deep    a long campaign (FUZZ_SECONDS default 3600 s in total); the inputs
#                       it finds that add coverage are merged into tests/fuzz/corpus/
#
# The exploration corpora live in ${XDG_CACHE_HOME:-~/.cache}/tellurion/fuzz/<target>,
# outside the clone; crash inputs go to build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")"

deep=0
for arg in "$@"; do
  case "$arg" in
    --deep) deep=1 ;;
    *) echo "usage: $0 [--deep]" >&2; exit 2 ;;
  esac
done

# Phase times, printed at the end whether the run passes or fails.
phases=()
phase_start=$(date +%s.%N)
phase_name=""
phase() {
  local now
  now=$(date +%s.%N)
  [ -n "$phase_name" ] && phases+=("$(awk -v a="$phase_start" -v b="$now" -v n="$phase_name" \
    'BEGIN { printf "%-32s %7.1f s", n, b - a }')")
  phase_name="$1"
  phase_start=$now
  [ -n "$phase_name" ] && echo "== $phase_name"
  return 0
}
report_phases() {
  phase ""
  echo "== Phase times (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '   %s\n' "${phases[@]}"
}
background_builds=""
on_exit() {
  local pid
  for pid in $background_builds; do kill -- "-$pid" 2>/dev/null || true; done
  report_phases
}
trap on_exit EXIT

source cmake/deps.sh
tellurion_install_deps "${TELLURION_BUILD_DEPS[@]}" "${TELLURION_TEST_DEPS[@]}"

# A comma-decimal locale: number texts must not depend on the process locale.
if ! locale -a 2>/dev/null | grep -qi '^es_AR\.utf-\?8$'; then
  localedef -i es_AR -f UTF-8 es_AR.UTF-8 2>/dev/null || sudo localedef -i es_AR -f UTF-8 es_AR.UTF-8
fi

# Parallel jobs of the builds, the tests and the exploration (TELLURION_JOBS on a shared machine).
ncpu=${TELLURION_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The tools installed above must be there: a test that cannot find one fails.
export TELLURION_REQUIRE_TOOLS=1

# The sanitizer, thread and fuzz trees keep line tables only (-g1): reports
# still name files and lines, and the builds are much lighter than with full
# debug information.
phase "Configure (ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DTELLURION_SANITIZE=ON -DTELLURION_WERROR=ON -DTELLURION_BENCH=OFF >/dev/null

# The configure step links the interpreter python3 stands for into
# build-asan/test-bin (a version manager's shim costs about a second a start);
# CTest puts it first on the tests' PATH, and so does this script for the
# test binaries it runs itself.
if [ -x build-asan/test-bin/python3 ]; then export PATH="$PWD/build-asan/test-bin:$PATH"; fi

phase "Build (ASan + UBSan)"
cmake --build build-asan -j "$ncpu"

# The thread-test and fuzz trees build in the background at the lowest
# priority while the tests run (many tests wait on timers, peers and child
# processes rather than on the processor); each is awaited before its use.
bg_logs=build-asan/background-builds
mkdir -p "$bg_logs"
build_tsan() {
  # One TSan tree with the GUI on, of which only the thread-test binaries are
  # built: threads_tests and update_tests (no toolkit: the update client's HTTP,
  # queries and installer check, with their peers and aborts on other threads)
  # and threads_gui_tests (window calls from a worker, the UI host, the update
  # client's worker and manager).
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
    -DTELLURION_TSAN=ON -DTELLURION_GUI=ON -DTELLURION_WERROR=ON >/dev/null &&
  nice -n 19 cmake --build build-tsan -j "$ncpu" --target threads_tests update_tests threads_gui_tests
}
build_fuzz() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DTELLURION_FUZZ=ON -DTELLURION_TESTS=OFF -DTELLURION_WERROR=ON >/dev/null || return 1
  local targets=() src f
  for src in tests/fuzz/fuzz_*.cpp; do
    [ -e "$src" ] || continue
    f=$(basename "$src" .cpp)
    # Targets whose libraries this configuration does not build are left out.
    if ninja -C build-fuzz -t query "$f" >/dev/null 2>&1; then targets+=("$f"); fi
  done
  printf '%s\n' "${targets[@]}" >build-fuzz/targets.txt
  [ ${#targets[@]} -eq 0 ] || nice -n 19 cmake --build build-fuzz -j "$ncpu" --target "${targets[@]}"
}
# Each in a session of its own, so that a run that stops early ends them whole.
export -f build_tsan build_fuzz
export ncpu
setsid bash -c build_tsan >"$bg_logs/tsan.log" 2>&1 &
tsan_build=$!
setsid bash -c build_fuzz >"$bg_logs/fuzz.log" 2>&1 &
fuzz_build=$!
background_builds="$tsan_build $fuzz_build"
# Waits for a background build; on failure shows its log and stops.
await_build() {
  local pid=$1 log=$2 name=$3
  if ! wait "$pid"; then
    echo "== $name build failed; its log ($log):"
    cat "$log"
    exit 1
  fi
  background_builds=${background_builds//$pid/}
}

phase "Tests"
ctest --test-dir build-asan -j "$ncpu" --output-on-failure --timeout 300 -LE '^fuzz$'

phase "Main window screenshot (Xvfb)"
# The program on a virtual display with the sample log; the picture is kept
# for people to look at.
tests/app/xvfb_screenshot.sh build-asan build-asan/artifacts/main-window.png
tests/map/xvfb_preview_shot.sh build-asan build-asan/artifacts

phase "Fuzz corpora replay"
ctest --test-dir build-asan -j "$ncpu" --output-on-failure --timeout 300 -L '^fuzz$' \
  --test-output-size-failed 4000000

phase "Thread tests build (TSan, rest of the background build)"
await_build "$tsan_build" "$bg_logs/tsan.log" "TSan"

phase "Thread tests (TSan)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/threads_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/update_tests

phase "GUI thread tests (TSan)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/threads_gui_tests

phase "Fuzz build (clang, rest of the background build)"
await_build "$fuzz_build" "$bg_logs/fuzz.log" "Fuzz"
fuzzers=()
while IFS= read -r f; do [ -n "$f" ] && fuzzers+=("$f"); done <build-fuzz/targets.txt

if [ $deep -eq 1 ]; then
  budget=${FUZZ_SECONDS:-3600}
else
  budget=${FUZZ_SECONDS:-60}
fi
phase "Fuzz exploration (${budget} s)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tellurion/fuzz"
logs=build-fuzz/logs
artifacts=build-fuzz/artifacts
mkdir -p "$logs" "$artifacts"
# nproc targets at a time; every round gets an equal share of the budget.
n=${#fuzzers[@]}
rounds=$(( (n + ncpu - 1) / ncpu ))
[ "$rounds" -lt 1 ] && rounds=1
each=$(( budget / rounds ))
[ "$each" -lt 1 ] && each=1
explore() {
  local f=$1
  local dirs=("$cache/$f")
  mkdir -p "$cache/$f"
  [ -d "tests/fuzz/corpus/$f" ] && dirs+=("tests/fuzz/corpus/$f")
  [ -d "tests/fuzz/seeds/$f" ] && dirs+=("tests/fuzz/seeds/$f")
  local rc=0
  "build-fuzz/tests/fuzz/$f" -max_total_time="$each" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$f-" "${dirs[@]}" >"$logs/$f.log" 2>&1 || rc=$?
  echo "$rc" >"$logs/$f.rc"
}
failed=()
for f in "${fuzzers[@]}"; do
  rm -f "$logs/$f.rc"
  while [ "$(jobs -rp | wc -l)" -ge "$ncpu" ]; do wait -n || true; done
  explore "$f" &
done
wait
for f in "${fuzzers[@]}"; do
  if [ "$(cat "$logs/$f.rc" 2>/dev/null)" = 0 ]; then
    echo "-- $f: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$logs/$f.log" | tail -n 1 || true)"
  else
    failed+=("$f")
  fi
done
for f in "${failed[@]}"; do
  echo "== fuzz target $f failed; its whole log ($logs/$f.log):"
  cat "$logs/$f.log"
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz targets failed: ${failed[*]} (inputs in $artifacts/)"; exit 1; }

if [ $deep -eq 1 ]; then
  phase "Corpus merge"
  for f in "${fuzzers[@]}"; do
    mkdir -p "tests/fuzz/corpus/$f"
    "build-fuzz/tests/fuzz/$f" -merge=1 -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$artifacts/$f-" \
      "tests/fuzz/corpus/$f" "$cache/$f" >"$logs/$f.merge.log" 2>&1 \
      || { cat "$logs/$f.merge.log"; exit 1; }
    echo "-- $f: $(ls "tests/fuzz/corpus/$f" | wc -l) inputs in tests/fuzz/corpus/$f"
  done
fi
phase ""
echo "== All tests passed"
