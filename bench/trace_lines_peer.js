// The peer of BM_TraceLines100k (tq_bench_player_core): 10^5 console.log
// calls of about 20 characters ("trace: " and a line) with standard output
// on /dev/null; median of 15 runs of CPU time, in ms per 10^5 lines.
// Run: node bench/trace_lines_peer.js > /dev/null  (the figure goes to
// standard error)
'use strict';
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
const lines = [];
for (let i = 0; i < 16; ++i) lines.push('trace line number ' + i);
const times = [];
for (let r = 0; r < 15; ++r) {
  const t0 = cpuNs();
  for (let i = 0; i < 100000; ++i) console.log('trace: ' + lines[i & 15]);
  times.push(Number(cpuNs() - t0) / 1e6);
}
times.sort((x, y) => x - y);
process.stderr.write(`console.log 1e5 lines: median ${times[7].toFixed(1)} ms, ` +
                     `min ${times[0].toFixed(1)} ms, max ${times[14].toFixed(1)} ms\n`);
