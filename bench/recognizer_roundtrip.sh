#!/bin/sh
# A recognition request's round trip, main to worker to main, through the
# real channels: tq-play running the probe movie (src/game/worker/probe)
# with one strokegen area sent again on each reply, one in flight at a time,
# beside Node's worker_threads running the JavaScript transcription of
# rasterising, scans and tracing (bench/recognizer_roundtrip_peer.js; our
# worker also runs the digit decision). Wall time; ours is the difference of
# runs with N and with 0 round trips, over N. Rounds alternate.
#   bench/recognizer_roundtrip.sh [BUILD_DIR] [N] [ROUNDS]
set -e
build=${1:-build}
n=${2:-2000}
rounds=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
ninja -C "$build" tq-play tq-vecl-probe vecl-movie strokegen >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/app"
"$build/tools/strokegen/strokegen" --digits 7 --seed 3 > "$tmp/area.json"
area=$(cat "$tmp/area.json")
for k in 0 "$n"; do
  printf '{"messages":[[%s],{"pingpong":%s}]}' "$area" "$k" > "$tmp/m$k.json"
  "$build/src/game/worker/tq-vecl-probe" "$tmp/app/p$k.qpv" "$build/workers/vecl.qpv" "$tmp/m$k.json"
done
wall() {
  s=$(date +%s%N)
  "$build/src/app/tq-play" --headless --frames 100000 "$tmp/app" "app:/p$1.qpv" >"$tmp/out" 2>/dev/null
  e=$(date +%s%N)
  grep -q "answered" "$tmp/out" || { echo "tq-play: no answer" >&2; exit 1; }
  echo $(( (e - s) / 1000 ))
}
ours="" peer=""
for r in $(seq "$rounds"); do
  t0=$(wall 0)
  tn=$(wall "$n")
  ours="$ours $(( (tn - t0) / n ))"
  peer="$peer $(node "$here/recognizer_roundtrip_peer.js" "$tmp/area.json" "$n")"
done
echo "$ours" | tr ' ' '\n' | grep . > "$tmp/ours"
echo "$peer" | tr ' ' '\n' | grep . > "$tmp/peer"
paste "$tmp/ours" "$tmp/peer" | awk '
  { o[NR] = $1; p[NR] = $2; r[NR] = $1 / $2 }
  function median(a, n,   i, j, t, b) {
    for (i = 1; i <= n; ++i) b[i] = a[i]
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (b[j] < b[i]) { t = b[i]; b[i] = b[j]; b[j] = t }
    return n % 2 ? b[(n + 1) / 2] : (b[n / 2] + b[n / 2 + 1]) / 2
  }
  END {
    lo = r[1]; hi = r[1]; for (i = 2; i <= NR; ++i) { if (r[i] < lo) lo = r[i]; if (r[i] > hi) hi = r[i] }
    printf "round trip (wall, us per request, %d alternated rounds): ours %.0f, node %.1f, ratio %.2f (rounds %.2f-%.2f)\n", NR, median(o, NR), median(p, NR), median(r, NR), lo, hi
  }'
