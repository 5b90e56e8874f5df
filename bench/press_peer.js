// Node peer of BM_PressReachesAScriptListener (tq_bench_events): a press
// reaching one listener is, in Node, one EventTarget.dispatchEvent of a
// fresh Event to a JS listener that counts its calls (Node has no hit test
// or propagation path, so this is the floor our press is held to). Median
// of 25 runs of 100,000 presses, in ns per press.
"use strict";
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
const target = new EventTarget();
let calls = 0;
target.addEventListener("mousedown", () => { ++calls; });
const times = [];
for (let run = 0; run < 25; ++run) {
  const start = cpuNs();
  for (let k = 0; k < 100000; ++k) target.dispatchEvent(new Event("mousedown", { bubbles: true }));
  times.push(Number(cpuNs() - start) / 100000);
}
times.sort((a, b) => a - b);
console.log(`EventTarget press: ${times[12].toFixed(0)} ns per press (min ${times[0].toFixed(0)}, max ${times[24].toFixed(0)}, calls ${calls})`);
