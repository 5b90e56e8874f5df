#!/usr/bin/env bash
# The main job: installs what is missing, builds, runs the runtime self-check,
# then builds the demo bundle (a timeline movie of shapes written by the
# movie writer from src/app/shapes_demo.txt) and plays it headless, one PNG
# per presented frame.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
"$build/src/app/tq-selfcheck" "$@"
bundle=$build/demo-bundle
frames=$build/demo-frames
rm -rf "$frames"
mkdir -p "$bundle"
"$build/tools/moviewriter/moviewriter" build "$root/src/app/shapes_demo.txt" "$bundle/shapes.qpv"
echo "demo bundle: $bundle (app:/shapes.qpv)"
"$build/src/app/tq-play" --headless --capture-dir "$frames" --frames 60 "$bundle" app:/shapes.qpv | tail -n 1
echo "demo frames: $frames/frame_00000.png ..."
