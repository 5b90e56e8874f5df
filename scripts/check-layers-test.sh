#!/usr/bin/env bash
# Tests of scripts/check-layers.sh (ctest runs this): the tree's own sources,
# small trees with planted violations, and the layer table as
# docs/ARCHITECTURE.md states it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
check="$here/check-layers.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tq-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# put <tree> <path> <line>...: writes a source file of the fixture, one
# argument a line.
put() {
  local tree=$1 path=$2
  shift 2
  mkdir -p "$work/$tree/$(dirname "$path")"
  printf '%s\n' "$@" >"$work/$tree/$path"
}

# expect <what> <exit code> <expected output> -- <check arguments>
expect() {
  local what=$1 code=$2 want=$3 got rc
  shift 4
  got=$(cd "$work" && "$check" "$@" 2>&1)
  rc=$?
  [ "$rc" -eq "$code" ] || fail "$what: exit code $rc, expected $code; output:"$'\n'"$got"
  [ "$got" = "$want" ] || fail "$what: output differs; expected:"$'\n'"$want"$'\n'"got:"$'\n'"$got"
}

# A tree that keeps the order: downward and same-layer includes, an include
# beside the file and one through "..", package and generated headers that
# name no file of the tree, a test and its test support reaching up, and
# stand-ins among themselves.
good=good
put "$good" platform/text/a.h '#pragma once'
put "$good" platform/text/a.cpp '#include "platform/text/a.h"' '#include <vector>' '#include "zlib.h"'
put "$good" platform/text/b.cpp '#include "a.h"' '  #  include "platform/time/t.h"'
put "$good" platform/time/t.h '#pragma once'
put "$good" gc/heap/h.h '#include "platform/text/a.h"'
put "$good" gc/heap/h.cpp '#include "gc/heap/h.h"' '#include "bodies/Generated.bodies.h"'
put "$good" vm/exec/support/s.h '#pragma once'
put "$good" vm/exec/pcrt/p.cpp '#include "../support/s.h"' '#include "gc/heap/h.h"'
put "$good" player/core/globals/g.h '#pragma once'
put "$good" player/core/globals/g.cpp '#include "g.h"' '#include "vm/exec/support/s.h"'
put "$good" render/raster/raster_test_host.h '#include "player/core/globals/g.h"'
put "$good" render/raster/r.cpp '#include "platform/text/a.h"'
put "$good" render/raster/r_test.cpp '#include "raster_test_host.h"' '#include "player/core/globals/g.h"'
put "$good" standin/corefoundation/c.h '#pragma once'
put "$good" standin/host/s.cpp '#include "standin/corefoundation/c.h"' '#include "platform/time/t.h"'
expect "a tree in order" 0 "" -- "$good"
put bare platform/port/p.cpp 'int p;'
expect "a tree without a quoted include" 0 "" -- bare

# The same tree with violations planted: an include of a higher layer from a
# source, from a header a source reaches, from test support once a library
# source reaches it, through "..", and a stand-in including a runtime layer
# above the platform floor.
bad=bad
cp -r "$work/good" "$work/bad"
put "$bad" platform/text/a.cpp '#include "platform/text/a.h"' '#include "player/core/globals/g.h"'
put "$bad" gc/heap/h.h '#include "platform/text/a.h"' '#include "vm/exec/support/s.h"'
put "$bad" render/raster/r.cpp '#include "raster_test_host.h"'
put "$bad" vm/core/v.cpp '#include "../exec/support/s.h"'
put "$bad" standin/host/s.cpp '#include "standin/corefoundation/c.h"' '#include "gc/heap/h.h"'
expect "planted violations" 1 'bad/gc/heap/h.h: includes "vm/exec/support/s.h": layer 3 memory may not include layer 6 vm-exec
bad/platform/text/a.cpp: includes "player/core/globals/g.h": layer 1 platform may not include layer 27 player-core
bad/render/raster/raster_test_host.h: includes "player/core/globals/g.h": layer 17 render-raster may not include layer 27 player-core
bad/standin/host/s.cpp: includes "gc/heap/h.h": layer 10 frameworks may not include layer 3 memory
bad/vm/core/v.cpp: includes "../exec/support/s.h": layer 5 vm-core may not include layer 6 vm-exec
check-layers: 5 include(s) against the layer order' -- "$bad"
# (The numbers above are the table's positions; a change of the table
# changes them here too.)

# A folder the table does not place cannot be checked, nor a missing root.
unplaced=unplaced
cp -r "$work/good" "$work/unplaced"
put "$unplaced" newfloor/n.cpp '#include "platform/text/a.h"'
expect "an unplaced folder" 2 "check-layers: folder unplaced/newfloor is not in the layer table" -- "$unplaced"
expect "a missing root" 2 "check-layers: no source root none" -- none

# Each top-level folder is one band. A table of its own (--table) splits the
# folder "split" by a layer that holds another folder's files: both of its
# layers are named, and the layer between. A layer between them that holds
# no file does not split it, and a top folder's layers in a row pass.
cat >"$work/split-table" <<'TABLE'
base        base
split-low   split/low
middle      middle
empty
split-high  split/high
top         top
TABLE
split=split
put "$split" base/b.cpp 'int b;'
put "$split" split/low/l.cpp '#include "base/b.h"'
put "$split" base/b.h '#pragma once'
put "$split" middle/m.cpp '#include "split/low/l.h"'
put "$split" split/low/l.h '#pragma once'
put "$split" split/high/h.cpp '#include "middle/m.h"'
put "$split" middle/m.h '#pragma once'
put "$split" top/t_test.cpp '#include "split/high/h.cpp"'
expect "a folder split by another layer" 1 'check-layers: folder split/split is not one band: it holds layers 2 split-low, 5 split-high; between them: 3 middle
check-layers: 1 folder(s) not one band of the layer order' -- --table "$work/split-table" "$split"
banded=banded
cp -r "$work/split" "$work/banded"
rm -r "$work/banded/middle"
put "$banded" split/high/h.cpp 'int h;'
expect "layers without files between a folder's layers" 0 "" -- --table "$work/split-table" "$banded"
expect "a missing table" 2 "check-layers: no layer table none" -- --table none "$banded"

# The map stays under 26 KB: a map of 26,623 bytes passes, one of 26,624
# fails with its size, and a missing one cannot be checked.
head -c 26623 /dev/zero | tr '\0' 'x' >"$work/map-small.md"
head -c 26624 /dev/zero | tr '\0' 'x' >"$work/map-large.md"
expect "a map under its size" 0 "" -- --map "$work/map-small.md" "$good"
expect "a map at its size" 1 "check-layers: $work/map-large.md is 26624 bytes, over the map's 26624: move layers' own notes into their folders' README.md" -- --map "$work/map-large.md" "$good"
expect "a missing map" 2 "check-layers: no map $work/none.md" -- --map "$work/none.md" "$good"

# docs/ARCHITECTURE.md states the same table, in the block after the line
# "Layer order (bottom up, as `scripts/check-layers.sh` checks it):".
doc_table=$(awk '/^[[:space:]-]*Layer order \(bottom up, as `scripts\/check-layers.sh` checks it\):/ { found = 1; next }
                 found && /^[[:space:]]*```/ { if (inside) exit; inside = 1; next }
                 inside && NF { $1 = $1; print }' "$repo/docs/ARCHITECTURE.md")
[ -n "$doc_table" ] || fail "docs/ARCHITECTURE.md: no layer order block"
[ "$doc_table" = "$("$check" --layers)" ] ||
  fail "docs/ARCHITECTURE.md's layer order differs from the script's:"$'\n'"$(diff <(echo "$doc_table") <("$check" --layers))"

# The tree itself keeps the order.
tree_out=$(cd "$repo" && "$check" 2>&1)
tree_rc=$?
[ "$tree_rc" -eq 0 ] || fail "the tree (exit code $tree_rc):"$'
'"$tree_out"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "check-layers: all checks passed"
