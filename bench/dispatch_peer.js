// Node peer of BM_DispatchTenDeep (tq_bench_display): Node's EventTarget
// has no propagation path, so the ten-deep chain is ten targets each
// dispatching a fresh Event to its one listener, as our capture and bubble
// phases call one listener per node. Median of 25 runs of 20,000 chains,
// in ns per chain.
"use strict";
const targets = [];
let calls = 0;
for (let i = 0; i < 10; ++i) {
  const t = new EventTarget();
  t.addEventListener("ping", () => { ++calls; });
  targets.push(t);
}
const times = [];
for (let run = 0; run < 25; ++run) {
  const start = process.hrtime.bigint();
  for (let k = 0; k < 20000; ++k)
    for (let i = 0; i < 10; ++i) targets[i].dispatchEvent(new Event("ping"));
  times.push(Number(process.hrtime.bigint() - start) / 20000);
}
times.sort((a, b) => a - b);
console.log(`EventTarget ten dispatches: ${times[12].toFixed(0)} ns per chain (calls ${calls})`);
