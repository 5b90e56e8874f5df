// Node peer of BM_RollOverTenDeep (tq_bench_input): a move from one
// 10-deep chain's leaf to the other's makes 50 listener calls there
// (mouseMove, mouseOut and mouseOver bubbling through ten listening nodes,
// rollOut and rollOver sent to each of ten). Node's EventTarget has no
// propagation path, so each call is its own dispatchEvent of a fresh Event
// to a target with one listener, as in dispatch_peer.js. Median of 25 runs
// of 20,000 moves, in ns per move.
"use strict";
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
const types = ["mouseMove", "mouseOut", "rollOut", "rollOver", "mouseOver"];
const chains = [[], []];
let calls = 0;
for (const chain of chains) {
  for (let i = 0; i < 10; ++i) {
    const t = new EventTarget();
    for (const type of types) t.addEventListener(type, () => { ++calls; });
    chain.push(t);
  }
}
function move(from, to) {
  for (const t of to) t.dispatchEvent(new Event("mouseMove"));
  for (const t of from) t.dispatchEvent(new Event("mouseOut"));
  for (const t of from) t.dispatchEvent(new Event("rollOut"));
  for (const t of to) t.dispatchEvent(new Event("rollOver"));
  for (const t of to) t.dispatchEvent(new Event("mouseOver"));
}
const times = [];
for (let run = 0; run < 25; ++run) {
  const start = cpuNs();
  for (let k = 0; k < 20000; ++k) move(chains[k & 1], chains[(k + 1) & 1]);
  times.push(Number(cpuNs() - start) / 20000);
}
times.sort((a, b) => a - b);
console.log(`EventTarget roll-over move: ${times[12].toFixed(0)} ns per move (spread ${times[0].toFixed(0)}-${times[24].toFixed(0)}, calls ${calls / 25 / 20000} per move)`);
