#!/usr/bin/env bash
# The layer check: no library source includes a header of a higher layer.
#
#   scripts/check-layers.sh [SOURCE_ROOT]     (default: the tree's src/)
#   scripts/check-layers.sh --layers          (prints the layer table)
#
# Exit 0 when the order holds; 1 with one line per violation (the file, the
# include, the two layers); 2 when the tree cannot be checked (a folder the
# table below does not place, a missing root).
#
# The rules (docs/ARCHITECTURE.md states the same order):
# - LAYERS lists the layers bottom up, one a line: a name, then the folder
#   prefixes (paths below src/) it holds. A file belongs to the layer of the
#   longest prefix that is its folder or a parent of it, so `vm/exec` holds
#   every `vm/exec/*` folder but the ones a longer prefix places elsewhere.
# - A file may include its own layer and every layer below it; folders of one
#   layer may include one another. An include of a higher layer is a
#   violation. Stand-ins (`standin`) include stand-ins and the platform
#   floor only (the frameworks they stand in for sit beside the runtime, not
#   on it; what both need, such as code pages, lives on the platform floor).
# - Checked are the library sources: every .cpp and .c under the root but the
#   tests (`*_test.cpp`), and every header they reach through quoted includes.
#   Test support is what only tests reach (test_support.h, test hosts, the
#   model and block fixtures, ...): a test and its support may include any
#   layer it tests. A test header a library source reaches is checked like
#   any header.
# - A quoted include names a file the way the compiler finds it: beside the
#   including file first, then below the root. An include that names no file
#   of the tree (a package's header, one generated in the build tree, a
#   tool's header) is not checked.
set -euo pipefail

LAYERS='
platform            platform
geometry            geometry
memory              gc/heap gc/fixed
collector           gc/collector gc/lists
vm-core             vm/core
vm-exec             vm/exec
vm-builtins         vm/builtins
vm-library          vm/library vm/exec/vmtest vm/blockwriter
script2             script2
frameworks          standin
net-floor           net/url net/security net/markup net/loader net/policy net/socket
movie-file          movie/file
pixel-floor         bitmap/image player/window
gpu3d-leaves        gpu3d/kgal gpu3d/glsl
render-pixels       render/pixels
render-display      render/display
render-raster       render/raster
render-gles         render/gles
render-shapes       render/shapes
render-bitmapdata   render/bitmapdata
render-drawing      render/drawing
display-list        player/display/list
render-stage        render/stage
bitmap              bitmap
sound               sound
player-movie        player/movie
player-core         player/core
player-events       player/display/events
player-input        player/display/input
player-display      player/display
player-script2      player/script2
player-script       player/script
text                text
ios                 ios
gpu3d-device        gpu3d/device gpu3d/gl gpu3d/ktf
api                 api
storage             storage
services            services
game                game
net                 net
media               media
gpu3d               gpu3d
diagnostics         diagnostics
app                 app
'

if [ "${1:-}" = --layers ]; then
  printf '%s\n' "$LAYERS" | awk 'NF { $1 = $1; print }'
  exit 0
fi

root=${1:-$(cd "$(dirname "$0")/.." && pwd)/src}
shown=${1:-src}  # how the report names the root
if [ ! -d "$root" ]; then
  echo "check-layers: no source root $root" >&2
  exit 2
fi
cd "$root"

# The awk program reads three streams, told apart by a leading tag: the
# layer table (L), every source file (F) and every quoted include (I).
{
  printf '%s\n' "$LAYERS" | awk 'NF { print "L", ++n, $0 }'
  find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.inc' -o -name '*.cpp' -o -name '*.c' \) |
    sed 's|^\./||' | LC_ALL=C sort | awk '{ print "F", $0 }'
  find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.inc' -o -name '*.cpp' -o -name '*.c' \) -print0 |
    LC_ALL=C sort -z | { xargs -0 grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' || true; } |
    sed -E 's|^\./||; s|^([^:]*):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*|I \1 \2|'
} | LC_ALL=C awk -v shown="${shown%/}" '
  function dirname(p) { return sub(/\/[^\/]*$/, "", p) ? p : "" }
  # Folds "." and ".." out of a relative path; "" when it leaves the root.
  function normal(p,   n, parts, out, k, i) {
    n = split(p, parts, "/"); k = 0
    for (i = 1; i <= n; ++i) {
      if (parts[i] == "" || parts[i] == ".") continue
      if (parts[i] == "..") { if (k == 0) return ""; --k; continue }
      out[++k] = parts[i]
    }
    p = ""
    for (i = 1; i <= k; ++i) p = p (i > 1 ? "/" : "") out[i]
    return p
  }
  # The layer index of a file: its longest placing prefix, 0 when none.
  function layer_of(f,   d) {
    for (d = dirname(f); d != ""; d = dirname(d))
      if (d in prefix_layer) return prefix_layer[d]
    return 0
  }
  function is_test(f) { return f ~ /_test\.cpp$/ }
  $1 == "L" {
    order = $2; name[order] = $3; ++layers
    for (i = 4; i <= NF; ++i) prefix_layer[$i] = order
    next
  }
  $1 == "F" { exists[$2] = 1; files[++nfiles] = $2; next }
  $1 == "I" {
    file = $2; inc = $3
    target = normal((dirname(file) == "" ? "" : dirname(file) "/") inc)
    if (!(target in exists)) target = normal(inc)
    if (!(target in exists)) next
    incs[file] = incs[file] SUBSEP target
    spelled[file, target] = inc
    next
  }
  END {
    # The library sources and everything they reach.
    for (i = 1; i <= nfiles; ++i) {
      f = files[i]
      if (f ~ /\.(cpp|c)$/ && !is_test(f)) { checked[f] = 1; queue[++tail] = f }
    }
    for (head = 1; head <= tail; ++head) {
      n = split(incs[queue[head]], list, SUBSEP)
      for (k = 2; k <= n; ++k)
        if (!(list[k] in checked)) { checked[list[k]] = 1; queue[++tail] = list[k] }
    }
    bad = 0; unplaced = 0
    for (i = 1; i <= nfiles; ++i) {
      f = files[i]
      if (!(f in checked)) continue
      from = layer_of(f)
      if (from == 0) {
        d = dirname(f)
        if (!(d in reported)) {
          reported[d] = 1; ++unplaced
          printf "check-layers: folder %s/%s is not in the layer table\n", shown, d
        }
        continue
      }
      n = split(incs[f], list, SUBSEP)
      for (k = 2; k <= n; ++k) {
        to = layer_of(list[k])
        sealed = name[from] == "frameworks" && to != from && name[to] != "platform"
        if (to > from || sealed) {
          ++bad
          printf "%s/%s: includes \"%s\": layer %d %s may not include layer %d %s\n", shown, f,
                 spelled[f, list[k]], from, name[from], to, (to ? name[to] : "(unplaced)")
        }
      }
    }
    if (unplaced) exit 2
    if (bad) { printf "check-layers: %d include(s) against the layer order\n", bad; exit 1 }
  }'
