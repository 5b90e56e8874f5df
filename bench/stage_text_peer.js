// Node peer of tq_bench_stage_text: the same 2^20-unit paste and the same
// 250-range character class (built as a RegExp each round, as the map is
// built each round), refused units removed by String.replace; median of
// 9 runs in ms of CPU time (user + system).
"use strict";
let cls = "";
for (let i = 0; i < 250; ++i) {
  cls += String.fromCharCode(0x4e00 + i * 7) + "-" + String.fromCharCode(0x4e00 + i * 7 + 3);
}
cls += " ";
const units = new Array(1 << 20);
let x = 7;
for (let i = 0; i < (1 << 20); ++i) {
  x = (Math.imul(x, 1103515245) + 12345) >>> 0;
  const r = (x >>> 8) % 250, k = (x >>> 20) % 4;
  units[i] = String.fromCharCode(0x4e00 + r * 7 + k);
}
const text = units.join("");
function median(f, runs = 9) {
  const times = [];
  for (let r = 0; r < runs; ++r) {
    const start = process.cpuUsage();
    f();
    const used = process.cpuUsage(start);
    times.push((used.user + used.system) / 1e3);
  }
  times.sort((a, b) => a - b);
  return times[runs >> 1].toFixed(3);
}
let sink = 0;
console.log("2^20-unit paste, replace(/[^class]/g, \"\"): " + median(() => {
  const kept = text.replace(new RegExp("[^" + cls + "]", "g"), "");
  if (kept.length !== text.length) throw new Error("units refused");
  sink += kept.length;
}) + " ms");
console.log("2^20-unit paste, /^[class]*$/.test: " + median(() => {
  if (!new RegExp("^[" + cls + "]*$").test(text)) throw new Error("paste refused");
  sink += 1;
}) + " ms");
if (sink < 0) console.log(sink);
