// The peer of tq_bench_vector: Array push of 10^6 ints, Int32Array reads,
// Float64Array includes over 10^6 numbers and sort of 10^5 (the same
// 64-bit LCG), and a Map with 10^5 object keys (set then get); the peers of
// tq_bench_vector_script: Array join of 10^5 ints and Float64Array indexOf
// of a missing value over 10^6 numbers.
// Run: node bench/vector_peer.js
'use strict';
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
function fill(n) {
  const out = new Float64Array(n);
  let x = 12345n;
  const mask = (1n << 64n) - 1n;
  for (let k = 0; k < n; ++k) {
    x = (x * 6364136223846793005n + 1442695040888963407n) & mask;
    out[k] = Number(x >> 11n) / 2 ** 53 * 1e6;
  }
  return out;
}
function time(name, runs, setup, body) {
  let total = 0n;
  let sink = 0;
  for (let r = 0; r < runs; ++r) {
    const s = setup();
    const t0 = cpuNs();
    sink += body(s) ? 1 : 0;
    total += cpuNs() - t0;
  }
  console.log(name + ': ' + (Number(total / BigInt(runs)) / 1e6).toFixed(2) + ' ms' + (sink < 0 ? '!' : ''));
}
const N = 1000000;
time('push 10^6', 20, () => null, () => { const a = []; for (let k = 0; k < N; ++k) a.push(k); return a.length; });
const ints = new Int32Array(N);
time('Int32Array read 10^6', 20, () => null, () => { let s = 0; for (let k = 0; k < N; ++k) s += ints[k]; return s; });
const big = fill(N);
time('Float64Array includes 10^6', 20, () => null, () => big.includes(-1));
time('Float64Array sort 10^5', 20, () => fill(100000), (a) => a.sort()[0]);
const keys = [];
for (let k = 0; k < 100000; ++k) keys.push({});
time('Map set+get 10^5 object keys', 20, () => null, () => {
  const m = new Map();
  for (let k = 0; k < keys.length; ++k) m.set(keys[k], k);
  let s = 0;
  for (let k = 0; k < keys.length; ++k) s += m.get(keys[k]);
  return s;
});
const tenK = [];
for (let k = 0; k < 100000; ++k) tenK.push(k);
time('Array join 10^5 ints', 20, () => null, () => tenK.join().length);
const halves = new Float64Array(N);
for (let k = 0; k < N; ++k) halves[k] = k + 0.5;
time('Float64Array indexOf 10^6 (missing)', 20, () => null, () => halves.indexOf(-1) + 2);
