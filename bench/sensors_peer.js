// Node peer of tq_bench_sensors: 10^5 readings, each a new payload of the
// accelerometer event's four fields, emitted to one listener through an
// EventEmitter. CPU time per run of 10^5; median and range of 25 runs.
"use strict";
const { EventEmitter } = require("events");
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
const emitter = new EventEmitter();
let calls = 0;
emitter.on("update", (e) => {
  calls += e.accelerationX > -1 ? 1 : 0;
});
const times = [];
let t = 0;
for (let run = 0; run < 25; ++run) {
  const start = cpuNs();
  for (let i = 0; i < 100000; ++i)
    emitter.emit("update", { type: "update", timestamp: (t += 15), accelerationX: 0.25 * i, accelerationY: -0.5, accelerationZ: 1 });
  times.push(Number(cpuNs() - start) / 1e6);
}
times.sort((a, b) => a - b);
console.log(`EventEmitter.emit 1e5 readings: median ${times[12].toFixed(2)} ms, range ${times[0].toFixed(2)}-${times[24].toFixed(2)} ms (${calls} calls)`);
