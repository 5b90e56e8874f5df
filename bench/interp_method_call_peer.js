// The interpreter benchmark's method call loop (s = (s + o.m()) | 0 over an
// instance of a class with one field and a method reading it), for
// `node --jitless`, timed by process CPU as the benchmark's row is (median
// of 7 runs):
//   node --jitless bench/interp_method_call_peer.js [iterations]
'use strict';
const n = Number(process.argv[2] || 1e7);
class P {
  constructor() { this.x = 1; }
  m() { return this.x; }
}
function sum(o, n) {
  let s = 0;
  for (let i = 0; i < n; i++) s = (s + o.m()) | 0;
  return s;
}
const o = new P();
const runs = [];
for (let r = 0; r < 7; ++r) {
  const t0 = process.cpuUsage();
  const s = sum(o, n);
  const used = process.cpuUsage(t0);
  if (s !== n) throw new Error('sum');
  runs.push(((used.user + used.system) * 1000) / n);
}
runs.sort((a, b) => a - b);
console.log(`method call loop ${runs[3].toFixed(2)} ns per iteration`);
