#!/bin/sh
# A library's dynamic symbols are exactly the names that the given headers (files, or folders
# searched for *.h) declare with the given export macro.
# Usage: check_exports.sh LIBRARY MACRO HEADER_OR_FOLDER...
set -eu
lib=$1
macro=$2
shift 2
tmp=${TEST_TMPDIR:-.}/exports.$$
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT
# C++ symbols (_Z...) are the foundation's C++ interface and the standard library's inline
# instantiations; __... are sanitizer and runtime symbols.
nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -e '^_Z' -e '^__' -e '^_init$' -e '^_fini$' -e '^_edata$' \
  -e '^_end$' -e '^__bss_start$' | sort -u >"$tmp/exported"
find "$@" -name '*.h' 2>/dev/null | sort | while read -r h; do
  # A declaration: MACRO ... name( or MACRO extern ... name;
  grep -v '^#' "$h" | sed -n "s/^.*$macro [^(;]*[^A-Za-z0-9_]\([A-Za-z_][A-Za-z0-9_]*\) *[(;\[].*\$/\1/p"
done | sort -u >"$tmp/declared"
undeclared=$(comm -23 "$tmp/exported" "$tmp/declared")
missing=$(comm -13 "$tmp/exported" "$tmp/declared")
status=0
if [ -n "$missing" ]; then
  echo "declared with $macro but not exported by $lib:"
  echo "$missing" | sed 's/^/  /'
  status=1
fi
if [ -n "$undeclared" ]; then
  echo "exported by $lib but not declared with $macro:"
  echo "$undeclared" | sed 's/^/  /'
  status=1
fi
[ "$status" = 0 ] || exit 1
echo "$(wc -l <"$tmp/exported") exported symbols of $(basename "$lib"), all declared with $macro"
