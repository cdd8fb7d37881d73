#!/usr/bin/env bash
# Builds the benchmarks in Release (into build-bench/) and runs them.
#   ./bench.sh                 every bench_* program
#   ./bench.sh bench_shp ...   the ones named
# Extra Google Benchmark options go in BENCH_ARGS, e.g. BENCH_ARGS=--benchmark_filter=Write.
set -euo pipefail
cd "$(dirname "$0")"
source cmake/deps.sh
tellurion_install_deps "${TELLURION_BUILD_DEPS[@]}" "${TELLURION_TEST_DEPS[@]}"

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELLURION_BENCH=ON \
  -DTELLURION_TESTS=OFF >/dev/null
benches=("$@")
if [ ${#benches[@]} -eq 0 ]; then
  for src in bench/bench_*.cpp; do
    b=$(basename "$src" .cpp)
    if ninja -C build-bench -t query "$b" >/dev/null 2>&1; then benches+=("$b"); fi
  done
fi
cmake --build build-bench -j "${BENCH_JOBS:-$(nproc)}" --target "${benches[@]}"
export QT_QPA_PLATFORM=offscreen
echo "== load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for b in "${benches[@]}"; do
  echo "== $b"
  # shellcheck disable=SC2086
  "build-bench/bench/$b" ${BENCH_ARGS:-}
done
