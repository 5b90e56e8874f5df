// Node peer of BM_BoundsWritesWithAResizeListener (tq_bench_native_window):
// EventEmitter.emit of a freshly allocated event object (type and two
// rectangle objects, as a bounds event carries) to one listener, 100,000
// a round. Median of 25 rounds, in ns per emit.
"use strict";
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
const { EventEmitter } = require("events");
const e = new EventEmitter();
let calls = 0;
e.on("resize", (ev) => { calls += ev.afterBounds.width > 0 ? 1 : 0; });
const times = [];
for (let run = 0; run < 25; ++run) {
  const start = cpuNs();
  for (let i = 0; i < 100000; ++i)
    e.emit("resize", { type: "resize", beforeBounds: { x: 10, y: 20, width: 300, height: 200 },
                       afterBounds: { x: 10, y: 20, width: 300 + (i & 1), height: 200 } });
  times.push(Number(cpuNs() - start) / 100000);
}
times.sort((a, b) => a - b);
console.log(`EventEmitter emit with an allocated event: ${times[12].toFixed(1)} ns per emit (calls ${calls})`);
