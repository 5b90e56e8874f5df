#!/usr/bin/env bash
# The API natives raise their standard argument and security errors through
# one check layer (src/player/script/native_checks.h), so each keeps one
# class, template and argument texts. This check fails on any of those
# numbers in the code of the native folders (comments, tests and their
# test_support.h headers aside):
#   2000 2001 2005 2007 2008 2027 (argument and context checks)
#   2028 2122 2123 2146 2147 2148 2156 2169 2176 2193 (sandbox violations)
#
# Usage: check-native-errors.sh [folder...] (default: the tree's native
# folders, src/api). Prints "file:line: number" per finding; exit 1 on any.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -eq 0 ]; then
  set -- "$root/src/api"
fi
numbers='2000|2001|2005|2007|2008|2027|2028|2122|2123|2146|2147|2148|2156|2169|2176|2193'
found=0
while IFS= read -r -d '' file; do
  case "$file" in *_test.cpp | */test_support.h) continue ;; esac
  # Line comments, block comments and string literals are no raising code.
  hits=$(sed -E 's://.*$::; s:/\*.*\*/::g; s:"([^"\\]|\\.)*"::g' "$file" |
         grep -nE "(^|[^0-9A-Za-z_.])($numbers)([^0-9A-Za-z_.]|$)" || true)
  if [ -n "$hits" ]; then
    while IFS= read -r hit; do
      echo "${file#"$root"/}:${hit%%:*}: ${hit#*:}"
    done <<<"$hits"
    found=1
  fi
done < <(find "$@" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) -print0 | LC_ALL=C sort -z)
exit $found
