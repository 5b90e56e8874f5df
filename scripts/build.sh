#!/usr/bin/env bash
# Configures and builds into ${BUILD_DIR:-build}. Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tq-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DTQ_WERROR=$werror "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
