#!/usr/bin/env bash
# The SQL and digest rows beside their peers, arms alternated round by round,
# CPU seconds of the work on both sides (the digest's: our in-process
# digest of a 64 MB buffer beside `openssl speed -bytes 67108864 -evp
# sha256`, whose figure is also CPU time over one buffer of that size):
#   bench/sql_vs_peers.sh BENCH_PROGRAM [ROUNDS]
# BENCH_PROGRAM is tq_bench_sql built with -DTQ_BENCH_COMPILE_ONLY=OFF.
set -euo pipefail
prog=$1
rounds=${2:-7}
here=$(cd "$(dirname "$0")" && pwd)
ours() {  # filter -> CPU seconds of one iteration
  "$prog" --benchmark_filter="$1" --benchmark_min_time=0.01 --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"]/1000.0)'
}
declare -A samples
for ((r = 0; r < rounds; ++r)); do
  samples[ins_ours]+="$(ours 'SqlInserts/0') "
  samples[ins_peer]+="$(python3 "$here/sql_peer.py" inserts) "
  samples[ins_keyed]+="$(ours 'SqlInserts/1') "
  samples[sel_ours]+="$(ours 'SqlSelectPaged/0') "
  samples[sel_peer]+="$(python3 "$here/sql_peer.py" select) "
  samples[sel_keyed]+="$(ours 'SqlSelectPaged/1') "
  samples[ins_plain1k]+="$(ours 'SqlInserts/2') "
  samples[sel_plain1k]+="$(ours 'SqlSelectPaged/2') "
  samples[job_ins]+="$(ours 'SqlJobInserts') "
  samples[job_sel]+="$(ours 'SqlJobSelectPaged/0') "
  samples[job_sel_async]+="$(ours 'SqlJobSelectPaged/1') "
  samples[sha_ours]+="$(ours 'Sha256_64MB') "
  samples[sha_peer]+="$(openssl speed -seconds 1 -bytes 67108864 -evp sha256 2>/dev/null |
    awk '/^sha256/ { sub("k", "", $2); print 67108864 / ($2 * 1000) }') "
done
for k in ins_ours ins_peer ins_keyed ins_plain1k sel_ours sel_peer sel_keyed sel_plain1k job_ins job_sel job_sel_async sha_ours sha_peer; do echo "$k ${samples[$k]}"; done |
  python3 -c '
import statistics, sys
v = {l.split()[0]: [float(x) for x in l.split()[1:]] for l in sys.stdin}
def row(name, a, b):
    ratios = [x / y for x, y in zip(v[a], v[b])]
    print("%-34s median %.3fx  (min %.3f, max %.3f; ours %.3f s, peer %.3f s median)" % (
        name, statistics.median(ratios), min(ratios), max(ratios), statistics.median(v[a]), statistics.median(v[b])))
row("inserts: ours / python sqlite3", "ins_ours", "ins_peer")
row("select paged: ours / python", "sel_ours", "sel_peer")
row("inserts: keyed / plain", "ins_keyed", "ins_ours")
row("select paged: keyed / plain", "sel_keyed", "sel_ours")
row("inserts: keyed / plain in 1 KB pages", "ins_keyed", "ins_plain1k")
row("select: keyed / plain in 1 KB pages", "sel_keyed", "sel_plain1k")
row("job inserts: ours / python", "job_ins", "ins_peer")
row("job select paged: ours / python", "job_sel", "sel_peer")
row("job select on the worker / python", "job_sel_async", "sel_peer")
row("sha-256 64 MB: ours / openssl", "sha_ours", "sha_peer")
'
