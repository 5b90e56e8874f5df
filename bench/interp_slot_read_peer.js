// The interpreter benchmark's loops over an instance of a class with one
// field, for `node --jitless`, timed by process CPU as the benchmark's rows
// are (median of 7 runs each):
//   slot read loop     s = (s + o.x) | 0    (BM_InterpretedSlotReadLoop)
//   method call loop   s = (s + o.m()) | 0  (BM_InterpretedMethodCallLoop; m returns this.x)
//   node --jitless bench/interp_slot_read_peer.js [iterations]
'use strict';
const n = Number(process.argv[2] || 1e7);
class P {
  constructor() { this.x = 1; }
  m() { return this.x; }
}
function readLoop(o, n) {
  let s = 0;
  for (let i = 0; i < n; i++) s = (s + o.x) | 0;
  return s;
}
function callLoop(o, n) {
  let s = 0;
  for (let i = 0; i < n; i++) s = (s + o.m()) | 0;
  return s;
}
const o = new P();
for (const [name, loop] of [['slot read loop', readLoop], ['method call loop', callLoop]]) {
  const runs = [];
  for (let r = 0; r < 7; ++r) {
    const t0 = process.cpuUsage();
    const s = loop(o, n);
    const used = process.cpuUsage(t0);
    if (s !== n) throw new Error('sum');
    runs.push(((used.user + used.system) * 1000) / n);
  }
  runs.sort((a, b) => a - b);
  console.log(`${name} ${runs[3].toFixed(2)} ns per iteration`);
}
