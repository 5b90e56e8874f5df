#!/usr/bin/env bash
# The main job: installs what is missing, builds, runs the runtime self-check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/src/app/tq-selfcheck" "$@"
