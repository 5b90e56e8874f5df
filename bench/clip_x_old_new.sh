#!/bin/sh
# `_x` written and read back (BM_ClipXWriteRead) in two builds of this
# runtime and in Node's accessor pair, rounds alternated among the three
# (bench/clip_old_new.sh): before and after a change to the property path.
#   bench/clip_x_old_new.sh OLD_BUILD_DIR NEW_BUILD_DIR [ROUNDS]
set -eu
exec sh "$(dirname "$0")/clip_old_new.sh" ClipXWriteRead "accessor pair" 1.5x \
  "${1:?old build dir}/bench/tq_bench_clip_properties" "${2:?new build dir}/bench/tq_bench_clip_properties" "${3:-7}"
