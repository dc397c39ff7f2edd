#!/usr/bin/env bash
# Runs every unit and end-to-end test under valgrind's memcheck, one process per test as CTest
# runs them, and every chansweep that the end-to-end tests start under memcheck as well.
# - Test processes: any invalid access or use of an uninitialised value, and any block lost at
#   exit (definitely, indirectly or possibly). Blocks still reachable there are not counted: the
#   test framework keeps its registry, and forked children (death tests) end in the middle.
# - chansweep runs: the same, and also every block still reachable at the end of the run, except
#   the process-lifetime state named and explained in scripts/valgrind.supp.
# Usage: scripts/valgrind-tests.sh [GTEST_FILTER]     (run by hand; takes a while)
# VALGRIND_JOBS (default 3) tests run at once; the build goes to build-valgrind (-j4).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$source_dir/build-valgrind
filter=${1:-*}
jobs=${VALGRIND_JOBS:-3}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCHANSWEEP_TESTS=ON >/dev/null
cmake --build "$build" -j4 >/dev/null

logs=$build/valgrind-logs
rm -rf "$logs"
mkdir -p "$logs" "$build/test-tmp"

# Full test names (Suite.Test, with parameterised suites and tests), as CTest knows them.
"$build/tests/chansweep_tests" --gtest_list_tests --gtest_filter="$filter" | awk '
  /^[^ ]/ { suite = $1; next }
  /^  /   { print suite $1 }' >"$logs/tests.txt"

common="--tool=memcheck --leak-check=full --num-callers=40 --error-exitcode=99 -q"
common="$common --suppressions=$source_dir/scripts/valgrind.supp --gen-suppressions=all"

# The tests find chansweep in CHANSWEEP_TEST_BIN: a directory that mirrors the build directory,
# with chansweep replaced by a wrapper that runs it under memcheck, leaks of every kind counted.
shim=$logs/bin
mkdir -p "$shim"
for entry in "$build"/*; do ln -s "$entry" "$shim/"; done
rm "$shim/chansweep"
# A run that its test stops with a signal (CHANSWEEP_TEST_STOPPED set) ends in the middle of its
# work: what it still holds then is no leak.
{
  echo '#!/bin/sh'
  echo 'kinds=all; [ -n "${CHANSWEEP_TEST_STOPPED:-}" ] && kinds=definite,indirect,possible'
  echo "exec valgrind $common --show-leak-kinds=\$kinds --errors-for-leak-kinds=\$kinds" \
    "--log-file=\"\${VALGRIND_LOG_DIR:?}/chansweep-%p.log\" \"$build/chansweep\" \"\$@\""
} >"$shim/chansweep"
chmod +x "$shim/chansweep"

export TEST_TMPDIR=$build/test-tmp TMPDIR=$build/test-tmp CHANSWEEP_TEST_BIN=$shim CHANSWEEP_SOURCE_DIR=$source_dir
export VALGRIND_TEST_OPTS="$common --errors-for-leak-kinds=definite,indirect,possible"
export logs build

# Whether a memcheck log holds a finding: valgrind's own note about an ioctl it does not model
# (the pseudo-terminal tests' TIOCSPTLCK) is none.
is_finding() {
  [ -s "$1" ] && grep -q -v -e 'noted but unhandled ioctl' -e 'This could cause spurious value errors' \
    -e 'See README_MISSING_SYSCALL_OR_IOCTL' "$1"
}
export -f is_finding

run_one() {
  local name=$1 id status findings=0
  id=$(printf '%s' "$name" | tr -c 'A-Za-z0-9_.-' '_')
  mkdir -p "$logs/$id"
  # shellcheck disable=SC2086
  if VALGRIND_LOG_DIR=$logs/$id valgrind $VALGRIND_TEST_OPTS --log-file="$logs/$id/test-%p.log" \
      "$build/tests/chansweep_tests" --gtest_filter="$name" >"$logs/$id/output.txt" 2>&1; then
    status=ok
  else
    status=FAILED
  fi
  # With -q a log holds findings only; an empty log is a clean process.
  for f in "$logs/$id"/*.log; do is_finding "$f" && findings=$((findings + 1)); done
  [ "$findings" -gt 0 ] && status="$status, $findings process(es) with findings"
  printf '%s: %s\n' "$name" "$status"
}
export -f run_one

count=$(wc -l <"$logs/tests.txt")
echo "running $count tests under valgrind, $jobs at a time; logs in $logs"
xargs -a "$logs/tests.txt" -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} | tee "$logs/summary.txt" | grep -v ': ok$' || true
bad=$(grep -vc ': ok$' "$logs/summary.txt" || true)
echo "$((count - bad)) of $count tests clean under valgrind"
[ "$bad" -eq 0 ]
