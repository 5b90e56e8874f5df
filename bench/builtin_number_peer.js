// Node peer of tq_bench_builtin_number: String(x) and x.toFixed(2) over the
// same 4096 doubles, median of 25 runs of 200 passes, in ns per value.
"use strict";
// Process CPU time in nanoseconds (BigInt, microsecond steps): the peer is
// timed by CPU time, as its benchmark reports CPU time.
const cpuNs = () => {
  const u = process.cpuUsage();
  return BigInt(u.user + u.system) * 1000n;
};
function values() {
  const xs = [];
  let s = 0x9e3779b9 >>> 0;
  const next = () => {
    s = (s ^ (s << 13)) >>> 0;
    s = (s ^ (s >>> 17)) >>> 0;
    s = (s ^ (s << 5)) >>> 0;
    return s;
  };
  while (xs.length < 4096) {
    const unit = next() / 4294967296;
    const exponent = (next() % 12) - 4;
    xs.push(unit * Math.pow(10, exponent) * ((next() & 1) ? -1 : 1));
  }
  return xs;
}
const xs = values();
let sink = 0;
function measure(name, f) {
  const times = [];
  for (let run = 0; run < 25; ++run) {
    const start = cpuNs();
    for (let pass = 0; pass < 200; ++pass) {
      for (let i = 0; i < xs.length; ++i) sink += f(xs[i]).length;
    }
    times.push(Number(cpuNs() - start) / (200 * xs.length));
  }
  times.sort((a, b) => a - b);
  console.log(`${name}: ${times[12].toFixed(1)} ns per value (median of 25)`);
}
measure("String(x)", (x) => String(x));
measure("x.toFixed(2)", (x) => x.toFixed(2));
if (sink === 42) console.log("");
