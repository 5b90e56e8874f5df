// Node peer of tq_bench_json_date: JSON.parse and JSON.stringify of the
// document that benchmark wrote, and 4096 Date constructions from
// components with toUTCString, and the local getters of one date; median
// of 25 runs, in ms.
"use strict";
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
const fs = require("fs");
const path = require("path");
const os = require("os");
const text = fs.readFileSync(path.join(process.env.TMPDIR || os.tmpdir(), "tq_json_bench_doc.json"), "utf8");
let sink = 0;
function median(f) {
  const times = [];
  for (let run = 0; run < 25; ++run) {
    const start = cpuNs();
    f();
    times.push(Number(cpuNs() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[12].toFixed(2);
}
const value = JSON.parse(text);
console.log("JSON.parse " + (text.length / 1e6).toFixed(2) + " MB: " + median(() => { sink += JSON.parse(text).length; }) + " ms");
console.log("JSON.stringify: " + median(() => { sink += JSON.stringify(value).length; }) + " ms");
console.log("4096 Date + toUTCString: " + median(() => {
  for (let i = 0; i < 4096; ++i)
    sink += new Date(1990 + i % 40, i % 12, 1 + i % 28, i % 24, i % 60, i % 60, i).toUTCString().length;
}) + " ms");
const local = new Date(1e12);
console.log("300000 x getFullYear+getHours+getDate: " + median(() => {
  for (let i = 0; i < 300000; ++i) sink += local.getFullYear() + local.getHours() + local.getDate();
}) + " ms");
if (sink === 42) console.log("");
