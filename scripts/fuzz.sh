#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) into ${BUILD_DIR:-build-fuzz}
# and runs every target of fuzz/ for the given seconds each (default 60).
#
#   scripts/fuzz.sh [seconds] [name...]     e.g. scripts/fuzz.sh 600 locale file_url
#
# A target fuzz/<name>_fuzz.cpp starts from the seeds in fuzz/seeds/<name>_fuzz/
# (or fuzz/seeds/<name>/) and uses the dictionary fuzz/<name>_fuzz.dict (or
# fuzz/<name>.dict) when present, and adds the ASan options of
# fuzz/<name>_fuzz.asan_options (one line, say quarantine_size_mb=64) when
# present. Each run keeps its corpus in
# <build>/corpus/<name>/ and its findings (crash-*, leak-*, timeout-*, oom-*)
# in <build>/findings/<name>/; a time-out (5 s per input) or a memory peak
# above 512 MB is a finding too. JOBS sets the build's parallelism (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
shift || true
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [seconds] [name...]" >&2; exit 2 ;;
esac

export CC=clang CXX=clang++
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tq-ccache}
cmake -S "$root" -B "$build" -G Ninja -DTQ_BUILD_FUZZ=ON -DTQ_SANITIZE=address \
  -DTQ_BUILD_BENCH=OFF >/dev/null

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$root"/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" .cpp)
    names+=("${n%_fuzz}")
  done
fi
targets=()
for n in "${names[@]}"; do targets+=("tq_fuzz_$n"); done
cmake --build "$build" -j "${JOBS:-3}" --target "${targets[@]}"

# The first of the given paths that exists, or nothing.
first_existing() {
  for p in "$@"; do
    if [ -e "$p" ]; then
      echo "$p"
      return
    fi
  done
}

status=0
summary=()
for n in "${names[@]}"; do
  exe=$build/fuzz/tq_fuzz_$n
  corpus=$build/corpus/$n
  findings=$build/findings/$n
  log=$build/logs/$n.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  args=(-max_total_time="$seconds" -rss_limit_mb=512 -timeout=5 -print_final_stats=1
        -artifact_prefix="$findings/")
  dict=$(first_existing "$root/fuzz/${n}_fuzz.dict" "$root/fuzz/$n.dict")
  [ -n "$dict" ] && args+=(-dict="$dict")
  asan=detect_stack_use_after_return=0:detect_leaks=1
  asan_extra=$(first_existing "$root/fuzz/${n}_fuzz.asan_options")
  [ -n "$asan_extra" ] && asan+=":$(tr -d '\n' <"$asan_extra")"
  seeds=$(first_existing "$root/fuzz/seeds/${n}_fuzz" "$root/fuzz/seeds/$n")
  dirs=("$corpus")
  [ -n "$seeds" ] && dirs+=("$seeds")
  echo "== $n: ${seconds}s${dict:+, dictionary $(basename "$dict")}${seeds:+, seeds $(basename "$seeds")}"
  rc=0
  ASAN_OPTIONS=$asan \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$exe" "${args[@]}" "${dirs[@]}" >"$log" 2>&1 || rc=$?
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -oE '(#[0-9]+|DONE).*cov: [0-9]+' "$log" | grep -oE 'cov: [0-9]+' | tail -1)
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1)
  line="$n: execs ${execs:-?}, ${cov:-cov: ?}, ${ft:-ft: ?}"
  if [ "$rc" -ne 0 ]; then
    line+=", FAILED (exit $rc; see $log and $findings)"
    status=1
  fi
  echo "$line"
  summary+=("$line")
done

echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
