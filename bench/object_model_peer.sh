#!/bin/sh
# Runs the Node peer of tq_bench_object_model; skipped when node is missing.
if ! command -v node >/dev/null 2>&1; then
  echo "object_model_peer: node not found, skipped"
  exit 0
fi
exec node "$(dirname "$0")/object_model_peer.js"
