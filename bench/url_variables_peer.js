// Node peer of tq_bench_url_variables: new URLSearchParams of 1,000 pairs
// ("name<i>=value%20<i>%2F<i*7>") and toString of the parsed object. Each
// sample times 200 operations; median of 25 samples, in microseconds per
// operation.
"use strict";
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
let text = "";
for (let i = 0; i < 1000; ++i) text += (i ? "&" : "") + "name" + i + "=value%20" + i + "%2F" + i * 7;
let sink = 0;
function median(f) {
  const times = [];
  for (let run = 0; run < 25; ++run) {
    const start = cpuNs();
    for (let k = 0; k < 200; ++k) f();
    times.push(Number(cpuNs() - start) / 1e3 / 200);
  }
  times.sort((a, b) => a - b);
  return times[12].toFixed(2);
}
console.log("URLSearchParams decode 1000: " + median(() => { sink += new URLSearchParams(text).size | 0; }) + " us");
const params = new URLSearchParams(text);
console.log("URLSearchParams toString 1000: " + median(() => { sink += params.toString().length; }) + " us");
if (sink === 42) console.log("");
