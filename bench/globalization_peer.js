// Node peer of tq_bench_globalization: sorting the same 10^5 words with
// Intl.Collator("de-DE").compare, 10^5 Intl.NumberFormat("de-DE").format
// and 10^5 Intl.DateTimeFormat("de-DE", medium/medium, UTC).format calls;
// median of 9 runs, in ms.
"use strict";
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
const letters = "abcdefghijklmnopqrstuvwxyzAEOU\u00E9\u00E8\u00FC\u00F6\u00E4\u00E7";
let x = 12345;
const next = () => { x = (Math.imul(x, 1103515245) + 12345) >>> 0; return (x >>> 16) & 0x7fff; };
const words = [];
for (let i = 0; i < 100000; ++i) {
  let w = "";
  const n = 3 + next() % 8;
  for (let k = 0; k < n; ++k) w += letters[next() % letters.length];
  words.push(w);
}
let sink = 0;
function median(f) {
  const times = [];
  for (let run = 0; run < 9; ++run) {
    const start = cpuNs();
    f();
    times.push(Number(cpuNs() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[4].toFixed(1) + " ms (" + times[0].toFixed(1) + "-" + times[8].toFixed(1) + ")";
}
const collator = new Intl.Collator("de-DE");
console.log("ICU " + process.versions.icu);
console.log("sort 10^5 words: " + median(() => { sink += words.slice().sort(collator.compare).length; }));
const nf = new Intl.NumberFormat("de-DE");
console.log("10^5 NumberFormat.format: " + median(() => {
  for (let i = 0; i < 100000; ++i) sink += nf.format(i * 1.25 - 5000).length;
}));
const df = new Intl.DateTimeFormat("de-DE", { dateStyle: "medium", timeStyle: "medium", timeZone: "UTC" });
console.log("10^5 DateTimeFormat.format: " + median(() => {
  for (let i = 0; i < 100000; ++i) sink += df.format(1.7e12 + i * 61000).length;
}));
if (sink === 42) console.log("");
