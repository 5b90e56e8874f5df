// Node peer of tq_bench_external_interface's first row: JSON.stringify of
// the same object of 10^4 mixed members ("m<i>" by i % 5: a number, a
// string, a Boolean, null, a two-element array); median of 15 runs, in ms
// of CPU time (user + system, the process's own), as the bench times ours.
"use strict";
const o = {};
for (let i = 0; i < 10000; ++i) {
  switch (i % 5) {
    case 0: o["m" + i] = i * 1.5; break;
    case 1: o["m" + i] = "s" + i; break;
    case 2: o["m" + i] = i % 2 === 0; break;
    case 3: o["m" + i] = null; break;
    default: o["m" + i] = [i, "x"]; break;
  }
}
let sink = 0;
const times = [];
for (let r = 0; r < 15; ++r) {
  const start = process.cpuUsage();
  for (let k = 0; k < 20; ++k) sink += JSON.stringify(o).length;
  const used = process.cpuUsage(start);
  times.push((used.user + used.system) / 1e3 / 20);
}
times.sort((a, b) => a - b);
console.log("JSON.stringify of 10^4 mixed members: median " + times[7].toFixed(3) + " ms, min " +
            times[0].toFixed(3) + ", max " + times[14].toFixed(3) + " (" + sink + ")");
