// Node peer of tq_bench_amf3: v8.serialize and deserialize of the same
// graph (10^4 objects: int, string, double, Date, a two-element array);
// median of 5 runs, in ms of CPU time (user + system).
"use strict";
const v8 = require("v8");
function median(f, runs = 5) {
  const times = [];
  for (let r = 0; r < runs; ++r) {
    const start = process.cpuUsage();
    f();
    const used = process.cpuUsage(start);
    times.push((used.user + used.system) / 1e3);
  }
  times.sort((a, b) => a - b);
  return times[runs >> 1].toFixed(2);
}
const names = ["ada", "grace", "alan", "edsger", "barbara", "ken", "dennis", "niklaus"];
const all = [];
for (let i = 0; i < 10000; ++i)
  all.push({ id: i, name: names[i % 8], score: i * 0.25 + 0.1, when: new Date(1.6e12 + i), tags: [i % 7, "t"] });
let packed = v8.serialize(all);
console.log("v8.serialize 10^4 objects: " + median(() => { packed = v8.serialize(all); }) + " ms (" + packed.length + " bytes)");
let sink = 0;
console.log("v8.deserialize 10^4 objects: " + median(() => { sink += v8.deserialize(packed).length; }) + " ms");
