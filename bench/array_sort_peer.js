// The peer of tq_bench_array's sorts: Array.prototype.sort on the same
// 100 000 doubles (the same 64-bit LCG), default order and (a, b) => a - b.
// Run: node bench/array_sort_peer.js
'use strict';
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
function fill(n) {
  const out = new Array(n);
  let x = 12345n;
  const mask = (1n << 64n) - 1n;
  for (let k = 0; k < n; ++k) {
    x = (x * 6364136223846793005n + 1442695040888963407n) & mask;
    out[k] = Number(x >> 11n) / 2 ** 53 * 1e6;
  }
  return out;
}
function time(name, compare) {
  const runs = 20;
  let total = 0n;
  for (let r = 0; r < runs; ++r) {
    const a = fill(100000);
    const t0 = cpuNs();
    if (compare) a.sort(compare); else a.sort();
    total += cpuNs() - t0;
  }
  console.log(name + ': ' + (Number(total / BigInt(runs)) / 1e6).toFixed(2) + ' ms');
}
time('default', null);
time('numeric', (a, b) => a - b);
