// The peer of tq_bench_object_model: the same loops in Node, each reported
// in nanoseconds of process CPU time per iteration, as the benchmark reports
// CPU time (median of 7 runs of 10 million).
//   field read      a property of a class instance (fixed shape)
//   dynamic get     an own property of a plain object read by a key variable
//   proto depth 3   a property found three prototypes up
//   method call     a class method called on its instance
//   construct       new of a class with three fields
// Run: bench/object_model_peer.sh (skipped without node).
'use strict';
class P {
  constructor() { this.x = 1; this.y = 2; this.z = 3; }
  m() { return this.y; }
}
const N = 10000000;
function time(name, body) {
  const runs = [];
  for (let r = 0; r < 7; ++r) {
    const t0 = process.cpuUsage();
    const sink = body();
    const used = process.cpuUsage(t0);
    const t = ((used.user + used.system) * 1000) / N;
    if (sink === undefined) throw new Error('sink');
    runs.push(t);
  }
  runs.sort((a, b) => a - b);
  console.log(name.padEnd(16) + runs[3].toFixed(3) + ' ns');
}
const p = new P();
const dyn = { key: 1 };
const holder = { key: 3 };
const deep = Object.create(Object.create(Object.create(holder)));
const keyName = ['key'][0];
time('field read', () => { let s = 0; for (let i = 0; i < N; ++i) s += p.y; return s; });
time('dynamic get', () => { let s = 0; for (let i = 0; i < N; ++i) s += dyn[keyName]; return s; });
time('proto depth 3', () => { let s = 0; for (let i = 0; i < N; ++i) s += deep[keyName]; return s; });
time('method call', () => { let s = 0; for (let i = 0; i < N; ++i) s += p.m(); return s; });
time('construct', () => { let last = null; for (let i = 0; i < N; ++i) last = new P(); return last; });
