#!/bin/sh
# "_root.a.b.c" resolved from text (BM_ResolveRootPathText) in two builds of
# this runtime and Node's walk of the same objects by name, rounds
# alternated among the three (bench/clip_old_new.sh): before and after a
# change to the path resolver.
#   bench/clip_path_old_new.sh OLD_BENCH_BINARY NEW_BENCH_BINARY [ROUNDS]
# (the binaries are tq_bench_clip_properties of each build)
set -eu
exec sh "$(dirname "$0")/clip_old_new.sh" ResolveRootPathText walk 2x \
  "${1:?old tq_bench_clip_properties}" "${2:?new tq_bench_clip_properties}" "${3:-7}"
