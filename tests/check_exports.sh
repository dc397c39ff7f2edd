#!/bin/sh
# The library's dynamic symbols are exactly the names its headers declare with CHANSWEEP_API.
# Usage: check_exports.sh LIBRARY SOURCE_DIR
set -eu
lib=$1
src=$2
tmp=${TEST_TMPDIR:-.}/exports.$$
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT
# C++ symbols (_Z...) are the standard library's inline instantiations; __... are sanitizer
# and runtime symbols.
nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -e '^_Z' -e '^__' -e '^_init$' -e '^_fini$' | sort -u >"$tmp/exported"
find "$src/util" "$src/common" "$src/dvb" "$src/platform" -name '*.h' 2>/dev/null | sort | while read -r h; do
  # A declaration: CHANSWEEP_API ... name( or CHANSWEEP_API extern ... name;
  grep -v '^#' "$h" | sed -n 's/^.*CHANSWEEP_API[^(;]*[^A-Za-z0-9_]\([A-Za-z_][A-Za-z0-9_]*\) *[(;\[].*$/\1/p'
done | sort -u >"$tmp/declared"
undeclared=$(comm -23 "$tmp/exported" "$tmp/declared")
missing=$(comm -13 "$tmp/exported" "$tmp/declared")
status=0
if [ -n "$missing" ]; then
  echo "declared with CHANSWEEP_API but not exported by the library:"
  echo "$missing" | sed 's/^/  /'
  status=1
fi
if [ -n "$undeclared" ]; then
  echo "exported but not declared with CHANSWEEP_API:"
  echo "$undeclared" | sed 's/^/  /'
  status=1
fi
[ "$status" = 0 ] || exit 1
echo "$(wc -l <"$tmp/exported") exported symbols, all declared"
