#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$@"
cd "${BUILD_DIR:-$root/build}"
# TQ_TEST_JOBS: tests run at once (default: one per core).
ctest --output-on-failure -j "${TQ_TEST_JOBS:-$(nproc)}" --timeout 600
