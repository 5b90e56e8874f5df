// Node peer of tq_bench_bytearray: the same work through DataView, zlib and
// Buffer; median of 5 runs, in ms of CPU time (user + system, the process's
// own), which a loaded machine disturbs less than wall time.
"use strict";
const zlib = require("zlib");
function corpus(n) {
  const words = ["seven ", "plus ", "eight ", "makes ", "fifteen ", "apples, ", "and ", "then\n"];
  const parts = [];
  let size = 0, x = 7;
  while (size < n) {
    x = (x * 1103515245 + 12345) >>> 0;
    const w = words[x % 8];
    parts.push(w);
    size += w.length;
  }
  return Buffer.from(parts.join("")).subarray(0, n);
}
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
let sink = 0;
for (const little of [false, true]) {
  const dv = new DataView(new ArrayBuffer(4 << 20));
  console.log("2^20 setInt32+getInt32 " + (little ? "little" : "big") + ": " + median(() => {
    for (let i = 0; i < (1 << 20); ++i) dv.setInt32(4 * i, i, little);
    for (let i = 0; i < (1 << 20); ++i) sink += dv.getInt32(4 * i, little);
  }) + " ms");
}
const big = corpus(16 << 20);
const packed = zlib.deflateSync(big, { level: 9 });
console.log("16 MB deflateSync level 9: " + median(() => { sink += zlib.deflateSync(big, { level: 9 }).length; }, 3) + " ms");
console.log("16 MB inflateSync: " + median(() => { sink += zlib.inflateSync(packed).length; }) + " ms");
const text = big.toString("base64");
console.log("16 MB base64 encode+decode: " + median(() => { sink += Buffer.from(big.toString("base64"), "base64").length; }) + " ms");
if (sink === 42) console.log(text.length);
