#!/bin/sh
# jxrtool against the reference codec of libjxr-tools (JxrEncApp, JxrDecApp):
#   1. the committed reference-encoder streams decode to the reference
#      decoder's pixels;
#   2. real PNGs found on the machine, encoded by JxrEncApp at a matrix of
#      settings, decode bit-exact to JxrDecApp's pixels; encoded by jxrtool at
#      the same settings, JxrDecApp and jxrtool decode them alike;
#   3. damaged files are refused with status 1.
# usage: jxrtool_test.sh <jxrtool> <testdata dir> <work dir>; 77 = skipped.
set -u
tool=$1
data=$2
work=$3
command -v JxrEncApp >/dev/null 2>&1 && command -v JxrDecApp >/dev/null 2>&1 || {
  echo "libjxr-tools not installed"
  exit 77
}
rm -rf "$work"
mkdir -p "$work"
# Failures are lines of a file: the settings loop runs in a subshell.
: >"$work/failures"
fail() {
  echo "FAIL: $*" | tee -a "$work/failures"
}

# 1. Committed streams (grey and RGB; the alpha ones are the codec tests').
for f in "$data"/*.jxr; do
  name=$(basename "$f" .jxr)
  want="$data/expected/$name.pnm"
  [ -f "$want" ] || continue
  "$tool" decode "$f" "$work/$name.pnm" || fail "decode $name"
  cmp -s "$want" "$work/$name.pnm" || fail "pixels of $name"
done

# 2. Real PNGs: a few of the machine's own, smallest first past 2 KB.
pngs=$(find /usr/share -name '*.png' -size +2k -size -300k 2>/dev/null | LC_ALL=C sort | head -n 40 |
  while read -r p; do "$tool" convert "$p" "$work/probe.pnm" >/dev/null 2>&1 && echo "$p"; done | head -n 4)
[ -n "$pngs" ] || {
  echo "no PNG files under /usr/share"
  exit 77
}
# Reference encoder settings (-f: spatial order; frequency order is its
# default) beside the same settings in jxrtool's terms.
matrix='-q 1 -l 0 -f|-q 0 -l 0
-q 40 -d 1 -l 2 -f|-q 40 -d 1 -l 2
-q 30 -d 1 -l 2|-q 30 -d 1 -l 2 -f
-q 20 -d 2 -l 0 -f|-q 20 -d 2 -l 0
-q 8 -d 3 -l 1 -U 2 2|-q 8 -d 3 -l 1 -f -t 2 2
-q 12 -d 3 -l 1 -F 3 -f|-q 12 -d 3 -l 1 -F 3
-q 16 -d 3 -l 1 -s 2|-q 16 -d 3 -l 1 -s 2 -f
-q 10 -d 2 -l 1 -U 3 2 -f|-q 10 -d 2 -l 1 -t 3 2'
n=0
for png in $pngs; do
  n=$((n + 1))
  src="$work/src$n.pnm"
  "$tool" convert "$png" "$src" || fail "convert $png"
  case $(head -c 2 "$src") in P5) grey=1 ;; *) grey=0 ;; esac
  echo "$matrix" | while IFS='|' read -r peer ours; do
    if [ $grey = 1 ]; then
      # Grey pictures: luma only.
      peer=$(echo "$peer" | sed 's/-d [0-9]/-d 0/')
      ours=$(echo "$ours" | sed 's/-d [0-9]//')
      out=2
    else
      out=9
    fi
    # shellcheck disable=SC2086
    JxrEncApp -i "$src" -o "$work/peer.jxr" $peer >/dev/null 2>&1 || { fail "JxrEncApp $peer on $png"; continue; }
    JxrDecApp -i "$work/peer.jxr" -o "$work/peer.pnm" -c $out >/dev/null 2>&1 || { fail "JxrDecApp $peer"; continue; }
    "$tool" decode "$work/peer.jxr" "$work/ours.pnm" || fail "decode ($peer) of $png"
    cmp -s "$work/peer.pnm" "$work/ours.pnm" || fail "pixels ($peer) of $png"
    # shellcheck disable=SC2086
    "$tool" encode "$src" "$work/mine.jxr" $ours || { fail "encode $ours of $png"; continue; }
    JxrDecApp -i "$work/mine.jxr" -o "$work/mine_peer.pnm" -c $out >/dev/null 2>&1 || fail "JxrDecApp of ours ($ours)"
    "$tool" decode "$work/mine.jxr" "$work/mine_ours.pnm" || fail "decode of ours ($ours)"
    cmp -s "$work/mine_peer.pnm" "$work/mine_ours.pnm" || fail "pixels of ours ($ours) on $png"
    "$tool" info "$work/mine.jxr" >"$work/info.txt" || fail "info ($ours)"
    grep -q "^width $(head -c 20 "$src" | sed -n 2p | cut -d' ' -f1)\$" "$work/info.txt" || fail "info width ($ours)"
  done
  # Lossless is lossless.
  "$tool" encode "$src" "$work/lossless.jxr" -q 0 && "$tool" decode "$work/lossless.jxr" "$work/lossless.pnm" &&
    cmp -s "$src" "$work/lossless.pnm" || fail "lossless round trip of $png"
done

# 3. Damaged files.
f="$data/rgb100x40_q8_444_spatial_o1.jxr"
head -c 60 "$f" >"$work/cut.jxr"
"$tool" decode "$work/cut.jxr" "$work/cut.pnm" 2>"$work/cut.txt"
[ $? = 1 ] && grep -q "jxrtool:" "$work/cut.txt" || fail "cut container accepted"
{ printf 'XX'; tail -c +3 "$f"; } >"$work/sig.jxr"
"$tool" info "$work/sig.jxr" 2>/dev/null
[ $? = 1 ] || fail "bad signature accepted"
printf 'not a picture' >"$work/bad.png"
"$tool" encode "$work/bad.png" "$work/bad.jxr" 2>/dev/null
[ $? = 1 ] || fail "bad input picture accepted"
"$tool" encode "$work/src1.pnm" "$work/x.jxr" -q 300 2>/dev/null
[ $? = 2 ] || fail "bad setting accepted"

failures=$(wc -l <"$work/failures")
echo "$n pictures, $failures failures"
[ "$failures" = 0 ]
