#!/bin/bash
# The GL stage's frame of 300 overlapping shapes (BM_SceneGl: solids or
# radial gradients, 4 samples or none) beside the rasterizer's frame of the
# same lists (BM_SceneSoftware), CPU per frame, the two alternating round by
# round, every process pinned to one core. Two ways of counting the GL side:
# - one thread: llvmpipe without threads of its own (LP_NUM_THREADS=0), so
#   the calling thread's CPU is the whole frame, ours and llvmpipe's
#   rasterizing together;
# - calling thread: llvmpipe with two rasterizing threads (on the same
#   core), so the calling thread's CPU is ours and the driver's front end
#   (state, vertices, binning), not the fragments.
# Medians with the spread (min-max) of the per-round ratios.
#
#   bench/gl_stage_vs_software.sh BUILD_DIR [ROUNDS] [CORE]
# (BIN=path runs another build of the benchmark program.)
set -u
build=${1:?build directory}
rounds=${2:-7}
core=${3:-3}
bin=${BIN:-$build/bench/tq_bench_gl_renderer}

. "$(dirname "$0")/side_by_side.sh"
SBS_CORE=$core

cpu_ms() {  # threads filter -> CPU ms per iteration (the calling thread)
  (export LP_NUM_THREADS=$1; sbs_cpu "$bin" "$2")
}

printf '| scene | samples | counted | GL ms | software ms | ratio (min-max of rounds) |\n'
printf '|---|---|---|---|---|---|\n'
for kind in 0 1; do
  peer="BM_SceneSoftware/$kind/"
  for samples in 0 4; do
    ours="BM_SceneGl/$kind/$samples/"
    for threads in 0 2; do
      to=() tp=() tr=()
      for ((i = 0; i < rounds; ++i)); do
        a=$(cpu_ms "$threads" "$ours")
        b=$(cpu_ms "$threads" "$peer")
        to+=("$a") tp+=("$b")
        tr+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')")
      done
      read -r mo _ _ <<<"$(sbs_stats "${to[@]}")"
      read -r mp _ _ <<<"$(sbs_stats "${tp[@]}")"
      read -r mr lo hi <<<"$(sbs_stats "${tr[@]}")"
      printf '| %s | %s | %s | %s | %s | %s (%s-%s) |\n' "$([ "$kind" = 0 ] && echo solids || echo radial)" \
        "$samples" "$([ "$threads" = 0 ] && echo "one thread" || echo "calling thread")" "$mo" "$mp" "$mr" "$lo" "$hi"
    done
  done
done
