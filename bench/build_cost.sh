#!/bin/sh
# Build cost of precompiled code: writes the synthetic API-sized library
# (tools/declgen/synthetic/make_library.py, trivial bodies, nothing
# pending), configures a build tree for it and times building the library
# alone, cold (no compiler cache), its dependencies built first.
#
#   bench/build_cost.sh BUILD_DIR [CLASSES] [JOBS]
#
# CLASSES scales the library (532 is the API library's size; methods are
# about 11 per class), JOBS is the parallelism (default 2). Prints the wall
# time of the library's build and the time per 1,000 methods.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)  # the tool runs in the build tree
classes=${2:-532}
jobs=${3:-2}
lib=$build/synthetic_src
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ_BUILD_BENCH=OFF \
      -DTQ_SYNTHETIC_LIBRARY="$lib" > /dev/null
cmake --build "$build" -j "$jobs" --target declgen tq_vm_exec_pcrt > /dev/null
rm -rf "$lib"
python3 "$src/tools/declgen/synthetic/make_library.py" "$lib" --classes "$classes" \
        --bodies "$build/tools/declgen/declgen"
cmake "$build" > /dev/null  # the body files join the target
methods=$("$build/tools/declgen/declgen" --manifest "$lib/library.decl" --out "$build/synthetic_count" \
          > /dev/null && grep -c '^uint64_t inv_' "$build"/synthetic_count/synthetic_gen_*.cpp | \
          awk -F: '{n += $2} END {print n}')
rm -rf "$build/synthetic_count"
# Cold: the generated files and objects of an earlier run go (outputs the
# tool finds unchanged would otherwise keep their objects).
rm -rf "$build/src/vm/exec/pcrt/synthetic_gen" "$build/src/vm/exec/pcrt/CMakeFiles/tq_synthetic.dir"
cmake "$build" > /dev/null
# Wall time, and the CPU time of the compilers (user + system), which a
# loaded machine inflates less than the wall time.
CCACHE_DISABLE=1 /usr/bin/time -f "%e %U %S" -o "$build/build_cost.time" \
  cmake --build "$build" -j "$jobs" --target tq_synthetic > /dev/null
read -r w u s < "$build/build_cost.time"
awk -v w="$w" -v c="$u + $s" -v u="$u" -v s="$s" -v m="$methods" -v j="$jobs" 'BEGIN {
  c = u + s
  printf "synthetic library: %d precompiled methods, %.1f s wall at -j%d (cold), %.1f s per 1,000 methods; CPU %.1f s (%.1f s per 1,000 methods)\n", m, w, j, w * 1000 / m, c, c * 1000 / m
}'
