#!/usr/bin/env bash
# Tests of scripts/check-native-errors.sh (ctest runs this): the tree's own
# native folders pass; planted raises of the layer's numbers fail, while
# comments, strings and tests are left.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check="$here/check-native-errors.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tq-native-errors.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

out=$(bash "$check" 2>&1) || fail "the tree's native folders: $out"

mkdir -p "$work/bad" "$work/good"
printf '%s\n' 'void f(pc::Frame& f) {' '  f.throwError(f.classOf<ArgumentError>(), 2008, "x"_s);' '}' >"$work/bad/A.cpp"
printf '%s\n' '  toplevel->throwError(24, 2000);' >"$work/bad/B.h"
out=$(bash "$check" "$work/bad" 2>&1) && fail "planted raises passed"
[ "$(grep -c . <<<"$out")" = 2 ] || fail "expected two findings, got: $out"
grep -q 'A.cpp:2: ' <<<"$out" || fail "the finding names no file and line: $out"

printf '%s\n' '// raises 2008 through the check layer' 'const char* t = "Error #2007";' 'int x = 120080; double y = 2.008;' \
  '/* 2027 */ int z = 0;' >"$work/good/C.cpp"
printf '%s\n' 'EXPECT_EQ(r.id, 2008);' >"$work/good/C_test.cpp"
out=$(bash "$check" "$work/good" 2>&1) || fail "comments, strings, other numbers and tests were reported: $out"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "check-native-errors: all cases pass"
