// The peer of tq_bench_amf_rtmp: the same graph (10,000 members, each an
// object of three members, one a reference to one of 100 shared objects)
// through Node's v8.serialize and v8.deserialize, a binary graph serializer
// that keeps references. Prints the median of 15 runs in milliseconds.
// Run: bench/amf_rtmp_peer.sh (skipped without node).
'use strict';
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
const v8 = require('v8');
const shared = [];
for (let k = 0; k < 100; ++k) shared.push({ k: k, tag: 'shared' });
const root = {};
for (let i = 0; i < 10000; ++i) root['m' + i] = { i: i, name: 'item ' + i, ref: shared[i % 100] };
function median(name, body) {
  const runs = [];
  let sink;
  for (let r = 0; r < 15; ++r) {
    const t0 = cpuNs();
    sink = body();
    runs.push(Number(cpuNs() - t0) / 1e6);
  }
  runs.sort((a, b) => a - b);
  console.log(name.padEnd(14) + runs[7].toFixed(3) + ' ms' + (sink.length ? '  (' + sink.length + ' bytes)' : ''));
}
const bytes = v8.serialize(root);
median('serialize', () => v8.serialize(root));
median('deserialize', () => { const o = v8.deserialize(bytes); return o; });
