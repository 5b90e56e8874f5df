#!/bin/sh
# Runs the Node peer of tq_bench_shared_object; skipped when node is missing.
if ! command -v node >/dev/null 2>&1; then
  echo "shared_object_peer: node not found, skipped"
  exit 0
fi
exec node "$(dirname "$0")/shared_object_peer.js"
