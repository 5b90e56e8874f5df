// Node peer of tq_bench_telemetry: v8.serialize of the same 10^6 mixed
// records ({name, value} / {name, span, delta} / {name, delta}), each
// serialized on its own as the session writes each record on its own;
// median of 5 runs, in ms of CPU time (user + system).
"use strict";
const v8 = require("v8");
const names = [".rend.screen", ".tlm.doplay", ".player.cpu", ".mem.total",
               ".as.exception", ".player.mutex.lock", ".custom.a", ".custom.b"];
function run() {
  let bytes = 0;
  for (let i = 0; i < 1000000; ++i) {
    const name = names[i & 7];
    let o;
    switch (i % 3) {
      case 0: o = { name, value: i * 0.5 }; break;
      case 1: o = { name, span: i, delta: 3 }; break;
      default: o = { name, delta: 7 };
    }
    bytes += v8.serialize(o).length;
  }
  return bytes;
}
const times = [];
let bytes = 0;
for (let r = 0; r < 5; ++r) {
  const start = process.cpuUsage();
  bytes = run();
  const used = process.cpuUsage(start);
  times.push((used.user + used.system) / 1e3);
}
times.sort((a, b) => a - b);
console.log("v8.serialize 10^6 records: " + times[2].toFixed(1) + " ms (min " + times[0].toFixed(1) +
            ", max " + times[4].toFixed(1) + "; " + bytes + " bytes)");
// The same records as one array in one call (no per-call setup).
const all = [];
for (let i = 0; i < 1000000; ++i) {
  const name = names[i & 7];
  all.push(i % 3 === 0 ? { name, value: i * 0.5 } : i % 3 === 1 ? { name, span: i, delta: 3 } : { name, delta: 7 });
}
const whole = [];
let packed;
for (let r = 0; r < 5; ++r) {
  const start = process.cpuUsage();
  packed = v8.serialize(all);
  const used = process.cpuUsage(start);
  whole.push((used.user + used.system) / 1e3);
}
whole.sort((a, b) => a - b);
console.log("v8.serialize one array of 10^6 records: " + whole[2].toFixed(1) + " ms (min " + whole[0].toFixed(1) +
            ", max " + whole[4].toFixed(1) + "; " + packed.length + " bytes)");
