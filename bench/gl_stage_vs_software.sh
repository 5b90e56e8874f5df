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

cpu_ms() {  # binary filter -> CPU ms per iteration (the calling thread), LP_THREADS rasterizing threads
  (export LP_NUM_THREADS=$LP_THREADS; sbs_cpu "$1" "$2")
}

printf '| scene | samples | counted | GL ms | software ms | ratio (min-max of rounds) |\n'
printf '|---|---|---|---|---|---|\n'
for kind in 0 1; do
  peer="BM_SceneSoftware/$kind/"
  for samples in 0 4; do
    ours="BM_SceneGl/$kind/$samples/"
    for threads in 0 2; do
      SBS_ROUNDS=$rounds LP_THREADS=$threads
      read -r mo mp mr lo hi <<<"$(sbs_alternate cpu_ms "$bin" "$ours" "$peer")"
      printf '| %s | %s | %s | %s | %s | %s (%s-%s) |\n' "$([ "$kind" = 0 ] && echo solids || echo radial)" \
        "$samples" "$([ "$threads" = 0 ] && echo "one thread" || echo "calling thread")" "$mo" "$mp" "$mr" "$lo" "$hi"
    done
  done
done
