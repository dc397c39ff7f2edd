# The checks of the VM tests' scripts (sourced by run-probe.sh and check-scans.sh): each check
# prints "ok" or "FAIL" with its description and is counted.
passed=0 failed=0
check() {  # DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok   $what"
  else
    failed=$((failed + 1))
    echo "FAIL $what"
  fi
}
