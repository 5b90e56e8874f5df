#!/usr/bin/env bash
# The main job: installs what is missing, builds, runs the runtime
# self-check, then starts the first-light application bundle through the
# platform layer (tq-app): headless with the bundle's scenario (a capture,
# a press on the shape, a capture, the window closed), writing its frames
# as PNG files. `scripts/run.sh --window` shows it in a window instead
# (close the window to end).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
window=()
for a in "$@"; do
  case "$a" in
    --window) window=(--window) ;;
    *) echo "usage: scripts/run.sh [--window]" >&2; exit 2 ;;
  esac
done
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
"$build/src/app/tq-selfcheck"
bundle=$build/firstlight-bundle
frames=$build/firstlight-frames
rm -rf "$frames"
mkdir -p "$frames"
echo "first-light bundle: $bundle"
if ((${#window[@]})); then
  "$build/src/app/tq-app" --window "$bundle"
else
  "$build/src/app/tq-app" --scenario "$bundle/scenario.txt" --capture-dir "$frames" "$bundle"
  echo "first-light frames: $frames/first-before.png $frames/first-after.png"
fi
