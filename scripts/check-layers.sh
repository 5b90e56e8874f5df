#!/usr/bin/env bash
# The layer check: no library source includes a header of a higher layer,
# every top-level folder is one band of the layer order, and the map of the
# layers (docs/ARCHITECTURE.md) stays short.
#
#   scripts/check-layers.sh                   (the tree's src/ and its map)
#   scripts/check-layers.sh [--table FILE] [--map FILE] SOURCE_ROOT
#   scripts/check-layers.sh --layers          (prints the layer table)
#
# --table reads the layer table from FILE instead of the one below (tests
# plant trees with tables of their own); --map names the map whose size is
# checked (without a SOURCE_ROOT the tree's docs/ARCHITECTURE.md).
#
# Exit 0 when the order holds; 1 with one line per violation (the file, the
# include, the two layers; a folder that is not one band, with the layers
# between; a map over its size); 2 when the tree cannot be checked (a folder
# the table does not place, a missing root or table).
#
# The rules (docs/ARCHITECTURE.md states the same order):
# - LAYERS lists the layers bottom up, one a line: a name, then the folder
#   prefixes (paths below src/) it holds. A file belongs to the layer of the
#   longest prefix that is its folder or a parent of it, so `vm/exec` holds
#   every `vm/exec/*` folder but the ones a longer prefix places elsewhere.
#   A layer may hold no folder yet (its name keeps its place in the order).
# - A file may include its own layer and every layer below it; folders of one
#   layer may include one another. An include of a higher layer is a
#   violation. Stand-ins (`standin`) include stand-ins and the platform
#   floor only (the frameworks they stand in for sit beside the runtime, not
#   on it; what both need, such as code pages, lives on the platform floor).
# - Each top-level folder is one band: the layers that hold its files follow
#   one another, with no layer holding another folder's files between them,
#   so a reader sees the order in the tree.
# - Checked are the library sources: every .cpp and .c under the root but the
#   tests (`*_test.cpp`), and every header they reach through quoted includes.
#   Test support is what only tests reach (test_support.h, test hosts, the
#   model and block fixtures, ...): a test and its support may include any
#   layer it tests. A test header a library source reaches is checked like
#   any header. The bands take every source file, tests included.
# - A quoted include names a file the way the compiler finds it: beside the
#   including file first, then below the root. An include that names no file
#   of the tree (a package's header, one generated in the build tree, a
#   tool's header) is not checked.
# - The map stays under MAP_LIMIT bytes: it holds the order and the rules
#   that bind several layers; each layer's own story is its folder's
#   README.md.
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
net-floor           netbase
movie-file          movie/file
pixel-floor         surface
gpu3d-leaves        shader3d
render-pixels       render/pixels
render-display      render/display
render-raster       render/raster
render-gles         render/gles
render-shapes       render/shapes
render-bitmapdata   render/bitmapdata
render-drawing      render/drawing
display-list        stage/list
render-stage        stage/render
bitmap              bitmap
sound               sound
player-movie        player/movie
player-core         player/core
player-events       player/display/events
player-input        player/display/input
player-display      player/display
player-script2      player/script2
player-script       player/script
text                text text/engine
ios                 ios
gpu3d-device        gpu3d
api                 api
storage             storage
services            services
game                game
net                 net
media               media
gpu3d
diagnostics         diagnostics
app                 app
'

MAP_LIMIT=$((26 * 1024))

if [ "${1:-}" = --layers ]; then
  printf '%s\n' "$LAYERS" | awk 'NF { $1 = $1; print }'
  exit 0
fi

here=$(cd "$(dirname "$0")/.." && pwd)
map=""
while [ $# -gt 0 ]; do
  case $1 in
    --table)
      [ -f "${2:-}" ] || { echo "check-layers: no layer table ${2:-}" >&2; exit 2; }
      LAYERS=$(cat "$2")
      shift 2
      ;;
    --map)
      map=${2:-}
      shift 2
      ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  root=$here/src
  shown=src  # how the report names the root
  map_shown=${map:-docs/ARCHITECTURE.md}
  [ -n "$map" ] || map=$here/docs/ARCHITECTURE.md
else
  root=$1
  shown=$1
  map_shown=$map
fi
if [ ! -d "$root" ]; then
  echo "check-layers: no source root $root" >&2
  exit 2
fi
map_failed=0
if [ -n "$map" ]; then
  if [ ! -f "$map" ]; then
    echo "check-layers: no map $map_shown" >&2
    exit 2
  fi
  size=$(wc -c <"$map")
  if [ "$size" -ge "$MAP_LIMIT" ]; then
    echo "check-layers: $map_shown is $size bytes, over the map's $MAP_LIMIT: move layers' own notes into their folders' README.md"
    map_failed=1
  fi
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
} | LC_ALL=C awk -v shown="${shown%/}" -v map_failed="$map_failed" '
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
    # The bands: per top-level folder, the layers holding its files, and
    # any layer between them that holds files of another folder.
    ntops = 0
    for (i = 1; i <= nfiles; ++i) {
      f = files[i]
      if (f !~ /\//) continue
      l = layer_of(f)
      if (l == 0) continue
      top = f; sub(/\/.*/, "", top)
      if (!(top in seen_top)) { seen_top[top] = 1; tops[++ntops] = top }
      holds[top, l] = 1; held[l] = 1
    }
    split_folders = 0
    for (t = 1; t <= ntops; ++t) {
      top = tops[t]; lo = 0; hi = 0
      for (l = 1; l <= layers; ++l)
        if ((top, l) in holds) { if (!lo) lo = l; hi = l }
      mine = ""; between = ""
      for (l = lo; l <= hi; ++l) {
        if ((top, l) in holds) mine = mine (mine == "" ? "" : ", ") l " " name[l]
        else if (l in held) between = between (between == "" ? "" : ", ") l " " name[l]
      }
      if (between != "") {
        ++split_folders
        printf "check-layers: folder %s/%s is not one band: it holds layers %s; between them: %s\n",
               shown, top, mine, between
      }
    }
    if (unplaced) exit 2
    if (bad) printf "check-layers: %d include(s) against the layer order\n", bad
    if (split_folders) printf "check-layers: %d folder(s) not one band of the layer order\n", split_folders
    if (bad || split_folders || map_failed) exit 1
  }'
