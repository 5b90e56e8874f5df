#!/usr/bin/env bash
# The SQL statement natives beside Python's sqlite3 module: 100,000
# parameterised inserts in one transaction (one execute each, the three
# parameters set on the statement's parameters object) and the 100,000 rows
# read back in pages of 1,000, through tq-play's whole process. Our rows are
# differences of process CPU (user + system) between movies that do one
# phase more (bench_inserts less bench_idle, bench_select less
# bench_inserts), so start-up and the table cancel out; the peer's are the
# CPU of the same work inside Python (bench/sql_peer.py). Arms alternate
# round by round. The engines differ: ours is Debian's SQLCipher build,
# Python's the stock SQLite. The keyed rows are the same movies on a
# database opened with a 16-byte key, beside our plain ones. The digest
# row is Digest.hash's SHA-256 of a 64 MB byte array (a movie that also
# hashes less one that only makes the array) beside `openssl dgst -sha256`
# of a 64 MB file (less the same tool on an empty file), CPU both sides.
#   bench/sql_natives.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=$1
rounds=${2:-7}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/tq-sql-natives-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/storage"
"$build/bench/tq_bench_sql_natives_movies" "$work/app"
cpu() {  # movie -> CPU seconds of one tq-play run
  python3 - "$build/src/app/tq-play" "$work" "$1" <<'PY'
import resource, subprocess, sys
play, work, movie = sys.argv[1:]
out = subprocess.run([play, "--headless", "--frames", "2", "--storage", work + "/storage", work + "/app",
                      "app:/" + movie], capture_output=True, text=True)
if out.returncode != 0 or "bench done" not in out.stdout:
    sys.exit("tq-play failed: " + out.stdout + out.stderr)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)
PY
}
head -c 67108864 /dev/zero > "$work/64mb"
: > "$work/empty"
dgst() {  # file -> CPU seconds of one openssl dgst run
  python3 - "$1" <<'PY'
import resource, subprocess, sys
subprocess.run(["openssl", "dgst", "-sha256", sys.argv[1]], check=True, capture_output=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)
PY
}
declare -A samples
for ((r = 0; r < rounds; ++r)); do
  idle=$(cpu bench_idle.qpv)
  ins=$(cpu bench_inserts.qpv)
  sel=$(cpu bench_select.qpv)
  samples[ins_ours]+="$(python3 -c "print($ins - $idle)") "
  samples[sel_ours]+="$(python3 -c "print($sel - $ins)") "
  samples[ins_peer]+="$(python3 "$here/sql_peer.py" inserts) "
  samples[sel_peer]+="$(python3 "$here/sql_peer.py" select) "
  kidle=$(cpu bench_keyed_idle.qpv)
  kins=$(cpu bench_keyed_inserts.qpv)
  ksel=$(cpu bench_keyed_select.qpv)
  samples[ins_keyed]+="$(python3 -c "print($kins - $kidle)") "
  samples[sel_keyed]+="$(python3 -c "print($ksel - $kins)") "
  buf=$(cpu bench_buffer.qpv)
  dig=$(cpu bench_digest.qpv)
  samples[dig_ours]+="$(python3 -c "print($dig - $buf)") "
  full=$(dgst "$work/64mb")
  none=$(dgst "$work/empty")
  samples[dig_peer]+="$(python3 -c "print($full - $none)") "
done
for k in ins_ours ins_peer sel_ours sel_peer ins_keyed sel_keyed dig_ours dig_peer; do echo "$k ${samples[$k]}"; done |
  python3 -c '
import statistics, sys
v = {l.split()[0]: [float(x) for x in l.split()[1:]] for l in sys.stdin}
def row(name, a, b):
    ratios = [x / y for x, y in zip(v[a], v[b])]
    print("%-38s median %.3fx  (min %.3f, max %.3f; %.3f s beside %.3f s, medians)" % (
        name, statistics.median(ratios), min(ratios), max(ratios), statistics.median(v[a]), statistics.median(v[b])))
row("natives inserts: ours / python sqlite3", "ins_ours", "ins_peer")
row("natives select paged: ours / python", "sel_ours", "sel_peer")
row("natives inserts: keyed / plain", "ins_keyed", "ins_ours")
row("natives select paged: keyed / plain", "sel_keyed", "sel_ours")
row("Digest SHA-256 64 MB: ours / openssl", "dig_ours", "dig_peer")
'
