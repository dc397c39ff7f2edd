#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 60), starting from
# its seed corpus in fuzz/corpus/<name>; prints executions, coverage and crashes per target.
# Usage: fuzz/run.sh [SECONDS] [TARGET...]
# Several runs may go on in parallel once the targets are built: FUZZ_NO_BUILD=1 skips the
# configure and build steps (build once first, e.g. with fuzz/run.sh 1). FUZZ_JOBS (default 4)
# sets the build's parallelism; FUZZ_BUILD_DIR (default build-fuzz) the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${FUZZ_BUILD_DIR:-build-fuzz}
if [ "${FUZZ_NO_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$build" -G Ninja -DCHANSWEEP_FUZZ=ON -DCHANSWEEP_TESTS=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do [ -e "$f" ] && targets+=("$(basename "$f" .cpp)"); done
fi
[ ${#targets[@]} -eq 0 ] && { echo "no fuzz targets"; exit 0; }
[ "${FUZZ_NO_BUILD:-0}" = 1 ] || cmake --build "$build" -j "${FUZZ_JOBS:-4}" --target "${targets[@]}" >/dev/null
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=0
printf '%-28s %12s %8s %8s %s\n' target executions coverage corpus result
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus" "$build/artifacts/$t"
  seeds="fuzz/corpus/${t%_fuzz}"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  log="$build/artifacts/$t/log.txt"
  if "$build/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$build/artifacts/$t/" -print_final_stats=1 "${args[@]}" >"$log" 2>&1; then
    result=ok
  else
    result="CRASH (see $log)"
    failed=1
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || echo 0)
  size=$(ls "$corpus" | wc -l)
  printf '%-28s %12s %8s %8s %s\n' "$t" "${execs:-0}" "${cov:-0}" "$size" "$result"
done
exit $failed
