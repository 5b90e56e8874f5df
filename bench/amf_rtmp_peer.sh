#!/bin/sh
# Runs the Node peer of tq_bench_amf_rtmp; skipped when node is missing.
if ! command -v node >/dev/null 2>&1; then
  echo "amf_rtmp_peer: node not found, skipped"
  exit 0
fi
exec node "$(dirname "$0")/amf_rtmp_peer.js"
