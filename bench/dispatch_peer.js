// Node peer of BM_DispatchTenDeep (tq_bench_display): Node's EventTarget
// has no propagation path, so the ten-deep chain is ten targets each
// dispatching a fresh Event to its listeners, as our capture and bubble
// phases call each level's listeners once per node: one or three listeners
// a target (the benchmark's argument; `node dispatch_peer.js 3`, default
// both). Timed by process CPU time, as the benchmark reports CPU time:
// median of 25 runs of 20,000 chains, in ns per chain.
"use strict";
function run(perLevel) {
  const targets = [];
  let calls = 0;
  for (let i = 0; i < 10; ++i) {
    const t = new EventTarget();
    for (let k = 0; k < perLevel; ++k) t.addEventListener("ping", () => { ++calls; });
    targets.push(t);
  }
  const times = [];
  for (let run = 0; run < 25; ++run) {
    const start = process.cpuUsage();
    for (let k = 0; k < 20000; ++k)
      for (let i = 0; i < 10; ++i) targets[i].dispatchEvent(new Event("ping"));
    const used = process.cpuUsage(start);
    times.push(((used.user + used.system) * 1000) / 20000);
  }
  times.sort((a, b) => a - b);
  console.log(`EventTarget ten dispatches, ${perLevel} listeners each: ${times[12].toFixed(0)} ns CPU per chain (calls ${calls})`);
}
const arg = process.argv[2];
for (const n of arg ? [Number(arg)] : [1, 3]) run(n);
