#!/bin/bash
# Sourced by the bench scripts that set one of our benchmarks beside a peer's
# in the same binary: instructions of one iteration's timed work (callgrind,
# counting only the function the toggle names, the never-inlined timedWork by
# default) and CPU-time medians with their spread, ours and the peer
# alternating round by round so that both see the same machine load.
#
# Settings (variables, read when a row runs):
#   SBS_ROUNDS  rounds of each side (default 7)
#   SBS_UNIT    ms or us, the unit of the CPU columns (default ms)
#   SBS_CORE    a core to pin the timed runs to (default: not pinned)
#   SBS_TOGGLE_OURS, SBS_TOGGLE_PEER  callgrind toggles (default '*timedWork*')
#
#   sbs_header PEER_NAME        the table's two header lines
#   sbs_row LABEL BIN OURS PEER one row: filters are Google Benchmark filters
# The instruction columns are "-" without valgrind.

sbs_tmp=$(mktemp -d)
trap 'rm -rf "$sbs_tmp"' EXIT

# Instructions of one iteration (a minimum time of 0 runs one iteration).
sbs_instructions() {  # binary filter toggle
  command -v valgrind >/dev/null || return 0
  valgrind --tool=callgrind --callgrind-out-file="$sbs_tmp/cg" --collect-atstart=no --toggle-collect="$3" \
    "$1" --benchmark_filter="$2" --benchmark_min_time=0 >/dev/null 2>&1
  awk '/^summary:|^totals:/ { print $2; exit }' "$sbs_tmp/cg" 2>/dev/null
}

sbs_cpu() {  # binary filter -> CPU per iteration in SBS_UNIT
  local pin=()
  [ -n "${SBS_CORE:-}" ] && pin=(taskset -c "$SBS_CORE")
  "${pin[@]}" "$1" --benchmark_filter="$2" --benchmark_min_time=0.3 --benchmark_format=csv 2>/dev/null |
    awk -F, -v unit="${SBS_UNIT:-ms}" '/^"/ && NR > 1 { t = $4; u = $5; gsub(/"/, "", u);
             ns = u == "ns" ? t : u == "us" ? t * 1e3 : u == "ms" ? t * 1e6 : t * 1e9;
             print unit == "us" ? ns / 1e3 : ns / 1e6; exit }'
}

sbs_stats() {  # values... -> "median min max"
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                        printf "%.3f %.3f %.3f", m, v[1], v[NR] }'
}

# Alternated rounds: "our median, the peer's median, the ratio's median,
# min and max", CPU read by the given command (binary filter -> time).
sbs_alternate() {  # cpu-command binary ours peer
  local cpu=$1 bin=$2 ours=$3 peer=$4 a b i mo mp mr lo hi
  local to=() tp=() tr=()
  for ((i = 0; i < ${SBS_ROUNDS:-7}; ++i)); do
    a=$("$cpu" "$bin" "$ours")
    b=$("$cpu" "$bin" "$peer")
    to+=("$a") tp+=("$b")
    tr+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')")
  done
  read -r mo _ _ <<<"$(sbs_stats "${to[@]}")"
  read -r mp _ _ <<<"$(sbs_stats "${tp[@]}")"
  read -r mr lo hi <<<"$(sbs_stats "${tr[@]}")"
  echo "$mo $mp $mr $lo $hi"
}

sbs_header() {  # peer name
  local u=${SBS_UNIT:-ms}
  printf '| row | ours M instr | %s M instr | ratio | ours %s | %s %s | ratio (min-max of rounds) |\n' "$1" "$u" "$1" "$u"
  printf '|---|---|---|---|---|---|---|\n'
}

sbs_row() {  # label binary ours peer
  local label=$1 bin=$2 ours=$3 peer=$4 io ip ir=- mo mp mr lo hi
  io=$(sbs_instructions "$bin" "$ours" "${SBS_TOGGLE_OURS:-*timedWork*}")
  ip=$(sbs_instructions "$bin" "$peer" "${SBS_TOGGLE_PEER:-*timedWork*}")
  if [ -n "$io" ] && [ -n "$ip" ]; then
    ir=$(awk -v a="$io" -v b="$ip" 'BEGIN { printf "%.2f", a / b }')
    io=$(awk -v a="$io" 'BEGIN { printf "%.2f", a / 1e6 }')
    ip=$(awk -v a="$ip" 'BEGIN { printf "%.2f", a / 1e6 }')
  else
    io=- ip=-
  fi
  read -r mo mp mr lo hi <<<"$(sbs_alternate sbs_cpu "$bin" "$ours" "$peer")"
  printf '| %s | %s | %s | %s | %s | %s | %s (%s-%s) |\n' "$label" "$io" "$ip" "$ir" "$mo" "$mp" "$mr" "$lo" "$hi"
}
